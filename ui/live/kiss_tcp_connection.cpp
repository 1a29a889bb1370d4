/*
 * Reads a KISS byte stream either from a TCP server, through a non-blocking socket watched by
 * QSocketNotifiers, or from a serial port through QSerialPort, and reports bytes and state changes
 * through signals. Open and OpenSerial reset the settings and call Attempt, which opens the serial
 * port or resolves the host and tries its addresses one by one through ConnectNext and
 * OnConnectDone. Once connected, OnReadable or OnSerialReadable emit chunks; a failure goes
 * through Failed, which drops the descriptor, enters Reconnecting and arms the single-shot retry
 * timer that calls Attempt again. Close stops the timer, aborts a pending lookup and drops the
 * socket; callbacks that can still arrive check the state and return.
 */
#include "ui/live/kiss_tcp_connection.h"

#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QHostInfo>
#include <QSerialPort>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

#include "decode/dead_peer.h"
#include "decode/endpoint.h"

namespace korvan::ui {
namespace {

// strerror's text is in the locale's 8-bit encoding, hence fromLocal8Bit.
QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

KissTcpConnection::KissTcpConnection(QObject* parent) : QObject(parent), retry_(this), serial_(new QSerialPort(this)) {
  retry_.setSingleShot(true);
  retry_.setInterval(kDefaultRetryMs);
  connect(&retry_, &QTimer::timeout, this, &KissTcpConnection::Attempt);
  connect(serial_, &QSerialPort::readyRead, this, &KissTcpConnection::OnSerialReadable);
  // Later, not now: the port is closed in there, which must not happen inside its own signal.
  connect(
      serial_, &QSerialPort::errorOccurred, this,
      [this](QSerialPort::SerialPortError error) {
        // A pulled USB adapter shows as a resource error, the far end of a pseudo-terminal
        // closed as a read error.
        const bool gone = error == QSerialPort::ResourceError || error == QSerialPort::ReadError;
        // These checks run when the queued call arrives, so an error from a port already closed or
        // given up on is ignored.
        if (gone && state_ == State::Connected && serial_->isOpen()) {
          OnSerialReadable();  // what the driver still holds belongs to the stream
          Failed(tr("the device went away"));
        }
      },
      Qt::QueuedConnection);
}

KissTcpConnection::~KissTcpConnection() {
  retry_.stop();
  if (lookupId_ >= 0) QHostInfo::abortHostLookup(lookupId_);
  DropSocket();
}

QString KissTcpConnection::EndpointText() const {
  if (!serialDevice_.isEmpty()) return serialDevice_;
  return QString::fromStdString(FormatEndpoint(host_.toStdString(), port_));
}

void KissTcpConnection::Open(const QString& host, quint16 port) {
  Close();
  host_ = host;
  port_ = port;
  serialDevice_.clear();
  // Cleared so the fallback reason in ConnectNext only reflects this session's tries.
  lastError_.clear();
  SetState(State::Connecting);
  Attempt();
}

void KissTcpConnection::OpenSerial(const QString& device, qint32 baud) {
  Close();
  serialDevice_ = device;
  baud_ = baud;
  host_.clear();
  port_ = 0;
  lastError_.clear();
  SetState(State::Connecting);
  Attempt();
}

void KissTcpConnection::AttemptSerial() {
  serial_->setPortName(serialDevice_);
  // Qt opens the line raw (no echo, no line editing) and in the terminal's exclusive mode.
  const bool open = serial_->open(QIODevice::ReadWrite) && serial_->setBaudRate(baud_) &&
                    serial_->setDataBits(QSerialPort::Data8) && serial_->setParity(QSerialPort::NoParity) &&
                    serial_->setStopBits(QSerialPort::OneStop) && serial_->setFlowControl(QSerialPort::NoFlowControl);
  if (!open) {
    // A permission error on a path that exists is reported as busy or not permitted rather than as
    // the raw error text.
    const QString why = serial_->error() == QSerialPort::PermissionError && QFile::exists(serialDevice_)
                            ? tr("in use by another program, or not yours to open")
                            : serial_->errorString();
    serial_->close();
    Failed(why);
    return;
  }
  // The same lock as korvan-decode --kiss-serial takes: one reader per TNC, also for root.
  if (::flock(static_cast<int>(serial_->handle()), LOCK_EX | LOCK_NB) != 0) {
    serial_->close();
    Failed(tr("in use by another program"));
    return;
  }
  SetState(State::Connected);
}

void KissTcpConnection::OnSerialReadable() {
  // Reads every available byte in chunks of at most kReadChunkBytes, e.g. 150 KiB as 64, 64 and 22
  // KiB, and stops once a receiver's Close leaves the port closed or the state not Connected.
  while (serial_->isOpen() && serial_->bytesAvailable() > 0 && state_ == State::Connected) {
    const QByteArray chunk = serial_->read(kReadChunkBytes);
    if (chunk.isEmpty()) break;
    emit BytesReceived(chunk);
  }
}

void KissTcpConnection::Close() {
  retry_.stop();
  // -1 means no lookup in flight; it is reset here because an aborted lookup never reaches
  // OnLookedUp to clear it.
  if (lookupId_ >= 0) QHostInfo::abortHostLookup(lookupId_);
  lookupId_ = -1;
  DropSocket();
  const State before = state_;
  // Set directly rather than through SetState, so StateChanged fires only when the state was not
  // already Idle.
  state_ = State::Idle;
  detail_.clear();
  if (before != State::Idle) emit StateChanged(State::Idle, {});
}

void KissTcpConnection::DropSocket() {
  if (serial_->isOpen()) serial_->close();
  // Later, not now: this may run inside a notifier's own signal.
  for (QSocketNotifier* watch : {connectWatch_, readWatch_}) {
    if (watch == nullptr) continue;
    watch->setEnabled(false);
    watch->deleteLater();
  }
  connectWatch_ = nullptr;
  readWatch_ = nullptr;
  // The notifiers were disabled above before the descriptor number is closed and possibly reused.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void KissTcpConnection::Attempt() {
  // A retry that fires after Close or after a success does nothing.
  if (state_ == State::Connected || state_ == State::Idle) return;
  DropSocket();
  if (!serialDevice_.isEmpty()) {
    AttemptSerial();
    return;
  }
  QHostAddress literal;
  // A literal IPv4 or IPv6 address skips the lookup and is tried as the only address.
  if (literal.setAddress(host_)) {
    addresses_ = {literal};
    nextAddress_ = 0;
    ConnectNext();
    return;
  }
  // The returned id lets Close and the destructor abort this lookup.
  lookupId_ = QHostInfo::lookupHost(host_, this, &KissTcpConnection::OnLookedUp);
}

void KissTcpConnection::OnLookedUp(const QHostInfo& info) {
  lookupId_ = -1;
  if (state_ == State::Idle || state_ == State::Connected) return;
  if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
    Failed(info.errorString());
    return;
  }
  addresses_ = info.addresses();
  nextAddress_ = 0;
  ConnectNext();
}

void KissTcpConnection::ConnectNext() {
  DropSocket();
  // Addresses are tried in the order given; nextAddress_ advances before each try, so
  // OnConnectDone can resume with the following one after a refusal.
  while (nextAddress_ < addresses_.size()) {
    const QHostAddress address = addresses_[nextAddress_++];
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      in->sin_port = htons(port_);
      in->sin_addr.s_addr = htonl(address.toIPv4Address());
      length = sizeof *in;
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(port_);
      const Q_IPV6ADDR bytes = address.toIPv6Address();
      std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
      // Only a numeric scope id takes effect; none, or an interface name, gives 0.
      in6->sin6_scope_id = address.scopeId().toUInt();
      length = sizeof *in6;
    } else {
      continue;
    }
    // SOCK_NONBLOCK makes connect return at once with EINPROGRESS; SOCK_CLOEXEC keeps the
    // descriptor out of child processes.
    fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      lastError_ = SystemError(errno);
      continue;
    }
    // When this setup fails, the address is skipped like a refused one.
    if (std::string error; !WatchForDeadPeer(fd_, error)) {
      lastError_ = QString::fromStdString(error);
      DropSocket();
      continue;
    }
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&storage), length) != 0 && errno != EINPROGRESS) {
      lastError_ = SystemError(errno);
      DropSocket();
      continue;
    }
    // The write notifier fires once the handshake has ended, whether it succeeded or failed.
    connectWatch_ = new QSocketNotifier(static_cast<qintptr>(fd_), QSocketNotifier::Write, this);
    connect(connectWatch_, &QSocketNotifier::activated, this, &KissTcpConnection::OnConnectDone);
    return;
  }
  // After the last address, the most recent error, or "no address" when none was recorded, becomes
  // the reason shown while retrying.
  Failed(lastError_.isEmpty() ? tr("no address") : lastError_);
}

