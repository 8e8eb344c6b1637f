// The text form of the LCD memory and the key letters of the output pipe.
#include <gtest/gtest.h>

#include "simulator.h"

namespace {

// Checks that FormatLcdDump turns ten 64-bit rows into 160 upper-case hex digits plus a
// terminator, and that KeyLetter and KeyCodeOfLetter undo each other for the keys on the face. The
// table cases fill one row at a time, low word before high word. Codes and letters without a key
// must give 0.
TEST(LcdDump, WordsInStoredOrderUpperCaseAndPadded) {
  struct Case {
    int common;
    std::uint64_t value;
    int word;  // index of the 32-bit word in the dump
    const char *text;
  };
  const Case cases[] = {
      {0, 0xff, 0, "000000FF"},
      {0, std::uint64_t{0xab} << 32, 1, "000000AB"},
      {1, 0xdeadbeef, 2, "DEADBEEF"},
      {9, std::uint64_t{0x80} << 32 | 1, 18, "00000001"},
      {9, std::uint64_t{0x80} << 32 | 1, 19, "00000080"},
  };
  for (const Case &c : cases) {
    std::uint64_t rows[10] = {};
    rows[c.common] = c.value;
    // Ten rows of two words at eight digits make 160 characters, and the last byte holds the
    // terminator. Word 19 therefore starts at offset 152.
    char dump[161];
    FormatLcdDump(rows, dump);
    EXPECT_EQ(std::string(dump + 8 * c.word, 8), c.text) << "COM" << c.common;
    EXPECT_EQ(dump[160], '\0');
    for (int other = 0; other < 20; ++other) {
      const bool ownWord = other / 2 == c.common && (c.value >> (32 * (other % 2))) != 0;
      if (!ownWord) {
        EXPECT_EQ(std::string(dump + 8 * other, 8), "00000000") << "word " << other;
      }
    }
  }
  std::uint64_t zero[10] = {};
  char dump[161];
  FormatLcdDump(zero, dump);
  EXPECT_EQ(std::string(dump), std::string(160, '0'));
}

TEST(KeyLetters, EveryFaceKeyHasItsLetter) {
  const char *rows[7] = {"nipmfa", "cIdB%r", "N()Pb", "U789/", "D456*", "s123-", "O0.=+"};
  for (int row = 1; row <= 7; ++row) {
    const std::string letters = rows[row - 1];
    for (int column = 1; column <= static_cast<int>(letters.size()); ++column) {
      // Tens digit is the row, units digit the column, both from 1: '%' in row 2, column 5 is code
      // 25.
      const int code = row * 10 + column;
      EXPECT_EQ(KeyLetter(code), letters[static_cast<std::size_t>(column - 1)]) << code;
      EXPECT_EQ(KeyCodeOfLetter(letters[static_cast<std::size_t>(column - 1)]), code);
    }
  }
}

TEST(KeyLetters, CodesWithoutAKeyHaveNone) {
  // Covers column 0 and the first column past a row's end: 17 after six keys, 36 after five.
  for (const int code : {0, 10, 17, 20, 27, 36, 46, 56, 66, 76, 81, 85, 91, 255, -1}) {
    EXPECT_EQ(KeyLetter(code), 0) << code;
  }
  for (const char letter : {'\0', 'x', 'T', 'Q', 'Z', ' '}) EXPECT_EQ(KeyCodeOfLetter(letter), 0) << letter;
}

}  // namespace
