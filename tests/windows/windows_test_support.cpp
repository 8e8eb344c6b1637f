/*
 * Gives the Windows tests scratch directories, whole-file access through Win32, and child
 * processes tied to one job object. Program and RunProgram both start their child through
 * startProcess, which creates it suspended, puts it in the job and only then lets it run. Program
 * keeps the process handle for later waits and sends the output to a file. RunProgram instead
 * waits for the child, ends it at the limit and then empties the pipe. Failure texts come from
 * LastError, which has to run before another Win32 call changes the code.
 */
#include "windows_test_support.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

ScratchDir::ScratchDir() {
  // The process id keeps parallel test processes apart and the counter keeps directories within
  // one process apart: process 4120 gets tallix-test-4120-0, then tallix-test-4120-1.
  static std::atomic<int> counter{0};
  char base[MAX_PATH + 1] = {};
  GetTempPathA(sizeof base, base);
  m_path = std::string(base) + "tallix-test-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(counter.fetch_add(1));
  // Windows reuses process ids, so an earlier process may have left a directory of this name, and
  // its files would show up in names().
  std::filesystem::remove_all(m_path);
  CreateDirectoryA(m_path.c_str(), nullptr);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The overload with an error code does not throw on a file system error; an exception leaving a
  // destructor would end the test process.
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
  // Sharing for writing is needed to read a file that a running child still holds open for output,
  // as Program's output file is.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes->clear();
  unsigned char block[4096];
  DWORD got = 0;
  bool ok = true;
  // A successful read of zero bytes is the end of the file. A failed read also ends the loop, but
  // leaves ok false and the blocks read so far in bytes.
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
  // The close stands first so that it also runs when the write failed; with ok in front, && would
  // skip it and leave the handle open.
  return CloseHandle(file) != 0 && ok;
}

std::string LastError() { return "error " + std::to_string(GetLastError()); }

std::string WindowsPath(const std::string &path) {
  if (path.empty() || path[0] != '/') return path;
  std::string windows = "Z:" + path;
  std::replace(windows.begin(), windows.end(), '/', '\\');
  return windows;
}

namespace {

HANDLE inheritableFile(const std::string &path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS, 0,
                     nullptr);
}

// Every program a test starts is in this job; the job ends them all when the
// test's process ends, whichever way it ends.
HANDLE testJob() {
  // Made once and never closed here: Windows closes the handle when the process ends, and closing
  // a job's last handle sets off the kill limit. The handle is not inheritable, so no child can
  // keep the job open.
  static const HANDLE job = [] {
    const HANDLE made = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (made != nullptr) SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return made;
  }();
  return job;
}

bool startProcess(const std::string &commandLine, const std::string &dir, HANDLE output, DWORD flags,
                  PROCESS_INFORMATION *info) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = output;
  std::string line = commandLine;
  // Suspended, the child cannot run, or start children of its own, before it is in the job.
  // Handles are inherited because output must be valid in the child.
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, flags | CREATE_SUSPENDED, nullptr, dir.c_str(),
                      &startup, info)) {
    return false;
  }
  if (testJob() != nullptr) AssignProcessToJobObject(testJob(), info->hProcess);
  ResumeThread(info->hThread);
  return true;
}

}  // namespace

bool Program::start(const std::string &commandLine, const std::string &dir, const std::string &output,
                    std::string *error) {
  const HANDLE file = inheritableFile(output);
  if (file == INVALID_HANDLE_VALUE) {
    *error = output + ": " + LastError();
    return false;
  }
  PROCESS_INFORMATION info{};
  // The id of a new process group is the id of its first process, which is why sendConsoleEvent
  // can pass m_id.
  const bool started = startProcess(commandLine, dir, file, CREATE_NEW_PROCESS_GROUP, &info);
  if (!started) *error = commandLine + ": " + LastError();
  CloseHandle(file);
  if (!started) return false;
  CloseHandle(info.hThread);
  m_process = info.hProcess;
  m_id = info.dwProcessId;
  return true;
}

Program::~Program() {
  if (m_process == nullptr) return;
  if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
    TerminateProcess(m_process, 99);
    // TerminateProcess only starts the ending; the wait gives the child time to let go of its
    // files and pipes.
    WaitForSingleObject(m_process, 10000);
  }
  CloseHandle(m_process);
}

bool Program::sendConsoleEvent(unsigned long event) { return GenerateConsoleCtrlEvent(event, m_id) != 0; }

bool Program::waitForExit(unsigned long limitMs, unsigned long *exitCode) {
  if (m_process == nullptr || WaitForSingleObject(m_process, limitMs) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  GetExitCodeProcess(m_process, &code);
  *exitCode = code;
  return true;
}

RunResult RunProgram(const std::string &commandLine, const std::string &dir, unsigned long limitMs) {
  RunResult result;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  // Large enough for any output of the bench tool, so the child never waits
  // on a full pipe while this thread waits on the child.
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 20)) {
    result.output = "CreatePipe: " + LastError();
    return result;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  PROCESS_INFORMATION info{};
  const bool started = startProcess(commandLine, dir, writeEnd, 0, &info);
  CloseHandle(writeEnd);
  if (!started) {
    result.output = commandLine + ": " + LastError();
    CloseHandle(readEnd);
    return result;
  }
  CloseHandle(info.hThread);
  result.processId = info.dwProcessId;
  result.finished = WaitForSingleObject(info.hProcess, limitMs) == WAIT_OBJECT_0;
  if (!result.finished) {
    TerminateProcess(info.hProcess, 99);
    WaitForSingleObject(info.hProcess, 10000);
  }
  DWORD code = 0;
  // A child ended at the limit normally reports the 99 given above, so finished, not the code,
  // tells the two cases apart.
  GetExitCodeProcess(info.hProcess, &code);
  result.exitCode = code;
  CloseHandle(info.hProcess);
  char block[4096];
  DWORD available = 0;
  DWORD got = 0;
  // Output stays in the pipe after the child has ended. Peeking first avoids a read that would
  // block on an empty pipe while another process, such as a grandchild, still holds the write end.
  while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
         ReadFile(readEnd, block, sizeof block, &got, nullptr) && got > 0) {
    result.output.append(block, got);
  }
  CloseHandle(readEnd);
  return result;
}
