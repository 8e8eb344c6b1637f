// The new bytes go to a file beside the old one, are flushed to the disk,
// and then take the old one's place in one step (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), so a reader finds
// the old contents or the new, never a torn or empty file. The new file is
// created with CREATE_NEW under a name with a random part, so nothing
// planted under a name is ever opened, with the old file's attributes
// (hidden, system, archive, not indexed) and its own access list, if it
// has one rather than its folder's. A name that is a symbolic link is
// saved through: the new file goes beside the file it leads to and
// replaces that one, and the link stays; a link that leads nowhere yet is
// read itself, and the file it names is made. The step fails, and the old file stays
// whole, when the name holds a directory or a file that another program
// keeps open without sharing its deletion; error says which step and the
// system's reason.
#include "path_parts.h"
#include "replace_file.h"
#include "symbolic_link_windows.h"
#include "windows_text.h"

#include <aclapi.h>

#include <memory>

namespace {

constexpr int kMostNameAttempts = 100;
constexpr int kMostLinks = 63;  // as the system's own limit on reparse points in a name

bool fail(std::string *error, const std::string &step, DWORD code) {
  if (error != nullptr) *error = step + ": " + SystemMessage(code);
  return false;
}

// The name is made absolute once per save, and the new file and the move
// use that one name: under Wine, relative names were seen to lead the
// create and the move apart while the console's Ctrl+C was being handled,
// just when tallix-headless saves.
std::wstring absolute(const std::string &path) {
  const std::wstring wide = Widen(path);
  std::wstring full(MAX_PATH, L'\0');
  DWORD size = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (size >= full.size()) {
    full.resize(size);
    size = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (size == 0 || size >= full.size()) return wide;
  full.resize(size);
  return full;
}

// GetFinalPathNameByHandleW's name without its "\\?\" prefix, as the other
// calls take it: "\\?\C:\a" is "C:\a", "\\?\UNC\srv\share" is
// "\\srv\share".
std::wstring withoutPrefix(std::wstring name) {
  const std::wstring unc = L"\\\\?\\UNC\\";
  const std::wstring local = L"\\\\?\\";
  if (name.compare(0, unc.size(), unc) == 0) return L"\\\\" + name.substr(unc.size());
  if (name.compare(0, local.size(), local) == 0) return name.substr(local.size());
  return name;
}

bool sameName(const std::wstring &a, const std::wstring &b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Attributes a new file is given at its creation: those the old one had
// that a user sets (read-only is left out: a read-only file is not
// replaced at all).
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The name of what name leads to, through every link, as the system
// resolves it; empty, with the reason in code, when it cannot be opened.
std::wstring finalName(const std::wstring &name, DWORD *code) {
  const HANDLE file = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *code = GetLastError();
    return {};
  }
  std::wstring final(MAX_PATH, L'\0');
  DWORD size = GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
  if (size >= final.size()) {
    final.resize(size);
    size = GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
  }
  *code = size == 0 ? GetLastError() : ERROR_SUCCESS;
  CloseHandle(file);
  if (size == 0 || size >= final.size()) return {};
  final.resize(size);
  return withoutPrefix(final);
}

// Where a save of path writes: the file at the end of its links (or, under
// Wine, of a Unix link, which it shows as a plain file), or path as given
// when it is no link. Where the system can open what the name leads to, it
// says where that is; a link that leads nowhere yet cannot be opened so, and
// is read itself, hop by hop. A link among the directories above is no
// reason to change the name. A chain of links that never ends, or a link
// that cannot be read, is an error.
bool followLinks(const std::string &path, std::string *target, std::string *error) {
  std::string name = path;
  std::wstring at = absolute(path);
  for (int hop = 0; hop <= kMostLinks; ++hop) {
    const std::size_t cut = at.find_last_of(L"\\/");
    if (cut == std::wstring::npos) break;
    DWORD code = ERROR_SUCCESS;
    const std::wstring final = finalName(at, &code);
    if (!final.empty()) {
      const std::wstring folder = finalName(at.substr(0, cut == 2 ? 3 : cut), &code);
      if (!folder.empty()) {
        const std::wstring unlinked = folder + (folder.back() == L'\\' ? L"" : L"\\") + at.substr(cut + 1);
        if (!sameName(final, unlinked)) name = Narrow(final.c_str());
      }
      break;
    }
    if (code == ERROR_CANT_RESOLVE_FILENAME) return fail(error, "following the links from " + path, code);
    std::wstring next;
    const LinkRead link = ReadSymbolicLink(at, &next, &code);
    if (link == LinkRead::NoLink) break;
    if (link == LinkRead::Unreadable) return fail(error, "following the link " + Narrow(at.c_str()), code);
    if (hop == kMostLinks) return fail(error, "following the links from " + path, ERROR_CANT_RESOLVE_FILENAME);
    at = next;
    name = Narrow(next.c_str());
  }
  *target = name;
  return true;
}

// The old file's own access list, when it has one that does not inherit
// from its folder (its user made it private): the new file is given it
// before any byte is in, as the POSIX save gives the old mode. A file that
// takes its folder's list needs nothing: the new one, beside it, takes the
// same.
class OwnAccessList {
 public:
  explicit OwnAccessList(const std::wstring &name) {
    PACL list = nullptr;
    if (GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                              nullptr, &m_descriptor) != ERROR_SUCCESS) {
      m_descriptor = nullptr;
      return;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(m_descriptor, &control, &revision) && (control & SE_DACL_PROTECTED) != 0) {
      m_list = list;
    }
  }
  ~OwnAccessList() {
    if (m_descriptor != nullptr) LocalFree(m_descriptor);
  }
  OwnAccessList(const OwnAccessList &) = delete;
  OwnAccessList &operator=(const OwnAccessList &) = delete;
  bool any() const { return m_list != nullptr; }
  // ERROR_SUCCESS, also when there is nothing to give.
  DWORD giveTo(HANDLE file) const {
    if (m_list == nullptr) return ERROR_SUCCESS;
    return SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           nullptr, nullptr, m_list, nullptr);
  }

