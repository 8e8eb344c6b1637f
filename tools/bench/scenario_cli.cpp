#include "scenario_cli.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "bench_cli.h"
#include "pipe_client.h"
#include "scenario_junit.h"
#include "scenario_parse.h"
#include "scenario_record.h"
#include "scenario_suite.h"
#include "test_bench_protocol.h"

const char kRunUsage[] =
    "usage: tallix-bench run [OPTIONS] SCENARIO...\n"
    "\n"
    "Runs scenario files (a directory stands for its *.scenario files), each\n"
    "against a tallix-headless of its own started in a private temporary\n"
    "directory: a fresh game with its fixed first target.\n"
    "\n"
    "options:\n"
    "  -j N, --jobs N      scenarios at once (default: the number of cores)\n"
    "  --target T          headless (default) or board: tallix-board on --image\n"
    "  --image FILE        the board's firmware image (firmware.elf)\n"
    "  --headless FILE     the tallix-headless program (default: next to\n"
    "                      tallix-bench, else where the build tree puts it,\n"
    "                      else on PATH)\n"
    "  --board FILE        the tallix-board program (likewise)\n"
    "  --pipe-dir DIR      run against the simulator, window or board already\n"
    "                      serving pipes in DIR instead, one scenario at a time\n"
    "  --pipe N            its input pipe 1-5 (default 1)\n"
    "  --junit FILE        also write a JUnit XML report\n"
    "  --timeout SECONDS   limit for each answer (default 5); starting a target\n"
    "                      may take twice that\n"
    "\n"
    "exit codes: 0 all passed, 1 a scenario failed, 2 usage or a scenario that\n"
    "could not be read or started, 130 stopped by Ctrl-C\n";

const char kRecordUsage[] =
    "usage: tallix-bench record [OPTIONS] FILE\n"
    "\n"
    "Watches the output pipe while someone plays in the window and writes a\n"
    "scenario: for each key report a press of the key and an expect of what\n"
    "the display then shows. Ends at Ctrl-C (what was recorded stays in FILE),\n"
    "when the simulator closes the pipe, after --count keys or --idle seconds.\n"
    "\n"
    "options:\n"
    "  --pipe-dir DIR      directory of the pipe sockets (default: $TALLIX_PIPE_DIR,\n"
    "                      else $XDG_RUNTIME_DIR/tallix, else /tmp/tallix-<uid>;\n"
    "                      on Windows \\\\.\\pipe or a prefix in it)\n"
    "  --count N           stop after N keys\n"
    "  --idle SECONDS      stop when no key has come for this long\n"
    "  --timeout SECONDS   limit for connecting and for the rest of a report (default 5)\n"
    "  --force             overwrite FILE when it exists\n"
    "\n"
    "exit codes: 0 recorded, 1 no simulator or a broken report, 2 usage\n";

namespace {

constexpr int kInterruptedExit = 130;

class UsageError {
 public:
  explicit UsageError(std::string message) : m_message(std::move(message)) {}
  const std::string &message() const { return m_message; }

