// The test bench end to end through its input socket, each figure beside
// the same exchange with a bare responder over the same kind of socket:
// calls per second (connect, one LCD query, close, as one tallix-bench call
// does, against a bare server that does only that), keys per second (N
// keys, then one LCD query, timed to its answer) and the LCD query's round
// trip. The ratios at the end are engine / bare.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "application.h"
#include "application_lock.h"
#include "job_loop.h"
#include "keyboard_state.h"
#include "pipe.h"
#include "pipe_client.h"
#include "ratio_reporter.h"
#include "refresh_target.h"
#include "test_bench.h"

namespace {

constexpr char kQuery = static_cast<char>(kLcdQuery);
constexpr std::size_t kAnswer = kLcdAnswerSize;

constexpr auto kLimit = std::chrono::seconds(10);

std::unique_ptr<PipeConnection> connectTo(const std::string &path) {
  std::string error;
  auto connection = ConnectPipe(path, kLimit, &error);
  if (!connection) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  return connection;
}

void sendAll(PipeConnection &connection, const std::string &bytes) {
  std::string error;
  if (!connection.send(bytes.data(), bytes.size(), kLimit, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
}

void receiveAll(PipeConnection &connection, std::size_t size) {
  std::string out;
  std::string error;
  if (!connection.receive(size, kLimit, &out, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
}

// Answers every query byte with 162 bytes and does nothing else: the cost of
// the socket alone.
class BareResponder {
 public:
  explicit BareResponder(const std::string &name) {
    std::string error;
    m_pipe = CreateLocalPipe(name, &error);
    if (!m_pipe) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    m_thread = std::thread([this] { run(); });
  }
  ~BareResponder() {
    m_pipe->shutDown();
    m_thread.join();
  }

 private:
  void run() {
    while (!m_pipe->waitForClient(std::chrono::seconds(1))) {
      if (m_pipe->clientGone()) return;
    }
    std::vector<std::uint8_t> block(64 * 1024);
    const std::string answer(kAnswer, 'A');
    for (;;) {
      const long got = m_pipe->read(block.data(), block.size());
      if (got < 0) return;
      for (long i = 0; i < got; ++i) {
        if (block[static_cast<std::size_t>(i)] == kQuery) m_pipe->write(answer.data(), answer.size());
      }
    }
  }

  std::unique_ptr<LocalPipe> m_pipe;
  std::thread m_thread;
};

// The plainest server of the same kind of socket: accepts a client, answers
// its one query with 162 bytes, waits for it to leave, takes the next. The
// peer of a connect, query and close through the engine's input pipe.
class BareServer {
 public:
  explicit BareServer(const std::string &path) : m_path(path) {
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(m_listen, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 64) != 0) {
      std::perror(path.c_str());
      std::exit(1);
    }
    std::thread([this] { run(); }).detach();  // ends with the process
  }

 private:
  [[noreturn]] void run() {
    const std::string answer(kAnswer, 'A');
    for (;;) {
      const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      char byte = 0;
      while (::recv(fd, &byte, 1, 0) == 1) {
        if (byte == kQuery) ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      ::close(fd);
    }
  }

  std::string m_path;
  int m_listen = -1;
};

struct Setup {
  std::string dir;
  std::unique_ptr<JobLoop> loop;
  std::thread loopThread;
  std::unique_ptr<BareResponder> bare;
  std::unique_ptr<BareServer> bareServer;
  std::unique_ptr<PipeConnection> engineClient;
  std::unique_ptr<PipeConnection> bareClient;
};

Setup &setup() {
  static Setup *s = [] {
    auto *made = new Setup;
    char pattern[] = "/tmp/tallix-bench-XXXXXX";
    made->dir = mkdtemp(pattern);
    std::string error;
    if (!SetPipeDirectory(made->dir, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    made->loop = std::make_unique<JobLoop>([] {});
    std::promise<void> attached;
    made->loopThread = std::thread([made, &attached] {
      made->loop->post([made, &attached] {
        AttachRefreshTarget(made->loop.get());
        attached.set_value();
      });
      made->loop->run();
    });
    attached.get_future().wait();
    {
      std::lock_guard<std::mutex> lock(ApplicationLock());
      Keyboard_Init();
      init();
    }
    StartTestBench(ClientTurns::OneAfterAnother);
    SelectTestBenchInput(1);
    made->bare = std::make_unique<BareResponder>("bare-echo");
    made->bareServer = std::make_unique<BareServer>(made->dir + "/bare-server");
    return made;
  }();
  return *s;
}

// The clients that stay connected, made on first use: until then the input
// pipe is free for the connect benchmarks, which run first.
PipeConnection &engineClient() {
  if (!setup().engineClient) setup().engineClient = connectTo(LocalPipeAddress(TestBenchInputName(1)));
  return *setup().engineClient;
}

PipeConnection &bareClient() {
  if (!setup().bareClient) setup().bareClient = connectTo(LocalPipeAddress("bare-echo"));
  return *setup().bareClient;
}

// A game-like mix of keys: digits, then a clear, so the entry stays short.
std::string keyStream(std::size_t count) {
  static const char kPattern[] = {52, 42, 62, 62, 71};
  std::string keys(count, '\0');
  for (std::size_t i = 0; i < count; ++i) keys[i] = kPattern[i % sizeof kPattern];
  return keys + kQuery;
}

void keysThrough(benchmark::State &state, PipeConnection &fd) {
  const std::string keys = keyStream(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    sendAll(fd, keys);
    receiveAll(fd, kAnswer);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void queryRoundTrip(benchmark::State &state, PipeConnection &fd) {
  const std::string query(1, kQuery);
  for (auto _ : state) {
    sendAll(fd, query);
    receiveAll(fd, kAnswer);
  }
}

// One call of a test system: connect, one LCD query, close.
void connectQueryClose(benchmark::State &state, const std::string &path) {
  const std::string query(1, kQuery);
  for (auto _ : state) {
    auto connection = connectTo(path);
    sendAll(*connection, query);
    receiveAll(*connection, kAnswer);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ConnectEngine(benchmark::State &state) {
  setup();
  connectQueryClose(state, LocalPipeAddress(TestBenchInputName(1)));
}
void BM_ConnectBare(benchmark::State &state) { connectQueryClose(state, setup().dir + "/bare-server"); }
void BM_KeysEngine(benchmark::State &state) { keysThrough(state, engineClient()); }
void BM_KeysBare(benchmark::State &state) { keysThrough(state, bareClient()); }
void BM_QueryEngine(benchmark::State &state) { queryRoundTrip(state, engineClient()); }
void BM_QueryBare(benchmark::State &state) { queryRoundTrip(state, bareClient()); }

BENCHMARK(BM_ConnectEngine)->UseRealTime();
BENCHMARK(BM_ConnectBare)->UseRealTime();
BENCHMARK(BM_KeysEngine)->Arg(100000)->UseRealTime();
BENCHMARK(BM_KeysBare)->Arg(100000)->UseRealTime();
BENCHMARK(BM_QueryEngine)->UseRealTime();
BENCHMARK(BM_QueryBare)->UseRealTime();

void printRatios(const RatioReporter &report) {
  const double keys = report.seconds("BM_KeysEngine");
  if (keys > 0) std::printf("engine keys per second: %.0f\n", 100000.0 / keys);
  const double calls = report.seconds("BM_ConnectEngine");
  const double bareCalls = report.seconds("BM_ConnectBare");
  if (calls > 0 && bareCalls > 0) {
    std::printf("connect, query, close per second: engine %.0f, bare server %.0f\n", 1 / calls, 1 / bareCalls);
  }
  report.printRatio("calls  engine/bare", "BM_ConnectEngine", "BM_ConnectBare");
  report.printRatio("keys   engine/bare", "BM_KeysEngine", "BM_KeysBare");
  report.printRatio("Q trip engine/bare", "BM_QueryEngine", "BM_QueryBare");
}

}  // namespace

int main(int argc, char **argv) {
  const int code = RunBenchmarksWithRatios(argc, argv, printRatios);
  std::error_code ignored;
  std::filesystem::remove_all(setup().dir, ignored);
  std::_Exit(code);  // the engine's threads have no stop signal
}
