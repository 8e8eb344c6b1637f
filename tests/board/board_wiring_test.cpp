// The emulated board's wiring is its own copy: here it is held against the
// firmware's pin map, so the two written apart agree on the real board, and
// a change to one of them is a failure until the other is looked at.
#include <gtest/gtest.h>

#include "board_pins.h"
#include "board_wiring.h"
#include "key_matrix.h"

namespace {

TEST(BoardWiring, AgreesWithTheFirmwaresPinMap) {
  ASSERT_EQ(board::wiring::kRows, pins::kKeyRows);
  ASSERT_EQ(board::wiring::kColumns, pins::kKeyColumns);
  for (int r = 0; r < pins::kKeyRows; ++r) EXPECT_EQ(board::wiring::kRowLine[r], pins::kRowLine[r]) << "row " << r + 1;
  for (int c = 0; c < pins::kKeyColumns; ++c) {
    EXPECT_EQ(board::wiring::kColumnLine[c], pins::kColumnLine[c]) << "column " << c + 1;
  }
  for (int row = 1; row <= pins::kKeyRows; ++row) EXPECT_EQ(board::wiring::columnsInRow(row), KeyColumnsInRow(row));
  EXPECT_EQ(board::wiring::kOnKeyCode, pins::kOnKeyCode);
}

TEST(BoardWiring, TheKeysAreTheKeyboardsThirtySeven) {
  int keys = 0;
  for (int code = 0; code < 256; ++code) keys += board::isBoardKey(code) ? 1 : 0;
  EXPECT_EQ(keys, 37);
  for (int code : {11, 16, 26, 31, 35, 71, 75}) EXPECT_TRUE(board::isBoardKey(code)) << code;
  for (int code : {10, 17, 36, 76, 81, 82, 91}) EXPECT_FALSE(board::isBoardKey(code)) << code;
}

}  // namespace
