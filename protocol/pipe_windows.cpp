// Local pipes as Windows named pipes: pipe NAME is \\.\pipe\NAME (or
// <directory>\NAME when a directory in the pipe namespace was set). Each is
// duplex, byte stream and blocking, with 64 KiB buffers each way. Beyond
// that it is kept to this user on this machine: remote clients are rejected,
// the security descriptor admits only the current user, and the
// first-instance flag makes the creation fail when another process already
// holds the name, instead of this simulator quietly serving a pipe nobody
// reaches.
//
// Every client has an instance of the pipe of its own. A listener thread
// keeps exactly one instance open for the next client; as soon as a client
// has connected to it, that instance joins the queue and the next one is
// opened. The queue is thus in the order the clients connected, and a client
// that comes while another is served connects at once and waits its turn
// with its bytes in its own instance, as behind a socket's listener. With
// kMostWaiting clients waiting no instance is open: the next one is told
// the pipe is busy and waits for it (WaitNamedPipe) within its own limit.
//
// The handles are overlapped so that every wait can be woken: by shutDown,
// by stopReading (reads only) and by letClientGo.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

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
// The most a read takes from the client at once. Every byte taken is
// handled and answered before a stop may save, and under Wine each answer
// costs a round trip to its server (about 0.1 ms): a client that streams
// far ahead of its answers would otherwise hand over 64 KiB, some seconds
// of answers, with every read.
constexpr DWORD kLargestRead = 4096;
// Clients that may wait their turn, as many as a socket's listener queues;
// with the one served and the one instance open for the next client.
constexpr int kMostWaiting = 64;
constexpr DWORD kMostInstances = kMostWaiting + 2;
// After an instance could not be made or connected: the pause before the
// next try, so that a lasting failure does not spin.
constexpr DWORD kRetryPauseMs = 20;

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
  ThisUserOnly(const ThisUserOnly &) = delete;
  ThisUserOnly &operator=(const ThisUserOnly &) = delete;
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

// Makes the instances of one pipe, all with the same settings.
class InstanceMaker {
 public:
  explicit InstanceMaker(std::wstring address) : m_address(std::move(address)) {}
  bool ready() { return m_security.attributes() != nullptr; }
  // The first instance fails while another process holds the name.
  HANDLE make(bool first) {
    return CreateNamedPipeW(m_address.c_str(),
                            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                            kMostInstances, kBufferSize, kBufferSize, 0, m_security.attributes());
  }

 private:
  const std::wstring m_address;
  ThisUserOnly m_security;
};

// The events a pipe waits on, each made by CreateEvent (manual reset).
struct PipeEvents {
  HANDLE shut = nullptr;     // shutDown was called
  HANDLE stop = nullptr;     // stopReading was called
  HANDLE letGo = nullptr;    // letClientGo was called
  HANDLE read = nullptr;     // the served client's read
  HANDLE write = nullptr;    // the served client's write
  HANDLE connect = nullptr;  // the listener's ConnectNamedPipe

  bool make() {
    for (HANDLE *event : all()) *event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (HANDLE *event : all()) {
      if (*event == nullptr) return false;
    }
    return true;
  }
  void close() {
    for (HANDLE *event : all()) {
      if (*event != nullptr) CloseHandle(*event);
      *event = nullptr;
    }
  }

 private:
  std::vector<HANDLE *> all() { return {&shut, &stop, &letGo, &read, &write, &connect}; }
};

class NamedPipe final : public LocalPipe {
 public:
  NamedPipe(std::unique_ptr<InstanceMaker> maker, HANDLE first, PipeEvents events)
      : m_maker(std::move(maker)), m_events(events), m_ahead(kLargestRead) {
    m_listener = std::thread([this, first] { listen(first); });
  }

  ~NamedPipe() override {
    shutDown();
    m_events.close();
  }

  long read(std::uint8_t *buffer, std::size_t size) override {
    Call call(*this);
    if (!call.entered() || m_noInput.load() || !takeClient(0)) return -1;
    if (m_aheadBegin == m_aheadEnd && readAhead(INFINITE) != kBytes) return -1;
    // Bytes that came as the reading stopped belong to no answer.
    if (m_noInput.load()) return -1;
    const std::size_t count = std::min(size, m_aheadEnd - m_aheadBegin);
    std::memcpy(buffer, m_ahead.data() + m_aheadBegin, count);
    m_aheadBegin += count;
    return static_cast<long>(count);
  }

