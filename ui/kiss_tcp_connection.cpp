#include "ui/kiss_tcp_connection.h"

namespace korvan::ui {

KissTcpConnection::KissTcpConnection(QObject* parent) : QObject(parent), socket_(this), retry_(this) {
  retry_.setSingleShot(true);
  retry_.setInterval(kDefaultRetryMs);
  socket_.setReadBufferSize(kReadChunkBytes);
  connect(&retry_, &QTimer::timeout, this, &KissTcpConnection::Attempt);
  connect(&socket_, &QTcpSocket::connected, this, [this] { SetState(State::Connected); });
  connect(&socket_, &QTcpSocket::readyRead, this, &KissTcpConnection::DeliverPending);
  connect(&socket_, &QTcpSocket::disconnected, this, [this] { OnDisconnected(tr("closed by the peer")); });
  connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
    // A remote close is also reported as an error; disconnected() handles that one.
    if (error == QAbstractSocket::RemoteHostClosedError) return;
    OnDisconnected(socket_.errorString());
  });
}

KissTcpConnection::~KissTcpConnection() {
  // The socket would otherwise report its own teardown to a half-destroyed object.
  Close();
  socket_.disconnect(this);
}

void KissTcpConnection::Open(const QString& host, quint16 port) {
  Close();
  host_ = host;
  port_ = port;
  SetState(State::Connecting);
  Attempt();
}

void KissTcpConnection::Close() {
  retry_.stop();
  const State before = state_;
  state_ = State::Idle;  // set first: abort() emits disconnected(), which must not schedule a retry
  aborting_ = true;
  socket_.abort();
  aborting_ = false;
  detail_.clear();
  if (before != State::Idle) emit StateChanged(State::Idle, {});
}

void KissTcpConnection::Attempt() {
  if (state_ == State::Connected || state_ == State::Idle) return;
  aborting_ = true;
  socket_.abort();
  aborting_ = false;
  socket_.connectToHost(host_, port_);
}

void KissTcpConnection::DeliverPending() {
  const QByteArray bytes = socket_.readAll();
  if (!bytes.isEmpty()) emit BytesReceived(bytes);
}

void KissTcpConnection::OnDisconnected(const QString& why) {
  if (state_ == State::Idle || aborting_) return;
  // Bytes that arrived together with the close are still delivered.
  DeliverPending();
  if (state_ == State::Idle) return;  // a receiver closed us meanwhile
  SetState(State::Reconnecting, why);
  if (!retry_.isActive()) retry_.start();
}

void KissTcpConnection::SetState(State state, const QString& detail) {
  if (state == state_ && detail == detail_) return;
  state_ = state;
  detail_ = detail;
  emit StateChanged(state, detail);
}

}  // namespace korvan::ui
