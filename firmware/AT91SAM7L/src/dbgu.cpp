#include "dbgu.h"

#include "at91sam7l128.h"
#include "board_pins.h"
#include "chip_access.h"
#include "main.h"

namespace {

int Baud = 115200;

// baud = MCK / (16 * CD), rounded to the nearest divisor; 0 would stop the
// baud clock, so at very slow clocks the port runs as fast as it can.
std::uint32_t Divisor() {
  const int cd = (RealCpuSpeed + 8 * Baud) / (16 * Baud);
  return cd < 1 ? 1u : static_cast<std::uint32_t>(cd);
}

}  // namespace

void InitRS323(int baud) {
  Baud = baud < 1 ? 1 : baud;
  WriteChip(pins::kDbguPio + at91::kPioAsr, pins::kDbguLines);
  WriteChip(pins::kDbguPio + at91::kPioPdr, pins::kDbguLines);
  WriteChip(at91::kDbguIdr, at91::kDbguAllInterrupts);
  WriteChip(at91::kDbguCr, at91::kDbguCrResetRx | at91::kDbguCrResetTx);
  WriteChip(at91::kDbguMr, at91::kDbguMrNoParity);
  WriteChip(at91::kDbguBrgr, Divisor());
  WriteChip(at91::kDbguCr, at91::kDbguCrEnableRx | at91::kDbguCrEnableTx);
}

void UpdateRS232() { WriteChip(at91::kDbguBrgr, Divisor()); }

void DBGU_PutChar(int c) {
  WaitChipBits(at91::kDbguSr, at91::kDbguSrTxReady);
  WriteChip(at91::kDbguThr, static_cast<std::uint32_t>(c) & 0xFF);
}
