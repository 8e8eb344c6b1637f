// Reading the calculator's display back from an LCD dump: the dot-matrix
// line as text (through the font), the number line as the text that drew
// it (through the digit patterns), and the lit indicators by name.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using LcdRows = std::array<std::uint64_t, 10>;

// 160 upper-case hex digits, twenty 32-bit words, COM0 low half first.
bool ParseLcdDump(const std::string &hex, LcdRows *rows, std::string *error);
std::string DecodeTextLine(const LcdRows &rows);
std::string DecodeNumberLine(const LcdRows &rows);
std::vector<std::string> IndicatorNames(const LcdRows &rows);
// Dots for the text line, seven-segment art for the number line, the lit
// indicators, and both lines decoded.
std::string RenderLcd(const LcdRows &rows);
