#pragma once

#include "test_bench_protocol.h"

// Builds the dump of LcdMemory under the application lock into out and into
// the global LcdDump. Callers send out, their own copy, so a dump taken on
// another thread meanwhile cannot change the bytes while they are written.
void CaptureLcdDump(char out[kLcdDumpSize]);
