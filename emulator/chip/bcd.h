// Packed BCD helpers shared by the RTC model.
#pragma once

#include <cstdint>

namespace chip {

inline uint32_t bcdToBinary(uint32_t bcd) { return (bcd >> 4) * 10 + (bcd & 0xF); }
inline uint32_t binaryToBcd(uint32_t value) { return ((value / 10) << 4) | (value % 10); }

}  // namespace chip
