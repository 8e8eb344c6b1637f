// The state file: the 40 bytes of the game record, read back at start, and
// a save that never leaves a torn or empty file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// What a save says when it fails: its log line names the step and the
// system's reason.
std::string lastLine(const std::vector<std::string> &lines) { return lines.empty() ? "" : lines.back(); }

TEST_F(StateFileTest, SaveIntoADeletedDirectoryNamesTheStepAndTheReason) {
  // The current directory is deleted under us: nothing can be created in it,
  // whoever we are.
  const std::string gone = m_dir.path() + "/gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  ASSERT_EQ(chdir(gone.c_str()), 0);
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  std::vector<std::string> lines;
  SetEngineLog([&](const std::string &line) { lines.push_back(line); });
  EXPECT_FALSE(SaveState());
  SetEngineLog({});
  EXPECT_EQ(lastLine(lines), "could not write TallixState.bin: creating a new file in .: No such file or directory");
  EXPECT_FALSE(LoadState());
}

// Each failure in a child process of its own, as another user where the case
// needs one (nobody, when the tests run as root), with its file-size limit
// there; the child's log line comes back through a pipe.
struct SaveOutcome {
  bool saved = false;
  std::string said;
};

constexpr uid_t kNobody = 65534;

SaveOutcome saveInChild(const std::string &dir, bool asAnotherUser, rlim_t sizeLimit) {
  int ends[2];
  if (pipe(ends) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    bool ok = chdir(dir.c_str()) == 0;
    if (asAnotherUser && geteuid() == 0) ok = ok && setgid(kNobody) == 0 && setuid(kNobody) == 0;
    if (sizeLimit != RLIM_INFINITY) {
      signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG, as on a full disk, instead of ending us
      rlimit limit{sizeLimit, sizeLimit};
      ok = ok && setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    std::string said = "the child could not set itself up";
    bool saved = false;
    if (ok) {
      SetEngineLog([&](const std::string &line) { said = line; });
      saved = SaveState();
    }
    const std::string message = (saved ? "1" : "0") + said;
    [[maybe_unused]] const ssize_t ignored = write(ends[1], message.data(), message.size());
    _exit(0);
  }
  close(ends[1]);
  std::string message;
  char buffer[512];
  ssize_t got = 0;
  while ((got = read(ends[0], buffer, sizeof buffer)) > 0) message.append(buffer, static_cast<std::size_t>(got));
  close(ends[0]);
  waitpid(child, nullptr, 0);
  if (message.empty()) return {false, "no word from the child"};
  return {message[0] == '1', message.substr(1)};
}

std::vector<std::string> namesIn(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(StateFileTest, FailedSavesNameTheStepAndTheReasonAndLeaveTheOldFileWhole) {
  const bool root = geteuid() == 0;
  struct Case {
    const char *what;
    mode_t dirMode;
    bool asAnotherUser;
    rlim_t sizeLimit;
    std::function<void(const std::string &dir)> make;  // what lies under the name
    const char *said;
  };
  const std::string name = kStateFileName;
  const auto oldGame = [&](const std::string &dir) { writeFile(dir + "/" + name, pattern(40)); };
  const Case cases[] = {
      {"a read-only directory", 0555, true, RLIM_INFINITY, oldGame,
       "could not write TallixState.bin: creating a new file in .: Permission denied"},
      // A file-size limit makes the write fail the way a full disk does.
      {"a full disk", 0755, false, 10, oldGame, "could not write TallixState.bin: writing TallixState.bin.tallix-save-"},
      {"a directory made in place of the file", 0755, false, RLIM_INFINITY,
       [&](const std::string &dir) { ASSERT_EQ(mkdir((dir + "/" + name).c_str(), 0755), 0); },
       "over TallixState.bin: Is a directory"},
      // In a directory such as /tmp nobody may replace another user's file.
      {"another user's file in a sticky directory", 01777, true, RLIM_INFINITY, oldGame,
       "over TallixState.bin: Operation not permitted"},
  };
  ASSERT_EQ(chmod(m_dir.path().c_str(), 0755), 0);  // the other user may reach the cases' directories
  int tried = 0;
  for (const Case &c : cases) {
    // Another user's file can only be made by root; as any other user the
    // sticky case is left out.
    if (c.asAnotherUser && !root && c.dirMode == 01777) continue;
    const std::string dir = m_dir.path() + "/case" + std::to_string(tried++);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    c.make(dir);
    ASSERT_EQ(chmod(dir.c_str(), c.dirMode), 0);
    const std::vector<std::string> before = namesIn(dir);
    const SaveOutcome outcome = saveInChild(dir, c.asAnotherUser, c.sizeLimit);
    EXPECT_FALSE(outcome.saved) << c.what;
    EXPECT_NE(outcome.said.find(c.said), std::string::npos) << c.what << ": " << outcome.said;
    if (std::string(c.what) == "a full disk") {
      EXPECT_NE(outcome.said.find(": File too large"), std::string::npos) << outcome.said;
    }
    if (std::filesystem::is_regular_file(dir + "/" + name)) {
      EXPECT_EQ(fileBytes(dir + "/" + name), pattern(40)) << c.what;
    }
    EXPECT_EQ(namesIn(dir), before) << c.what << ": the new file stays behind";
    chmod(dir.c_str(), 0755);
  }
}

TEST_F(StateFileTest, WithRoomAgainTheSaveGoesThrough) {
  writeFile(kStateFileName, pattern(40));
  press({62, 63});
  const SaveOutcome full = saveInChild(m_dir.path(), false, 10);
  ASSERT_FALSE(full.saved) << full.said;
  EXPECT_TRUE(SaveState());
  EXPECT_EQ(fileBytes(kStateFileName), recordBytes());
  EXPECT_EQ(namesIn(m_dir.path()), std::vector<std::string>{kStateFileName});
}

// A state file kept elsewhere through a link (a home directory of links,
// a game kept on another disk): the save replaces the file the link leads
// to, and the link stays a link.
TEST_F(StateFileTest, SavesThroughSymbolicLinksToTheirTarget) {
  ASSERT_EQ(mkdir("games", 0755), 0);
  ASSERT_EQ(mkdir("games/kept", 0755), 0);
  writeFile("games/kept/tallix.bin", pattern(40));
  ASSERT_EQ(symlink("kept/tallix.bin", "games/link"), 0);       // relative to its own directory
  ASSERT_EQ(symlink("games/link", kStateFileName), 0);          // a chain of two
  ASSERT_EQ(symlink("games/nothing-yet.bin", "dangling"), 0);  // a link to a file not yet made
  ASSERT_TRUE(LoadState());
  press({62, 63});
  ASSERT_TRUE(SaveState());
  EXPECT_EQ(fileBytes("games/kept/tallix.bin"), recordBytes());
  char link[256] = {};
  ASSERT_GT(readlink(kStateFileName, link, sizeof link - 1), 0);
  EXPECT_STREQ(link, "games/link");
  EXPECT_EQ(namesIn("games/kept"), std::vector<std::string>{"tallix.bin"});
  EXPECT_EQ(namesIn("games"), (std::vector<std::string>{"kept", "link"}));

  const Bytes fresh = pattern(40);
  ASSERT_TRUE(ReplaceFileContents("dangling", fresh.data(), fresh.size()));
  EXPECT_EQ(fileBytes("games/nothing-yet.bin"), fresh);
  struct stat info {};
  ASSERT_EQ(lstat("dangling", &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));

  ASSERT_EQ(symlink("loop-b", "loop-a"), 0);
  ASSERT_EQ(symlink("loop-a", "loop-b"), 0);
  std::string error;
  EXPECT_FALSE(ReplaceFileContents("loop-a", fresh.data(), fresh.size(), &error));
  EXPECT_EQ(error, "following the links from loop-a: Too many levels of symbolic links");
}

TEST_F(StateFileTest, TheNewFileHasTheOldOnesPermissions) {
  const mode_t previous = umask(022);
  for (const mode_t mode : {0600U, 0640U, 0664U, 0400U}) {
    writeFile(kStateFileName, pattern(40));
    ASSERT_EQ(chmod(kStateFileName, mode), 0);
    ASSERT_TRUE(SaveState()) << std::oct << mode;
    struct stat info {};
    ASSERT_EQ(stat(kStateFileName, &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode) << std::oct << mode;
    ASSERT_EQ(unlink(kStateFileName), 0);
  }
  ASSERT_TRUE(SaveState());  // a first save: the user's umask decides
  struct stat info {};
  ASSERT_EQ(stat(kStateFileName, &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644U);
  umask(previous);
}

// The names the save creates, as the directory's watcher sees them.
std::vector<std::string> namesCreatedDuring(const std::string &dir, const std::function<void()> &work) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) return {};
  inotify_add_watch(watch, dir.c_str(), IN_CREATE);
  work();
  std::vector<std::string> names;
  alignas(inotify_event) char buffer[4096];
  ssize_t got = 0;
  while ((got = read(watch, buffer, sizeof buffer)) > 0) {
    for (char *at = buffer; at < buffer + got;) {
      const auto *event = reinterpret_cast<const inotify_event *>(at);
      if (event->len > 0) names.emplace_back(event->name);
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  return names;
}

// Another user who can write the directory (a shared sticky one) must not be
// able to put something in the save's way: the new file's name cannot be
// known beforehand, and whatever lies under a name is never opened.
TEST_F(StateFileTest, NewFileNamesCannotBeForeseenAndPlantedNamesAreNotInTheWay) {
  const std::string victim = m_dir.path() + "/victim";
  writeFile(victim, pattern(5));
  const std::string pid = std::to_string(getpid());
  // Where an earlier save put its new file, and what a guesser might try.
  ASSERT_EQ(symlink(victim.c_str(), (std::string(kStateFileName) + ".new." + pid).c_str()), 0);
  ASSERT_EQ(mkdir((std::string(kStateFileName) + ".tallix-save-" + pid + "-AAAAAA").c_str(), 0700), 0);
  std::vector<std::string> created;
  for (int save = 0; save < 3; ++save) {
    const std::vector<std::string> names = namesCreatedDuring(".", [] { ASSERT_TRUE(SaveState()); });
    ASSERT_EQ(names.size(), 1U) << "one new file per save";
    created.push_back(names[0]);
  }
  EXPECT_EQ(fileBytes(kStateFileName), recordBytes());
  EXPECT_EQ(fileBytes(victim), pattern(5));
  const std::string start = std::string(kStateFileName) + ".tallix-save-" + pid + "-";
  for (const std::string &name : created) {
    EXPECT_EQ(name.rfind(start, 0), 0U) << name;
    EXPECT_EQ(name.size(), start.size() + 6) << name;
    EXPECT_EQ(ScratchFileProcess(name, kStateFileName), static_cast<unsigned long>(getpid())) << name;
  }
  EXPECT_NE(created[0], created[1]);
  EXPECT_NE(created[1], created[2]);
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

// Only what a save of ours made is cleaned away at start: the new files of
// runs that are gone, by the exact form of their names, regular and this
// user's. A user's own "TallixState.bin.new.2024" is none of that.
TEST_F(StateFileTest, OnlyUnfinishedSavesOfRunsThatAreGoneAreRemoved) {
  // A process that is surely gone: a child that has exited and been reaped.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string prefix = std::string(kStateFileName) + ".tallix-save-";
  const std::string gone = prefix + std::to_string(child) + "-x7Yq2B";
  const std::vector<std::string> kept = {
      prefix + std::to_string(getppid()) + "-x7Yq2B",  // its run is still going
      prefix + std::to_string(child) + "-x7Yq2",       // not the form a save makes
      prefix + std::to_string(child) + "-x7Yq2B.bak",
      prefix + "-x7Yq2B",
      std::string(kStateFileName) + ".new.2024",       // the user's own
      std::string(kStateFileName) + ".new." + std::to_string(child),
      "TallixState.bak",
  };
  for (const std::string &name : kept) writeFile(name, pattern(40));
  writeFile(gone, pattern(40));
  const std::string linked = prefix + std::to_string(child) + "-L1nked";
  ASSERT_EQ(symlink("TallixState.bak", linked.c_str()), 0);
  const std::string directory = prefix + std::to_string(child) + "-D1rect";
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  std::string othersFile;
  if (geteuid() == 0) {
    othersFile = prefix + std::to_string(child) + "-0thers";
    writeFile(othersFile, pattern(40));
    ASSERT_EQ(chown(othersFile.c_str(), kNobody, kNobody), 0);
  }

  std::vector<std::string> lines;
  SetEngineLog([&](const std::string &line) { lines.push_back(line); });
  EXPECT_FALSE(LoadState());
  SetEngineLog({});
  EXPECT_NE(access(gone.c_str(), F_OK), 0) << "its process is gone";
  for (const std::string &name : kept) EXPECT_EQ(access(name.c_str(), F_OK), 0) << name;
  for (const std::string &name : {linked, directory, othersFile}) {
    if (name.empty()) continue;
    EXPECT_EQ(faccessat(AT_FDCWD, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW), 0) << name;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("removed 1 unfinished save"), std::string::npos) << lines.front();
}

// Through a link the new files lie beside the link's target: that is where
// they are cleaned away.
TEST_F(StateFileTest, UnfinishedSavesBesideALinksTargetAreRemoved) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  ASSERT_EQ(mkdir("kept", 0755), 0);
  writeFile("kept/game.bin", pattern(40));
  ASSERT_EQ(symlink("kept/game.bin", kStateFileName), 0);
  const std::string gone = "kept/game.bin.tallix-save-" + std::to_string(child) + "-abcdef";
  writeFile(gone, pattern(3));
  EXPECT_TRUE(LoadState());
  EXPECT_NE(access(gone.c_str(), F_OK), 0);
  EXPECT_EQ(namesIn("kept"), std::vector<std::string>{"game.bin"});
}

}  // namespace
