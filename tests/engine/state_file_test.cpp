// The state file: the 40 bytes of the game record, read back at start, and
// a save that never leaves a torn or empty file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>

#include "application.h"
#include "engine_log.h"
#include "engine_test_support.h"
#include "replace_file.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes recordBytes() {
  std::lock_guard<std::mutex> lock(ApplicationLock());
  const auto *p = reinterpret_cast<const unsigned char *>(&TheApplication);
  return Bytes(p, p + sizeof TheApplication);
}

Bytes fileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(0xA0 + i);
  return bytes;
}

void press(std::initializer_list<int> codes) {
  for (const int code : codes) KeyPressLocked(code);
}

class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(m_previous, sizeof m_previous), nullptr);
    ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
    FreshGame();
  }
  void TearDown() override { ASSERT_EQ(chdir(m_previous), 0); }

  TempDir m_dir;
  char m_previous[4096] = {};
};

TEST_F(StateFileTest, NoFileKeepsTheFreshGame) {
  const Bytes fresh = recordBytes();
  EXPECT_FALSE(LoadState());
  EXPECT_EQ(recordBytes(), fresh);
  EXPECT_EQ(TheApplication.TargetNumber, 7642U);
}

TEST_F(StateFileTest, SaveAndLoadGiveTheSameRecordAndTheGameGoesOn) {
  press({42, 31, 52, 53});  // guess 7, then type 45
  const Bytes saved = recordBytes();
  ASSERT_TRUE(SaveState());
  EXPECT_EQ(fileBytes(kStateFileName), saved);
  EXPECT_EQ(fileBytes(kStateFileName).size(), 40U);

  FreshGame();
  ASSERT_NE(recordBytes(), saved);
  EXPECT_TRUE(LoadState());
  EXPECT_EQ(recordBytes(), saved);
  press({31});
  EXPECT_EQ(TheApplication.tryCounter, 2);
  EXPECT_EQ(TheApplication.state, StateComparison);
  EXPECT_EQ(TheApplication.TargetNumber, 7642U);
}

TEST_F(StateFileTest, OnlyALoadedFileAsksForARepaintAndItSeesTheLoadedGame) {
  HeldTarget window;  // its own thread is this one, so a refresh repaints at once
  AttachRefreshTarget(&window);
  EXPECT_FALSE(LoadState());
  EXPECT_TRUE(window.repaints().empty()) << "no file, no refresh";

  press({42, 43});
  ASSERT_TRUE(SaveState());
  FreshGame();
  EXPECT_TRUE(LoadState());
  DetachRefreshTarget();
  EXPECT_EQ(window.repaints(), std::vector<std::uint32_t>{78U});
}

TEST_F(StateFileTest, FileOfAnyLengthReplacesOnlyTheBytesItHas) {
  for (const std::size_t size : {0UL, 10UL, 39UL, 40UL, 41UL, 100UL}) {
    FreshGame();
    const Bytes fresh = recordBytes();
    writeFile(kStateFileName, pattern(size));
    EXPECT_TRUE(LoadState()) << size;
    const Bytes loaded = recordBytes();
    for (std::size_t i = 0; i < 40; ++i) {
      const unsigned char expected = i < size ? pattern(size)[i] : fresh[i];
      EXPECT_EQ(loaded[i], expected) << "byte " << i << " of a " << size << "-byte file";
    }
  }
}

TEST_F(StateFileTest, PaddingAndBatteryFieldsTravelUnchanged) {
  writeFile(kStateFileName, pattern(40));
  ASSERT_TRUE(LoadState());
  ASSERT_TRUE(SaveState());
  EXPECT_EQ(fileBytes(kStateFileName), pattern(40));
}

TEST_F(StateFileTest, UnwritableDirectoryLosesTheSaveQuietly) {
  // The current directory is deleted under us: nothing can be created in it,
  // whoever we are.
  const std::string gone = m_dir.path() + "/gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  ASSERT_EQ(chdir(gone.c_str()), 0);
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  EXPECT_FALSE(SaveState());
  EXPECT_FALSE(LoadState());
}

TEST_F(StateFileTest, FailedSaveLeavesTheOldFileWhole) {
  writeFile(kStateFileName, pattern(40));
  press({62, 63});

  // The new file cannot even be created.
  ASSERT_EQ(mkdir(ReplacementPath(kStateFileName).c_str(), 0700), 0);
  EXPECT_FALSE(SaveState());
  EXPECT_EQ(fileBytes(kStateFileName), pattern(40));
  ASSERT_EQ(rmdir(ReplacementPath(kStateFileName).c_str()), 0);

  // The disk fills up after 10 bytes: a file-size limit makes the write fail
  // the way a full disk does.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit tiny = old;
  tiny.rlim_cur = 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  const bool saved = SaveState();
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(saved);
  EXPECT_EQ(fileBytes(kStateFileName), pattern(40));
  EXPECT_NE(access(ReplacementPath(kStateFileName).c_str(), F_OK), 0) << "the half-written file stays behind";

  // With room again the save goes through and replaces the file.
  EXPECT_TRUE(SaveState());
  EXPECT_EQ(fileBytes(kStateFileName), recordBytes());
  EXPECT_NE(access(ReplacementPath(kStateFileName).c_str(), F_OK), 0);
}