  bool write(const void *data, std::size_t size) override {
    Call call(*this);
    if (!call.entered() || !takeClient(0)) return false;
    auto *bytes = static_cast<std::uint8_t *>(const_cast<void *>(data));
    while (size > 0) {
      DWORD sent = 0;
      const DWORD chunk = static_cast<DWORD>(size > kLargestTransfer ? kLargestTransfer : size);
      if (!writeSome(bytes, chunk, &sent)) return false;
      bytes += sent;
      size -= sent;
    }
    return true;
  }

  // A client that left without a word is only seen by a read or a write;
  // the look at the pipe finds it here too, unless it left bytes to read.
  bool waitForClient(std::chrono::milliseconds limit) override {
    Call call(*this);
    if (!call.entered() || m_noInput.load() || !takeClient(toWaitLimit(limit))) return false;
    if (m_aheadBegin != m_aheadEnd) return true;
    if (m_readPending) return readAhead(0) != kEnded;
    DWORD available = 0;
    if (PeekNamedPipe(m_served, nullptr, 0, nullptr, &available, nullptr)) return true;
    return failed(GetLastError());
  }

  bool clientGone() const override { return m_state.load() == kGone; }

  // Waits with a read of the client's next bytes, which the next read hands
  // out. A read still pending when the time is up stays pending.
  bool waitForBytes(std::chrono::milliseconds limit) override {
    Call call(*this);
    if (!call.entered() || m_noInput.load() || m_state.load() != kConnected || m_aheadBegin != m_aheadEnd) {
      return true;
    }
    return readAhead(toWaitLimit(limit)) != kSilent;
  }

