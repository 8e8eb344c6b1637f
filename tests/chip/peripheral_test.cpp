// Debug unit, timers, LCD controller, reset controller, tracing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "chip_registers.h"

using namespace chiptest;

namespace {

// Drives the debug unit, the timers, the LCD controller and the reset controller through their
// registers, and checks the results there and through the chip's own accessors. Tests move time
// themselves with the advance calls, so the expected counts are exact quotients of cycles and
// dividers. Set-up code turns on the clocks and supplies a block needs before its mode and enable
// registers are written. Some status registers clear when read, which makes the order of reads
// part of a test.
constexpr uint32_t kTxReady = 1u << 1, kTxEmpty = 1u << 9, kRxReady = 1u << 0;

class DebugUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    write32(c, kDbguBrgr, 1);  // 16 master cycles per bit
    // Bit 4 enables the receiver and bit 6 the transmitter.
    write32(c, kDbguCr, (1u << 4) | (1u << 6));
  }
  chip::Chip c;
};

TEST_F(DebugUnit, SentBytesAreCapturedInOrder) {
  // 'O' goes straight to the shift register and 'K' waits in the holding register, so from '\r' on
  // the loop has to let a character finish first. A byte counts as output once it enters the shift
  // register, which is why '\r' is captured and '\n' is not.
  for (char ch : std::string("OK\r\n")) {
    while (!(read32(c, kDbguSr) & kTxReady)) c.advanceMasterClock(16);
    write32(c, kDbguThr, static_cast<uint8_t>(ch));
  }
  EXPECT_EQ(c.takeSerialOutput(), "OK\r") << "the last byte waits in the holding register";
  // One character of ten bits x 16 cycles frees the shift register for '\n'.
  c.advanceMasterClock(160);
  EXPECT_EQ(c.takeSerialOutput(), "\n");
  // Taking the output also empties it.
  EXPECT_EQ(c.takeSerialOutput(), "");
}

TEST_F(DebugUnit, ReadyBitsFollowTheCharacterTime) {
  EXPECT_EQ(read32(c, kDbguSr) & (kTxReady | kTxEmpty), kTxReady | kTxEmpty);
  write32(c, kDbguThr, 'a');
  EXPECT_EQ(read32(c, kDbguSr) & (kTxReady | kTxEmpty), kTxReady) << "moved to the shift register";
  write32(c, kDbguThr, 'b');
  EXPECT_EQ(read32(c, kDbguSr) & (kTxReady | kTxEmpty), 0u) << "holding register full";
  c.advanceMasterClock(160);  // ten bits of 16 cycles
  EXPECT_EQ(read32(c, kDbguSr) & (kTxReady | kTxEmpty), kTxReady);
  // 'b' moved to the shift register when 'a' ended, so it needs a character time of its own before
  // the transmitter is empty.
  c.advanceMasterClock(160);
  EXPECT_EQ(read32(c, kDbguSr) & (kTxReady | kTxEmpty), kTxReady | kTxEmpty);
  EXPECT_EQ(c.takeSerialOutput(), "ab");
}

TEST_F(DebugUnit, DisabledTransmitterSendsNothing) {
  // Bit 7 disables the transmitter, which also takes its ready bit down.
  write32(c, kDbguCr, 1u << 7);
  EXPECT_EQ(read32(c, kDbguSr) & kTxReady, 0u);
  write32(c, kDbguThr, 'x');
  EXPECT_EQ(c.takeSerialOutput(), "");
}

TEST_F(DebugUnit, BaudDividerAndChipIdentifier) {
  write32(c, kDbguBrgr, 1);
  EXPECT_EQ(read32(c, kDbguBrgr), 1u);
  // 1900000 / 16 = 118750 baud, with the main clock as master clock and a divider of 1.
  EXPECT_EQ(c.serialBaud(), 1900000u / 16);
  EXPECT_EQ(read32(c, kDbguCidr), 0x27330740u);
}

TEST_F(DebugUnit, ReceivedBytesAreReadFromRhr) {
  c.putSerialInput("hi");
  ASSERT_NE(read32(c, kDbguSr) & kRxReady, 0u);
  // Each read of RHR takes one byte, and the next is there at once without advancing time.
  EXPECT_EQ(read32(c, kDbguRhr), uint32_t{'h'});
  EXPECT_EQ(read32(c, kDbguRhr), uint32_t{'i'});
  EXPECT_EQ(read32(c, kDbguSr) & kRxReady, 0u);
}

