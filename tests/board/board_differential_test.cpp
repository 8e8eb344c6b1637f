// The board's 400 segments against the shared game code's LcdMemory, key by
// key, over random scripts with fixed seeds (ten times as many in make bench).
// One test per chain of scripts, so that the chains run side by side under
// ctest -j; together they play seeds 1 to 1000.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "board_fixture.h"
#include "differential.h"

namespace {

constexpr unsigned kScripts = 1000;

class BoardDifferential : public ::testing::TestWithParam<unsigned> {};

TEST_P(BoardDifferential, RandomScriptsShowWhatTheGameCodeDraws) {
  const board::FirmwareImage *image = board_test::RealImage();
  ASSERT_NE(image, nullptr);
  const unsigned chain = GetParam();
  const board_test::DifferentialResult result = board_test::RunDifferentialChains(*image, kScripts, {chain}, 1);
  unsigned seeds = 0;  // those of 1 to kScripts that fall to this chain
  for (unsigned seed = chain == 0 ? board_test::kDifferentialChains : chain; seed <= kScripts;
       seed += board_test::kDifferentialChains) {
    ++seeds;
  }
  EXPECT_EQ(result.scripts, seeds);
  for (const std::string &failure : result.failures) ADD_FAILURE() << failure;
}

INSTANTIATE_TEST_SUITE_P(Chains, BoardDifferential, ::testing::Range(0u, board_test::kDifferentialChains),
                         [](const ::testing::TestParamInfo<unsigned> &chain) {
                           char name[16];
                           std::snprintf(name, sizeof name, "chain_%02u", chain.param);
                           return std::string(name);
                         });

}  // namespace
