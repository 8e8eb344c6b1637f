// The names of the new files a save writes first, on every system.
#include <random>

#include "replace_file.h"

namespace {

constexpr char kMark[] = ".tallix-save-";
constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomLetters = 6;

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string NewScratchFileName(const std::string &targetName, unsigned long pid) {
  // Drawn afresh for every name: the name of a file another user could
  // plant must not be guessable from the pid or the time.
  std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string name = targetName + kMark + std::to_string(pid) + "-";
  for (std::size_t i = 0; i < kRandomLetters; ++i) name += kLetters[pick(source)];
  return name;
}

unsigned long ScratchFileProcess(const std::string &entry, const std::string &targetName) {
  const std::string prefix = targetName + kMark;
  if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return 0;
  const std::string rest = entry.substr(prefix.size());  // "<pid>-<letters>"
  const auto dash = rest.find('-');
  if (dash == std::string::npos || dash == 0 || dash > 10 || rest.size() - dash - 1 != kRandomLetters) return 0;
  unsigned long long pid = 0;
  for (std::size_t i = 0; i < dash; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return 0;
    pid = pid * 10 + static_cast<unsigned long long>(rest[i] - '0');
  }
  for (std::size_t i = dash + 1; i < rest.size(); ++i) {
    if (!isLetter(rest[i])) return 0;
  }
  return pid > 0 && pid <= 0xFFFFFFFFULL ? static_cast<unsigned long>(pid) : 0;
}
