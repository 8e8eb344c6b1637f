/*
 * Turns the LCD memory into hex text.
 */
#include "lcd_dump.h"

#include <cstring>

#include "graphics.h"
#include "application_lock.h"
#include "test_bench.h"

char LcdDump[kLcdDumpSize];

void CaptureLcdDump(char out[kLcdDumpSize]) {
  std::lock_guard<std::mutex> lock(ApplicationLock());
  FormatLcdDump(LcdMemory, out);
  // Still under the lock, so concurrent captures cannot interleave in LcdDump.
  std::memcpy(LcdDump, out, sizeof LcdDump);
}
