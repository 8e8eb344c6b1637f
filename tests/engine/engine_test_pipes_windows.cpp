#include <filesystem>

#include "engine_test_support.h"

// The directory's own unique name, under \\.\pipe: tests running at the same
// time under one Wine server (one pipe namespace) never meet.
std::string TempDir::pipeDirectory() const {
  return "\\\\.\\pipe\\" + std::filesystem::path(m_path).filename().string();
}
