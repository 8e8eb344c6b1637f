// Display driver: the LCD memory image and the two display lines drawn into it.
//
// LcdMemory holds one 64-bit word per LCD common line (COM0 first); bit s is
// segment line SEGs. In memory it is twenty little-endian 32-bit words, the
// order the LCD controller's display memory and the test-bench dump use.
#pragma once

#include <cstdint>

#include "lcd_layout.h"

constexpr int kFirstGlyph = 32;
constexpr int kGlyphCount = 224;
constexpr int kGlyphBytes = 7;  // advance width, then six dot rows
constexpr int kNumberFirstPosition = -1;
constexpr int kNumberLastPosition = 15;
constexpr int kNumberPositions = 17;
constexpr int kDigitElements = 9;

// Elements of a number-line position, in DigitSegments column order; the
// segment flag word has bit i set for element i.
enum TDigitElement {
  ElementTop,
  ElementUpperLeft,
  ElementUpperRight,
  ElementMiddle,
  ElementLowerLeft,
  ElementLowerRight,
  ElementBottom,
  ElementPoint,
  ElementCommaTail,
};

constexpr std::uint16_t kPointFlags = 0x080;
constexpr std::uint16_t kCommaFlags = 0x180;  // point and tail together

extern std::uint64_t LcdMemory[kLcdCommons];

// For each position -1..15 (row p + 1) and element: {SEG, COM}, or {-1, -1}
// where the position lacks the element.
extern const std::int8_t DigitSegments[kNumberPositions][kDigitElements][2];

// Segment flags of "0"-"9", then "-" and "_".
extern const std::uint16_t DigitPatterns[12];

// Glyphs of codes 32-255: advance width, then rows 0-5 (bit j = column j).
extern const std::uint8_t Font[kGlyphCount][kGlyphBytes];

// One glyph of Font as the text line draws it: row k's dots in bits 5k to
// 5k + 4 of rows, a sixth column (bit k = row k) apart, since only the
// checkerboard has one.
struct TGlyph {
  std::uint32_t rows;
  std::uint32_t sixthColumn;
  int width;
};

// The glyph of a character code; codes below 32 have the blank's. Read from
// a packed copy of Font (about 1000 bytes instead of 1568 on the board).
TGlyph GlyphOf(unsigned char code);
int GlyphWidth(unsigned char code);

// Flags of one character on the number line; 0 for anything not drawable.
std::uint16_t DigitPattern(char c);

// Writes one number-line position (-1..15). mark: 0 none, 1 point, 2 comma.
void DispDigit(int position, char c, int mark);

// Shows a number given as text (sign, digits, point, comma, exponent) on the
// whole number line.
void DispNumber(const char *text);

// Draws text on the dot-matrix line, shifted left by offset columns and, with
// repeat, repeated end to end with a five-column gap. See graphics.cpp for
// the result.
int DispChars(const char *text, int offset, bool repeat);

// Carries a finished text bitmap (bit x of rows[k] = column x, dot row k) into
// the 258 text-line dots of LcdMemory.
void DispTextRows(const std::uint64_t rows[kTextRows]);
