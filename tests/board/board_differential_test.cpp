// The board's 400 segments against the shared game code's LcdMemory, key by
// key, over random scripts with fixed seeds (ten times as many in make bench).
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "board_fixture.h"
#include "differential.h"

namespace {

TEST(BoardDifferential, ThousandRandomScriptsShowWhatTheGameCodeDraws) {
  const board::FirmwareImage *image = board_test::RealImage();
  ASSERT_NE(image, nullptr);
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 6u);
  const board_test::DifferentialResult result = board_test::RunDifferentialScripts(*image, 1000, threads);
  EXPECT_EQ(result.scripts, 1000u);
  for (const std::string &failure : result.failures) ADD_FAILURE() << failure;
}

}  // namespace
