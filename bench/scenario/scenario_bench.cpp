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
// end compare them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench_cli.h"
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

void printRatios(const RatioReporter &report) {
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
