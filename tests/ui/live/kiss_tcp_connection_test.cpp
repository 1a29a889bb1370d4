/*
 * Drives KissTcpConnection against local test servers and pseudo-terminals. It checks that
 * received bytes arrive complete and in order, that the StateChanged sequence matches each
 * scenario, and that retries and reopening follow the retry interval. Signal spies record
 * BytesReceived chunks and state changes, and the States and Delivered helpers flatten them for
 * comparison. ResettingServer is a raw-socket listener that blocks the test thread while it
 * accepts, sends and resets, so the connection only sees the outcome once the event loop turns
 * afterwards.
 */
#include "ui/live/kiss_tcp_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>
#include <thread>

#include "tests/support/pty_pair.h"
#include "tests/ui/test_kiss_server.h"

using korvan::ui::KissTcpConnection;
using korvan::uitest::FaultShowsWithin;
using korvan::uitest::TestKissServer;
using State = KissTcpConnection::State;

namespace {

// Retry interval for tests that expect reconnects; it is short, so several tries fit in a fraction
// of a second, while tests that must not reconnect use 60000 instead.
constexpr int kRetryMs = 30;

// The states a spy saw, in order.
QList<State> States(const QSignalSpy& spy) {
  QList<State> states;
  for (const QList<QVariant>& change : spy) states << change.front().value<State>();
  return states;
}

// Everything delivered so far, in order.
QByteArray Delivered(const QSignalSpy& spy) {
  QByteArray bytes;
  // Concatenating every BytesReceived chunk lets tests compare the whole stream, however the reads
  // happened to be split.
  for (const QList<QVariant>& chunk : spy) bytes += chunk.front().toByteArray();
  return bytes;
}

std::string Pattern(int size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  // Byte i is (i * 7) % 251; for example, byte 40 is 280 % 251 = 29. Because 251 is prime it
  // divides no power-of-two chunk size, so a dropped, repeated or reordered chunk changes the
  // sequence.
  for (int i = 0; i < size; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(i * 7 % 251);
  return bytes;
}

// A server that accepts, sends bytes, waits until the client's kernel acknowledged them
// all, then resets the connection (SO_LINGER 0): all before the client looks again.
class ResettingServer {
 public:
  ResettingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves sin_port at 0, so bind takes a free port, which getsockname then
    // reads back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // ok_ is true only if bind, listen and getsockname all succeed; the && chain stops at the
    // first failure.
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 4) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = ntohs(address.sin_port);
  }
  ~ResettingServer() { ::close(fd_); }
  bool Ok() const { return ok_; }
  quint16 Port() const { return port_; }
  // Polls a non-blocking accept every 5 ms, up to 2000 times (about 10 s), so it can run on the
  // test thread before the event loop turns; it returns false if no client came.
  bool AcceptSendAndReset(const std::string& bytes) {
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    int client = -1;
    for (int i = 0; i < 2000 && client < 0; ++i) {
      client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (client < 0) return false;
    // The accepted socket is blocking, so send must take the whole buffer in one call;
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    bool sent = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    int unacknowledged = 1;
    // SIOCOUTQ reports the bytes still in the send queue. Polling until it reads 0 means the
    // client's kernel acknowledged everything, so the reset below cannot discard data in flight.
    for (int i = 0; i < 2000 && sent && unacknowledged > 0; ++i) {
      if (::ioctl(client, SIOCOUTQ, &unacknowledged) != 0) sent = false;
      if (unacknowledged > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Linger on with a zero timeout makes close send a reset instead of a normal close.
    const linger reset{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(client);
    // True only when every byte was sent and acknowledged before the reset.
    return sent && unacknowledged == 0;
  }

 private:
  int fd_ = -1;
  quint16 port_ = 0;
  bool ok_ = false;
};

}  // namespace

class KissTcpConnectionTest : public QObject {
  Q_OBJECT

 private slots:
  // The server serves first, closes, then serves second on a new connection. The client must
  // reconnect once, and the delivered stream must equal first + second, with nothing lost or
  // repeated at the break.
  void deliversEveryByteInOrderAcrossReconnect() {
    const std::string first = Pattern(5000), second = Pattern(3001);
    TestKissServer server({97, 2, 5});
    QVERIFY(server.Listen());
    server.Send(first);
    server.Close();
    server.Send(second);

    KissTcpConnection connection;
    connection.SetRetryInterval(kRetryMs);
    QSignalSpy bytes(&connection, &KissTcpConnection::BytesReceived);
    QSignalSpy states(&connection, &KissTcpConnection::StateChanged);
    connection.Open(QStringLiteral("127.0.0.1"), server.Port());
    // Open only starts the attempt, so the state is already Connecting before the event loop runs.
    QCOMPARE(connection.CurrentState(), State::Connecting);

    LIVE_TRY_COMPARE(Delivered(bytes).size(), static_cast<qsizetype>(first.size() + second.size()));
    QCOMPARE(Delivered(bytes), QByteArray::fromStdString(first + second));
    QCOMPARE(connection.CurrentState(), State::Connected);
    connection.Close();
    // Reconnecting appears exactly once between the two Connected states, and Close ends the
    // sequence with Idle.
    QCOMPARE(States(states),
             (QList<State>{State::Connecting, State::Connected, State::Reconnecting, State::Connected, State::Idle}));
    QCOMPARE(server.Connections(), 2);
  }

  void bytesSentJustBeforeCloseAreDelivered() {
    TestKissServer server({100000, 0, 1});  // one write, then the close at once
    QVERIFY(server.Listen());
    const std::string bytes = Pattern(20000);
    server.Send(bytes);
    server.Close();
    KissTcpConnection connection;
    connection.SetRetryInterval(60000);  // no reconnect during the test
    QSignalSpy received(&connection, &KissTcpConnection::BytesReceived);
    connection.Open(QStringLiteral("127.0.0.1"), server.Port());
    // Once Reconnecting is reached the close has been seen, and every byte sent before it must
    // already have been delivered, so the comparison below does not wait.
    LIVE_TRY_COMPARE(connection.CurrentState(), State::Reconnecting);
    QCOMPARE(Delivered(received), QByteArray::fromStdString(bytes));
    QCOMPARE(connection.Detail(), QStringLiteral("closed by the peer"));
  }

  void bytesBeforeAResetRightAfterConnectAreDelivered() {
    ResettingServer server;
    QVERIFY(server.Ok());
    const std::string bytes = Pattern(20000);
    KissTcpConnection connection;
    connection.SetRetryInterval(60000);  // no reconnect during the test
    QSignalSpy received(&connection, &KissTcpConnection::BytesReceived);
    QSignalSpy states(&connection, &KissTcpConnection::StateChanged);
    connection.Open(QStringLiteral("127.0.0.1"), server.Port());
    // The event loop has not run yet: the connection has not been seen to complete.
    QVERIFY(server.AcceptSendAndReset(bytes));
    LIVE_TRY_COMPARE(connection.CurrentState(), State::Reconnecting);
    QCOMPARE(Delivered(received), QByteArray::fromStdString(bytes));
    // Connected is still emitted even though the data and the reset were both already queued when
    // the connection was first noticed.
    QCOMPARE(States(states), (QList<State>{State::Connecting, State::Connected, State::Reconnecting}));
    // The exact wording of Detail is not fixed; it only has to mention the reset, and it is
    // printed on failure.
    QVERIFY2(connection.Detail().contains(QStringLiteral("reset")), qPrintable(connection.Detail()));
  }

  void largeBurstArrivesInBoundedChunks() {
    // 1 << 20 is 1048576 bytes, enough to need many reads; each emitted chunk is then checked
    // against kReadChunkBytes.
    TestKissServer server({1 << 20, 0, 1});
    QVERIFY(server.Listen());
    const std::string bytes = Pattern(1 << 20);
    server.Send(bytes);
    KissTcpConnection connection;
    QSignalSpy received(&connection, &KissTcpConnection::BytesReceived);
    connection.Open(QStringLiteral("127.0.0.1"), server.Port());
    LIVE_TRY_COMPARE(Delivered(received).size(), static_cast<qsizetype>(bytes.size()));
    QCOMPARE(Delivered(received), QByteArray::fromStdString(bytes));
    for (const QList<QVariant>& chunk : received)
      QVERIFY(chunk.front().toByteArray().size() <= korvan::ui::kReadChunkBytes);
    connection.Close();
  }

  void refusedConnectionIsRetriedUntilClosed() {
    TestKissServer server;
    QVERIFY(server.Listen());
    const quint16 port = server.Port();
    // Listening and then stopping leaves a port that refuses connections for now.
    server.StopListening();

    KissTcpConnection connection;
    connection.SetRetryInterval(kRetryMs);
    QSignalSpy states(&connection, &KissTcpConnection::StateChanged);
    connection.Open(QStringLiteral("127.0.0.1"), port);
    LIVE_TRY_COMPARE(connection.CurrentState(), State::Reconnecting);
    // A refused try leaves a reason in Detail.
    QVERIFY(!connection.Detail().isEmpty());
    // Several refused tries make one change of state, not one per try.
    QVERIFY(!FaultShowsWithin([&] { return states.count() > 2; }, 4 * kRetryMs));
    QCOMPARE(States(states), (QList<State>{State::Connecting, State::Reconnecting}));

    // The server comes up on that port: a later try finds it.
    if (!server.Listen(port)) QSKIP("the port was taken meanwhile");
    LIVE_TRY_COMPARE(connection.CurrentState(), State::Connected);
    LIVE_TRY_COMPARE(server.Connections(), 1);

    connection.Close();
    QCOMPARE(connection.CurrentState(), State::Idle);
    server.StopListening();  // refused again, should anything still try
    // After Close nothing may reconnect: the spy must stay at four changes through another 4 *
    // kRetryMs = 120 ms.
    QVERIFY(!FaultShowsWithin([&] { return states.count() > 4; }, 4 * kRetryMs));
    QCOMPARE(States(states), (QList<State>{State::Connecting, State::Reconnecting, State::Connected, State::Idle}));
  }

  // A serial TNC: every byte value as sent, the device pulled out and plugged in again.
  void serialTncDeliversEveryByteAndIsReopenedAfterUnplugging() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString device = dir.filePath(QStringLiteral("ttyTNC"));
    // The device path is a symbolic link in a temporary directory, re-pointed at each new
    // pseudo-terminal's slave so the connection can reopen the same path; the old link is removed
    // first because QFile::link refuses to replace an existing file.
    auto plugIn = [&](const korvan::testing::PtyPair& tnc) {
      QFile::remove(device);
      return QFile::link(QString::fromStdString(tnc.SlavePath()), device);
    };
    auto tnc = std::make_unique<korvan::testing::PtyPair>();
    QVERIFY(tnc->Ok() && plugIn(*tnc));
    KissTcpConnection connection;
    connection.SetRetryInterval(kRetryMs);
    QSignalSpy states(&connection, &KissTcpConnection::StateChanged);
    QSignalSpy bytes(&connection, &KissTcpConnection::BytesReceived);
    connection.OpenSerial(device, 9600);
    QTRY_COMPARE(connection.CurrentState(), State::Connected);
    QCOMPARE(connection.EndpointText(), device);
    std::string every(256, '\0');
    // All 256 byte values, NUL and 0xFF included, must pass through unchanged.
    for (int b = 0; b < 256; ++b) every[static_cast<std::size_t>(b)] = static_cast<char>(b);
    QVERIFY(tnc->Write(every));
    QTRY_COMPARE(Delivered(bytes), QByteArray::fromStdString(every));

    tnc->Unplug();
    QTRY_COMPARE(connection.CurrentState(), State::Reconnecting);
    QCOMPARE(connection.Detail(), QStringLiteral("the device went away"));
    // A fresh pair linked at the same path is picked up by a later retry; the second batch must
    // append to the first, not replace it.
    tnc = std::make_unique<korvan::testing::PtyPair>();
    QVERIFY(tnc->Ok() && plugIn(*tnc));
    QTRY_COMPARE(connection.CurrentState(), State::Connected);
    QVERIFY(tnc->Write(every));
    QTRY_COMPARE(Delivered(bytes), QByteArray::fromStdString(every + every));
    connection.Close();
    QCOMPARE(States(states),
             (QList<State>{State::Connecting, State::Connected, State::Reconnecting, State::Connected, State::Idle}));
  }

  void destroyingOpenConnectionIsQuiet() {
    TestKissServer server;
    QVERIFY(server.Listen());
    auto connection = std::make_unique<KissTcpConnection>();
    connection->Open(QStringLiteral("127.0.0.1"), server.Port());
    LIVE_TRY_COMPARE(connection->CurrentState(), State::Connected);
    LIVE_TRY_VERIFY(server.Connected());
    // Destroying the connection without calling Close must still shut the socket, so the server
    // sees the client go.
    connection.reset();
    LIVE_TRY_VERIFY(!server.Connected());
  }
};

QTEST_MAIN(KissTcpConnectionTest)
#include "kiss_tcp_connection_test.moc"
