// Number line: texts with sign, point, comma and exponent, single positions,
// and the area of LCD memory the line may touch.
#include <gtest/gtest.h>

#include <bitset>
#include <sstream>
#include <string>

#include "graphics.h"
#include "lcd_picture.h"

namespace {

// Flags of the characters, as the glass shows them.
constexpr std::uint16_t k0 = 0x77, k1 = 0x24, k2 = 0x5d, k3 = 0x6d, k4 = 0x2e, k5 = 0x6b, k6 = 0x7b,
                        k7 = 0x25, k8 = 0x7f, k9 = 0x6f, kMinus = 0x08, kUnder = 0x40, kPoint = 0x80,
                        kComma = 0x180;

// Positions left out at the end of the list are zero, so they are expected to be dark.
struct NumberCase {
  const char *text;
  NumberFlags shown;  // index 0 is the sign, index p + 1 position p
};

// A leading minus goes to the sign position, and E jumps to the exponent: in "-12.5E-3" the second
// minus lands at index 13 and the 3 at index 14. A point or comma joins the digit before it. A
// second E leaves a blank place, as does a lower-case e. Of twenty digits the first sixteen are
// used; the 3 that falls on position 12 shows as a bar.
const NumberCase kNumberCases[] = {
    {"0", {0, k0}},
    {"", {}},
    {"4294967295", {0, k4, k2, k9, k4, k9, k6, k7, k2, k9, k5}},
    {"-12.5E-3", {kMinus, k1, k2 | kPoint, k5, 0, 0, 0, 0, 0, 0, 0, 0, 0, kMinus, k3}},
    {"1,000", {0, k1 | kComma, k0, k0, k0}},
    {"1E5", {0, k1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, k5}},
    {".5", {0, 0, k5}},
    {"..5", {0, kPoint, k5}},
    {"1.,", {0, k1 | kPoint, 0}},
    // Positions 12-15 have no point; 12 has only its middle bar.
    {"12345678901234567890", {0, k1, k2, k3, k4, k5, k6, k7, k8, k9, k0, k1, k2, kMinus, k4, k5, k6}},
    {"8.8.8.8.8.8.8.8.8.8.8.8.8.8.8.8.",
     {0, k8 | kPoint, k8 | kPoint, k8 | kPoint, k8 | kPoint, k8 | kPoint, k8 | kPoint, k8 | kPoint,
      k8 | kPoint, k8 | kPoint, k8 | kPoint, k8 | kPoint, k8 | kPoint, kMinus, k8, k8, k8}},
    {"1-_", {0, k1, kMinus, kUnder}},
    {"-", {kMinus}},
    {"--", {kMinus, kMinus}},
    {"E-", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kMinus}},
    {"1E2E3", {0, k1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, k2, 0, k3}},
    {"1e5", {0, k1, 0, k5}},
    {"-8E-", {kMinus, k8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kMinus}},
    {"A b", {}},
};

// GoogleTest finds this function by its name and prints the case with it; the quotes make an empty
// text visible.
void PrintTo(const NumberCase &c, std::ostream *out) { *out << '"' << c.text << '"'; }

class NumberLine : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberLine, ShowsTheText) {
  const NumberCase &c = GetParam();
  LcdImage before;
  before.fill(0xffffffffffULL);  // every position lit: each must be rewritten
  SetLcd(before);
  DispNumber(c.text);
  // The expected image is the fully lit one with just the number line replaced, so the text dots
  // and indicators must also stay lit.
  EXPECT_TRUE(SameLcd(WithNumberLine(before, c.shown), CurrentLcd())) << '"' << c.text << '"';
}

std::string caseName(const ::testing::TestParamInfo<NumberCase> &info) {
  // The index is needed because texts such as "1-_" and "1.," turn into the same characters.
  return CaseName(info.index, info.param.text);
}

INSTANTIATE_TEST_SUITE_P(Texts, NumberLine, ::testing::ValuesIn(kNumberCases), caseName);

TEST(NumberLineDigit, PositionsOutsideTheLineChangeNothing) {
  // -2 and 16 are the first positions beyond the two ends, -1 and 15.
  for (int position : {-2, 16, -1000, 1000}) {
    LcdImage before;
    before.fill(0x123456789aULL);
    SetLcd(before);
    DispDigit(position, '8', 2);
    EXPECT_TRUE(SameLcd(before, CurrentLcd())) << position;
  }
}

