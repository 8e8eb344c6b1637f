// Number line: sign, twelve mantissa digits with point and comma, exponent
// sign and three exponent digits, positions -1 to 15 from left to right.
#include "graphics.h"

// {SEG, COM} of top, upper left, upper right, middle, lower left, lower
// right, bottom, point and comma tail. The glass wiring differs from position
// to position, so this is a table rather than a formula.
constexpr std::int8_t DigitSegments[kNumberPositions][kDigitElements][2] = {
    {{-1, -1}, {-1, -1}, {-1, -1}, {6, 5}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}},  // -1
    {{7, 2}, {6, 2}, {8, 2}, {7, 3}, {6, 3}, {7, 4}, {6, 4}, {8, 5}, {7, 5}},  // 0
    {{9, 2}, {8, 3}, {10, 3}, {9, 3}, {8, 4}, {10, 4}, {9, 4}, {10, 5}, {9, 5}},  // 1
    {{11, 2}, {10, 2}, {12, 2}, {11, 3}, {11, 4}, {12, 3}, {11, 5}, {12, 4}, {12, 5}},  // 2
    {{14, 2}, {13, 2}, {14, 3}, {13, 3}, {13, 4}, {14, 4}, {13, 5}, {15, 4}, {14, 5}},  // 3
    {{16, 2}, {15, 2}, {17, 2}, {16, 3}, {15, 3}, {16, 4}, {15, 5}, {17, 5}, {16, 5}},  // 4
    {{18, 2}, {17, 3}, {19, 3}, {18, 3}, {17, 4}, {19, 4}, {18, 4}, {19, 5}, {18, 5}},  // 5
    {{20, 2}, {19, 2}, {21, 2}, {20, 3}, {20, 4}, {21, 3}, {20, 5}, {21, 4}, {21, 5}},  // 6
    {{23, 2}, {22, 2}, {23, 3}, {22, 3}, {22, 4}, {23, 4}, {22, 5}, {24, 4}, {23, 5}},  // 7
    {{25, 2}, {24, 2}, {26, 2}, {25, 3}, {24, 3}, {25, 4}, {24, 5}, {26, 5}, {25, 5}},  // 8
    {{27, 2}, {26, 3}, {28, 3}, {27, 3}, {26, 4}, {28, 4}, {27, 4}, {28, 5}, {27, 5}},  // 9
    {{29, 2}, {28, 2}, {30, 2}, {29, 3}, {29, 4}, {30, 3}, {29, 5}, {30, 4}, {30, 5}},  // 10
    {{32, 2}, {31, 2}, {32, 3}, {31, 3}, {31, 4}, {32, 4}, {31, 5}, {33, 5}, {32, 5}},  // 11
    {{-1, -1}, {-1, -1}, {-1, -1}, {33, 3}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}},  // 12
    {{34, 2}, {33, 2}, {34, 3}, {34, 4}, {33, 4}, {35, 5}, {34, 5}, {-1, -1}, {-1, -1}},  // 13
    {{36, 2}, {35, 2}, {36, 3}, {35, 3}, {35, 4}, {36, 4}, {36, 5}, {-1, -1}, {-1, -1}},  // 14
    {{38, 3}, {37, 2}, {38, 4}, {37, 3}, {37, 4}, {38, 5}, {37, 5}, {-1, -1}, {-1, -1}},  // 15
};

const std::uint16_t DigitPatterns[12] = {
    0x77, 0x24, 0x5d, 0x6d, 0x2e, 0x6b, 0x7b, 0x25, 0x7f, 0x6f,  // 0-9
    0x08,                                                        // -
    0x40,                                                        // _
};

