// The new bytes go to a file beside the old one, are flushed to the disk,
// and then take the old one's place in one step (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), so a reader finds
// the old contents or the new, never a torn or empty file. The step fails,
// and the old file stays whole, when the name holds a directory or a file
// that another program keeps open without sharing its deletion. A failed
// step is logged with the system's reason.
#include <mutex>

#include "engine_log.h"
#include "replace_file.h"
#include "windows_text.h"

namespace {

bool fail(const std::string &step, const std::string &path) {
  EngineLog("replacing " + path + ": " + step + ": " + SystemMessage(GetLastError()));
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

}  // namespace

// One name per process: two simulators saving into the same directory at
// the same moment would otherwise take each other's new file.
std::string ReplacementPath(const std::string &path) {
  return path + ".new." + std::to_string(GetCurrentProcessId());
}

bool ReplaceFileContents(const std::string &path, const void *data, std::size_t size) {
  static std::mutex inProcess;  // the name is shared by the threads of one process
  std::lock_guard<std::mutex> lock(inProcess);
  const std::wstring target = absolute(path);
  const std::wstring fresh = target + Widen(ReplacementPath(path).substr(path.size()));
  const HANDLE file = CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail("creating " + ReplacementPath(path), path);
  DWORD written = 0;
  const bool wrote = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size &&
                     FlushFileBuffers(file);
  const DWORD writeError = GetLastError();
  const bool closed = CloseHandle(file);
  if (!wrote || !closed) {
    SetLastError(wrote ? GetLastError() : writeError);
    fail("writing " + ReplacementPath(path), path);
    DeleteFileW(fresh.c_str());
    return false;
  }
  if (!MoveFileExW(fresh.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fail("moving the new file into place", path);
    DeleteFileW(fresh.c_str());
    return false;
  }
  return true;
}
