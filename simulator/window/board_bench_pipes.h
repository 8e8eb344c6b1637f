// The test-bench input pipes of the window on the board: the pipe chosen in
// the menus (1-5), served by a thread of its own that hands the client's
// bytes to the board thread, as the simulator serves them. From the menu,
// one client per choice: once it has gone the pipe is closed and finished()
// says so. Started for a test system (clientsInTurn), it serves one client
// after another on the same socket, so clients queued meanwhile are served
// in turn.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "offer_backoff.h"
#include "pipe.h"

// Bytes from the client of one pipe, with the pipe that answers go to.
struct BenchChunk {
  std::shared_ptr<LocalPipe> pipe;
  std::vector<uint8_t> bytes;
  // False once the window has chosen another pipe (or none) since: the
  // client these bytes came from is no longer served.
  std::function<bool()> current;
  // Which client of the pipe: a new number, a new client (its requests
  // start afresh).
  uint64_t client = 0;
};

class BoardBenchPipes {
 public:
  // deliver is called on the pipes' thread, for every block of bytes read.
  explicit BoardBenchPipes(std::function<void(BenchChunk)> deliver, bool clientsInTurn = false);
  ~BoardBenchPipes();
  BoardBenchPipes(const BoardBenchPipes &) = delete;
  BoardBenchPipes &operator=(const BoardBenchPipes &) = delete;

  // Opens input pipe n (1-5), closing the current one first. False, with
  // the reason, when it cannot be had now; the thread then keeps offering it.
  bool select(int n, std::string *error);
  void close();
  // Takes no more input (a stop): the client stays connected until close(),
  // after the state is saved, and no further client is taken.
  void stopReading();
  // True when the current pipe had a client that has gone since.
  bool finished() const;

 private:
  struct Current {
    std::shared_ptr<LocalPipe> pipe;
    uint64_t generation;
    int wanted;
  };
  void run();
  bool waitForWork(Current *current);
  void offerAgain(const Current &current, std::string &lastFailure);
  void serve(const Current &current, std::vector<uint8_t> &block);
  void clientLeft(uint64_t generation);
  void replace(std::shared_ptr<LocalPipe> pipe, int wanted);
  bool isCurrent(uint64_t generation) const;

  std::function<void(BenchChunk)> m_deliver;
  const bool m_clientsInTurn;
  uint64_t m_client = 0;  // the pipes' thread only
  OfferBackoff m_backoff;  // the pipes' thread only
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::shared_ptr<LocalPipe> m_pipe;  // guarded by m_mutex, as the rest
  int m_wanted = 0;                   // the pipe chosen, 0 for none
  bool m_finished = false;            // its one client has gone
  uint64_t m_generation = 0;          // bumped on every change of pipe
  bool m_stop = false;
  bool m_inputStopped = false;        // stopReading was called; until the next choice
  std::thread m_thread;
};
