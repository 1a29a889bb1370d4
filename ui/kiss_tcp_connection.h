#pragma once
// A KISS-over-TCP source for the window: asynchronous on the event loop, reconnecting
// after a refused or lost connection until it is closed.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

namespace korvan::ui {

inline constexpr int kDefaultRetryMs = 3000;
// At most this much is read per event-loop turn, so a fast sender cannot hold the
// window up with one huge chunk: the rest waits in the socket for the next turn.
inline constexpr qint64 kReadChunkBytes = 64 * 1024;

class KissTcpConnection : public QObject {
  Q_OBJECT

 public:
  // Connecting is the first try; Reconnecting every later one, after a refusal or a loss.
  enum class State { Idle, Connecting, Connected, Reconnecting };
  Q_ENUM(State)

  explicit KissTcpConnection(QObject* parent = nullptr);
  ~KissTcpConnection() override;

  // Starts connecting (closing any earlier connection first); retries until Close().
  void Open(const QString& host, quint16 port);
  // Drops the connection and stops retrying. Bytes not yet delivered are dropped too.
  void Close();

  State CurrentState() const { return state_; }
  const QString& Detail() const { return detail_; }
  QString Host() const { return host_; }
  quint16 Port() const { return port_; }
  void SetRetryInterval(int milliseconds) { retry_.setInterval(milliseconds); }
  int RetryInterval() const { return retry_.interval(); }

 signals:
  void BytesReceived(const QByteArray& bytes);
  // Emitted when the state or its detail changes; detail says why a connection was lost or refused.
  void StateChanged(korvan::ui::KissTcpConnection::State state, const QString& detail);

 private:
  void SetState(State state, const QString& detail = {});
  void Attempt();
  void OnDisconnected(const QString& why);
  void DeliverPending();

  QTcpSocket socket_;
  QTimer retry_;
  QString host_;
  quint16 port_ = 0;
  State state_ = State::Idle;
  QString detail_;
  bool aborting_ = false;  // our own abort() must not count as a lost connection
};

}  // namespace korvan::ui