TEST_F(DebugUnit, TransmitterReadyInterruptIsOnTheSystemSource) {
  // An idle transmitter is already ready, so the line rises without a byte being sent.
  write32(c, kDbguIer, kTxReady);
  write32(c, kAicIecr, 1u << 1);
  EXPECT_TRUE(c.irqLine());
}

// Timers: channel 0 at master clock / 2 (clock select 0) unless stated.
class Timer : public ::testing::Test {
 protected:
  // Bit 12 is the peripheral clock of channel 0; without it the channel does not count.
  void SetUp() override { write32(c, kPmcPcer, 1u << 12); }
  chip::Chip c;
};

struct DividerCase {
  uint32_t select;
  uint32_t divider;
};

class TimerDivider : public Timer, public ::testing::WithParamInterface<DividerCase> {};

TEST_P(TimerDivider, CountsTheSelectedClock) {
  write32(c, kTc0 + kTcCmr, GetParam().select);
  write32(c, kTc0 + kTcCcr, 5);  // enable and trigger
  // Stops one cycle short of count 101: with divider 8, 807 cycles are 100 full counts and 7
  // cycles over. A count that rounds up or a divider that is too small would show more than 100.
  c.advanceMasterClock(GetParam().divider * 100 + GetParam().divider - 1);
  EXPECT_EQ(read32(c, kTc0 + kTcCv), 100u);
}

INSTANTIATE_TEST_SUITE_P(Selects, TimerDivider,
                         ::testing::Values(DividerCase{0, 2}, DividerCase{1, 8}, DividerCase{2, 32},
                                           DividerCase{3, 128}, DividerCase{4, 1024}),
                         [](const auto &test) {
                           // Select 0 gives "clock1_mck_over_2": the names count clocks from 1,
                           // the register field from 0.
                           return "clock" + std::to_string(test.param.select + 1) + "_mck_over_" +
                                  std::to_string(test.param.divider);
                         });

TEST_F(Timer, RcCompareResetsTheCounterAndFlagsTheStatus) {
  write32(c, kTc0 + kTcCmr, 1u << 14);  // capture mode, RC trigger
  write32(c, kTc0 + kTcRc, 99);
  write32(c, kTc0 + kTcCcr, 5);
  c.advanceMasterClock(2 * 99);
  EXPECT_EQ(read32(c, kTc0 + kTcCv), 99u);
  // The mask looks at the clock-on bit 16 and the overflow bit 0 only, but the read clears the
  // flags outside the mask too. That includes the compare flag 0x10 set on reaching 99, and the
  // next check depends on it.
  EXPECT_EQ(read32(c, kTc0 + kTcSr) & 0x10001, 0x10000u | 0u) << "clock on, no compare yet";
  c.advanceMasterClock(2 * 1);
  EXPECT_EQ(read32(c, kTc0 + kTcSr) & 0x10, 0u) << "the compare was flagged at 99";
  // The previous step took the counter from 99 to 0, so 250 more counts make two full periods of
  // 100 and 50 over, passing 99 twice.
  c.advanceMasterClock(2 * 250);
  EXPECT_EQ(read32(c, kTc0 + kTcCv), 50u) << "period RC + 1";
  EXPECT_EQ(read32(c, kTc0 + kTcSr) & 0x10, 0x10u);
  EXPECT_EQ(read32(c, kTc0 + kTcSr) & 0x10, 0u) << "flags clear on read";
}

TEST_F(Timer, CounterWrapsWithOverflowWithoutRcTrigger) {
  write32(c, kTc0 + kTcCcr, 5);
  // The counter has 16 bits: 0x10000 counts bring it back to 0 with the overflow flag set, and 5
  // more follow.
  c.advanceMasterClock(2 * 0x10005);
  EXPECT_EQ(read32(c, kTc0 + kTcCv), 5u);
  EXPECT_EQ(read32(c, kTc0 + kTcSr) & 1u, 1u);
}

