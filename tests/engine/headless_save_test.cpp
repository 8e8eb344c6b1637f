// tallix-headless's save at its stop, as a process meets what can happen to
// the file and its directory while it runs: each failed save names its step
// and the system's reason and ends the run with 1, the old game left whole
// and no new file left behind; a link, a mode and names planted by others
// are kept, and the game is saved.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "own_file_system.h"
#include "engine_test_support.h"

namespace {

using Bytes = std::vector<char>;

Bytes fileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string &path, const Bytes &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A game no run of the test makes: any key changes it.
Bytes oldGame() {
  Bytes bytes(40);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA0 + i);
  return bytes;
}

std::vector<std::string> namesIn(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string fileText(const std::string &path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using test_support::OwnFileSystem;

struct Case {
  const char *what;
  bool ownFileSystem;  // needs a mount
  std::function<void(const std::string &dir)> before;
  // While it runs, after a key: what happens to the directory (pid: the
  // program's); false when it could not be done.
  std::function<bool(const std::string &dir, OwnFileSystem &fs, pid_t pid)> during;
  int exitCode;
  std::vector<std::string> said;  // parts of the log, in order, on one line
  std::function<void(const std::string &dir)> check;
};

bool saidInOrder(const std::string &log, const std::vector<std::string> &parts) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::size_t at = 0;
    bool all = true;
    for (const std::string &part : parts) {
      at = line.find(part, at);
      if (at == std::string::npos) {
        all = false;
        break;
      }
      at += part.size();
    }
    if (all) return true;
  }
  return false;
}

