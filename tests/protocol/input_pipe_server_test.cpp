// The input pipe's server as a test system meets it through real sockets:
// clients in turn or one per choice, a pipe taken away and offered again,
// a silent client let go only while another waits, a wait request cut off
// by one client never finished by the next, and a stop that keeps the
// client connected until the close. The same tests on Windows, over named
// pipes, but for a pipe taken away, which a named pipe cannot be.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "input_pipe_server.h"
#include "pipe.h"
#include "pipe_client.h"
#include "test_bench_protocol.h"

namespace {

constexpr auto kLimit = std::chrono::seconds(5);
constexpr auto kSilence = std::chrono::milliseconds(400);

// What the backend was asked, in order; each query answered with one letter.
class RecordingBackend final : public BenchBackend {
 public:
  void key(std::uint8_t code) override { note("key " + std::to_string(code)); }
  void lcdQuery(AnswerSink &sink) override {
    note("lcd");
    sink.write("l", 1);
  }
  void textQuery(AnswerSink &sink) override {
    note("text");
    sink.write("t", 1);
  }
  void wait(std::uint32_t milliseconds) override { note("wait " + std::to_string(milliseconds)); }
  std::vector<std::string> asked() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_asked;
  }

 private:
  void note(std::string what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_asked.push_back(std::move(what));
  }
  mutable std::mutex m_mutex;
  std::vector<std::string> m_asked;
};

class Log {
 public:
  void add(const std::string &line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(line);
  }
  bool has(const std::string &part) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string &line : m_lines) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  bool waitFor(const std::string &part) const {
    const auto end = std::chrono::steady_clock::now() + kLimit;
    while (!has(part)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  std::string all() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text;
    for (const std::string &line : m_lines) text += line + "\n";
    return text;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

class InputPipeServerTest : public ::testing::Test {
 protected:
#ifdef _WIN32
  // A prefix of this process's own in the pipe namespace: tests running at
  // the same time under one Wine server (one namespace) never meet.
  void SetUp() override {
    std::string error;
    const std::string dir = "\\\\.\\pipe\\tallix-server-test-" + std::to_string(::_getpid());
    ASSERT_TRUE(SetPipeDirectory(dir, &error)) << error;
  }
  void TearDown() override { m_server.reset(); }
#else
  void SetUp() override {
    char pattern[] = "/tmp/tallix-server-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
    std::string error;
    ASSERT_TRUE(SetPipeDirectory(m_dir + "/pipes", &error)) << error;
  }
  void TearDown() override {
    m_server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
#endif

  // Each byte handled on the server's thread, as the simulator does.
  InputPipeServer &start(ClientTurns turns, std::chrono::milliseconds idle = std::chrono::milliseconds(0)) {
    InputPipeServer::Settings settings;
    settings.turns = turns;
    settings.log = [this](const std::string &line) { m_log.add(line); };
    settings.bytes = [](const std::shared_ptr<ServedClient> &client, const std::uint8_t *bytes, std::size_t size) {
      for (std::size_t i = 0; i < size && client->current(); ++i) client->handle(bytes[i]);
    };
    settings.cutOff = [this](int missing) { m_cutOff = missing; };
    settings.look = std::chrono::milliseconds(20);
    settings.clientIdle = idle;
    m_server = std::make_unique<InputPipeServer>(m_backend, std::move(settings));
    return *m_server;
  }

  static std::unique_ptr<PipeConnection> connect(int n) {
    std::string error;
    auto client = ConnectPipe(LocalPipeAddress(TestBenchInputName(n)), kLimit, &error);
    EXPECT_TRUE(client) << error;
    return client;
  }
  // Sends query and returns its one-letter answer ("" when none came).
  static std::string ask(PipeConnection &client, char query) {
    std::string error, answer;
    if (!client.send(&query, 1, kLimit, &error) || !client.receive(1, kLimit, &answer, &error)) return "";
    return answer;
  }
  // True when the server has closed the connection (not merely kept silent).
  static bool closed(PipeConnection &client, std::chrono::milliseconds within = kLimit) {
    std::string error, none;
    return !client.receive(1, within, &none, &error) && !client.timedOut();
  }

  std::string m_dir;
  RecordingBackend m_backend;
  Log m_log;
  std::atomic<int> m_cutOff{0};
  std::unique_ptr<InputPipeServer> m_server;
};

// A client that comes while another is served waits in the queue. In turn
// it is served next; one per choice it finds its connection closed unanswered
// and the pipe finished.
TEST_F(InputPipeServerTest, QueuedClientsAreServedInTurnOrClosedAfterTheOneClient) {
  struct Case {
    ClientTurns turns;
    bool secondServed;
  };
  for (const Case c : {Case{ClientTurns::OneAfterAnother, true}, Case{ClientTurns::OnePerPipe, false}}) {
    SCOPED_TRACE(c.secondServed ? "in turn" : "one per choice");
    InputPipeServer &server = start(c.turns);
    std::string error;
    ASSERT_TRUE(server.select(2, &error)) << error;
    auto first = connect(2);
    ASSERT_TRUE(first);
    EXPECT_EQ(ask(*first, 'T'), "t");
    auto second = connect(2);
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->send("Q", 1, kLimit, &error)) << error;
    first.reset();
    if (c.secondServed) {
      std::string answer;
      EXPECT_TRUE(second->receive(1, kLimit, &answer, &error)) << error;
      EXPECT_EQ(answer, "l");
      EXPECT_FALSE(server.finished());
    } else {
      EXPECT_TRUE(closed(*second));
      EXPECT_TRUE(server.finished());
      EXPECT_EQ(m_backend.asked().back(), "text") << "the closed client's query was carried out";
    }
    m_server.reset();
  }
}

// Many clients at once, in turn: every one answered.
TEST_F(InputPipeServerTest, ParallelClientsAreAllAnswered) {
  InputPipeServer &server = start(ClientTurns::OneAfterAnother);
  std::string error;
  ASSERT_TRUE(server.select(1, &error)) << error;
  constexpr int kClients = 16;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      std::string why;
      auto client = ConnectPipe(LocalPipeAddress(TestBenchInputName(1)), kLimit, &why);
      if (client && ask(*client, 'T') == "t" && ask(*client, 'Q') == "l") ++answered;
    });
  }
  for (std::thread &client : clients) client.join();
  EXPECT_EQ(answered.load(), kClients);
}

