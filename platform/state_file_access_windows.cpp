// The state file's operations on Windows. A name can hold a directory, or a
// file that another program keeps open without sharing it, or one this user
// may not read: each is reported with the system's reason, so that the save
// at exit leaves it alone instead of replacing a game it never loaded.
#include "path_parts.h"
#include "replace_file.h"
#include "state_file_access.h"
#include "windows_text.h"

namespace {

bool isMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Gone: no such process, or one that has ended. A process we may not look
// at (another user's) counts as alive.
bool processGone(DWORD pid) {
  const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

}  // namespace

SmallFileRead ReadSmallFile(const std::string &path, void *buffer, std::size_t size, std::size_t *got,
                            std::string *reason) {
  *got = 0;
  const std::wstring name = Widen(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (isMissing(code)) return SmallFileRead::Missing;
    *reason = SystemMessage(code);
    return SmallFileRead::Unusable;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *reason = "a directory, not a file";
    return SmallFileRead::Unusable;
  }
  const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (isMissing(code)) return SmallFileRead::Missing;  // removed since the look above
    *reason = SystemMessage(code);
    return SmallFileRead::Unusable;
  }
  SmallFileRead result = SmallFileRead::Read;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    *reason = "not a regular file";
    result = SmallFileRead::Unusable;
  }
  auto *bytes = static_cast<unsigned char *>(buffer);
  while (result == SmallFileRead::Read && *got < size) {
    DWORD chunk = 0;
    if (!ReadFile(file, bytes + *got, static_cast<DWORD>(size - *got), &chunk, nullptr)) {
      *reason = SystemMessage(GetLastError());
      result = SmallFileRead::Unusable;
    } else if (chunk == 0) {
      break;
    }
    *got += chunk;
  }
  CloseHandle(file);
  return result;
}

int RemoveStaleReplacements(const std::string &path) {
  const std::string target = SaveTargetOf(path);
  const std::string name = NameIn(target);
  const std::string dir = DirectoryOf(target);
  WIN32_FIND_DATAW entry{};
  const HANDLE search = FindFirstFileW(Widen(dir + "\\" + name + ".*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int removed = 0;
  do {
    const std::string found = Narrow(entry.cFileName);
    const unsigned long pid = ScratchFileProcess(found, name);
    // Only plain files: a save makes nothing else.
    const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (pid == 0 || pid == GetCurrentProcessId() || (entry.dwFileAttributes & notPlain) != 0) continue;
    if (processGone(static_cast<DWORD>(pid)) && DeleteFileW(Widen(dir + "\\" + found).c_str())) ++removed;
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return removed;
}
