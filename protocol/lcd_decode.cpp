/*
 * Turns an LCD image back into what a person would read on it. For the text line the dots are
 * gathered into columns and matched against the font by a backtracking search, with a rougher
 * left-to-right reading when no sequence of glyphs explains them all. For the number line each
 * position's lit elements become a set of flags, which is looked up among the digit patterns. The
 * rendering draws the raw dots and segments first and then adds both decoded lines, so the two can
 * be compared.
 */
#include "lcd_decode.h"

#include <sstream>

#include "graphics.h"

namespace {

constexpr int kFirstPrintable = 32;
constexpr int kLastPrintable = 126;
constexpr int kSignPosition = -1;
constexpr int kExponentSignPosition = 12;
constexpr std::uint16_t kMiddle = 1U << ElementMiddle;
// The low seven flags, which alone decide the digit; a point or comma lit beside it must not
// disturb the match.
constexpr std::uint16_t kBars = 0x7f;

bool segmentOn(const LcdImage &rows, int segment, int common) {
  return ((rows[static_cast<std::size_t>(common)] >> segment) & 1U) != 0;
}

bool segmentOn(const LcdImage &rows, TLcdSegment segment) { return segmentOn(rows, segment.line, segment.common); }

bool textDot(const LcdImage &rows, int x, int k) { return segmentOn(rows, TextDotSegment(x, k)); }

using Columns = std::array<std::uint8_t, kTextColumns>;  // bit k = dot row k

Columns textColumns(const LcdImage &rows) {
  Columns columns{};
  for (int x = 0; x < kTextColumns; ++x) {
    for (int k = 0; k < kTextRows; ++k) {
      if (textDot(rows, x, k)) columns[static_cast<std::size_t>(x)] |= static_cast<std::uint8_t>(1U << k);
    }
  }
  return columns;
}

// The font stores a glyph as its width followed by one byte per dot row, bit j being column j.
// This turns one column upright, row k in bit k, to compare with the columns read from the
// display.
std::uint8_t glyphColumn(int code, int j) {
  const std::uint8_t *glyph = Font[code - kFirstGlyph];
  std::uint8_t column = 0;
  for (int k = 0; k < kTextRows; ++k) {
    if (((glyph[1 + k] >> j) & 1U) != 0) column |= static_cast<std::uint8_t>(1U << k);
  }
  return column;
}

bool glyphFits(const Columns &columns, int x, int code) {
  const int width = Font[code - kFirstGlyph][0];
  // Columns beyond the right edge are not compared, so a glyph cut off there still fits.
  for (int j = 0; j < width && x + j < kTextColumns; ++j) {
    // A font row has only 8 bits, so any column of a glyph past the eighth has to be blank on the
    // display.
    if (j >= 8 ? columns[static_cast<std::size_t>(x + j)] != 0
               : glyphColumn(code, j) != columns[static_cast<std::size_t>(x + j)]) {
      return false;
    }
  }
  return true;
}

bool blankFrom(const Columns &columns, int x) {
  for (; x < kTextColumns; ++x) {
    if (columns[static_cast<std::size_t>(x)] != 0) return false;
  }
  return true;
}

int classOf(int code) {
  if (code >= 'a' && code <= 'z') return 0;
  if (code >= 'A' && code <= 'Z') return 1;
  if (code >= '0' && code <= '9') return 2;
  return 3;
}

// Glyphs of the class of the character before first (lower case after lower
// case: a glyph cut off at the right edge, or a prefix that fits two ways,
// then reads as the word goes on), widest first, the blank last.
std::vector<int> candidateOrder(int previous) {
  std::vector<int> order;
  // With nothing but blanks before it, a character is expected to be upper case.
  const int preferred = previous == 0 ? 1 : classOf(previous);
  for (int pass = 0; pass < 2; ++pass) {
    for (int width = 8; width >= 1; --width) {
      for (int code = kFirstPrintable + 1; code <= kLastPrintable; ++code) {
        if (Font[code - kFirstGlyph][0] != width) continue;
        // The first pass takes the preferred class and the second all the others, so the
        // preference changes only the order and rules no glyph out.
        if ((classOf(code) == preferred) == (pass == 0)) order.push_back(code);
      }
    }
  }
  order.push_back(kFirstPrintable);
  return order;
}

// Depth-first over the glyph sequences that reproduce the dots exactly.
bool decodeFrom(const Columns &columns, int x, std::vector<bool> &deadEnd, std::string &out) {
  // Blank columns up to the edge end the search without adding spaces to the text.
  if (x >= kTextColumns || blankFrom(columns, x)) return true;
  // Whether the rest can be read depends only on the column, since the text so far affects just
  // the order of the candidates. A column that failed once therefore fails for every prefix, and
  // remembering it keeps the search from repeating the same work.
  if (deadEnd[static_cast<std::size_t>(x)]) return false;
  int previous = 0;
  // Spaces are skipped, so the class carries over from one word to the next: after "ab " lower
  // case is still tried first.
  for (auto c = out.rbegin(); c != out.rend() && previous == 0; ++c) {
    if (*c != ' ') previous = static_cast<unsigned char>(*c);
  }
  for (const int code : candidateOrder(previous)) {
    if (!glyphFits(columns, x, code)) continue;
    out += static_cast<char>(code);
    if (decodeFrom(columns, x + Font[code - kFirstGlyph][0], deadEnd, out)) return true;
    // Takes the failed glyph back, so that out again holds only the prefix the caller passed in.
    out.pop_back();
  }
  deadEnd[static_cast<std::size_t>(x)] = true;
  return false;
}

// Bit i is set when element i is lit. Positions start below zero with the sign, hence the offset
// into the table; a negative line marks an element this position does not have.
std::uint16_t positionFlags(const LcdImage &rows, int position) {
  std::uint16_t flags = 0;
  const auto &elements = DigitSegments[position - kNumberFirstPosition];
  for (int i = 0; i < kDigitElements; ++i) {
    if (elements[i][0] >= 0 && segmentOn(rows, elements[i][0], elements[i][1])) {
      flags = static_cast<std::uint16_t>(flags | (1U << i));
    }
  }
  return flags;
}

char digitOf(std::uint16_t flags) {
  const std::uint16_t bars = flags & kBars;
  if (bars == 0) return ' ';
  static const char kChars[] = "0123456789-_";
  for (int i = 0; i < 12; ++i) {
    if (DigitPatterns[i] == bars) return kChars[i];
  }
  // Bars are lit but form no known pattern.
  return '?';
}

std::string positionsText(const LcdImage &rows, int first, int last) {
  std::string text;
  std::size_t used = 0;
  for (int p = first; p <= last; ++p) {
    const std::uint16_t flags = positionFlags(rows, p);
    text += digitOf(flags);
    // The comma is tested first because it needs all its flags, while any one point flag makes a
    // point; a flag common to both would otherwise turn a comma into '.'.
    if ((flags & kCommaFlags) == kCommaFlags) {
      text += ',';
    } else if ((flags & kPointFlags) != 0) {
      text += '.';
    }
    // Remembers the length up to the last position with anything lit. Blanks after it are cut off,
    // while blanks before or between digits stay as spaces.
    if (flags != 0) used = text.size();
  }
  text.resize(used);
  return text;
}

void drawNumberArt(std::ostream &out, const LcdImage &rows) {
  std::string art[3];
  for (int p = kNumberFirstPosition; p <= kNumberLastPosition; ++p) {
    const unsigned f = positionFlags(rows, p);
    auto on = [f](int element) { return ((f >> element) & 1U) != 0; };
    // Widens all three rows alike, so the positions after the exponent mark stay aligned.
    if (p == kExponentSignPosition) {
      for (auto &row : art) row += " E";
    }
    art[0] += std::string(" ") + (on(ElementTop) ? '_' : ' ') + "  ";
    art[1] += std::string(1, on(ElementUpperLeft) ? '|' : ' ') + (on(ElementMiddle) ? '_' : ' ') +
              (on(ElementUpperRight) ? '|' : ' ') + ' ';
    const char mark = on(ElementCommaTail) ? ',' : (on(ElementPoint) ? '.' : ' ');
    art[2] += std::string(1, on(ElementLowerLeft) ? '|' : ' ') + (on(ElementBottom) ? '_' : ' ') +
              (on(ElementLowerRight) ? '|' : ' ') + mark;
  }
  for (const auto &row : art) out << "  " << row << '\n';
}

}  // namespace

