// The test bench: the input pipe chosen by the user, served by a thread of
// its own, and the output pipe that carries key reports.
#include <atomic>
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <thread>
#include <vector>

#include "key_progress.h"
#include "engine_log.h"
#include "lcd_dump.h"
#include "offer_backoff.h"
#include "pipe.h"
#include "pipe_sink.h"
#include "pipe_client.h"
#include "report_writer.h"
#include "application_lock.h"
#include "refresh_target.h"
#include "test_bench.h"
#include "test_bench_session.h"

char TopLine[100];
char BottomLine[100];

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(1000);
constexpr auto kEmptyReadPause = std::chrono::milliseconds(100);
constexpr std::size_t kReadBlock = 64 * 1024;
// How long a stop waits for the answers of the bytes already taken to be
// written before it closes the pipe under a client that does not read them.
constexpr auto kAnswerGrace = std::chrono::milliseconds(1000);

struct Bench {
  std::mutex mutex;
  std::condition_variable inputChanged;
  std::shared_ptr<LocalPipe> input;      // guarded by mutex
  bool inputFinished = false;            // guarded by mutex: its one client has gone
  // The pipe the user chose (0: none). While it is not open (it could not
  // be created, or was lost) the thread keeps offering it.
  int wanted = 0;                        // guarded by mutex
  std::atomic<std::uint64_t> generation{0};  // bumped on every change of input
  std::unique_ptr<ReportWriter> output;  // set once, before the thread starts
  std::atomic<bool> clientsInTurn{false};
  // The generation whose bytes the thread is handling, 0 while it handles
  // none: a stop waits until the thread has let go of the pipe it closed.
  std::uint64_t handling = 0;  // guarded by mutex
  std::condition_variable handled;
  // A stop takes no more input but keeps the client connected until the
  // game is saved: no further byte is handled, no next client taken.
  bool inputStopped = false;  // guarded by mutex
  std::atomic<long long> clientIdleMs{kDefaultClientIdle.count()};
};

Bench &bench() {
  static auto *b = new Bench;  // outlives the test-bench thread
  return *b;
}

// Sleeps until the input pipe changes or the pause is over.
void waitForNewInput(std::uint64_t generation, std::chrono::milliseconds pause) {
  Bench &b = bench();
  std::unique_lock<std::mutex> lock(b.mutex);
  b.inputChanged.wait_for(lock, pause, [&] { return b.generation.load() != generation; });
}

struct Current {
  std::shared_ptr<LocalPipe> pipe;
  std::uint64_t generation;
  bool finished;
  int wanted;
  bool stopped;
};

Current currentInput() {
  Bench &b = bench();
  std::lock_guard<std::mutex> lock(b.mutex);
  return {b.input, b.generation.load(), b.inputFinished, b.wanted, b.inputStopped};
}

// Changes the input if nobody else has since current was taken.
bool changeInputFrom(const Current &current, std::shared_ptr<LocalPipe> pipe) {
  Bench &b = bench();
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    if (b.generation.load() != current.generation) return false;
    b.input = std::move(pipe);
    b.generation.fetch_add(1);
  }
  b.inputChanged.notify_all();
  return true;
}

// The chosen pipe is not open: create it (its directory too, with the same
// checks as at start). Says when it fails, once per reason, and when it
// works again.
void offerAgain(const Current &current, OfferBackoff &backoff, std::string &lastFailure) {
  const std::string name = TestBenchInputName(current.wanted);
  std::string error;
  auto pipe = CreateLocalPipe(name, &error);
  if (!pipe) {
    if (error != lastFailure) {
      EngineLog("input pipe " + std::to_string(current.wanted) + " cannot be offered, trying again: " + error);
      lastFailure = error;
    }
    waitForNewInput(current.generation, backoff.next());
    return;
  }
  if (changeInputFrom(current, std::shared_ptr<LocalPipe>(std::move(pipe)))) {
    EngineLog("input pipe " + std::to_string(current.wanted) + " offered again at " + LocalPipeAddress(name));
  }
  backoff.reset();
  lastFailure.clear();
}

// The pipe's name no longer leads to it: nobody can connect any more.
void pipeLost(const Current &current) {
  if (!changeInputFrom(current, nullptr)) return;
  EngineLog("input pipe " + std::to_string(current.wanted) + " at " +
            LocalPipeAddress(TestBenchInputName(current.wanted)) +
            " can no longer be reached (its socket or directory was removed); offering it again");
  current.pipe->shutDown();
}