void KissTcpConnection::OnConnectDone() {
  connectWatch_->setEnabled(false);
  connectWatch_->deleteLater();
  connectWatch_ = nullptr;
  int error = 0;
  socklen_t length = sizeof error;
  // SO_ERROR holds the handshake result, 0 meaning connected; if getsockopt itself fails, its
  // errno is used as the error.
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) {
    // A connection the peer reset before we looked may still have brought bytes: they
    // belong to the stream and go out before the loss is told.
    QString why;
    bool any = false;
    QByteArray chunk;
    for (;;) {
      chunk.resize(kReadChunkBytes);
      const ssize_t n = ::recv(fd_, chunk.data(), static_cast<std::size_t>(chunk.size()), MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // The state turns Connected before the first chunk, so receivers see a connection, then its
      // bytes, then the loss.
      if (!any) SetState(State::Connected);
      any = true;
      chunk.resize(n);
      emit BytesReceived(chunk);
      if (fd_ < 0 || state_ == State::Idle) return;  // a receiver closed us meanwhile
    }
    lastError_ = SystemError(error);
    // With bytes delivered this is a lost connection that waits for the retry timer; with none it
    // was a refusal and the next address is tried at once.
    if (any) {
      Failed(lastError_);
    } else {
      ConnectNext();
    }
    return;
  }
  lastError_.clear();
  readWatch_ = new QSocketNotifier(static_cast<qintptr>(fd_), QSocketNotifier::Read, this);
  connect(readWatch_, &QSocketNotifier::activated, this, &KissTcpConnection::OnReadable);
  SetState(State::Connected);
}

