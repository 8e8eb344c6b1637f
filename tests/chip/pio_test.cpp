// PIO lines: drivers, pull-ups, a key matrix of switches, change interrupts.
#include <gtest/gtest.h>

#include "chip_registers.h"

using namespace chiptest;

namespace {

// Drives a simulated chip through its register interface and checks the level each PIO line
// settles at. A test sets drivers and pull-ups with register writes, joins two lines with
// setSwitch, then reads the result from the pin data register or from pinLevel. Lines joined by
// closed switches share one level: a low driver beats a high one, and pull-ups decide only where
// nothing drives. The interrupt tests follow a level change into the status flags and on to the
// processor's interrupt line. The fixture gives every test a fresh chip with the PIOC clock
// running.
constexpr unsigned kRow = 20, kColumn = 8;

class Pio : public ::testing::Test {
 protected:
  // Bit 4 clocks PIOC. Without it the level register and change flags stop following the pins.
  void SetUp() override { write32(c, kPmcPcer, 1u << 4); }
  uint32_t levels() { return read32(c, kPioC + kPioPdsr); }
  chip::Chip c;
};

struct MatrixCase {
  const char *name;
  // When false, the row stays an input and rowHigh only sets an output value that never reaches
  // the pin.
  bool rowOutput;
  bool rowHigh;
  bool columnPullUp;
  bool closed;
  bool columnLevel;
};

class PioMatrix : public Pio, public ::testing::WithParamInterface<MatrixCase> {};

TEST_P(PioMatrix, ColumnReadsTheRowThroughAClosedKey) {
  const MatrixCase &p = GetParam();
  if (p.rowOutput) write32(c, kPioC + kPioOer, 1u << kRow);
  write32(c, kPioC + (p.rowHigh ? kPioSodr : kPioCodr), 1u << kRow);
  // Pull-ups are already on in a new chip, so only the cases without one need a write.
  if (!p.columnPullUp) write32(c, kPioC + kPioPudr, 1u << kColumn);
  c.setSwitch(chip::PioC, kRow, chip::PioC, kColumn, p.closed);
  EXPECT_EQ(((levels() >> kColumn) & 1u) != 0, p.columnLevel);
  EXPECT_EQ(c.pinLevel(chip::PioC, kColumn), p.columnLevel);
}

// In pressed_row_input the row's output value is low but its driver is off, so the pull-ups hold
// the joined lines high. With open_no_pull_up nothing holds the column, and the model reads it as
// low.
INSTANTIATE_TEST_SUITE_P(
    Cases, PioMatrix,
    ::testing::Values(MatrixCase{"open_pulled_up", true, false, true, false, true},
                      MatrixCase{"pressed_row_low", true, false, true, true, false},
                      MatrixCase{"pressed_row_high", true, true, true, true, true},
                      MatrixCase{"pressed_row_input", false, false, true, true, true},
                      MatrixCase{"open_no_pull_up", true, false, false, false, false},
                      MatrixCase{"pressed_row_high_no_pull_up", true, true, false, true, true}),
    [](const auto &testCase) { return testCase.param.name; });

TEST_F(Pio, OpeningTheKeyReleasesTheColumn) {
  write32(c, kPioC + kPioOer, 1u << kRow);
  write32(c, kPioC + kPioCodr, 1u << kRow);
  c.setSwitch(chip::PioC, kRow, chip::PioC, kColumn, true);
  ASSERT_FALSE(c.pinLevel(chip::PioC, kColumn));
  c.setSwitch(chip::PioC, kColumn, chip::PioC, kRow, false);  // either order names the same key
  EXPECT_TRUE(c.pinLevel(chip::PioC, kColumn));
}

TEST_F(Pio, KeysAcrossControllersAndTwoKeysOnOneColumn) {
  write32(c, kPmcPcer, 1u << 2);
  write32(c, kPioA + kPioOer, 3u);
  write32(c, kPioA + kPioSodr, 1u);
  write32(c, kPioA + kPioCodr, 2u);
  c.setSwitch(chip::PioA, 0, chip::PioC, kColumn, true);
  EXPECT_TRUE(c.pinLevel(chip::PioC, kColumn));
  c.setSwitch(chip::PioA, 1, chip::PioC, kColumn, true);
  EXPECT_FALSE(c.pinLevel(chip::PioC, kColumn)) << "a line driven low wins";
  EXPECT_FALSE(c.pinLevel(chip::PioA, 0)) << "the group shares one level";
}

// Handing the line to the peripheral removes the PIO driver, so the pull-up raises it. Output
// enable and value survive, so taking it back with PER drives it low without further writes.
TEST_F(Pio, PeripheralLineIsNotDrivenByThePioOutput) {
  write32(c, kPioC + kPioOer, 1u << kRow);
  write32(c, kPioC + kPioCodr, 1u << kRow);
  write32(c, kPioC + kPioPdr, 1u << kRow);
  EXPECT_TRUE(c.pinLevel(chip::PioC, kRow));
  write32(c, kPioC + kPioPer, 1u << kRow);
  EXPECT_FALSE(c.pinLevel(chip::PioC, kRow));
}

TEST_F(Pio, ChangeInterruptFlagsClearOnRead) {
  write32(c, kPioC + kPioOer, 1u << kRow);
  write32(c, kPioC + kPioCodr, 1u << kRow);
  // Driving the row low was itself a change; this read drops its flag so that later reads show the
  // column alone.
  read32(c, kPioC + kPioIsr);
  write32(c, kPioC + kPioIer, 1u << kColumn);
  write32(c, kAicIecr, 1u << 4);
  c.setSwitch(chip::PioC, kRow, chip::PioC, kColumn, true);
  EXPECT_TRUE(c.irqLine());
  EXPECT_EQ(read32(c, kPioC + kPioIsr), 1u << kColumn);
  EXPECT_EQ(read32(c, kPioC + kPioIsr), 0u);
  EXPECT_FALSE(c.irqLine());
  c.setSwitch(chip::PioC, kRow, chip::PioC, kColumn, false);
  EXPECT_EQ(read32(c, kPioC + kPioIsr), 1u << kColumn) << "the release is a change too";
}

// IER is never written for the column here, so its change sets the status flag without raising the
// interrupt line.
TEST_F(Pio, MaskedChangeIsFlaggedButDoesNotInterrupt) {
  write32(c, kPioC + kPioOer, 1u << kRow);
  write32(c, kPioC + kPioCodr, 1u << kRow);
  read32(c, kPioC + kPioIsr);
  write32(c, kAicIecr, 1u << 4);
  c.setSwitch(chip::PioC, kRow, chip::PioC, kColumn, true);
  EXPECT_FALSE(c.irqLine());
  EXPECT_EQ(read32(c, kPioC + kPioIsr), (1u << kColumn));
}

TEST_F(Pio, LevelsFreezeWithoutTheControllerClock) {
  write32(c, kPioC + kPioOer, 1u << kRow);
  write32(c, kPioC + kPioCodr, 1u << kRow);
  uint32_t before = levels();
  read32(c, kPioC + kPioIsr);
  write32(c, kPmcPcdr, 1u << 4);
  c.setSwitch(chip::PioC, kRow, chip::PioC, kColumn, true);
  EXPECT_EQ(levels(), before);
  EXPECT_EQ(read32(c, kPioC + kPioIsr), 0u);
  // Restarting the clock is enough for the register to catch up with the key closed meanwhile.
  write32(c, kPmcPcer, 1u << 4);
  EXPECT_EQ(levels() & (1u << kColumn), 0u);
}

TEST_F(Pio, ParkingEveryLineAsPulledUpInput) {
  write32(c, kPioC + kPioOer, 0xFFFF);
  write32(c, kPioC + kPioCodr, 0xFFFF);
  write32(c, kPioC + kPioPudr, 0xFFFF0000);
  write32(c, kPioC + kPioPuer, 0xFFFFFFFF);
  write32(c, kPioC + kPioOdr, 0xFFFFFFFF);
  write32(c, kPioC + kPioPer, 0xFFFFFFFF);
  EXPECT_EQ(levels(), 0x3FFFFFFFu) << "PIOC has 30 lines";
  EXPECT_EQ(read32(c, kPioC + kPioPsr), 0x3FFFFFFFu);
}

// PIOA has 26 lines, hence the mask 0x03FFFFFF, even after all 32 output enable bits are written.
TEST_F(Pio, UnimplementedLinesReadZero) {
  write32(c, kPmcPcer, 1u << 2);
  EXPECT_EQ(read32(c, kPioA + kPioPdsr), 0x03FFFFFFu);
  write32(c, kPioA + kPioOer, 0xFFFFFFFF);
  EXPECT_EQ(read32(c, kPioA + 0x18), 0x03FFFFFFu);
}

}  // namespace
