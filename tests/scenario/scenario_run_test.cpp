// tallix-bench run against real tallix-headless processes, against
// stand-ins that start wrongly or never, and against a stand-in board that
// checks the bytes of the wait command.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "application.h"
#include "graphics.h"
#include "pipe.h"
#include "scenario_junit.h"
#include "scenario_parse.h"
#include "scenario_suite.h"
#include "scenario_test_support.h"
#include "test_bench.h"

// Drives the run command from end to end and checks its exit code, its printed lines and its JUnit
// report. A test writes scenario files into its scratch directory, hands them to the runner
// through run() or Bench(), and compares the result; where PATH or a signal matters, the built
// program is started as a process of its own. Exit code 0 means nothing failed, 1 that a step
// failed, 2 that something could not be run as asked. After a RunTest body the fixture demands an
// empty TMPDIR and no child left, so a test that starts a process must also reap it.
extern char **environ;

namespace {

using namespace std::chrono_literals;

// The dump the game itself draws after these keys from a fresh start: the
// core run in this process, apart from the simulator under test.
std::string dumpAfter(const std::vector<int> &keys) {
  // The core keeps its game in globals, so it has to be reset here: a second call in the same
  // process would otherwise go on from the keys of the first.
  init();
  for (const int key : keys) KeyPress(key);
  std::uint64_t rows[10];
  for (int i = 0; i < 10; ++i) rows[i] = LcdMemory[i];
  // Ten 64-bit rows at 16 hex digits each make 160 characters, plus one for a terminator. The
  // string is built with the explicit length 160, so it does not depend on that terminator.
  char dump[161];
  FormatLcdDump(rows, dump);
  return std::string(dump, 160);
}

// Moves on by one character after a hit, so overlapping hits count too: "aa" occurs twice in
// "aaa".
std::size_t count(const std::string &text, const std::string &part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Each test gets a private TMPDIR, so what the runner leaves there is seen.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A subdirectory rather than the scratch directory itself, because the scenario files and
    // reports that tests write beside it would otherwise make the emptiness check in TearDown
    // fail.
    m_tmp = m_dir.path() + "/tmp";
    std::filesystem::create_directory(m_tmp);
    ::setenv("TMPDIR", m_tmp.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    // Runs after the test body, so it covers passing, failing and interrupted runs alike. A target
    // that outlives its scenario shows up here even if the printed result was right.
    EXPECT_TRUE(std::filesystem::is_empty(m_tmp)) << "the runner left files in its temporary directory";
    EXPECT_TRUE(NoChildrenLeft()) << "the runner left a child process";
  }
  // Puts the real simulator in front of the given arguments. Tests that need another program, a
  // board or a simulator that already runs call Bench() with the full list instead.
  BenchResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {"run", "--headless", TALLIX_HEADLESS});
    return Bench(args);
  }
  std::string scenario(const std::string &name, const std::string &text) { return m_dir.write(name, text); }

  Scratch m_dir;
  std::string m_tmp;
};

// One scenario with the exit code it must give. The parts in shown are looked up independently of
// each other, so neither their order nor extra output matters.
struct Case {
  const char *name;
  std::string text;
  int code;
  std::vector<std::string> shown;  // parts of the output
};

