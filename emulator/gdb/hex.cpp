/*
 * Converts bytes, text and 32-bit values to hexadecimal and back. Writing goes through one table
 * of digits and reading through HexDigitValue, so output is lower case while input may be in
 * either case. A 32-bit value has two forms that must not be mixed: the word form is eight digits
 * with the lowest byte first, the number form has the highest digit first and no fixed width. A
 * parser that meets bad input returns nothing, not the part read so far.
 */
#include "hex.h"

namespace gdb {

namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr std::size_t kWordDigits = 8;

}  // namespace

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string HexByte(std::uint8_t value) { return {kDigits[value >> 4], kDigits[value & 0xF]}; }

std::string HexBytes(const std::vector<std::uint8_t> &bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) out += HexByte(b);
  return out;
}

std::string HexText(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char c : text) out += HexByte(static_cast<std::uint8_t>(c));
  return out;
}

// Empty text is valid and gives an empty vector, which differs from the nothing returned for an
// odd length or a bad digit.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigitValue(hex[i]);
    const int low = HexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::optional<std::string> ParseHexText(std::string_view hex) {
  const auto bytes = ParseHexBytes(hex);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::optional<std::uint32_t> ParseHexNumber(std::string_view hex) {
  // Eight digits fill the 32 bits, so this limit keeps the shift below from losing high digits.
  // Leading zeros count towards it.
  if (hex.empty() || hex.size() > kWordDigits) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : hex) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

std::string HexWord(std::uint32_t value) {
  std::string out;
  // Lowest byte first: 0x12345678 becomes "78563412".
  for (int i = 0; i < 4; ++i) out += HexByte(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

std::optional<std::uint32_t> ParseHexWord(std::string_view hex) {
  if (hex.size() != kWordDigits) return std::nullopt;
  const auto bytes = ParseHexBytes(hex);
  if (!bytes) return std::nullopt;
  std::uint32_t value = 0;
  // Starts at the last byte, which is the highest: "78563412" gives 0x12345678 again.
  for (int i = 3; i >= 0; --i) value = value << 8 | (*bytes)[static_cast<std::size_t>(i)];
  return value;
}

std::string HexNumber(std::uint32_t value) {
  std::string out;
  // The body runs once even for zero, which gives "0" and not empty text.
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return out;
}

}  // namespace gdb
