// The state file's replacement on Windows: the new bytes go to a file beside
// it that then takes its place in one step, so a reader sees the old bytes or
// the new ones, never a torn or empty file, and nothing is left beside it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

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

// A symbolic link to target named link, as a user makes one: under Wine a
// Unix link (Wine's own CreateSymbolicLinkW does nothing there), made by the
// system's ln; on Windows a link of its own, where the user may make one.
// False when none can be made here.
bool makeLink(const std::string &link, const std::string &target) {
  using UnixName = char *(CDECL *)(const WCHAR *);
  const auto unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) {
    const std::wstring wideLink(link.begin(), link.end());
    const std::wstring wideTarget(target.begin(), target.end());
    return CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  }
  const std::wstring wideLink(link.begin(), link.end());
  char *unixLink = unixName(wideLink.c_str());
  if (unixLink == nullptr) return false;
  // Unquoted: Wine hands a Unix program its command line split at spaces,
  // quotes and all (the scratch paths have no spaces).
  std::string command = "Z:\\bin\\ln -s " + target + " " + unixLink;
  HeapFree(GetProcessHeap(), 0, unixLink);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  // Wine never signals the handle of a Unix process: the link is waited for.
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  for (int i = 0; i < 1000; ++i) {
    if (GetFileAttributesA(link.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(10);
  }
  return false;
}

// Where the system says a name leads, independent of the code under test.
std::string finalNameOf(const std::string &path) {
  const HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  char name[1024] = {};
  const DWORD size = GetFinalPathNameByHandleA(file, name, sizeof name, FILE_NAME_NORMALIZED);
  CloseHandle(file);
  std::string final(name, size < sizeof name ? size : 0);
  return final.rfind("\\\\?\\", 0) == 0 ? final.substr(4) : final;
}

// Names compare without regard to case, as the file system does.
bool sameName(const std::string &a, const std::string &b) {
  const std::wstring wideA(a.begin(), a.end());
  const std::wstring wideB(b.begin(), b.end());
  return CompareStringOrdinal(wideA.c_str(), -1, wideB.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The state file is a link to a file in another folder: the save goes
// through it, the target gets the new bytes with nothing left beside it,
// and the name stays a link to it.
TEST(ReplaceFileWindows, SymbolicLinkIsSavedThroughToTheFileItLeadsTo) {
  ScratchDir dir;
  ASSERT_TRUE(CreateDirectoryA(dir.file("games").c_str(), nullptr)) << LastError();
  const std::string target = dir.file("games\\mine.bin");
  const std::string link = dir.file("TallixState.bin");
  ASSERT_TRUE(WriteWholeFile(target, pattern(40, 0x10)));
  if (!makeLink(link, "games/mine.bin") && !makeLink(link, target)) {
    GTEST_SKIP() << "no symbolic link can be made here";
  }
  // Removed before the folder: the library's remove_all does not end on a
  // Unix link under Wine.
  const std::unique_ptr<const std::string, void (*)(const std::string *)> unlink(
      &link, [](const std::string *name) { DeleteFileA(name->c_str()); });
  const std::string leadsTo = finalNameOf(link);
  ASSERT_TRUE(sameName(leadsTo, target)) << "the system does not resolve the link: " << leadsTo;
  EXPECT_TRUE(sameName(SaveTargetOf(link), target)) << SaveTargetOf(link);
  const Bytes fresh = pattern(40, 0xA0);
  std::string error;
  ASSERT_TRUE(ReplaceFileContents(link, fresh.data(), fresh.size(), &error)) << error;
  Bytes got;
  ASSERT_TRUE(ReadWholeFile(target, &got));
  EXPECT_EQ(got, fresh) << "the file the link leads to keeps the old game";
  EXPECT_EQ(finalNameOf(link), leadsTo) << "the link was replaced by a file";
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"TallixState.bin", "games"}));
  WIN32_FIND_DATAA entry{};
  const HANDLE search = FindFirstFileA(dir.file("games\\*").c_str(), &entry);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  std::vector<std::string> beside;
  do {
    if (std::string(entry.cFileName) != "." && std::string(entry.cFileName) != "..") beside.push_back(entry.cFileName);
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  EXPECT_EQ(beside, std::vector<std::string>{"mine.bin"}) << "the new file stays behind beside the target";
}

// A name that is no link, with or without a file yet, is kept as given.
TEST(ReplaceFileWindows, NameThatIsNoLinkIsSavedUnderThatName) {
  ScratchDir dir;
  const std::string path = dir.file("TallixState.bin");
  EXPECT_EQ(SaveTargetOf(path), path) << "no file yet";
  ASSERT_TRUE(WriteWholeFile(path, pattern(40, 0x10)));
  EXPECT_EQ(SaveTargetOf(path), path);
}

// Attributes the user gave the file stay with it after a save.
TEST(ReplaceFileWindows, HiddenFileStaysHidden) {
  ScratchDir dir;
  const std::string path = dir.file("TallixState.bin");
  ASSERT_TRUE(WriteWholeFile(path, pattern(40, 0x10)));
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN)) << LastError();
  if ((GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN) == 0) {
    GTEST_SKIP() << "this file system keeps no hidden attribute";
  }
  const Bytes fresh = pattern(40, 0xA0);
  std::string error;
  ASSERT_TRUE(ReplaceFileContents(path, fresh.data(), fresh.size(), &error)) << error;
  Bytes got;
  ASSERT_TRUE(ReadWholeFile(path, &got));
  EXPECT_EQ(got, fresh);
  EXPECT_NE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0U) << "the saved file is no longer hidden";
}

