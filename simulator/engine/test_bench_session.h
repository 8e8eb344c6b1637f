// What the simulator does with each request of the input pipe (the bytes
// are read as requests by the protocol's ByteDispatcher): queries are
// answered, keys go to the game, a wait lets the time pass.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "byte_dispatcher.h"
#include "test_bench_protocol.h"

// Nanoseconds on a monotonic clock; replaceable so the repaint throttle can
// be tested without waiting.
using TestBenchClock = std::uint64_t (*)();
void SetTestBenchClock(TestBenchClock clock);
std::uint64_t TestBenchNow();
constexpr std::uint64_t kTestBenchRefreshInterval = 100'000'000;  // 100 ms

class TestBenchSession final : public BenchBackend {
 public:
  // Waits for a wait request; the default sleeps. The test-bench thread's
  // wakes up early when its pipe is closed.
  using Waiter = std::function<void(std::chrono::milliseconds)>;

  // Starts the throttle: a query in the first interval repaints nothing.
  TestBenchSession();
  void setWaiter(Waiter waiter) { m_waiter = std::move(waiter); }

  void key(std::uint8_t code) override;
  void lcdQuery(AnswerSink &sink) override;
  void textQuery(AnswerSink &sink) override;
  void wait(std::uint32_t milliseconds) override;

 private:
  // Repaints at most once per interval.
  void throttledRefresh();

  std::uint64_t m_deadline;
  Waiter m_waiter;
};