namespace {

constexpr int kPositionBlank = 0;
constexpr int kExponentSign = 12;
constexpr int kPastEnd = kNumberLastPosition + 1;

// The number line's segments lie on commons 2-5. Its bits are gathered per
// common as 32-bit halves (low: SEG0-31) and written once per line: the
// board's core has no 64-bit shift of its own.
constexpr int kFirstCommon = 2;
constexpr int kCommons = 4;

struct LineBits {
  std::uint32_t bits[kCommons][2];
};

constexpr bool onNumberCommons() {
  for (const auto &position : DigitSegments) {
    for (const auto &element : position) {
      if (element[0] >= 0 && (element[1] < kFirstCommon || element[1] >= kFirstCommon + kCommons)) return false;
    }
  }
  return true;
}
static_assert(onNumberCommons(), "number line commons");

// No two elements share a segment, so positions can be written in any order.
constexpr bool elementsDistinct() {
  for (int a = 0; a < kNumberPositions * kDigitElements; ++a) {
    const auto *first = DigitSegments[a / kDigitElements][a % kDigitElements];
    for (int b = a + 1; b < kNumberPositions * kDigitElements; ++b) {
      const auto *second = DigitSegments[b / kDigitElements][b % kDigitElements];
      if (first[0] >= 0 && first[0] == second[0] && first[1] == second[1]) return false;
    }
  }
  return true;
}
static_assert(elementsDistinct(), "number line elements");

// The elements of one position whose flag bit is set.
constexpr void addElements(LineBits &line, int position, std::uint32_t flags) {
  const auto &elements = DigitSegments[position - kNumberFirstPosition];
  for (int i = 0; flags != 0; ++i, flags >>= 1) {
    const int segment = elements[i][0];
    if ((flags & 1) == 0 || segment < 0) continue;
    line.bits[elements[i][1] - kFirstCommon][segment >> 5] |= 1u << (segment & 31);
  }
}

constexpr std::uint32_t kAllElements = (1u << kDigitElements) - 1;

constexpr LineBits wholeLine() {
  LineBits line{};
  for (int p = kNumberFirstPosition; p <= kNumberLastPosition; ++p) addElements(line, p, kAllElements);
  return line;
}
constexpr LineBits kWholeLine = wholeLine();

// The segments of owned take their state from lit; all others stay.
void writeLine(const LineBits &owned, const LineBits &lit) {
  for (int c = 0; c < kCommons; ++c) {
    std::uint64_t &word = LcdMemory[kFirstCommon + c];
    const std::uint64_t mask = owned.bits[c][0] | std::uint64_t{owned.bits[c][1]} << 32;
    const std::uint64_t on = lit.bits[c][0] | std::uint64_t{lit.bits[c][1]} << 32;
    word = (word & ~mask) | on;
  }
}

bool onLine(int position) { return position >= kNumberFirstPosition && position <= kNumberLastPosition; }

std::uint32_t flagsOf(char c, int mark) {
  std::uint32_t flags = DigitPattern(c);
  if (mark == 1) flags |= kPointFlags;
  if (mark == 2) flags |= kCommaFlags;
  return flags;
}

int markOf(char next) {
  if (next == '.') return 1;
  if (next == ',') return 2;
  return 0;
}

// Counts positions but stops past the line, so an endless text cannot
// overflow the counter.
int advance(int position) { return position < kPastEnd ? position + 1 : kPastEnd; }

}  // namespace

std::uint16_t DigitPattern(char c) {
  if (c >= '0' && c <= '9') return DigitPatterns[c - '0'];
  if (c == '-') return DigitPatterns[10];
  if (c == '_') return DigitPatterns[11];
  return kPositionBlank;
}

void DispDigit(int position, char c, int mark) {
  if (!onLine(position)) return;
  LineBits owned{};
  LineBits lit{};
  addElements(owned, position, kAllElements);
  addElements(lit, position, flagsOf(c, mark));
  writeLine(owned, lit);
}

// Every position is written once, blank where the text leaves it, so the
// line's bits are gathered and written together.
void DispNumber(const char *text) {
  LineBits lit{};
  if (*text == '-') {
    addElements(lit, kNumberFirstPosition, flagsOf('-', 0));
    ++text;
  }
  int position = 0;
  while (*text != '\0') {
    if (*text == 'E') {
      if (position < kExponentSign) position = kExponentSign;
      ++text;
      if (*text == '-') {
        if (onLine(position)) addElements(lit, position, flagsOf('-', 0));
        ++text;
      }
    } else {
      const char c = *text++;
      const int mark = markOf(*text);
      if (mark != 0) ++text;
      if (onLine(position)) addElements(lit, position, flagsOf(c, mark));
    }
    position = advance(position);
  }
  writeLine(kWholeLine, lit);
}
