// Hexadecimal text as the remote protocol writes numbers and data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gdb {

int HexDigitValue(char c);  // -1 for a character that is not a hex digit
std::string HexByte(std::uint8_t value);  // two lower-case digits
std::string HexBytes(const std::vector<std::uint8_t> &bytes);
std::string HexText(std::string_view text);  // each character as two digits
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view hex);
std::optional<std::string> ParseHexText(std::string_view hex);
// A number of 1 to 8 hex digits, the whole text.
std::optional<std::uint32_t> ParseHexNumber(std::string_view hex);
// A 32-bit register value, little-endian in eight digits, as in g and p.
std::string HexWord(std::uint32_t value);
std::optional<std::uint32_t> ParseHexWord(std::string_view hex);
// Big-endian with no leading zeros, as in the stop reply's watch address.
std::string HexNumber(std::uint32_t value);

}  // namespace gdb
