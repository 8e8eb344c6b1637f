// Time to the next scheduled event: a CPU emulator that idles or sleeps jumps
// time by this much, so advancing by it must reach the event and one tick or
// cycle less must not.
#include <gtest/gtest.h>

#include <functional>

#include "chip_registers.h"

using namespace chiptest;

namespace {

constexpr uint32_t kPmcIer = 0xFFFFFC60, kPitMr = 0xFFFFFD40, kPitSr = 0xFFFFFD44, kPitPivr = 0xFFFFFD48;
constexpr uint32_t kDbguImr = 0xFFFFF210;
constexpr uint32_t kSystemSource = 1, kTimerSource = 12;
constexpr uint64_t kNone = UINT64_MAX;
constexpr unsigned kPhases = 12;

void enableSource(chip::Chip &c, unsigned source) { write32(c, kAicIecr, 1u << source); }

struct NextEventCase {
  const char *name;
  std::function<void(chip::Chip &)> setup;
  std::function<bool(chip::Chip &, const EventLog &)> happened;
  uint64_t ticks;   // worked out by hand from the register values below
  uint64_t cycles;  // of the master clock (main, 1.9 MHz, unless set); kNone while the core is off
};

void PrintTo(const NextEventCase &c, std::ostream *os) { *os << c.name; }

bool irqRaised(chip::Chip &c, const EventLog &) { return c.irqLine(); }
bool hasEvent(const EventLog &log, const std::string &event) {
  for (const std::string &e : log.events) {
    if (e == event) return true;
  }
  return false;
}

const NextEventCase kCases[] = {
    {"tc_compare",
     [](chip::Chip &c) {
       write32(c, kPmcPcer, 1u << kTimerSource);
       write32(c, kTc0 + kTcCmr, 0xC000);  // waveform, up to RC, master / 2
       write32(c, kTc0 + kTcRc, 99);
       write32(c, kTc0 + kTcIer, 1u << 4);
       write32(c, kTc0 + kTcCcr, 0x5);
       enableSource(c, kTimerSource);
     },
     irqRaised, 4, 198},  // 99 counts x 2 cycles; 198 x 32768 / 1.9 MHz = 3.4 ticks
    {"tc_compare_slow_master",
     [](chip::Chip &c) {
       write32(c, kPmcMckr, 0x19);  // main clock / 64 = 29687 Hz
       c.advanceSlowClock(2);       // ready again; 2 x 29687 = 1 cycle and 26606/32768 of one
       write32(c, kPmcPcer, 1u << kTimerSource);
       write32(c, kTc0 + kTcCmr, 0xC000);
       write32(c, kTc0 + kTcRc, 99);
       write32(c, kTc0 + kTcIer, 1u << 4);
       write32(c, kTc0 + kTcCcr, 0x5);
       enableSource(c, kTimerSource);
     },
     irqRaised, 218, 198},  // (198 x 32768 - 26606) / 29687 = 217.6 ticks
    {"pit",
     [](chip::Chip &c) {
       write32(c, kPitMr, (1u << 24) | (1u << 25) | 999);
       enableSource(c, kSystemSource);
     },
     irqRaised, 276, 16000},  // 1000 counts x 16 cycles = 275.9 ticks
    {"rtc_alarm",
     [](chip::Chip &c) {
       write32(c, kSupcMr, kSupplyKey | (1u << 19) | kRtcOn);
       c.setRtcTime(0x000002);
       write32(c, kRtcTimalr, (1u << 7) | 0x03);
       write32(c, kRtcIer, 1u << 1);
       enableSource(c, kSystemSource);
     },
     irqRaised, 32768, 1900000},
    {"watchdog",
     [](chip::Chip &c) {
       write32(c, kWdtMr, 0x0FFF2010);  // 16 counts, reset enabled
     },
     [](chip::Chip &, const EventLog &log) { return hasEvent(log, "reset 2"); }, 2048, 118750},
    {"wakeup_debounce",
     [](chip::Chip &c) {
       write32(c, kSupcWumr, 0x301);  // the wake-up pin, 512 ticks
       write32(c, kSupcCr, kBackupModeCommand);
       c.setWakeupPin(false);
     },
     [](chip::Chip &c, const EventLog &log) { return !c.coreOff() && hasEvent(log, "reset 1"); }, 512, kNone},
    {"pll_lock",
     [](chip::Chip &c) {
       write32(c, kPmcPllr, (914u << 16) | (16u << 8) | 1u);
       write32(c, kPmcIer, 1u << 1);
       enableSource(c, kSystemSource);
     },
     irqRaised, 16, 928},  // 16 x 1.9 MHz / 32768 = 927.7 cycles
    {"master_clock_ready",
     [](chip::Chip &c) {
       write32(c, kPmcMckr, 0x05);  // main clock / 2: ready again 2 ticks later
       write32(c, kPmcIer, 1u << 3);
       enableSource(c, kSystemSource);
     },
     irqRaised, 2, 58},  // 2 x 950 kHz / 32768 = 57.98 cycles
    {"supply_measurement",
     [](chip::Chip &c) {
       c.setSupplyMillivolts(2000);
       write32(c, kSupcBomr, (2u << 8) | 5);  // every 32 ticks against 2.4 V
     },
     [](chip::Chip &c, const EventLog &) { return (read32(c, kSupcSr) & (1u << 6)) != 0; }, 32, 1856},
    {"serial_byte",
     [](chip::Chip &c) {
       write32(c, kDbguBrgr, 1);
       write32(c, kDbguCr, 1u << 6);
       write32(c, kDbguThr, 'x');
       write32(c, kDbguIer, 1u << 9);  // transmitter empty
       enableSource(c, kSystemSource);
     },
     irqRaised, 3, 160},  // ten bits of 16 cycles = 2.8 ticks
};

class NextEvent : public ::testing::TestWithParam<NextEventCase> {
 protected:
  // A fresh chip with only the case's peripheral scheduling anything.
  void start(chip::Chip &c, unsigned phase) {
    m_log.events.clear();
    c.setListener(&m_log);
    // The watchdog mode is writable once: the watchdog case sets its own.
    if (GetParam().name != std::string("watchdog")) write32(c, kWdtMr, 0x00008000);
    // Phases other than 0 leave remainders in both clock conversions.
    c.advanceMasterClock(777 * phase);
    c.advanceSlowClock(5 * phase);
    c.advanceMasterClock(3 * phase);
    GetParam().setup(c);
    ASSERT_FALSE(happened(c)) << "already at set-up";
  }
  bool happened(chip::Chip &c) const { return GetParam().happened(c, m_log); }
  EventLog m_log;
};

TEST_P(NextEvent, ReportsTheWorkedOutAmount) {
  chip::Chip c;
  start(c, 0);
  EXPECT_EQ(c.ticksUntilNextEvent(), GetParam().ticks);
  EXPECT_EQ(c.cyclesUntilNextEvent(), GetParam().cycles);
}

TEST_P(NextEvent, SlowTicksReachTheEventAndOneLessDoesNot) {
  for (unsigned phase = 0; phase < kPhases; ++phase) {
    SCOPED_TRACE("phase " + std::to_string(phase));
    chip::Chip c;
    start(c, phase);
    uint64_t ticks = c.ticksUntilNextEvent();
    ASSERT_GT(ticks, 0u);
    ASSERT_NE(ticks, kNone);
    c.advanceSlowClock(ticks - 1);
    EXPECT_FALSE(happened(c));
    EXPECT_EQ(c.ticksUntilNextEvent(), 1u);
    c.advanceSlowClock(1);
    EXPECT_TRUE(happened(c));
  }
}

TEST_P(NextEvent, MasterCyclesReachTheEventAndOneLessDoesNot) {
  for (unsigned phase = 0; phase < kPhases; ++phase) {
    SCOPED_TRACE("phase " + std::to_string(phase));
    chip::Chip c;
    start(c, phase);
    uint64_t cycles = c.cyclesUntilNextEvent();
    if (GetParam().cycles == kNone) {
      EXPECT_EQ(cycles, kNone) << "no master clock while the core is off";
      continue;
    }
    ASSERT_GT(cycles, 0u);
    ASSERT_NE(cycles, kNone);
    c.advanceMasterClock(cycles - 1);
    EXPECT_FALSE(happened(c));
    EXPECT_EQ(c.cyclesUntilNextEvent(), 1u);
    c.advanceMasterClock(1);
    EXPECT_TRUE(happened(c));
  }
}

INSTANTIATE_TEST_SUITE_P(Peripherals, NextEvent, ::testing::ValuesIn(kCases),
                         [](const auto &testCase) { return testCase.param.name; });

TEST(NextEventNone, NothingScheduledOnceTheWatchdogIsOff) {
  chip::Chip c;
  EXPECT_EQ(c.ticksUntilNextEvent(), 0xFFFu * 128) << "the watchdog runs from reset";
  write32(c, kWdtMr, 0x00008000);
  EXPECT_EQ(c.ticksUntilNextEvent(), kNone);
  EXPECT_EQ(c.cyclesUntilNextEvent(), kNone);
  c.advanceSlowClock(100000);
  EXPECT_EQ(c.ticksUntilNextEvent(), kNone);
}

TEST(NextEventNone, NoCyclesWhileTheMasterClockIsStopped) {
  chip::Chip c;
  write32(c, kPmcPllr, 0x0000BF01);  // PLL off
  write32(c, kPmcMckr, 2);           // master clock from the PLL
  ASSERT_EQ(c.masterClockHz(), 0u);
  EXPECT_EQ(c.cyclesUntilNextEvent(), kNone);
  // Master clock ready waits for a lock that never comes: only the watchdog is left.
  EXPECT_EQ(c.ticksUntilNextEvent(), 0xFFFu * 128);
}

TEST(NextEventNone, IdleWithTheWatchdogHaltedWaitsForTheRtc) {
  chip::Chip c;
  write32(c, kWdtMr, 0x2FFF2FFF);  // halts while the processor is idle
  write32(c, kPmcScdr, 1);
  ASSERT_TRUE(c.processorIdle());
  EXPECT_EQ(c.ticksUntilNextEvent(), kNone);
  write32(c, kSupcMr, kSupplyKey | (1u << 19) | kRtcOn);
  EXPECT_EQ(c.ticksUntilNextEvent(), 32768u);
}

TEST(NextEventNone, InterruptDisabledInTheDebugUnitStillEndsTheByte) {
  // The byte leaving changes the status even with its interrupt masked.
  chip::Chip c;
  write32(c, kWdtMr, 0x00008000);
  write32(c, kDbguBrgr, 2);
  write32(c, kDbguCr, 1u << 6);
  write32(c, kDbguThr, 'y');
  ASSERT_EQ(read32(c, kDbguImr), 0u);
  EXPECT_EQ(c.cyclesUntilNextEvent(), 320u);
  c.advanceMasterClock(320);
  EXPECT_EQ(read32(c, kDbguSr) & (1u << 9), 1u << 9);
  EXPECT_EQ(c.cyclesUntilNextEvent(), kNone);
}

// Counters whose interrupt nobody takes are worked out when read, not
// counted wrap by wrap: nothing is scheduled for them, and what they show
// is what the clock arithmetic says.
TEST(NextEventNone, TimersWhoseInterruptIsOffAreCountedWhenRead) {
  chip::Chip c;
  write32(c, kWdtMr, 0x00008000);
  write32(c, kPitMr, (1u << 24) | 99);  // a period of 100 counts of 16 cycles
  write32(c, kPmcPcer, 1u << kTimerSource);
  write32(c, kTc0 + kTcCmr, 0xC000);  // waveform, up to RC, master / 2: 200 cycles a period
  write32(c, kTc0 + kTcRc, 99);
  write32(c, kTc0 + kTcCcr, 0x5);
  EXPECT_EQ(c.cyclesUntilNextEvent(), kNone);
  constexpr uint64_t kCycles = 1234567;  // 77160 PIT counts and 7 cycles, 617283 timer counts
  c.advanceMasterClock(kCycles);
  EXPECT_EQ(read32(c, kPitSr), 1u);
  EXPECT_EQ(read32(c, kPitPivr), (771u << 20) | 60u);
  EXPECT_EQ(read32(c, kTc0 + kTcCv), 83u);
  EXPECT_EQ(read32(c, kTc0 + kTcSr), (1u << 16) | (1u << 4));
  EXPECT_EQ(c.cyclesUntilNextEvent(), kNone);

  // With its interrupt on, the PIT's next wrap is an event again, exactly
  // where the count says; once the line is up the wraps after it are not.
  write32(c, kPitMr, (1u << 24) | (1u << 25) | 99);
  enableSource(c, kSystemSource);
  ASSERT_EQ(c.cyclesUntilNextEvent(), 40u * 16 - 7);
  c.advanceMasterClock(40 * 16 - 8);
  EXPECT_FALSE(c.irqLine());
  c.advanceMasterClock(1);
  EXPECT_TRUE(c.irqLine());
  EXPECT_EQ(c.cyclesUntilNextEvent(), kNone);
  c.advanceMasterClock(16 * 100 * 5);
  EXPECT_EQ(read32(c, kPitPivr), (6u << 20) | 0u);
  EXPECT_FALSE(c.irqLine()) << "reading PIVR takes the line down";
  EXPECT_EQ(c.cyclesUntilNextEvent(), 16u * 100);
}

}  // namespace
