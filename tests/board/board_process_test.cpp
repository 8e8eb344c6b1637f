// tallix-board as a process, started as a user or a test system starts it:
// what it does with a standard error nobody reads, with state files,
// images and report paths that cannot be used as they are, and the line it
// writes to the descriptor a test runner gives it once its pipe is offered.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board_image.h"
#include "child_process.h"
#include "own_file_system.h"
#include "pipe_client.h"
#include "test_bench_protocol.h"

namespace {

constexpr auto kLimit = std::chrono::seconds(20);

using test_support::ChildProcess;

enum class Stderr { ToFile, ClosedPipe };

class BoardProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(board_test::boardImagePresent());
    char pattern[] = "/tmp/tallix-board-process-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    if (m_process.pid() > 0) {
      kill(m_process.pid(), SIGKILL);
      m_process.wait();
    }
    std::filesystem::remove_all(m_dir);
  }

  // Runs in m_dir, standard output to /dev/null; SIGPIPE at its default, as
  // a shell leaves it.
  // readyEnd: a descriptor the program gets as kReadyFd (-1: none).
  static constexpr int kReadyFd = 5;
  void start(const std::vector<std::string> &args, Stderr where = Stderr::ToFile, int readyEnd = -1) {
    std::vector<std::string> all = {TALLIX_BOARD_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    test_support::ChildOptions options;
    options.dir = m_dir;
    options.stderrTo = where == Stderr::ClosedPipe ? test_support::ChildStderr::ClosedPipe : test_support::ChildStderr::File;
    options.stderrFile = log();
    options.extraFd = readyEnd;
    options.extraFdAs = kReadyFd;
    std::string error;
    ASSERT_TRUE(m_process.start(all, options, &error)) << error;
  }
  std::string path(const std::string &name) const { return m_dir + "/" + name; }
  std::string log() const { return path("stderr.txt"); }
  std::string logText() const {
    std::ifstream in(log());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Runs to its end: the exit code (-1: still running at the limit).
  int run(const std::vector<std::string> &args) {
    start(args);
    return m_process.wait();
  }
  void write(const std::string &name, const std::vector<uint8_t> &bytes) {
    std::ofstream(path(name), std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> read(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  std::string m_dir;
  ChildProcess m_process;
};

// One key and a display query on input pipe 1 in pipes, answered.
::testing::AssertionResult pressOneKey(const std::string &pipes) {
  std::string error;
  auto pipe = ConnectPipe(PipeAddress(pipes, TestBenchInputName(1)), kLimit, &error);
  const char bytes[] = {62, static_cast<char>(kLcdQuery)};
  std::string answer;
  if (pipe && pipe->send(bytes, sizeof bytes, kLimit, &error) &&
      pipe->receive(kLcdAnswerSize, kLimit, &answer, &error)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << error;
}

TEST_F(BoardProcess, ClosedStandardErrorNeitherEndsTheRunNorChangesItsExitCode) {
  start({"--pipe-dir", path("pipes"), board_test::boardImagePath()}, Stderr::ClosedPipe);
  // The pipe's address is logged at start, the power report at the stop:
  // each line meets a closed pipe.
  ASSERT_TRUE(pressOneKey(path("pipes")));
  ASSERT_TRUE(m_process.running());
  kill(m_process.pid(), SIGTERM);
  EXPECT_EQ(m_process.wait(), 0) << "128 + 13 is SIGPIPE";
  struct stat info {};
  EXPECT_EQ(stat(path("TallixBoardState.bin").c_str(), &info), 0) << "saved at the stop";
}

// A state file that cannot be used as one is an error before the run, and
// is left as it is: a saved board is never silently replaced by a new one.
TEST_F(BoardProcess, StateFilesThatCannotBeUsedAreErrorsAndKeptAsTheyAre) {
  struct Case {
    const char *what;
    std::function<std::string()> make;  // returns the --state path
    std::string said;
  };
  const Case cases[] = {
      // Whoever we are, this one fails to read: the process's own memory
      // at address 0 gives an I/O error.
      {"a file that cannot be read",
       [this] {
         EXPECT_EQ(symlink("/proc/self/mem", path("unreadable.bin").c_str()), 0);
         return path("unreadable.bin");
       },
       "Input/output error"},
      {"a directory",
       [this] {
         EXPECT_EQ(mkdir(path("dir.bin").c_str(), 0700), 0);
         return path("dir.bin");
       },
       "a directory, not a file"},
      {"a name in a missing folder", [this] { return path("no/such/folder/s.bin"); },
       "its folder " + path("no/such/folder") + " does not exist"},
      // open() on a FIFO waits for a writer, past any stop signal.
      {"a FIFO",
       [this] {
         EXPECT_EQ(mkfifo(path("fifo.bin").c_str(), 0600), 0);
         return path("fifo.bin");
       },
       "a FIFO, not a file"},
      // Refused by its size, not read whole first (it would take 300 MB).
      {"a 300 MB file",
       [this] {
         const std::string huge = path("huge.bin");
         std::ofstream{huge};
         std::filesystem::resize_file(huge, 300u << 20);
         return huge;
       },
       "314572800 bytes, more than the"},
  };
  for (const Case &c : cases) {
    const std::string state = c.make();
    struct stat before {};
    const bool existed = lstat(state.c_str(), &before) == 0;
    EXPECT_EQ(run({"--run", "100", "--state", state, board_test::boardImagePath()}), 1) << c.what << "\n" << logText();
    const std::string said = logText();
    EXPECT_NE(said.find(state + ": cannot use it as the board's state file"), std::string::npos) << c.what << "\n" << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << c.what << "\n" << said;
    EXPECT_EQ(said.find("power report"), std::string::npos) << c.what << ": it ran anyway\n" << said;
    struct stat after {};
    EXPECT_EQ(lstat(state.c_str(), &after) == 0, existed) << c.what;
    if (existed) {
      EXPECT_EQ(after.st_ino, before.st_ino) << c.what << " was replaced";
      EXPECT_EQ(after.st_size, before.st_size) << c.what;
    }
  }
}

TEST_F(BoardProcess, ImagesThatAreNoFilesAreRefusedBeforeAnyRead) {
  ASSERT_EQ(mkfifo(path("fifo.elf").c_str(), 0600), 0);
  const struct {
    std::string image;
    const char *said;
  } cases[] = {
      {path("fifo.elf"), "a FIFO, not a file"},
      {"/dev/zero", "a device, not a file"},
      {m_dir, "a directory, not a file"},
      {path("absent.elf"), "no such file"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(run({"--run", "10", "--no-state", c.image}), 1) << c.image << "\n" << logText();
    EXPECT_NE(logText().find(c.image + ": cannot read the image: " + c.said), std::string::npos) << logText();
  }
}

// Two load segments for the same flash bytes: one would silently overwrite
// the other. The second segment of the real image is moved onto the first.
TEST_F(BoardProcess, OverlappingLoadSegmentsAreRefused) {
  std::vector<uint8_t> bytes = read(board_test::boardImagePath());
  ASSERT_GT(bytes.size(), 100u);
  constexpr size_t kSecondSegmentPaddr = 52 + 32 + 12;  // after the header, in the second program header
  const uint32_t planted = 0x00100040;  // inside the first segment (vectors, 0x00100000-0x0010008B)
  for (int i = 0; i < 4; ++i) bytes[kSecondSegmentPaddr + static_cast<size_t>(i)] = static_cast<uint8_t>(planted >> (8 * i));
  write("overlap.elf", bytes);
  EXPECT_EQ(run({"--run", "10", "--no-state", path("overlap.elf")}), 1) << logText();
  EXPECT_NE(logText().find("overlap.elf: segments at 0x00100000 (140 bytes) and 0x00100040"), std::string::npos)
      << logText();
  EXPECT_NE(logText().find(") overlap"), std::string::npos) << logText();
}

TEST_F(BoardProcess, PowerReportThatCannotBeWrittenIsAnError) {
  for (const std::string &report : {path("no/such/folder/power.json"), m_dir}) {
    EXPECT_EQ(run({"--run", "100", "--no-state", "--power-report", report, board_test::boardImagePath()}), 1)
        << report << "\n" << logText();
    EXPECT_NE(logText().find("--power-report " + report + ": "), std::string::npos) << logText();
    EXPECT_EQ(logText().find("power report, "), std::string::npos) << "it ran anyway\n" << logText();
  }
}

TEST_F(BoardProcess, RunAndGdbTogetherAreAUsageError) {
  EXPECT_EQ(run({"--run", "100", "--gdb", "0", "--no-state", board_test::boardImagePath()}), 2) << logText();
  EXPECT_NE(logText().find("--run and --gdb do not go together"), std::string::npos) << logText();
  EXPECT_NE(logText().find("usage:"), std::string::npos) << logText();
}

// The disk under the state file changes while the board runs: each failed
// save names its step and the system's reason, the run ends with 1, and no
// new file stays behind.
TEST_F(BoardProcess, FailedSavesNameTheirStepAndReasonAndEndTheRunWithOne) {
  // As root a mode keeps nobody out: the read-only case needs a disk that
  // turns read-only, a mount.
  const bool root = geteuid() == 0;
  const bool canMount = test_support::OwnFileSystem::possible();
  struct Case {
    const char *what;
    bool ownFileSystem;  // needs a mount
    std::function<bool(const std::string &dir, test_support::OwnFileSystem &fs)> during;
    std::vector<std::string> said;  // with the state path for %s
    std::vector<std::string> left;  // what the directory then holds
  };
  const Case cases[] = {
      {"a directory made in place of the file", false,
       [](const std::string &dir, test_support::OwnFileSystem &) { return mkdir((dir + "/s.bin").c_str(), 0755) == 0; },
       {"could not write %s: renaming %s.tallix-save-", " over %s: Is a directory"},
       {"s.bin"}},
      {"the directory turned read-only", root,
       [root](const std::string &dir, test_support::OwnFileSystem &fs) {
         return root ? fs.remountReadOnly() : chmod(dir.c_str(), 0555) == 0;
       },
       {"could not write %s: creating a new file in %d: ", root ? "Read-only file system" : "Permission denied"},
       {}},
      {"the disk full", true, [](const std::string &, test_support::OwnFileSystem &fs) { return fs.fill(); },
       {"could not write %s: writing %s.tallix-save-", ": No space left on device"},
       {"filler"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.ownFileSystem && !canMount) {
      std::printf("[  SKIPPED ] %s: needs a file system of its own, and this process may not mount one\n", c.what);
      continue;
    }
    const std::string dir = path(std::string("game-") + std::to_string(&c - cases));
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    test_support::OwnFileSystem fs(dir);
    std::string error;
    if (c.ownFileSystem) {
      ASSERT_TRUE(fs.mount(&error)) << error;
    }
    const std::string state = dir + "/s.bin";
    start({"--pipe-dir", path("pipes"), "--state", state, board_test::boardImagePath()});
    ASSERT_TRUE(pressOneKey(path("pipes")));
    ASSERT_TRUE(c.during(dir, fs)) << std::strerror(errno);
    kill(m_process.pid(), SIGTERM);
    EXPECT_EQ(m_process.wait(), 1) << logText();
    const std::string text = logText();
    std::size_t at = 0;
    for (std::string part : c.said) {
      for (std::size_t p; (p = part.find("%s")) != std::string::npos;) part.replace(p, 2, state);
      for (std::size_t p; (p = part.find("%d")) != std::string::npos;) part.replace(p, 2, dir);
      at = text.find(part, at);
      ASSERT_NE(at, std::string::npos) << part << "\n" << text;
    }
    chmod(dir.c_str(), 0755);
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.left) << "a new file stayed behind";
  }
}

// A home directory of links: the state file a link to a private file kept
// elsewhere, and beside it a name of the new files' form held by a process
// that is alive (this test). The save goes to the link's target, keeps its
// mode, and leaves the link and the planted name as they are.
TEST_F(BoardProcess, SavesThroughALinkKeepingTheModeAndPastAPlantedName) {
  ASSERT_EQ(mkdir(path("games").c_str(), 0755), 0);
  EXPECT_EQ(run({"--state", path("games/real.bin"), "--run", "100", board_test::boardImagePath()}), 0) << logText();
  ASSERT_EQ(chmod(path("games/real.bin").c_str(), 0600), 0);
  const std::vector<uint8_t> before = read(path("games/real.bin"));
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(symlink("games/real.bin", path("TallixBoardState.bin").c_str()), 0);
  const std::string planted = "real.bin.tallix-save-" + std::to_string(getpid()) + "-pl4nt3";
  write("games/" + planted, {1, 2, 3});
  EXPECT_EQ(run({"--run", "2000", board_test::boardImagePath()}), 0) << logText();
  struct stat info {};
  ASSERT_EQ(lstat(path("TallixBoardState.bin").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced by a file";
  ASSERT_EQ(stat(path("games/real.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  const std::vector<uint8_t> after = read(path("games/real.bin"));
  EXPECT_EQ(after.size(), before.size());
  EXPECT_NE(after, before) << "the board's clock went on: the save must differ";
  EXPECT_EQ(read(path("games/" + planted)), (std::vector<uint8_t>{1, 2, 3}));
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(path("games"))) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"real.bin", planted}));
}

// A run killed mid-save leaves its new file beside the state file; the next
// run clears it away, and nothing else.
TEST_F(BoardProcess, UnfinishedSavesOfRunsThatAreGoneAreClearedAtStart) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);  // surely gone
  const std::string gone = "TallixBoardState.bin.tallix-save-" + std::to_string(child) + "-k1LLed";
  const std::string users = "TallixBoardState.bin.new." + std::to_string(child);
  write(gone, {1, 2, 3});
  write(users, {1, 2, 3});
  EXPECT_EQ(run({"--run", "100", board_test::boardImagePath()}), 0) << logText();
  EXPECT_FALSE(std::filesystem::exists(path(gone)));
  EXPECT_TRUE(std::filesystem::exists(path(users)));
  EXPECT_TRUE(std::filesystem::exists(path("TallixBoardState.bin")));
  EXPECT_NE(logText().find("removed 1 unfinished save(s)"), std::string::npos) << logText();
}

// What comes out of fd within the limit, up to its end.
std::string readAll(int fd, std::chrono::seconds limit) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) return text + "(time out)";
    char bytes[64];
    const ssize_t n = read(fd, bytes, sizeof bytes);
    if (n <= 0) return text;
    text.append(bytes, static_cast<size_t>(n));
  }
}

TEST_F(BoardProcess, SaysReadyOnItsDescriptorOnceThePipeIsOfferedAndClosesIt) {
  int ends[2] = {-1, -1};
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  start({"--pipe-dir", path("pipes"), "--ready-fd", std::to_string(kReadyFd), board_test::boardImagePath()},
        Stderr::ToFile, ends[1]);
  close(ends[1]);
  EXPECT_EQ(readAll(ends[0], kLimit), "ready\n") << "the line, then the end of the pipe";
  close(ends[0]);
  // Offered by then: the first attempt connects, and the board answers.
  std::string error, answer;
  auto pipe = ConnectPipe(PipeAddress(path("pipes"), TestBenchInputName(1)), std::chrono::milliseconds(0), &error);
  ASSERT_NE(pipe, nullptr) << error;
  const char bytes[] = {62, static_cast<char>(kLcdQuery)};
  EXPECT_TRUE(pipe->send(bytes, sizeof bytes, kLimit, &error) && pipe->receive(kLcdAnswerSize, kLimit, &answer, &error))
      << error;
  kill(m_process.pid(), SIGTERM);
  EXPECT_EQ(m_process.wait(), 0);
}

TEST_F(BoardProcess, AReadyDescriptorThatIsNotOpenIsReportedAndTheBoardServesOn) {
  start({"--pipe-dir", path("pipes"), "--ready-fd", "9", board_test::boardImagePath()});
  ASSERT_TRUE(pressOneKey(path("pipes")));
  kill(m_process.pid(), SIGTERM);
  EXPECT_EQ(m_process.wait(), 0);
  std::ifstream in(log());
  std::string said;
  for (std::string line; std::getline(in, line);) said += line + "\n";
  EXPECT_NE(said.find("--ready-fd 9: the descriptor cannot be written"), std::string::npos) << said;
}

// tallix-bench, its output and standard error together, and its exit code.
std::pair<int, std::string> bench(const std::string &args) {
  std::FILE *pipe = ::popen((std::string(TALLIX_BENCH_PROGRAM) + " " + args + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "cannot start tallix-bench"};
  std::string output;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// A scenario that fails at its third step leaves, with --keep-failures, the
// board as its second step left it (a board started from the snapshot shows
// 123 and goes on as a board that was never stopped would) and a record
// that replays, state for state, to the board that failed: it fails the
// same step again, and the step after the failing one is not in it.
TEST_F(BoardProcess, AFailingScenarioLeavesItsBoardAtTheFailingStepAndItsRecord) {
  const std::string image = board_test::boardImagePath();
  std::ofstream(path("typed.scenario")) << "press 12\npress 3\nexpect \"Number?\" 4\npress 9\n";
  std::ofstream(path("before.scenario")) << "press 5\nexpect \"Number?\" 5\n";  // passes on the same board first
  const std::string kept = path("kept/failures");  // made when missing
  const auto [status, output] =
      bench("run -j 1 --target board --board " TALLIX_BOARD_PROGRAM " --image " + image + " --keep-failures " + kept +
            " --junit " + path("report.xml") + " " + path("before.scenario") + " " + path("typed.scenario"));
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("shown:    text \"Number?\", number \"123\""), std::string::npos) << output;
  const std::string snapshot = kept + "/typed.snapshot", record = kept + "/typed.record";
  EXPECT_NE(output.find("the board at the start of line 3: " + snapshot + "\n"), std::string::npos) << output;
  EXPECT_NE(output.find("its record through it: " + record + "\n"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(kept + "/before.snapshot"));
  std::ifstream junit(path("report.xml"));
  std::ostringstream report;
  report << junit.rdbuf();
  const std::string xml = report.str();
  EXPECT_NE(xml.find("[[ATTACHMENT|" + snapshot + "]]"), std::string::npos) << xml;
  EXPECT_NE(xml.find("[[ATTACHMENT|" + record + "]]"), std::string::npos) << xml;

  // Starts a board from a snapshot and plays a scenario on it.
  const std::string pipes = path("pipes");
  std::filesystem::create_directory(pipes);
  auto playOn = [&](const std::string &from, const std::string &steps) {
    start({"--snapshot", from, "--no-state", "--test-bench", "1", "--pipe-dir", pipes, image});
    std::ofstream(path("steps.scenario")) << steps;
    const auto played = bench("run --target board --timeout 20 --pipe-dir " + pipes + " " + path("steps.scenario"));
    kill(m_process.pid(), SIGTERM);
    EXPECT_EQ(m_process.wait(), 0) << logText();
    return played;
  };
  const auto [resumed, resumedOutput] = playOn(snapshot, "expect \"Number?\" 123\npress 4\nexpect \"Number?\" 1234\n");
  EXPECT_EQ(resumed, 0) << resumedOutput;

  ASSERT_EQ(run({"--replay", record, "--no-state", "--save-snapshot", path("replayed.snapshot"), image}), 0)
      << logText();
  EXPECT_NE(logText().find("every state as recorded"), std::string::npos) << logText();
  const auto [again, againOutput] = playOn(path("replayed.snapshot"), "expect \"Number?\" 4\n");
  EXPECT_EQ(again, 1) << againOutput;
  EXPECT_NE(againOutput.find("shown:    text \"Number?\", number \"123\""), std::string::npos) << againOutput;
}

}  // namespace