TEST_F(Timer, ClockDisableAndPeripheralClockStopTheCount) {
  write32(c, kTc0 + kTcCcr, 5);
  c.advanceMasterClock(20);
  write32(c, kTc0 + kTcCcr, 2);
  c.advanceMasterClock(20);
  EXPECT_EQ(read32(c, kTc0 + kTcCv), 10u);
  EXPECT_EQ(read32(c, kTc0 + kTcSr) & 0x10000, 0u);
  // Enabling without a trigger does not reset the count, so 10 is still the expected value once
  // the PMC takes the channel's clock away.
  write32(c, kTc0 + kTcCcr, 1);
  write32(c, kPmcPcdr, 1u << 12);
  c.advanceMasterClock(20);
  EXPECT_EQ(read32(c, kTc0 + kTcCv), 10u);
}

TEST_F(Timer, CompareInterruptReachesItsSource) {
  // Channel 1 sits 0x40 above channel 0 and has peripheral and interrupt number 13, so it needs
  // its own clock bit besides the one from SetUp.
  write32(c, kTc0 + 0x40 + kTcCmr, 1u << 14);
  write32(c, kTc0 + 0x40 + kTcRc, 10);
  write32(c, kTc0 + 0x40 + kTcIer, 0x10);
  write32(c, kPmcPcer, 1u << 13);
  write32(c, kAicIecr, 1u << 13);
  write32(c, kTc0 + 0x40 + kTcCcr, 5);
  // 18 cycles are 9 counts, one below RC; the next 2 cycles reach 10.
  c.advanceMasterClock(18);
  EXPECT_FALSE(c.irqLine());
  c.advanceMasterClock(2);
  EXPECT_TRUE(c.irqLine());
  // Read only for its side effect: it clears the compare flag, and with it the interrupt.
  read32(c, kTc0 + 0x40 + kTcSr);
  EXPECT_FALSE(c.irqLine());
}

TEST_F(Timer, WaveformStopOnCompareHoldsTheCounterUntilTheNextTrigger) {
  write32(c, kTc0 + kTcCmr, (1u << 15) | (2u << 13) | (1u << 6));  // waveform, up to RC, stop at RC
  write32(c, kTc0 + kTcRc, 30);
  write32(c, kTc0 + kTcCcr, 5);
  c.advanceMasterClock(2 * 100);
  EXPECT_EQ(read32(c, kTc0 + kTcCv), 30u);
  // A trigger without the enable bit is enough: the stop held the counter but left the channel
  // able to restart from 0.
  write32(c, kTc0 + kTcCcr, 4);
  c.advanceMasterClock(2 * 7);
  EXPECT_EQ(read32(c, kTc0 + kTcCv), 7u);
}

struct PitCase {
  uint32_t interval;
  uint64_t cycles;
  uint32_t periods;
  uint32_t counter;
};

class IntervalTimer : public ::testing::TestWithParam<PitCase> {};

TEST_P(IntervalTimer, CountsMasterClockBy16AndWrapsAtTheInterval) {
  chip::Chip c;
  write32(c, 0xFFFFFD40, (1u << 24) | GetParam().interval);
  c.advanceMasterClock(GetParam().cycles);
  EXPECT_EQ(read32(c, 0xFFFFFD44), GetParam().periods ? 1u : 0u);
  // Reading PIVR clears the period count as well as the status, so both fields must come from this
  // single read: periods in bits 20 and up, counter in the low 20 bits.
  uint32_t pivr = read32(c, 0xFFFFFD48);
  EXPECT_EQ(pivr >> 20, GetParam().periods);
  EXPECT_EQ(pivr & 0xFFFFF, GetParam().counter);
  EXPECT_EQ(read32(c, 0xFFFFFD44), 0u) << "reading PIVR clears the status";
}

// A period is interval + 1 counts of 16 cycles. With interval 99, 350 counts give 3 periods and a
// counter of 50; with interval 0 every count is a period and the counter stays at 0.
INSTANTIATE_TEST_SUITE_P(Cases, IntervalTimer,
                         ::testing::Values(PitCase{99, 16 * 99, 0, 99}, PitCase{99, 16 * 100, 1, 0},
                                           PitCase{99, 16 * 350, 3, 50}, PitCase{0, 16 * 5, 5, 0}),
                         [](const auto &test) {
                           return "interval_" + std::to_string(test.param.interval) + "_after_" +
                                  std::to_string(test.param.cycles) + "_cycles";
                         });

