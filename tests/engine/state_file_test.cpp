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
#include <iterator>

#include "application.h"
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
  ASSERT_TRUE(SaveStateReporting());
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
  ASSERT_TRUE(SaveStateReporting());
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
  ASSERT_TRUE(SaveStateReporting());
  EXPECT_EQ(fileBytes(kStateFileName), pattern(40));
}

TEST_F(StateFileTest, UnwritableDirectoryLosesTheSaveQuietly) {
  // The current directory is deleted under us: nothing can be created in it,
  // whoever we are.
  const std::string gone = m_dir.path() + "/gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  ASSERT_EQ(chdir(gone.c_str()), 0);
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  EXPECT_FALSE(SaveStateReporting());
  SaveState();
  EXPECT_FALSE(LoadState());
}

TEST_F(StateFileTest, FailedSaveLeavesTheOldFileWhole) {
  writeFile(kStateFileName, pattern(40));
  press({62, 63});

  // The new file cannot even be created.
  ASSERT_EQ(mkdir(ReplacementPath(kStateFileName).c_str(), 0700), 0);
  EXPECT_FALSE(SaveStateReporting());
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
  const bool saved = SaveStateReporting();
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(saved);
  EXPECT_EQ(fileBytes(kStateFileName), pattern(40));
  EXPECT_NE(access(ReplacementPath(kStateFileName).c_str(), F_OK), 0) << "the half-written file stays behind";

  // With room again the save goes through and replaces the file.
  EXPECT_TRUE(SaveStateReporting());
  EXPECT_EQ(fileBytes(kStateFileName), recordBytes());
  EXPECT_NE(access(ReplacementPath(kStateFileName).c_str(), F_OK), 0);
}

TEST_F(StateFileTest, LeftoverAtTheNewNameIsReplacedNeverWrittenThrough) {
  const std::string victim = m_dir.path() + "/victim";
  writeFile(victim, pattern(5));
  ASSERT_EQ(symlink(victim.c_str(), ReplacementPath(kStateFileName).c_str()), 0);
  EXPECT_TRUE(SaveStateReporting());
  EXPECT_EQ(fileBytes(victim), pattern(5));
  EXPECT_EQ(fileBytes(kStateFileName), recordBytes());

  writeFile(ReplacementPath(kStateFileName), pattern(3));  // a crashed save's half file
  EXPECT_TRUE(SaveStateReporting());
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

}  // namespace
