// Number line: texts with sign, point, comma and exponent, single positions,
// and the area of LCD memory the line may touch.
#include <gtest/gtest.h>

#include <bitset>
#include <string>

#include "graphics.h"
#include "lcd_picture.h"

namespace {

// Flags of the characters, as the glass shows them.
constexpr std::uint16_t k0 = 0x77, k1 = 0x24, k2 = 0x5d, k3 = 0x6d, k4 = 0x2e, k5 = 0x6b, k6 = 0x7b,
                        k7 = 0x25, k8 = 0x7f, k9 = 0x6f, kMinus = 0x08, kUnder = 0x40, kPoint = 0x80,
                        kComma = 0x180;

struct NumberCase {
  const char *text;
  NumberFlags shown;  // index 0 is the sign, index p + 1 position p
};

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

void PrintTo(const NumberCase &c, std::ostream *out) { *out << '"' << c.text << '"'; }

class NumberLine : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberLine, ShowsTheText) {
  const NumberCase &c = GetParam();
  LcdImage before;
  before.fill(0xffffffffffULL);  // every position lit: each must be rewritten
  SetLcd(before);
  DispNumber(c.text);
  EXPECT_TRUE(SameLcd(WithNumberLine(before, c.shown), CurrentLcd())) << '"' << c.text << '"';
}

std::string caseName(const ::testing::TestParamInfo<NumberCase> &info) {
  return CaseName(info.index, info.param.text);
}

INSTANTIATE_TEST_SUITE_P(Texts, NumberLine, ::testing::ValuesIn(kNumberCases), caseName);

TEST(NumberLineDigit, PositionsOutsideTheLineChangeNothing) {
  for (int position : {-2, 16, -1000, 1000}) {
    LcdImage before;
    before.fill(0x123456789aULL);
    SetLcd(before);
    DispDigit(position, '8', 2);
    EXPECT_TRUE(SameLcd(before, CurrentLcd())) << position;
  }
}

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
    shown[static_cast<size_t>(c.position + 1)] = c.shown;
    EXPECT_TRUE(SameLcd(WithNumberLine(LcdImage{}, shown), CurrentLcd()))
        << "position " << c.position << " '" << c.c << "' mark " << c.mark;
  }
}

TEST(NumberLineArea, TouchesOnlyTheNumberSegments) {
  LcdImage before;
  before.fill(~0ULL);
  SetLcd(before);
  DispNumber("");
  const LcdImage number = NumberAreaMask();
  for (size_t c = 0; c < 10; ++c) EXPECT_EQ(CurrentLcd()[c], before[c] & ~number[c]) << "COM" << c;
}

TEST(LcdLayout, AreasPartitionTheFourHundredSegments) {
  // The number line is COM2-COM5 on SEG6-SEG37 plus SEG38 below COM2.
  LcdImage number{};
  for (size_t c = 2; c <= 5; ++c) number[c] = ((std::uint64_t{1} << 32) - 1) << 6;
  for (size_t c = 3; c <= 5; ++c) number[c] |= std::uint64_t{1} << 38;
  EXPECT_TRUE(SameLcd(number, NumberAreaMask()));

  const LcdImage text = TextAreaMask(), indicators = IndicatorMask();
  size_t total = 0;
  for (size_t c = 0; c < 10; ++c) {
    EXPECT_EQ(text[c] & number[c], 0U);
    EXPECT_EQ(text[c] & indicators[c], 0U);
    EXPECT_EQ(number[c] & indicators[c], 0U);
    EXPECT_EQ(text[c] | number[c] | indicators[c], (std::uint64_t{1} << 40) - 1) << "COM" << c;
    total += std::bitset<64>(text[c]).count();
  }
  EXPECT_EQ(total, 258U);
}

TEST(LcdLayout, DigitSegmentsNameEachNumberSegmentOnce) {
  int uses[10][40] = {};
  int elements = 0;
  for (const auto &position : DigitSegments) {
    for (const auto &element : position) {
      if (element[0] < 0) {
        EXPECT_EQ(element[1], -1);
        continue;
      }
      ++uses[element[1]][element[0]];
      ++elements;
    }
  }
  EXPECT_EQ(elements, 131);
  for (const auto &common : uses) {
    for (int count : common) EXPECT_LE(count, 1);
  }
  // Spot checks against the glass wiring.
  EXPECT_EQ(DigitSegments[0][ElementMiddle][0], 6);  // sign: SEG6/COM5
  EXPECT_EQ(DigitSegments[0][ElementMiddle][1], 5);
  EXPECT_EQ(DigitSegments[1 + 2][ElementLowerRight][0], 12);  // position 2: 12/3
  EXPECT_EQ(DigitSegments[1 + 2][ElementLowerRight][1], 3);
  EXPECT_EQ(DigitSegments[1 + 15][ElementTop][0], 38);  // position 15: 38/3
  EXPECT_EQ(DigitSegments[1 + 15][ElementTop][1], 3);
}

}  // namespace