 private:
  std::string m_message;
};

long number(const std::string &option, const std::string &text, long low, long high) {
  char *end = nullptr;
  const long value = text.size() <= 9 ? std::strtol(text.c_str(), &end, 10) : 0;
  if (text.empty() || end == nullptr || *end != '\0' || value < low || value > high) {
    throw UsageError(option + " needs a number from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return value;
}

std::chrono::milliseconds seconds(const std::string &option, const std::string &text) {
  char *end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(value >= 0.001) || value > 86400.0) {
    throw UsageError(option + " needs a number of seconds from 0.001 to 86400");
  }
  return std::chrono::milliseconds(static_cast<long long>(value * 1000.0 + 0.5));
}

// Walks OPTIONS... WORDS; each option's value follows it.
class ArgumentReader {
 public:
  explicit ArgumentReader(const std::vector<std::string> &args) : m_args(args) {}
  bool next(std::string *option) {
    while (m_index < m_args.size()) {
      const std::string &word = m_args[m_index++];
      if (word == "--") {
        m_onlyWords = true;
        continue;
      }
      if (!m_onlyWords && word.size() > 1 && word[0] == '-') {
        *option = word;
        return true;
      }
      m_words.push_back(word);
    }
    return false;
  }
  std::string value(const std::string &option) {
    if (m_index >= m_args.size()) throw UsageError(option + " needs a value");
    return m_args[m_index++];
  }
  const std::vector<std::string> &words() const { return m_words; }

 private:
  const std::vector<std::string> &m_args;
  std::size_t m_index = 1;
  bool m_onlyWords = false;
  std::vector<std::string> m_words;
};

struct RunOptions {
  int jobs = 0;
  std::string target = "headless";
  std::string image;
  std::string headless;
  std::string board;
  std::string pipeDir;
  bool existing = false;
  int pipe = 1;
  std::string junit;
  std::chrono::milliseconds timeout{5000};
  std::vector<std::string> scenarios;
};

RunOptions parseRun(const std::vector<std::string> &args) {
  RunOptions options;
  ArgumentReader reader(args);
  for (std::string option; reader.next(&option);) {
    if (option == "--help") throw UsageError("");
    if (option == "-j" || option == "--jobs") {
      options.jobs = static_cast<int>(number(option, reader.value(option), 1, 1024));
    } else if (option == "--target") {
      options.target = reader.value(option);
      if (options.target != "headless" && options.target != "board") {
        throw UsageError("--target is headless or board, not " + options.target);
      }
    } else if (option == "--image") {
      options.image = reader.value(option);
    } else if (option == "--headless") {
      options.headless = reader.value(option);
    } else if (option == "--board") {
      options.board = reader.value(option);
    } else if (option == "--pipe-dir") {
      options.pipeDir = reader.value(option);
      options.existing = true;
    } else if (option == "--pipe") {
      options.pipe = static_cast<int>(number(option, reader.value(option), 1, 5));
      options.existing = true;
    } else if (option == "--junit") {
      options.junit = reader.value(option);
    } else if (option == "--timeout") {
      options.timeout = seconds(option, reader.value(option));
    } else {
      throw UsageError("unknown option " + option + " for run");
    }
  }
  options.scenarios = reader.words();
  if (options.scenarios.empty()) throw UsageError("run needs at least one scenario file or directory");
  const bool board = options.target == "board";
  if (board && options.image.empty() && !options.existing) throw UsageError("--target board needs --image FILE");
  if (!board && !options.image.empty()) throw UsageError("--image is for --target board");
  if (options.existing && options.jobs > 1) throw UsageError("-j: a running simulator takes one scenario at a time");
  if (options.existing && !options.image.empty()) throw UsageError("--image starts a board; --pipe-dir uses a running one");
  if (options.jobs == 0) options.jobs = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  return options;
}

// The files named, a directory's *.scenario files in name order.
std::vector<std::string> scenarioFiles(const std::vector<std::string> &names, std::ostream &err) {
  std::vector<std::string> files;
  for (const auto &name : names) {
    std::error_code code;
    if (!std::filesystem::is_directory(name, code)) {
      files.push_back(name);
      continue;
    }
    std::vector<std::string> inside;
    for (const auto &entry : std::filesystem::directory_iterator(name, code)) {
      if (entry.path().extension() == ".scenario") inside.push_back(entry.path().string());
    }
    if (code) err << "tallix-bench: " << name << ": " << code.message() << '\n';
    if (inside.empty()) err << "tallix-bench: " << name << ": no *.scenario files in it\n";
    if (code || inside.empty()) return {};
    std::sort(inside.begin(), inside.end());
    files.insert(files.end(), inside.begin(), inside.end());
  }
  return files;
}

bool suiteTarget(const RunOptions &options, SuiteTarget *target, std::string *error) {
  const bool board = options.target == "board";
  target->wait = board ? WaitStyle::BoardCommand : WaitStyle::WallClock;
  target->timeout = options.timeout;
  if (options.existing) {
    target->ownProcess = false;
    target->name = "pipe" + std::to_string(options.pipe);
    target->address = PipeAddress(options.pipeDir, TestBenchInputName(options.pipe));
    return true;
  }
  target->name = options.target;
  target->plan.program = board ? FindProgram("tallix-board", options.board, "--board", error)
                               : FindProgram("tallix-headless", options.headless, "--headless", error);
  if (target->plan.program.empty()) return false;
  if (board) {
    if (!std::filesystem::is_regular_file(options.image)) {
      *error = "--image " + options.image + ": no such file";
      return false;
    }
    target->plan.arguments = {std::filesystem::absolute(options.image).string()};
  }
  target->plan.startTimeout = 2 * options.timeout;
  return true;
}

int exitCode(const SuiteReport &report) {
  if (report.interrupted) return kInterruptedExit;
  int code = kBenchOk;
  for (const auto &result : report.results) {
    if (result.status == ScenarioStatus::Error) return kBenchUsage;
    if (result.status == ScenarioStatus::Failed) code = kBenchFailed;
  }
  return code;
}

int run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, bool terminal) {
  const RunOptions options = parseRun(args);
  const std::vector<std::string> files = scenarioFiles(options.scenarios, err);
  if (files.empty()) return kBenchUsage;
  std::vector<Scenario> scenarios(files.size());
  bool readable = true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    ScenarioError error;
    if (!LoadScenario(files[i], &scenarios[i], &error)) {
      err << "tallix-bench: " << error.describe() << '\n';
      readable = false;
    }
  }
  if (!readable) return kBenchUsage;
  SuiteTarget target;
  std::string error;
  if (!suiteTarget(options, &target, &error)) {
    err << "tallix-bench: " << error << '\n';
    return kBenchUsage;
  }
  const SuiteReport report = RunSuite(scenarios, target, options.jobs, out, terminal);
  out << SuiteSummary(report) << '\n';
  if (!options.junit.empty() && !WriteReportFile(options.junit, JUnitReport(report, target.name), &error)) {
    err << "tallix-bench: " << error << '\n';
    return kBenchUsage;
  }
  return exitCode(report);
}

