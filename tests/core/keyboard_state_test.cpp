// Key codes, keys-down masks and the 16-slot key ring.
#include <gtest/gtest.h>

#include <vector>

#include "keyboard_state.h"

namespace {

// Each row takes six bits: bit = 6 * (row - 1) + column - 1. Code 46 gives 18 + 5 = 23, and 75
// gives 36 + 4 = 40. Column 6 keeps its bit in rows 3 to 6, but 76 has none. Codes outside the
// grid give an empty mask.
TEST(KeyCodeMask, GivesEachKeyItsBit) {
  const struct {
    int code;
    int bit;  // -1: no bit
  } cases[] = {
      {11, 0},  {16, 5},  {21, 6},  {26, 11}, {31, 12}, {35, 16}, {36, 17}, {46, 23}, {56, 29},
      {66, 35}, {71, 36}, {75, 40}, {10, -1}, {17, -1}, {20, -1}, {76, -1}, {81, -1}, {85, -1},
      {91, -1}, {0, -1},  {-1, -1}, {-11, -1}, {1000, -1}, {19, -1}, {8, -1},
  };
  for (const auto &c : cases) {
    const std::uint64_t expected = c.bit < 0 ? 0 : std::uint64_t{1} << c.bit;
    EXPECT_EQ(KeyCodeMask(c.code), expected) << "code " << c.code;
  }
}

TEST(KeyCodeMask, TheThirtySevenKeysHaveDistinctBits) {
  std::uint64_t seen = 0;
  int keys = 0;
  // Rows 1 and 2 have six keys and rows 3 to 7 have five: 12 + 25 = 37.
  for (int row = 1; row <= 7; ++row) {
    for (int column = 1; column <= (row <= 2 ? 6 : 5); ++column) {
      const std::uint64_t mask = KeyCodeMask(10 * row + column);
      // This is zero for a single bit but also for an empty mask, hence the second check.
      EXPECT_EQ(mask & (mask - 1), 0U);
      EXPECT_NE(mask, 0U);
      EXPECT_EQ(seen & mask, 0U) << 10 * row + column;
      seen |= mask;
      ++keys;
    }
  }
  EXPECT_EQ(keys, 37);
  EXPECT_EQ(seen >> 41, 0U);
}

// Moves both ring indexes to the given slot through the public operations.
void startAt(int slot) {
  Keyboard_Init();
  // Each put and get pair moves both indexes on by one and leaves the ring empty.
  for (int i = 0; i < slot; ++i) {
    KeyBuffPutKey(99);
    ASSERT_EQ(KeyBuffGetKey(), 99);
  }
  ASSERT_TRUE(KeyBuffEmpty());
}

class KeyRingFromSlot : public ::testing::TestWithParam<int> {};

// The ring keeps one of its 16 slots free, so the sixteenth code is dropped and the waiting ones
// stay intact. 77 lies outside the codes 11 to 25 used here, so it would be noticed if it got in.
TEST_P(KeyRingFromSlot, HoldsFifteenCodesInOrderAndDropsTheSixteenth) {
  startAt(GetParam());
  for (int i = 0; i < 15; ++i) {
    KeyBuffPutKey(11 + i);
    EXPECT_FALSE(KeyBuffEmpty());
  }
  KeyBuffPutKey(77);  // full: lost
  for (int i = 0; i < 15; ++i) EXPECT_EQ(KeyBuffGetKey(), 11 + i) << "get " << i;
  EXPECT_TRUE(KeyBuffEmpty());
  EXPECT_EQ(KeyBuffGetKey(), -1);
  // Asked twice, because a get on an empty ring must not move the read index.
  EXPECT_EQ(KeyBuffGetKey(), -1);
}

// Puts come in groups of 1 to 3 and gets in groups of 1 to 4, so the ring often runs empty. In
// total 79 codes pass, almost five times round the 16 slots.
TEST_P(KeyRingFromSlot, InterleavedTrafficAcrossTheWrapLosesAndRepeatsNothing) {
  startAt(GetParam());
  std::vector<int> out;
  int next = 0;
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < round % 3 + 1; ++i) KeyBuffPutKey(next++);
    for (int i = 0; i < round % 4 + 1; ++i) {
      const int code = KeyBuffGetKey();
      if (code >= 0) out.push_back(code);
    }
  }
  for (int code = KeyBuffGetKey(); code >= 0; code = KeyBuffGetKey()) out.push_back(code);
  ASSERT_EQ(out.size(), static_cast<size_t>(next));  // never more than 15 waiting here
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], static_cast<int>(i) & 0xff);
}

// Range() excludes its end, so the start slots are 0 to 15.
INSTANTIATE_TEST_SUITE_P(EveryStart, KeyRingFromSlot, ::testing::Range(0, 16),
                         [](const auto &test) { return "slot_" + std::to_string(test.param); });

// A code keeps its low eight bits: 299 comes back as 43 and -1 as 255. A stored code is therefore
// never negative and can't be mistaken for the -1 of an empty ring.
TEST(KeyRing, CodesAreBytes) {
  Keyboard_Init();
  const struct {
    int put, got;
  } cases[] = {{0, 0}, {255, 255}, {256, 0}, {256 + 43, 43}, {-1, 255}, {0x151, 0x51}};
  for (const auto &c : cases) KeyBuffPutKey(c.put);
  for (const auto &c : cases) EXPECT_EQ(KeyBuffGetKey(), c.got) << "put " << c.put;
  EXPECT_EQ(KeyBuffGetKey(), -1);
}

TEST(KeyRing, InitEmptiesTheRingAndClearsKeysDown) {
  Keyboard_Init();
  System.KeysDown = KeyCodeMask(43) | KeyCodeMask(11);
  KeyBuffPutKey(43);
  Keyboard_Init();
  EXPECT_EQ(System.KeysDown, 0U);
  EXPECT_TRUE(KeyBuffEmpty());
  EXPECT_EQ(KeyBuffGetKey(), -1);
}

TEST(KeyRing, KeysDownIsTheFirstMember) {
  // The board's main loop reads the bitmap as the record's first two words.
  EXPECT_EQ(offsetof(TSystem, KeysDown), 0U);
  EXPECT_EQ(sizeof(System.KeysDown), 8U);
}

}  // namespace
