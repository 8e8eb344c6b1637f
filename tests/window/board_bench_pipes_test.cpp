// The board window's test-bench input pipes, as a test system meets them:
// bytes of the chosen pipe's client reach the board with a way to answer,
// one client per choice, and bytes of a pipe given up count no more.
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <atomic>

#include "board_bench_pipes.h"
#include "pipe.h"
#include "pipe_client.h"
#include "test_bench_protocol.h"

namespace {

constexpr auto kLimit = std::chrono::seconds(5);

// The board's session stands in: these tests look at what is handed over.
class NoBackend final : public BenchBackend {
 public:
  void key(std::uint8_t) override {}
  void lcdQuery(AnswerSink &) override {}
  void textQuery(AnswerSink &) override {}
  void wait(std::uint32_t) override {}
};

// What the board thread would be handed.
class Chunks {
 public:
  void add(BenchChunk chunk) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chunks.push_back(std::move(chunk));
    m_arrived.notify_all();
  }
  bool take(BenchChunk *chunk) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_arrived.wait_for(lock, kLimit, [this] { return !m_chunks.empty(); })) return false;
    *chunk = std::move(m_chunks.front());
    m_chunks.pop_front();
    return true;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::deque<BenchChunk> m_chunks;
};

std::unique_ptr<PipeConnection> connectTo(int n, std::string *error) {
  return ConnectPipe(LocalPipeAddress(TestBenchInputName(n)), kLimit, error);
}

bool waitUntil(const std::function<bool()> &done) {
  const auto end = std::chrono::steady_clock::now() + kLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QTest::qSleep(5);
  }
  return true;
}

}  // namespace

class BoardBenchPipesTest : public QObject {
  Q_OBJECT

  QTemporaryDir m_dir;
  NoBackend m_backend;

 private slots:
  void initTestCase() {
    QVERIFY(m_dir.isValid());
    std::string error;
    QVERIFY2(SetPipeDirectory(m_dir.filePath(QStringLiteral("pipes")).toStdString(), &error), error.c_str());
  }

  void bytesArriveAndAnswersGoBack() {
    Chunks chunks;
    BoardBenchPipes pipes(m_backend, [&](BenchChunk c) { chunks.add(std::move(c)); });
    std::string error;
    QVERIFY2(pipes.select(2, &error), error.c_str());
    auto client = connectTo(2, &error);
    QVERIFY2(client, error.c_str());
    const char bytes[] = {62, 63, 'Q'};
    QVERIFY2(client->send(bytes, sizeof bytes, kLimit, &error), error.c_str());
    std::string got;
    while (got.size() < sizeof bytes) {
      BenchChunk chunk;
      QVERIFY(chunks.take(&chunk));
      QVERIFY(chunk.client->current());
      got.append(chunk.bytes.begin(), chunk.bytes.end());
      if (got.size() == sizeof bytes) QVERIFY(chunk.client->pipe().write("ok", 2));
    }
    QCOMPARE(got, std::string(bytes, sizeof bytes));
    std::string answer;
    QVERIFY2(client->receive(2, kLimit, &answer, &error), error.c_str());
    QCOMPARE(answer, std::string("ok"));
    QVERIFY(!pipes.finished());
  }

  // The pipe serves its one client; once it has gone the pipe is finished
  // until it is chosen again.
  void oneClientPerChoice() {
    Chunks chunks;
    BoardBenchPipes pipes(m_backend, [&](BenchChunk c) { chunks.add(std::move(c)); });
    std::string error;
    QVERIFY2(pipes.select(3, &error), error.c_str());
    {
      auto client = connectTo(3, &error);
      QVERIFY2(client, error.c_str());
      QVERIFY(client->send("T", 1, kLimit, &error));
      BenchChunk chunk;
      QVERIFY(chunks.take(&chunk));
    }
    QVERIFY(waitUntil([&] { return pipes.finished(); }));
    QVERIFY2(pipes.select(3, &error), error.c_str());
    QVERIFY(!pipes.finished());
    auto again = connectTo(3, &error);
    QVERIFY2(again, error.c_str());
    QVERIFY(again->send("T", 1, kLimit, &error));
    BenchChunk chunk;
    QVERIFY(chunks.take(&chunk));
    QVERIFY(chunk.client->current());
  }

