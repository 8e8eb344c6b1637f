#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include "board_fixture.h"
TEST(Scratch, Key) {
  const board::FirmwareImage *image = board_test::RealImage();
  board_test::BoardDriver d(*image);
  std::cout << d.text() << " " << d.number() << "\n";
  for (int k : {62, 63, 64, 31, 35, 42, 31}) { d.key(k); std::cout << k << ": " << d.text() << " " << d.number() << " " << board::boardModeName(d.board().mode()) << "\n"; }
  board::printPowerReport(d.board().powerStats(), std::cout);
}
