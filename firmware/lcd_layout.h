// Where the display's elements sit in the LCD controller's memory: the
// glass is wired to 10 common lines (COM0-COM9) and 40 segment lines
// (SEG0-SEG39), and every text dot and indicator is one segment SEGs on one
// COMr. A hardware format, stated here once for the display driver, the
// window's segment shapes, the bench tool's decoder and the test-bench dump.
// Constants only: no code, no storage.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr int kLcdCommons = 10;
constexpr int kLcdSegments = 40;

// The ten 64-bit rows of LcdMemory, COM0 first; bit s of row r is SEGs on
// COMr, bits 40-63 stay 0. A copy of the display, for whoever shows it.
using LcdImage = std::array<std::uint64_t, kLcdCommons>;

// The text form of the rows on the test-bench pipes: each row as two 32-bit
// words (bits 0-31, then 32-63), each word eight upper-case hex digits, then
// a zero byte.
constexpr std::size_t kLcdDumpDigits = 2 * kLcdCommons * 8;
constexpr std::size_t kLcdDumpSize = kLcdDumpDigits + 1;

// ---- text line -----------------------------------------------------------------

constexpr int kTextColumns = 43;
constexpr int kTextRows = 6;

struct TLcdSegment {
  int line;    // SEG0-SEG39
  int common;  // COM0-COM9
};

// Columns 0-32 are wired by dot rows: column x, row k is SEG(x + 6) on the
// common of row k.
constexpr int kTextRowBlockColumns = 33;
constexpr int kTextRowBlockFirstLine = 6;
constexpr int kTextRowCommon[kTextRows] = {6, 7, 8, 9, 0, 1};
// Columns 33-42 are wired by columns: each has a common of its own, and its
// dot in row k is SEG(5 - k).
constexpr int kTextColumnBlockLastLine = 5;
constexpr int kTextColumnCommon[kTextColumns - kTextRowBlockColumns] = {2, 3, 4, 5, 6, 7, 8, 9, 0, 1};

// The segment of the dot at column 0-42, row 0-5.
constexpr TLcdSegment TextDotSegment(int column, int row) {
  return column < kTextRowBlockColumns
             ? TLcdSegment{column + kTextRowBlockFirstLine, kTextRowCommon[row]}
             : TLcdSegment{kTextColumnBlockLastLine - row, kTextColumnCommon[column - kTextRowBlockColumns]};
}

// ---- indicators ----------------------------------------------------------------

// The eleven annunciators: SEG39 on every common and SEG38 on COM2. Nothing
// in the game turns one on, but whoever shows the display draws them.
enum TIndicator {
  IndicatorLongBars,
  IndicatorArrow,
  IndicatorInput,
  IndicatorShortBars,
  IndicatorBattery,
  IndicatorBeg,
  IndicatorSto,
  IndicatorRcl,
  IndicatorRad,
  Indicator360,
  IndicatorRpn,
  kIndicatorCount,
};

struct TIndicatorPlace {
  TLcdSegment segment;
  const char *legend;  // what the glass shows there
};

// By TIndicator, which is the driver's own order of the indicators: SEG39 on
// COM1, COM0, COM9 down to COM2, then SEG38 on COM2.
constexpr TIndicatorPlace kIndicators[kIndicatorCount] = {
    {{39, 1}, "LONG-BARS"}, {{39, 0}, "ARROW"}, {{39, 9}, "INPUT"}, {{39, 8}, "SHORT-BARS"},
    {{39, 7}, "BATTERY"},   {{39, 6}, "BEG"},   {{39, 5}, "STO"},   {{39, 4}, "RCL"},
    {{39, 3}, "RAD"},       {{39, 2}, "360"},   {{38, 2}, "RPN"},
};
