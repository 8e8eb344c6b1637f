// Local pipes as Windows named pipes: pipe NAME is \\.\pipe\NAME (or
// <directory>\NAME when a directory in the pipe namespace was set). Each is
// duplex, byte stream, blocking and a single instance, as a test system
// expects, with 64 KiB buffers each way. Beyond that it is kept to this user on
// this machine: remote clients are rejected, the security descriptor admits
// only the current user, and the first-instance flag makes the creation fail
// when another process already holds the name, instead of this simulator
// quietly serving a pipe nobody reaches.
//
// The handle is overlapped so that every wait can be woken by shutDown. The
// pipe waits for its client with ConnectNamedPipe; to the client this is the
// same as a pipe that is simply opened by name.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "pipe.h"
#include "pipe_client.h"
#include "pipe_directory.h"
#include "test_bench_protocol.h"
#include "windows_text.h"

namespace {

constexpr char kPipeNamespace[] = "\\\\.\\pipe";
constexpr DWORD kLargestTransfer = 1 << 16;
// Buffers of their own rather than none: with none a write waits for the
// reader, and a client that sends several queries before it reads the
// answers would wait on the simulator while the simulator waits on it.
constexpr DWORD kBufferSize = 1 << 16;

std::string systemError(const std::string &what, DWORD code = GetLastError()) {
  return what + ": " + SystemMessage(code);
}

// A security descriptor whose only entry gives the current user full access.
class ThisUserOnly {
 public:
  ThisUserOnly() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    const bool ok = GetTokenInformation(token, TokenUser, m_user, sizeof m_user, &size) != 0;
    CloseHandle(token);
    if (!ok) return;
    const PSID sid = reinterpret_cast<TOKEN_USER *>(m_user)->User.Sid;
    m_ready = InitializeAcl(reinterpret_cast<ACL *>(m_acl), sizeof m_acl, ACL_REVISION) &&
              AddAccessAllowedAce(reinterpret_cast<ACL *>(m_acl), ACL_REVISION, GENERIC_ALL, sid) &&
              InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) &&
              SetSecurityDescriptorDacl(&m_descriptor, TRUE, reinterpret_cast<ACL *>(m_acl), FALSE);
  }
  // Null when the descriptor could not be built: no pipe is then created.
  SECURITY_ATTRIBUTES *attributes() {
    if (!m_ready) return nullptr;
    m_attributes = {sizeof m_attributes, &m_descriptor, FALSE};
    return &m_attributes;
  }

 private:
  alignas(8) unsigned char m_user[256] = {};
  alignas(8) unsigned char m_acl[256] = {};
  SECURITY_DESCRIPTOR m_descriptor{};
  SECURITY_ATTRIBUTES m_attributes{};
  bool m_ready = false;
};

class NamedPipe final : public LocalPipe {
 public:
  NamedPipe(HANDLE pipe, HANDLE shutEvent, HANDLE ioEvent)
      : m_pipe(pipe), m_shutEvent(shutEvent), m_ioEvent(ioEvent), m_connectEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  ~NamedPipe() override {
    shutDown();
    CloseHandle(m_shutEvent);
    CloseHandle(m_ioEvent);
    if (m_connectEvent != nullptr) CloseHandle(m_connectEvent);
  }

  long read(std::uint8_t *buffer, std::size_t size) override {
    Call call(*this);
    if (!call.entered() || !takeClient(0)) return -1;
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(size > kLargestTransfer ? kLargestTransfer : size);
    if (!transfer(true, buffer, want, &got)) return -1;
    return static_cast<long>(got);
  }

  bool write(const void *data, std::size_t size) override {
    Call call(*this);
    if (!call.entered() || !takeClient(0)) return false;
    auto *bytes = static_cast<std::uint8_t *>(const_cast<void *>(data));
    while (size > 0) {
      DWORD sent = 0;
      const DWORD chunk = static_cast<DWORD>(size > kLargestTransfer ? kLargestTransfer : size);
      if (!transfer(false, bytes, chunk, &sent)) return false;
      bytes += sent;
      size -= sent;
    }
    return true;
  }

  // A client that left without a word is only seen by a read or a write;
  // the look at the pipe finds it here too, unless it left bytes to read.
  bool waitForClient(std::chrono::milliseconds limit) override {
    Call call(*this);
    if (!call.entered() || !takeClient(static_cast<DWORD>(limit.count()))) return false;
    DWORD available = 0;
    if (PeekNamedPipe(m_pipe, nullptr, 0, nullptr, &available, nullptr)) return true;
    return failed(GetLastError());
  }

  bool clientGone() const override { return m_state.load() == kGone; }

  // Same thread as the reads: the instance is disconnected and offered to
  // the next client, who may already be waiting for it.
  void nextClient() override {
    Call call(*this);
    if (!call.entered() || m_state.load() != kGone) return;
    DisconnectNamedPipe(m_pipe);
    m_state.store(kListening);
  }

  // Wakes every call in progress, waits until they have left, then closes
  // the handle: on Windows the name goes free only with the last handle.
  void shutDown() override {
    std::unique_lock<std::mutex> lock(m_callMutex);
    if (m_shut) return;
    m_shut = true;
    m_state.store(kShut);
    SetEvent(m_shutEvent);
    m_callsDone.wait(lock, [this] { return m_calls == 0; });
    // Closed, not disconnected: the client may still read what was sent.
    CloseHandle(m_pipe);
  }

 private:
  enum State { kListening, kConnected, kGone, kShut };