// The LCD controller with its PMC clock and the LCD supply on, as the
// firmware's Lcd_Enable leaves it (10 commons, 40 segments).
void lcdOn(chip::Chip &c, uint32_t mode = 9u | (39u << 8)) {
  // The clock comes first because the controller ignores writes without it.
  write32(c, kPmcPcer, kLcdClock);
  // Display memory takes writes only while these supply bits are on, so callers can fill it after
  // this function.
  write32(c, kSupcMr, read32(c, kSupcMr) | kSupplyKey | (3u << 4));
  write32(c, kSlcdcMr, mode);
  write32(c, kSlcdcCr, 1);
}

// A fixed pattern other than 0 lets the tests tell lost memory from cleared memory.
constexpr uint64_t kLostCommon = 0xA5A5A5A5A5ull;  // 40 segments of lost memory

TEST(Lcd, DisplayMemoryWordsAreCommonHalves) {
  chip::Chip c;
  lcdOn(c);
  // Common 2 is cleared first because it holds the lost pattern; it then shows whether the writes
  // to common 3 spill into its neighbour.
  write32(c, chip::kLcdDisplayMemory + 8 * 2, 0);
  write32(c, chip::kLcdDisplayMemory + 8 * 2 + 4, 0);
  write32(c, chip::kLcdDisplayMemory + 8 * 3, 0x80000001);
  // Each common takes 8 bytes, with segments 0-31 in the low word. Of this high word only the low
  // 8 bits, 0x81, are kept.
  write32(c, chip::kLcdDisplayMemory + 8 * 3 + 4, 0xFFFFFF81);
  EXPECT_EQ(c.lcdDisplayMemory()[3], 0x8180000001ull) << "segments 32-39 only";
  EXPECT_EQ(read32(c, chip::kLcdDisplayMemory + 8 * 3 + 4), 0x81u);
  EXPECT_EQ(c.lcdDisplayMemory()[2], 0u);
}

TEST(Lcd, WithoutItsPeripheralClockTheControllerNeverEnables) {
  chip::Chip c;
  // The supply is on here, so the missing peripheral clock is the only thing holding the
  // controller back.
  write32(c, kSupcMr, read32(c, kSupcMr) | kSupplyKey | (3u << 4));
  write32(c, kSlcdcCr, 1);
  write32(c, chip::kLcdDisplayMemory, 0x55);
  // A full second of slow clock rules out an enable that merely takes time.
  c.advanceSlowClock(32768);
  EXPECT_EQ(read32(c, kSlcdcSr), 0u) << "the status does not move without the clock";
  EXPECT_FALSE(c.lcdOn());
  EXPECT_EQ(c.lcdDisplayMemory()[0], kLostCommon) << "nor does the display memory take writes";
  write32(c, kPmcPcer, kLcdClock);
  write32(c, kSlcdcCr, 1);
  EXPECT_EQ(read32(c, kSlcdcSr), 1u);
  EXPECT_TRUE(c.lcdOn());
  write32(c, kSlcdcCr, 2);
  EXPECT_FALSE(c.lcdOn());
}

TEST(Lcd, ShownOnlyWithControllerAndSupplyOn) {
  chip::Chip c;
  write32(c, kPmcPcer, kLcdClock);
  write32(c, kSlcdcCr, 1);
  EXPECT_EQ(read32(c, kSlcdcSr), 1u);
  EXPECT_FALSE(c.lcdOn()) << "no LCD supply yet";
  uint64_t rows[10];
  c.lcdShown(rows);
  // The memory holds the lost pattern at this point, so a 0 means that nothing is shown, not that
  // the memory is empty.
  EXPECT_EQ(rows[0], 0u);
  // The supply may also come after the enable; CR is not written again.
  write32(c, kSupcMr, read32(c, kSupcMr) | kSupplyKey | (3u << 4));
  EXPECT_TRUE(c.lcdOn());
}

