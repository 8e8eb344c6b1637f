// A gdb-multiarch session against tallix-board --gdb on the board preset's
// image, as a person would debug the firmware: stop at KeyPress, press a
// key, read its argument, step, watch the record's tryCounter, and see the
// display change.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "board_image.h"
#include "gdb_process.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// A file that can't be opened gives an empty string, which lets port() poll the log without
// treating that as an error.
std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// tallix-board --gdb 0 in a directory of its own; stopped with SIGTERM.
class BoardProcess {
 public:
  // The port is text, not a number, so that a test can also pass values the program has to reject.
  explicit BoardProcess(const std::string &port = "0") {
    char dir[] = "/tmp/tallix-gdb-board-XXXXXX";
    m_dir = ::mkdtemp(dir);
    const std::string log = m_dir + "/stderr";
    std::vector<std::string> words = {TALLIX_BOARD_PROGRAM, "--gdb", port, "--no-state", board_test::boardImagePath()};
    std::vector<char *> argv;
    // The pointers lead into the strings of words, so words must be complete before this loop and
    // stay unchanged until the spawn has returned.
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, m_dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The child's stderr goes to a file that port() and log() read again while the program runs;
    // its stdout is discarded.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // EXPECT and not ASSERT, because a fatal assertion returns from the function, which GoogleTest
    // can't do in a constructor.
    EXPECT_EQ(posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~BoardProcess() {
    // exitCode() sets m_pid to -1 once it has reaped the child, so no signal is sent to a process
    // number the system may have given to another process.
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      int status = 0;
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      // WNOHANG keeps the wait bounded: waitpid returns 0 while the child still runs, and after 10
      // s SIGKILL ends it. The blocking wait after that reaps it, so no zombie is left.
      while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
          ::kill(m_pid, SIGKILL);
          ::waitpid(m_pid, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    // This comes after the child has ended, because the directory is its working directory and
    // holds its log.
    std::filesystem::remove_all(m_dir);
  }
  // The port the board printed, waited for up to 10 s; 0 when none came.
  int port() {
    const std::regex line("GDB server on 127\\.0\\.0\\.1:([0-9]+)");
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // With port "0" the number is known only from the program's own message, so the log is read
    // again every 10 ms until the line appears.
    while (Clock::now() < deadline) {
      std::smatch match;
      const std::string text = log();
      if (std::regex_search(text, match, line)) return std::stoi(match[1].str());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  std::string log() const { return readFile(m_dir + "/stderr"); }
  // The exit code once the program ended by itself, within 10 s; -1 if not.
  int exitCode() {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (Clock::now() < deadline) {
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        // The child is reaped now, so the destructor must not signal or wait for it again.
        m_pid = -1;
        // Death by a signal gives -1, the same as a timeout, so a test that expects a real exit
        // code fails in both cases.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  std::string m_dir;
  pid_t m_pid = -1;
};

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The text of everything after the first occurrence of marker.
std::string after(const std::string &text, const std::string &marker) {
  // A missing marker gives an empty string, and so does each later search in that result. The
  // tests chain these calls to prove order: every step looks only at the output behind the
  // previous one.
  const std::size_t at = text.find(marker);
  return at == std::string::npos ? std::string() : text.substr(at + marker.size());
}

TEST(GdbBoardSession, StopAtKeyPressStepWatchTheTryCounterAndSeeTheDisplayChange) {
  ASSERT_TRUE(board_test::boardImagePresent());
  ASSERT_TRUE(GdbAvailable()) << "gdb-multiarch is not installed (tools/setup/install-deps.sh installs it)";
  BoardProcess board;
  const int port = board.port();
  // A failed ASSERT returns from the test, and the destructor of board still stops the program;
  // the log says why no port came.
  ASSERT_GT(port, 0) << board.log();
  // The whole script runs before anything is checked. gdb numbers breakpoints and watchpoints
  // together in order of creation: Sleep is 1, KeyPress 2, the second Sleep 3 and the watchpoint
  // 4. Printed values are numbered the same way, $1 to $5, so adding a break, watch or print
  // command shifts the numbers expected below.
  const GdbRun run = RunGdb(
      {board_test::boardImagePath()},
      {"target remote 127.0.0.1:" + std::to_string(port), "break Sleep", "continue", "monitor lcd", "delete 1",
       "break KeyPress", "monitor key 42", "continue", "print key", "set $before = $pc", "next", "next",
       "print $pc != $before", "info symbol $pc", "break Sleep", "continue", "delete 3",
       "watch TheApplication.tryCounter", "monitor key 31", "continue", "print key", "continue", "break Sleep",
       "continue", "print TheApplication.TargetNumber", "print TheApplication.userentry", "monitor lcd",
       "monitor time", "detach"},
      std::chrono::seconds(120));
  ASSERT_TRUE(run.finished) << run.output;
  const std::string &out = run.output;
  SCOPED_TRACE(out);

  const std::string boot = after(out, "Breakpoint 1, Sleep ()");
  ASSERT_FALSE(boot.empty());
  EXPECT_TRUE(contains(boot, "text:   \"Number?\"\n  number: \"0\""));
  const std::string first = after(boot, "Breakpoint 2, KeyPress (key=key@entry=42)");
  ASSERT_FALSE(first.empty()) << "no stop at KeyPress with the key 42";
  EXPECT_TRUE(contains(first, "$1 = 42"));
  // The PC was saved in $before at the stop in KeyPress, so "true" proves that the two next
  // commands moved it.
  EXPECT_TRUE(contains(first, "$2 = true")) << "next did not move the PC";
  EXPECT_TRUE(contains(first, "KeyPress(int) + ")) << "next left KeyPress";
  const std::string second = after(first, "Breakpoint 2, KeyPress (key=key@entry=31)");
  ASSERT_FALSE(second.empty()) << "no stop at KeyPress with the compare key";
  EXPECT_TRUE(contains(second, "$3 = 31"));
  const std::string watched = after(second, "Hardware watchpoint 4: TheApplication.tryCounter");
  ASSERT_FALSE(watched.empty());
  EXPECT_TRUE(contains(watched, "Old value = 0\nNew value = 1"));

  // An smatch holds iterators into the searched string, not copies of the text. It may leave the
  // lambda because watched lives to the end of the test. Without a match its size is 0, which the
  // assertion below catches before the groups are used.
  const std::smatch target = [&] {
    std::smatch m;
    std::regex_search(watched, m, std::regex("\\$4 = ([0-9]+)\n\\$5 = ([0-9]+)"));
    return m;
  }();
  ASSERT_EQ(target.size(), 3U) << "TargetNumber and userentry not printed";
  const long number = std::stol(target[1].str()), entry = std::stol(target[2].str());
  // Key 42 is the only key pressed before the compare key 31, so the entry of 7 comes from it.
  EXPECT_EQ(entry, 7);
  // The target number is read from the running image, so the expected answer is worked out from
  // it: an entry of 7 against a target of 40 wants "Too Small", against 3 "Too Big", and against 7
  // "WON!".
  const std::string expected = entry < number ? "Too Small" : entry > number ? "Too Big" : "WON!";
  EXPECT_TRUE(contains(watched, "text:   \"" + expected + "\"\n  number: \"7\""));
  EXPECT_TRUE(contains(watched, "Virtual time: 0."));
  EXPECT_TRUE(contains(out, "[Inferior 1 (Remote target) detached]"));
}

// The image names its compilation directory in full: gdb started outside
// the repository still shows the source, with no directory command.
TEST(GdbBoardSession, GdbStartedAnywhereFindsTheImagesSources) {
  ASSERT_TRUE(board_test::boardImagePresent());
  ASSERT_TRUE(GdbAvailable()) << "gdb-multiarch is not installed (tools/setup/install-deps.sh installs it)";
  char dir[] = "/tmp/tallix-gdb-elsewhere-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  // gdb is started in another directory, where a relative path would no longer lead to the image.
  const std::string image = std::filesystem::absolute(board_test::boardImagePath()).string();
  const GdbRun run = RunGdb({image}, {"list KeyPress"}, std::chrono::seconds(60), dir);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(run.finished) << run.output;
  EXPECT_FALSE(contains(run.output, "No such file or directory")) << run.output;
  // This text comes from the source file itself, so it appears only if gdb found and opened that
  // file.
  EXPECT_TRUE(contains(run.output, "switch (key) {")) << "the lines of firmware/application.cpp\n" << run.output;
}

// One debugger at a time: a second gdb is told so at once (gdb's own wait
// for its first answer is 2 s), and the first one goes on.
TEST(GdbBoardSession, ASecondGdbIsRefusedAtOnceWithAMessage) {
  ASSERT_TRUE(board_test::boardImagePresent());
  ASSERT_TRUE(GdbAvailable()) << "gdb-multiarch is not installed (tools/setup/install-deps.sh installs it)";
  BoardProcess board;
  const int port = board.port();
  ASSERT_GT(port, 0) << board.log();
  char dir[] = "/tmp/tallix-gdb-two-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string attached = std::string(dir) + "/attached", done = std::string(dir) + "/done";
  const std::string target = "target remote 127.0.0.1:" + std::to_string(port);
  GdbRun first;
  // The first session has to stay attached while the second one tries, so it runs in a thread. Two
  // files keep the order: gdb creates "attached" after its target command, then loops in a shell
  // until the test creates "done".
  std::thread holder([&] {
    first = RunGdb({board_test::boardImagePath()},
                   {target, "shell touch " + attached, "shell while [ ! -f " + done + " ]; do sleep 0.02; done",
                    "print $pc", "detach"},
                   std::chrono::seconds(60));
  });
  // If the first gdb never attaches, the test goes on after 30 s and fails in the checks below
  // instead of hanging.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(attached) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // No fatal assertion may stand between the start of the thread and its join: it would return
  // from the test and destroy a joinable thread, which ends the whole test program.
  const GdbRun second = RunGdb({board_test::boardImagePath()}, {target, "print 1"}, std::chrono::seconds(30));
  // Written whatever the second gdb reported, because the first one waits for this file. The join
  // comes next, since first is filled by the thread and the directory is still in use until then.
  std::ofstream(done).put('\n');
  holder.join();
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(contains(second.output, "Remote failure reply: E.another debugger is attached to this board; one at a "
                                      "time: detach or quit that one first"))
      << second.output;
  // This print runs only after the second gdb has been turned away, so its answer shows that the
  // first session still works. The PC is 0 because this session never resumed the core.
  EXPECT_TRUE(contains(first.output, "$1 = (void (*)(void)) 0x0")) << first.output;
  EXPECT_TRUE(contains(first.output, "[Inferior 1 (Remote target) detached]")) << first.output;
  EXPECT_TRUE(contains(board.log(), "a second debugger was refused")) << board.log();
}

TEST(GdbBoardSession, AFaultInTheImageShowsItsReportAndAResetStartsAgain) {
  ASSERT_TRUE(board_test::boardImagePresent());
  ASSERT_TRUE(GdbAvailable()) << "gdb-multiarch is not installed (tools/setup/install-deps.sh installs it)";
  BoardProcess board;
  const int port = board.port();
  ASSERT_GT(port, 0) << board.log();
  // An undefined Thumb instruction written over the flash from gdb.
  const GdbRun run = RunGdb({board_test::boardImagePath()},
                            {"target remote 127.0.0.1:" + std::to_string(port), "break Sleep", "continue", "delete",
                             "set {unsigned short}Lcd_Refresh = 0xde00", "monitor key 42", "continue",
                             "monitor reset", "maintenance flush register-cache", "print $pc", "detach"},
                            std::chrono::seconds(120));
  ASSERT_TRUE(run.finished) << run.output;
  const std::string &out = run.output;
  SCOPED_TRACE(out);
  const std::string fault = after(out, "fault: undefined instruction\n");
  ASSERT_FALSE(fault.empty());
  EXPECT_TRUE(contains(fault, "<Lcd_Refresh()+0x0> in supervisor mode, Thumb state"));
  EXPECT_TRUE(contains(fault, "last branch targets, oldest first:"));
  const std::string stop = after(fault, "Program received signal SIGILL, Illegal instruction.\nLcd_Refresh ()");
  ASSERT_FALSE(stop.empty());
  EXPECT_TRUE(contains(stop, "Board reset (power-up); the core stands at the reset vector."));
  EXPECT_TRUE(contains(stop, "$1 = (void (*)(void)) 0x0"));
}

// The registers as "info registers" printed them, and the memory "x"
// printed, in the text from marker to the next marker ("==").
std::string registersAndMemory(const std::string &text, const std::string &marker) {
  std::string rest = after(text, marker);
  // Without a closing marker, find returns npos and substr keeps the text to its end.
  rest = rest.substr(0, rest.find("=="));
  std::string kept;
  std::istringstream lines(rest);
  for (std::string line; std::getline(lines, line);) {
    // Only lines that start like a register with a hex value, or like a memory address with a
    // colon and a tab, are kept. Stop messages and printed values such as "$2 = 42" fall out, so
    // two snapshots can be equal although the output around them differs.
    if (std::regex_search(line, std::regex("^(r[0-9]+|sp|lr|pc|cpsr) +0x|^0x[0-9a-f]+:\t"))) kept += line + "\n";
  }
  return kept;
}

// Going back in time on the real image: reverse-continue over breakpoint
// hits made by three keys lands on the first with the registers and memory
// it had; 500 steps back undo 500 steps.
TEST(GdbBoardSession, ReverseContinueAndReverseStepiGoBackToTheSameState) {
  ASSERT_TRUE(board_test::boardImagePresent());
  ASSERT_TRUE(GdbAvailable()) << "gdb-multiarch is not installed (tools/setup/install-deps.sh installs it)";
  BoardProcess board;
  const int port = board.port();
  ASSERT_GT(port, 0) << board.log();
  // All three keys are sent before the first continue, and each continue then stops at the next
  // KeyPress. From the third hit, two reverse-continue commands lead to the first. Every snapshot
  // stands between two "==" markers, which is how registersAndMemory finds its end.
  const GdbRun run = RunGdb(
      {board_test::boardImagePath()},
      {"target remote 127.0.0.1:" + std::to_string(port), "break Sleep", "continue", "delete", "break KeyPress",
       "monitor key 42", "monitor key 31", "monitor key 21", "continue", "echo ==first\n", "info registers",
       "x/8xw $sp", "x/8xw &TheApplication", "continue", "continue", "echo ==third\n", "print key",
       "reverse-continue", "reverse-continue", "echo ==back\n", "print key", "info registers", "x/8xw $sp",
       "x/8xw &TheApplication", "echo ==steps\n", "info registers", "x/8xw $sp", "stepi 500", "echo ==stepped\n",
       "info registers", "reverse-stepi 500", "echo ==unstepped\n", "info registers", "x/8xw $sp", "detach"},
      std::chrono::seconds(120));
  ASSERT_TRUE(run.finished) << run.output;
  const std::string &out = run.output;
  SCOPED_TRACE(out);

  const std::string first = registersAndMemory(out, "==first\n");
  // Two empty snapshots would compare equal, so the first must be shown to hold registers before
  // the comparison means anything.
  ASSERT_NE(first.find("pc "), std::string::npos);
  EXPECT_TRUE(contains(after(out, "==third\n"), "$1 = 21")) << "the third hit is the third key";
  EXPECT_TRUE(contains(after(out, "==back\n"), "$2 = 42")) << "two hits back is the first key";
  EXPECT_EQ(first, registersAndMemory(out, "==back\n")) << "registers, stack and record at the first hit";

  const std::string steps = registersAndMemory(out, "==steps\n");
  ASSERT_NE(steps.find("pc "), std::string::npos);
  // Cuts out the text from "pc " to the end of its line, so that the PC can be compared without
  // the other registers.
  const auto pcLine = [](const std::string &text) {
    const std::size_t at = text.find("pc ");
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
  };
  // Without this check the next one would also pass if neither stepi nor reverse-stepi had done
  // anything.
  EXPECT_NE(pcLine(steps), pcLine(registersAndMemory(out, "==stepped\n"))) << "stepi moved";
  EXPECT_EQ(steps, registersAndMemory(out, "==unstepped\n")) << "500 steps back from 500 steps";
}

// A watchpoint on the record's tryCounter met going backwards: the compare
// key's write, with the old value back in memory; then a line back and out
// of the function backwards.
TEST(GdbBoardSession, AWatchpointIsMetGoingBackwards) {
  ASSERT_TRUE(board_test::boardImagePresent());
  ASSERT_TRUE(GdbAvailable()) << "gdb-multiarch is not installed (tools/setup/install-deps.sh installs it)";
  BoardProcess board;
  const int port = board.port();
  ASSERT_GT(port, 0) << board.log();
  // The watchpoint is set after the stop that follows key 42, so the write met is the one made for
  // key 31. Everything is deleted before reverse-step, so that no breakpoint or watchpoint cuts
  // short the last two backward moves.
  const GdbRun run = RunGdb(
      {board_test::boardImagePath()},
      {"target remote 127.0.0.1:" + std::to_string(port), "break Sleep", "continue", "monitor key 42", "continue",
       "watch TheApplication.tryCounter", "monitor key 31", "continue", "continue", "continue", "echo ==watch\n",
       "print TheApplication.tryCounter", "reverse-continue", "echo ==watched\n", "print TheApplication.tryCounter",
       "delete", "reverse-step", "echo ==line\n", "info symbol $pc", "reverse-finish", "echo ==caller\n",
       "info symbol $pc", "detach"},
      std::chrono::seconds(120));
  ASSERT_TRUE(run.finished) << run.output;
  const std::string &out = run.output;
  SCOPED_TRACE(out);
  const std::string forward = after(out, "Hardware watchpoint 2: TheApplication.tryCounter\n\nOld value = 0\nNew value = 1");
  ASSERT_FALSE(forward.empty()) << "the write met going forward";
  const std::string watch = after(forward, "==watch\n");
  EXPECT_TRUE(contains(watch, "$1 = 1"));
  const std::string back = after(watch, "Hardware watchpoint 2: TheApplication.tryCounter");
  // Going back over the write undoes it, so gdb sees the value change from 1 to 0, the reverse of
  // the forward report.
  EXPECT_TRUE(contains(back, "Old value = 1\nNew value = 0")) << "the write met going back";
  EXPECT_TRUE(contains(back, "in KeyPress (key=key@entry=31)"));
  EXPECT_TRUE(contains(after(out, "==watched\n"), "$2 = 0"));
  // A line back is still in KeyPress; back out of it is its caller.
  EXPECT_TRUE(contains(after(out, "==line\n"), "KeyPress(int) + ")) << "reverse-step stayed in KeyPress";
  const std::string finished = after(out, "==line\n");
  // The text is cut at "==caller", so the match must come from what reverse-finish printed and not
  // from a later command.
  EXPECT_TRUE(contains(finished.substr(0, finished.find("==caller")), "in (anonymous namespace)::HandleKey () at"))
      << "reverse-finish went back to the caller (inlined into KeyLoop)";
  EXPECT_TRUE(contains(after(out, "==caller\n"), "KeyLoop() + "));
}

TEST(GdbBoardSession, ABadOrTakenPortIsAClearError) {
  ASSERT_TRUE(board_test::boardImagePresent());
  BoardProcess first;
  const int port = first.port();
  ASSERT_GT(port, 0) << first.log();
  // The first board still holds the port while this one starts, so its attempt to listen there
  // must fail.
  BoardProcess taken(std::to_string(port));
  // Exit code 1 stands for a valid port that could not be opened, and 2, below, for a value
  // rejected as an argument.
  EXPECT_EQ(taken.exitCode(), 1);
  EXPECT_TRUE(contains(taken.log(), "tallix-board: no GDB server: 127.0.0.1:" + std::to_string(port) +
                                        ": Address already in use"))
      << taken.log();
  // 65536 is one above the largest port number and -1 is below the smallest, so both ends of the
  // range are tried.
  for (const char *bad : {"x", "65536", "-1", ""}) {
    BoardProcess wrong(bad);
    // Waiting for the exit comes before reading the log, because the message is sure to be
    // complete only once the program has ended.
    EXPECT_EQ(wrong.exitCode(), 2) << bad;
    EXPECT_TRUE(contains(wrong.log(), "tallix-board: bad value \"" + std::string(bad) +
                                          "\" for --gdb (wanted: a whole number from 0 to 65535)"))
        << wrong.log();
  }
}

}  // namespace