  // Keeps the handle open while a call uses it.
  class Call {
   public:
    explicit Call(NamedPipe &pipe) : m_owner(pipe) {
      std::lock_guard<std::mutex> lock(m_owner.m_callMutex);
      m_entered = !m_owner.m_shut;
      if (m_entered) ++m_owner.m_calls;
    }
    ~Call() {
      if (!m_entered) return;
      std::lock_guard<std::mutex> lock(m_owner.m_callMutex);
      if (--m_owner.m_calls == 0) m_owner.m_callsDone.notify_all();
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;
    bool entered() const { return m_entered; }

   private:
    NamedPipe &m_owner;
    bool m_entered = false;
  };

  // Waits up to limit (0: only looks) for a client to open the pipe.
  bool takeClient(DWORD limit) {
    const int state = m_state.load();
    if (state == kConnected) return true;
    if (state != kListening || m_connectEvent == nullptr) return false;
    if (!m_connectPending) {
      m_connect = {};
      m_connect.hEvent = m_connectEvent;
      if (ConnectNamedPipe(m_pipe, &m_connect)) return connected();
      const DWORD failure = GetLastError();
      if (failure == ERROR_PIPE_CONNECTED) return connected();
      // Came and went before we looked: what it sent is still to be read,
      // and the read after it finds the client gone.
      if (failure == ERROR_NO_DATA) return connected();
      if (failure != ERROR_IO_PENDING) return false;
      m_connectPending = true;
    }
    const HANDLE events[2] = {m_connectEvent, m_shutEvent};
    if (WaitForMultipleObjects(2, events, FALSE, limit) != WAIT_OBJECT_0) return false;
    m_connectPending = false;
    DWORD ignored = 0;
    if (GetOverlappedResult(m_pipe, &m_connect, &ignored, FALSE)) return connected();
    return GetLastError() == ERROR_NO_DATA ? connected() : false;
  }

  bool connected() {
    int expected = kListening;
    return m_state.compare_exchange_strong(expected, kConnected);
  }

  // One overlapped read or write that shutDown can wake; false when it
  // failed, after noting a client that has gone.
  bool transfer(bool reading, std::uint8_t *bytes, DWORD size, DWORD *moved) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = m_ioEvent;
    const BOOL finished = reading ? ReadFile(m_pipe, bytes, size, nullptr, &overlapped)
                                  : WriteFile(m_pipe, bytes, size, nullptr, &overlapped);
    if (!finished && GetLastError() != ERROR_IO_PENDING) return failed(GetLastError());
    if (!finished) {
      const HANDLE events[2] = {m_ioEvent, m_shutEvent};
      if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) CancelIoEx(m_pipe, &overlapped);
    }
    // Waits for a cancel to take effect: overlapped lives on this stack.
    if (!GetOverlappedResult(m_pipe, &overlapped, moved, TRUE)) return failed(GetLastError());
    return true;
  }

  bool failed(DWORD code) {
    if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED) {
      int expected = kConnected;
      m_state.compare_exchange_strong(expected, kGone);
    }
    return false;
  }

  const HANDLE m_pipe;  // closed by shutDown, once no call uses it
  const HANDLE m_shutEvent;
  const HANDLE m_ioEvent;
  const HANDLE m_connectEvent;
  OVERLAPPED m_connect{};  // the reading thread's pending ConnectNamedPipe
  bool m_connectPending = false;
  std::atomic<int> m_state{kListening};
  std::mutex m_callMutex;
  std::condition_variable m_callsDone;
  int m_calls = 0;     // guarded by m_callMutex
  bool m_shut = false;  // guarded by m_callMutex
};

// Pipe names live in one flat namespace; a "directory" is a prefix in it.
bool inPipeNamespace(const std::string &dir) {
  const std::string prefix = std::string(kPipeNamespace) + "\\";
  return dir == kPipeNamespace || (dir.size() > prefix.size() && dir.compare(0, prefix.size(), prefix) == 0);
}

}  // namespace

const bool kLocalPipesQueueClients = false;

bool SetPipeDirectory(const std::string &dir, std::string *error) {
  std::string path = dir.empty() ? DefaultPipeDirectory() : dir;
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  if (!inPipeNamespace(path)) {
    if (error != nullptr) *error = "pipe directory " + path + ": not in the pipe namespace (\\\\.\\pipe or below)";
    return false;
  }
  KeepPipeDirectory(path);
  return true;
}

std::unique_ptr<LocalPipe> CreateLocalPipe(const std::string &name, std::string *error) {
  const std::string address = LocalPipeAddress(name);
  auto fail = [&](const std::string &why) -> std::unique_ptr<LocalPipe> {
    if (error != nullptr) *error = why;
    return nullptr;
  };
  if (!inPipeNamespace(PipeDirectory())) return fail("pipe directory " + PipeDirectory() + ": not in the pipe namespace");
  ThisUserOnly security;
  if (security.attributes() == nullptr) return fail(systemError("security descriptor for " + address));
  const HANDLE pipe = CreateNamedPipeW(Widen(address).c_str(),
                                       PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                       1, kBufferSize, kBufferSize, 0, security.attributes());
  if (pipe == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY) {
      return fail(address + ": in use by another simulator (error " + std::to_string(code) + ")");
    }
    return fail(systemError(address, code));
  }
  const HANDLE shutEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE ioEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (shutEvent == nullptr || ioEvent == nullptr) {
    const std::string why = systemError("CreateEvent");
    if (shutEvent != nullptr) CloseHandle(shutEvent);
    if (ioEvent != nullptr) CloseHandle(ioEvent);
    CloseHandle(pipe);
    return fail(why);
  }
  return std::make_unique<NamedPipe>(pipe, shutEvent, ioEvent);
}
