// The server end of the test-bench input pipe, for every host that offers
// it (the simulator's engine, tallix-board, the window on the board): the
// pipe chosen (1-5), its clients taken in turn or one per choice, a lost or
// unobtainable pipe offered again with the back-off, a silent client let go
// while others wait, a stop that takes no more input but keeps the client
// connected until the host has saved, and each client's requests parsed
// afresh. The host supplies what it does with the bytes (on the server's
// thread, or handed on to a thread of its own) and where the log lines go.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "byte_dispatcher.h"
#include "offer_backoff.h"
#include "pipe.h"
#include "pipe_sink.h"

// While other clients wait their turn, a client silent this long is let go.
constexpr std::chrono::milliseconds kDefaultClientIdle{5000};

// How the input pipe takes its clients.
enum class ClientTurns {
  // One client per choice of the pipe: once it has gone the pipe is closed,
  // so later clients find no pipe rather than a queue nobody serves (the
  // menu's way).
  OnePerPipe,
  // One client after another on the same pipe, the next as soon as the last
  // has gone: for a test system without a menu.
  OneAfterAnother,
};

// One client of the input pipe: its connection and the parse state of its
// requests, which start afresh with each client. Held by the server while
// the client is served and by whoever handles its bytes; when the last
// holder lets go, a wait request the client cut off is dropped with a note.
class ServedClient {
 public:
  ~ServedClient();
  ServedClient(const ServedClient &) = delete;
  ServedClient &operator=(const ServedClient &) = delete;

  // The client's next byte as a request, answered on its pipe. False once
  // the backend serves no more.
  bool handle(std::uint8_t byte) {
    const bool serving = m_requests.handle(byte, m_answers);
    m_handled->fetch_add(1);
    return serving;
  }
  // False once its pipe was replaced or closed (or the server has gone):
  // bytes of such a client are dropped.
  bool current() const { return m_now->load() == m_generation; }
  LocalPipe &pipe() { return *m_pipe; }
  AnswerSink &answers() { return m_answers; }
  // Counts the clients of the server from 1: a new number, a new client.
  std::uint64_t number() const { return m_number; }

 private:
  friend class InputPipeServer;
  ServedClient(BenchBackend &backend, std::shared_ptr<LocalPipe> pipe, std::uint64_t generation,
               std::shared_ptr<const std::atomic<std::uint64_t>> now, std::uint64_t number,
               std::function<void(int)> cutOff, std::shared_ptr<std::atomic<std::uint64_t>> handled);

  std::shared_ptr<LocalPipe> m_pipe;
  PipeSink m_answers;
  ByteDispatcher m_requests;
  const std::uint64_t m_generation;
  std::shared_ptr<const std::atomic<std::uint64_t>> m_now;
  const std::uint64_t m_number;
  std::function<void(int)> m_cutOff;
  std::shared_ptr<std::atomic<std::uint64_t>> m_handled;  // the server's count of bytes handled
};

class InputPipeServer {
 public:
  struct Settings {
    ClientTurns turns = ClientTurns::OnePerPipe;
    // One line, without the program's prefix or a newline: the host adds
    // its own. Any thread.
    std::function<void(const std::string &line)> log;
    // The server's thread: bytes read from a client, to be handled in turn
    // (client->handle) here or handed to another thread with client.
    std::function<void(const std::shared_ptr<ServedClient> &client, const std::uint8_t *bytes, std::size_t size)> bytes;
    // The server's thread, between its looks (at most look apart): no byte
    // came. A board paced to the wall clock runs on here.
    std::function<void()> idle;
    // The server's thread: a read that succeeded without a byte.
    std::function<void()> emptyRead;
    // After the log line, on the thread that let go of the client last: a
    // client left within a wait request (missing: its count bytes not sent).
    std::function<void(int missing)> cutOff;
    // How long the server waits for a client, its bytes or a change of pipe
    // before it looks again (at the idle limit, a lost pipe, the idle hook).
    std::chrono::milliseconds look{250};
    std::size_t readBlock = 64 * 1024;
    // Appended to "input pipe N offered again at ADDRESS".
    std::string offeredNote;
    std::chrono::milliseconds clientIdle = kDefaultClientIdle;
  };