  bool othersWaiting() const override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_waiting.empty();
  }

  // Any thread. Carried out by the serving thread at its next step, or at
  // once when it is inside a read, write or wait (which are woken for it):
  // the client's instance is closed, so the client reads what it was sent
  // and then finds its connection ended.
  void letClientGo() override {
    if (m_state.load() != kConnected) return;
    m_letGo.store(true);
    SetEvent(m_events.letGo);
  }

  // Same thread as the reads: the instance of the client that has gone is
  // closed, and the next waitForClient takes the next client in the queue.
  void nextClient() override {
    Call call(*this);
    if (!call.entered() || m_state.load() != kGone) return;
    dropServed();
    int expected = kGone;
    m_state.compare_exchange_strong(expected, kListening);
  }

  // Any thread. A read or wait in progress is woken and its read cancelled;
  // the served client's instance stays open, so it can still be answered,
  // and sees its connection end only at shutDown.
  void stopReading() override {
    m_noInput.store(true);
    SetEvent(m_events.stop);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
  }

  // Wakes every call in progress, waits until they and the listener have
  // left, then closes every instance: on Windows the name goes free only
  // with the last handle.
  void shutDown() override {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (m_shut) return;
      m_shut = true;
      m_state.store(kShut);
      SetEvent(m_events.shut);
      m_changed.notify_all();
      m_changed.wait(lock, [this] { return m_calls == 0; });
    }
    m_listener.join();
    // Closed, not disconnected: the clients may still read what was sent.
    for (HANDLE waiting : m_waiting) CloseHandle(waiting);
    m_waiting.clear();
    dropServed();
  }

 private:
  enum State { kListening, kConnected, kGone, kShut };
  enum ReadOutcome { kBytes, kSilent, kEnded };

  // Keeps the handles open while a call uses them.
  class Call {
   public:
    explicit Call(NamedPipe &pipe) : m_owner(pipe) {
      std::lock_guard<std::mutex> lock(m_owner.m_mutex);
      m_entered = !m_owner.m_shut;
      if (m_entered) ++m_owner.m_calls;
    }
    ~Call() {
      if (!m_entered) return;
      std::lock_guard<std::mutex> lock(m_owner.m_mutex);
      if (--m_owner.m_calls == 0) m_owner.m_changed.notify_all();
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;
    bool entered() const { return m_entered; }

   private:
    NamedPipe &m_owner;
    bool m_entered = false;
  };

  static DWORD toWaitLimit(std::chrono::milliseconds limit) {
    return static_cast<DWORD>(std::clamp<long long>(limit.count(), 0, INFINITE - 1));
  }

  // The listener thread: one instance open for the next client at a time.
  void listen(HANDLE instance) {
    for (;;) {
      if (instance == INVALID_HANDLE_VALUE) {
        {
          std::unique_lock<std::mutex> lock(m_mutex);
          m_changed.wait(lock, [this] { return m_shut || m_instances < static_cast<int>(kMostInstances); });
          if (m_shut) return;
          ++m_instances;
        }
        instance = m_maker->make(false);
        if (instance == INVALID_HANDLE_VALUE) {
          release();
          if (WaitForSingleObject(m_events.shut, kRetryPauseMs) == WAIT_OBJECT_0) return;
          continue;
        }
      }
      const int outcome = awaitClient(instance);
      if (outcome == kConnected) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_shut) {
          m_waiting.push_back(instance);
          m_changed.notify_all();
          instance = INVALID_HANDLE_VALUE;
          continue;
        }
      }
      CloseHandle(instance);
      instance = INVALID_HANDLE_VALUE;
      release();
      if (outcome == kShut || WaitForSingleObject(m_events.shut, kRetryPauseMs) == WAIT_OBJECT_0) return;
    }
  }

  // Waits for a client to open the instance: kConnected, kShut, or kGone
  // when the instance failed.
  int awaitClient(HANDLE instance) {
    OVERLAPPED connect{};
    connect.hEvent = m_events.connect;
    if (ConnectNamedPipe(instance, &connect)) return kConnected;
    DWORD failure = GetLastError();
    if (failure == ERROR_PIPE_CONNECTED) return kConnected;
    // Came and went before we looked: what it sent is still to be read,
    // and the read after it finds the client gone.
    if (failure == ERROR_NO_DATA) return kConnected;
    if (failure != ERROR_IO_PENDING) return kGone;
    const HANDLE events[2] = {m_events.connect, m_events.shut};
    const bool shut = WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0;
    if (shut) CancelIoEx(instance, &connect);
    DWORD ignored = 0;
    // Waits for a cancel to take effect: connect lives on this stack.
    if (GetOverlappedResult(instance, &connect, &ignored, TRUE)) return kConnected;
    failure = GetLastError();
    if (failure == ERROR_NO_DATA) return kConnected;
    return shut ? kShut : kGone;
  }

  void release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_instances;
    m_changed.notify_all();
  }

  // Takes the next client in the queue, waiting up to limit (0: only
  // looks) for one to come.
  bool takeClient(DWORD limit) {
    honourLetGo();
    const int state = m_state.load();
    if (state == kConnected) return true;
    if (state != kListening || m_noInput.load()) return false;
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto ready = [this] { return !m_waiting.empty() || m_shut || m_noInput.load(); };
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(limit), ready)) return false;
    if (m_shut || m_noInput.load() || m_waiting.empty()) return false;
    m_served = m_waiting.front();
    m_waiting.pop_front();
    m_aheadBegin = m_aheadEnd = 0;
    m_letGo.store(false);
    ResetEvent(m_events.letGo);
    int expected = kListening;
    return m_state.compare_exchange_strong(expected, kConnected);
  }

  // The serving thread's side of letClientGo.
  void honourLetGo() {
    if (!m_letGo.exchange(false)) return;
    ResetEvent(m_events.letGo);
    int expected = kConnected;
    if (m_state.compare_exchange_strong(expected, kGone)) dropServed();
  }

  // One read of the served client's bytes into the buffer ahead, started
  // unless one is pending, waited for up to limit.
  ReadOutcome readAhead(DWORD limit) {
    if (!m_readPending) {
      m_read = {};
      m_read.hEvent = m_events.read;
      if (!ReadFile(m_served, m_ahead.data(), kLargestRead, nullptr, &m_read) &&
          GetLastError() != ERROR_IO_PENDING) {
        failed(GetLastError());
        return kEnded;
      }
      m_readPending = true;
    }
    const HANDLE events[4] = {m_events.read, m_events.shut, m_events.stop, m_events.letGo};
    const DWORD woken = WaitForMultipleObjects(4, events, FALSE, limit);
    if (woken == WAIT_TIMEOUT) return kSilent;
    if (woken != WAIT_OBJECT_0) {
      cancelRead();
      honourLetGo();
      return kEnded;
    }
    DWORD got = 0;
    m_readPending = false;
    if (!GetOverlappedResult(m_served, &m_read, &got, FALSE)) {
      failed(GetLastError());
      return kEnded;
    }
    m_aheadBegin = 0;
    m_aheadEnd = got;
    return kBytes;
  }

  // Ends a pending read; bytes it took meanwhile stay ahead.
  void cancelRead() {
    if (!m_readPending) return;
    CancelIoEx(m_served, &m_read);
    DWORD got = 0;
    // Waits for the cancel to take effect: the kernel writes to m_read.
    if (GetOverlappedResult(m_served, &m_read, &got, TRUE)) {
      m_aheadBegin = 0;
      m_aheadEnd = got;
    }
    m_readPending = false;
  }

  // One overlapped write that shutDown and letClientGo can wake; false when
  // it failed, after noting a client that has gone.
  bool writeSome(std::uint8_t *bytes, DWORD size, DWORD *moved) {
    honourLetGo();
    if (m_state.load() != kConnected) return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = m_events.write;
    const BOOL finished = WriteFile(m_served, bytes, size, nullptr, &overlapped);
    if (!finished && GetLastError() != ERROR_IO_PENDING) return failed(GetLastError());
    bool woken = false;
    if (!finished) {
      const HANDLE events[3] = {m_events.write, m_events.shut, m_events.letGo};
      woken = WaitForMultipleObjects(3, events, FALSE, INFINITE) != WAIT_OBJECT_0;
      if (woken) CancelIoEx(m_served, &overlapped);
    }
    // Waits for a cancel to take effect: overlapped lives on this stack.
    const bool wrote = GetOverlappedResult(m_served, &overlapped, moved, TRUE) != 0;
    const DWORD failure = GetLastError();
    if (woken) honourLetGo();
    if (!wrote) return failed(failure);
    return true;
  }

  bool failed(DWORD code) {
    if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED) {
      int expected = kConnected;
      m_state.compare_exchange_strong(expected, kGone);
    }
    return false;
  }

  // Closes the served client's instance (closed, not disconnected: the
  // client may still read what was sent) and frees its place.
  void dropServed() {
    if (m_served == INVALID_HANDLE_VALUE) return;
    cancelRead();
    CloseHandle(m_served);
    m_served = INVALID_HANDLE_VALUE;
    m_aheadBegin = m_aheadEnd = 0;
    release();
  }

  const std::unique_ptr<InstanceMaker> m_maker;
  PipeEvents m_events;
  std::thread m_listener;

  // The served client's instance and its reading: the serving thread's.
  HANDLE m_served = INVALID_HANDLE_VALUE;
  OVERLAPPED m_read{};
  bool m_readPending = false;
  std::vector<std::uint8_t> m_ahead;  // bytes read, not yet handed out
  std::size_t m_aheadBegin = 0;
  std::size_t m_aheadEnd = 0;

  std::atomic<int> m_state{kListening};
  std::atomic<bool> m_noInput{false};  // stopReading was called
  std::atomic<bool> m_letGo{false};    // letClientGo was called

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<HANDLE> m_waiting;  // guarded by m_mutex: connected, in turn
  int m_instances = 1;           // guarded by m_mutex: open, the listener's included
  int m_calls = 0;               // guarded by m_mutex
  bool m_shut = false;           // guarded by m_mutex
};

