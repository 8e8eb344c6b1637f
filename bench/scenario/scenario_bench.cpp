// Scenarios per second through tallix-bench run, each scenario against a
// tallix-headless of its own: the suite in scenarios/ (copied eight times)
// with -j 1 and with -j the number of cores, and beside them, in the same
// run, as many one-step scenarios with -j 1: what starting and stopping a
// simulator costs without the steps. The files the board shares
// (scenarios/ and scenarios/board, as many copies) on tallix-board with
// the firmware image, -j 1 and -j cores, for the board's price beside the
// simulator's: each worker keeps its board and starts every scenario from
// the board's start snapshot, and once more at -j 1 with a new board per
// scenario (--fresh-boards) for what the snapshots save. The ratios at the
// end compare them. And what a runner waits for at each target's start:
// tallix-board beside tallix-headless, from the start to its "ready"
// (--ready-fd) and to its first answer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench_cli.h"
#include "child_process.h"
#include "pipe_client.h"
#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
constexpr int kCopies = 8;

struct Suites {
  std::string root;
  std::string full;     // the suite's files, kCopies times
  std::string trivial;  // as many files of one step
  std::string board;    // the files both targets share and the board's own, kCopies times
  std::size_t count = 0;
  std::size_t boardCount = 0;
};

Suites makeSuites() {
  Suites suites;
  char pattern[] = "/tmp/tallix-scenario-bench-XXXXXX";
  suites.root = ::mkdtemp(pattern);
  suites.full = suites.root + "/full";
  suites.trivial = suites.root + "/trivial";
  fs::create_directories(suites.full);
  fs::create_directories(suites.trivial);
  suites.board = suites.root + "/board";
  fs::create_directories(suites.board);
  // The simulator's own files (scenarios/simulator) test what the board does not have.
  for (const char *dir : {"scenarios", "scenarios/board"}) {
    for (const auto &entry : fs::directory_iterator(fs::path(TALLIX_SOURCE_DIR) / dir)) {
      if (entry.path().extension() != ".scenario") continue;
      for (int copy = 0; copy < kCopies; ++copy) {
        fs::copy_file(entry.path(), fs::path(suites.board) / (std::to_string(copy) + "_" + entry.path().filename().string()));
        ++suites.boardCount;
      }
    }
  }
  for (const char *dir : {"scenarios", "scenarios/simulator"}) {
    for (const auto &entry : fs::directory_iterator(fs::path(TALLIX_SOURCE_DIR) / dir)) {
      if (entry.path().extension() != ".scenario") continue;
      for (int copy = 0; copy < kCopies; ++copy) {
        const std::string name = std::to_string(copy) + "_" + entry.path().filename().string();
        fs::copy_file(entry.path(), fs::path(suites.full) / name);
        std::ofstream(fs::path(suites.trivial) / name) << "expect \"Number?\" 0\n";
        ++suites.count;
      }
    }
  }
  return suites;
}

Suites &suites() {
  static Suites instance = makeSuites();
  return instance;
}

int cores() { return static_cast<int>(std::max(1U, std::thread::hardware_concurrency())); }

void runSuite(benchmark::State &state, const std::string &dir, bool board = false, bool fresh = false) {
  const std::string jobs = std::to_string(state.range(0));
  std::vector<std::string> args = {"run", "-j", jobs, "--headless", TALLIX_HEADLESS, dir};
  if (board) args = {"run", "-j", jobs, "--target", "board", "--board", TALLIX_BOARD_PROGRAM, "--image", TALLIX_BOARD_IMAGE, dir};
  if (fresh) args.insert(args.begin() + 1, "--fresh-boards");
  for (auto _ : state) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = RunBench(args, out, err);
    if (code != 0) {
      state.SkipWithError(("the suite did not pass: " + err.str() + out.str().substr(0, 2000)).c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(board ? suites().boardCount : suites().count));
}

void BM_Suite(benchmark::State &state) { runSuite(state, suites().full); }
void BM_OneStep(benchmark::State &state) { runSuite(state, suites().trivial); }
void BM_BoardSuite(benchmark::State &state) { runSuite(state, suites().board, true); }
void BM_BoardSuiteFresh(benchmark::State &state) { runSuite(state, suites().board, true, true); }

BENCHMARK(BM_Suite)->Arg(1)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Suite)->Arg(cores())->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneStep)->Arg(1)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoardSuite)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoardSuite)->Arg(cores())->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoardSuiteFresh)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// One start of a target in a new directory of its own (no state file, as
// the runner starts it): milliseconds to the "ready" on its descriptor and
// to the first byte of its answer to a query; false, with the reason, when
// it did not get there.
using Clock = std::chrono::steady_clock;

