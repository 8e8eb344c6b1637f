/*
 * Converts between raw LCD memory, ten words with one bit per segment, and forms a test can read
 * or write. TextDotAddress() and the driver's DigitSegments table say which bit belongs to which
 * dot or digit element; the readers, writers and area masks all go through them. The writers
 * return a changed copy, and SetLcd() is what puts an image into the shared memory. SameLcd()
 * compares whole images and uses Picture() to explain a mismatch.
 */
#include "lcd_picture.h"

#include "graphics.h"

#include <cctype>
#include <cstring>
#include <sstream>

LcdImage CurrentLcd() {
  LcdImage image;
  // The length comes from LcdMemory here and in SetLcd(), so LcdImage must have the same size.
  std::memcpy(image.data(), LcdMemory, sizeof(LcdMemory));
  return image;
}

void SetLcd(const LcdImage &image) { std::memcpy(LcdMemory, image.data(), sizeof(LcdMemory)); }

SegmentAddress TextDotAddress(int x, int k) {
  // Columns 0-32: one common per dot row; columns 33-42: one common per
  // column, the row running down from SEG5 to SEG0.
  static const int rowCommon[6] = {6, 7, 8, 9, 0, 1};
  // Dot (0, 0) is common 6, segment 6, and dot (32, 5) is common 1, segment 38.
  if (x <= 32) return {rowCommon[k], x + 6};
  // Column 33 is on common 2 and column 40 on common 9; the remainder then wraps 41 to common 0
  // and 42 to common 1.
  return {(x - 33 + 2) % 10, 5 - k};
}

TextPicture TextLineOf(const LcdImage &image) {
  TextPicture picture(6, std::string(43, '.'));
  for (int k = 0; k < 6; ++k) {
    for (int x = 0; x < 43; ++x) {
      const SegmentAddress at = TextDotAddress(x, k);
      if ((image[static_cast<size_t>(at.common)] >> at.segment) & 1U) {
        picture[static_cast<size_t>(k)][static_cast<size_t>(x)] = '#';
      }
    }
  }
  return picture;
}

LcdImage WithTextLine(LcdImage image, const TextPicture &picture) {
  for (int k = 0; k < 6; ++k) {
    for (int x = 0; x < 43; ++x) {
      const SegmentAddress at = TextDotAddress(x, k);
      const std::uint64_t bit = std::uint64_t{1} << at.segment;
      auto &word = image[static_cast<size_t>(at.common)];
      // Cleared before it is set, so a dot that is '.' in the picture goes dark even if the image
      // had it lit.
      word &= ~bit;
      // at() throws if the picture has too few rows or columns, instead of reading past its end.
      if (picture.at(static_cast<size_t>(k)).at(static_cast<size_t>(x)) == '#') word |= bit;
    }
  }
  return image;
}

NumberFlags NumberLineOf(const LcdImage &image) {
  NumberFlags flags{};
  for (int p = 0; p < 17; ++p) {
    for (int e = 0; e < 9; ++e) {
      const int segment = DigitSegments[p][e][0];
      const int common = DigitSegments[p][e][1];
      // A negative segment marks an element this position lacks. It has to be skipped before the
      // shift and the array access, as neither works with -1.
      if (segment < 0) continue;
      if ((image[static_cast<size_t>(common)] >> segment) & 1U) {
        flags[static_cast<size_t>(p)] = static_cast<std::uint16_t>(flags[static_cast<size_t>(p)] | (1U << e));
      }
    }
  }
  return flags;
}

LcdImage WithNumberLine(LcdImage image, const NumberFlags &flags) {
  for (int p = 0; p < 17; ++p) {
    for (int e = 0; e < 9; ++e) {
      const int segment = DigitSegments[p][e][0];
      const int common = DigitSegments[p][e][1];
      // Flags for elements the position lacks are dropped here, so callers may pass them.
      if (segment < 0) continue;
      const std::uint64_t bit = std::uint64_t{1} << segment;
      auto &word = image[static_cast<size_t>(common)];
      word &= ~bit;
      if ((flags[static_cast<size_t>(p)] >> e) & 1U) word |= bit;
    }
  }
  return image;
}

