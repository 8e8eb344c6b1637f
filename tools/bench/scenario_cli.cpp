/*
 * Turns the command lines of run and record into option structs and carries them out. For run, the
 * parsed options are checked for combinations that make no sense, the scenario files are found and
 * loaded, a target is described, and the suite then runs against it; reports and an exit code
 * follow from its results. Problems found before the suite starts end the command with the usage
 * code, so no scenario has run by then. Recording is handed over as soon as its options are
 * parsed.
 */
#include "scenario_cli.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "bench_cli.h"
#include "bench_json.h"
#include "bench_options.h"
#include "pipe_client.h"
#include "scenario_junit.h"
#include "scenario_parse.h"
#include "scenario_record.h"
#include "scenario_reports.h"
#include "scenario_suite.h"
#include "test_bench_protocol.h"

namespace {

// 128 + 2, the shell's convention for a program ended by SIGINT.
constexpr int kInterruptedExit = 130;

// Carries a message from checkRun() up to RunScenarioCommand(), which reports it through the
// parser like a parsing mistake.
class UsageError {
 public:
  explicit UsageError(std::string message) : m_message(std::move(message)) {}
  const std::string &message() const { return m_message; }

 private:
  std::string m_message;
};

struct RunOptions {
  // 0 means that -j was not given; checkRun() replaces it with the number of cores. The option
  // itself takes 1 to 1024, so a user cannot pass 0.
  int jobs = 0;
  std::string target = "headless";
  std::string image;
  std::string headless;
  std::string board;
  std::string pipeDir;
  std::string snapshot;
  bool freshBoards = false;
  // Set by --pipe-dir and by --pipe: the run then uses a target that is already serving, and
  // starts none of its own.
  bool existing = false;
  int pipe = 1;
  std::string junit;
  std::string json;
  std::string coverage;  // merged lcov tracefile of the boards
  std::string profile;   // merged callgrind profile of the boards
  std::string keepFailures;  // directory for the failing scenarios' snapshots and records
  std::chrono::milliseconds timeout{5000};
  std::vector<std::string> scenarios;
};

cli::OptionParser runParser(RunOptions *options) {
  // The parser and its callbacks keep the options pointer, so the struct must outlive the parser
  // and stay where it is until parsing is done.
  cli::OptionParser parser("tallix-bench run", "[OPTIONS] SCENARIO...",
                           "Runs scenario files (a directory stands for its *.scenario files), each\n"
                           "against a tallix-headless of its own started in a private temporary\n"
                           "directory: a fresh game with its fixed first target.\n");
  parser.integer("--jobs", "N", 1, 1024, "scenarios at once, {} (default: the number of cores)", &options->jobs)
      .alias("-j");
  parser.custom("--target", "T", "headless (default) or board: tallix-board on --image",
                [options](const std::string &value, std::string *wanted) {
                  *wanted = "headless or board";
                  // Stored before it is judged, so options->target may hold a refused word; the
                  // return value is what tells the parser whether the word is valid.
                  options->target = value;
                  return value == "headless" || value == "board";
                });
  parser.text("--image", "FILE", "the board's firmware image (firmware.elf)", &options->image);
  parser.text("--snapshot", "FILE",
              "with --target board: every scenario starts from this\n"
              "snapshot of the board (tallix-board --save-snapshot)\n"
              "instead of a board just powered up",
              &options->snapshot);
  parser.flag("--fresh-boards",
              "with --target board: a new tallix-board for every\n"
              "scenario (by default each worker keeps its board and\n"
              "puts it back to its start before the next scenario)",
              &options->freshBoards);
  parser.text("--headless", "FILE",
              "the tallix-headless program (default: next to\n"
              "tallix-bench, else where the build tree puts it,\n"
              "else on PATH)",
              &options->headless);
  parser.text("--board", "FILE", "the tallix-board program (likewise)", &options->board);
  parser.custom("--pipe-dir", "DIR",
                "run against the simulator, window or board already\n"
                "serving pipes in DIR instead, one scenario at a time",
                [options](const std::string &value, std::string *wanted) {
                  *wanted = "a directory, not an empty word";
                  options->pipeDir = value;
                  // An empty DIR is refused below, because an empty pipeDir is also what --pipe
                  // without --pipe-dir leaves behind.
                  options->existing = true;
                  return !value.empty();
                });
  // Needs a callback rather than a plain int target because giving the option also selects the
  // running target: --pipe 2 alone is enough, with pipeDir left empty.
  parser.integer("--pipe", "N", kFirstTestBenchInput, kTestBenchInputCount, "its input pipe, {} (default 1)",
                 [options](long long n) {
                   options->pipe = static_cast<int>(n);
                   options->existing = true;
                 });
  parser.text("--junit", "FILE", "also write a JUnit XML report", &options->junit);
  parser.text("--json", "FILE", "also write the results as JSON, each step with its result", &options->json);
  parser.text("--coverage", "FILE",
              "--target board: the image's coverage over the\n"
              "whole suite, one lcov tracefile merged from every\n"
              "board's (docs/board.md)",
              &options->coverage);
  parser.text("--profile", "FILE",
              "--target board: a callgrind profile of the whole\n"
              "suite, merged from every board's",
              &options->profile);
  parser.text("--keep-failures", "DIR",
              "--target board: for each failing scenario, a snapshot\n"
              "of the board at the start of its failing step and a\n"
              "record of the scenario through it (NAME.snapshot and\n"
              "NAME.record in DIR, made when missing; named in the\n"
              "JUnit report), for tallix-board --snapshot FILE --gdb\n"
              "PORT and tallix-board --replay FILE",
              &options->keepFailures);
  AddSecondsOption(parser, "--timeout",
                   "limit for each answer (default 5); starting a target\n"
                   "may take twice that",
                   &options->timeout);
  parser.words("SCENARIO", 1, -1);
  parser.epilogue(
      "exit codes: 0 all passed, 1 a scenario failed, 2 usage or a scenario that\n"
      "could not be read or started, 130 stopped by Ctrl-C\n");
  return parser;
}

// The combinations the options cannot make.
void checkRun(RunOptions *options) {
  // Runs after parsing, since each rule looks at several options and they may come in any order.
  // The first broken rule throws, so one message is shown at a time.
  const bool board = options->target == "board";
  // A running board already has its image, so --image is required just when the board is to be
  // started here.
  if (board && options->image.empty() && !options->existing) throw UsageError("--target board needs --image FILE");
  if (!board && !options->image.empty()) throw UsageError("--image is for --target board");
  if (!board && (!options->snapshot.empty() || options->freshBoards)) {
    throw UsageError("--snapshot and --fresh-boards are for --target board");
  }
  if (options->existing && !options->snapshot.empty()) throw UsageError("--snapshot starts a board; --pipe-dir uses a running one");
  if (options->existing && options->jobs > 1) throw UsageError("-j: a running simulator takes one scenario at a time");
  if (options->existing && !options->image.empty()) {
    throw UsageError("--image starts a board; --pipe-dir uses a running one");
  }
  // These files come from boards started with extra arguments, which a board that is already
  // running cannot be given.
  if ((!options->coverage.empty() || !options->profile.empty()) && (!board || options->existing)) {
    throw UsageError("--coverage and --profile are for the boards that --target board --image starts");
  }
  if (!options->keepFailures.empty() && (!board || options->existing)) {
    throw UsageError("--keep-failures is for the boards that --target board --image starts");
  }
  // Must follow the -j check above: filling in the core count earlier would refuse --pipe-dir for
  // users who gave no -j. hardware_concurrency() may return 0 when the count is unknown, hence the
  // minimum of 1.
  if (options->jobs == 0) options->jobs = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

// Like runParser(), keeps pointers into the options, which must stay alive until parsing is done.
cli::OptionParser recordParser(RecordOptions *options) {
  cli::OptionParser parser("tallix-bench record", "[OPTIONS] FILE",
                           "Watches the output pipe while someone plays in the window and writes a\n"
                           "scenario: for each key report a press of the key and an expect of what\n"
                           "the display then shows. Ends at Ctrl-C (what was recorded stays in FILE),\n"
                           "when the simulator closes the pipe, after --count keys or --idle seconds.\n");
  parser.text("--pipe-dir", "DIR", kPipeDirectoryHelp, &options->pipeDir);
  // The upper limit of 100000000 fits a 32-bit long, so the cast loses nothing where long is that
  // small.
  parser.integer("--count", "N", 1, 100000000, "stop after N keys",
                 [options](long long n) { options->count = static_cast<long>(n); });
  AddSecondsOption(parser, "--idle", "stop when no key has come for this long", &options->idle);
  AddSecondsOption(parser, "--timeout", "limit for connecting and for the rest of a report (default 5)",
                   &options->timeout);
  parser.flag("--force", "overwrite FILE when it exists", &options->force);
  // Exactly one FILE; RunScenarioCommand() relies on this when it takes the first positional word.
  parser.words("FILE", 1, 1);
  parser.epilogue("exit codes: 0 recorded, 1 no simulator, no key reported or a broken report,\n2 usage\n");
  return parser;
}

// The files named, a directory's *.scenario files in name order.
std::vector<std::string> scenarioFiles(const std::vector<std::string> &names, std::ostream &err) {
  std::vector<std::string> files;
  for (const auto &name : names) {
    std::error_code code;
    // A name that does not exist is not a directory either, so it is kept here and left for
    // LoadScenario() to deal with.
    if (!std::filesystem::is_directory(name, code)) {
      files.push_back(name);
      continue;
    }
    std::vector<std::string> inside;
    // Looks at the directory's direct entries and does not descend into subdirectories.
    for (const auto &entry : std::filesystem::directory_iterator(name, code)) {
      if (entry.path().extension() == ".scenario") inside.push_back(entry.path().string());
    }
    if (code) err << "tallix-bench: " << name << ": " << code.message() << '\n';
    if (inside.empty()) err << "tallix-bench: " << name << ": no *.scenario files in it\n";
    // One unreadable or empty directory drops the whole list, files already found included. run()
    // takes an empty list as a usage error, so a mistyped directory cannot pass as a shorter
    // suite.
    if (code || inside.empty()) return {};
    // Directory iteration has no set order, so each directory is sorted by itself while the
    // command line's order is kept: z.scenario followed by a directory with b and a gives z, a, b.
    std::sort(inside.begin(), inside.end());
    files.insert(files.end(), inside.begin(), inside.end());
  }
  return files;
}

// Fills target in one of two ways: the address of a pipe already being served, or a plan for
// starting a program. On false, error says why and target is partly filled, so it must not be
// used.
bool suiteTarget(const RunOptions &options, SuiteTarget *target, std::string *error) {
  const bool board = options.target == "board";
  target->wait = board ? WaitStyle::BoardCommand : WaitStyle::WallClock;
  target->kind = board ? "board" : "simulator";
  target->timeout = options.timeout;
  // Returns before any program is looked up, so the plan stays empty and the --headless and
  // --board paths play no part here.
  if (options.existing) {
    target->ownProcess = false;
    target->name = "pipe" + std::to_string(options.pipe);
    target->address = PipeAddress(options.pipeDir, TestBenchInputName(options.pipe));
    return true;
  }
  target->name = options.target;
  target->plan.program = board ? FindProgram("tallix-board", options.board, "--board", error)
                               : FindProgram("tallix-headless", options.headless, "--headless", error);
  // An empty path means the program was not found; FindProgram() was handed error for the message.
  if (target->plan.program.empty()) return false;
  if (board) {
    if (!std::filesystem::is_regular_file(options.image)) {
      *error = "--image " + options.image + ": no such file";
      return false;
    }
    // Made absolute so that the path still names the same file if the program runs in another
    // working directory.
    target->plan.arguments = {std::filesystem::absolute(options.image).string()};
    if (!options.snapshot.empty()) {
      if (!std::filesystem::is_regular_file(options.snapshot)) {
        *error = "--snapshot " + options.snapshot + ": no such file";
        return false;
      }
      // Put at the front so the option comes before the image: --snapshot FILE IMAGE.
      target->plan.arguments.insert(target->plan.arguments.begin(),
                                    {"--snapshot", std::filesystem::absolute(options.snapshot).string()});
    }
    target->keepBoard = !options.freshBoards;
  }
  // Starting gets twice the limit of an answer: 10 seconds with the default of 5.
  target->plan.startTimeout = 2 * options.timeout;
  return true;
}

// The worst outcome wins, whatever the order: an interrupt, then an error, then a failure. Passed,
// failed, error gives kBenchUsage; passed, failed, skipped gives kBenchFailed, as a skipped
// scenario does not change the code.
int exitCode(const SuiteReport &report) {
  if (report.interrupted) return kInterruptedExit;
  int code = kBenchOk;
  for (const auto &result : report.results) {
    if (result.status == ScenarioStatus::Error) return kBenchUsage;
    if (result.status == ScenarioStatus::Failed) code = kBenchFailed;
  }
  return code;
}

// Everything that can be refused is checked before RunSuite(), so a long run is not spent on a bad
// path or a scenario with a mistake in it. After it, the summary comes first, then the reports.
int run(const RunOptions &options, std::ostream &out, std::ostream &err, bool terminal) {
  const std::vector<std::string> files = scenarioFiles(options.scenarios, err);
  if (files.empty()) return kBenchUsage;
  std::vector<Scenario> scenarios(files.size());
  // Loading goes on after a bad file, so one run names all the files that could not be read.
  bool readable = true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    ScenarioError error;
    if (!LoadScenario(files[i], &scenarios[i], &error)) {
      err << "tallix-bench: " << error.describe() << '\n';
      readable = false;
    }
  }
  if (!readable) return kBenchUsage;
  std::string error;
  // Tested before the suite, since the report itself is written after the last scenario, when a
  // bad path would cost the whole run's results.
  if (!options.junit.empty() && !CheckReportFile(options.junit, &error)) {
    err << "tallix-bench: --junit: " << error << '\n';
    return kBenchUsage;
  }
  SuiteTarget target;
  if (!suiteTarget(options, &target, &error)) {
    err << "tallix-bench: " << error << '\n';
    return kBenchUsage;
  }
  if (!options.keepFailures.empty()) {
    std::error_code code;
    std::filesystem::create_directories(options.keepFailures, code);
    // What counts is whether a directory is there now, not the code from creating it. That code
    // may be clear even so, hence the fallback text.
    if (!std::filesystem::is_directory(options.keepFailures)) {
      err << "tallix-bench: --keep-failures " << options.keepFailures << ": "
          << (code ? code.message() : std::string("not a directory")) << '\n';
      return kBenchUsage;
    }
    target.keepFailures = std::filesystem::absolute(options.keepFailures).lexically_normal().string();
    // Copied before reports.prepare() is given the plan's arguments to change, so failurePlan
    // keeps them without what the coverage and profile reports add. Moving this below prepare()
    // would lose that difference.
    target.failurePlan = target.plan;
  }
  SuiteReports reports(options.coverage, options.profile);
  if (!reports.prepare(&target.plan.arguments, &error)) {
    err << "tallix-bench: " << error << '\n';
    return kBenchUsage;
  }
  const SuiteReport report = RunSuite(scenarios, target, options.jobs, out, terminal);
  out << SuiteSummary(report) << '\n';
  // Called whatever the scenarios' results were, and its outcome is held back so that the JUnit
  // and JSON files are still attempted when it fails.
  const bool reportsWritten = reports.finish(err);
  if (!options.junit.empty() && !WriteReportFile(options.junit, JUnitReport(report, target.name), &error)) {
    err << "tallix-bench: " << error << '\n';
    return kBenchUsage;
  }
  if (!options.json.empty() && !WriteReportFile(options.json, SuiteJson(scenarios, report, target.name), &error)) {
    err << "tallix-bench: " << error << '\n';
    return kBenchUsage;
  }
  // A coverage or profile report that could not be finished overrides the scenarios' own code,
  // even when all passed or the run was interrupted.
  return reportsWritten ? exitCode(report) : kBenchUsage;
}

}  // namespace

bool IsScenarioCommand(const std::string &name) { return name == "run" || name == "record"; }

int RunScenarioCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, bool terminal) {
  // args must hold at least the command name; the parser gets just the words after it.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // Both structs are declared before the parser, which points into one of them, and so outlive it.
  RunOptions runOptions;
  RecordOptions recordOptions;
  // Any command other than run is treated as record, so a name added to IsScenarioCommand() needs
  // a branch of its own here.
  const bool isRun = args[0] == "run";
  cli::OptionParser parser = isRun ? runParser(&runOptions) : recordParser(&recordOptions);
  cli::Outcome outcome = parser.parse(rest);
  if (outcome != cli::Outcome::kRun) return parser.finish(outcome, out, err);
  try {
    if (!isRun) {
      recordOptions.file = parser.positional()[0];
      return RecordScenario(recordOptions, out, err);
    }
    runOptions.scenarios = parser.positional();
    // Has to come before run(): besides checking, it settles the number of jobs.
    checkRun(&runOptions);
    return run(runOptions, out, err, terminal);
  } catch (const UsageError &usage) {
    // The parser words the message and picks the exit code, so a bad combination is reported the
    // same way as an unknown option.
    return parser.finish(parser.fail(usage.message()), out, err);
  }
}
