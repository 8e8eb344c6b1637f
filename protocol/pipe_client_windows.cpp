// Pipe clients over Windows named pipes: pipe NAME is \\.\pipe\NAME (or
// <directory>\NAME for a directory in the pipe namespace). The handle is
// opened for overlapped I/O so that every wait ends at the caller's limit.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "pipe_client.h"
#include "windows_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kPipeNamespace[] = "\\\\.\\pipe";
constexpr milliseconds kFirstRetry{1};
constexpr milliseconds kLongestRetry{20};
constexpr DWORD kLargestTransfer = 1 << 16;
// How long a flush may take before the bytes it waits for count as unread,
// and how long its cancel may take.
constexpr DWORD kUnreadLook = 100;
constexpr DWORD kCancelLimit = 1000;

milliseconds atLeastOne(milliseconds limit) { return std::max(limit, milliseconds(1)); }

DWORD msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<DWORD>(std::min<long long>(left, 1 << 30)) : 0;
}

// The SID of the user a process token runs as; empty when it cannot be read.
std::string tokenUser(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  char buffer[256] = {};
  DWORD size = 0;
  const bool ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0;
  CloseHandle(token);
  if (!ok) return {};
  PSID sid = reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid;
  return std::string(static_cast<const char *>(sid), GetLengthSid(sid));
}

// The pipe's server runs as this user. A server we may not even ask is
// somebody else's.
bool servedByThisUser(HANDLE pipe) {
  ULONG serverId = 0;
  if (!GetNamedPipeServerProcessId(pipe, &serverId)) return false;
  if (serverId == GetCurrentProcessId()) return true;
  const HANDLE server = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverId);
  if (server == nullptr) return false;
  const std::string theirs = tokenUser(server);
  CloseHandle(server);
  const std::string ours = tokenUser(GetCurrentProcess());
  return !ours.empty() && theirs == ours;
}

class NamedPipeConnection final : public PipeConnection {
 public:
  NamedPipeConnection(HANDLE pipe, HANDLE done, std::string address)
      : m_pipe(pipe), m_done(done), m_address(std::move(address)) {}
  ~NamedPipeConnection() override {
    if (!m_probeStuck) CloseHandle(m_pipe);
    CloseHandle(m_done);
  }
  NamedPipeConnection(const NamedPipeConnection &) = delete;
  NamedPipeConnection &operator=(const NamedPipeConnection &) = delete;

  bool send(const void *data, std::size_t size, milliseconds limit, std::string *error) override {
    m_timedOut = false;
    const auto deadline = Clock::now() + atLeastOne(limit);
    const auto *bytes = static_cast<const char *>(data);
    std::size_t done = 0;
    while (done < size) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, kLargestTransfer));
      DWORD sent = 0;
      const DWORD failure = transfer(false, const_cast<char *>(bytes + done), chunk, deadline, &sent);
      if (failure == ERROR_TIMEOUT) {
        m_timedOut = true;
        *error = "writing to " + m_address + ": not taken within " + DescribeSeconds(atLeastOne(limit)) + " (" +
                 std::to_string(done) + " of " + std::to_string(size) + " bytes sent)";
        return false;
      }
      if (failure != ERROR_SUCCESS) {
        *error = "writing to " + m_address + ": " + closedOr(failure);
        return false;
      }
      done += sent;
      m_sentAny = true;
    }
    return true;
  }

  bool receive(std::size_t size, milliseconds limit, std::string *out, std::string *error) override {
    m_timedOut = false;
    out->clear();
    const auto deadline = Clock::now() + atLeastOne(limit);
    char buffer[4096];
    while (out->size() < size) {
      const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, size - out->size()));
      DWORD got = 0;
      const DWORD failure = transfer(true, buffer, want, deadline, &got);
      if (failure == ERROR_TIMEOUT) {
        m_timedOut = true;
        if (out->empty() && sentUnread()) {
          *error = "connected to " + m_address + ", but the pipe is still serving another client: nothing this "
                   "client sent was read within " + DescribeSeconds(atLeastOne(limit)) + " (got " +
                   progress(out->size(), size) + ")";
        } else {
          *error = "no answer from " + m_address + " within " + DescribeSeconds(atLeastOne(limit)) +
                   ": the simulator does not answer (got " + progress(out->size(), size) + ")";
        }
        return false;
      }
      if (failure != ERROR_SUCCESS) {
        *error = m_address + ": " + closedOr(failure) + " (got " + progress(out->size(), size) + ")";
        return false;
      }
      out->append(buffer, got);
    }
    return true;
  }

  bool timedOut() const override { return m_timedOut; }
  const std::string &address() const override { return m_address; }

 private:
  static std::string progress(std::size_t got, std::size_t size) {
    return std::to_string(got) + " of " + std::to_string(size) + " bytes";
  }

  // True while bytes this client sent wait unread in the pipe: its
  // connection is queued behind another client's (or the other end reads
  // nothing at all). A flush of the pipe returns once the other end has read
  // everything; one that has not returned within kUnreadLook is cancelled.
  // (The pipe's write quota would tell without a flush, but Wine leaves it
  // at 0.)
  bool sentUnread() {
    if (!m_sentAny || m_probeStuck) return false;
    const HANDLE flusher = CreateThread(nullptr, 0, flushPipe, m_pipe, 0, nullptr);
    if (flusher == nullptr) return false;
    const bool unread = WaitForSingleObject(flusher, kUnreadLook) == WAIT_TIMEOUT;
    if (unread) {
      CancelSynchronousIo(flusher);
      // A flush that cannot be cancelled keeps the handle: it is then
      // never closed under it.
      m_probeStuck = WaitForSingleObject(flusher, kCancelLimit) == WAIT_TIMEOUT;
    }
    CloseHandle(flusher);
    return unread;
  }

  static DWORD WINAPI flushPipe(void *pipe) {
    FlushFileBuffers(static_cast<HANDLE>(pipe));
    return 0;
  }

  static std::string closedOr(DWORD failure) {
    if (failure == ERROR_BROKEN_PIPE || failure == ERROR_PIPE_NOT_CONNECTED || failure == ERROR_NO_DATA) {
      return "the simulator closed the connection";
    }
    return SystemMessage(failure);
  }

  // One overlapped read or write, waited for until deadline. ERROR_SUCCESS,
  // ERROR_TIMEOUT (the transfer was cancelled) or the transfer's error.
  DWORD transfer(bool reading, char *bytes, DWORD size, Clock::time_point deadline, DWORD *moved) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = m_done;
    const BOOL finished = reading ? ReadFile(m_pipe, bytes, size, nullptr, &overlapped)
                                  : WriteFile(m_pipe, bytes, size, nullptr, &overlapped);
    if (!finished && GetLastError() != ERROR_IO_PENDING) return GetLastError();
    bool timedOut = false;
    if (!finished && WaitForSingleObject(m_done, msLeft(deadline)) != WAIT_OBJECT_0) {
      CancelIoEx(m_pipe, &overlapped);
      timedOut = true;
    }
    // Waits for the cancel to take effect: overlapped lives on this stack.
    if (!GetOverlappedResult(m_pipe, &overlapped, moved, TRUE)) {
      const DWORD failure = GetLastError();
      return failure == ERROR_OPERATION_ABORTED && timedOut ? ERROR_TIMEOUT : failure;
    }
    // A transfer that completed as the time ran out still counts.
    return ERROR_SUCCESS;
  }

  const HANDLE m_pipe;
  const HANDLE m_done;
  const std::string m_address;
  // One thread may send while another receives.
  std::atomic<bool> m_timedOut{false};
  std::atomic<bool> m_sentAny{false};
  bool m_probeStuck = false;  // the receiving thread's
};

