// RTC: BCD time that advances with the slow clock, alarm, update procedure.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "chip_registers.h"

using namespace chiptest;

namespace {

// Runs the real-time clock by advancing the chip's slow clock in whole seconds and checks the
// time, flags and alarm through its registers. Times are BCD written as hex, so 0x235959 is
// 23:59:59. Most tests place the time with setRtcTime, which bypasses the update procedure; one
// goes through that procedure with register writes. The clock must be powered through the supply
// controller first, which the fixture does.
constexpr uint32_t kAcknowledge = 1u << 0, kAlarm = 1u << 1, kSecondEvent = 1u << 2;

class Rtc : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reading first keeps the other mode bits; the key goes along with each write to this
    // register.
    write32(c, kSupcMr, read32(c, kSupcMr) | kSupplyKey | kRtcOn);
    write32(c, kWdtMr, 1u << 15);  // long runs: watchdog off
  }
  // The slow clock runs at 32768 ticks a second.
  void seconds(uint64_t n) { c.advanceSlowClock(n * 32768); }
  chip::Chip c;
};

struct RolloverCase {
  uint32_t start;
  uint64_t seconds;
  uint32_t expected;
};

class RtcRollover : public Rtc, public ::testing::WithParamInterface<RolloverCase> {};

TEST_P(RtcRollover, BcdTimeCarriesDigitByDigit) {
  c.setRtcTime(GetParam().start);
  seconds(GetParam().seconds);
  EXPECT_EQ(read32(c, kRtcTimr), GetParam().expected);
}

// Starting at 0x235730, 300 seconds are five minutes, which carries past midnight to 0x000230. A
// full day of 86400 seconds returns to the start.
INSTANTIATE_TEST_SUITE_P(Cases, RtcRollover,
                         ::testing::Values(RolloverCase{0x235959, 1, 0x000000}, RolloverCase{0x095959, 1, 0x100000},
                                           RolloverCase{0x000059, 1, 0x000100}, RolloverCase{0x000009, 1, 0x000010},
                                           RolloverCase{0x195959, 1, 0x200000}, RolloverCase{0x123456, 3600, 0x133456},
                                           RolloverCase{0x235730, 300, 0x000230},
                                           RolloverCase{0x000000, 86400, 0x000000}),
                         [](const auto &test) {
                           char name[48];
                           // The casts match the arguments to the %X and %u formats. Test names
                           // may hold only letters, digits and underscores.
                           std::snprintf(name, sizeof name, "from_%06X_plus_%us", static_cast<unsigned>(test.param.start),
                                         static_cast<unsigned>(test.param.seconds));
                           return std::string(name);
                         });

TEST_F(Rtc, WithoutPowerItStandsStillAndAnswersNothing) {
  write32(c, kSupcMr, (read32(c, kSupcMr) & ~kRtcOn) | kSupplyKey);
  // Setting the time works even without power; the value shows up once power returns, ten seconds
  // of slow clock later but unchanged.
  c.setRtcTime(0x101010);
  seconds(10);
  c.clearBusError();
  EXPECT_EQ(read32(c, kRtcTimr), 0u);
  EXPECT_TRUE(c.busError()) << "an unpowered RTC register";
  // The error is cleared before each access, so a set flag can only come from the access just
  // made.
  c.clearBusError();
  write32(c, kRtcTimalr, 0x80);
  EXPECT_TRUE(c.busError());
  c.clearBusError();
  write32(c, kSupcMr, read32(c, kSupcMr) | kSupplyKey | kRtcOn);
  EXPECT_EQ(read32(c, kRtcTimr), 0x101010u) << "the time stood still";
  EXPECT_EQ(read32(c, kRtcTimalr), 0u) << "the write went nowhere";
  EXPECT_FALSE(c.busError());
}

TEST_F(Rtc, SecondEventFlagsAndClearing) {
  seconds(1);
  EXPECT_NE(read32(c, kRtcSr) & kSecondEvent, 0u);
  write32(c, kRtcSccr, kSecondEvent);
  EXPECT_EQ(read32(c, kRtcSr) & kSecondEvent, 0u);
}

struct AlarmCase {
  const char *name;
  // The top bit of each byte enables its field: 0x80 seconds, 0x8000 minutes, 0x800000 hours.
  uint32_t alarm;  // TIMALR with its enables
  uint64_t fireAfter;  // seconds from 23:57:30; 0 = not within the span
};

