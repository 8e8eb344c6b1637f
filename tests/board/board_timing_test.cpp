// Key timing on the real image: how long a key is held and how soon the
// next one follows. One table; a case is one line. Cases that rest on the
// firmware's keyboard timing (a tap shorter than the matrix scan, a press
// during the sleep sequence) belong here as the firmware learns them.
#include <gtest/gtest.h>

#include "board_fixture.h"

namespace {

struct TimingCase {
  const char *name;
  uint64_t downMs;
  uint64_t upMs;
  std::string keys;
  const char *text;
  const char *number;
};

const TimingCase kTimingCases[] = {
    {"person_taps", 80, 120, {62, 63, 64}, "Number?", "123"},
    {"quick_taps", 40, 60, {62, 63, 64}, "Number?", "123"},
    {"slow_taps", 250, 1000, {52, 53}, "Number?", "45"},
    {"held_three_seconds_counts_once", 3000, 120, {62}, "Number?", "1"},
    {"held_ten_seconds_counts_once", 10000, 120, {53}, "Number?", "5"},
    {"compare_after_quick_taps", 40, 60, {62, 31}, nullptr, "1"},
};

class BoardKeyTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(BoardKeyTiming, KeysCountOnceEach) {
  const TimingCase &c = GetParam();
  const board::FirmwareImage *image = board_test::RealImage();
  ASSERT_NE(image, nullptr);
  board_test::BoardDriver driver(*image, {}, board::KeyTiming{c.downMs, c.upMs});
  ASSERT_TRUE(driver.send(c.keys)) << driver.board().faultReport();
  const LcdRows rows = driver.lcd();
  if (c.text != nullptr) {
    EXPECT_EQ(DecodeTextLine(rows), c.text) << board_test::Describe(rows);
  }
  EXPECT_EQ(DecodeNumberLine(rows), c.number) << board_test::Describe(rows);
  const board::PowerStats stats = driver.board().powerStats();
  EXPECT_EQ(stats.resets.count("watchdog"), 0u) << "no key may starve the watchdog";
}

INSTANTIATE_TEST_SUITE_P(Table, BoardKeyTiming, ::testing::ValuesIn(kTimingCases),
                         [](const auto &test) { return std::string(test.param.name); });

}  // namespace
