/*
 * Turns one tallix-bench command line into one job on the simulator's test-bench pipes, or into a
 * drawing that needs no pipe, and returns an exit code. RunBench passes scenario commands on,
 * parses the options of the others and gives the remaining words to a Session. The Session checks
 * the arguments before it connects, so a mistyped command is reported even when no simulator runs.
 * Wrong arguments travel as a thrown Usage to RunBench, which reports them through the parser.
 * Failed connections and answers leave their reason in m_error, which fail() prints before
 * returning kBenchFailed.
 */
#include "bench_cli.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>

#include <unistd.h>

#include "bench_client.h"
#include "bench_json.h"
#include "bench_options.h"
#include "pipe_client.h"
#include "scenario_cli.h"
#include "scenario_link.h"
#include "test_bench_protocol.h"

namespace {

// The parser fills the option fields through pointers, while RunBench sets command afterwards.
// command[0] is the command's name and the rest are its arguments; Session reads command[0]
// unchecked, so the list must not be empty.
struct Options {
  int pipe = 1;
  std::string pipeDir;
  std::chrono::milliseconds timeout{5000};
  std::optional<std::chrono::milliseconds> idle;  // none: as long as the pipe lasts
  std::vector<std::string> command;
};

// Thrown for a mistake in the command words and caught in RunBench. Code that throws it has to run
// inside that try block, and before anything is sent to the simulator.
class Usage {
 public:
  explicit Usage(std::string message) : m_message(std::move(message)) {}
  const std::string &message() const { return m_message; }

 private:
  std::string m_message;
};

bool parseNumber(const std::string &text, long low, long high, long *value) {
  // Nine characters keep the value within a 32-bit long, as 999999999 is below 2147483647, so
  // strtol cannot overflow. A caller that needs a higher limit must change this check too.
  if (text.empty() || text.size() > 9) return false;
  char *end = nullptr;
  *value = std::strtol(text.c_str(), &end, 10);
  // strtol stops at the first character that is no digit, so for "12x" end points at the x and the
  // text is refused. *value is written even when the result is false.
  return *end == '\0' && *value >= low && *value <= high;
}

// The parser keeps pointers into *options, so options must outlive every parse made with it. The
// values already in *options are the defaults.
cli::OptionParser benchParser(Options *options) {
  cli::OptionParser parser("tallix-bench", "[OPTIONS] COMMAND [ARGS]",
                           "Drives a running Tallix simulator over its test-bench pipes.\n"
                           "\n"
                           "commands (on input pipe N):\n"
                           "  keys CODE...         send key codes 0-255, but not 81, 84 or 87: those bytes\n"
                           "                       are requests of their own on the pipe (81 and 84 the\n"
                           "                       queries Q and T, 87 the wait request W)\n"
                           "  press LETTERS        send the keys named by their letters, e.g. 88N\n"
                           "  text                 print the two text lines of the text query\n"
                           "  lcd                  print the LCD dump, 160 hex digits\n"
                           "  show [--json]        draw the LCD and read both lines back as text; with\n"
                           "                       --json one line of JSON: text, number, indicators,\n"
                           "                       lcd (the dump), segments (COM0-9 x SEG0-39), picture\n"
                           "  expect TEXT NUMBER   exit 1, with a picture, unless the display shows them\n"
                           "  board-wait MS        the emulated board only: let MS milliseconds of virtual\n"
                           "                       time pass (a simulator would take the bytes for keys)\n"
                           "command (no pipe):\n"
                           "  draw TEXT NUMBER [--json]  draw the display as the game shows TEXT and NUMBER\n"
                           "command (on the output pipe):\n"
                           "  watch [COUNT]        print each key report, COUNT of them or for ever (the\n"
                           "                       window reports clicks on its face; tallix-headless none)\n"
                           "scenarios (options after the command; run --help and record --help list them):\n"
                           "  run SCENARIO...      run scenario files, each against a fresh simulator\n"
                           "  record FILE          write a scenario from the key reports of the window\n");
  AddPipeOption(parser, &options->pipe);
  parser.text("--pipe-dir", "DIR", kPipeDirectoryHelp, &options->pipeDir);
  AddSecondsOption(parser, "--timeout", "limit for connecting and for every answer (default 5)", &options->timeout);
  AddSecondsOption(parser, "--idle", "watch: limit for waiting on the next report (default none)", &options->idle);
  // Parsing of options ends at the command's name, which lets words such as --json, or the options
  // of a scenario, reach the command untouched.
  parser.words("COMMAND", 1, -1).stopAtFirstWord();
  parser.epilogue("exit codes: 0 ok, 1 mismatch or protocol error, 2 usage\n");
  return parser;
}

// Options after the command would be taken for its arguments.
void checkNoOptionAfterCommand(const std::vector<std::string> &command) {
  // Starts at 1 because word 0 is the command itself. Only whole words are compared, so --json
  // passes, but a TEXT that is exactly --help is refused.
  for (std::size_t j = 1; j < command.size(); ++j) {
    const std::string &word = command[j];
    for (const char *option : {"--pipe", "--pipe-dir", "--timeout", "--idle", "--help"}) {
      if (word == option) throw Usage("options go before the command: " + word + " after " + command[0]);
    }
  }
}

std::vector<std::uint8_t> parseCodes(const std::vector<std::string> &command) {
  if (command.size() < 2) throw Usage("keys needs at least one key code");
  std::vector<std::uint8_t> codes;
  for (std::size_t i = 1; i < command.size(); ++i) {
    long code = 0;
    // The range comes first so that the later cast to one byte loses nothing: 300 is refused here,
    // while 81 passes and is left to IsSendableKey.
    if (!parseNumber(command[i], 0, 255, &code)) throw Usage("not a key code (0-255): " + command[i]);
    if (!IsSendableKey(static_cast<int>(code))) {
      throw Usage(WhyNotSendable(static_cast<int>(code)) + " (" + kUnsendableKeys + ")");
    }
    codes.push_back(static_cast<std::uint8_t>(code));
  }
  return codes;
}

// form says what the command takes, for the message when it got otherwise.
void expectArguments(const std::vector<std::string> &command, std::size_t low, std::size_t high, const char *form) {
  // The command's name does not count: expect with TEXT and NUMBER is three words and gives 2. An
  // empty list would wrap around to a huge number.
  const std::size_t given = command.size() - 1;
  if (given < low || given > high) throw Usage(command[0] + " takes " + form);
}

// Carries out one command. It keeps references to the options and both streams, so these must
// outlive it, and m_client is null until connect() has succeeded.
class Session {
 public:
  Session(const Options &options, std::ostream &out, std::ostream &err) : m_options(options), m_out(out), m_err(err) {}

