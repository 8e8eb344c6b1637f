// Memories: flash, SRAM1, backup RAM, the remap at address 0, widths, bus errors.
#include <gtest/gtest.h>

#include <array>

#include "chip_registers.h"

using namespace chiptest;

namespace {

// Loads 16 known bytes at the start of flash for each test, then checks what bus reads and writes
// of different widths do to the memories. The remap tests rely on a probe that finds out through
// bus accesses alone whether address 0 shows flash or SRAM, and that puts back the word it
// changes. The bus-error cases try each address and width as a read and then as a write, clearing
// the flag in between.
class Memory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::array<uint8_t, 16> image{};
    // Byte i holds 0x10 + i, so the little-endian word at 0 is 0x13121110 and the one at 4 is
    // 0x17161514.
    for (unsigned i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(0x10 + i);
    c.loadFlash(0, image.data(), image.size());
  }
  // The probe the start-up code uses: does the word at 8 follow a change at 0x00200008?
  bool ramAtZero() {
    uint32_t saved = read32(c, 0x00200008);
    // Inverting every bit guarantees a changed word whatever SRAM held before.
    write32(c, 0x00200008, saved ^ 0xFFFFFFFF);
    bool follows = read32(c, 0x00000008) == (saved ^ 0xFFFFFFFF);
    // Putting the word back lets a test probe more than once without disturbing SRAM.
    write32(c, 0x00200008, saved);
    return follows;
  }
  chip::Chip c;
};

TEST_F(Memory, FlashIsSeenAtZeroAndAtItsOwnAddress) {
  EXPECT_EQ(read32(c, 0x00000000), 0x13121110u);
  EXPECT_EQ(read32(c, chip::kFlashBase + 4), 0x17161514u);
  EXPECT_EQ(read32(c, chip::kFlashBase + 0x20000), 0x13121110u) << "flash repeats in its area";
  // Offset 0x100 lies past the 16 loaded bytes, so it shows the erased state.
  EXPECT_EQ(read32(c, chip::kFlashBase + 0x100), 0xFFFFFFFFu) << "erased flash";
}

TEST_F(Memory, FlashIgnoresBusWrites) {
  write32(c, chip::kFlashBase, 0);
  write32(c, 0x00000000, 0);
  EXPECT_EQ(read32(c, chip::kFlashBase), 0x13121110u);
  EXPECT_FALSE(c.busError());
}

struct RemapCase {
  const char *name;
  std::vector<uint32_t> writes;  // values written to the remap register
  bool ramAtZero;
};

class Remap : public Memory, public ::testing::WithParamInterface<RemapCase> {};

TEST_P(Remap, ProbeSeesWhatTheRemapRegisterSelected) {
  // Each 1 flips the mapping and a 0 leaves it: {1, 0} ends on SRAM, {1, 1} is back on flash. An
  // empty list probes the state after reset.
  for (uint32_t v : GetParam().writes) write32(c, kMcRcr, v);
  EXPECT_EQ(ramAtZero(), GetParam().ramAtZero);
}

INSTANTIATE_TEST_SUITE_P(Cases, Remap,
                         ::testing::Values(RemapCase{"after_reset", {}, false}, RemapCase{"one", {1}, true},
                                           RemapCase{"zero_does_nothing", {0}, false},
                                           RemapCase{"one_then_zero", {1, 0}, true},
                                           RemapCase{"toggles_back", {1, 1}, false}),
                         [](const auto &testCase) { return testCase.param.name; });

TEST_F(Memory, RemapIsUndoneByAReset) {
  write32(c, kMcRcr, 1);
  // Without this check the test would also pass if the remap had never taken effect.
  ASSERT_TRUE(ramAtZero());
  c.powerOn(chip::ResetType::Watchdog);
  EXPECT_FALSE(ramAtZero());
}

TEST_F(Memory, WidthsAreLittleEndianAndAligned) {
  write32(c, 0x00200010, 0x44332211);
  EXPECT_EQ(c.read(0x00200010, 1), 0x11u);
  EXPECT_EQ(c.read(0x00200013, 1), 0x44u);
  EXPECT_EQ(c.read(0x00200012, 2), 0x4433u);
  // 0x00200013 with bit 0 dropped is 0x00200012, where the bytes 0x33 and 0x44 lie.
  EXPECT_EQ(c.read(0x00200013, 2), 0x4433u) << "a halfword address is aligned down";
  c.write(0x00200011, 0xAA, 1);
  // The halfword puts 0xBB at offset 0x12 and 0xCC at 0x13; byte 0x11 at offset 0x10 is the only
  // one left from the first word.
  c.write(0x00200012, 0xCCBB, 2);
  EXPECT_EQ(read32(c, 0x00200010), 0xCCBBAA11u);
  EXPECT_EQ(read32(c, 0x00200012), 0xCCBBAA11u) << "a word address is aligned down";
}

TEST_F(Memory, SramRepeatsUpToTheBackupRam) {
  write32(c, 0x00200FFC, 0xCAFEF00D);
  // This address is 0xFF000 above the one written, a whole number of 0x1000-byte repeats.
  EXPECT_EQ(read32(c, 0x002FFFFC), 0xCAFEF00Du);
  write32(c, chip::kBackupRamBase, 0x12345678);
  EXPECT_EQ(c.backupRam()[0], 0x78);
  EXPECT_EQ(c.sram()[0xFFC], 0x0D);
}

struct BusErrorCase {
  const char *name;
  uint32_t address;
  unsigned width;
  bool error;
};

class BusError : public Memory, public ::testing::WithParamInterface<BusErrorCase> {};

TEST_P(BusError, UndecodedOrWrongWidthAccessesAreFlagged) {
  ASSERT_FALSE(c.busError());
  uint32_t value = c.read(GetParam().address, GetParam().width);
  EXPECT_EQ(c.busError(), GetParam().error);
  if (GetParam().error) {
    EXPECT_EQ(value, 0u);
  }
  // The flag has to be cleared, or the error left by the read would satisfy the check on the
  // write.
  c.clearBusError();
  c.write(GetParam().address, 0, GetParam().width);
  EXPECT_EQ(c.busError(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BusError,
    ::testing::Values(BusErrorCase{"sram_word", 0x00200000, 4, false}, BusErrorCase{"sram_byte", 0x00200001, 1, false},
                      BusErrorCase{"reserved_area", 0x00400000, 4, true},
                      BusErrorCase{"external_bus", 0x10000000, 4, true},
                      BusErrorCase{"peripheral_word", kPmcMckr, 4, false},
                      BusErrorCase{"peripheral_byte", kPmcMckr, 1, true},
                      BusErrorCase{"peripheral_halfword", kPmcMckr, 2, true},
                      BusErrorCase{"unmodelled_peripheral", 0xFFFA4000, 4, true},
                      BusErrorCase{"hole_in_pmc", 0xFFFFFCF0, 4, true}, BusErrorCase{"width_three", 0x00200000, 3, true},
                      BusErrorCase{"width_eight", 0x00200000, 8, true}),
    [](const auto &testCase) { return testCase.param.name; });

TEST_F(Memory, BusWritesToPeripheralsWithTheWrongWidthChangeNothing) {
  // As a word write this value would switch SRAM to address 0, so the probe shows that the byte
  // write was dropped.
  c.write(kMcRcr, 1, 1);
  EXPECT_FALSE(ramAtZero());
}

}  // namespace
