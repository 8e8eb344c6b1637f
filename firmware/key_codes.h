// The key codes the game gives a meaning of its own, named once for the
// game, the protocol and the hosts alike. A key code is 10 x row + column
// of the calculator keyboard.
#pragma once

constexpr int kCompareKey = 31;    // row 3 column 1: compare the entry with the target
constexpr int kBackspaceKey = 35;  // row 3 column 5: drop the entry's last digit
constexpr int kClearKey = 71;      // row 7 column 1, the ON key: clear the entry, or start a new number
// The ON key held with another key, entered from the simulator's "Special
// Keys" menu.
constexpr int kOnPlusKey = 81;
constexpr int kOnMinusKey = 82;
constexpr int kOnPvKey = 83;
constexpr int kOnPmtKey = 84;
constexpr int kOnAmortKey = 85;
// The simulator's repaint request on its character channel; never a key.
constexpr int kRefreshCode = 91;
