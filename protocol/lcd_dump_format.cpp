/*
 * Converts LCD rows to and from their hex dump and packs dumps and text lines into the
 * length-prefixed answers sent over the pipe. Formatting and parsing must agree on the word order,
 * or a dump would not read back as the same rows.
 */
#include "test_bench_protocol.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::size_t kWordDigits = 8;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Stops at the limit, so a line that fills it needs no terminating zero.
std::size_t lineLength(const char *line) {
  std::size_t length = 0;
  while (length < kTextLineLimit && line[length] != '\0') ++length;
  return length;
}

void appendLine(std::string &out, const char *line) {
  const std::size_t length = lineLength(line);
  out += static_cast<char>(length);
  out.append(line, length);
}

}  // namespace

// Each row goes out as two 32-bit words, the low half first, each with its highest digit first:
// 0x1200000034 becomes "0000003400000012".
void FormatLcdDump(const std::uint64_t rows[kLcdRowCount], char out[kLcdDumpSize]) {
  char *p = out;
  for (std::size_t common = 0; common < kLcdRowCount; ++common) {
    for (int half = 0; half < 2; ++half) {
      const auto word = static_cast<std::uint32_t>(rows[common] >> (32 * half));
      for (int shift = 28; shift >= 0; shift -= 4) *p++ = kHexDigits[(word >> shift) & 0xfU];
    }
  }
  *p = '\0';
}

// A wrong length leaves rows untouched; a bad digit leaves them holding the words parsed before
// it. Lower-case digits are refused.
bool ParseLcdDump(const std::string &digits, LcdRows *rows, std::string *error) {
  if (digits.size() != kLcdDumpDigits) {
    *error = "LCD dump has " + std::to_string(digits.size()) + " characters, not " + std::to_string(kLcdDumpDigits);
    return false;
  }
  *rows = {};
  for (std::size_t word = 0; word < 2 * kLcdRowCount; ++word) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < kWordDigits; ++i) {
      const std::size_t at = word * kWordDigits + i;
      const int digit = hexValue(digits[at]);
      if (digit < 0) {
        *error = "LCD dump: '" + std::string(1, digits[at]) + "' at " + std::to_string(at) +
                 " is not an upper-case hex digit";
        return false;
      }
      value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    (*rows)[word / 2] |= value << (32 * (word % 2));
  }
  return true;
}

std::string EncodeTextAnswer(const char *top, const char *bottom) {
  std::string answer;
  appendLine(answer, top);
  appendLine(answer, bottom);
  return answer;
}

// Appended by size rather than up to the zero, so the dump's terminator is sent as well.
std::string EncodeLcdAnswer(const char dump[kLcdDumpSize]) {
  std::string answer(1, static_cast<char>(kLcdAnswerLength));
  answer.append(dump, kLcdDumpSize);
  return answer;
}

std::string EncodeKeyReport(int code, const char dump[kLcdDumpSize], const char *top, const char *bottom) {
  std::string report;
  // A code without a letter adds nothing, and the report then starts directly with the LCD
  // answer's length byte.
  if (const char letter = KeyLetter(code); letter != 0) report += letter;
  return report + EncodeLcdAnswer(dump) + EncodeTextAnswer(top, bottom);
}
