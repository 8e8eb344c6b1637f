#include "input_pipe_server.h"

#include <algorithm>
#include <vector>

#include "pipe_client.h"
#include "test_bench_protocol.h"

ServedClient::ServedClient(BenchBackend &backend, std::shared_ptr<LocalPipe> pipe, std::uint64_t generation,
                           std::shared_ptr<const std::atomic<std::uint64_t>> now, std::uint64_t number,
                           std::function<void(int)> cutOff, std::shared_ptr<std::atomic<std::uint64_t>> handled)
    : m_pipe(std::move(pipe)),
      m_answers(*m_pipe),
      m_requests(backend),
      m_generation(generation),
      m_now(std::move(now)),
      m_number(number),
      m_cutOff(std::move(cutOff)),
      m_handled(std::move(handled)) {}

ServedClient::~ServedClient() {
  if (const int missing = m_requests.unfinishedWaitBytes(); missing > 0 && m_cutOff) m_cutOff(missing);
}

InputPipeServer::InputPipeServer(BenchBackend &backend, Settings settings)
    : m_backend(backend),
      m_settings(std::move(settings)),
      m_clientIdleMs(m_settings.clientIdle.count()),
      m_generation(std::make_shared<std::atomic<std::uint64_t>>(1)),
      m_handled(std::make_shared<std::atomic<std::uint64_t>>(0)),
      m_thread([this] { run(); }) {}

InputPipeServer::~InputPipeServer() {
  std::shared_ptr<LocalPipe> pipe;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ending = true;
    pipe = std::move(m_pipe);
    m_generation->fetch_add(1);
  }
  if (pipe) pipe->shutDown();
  m_changed.notify_all();
  m_thread.join();
}

void InputPipeServer::say(const std::string &line) const {
  if (m_settings.log) m_settings.log(line);
}

std::string InputPipeServer::pipeName(int n) const { return "input pipe " + std::to_string(n); }

InputPipeServer::Current InputPipeServer::current() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return {m_pipe, m_generation->load(), m_wanted, m_finished, m_stopped, m_ending};
}

void InputPipeServer::replace(std::shared_ptr<LocalPipe> pipe, int wanted) {
  std::shared_ptr<LocalPipe> old;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    old = std::move(m_pipe);
    m_pipe = std::move(pipe);
    m_wanted = wanted;
    m_finished = false;
    m_stopped = false;
    m_generation->fetch_add(1);
  }
  // Wakes the thread's wait or read on it, and frees the name.
  if (old) old->shutDown();
  m_changed.notify_all();
}

bool InputPipeServer::select(int n, std::string *why) {
  const std::string name = TestBenchInputName(n);
  std::string reason;
  if (name.empty()) {
    reason = "no test-bench input pipe " + std::to_string(n) + " (there are " + TestBenchInputRange() + ")";
    if (why != nullptr) *why = reason;
    return false;
  }
  // The old pipe goes first: it holds the name the new one may need.
  replace(nullptr, 0);
  std::unique_ptr<LocalPipe> pipe = CreateLocalPipe(name, &reason);
  // One that cannot be had now is offered by the thread until it can.
  const bool opened = pipe != nullptr;
  replace(std::shared_ptr<LocalPipe>(std::move(pipe)), n);
  if (!opened && why != nullptr) *why = reason;
  return opened;
}

void InputPipeServer::close() { replace(nullptr, 0); }

bool InputPipeServer::stopReading(std::chrono::milliseconds limit) {
  std::shared_ptr<LocalPipe> pipe;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    pipe = m_pipe;
  }
  m_changed.notify_all();
  if (pipe) pipe->stopReading();
  std::unique_lock<std::mutex> lock(m_mutex);
  const auto idle = [this] { return !m_busy; };
  const auto end = std::chrono::steady_clock::now() + limit;
  // While bytes are still being handled (their answers read) the client
  // keeps its connection; a client that reads none of its answers holds the
  // handling in a write, and once a grace passes with no byte handled it is
  // let go.
  for (std::uint64_t seen = m_handled->load();;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (m_idle.wait_for(lock, std::min(left, std::chrono::milliseconds(kAnswerGrace)), idle)) return true;
    const std::uint64_t handled = m_handled->load();
    if (handled == seen) break;
    seen = handled;
  }
  lock.unlock();
  if (pipe) pipe->shutDown();
  lock.lock();
  return m_idle.wait_for(lock, limit, idle);
}

bool InputPipeServer::finished() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_finished;
}

void InputPipeServer::pause(std::chrono::milliseconds pause) {
  std::unique_lock<std::mutex> lock(m_mutex);
  const std::uint64_t generation = m_generation->load();
  m_changed.wait_for(lock, pause, [&] { return m_generation->load() != generation || m_stopped || m_ending; });
}

// Sleeps until the pipe changes or the pause is over, giving the idle hook
// its turn at every look.
void InputPipeServer::rest(std::uint64_t generation, std::chrono::milliseconds pause) {
  const auto end = std::chrono::steady_clock::now() + pause;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      const auto left = end - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return;
      const auto step = std::min<std::chrono::steady_clock::duration>(left, m_settings.look);
      if (m_changed.wait_for(lock, step, [&] { return m_generation->load() != generation || m_ending; })) return;
    }
    callIdle();
  }
}

// Changes the pipe if nobody else has since current was taken.
bool InputPipeServer::changeInputFrom(const Current &current, std::shared_ptr<LocalPipe> pipe) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_generation->load() != current.generation || m_ending) return false;
    // A stop that came meanwhile holds for the new pipe too.
    if (pipe && m_stopped) pipe->stopReading();
    m_pipe = std::move(pipe);
    m_generation->fetch_add(1);
  }
  m_changed.notify_all();
  return true;
}