TEST_F(StateFileTest, LeftoverAtTheNewNameIsReplacedNeverWrittenThrough) {
  const std::string victim = m_dir.path() + "/victim";
  writeFile(victim, pattern(5));
  ASSERT_EQ(symlink(victim.c_str(), ReplacementPath(kStateFileName).c_str()), 0);
  EXPECT_TRUE(SaveState());
  EXPECT_EQ(fileBytes(victim), pattern(5));
  EXPECT_EQ(fileBytes(kStateFileName), recordBytes());

  writeFile(ReplacementPath(kStateFileName), pattern(3));  // a crashed save's half file
  EXPECT_TRUE(SaveState());
  EXPECT_EQ(fileBytes(kStateFileName), recordBytes());
}

// Two simulators started in the same directory are stopped together, so
// both save at once: each save must either land whole or say that it did
// not, and neither may take the other's half-written file for its own.
TEST_F(StateFileTest, TwoProcessesSavingAtOnceBothLandWhole) {
  constexpr int kSaves = 300;
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  pid_t children[2];
  for (int child = 0; child < 2; ++child) {
    children[child] = fork();
    ASSERT_GE(children[child], 0);
    if (children[child] == 0) {
      close(start[1]);
      char go = 0;
      [[maybe_unused]] const ssize_t ignored = read(start[0], &go, 1);  // returns when the parent closes it
      const Bytes mine(40, static_cast<unsigned char>(0x11 * (child + 1)));
      int failures = 0;
      for (int i = 0; i < kSaves; ++i) failures += ReplaceFileContents(kStateFileName, mine.data(), 40) ? 0 : 1;
      _exit(failures == 0 ? 0 : 1);
    }
  }
  close(start[0]);
  close(start[1]);
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed or was reported wrongly";
  }
  const Bytes shown = fileBytes(kStateFileName);
  EXPECT_TRUE(shown == Bytes(40, 0x11) || shown == Bytes(40, 0x22));
  std::vector<std::string> left;
  for (const auto &entry : std::filesystem::directory_iterator(m_dir.path())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{kStateFileName}) << "a replacement file stays behind";
}

// Whatever lies under the name, the start goes on (never blocks) with a
// fresh game and says why; and the save never replaces what it could not
// read, so a game that is there is never lost.
TEST_F(StateFileTest, UnusableFilesAreReportedAndKeptNeverReplaced) {
  struct Case {
    const char *what;
    std::function<void()> make;
    const char *reason;
  };
  const std::string name = kStateFileName;
  const Case cases[] = {
      {"a FIFO, which a plain open would block on", [&] { ASSERT_EQ(mkfifo(name.c_str(), 0600), 0); }, "a FIFO"},
      {"a directory", [&] { ASSERT_EQ(mkdir(name.c_str(), 0700), 0); }, "a directory"},
      // Root reads any file it may open; this one it cannot read either: the
      // process's own memory at address 0 gives an I/O error.
      {"a file that fails to read", [&] { ASSERT_EQ(symlink("/proc/self/mem", name.c_str()), 0); },
       "Input/output error"},
      {"a file without read permission",
       [&] {
         writeFile(name, pattern(40));
         ASSERT_EQ(chmod(name.c_str(), 0200), 0);
       },
       "Permission denied"},
  };
  for (const Case &c : cases) {
    if (std::string(c.what) == "a file without read permission" && geteuid() == 0) continue;  // root reads it
    std::filesystem::remove_all(name);
    FreshGame();
    c.make();
    const Bytes fresh = recordBytes();
    std::vector<std::string> lines;
    SetEngineLog([&](const std::string &line) { lines.push_back(line); });
    auto loading = std::async(std::launch::async, [] { return LoadState(); });
    ASSERT_EQ(loading.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.what << " blocked the start";
    EXPECT_FALSE(loading.get()) << c.what;
    EXPECT_EQ(recordBytes(), fresh) << c.what;
    const std::string said = lines.empty() ? "" : lines.back();
    EXPECT_NE(said.find(c.reason), std::string::npos) << c.what << ": " << said;
    EXPECT_EQ(said.find("game loaded"), std::string::npos) << c.what;

    struct stat before {};
    ASSERT_EQ(lstat(name.c_str(), &before), 0);
    press({62});
    EXPECT_FALSE(SaveState()) << c.what << " was replaced";
    struct stat after {};
    ASSERT_EQ(lstat(name.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
    EXPECT_NE(lines.back().find("not saved"), std::string::npos) << lines.back();
    SetEngineLog({});
  }
  std::filesystem::remove_all(name);
  // The next start that finds a usable file saves again.
  FreshGame();
  EXPECT_FALSE(LoadState());
  EXPECT_TRUE(SaveState());
}

TEST_F(StateFileTest, UnfinishedSavesOfRunsThatAreGoneAreRemoved) {
  // A process that is surely gone: a child that has exited and been reaped.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string prefix = std::string(kStateFileName) + ".new.";
  const std::string gone = prefix + std::to_string(child);
  const std::string alive = prefix + std::to_string(getppid());
  const std::string notAPid = prefix + "12x";
  const std::string other = "TallixState.bak";
  for (const std::string &name : {gone, alive, notAPid, other}) writeFile(name, pattern(40));

  std::vector<std::string> lines;
  SetEngineLog([&](const std::string &line) { lines.push_back(line); });
  EXPECT_FALSE(LoadState());
  SetEngineLog({});
  EXPECT_NE(access(gone.c_str(), F_OK), 0) << "its process is gone";
  for (const std::string &name : {alive, notAPid, other}) EXPECT_EQ(access(name.c_str(), F_OK), 0) << name;
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("removed 1 unfinished save"), std::string::npos) << lines.front();
}

}  // namespace
