// Reading the display back from LCD memory: text through the font, the
// number line through the digit patterns, indicators by name.
//
// The LCD images are built without the code under test: text from the font
// golden (the reviewed picture of every glyph) laid out by hand and put on
// the glass through a wiring table kept here, digits from hand-made bar
// lists over the same kind of table, indicators and dumps as literal words.
// A wrong wiring, font or indicator table in the decoder fails against them.
// Beside them, the driver's own drawings, which the tool meets on the pipe.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "graphics.h"
#include "lcd_decode.h"
#include "test_bench_protocol.h"

namespace {

// ---- the glass, as this test knows it ------------------------------------------

void light(LcdImage &image, int segment, int common) {
  image[static_cast<std::size_t>(common)] |= std::uint64_t{1} << segment;
}

// Text dot (x, k): columns 0-32 on SEG(x + 6) of COM6-COM9, COM0, COM1 by
// row; column 33 + i on COM((i + 2) mod 10), row k on SEG(5 - k).
void lightTextDot(LcdImage &image, int x, int k) {
  static const int kRowCommon[6] = {6, 7, 8, 9, 0, 1};
  if (x <= 32) {
    light(image, x + 6, kRowCommon[k]);
  } else {
    light(image, 5 - k, (x - 33 + 2) % 10);
  }
}

// ---- text from the font golden -------------------------------------------------

struct GoldenGlyph {
  int width = 0;
  std::vector<std::string> rows;  // six rows, '#' for a dot
};

const std::map<int, GoldenGlyph> &fontGolden() {
  static const std::map<int, GoldenGlyph> glyphs = [] {
    std::map<int, GoldenGlyph> out;
    std::ifstream file(TALLIX_FONT_GOLDEN);
    std::string line;
    while (std::getline(file, line)) {
      std::istringstream head(line);
      std::string code, word;
      GoldenGlyph glyph;
      if (!(head >> code >> word >> glyph.width) || word != "width") continue;
      for (int k = 0; k < 6 && std::getline(file, line); ++k) glyph.rows.push_back(line);
      out[std::stoi(code, nullptr, 16)] = glyph;
    }
    return out;
  }();
  return glyphs;
}

// The text drawn from column 0, each character at the advance of the ones
// before it, cut at the right edge.
LcdImage textImage(const std::string &text) {
  LcdImage image{};
  int x = 0;
  for (const char c : text) {
    const GoldenGlyph &glyph = fontGolden().at(static_cast<unsigned char>(c));
    for (int k = 0; k < 6; ++k) {
      for (int j = 0; j < static_cast<int>(glyph.rows[static_cast<std::size_t>(k)].size()); ++j) {
        if (glyph.rows[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)] == '#' && x + j < 43) {
          lightTextDot(image, x + j, k);
        }
      }
    }
    x += glyph.width;
  }
  return image;
}

// ---- numbers from bars ---------------------------------------------------------

// SEG/COM of top, upper left, upper right, middle, lower left, lower right,
// bottom, point, comma tail, for the positions the cases use.
const std::map<int, std::vector<std::pair<int, int>>> kPositionWiring = {
    {-1, {{-1, -1}, {-1, -1}, {-1, -1}, {6, 5}}},
    {0, {{7, 2}, {6, 2}, {8, 2}, {7, 3}, {6, 3}, {7, 4}, {6, 4}, {8, 5}, {7, 5}}},
    {1, {{9, 2}, {8, 3}, {10, 3}, {9, 3}, {8, 4}, {10, 4}, {9, 4}, {10, 5}, {9, 5}}},
    {2, {{11, 2}, {10, 2}, {12, 2}, {11, 3}, {11, 4}, {12, 3}, {11, 5}, {12, 4}, {12, 5}}},
    {11, {{32, 2}, {31, 2}, {32, 3}, {31, 3}, {31, 4}, {32, 4}, {31, 5}, {33, 5}, {32, 5}}},
    {12, {{-1, -1}, {-1, -1}, {-1, -1}, {33, 3}}},
    {13, {{34, 2}, {33, 2}, {34, 3}, {34, 4}, {33, 4}, {35, 5}, {34, 5}}},
    {14, {{36, 2}, {35, 2}, {36, 3}, {35, 3}, {35, 4}, {36, 4}, {36, 5}}},
    {15, {{38, 3}, {37, 2}, {38, 4}, {37, 3}, {37, 4}, {38, 5}, {37, 5}}},
};

// Elements by letter: Top, upper Left, upper Right, Middle, lower left (l),
// lower right (r), Bottom, Point, Comma tail.
const char kElementLetters[] = "TLRMlrBPC";

