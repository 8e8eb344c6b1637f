// The memory map the core sees against the chip's own bus: the remap of
// address 0, code that ran from flash there before the remap, and SRAM1
// seen through both of its addresses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board.h"

namespace {

std::vector<uint8_t> flashWith(const std::vector<std::pair<uint32_t, uint32_t>> &words) {
  std::vector<uint8_t> bytes(0x100, 0);
  for (auto [offset, word] : words) std::memcpy(&bytes[offset], &word, 4);
  return bytes;
}

// At 0x20 flash holds "mov r2, #1; mov pc, lr", which runs once while flash
// is at 0. The program then writes "mov r2, #7; undefined" to SRAM1 at
// 0x200020, remaps, and calls 0x20 again: the SRAM1 code must run.
TEST(BoardMemory, AfterTheRemapAddressZeroRunsSramEvenWhereFlashCodeRanBefore) {
  const board::FirmwareImage image = board::FirmwareImage::fromFlash(flashWith({
      {0x00, 0xE59FF088},  // ldr pc, =0x00100040: on at the linked address, as a start-up does
      {0x20, 0xE3A02001},  // mov r2, #1
      {0x24, 0xE1A0F00E},  // mov pc, lr
      {0x40, 0xEBFBFFF6},  // bl 0x20 (flash)
      {0x44, 0xE59F0034},  // ldr r0, =0x00200000
      {0x48, 0xE59F1034},  // ldr r1, =mov r2, #7
      {0x4C, 0xE5801020},  // str r1, [r0, #0x20]
      {0x50, 0xE59F1030},  // ldr r1, =undefined
      {0x54, 0xE5801024},  // str r1, [r0, #0x24]
      {0x58, 0xE59F002C},  // ldr r0, =MC RCR
      {0x5C, 0xE3A01001},  // mov r1, #1
      {0x60, 0xE5801000},  // str r1, [r0]: remap
      {0x64, 0xEBFBFFED},  // bl 0x20 (SRAM1 now)
      {0x68, 0xEAFFFFFE},  // b .
      {0x80, 0x00200000},
      {0x84, 0xE3A02007},
      {0x88, 0xE7F000F0},
      {0x8C, 0xFFFFFF00},
      {0x90, 0x00100040},
  }));
  board::Board board(image, {});
  board.powerUp();
  board.runFor(board::ticksFromMs(10));
  ASSERT_TRUE(board.faulted());
  EXPECT_EQ(board.fault().kind, cpu::FaultKind::UndefinedInstruction) << board.faultReport();
  EXPECT_EQ(board.fault().pc, 0x24u) << board.faultReport();
  EXPECT_EQ(board.core().registers().r[2], 7u) << "the SRAM1 code ran, not the flash code";
  EXPECT_EQ(board.chip().read(0x20, 4), 0xE3A02007u) << "the chip's bus agrees: SRAM1 is at 0";
}

// Stores through 0x00200000 appear at 0x002FF000 and in the chip's SRAM1,
// and the core reads what the chip's bus holds.
TEST(BoardMemory, SramThroughBothAddressesIsTheChipsSram) {
  const board::FirmwareImage image = board::FirmwareImage::fromFlash(flashWith({
      {0x00, 0xE59F0010},  // ldr r0, =0x00200010
      {0x04, 0xE59F1010},  // ldr r1, =0x12345678
      {0x08, 0xE5801000},  // str r1, [r0]
      {0x0C, 0xE59F300C},  // ldr r3, =0x002FF010
      {0x10, 0xE5934000},  // ldr r4, [r3]
      {0x14, 0xE7F000F0},  // undefined: stop here
      {0x18, 0x00200010},
      {0x1C, 0x12345678},
      {0x20, 0x002FF010},
  }));
  board::Board board(image, {});
  board.powerUp();
  board.runFor(board::ticksFromMs(10));
  ASSERT_TRUE(board.faulted());
  EXPECT_EQ(board.fault().pc, 0x14u) << board.faultReport();
  EXPECT_EQ(board.core().registers().r[4], 0x12345678u);
  EXPECT_EQ(board.chip().read(0x00200010, 4), 0x12345678u);
  uint32_t inChip = 0;
  std::memcpy(&inChip, board.chip().sram() + 0x10, 4);
  EXPECT_EQ(inChip, 0x12345678u);
}

// Stores through address 0 while SRAM1 is there land in SRAM1 and are seen
// at 0x00200000; stores through 0x00200000 are seen at 0. Remapped back,
// address 0 shows the flash again, and a store there is a flash write at
// the store's instruction.
TEST(BoardMemory, AddressZeroTakesStoresOnlyWhileItShowsSram) {
  const board::FirmwareImage image = board::FirmwareImage::fromFlash(flashWith({
      {0x00, 0xE59FF088},  // ldr pc, =0x00100040
      {0x40, 0xE59F0058},  // ldr r0, =MC RCR
      {0x44, 0xE3A01001},  // mov r1, #1
      {0x48, 0xE5801000},  // str r1, [r0]: remap, SRAM1 at 0
      {0x4C, 0xE3A02000},  // mov r2, #0
      {0x50, 0xE59F304C},  // ldr r3, =0xCAFEF00D
      {0x54, 0xE5823100},  // str r3, [r2, #0x100]   through 0
      {0x58, 0xE59F4048},  // ldr r4, =0x00200000
      {0x5C, 0xE5945100},  // ldr r5, [r4, #0x100]   seen at 0x00200100
      {0x60, 0xE59F6044},  // ldr r6, =0x13572468
      {0x64, 0xE5846104},  // str r6, [r4, #0x104]   through 0x00200000
      {0x68, 0xE5927104},  // ldr r7, [r2, #0x104]   seen at 0x104
      {0x6C, 0xE5801000},  // str r1, [r0]: remap again, flash at 0
      {0x70, 0xE59280B0},  // ldr r8, [r2, #0xB0]    the flash's word
      {0x74, 0xE5823100},  // str r3, [r2, #0x100]   a store into the flash
      {0x78, 0xEAFFFFFE},  // b .
      {0x90, 0x00100040},
      {0xA0, 0xFFFFFF00},
      {0xA4, 0xCAFEF00D},
      {0xA8, 0x00200000},
      {0xAC, 0x13572468},
      {0xB0, 0x2468ACE0},
  }));
  board::Board board(image, {});
  board.powerUp();
  board.runFor(board::ticksFromMs(10));
  ASSERT_TRUE(board.faulted());
  EXPECT_EQ(board.fault().kind, cpu::FaultKind::FlashWrite) << board.faultReport();
  EXPECT_EQ(board.fault().pc, 0x00100074u) << board.faultReport();
  EXPECT_EQ(board.fault().address, 0x100u) << board.faultReport();
  const cpu::CoreRegisters r = board.core().registers();
  EXPECT_EQ(r.r[5], 0xCAFEF00Du) << "a store through 0 reached SRAM1";
  EXPECT_EQ(r.r[7], 0x13572468u) << "a store through 0x00200000 is seen at 0";
  EXPECT_EQ(r.r[8], 0x2468ACE0u) << "address 0 shows the flash again";
  uint32_t inChip = 0;
  std::memcpy(&inChip, board.chip().sram() + 0x100, 4);
  EXPECT_EQ(inChip, 0xCAFEF00Du) << "the store that faulted left SRAM1 as it was";
  EXPECT_EQ(board.chip().read(0xB0, 4), 0x2468ACE0u) << "the chip's bus agrees: the flash is at 0";
}

}  // namespace
