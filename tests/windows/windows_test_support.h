// Test support for the Windows halves: a scratch directory and whole-file
// reads and writes through the Win32 calls, not through the code under test.
#pragma once

#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// A fresh directory under the user's temporary folder, removed with its
// contents at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::string &path() const { return m_path; }
  std::string file(const std::string &name) const { return m_path + "\\" + name; }
  // The names in the directory, sorted, without "." and "..".
  std::vector<std::string> names() const;

 private:
  std::string m_path;
};

// The whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string &path, Bytes *bytes);
// Creates or truncates path with bytes; false on any failure.
bool WriteWholeFile(const std::string &path, const Bytes &bytes);
// Last Win32 error as "error N".
std::string LastError();

// A path the Windows side can open: under Wine a POSIX path /a/b is Z:\a\b.
std::string WindowsPath(const std::string &path);

// A program started by a test. The destructor ends it if it still runs, and
// it ends with the test's process in any case (a job object), so a test that
// crashes leaves no simulator holding the pipe names.
class Program {
 public:
  // Starts commandLine in directory dir in a process group of its own (so a
  // console event can be sent to it alone); its stdout and stderr go to the
  // file output. False with a reason in *error when it cannot start.
  bool start(const std::string &commandLine, const std::string &dir, const std::string &output, std::string *error);
  ~Program();
  // Sends a console event (CTRL_C_EVENT) to its process group.
  bool sendConsoleEvent(unsigned long event);
  // Waits up to limitMs for it to end; false when it still runs.
  bool waitForExit(unsigned long limitMs, unsigned long *exitCode);
  unsigned long id() const { return m_id; }

 private:
  void *m_process = nullptr;
  unsigned long m_id = 0;
};

struct RunResult {
  bool finished = false;  // false: still running at the limit, then ended
  unsigned long exitCode = 0;
  unsigned long processId = 0;
  std::string output;  // stdout and stderr
};
// Runs commandLine in dir to its end, at most limitMs.
RunResult RunProgram(const std::string &commandLine, const std::string &dir, unsigned long limitMs);