std::string DecodeTextLine(const LcdImage &rows) {
  const Columns columns = textColumns(rows);
  std::vector<bool> deadEnd(kTextColumns, false);
  std::string text;
  if (!decodeFrom(columns, 0, deadEnd, text)) {
    // Dots no glyph sequence explains: show what can be read, '?' elsewhere.
    text.clear();
    for (int x = 0; x < kTextColumns && !blankFrom(columns, x);) {
      int code = 0;
      // Here the highest code that fits wins, without looking ahead or at the character before.
      for (int c = kLastPrintable; c > kFirstPrintable && code == 0; --c) {
        if (glyphFits(columns, x, c)) code = c;
      }
      text += code != 0 ? static_cast<char>(code) : '?';
      // An unexplained column costs one '?' and a single step, so reading can pick up again at the
      // next column.
      x += code != 0 ? Font[code - kFirstGlyph][0] : 1;
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Position -1 holds the sign, 0 to 11 the mantissa, 12 the exponent's sign and the rest its
// digits; a lit middle bar is the minus. With both signs lit, 1.5 in the mantissa and 7 at
// position 13, the result is "-1.5E-7".
std::string DecodeNumberLine(const LcdImage &rows) {
  std::string text;
  if ((positionFlags(rows, kSignPosition) & kMiddle) != 0) text += '-';
  text += positionsText(rows, 0, 11);
  const std::string exponent = positionsText(rows, 13, kNumberLastPosition);
  const bool exponentNegative = (positionFlags(rows, kExponentSignPosition) & kMiddle) != 0;
  // A lone exponent minus still shows as "E-", so nothing lit there is lost.
  if (!exponent.empty() || exponentNegative) text += std::string("E") + (exponentNegative ? "-" : "") + exponent;
  return text;
}

// Named from COM0 to COM9, SEG0 to SEG39 within a common: the order of the
// dump, not the driver's list.
std::vector<std::string> IndicatorNames(const LcdImage &rows) {
  std::vector<std::string> names;
  for (int common = 0; common < kLcdCommons; ++common) {
    for (int line = 0; line < kLcdSegments; ++line) {
      for (const TIndicatorPlace &place : kIndicators) {
        const bool here = place.segment.common == common && place.segment.line == line;
        if (here && segmentOn(rows, place.segment)) names.emplace_back(place.legend);
      }
    }
  }
  return names;
}

std::string RenderLcd(const LcdImage &rows) {
  std::ostringstream out;
  out << "  +" << std::string(kTextColumns, '-') << "+\n";
  for (int k = 0; k < kTextRows; ++k) {
    out << "  |";
    for (int x = 0; x < kTextColumns; ++x) out << (textDot(rows, x, k) ? '#' : '.');
    out << "|\n";
  }
  out << "  +" << std::string(kTextColumns, '-') << "+\n";
  drawNumberArt(out, rows);
  out << "  indicators:";
  const auto names = IndicatorNames(rows);
  if (names.empty()) out << " none";
  for (const auto &name : names) out << ' ' << name;
  out << "\n  text:   \"" << DecodeTextLine(rows) << "\"\n";
  out << "  number: \"" << DecodeNumberLine(rows) << "\"\n";
  return out.str();
}
