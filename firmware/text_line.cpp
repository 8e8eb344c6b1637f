// Dot-matrix text line: 43 columns by 6 rows in a proportional font.
#include "graphics.h"

namespace {

constexpr int kTooWide = 44;    // result when characters were left undrawn

constexpr std::uint64_t kRowBlockMask = ((std::uint64_t{1} << kTextRowBlockColumns) - 1) << kTextRowBlockFirstLine;
constexpr std::uint64_t kColumnBlockMask = (std::uint64_t{1} << (kTextColumnBlockLastLine + 1)) - 1;

int widthOf(const char *c) { return GlyphWidth(static_cast<unsigned char>(*c)); }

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

// The text bitmap while it is drawn, as 32-bit halves (low: columns 0-31):
// the board's core has no 64-bit shift of its own.
struct Halves {
  std::uint32_t low[kTextRows];
  std::uint32_t high[kTextRows];
};

// Draws the glyph of *c at column x (-6 to 43); returns its width.
int drawGlyph(Halves &bitmap, const char *c, int x) {
  const TGlyph glyph = GlyphOf(static_cast<unsigned char>(*c));
  std::uint32_t packed = glyph.rows;
  std::uint32_t sixth = glyph.sixthColumn;
  for (int k = 0; k < kTextRows; ++k, packed >>= 5, sixth >>= 1) {
    const std::uint32_t dots = (packed & 0x1Fu) | (sixth & 1u) << 5;
    if (x < 0) {
      bitmap.low[k] |= dots >> -x;
    } else if (x >= 32) {
      bitmap.high[k] |= dots << (x - 32);
    } else {
      bitmap.low[k] |= dots << x;
      if (x != 0) bitmap.high[k] |= dots >> (32 - x);
    }
  }
  return glyph.width;
}

void drawBitmap(const Halves &bitmap) {
  std::uint64_t rows[kTextRows];
  for (int k = 0; k < kTextRows; ++k) rows[k] = bitmap.low[k] | std::uint64_t{bitmap.high[k]} << 32;
  DispTextRows(rows);
}

}  // namespace

// Result: with repeat, how many whole passes of text and blank the offset
// skipped; without, 44 when characters were left undrawn, otherwise the last
// column of the last character's advance (0 when the offset skipped past the
// whole text, which then draws an empty line).
int DispChars(const char *text, int offset, bool repeat) {
  Halves bitmap{};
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
        drawBitmap(bitmap);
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
    x += drawGlyph(bitmap, c, static_cast<int>(x));
    if (repeat) {
      c = (*c == '\0') ? text : c + 1;
    } else {
      if (*c == '\0') break;
      ++c;
      if (*c == '\0') break;
    }
  }
  drawBitmap(bitmap);
  if (repeat) return wraps;
  if (*c != '\0') return kTooWide;
  return static_cast<int>(x - 1);
}

void DispTextRows(const std::uint64_t rows[kTextRows]) {
  for (int k = 0; k < kTextRows; ++k) {
    std::uint64_t &word = LcdMemory[kTextRowCommon[k]];
    word = (word & ~kRowBlockMask) | ((rows[k] << kTextRowBlockFirstLine) & kRowBlockMask);
  }
  // Columns 33-42 all lie in the high halves of the rows; each column takes
  // one bit from every row, row 0 highest.
  static_assert(kTextRowBlockColumns > 32, "the column block lies in the rows' high halves");
  static_assert(kTextColumnBlockLastLine == kTextRows - 1, "row 0 on the highest line");
  static_assert(kTextRows == 6, "six rows, one local each");
  std::uint32_t h0 = static_cast<std::uint32_t>(rows[0] >> kTextRowBlockColumns);
  std::uint32_t h1 = static_cast<std::uint32_t>(rows[1] >> kTextRowBlockColumns);
  std::uint32_t h2 = static_cast<std::uint32_t>(rows[2] >> kTextRowBlockColumns);
  std::uint32_t h3 = static_cast<std::uint32_t>(rows[3] >> kTextRowBlockColumns);
  std::uint32_t h4 = static_cast<std::uint32_t>(rows[4] >> kTextRowBlockColumns);
  std::uint32_t h5 = static_cast<std::uint32_t>(rows[5] >> kTextRowBlockColumns);
  for (int x = kTextRowBlockColumns; x < kTextColumns; ++x) {
    const std::uint32_t column = (h0 & 1U) << 5 | (h1 & 1U) << 4 | (h2 & 1U) << 3 | (h3 & 1U) << 2 |
                                 (h4 & 1U) << 1 | (h5 & 1U);
    h0 >>= 1;
    h1 >>= 1;
    h2 >>= 1;
    h3 >>= 1;
    h4 >>= 1;
    h5 >>= 1;
    std::uint64_t &word = LcdMemory[kTextColumnCommon[x - kTextRowBlockColumns]];
    word = (word & ~kColumnBlockMask) | column;
  }
}