TEST(HeadlessSave, FailuresNameTheirStepAndReasonAndWhatOthersLeftIsKept) {
  // As root a mode keeps nobody out: the read-only case needs a disk that
  // turns read-only, a mount.
  const bool root = geteuid() == 0;
  const bool canMount = OwnFileSystem::possible();
  const std::string name = "TallixState.bin";
  const auto oldFile = [&](const std::string &dir) { writeFile(dir + "/" + name, oldGame()); };
  const auto nothing = [](const std::string &, OwnFileSystem &, pid_t) { return true; };
  const auto oldGameWhole = [&](const std::string &dir) {
    EXPECT_EQ(fileBytes(dir + "/" + name), oldGame());
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{name}) << "a new file stayed behind";
  };
  const Case cases[] = {
      {"a directory made in place of the file", false, oldFile,
       [&](const std::string &dir, OwnFileSystem &, pid_t) {
         return unlink((dir + "/" + name).c_str()) == 0 && mkdir((dir + "/" + name).c_str(), 0755) == 0;
       },
       1,
       {"tallix-headless: could not write TallixState.bin: renaming TallixState.bin.tallix-save-",
        " over TallixState.bin: Is a directory"},
       [&](const std::string &dir) {
         EXPECT_TRUE(std::filesystem::is_directory(dir + "/" + name));
         EXPECT_EQ(namesIn(dir), std::vector<std::string>{name}) << "a new file stayed behind";
       }},
      {"the directory turned read-only", root, oldFile,
       [&](const std::string &dir, OwnFileSystem &fs, pid_t) {
         return root ? fs.remountReadOnly() : chmod(dir.c_str(), 0555) == 0;
       },
       1,
       {"tallix-headless: could not write TallixState.bin: creating a new file in .: ",
        root ? "Read-only file system" : "Permission denied"},
       oldGameWhole},
      {"the disk full", true, oldFile, [](const std::string &, OwnFileSystem &fs, pid_t) { return fs.fill(); }, 1,
       {"tallix-headless: could not write TallixState.bin: writing TallixState.bin.tallix-save-",
        ": No space left on device"},
       [&](const std::string &dir) {
         EXPECT_EQ(fileBytes(dir + "/" + name), oldGame());
         EXPECT_EQ(namesIn(dir), (std::vector<std::string>{name, "filler"})) << "a new file stayed behind";
       }},
      // Names another user could have planted: the old scratch name of this
      // very run (a directory there) and a link beside the file. The save
      // goes through and leaves them as they are.
      {"names planted beside the file", false, oldFile,
       [&](const std::string &dir, OwnFileSystem &, pid_t pid) {
         writeFile(dir + "/victim", {'v'});
         return mkdir((dir + "/" + name + ".new." + std::to_string(pid)).c_str(), 0755) == 0 &&
                symlink("victim", (dir + "/" + name + ".tmp").c_str()) == 0;
       },
       0, {"tallix-headless: game saved to TallixState.bin"},
       [&](const std::string &dir) {
         const Bytes saved = fileBytes(dir + "/" + name);
         EXPECT_EQ(saved.size(), 40U);
         EXPECT_NE(saved, oldGame());
         EXPECT_EQ(fileBytes(dir + "/victim"), Bytes{'v'});
         EXPECT_EQ(namesIn(dir).size(), 4U) << "planted names removed or a new file left";
       }},
      // A home directory of links: the game kept elsewhere, private to its
      // user; and a file of the user's own whose name looks like scratch.
      {"a link to a private file, a name of the user's own", false,
       [&](const std::string &dir) {
         ASSERT_EQ(mkdir((dir + "/games").c_str(), 0755), 0);
         writeFile(dir + "/games/real.bin", oldGame());
         ASSERT_EQ(chmod((dir + "/games/real.bin").c_str(), 0600), 0);
         ASSERT_EQ(symlink("games/real.bin", (dir + "/" + name).c_str()), 0);
         writeFile(dir + "/" + name + ".new.2024", {'m', 'i', 'n', 'e'});
       },
       nothing, 0, {"tallix-headless: game saved to TallixState.bin"},
       [&](const std::string &dir) {
         struct stat info {};
         ASSERT_EQ(lstat((dir + "/" + name).c_str(), &info), 0);
         EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced by a file";
         ASSERT_EQ(stat((dir + "/games/real.bin").c_str(), &info), 0);
         EXPECT_EQ(info.st_mode & 0777, 0600U);
         const Bytes saved = fileBytes(dir + "/games/real.bin");
         EXPECT_EQ(saved.size(), 40U);
         EXPECT_NE(saved, oldGame());
         EXPECT_EQ(namesIn(dir + "/games"), std::vector<std::string>{"real.bin"});
         EXPECT_EQ(fileBytes(dir + "/" + name + ".new.2024"), (Bytes{'m', 'i', 'n', 'e'}));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.ownFileSystem && !canMount) {
      std::printf("[  SKIPPED ] %s: needs a file system of its own, and this process may not mount one\n", c.what);
      continue;
    }
    TempDir top;
    const std::string dir = top.path() + "/game";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    OwnFileSystem fs(dir);
    std::string error;
    if (c.ownFileSystem) {
      ASSERT_TRUE(fs.mount(&error)) << error;
    }
    c.before(dir);
    test_support::ChildOptions options;
    options.dir = dir;
    options.stderrTo = test_support::ChildStderr::File;
    options.stderrFile = top.path() + "/log";
    test_support::ChildProcess headless;
    ASSERT_TRUE(headless.start({TALLIX_HEADLESS, "--test-bench", "1", "--pipe-dir", top.path() + "/pipes"}, options,
                               &error))
        << error;
    RawClient client = RawClient::connectTo(top.path() + "/pipes/Test-Bench");
    ASSERT_TRUE(client.send(std::string{62} + "T"));
    ASSERT_EQ(client.receive(2).size(), 2U);
    ASSERT_TRUE(c.during(dir, fs, headless.pid())) << std::strerror(errno);
    kill(headless.pid(), SIGTERM);
    EXPECT_EQ(headless.wait(), c.exitCode);
    const std::string log = fileText(top.path() + "/log");
    EXPECT_TRUE(saidInOrder(log, c.said)) << log;
    chmod(dir.c_str(), 0755);
    c.check(dir);
  }
}

}  // namespace
