/*
 * Splits a console line into words, picks a command by the first and carries it out through
 * BoardMonitor. No state is kept here between commands. The result pairs the text to show with a
 * flag saying that the registers may have changed, which only reset and snapshot restore raise.
 * Wrong arguments are answered with text too, and the flag then stays false.
 */
#include "monitor_commands.h"

#include <charconv>
#include <cstdio>
#include <sstream>
#include <vector>

#include "lcd_decode.h"

namespace gdb {

namespace {

constexpr const char *kHelp =
    "Board commands:\n"
    "  monitor reset [power|wake]  reset the board: power-up (default) or wake-up from backup mode\n"
    "  monitor key CODE            press and release key CODE (e.g. 42 for the digit 7) as the core runs on\n"
    "  monitor lcd                 the display, decoded as tallix-bench show draws it\n"
    "  monitor power               the power report so far\n"
    "  monitor time                virtual time since the board was made\n"
    "  monitor snapshot save NAME  keep the whole board's state in memory as NAME\n"
    "  monitor snapshot restore NAME  the board as it was when NAME was saved\n"
    "  monitor snapshot list       the snapshots kept\n";

std::vector<std::string> words(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  // Extraction skips runs of white space, so no word is ever empty, and a blank line gives no
  // words at all, which RunMonitorCommand answers with the help.
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

MonitorResult reset(BoardMonitor &board, const std::vector<std::string> &args) {
  const std::string kind = args.size() > 1 ? args[1] : "power";
  // Checked before the board is touched, so a mistyped kind resets nothing.
  if (args.size() > 2 || (kind != "power" && kind != "wake")) {
    return {"usage: monitor reset [power|wake]\n", false};
  }
  board.reset(kind == "wake" ? ResetKind::WakeUp : ResetKind::PowerUp);
  return {std::string("Board reset (") + (kind == "wake" ? "wake-up" : "power-up") +
              "); the core stands at the reset vector.\n"
              "gdb still shows the registers from before: maintenance flush register-cache reads them anew.\n",
          true};
}

MonitorResult key(BoardMonitor &board, const std::vector<std::string> &args) {
  // Zero doubles as the mark for an unreadable code, so a typed 0 gets the usage text as well.
  unsigned code = 0;
  if (args.size() == 2) {
    const std::string &text = args[1];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
    // from_chars succeeds on "42x" and stops at the x, so the end must be compared too. A number
    // too large for unsigned is reported through error.
    if (error != std::errc() || end != text.data() + text.size()) code = 0;
  }
  if (args.size() != 2 || code == 0) return {"usage: monitor key CODE (a key code in decimal, e.g. 42)\n", false};
  if (!board.tapKey(code)) return {"No key has the code " + args[1] + ".\n", false};
  return {"Key " + args[1] + " is pressed and released as the core runs on.\n", false};
}

MonitorResult lcd(const BoardMonitor &board) {
  if (!board.displayOn()) return {"The display is dark: the LCD controller or its supply is off.\n", false};
  return {RenderLcd(board.displayMemory()), false};
}

MonitorResult time(const BoardMonitor &board) {
  const std::uint64_t ns = board.virtualTimeNs();
  char text[64];
  // The fraction is padded to nine digits, or 1 s and 5 ns would read as 1.5. 1500000000 ns prints
  // as 1.500000000.
  std::snprintf(text, sizeof text, "Virtual time: %llu.%09llu s\n", static_cast<unsigned long long>(ns / 1000000000U),
                static_cast<unsigned long long>(ns % 1000000000U));
  return {text, false};
}

}  // namespace

MonitorResult RunMonitorCommand(BoardMonitor &board, const std::string &line) {
  const std::vector<std::string> args = words(line);
  if (args.empty() || args[0] == "help") return {kHelp, false};
  if (args[0] == "reset") return reset(board, args);
  if (args[0] == "key") return key(board, args);
  // The commands without arguments insist on standing alone: "lcd x" falls through to the
  // unknown-command answer.
  if (args.size() == 1 && args[0] == "lcd") return lcd(board);
  if (args.size() == 1 && args[0] == "power") return {board.powerReport(), false};
  if (args.size() == 1 && args[0] == "time") return time(board);
  if (args[0] == "snapshot" && args.size() >= 2 && args.size() <= 3) {
    // The flag follows from the word restore alone, not from what the board answers. A missing
    // name is passed on as empty text, and the subcommand word goes to the board unchecked.
    const bool restore = args[1] == "restore";
    return {board.snapshot(args[1], args.size() == 3 ? args[2] : ""), restore};
  }
  return {"Unknown monitor command \"" + line + "\".\n" + kHelp, false};
}

}  // namespace gdb
