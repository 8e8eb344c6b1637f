#include "board_bench_pipes.h"

#include <chrono>
#include <cstdio>

#include "test_bench_protocol.h"

namespace {
constexpr auto kClientLook = std::chrono::milliseconds(50);
constexpr std::size_t kReadBlock = 4096;

void say(const std::string &text) { std::fprintf(stderr, "Tallix_c: %s\n", text.c_str()); }
}  // namespace

BoardBenchPipes::BoardBenchPipes(std::function<void(BenchChunk)> deliver, bool clientsInTurn)
    : m_deliver(std::move(deliver)), m_clientsInTurn(clientsInTurn), m_thread([this] { run(); }) {}

BoardBenchPipes::~BoardBenchPipes() {
  std::shared_ptr<LocalPipe> pipe;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    pipe = m_pipe;
  }
  if (pipe) pipe->shutDown();
  m_changed.notify_all();
  m_thread.join();
}

void BoardBenchPipes::replace(std::shared_ptr<LocalPipe> pipe, int wanted) {
  std::shared_ptr<LocalPipe> old;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    old = std::move(m_pipe);
    m_pipe = std::move(pipe);
    m_wanted = wanted;
    m_finished = false;
    m_inputStopped = false;
    ++m_generation;
  }
  // Wakes the thread's wait or read on it, and frees the name.
  if (old) old->shutDown();
  m_changed.notify_all();
}

bool BoardBenchPipes::select(int n, std::string *error) {
  const std::string name = TestBenchInputName(n);
  if (name.empty()) {
    *error = "no test-bench input pipe " + std::to_string(n) + " (there are 1 to 5)";
    return false;
  }
  // The old pipe goes first: it holds the name the new one may need.
  replace(nullptr, 0);
  std::unique_ptr<LocalPipe> pipe = CreateLocalPipe(name, error);
  const bool opened = pipe != nullptr;
  replace(std::shared_ptr<LocalPipe>(std::move(pipe)), n);
  if (opened) say("input pipe " + std::to_string(n) + " at " + LocalPipeAddress(name));
  return opened;
}

void BoardBenchPipes::close() { replace(nullptr, 0); }

void BoardBenchPipes::stopReading() {
  std::shared_ptr<LocalPipe> pipe;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputStopped = true;
    pipe = m_pipe;
  }
  if (pipe) pipe->stopReading();
  m_changed.notify_all();
}

bool BoardBenchPipes::finished() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_finished;
}

bool BoardBenchPipes::isCurrent(uint64_t generation) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_generation == generation && !m_stop;
}

// Sleeps until there is a pipe to serve or to offer; false on stop.
bool BoardBenchPipes::waitForWork(Current *current) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait(lock, [this] { return m_stop || (m_wanted != 0 && !m_finished && !m_inputStopped); });
  if (m_stop) return false;
  *current = {m_pipe, m_generation, m_wanted};
  return true;
}

// The chosen pipe could not be had (or was lost): try again now and then.
void BoardBenchPipes::offerAgain(const Current &current, std::string &lastFailure) {
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, m_backoff.next(), [&] { return m_stop || m_generation != current.generation; });
    if (m_stop || m_generation != current.generation) return;
  }
  const std::string name = TestBenchInputName(current.wanted);
  std::string error;
  std::unique_ptr<LocalPipe> pipe = CreateLocalPipe(name, &error);
  if (!pipe) {
    if (error != lastFailure) say("input pipe " + std::to_string(current.wanted) + " cannot be offered, trying again: " + error);
    lastFailure = error;
    return;
  }
  lastFailure.clear();
  m_backoff.reset();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_generation != current.generation) return;  // chosen anew meanwhile: that one stands
  m_pipe = std::move(pipe);
  ++m_generation;
  say("input pipe " + std::to_string(current.wanted) + " offered again at " + LocalPipeAddress(name));
}

// The pipe has served its one client: it goes, so that later clients find
// no pipe rather than a queue nobody serves.
void BoardBenchPipes::clientLeft(uint64_t generation) {
  std::shared_ptr<LocalPipe> finished;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_generation != generation) return;
    m_finished = true;
    finished = std::move(m_pipe);
  }
  finished->shutDown();
}

void BoardBenchPipes::serve(const Current &current, std::vector<uint8_t> &block) {
  LocalPipe &pipe = *current.pipe;
  const auto left = [&] {
    {
      // After a stop the connection stays until the state is saved.
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_inputStopped) return;
    }
    ++m_client;
    if (!m_clientsInTurn) {
      clientLeft(current.generation);
      return;
    }
    // Served in turn: the next waiting client is taken by the next wait.
    pipe.nextClient();
  };
  if (!pipe.waitForClient(kClientLook)) {
    if (pipe.clientGone()) {
      left();
    } else if (!pipe.reachable() && isCurrent(current.generation)) {
      say("input pipe " + std::to_string(current.wanted) + " can no longer be reached; offering it again");
      replace(nullptr, current.wanted);
    }
    return;
  }
  const long got = pipe.read(block.data(), block.size());
  if (got < 0) {
    if (pipe.clientGone()) left();
    return;
  }
  if (got == 0) return;
  const uint64_t generation = current.generation;
  m_deliver({current.pipe, std::vector<uint8_t>(block.begin(), block.begin() + got),
             [this, generation] { return isCurrent(generation); }, m_client});
}

void BoardBenchPipes::run() {
  std::vector<uint8_t> block(kReadBlock);
  std::string lastFailure;
  Current current;
  while (waitForWork(&current)) {
    if (current.pipe) {
      serve(current, block);
    } else {
      offerAgain(current, lastFailure);
    }
  }
}