  int run() {
    const std::vector<std::string> &command = m_options.command;
    const std::string &name = command[0];
    if (name == "watch") return watch();
    if (name == "draw") return draw();
    if (name == "board-wait") return boardWait();
    // True only for exactly "show --json". Any other word after show leaves it false, and
    // expectArguments then refuses the word.
    const bool json = name == "show" && command.size() == 2 && command[1] == "--json";
    std::vector<std::uint8_t> codes;
    if (name == "keys") {
      codes = parseCodes(command);
    } else if (name == "press") {
      expectArguments(command, 1, 1, "one word of key letters, e.g. press 88N");
      std::string error;
      if (!CodesOfLetters(command[1], &codes, &error)) throw Usage(error);
    } else if (name == "text" || name == "lcd") {
      expectArguments(command, 0, 0, "no arguments");
    } else if (name == "show") {
      if (!json) expectArguments(command, 0, 0, "no arguments but --json");
    } else if (name == "expect") {
      expectArguments(command, 2, 2, "TEXT and NUMBER, e.g. expect \"Too Big\" 4711");
    } else {
      throw Usage("unknown command " + name);
    }
    // All Usage errors of the commands handled below have been thrown by now; from here on a
    // failure is one of the connection or the answer.
    if (!connect(TestBenchInputName(m_options.pipe))) return kBenchFailed;
    if (name == "keys" || name == "press") return checked(m_client->keys(codes, &m_error));
    if (name == "text") return text();
    LcdRows rows{};
    std::string dump;
    // lcd, show and expect share this query. lcd prints the dump as received, while the other two
    // need it parsed into rows first.
    if (!m_client->lcd(&dump, &m_error)) return fail();
    if (name == "lcd") {
      m_out << dump << '\n';
      return kBenchOk;
    }
    if (!ParseLcdDump(dump, &rows, &m_error)) return fail();
    if (name == "show") {
      m_out << (json ? DisplayJson(rows) + "\n" : RenderLcd(rows));
      return kBenchOk;
    }
    return expect(rows, command[1], command[2]);
  }

 private:
  bool connect(const std::string &pipeName) {
    auto connection = ConnectPipe(PipeAddress(m_options.pipeDir, pipeName), m_options.timeout, &m_error);
    if (!connection) {
      // The result can be dropped because callers return kBenchFailed themselves when they see
      // false.
      fail();
      return false;
    }
    m_client = std::make_unique<BenchClient>(std::move(connection), m_options.timeout);
    return true;
  }

  // The board's wait request, as a scenario's wait step sends it; the answer
  // may take the time-out plus the virtual time asked for.
  int boardWait() {
    expectArguments(m_options.command, 1, 1, "a number of milliseconds, e.g. board-wait 300000");
    long milliseconds = 0;
    if (!parseNumber(m_options.command[1], 0, 999999999, &milliseconds)) {
      throw Usage("board-wait needs a number of milliseconds from 0 to 999999999");
    }
    // With the default time-out, board-wait 300000 allows 5000 + 300000 = 305000 ms for the
    // answer. The time-out alone would give up on a board that is still letting the time pass.
    const auto answerTimeout = m_options.timeout + std::chrono::milliseconds(milliseconds);
    auto link = PipeLink::open(PipeAddress(m_options.pipeDir, TestBenchInputName(m_options.pipe)), m_options.timeout,
                               answerTimeout, WaitStyle::BoardCommand, &m_error);
    if (!link) return fail();
    return checked(link->wait(static_cast<std::uint32_t>(milliseconds), &m_error));
  }

