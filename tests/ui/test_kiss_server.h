#pragma once
// A KISS server on 127.0.0.1 for the live tests. It works through a script of steps:
// send bytes (in chunks of random size, with short pauses), or close the connection
// (whatever was queued before goes out first). A step waits until a client is connected,
// so a close followed by more bytes means "send the rest after the client has reconnected".

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
#include <string>

namespace korvan::uitest {

// Runs the event loop until done() holds or timeoutMs has passed; returns done(). Unlike
// QTRY_*, which sleeps between looks, the loop answers sockets and timers at once, so a
// server pausing a millisecond between chunks is not slowed to ten.
template <class Done>
bool WaitUntil(Done done, int timeoutMs) {
  if (done()) return true;
  const QDeadlineTimer deadline(timeoutMs);
  QEventLoop loop;
  QTimer look;
  look.setTimerType(Qt::PreciseTimer);
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (done() || deadline.hasExpired()) loop.quit();
  });
  look.start(1);
  loop.exec();
  return done();
}

// Upper bound of every wait in the live tests; the usual case takes milliseconds, and a loaded
// machine may take seconds: the bound is only there so that a fault ends the test.
inline constexpr int kWaitMs = 60000;

// For checks that something does not happen, such as a retry nobody asked for: runs the
// event loop until fault() holds or windowMs has passed, and returns whether it held. No
// event marks the moment a wrong retry would have come, so the window is a few retry
// intervals long, and the wait ends as soon as the fault shows.
template <class Fault>
bool FaultShowsWithin(Fault fault, int windowMs) {
  return WaitUntil(fault, windowMs);
}

}  // namespace korvan::uitest

// QTRY_COMPARE and QTRY_VERIFY over WaitUntil: wait, then check (and report) as usual.
#define LIVE_TRY_COMPARE(actual, expected)                                                      \
  do {                                                                                          \
    korvan::uitest::WaitUntil([&] { return (actual) == (expected); }, korvan::uitest::kWaitMs); \
    QCOMPARE(actual, expected);                                                                 \
  } while (false)
#define LIVE_TRY_VERIFY(condition)                                                       \
  do {                                                                                   \
    korvan::uitest::WaitUntil([&] { return bool(condition); }, korvan::uitest::kWaitMs); \
    QVERIFY(condition);                                                                  \
  } while (false)

namespace korvan::uitest {

struct Pacing {
  int maxChunk = 64;   // chunk sizes are 1..maxChunk bytes
  int maxPauseMs = 2;  // a quarter of the chunks wait 1..maxPauseMs ms, the rest go on at once
  quint32 seed = 1;
};

class TestKissServer {
 public:
  explicit TestKissServer(Pacing pacing = {}) : pacing_(pacing), random_(pacing.seed) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);  // pauses of a millisecond or two, not rounded up
    QObject::connect(&timer_, &QTimer::timeout, [this] { Step(); });
    QObject::connect(&server_, &QTcpServer::newConnection, [this] { Accept(); });
  }
  ~TestKissServer() {
    if (peer_ != nullptr) peer_->abort();
  }
  TestKissServer(const TestKissServer&) = delete;
  TestKissServer& operator=(const TestKissServer&) = delete;

  bool Listen(quint16 port = 0) { return server_.listen(QHostAddress::LocalHost, port); }
  quint16 Port() const { return server_.serverPort(); }
  void StopListening() { server_.close(); }

  void Send(std::string bytes) {
    steps_.push_back({std::move(bytes), false});
    Schedule(0);
  }
  void Close() {
    steps_.push_back({{}, true});
    Schedule(0);
  }

  int Connections() const { return connections_; }
  bool Connected() const { return peer_ != nullptr && peer_->state() == QAbstractSocket::ConnectedState; }
  // Every step done and every byte handed to the kernel.
  bool Done() const { return steps_.empty() && (peer_ == nullptr || peer_->bytesToWrite() == 0); }
  qint64 BytesSent() const { return sent_; }

 private:
  struct ScriptStep {
    std::string bytes;
    bool close;
  };

  void Accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      ++connections_;
      if (peer_ != nullptr) {
        socket->abort();  // one client at a time
        socket->deleteLater();
        continue;
      }
      peer_ = socket;
      // Each chunk goes out as written, not gathered up while an acknowledgement is awaited.
      socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QObject::destroyed, &timer_, [this, socket] {
        if (peer_ == socket) peer_ = nullptr;
      });
    }
    Schedule(0);
  }

  void Schedule(int ms) {
    if (!timer_.isActive()) timer_.start(ms);
  }

  void Step() {
    if (steps_.empty() || !Connected()) return;  // Accept() schedules again
    ScriptStep& step = steps_.front();
    if (step.close) {
      steps_.pop_front();
      QTcpSocket* closing = peer_;
      peer_ = nullptr;
      closing->disconnectFromHost();  // after the queued bytes
      Schedule(0);
      return;
    }
    const auto size = std::min<std::size_t>(step.bytes.size() - offset_,
                                            static_cast<std::size_t>(random_.bounded(1, pacing_.maxChunk + 1)));
    peer_->write(step.bytes.data() + offset_, static_cast<qint64>(size));
    peer_->flush();
    offset_ += size;
    sent_ += static_cast<qint64>(size);
    if (offset_ == step.bytes.size()) {
      steps_.pop_front();
      offset_ = 0;
    }
    const bool pause = pacing_.maxPauseMs > 0 && random_.bounded(4) == 0;
    Schedule(pause ? random_.bounded(1, pacing_.maxPauseMs + 1) : 0);
  }

  Pacing pacing_;
  QRandomGenerator random_;
  QTcpServer server_;
  QTcpSocket* peer_ = nullptr;
  QTimer timer_;
  std::deque<ScriptStep> steps_;
  std::size_t offset_ = 0;
  qint64 sent_ = 0;
  int connections_ = 0;
};

}  // namespace korvan::uitest