// Pipe names live in one flat namespace; a "directory" is a prefix in it.
bool inPipeNamespace(const std::string &dir) {
  const std::string prefix = std::string(kPipeNamespace) + "\\";
  return dir == kPipeNamespace || (dir.size() > prefix.size() && dir.compare(0, prefix.size(), prefix) == 0);
}

}  // namespace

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
  auto maker = std::make_unique<InstanceMaker>(Widen(address));
  if (!maker->ready()) return fail(systemError("security descriptor for " + address));
  const HANDLE first = maker->make(true);
  if (first == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY) {
      return fail(address + ": in use by another simulator (error " + std::to_string(code) + ")");
    }
    return fail(systemError(address, code));
  }
  // Wine lets the first-instance flag pass while the name is held: an
  // instance beside ours is another process's pipe of the same name.
  DWORD instances = 0;
  if (GetNamedPipeHandleStateW(first, nullptr, &instances, nullptr, nullptr, nullptr, 0) && instances > 1) {
    CloseHandle(first);
    return fail(address + ": in use by another simulator (" + std::to_string(instances - 1) + " instances open)");
  }
  PipeEvents events;
  if (!events.make()) {
    const std::string why = systemError("CreateEvent");
    events.close();
    CloseHandle(first);
    return fail(why);
  }
  return std::make_unique<NamedPipe>(std::move(maker), first, events);
}
