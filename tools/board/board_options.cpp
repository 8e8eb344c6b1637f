#include "board_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

const char kBoardUsage[] =
    "usage: tallix-board [OPTIONS] IMAGE\n"
    "\n"
    "Runs the calculator's firmware image (firmware.elf, or a raw .bin of the\n"
    "flash) on an emulated AT91SAM7L128 board and offers the simulator's\n"
    "test-bench input pipe, so tallix-bench and test systems drive it\n"
    "unchanged. Virtual time moves only as the pipe drives it: a key's tap, a\n"
    "query waiting for the board to settle, or a wait request (byte 0x57 'W'\n"
    "and a 32-bit little-endian count of milliseconds).\n"
    "\n"
    "  --test-bench N        input pipe N (1-5, default 1), offered again\n"
    "                        whenever its client has gone\n"
    "  --pipe-dir DIR        directory of the pipe sockets (default:\n"
    "                        $TALLIX_PIPE_DIR, else $XDG_RUNTIME_DIR/tallix,\n"
    "                        else /tmp/tallix-<uid>)\n"
    "  --supply VOLTS        battery voltage, 1.0-4.0 (default 3.0)\n"
    "  --key-down MS         how long a key is held (default 80)\n"
    "  --key-up MS           pause after its release (default 120)\n"
    "  --realtime            pace virtual time to the wall clock, also while\n"
    "                        no byte arrives (for a person watching)\n"
    "  --serial FILE         debug serial output to FILE (default: stdout)\n"
    "  --power-report FILE   write the power report as JSON at exit\n"
    "  --state FILE          backup RAM and clock kept here across runs\n"
    "                        (default TallixBoardState.bin)\n"
    "  --no-state            neither read nor write a state file\n"
    "  --run MS              no pipes: run MS of virtual time, then stop\n"
    "  --gdb PORT            no pipes: a GDB server on 127.0.0.1:PORT (0: any\n"
    "                        free port, printed); the core waits for the\n"
    "                        debugger at the reset vector (docs/debugging.md)\n"
    "  --cycles-per-instruction N  master-clock cycles per instruction before\n"
    "                        flash wait states (default 2)\n"
    "  --help                show this text\n"
    "\n"
    "SIGINT or SIGTERM stops it: the state file is saved and the power report\n"
    "printed to standard error.\n"
    "exit codes: 0 ok, 1 error, 2 usage, 3 the image faulted (report on stderr)\n";

namespace {

bool parseInteger(const char *text, long long low, long long high, long long *value) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char *end = nullptr;
  const long long parsed = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

bool parseVolts(const char *text, int *millivolts) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char *end = nullptr;
  const double volts = std::strtod(text, &end);
  if (errno != 0 || *end != '\0' || !(volts >= 1.0 && volts <= 4.0)) return false;
  *millivolts = static_cast<int>(std::lround(volts * 1000));
  return true;
}

}  // namespace

bool ParseBoardOptions(int argc, const char *const argv[], BoardOptions *options, std::string *error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    long long number = 0;
    auto needs = [&](bool ok, const char *message) {
      if (!ok) *error = message;
      ++i;
      return ok;
    };
    if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (arg == "--realtime") {
      options->realtime = true;
    } else if (arg == "--no-state") {
      options->keepState = false;
    } else if (arg == "--test-bench") {
      if (!needs(parseInteger(value, 1, 5, &number), "--test-bench needs a pipe number from 1 to 5")) return false;
      options->testBench = static_cast<int>(number);
    } else if (arg == "--supply") {
      if (!needs(parseVolts(value, &options->config.supplyMillivolts), "--supply needs volts from 1.0 to 4.0, e.g. 2.2")) {
        return false;
      }
    } else if (arg == "--key-down" || arg == "--key-up") {
      if (!needs(parseInteger(value, 1, 600000, &number), "--key-down and --key-up need milliseconds from 1 to 600000")) {
        return false;
      }
      (arg == "--key-down" ? options->timing.downMs : options->timing.upMs) = static_cast<uint64_t>(number);
    } else if (arg == "--run") {
      if (!needs(parseInteger(value, 0, 86400000, &number), "--run needs milliseconds from 0 to 86400000")) return false;
      options->runMs = number;
    } else if (arg == "--gdb") {
      if (!needs(parseInteger(value, 0, 65535, &number), "--gdb needs a port from 0 to 65535")) return false;
      options->gdbPort = static_cast<int>(number);
    } else if (arg == "--cycles-per-instruction") {
      if (!needs(parseInteger(value, 1, 16, &number), "--cycles-per-instruction needs a number from 1 to 16")) {
        return false;
      }
      options->config.cyclesPerInstruction = static_cast<uint32_t>(number);
    } else if (arg == "--pipe-dir" || arg == "--serial" || arg == "--power-report" || arg == "--state") {
      if (!needs(value != nullptr && *value != '\0', "this option needs a path")) {
        *error = arg + " needs a path";
        return false;
      }
      std::string &target = arg == "--pipe-dir" ? options->pipeDir
                            : arg == "--serial" ? options->serialFile
                            : arg == "--state"  ? options->stateFile
                                                : options->powerReportFile;
      target = value;
    } else if (!arg.empty() && arg[0] == '-') {
      *error = "unknown option: " + arg;
      return false;
    } else if (options->image.empty()) {
      options->image = arg;
    } else {
      *error = "only one image, please: " + arg;
      return false;
    }
  }
  if (options->image.empty() && !options->help) {
    *error = "no image given (e.g. build/board/firmware/AT91SAM7L/firmware.elf)";
    return false;
  }
  return true;
}
