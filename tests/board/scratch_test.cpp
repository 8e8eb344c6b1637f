/*
 * Prints how far the core's start, instruction and interrupt counters move over one key(62) and
 * the display read after it; it compares nothing with an expected value.
 */
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include "board_fixture.h"
TEST(Scratch, Key) {
  const board::FirmwareImage *image = board_test::RealImage();
  board_test::BoardDriver d(*image);
  d.lcd();
  auto s0 = d.board().core().starts(); auto i0 = d.board().core().instructions(); auto q0 = d.board().core().interruptsTaken();
  d.key(62); d.lcd();
  std::cout << "starts " << d.board().core().starts() - s0 << " instr " << d.board().core().instructions() - i0 << " irqs " << d.board().core().interruptsTaken() - q0 << "\n";
}