// A file made private (its own access list, not its folder's: one entry,
// this user's) stays private after a save.
struct AccessList {
  bool own = false;  // protected from its folder's
  int entries = -1;
  std::string firstUser;
};

AccessList accessListOf(const std::string &path) {
  AccessList result;
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return result;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  result.own = (control & SE_DACL_PROTECTED) != 0;
  result.entries = list == nullptr ? -1 : list->AceCount;
  void *ace = nullptr;
  if (list != nullptr && list->AceCount > 0 && GetAce(list, 0, &ace)) {
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart;
    result.firstUser = std::string(static_cast<const char *>(sid), GetLengthSid(sid));
  }
  LocalFree(descriptor);
  return result;
}

std::string currentUser() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  unsigned char buffer[256] = {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  PSID sid = reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid;
  return std::string(static_cast<const char *>(sid), GetLengthSid(sid));
}

TEST(ReplaceFileWindows, PrivateFileStaysPrivate) {
  ScratchDir dir;
  const std::string path = dir.file("TallixState.bin");
  ASSERT_TRUE(WriteWholeFile(path, pattern(40, 0x10)));
  const std::string user = currentUser();
  alignas(8) unsigned char aclBuffer[256] = {};
  auto *acl = reinterpret_cast<ACL *>(aclBuffer);
  ASSERT_TRUE(InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, const_cast<char *>(user.data())));
  ASSERT_EQ(SetNamedSecurityInfoA(const_cast<char *>(path.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  acl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  const AccessList before = accessListOf(path);
  if (!before.own || before.entries != 1) GTEST_SKIP() << "this file system keeps no access list of a file's own";
  const Bytes fresh = pattern(40, 0xA0);
  std::string error;
  ASSERT_TRUE(ReplaceFileContents(path, fresh.data(), fresh.size(), &error)) << error;
  Bytes got;
  ASSERT_TRUE(ReadWholeFile(path, &got));
  EXPECT_EQ(got, fresh);
  const AccessList after = accessListOf(path);
  EXPECT_TRUE(after.own) << "the saved file takes its folder's access list again";
  EXPECT_EQ(after.entries, 1);
  EXPECT_EQ(after.firstUser, user);
}

}  // namespace