// The socket removed under the server: it says so, offers the pipe again
// and serves the next client on the new one.
TEST_F(InputPipeServerTest, ARemovedPipeIsOfferedAgain) {
#ifdef _WIN32
  GTEST_SKIP() << "a named pipe has no file to remove: its name lives as long as the server holds an instance, "
                  "and no other process can take it away";
#else
  InputPipeServer &server = start(ClientTurns::OneAfterAnother);
  std::string error;
  ASSERT_TRUE(server.select(3, &error)) << error;
  const std::string socket = LocalPipeAddress(TestBenchInputName(3));
  ASSERT_EQ(::unlink(socket.c_str()), 0);
  ASSERT_TRUE(m_log.waitFor("input pipe 3 at " + socket + " can no longer be reached")) << m_log.all();
  ASSERT_TRUE(m_log.waitFor("input pipe 3 offered again at " + socket)) << m_log.all();
  auto client = connect(3);
  ASSERT_TRUE(client);
  EXPECT_EQ(ask(*client, 'T'), "t");
#endif
}

// A name held by another owner: the server reports once and keeps trying,
// and offers the pipe as soon as the name is free.
TEST_F(InputPipeServerTest, APipeThatCannotBeHadIsOfferedOnceFree) {
  std::string error;
  std::unique_ptr<LocalPipe> holder = CreateLocalPipe(TestBenchInputName(4), &error);
  ASSERT_TRUE(holder) << error;
  InputPipeServer &server = start(ClientTurns::OneAfterAnother);
  EXPECT_FALSE(server.select(4, &error));
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  ASSERT_TRUE(m_log.waitFor("input pipe 4 cannot be offered, trying again: ")) << m_log.all();
  holder.reset();
  ASSERT_TRUE(m_log.waitFor("input pipe 4 offered again at ")) << m_log.all();
  auto client = connect(4);
  ASSERT_TRUE(client);
  EXPECT_EQ(ask(*client, 'Q'), "l");
}

TEST_F(InputPipeServerTest, OutOfRangeIsRefused) {
  InputPipeServer &server = start(ClientTurns::OneAfterAnother);
  std::string error;
  EXPECT_FALSE(server.select(6, &error));
  EXPECT_EQ(error, "no test-bench input pipe 6 (there are 1 to 5)");
}

// Silent alone: kept. Silent while another waits: let go, logged, and the
// other served.
TEST_F(InputPipeServerTest, ASilentClientIsLetGoOnlyWhileAnotherWaits) {
  InputPipeServer &server = start(ClientTurns::OneAfterAnother, std::chrono::milliseconds(100));
  std::string error;
  ASSERT_TRUE(server.select(1, &error)) << error;
  auto silent = connect(1);
  ASSERT_TRUE(silent);
  EXPECT_EQ(ask(*silent, 'T'), "t");
  EXPECT_FALSE(closed(*silent, kSilence)) << "let go with nobody waiting";
  auto waiting = connect(1);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(ask(*waiting, 'Q'), "l");
  EXPECT_TRUE(closed(*silent));
  EXPECT_TRUE(m_log.has("input pipe 1: a client sent nothing for 0.1 s while others waited; it is let go")) << m_log.all();
}

