#include "windows_test_support.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  char base[MAX_PATH + 1] = {};
  GetTempPathA(sizeof base, base);
  m_path = std::string(base) + "tallix-test-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(counter.fetch_add(1));
  std::filesystem::remove_all(m_path);
  CreateDirectoryA(m_path.c_str(), nullptr);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::vector<std::string> ScratchDir::names() const {
  std::vector<std::string> found;
  WIN32_FIND_DATAA entry{};
  const HANDLE search = FindFirstFileA((m_path + "\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    const std::string name = entry.cFileName;
    if (name != "." && name != "..") found.push_back(name);
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  std::sort(found.begin(), found.end());
  return found;
}

bool ReadWholeFile(const std::string &path, Bytes *bytes) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes->clear();
  unsigned char block[4096];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(file, block, sizeof block, &got, nullptr) != 0) && got > 0) {
    bytes->insert(bytes->end(), block, block + got);
  }
  CloseHandle(file);
  return ok;
}

bool WriteWholeFile(const std::string &path, const Bytes &bytes) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) != 0 &&
                  done == bytes.size();
  return CloseHandle(file) != 0 && ok;
}

std::string LastError() { return "error " + std::to_string(GetLastError()); }