  int draw() {
    const std::vector<std::string> &command = m_options.command;
    // Four words are the command, TEXT, NUMBER and --json. A different fourth word leaves json
    // false and fails the check for two arguments below.
    const bool json = command.size() == 4 && command[3] == "--json";
    if (!json) expectArguments(command, 2, 2, "TEXT and NUMBER, and --json after them for JSON");
    const LcdImage rows = DrawnDisplay(command[1], command[2]);
    m_out << (json ? DisplayJson(rows) + "\n" : RenderLcd(rows));
    return kBenchOk;
  }

  int text() {
    TextLines lines;
    if (!m_client->text(&lines, &m_error)) return fail();
    m_out << lines.top << '\n' << lines.bottom << '\n';
    return kBenchOk;
  }

  int expect(const LcdRows &rows, const std::string &text, const std::string &number) {
    const std::string shownText = DecodeTextLine(rows);
    const std::string shownNumber = DecodeNumberLine(rows);
    // Both lines must match exactly, so a difference in case or in a space counts as a mismatch.
    if (shownText == text && shownNumber == number) return kBenchOk;
    m_err << "tallix-bench: the display differs\n"
          << "  expected: text \"" << text << "\", number \"" << number << "\"\n"
          << "  shown:    text \"" << shownText << "\", number \"" << shownNumber << "\"\n"
          << RenderLcd(rows);
    return kBenchFailed;
  }

  int watch() {
    expectArguments(m_options.command, 0, 1, "at most a COUNT");
    // -1 stands for no COUNT and makes the loop below endless. It cannot come from the user, as
    // parseNumber accepts nothing below 1 here.
    long count = -1;
    if (m_options.command.size() == 2 && !parseNumber(m_options.command[1], 1, 100000000, &count)) {
      throw Usage("watch needs a positive count");
    }
    if (!connect(kTestBenchOutputName)) return kBenchFailed;
    for (long seen = 0; count < 0 || seen < count; ++seen) {
      KeyReport report;
      LcdRows rows{};
      // The idle limit covers only the wait for a report to begin. When it runs out, watch ends
      // with kBenchFailed, even if earlier reports were printed.
      if (!m_client->nextKeyReport(m_options.idle, &report, &m_error)) return fail();
      if (!ParseLcdDump(report.dump, &rows, &m_error)) return fail();
      m_out << "key ";
      if (report.letter != 0) {
        m_out << '"' << report.letter << "\" (code " << KeyCodeOfLetter(report.letter) << ")";
      } else {
        m_out << "without a letter";
      }
      m_out << ": text \"" << DecodeTextLine(rows) << "\", number \"" << DecodeNumberLine(rows) << '"';
      if (!report.lines.top.empty() || !report.lines.bottom.empty()) {
        m_out << ", lines \"" << report.lines.top << "\" \"" << report.lines.bottom << '"';
      }
      // The flush shows each report to a reader at once, and it lets the test below notice a
      // failed write now instead of when some later buffer fills up.
      m_out << std::endl;
      // The reader has gone (`watch | head -3`): stop rather than watch on
      // for nobody.
      if (!m_out) {
        m_err << "tallix-bench: watch stopped: its output cannot be written\n";
        return kBenchFailed;
      }
    }
    return kBenchOk;
  }

  int checked(bool ok) { return ok ? kBenchOk : fail(); }

  int fail() {
    m_err << "tallix-bench: " << m_error << '\n';
    return kBenchFailed;
  }

  const Options &m_options;
  std::ostream &m_out;
  std::ostream &m_err;
  std::unique_ptr<BenchClient> m_client;
  std::string m_error;
};

}  // namespace

int RunBench(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  if (!args.empty() && IsScenarioCommand(args[0])) {
    // The last argument is true only when out is std::cout itself and standard output is a
    // terminal; a test that passes a string stream gets false.
    return RunScenarioCommand(args, out, err, &out == &std::cout && ::isatty(STDOUT_FILENO) != 0);
  }
  Options options;
  cli::OptionParser parser = benchParser(&options);
  cli::Outcome outcome = parser.parse(args);
  // Covers every outcome that leaves nothing to run, such as a wrong option; finish prints what
  // belongs to it and gives the exit code.
  if (outcome != cli::Outcome::kRun) return parser.finish(outcome, out, err);
  options.command = parser.positional();
  try {
    checkNoOptionAfterCommand(options.command);
    return Session(options, out, err).run();
  } catch (const Usage &usage) {
    // Sends the message through the parser's own failure path, so a wrong argument ends the same
    // way as a wrong option.
    return parser.finish(parser.fail(usage.message()), out, err);
  }
}

std::string BenchHelpText() {
  // Only gives the parser something to point at; the defaults in it are never used for a run.
  Options options;
  return benchParser(&options).helpText();
}
