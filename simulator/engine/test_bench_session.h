// The input side of the test bench, one byte at a time: queries are
// answered, everything else is a key for the game.
#pragma once

#include <cstddef>
#include <cstdint>

#include "test_bench_protocol.h"


// Where the answers go.
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  virtual bool write(const void *data, std::size_t size) = 0;
};

// Nanoseconds on a monotonic clock; replaceable so the repaint throttle can
// be tested without waiting.
using TestBenchClock = std::uint64_t (*)();
void SetTestBenchClock(TestBenchClock clock);
std::uint64_t TestBenchNow();
constexpr std::uint64_t kTestBenchRefreshInterval = 100'000'000;  // 100 ms

class TestBenchSession {
 public:
  // Starts the throttle: a query in the first interval repaints nothing.
  TestBenchSession();
  void handle(std::uint8_t byte, AnswerSink &sink);

 private:
  // Repaints at most once per interval.
  void throttledRefresh();

  std::uint64_t m_deadline;
};
