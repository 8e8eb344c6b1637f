// The test bench over Windows named pipes (run under Wine by make bench),
// each figure beside the same exchange with a bare named-pipe server of
// plain blocking Win32 calls in the same run:
//   - the LCD query's round trip: one "Q" sent, the 162-byte answer read,
//     on a connection that stays open;
//   - calls per second: connect, one "Q", close, as one tallix-bench call.
// Each figure is the median of several rounds; the ratio is engine / bare.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "application.h"
#include "command_line.h"
#include "application_lock.h"
#include "job_loop.h"
#include "keyboard_state.h"
#include "pipe.h"
#include "pipe_client.h"
#include "refresh_target.h"
#include "test_bench.h"
#include "test_bench_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLimit = std::chrono::seconds(10);
constexpr int kRounds = 5;
constexpr int kRoundTrips = 2000;
constexpr int kCalls = 200;

[[noreturn]] void fail(const std::string &why) {
  std::fprintf(stderr, "pipe_round_trip_bench: %s\n", why.c_str());
  std::exit(1);
}

std::unique_ptr<PipeConnection> connectTo(const std::string &address) {
  std::string error;
  auto connection = ConnectPipe(address, kLimit, &error);
  if (!connection) fail(error);
  return connection;
}

void query(PipeConnection &connection) {
  const char byte = static_cast<char>(kLcdQuery);
  std::string answer;
  std::string error;
  if (!connection.send(&byte, 1, kLimit, &error) || !connection.receive(kLcdAnswerSize, kLimit, &answer, &error)) {
    fail(error);
  }
}

// The plainest server: one instance, blocking calls, 162 bytes for each
// "Q", the next client taken once the last has gone.
void bareServer(const std::string &address) {
  const std::wstring name(address.begin(), address.end());
  const HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                       1, 1 << 16, 1 << 16, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) fail(address + ": cannot create the bare server's pipe");
  std::thread([pipe] {
    const std::string answer(kLcdAnswerSize, 'A');
    for (;;) {
      if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) continue;
      char byte = 0;
      DWORD moved = 0;
      while (ReadFile(pipe, &byte, 1, &moved, nullptr) && moved == 1) {
        if (byte == static_cast<char>(kLcdQuery)) {
          WriteFile(pipe, answer.data(), static_cast<DWORD>(answer.size()), &moved, nullptr);
        }
      }
      DisconnectNamedPipe(pipe);
    }
  }).detach();  // ends with the process
}

// The engine as tallix-headless runs it: the test bench on input pipe 1,
// clients served one after another.
void startEngine() {
  static JobLoop loop([] {});
  std::promise<void> attached;
  std::thread([&attached] {
    loop.post([&attached] {
      AttachRefreshTarget(&loop);
      attached.set_value();
    });
    loop.run();
  }).detach();
  attached.get_future().wait();
  {
    std::lock_guard<std::mutex> lock(ApplicationLock());
    Keyboard_Init();
    init();
  }
  StartTestBench(ClientTurns::OneAfterAnother);
  std::string error;
  if (!SelectTestBenchInput(1, &error)) fail(error);
}

template <typename Step>
double medianSeconds(int count, Step step) {
  for (int i = 0; i < count / 10; ++i) step();  // warm-up
  std::vector<double> rounds;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) step();
    rounds.push_back(std::chrono::duration<double>(Clock::now() - start).count() / count);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  cli::OptionParser parser("pipe_round_trip_bench", "",
                           "Times the LCD query and one tallix-bench call over Windows named pipes,\n"
                           "each beside a bare named-pipe server measured in the same run.\n");
  parser.words("", 0, 0);
  const cli::Outcome outcome = parser.parse(argc, argv);
  if (outcome != cli::Outcome::kRun) return parser.finish(outcome);
  const std::string dir = "\\\\.\\pipe\\tallix-bench-" + std::to_string(GetCurrentProcessId());
  std::string error;
  if (!SetPipeDirectory(dir, &error)) fail(error);
  startEngine();
  const std::string engineAddress = LocalPipeAddress(TestBenchInputName(1));
  const std::string bareAddress = LocalPipeAddress("bare-server");
  bareServer(bareAddress);

  const double engineCall = medianSeconds(kCalls, [&] { query(*connectTo(engineAddress)); });
  const double bareCall = medianSeconds(kCalls, [&] { query(*connectTo(bareAddress)); });

  auto engine = connectTo(engineAddress);
  auto bare = connectTo(bareAddress);
  const double engineTrip = medianSeconds(kRoundTrips, [&] { query(*engine); });
  const double bareTrip = medianSeconds(kRoundTrips, [&] { query(*bare); });

  std::printf("LCD query round trip on an open named pipe (median of %d rounds of %d):\n", kRounds, kRoundTrips);
  std::printf("  engine input pipe     %8.1f us\n", engineTrip * 1e6);
  std::printf("  bare named-pipe server %7.1f us\n", bareTrip * 1e6);
  std::printf("  ratio engine / bare   %8.2f\n", engineTrip / bareTrip);
  std::printf("connect, LCD query, close: one tallix-bench call (median of %d rounds of %d):\n", kRounds, kCalls);
  std::printf("  engine input pipe     %8.0f calls/s\n", 1 / engineCall);
  std::printf("  bare named-pipe server %7.0f calls/s\n", 1 / bareCall);
  std::printf("  ratio engine / bare   %8.2f (time per call)\n", engineCall / bareCall);
  return 0;
}
