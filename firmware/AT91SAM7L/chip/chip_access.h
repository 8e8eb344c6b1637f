// The one way the firmware reaches a chip word: single 32-bit accesses, in
// program order. The board build compiles them to volatile loads and stores;
// the host build links an implementation that forwards each access to the
// chip model, so the drivers above run unchanged in tests.
#pragma once

#include <cstdint>

// An interrupt handler as the interrupt controller calls it.
using TInterruptHandler = void (*)();

#if TALLIX_BOARD

inline std::uint32_t ReadChip(std::uint32_t address) {
  return *reinterpret_cast<volatile std::uint32_t *>(address);
}

inline void WriteChip(std::uint32_t address, std::uint32_t value) {
  *reinterpret_cast<volatile std::uint32_t *>(address) = value;
}

// The word stored in a handler-address register of the interrupt controller.
inline std::uint32_t HandlerWord(TInterruptHandler handler) {
  return reinterpret_cast<std::uint32_t>(handler);
}

#else

std::uint32_t ReadChip(std::uint32_t address);
void WriteChip(std::uint32_t address, std::uint32_t value);
std::uint32_t HandlerWord(TInterruptHandler handler);

#endif

inline void SetChipBits(std::uint32_t address, std::uint32_t bits) {
  WriteChip(address, ReadChip(address) | bits);
}

inline void ClearChipBits(std::uint32_t address, std::uint32_t bits) {
  WriteChip(address, ReadChip(address) & ~bits);
}

// Waits without a time-out: a status bit that never comes is left to the
// watchdog.
inline void WaitChipBits(std::uint32_t address, std::uint32_t bits) {
  while ((ReadChip(address) & bits) == 0) {
  }
}

// Stays on the spot, as the board does while its supply goes away.
[[noreturn]] inline void HaltHere() {
  for (;;) {  // LCOV_EXCL_LINE: the supply is gone by the time this would run
    __asm__ volatile("");
  }
}
