// A peripheral that is brought up to date in one jump ends in the state it
// reaches when brought up to date in small steps: counters, wraps and flags
// worked out in one go equal the ones counted along the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "interval_timer.h"
#include "real_time_clock.h"
#include "timer_counter.h"
#include "watchdog.h"

namespace {

using chip::VirtualTime;

constexpr uint32_t kTcCcr = 0x00, kTcCmr = 0x04, kTcCv = 0x10, kTcRc = 0x1C, kTcSr = 0x20;

// Brings p to `to` in steps of `step` (a tick or cycle count) from `from`.
template <typename P>
void stepTo(P &p, bool cycles, uint64_t from, uint64_t to, uint64_t step) {
  for (uint64_t t = from; t < to;) {
    t = std::min(to, t + step);
    p.advanceTo(cycles ? VirtualTime{0, t} : VirtualTime{t, 0});
  }
}

struct TimerCase {
  const char *name;
  uint32_t mode;
  uint32_t rc;
  uint64_t cycles;
};

void PrintTo(const TimerCase &c, std::ostream *os) { *os << c.name; }

class TimerCatchUp : public ::testing::TestWithParam<TimerCase> {};

TEST_P(TimerCatchUp, OneJumpEqualsSmallSteps) {
  for (uint64_t step : {1u, 7u, 1000u}) {
    SCOPED_TRACE("step " + std::to_string(step));
    chip::TimerChannel jump, steps;
    for (chip::TimerChannel *t : {&jump, &steps}) {
      t->setClocked(true);
      t->write(kTcCmr, GetParam().mode);
      t->write(kTcRc, GetParam().rc);
      t->write(kTcCcr, 0x5);
    }
    jump.advanceTo(VirtualTime{0, GetParam().cycles});
    stepTo(steps, true, 0, GetParam().cycles, step);
    uint32_t a = 0, b = 0;
    jump.read(kTcCv, a);
    steps.read(kTcCv, b);
    EXPECT_EQ(a, b) << "counter";
    jump.read(kTcSr, a);
    steps.read(kTcSr, b);
    EXPECT_EQ(a, b) << "status";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TimerCatchUp,
    ::testing::Values(TimerCase{"capture_rc_trigger", 0x4000, 999, 300001},
                      TimerCase{"waveform_up_to_rc", 0xC000, 4999, 250003},
                      TimerCase{"waveform_stop_on_rc", 0xC040, 1234, 100000},
                      TimerCase{"waveform_disable_on_rc", 0xC080, 77, 100000},
                      TimerCase{"free_running_overflow", 0x0000, 40000, 400001},
                      TimerCase{"rc_zero_with_trigger", 0x4000, 0, 5001},
                      TimerCase{"rc_zero_free_running", 0x0001, 0, 1200001}),
    [](const auto &testCase) { return testCase.param.name; });

TEST(CatchUp, IntervalTimerOneJumpEqualsSmallSteps) {
  chip::IntervalTimer jump, steps;
  for (chip::IntervalTimer *p : {&jump, &steps}) p->write(0x00, (1u << 24) | 99);
  jump.advanceTo(VirtualTime{0, 1000003});
  stepTo(steps, true, 0, 1000003, 3);
  uint32_t a = 0, b = 0;
  jump.read(0x0C, a);  // PIIR: periods and counter, without clearing
  steps.read(0x0C, b);
  EXPECT_EQ(a, b);
  EXPECT_NE(a >> 20, 0u) << "periods were counted";
}

TEST(CatchUp, WatchdogOneJumpEqualsSmallSteps) {
  chip::Watchdog jump, steps;
  for (chip::Watchdog *w : {&jump, &steps}) w->write(0x04, 0x0FFF0007);  // 7 counts, no reset: it reloads
  jump.advanceTo(VirtualTime{100000, 0});
  stepTo(steps, false, 0, 100000, 1);
  EXPECT_EQ(jump.counter(), steps.counter());
  uint32_t a = 0, b = 0;
  jump.read(0x08, a);
  steps.read(0x08, b);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a & 1u, 1u) << "it ran out on the way";
}

TEST(CatchUp, RealTimeClockOneJumpEqualsSmallSteps) {
  chip::RealTimeClock jump, steps;
  for (chip::RealTimeClock *r : {&jump, &steps}) {
    r->setRunning(true);
    r->setTime(0x235950);
  }
  constexpr uint64_t kTicks = 4000ull * 32768 + 5;
  jump.advanceTo(VirtualTime{kTicks, 0});
  stepTo(steps, false, 0, kTicks, 1000);
  EXPECT_EQ(jump.time(), steps.time());
  EXPECT_EQ(jump.time(), 0x010630u) << "23:59:50 + 4000 s = 01:06:30";
}

}  // namespace
