// The state file on Windows, through the engine's load and save in a scratch
// current directory: a game that cannot be read is never saved over, and the
// unfinished saves of runs that are gone are cleared away.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "application.h"
#include "application_lock.h"
#include "keyboard_state.h"
#include "replace_file.h"
#include "state_file.h"
#include "windows_test_support.h"

namespace {

Bytes pattern(std::size_t size, unsigned char first) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(first + i);
  return bytes;
}

Bytes record() {
  std::lock_guard<std::mutex> lock(ApplicationLock());
  const auto *p = reinterpret_cast<const unsigned char *>(&TheApplication);
  return Bytes(p, p + sizeof TheApplication);
}

void freshGame() {
  std::lock_guard<std::mutex> lock(ApplicationLock());
  Keyboard_Init();
  init();
}

// The id of a process that has ended: a child started and waited for.
DWORD endedProcessId() {
  const RunResult result = RunProgram("cmd.exe /c exit 0", ".", 20000);
  EXPECT_TRUE(result.finished);
  return result.processId;
}

class StateFileWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    GetCurrentDirectoryA(sizeof m_previous, m_previous);
    ASSERT_TRUE(SetCurrentDirectoryA(m_dir.path().c_str())) << LastError();
    freshGame();
  }
  void TearDown() override { SetCurrentDirectoryA(m_previous); }

  std::string file() const { return m_dir.file(kStateFileName); }

  ScratchDir m_dir;
  char m_previous[MAX_PATH + 1] = {};
};

TEST_F(StateFileWindows, SavedRecordIsTheFortyBytesAndLoadsBack) {
  KeyPressLocked(52);  // the digit 4
  const Bytes saved = record();
  ASSERT_TRUE(SaveState());
  Bytes onDisk;
  ASSERT_TRUE(ReadWholeFile(file(), &onDisk));
  EXPECT_EQ(onDisk, saved);
  freshGame();
  EXPECT_TRUE(LoadState());
  EXPECT_EQ(record(), saved);
  EXPECT_EQ(m_dir.names(), std::vector<std::string>{kStateFileName});
}

TEST_F(StateFileWindows, DirectoryOfThatNameIsNeitherLoadedNorSavedOver) {
  ASSERT_TRUE(CreateDirectoryA(file().c_str(), nullptr)) << LastError();
  const Bytes fresh = record();
  EXPECT_FALSE(LoadState());
  EXPECT_EQ(record(), fresh);
  EXPECT_FALSE(SaveState());
  const DWORD attributes = GetFileAttributesA(file().c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0U);
}

// A game another program holds open without sharing cannot be read: it is
// kept as it is, also once that program has let go, instead of being
// replaced at exit by the fresh game this run played.
TEST_F(StateFileWindows, FileThatCannotBeReadIsKeptAndNeverSavedOver) {
  const Bytes game = pattern(40, 0x30);
  ASSERT_TRUE(WriteWholeFile(file(), game));
  const HANDLE holder = CreateFileA(file().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE) << LastError();
  const Bytes fresh = record();
  EXPECT_FALSE(LoadState());
  EXPECT_EQ(record(), fresh);
  CloseHandle(holder);
  KeyPressLocked(52);
  EXPECT_FALSE(SaveState());
  Bytes onDisk;
  ASSERT_TRUE(ReadWholeFile(file(), &onDisk));
  EXPECT_EQ(onDisk, game);

  // The next run that can read it loads it and may save again.
  freshGame();
  EXPECT_TRUE(LoadState());
  EXPECT_EQ(record(), game);
  EXPECT_TRUE(SaveState());
}

TEST_F(StateFileWindows, UnfinishedSavesOfEndedRunsAreRemovedOthersKept) {
  const std::string prefix = std::string(kStateFileName) + ".tallix-save-";
  const std::string endedId = std::to_string(endedProcessId());
  const std::string ended = prefix + endedId + "-Qw3rty";
  const std::string own = prefix + std::to_string(GetCurrentProcessId()) + "-Qw3rty";
  // Names a save never makes, the user's own among them.
  const std::string users = std::string(kStateFileName) + ".new." + endedId;
  const std::string shortName = prefix + endedId + "-Qw3";
  for (const std::string &name : {ended, own, users, shortName, std::string(kStateFileName) + ".new"}) {
    ASSERT_TRUE(WriteWholeFile(m_dir.file(name), pattern(3, 1))) << name;
  }
  // A run still going: a command shell waiting for its input, which comes
  // from a pipe this test keeps open.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE input = nullptr;
  HANDLE feed = nullptr;
  ASSERT_TRUE(CreatePipe(&input, &feed, &inherit, 0)) << LastError();
  SetHandleInformation(feed, HANDLE_FLAG_INHERIT, 0);
  PROCESS_INFORMATION info{};
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  char line[] = "cmd.exe /q /k";
  ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
      << LastError();
  CloseHandle(input);
  const std::string running = prefix + std::to_string(info.dwProcessId) + "-Qw3rty";
  ASSERT_TRUE(WriteWholeFile(m_dir.file(running), pattern(3, 1)));

  EXPECT_FALSE(LoadState());  // no game itself
  CloseHandle(feed);  // the shell reads the end of its input and exits
  if (WaitForSingleObject(info.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(info.hProcess, 0);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);

  std::vector<std::string> expected = {own, users, shortName, running, std::string(kStateFileName) + ".new"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(m_dir.names(), expected) << "only the file of the ended run goes";
}

}  // namespace
