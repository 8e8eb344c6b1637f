// The board runner's two pieces on their own: switching on from a kept state
// or from nothing, and the wall clock's arithmetic from its anchor.
#include <gtest/gtest.h>

#include <cstring>

#include "board_fixture.h"
#include "board_runner.h"

namespace {

TEST(BoardRunner, SwitchesOnFromAKeptStateByWakingUpElsePowersUp) {
  const board::FirmwareImage *image = board_test::RealImage();
  ASSERT_NE(image, nullptr);
  board::Board fresh(*image, {});
  board::SwitchOn(fresh, nullptr);
  EXPECT_EQ(fresh.chip().resetType(), chip::ResetType::PowerUp);

  board::BoardState kept;
  for (std::size_t i = 0; i < kept.backupRam.size(); ++i) kept.backupRam[i] = static_cast<uint8_t>(i * 7 + 1);
  kept.rtcTime = 0x00123456;
  board::Board woken(*image, {});
  board::SwitchOn(woken, &kept);
  EXPECT_EQ(woken.chip().resetType(), chip::ResetType::WakeUp);
  // The record the game keeps is there when the firmware first runs.
  EXPECT_EQ(std::memcmp(woken.chip().backupRam(), kept.backupRam.data(), kept.backupRam.size()), 0);
}

TEST(BoardRunner, TheWallClockRunsFromItsAnchorAtTheSlowClocksRate) {
  board::WallClockPace pace;
  pace.anchor(1000);
  const auto start = pace.wallAt(1000);
  EXPECT_EQ(pace.wallAt(1000 + chip::kSlowClockHz) - start, std::chrono::seconds(1));
  EXPECT_EQ(pace.wallAt(1000 + chip::kSlowClockHz / 8) - start, std::chrono::milliseconds(125));
  EXPECT_EQ(pace.wallAt(10), start) << "a tick before the anchor is due at once";
  EXPECT_GE(pace.due(), 1000U);
}

}  // namespace