// 0x57 and three count bytes, then the client leaves: the request goes with
// it, noted once; the next client's query is a query, not the missing count.
TEST_F(InputPipeServerTest, AWaitRequestCutOffIsNotCarriedIntoTheNextClient) {
  InputPipeServer &server = start(ClientTurns::OneAfterAnother);
  std::string error;
  ASSERT_TRUE(server.select(1, &error)) << error;
  {
    auto leaving = connect(1);
    ASSERT_TRUE(leaving);
    // The T is read as the third count byte.
    const std::uint8_t cut[] = {kWaitRequest, 0x10, 0x20, kTextQuery};
    ASSERT_TRUE(leaving->send(cut, sizeof cut, kLimit, &error)) << error;
  }
  auto next = connect(1);
  ASSERT_TRUE(next);
  EXPECT_EQ(ask(*next, 'T'), "t");
  EXPECT_EQ(m_backend.asked(), std::vector<std::string>{"text"});
  EXPECT_TRUE(m_log.has("a client left within a wait request (1 of its 4 count bytes missing); the request is dropped"))
      << m_log.all();
  EXPECT_EQ(m_cutOff.load(), 1);
}

// A stop: bytes are no longer read, but the client's connection stays until
// the close, so it sees its end only after the host has saved.
TEST_F(InputPipeServerTest, AStopKeepsTheClientConnectedUntilTheClose) {
  for (const ClientTurns turns : {ClientTurns::OnePerPipe, ClientTurns::OneAfterAnother}) {
    InputPipeServer &server = start(turns);
    std::string error;
    ASSERT_TRUE(server.select(5, &error)) << error;
    auto client = connect(5);
    ASSERT_TRUE(client);
    EXPECT_EQ(ask(*client, 'T'), "t");
    EXPECT_TRUE(server.stopReading(kLimit));
    EXPECT_FALSE(closed(*client, kSilence)) << "the connection ended before the close";
    server.close();
    EXPECT_TRUE(closed(*client));
    m_server.reset();
  }
}

// A wait request under way ends at the stop rather than holding it up.
TEST_F(InputPipeServerTest, AStopEndsAWaitUnderWay) {
  InputPipeServer::Settings settings;
  settings.turns = ClientTurns::OneAfterAnother;
  std::atomic<bool> waiting{false};
  settings.bytes = [&](const std::shared_ptr<ServedClient> &, const std::uint8_t *, std::size_t) {
    waiting = true;
    m_server->pause(std::chrono::hours(1));
  };
  settings.look = std::chrono::milliseconds(20);
  m_server = std::make_unique<InputPipeServer>(m_backend, std::move(settings));
  std::string error;
  ASSERT_TRUE(m_server->select(1, &error)) << error;
  auto client = connect(1);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->send("W", 1, kLimit, &error)) << error;
  while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(m_server->stopReading(std::chrono::seconds(30)));
}

}  // namespace

// Keys sent well ahead of their handling (each takes the backend a while)
// and then a query: a stop that comes meanwhile waits for all of them,
// however long past the answer grace that takes, and the client, reading
// its answer, keeps its connection until the close.
TEST_F(InputPipeServerTest, AStopWaitsForTheKeysAClientSentAheadWhileTheyAreHandled) {
  class SlowKeys final : public BenchBackend {
   public:
    void key(std::uint8_t) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      ++keys;
    }
    void lcdQuery(AnswerSink &sink) override { sink.write("l", 1); }
    void textQuery(AnswerSink &sink) override { sink.write("t", 1); }
    void wait(std::uint32_t) override {}
    std::atomic<int> keys{0};
  } slow;
  InputPipeServer::Settings settings;
  settings.turns = ClientTurns::OneAfterAnother;
  settings.bytes = [](const std::shared_ptr<ServedClient> &client, const std::uint8_t *bytes, std::size_t size) {
    for (std::size_t i = 0; i < size && client->current(); ++i) client->handle(bytes[i]);
  };
  settings.look = std::chrono::milliseconds(20);
  m_server = std::make_unique<InputPipeServer>(slow, std::move(settings));
  std::string error;
  ASSERT_TRUE(m_server->select(1, &error)) << error;
  auto client = connect(1);
  ASSERT_TRUE(client);
  // Twice the grace's worth of keys, then the query.
  const int keys = static_cast<int>(2 * InputPipeServer::kAnswerGrace / std::chrono::milliseconds(25));
  std::string bytes(static_cast<std::size_t>(keys), '1');
  bytes += 'T';
  ASSERT_TRUE(client->send(bytes.data(), bytes.size(), kLimit, &error)) << error;
  while (slow.keys == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(m_server->stopReading(std::chrono::seconds(30)));
  EXPECT_EQ(slow.keys.load(), keys);
  std::string answer;
  EXPECT_TRUE(client->receive(1, kLimit, &answer, &error)) << error;
  EXPECT_EQ(answer, "t");
  EXPECT_FALSE(closed(*client, kSilence)) << "the connection ended before the close";
  m_server->close();
  EXPECT_TRUE(closed(*client));
}
