// The calculator window running the emulated board instead of the
// simulator: its title says so, and the commands that have no meaning on
// the board are disabled.
#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <string>

class CTallix_cDlg;
class BoardPort;

// The "Special Keys" commands enter the codes 81-85 that the simulator's
// game takes for the ON key held with another key; the board's keyboard
// has no such codes (ON and the other key are two contacts: hold ON on the
// face, or the PC key for it, and press the other key).
extern const QList<int> kBoardlessCommands;

// The Calculator menu's Record item: asks for a file (askPath; a save
// dialog when none is given, an empty answer cancels), records every input
// of the board from then on, and as "Stop Recording" writes the file that
// tallix-board --record writes (closing the window writes it too).
inline const char kRecordItem[] = "Record...";
inline const char kStopRecordingItem[] = "Stop Recording";

void ShowBoardInDialog(CTallix_cDlg &dialog, BoardPort &port, const std::string &imagePath,
                       std::function<QString()> askPath = {});
