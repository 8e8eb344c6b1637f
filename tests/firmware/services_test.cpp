// Board services against the chip model: the serial port across clock
// changes and the LCD driver carrying LcdMemory to the display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "at91sam7l128.h"
#include "board_harness.h"
#include "chip_access.h"
#include "dbgu.h"
#include "graphics.h"
#include "lcd.h"
#include "main.h"

namespace {

// Runs the serial and LCD drivers on a fresh modelled board for each test and checks what comes
// out at the chip's side: bit rate, sent bytes, display memory and supply mode word. The fixture
// first brings the speed variables and the master clock source to a known start. Driver calls go
// inside board.run, and results are carried out in captured locals.
class Services : public ::testing::Test {
 protected:
  // The speed variables are globals that outlive a test, and SetCPUSpeed is called in one of them,
  // so each test sets them again.
  void SetUp() override {
    BaseCpuSpeed = kBaseCpuHz;
    RealCpuSpeed = kBaseCpuHz;
    CpuSpeed = kBaseCpuHz;
    board.run([] { WriteChip(at91::kPmcMckr, at91::kMckrSourceMain); });
  }
  Board board;
};

// A UART tolerates a few per cent between the two ends.
void ExpectNear115200(unsigned baud) {
  // The integer limit is 4608 baud, so 110593 to 119807 passes.
  EXPECT_LT(std::abs(static_cast<int>(baud) - 115200), 115200 * 4 / 100) << baud;
}

TEST_F(Services, SerialPortKeepsItsBitRateAcrossClockChangesAndSends) {
  unsigned atBase = 0, atKeySpeed = 0, back = 0;
  board.run([&] {
    InitRS323(115200);
    atBase = board.chip.serialBaud();
    SetCPUSpeed(kKeyCpuHz);
    atKeySpeed = board.chip.serialBaud();
    // Sent at the key speed just before the clock changes again, so the text must also come
    // through that change whole.
    for (const char *c = "ok\n"; *c != '\0'; ++c) DBGU_PutChar(*c);
    SetCPUSpeed(kBaseCpuHz);
    back = board.chip.serialBaud();
    // The last byte leaves the shift register before the test reads it.
    for (int i = 0; i < 2000; ++i) (void)ReadChip(at91::kDbguSr);
  });
  ExpectNear115200(atBase);
  ExpectNear115200(atKeySpeed);
  // Back at the base clock the rate must match exactly, not just within the tolerance.
  EXPECT_EQ(back, atBase);
  EXPECT_EQ(board.chip.takeSerialOutput(), "ok\n");
}

TEST_F(Services, LcdShowsLcdMemoryAfterARefreshAndGoesDarkOnDisable) {
  for (int c = 0; c < kLcdCommons; ++c) {
    // Gives each common its own 40-bit pattern, such as 0x9E01020304 for c = 1, so swapped or
    // repeated commons show up.
    LcdMemory[c] = (0x9E00000000ull | static_cast<std::uint64_t>(c) * 0x01020304u) & 0xFFFFFFFFFFull;
  }
  // Both start at the value that would fail.
  bool onAfterEnable = false, onAfterDisable = true;
  board.run([&] {
    Lcd_Enable(9);
    Lcd_Refresh();
    onAfterEnable = board.chip.lcdOn();
    std::uint64_t shown[kLcdCommons];
    std::memcpy(shown, board.chip.lcdDisplayMemory(), sizeof shown);
    EXPECT_EQ(std::memcmp(shown, LcdMemory, sizeof shown), 0);
    Lcd_Disable();
    onAfterDisable = board.chip.lcdOn();
  });
  EXPECT_TRUE(onAfterEnable);
  EXPECT_FALSE(onAfterDisable);
}

struct ContrastCase {
  int contrast;
  std::uint32_t output;  // LCD output bits of the supply mode word
};

class LcdContrast : public Services, public ::testing::WithParamInterface<ContrastCase> {};

TEST_P(LcdContrast, IsClippedIntoTheSupplyModeWord) {
  std::uint32_t mode = 0;
  board.run([&] {
    Lcd_Enable(GetParam().contrast);
    mode = ReadChip(at91::kSupcMr);
  });
  EXPECT_EQ(mode & at91::kSupcMrLcdOutputMask, GetParam().output);
  EXPECT_EQ(mode & at91::kSupcMrLcdModeMask, at91::kSupcMrLcdInternal);
}

INSTANTIATE_TEST_SUITE_P(Values, LcdContrast,
                         ::testing::Values(ContrastCase{9, 9}, ContrastCase{0, 0},
                                           ContrastCase{15, 15}, ContrastCase{-3, 0},
                                           ContrastCase{40, 15}),
                         [](const auto &test) {
                           const int c = test.param.contrast;
                           // Test names may not hold a minus sign, so -3 becomes contrast_minus_3.
                           return "contrast_" + (c < 0 ? "minus_" + std::to_string(-c) : std::to_string(c));
                         });

}  // namespace