// The client of the current pipe has gone. Serving clients in turn, the
// next one is taken at once; otherwise the pipe has served its one client
// and goes, so that later clients find no pipe rather than a queue nobody
// serves.
void clientLeft(const Current &current) {
  if (bench().clientsInTurn.load()) {
    std::lock_guard<std::mutex> lock(bench().mutex);
    // After a stop the connection stays until the game is saved.
    if (!bench().inputStopped) current.pipe->nextClient();
    return;
  }
  std::shared_ptr<LocalPipe> finished;
  {
    std::lock_guard<std::mutex> lock(bench().mutex);
    if (bench().generation.load() != current.generation) return;
    finished = std::move(bench().input);
    // Shut under the lock: whoever sees the pipe finished finds its name
    // and lock free, and cannot reach it any more.
    finished->shutDown();
    bench().inputFinished = true;
  }
  // Destroying it (the caller holds the last reference) also closes the
  // connections that were queued behind the client.
}

// The parse state of the client being served: made afresh for each client,
// so a request one client cut off is never finished by the next one's bytes.
class ClientRequests {
 public:
  explicit ClientRequests(BenchBackend &backend) : m_dispatcher(backend) {}
  ByteDispatcher &of(std::uint64_t generation) {
    if (generation != m_generation) {
      end();
      m_generation = generation;
    }
    return m_dispatcher;
  }
  // The client has gone.
  void end() {
    if (const int missing = m_dispatcher.unfinishedWaitBytes(); missing > 0) {
      EngineLog("a client left within a wait request (" + std::to_string(missing) + " of its " +
                std::to_string(kWaitCountBytes) + " count bytes missing); the request is dropped");
    }
    m_dispatcher.reset();
  }

 private:
  ByteDispatcher m_dispatcher;
  std::uint64_t m_generation = 0;
};

// Waits for the client's next bytes. False when it was let go: silent for
// the idle limit while others wait their turn.
bool clientSpeaks(const Current &current) {
  const std::chrono::milliseconds idle(bench().clientIdleMs.load());
  if (idle.count() <= 0) return true;
  const auto look = std::min(idle, std::chrono::milliseconds(250));
  const auto since = std::chrono::steady_clock::now();
  while (!current.pipe->waitForBytes(look)) {
    if (std::chrono::steady_clock::now() - since < idle || !current.pipe->othersWaiting()) continue;
    EngineLog("input pipe " + std::to_string(current.wanted) + ": a client sent nothing for " +
              DescribeSeconds(idle) + " while others waited; it is let go");
    current.pipe->letClientGo();
    return false;
  }
  return true;
}

bool beginHandling(std::uint64_t generation) {
  std::lock_guard<std::mutex> lock(bench().mutex);
  if (bench().generation.load() != generation || bench().inputStopped) return false;
  bench().handling = generation;
  return true;
}

void endHandling() {
  {
    std::lock_guard<std::mutex> lock(bench().mutex);
    bench().handling = 0;
  }
  bench().handled.notify_all();
}

// The thread holds its own reference to the pipe it reads, so a pipe that
// the window thread replaces meanwhile is shut down (which wakes the read)
// but not destroyed under it.
[[noreturn]] void testBenchThread(TestBenchSession session) {
  // A wait ends early when the pipe is closed or replaced.
  session.setWaiter([](std::chrono::milliseconds pause) { waitForNewInput(bench().generation.load(), pause); });
  ClientRequests requests(session);
  std::vector<std::uint8_t> block(kReadBlock);
  OfferBackoff backoff;
  std::string lastFailure;
  for (;;) {
    Current current = currentInput();
    if (current.stopped || current.finished || (!current.pipe && current.wanted == 0)) {
      waitForNewInput(current.generation, kRetryPause);
      continue;
    }
    if (!current.pipe) {
      offerAgain(current, backoff, lastFailure);
      continue;
    }
    if (!current.pipe->waitForClient(kRetryPause)) {
      if (current.pipe->clientGone()) {
        requests.end();
        clientLeft(current);
      } else if (!current.pipe->reachable()) {
        pipeLost(current);
      }
      continue;
    }
    clientSpeaks(current);
    const long got = current.pipe->read(block.data(), block.size());
    if (got < 0) {
      if (current.pipe->clientGone()) {
        requests.end();
        clientLeft(current);
      }
      continue;
    }
    if (got == 0) {
      UpdateScreenLocked();
      RequestRefresh();
      std::this_thread::sleep_for(kEmptyReadPause);
      continue;
    }
    if (!beginHandling(current.generation)) continue;
    PipeSink sink(*current.pipe);
    ByteDispatcher &dispatcher = requests.of(current.generation);
    for (long i = 0; i < got; ++i) {
      // Bytes of a pipe that has been replaced belong to a client that is gone.
      if (bench().generation.load() != current.generation) break;
      dispatcher.handle(block[static_cast<std::size_t>(i)], sink);
    }
    endHandling();
  }
}