bool startOnce(bool board, double *readyMs, double *answerMs, std::string *error) {
  char pattern[] = "/tmp/tallix-start-bench-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  const std::string pipes = dir + "/pipes";
  std::vector<std::string> args = {board ? TALLIX_BOARD_PROGRAM : TALLIX_HEADLESS, "--test-bench", "1", "--pipe-dir",
                                   pipes, "--ready-fd", "3"};
  if (board) args.push_back(TALLIX_BOARD_IMAGE);
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return *error = "no pipe", false;
  test_support::ChildOptions options;
  options.dir = dir;
  options.extraFd = ready[1];
  test_support::ChildProcess child;
  const auto start = Clock::now();
  const bool started = child.start(args, options, error);
  ::close(ready[1]);
  bool ok = started;
  if (ok) {
    char said[16] = {};
    pollfd readable{ready[0], POLLIN, 0};
    ok = ::poll(&readable, 1, 10000) == 1 && ::read(ready[0], said, sizeof said) > 0;
    if (!ok) *error = std::string(args[0]) + " said no \"ready\"";
  }
  const auto readyAt = Clock::now();
  ::close(ready[0]);
  if (ok) {
    std::unique_ptr<PipeConnection> pipe = ConnectPipe(PipeAddress(pipes, "Test-Bench"), std::chrono::seconds(5), error);
    const uint8_t query = 0x51;
    std::string answer;
    ok = pipe && pipe->send(&query, 1, std::chrono::seconds(5), error) &&
         pipe->receive(1, std::chrono::seconds(10), &answer, error);
  }
  const auto answeredAt = Clock::now();
  if (started) {
    ::kill(child.pid(), SIGTERM);
    child.wait();
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  *readyMs = std::chrono::duration<double, std::milli>(readyAt - start).count();
  *answerMs = std::chrono::duration<double, std::milli>(answeredAt - start).count();
  return ok;
}

struct StartTimes {
  std::vector<double> ready, answer;
};
StartTimes g_headlessStarts, g_boardStarts;

// The two programs in turn, a pair per iteration, so that the machine's
// load weighs on both alike; the iteration's time is the board's start to
// ready.
void BM_StartToReady(benchmark::State &state) {
  for (auto _ : state) {
    double ready[2], answer[2];
    std::string error;
    for (int board = 0; board < 2; ++board) {
      if (!startOnce(board == 1, &ready[board], &answer[board], &error)) return state.SkipWithError(error.c_str());
    }
    g_headlessStarts.ready.push_back(ready[0]);
    g_headlessStarts.answer.push_back(answer[0]);
    g_boardStarts.ready.push_back(ready[1]);
    g_boardStarts.answer.push_back(answer[1]);
    state.SetIterationTime(ready[1] / 1e3);
  }
}
BENCHMARK(BM_StartToReady)->Iterations(25)->UseManualTime()->Unit(benchmark::kMillisecond);

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void printStarts() {
  const StartTimes &h = g_headlessStarts, &b = g_boardStarts;
  if (h.ready.empty() || h.ready.size() != b.ready.size()) return;
  std::vector<double> readyRatios, answerRatios;
  for (std::size_t i = 0; i < h.ready.size(); ++i) {
    readyRatios.push_back(b.ready[i] / h.ready[i]);
    answerRatios.push_back(b.answer[i] / h.answer[i]);
  }
  std::printf("start to ready, ms (min / median of %zu): tallix-board %.2f / %.2f, tallix-headless %.2f / %.2f\n",
              h.ready.size(), *std::min_element(b.ready.begin(), b.ready.end()), median(b.ready),
              *std::min_element(h.ready.begin(), h.ready.end()), median(h.ready));
  std::printf("start to first answer, ms (min / median): tallix-board %.2f / %.2f, tallix-headless %.2f / %.2f\n",
              *std::min_element(b.answer.begin(), b.answer.end()), median(b.answer),
              *std::min_element(h.answer.begin(), h.answer.end()), median(h.answer));
  std::printf("ratio tallix-board / tallix-headless, start to ready (median of pairs; aim 3): %.2f\n", median(readyRatios));
  std::printf("ratio tallix-board / tallix-headless, start to first answer (median of pairs): %.2f\n",
              median(answerRatios));
}

void printRatios(const RatioReporter &report) {
  printStarts();
  const double one = report.seconds("BM_Suite/1/iterations:2/real_time");
  const double many = report.seconds("BM_Suite/" + std::to_string(cores()) + "/iterations:3/real_time");
  const double bare = report.seconds("BM_OneStep/1/iterations:2/real_time");
  const double n = static_cast<double>(suites().count);
  if (one <= 0 || many <= 0 || bare <= 0) return;
  std::printf("scenarios per second, -j 1:  %.0f\n", n / one);
  std::printf("scenarios per second, -j %d: %.0f\n", cores(), n / many);
  std::printf("ratio -j %d / -j 1 (scenarios per second): %.2f\n", cores(), one / many);
  std::printf("ratio suite / one-step scenarios, -j 1 (time): %.2f\n", one / bare);
  const double boardOne = report.seconds("BM_BoardSuite/1/iterations:1/real_time");
  const double boardMany = report.seconds("BM_BoardSuite/" + std::to_string(cores()) + "/iterations:2/real_time");
  if (boardOne <= 0 || boardMany <= 0) return;
  // Per scenario: the board's suite is not the simulator's (no simulator-only files).
  const double nb = static_cast<double>(suites().boardCount);
  std::printf("board scenarios per second, -j 1:  %.0f\n", nb / boardOne);
  std::printf("board scenarios per second, -j %d: %.0f\n", cores(), nb / boardMany);
  std::printf("ratio board / simulator, -j 1 (time per scenario): %.2f\n", (boardOne / nb) / (one / n));
  std::printf("ratio board / simulator, -j %d (time per scenario): %.2f\n", cores(), (boardMany / nb) / (many / n));
  const double fresh = report.seconds("BM_BoardSuiteFresh/1/iterations:1/real_time");
  if (fresh <= 0) return;
  std::printf("board scenarios per second, a new board each, -j 1: %.0f\n", nb / fresh);
  std::printf("ratio board from its snapshot / a new board each, -j 1 (time): %.2f\n", boardOne / fresh);
}

}  // namespace

int main(int argc, char **argv) {
  const int code = RunBenchmarksWithRatios(argc, argv, printRatios);
  std::error_code ignored;
  fs::remove_all(suites().root, ignored);
  return code;
}