// A mark is shown where the position has that element: 13 has no point, so '7' with mark 1 is a
// plain 7. An unknown character such as 'x' leaves the bars dark but still gets its point, and
// mark 3 adds nothing.
TEST(NumberLineDigit, MarksOnlyWhereThePositionHasThem) {
  const struct {
    int position;
    char c;
    int mark;
    std::uint16_t shown;
  } cases[] = {
      {13, '7', 1, k7},       {12, '8', 2, kMinus}, {-1, '8', 1, kMinus},  {11, ' ', 2, kComma},
      {0, '9', 3, k9},        {5, '_', 0, kUnder},  {15, '4', 2, k4},      {7, 'x', 1, kPoint},
  };
  for (const auto &c : cases) {
    SetLcd(LcdImage{});
    DispDigit(c.position, c.c, c.mark);
    NumberFlags shown{};
    // Flags start at position -1, so the index is one higher than the position.
    shown[static_cast<size_t>(c.position + 1)] = c.shown;
    EXPECT_TRUE(SameLcd(WithNumberLine(LcdImage{}, shown), CurrentLcd()))
        << "position " << c.position << " '" << c.c << "' mark " << c.mark;
  }
}

TEST(NumberLineArea, TouchesOnlyTheNumberSegments) {
  LcdImage before;
  // All 64 bits are set, including those above segment 39, so the check also covers bits that
  // belong to no segment.
  before.fill(~0ULL);
  SetLcd(before);
  DispNumber("");
  const LcdImage number = NumberAreaMask();
  for (size_t c = 0; c < 10; ++c) EXPECT_EQ(CurrentLcd()[c], before[c] & ~number[c]) << "COM" << c;
}

TEST(LcdLayout, AreasPartitionTheFourHundredSegments) {
  // The number line is COM2-COM5 on SEG6-SEG37 plus SEG38 below COM2.
  LcdImage number{};
  // 32 ones moved up by six cover SEG6 to SEG37. Four commons of 32 plus the three bits added next
  // make 131 segments.
  for (size_t c = 2; c <= 5; ++c) number[c] = ((std::uint64_t{1} << 32) - 1) << 6;
  for (size_t c = 3; c <= 5; ++c) number[c] |= std::uint64_t{1} << 38;
  EXPECT_TRUE(SameLcd(number, NumberAreaMask()));

  const LcdImage text = TextAreaMask(), indicators = IndicatorMask();
  size_t total = 0;
  for (size_t c = 0; c < 10; ++c) {
    EXPECT_EQ(text[c] & number[c], 0U);
    EXPECT_EQ(text[c] & indicators[c], 0U);
    EXPECT_EQ(number[c] & indicators[c], 0U);
    // Together with the three overlap checks this gives each of the 40 segments on a common to
    // exactly one area.
    EXPECT_EQ(text[c] | number[c] | indicators[c], (std::uint64_t{1} << 40) - 1) << "COM" << c;
    total += std::bitset<64>(text[c]).count();
  }
  // Six rows of 43 dots. A smaller total would mean that two dots share an address.
  EXPECT_EQ(total, 258U);
}

TEST(LcdLayout, DigitSegmentsNameEachNumberSegmentOnce) {
  int uses[10][40] = {};
  int elements = 0;
  for (const auto &position : DigitSegments) {
    for (const auto &element : position) {
      if (element[0] < 0) {
        // A missing element must have -1 in both fields, not just in the segment.
        EXPECT_EQ(element[1], -1);
        continue;
      }
      ++uses[element[1]][element[0]];
      ++elements;
    }
  }
  // The same 131 as in the area test above; with no segment used twice, the table covers the whole
  // number area.
  EXPECT_EQ(elements, 131);
  for (const auto &common : uses) {
    for (int count : common) EXPECT_LE(count, 1);
  }
  // Spot checks against the glass wiring.
  EXPECT_EQ(DigitSegments[0][ElementMiddle][0], 6);  // sign: SEG6/COM5
  EXPECT_EQ(DigitSegments[0][ElementMiddle][1], 5);
  // The leading 1 skips the sign entry: position p is found at index p + 1.
  EXPECT_EQ(DigitSegments[1 + 2][ElementLowerRight][0], 12);  // position 2: 12/3
  EXPECT_EQ(DigitSegments[1 + 2][ElementLowerRight][1], 3);
  EXPECT_EQ(DigitSegments[1 + 15][ElementTop][0], 38);  // position 15: 38/3
  EXPECT_EQ(DigitSegments[1 + 15][ElementTop][1], 3);
}