// The bars of each digit on a seven-segment display.
const std::map<char, std::string> kDigitBars = {
    {'0', "TLRlrB"}, {'1', "Rr"},    {'2', "TRMlB"},   {'3', "TRMrB"},   {'4', "LRMr"}, {'5', "TLMrB"},
    {'6', "TLMlrB"}, {'7', "TRr"},   {'8', "TLRMlrB"}, {'9', "TLRMrB"},  {'-', "M"},
};

void lightElements(LcdImage &image, int position, const std::string &letters) {
  const auto &wiring = kPositionWiring.at(position);
  for (const char letter : letters) {
    const auto element = static_cast<std::size_t>(std::string(kElementLetters).find(letter));
    const auto [segment, common] = wiring.at(element);
    ASSERT_GE(segment, 0) << "position " << position << " has no element " << letter;
    light(image, segment, common);
  }
}

struct Lit {
  int position;
  std::string elements;  // a digit or '-' for its bars, then element letters
};

LcdImage numberImage(const std::vector<Lit> &lit) {
  LcdImage image{};
  for (const Lit &l : lit) {
    std::string letters = l.elements;
    if (!letters.empty() && kDigitBars.count(letters[0]) != 0) letters = kDigitBars.at(letters[0]) + letters.substr(1);
    lightElements(image, l.position, letters);
  }
  return image;
}

// What the display driver itself draws, as the tool meets it on the pipe.
LcdImage drawn(const char *text, const char *number) {
  std::memset(LcdMemory, 0, sizeof LcdMemory);
  DispChars(text, 0, false);
  DispNumber(number);
  LcdImage rows{};
  std::memcpy(rows.data(), LcdMemory, sizeof LcdMemory);
  return rows;
}

// ---- tests -----------------------------------------------------------------------

TEST(DecodeTextLine, ReadsTheFontsPictures) {
  ASSERT_EQ(fontGolden().size(), 224U) << "font golden " << TALLIX_FONT_GOLDEN;
  for (const char *text : {"Number?", "Too Big", "WON!", "", "A1b2", "x=42, y", "Hi (5%)", "#$&*+", "Try 12"}) {
    EXPECT_EQ(DecodeTextLine(textImage(text)), text);
  }
}

TEST(DecodeTextLine, ReadsTheColumnWiredBlockAtTheRightEnd) {
  // "Too Small" ends in an "l" cut after its first column at column 42;
  // "Number?a" runs through columns 33-42, the other wiring, to the edge.
  EXPECT_EQ(DecodeTextLine(textImage("Too Small")), "Too Small");
  EXPECT_EQ(DecodeTextLine(textImage("Number?a")), "Number?a");
  const std::string shown = DecodeTextLine(textImage("Hello World"));
  EXPECT_EQ(shown.rfind("Hello Wor", 0), 0U) << shown;
}

TEST(DecodeTextLine, ReadsBackWhatWasDrawn) {
  for (const char *text : {"Number?", "Too Small", "Too Big", "WON!", "", "A1b2", "x=42, y", "Hi (5%)", "#$&*+"}) {
    EXPECT_EQ(DecodeTextLine(drawn(text, "")), text);
  }
}

TEST(DecodeTextLine, DotsNoGlyphExplainsShowAsQuestionMarks) {
  LcdImage rows{};
  for (int x = 0; x < 9; ++x) lightTextDot(rows, x, 0);  // nine dots in a row on the top line
  EXPECT_NE(DecodeTextLine(rows).find('?'), std::string::npos) << DecodeTextLine(rows);
}