// The chosen pipe is not open: create it (its directory too, with the same
// checks as at start). Says when it fails, once per reason, and when it
// works again.
void InputPipeServer::offerAgain(const Current &current) {
  const std::string name = TestBenchInputName(current.wanted);
  std::string error;
  std::unique_ptr<LocalPipe> pipe = CreateLocalPipe(name, &error);
  if (!pipe) {
    if (error != m_lastFailure) say(pipeName(current.wanted) + " cannot be offered, trying again: " + error);
    m_lastFailure = error;
    rest(current.generation, m_backoff.next());
    return;
  }
  if (changeInputFrom(current, std::shared_ptr<LocalPipe>(std::move(pipe)))) {
    say(pipeName(current.wanted) + " offered again at " + LocalPipeAddress(name) + m_settings.offeredNote);
  }
  m_backoff.reset();
  m_lastFailure.clear();
}

// The pipe's name no longer leads to it: nobody can connect any more.
void InputPipeServer::pipeLost(const Current &current) {
  if (!changeInputFrom(current, nullptr)) return;
  m_client.reset();
  say(pipeName(current.wanted) + " at " + LocalPipeAddress(TestBenchInputName(current.wanted)) +
      " can no longer be reached (its socket or directory was removed); offering it again");
  current.pipe->shutDown();
}

// The client of the current pipe has gone. Serving clients in turn, the
// next one is taken at once; otherwise the pipe has served its one client
// and goes, so that later clients find no pipe rather than a queue nobody
// serves. After a stop the connection stays until the host has saved.
void InputPipeServer::clientLeft(const Current &current) {
  m_client.reset();
  std::shared_ptr<LocalPipe> finished;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped || m_generation->load() != current.generation) return;
    if (m_settings.turns == ClientTurns::OneAfterAnother) {
      current.pipe->nextClient();
      return;
    }
    finished = std::move(m_pipe);
    // Shut under the lock: whoever sees the pipe finished finds its name
    // free, and cannot reach it any more.
    finished->shutDown();
    m_finished = true;
    m_generation->fetch_add(1);
  }
  m_changed.notify_all();
  // Destroying it (once the last holder lets go) also closes the
  // connections that were queued behind the client.
}

// True, with the client let go, when it has sent nothing for the idle
// limit while other clients wait their turn.
bool InputPipeServer::letGoIfSilent(const Current &current) {
  const std::chrono::milliseconds idle(m_clientIdleMs.load());
  if (idle.count() <= 0 || std::chrono::steady_clock::now() - m_lastHeard < idle || !current.pipe->othersWaiting()) {
    return false;
  }
  say(pipeName(current.wanted) + ": a client sent nothing for " + DescribeSeconds(idle) +
      " while others waited; it is let go");
  current.pipe->letClientGo();
  return true;
}

bool InputPipeServer::beginBusy(const std::uint64_t *generation) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_stopped || m_ending || (generation != nullptr && m_generation->load() != *generation)) return false;
  m_busy = true;
  return true;
}

void InputPipeServer::endBusy() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_busy = false;
  }
  m_idle.notify_all();
}

// The idle hook counts as handling: a stop waits for it, and none runs after.
void InputPipeServer::callIdle() {
  if (!m_settings.idle || !beginBusy(nullptr)) return;
  m_settings.idle();
  endBusy();
}

void InputPipeServer::serve(const Current &current) {
  LocalPipe &pipe = *current.pipe;
  if (!pipe.waitForClient(m_settings.look)) {
    callIdle();
    if (pipe.clientGone()) {
      clientLeft(current);
    } else if (!pipe.reachable()) {
      pipeLost(current);
    }
    return;
  }
  if (!m_client) {
    // The parse state is the client's own: a request it cut off ends with it.
    const auto log = m_settings.log;
    const auto cutOff = m_settings.cutOff;
    m_client = std::shared_ptr<ServedClient>(
        new ServedClient(m_backend, current.pipe, current.generation, m_generation, ++m_clients, [log, cutOff](int missing) {
          if (log) {
            log("a client left within a wait request (" + std::to_string(missing) + " of its " +
                std::to_string(kWaitCountBytes) + " count bytes missing); the request is dropped");
          }
          if (cutOff) cutOff(missing);
        }, m_handled));
    m_lastHeard = std::chrono::steady_clock::now();
  }
  if (!pipe.waitForBytes(m_settings.look)) {
    callIdle();
    letGoIfSilent(current);  // the next read then sees the end
    return;
  }
  m_block.resize(m_settings.readBlock);
  const long got = pipe.read(m_block.data(), m_block.size());
  if (got < 0) {
    if (pipe.clientGone()) clientLeft(current);
    return;
  }
  if (got == 0) {
    if (m_settings.emptyRead) m_settings.emptyRead();
    return;
  }
  if (!beginBusy(&current.generation)) return;
  if (m_settings.bytes) m_settings.bytes(m_client, m_block.data(), static_cast<std::size_t>(got));
  endBusy();
  m_lastHeard = std::chrono::steady_clock::now();
}

// The thread holds its own reference to the pipe it reads, so a pipe that
// another thread replaces meanwhile is shut down (which wakes the read)
// but not destroyed under it.
void InputPipeServer::run() {
  for (;;) {
    const Current now = current();
    if (now.ending) break;
    if (m_client && m_client->m_generation != now.generation && !now.stopped) m_client.reset();
    if (now.stopped || now.finished || (!now.pipe && now.wanted == 0)) {
      rest(now.generation, m_settings.look);
      continue;
    }
    if (!now.pipe) {
      offerAgain(now);
      continue;
    }
    serve(now);
  }
  m_client.reset();
}