  // How long a stop waits for the answers of the bytes already taken to be
  // written before it closes the pipe under a client that reads none of them.
  static constexpr std::chrono::milliseconds kAnswerGrace{1000};

  // Starts the server's thread; no pipe is offered until select.
  InputPipeServer(BenchBackend &backend, Settings settings);
  // Closes the pipe and joins the thread; clients still held elsewhere are
  // no longer current.
  ~InputPipeServer();
  InputPipeServer(const InputPipeServer &) = delete;
  InputPipeServer &operator=(const InputPipeServer &) = delete;

  // Any thread. Opens input pipe n (1-5), closing the current one first.
  // False, with the reason in why, when it cannot be had now: the server
  // then keeps offering it, with a growing pause, as it does for a pipe
  // lost while it runs (its socket or directory removed). An n out of
  // range is refused and nothing is offered.
  bool select(int n, std::string *why);
  // Any thread. Closes the current pipe, if any, and stops offering it.
  void close();
  // Any thread. Takes no more input and returns once the bytes already taken
  // are handled (or handed on): no further byte is read, no next client
  // taken, but the client stays connected until close, after the host has
  // saved, so when it sees its connection end the save is complete, however
  // long the bytes it sent ahead take (within limit). A client that reads
  // none of its answers holds the handling in a write: once kAnswerGrace
  // passes with no byte handled, it is cut off. False when the handling took
  // longer than limit. Until the next select.
  bool stopReading(std::chrono::milliseconds limit);
  // Any thread. While other clients wait their turn, a client that has sent
  // nothing for this long is let go (and the log says so); 0: never. A
  // client alone on the pipe is never let go for its silence.
  void setClientIdle(std::chrono::milliseconds limit) { m_clientIdleMs.store(limit.count()); }
  // True when the pipe (one client per choice) served its client, who has gone.
  bool finished() const;
  // Any thread (a wait request's): sleeps for pause, less when the pipe is
  // closed, replaced or stopped meanwhile.
  void pause(std::chrono::milliseconds pause);

 private:
  struct Current {
    std::shared_ptr<LocalPipe> pipe;
    std::uint64_t generation = 0;
    int wanted = 0;
    bool finished = false;
    bool stopped = false;
    bool ending = false;
  };
  void run();
  Current current() const;
  void rest(std::uint64_t generation, std::chrono::milliseconds pause);
  bool changeInputFrom(const Current &current, std::shared_ptr<LocalPipe> pipe);
  void replace(std::shared_ptr<LocalPipe> pipe, int wanted);
  void offerAgain(const Current &current);
  void pipeLost(const Current &current);
  void clientLeft(const Current &current);
  void serve(const Current &current);
  bool letGoIfSilent(const Current &current);
  bool beginBusy(const std::uint64_t *generation);
  void endBusy();
  void callIdle();
  void say(const std::string &line) const;
  std::string pipeName(int n) const;

  BenchBackend &m_backend;
  const Settings m_settings;
  std::atomic<long long> m_clientIdleMs;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::condition_variable m_idle;
  std::shared_ptr<LocalPipe> m_pipe;  // guarded by m_mutex, as below
  int m_wanted = 0;                   // the pipe chosen, 0 for none
  bool m_finished = false;            // its one client has gone
  bool m_stopped = false;             // stopReading; until the next select
  bool m_ending = false;              // the destructor
  bool m_busy = false;                // the thread is handling bytes (or idling)
  // Bumped on every change of pipe; the clients look at it.
  std::shared_ptr<std::atomic<std::uint64_t>> m_generation;
  // Bytes handled, by whichever thread handles them: a stop tells a client
  // whose answers still go out from one that holds the handling up.
  std::shared_ptr<std::atomic<std::uint64_t>> m_handled;

  // The server's thread only.
  std::shared_ptr<ServedClient> m_client;
  std::chrono::steady_clock::time_point m_lastHeard{};
  std::uint64_t m_clients = 0;
  OfferBackoff m_backoff;
  std::string m_lastFailure;
  std::vector<std::uint8_t> m_block;

  std::thread m_thread;
};