TEST(DecodeNumberLine, ReadsHandLitBars) {
  struct Case {
    std::vector<Lit> lit;
    const char *number;
  };
  const Case cases[] = {
      {{{0, "0"}}, "0"},
      {{{-1, "-"}, {0, "7"}}, "-7"},
      {{{0, "1"}, {1, "2P"}, {2, "5"}}, "12.5"},
      {{{0, "3PC"}, {1, "1"}, {2, "4"}}, "3,14"},
      {{{0, "9"}, {1, "8"}, {2, "6"}}, "986"},
      {{{0, "1"}, {13, "1"}, {14, "2"}, {15, "3"}}, "1E123"},
      {{{0, "2"}, {12, "-"}, {13, "7"}}, "2E-7"},
      {{{-1, "-"}, {0, "1P"}, {1, "5"}, {12, "-"}, {13, "1"}, {14, "0"}}, "-1.5E-10"},
      {{{11, "4PC"}}, "           4,"},
      {{{1, "6"}}, " 6"},
      {{}, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(DecodeNumberLine(numberImage(c.lit)), c.number);
}

TEST(DecodeNumberLine, ReadsBackWhatWasDrawn) {
  const char *numbers[] = {"0", "4711", "4294967295", "-12", "1.5", "3,14", "1E5", "2E-7", "-1.5E-10", "123456789012", "1E123", "-_"};
  for (const char *number : numbers) EXPECT_EQ(DecodeNumberLine(drawn("", number)), number);
  EXPECT_EQ(DecodeNumberLine(drawn("", "")), "");
  EXPECT_EQ(DecodeNumberLine(drawn("", " 7")), " 7") << "leading blanks stay, trailing ones go";
}

TEST(DecodeNumberLine, UnknownBarPatternIsAQuestionMark) {
  // An 8 without its top bar: no digit looks like that.
  EXPECT_EQ(DecodeNumberLine(numberImage({{0, "LRMlrB"}})), "?");
}

TEST(Indicators, AreNamedInTheOrderOfTheDump) {
  LcdImage rows{};
  EXPECT_TRUE(IndicatorNames(rows).empty());
  light(rows, 39, 9);
  light(rows, 38, 2);
  light(rows, 39, 7);
  EXPECT_EQ(IndicatorNames(rows), (std::vector<std::string>{"RPN", "BATTERY", "INPUT"}));
  EXPECT_EQ(DecodeTextLine(rows), "") << "indicators are not text dots";
  EXPECT_EQ(DecodeNumberLine(rows), "") << "nor number bars";
}

TEST(Indicators, EachHasItsOwnSegment) {
  struct Case {
    int segment;
    int common;
    const char *name;
  };
  const Case cases[] = {
      {39, 0, "ARROW"}, {39, 1, "LONG-BARS"}, {38, 2, "RPN"},     {39, 2, "360"},
      {39, 3, "RAD"},   {39, 4, "RCL"},       {39, 5, "STO"},     {39, 6, "BEG"},
      {39, 7, "BATTERY"}, {39, 8, "SHORT-BARS"}, {39, 9, "INPUT"},
  };
  for (const Case &c : cases) {
    LcdImage rows{};
    light(rows, c.segment, c.common);
    EXPECT_EQ(IndicatorNames(rows), std::vector<std::string>{c.name}) << "SEG" << c.segment << " COM" << c.common;
  }
  LcdImage all{};
  for (const Case &c : cases) light(all, c.segment, c.common);
  EXPECT_EQ(IndicatorNames(all).size(), 11U);
}

TEST(RenderLcd, ShowsDotsDigitsAndBothLinesDecoded) {
  LcdImage rows = textImage("WON!");
  const LcdImage number = numberImage({{-1, "-"}, {0, "3"}});
  for (std::size_t r = 0; r < rows.size(); ++r) rows[r] |= number[r];
  const std::string picture = RenderLcd(rows);
  EXPECT_NE(picture.find("|#...#..###..#...#.#"), std::string::npos) << picture;
  EXPECT_NE(picture.find("text:   \"WON!\""), std::string::npos) << picture;
  EXPECT_NE(picture.find("number: \"-3\""), std::string::npos) << picture;
  EXPECT_NE(picture.find("indicators: none"), std::string::npos) << picture;
}

// A dump as it comes off the pipe, written out by hand: COM0's low word
// 000000FF lights text column 41 (SEG0-SEG5) and SEG6-SEG7 (row 4, columns
// 0-1); its high word 00000080 is SEG39, the arrow.
TEST(ParseLcdDump, ReadsADumpWrittenByHand) {
  const std::string dump = "000000FF00000080" + std::string(144, '0');
  LcdImage parsed{};
  std::string error;
  ASSERT_TRUE(ParseLcdDump(dump, &parsed, &error)) << error;
  LcdImage expected{};
  expected[0] = 0x00000080000000FFULL;
  EXPECT_EQ(parsed, expected);
  EXPECT_EQ(IndicatorNames(parsed), std::vector<std::string>{"ARROW"});
  EXPECT_EQ(kLcdDumpDigits, dump.size());
}

TEST(ParseLcdDump, RoundTripsTheDumpOfTheEngine) {
  const LcdImage rows = drawn("Too Big", "-1.5E-10");
  char dump[kLcdDumpSize];
  FormatLcdDump(rows.data(), dump);
  LcdImage parsed{};
  std::string error;
  ASSERT_TRUE(ParseLcdDump(std::string(dump, kLcdDumpDigits), &parsed, &error)) << error;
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
    LcdImage rows{};
    std::string error;
    EXPECT_FALSE(ParseLcdDump(c.dump, &rows, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