 private:
  PSECURITY_DESCRIPTOR m_descriptor = nullptr;
  PACL m_list = nullptr;  // inside m_descriptor
};

}  // namespace

std::string SaveTargetOf(const std::string &path) {
  std::string target;
  return followLinks(path, &target, nullptr) ? target : path;
}

bool ReplaceFileContents(const std::string &path, const void *data, std::size_t size, std::string *error) {
  std::string target;
  if (!followLinks(path, &target, error)) return false;
  const std::wstring full = absolute(target);
  const std::wstring folder = full.substr(0, full.find_last_of(L"\\/") + 1);
  const DWORD old = GetFileAttributesW(full.c_str());
  const DWORD attributes =
      old == INVALID_FILE_ATTRIBUTES || (old & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FILE_ATTRIBUTE_NORMAL
                                                                              : (old & kKeptAttributes);
  const bool replacing = old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_DIRECTORY) == 0;
  const std::unique_ptr<OwnAccessList> access = replacing ? std::make_unique<OwnAccessList>(full) : nullptr;
  HANDLE file = INVALID_HANDLE_VALUE;
  std::string scratch;
  std::wstring fresh;
  for (int attempt = 0; attempt < kMostNameAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
    scratch = NewScratchFileName(NameIn(target), GetCurrentProcessId());
    fresh = folder + Widen(scratch);
    // The right to set the access list only where one is to be set: where
    // the user does not own what it creates (some shares) it may be refused.
    file = CreateFileW(fresh.c_str(), GENERIC_WRITE | (access && access->any() ? WRITE_DAC : 0), 0, nullptr, CREATE_NEW,
                       attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  if (file == INVALID_HANDLE_VALUE) return fail(error, "creating a new file in " + DirectoryOf(target), GetLastError());
  if (access) {
    const DWORD given = access->giveTo(file);
    if (given != ERROR_SUCCESS) {
      CloseHandle(file);
      DeleteFileW(fresh.c_str());
      return fail(error, "giving " + scratch + " the access list of " + target, given);
    }
  }
  DWORD written = 0;
  const bool wrote = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
  DWORD code = wrote ? ERROR_SUCCESS : GetLastError();
  const bool flushed = wrote && FlushFileBuffers(file);
  if (wrote && !flushed) code = GetLastError();
  const bool closed = CloseHandle(file);
  if (!wrote || !flushed || !closed) {
    if (closed && code == ERROR_SUCCESS) code = ERROR_DISK_FULL;  // a short write
    if (!closed && code == ERROR_SUCCESS) code = GetLastError();
    DeleteFileW(fresh.c_str());
    return fail(error, std::string(!wrote ? "writing " : !flushed ? "flushing to disk: " : "closing ") + scratch, code);
  }
  if (!MoveFileExW(fresh.c_str(), full.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    code = GetLastError();
    DeleteFileW(fresh.c_str());
    return fail(error, "moving " + scratch + " over " + target, code);
  }
  return true;
}
