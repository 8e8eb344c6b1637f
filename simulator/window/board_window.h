// The calculator window running the emulated board instead of the
// simulator: its title says so, and the commands that have no meaning on
// the board are disabled.
#pragma once

#include <QList>
#include <string>

class CTallix_cDlg;
class BoardPort;

// The "Special Keys" commands enter the codes 81-85 that the simulator's
// game takes for the ON key held with another key; the board's keyboard
// has no such codes (ON and the other key are two contacts: hold ON on the
// face, or the PC key for it, and press the other key).
extern const QList<int> kBoardlessCommands;

void ShowBoardInDialog(CTallix_cDlg &dialog, BoardPort &port, const std::string &imagePath);
