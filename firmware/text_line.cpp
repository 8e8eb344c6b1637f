// Dot-matrix text line: 43 columns by 6 rows in a proportional font.
#include "graphics.h"

namespace {

constexpr int kBlankCode = 32;  // also measures and draws codes below 32 and NUL
constexpr int kTooWide = 44;    // result when characters were left undrawn

constexpr std::uint64_t kRowBlockMask = ((std::uint64_t{1} << kTextRowBlockColumns) - 1) << kTextRowBlockFirstLine;
constexpr std::uint64_t kColumnBlockMask = (std::uint64_t{1} << (kTextColumnBlockLastLine + 1)) - 1;

const std::uint8_t *glyphOf(const char *c) {
  const auto code = static_cast<unsigned char>(*c);
  return Font[(code < kBlankCode ? kBlankCode : code) - kFirstGlyph];
}

int widthOf(const char *c) { return glyphOf(c)[0]; }

// Width of one pass of the repeated text, its characters plus the NUL
// blank, or some width above limit when the pass is wider than that: the sum
// never passes limit by more than one glyph, so it cannot overflow, however
// long the text.
std::uint32_t passWidth(const char *text, std::uint32_t limit) {
  std::uint32_t width = 0;
  for (const char *c = text;; ++c) {
    width += static_cast<std::uint32_t>(widthOf(c));
    if (*c == '\0' || width > limit) return width;
  }
}

// Dots (at most 7 bits) ORed into a row at column x (-6 to 43), with 32-bit
// shifts only: the board's core has no 64-bit shift of its own.
void orDots(std::uint64_t &row, std::uint32_t dots, long long x) {
  if (x < 0) {
    row |= dots >> -x;
  } else if (x >= 32) {
    row |= std::uint64_t{dots << (x - 32)} << 32;
  } else if (x == 0) {
    row |= dots;
  } else {
    row |= std::uint64_t{dots << x} | std::uint64_t{dots >> (32 - x)} << 32;
  }
}

void drawGlyph(std::uint64_t rows[kTextRows], const char *c, long long x) {
  const std::uint8_t *glyph = glyphOf(c);
  for (int k = 0; k < kTextRows; ++k) orDots(rows[k], glyph[1 + k], x);
}

}  // namespace

// Result: with repeat, how many whole passes of text and blank the offset
// skipped; without, 44 when characters were left undrawn, otherwise the last
// column of the last character's advance (0 when the offset skipped past the
// whole text, which then draws an empty line).
int DispChars(const char *text, int offset, bool repeat) {
  std::uint64_t rows[kTextRows] = {};
  int wraps = 0;
  const char *c = text;
  long long a = offset;

  if (repeat && a > 0) {
    // Whole passes are skipped arithmetically so the cost does not grow with
    // the offset. A pass that ends exactly at the offset stops the skip at
    // the start of the text, as stepping through it would.
    // 32-bit unsigned: a is 1 to 2^31 - 1 and the pass at most a + 1 glyph.
    const auto skip = static_cast<std::uint32_t>(a);
    const std::uint32_t pass = passWidth(text, skip);
    const std::uint32_t passes = skip / pass;
    wraps = static_cast<int>(passes);
    a = static_cast<long long>(skip - passes * pass);
  }
  while (a > 0) {
    const int w = widthOf(c);
    if (a - w < 0) break;
    if (*c == '\0') {
      if (!repeat) {
        DispTextRows(rows);
        return 0;
      }
      ++wraps;
      c = text;
    } else {
      ++c;
    }
    a -= w;
  }

  long long x = -a;
  for (;;) {
    if (x > kTextColumns) break;
    drawGlyph(rows, c, x);
    x += widthOf(c);
    if (repeat) {
      c = (*c == '\0') ? text : c + 1;
    } else {
      if (*c == '\0') break;
      ++c;
      if (*c == '\0') break;
    }
  }
  DispTextRows(rows);
  if (repeat) return wraps;
  if (*c != '\0') return kTooWide;
  return static_cast<int>(x - 1);
}

void DispTextRows(const std::uint64_t rows[kTextRows]) {
  for (int k = 0; k < kTextRows; ++k) {
    std::uint64_t &word = LcdMemory[kTextRowCommon[k]];
    word = (word & ~kRowBlockMask) | ((rows[k] << kTextRowBlockFirstLine) & kRowBlockMask);
  }
  // Columns 33-42 all lie in the high halves of the rows.
  static_assert(kTextRowBlockColumns > 32, "the column block lies in the rows' high halves");
  std::uint32_t high[kTextRows];
  for (int k = 0; k < kTextRows; ++k) high[k] = static_cast<std::uint32_t>(rows[k] >> 32);
  for (int x = kTextColumns - 1; x >= kTextRowBlockColumns; --x) {
    std::uint32_t column = 0;
    for (int k = 0; k < kTextRows; ++k) {
      column |= ((high[k] >> (x - 32)) & 1U) << (kTextColumnBlockLastLine - k);
    }
    std::uint64_t &word = LcdMemory[kTextColumnCommon[x - kTextRowBlockColumns]];
    word = (word & ~kColumnBlockMask) | column;
  }
}
