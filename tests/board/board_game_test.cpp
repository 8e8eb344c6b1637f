#include <gtest/gtest.h>

#include "board_fixture.h"

namespace {

using board_test::BoardDriver;
using board_test::RealImage;

TEST(BoardGame, BootsToNumberZero) {
  const board::FirmwareImage *image = RealImage();
  ASSERT_NE(image, nullptr);
  BoardDriver driver(*image);
  const LcdRows rows = driver.lcd();
  EXPECT_EQ(DecodeTextLine(rows), "Number?") << board_test::Describe(rows);
  EXPECT_EQ(DecodeNumberLine(rows), "0") << board_test::Describe(rows);
  EXPECT_FALSE(driver.board().faulted()) << driver.board().faultReport();
}

}  // namespace
