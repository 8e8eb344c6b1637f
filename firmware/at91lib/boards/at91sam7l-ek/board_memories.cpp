#include "at91sam7l128.h"
#include "board.h"
#include "chip_access.h"

namespace {

// A word of RAM and where it appears at address 0 when RAM is mapped there.
constexpr std::uint32_t kProbeOffset = 8;

bool RamAtZero() {
  const std::uint32_t ramWord = at91::kRamBase + kProbeOffset;
  const std::uint32_t saved = ReadChip(ramWord);
  WriteChip(ramWord, ~saved);
  const bool followed = ReadChip(kProbeOffset) == ~saved;
  WriteChip(ramWord, saved);
  return followed;
}

}  // namespace

// Writing 1 to the remap bit toggles what address 0 shows, so it is written
// only when RAM is not yet there.
extern "C" void BOARD_RemapRam() {
  if (!RamAtZero()) WriteChip(at91::kMcRcr, at91::kMcRcrToggleRemap);
}
