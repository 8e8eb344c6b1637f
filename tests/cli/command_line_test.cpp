// The shared option parser against a table of command lines, each with the
// outcome, the message and the values a program would see.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"

namespace {

// The tests build parsers from option declarations, feed them argument lists and check the
// outcome, the error text, the stored values and the remaining words. This struct receives the
// values of the demo parser, and its initial values are what a program sees when an option is
// absent. parse() returns an outcome, and finish() turns that into output on one of two streams
// and an exit code. A parser can be used again, since each parse starts from a clean error and
// word list.
struct Parsed {
  int pipe = 1;
  std::string dir;
  bool loud = false;
  double volts = 3.0;
  std::string colour;
};

// The parser keeps pointers to the caller's Parsed and writes through them during parse(), so that
// object has to outlive the returned parser.
cli::OptionParser demoParser(Parsed *parsed) {
  cli::OptionParser parser("demo", "[OPTIONS] FILE...", "Shows the parser.\n");
  // The {} in the help text is replaced by the permitted range, so this line reads "input pipe N
  // (1 to 5)" in the help. The same limits appear in the message for a bad value.
  parser.integer("--pipe", "N", 1, 5, "input pipe N ({})", &parsed->pipe).alias("-p");
  parser.text("--dir", "DIR", "a directory\nover two lines", &parsed->dir);
  parser.flag("--loud", "say more", &parsed->loud);
  parser.decimal("--volts", "V", 1.0, 4.0, "supply, {}", [parsed](double v) { parsed->volts = v; });
  parser.custom("--colour", "C", "red or blue", [parsed](const std::string &value, std::string *wanted) {
    *wanted = "red or blue";
    // The value is stored before it is judged, so a refused colour is left in the struct.
    // Returning false makes the parser report the text in wanted.
    parsed->colour = value;
    return value == "red" || value == "blue";
  });
  // At least one word and at most two: none gives "missing FILE", and a third is reported as
  // unexpected.
  parser.words("FILE", 1, 2);
  return parser;
}

TEST(OptionParser, ReadsATableOfCommandLines) {
  struct Case {
    std::vector<std::string> args;
    cli::Outcome outcome;
    std::string error;
    int pipe;
    std::string dir;
    std::vector<std::string> words;
  };
  const cli::Outcome run = cli::Outcome::kRun, usage = cli::Outcome::kUsageError;
  // Parsing goes from left to right and ends at the first help, version or error, so "--version
  // --bogus" still gives the version. The twenty nines do not fit in 64 bits and are refused like
  // any other number out of range.
  const Case cases[] = {
      {{"f"}, run, "", 1, "", {"f"}},
      {{"--pipe", "3", "f", "--dir", "/d"}, run, "", 3, "/d", {"f"}},
      {{"-p", "5", "f", "g"}, run, "", 5, "", {"f", "g"}},
      {{"--pipe=2", "--dir=/x=y", "f"}, run, "", 2, "/x=y", {"f"}},
      // A value that looks like an option is still the value.
      {{"--dir", "-h", "f"}, run, "", 1, "-h", {"f"}},
      {{"--", "--loud"}, run, "", 1, "", {"--loud"}},
      {{"-"}, run, "", 1, "", {"-"}},
      {{"f", "--help"}, cli::Outcome::kHelp, "", 1, "", {"f"}},
      {{"-h"}, cli::Outcome::kHelp, "", 1, "", {}},
      {{"--version", "--bogus"}, cli::Outcome::kVersion, "", 1, "", {}},
      {{"--bogus", "f"}, usage, "unknown option --bogus", 1, "", {}},
      {{"--bogus=1", "f"}, usage, "unknown option --bogus", 1, "", {}},
      {{"-x"}, usage, "unknown option -x", 1, "", {}},
      {{"f", "--pipe"}, usage, "missing value for --pipe (N)", 1, "", {}},
      {{"--pipe", "6", "f"}, usage, "bad value \"6\" for --pipe (wanted: a whole number from 1 to 5)", 1, "", {}},
      {{"--pipe", "2x", "f"}, usage, "bad value \"2x\" for --pipe (wanted: a whole number from 1 to 5)", 1, "", {}},
      {{"--pipe", "99999999999999999999", "f"},
       usage,
       "bad value \"99999999999999999999\" for --pipe (wanted: a whole number from 1 to 5)",
       1,
       "",
       {}},
      {{"--pipe=", "f"}, usage, "bad value \"\" for --pipe (wanted: a whole number from 1 to 5)", 1, "", {}},
      {{"--dir", "", "f"}, usage, "bad value \"\" for --dir (wanted: a DIR, not an empty word)", 1, "", {}},
      {{"--loud=yes", "f"}, usage, "bad value \"yes\" for --loud (wanted: none, it is a switch)", 1, "", {}},
      {{"--volts", "4.5", "f"}, usage, "bad value \"4.5\" for --volts (wanted: a number from 1.0 to 4.0)", 1, "", {}},
      {{"--volts", "nan", "f"}, usage, "bad value \"nan\" for --volts (wanted: a number from 1.0 to 4.0)", 1, "", {}},
      {{"--colour", "green", "f"}, usage, "bad value \"green\" for --colour (wanted: red or blue)", 1, "", {}},
      {{}, usage, "missing FILE", 1, "", {}},
      {{"a", "b", "c"}, usage, "unexpected argument \"c\" (it takes at most 2 FILE)", 1, "", {}},
  };
  for (const Case &c : cases) {
    // A new struct for each row keeps values stored by one command line from passing as defaults
    // in the next.
    Parsed parsed;
    cli::OptionParser parser = demoParser(&parsed);
    const std::string name = c.args.empty() ? "(nothing)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(parser.parse(c.args), c.outcome) << name;
    EXPECT_EQ(parser.error(), c.error) << name;
    // Values and words count only when the program would run. For the other outcomes the table's
    // last three columns are placeholders.
    if (c.outcome != run) continue;
    EXPECT_EQ(parsed.pipe, c.pipe) << name;
    EXPECT_EQ(parsed.dir, c.dir) << name;
    EXPECT_EQ(parser.positional(), c.words) << name;
  }
}

TEST(OptionParser, StopsAtTheFirstWordForProgramsWithCommands) {
  Parsed parsed;
  cli::OptionParser parser("demo", "[OPTIONS] COMMAND [ARGS]");
  parser.integer("--pipe", "N", 1, 5, "pipe", &parsed.pipe);
  // A maximum of -1 means no limit. After "keys" everything is a plain word, so the second --pipe
  // neither changes the 2 already read nor has its -1 refused as out of range.
  parser.words("COMMAND", 1, -1).stopAtFirstWord();
  ASSERT_EQ(parser.parse({"--pipe", "2", "keys", "--pipe", "-1"}), cli::Outcome::kRun) << parser.error();
  EXPECT_EQ(parsed.pipe, 2);
  EXPECT_EQ(parser.positional(), (std::vector<std::string>{"keys", "--pipe", "-1"}));
}

TEST(OptionParser, PassesOnAnotherParsersOptions) {
  cli::OptionParser parser("demo_bench", "");
  // Options that start with this prefix are collected unread, with any "=value" still attached.
  // "--benchmarks" lacks the underscore, so it is an unknown option.
  parser.passOn("--benchmark_", "Google Benchmark's options");
  // With a maximum of zero, the message for a stray word says that only options are taken instead
  // of naming a limit.
  parser.words("", 0, 0);
  ASSERT_EQ(parser.parse({"--benchmark_filter=BM_A", "--benchmark_list_tests=true"}), cli::Outcome::kRun);
  EXPECT_EQ(parser.passedOn(), (std::vector<std::string>{"--benchmark_filter=BM_A", "--benchmark_list_tests=true"}));
  EXPECT_EQ(parser.parse({"--benchmarks"}), cli::Outcome::kUsageError);
  EXPECT_EQ(parser.error(), "unknown option --benchmarks");
  EXPECT_EQ(parser.parse({"file"}), cli::Outcome::kUsageError);
  EXPECT_EQ(parser.error(), "unexpected argument \"file\" (it takes only options)");
}

TEST(OptionParser, FinishesEachOutcomeWithItsStreamAndExitCode) {
  Parsed parsed;
  cli::OptionParser parser = demoParser(&parsed);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };
  // The help column is as wide as the longest entry, "-p, --pipe N", and the second line of a
  // description is indented to the same column. --help and --version are listed although
  // demoParser() does not declare them.
  const std::string help =
      "usage: demo [OPTIONS] FILE...\n"
      "\n"
      "Shows the parser.\n"
      "\n"
      "options:\n"
      "  -p, --pipe N  input pipe N (1 to 5)\n"
      "  --dir DIR     a directory\n"
      "                over two lines\n"
      "  --loud        say more\n"
      "  --volts V     supply, 1.0 to 4.0\n"
      "  --colour C    red or blue\n"
      "  -h, --help    show this text\n"
      "  --version     print the version\n";
  // Help and version go to the output stream with code 0, errors to the error stream with code 2.
  // An ordinary run prints nothing on either.
  const Case cases[] = {
      {{"--help"}, 0, help, ""},
      {{"--version"}, 0, std::string("demo ") + cli::kVersion + "\n", ""},
      {{"f"}, 0, "", ""},
      {{"--pipe"},
       2,
       "",
       "demo: missing value for --pipe (N)\n"
       "usage: demo [OPTIONS] FILE...; demo --help lists them\n"},
  };
  for (const Case &c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(parser.finish(parser.parse(c.args), out, err), c.code) << c.args[0];
    EXPECT_EQ(out.str(), c.out) << c.args[0];
    EXPECT_EQ(err.str(), c.err) << c.args[0];
  }
  std::ostringstream out, err;
  // fail() lets a program report a rule the parser cannot know, such as two options that exclude
  // each other, with the same prefix and exit code as the parser's own errors.
  EXPECT_EQ(parser.finish(parser.fail("--loud and --dir do not go together"), out, err), cli::kExitUsage);
  // Only the first line is compared; the usage line after it is covered by the table above.
  EXPECT_EQ(err.str().substr(0, err.str().find('\n')), "demo: --loud and --dir do not go together");
  EXPECT_NE(std::string(cli::kVersion), "unknown");
}

}  // namespace