void KissTcpConnection::OnReadable() {
  QString why;
  // One chunk per notification; data still waiting fires the notifier again on a later event-loop
  // turn.
  if (!ReadChunk(why)) Failed(why);
}

bool KissTcpConnection::ReadChunk(QString& why) {
  QByteArray chunk(kReadChunkBytes, Qt::Uninitialized);
  ssize_t n;
  do {
    n = ::recv(fd_, chunk.data(), static_cast<std::size_t>(chunk.size()), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    chunk.resize(n);
    emit BytesReceived(chunk);
    return true;
  }
  // EAGAIN only means nothing is left to read right now, not that the connection ended.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  // recv returning 0 is an orderly close by the peer.
  why = n == 0 ? tr("closed by the peer") : QString::fromStdString(ConnectionErrorText(errno));
  return false;
}

void KissTcpConnection::Failed(const QString& why) {
  if (state_ == State::Idle) return;  // a receiver closed us meanwhile
  DropSocket();
  // The single-shot timer is started only when idle, so several failures in a row schedule one
  // retry.
  SetState(State::Reconnecting, why);
  if (!retry_.isActive()) retry_.start();
}

void KissTcpConnection::SetState(State state, const QString& detail) {
  // A repeated state with the same detail emits nothing: two refusals with the same error text in
  // a row give one StateChanged.
  if (state == state_ && detail == detail_) return;
  state_ = state;
  detail_ = detail;
  emit StateChanged(state, detail);
}

}  // namespace korvan::ui
