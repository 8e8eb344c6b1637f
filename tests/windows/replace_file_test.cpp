// The state file's replacement on Windows: the new bytes go to a file beside
// it that then takes its place in one step, so a reader sees the old bytes or
// the new ones, never a torn or empty file, and nothing is left beside it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "replace_file.h"
#include "windows_test_support.h"

namespace {

Bytes pattern(std::size_t size, unsigned char first) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(first + i);
  return bytes;
}

bool isDirectory(const std::string &path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TEST(ReplaceFileWindows, NewAndExistingFilesGetExactlyTheNewBytes) {
  struct Case {
    const char *what;
    std::size_t oldSize;  // 0: no file before
    std::size_t newSize;
  };
  const Case cases[] = {{"no file before", 0, 40}, {"a longer file", 100, 40}, {"a shorter file", 10, 40},
                        {"an empty replacement", 40, 0}};
  for (const Case &c : cases) {
    ScratchDir dir;
    const std::string path = dir.file("TallixState.bin");
    if (c.oldSize > 0) {
      ASSERT_TRUE(WriteWholeFile(path, pattern(c.oldSize, 0x10)));
    }
    const Bytes fresh = pattern(c.newSize, 0xA0);
    ASSERT_TRUE(ReplaceFileContents(path, fresh.data(), fresh.size())) << c.what << ": " << LastError();
    Bytes got;
    ASSERT_TRUE(ReadWholeFile(path, &got)) << c.what;
    EXPECT_EQ(got, fresh) << c.what;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"TallixState.bin"}) << c.what << ": the new file stays behind";
  }
}

// Paths are UTF-8 in the engine and UTF-16 for the system: a folder with a
// name outside the ANSI code page still takes the file.
TEST(ReplaceFileWindows, PathsOutsideTheAnsiCodePageWork) {
  ScratchDir dir;
  const std::wstring folder = std::wstring(dir.path().begin(), dir.path().end()) + L"\\\u0421\u0447\u0451\u0442-\u00e4";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << LastError();
  const std::string utf8 = dir.path() + "\\\xD0\xA1\xD1\x87\xD1\x91\xD1\x82-\xC3\xA4\\TallixState.bin";
  const Bytes fresh = pattern(40, 0x61);
  ASSERT_TRUE(ReplaceFileContents(utf8, fresh.data(), fresh.size())) << LastError();
  const HANDLE file = CreateFileW((folder + L"\\TallixState.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "not where the UTF-8 name points: " << LastError();
  unsigned char got[64] = {};
  DWORD size = 0;
  EXPECT_TRUE(ReadFile(file, got, sizeof got, &size, nullptr));
  CloseHandle(file);
  EXPECT_EQ(Bytes(got, got + size), fresh);
}

// Whatever lies under a name another user (or an earlier run) may have
// planted is never opened or in the way: each save's new file has a name
// with a random part, made exclusively.
TEST(ReplaceFileWindows, PlantedNamesBesideTheFileAreNotInTheWay) {
  ScratchDir dir;
  const std::string path = dir.file("TallixState.bin");
  const std::string pid = std::to_string(GetCurrentProcessId());
  const std::string planted[] = {"TallixState.bin.new." + pid, "TallixState.bin.tallix-save-" + pid + "-AAAAAA"};
  for (const std::string &name : planted) ASSERT_TRUE(WriteWholeFile(dir.file(name), pattern(300, 0x01)));
  for (int save = 0; save < 3; ++save) {
    const Bytes fresh = pattern(40, static_cast<unsigned char>(0x55 + save));
    std::string error;
    ASSERT_TRUE(ReplaceFileContents(path, fresh.data(), fresh.size(), &error)) << error;
    Bytes got;
    ASSERT_TRUE(ReadWholeFile(path, &got));
    EXPECT_EQ(got, fresh);
  }
  for (const std::string &name : planted) {
    Bytes got;
    ASSERT_TRUE(ReadWholeFile(dir.file(name), &got)) << name;
    EXPECT_EQ(got, pattern(300, 0x01)) << name;
  }
  std::vector<std::string> expected = {planted[0], planted[1], "TallixState.bin"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.names(), expected);
}

TEST(ReplaceFileWindows, NewFileNamesAreNotForeseeableAndTellTheirProcess) {
  const std::string a = NewScratchFileName("TallixState.bin", GetCurrentProcessId());
  const std::string b = NewScratchFileName("TallixState.bin", GetCurrentProcessId());
  EXPECT_NE(a, b);
  EXPECT_EQ(ScratchFileProcess(a, "TallixState.bin"), GetCurrentProcessId()) << a;
  EXPECT_EQ(ScratchFileProcess("TallixState.bin.new.2024", "TallixState.bin"), 0UL);
}

TEST(ReplaceFileWindows, DirectoryOfThatNameIsLeftAloneAndNothingIsLeftBeside) {
  ScratchDir dir;
  const std::string path = dir.file("TallixState.bin");
  ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << LastError();
  ASSERT_TRUE(WriteWholeFile(path + "\\inside", pattern(5, 1)));
  const Bytes fresh = pattern(40, 0x55);
  std::string error;
  EXPECT_FALSE(ReplaceFileContents(path, fresh.data(), fresh.size(), &error));
  EXPECT_EQ(error.rfind("moving TallixState.bin.tallix-save-", 0), 0U) << error;
  EXPECT_NE(error.find(" over " + path + ": "), std::string::npos) << error;
  EXPECT_TRUE(isDirectory(path));
  Bytes inside;
  EXPECT_TRUE(ReadWholeFile(path + "\\inside", &inside));
  EXPECT_EQ(inside, pattern(5, 1));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"TallixState.bin"});
}

TEST(ReplaceFileWindows, MissingDirectoryFailsWithoutCreatingAnything) {
  ScratchDir dir;
  const std::string path = dir.file("gone\\TallixState.bin");
  const Bytes fresh = pattern(40, 0x55);
  std::string error;
  EXPECT_FALSE(ReplaceFileContents(path, fresh.data(), fresh.size(), &error));
  EXPECT_EQ(error.rfind("creating a new file in " + dir.file("gone") + ": ", 0), 0U) << error;
  EXPECT_TRUE(dir.names().empty());
}

// A reader that holds the file open without sharing its deletion keeps the
// name: the save then fails, and the old bytes stay whole.
TEST(ReplaceFileWindows, FileHeldOpenByAReaderKeepsItsOldBytesWhenTheSaveFails) {
  ScratchDir dir;
  const std::string path = dir.file("TallixState.bin");
  const Bytes old = pattern(40, 0x10);
  ASSERT_TRUE(WriteWholeFile(path, old));
  const HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE) << LastError();
  const Bytes fresh = pattern(40, 0x55);
  const bool saved = ReplaceFileContents(path, fresh.data(), fresh.size());
  CloseHandle(reader);
  Bytes got;
  ASSERT_TRUE(ReadWholeFile(path, &got));
  EXPECT_EQ(got, saved ? fresh : old) << (saved ? "saved" : "not saved") << " yet the file holds other bytes";
  EXPECT_EQ(dir.names(), std::vector<std::string>{"TallixState.bin"});
}

}  // namespace
