#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <mutex>

#include "replace_file.h"

// One name per process: two simulators saving into the same directory at
// the same moment would otherwise take each other's new file.
std::string ReplacementPath(const std::string &path) {
  return path + ".new." + std::to_string(GetCurrentProcessId());
}

bool ReplaceFileContents(const std::string &path, const void *data, std::size_t size) {
  static std::mutex inProcess;  // the name is shared by the threads of one process
  std::lock_guard<std::mutex> lock(inProcess);
  const std::string fresh = ReplacementPath(path);
  const HANDLE file = CreateFileA(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size &&
            FlushFileBuffers(file);
  ok = CloseHandle(file) && ok;
  if (!ok || !MoveFileExA(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileA(fresh.c_str());
    return false;
  }
  return true;
}