TEST(Lcd, DisplayMemoryIsLostWhileTheLcdSupplyIsOff) {
  chip::Chip c;
  EXPECT_EQ(c.lcdDisplayMemory()[0], kLostCommon) << "the supply is off after a power-up";
  lcdOn(c);
  write32(c, chip::kLcdDisplayMemory, 0x55);
  write32(c, chip::kLcdDisplayMemory + 4, 0);
  c.powerOn(chip::ResetType::Watchdog);
  EXPECT_EQ(c.lcdDisplayMemory()[0], 0x55u) << "a reset keeps the supply and the memory";
  // Turned on again after the reset so that a missing clock cannot explain the dropped write
  // below.
  write32(c, kPmcPcer, kLcdClock);
  // Clears both supply bits and keeps the rest of the mode register.
  write32(c, kSupcMr, (read32(c, kSupcMr) & ~(3u << 4)) | kSupplyKey);
  EXPECT_EQ(read32(c, chip::kLcdDisplayMemory), static_cast<uint32_t>(kLostCommon));
  write32(c, chip::kLcdDisplayMemory, 0x66);
  EXPECT_EQ(c.lcdDisplayMemory()[0], kLostCommon) << "no writes without the supply";
  write32(c, kSupcMr, read32(c, kSupcMr) | kSupplyKey | (3u << 4));
  EXPECT_EQ(c.lcdDisplayMemory()[0], kLostCommon) << "the supply back on does not bring it back";
}

// What shows: the commons and segments MR drives, in DR's display mode.
struct ShownCase {
  const char *name;
  uint32_t mode;     // MR: commons - 1 in bits 0-3, segments - 1 in bits 8-13
  uint32_t display;  // DR bits 0-2
  unsigned commons;  // expected: commons driven
  uint64_t segments; // expected: mask of the segments driven
  enum { AsWritten, AllOff, AllOn, Inverted } picture;
};

class LcdShown : public ::testing::TestWithParam<ShownCase> {};

TEST_P(LcdShown, FollowsTheModeRegisters) {
  const ShownCase &p = GetParam();
  chip::Chip c;
  lcdOn(c, p.mode);
  write32(c, kSlcdcDr, p.display);
  uint64_t written[10];
  for (unsigned k = 0; k < 10; ++k) {
    // The factor gives every common a different picture, so swapped rows would show. The largest,
    // for k = 9, is 0xB60B60B5A and fits in 40 bits.
    written[k] = (0x0123456789ull * (k + 1)) & 0xFFFFFFFFFFull;
    write32(c, chip::kLcdDisplayMemory + 8 * k, static_cast<uint32_t>(written[k]));
    write32(c, chip::kLcdDisplayMemory + 8 * k + 4, static_cast<uint32_t>(written[k] >> 32));
  }
  uint64_t rows[10];
  c.lcdShown(rows);
  for (unsigned k = 0; k < 10; ++k) {
    // Commons beyond those driven stay 0 in every display mode; the inverted case expects this for
    // rows 6 to 9.
    uint64_t expected = 0;
    if (k < p.commons) {
      switch (p.picture) {
        case ShownCase::AsWritten: expected = written[k]; break;
        case ShownCase::AllOff: expected = 0; break;
        case ShownCase::AllOn: expected = ~uint64_t{0}; break;
        case ShownCase::Inverted: expected = ~written[k]; break;
      }
      // The inversions above also set bits 40 to 63, which this removes along with the segments
      // that are not driven.
      expected &= p.segments;
    }
    EXPECT_EQ(rows[k], expected) << "common " << k;
    EXPECT_EQ(c.lcdDisplayMemory()[k], written[k]) << "the memory itself is kept";
  }
}

// As an example, 7 | (39 << 8) is 0x2707: 8 commons and 40 segments, so rows 8 and 9 are expected
// dark.
INSTANTIATE_TEST_SUITE_P(
    Modes, LcdShown,
    ::testing::Values(ShownCase{"ten_commons_forty_segments", 9 | (39u << 8), 0, 10, 0xFFFFFFFFFFull, ShownCase::AsWritten},
                      ShownCase{"eight_commons", 7 | (39u << 8), 0, 8, 0xFFFFFFFFFFull, ShownCase::AsWritten},
                      ShownCase{"thirty_two_segments", 9 | (31u << 8), 0, 10, 0xFFFFFFFFull, ShownCase::AsWritten},
                      ShownCase{"one_common_one_segment", 0, 0, 1, 1, ShownCase::AsWritten},
                      ShownCase{"forced_off", 9 | (39u << 8), 1, 10, 0xFFFFFFFFFFull, ShownCase::AllOff},
                      ShownCase{"forced_on", 9 | (39u << 8), 2, 10, 0xFFFFFFFFFFull, ShownCase::AllOn},
                      ShownCase{"inverted_six_commons", 5 | (39u << 8), 4, 6, 0xFFFFFFFFFFull, ShownCase::Inverted}),
    [](const auto &testCase) { return testCase.param.name; });

