// Reading the display back from LCD memory: text through the font, the
// number line through the digit patterns, indicators by name.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics.h"
#include "lcd_decode.h"
#include "test_bench_protocol.h"

namespace {

LcdRows drawn(const char *text, const char *number) {
  std::memset(LcdMemory, 0, sizeof LcdMemory);
  DispChars(text, 0, false);
  DispNumber(number);
  LcdRows rows{};
  std::memcpy(rows.data(), LcdMemory, sizeof LcdMemory);
  return rows;
}

TEST(DecodeTextLine, ReadsBackWhatWasDrawn) {
  for (const char *text : {"Number?", "Too Small", "Too Big", "WON!", "", "A1b2", "x=42, y", "Hi (5%)", "#$&*+"}) {
    EXPECT_EQ(DecodeTextLine(drawn(text, "")), text);
  }
}

TEST(DecodeTextLine, TextWiderThanTheLineReadsAsFarAsItIsShown) {
  // "Too Small" ends in a cut "l" at column 42; "Hello World" loses "ld".
  EXPECT_EQ(DecodeTextLine(drawn("Too Small", "")), "Too Small");
  const std::string shown = DecodeTextLine(drawn("Hello World", ""));
  EXPECT_EQ(shown.rfind("Hello Wor", 0), 0U) << shown;
}

TEST(DecodeTextLine, DotsNoGlyphExplainsShowAsQuestionMarks) {
  LcdRows rows = drawn("", "");
  rows[6] |= std::uint64_t{0x1ff} << 6;  // nine dots in a row on the top line
  EXPECT_NE(DecodeTextLine(rows).find('?'), std::string::npos) << DecodeTextLine(rows);
}

TEST(DecodeNumberLine, ReadsBackWhatWasDrawn) {
  const char *numbers[] = {"0", "4711", "4294967295", "-12", "1.5", "3,14", "1E5", "2E-7", "-1.5E-10", "123456789012", "1E123", "-_"};
  for (const char *number : numbers) EXPECT_EQ(DecodeNumberLine(drawn("", number)), number);
  EXPECT_EQ(DecodeNumberLine(drawn("", "")), "");
  EXPECT_EQ(DecodeNumberLine(drawn("", " 7")), " 7") << "leading blanks stay, trailing ones go";
}

TEST(DecodeNumberLine, UnknownBarPatternIsAQuestionMark) {
  LcdRows rows = drawn("", "8");
  rows[2] &= ~(std::uint64_t{1} << 7);  // the top bar of position 0 off: no digit looks like that
  EXPECT_EQ(DecodeNumberLine(rows), "?");
}

TEST(Indicators, AreNamedInTheirOwnOrder) {
  LcdRows rows = drawn("", "");
  EXPECT_TRUE(IndicatorNames(rows).empty());
  rows[9] |= std::uint64_t{1} << 39;
  rows[2] |= std::uint64_t{1} << 38;
  rows[7] |= std::uint64_t{1} << 39;
  EXPECT_EQ(IndicatorNames(rows), (std::vector<std::string>{"RPN", "BATTERY", "INPUT"}));
  EXPECT_EQ(DecodeTextLine(rows), "") << "indicators are not text dots";
  EXPECT_EQ(DecodeNumberLine(rows), "") << "nor number bars";
}

TEST(RenderLcd, ShowsDotsDigitsAndBothLinesDecoded) {
  const std::string picture = RenderLcd(drawn("WON!", "-3"));
  EXPECT_NE(picture.find("|#...#..###..#...#.#"), std::string::npos) << picture;
  EXPECT_NE(picture.find("text:   \"WON!\""), std::string::npos) << picture;
  EXPECT_NE(picture.find("number: \"-3\""), std::string::npos) << picture;
  EXPECT_NE(picture.find("indicators: none"), std::string::npos) << picture;
}

TEST(ParseLcdDump, RoundTripsTheDumpOfTheEngine) {
  const LcdRows rows = drawn("Too Big", "-1.5E-10");
  char dump[161];
  FormatLcdDump(rows.data(), dump);
  LcdRows parsed{};
  std::string error;
  ASSERT_TRUE(ParseLcdDump(std::string(dump, 160), &parsed, &error)) << error;
  EXPECT_EQ(parsed, rows);
}

TEST(ParseLcdDump, RefusesWhatIsNotADump) {
  struct Case {
    std::string dump;
    const char *reason;
  };
  const Case cases[] = {
      {std::string(159, '0'), "159 characters"},
      {std::string(161, '0'), "161 characters"},
      {std::string(20, '0') + "a" + std::string(139, '0'), "'a' at 20"},
      {std::string(159, '0') + "G", "'G' at 159"},
      {std::string(80, '0') + " " + std::string(79, '0'), "' ' at 80"},
  };
  for (const Case &c : cases) {
    LcdRows rows{};
    std::string error;
    EXPECT_FALSE(ParseLcdDump(c.dump, &rows, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
