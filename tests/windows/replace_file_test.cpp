// The state file's replacement on Windows: the new bytes go to a file beside
// it that then takes its place in one step, so a reader sees the old bytes or
// the new ones, never a torn or empty file, and nothing is left beside it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "replace_file.h"
#include "symbolic_link_windows.h"
#include "windows_test_support.h"

namespace {

Bytes pattern(std::size_t size, unsigned char first) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(first + i);
  return bytes;
}

// Saves fresh to path and finds exactly those bytes there.
void saveAndReadBack(const std::string &path, const Bytes &fresh) {
  std::string error;
  ASSERT_TRUE(ReplaceFileContents(path, fresh.data(), fresh.size(), &error)) << error;
  Bytes got;
  ASSERT_TRUE(ReadWholeFile(path, &got));
  EXPECT_EQ(got, fresh);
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
    ASSERT_NO_FATAL_FAILURE(saveAndReadBack(path, fresh));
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

// Under Wine: its function for the Unix name of a Windows one; null on
// Windows.
using UnixNameOf = char *(CDECL *)(const WCHAR *);
UnixNameOf wineUnixName() {
  return reinterpret_cast<UnixNameOf>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
}

std::string unixName(UnixNameOf unixNameOf, const std::string &name) {
  const std::wstring wide(name.begin(), name.end());
  char *unix = unixNameOf(wide.c_str());
  if (unix == nullptr) return "";
  std::string found = unix;
  HeapFree(GetProcessHeap(), 0, unix);
  return found;
}

// Under Wine: starts a Unix program. Unquoted: Wine hands a Unix program
// its command line split at spaces, quotes and all (the scratch paths have
// no spaces). Wine never signals the handle of a Unix process, so callers
// wait for what it does.
bool startUnixProgram(std::string command) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return true;
}

// Waits until name is there (or gone). A link that leads to itself is
// there, though it cannot be opened; under Wine one that leads nowhere is
// never seen.
bool waitUntil(const std::string &name, bool there) {
  for (int i = 0; i < 1000; ++i) {
    const bool missing = GetFileAttributesA(name.c_str()) == INVALID_FILE_ATTRIBUTES &&
                         (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND);
    if (missing != there) return true;
    Sleep(10);
  }
  return false;
}

// A symbolic link to target (a name relative to the link's folder, or a full
// one) named link, as a user makes one: under Wine a Unix link (Wine's own
// CreateSymbolicLinkW does nothing there), made by the system's ln; on
// Windows a link of its own, where the user may make one. False when none
// can be made here.
bool makeLink(const std::string &link, const std::string &target) {
  const UnixNameOf unixNameOf = wineUnixName();
  if (unixNameOf == nullptr) {
    const std::wstring wideLink(link.begin(), link.end());
    const std::wstring wideTarget(target.begin(), target.end());
    return CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  }
  std::string unixTarget = target;
  if (target.size() > 1 && target[1] == ':') {
    unixTarget = unixName(unixNameOf, target);
  } else {
    std::replace(unixTarget.begin(), unixTarget.end(), '\\', '/');
  }
  const std::string unixLink = unixName(unixNameOf, link);
  if (unixTarget.empty() || unixLink.empty()) return false;
  return startUnixProgram("Z:\\bin\\ln -s " + unixTarget + " " + unixLink) && waitUntil(link, true);
}

// Removes a link made by makeLink, not the file it leads to: under Wine
// DeleteFile of a Unix link deletes its target and leaves the link. Under
// Wine the link must lead somewhere (or to itself) so that its going is seen.
void removeLink(const std::string &link) {
  const UnixNameOf unixNameOf = wineUnixName();
  if (unixNameOf == nullptr) {
    DeleteFileA(link.c_str());
    return;
  }
  const std::string unixLink = unixName(unixNameOf, link);
  if (!unixLink.empty() && startUnixProgram("Z:\\bin\\rm -f " + unixLink)) waitUntil(link, false);
}

// Removes the links at the end of a test, the last made first.
class Links {
 public:
  ~Links() {
    for (auto link = m_links.rbegin(); link != m_links.rend(); ++link) removeLink(*link);
  }
  void add(const std::string &link) { m_links.push_back(link); }

 private:
  std::vector<std::string> m_links;
};