  // Started for a test system: one socket serves its clients one after
  // another, those that came meanwhile included, each with a number of its
  // own; the pipe is never finished.
  void clientsInTurnAreAllServed() {
    Chunks chunks;
    BoardBenchPipes pipes(m_backend, [&](BenchChunk c) { chunks.add(std::move(c)); }, true);
    std::string error;
    QVERIFY2(pipes.select(1, &error), error.c_str());
    constexpr int kClients = 8;
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&] {
        std::string why, answer;
        auto client = connectTo(1, &why);
        if (client && client->send("T", 1, kLimit, &why) && client->receive(2, kLimit * 4, &answer, &why)) ++answered;
      });
    }
    std::set<uint64_t> numbers;
    for (int i = 0; i < kClients; ++i) {
      BenchChunk chunk;
      QVERIFY(chunks.take(&chunk));
      QVERIFY(chunk.client->current());
      numbers.insert(chunk.client->number());
      QVERIFY(chunk.client->pipe().write("ok", 2));
    }
    for (std::thread &client : clients) client.join();
    QCOMPARE(answered.load(), kClients);
    QCOMPARE(static_cast<int>(numbers.size()), kClients);
    QVERIFY(!pipes.finished());
  }

  // A stop takes no more input but keeps the client connected, so the
  // state can be saved before it sees its connection end at close().
  void aStopKeepsTheClientUntilTheClose() {
    for (const bool inTurn : {false, true}) {
      Chunks chunks;
      BoardBenchPipes pipes(m_backend, [&](BenchChunk c) { chunks.add(std::move(c)); }, inTurn);
      std::string error;
      QVERIFY2(pipes.select(1, &error), error.c_str());
      auto client = connectTo(1, &error);
      QVERIFY2(client, error.c_str());
      QVERIFY(client->send("T", 1, kLimit, &error));
      BenchChunk chunk;
      QVERIFY(chunks.take(&chunk));
      pipes.stopReading();
      QVERIFY(chunk.client->pipe().write("ok", 2));  // the answer to a byte taken before the stop
      std::string answer;
      QVERIFY2(client->receive(2, kLimit, &answer, &error), error.c_str());
      QVERIFY(!client->receive(1, std::chrono::milliseconds(300), &answer, &error));
      QVERIFY2(client->timedOut(), "the connection ended before the close");
      pipes.close();
      QVERIFY(!client->receive(1, kLimit, &answer, &error));
      QVERIFY(!client->timedOut());
    }
  }

  // Bytes read from a pipe that was given up since are no longer current:
  // the board drops them.
  void anotherChoiceEndsTheOldClient() {
    Chunks chunks;
    BoardBenchPipes pipes(m_backend, [&](BenchChunk c) { chunks.add(std::move(c)); });
    std::string error;
    QVERIFY2(pipes.select(4, &error), error.c_str());
    auto client = connectTo(4, &error);
    QVERIFY2(client, error.c_str());
    QVERIFY(client->send("T", 1, kLimit, &error));
    BenchChunk chunk;
    QVERIFY(chunks.take(&chunk));
    QVERIFY(chunk.client->current());
    QVERIFY2(pipes.select(5, &error), error.c_str());
    QVERIFY(!chunk.client->current());
    pipes.close();
    std::string none;
    QVERIFY(!client->receive(1, std::chrono::milliseconds(500), &none, &error));
    QVERIFY(!client->timedOut());  // closed, not silent
  }
};

QTEST_APPLESS_MAIN(BoardBenchPipesTest)
#include "board_bench_pipes_test.moc"