class RtcAlarm : public Rtc, public ::testing::WithParamInterface<AlarmCase> {};

TEST_P(RtcAlarm, FiresWhenTheEnabledFieldsMatch) {
  c.setRtcTime(0x235730);
  write32(c, kRtcTimalr, GetParam().alarm);
  uint64_t fired = 0;
  // Steps one second at a time to find the first match. The span ends at 00:04:10, and fired stays
  // 0 if the alarm never came.
  for (uint64_t s = 1; s <= 400 && fired == 0; ++s) {
    seconds(1);
    if (read32(c, kRtcSr) & kAlarm) fired = s;
  }
  EXPECT_EQ(fired, GetParam().fireAfter);
}

// With minutes_only, minute 01 begins at 00:01:00, which is 150 seconds to midnight plus 60, so
// 210. The no_enable time would match after one second, but no field takes part.
INSTANTIATE_TEST_SUITE_P(
    Cases, RtcAlarm,
    ::testing::Values(AlarmCase{"all_fields_after_midnight", 0x00808080 | 0x000230, 300},
                      AlarmCase{"all_fields_same_day", 0x00808080 | 0x235800, 30},
                      AlarmCase{"seconds_only", 0x00000080 | 0x000045, 15},
                      AlarmCase{"minutes_only", 0x00008000 | 0x000100, 210},
                      AlarmCase{"no_enable", 0x00000000 | 0x235731, 0},
                      AlarmCase{"hours_disabled_wrong_hour", 0x00008080 | 0x120000 | 0x000231, 301},
                      AlarmCase{"wrong_hour", 0x00808080 | 0x010230, 0}),
    [](const auto &testCase) { return testCase.param.name; });

TEST_F(Rtc, AlarmFlagStaysUntilCleared) {
  c.setRtcTime(0x000000);
  write32(c, kRtcTimalr, 0x00808080 | 0x000002);
  // The match comes at second 2; the flag must still be set eight seconds later.
  seconds(10);
  EXPECT_NE(read32(c, kRtcSr) & kAlarm, 0u);
  write32(c, kRtcSccr, kAlarm);
  EXPECT_EQ(read32(c, kRtcSr) & kAlarm, 0u);
}

TEST_F(Rtc, AlarmInterruptIsOnTheSystemSource) {
  write32(c, kRtcIer, kAlarm);
  c.setRtcTime(0x000000);
  write32(c, kRtcTimalr, 0x00000080 | 0x000001);
  seconds(1);
  // Bit 1 is the system source. Its pending bit shows although the source was never enabled in the
  // interrupt controller.
  EXPECT_NE(read32(c, kAicIpr) & (1u << 1), 0u);
}

// The order matters: request the update, wait for the acknowledge at the next second, write the
// time, then drop the request. Clearing the acknowledge flag does not end the update, so the
// following write still counts. Time resumes from the written value, and 12:59:59 becomes 13:00:00
// one second after release.
TEST_F(Rtc, UpdateProcedureStopsTheTimeForWriting) {
  c.setRtcTime(0x080000);
  write32(c, kRtcCr, 1);
  write32(c, kRtcTimr, 0x111111);
  EXPECT_EQ(read32(c, kRtcSr) & kAcknowledge, 0u) << "acknowledged only at the next second";
  EXPECT_EQ(read32(c, kRtcTimr), 0x080000u) << "a write before the acknowledge is ignored";
  seconds(1);
  ASSERT_NE(read32(c, kRtcSr) & kAcknowledge, 0u);
  write32(c, kRtcSccr, kAcknowledge);
  write32(c, kRtcTimr, 0x125959);
  seconds(5);
  EXPECT_EQ(read32(c, kRtcTimr), 0x125959u) << "the time stands still during the update";
  write32(c, kRtcCr, 0);
  seconds(1);
  EXPECT_EQ(read32(c, kRtcTimr), 0x130000u);
}

// The wake-up is tried first because the power-up loses the time that the first check relies on.
TEST_F(Rtc, SurvivesAWakeupButNotAPowerUp) {
  c.setRtcTime(0x101010);
  c.powerOn(chip::ResetType::WakeUp);
  EXPECT_EQ(read32(c, kRtcTimr), 0x101010u);
  c.powerOn(chip::ResetType::PowerUp);
  EXPECT_EQ(read32(c, kRtcTimr), 0u);
}

}  // namespace
