#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>

#include "board_image.h"

namespace {

// The header fields of a 32-bit little-endian ARM executable, read straight
// from the file's bytes.
TEST(BoardImage, IsAnArmExecutableElf) {
  ASSERT_TRUE(board_test::boardImagePresent());
  std::ifstream in(board_test::boardImagePath(), std::ios::binary);
  std::array<unsigned char, 20> header{};
  in.read(reinterpret_cast<char *>(header.data()), header.size());
  ASSERT_EQ(in.gcount(), 20);
  EXPECT_EQ(header[0], 0x7F);
  EXPECT_EQ(header[1], 'E');
  EXPECT_EQ(header[2], 'L');
  EXPECT_EQ(header[3], 'F');
  EXPECT_EQ(header[4], 1) << "32-bit";
  EXPECT_EQ(header[5], 1) << "little-endian";
  EXPECT_EQ(header[16] | header[17] << 8, 2) << "executable";
  EXPECT_EQ(header[18] | header[19] << 8, 40) << "ARM";
}

}  // namespace
