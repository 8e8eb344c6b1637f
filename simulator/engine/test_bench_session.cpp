/*
 * Carries out the requests of a test-bench client. Both queries bring the screen up to date,
 * perhaps ask for a repaint, and only then write their answer to the sink. The repaints share one
 * deadline, measured on a replaceable clock, so frequent queries don't each wait for the display.
 */
#include "test_bench_session.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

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

// Null brings back the steady clock.
void SetTestBenchClock(TestBenchClock clock) { clockSource().store(clock != nullptr ? clock : &steadyNow); }

std::uint64_t TestBenchNow() { return clockSource().load()(); }

TestBenchSession::TestBenchSession() : m_deadline(TestBenchNow() + kTestBenchRefreshInterval) {}

void TestBenchSession::throttledRefresh() {
  const std::uint64_t now = TestBenchNow();
  // With the deadline at 200 ms, a query at 250 ms repaints and moves it to 350 ms; one at exactly
  // 350 ms doesn't repaint.
  if (now > m_deadline) {
    m_deadline = now + kTestBenchRefreshInterval;
    RequestRefresh();
  }
}

void TestBenchSession::textQuery(AnswerSink &sink) {
  UpdateScreenLocked();
  throttledRefresh();
  const std::string answer = EncodeTextAnswer(TopLine, BottomLine);
  sink.write(answer.data(), answer.size());
}

void TestBenchSession::lcdQuery(AnswerSink &sink) {
  UpdateScreenLocked();
  throttledRefresh();
  char answer[kLcdAnswerSize];
  // The length byte goes first and the dump follows directly behind it.
  answer[0] = static_cast<char>(kLcdAnswerLength);
  CaptureLcdDump(answer + 1);
  sink.write(answer, sizeof answer);
}

void TestBenchSession::key(std::uint8_t code) { KeyPressLocked(code); }

void TestBenchSession::wait(std::uint32_t milliseconds) {
  const std::chrono::milliseconds pause(milliseconds);
  if (m_waiter) {
    m_waiter(pause);
  } else {
    std::this_thread::sleep_for(pause);
  }
}