struct ResetCommandCase {
  uint32_t command;
  bool resets;
};

class ResetCommand : public ::testing::TestWithParam<ResetCommandCase> {};

TEST_P(ResetCommand, ProcessorResetNeedsTheKey) {
  chip::Chip c;
  EventLog log;
  c.setListener(&log);
  write32(c, kMcRcr, 1);
  write32(c, kRstcCr, GetParam().command);
  if (GetParam().resets) {
    EXPECT_EQ(log.events, (std::vector<std::string>{"reset 3"}));
    // The shift binds tighter than the mask, so this is the reset type in bits 8 to 10.
    EXPECT_EQ(read32(c, kRstcSr) >> 8 & 7, 3u);
  } else {
    EXPECT_TRUE(log.events.empty());
  }
}

// The top byte must be 0xA5 and bit 0 must be set. 0xA5000008 has the key but not the bit;
// 0x5A00000D has the bit but not the key.
INSTANTIATE_TEST_SUITE_P(Commands, ResetCommand,
                         ::testing::Values(ResetCommandCase{0xA500000D, true}, ResetCommandCase{0xA5000001, true},
                                           ResetCommandCase{0x5A00000D, false}, ResetCommandCase{0x0000000D, false},
                                           ResetCommandCase{0xA5000008, false}),
                         [](const auto &test) {
                           char name[32];
                           // The longest name, such as "cr_5A00000D_ignored", has 19 characters
                           // and fits the buffer with its terminator.
                           std::snprintf(name, sizeof name, "cr_%08X_%s", static_cast<unsigned>(test.param.command),
                                         test.param.resets ? "resets" : "ignored");
                           return std::string(name);
                         });

TEST(Reset, PeripheralResetAloneKeepsTheProcessorRunning) {
  chip::Chip c;
  EventLog log;
  c.setListener(&log);
  write32(c, kMcRcr, 1);
  // A marker: that it reads 0 afterwards proves the peripherals were reset, although the listener
  // saw no event.
  write32(c, kAicSvr, 0x1234);
  write32(c, kRstcCr, 0xA5000004);
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(read32(c, kAicSvr), 0u);
  EXPECT_EQ(read32(c, kRstcSr) >> 8 & 7, 0u) << "the reset type is unchanged";
}

TEST(Reset, ListenerSeesTheChipAfterTheReset) {
  chip::Chip c;
  struct Probe : chip::ChipListener {
    chip::Chip *chip = nullptr;
    // All ones read as type 7, so the check fails if the callback never runs.
    uint32_t status = 0xFFFFFFFF;
    // Reads the chip from inside the callback, so the new reset type must be in the status
    // register before listeners are called.
    void onReset(chip::ResetType) override { status = chip->read(kRstcSr, 4); }
  } probe;
  probe.chip = &c;
  c.setListener(&probe);
  write32(c, kRstcCr, 0xA500000D);
  EXPECT_EQ(probe.status >> 8 & 7, 3u);
}

TEST(Trace, EveryAccessInOrder) {
  chip::Chip c;
  std::vector<chip::Access> seen;
  c.setTrace([&](const chip::Access &a) { seen.push_back(a); });
  write32(c, kPmcMckr, 1);
  c.read(0x00200002, 2);
  c.write(0x00200003, 0x7F, 1);
  // An empty function ends tracing, so the read after it must not appear as a fourth entry.
  c.setTrace({});
  read32(c, kPmcSr);
  // Stops the test here if entries are missing, since the lines below index up to seen[2].
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].write);
  EXPECT_EQ(seen[0].address, kPmcMckr);
  EXPECT_EQ(seen[0].value, 1u);
  EXPECT_EQ(seen[0].width, 4);
  EXPECT_FALSE(seen[1].write);
  EXPECT_EQ(seen[1].width, 2);
  EXPECT_EQ(seen[2].address, 0x00200003u);
  EXPECT_EQ(seen[2].value, 0x7Fu);
}

}  // namespace
