// DispChars with any bytes, any offset and both repeat values: it writes only
// text dots, and its arithmetic skip of whole passes gives exactly what
// stepping through the text column by column gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics.h"
#include "lcd_guard.h"

namespace {

int widthOf(unsigned char c) { return Font[(c < 32 ? 32 : c) - 32][0]; }

// Steps through the offset one character at a time.
void steppedStart(const std::vector<unsigned char> &text, long long offset, bool repeat,
                  std::size_t *index, long long *left, int *wraps, bool *empty) {
  std::size_t i = 0;
  long long a = offset;
  *wraps = 0;
  *empty = false;
  while (a > 0) {
    const int w = widthOf(text[i]);
    if (a - w < 0) break;
    if (text[i] == 0) {
      if (!repeat) {
        *empty = true;
        return;
      }
      ++*wraps;
      i = 0;
    } else {
      ++i;
    }
    a -= w;
  }
  *index = i;
  *left = a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 5) return 0;
  std::int32_t offset;
  std::memcpy(&offset, data, 4);
  const bool repeat = (data[4] & 1) != 0;
  const std::uint64_t pattern = (data[4] & 2) ? ~std::uint64_t{0} : 0x5a5a5a5a5a5a5a5aULL;
  std::vector<unsigned char> text(data + 5, data + size);
  text.push_back(0);

  LcdGuard guard(pattern);
  const int result = DispChars(reinterpret_cast<const char *>(text.data()), offset, repeat);
  std::uint64_t allowed[kLcdCommons];
  textArea(allowed);
  guard.requireOnly(allowed);

  // Cross-check the skip where stepping stays cheap.
  std::size_t textLength = std::strlen(reinterpret_cast<const char *>(text.data()));
  long long pass = 0;
  for (std::size_t i = 0; i <= textLength; ++i) pass += widthOf(text[i]);
  if (offset > 0 && offset / pass < 20000) {
    std::size_t index;
    long long left;
    int wraps;
    bool empty;
    steppedStart(text, offset, repeat, &index, &left, &wraps, &empty);
    if (repeat && result != wraps) std::abort();
    if (!repeat && empty && result != 0) std::abort();
    if (repeat) {
      // The same start of the same text at offset "left" from "index" must
      // draw the same picture: compare against the reduced offset.
      std::uint64_t drawn[kLcdCommons];
      std::memcpy(drawn, LcdMemory, sizeof drawn);
      long long reduced = left;
      for (std::size_t i = 0; i < index; ++i) reduced += widthOf(text[i]);
      if (reduced < pass) {
        DispChars(reinterpret_cast<const char *>(text.data()), static_cast<int>(reduced), true);
        if (std::memcmp(drawn, LcdMemory, sizeof drawn) != 0) std::abort();
      }
    }
  }
  if (repeat && result < 0) std::abort();
  return 0;
}