// True when the system shows name as a symbolic link of its own: opened as
// itself, a reparse point with the link's tag.
bool isSymbolicLink(const std::string &name) {
  const HANDLE file =
      CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  const bool link = GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
                    (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                    tag.ReparseTag == IO_REPARSE_TAG_SYMLINK;
  CloseHandle(file);
  return link;
}

// The names in folder, without "." and "..".
std::vector<std::string> namesIn(const std::string &folder) {
  std::vector<std::string> found;
  WIN32_FIND_DATAA entry{};
  const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    if (std::string(entry.cFileName) != "." && std::string(entry.cFileName) != "..") found.push_back(entry.cFileName);
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  std::sort(found.begin(), found.end());
  return found;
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
  if (!makeLink(link, "games\\mine.bin") && !makeLink(link, target)) {
    GTEST_SKIP() << "no symbolic link can be made here";
  }
  // Removed before the folder: the library's remove_all does not end on a
  // Unix link under Wine.
  Links links;
  links.add(link);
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
  EXPECT_EQ(namesIn(dir.file("games")), std::vector<std::string>{"mine.bin"})
      << "the new file stays behind beside the target";
}

// A link's reparse data as the file system hands it out, built from its
// documented layout: tag, length of the rest, offset and length of the
// substitute name and of the print name, flags, then the names (here the
// print name first, so the offsets matter).
Bytes linkData(const std::wstring &substitute, const std::wstring &print, std::uint32_t flags,
               std::uint32_t tag = IO_REPARSE_TAG_SYMLINK) {
  const auto put16 = [](Bytes &out, std::size_t value) {
    out.push_back(static_cast<unsigned char>(value & 0xff));
    out.push_back(static_cast<unsigned char>(value >> 8));
  };
  const auto put32 = [&](Bytes &out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
  };
  const std::size_t printSize = print.size() * 2;
  const std::size_t substituteSize = substitute.size() * 2;
  Bytes out;
  put32(out, tag);
  put16(out, 12 + printSize + substituteSize);
  put16(out, 0);
  put16(out, printSize);  // the substitute name after the print name
  put16(out, substituteSize);
  put16(out, 0);
  put16(out, printSize);
  put32(out, flags);
  for (const std::wstring *name : {&print, &substitute}) {
    for (const wchar_t unit : *name) put16(out, static_cast<std::size_t>(unit));
  }
  return out;
}

// Where each form of link leads, as the system resolves it: relative to the
// link's folder, to its drive's root, or a full NT name.
TEST(ReplaceFileWindows, LinkDataGivesTheFileTheLinkLeadsTo) {
  struct Case {
    const wchar_t *link;
    const wchar_t *substitute;
    std::uint32_t flags;  // 1: relative
    const wchar_t *leadsTo;
  };
  const Case cases[] = {
      {L"C:\\games\\TallixState.bin", L"mine.bin", 1, L"C:\\games\\mine.bin"},
      {L"C:\\games\\TallixState.bin", L"saves\\mine.bin", 1, L"C:\\games\\saves\\mine.bin"},
      {L"C:\\games\\TallixState.bin", L"..\\saves\\.\\mine.bin", 1, L"C:\\saves\\mine.bin"},
      {L"C:\\games\\TallixState.bin", L"\\saves\\mine.bin", 1, L"C:\\saves\\mine.bin"},
      {L"\\\\srv\\share\\games\\TallixState.bin", L"\\mine.bin", 1, L"\\\\srv\\share\\mine.bin"},
      {L"\\\\srv\\share\\games\\TallixState.bin", L"..\\mine.bin", 1, L"\\\\srv\\share\\mine.bin"},
      {L"C:\\games\\TallixState.bin", L"\\??\\D:\\saves\\mine.bin", 0, L"D:\\saves\\mine.bin"},
      {L"C:\\games\\TallixState.bin", L"\\??\\UNC\\srv\\share\\mine.bin", 0, L"\\\\srv\\share\\mine.bin"},
      {L"C:\\games\\TallixState.bin", L"\\??\\Volume{0b1d}\\mine.bin", 0, L"\\\\?\\Volume{0b1d}\\mine.bin"},
  };
  for (const Case &c : cases) {
    const Bytes data = linkData(c.substitute, L"shown, not followed", c.flags);
    EXPECT_EQ(SymbolicLinkTarget(data.data(), data.size(), c.link), c.leadsTo) << Narrow(c.substitute);
  }
}

// Data that is no link's, or is cut short, names no target.
TEST(ReplaceFileWindows, LinkDataThatIsNoLinksNamesNothing) {
  const std::wstring link = L"C:\\games\\TallixState.bin";
  const Bytes whole = linkData(L"mine.bin", L"mine.bin", 1);
  ASSERT_EQ(SymbolicLinkTarget(whole.data(), whole.size(), link), L"C:\\games\\mine.bin");
  const Bytes mountPoint = linkData(L"\\??\\C:\\saves", L"C:\\saves", 0, IO_REPARSE_TAG_MOUNT_POINT);
  EXPECT_EQ(SymbolicLinkTarget(mountPoint.data(), mountPoint.size(), link), L"") << "a folder's mount point";
  EXPECT_EQ(SymbolicLinkTarget(whole.data(), whole.size() - 2, link), L"") << "the last name cut short";
  EXPECT_EQ(SymbolicLinkTarget(whole.data(), 12, link), L"") << "the offsets cut short";
  const Bytes empty = linkData(L"", L"", 1);
  EXPECT_EQ(SymbolicLinkTarget(empty.data(), empty.size(), link), L"") << "no name";
  Bytes beyond = whole;
  beyond[10] = 0xff;  // the substitute name's length past the data
  EXPECT_EQ(SymbolicLinkTarget(beyond.data(), beyond.size(), link), L"") << "a name past the end";
}

// A link made before there is a game (a fresh game saved through a link the
// user set up): the save makes the file the link names, wherever it is,
// through a second link too, and the name stays a link. The system cannot
// open what such a link leads to; only the link itself tells.
TEST(ReplaceFileWindows, LinkThatLeadsNowhereYetIsSavedThroughToTheFileItNames) {
  struct Case {
    const char *what;
    bool fullName;    // the link holds the target's full name, not one relative to its folder
    bool secondLink;  // TallixState.bin leads to another link, which leads to the target
  };
  const Case cases[] = {{"relative", false, false}, {"full name", true, false}, {"through a second link", false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_TRUE(CreateDirectoryA(dir.file("games").c_str(), nullptr)) << LastError();
    const std::string target = dir.file("games\\mine.bin");
    const std::string link = dir.file("TallixState.bin");
    const std::string second = dir.file("second.lnk");
    // Under Wine a link is seen only while it leads somewhere: the target is
    // there while the links are made, and removed before the save.
    ASSERT_TRUE(WriteWholeFile(target, pattern(40, 0x10)));
    const std::string first = c.secondLink ? second : link;
    if (!makeLink(first, c.fullName ? target : "games\\mine.bin")) GTEST_SKIP() << "no symbolic link can be made here";
    Links links;
    links.add(first);
    // Before the links go (this is undone first) the target is made again,
    // whatever the test did: under Wine they are seen, and so their removal
    // is, only while they lead to it.
    const std::unique_ptr<const std::string, void (*)(const std::string *)> remake(
        &target, [](const std::string *name) { WriteWholeFile(*name, pattern(1, 0)); });
    if (c.secondLink) {
      ASSERT_TRUE(makeLink(link, "second.lnk"));
      links.add(link);
    }
    ASSERT_TRUE(DeleteFileA(target.c_str())) << LastError();
    if (!isSymbolicLink(link)) {
      GTEST_SKIP() << "the system shows a link that leads nowhere as no file at all and cannot read where it leads "
                      "(Wine 8 with a Unix link: every call says \"not found\", a folder's listing leaves it out, "
                      "FSCTL_GET_REPARSE_POINT says no reparse point)";
    }
    EXPECT_TRUE(sameName(SaveTargetOf(link), target)) << SaveTargetOf(link);
    const Bytes fresh = pattern(40, 0xA0);
    std::string error;
    ASSERT_TRUE(ReplaceFileContents(link, fresh.data(), fresh.size(), &error)) << error;
    Bytes got;
    ASSERT_TRUE(ReadWholeFile(target, &got)) << "no file where the link leads";
    EXPECT_EQ(got, fresh);
    EXPECT_TRUE(isSymbolicLink(link)) << "the link was replaced by a file";
    EXPECT_TRUE(sameName(finalNameOf(link), target)) << finalNameOf(link);
    EXPECT_EQ(namesIn(dir.file("games")), std::vector<std::string>{"mine.bin"});
  }
}

// A link that leads to itself leads nowhere a save could write: the save
// fails and says so, and the link is not replaced by a file.
TEST(ReplaceFileWindows, LinkThatLeadsToItselfIsNotSavedOver) {
  ScratchDir dir;
  const std::string link = dir.file("TallixState.bin");
  if (!makeLink(link, "TallixState.bin")) GTEST_SKIP() << "no symbolic link can be made here";
  Links links;
  links.add(link);
  const Bytes fresh = pattern(40, 0xA0);
  std::string error;
  EXPECT_FALSE(ReplaceFileContents(link, fresh.data(), fresh.size(), &error));
  EXPECT_EQ(error.rfind("following the links from " + link + ": ", 0), 0u) << error;
  const HANDLE opened = CreateFileA(link.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const DWORD code = GetLastError();
  if (opened != INVALID_HANDLE_VALUE) CloseHandle(opened);
  EXPECT_EQ(opened, INVALID_HANDLE_VALUE) << "the link was replaced by a file";
  EXPECT_EQ(code, static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
  for (const std::string &name : dir.names()) EXPECT_EQ(name, "TallixState.bin") << "left beside it";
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
  ASSERT_NO_FATAL_FAILURE(saveAndReadBack(path, fresh));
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
  ASSERT_NO_FATAL_FAILURE(saveAndReadBack(path, fresh));
  const AccessList after = accessListOf(path);
  EXPECT_TRUE(after.own) << "the saved file takes its folder's access list again";
  EXPECT_EQ(after.entries, 1);
  EXPECT_EQ(after.firstUser, user);
}

}  // namespace
