// Text line: pictures of whole texts, offsets, cuts and repetition, and the
// area of LCD memory the line may touch.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "graphics.h"
#include "lcd_picture.h"

namespace {

// One row of the table: the arguments of a DispChars call, the value it must return and the dots
// it must leave. The description goes into the failure messages and is handed to caseName.
struct TextCase {
  const char *text;
  // Columns of the text skipped at the left edge: 3 starts "WON!" at its fourth column, -10 leaves
  // ten blank columns before it.
  int offset;
  bool repeat;
  // With repeat this counts the whole passes skipped, so offset 26 over a pass of 25 columns gives
  // 1 and a negative offset gives 0. Without repeat it follows the offset: "WON!" gives 29 at -10,
  // 19 at 0 and 16 at 3.
  int result;
  const char *what;
  TextPicture picture;
};

// Each picture is 6 rows of 43 columns, '#' for a lit dot. The glyphs of "WON!" take 6 + 6 + 6 + 2
// = 20 columns and the blank after them 5, so a repeated pass is 25 wide. Offset 1000003 = 25 *
// 40000 + 3 therefore starts like offset 3, and 2147483647 = 25 * 85899345 + 22 shows the last 3
// blank columns before the next W. The literal "A\x01""B" is split because B is a hex digit and
// would otherwise join the escape.
const TextCase kTextCases[] = {
    {"Number?", 0, false, 37, "the start prompt",
     {"#...#............#...............###.......",
      "#...#............#..............#...#......",
      "##..#.#..#.####..###...##..#.##....#.......",
      "#.#.#.#..#.#.#.#.#..#.####.##.....#........",
      "#..##.#..#.#...#.#..#.#....#...............",
      "#...#..###.#...#.###...##..#......#........"}},
    {"Too Small", 0, false, 45, "cut at the right edge",
     {"#####.................###.............##..#",
      "..#..................#...#.............#...",
      "..#....##...##........##...####..###...#...",
      "..#...#..#.#..#.........#..#.#.#..###..#...",
      "..#...#..#.#..#......#...#.#...#.#..#..#...",
      "..#....##...##........###..#...#..###.###.#"}},
    {"Too Big", 0, false, 33, "too big",
     {"#####................####..................",
      "..#..................#...#.#..##...........",
      "..#....##...##.......####....#..#..........",
      "..#...#..#.#..#......#...#.#..###..........",
      "..#...#..#.#..#......#...#.#....#..........",
      "..#....##...##.......####..#.###..........."}},
    {"WON!", 0, false, 19, "won",
     {"#...#..###..#...#.#........................",
      "#...#.#...#.#...#.#........................",
      "#...#.#...#.##..#.#........................",
      "#.#.#.#...#.#.#.#.#........................",
      "##.##.#...#.#..##..........................",
      "#...#..###..#...#.#........................"}},
    {"", 0, false, 4, "empty text",
     {"...........................................",
      "...........................................",
      "...........................................",
      "...........................................",
      "...........................................",
      "..........................................."}},
    {"WON!", 20, false, 4, "offset to the NUL",
     {"...........................................",
      "...........................................",
      "...........................................",
      "...........................................",
      "...........................................",
      "..........................................."}},
    {"WON!", 25, false, 0, "offset past the text",
     {"...........................................",
      "...........................................",
      "...........................................",
      "...........................................",
      "...........................................",
      "..........................................."}},
    {"WON!", -10, false, 29, "negative offset",
     {"..........#...#..###..#...#.#..............",
      "..........#...#.#...#.#...#.#..............",
      "..........#...#.#...#.##..#.#..............",
      "..........#.#.#.#...#.#.#.#.#..............",
      "..........##.##.#...#.#..##................",
      "..........#...#..###..#...#.#.............."}},
    {"WON!", 3, false, 16, "first character cut on the left",
     {".#..###..#...#.#...........................",
      ".#.#...#.#...#.#...........................",
      ".#.#...#.##..#.#...........................",
      ".#.#...#.#.#.#.#...........................",
      "##.#...#.#..##.............................",
      ".#..###..#...#.#..........................."}},
    {"WON!", 0, true, 0, "repeated",
     {"#...#..###..#...#.#......#...#..###..#...#.",
      "#...#.#...#.#...#.#......#...#.#...#.#...#.",
      "#...#.#...#.##..#.#......#...#.#...#.##..#.",
      "#.#.#.#...#.#.#.#.#......#.#.#.#...#.#.#.#.",
      "##.##.#...#.#..##........##.##.#...#.#..##.",
      "#...#..###..#...#.#......#...#..###..#...#."}},
    {"WON!", 25, true, 1, "one whole pass skipped",
     {"#...#..###..#...#.#......#...#..###..#...#.",
      "#...#.#...#.#...#.#......#...#.#...#.#...#.",
      "#...#.#...#.##..#.#......#...#.#...#.##..#.",
      "#.#.#.#...#.#.#.#.#......#.#.#.#...#.#.#.#.",
      "##.##.#...#.#..##........##.##.#...#.#..##.",
      "#...#..###..#...#.#......#...#..###..#...#."}},
    {"WON!", 26, true, 1, "one pass and a column",
     {"...#..###..#...#.#......#...#..###..#...#.#",
      "...#.#...#.#...#.#......#...#.#...#.#...#.#",
      "...#.#...#.##..#.#......#...#.#...#.##..#.#",
      ".#.#.#...#.#.#.#.#......#.#.#.#...#.#.#.#.#",
      "#.##.#...#.#..##........##.##.#...#.#..##..",
      "...#..###..#...#.#......#...#..###..#...#.#"}},
    {"WON!", 1000003, true, 40000, "forty thousand passes",
     {".#..###..#...#.#......#...#..###..#...#.#..",
      ".#.#...#.#...#.#......#...#.#...#.#...#.#..",
      ".#.#...#.##..#.#......#...#.#...#.##..#.#..",
      ".#.#...#.#.#.#.#......#.#.#.#...#.#.#.#.#..",
      "##.#...#.#..##........##.##.#...#.#..##....",
      ".#..###..#...#.#......#...#..###..#...#.#.."}},
    {"WON!", INT_MIN, true, 0, "most negative offset",
     {"...........................................",
      "...........................................",
      "...........................................",
      "...........................................",
      "...........................................",
      "..........................................."}},
    {"A\x01""B", 0, false, 16, "control character as blank",
     {".###.......####............................",
      "#...#......#...#...........................",
      "#...#......####............................",
      "#####......#...#...........................",
      "#...#......#...#...........................",
      "#...#......####............................"}},
    {"\x80""\xa9""\xe9""\xff""", 0, false, 20, "bytes 128-255",
     {".....#...#..#...#..#.......................",
      "...#.###.#.................................",
      "..#..##..#..##..#..#.......................",
      ".#...###.#.####.#..#.......................",
      "#.#..#...#.#.....###.......................",
      "####..###...##.....#......................."}},
    {"<>`}", 0, false, 12, "glyphs touching the next",
     {"...##...#.##...............................",
      "..#..#..#..#...............................",
      ".#....#..#..#..............................",
      "#......#...#...............................",
      ".#....#...##...............................",
      "..#..#....................................."}},
    {"0000000000", 0, false, 44, "too long",
     {".###...###...###...###...###...###...###...",
      "#...#.#...#.#...#.#...#.#...#.#...#.#...#.#",
      "#..##.#..##.#..##.#..##.#..##.#..##.#..##.#",
      "#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#",
      "##..#.##..#.##..#.##..#.##..#.##..#.##..#.#",
      ".###...###...###...###...###...###...###..."}},
    {"WON!", -50, false, 44, "off the right edge",
     {"...........................................",
      "...........................................",
      "...........................................",
      "...........................................",
      "...........................................",
      "..........................................."}},
    {"", -50, false, 49, "empty, off the right edge",
     {"...........................................",
      "...........................................",
      "...........................................",
      "...........................................",
      "...........................................",
      "..........................................."}},
    {"Tallix", 2, true, 0, "repeat with cut first glyph",
     {"###......##..##..............#####......##.",
      "#.........#...#..#.............#.........#.",
      "#...###...#...#....#..#........#...###...#.",
      "#....###..#...#..#..##.........#....###..#.",
      "#...#..#..#...#..#..##.........#...#..#..#.",
      "#....###.###.###.#.#..#........#....###.###"}},
    {"WON!", 2147483647, true, 85899345, "largest offset",
     {"...#...#..###..#...#.#......#...#..###..#..",
      "...#...#.#...#.#...#.#......#...#.#...#.#..",
      "...#...#.#...#.##..#.#......#...#.#...#.##.",
      "...#.#.#.#...#.#.#.#.#......#.#.#.#...#.#.#",
      "...##.##.#...#.#..##........##.##.#...#.#..",
      "...#...#..###..#...#.#......#...#..###..#.."}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TextCase; without it a failing case would be printed as raw bytes.
void PrintTo(const TextCase &c, std::ostream *out) {
  *out << c.what << " (offset " << c.offset << (c.repeat ? ", repeated)" : ")");
}

// Holds no state; it only ties the tests to their parameter type. What a case needs on the LCD is
// set up in the test body.
class TextLine : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextLine, DrawsThePictureAndGivesTheResult) {
  const TextCase &c = GetParam();
  // Everything lit beforehand: the line must clear its own dots and leave
  // the number line and indicators alone.
  LcdImage before;
  // Forty ones, segments 0 to 39 of every common. Starting lit is what makes the '.' cells count:
  // a line that only set dots and never cleared them would pass on a blank LCD and fails here.
  before.fill(0xffffffffffULL);
  SetLcd(before);
  const int result = DispChars(c.text, c.offset, c.repeat);
  EXPECT_EQ(result, c.result) << c.what;
  // The expected image is the lit one with only the text dots replaced by the picture, so one
  // comparison covers both the drawn dots and everything around them.
  EXPECT_TRUE(SameLcd(WithTextLine(before, c.picture), CurrentLcd())) << c.what;
}

// GoogleTest wants names that are unique and made of letters, digits and underscores. The
// descriptions hold spaces and commas, so they can't serve as they are, and the index is passed
// along with them.
std::string caseName(const ::testing::TestParamInfo<TextCase> &info) {
  return CaseName(info.index, info.param.what);
}

// Every table row becomes a test of its own under the prefix Texts/TextLine, so a new row needs no
// further code and a single one can be picked with --gtest_filter.
INSTANTIATE_TEST_SUITE_P(Texts, TextLine, ::testing::ValuesIn(kTextCases), caseName);

// Three backgrounds, because a stray write shows only where it changes a dot: all dark reveals
// dots wrongly set, all lit reveals dots wrongly cleared, and the alternating bits offer both
// within one word.
TEST(TextLineArea, TouchesOnlyTheTextDots) {
  for (std::uint64_t pattern : {0ULL, ~0ULL, 0x5555555555555555ULL}) {
    LcdImage before;
    before.fill(pattern);
    SetLcd(before);
    DispChars("\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f", 0, true);  // checkerboard everywhere
    const LcdImage after = CurrentLcd();
    const LcdImage text = TextAreaMask();
    for (size_t c = 0; c < 10; ++c) {
      // Masks out the text dots on both sides, so this says nothing about what was drawn there;
      // the picture cases check that.
      EXPECT_EQ(after[c] & ~text[c], before[c] & ~text[c]) << "COM" << c;
    }
  }
}

// Lights one dot at a time on a blank LCD and expects exactly one bit in the whole image, so a dot
// that lands in the wrong place and a dot that lights a second one both fail.
TEST(TextLineArea, RowsEndUpOnTheirWiredSegments) {
  // Single dots through DispTextRows, at the corners of both wiring blocks.
  struct Dot {
    // Column and row of the dot in the text line, then the common and the segment bit it must
    // light.
    int x, k, common, segment;
  };
  // In these entries columns 0 to 32 put column x on segment x + 6 and row k on common (k + 6) %
  // 10, so {5, 3} lights COM9, segment 11. From column 33 the axes swap: row k goes to segment 5 -
  // k and column x to common (x - 31) % 10, so {41, 5} wraps round to COM0, segment 0. Columns 32
  // and 33 sit on either side of the change.
  const Dot dots[] = {
      {0, 0, 6, 6},  {32, 0, 6, 38}, {33, 0, 2, 5}, {42, 5, 1, 0}, {41, 5, 0, 0},
      {0, 4, 0, 6},  {0, 5, 1, 6},   {5, 3, 9, 11}, {37, 2, 6, 3}, {40, 0, 9, 5},
  };
  for (const Dot &d : dots) {
    SetLcd(LcdImage{});
    std::uint64_t rows[kTextRows] = {};
    // Bit x of a row is column x. The 1 has to be 64 bits wide, since columns go up to 42 and
    // shifting a 32-bit int that far is undefined.
    rows[d.k] = std::uint64_t{1} << d.x;
    DispTextRows(rows);
    LcdImage expected{};
    expected[static_cast<size_t>(d.common)] = std::uint64_t{1} << d.segment;
    EXPECT_TRUE(SameLcd(expected, CurrentLcd())) << "dot " << d.x << "," << d.k;
  }
}

// Columns 0 to 42 exist, so bits 43 to 63 must light nothing. If the wiring of the right block
// were simply carried on, column 43 would fall on (43 - 31) % 10 = COM2, the common of column 33,
// and show up as a false dot there.
TEST(TextLineArea, ColumnsBeyondTheDisplayAreDropped) {
  SetLcd(LcdImage{});
  std::uint64_t rows[kTextRows];
  for (auto &row : rows) row = ~std::uint64_t{0} << 43;
  DispTextRows(rows);
  EXPECT_TRUE(SameLcd(LcdImage{}, CurrentLcd()));
}

TEST(TextLineRepeat, HugeOffsetsMatchTheSamePhaseOfOnePass) {
  // "WON!" plus its blank is 25 columns: offset n*25 + r draws what r draws.
  const struct {
    // The first offset is 2147483625 + 22, exactly INT_MAX, so the expression still fits an int;
    // one more would overflow.
    int offset;
    int phase;
    int wraps;
  } cases[] = {{25 * 85899345 + 22, 22, 85899345}, {25 * 4000000, 0, 4000000}, {25 * 123457 + 1, 1, 123457}};
  for (const auto &c : cases) {
    DispChars("WON!", c.phase, true);
    const LcdImage reference = CurrentLcd();
    // Wipes the reference picture, so the second call has to draw it again and can't pass by
    // leaving the LCD as it was.
    SetLcd(LcdImage{});
    EXPECT_EQ(DispChars("WON!", c.offset, true), c.wraps);
    EXPECT_TRUE(SameLcd(reference, CurrentLcd())) << "offset " << c.offset;
  }
}

// The extremes: the largest offset with the shortest pass (the blank alone,
// 5 columns) and with a pass of 20005 columns ("WON!" 1000 times, 20
// columns each, and the blank): INT_MAX = 5 * 429496729 + 2
// = 20005 * 107347 + 6912.
TEST(TextLineRepeat, LargestOffsetWithTheShortestAndALongPass) {
  // Has to stay unchanged once the table below is built, because the table keeps the pointer from
  // c_str().
  std::string longText;
  for (int i = 0; i < 1000; ++i) longText += "WON!";
  // The empty text has only blank columns to show, so there the pass count is the telling check.
  // In the long text, phase 6912 = 345 * 20 + 12 lies past W and O, 6 columns each, and the
  // picture starts with an N.
  const struct {
    const char *text;
    int phase;
    int wraps;
  } cases[] = {{"", 2, 429496729}, {longText.c_str(), 6912, 107347}};
  for (const auto &c : cases) {
    SetLcd(LcdImage{});
    DispChars(c.text, c.phase, true);
    const LcdImage reference = CurrentLcd();
    SetLcd(LcdImage{});
    EXPECT_EQ(DispChars(c.text, INT_MAX, true), c.wraps);
    EXPECT_TRUE(SameLcd(reference, CurrentLcd())) << "text of " << std::strlen(c.text) << " bytes";
  }
}

// The font starts at character 32, so byte 255 belongs to entry 223; read as a signed char it
// would be -1 and give index -33.
TEST(TextLineBytes, HighBytesSelectTheUpperGlyphsNotNegativeOnes) {
  // 0xff is the last glyph; taken as signed it would index before the font.
  const char text[] = {static_cast<char>(0xff), 0};
  SetLcd(LcdImage{});
  // Entry 0 of a glyph is the columns it takes, and the result is one less, just as the 20 columns
  // of "WON!" give 19.
  EXPECT_EQ(DispChars(text, 0, false), Font[0xff - 32][0] - 1);
  const TextPicture picture = TextLineOf(CurrentLcd());
  for (int k = 0; k < 6; ++k) {
    for (int x = 0; x < 5; ++x) {
      // Entries 1 to 6 are the rows from the top, with bit 0 as the leftmost column: a row value
      // of 5 would appear as "#.#..".
      const bool lit = (Font[0xff - 32][1 + k] >> x) & 1U;
      EXPECT_EQ(picture[static_cast<size_t>(k)][static_cast<size_t>(x)], lit ? '#' : '.') << x << "," << k;
    }
  }
}

}  // namespace