void replaceInput(std::shared_ptr<LocalPipe> pipe, int wanted) {
  Bench &b = bench();
  std::shared_ptr<LocalPipe> old;
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    old = std::move(b.input);
    b.input = std::move(pipe);
    b.inputFinished = false;
    b.inputStopped = false;
    b.wanted = wanted;
    b.generation.fetch_add(1);
  }
  if (old) old->shutDown();
  b.inputChanged.notify_all();
}

void queueReport(std::string report) {
  if (bench().output) bench().output->send(std::move(report));
}

std::string lcdReport() {
  char dump[kLcdDumpSize];
  CaptureLcdDump(dump);
  return EncodeLcdAnswer(dump) + EncodeTextAnswer(TopLine, BottomLine);
}

}  // namespace

bool StartTestBench(ClientTurns turns) {
  static std::once_flag started;
  static bool haveOutput = false;
  std::call_once(started, [turns] {
    bench().clientsInTurn.store(turns == ClientTurns::OneAfterAnother);
    std::string reason;
    auto pipe = CreateLocalPipe(kTestBenchOutputName, &reason);
    if (pipe) {
      bench().output = std::make_unique<ReportWriter>(std::move(pipe), kTestBenchOutputName, bench().clientsInTurn.load());
      haveOutput = true;
    } else {
      EngineLog("running without the output pipe: " + reason);
    }
    // The throttle starts now, not whenever the new thread first runs.
    std::thread(testBenchThread, TestBenchSession()).detach();
  });
  return haveOutput;
}

bool SelectTestBenchInput(int n, std::string *why) {
  std::string reason;
  if (TestBenchInputName(n).empty()) {
    reason = "no test-bench input pipe " + std::to_string(n) + " (there are " + TestBenchInputRange() + ")";
    EngineLog(reason);
    if (why != nullptr) *why = reason;
    return false;
  }
  // The old pipe goes first: it holds the name the new one may need.
  replaceInput(nullptr, 0);
  auto pipe = CreateLocalPipe(TestBenchInputName(n), &reason);
  // One that cannot be had now is offered by the thread until it can.
  const bool opened = pipe != nullptr;
  replaceInput(std::shared_ptr<LocalPipe>(std::move(pipe)), n);
  if (!opened) {
    EngineLog("input pipe " + std::to_string(n) + ": " + reason);
    if (why != nullptr) *why = reason;
  }
  return opened;
}

void CloseTestBenchInput() { replaceInput(nullptr, 0); }

bool StopTestBenchInput(std::chrono::milliseconds limit) {
  Bench &b = bench();
  std::shared_ptr<LocalPipe> pipe;
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    b.inputStopped = true;
    pipe = b.input;
  }
  b.inputChanged.notify_all();
  if (pipe) pipe->stopReading();
  std::unique_lock<std::mutex> lock(b.mutex);
  const auto idle = [&] { return b.handling == 0; };
  if (b.handled.wait_for(lock, std::min(limit, kAnswerGrace), idle)) return true;
  // A client that reads none of its answers holds the thread in a write:
  // it is let go.
  lock.unlock();
  if (pipe) pipe->shutDown();
  lock.lock();
  return b.handled.wait_for(lock, limit, idle);
}

void SetClientIdleLimit(std::chrono::milliseconds limit) { bench().clientIdleMs.store(limit.count()); }

bool TestBenchInputFinished() { return currentInput().finished; }

// The click's key may still wait in the ring: the report goes out once the
// worker has handed it to the game, so it shows the LCD after that key.
void SendKeyReport(int code) {
  AfterQueuedKeys([code] {
    UpdateScreenLocked();
    char dump[kLcdDumpSize];
    CaptureLcdDump(dump);
    queueReport(EncodeKeyReport(code, dump, TopLine, BottomLine));
  });
}

void SendLcdReport() { queueReport(lcdReport()); }

std::uint64_t DroppedKeyReports() { return bench().output ? bench().output->dropped() : 0; }