int record(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  RecordOptions options;
  ArgumentReader reader(args);
  for (std::string option; reader.next(&option);) {
    if (option == "--help") throw UsageError("");
    if (option == "--pipe-dir") {
      options.pipeDir = reader.value(option);
    } else if (option == "--count") {
      options.count = number(option, reader.value(option), 1, 100000000);
    } else if (option == "--idle") {
      options.idle = seconds(option, reader.value(option));
    } else if (option == "--timeout") {
      options.timeout = seconds(option, reader.value(option));
    } else if (option == "--force") {
      options.force = true;
    } else {
      throw UsageError("unknown option " + option + " for record");
    }
  }
  if (reader.words().size() != 1) throw UsageError("record takes one FILE to write");
  options.file = reader.words()[0];
  return RecordScenario(options, out, err);
}

}  // namespace

bool IsScenarioCommand(const std::string &name) { return name == "run" || name == "record"; }

int RunScenarioCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, bool terminal) {
  const bool isRun = args[0] == "run";
  try {
    return isRun ? run(args, out, err, terminal) : record(args, out, err);
  } catch (const UsageError &usage) {
    if (usage.message().empty()) {
      out << (isRun ? kRunUsage : kRecordUsage);
      return kBenchOk;
    }
    err << "tallix-bench: " << usage.message() << "\nusage: tallix-bench " << args[0]
        << (isRun ? " [OPTIONS] SCENARIO..." : " [OPTIONS] FILE") << "; tallix-bench " << args[0]
        << " --help lists them\n";
    return kBenchUsage;
  }
}
