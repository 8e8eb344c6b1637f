/*
 * Sets up the command line of the board program as one table, where each row gives an option's
 * name, its limits, its help text and where the value goes. Rows whose field can take the value as
 * it is get a pointer to that field; the others get a lambda that converts or translates first.
 * Only single values are checked here: which options exclude each other is decided later, in
 * Program::start, from the filled BoardOptions.
 */
#include "board_options.h"

#include <cmath>

#include "engine_options.h"
#include "ready_signal.h"
#include "test_bench_protocol.h"

// The rows keep field addresses and copies of the options pointer, so the object must stay alive
// and in place for as long as the parser is used. The defaults in the help texts are plain words;
// the real ones are the initial values in BoardOptions and its parts, so change both together.
cli::OptionParser BoardOptionParser(BoardOptions *options) {
  cli::OptionParser parser("tallix-board", "[OPTIONS] IMAGE",
                           "Runs the calculator's firmware image (firmware.elf, or a raw .bin of the\n"
                           "flash) on an emulated AT91SAM7L128 board and offers the simulator's\n"
                           "test-bench input pipe, so tallix-bench and test systems drive it\n"
                           "unchanged. Virtual time moves only as the pipe drives it: a key's tap, a\n"
                           "query waiting for the board to settle, or a wait request (byte 0x57 'W'\n"
                           "and a 32-bit little-endian count of milliseconds).\n");
  parser.integer("--test-bench", "N", kFirstTestBenchInput, kTestBenchInputCount,
                 "input pipe N ({}, default 1); its clients are\n"
                 "served one after another",
                 &options->testBench);
  parser.text("--pipe-dir", "DIR", kPipeDirectoryHelp, &options->pipeDir);
  parser.integer("--ready-fd", "N", 0, 65535, kReadyFdHelp, &options->readyFd);
  AddClientIdleOption(parser, &options->clientIdle);
  // Rounded, not cut off, because a decimal fraction is seldom exact in binary: 1.005 * 1000 comes
  // out just under 1005, and a bare cast would give 1004 mV.
  parser.decimal("--supply", "VOLTS", 1.0, 4.0, "battery voltage, {} (default 3.0)", [options](double volts) {
    options->config.supplyMillivolts = static_cast<int>(std::lround(volts * 1000));
  });
  // The lower limit keeps negative numbers out, so the cast to an unsigned type cannot wrap; the
  // rows below rely on theirs in the same way.
  parser.integer("--key-down", "MS", 1, 600000, "how long a key is held, {} (default 80)",
                 [options](long long ms) { options->timing.downMs = static_cast<uint64_t>(ms); });
  parser.integer("--key-up", "MS", 1, 600000, "pause after its release, {} (default 120)",
                 [options](long long ms) { options->timing.upMs = static_cast<uint64_t>(ms); });
  parser.integer("--bounce", "MS", 0, 1000,
                 "each key's contact chatters for up to MS at its\n"
                 "press and its release, {} (default 0: clean)",
                 [options](long long ms) { options->timing.bounceMs = static_cast<uint64_t>(ms); });
  parser.integer("--seed", "N", 0, 4294967295LL, "of the chatter, {} (default 1); the same seed repeats a run",
                 [options](long long n) { options->timing.seed = static_cast<uint64_t>(n); });
  parser.custom("--wakeup-from", "WHEN",
                "when a wake-up input's transition counts: arming\n"
                "(from the WUIR write, default) or backup (only\n"
                "once the core is off); see docs/chip-model.md",
                [options](const std::string &value, std::string *wanted) {
                  // The match is exact, case included. Any other word leaves the configuration
                  // untouched and hands the accepted words back through wanted.
                  if (value == "arming") {
                    options->config.wakeupDetection = chip::WakeupDetection::FromArming;
                  } else if (value == "backup") {
                    options->config.wakeupDetection = chip::WakeupDetection::FromBackupEntry;
                  } else {
                    *wanted = "arming or backup";
                    return false;
                  }
                  return true;
                });
  parser.flag("--realtime",
              "pace virtual time to the wall clock, also while\n"
              "no byte arrives (for a person watching)",
              &options->realtime);
  parser.text("--serial", "FILE", "debug serial output to FILE (default: stdout)", &options->serialFile);
  parser.text("--power-report", "FILE", "write the power report as JSON at exit", &options->powerReportFile);
  parser.text("--coverage", "FILE",
              "write the run's line, function and branch\n"
              "coverage of the image as an lcov tracefile at\n"
              "exit (%p in FILE: the process id); needs an ELF\n"
              "image built with -g (docs/board.md)",
              &options->coverageFile);
  parser.text("--profile", "FILE",
              "write a profile of the run in the callgrind\n"
              "format (callgrind_annotate, KCachegrind) at exit\n"
              "(%p in FILE: the process id)",
              &options->profileFile);
  parser.text("--state", "FILE",
              "backup RAM and clock kept here across runs\n"
              "(default TallixBoardState.bin)",
              &options->stateFile);
  // A lambda, since this flag clears a field that starts out true. It also governs the save: with
  // --snapshot or --replay the state file is not read, yet Program::finish still names it for
  // saving unless this flag is given.
  parser.flag("--no-state", "neither read nor write a state file", [options] { options->keepState = false; });
  parser.text("--snapshot", "FILE",
              "start from this snapshot of the whole board (made\n"
              "with the same image) instead of powering up; the\n"
              "state file is not read then",
              &options->snapshotFile);
  parser.text("--save-snapshot", "FILE", "write a snapshot of the whole board at exit", &options->saveSnapshotFile);
  parser.text("--record", "FILE",
              "write every input (pipe bytes, the wall clock's\n"
              "pace with --realtime) with its virtual time to FILE\n"
              "at exit, with the board as it started",
              &options->recordFile);
  // Program::start refuses this together with --record, --snapshot, --run or --gdb and ends with
  // the usage exit code.
  parser.text("--replay", "FILE",
              "no pipes: run a record's inputs again from its start\n"
              "and check the board's state after each; a replay\n"
              "that goes another way says at which input",
              &options->replayFile);
  // 0 is a real request, which stops right after the start, so a negative runMs stands for "not
  // given". The upper limit is 24 hours.
  parser.integer("--run", "MS", 0, 86400000, "no pipes: run MS of virtual time ({}), then stop",
                 [options](long long ms) { options->runMs = ms; });
  // The upper limit matters to ServeBoardGdb, which narrows the port to 16 bits. When --run is
  // given too, the debugger is served and runMs goes unused.
  parser.integer("--gdb", "PORT", 0, 65535,
                 "no pipes: a GDB server on 127.0.0.1:PORT (0: any\n"
                 "free port, printed); the core waits for the\n"
                 "debugger at the reset vector (docs/debugging.md)",
                 &options->gdbPort);
  parser.integer("--cycles-per-instruction", "N", 1, 16,
                 "master-clock cycles per instruction before\n"
                 "flash wait states, {} (default 2)",
                 [options](long long n) { options->config.cyclesPerInstruction = static_cast<uint32_t>(n); });
  // Exactly one image. This row has no destination, so options->image is left for the caller to
  // fill.
  parser.words("IMAGE", 1, 1);
  parser.epilogue(
      "SIGINT, SIGTERM, SIGHUP or SIGQUIT stops it: input stops, the state file\n"
      "is saved and the power report printed to standard error, then the pipe\n"
      "is closed.\n"
      "exit codes: 0 ok, 1 error, 2 usage, 3 the image faulted (report on stderr)\n");
  return parser;
}
