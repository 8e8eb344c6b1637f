// The new bytes go to a file beside the old one, are flushed to the disk,
// and then take the old one's place in one step (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), so a reader finds
// the old contents or the new, never a torn or empty file. The new file is
// created with CREATE_NEW under a name with a random part, so nothing
// planted under a name is ever opened. The step fails, and the old file stays
// whole, when the name holds a directory or a file that another program
// keeps open without sharing its deletion; error says which step and the
// system's reason.
#include "replace_file.h"
#include "windows_text.h"

namespace {

constexpr int kMostNameAttempts = 100;

bool fail(std::string *error, const std::string &step, DWORD code) {
  if (error != nullptr) *error = step + ": " + SystemMessage(code);
  return false;
}

std::string directoryOf(const std::string &path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? "." : path.substr(0, cut == 0 ? 1 : cut);
}

std::string nameIn(const std::string &path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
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

}  // namespace

// Symbolic links are rare on Windows (making one takes a privilege) and
// Wine shows them as plain files, where no test could follow them: a link
// under the name is replaced like a file.
std::string SaveTargetOf(const std::string &path) { return path; }

bool ReplaceFileContents(const std::string &path, const void *data, std::size_t size, std::string *error) {
  const std::string target = SaveTargetOf(path);
  const std::wstring full = absolute(target);
  const std::wstring folder = full.substr(0, full.find_last_of(L"\\/") + 1);
  HANDLE file = INVALID_HANDLE_VALUE;
  std::string scratch;
  std::wstring fresh;
  for (int attempt = 0; attempt < kMostNameAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
    scratch = NewScratchFileName(nameIn(target), GetCurrentProcessId());
    fresh = folder + Widen(scratch);
    file = CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  if (file == INVALID_HANDLE_VALUE) return fail(error, "creating a new file in " + directoryOf(target), GetLastError());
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