// The expected dumps come from dumpAfter(), not from a simulator, so a simulator that draws
// wrongly cannot confirm itself.
TEST_F(RunTest, PassesAndFailsStepByStep) {
  const std::string fresh = dumpAfter({});
  const std::string tooSmall = dumpAfter({52, 54, 42, 63, 31});  // 4 6 7 2 compare: below 7642
  const std::vector<Case> cases = {
      {"win", "expect \"Number?\" 0\npress 4711N\nexpect \"Too Small\" 4711\npress 7642N\nexpect \"WON!\" 2\n", 0,
       {"PASS  ", "win.scenario (5 steps, ", "1 scenario: 1 passed, 0 failed"}},
      {"too_big", "press 4711N\n\n# the guess was below the target\nexpect \"Too Big\" 4711\n", 1,
       {"too_big.scenario:4: expect \"Too Big\" 4711\n", "  expected: text \"Too Big\", number \"4711\"\n",
        "  shown:    text \"Too Small\", number \"4711\"\n", "  +-------------------------------------------+\n",
        "0 passed, 1 failed"}},
      {"lcd_pass", "expect-lcd " + fresh + "\n", 0, {"PASS  "}},
      {"lcd_fail", "press 1\nexpect-lcd " + fresh + "\n", 1,
       {"lcd_fail.scenario:2: expect-lcd", "  expected display:\n", "  shown display:\n", "  text:   \"Number?\"\n  number: \"0\"\n",
        "  text:   \"Number?\"\n  number: \"1\"\n"}},
      {"lcd_lower_case", "press 4672N\nexpect-lcd " + [&] {
         // Works on a copy, so the dump in tooSmall stays as it was. The scenario must still pass,
         // which shows that the case of hex digits in a dump does not count.
         std::string lower = tooSmall;
         // std::tolower is undefined for negative values other than EOF, hence the cast to
         // unsigned char first.
         for (auto &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         return lower;
       }() + "\nexpect \"Too Small\" 4672\n", 0, {"PASS  "}},
      {"indicators", "expect-indicators\npress 9N\nexpect-indicators RPN\n", 1,
       {"indicators.scenario:3: expect-indicators RPN\n", "  expected: indicators RPN\n  shown:    indicators none\n"}},
      {"stops_at_first", "press 1N\nexpect \"Too Big\" 1\nexpect \"Too Small\" 1\n", 1, {"stops_at_first.scenario:2:"}},
      {"wait", "press 12\nwait 20ms\nexpect \"Number?\" 12\n", 0, {"PASS  "}},
  };
  for (const auto &c : cases) {
    const std::string file = scenario(std::string(c.name) + ".scenario", c.text);
    // One scenario per run and one job, so the exit code and the summary line belong to this case
    // alone.
    const BenchResult result = run({"-j", "1", file});
    EXPECT_EQ(result.code, c.code) << c.name << "\n" << result.out << result.err;
    for (const auto &part : c.shown) EXPECT_NE(result.out.find(part), std::string::npos) << c.name << ": " << part << "\n" << result.out;
  }
}

TEST_F(RunTest, EveryScenarioStartsFromAFreshGame) {
  // Each copy wins on its first try only if no other copy's keys reached its
  // simulator and it did not inherit a saved game.
  std::vector<std::string> args = {"-j", "4"};
  // Eight files with four jobs cover both ways of sharing a game by mistake: simulators that run
  // side by side, and one that starts after another has ended. A shared game would show a try
  // count other than 1 or mixed digits.
  for (int i = 0; i < 8; ++i) {
    args.push_back(scenario("copy" + std::to_string(i) + ".scenario", "expect \"Number?\" 0\npress 7642N\nexpect \"WON!\" 1\n"));
  }
  const BenchResult result = run(args);
  EXPECT_EQ(result.code, 0) << result.out << result.err;
  EXPECT_EQ(count(result.out, "PASS  "), 8U) << result.out;
  EXPECT_NE(result.out.find("8 scenarios: 8 passed, 0 failed"), std::string::npos) << result.out;
}

// A file for the board alone, given to a simulator run, is skipped at once
// (its wait 298s would otherwise cost five minutes of wall time).
TEST_F(RunTest, AScenarioForAnotherTargetIsSkippedWithANote) {
  const std::string board = scenario("board.scenario", "target board\nwait 298s\nexpect \"\" \"\"\n");
  const std::string both = scenario("both.scenario", "target simulator board\nexpect \"Number?\" 0\n");
  const std::string report = m_dir.path() + "/report.xml";
  const BenchResult result = run({"--junit", report, board, both});
  // A skipped scenario is no failure, so the exit code stays 0, but it still counts in the totals:
  // 2 scenarios in the summary and tests="2" in the report, of which 1 is skipped.
  EXPECT_EQ(result.code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("SKIP  " + board + " (for the board only, not the simulator)\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("PASS  " + both + " (1 step, "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("2 scenarios: 1 passed, 0 failed, 1 skipped ("), std::string::npos) << result.out;
  const std::string xml = m_dir.read("report.xml");
  EXPECT_NE(xml.find("<skipped message=\"for the board only, not the simulator\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("tests=\"2\" failures=\"0\" errors=\"0\" skipped=\"1\""), std::string::npos) << xml;
}

// The report's place is tried before anything runs, not after the suite.
TEST_F(RunTest, AJUnitPathThatCannotBeWrittenStopsTheRunFirst) {
  const std::string file = scenario("a.scenario", "expect \"Number?\" 0\n");
  std::filesystem::create_directory(m_dir.path() + "/dir");
  // Two ways for a path to be unwritable: its parent directory does not exist, or the path itself
  // names a directory.
  for (const std::string &report : {m_dir.path() + "/no/such/dir/r.xml", m_dir.path() + "/dir"}) {
    const BenchResult result = run({"--junit", report, file});
    EXPECT_EQ(result.code, 2) << result.out << result.err;
    EXPECT_NE(result.err.find("tallix-bench: --junit: cannot write " + report + ": "), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("PASS"), std::string::npos) << "no scenario runs: " << result.out;
  }
  // The scenario file must still hold its single expect, so the refused run has not written over
  // its input.
  EXPECT_EQ(count(m_dir.read("a.scenario"), "expect"), 1U);
}

// On a simulator a wait is wall time: one longer than the target's limit is
// said as it starts, on the progress line or on a line of its own.
TEST_F(RunTest, ALongWaitOnASimulatorIsAnnounced) {
  Scenario waits;
  ScenarioError error;
  ASSERT_TRUE(ParseScenario("wait 300ms\nwait 20ms\nexpect \"Number?\" 0\n", "w.scenario", &waits, &error));
  // Calls RunSuite directly, because the limit can then be set to 100 ms and the test costs about
  // 0.3 s a round. Of the two waits, 300 ms lies above the limit and is announced, while 20 ms
  // lies below it and must not appear.
  SuiteTarget target;
  target.name = "headless";
  target.plan.program = TALLIX_HEADLESS;
  target.announceWait = std::chrono::milliseconds(100);
  // Without progress the note is a line of its own that starts with WAIT; with progress it is
  // appended to the status text after the counts.
  for (const bool progress : {false, true}) {
    std::ostringstream out;
    const SuiteReport report = RunSuite({waits}, target, 1, out, progress);
    ASSERT_EQ(report.results.size(), 1U);
    EXPECT_EQ(report.results[0].status, ScenarioStatus::Passed) << out.str();
    const std::string note = "w.scenario:1: wait 300ms (0.30 s of wall time on the simulator)";
    if (progress) {
      EXPECT_NE(out.str().find("1 running, 0 not passed; " + note), std::string::npos) << out.str();
    } else {
      EXPECT_NE(out.str().find("WAIT  " + note + "\n"), std::string::npos) << out.str();
    }
    EXPECT_EQ(count(out.str(), "wait 20ms"), 0U) << out.str();
  }
}

TEST_F(RunTest, ADirectoryStandsForItsScenarioFiles) {
  scenario("suite/b.scenario", "press 1N\nexpect \"Too Small\" 1\n");
  scenario("suite/a.scenario", "expect \"Number?\" 0\n");
  // Must be passed over because of its ending: only the two *.scenario files may count as passed.
  scenario("suite/notes.txt", "not a scenario");
  const BenchResult result = run({m_dir.path() + "/suite"});
  EXPECT_EQ(result.code, 0) << result.out << result.err;
  EXPECT_EQ(count(result.out, "PASS  "), 2U) << result.out;
  std::filesystem::create_directory(m_dir.path() + "/empty");
  const BenchResult empty = run({m_dir.path() + "/empty"});
  // A directory without scenarios is an error and not an empty success, so a mistyped path cannot
  // make a run look green.
  EXPECT_EQ(empty.code, 2);
  EXPECT_NE(empty.err.find("no *.scenario files in it"), std::string::npos) << empty.err;
}

TEST_F(RunTest, UnreadableScenariosStopTheRunBeforeAnythingStarts) {
  const std::string good = scenario("good.scenario", "expect \"Number?\" 0\n");
  // The string opens in column 8, after the seven characters of "expect ", and the error points at
  // that opening quote, not at the end of the line.
  const std::string bad = scenario("bad.scenario", "press 1\nexpect \"Too Big\n");
  // The readable file comes first on purpose: it must not run either. Both broken files are
  // reported by the same run, so the first error does not hide the second.
  const BenchResult result = run({good, bad, m_dir.path() + "/missing.scenario"});
  EXPECT_EQ(result.code, 2);
  EXPECT_NE(result.err.find(bad + ":2:8: string without its closing quote"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(m_dir.path() + "/missing.scenario: no such file"), std::string::npos) << result.err;
  EXPECT_EQ(result.out.find("PASS"), std::string::npos) << result.out;
}

TEST_F(RunTest, TargetsThatDoNotStartAreErrorsWithTheirWords) {
  const std::string file = scenario("s.scenario", "expect \"Number?\" 0\n");
  // The script's words go to stderr and its exit code is 3; the message must carry both, with the
  // words indented by four spaces.
  const std::string quits = m_dir.write("quits.sh", "#!/bin/sh\necho 'no pipes today' >&2\nexit 3\n");
  // With exec the shell becomes the sleep, so the process the runner started is the one that
  // sleeps, and ending it leaves no second process behind.
  const std::string sleeps = m_dir.write("sleeps.sh", "#!/bin/sh\nexec sleep 30\n");
  ::chmod(quits.c_str(), 0700);
  ::chmod(sleeps.c_str(), 0700);
  // Holds the full command line, since run() would name the real simulator.
  struct Target {
    std::vector<std::string> args;
    std::string message;
  };
  // The second case passes --timeout 0.2 and expects 0.4 s in the message: the time allowed for
  // offering the pipe is twice the timeout.
  const std::vector<Target> targets = {
      {{"run", "--headless", quits, file}, "exited with code 3 before it offered its pipe; it said:\n    no pipes today"},
      {{"run", "--headless", sleeps, "--timeout", "0.2", file}, "did not offer its pipe within 0.4 s"},
  };
  for (const auto &target : targets) {
    const BenchResult result = Bench(target.args);
    // A target that does not start gives 2, not the 1 of a failed step, and the summary counts it
    // apart from the failures.
    EXPECT_EQ(result.code, 2) << result.out;
    EXPECT_NE(result.out.find("ERROR " + file + ": could not start: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(target.message), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("1 scenario: 0 passed, 0 failed, 1 could not run"), std::string::npos) << result.out;
  }
}

// Runs a program to its end (bounded) and returns its exit code and output.
BenchResult runProgram(const std::vector<std::string> &words, const std::string &path) {
  Scratch out;
  // timeout and env are named by absolute path, so they start even when the PATH meant for the
  // program is /nonexistent. That PATH is set by env for the program alone. Words are wrapped in
  // single quotes, so none of them may contain one.
  const std::string command = "/usr/bin/timeout 60 /usr/bin/env PATH='" + path + "' '" + words[0] + "'";
  std::string line = command;
  for (std::size_t i = 1; i < words.size(); ++i) line += " '" + words[i] + "'";
  line += " >" + out.path() + "/out 2>" + out.path() + "/err";
  const int status = std::system(line.c_str());
  // Gives -1 when the shell itself did not exit normally, a value that no expected exit code
  // equals. A program stopped by the 60 s limit shows as 124, the code timeout uses for that.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out.read("out"), out.read("err")};
}

TEST_F(RunTest, FindsTheSimulatorNextToItselfInItsBuildTreeOrOnThePath) {
  const std::string file = scenario("s.scenario", "expect \"Number?\" 0\n");
  // Next to tallix-bench: a copy of it with tallix-headless beside it, and no PATH.
  const std::string installed = m_dir.path() + "/installed";
  std::filesystem::create_directory(installed);
  // A real copy and not a link: a link followed to its target would lead back into the build tree,
  // and the test could not tell which place the simulator was found in.
  std::filesystem::copy_file(TALLIX_BENCH, installed + "/tallix-bench");
  std::filesystem::create_symlink(TALLIX_HEADLESS, installed + "/tallix-headless");
  const BenchResult beside = runProgram({installed + "/tallix-bench", "run", file}, "/nonexistent");
  EXPECT_EQ(beside.code, 0) << beside.out << beside.err;
  // The build tree's own tallix-bench finds the build tree's simulator, with no PATH.
  const BenchResult built = runProgram({TALLIX_BENCH, "run", file}, "/nonexistent");
  EXPECT_EQ(built.code, 0) << built.out << built.err;
  // A copy of tallix-bench alone in a folder: only PATH can help it.
  const std::string alone = m_dir.path() + "/alone";
  std::filesystem::create_directory(alone);
  std::filesystem::copy_file(TALLIX_BENCH, alone + "/tallix-bench");
  const std::string onPath = m_dir.path() + "/on-path";
  std::filesystem::create_directory(onPath);
  std::filesystem::create_symlink(TALLIX_HEADLESS, onPath + "/tallix-headless");
  // The folder alone holds no simulator, so success here can only come from the link in on-path.
  const BenchResult found = runProgram({alone + "/tallix-bench", "run", file}, onPath + ":/usr/bin:/bin");
  EXPECT_EQ(found.code, 0) << found.out << found.err;
  // Nowhere: the message names the option.
  const BenchResult missing = runProgram({alone + "/tallix-bench", "run", file}, "/nonexistent:/usr/bin:/bin");
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.err.find("cannot find tallix-headless: it is not next to tallix-bench, in its build tree nor on "
                             "PATH; give it with --headless FILE"),
            std::string::npos)
      << missing.err;
  // The scenario file also serves as the image, because the run has to end at the missing
  // tallix-board before the content of an image matters.
  const BenchResult noBoard = runProgram({alone + "/tallix-bench", "run", "--target", "board", "--image", file, file},
                                         "/nonexistent:/usr/bin:/bin");
  EXPECT_EQ(noBoard.code, 2);
  EXPECT_NE(noBoard.err.find("cannot find tallix-board: it is not next to tallix-bench, in its build tree nor on "
                             "PATH; give it with --board FILE"),
            std::string::npos)
      << noBoard.err;
}

TEST(RunCommandLine, UsageErrorsExitWithTwo) {
  struct Usage {
    std::vector<std::string> args;
    std::string message;
  };
  // A final "x" is replaced below by the path of a real scenario file. That is why the message for
  // -j x leaves out the bad value: it is a scratch path that changes from run to run.
  const std::vector<Usage> cases = {
      {{"run"}, "tallix-bench run: missing SCENARIO"},
      {{"run", "-j", "0", "x"}, "bad value \"0\" for -j (wanted: a whole number from 1 to 1024)"},
      {{"run", "-j", "x"}, "for -j (wanted: a whole number from 1 to 1024)"},
      {{"run", "x", "-j"}, "missing value for -j (N)"},
      {{"run", "--target", "moon", "x"}, "bad value \"moon\" for --target (wanted: headless or board)"},
      {{"run", "--target", "board", "x"}, "--target board needs --image FILE"},
      {{"run", "--image", "f.elf", "x"}, "--image is for --target board"},
      {{"run", "--keep-failures", "kept", "x"}, "--keep-failures is for the boards that --target board --image starts"},
      {{"run", "--target", "board", "--pipe-dir", "/tmp", "--keep-failures", "kept", "x"},
       "--keep-failures is for the boards that --target board --image starts"},
      {{"run", "--pipe-dir", "/tmp", "-j", "2", "x"}, "a running simulator takes one scenario at a time"},
      {{"run", "--pipe", "6", "x"}, "bad value \"6\" for --pipe (wanted: a whole number from 1 to 5)"},
      {{"run", "--timeout", "0", "x"}, "bad value \"0\" for --timeout (wanted: a number of seconds above 0, at most 86400)"},
      {{"run", "--colour", "x"}, "tallix-bench run: unknown option --colour"},
      {{"record"}, "tallix-bench record: missing FILE"},
      {{"record", "a", "b"}, "unexpected argument \"b\" (it takes one FILE)"},
      {{"record", "--count", "0", "f"}, "bad value \"0\" for --count (wanted: a whole number from 1 to 100000000)"},
      {{"record", "--loud", "f"}, "tallix-bench record: unknown option --loud"},
  };
  for (const auto &c : cases) {
    Scratch dir;
    std::vector<std::string> args = c.args;
    // With a valid scenario in place, the option under test is the only thing wrong with the
    // command line. An "x" in any other position, as in run x -j, stays as it is.
    if (args.back() == "x") args.back() = dir.write("x.scenario", "expect \"Number?\" 0\n");
    const BenchResult result = Bench(args);
    EXPECT_EQ(result.code, 2) << args[1];
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // The usage text must be the one of the subcommand that was called, run or record.
    EXPECT_NE(result.err.find("usage: tallix-bench " + args[0]), std::string::npos) << result.err;
  }
  Scratch dir;
  const BenchResult missing = Bench({"run", "--headless", "/nonexistent/tallix-headless",
                                     dir.write("x.scenario", "expect \"Number?\" 0\n")});
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.err.find("--headless /nonexistent/tallix-headless: not an executable file"), std::string::npos)
      << missing.err;
  for (const char *command : {"run", "record"}) {
    const BenchResult help = Bench({command, "--help"});
    EXPECT_EQ(help.code, 0);
    // rfind with position 0 tries only the start of the text, so this checks a prefix: help must
    // begin with the usage line.
    EXPECT_EQ(help.out.rfind(std::string("usage: tallix-bench ") + command, 0), 0U) << help.out;
  }
  EXPECT_NE(Bench({"--help"}).out.find("run SCENARIO..."), std::string::npos);
}

// The XML read back by an XML parser of its own (Python's), not by ours.
std::string readBackWithPython(const std::string &file) {
  // repr() makes quotes, backslashes and control characters visible in the output, so a character
  // lost in escaping shows up as a difference.
  const std::string script =
      "import sys, xml.dom.minidom as m\n"
      "d = m.parse(sys.argv[1])\n"
      "for c in d.getElementsByTagName('testcase'):\n"
      "  print('case', repr(c.getAttribute('name')), repr(c.getAttribute('classname')))\n"
      "  for f in c.getElementsByTagName('failure'):\n"
      "    print('failure', repr(f.getAttribute('message')))\n"
      "s = d.getElementsByTagName('testsuite')[0]\n"
      "print('suite', s.getAttribute('tests'), s.getAttribute('failures'), s.getAttribute('errors'))\n";
  // The script travels in an environment variable, so its own quotes need no escaping for the
  // shell. stderr is merged in, so a parse error of the XML appears in the compared text instead
  // of vanishing.
  const std::string command = "python3 -c \"$TALLIX_PY\" '" + file + "' 2>&1";
  ::setenv("TALLIX_PY", script.c_str(), 1);
  std::string out;
  if (FILE *pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    // Reads until fread returns 0. If popen fails, the loop is not entered and the result is an
    // empty string, which fails the comparison.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

TEST_F(RunTest, JUnitReportCarriesEachScenarioAndTheFailingStep) {
  const std::string passing = scenario("pass.scenario", "expect \"Number?\" 0\n");
  // The file name and the expected text together hold all five characters that XML reserves, so
  // both the name and the message attributes depend on escaping.
  const std::string failing = scenario("odd <&>'\".scenario", "press 1\nexpect \"<&> \\\"quoted\\\"\" 1\n");
  const std::string report = m_dir.path() + "/report.xml";
  // Two jobs run at once, yet the expected text below has a fixed order: the report lists
  // scenarios as they were given, not as they finished.
  const BenchResult result = run({"-j", "2", "--junit", report, passing, failing});
  EXPECT_EQ(result.code, 1) << result.out << result.err;
  // The backslashes come in layers. A name with both kinds of quote is printed by repr() in single
  // quotes with \' inside, and each backslash of the scenario's \" is doubled. The step is quoted
  // as it was written, while the expected text after it appears with the escapes resolved.
  const std::string expected =
      "case '" + passing + "' 'scenarios.headless'\n"
      "case '" + m_dir.path() + "/odd <&>\\'\".scenario' 'scenarios.headless'\n"
      "failure '" + m_dir.path() + "/odd <&>\\'\".scenario:2: expect \"<&> \\\\\"quoted\\\\\"\" 1: expected text \"<&> "
      "\"quoted\"\", number \"1\"; shown text \"Number?\", number \"1\"'\n"
      "suite 2 1 0\n";
  EXPECT_EQ(readBackWithPython(report), expected);
}

TEST(JUnitEscape, KeepsXmlWellFormedWhateverTheText) {
  struct Escape {
    std::string text;
    std::string content;
    std::string attribute;
  };
  // Newline and tab become references only in attributes, where a parser would turn the raw
  // characters into spaces; a carriage return becomes one everywhere, since a parser would read it
  // as a newline. Control characters turn into U+FFFD, the bytes EF BF BD. Broken UTF-8 gets one
  // U+FFFD per bad byte: the overlong pair C0 AF gives two and the surrogate ED A0 80 gives three.
  // The NUL case needs its explicit length 5, or the string would end at the NUL.
  const std::vector<Escape> cases = {
      {"a<b>&c", "a&lt;b&gt;&amp;c", "a&lt;b&gt;&amp;c"},
      {"\"'", "&quot;&apos;", "&quot;&apos;"},
      {"line\nnext\tcol", "line\nnext\tcol", "line&#10;next&#9;col"},
      {"cr\r", "cr&#13;", "cr&#13;"},
      {std::string("nul\0x", 5), "nul\xEF\xBF\xBDx", "nul\xEF\xBF\xBDx"},
      {"esc\x1B del\x7F", "esc\xEF\xBF\xBD del\xEF\xBF\xBD", "esc\xEF\xBF\xBD del\xEF\xBF\xBD"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82"},
      {"bad\xC3 \xFF \xC0\xAF \xED\xA0\x80", "bad\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "bad\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(XmlEscape(c.text, false), c.content) << c.text;
    EXPECT_EQ(XmlEscape(c.text, true), c.attribute) << c.text;
  }
}

TEST_F(RunTest, AgainstARunningSimulatorScenariosRunInTurnOnItsGame) {
  const std::string pipes = m_dir.path() + "/pipes";
  const std::string work = m_dir.path() + "/work";
  std::filesystem::create_directory(work);
  const std::string first = scenario("in_turn/a.scenario", "press 5\nexpect \"Number?\" 5\n");
  // Expects 55 after a single press of 5: the digit typed by the first scenario is still there,
  // because the game is not restarted in between. This also fixes the order, a before b.
  const std::string second = scenario("in_turn/b.scenario", "press 5\nexpect \"Number?\" 55\n");
  pid_t pid = 0;
  const char *argv[] = {TALLIX_HEADLESS, "--test-bench", "2", "--pipe-dir", pipes.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The simulator works in an empty directory of its own, so files in the directory the tests run
  // from cannot affect its game.
  posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
  ASSERT_EQ(posix_spawn(&pid, TALLIX_HEADLESS, &actions, nullptr, const_cast<char **>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Nothing waits here for the simulator to create its pipe, so the runner has to cope with one
  // that appears only after it has started looking.
  const BenchResult result = Bench({"run", "--pipe-dir", pipes, "--pipe", "2", m_dir.path() + "/in_turn"});
  ::kill(pid, SIGTERM);
  // Reaps the simulator after SIGTERM. Without this the child check in TearDown would fail.
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(result.code, 0) << result.out << result.err;
  EXPECT_EQ(count(result.out, "PASS  "), 2U) << result.out;
}

// A stand-in board on input pipe 1: it writes down every byte and answers
// each text query with two empty lines.
class FakeBoard {
 public:
  // The pipe exists before the thread starts and before the constructor returns, so a runner
  // started afterwards finds it. The pipe directory is set for the whole process, not for this
  // object.
  explicit FakeBoard(const std::string &dir) {
    std::string error;
    EXPECT_TRUE(SetPipeDirectory(dir, &error)) << error;
    m_pipe = CreateLocalPipe(TestBenchInputName(1), &error);
    EXPECT_TRUE(m_pipe) << error;
    m_thread = std::thread([this] { serve(); });
  }
  ~FakeBoard() {
    // Has to come before the join: it releases serve() from a blocking wait or read, which the
    // join would otherwise sit out.
    if (m_pipe) m_pipe->shutDown();
    if (m_thread.joinable()) m_thread.join();
  }
  // Once the client has gone.
  std::vector<std::uint8_t> bytes() {
    // The join is also what makes reading m_bytes without a lock correct, as serve() has ended by
    // then. Call this once only: a second join throws. The destructor copes, because it asks
    // joinable() first.
    m_thread.join();
    return m_bytes;
  }

 private:
  void serve() {
    if (!m_pipe || !m_pipe->waitForClient(20s)) return;
    std::uint8_t buffer[64];
    for (long n; (n = m_pipe->read(buffer, sizeof buffer)) > 0;) {
      for (long i = 0; i < n; ++i) {
        m_bytes.push_back(buffer[i]);
        // Every 0x54 byte gets an answer, even one inside a wait's number, so the tests must avoid
        // such values: wait 84ms would send 0x54 as its lowest byte. The length 2 is explicit
        // because both characters are NUL, the end marks of two empty lines.
        if (buffer[i] == 0x54) m_pipe->write("\0\0", 2);
      }
    }
  }
  std::unique_ptr<LocalPipe> m_pipe;
  // Written by the serve() thread alone and read only after that thread has been joined.
  std::vector<std::uint8_t> m_bytes;
  std::thread m_thread;
};

TEST_F(RunTest, OnTheBoardAWaitIsTheWaitCommandWithLittleEndianMilliseconds) {
  const std::string pipes = m_dir.path() + "/pipes";
  FakeBoard board(pipes);
  const std::string file = scenario("board.scenario", "wait 300ms\npress 1\nwait 5m\nwait 4294967295ms\n");
  // With --pipe-dir the runner joins a board that is already there, so no image is needed. The
  // board answers at once, so the waits of five minutes and of almost fifty days cost no time.
  const BenchResult result = Bench({"run", "--target", "board", "--pipe-dir", pipes, "--timeout", "2", file});
  EXPECT_EQ(result.code, 0) << result.out << result.err;
  // Each exchange waits for its turn with a text query, then sends its
  // bytes and a text query that is answered once they are handled.
  const std::vector<std::uint8_t> expected = {
      0x54, 0x57, 0x2C, 0x01, 0x00, 0x00, 0x54,  // 300 ms
      0x54, 0x3E, 0x54,                          // key 62, the digit 1
      0x54, 0x57, 0xE0, 0x93, 0x04, 0x00, 0x54,  // 300000 ms
      0x54, 0x57, 0xFF, 0xFF, 0xFF, 0xFF, 0x54,
  };
  EXPECT_EQ(board.bytes(), expected);
}

// The processes whose working directory lies under dir.
std::vector<pid_t> processesWorkingIn(const std::string &dir) {
  std::vector<pid_t> pids;
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only the entries of /proc whose names are all digits are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code code;
    // Takes an error code instead of throwing, because a process may end between the listing and
    // this line, and the links of other users' processes may not be readable. Such entries are
    // left out.
    const std::string cwd = std::filesystem::read_symlink(entry.path() / "cwd", code).string();
    if (!code && cwd.rfind(dir, 0) == 0) pids.push_back(std::stoi(name));
  }
  return pids;
}

TEST_F(RunTest, CtrlCStopsTheTargetsAndRemovesTheirDirectories) {
  const std::string file = scenario("long.scenario", "press 1\nwait 60s\nexpect \"Number?\" 1\n");
  // argv points into these strings, so the vector must stay unchanged until the spawn. The same
  // file is given twice to get two simulators at once.
  std::vector<std::string> words = {TALLIX_BENCH, "run", "--headless", TALLIX_HEADLESS, "-j", "2", file, file};
  std::vector<char *> argv;
  for (auto &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t bench = 0;
  ASSERT_EQ(posix_spawn(&bench, TALLIX_BENCH, nullptr, nullptr, argv.data(), environ), 0);
  // Both simulators are up once two processes work in the temporary directory.
  std::vector<pid_t> targets;
  // Polls for up to about 10 s, as the start of the simulators gives no signal that could be
  // waited for here.
  for (int i = 0; i < 1000 && targets.size() < 2; ++i) {
    std::this_thread::sleep_for(10ms);
    targets = processesWorkingIn(m_tmp);
  }
  ASSERT_EQ(targets.size(), 2U);
  std::this_thread::sleep_for(200ms);  // into the wait, most likely; either way Ctrl-C must clean up
  ::kill(bench, SIGINT);
  int status = 0;
  bool ended = false;
  // The limit of about 10 s is far below the scenario's wait of 60 s, so an end within it means
  // that the signal cut the wait short.
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = ::waitpid(bench, &status, WNOHANG) == bench;
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  if (!ended) {
    ::kill(bench, SIGKILL);
    ::waitpid(bench, &status, 0);
  }
  ASSERT_TRUE(ended) << "tallix-bench did not end after SIGINT";
  // 130 is 128 plus 2, the number of SIGINT. WIFEXITED must hold too: the runner has to catch the
  // signal, clean up and exit by itself, not die from it.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
  // Signal 0 delivers nothing and only asks whether the process exists. A simulator that was
  // killed but not reaped would still count as existing.
  for (const pid_t pid : targets) EXPECT_NE(::kill(pid, 0), 0) << "simulator " << pid << " still runs";
}

}  // namespace