// Missing (not offered yet, or being offered again) and busy (serving
// another client) may both pass.
bool worthRetry(DWORD reason) {
  return reason == ERROR_FILE_NOT_FOUND || reason == ERROR_PIPE_BUSY || reason == ERROR_SEM_TIMEOUT;
}

}  // namespace

std::unique_ptr<PipeConnection> ConnectPipe(const std::string &address, milliseconds limit, std::string *error) {
  // A path outside the pipe namespace (--pipe-dir C:\foo) names a file, not
  // a pipe: said as the simulator says it, before anything is opened.
  const std::string prefix = std::string(kPipeNamespace) + "\\";
  if (address.compare(0, prefix.size(), prefix) != 0) {
    const std::size_t slash = address.find_last_of("\\/");
    const std::string directory = slash == std::string::npos ? address : address.substr(0, slash);
    *error = "pipe directory " + directory + ": not in the pipe namespace (\\\\.\\pipe or below)";
    return nullptr;
  }
  const std::wstring name = Widen(address);
  limit = atLeastOne(limit);
  const auto deadline = Clock::now() + limit;
  milliseconds pause = kFirstRetry;
  for (;;) {
    // Identification only: the simulator may learn who we are, not act as us.
    const HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      if (!servedByThisUser(pipe)) {
        CloseHandle(pipe);
        *error = address + ": served by another user; not sending to it";
        return nullptr;
      }
      const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      if (done == nullptr) {
        *error = "cannot connect to " + address + ": " + SystemMessage(GetLastError());
        CloseHandle(pipe);
        return nullptr;
      }
      return std::make_unique<NamedPipeConnection>(pipe, done, address);
    }
    const DWORD reason = GetLastError();
    if (!worthRetry(reason) || msLeft(deadline) == 0) {
      *error = "cannot connect to " + address + ": " + SystemMessage(reason) +
               (worthRetry(reason) ? " (no simulator took it within " + DescribeSeconds(limit) + ")" : "");
      return nullptr;
    }
    if (reason == ERROR_PIPE_BUSY) {
      // Returns as soon as the pipe is free again, or fails at once when it
      // is being offered anew; either way, try again.
      WaitNamedPipeW(name.c_str(), std::max<DWORD>(1, msLeft(deadline)));
    } else {
      std::this_thread::sleep_for(std::min<milliseconds>(pause, milliseconds(msLeft(deadline))));
      pause = std::min(pause * 2, kLongestRetry);
    }
  }
}

std::string DefaultPipeDirectory() {
  if (const char *dir = std::getenv("TALLIX_PIPE_DIR"); dir != nullptr && *dir != '\0') return dir;
  return kPipeNamespace;
}

std::string PipeAddress(const std::string &directory, const std::string &name) {
  std::string prefix = directory.empty() ? DefaultPipeDirectory() : directory;
  while (prefix.size() > 1 && (prefix.back() == '\\' || prefix.back() == '/')) prefix.pop_back();
  return prefix + "\\" + name;
}
