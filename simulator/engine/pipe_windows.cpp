// Local pipes as Windows named pipes: pipe NAME is \\.\pipe\NAME, created
// duplex, byte stream, blocking, a single instance, system buffer sizes and
// default security. The simulator never connects or disconnects a pipe: a
// client connects by opening it by name.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <mutex>

#include "pipe.h"
#include "simulator.h"

namespace {

constexpr char kPipePrefix[] = "\\\\.\\pipe\\";

std::string systemError(const std::string &what) {
  return what + ": error " + std::to_string(GetLastError());
}

class NamedPipe final : public LocalPipe {
 public:
  NamedPipe(HANDLE pipe, HANDLE shutEvent) : m_pipe(pipe), m_shutEvent(shutEvent) {}

  ~NamedPipe() override {
    shutDown();
    CloseHandle(m_pipe);
    CloseHandle(m_shutEvent);
  }

  long read(std::uint8_t *buffer, std::size_t size) override {
    if (m_shut.load()) return -1;
    CallGuard guard(*this);
    DWORD got = 0;
    const DWORD want = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
    if (!ReadFile(m_pipe, buffer, want, &got, nullptr)) {
      noteFailure(GetLastError());
      return -1;
    }
    m_hadClient.store(true);
    return static_cast<long>(got);
  }

  bool write(const void *data, std::size_t size) override {
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    while (size > 0) {
      if (m_shut.load()) return false;
      CallGuard guard(*this);
      DWORD sent = 0;
      const DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
      if (!WriteFile(m_pipe, bytes, chunk, &sent, nullptr)) {
        noteFailure(GetLastError());
        return false;
      }
      m_hadClient.store(true);
      bytes += sent;
      size -= sent;
    }
    return true;
  }

  bool waitForClient(std::chrono::milliseconds limit) override {
    if (connected()) return true;
    if (m_shut.load() || m_gone.load()) return false;
    // Without connecting the pipe there is no event for a client's arrival:
    // look again when the time is up or the pipe is shut down.
    WaitForSingleObject(m_shutEvent, static_cast<DWORD>(limit.count()));
    return connected();
  }

  bool clientGone() const override { return m_gone.load(); }

  void shutDown() override {
    if (m_shut.exchange(true)) return;
    SetEvent(m_shutEvent);
    std::lock_guard<std::mutex> lock(m_callMutex);
    CancelIoEx(m_pipe, nullptr);
    if (m_caller != nullptr) CancelSynchronousIo(m_caller);
    // Ends the client's side too, so a read that began just after the
    // cancel above fails instead of waiting for a client that never writes.
    DisconnectNamedPipe(m_pipe);
  }

 private:
  // Records the thread inside a blocking call so shutDown can cancel it.
  class CallGuard {
   public:
    explicit CallGuard(NamedPipe &pipe) : m_owner(pipe) {
      std::lock_guard<std::mutex> lock(m_owner.m_callMutex);
      DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &m_owner.m_caller, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
    }
    ~CallGuard() {
      std::lock_guard<std::mutex> lock(m_owner.m_callMutex);
      CloseHandle(m_owner.m_caller);
      m_owner.m_caller = nullptr;
    }
    CallGuard(const CallGuard &) = delete;
    CallGuard &operator=(const CallGuard &) = delete;

   private:
    NamedPipe &m_owner;
  };

  bool connected() {
    if (m_shut.load() || m_gone.load()) return false;
    DWORD available = 0;
    if (PeekNamedPipe(m_pipe, nullptr, 0, nullptr, &available, nullptr)) {
      m_hadClient.store(true);
      return true;
    }
    noteFailure(GetLastError());
    return false;
  }

  void noteFailure(DWORD code) {
    if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED) {
      if (!m_shut.load()) m_gone.store(true);
    }
  }

  const HANDLE m_pipe;
  const HANDLE m_shutEvent;
  std::mutex m_callMutex;
  HANDLE m_caller = nullptr;
  std::atomic<bool> m_shut{false};
  std::atomic<bool> m_gone{false};
  std::atomic<bool> m_hadClient{false};
};

}  // namespace

bool SetPipeDirectory(const std::string &, std::string *) { return true; }

std::string PipeDirectory() { return "\\\\.\\pipe"; }

std::string LocalPipeAddress(const std::string &name) { return kPipePrefix + name; }

std::unique_ptr<LocalPipe> CreateLocalPipe(const std::string &name, std::string *error) {
  const std::string address = LocalPipeAddress(name);
  const HANDLE pipe = CreateNamedPipeA(address.c_str(), PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = systemError(address);
    return nullptr;
  }
  const HANDLE shutEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (shutEvent == nullptr) {
    if (error != nullptr) *error = systemError("CreateEvent");
    CloseHandle(pipe);
    return nullptr;
  }
  return std::make_unique<NamedPipe>(pipe, shutEvent);
}
