// Reading the calculator's display back from an LCD dump: the dot-matrix
// line as text (through the font), the number line as the text that drew
// it (through the digit patterns), and the lit indicators by name.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "lcd_layout.h"
#include "test_bench_protocol.h"

std::string DecodeTextLine(const LcdImage &rows);
std::string DecodeNumberLine(const LcdImage &rows);
std::vector<std::string> IndicatorNames(const LcdImage &rows);
// Dots for the text line, seven-segment art for the number line, the lit
// indicators, and both lines decoded.
std::string RenderLcd(const LcdImage &rows);
