/*
 * Runs a KissTcpConnection against a local TestKissServer and records its BytesReceived and
 * StateChanged signals with spies, then rebuilds the full byte stream and the state sequence from
 * those records to check them. The cases cover a peer close followed by a reconnect, bytes written
 * just before a close, the upper bound on chunk size for a large burst, refused connections
 * retried until Close, and destroying a connection while it is connected.
 */
#include "ui/kiss_tcp_connection.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "tests/ui/test_kiss_server.h"

using korvan::ui::KissTcpConnection;
using korvan::uitest::FaultShowsWithin;
using korvan::uitest::TestKissServer;
using State = KissTcpConnection::State;

namespace {

// A short retry interval keeps the reconnect cases fast. Four of these intervals also form the
// window in which no further state change may appear.
constexpr int kRetryMs = 30;

// The states a spy saw, in order.
QList<State> States(const QSignalSpy& spy) {
  QList<State> states;
  // Each StateChanged emission carries the new state as its first argument.
  for (const QList<QVariant>& change : spy) states << change.front().value<State>();
  return states;
}

// Everything delivered so far, in order.
QByteArray Delivered(const QSignalSpy& spy) {
  QByteArray bytes;
  for (const QList<QVariant>& chunk : spy) bytes += chunk.front().toByteArray();
  return bytes;
}

// Deterministic bytes from i * 7 % 251, giving values 0..250. For example, i = 36 gives 252 % 251
// = 1. Since 7 and 251 share no factor, the sequence repeats only every 251 bytes, so a dropped,
// repeated or reordered byte shows up in the comparison.
std::string Pattern(int size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (int i = 0; i < size; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(i * 7 % 251);
  return bytes;
}

}  // namespace

class KissTcpConnectionTest : public QObject {
  Q_OBJECT

 private slots:
  void deliversEveryByteInOrderAcrossReconnect() {
    const std::string first = Pattern(5000), second = Pattern(3001);
    TestKissServer server({97, 2, 5});
    QVERIFY(server.Listen());
    // The server gets the first block, then a close, then the second block. The connection has to
    // see the peer close and reconnect to receive the rest, and the state list and the count of
    // two connections below expect exactly that.
    server.Send(first);
    server.Close();
    server.Send(second);

    KissTcpConnection connection;
    connection.SetRetryInterval(kRetryMs);
    QSignalSpy bytes(&connection, &KissTcpConnection::BytesReceived);
    QSignalSpy states(&connection, &KissTcpConnection::StateChanged);
    connection.Open(QStringLiteral("127.0.0.1"), server.Port());
    // Open returns at once in Connecting; the connected state comes later from the event loop.
    QCOMPARE(connection.CurrentState(), State::Connecting);

    // Wait until the total size matches, and only then compare the content.
    LIVE_TRY_COMPARE(Delivered(bytes).size(), static_cast<qsizetype>(first.size() + second.size()));
    QCOMPARE(Delivered(bytes), QByteArray::fromStdString(first + second));
    QCOMPARE(connection.CurrentState(), State::Connected);
    connection.Close();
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
    // With a one-minute retry, the connection stays in Reconnecting, so the state, the bytes and
    // Detail can be checked without a new connection changing them.
    connection.SetRetryInterval(60000);  // no reconnect during the test
    QSignalSpy received(&connection, &KissTcpConnection::BytesReceived);
    connection.Open(QStringLiteral("127.0.0.1"), server.Port());
    // Reconnecting is reached only after the close, so all 20000 bytes must already have been
    // delivered by then.
    LIVE_TRY_COMPARE(connection.CurrentState(), State::Reconnecting);
    QCOMPARE(Delivered(received), QByteArray::fromStdString(bytes));
    QCOMPARE(connection.Detail(), QStringLiteral("closed by the peer"));
  }

  void largeBurstArrivesInBoundedChunks() {
    TestKissServer server({1 << 20, 0, 1});
    QVERIFY(server.Listen());
    const std::string bytes = Pattern(1 << 20);
    server.Send(bytes);
    KissTcpConnection connection;
    QSignalSpy received(&connection, &KissTcpConnection::BytesReceived);
    connection.Open(QStringLiteral("127.0.0.1"), server.Port());
    LIVE_TRY_COMPARE(Delivered(received).size(), static_cast<qsizetype>(bytes.size()));
    QCOMPARE(Delivered(received), QByteArray::fromStdString(bytes));
    // However large the burst, no single emission may exceed kReadChunkBytes.
    for (const QList<QVariant>& chunk : received)
      QVERIFY(chunk.front().toByteArray().size() <= korvan::ui::kReadChunkBytes);
    connection.Close();
  }

  void refusedConnectionIsRetriedUntilClosed() {
    TestKissServer server;
    QVERIFY(server.Listen());
    const quint16 port = server.Port();
    // Stopping the listener frees the socket but keeps the port number, so Listen(port) below can
    // reuse it.
    server.StopListening();

    KissTcpConnection connection;
    connection.SetRetryInterval(kRetryMs);
    QSignalSpy states(&connection, &KissTcpConnection::StateChanged);
    connection.Open(QStringLiteral("127.0.0.1"), port);
    LIVE_TRY_COMPARE(connection.CurrentState(), State::Reconnecting);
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
    // After Close, any leftover retry would be refused and show as a state change, which the next
    // check rules out.
    server.StopListening();  // refused again, should anything still try
    QVERIFY(!FaultShowsWithin([&] { return states.count() > 4; }, 4 * kRetryMs));
    QCOMPARE(States(states), (QList<State>{State::Connecting, State::Reconnecting, State::Connected, State::Idle}));
  }

  void destroyingOpenConnectionIsQuiet() {
    TestKissServer server;
    QVERIFY(server.Listen());
    auto connection = std::make_unique<KissTcpConnection>();
    connection->Open(QStringLiteral("127.0.0.1"), server.Port());
    LIVE_TRY_COMPARE(connection->CurrentState(), State::Connected);
    LIVE_TRY_VERIFY(server.Connected());
    // Destroying the connection while it is connected must drop the socket, which the server sees
    // as a disconnect.
    connection.reset();
    LIVE_TRY_VERIFY(!server.Connected());
  }
};

QTEST_MAIN(KissTcpConnectionTest)
#include "kiss_tcp_connection_test.moc"