// The glass wiring, SEG/COM per element in the order top, upper left, upper
// right, middle, lower left, lower right, bottom, point, comma tail; "-" where
// the position has no such element. Kept apart from the driver's own table so
// that a swapped or mistyped element shows up as a wrong picture.
const char *const kWiring[17] = {
    "-    -    -    6/5  -    -    -    -    -",     // sign
    "7/2  6/2  8/2  7/3  6/3  7/4  6/4  8/5  7/5",   // 0
    "9/2  8/3  10/3 9/3  8/4  10/4 9/4  10/5 9/5",   // 1
    "11/2 10/2 12/2 11/3 11/4 12/3 11/5 12/4 12/5",  // 2
    "14/2 13/2 14/3 13/3 13/4 14/4 13/5 15/4 14/5",  // 3
    "16/2 15/2 17/2 16/3 15/3 16/4 15/5 17/5 16/5",  // 4
    "18/2 17/3 19/3 18/3 17/4 19/4 18/4 19/5 18/5",  // 5
    "20/2 19/2 21/2 20/3 20/4 21/3 20/5 21/4 21/5",  // 6
    "23/2 22/2 23/3 22/3 22/4 23/4 22/5 24/4 23/5",  // 7
    "25/2 24/2 26/2 25/3 24/3 25/4 24/5 26/5 25/5",  // 8
    "27/2 26/3 28/3 27/3 26/4 28/4 27/4 28/5 27/5",  // 9
    "29/2 28/2 30/2 29/3 29/4 30/3 29/5 30/4 30/5",  // 10
    "32/2 31/2 32/3 31/3 31/4 32/4 31/5 33/5 32/5",  // 11
    "-    -    -    33/3 -    -    -    -    -",     // exponent sign
    "34/2 33/2 34/3 34/4 33/4 35/5 34/5 -    -",     // 13
    "36/2 35/2 36/3 35/3 35/4 36/4 36/5 -    -",     // 14
    "38/3 37/2 38/4 37/3 37/4 38/5 37/5 -    -",     // 15
};

// Raw LCD words with the elements of flags lit at one position, from kWiring.
LcdImage wiredImage(int position, std::uint16_t flags) {
  LcdImage image{};
  std::istringstream row(kWiring[position + 1]);
  std::string element;
  // e moves on for skipped elements too, which keeps the columns of the row in step with the flag
  // bits. For position 0 with just bit 0 set, "7/2" lights segment 7 on common 2.
  for (int e = 0; row >> element; ++e) {
    if (element == "-" || ((flags >> e) & 1U) == 0) continue;
    const size_t slash = element.find('/');
    const int segment = std::stoi(element.substr(0, slash));
    const int common = std::stoi(element.substr(slash + 1));
    image[static_cast<size_t>(common)] |= std::uint64_t{1} << segment;
  }
  return image;
}

// Draws 13 characters with 3 marks at 17 positions, 663 pictures, and checks each against the
// wiring text instead of DigitSegments. The NumberLineOf() and WithNumberLine() helpers read the
// driver's table themselves, so they would agree with a mistake in it.
TEST(NumberLineWiring, EveryCharacterLightsItsWiredSegments) {
  const struct {
    char c;
    std::uint16_t flags;
  } characters[] = {{'0', k0}, {'1', k1}, {'2', k2}, {'3', k3}, {'4', k4}, {'5', k5}, {'6', k6},
                    {'7', k7}, {'8', k8}, {'9', k9}, {'-', kMinus}, {'_', kUnder}, {' ', 0}};
  for (int position = -1; position <= 15; ++position) {
    for (const auto &ch : characters) {
      for (int mark = 0; mark <= 2; ++mark) {
        SetLcd(LcdImage{});
        DispDigit(position, ch.c, mark);
        // The full flags are passed even where a position lacks some elements; wiredImage() drops
        // those at the "-" entries. An '8' at position 12 thus comes down to SEG33/COM3.
        const std::uint16_t flags = static_cast<std::uint16_t>(
            ch.flags | (mark == 1 ? kPoint : 0) | (mark == 2 ? kComma : 0));
        EXPECT_TRUE(SameLcd(wiredImage(position, flags), CurrentLcd()))
            << "position " << position << " '" << ch.c << "' mark " << mark;
      }
    }
  }
}

}  // namespace
