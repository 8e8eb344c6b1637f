// The reparse data of a symbolic link, as the file system hands it out
// (documented with REPARSE_DATA_BUFFER, which only the driver kit's headers
// declare): a tag, the length of what follows, then for a link the offsets
// and lengths of its substitute name (what the system follows) and its
// print name (what it shows), a flag word, and the names themselves.
#include "symbolic_link_windows.h"

#include <winioctl.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr ULONG kSymbolicLinkTag = 0xA000000C;  // IO_REPARSE_TAG_SYMLINK
constexpr ULONG kRelativeLink = 1;              // SYMLINK_FLAG_RELATIVE
constexpr std::size_t kNamesAt = 20;            // after tag, length, offsets and flags

std::uint32_t word(const unsigned char *at) {
  std::uint32_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

std::uint16_t half(const unsigned char *at) {
  std::uint16_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

bool startsWith(const std::wstring &text, const wchar_t *prefix) { return text.rfind(prefix, 0) == 0; }

// "C:" for "C:\games\x", "\\srv\share" for "\\srv\share\x": what a name
// beginning with a backslash is relative to.
std::wstring rootOf(const std::wstring &name) {
  if (name.size() >= 2 && name[1] == L':') return name.substr(0, 2);
  if (startsWith(name, L"\\\\")) {
    std::size_t at = name.find(L'\\', 2);
    if (at != std::wstring::npos) at = name.find(L'\\', at + 1);
    return name.substr(0, at);
  }
  return {};
}

// The name made absolute and without "." and ".." steps, as the system does
// with a link's target.
std::wstring normalised(const std::wstring &name) {
  std::wstring full(MAX_PATH, L'\0');
  DWORD size = GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (size >= full.size()) {
    full.resize(size);
    size = GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (size == 0 || size >= full.size()) return name;
  full.resize(size);
  return full;
}

}  // namespace

std::wstring SymbolicLinkTarget(const void *data, std::size_t size, const std::wstring &link) {
  const auto *bytes = static_cast<const unsigned char *>(data);
  if (size < kNamesAt || word(bytes) != kSymbolicLinkTag) return {};
  const std::size_t length = std::size_t{8} + half(bytes + 4);
  if (length < kNamesAt || length > size) return {};
  const std::size_t offset = half(bytes + 8);
  const std::size_t nameSize = half(bytes + 10);
  const bool relative = (word(bytes + 16) & kRelativeLink) != 0;
  if (nameSize == 0 || nameSize % 2 != 0 || kNamesAt + offset + nameSize > length) return {};
  std::wstring name(nameSize / 2, L'\0');
  std::memcpy(name.data(), bytes + kNamesAt + offset, nameSize);

  if (relative) {
    if (name[0] == L'\\') return normalised(rootOf(link) + name);
    const std::size_t cut = link.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return {};
    return normalised(link.substr(0, cut + 1) + name);
  }
  // A full NT name: "\??\C:\x" is "C:\x", "\??\UNC\srv\share\x" is
  // "\\srv\share\x", any other "\??\" name keeps it as "\\?\", and a name
  // outside that folder is reached through the system's root.
  if (startsWith(name, L"\\??\\UNC\\")) return L"\\\\" + name.substr(8);
  if (startsWith(name, L"\\??\\")) {
    const std::wstring rest = name.substr(4);
    if (rest.size() >= 3 && rest[1] == L':' && rest[2] == L'\\') return normalised(rest);
    return L"\\\\?\\" + rest;
  }
  return L"\\\\?\\GLOBALROOT" + name;
}

LinkRead ReadSymbolicLink(const std::wstring &link, std::wstring *target, DWORD *code) {
  // The link itself, not what it leads to: that may not exist.
  const HANDLE file =
      CreateFileW(link.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LinkRead::NoLink;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  const bool isLink = GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
                      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && tag.ReparseTag == kSymbolicLinkTag;
  if (!isLink) {
    CloseHandle(file);
    return LinkRead::NoLink;
  }
  std::vector<ULONG> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE / sizeof(ULONG));
  DWORD got = 0;
  const bool read = DeviceIoControl(file, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                    static_cast<DWORD>(data.size() * sizeof(ULONG)), &got, nullptr) != 0;
  *code = read ? ERROR_SUCCESS : GetLastError();
  CloseHandle(file);
  if (!read) return LinkRead::Unreadable;
  *target = SymbolicLinkTarget(data.data(), got, link);
  if (target->empty()) {
    *code = ERROR_INVALID_REPARSE_DATA;
    return LinkRead::Unreadable;
  }
  return LinkRead::Link;
}
