// The protocol's facts against literal bytes: the text form of the LCD
// memory, the answers and key reports, the key letters and the pipe names.
#include <gtest/gtest.h>

#include "test_bench_protocol.h"

namespace {

// Each of the ten 64-bit rows becomes two words of eight digits, low half first: row n fills words
// 2n and 2n + 1.
TEST(LcdDump, WordsInStoredOrderUpperCaseAndPadded) {
  struct Case {
    int common;
    std::uint64_t value;
    int word;  // index of the 32-bit word in the dump
    const char *text;
  };
  // The last two cases share one value: << binds tighter than |, so COM9 has 1 in its low half
  // (word 18) and 0x80 in its high half (word 19).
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
    // 20 words of 8 digits make 160 characters, and one more holds the terminating zero.
    char dump[161];
    FormatLcdDump(rows, dump);
    EXPECT_EQ(std::string(dump + 8 * c.word, 8), c.text) << "COM" << c.common;
    EXPECT_EQ(dump[160], '\0');
    for (int other = 0; other < 20; ++other) {
      // Skips each word in which the value has bits set, not just c.word: for COM9 both 18 and 19
      // are exempt, and the remaining 18 words must be zeros.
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
  // A letter's place gives its code, row times ten plus column, both counted from 1: 'N' opens the
  // third string and is 31. The first two rows have six keys, the others five.
  const char *rows[7] = {"nipmfa", "cIdB%r", "N()Pb", "U789/", "D456*", "s123-", "O0.=+"};
  for (int row = 1; row <= 7; ++row) {
    const std::string letters = rows[row - 1];
    for (int column = 1; column <= static_cast<int>(letters.size()); ++column) {
      const int code = row * 10 + column;
      EXPECT_EQ(KeyLetter(code), letters[static_cast<std::size_t>(column - 1)]) << code;
      // The way back works only while no letter stands twice in the table.
      EXPECT_EQ(KeyCodeOfLetter(letters[static_cast<std::size_t>(column - 1)]), code);
    }
  }
}

TEST(KeyLetters, CodesWithoutAKeyHaveNone) {
  // Columns 0, the first column past the end of a row (17 after six keys, 36 after five), rows
  // above 7, and values outside the two-digit scheme.
  for (const int code : {0, 10, 17, 20, 27, 36, 46, 56, 66, 76, 81, 85, 91, 255, -1}) {
    EXPECT_EQ(KeyLetter(code), 0) << code;
  }
  for (const char letter : {'\0', 'x', 'T', 'Q', 'Z', ' '}) EXPECT_EQ(KeyCodeOfLetter(letter), 0) << letter;
}

TEST(LcdDump, ParsedFromLiteralDigits) {
  // COM0 low half 0x12345678, COM0 high 0x9ABCDEF0, COM9 high 0x000000FF.
  const std::string digits = "12345678" "9ABCDEF0" + std::string(8 * 17, '0') + "000000FF";
  LcdRows rows{};
  std::string error;
  ASSERT_TRUE(ParseLcdDump(digits, &rows, &error)) << error;
  EXPECT_EQ(rows[0], 0x9ABCDEF012345678U);
  for (std::size_t common = 1; common < 9; ++common) EXPECT_EQ(rows[common], 0U) << common;
  EXPECT_EQ(rows[9], 0xFF00000000U);
  EXPECT_FALSE(ParseLcdDump(std::string(8, 'a') + std::string(152, '0'), &rows, &error)) << "lower case";
  EXPECT_NE(error.find("'a' at 0"), std::string::npos) << error;
}

TEST(Answers, BytesAsTheyGoOnThePipe) {
  char dump[kLcdDumpSize];
  std::uint64_t rows[kLcdRowCount] = {};
  rows[0] = 0xff;
  FormatLcdDump(rows, dump);
  // The dump's terminating zero goes on the pipe as well, making 161 bytes. It is added as
  // std::string(1, '\0') because a zero inside a literal would end the string there.
  const std::string dumpBytes = "000000FF" + std::string(152, '0') + std::string(1, '\0');
  EXPECT_EQ(EncodeLcdAnswer(dump), "\xA1" + dumpBytes);
  EXPECT_EQ(EncodeTextAnswer("", ""), std::string(2, '\0'));
  // Each line is sent as a length byte and its characters, so an empty second line is a single
  // zero byte.
  EXPECT_EQ(EncodeTextAnswer("Hi", ""), std::string("\x02Hi") + std::string(1, '\0'));
  const std::string longLine(120, 'x');
  // A line is cut to 99 characters, and the length byte 0x63 counts what is sent, not the 120
  // given.
  EXPECT_EQ(EncodeTextAnswer("", longLine.c_str()), std::string(1, '\0') + "\x63" + std::string(99, 'x'));
  // A click on key 53 ("5") with both lines empty: 165 bytes.
  const std::string report = EncodeKeyReport(53, dump, "", "");
  // One letter, the 0xA1 byte, 161 bytes of dump and two empty lines: 1 + 1 + 161 + 2 = 165.
  EXPECT_EQ(report, "5\xA1" + dumpBytes + std::string(2, '\0'));
  EXPECT_EQ(report.size(), 165U);
  // A code without a letter gets no placeholder: the report starts directly with 0xA1 and is one
  // byte shorter.
  EXPECT_EQ(EncodeKeyReport(85, dump, "", ""), "\xA1" + dumpBytes + std::string(2, '\0')) << "no letter";
}

TEST(Bytes, QueriesAndNamedKeys) {
  EXPECT_EQ(kTextQuery, 'T');
  EXPECT_EQ(kLcdQuery, 'Q');
  for (int byte = 0; byte < 256; ++byte) EXPECT_EQ(IsQueryByte(byte), byte == 0x51 || byte == 0x54) << byte;
  // The keys as the keyboard's rows and columns place them: compare is row 3
  // column 1, backspace row 3 column 5, clear row 7 column 1.
  EXPECT_EQ(KeyLetter(kCompareKey), 'N');
  EXPECT_EQ(KeyLetter(kBackspaceKey), 'b');
  EXPECT_EQ(KeyLetter(kClearKey), 'O');
  for (const int code : {kOnPlusKey, kOnMinusKey, kOnPvKey, kOnPmtKey, kOnAmortKey, kRefreshCode}) {
    EXPECT_EQ(KeyLetter(code), 0) << code;
  }
}

// The first input has no number in its name, 2 to 5 carry theirs, and a number outside 1 to 5
// gives an empty name.
TEST(PipeNames, InputsAndOutput) {
  EXPECT_EQ(TestBenchInputName(1), "Test-Bench");
  EXPECT_EQ(TestBenchInputName(2), "Test-Bench2");
  EXPECT_EQ(TestBenchInputName(5), "Test-Bench5");
  EXPECT_EQ(TestBenchInputName(0), "");
  EXPECT_EQ(TestBenchInputName(6), "");
  EXPECT_STREQ(kTestBenchOutputName, "scgen");
}

}  // namespace
