#pragma once
// A KISS source for the window, over TCP or from a serial TNC: asynchronous on the event
// loop, reconnecting after a refused or lost connection (or reopening a device that went
// away) until it is closed.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QHostInfo;
class QSerialPort;
class QSocketNotifier;

namespace korvan::ui {

inline constexpr int kDefaultRetryMs = 3000;
// At most this much is read per event-loop turn, so a fast sender cannot hold the
// window up with one huge chunk: the rest waits in the socket for the next turn.
inline constexpr qint64 kReadChunkBytes = 64 * 1024;

// The socket is a plain non-blocking one watched by notifiers rather than a QTcpSocket:
// the kernel hands out every byte it received before it reports a reset, and only
// reading the descriptor ourselves guarantees those bytes are delivered before the
// error is acted on, also when the reset comes before the connection was noticed.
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
  // Opens the serial device raw at baud, 8N1, no flow control, locked against a second
  // user; opens it again after it went away, until Close().
  void OpenSerial(const QString& device, qint32 baud);
  // Drops the connection and stops retrying. Bytes not yet delivered are dropped too.
  void Close();

  State CurrentState() const { return state_; }
  const QString& Detail() const { return detail_; }
  QString Host() const { return host_; }
  quint16 Port() const { return port_; }
  // "host:port", an IPv6 address in brackets; the device for a serial TNC.
  QString EndpointText() const;
  void SetRetryInterval(int milliseconds) { retry_.setInterval(milliseconds); }
  int RetryInterval() const { return retry_.interval(); }

 signals:
  void BytesReceived(const QByteArray& bytes);
  // Emitted when the state or its detail changes; detail says why a connection was lost or refused.
  void StateChanged(korvan::ui::KissTcpConnection::State state, const QString& detail);

 private:
  void SetState(State state, const QString& detail = {});
  void Attempt();
  void OnLookedUp(const QHostInfo& info);
  void ConnectNext();
  void OnConnectDone();
  void OnReadable();
  // Reads one chunk; false when the connection ended (then `why` says how).
  bool ReadChunk(QString& why);
  void Failed(const QString& why);
  void DropSocket();
  void AttemptSerial();
  void OnSerialReadable();

  QTimer retry_;
  QString host_;
  quint16 port_ = 0;
  State state_ = State::Idle;
  QString detail_;
  int lookupId_ = -1;
  QList<QHostAddress> addresses_;
  qsizetype nextAddress_ = 0;
  QString lastError_;
  int fd_ = -1;
  QSocketNotifier* connectWatch_ = nullptr;
  QSocketNotifier* readWatch_ = nullptr;
  QString serialDevice_;  // empty: a TCP source
  qint32 baud_ = 0;
  QSerialPort* serial_ = nullptr;
};

}  // namespace korvan::ui
