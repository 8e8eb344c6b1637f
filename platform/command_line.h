// One way to read a program's command line: each program declares its
// options in a table, and every program says "unknown option", "missing
// value" and "bad value" the same way, has --help, -h and --version, and
// ends a usage error with exit code 2.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;

// What the command line asked for.
enum class Outcome { kRun, kHelp, kVersion, kUsageError };

// "1 to 5": how a range of whole numbers is written in help and messages.
std::string RangeText(long long low, long long high);

class OptionParser {
 public:
  // program: the name messages begin with ("tallix-board", "tallix-bench
  // run"); synopsis: what follows "usage: program "; about: the paragraph
  // after the usage line.
  OptionParser(std::string program, std::string synopsis, std::string about = {});

  // In every help text below, "{}" stands for the option's range ("1 to 5")
  // and a '\n' starts a continuation line.
  OptionParser &flag(const std::string &name, const std::string &help, bool *target);
  OptionParser &flag(const std::string &name, const std::string &help, std::function<void()> taken);
  // A value that may not be empty.
  OptionParser &text(const std::string &name, const std::string &valueName, const std::string &help,
                     std::string *target);
  OptionParser &integer(const std::string &name, const std::string &valueName, long long low, long long high,
                        const std::string &help, std::function<void(long long)> taken);
  OptionParser &integer(const std::string &name, const std::string &valueName, long long low, long long high,
                        const std::string &help, int *target);
  // A decimal number in [low, high]; "{}" in help is "low to high".
  OptionParser &decimal(const std::string &name, const std::string &valueName, double low, double high,
                        const std::string &help, std::function<void(double)> taken);
  // A value the caller checks: take returns false and says in *wanted what
  // was wanted ("headless or board") when it refuses the value.
  OptionParser &custom(const std::string &name, const std::string &valueName, const std::string &help,
                       std::function<bool(const std::string &value, std::string *wanted)> take);
  // A second name for the option declared last ("-j" for "--jobs").
  OptionParser &alias(const std::string &name);

  // The words that are not options: between low and high of them (high
  // < 0: any number), named wordsName in messages ("IMAGE", "SCENARIO").
  OptionParser &words(const std::string &wordsName, int low, int high);
  // Options end at the first word; it and everything after it are words
  // (a program with commands that read their own arguments).
  OptionParser &stopAtFirstWord();
  // Options with this prefix are left for another parser (Google
  // Benchmark's --benchmark_...), in passedOn().
  OptionParser &passOn(const std::string &prefix, const std::string &help);
  // Text after the option list (exit codes, signals).
  OptionParser &epilogue(const std::string &text);

  // args without the program's own name (argv[0]).
  Outcome parse(const std::vector<std::string> &args);
  Outcome parse(int argc, const char *const argv[]);

  // After kUsageError: "unknown option --bogus", "missing value for
  // --pipe-dir (DIR)", "bad value for --pipe: 6 (a number from 1 to 5)",
  // or the program's own reason given to fail().
  const std::string &error() const { return m_error; }
  const std::vector<std::string> &positional() const { return m_words; }
  const std::vector<std::string> &passedOn() const { return m_passedOn; }
  std::string helpText() const;
  const std::string &program() const { return m_program; }

  // A usage error found by the program after parse() (two options that
  // do not go together); returns kUsageError.
  Outcome fail(const std::string &message);

  // Writes what the outcome calls for (the help text, the version, or the
  // error with the usage line) and returns the exit code; kRun writes
  // nothing and returns kExitOk.
  int finish(Outcome outcome, std::ostream &out, std::ostream &err) const;
  // The same on the standard streams.
  int finish(Outcome outcome) const;

 private:
  struct Option {
    std::vector<std::string> names;
    std::string valueName;  // empty for a flag
    std::string help;
    std::function<bool(const std::string &value, std::string *wanted)> take;
  };

  Option *find(const std::string &name);
  bool takeOption(const std::vector<std::string> &args, std::size_t *index);
  std::string usageLine() const;

  std::string m_program;
  std::string m_synopsis;
  std::string m_about;
  std::string m_epilogue;
  std::vector<Option> m_options;
  std::string m_wordsName;
  int m_lowWords = 0;
  int m_highWords = 0;
  bool m_stopAtFirstWord = false;
  std::string m_passOnPrefix;
  std::string m_passOnHelp;
  std::vector<std::string> m_words;
  std::vector<std::string> m_passedOn;
  std::string m_error;
  Outcome m_asked = Outcome::kRun;
};

// The kit's version, the same for every program.
extern const char kVersion[];

}  // namespace cli