LcdImage TextAreaMask() {
  LcdImage mask{};
  for (int k = 0; k < 6; ++k) {
    for (int x = 0; x < 43; ++x) {
      const SegmentAddress at = TextDotAddress(x, k);
      mask[static_cast<size_t>(at.common)] |= std::uint64_t{1} << at.segment;
    }
  }
  return mask;
}

LcdImage NumberAreaMask() {
  NumberFlags all;
  // All nine element bits: seven bars, point and comma tail.
  all.fill(0x1ff);
  return WithNumberLine(LcdImage{}, all);
}

LcdImage IndicatorMask() {
  LcdImage mask{};
  // Segment 39 on each common plus SEG38/COM2 makes 11 indicators. With 258 text dots and 131
  // number elements that fills the 400 segments.
  for (auto &word : mask) word = std::uint64_t{1} << 39;
  mask[2] |= std::uint64_t{1} << 38;
  return mask;
}

namespace {

// Three text rows of seven-segment art per position, four columns each.
void drawNumberLine(std::ostream &out, const NumberFlags &flags) {
  std::string rows[3];
  for (int p = 0; p < 17; ++p) {
    const unsigned f = flags[static_cast<size_t>(p)];
    auto on = [f](int bit) { return ((f >> bit) & 1U) != 0; };
    // Index 13 is position 12, the exponent sign, so the E is printed just before it.
    if (p == 13) {
      for (auto &row : rows) row += " E";
    }
    rows[0] += std::string(" ") + (on(0) ? '_' : ' ') + "  ";
    rows[1] += std::string(1, on(1) ? '|' : ' ') + (on(3) ? '_' : ' ') + (on(2) ? '|' : ' ') + ' ';
    // The comma is tested first because it is drawn as point plus tail, with both bits set.
    const char mark = on(8) ? ',' : (on(7) ? '.' : ' ');
    rows[2] += std::string(1, on(4) ? '|' : ' ') + (on(6) ? '_' : ' ') + (on(5) ? '|' : ' ') + mark;
  }
  for (const auto &row : rows) out << "    " << row << '\n';
}

}  // namespace

std::string Picture(const LcdImage &image) {
  std::ostringstream out;
  for (const auto &row : TextLineOf(image)) out << "    " << row << '\n';
  drawNumberLine(out, NumberLineOf(image));
  out << "    indicators:";
  bool any = false;
  for (int c = 0; c < 10; ++c) {
    if ((image[static_cast<size_t>(c)] >> 39) & 1U) {
      out << " SEG39/COM" << c;
      any = true;
    }
  }
  if ((image[2] >> 38) & 1U) {
    out << " SEG38/COM2";
    any = true;
  }
  out << (any ? "" : " none") << '\n';
  // A word has 64 bits but the glass uses segments 0 to 39, so anything higher is reported
  // separately.
  for (int c = 0; c < 10; ++c) {
    if (image[static_cast<size_t>(c)] >> 40) out << "    reserved bits set on COM" << c << '\n';
  }
  return out.str();
}

::testing::AssertionResult SameLcd(const LcdImage &expected, const LcdImage &actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  std::ostringstream out;
  out << "LCD memory differs in";
  for (int c = 0; c < 10; ++c) {
    const auto diff = expected[static_cast<size_t>(c)] ^ actual[static_cast<size_t>(c)];
    // Back to decimal, or the hex setting would stay on for later numbers in the stream.
    if (diff) out << " COM" << c << " (segments 0x" << std::hex << diff << std::dec << ")";
  }
  out << "\n  expected:\n" << Picture(expected) << "  actual:\n" << Picture(actual);
  return ::testing::AssertionFailure() << out.str();
}

std::string CaseName(size_t index, const char *description) {
  // The index keeps names unique when descriptions differ just in punctuation: "1.,", for one,
  // becomes "1__" after its index.
  std::string name = std::to_string(index) + "_";
  for (const char *c = description; *c != '\0'; ++c) {
    // isalnum() is undefined for negative values, which a plain char can hold. GoogleTest accepts
    // only letters, digits and underscores in these names.
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return name;
}
