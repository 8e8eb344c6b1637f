#include "test_bench_session.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include "lcd_dump.h"
#include "application_lock.h"
#include "refresh_target.h"
#include "test_bench.h"

namespace {

std::uint64_t steadyNow() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::atomic<TestBenchClock> &clockSource() {
  static std::atomic<TestBenchClock> source{&steadyNow};
  return source;
}

}  // namespace

void SetTestBenchClock(TestBenchClock clock) { clockSource().store(clock != nullptr ? clock : &steadyNow); }

std::uint64_t TestBenchNow() { return clockSource().load()(); }

TestBenchSession::TestBenchSession() : m_deadline(TestBenchNow() + kTestBenchRefreshInterval) {}

void TestBenchSession::throttledRefresh() {
  const std::uint64_t now = TestBenchNow();
  if (now > m_deadline) {
    m_deadline = now + kTestBenchRefreshInterval;
    RequestRefresh();
  }
}

void TestBenchSession::handle(std::uint8_t byte, AnswerSink &sink) {
  if (byte == kTextQuery) {
    UpdateScreenLocked();
    throttledRefresh();
    const std::string answer = EncodeTextAnswer(TopLine, BottomLine);
    sink.write(answer.data(), answer.size());
  } else if (byte == kLcdQuery) {
    UpdateScreenLocked();
    throttledRefresh();
    char answer[kLcdAnswerSize];
    answer[0] = static_cast<char>(kLcdAnswerLength);
    CaptureLcdDump(answer + 1);
    sink.write(answer, sizeof answer);
  } else {
    KeyPressLocked(byte);
  }
}
