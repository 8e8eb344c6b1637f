#pragma once

#include <cstddef>

// Builds the dump of LcdMemory under the application lock into out and into
// the global LcdDump. Callers send out, their own copy, so a dump taken on
// another thread meanwhile cannot change the bytes while they are written.
void CaptureLcdDump(char out[161]);

// Length of a text line as the test bench sends it: up to its zero byte,
// at most 99 characters.
std::size_t TextLineLength(const char *line);
