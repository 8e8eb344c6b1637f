// Shared by the scenario tests: scratch directories, files, and
// tallix-bench called in-process.
#pragma once

#include <string>
#include <vector>

struct BenchResult {
  int code;
  std::string out;
  std::string err;
};

BenchResult Bench(const std::vector<std::string> &args);

// A fresh directory under /tmp, removed with its contents at the end.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  const std::string &path() const { return m_path; }
  // Writes name (relative to the directory) and returns its full path.
  std::string write(const std::string &name, const std::string &content) const;
  std::string read(const std::string &name) const;
  // Entries left in the directory, by name.
  std::vector<std::string> entries() const;

 private:
  std::string m_path;
};

// True when this process has no child left, reaped or not.
bool NoChildrenLeft();
