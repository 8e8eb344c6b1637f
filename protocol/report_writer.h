// The output pipe's writer, for every host that offers one (the simulator's
// engine, the window on the board): key reports leave the window thread
// through a queue and a thread of their own writes them to the pipe, so a
// client that connects and never reads cannot stall the window. Reports
// are queued whole and dropped whole. A pipe whose name no longer leads to
// it is offered again with the back-off, each step logged.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "offer_backoff.h"
#include "pipe.h"

class ReportWriter {
 public:
  // How far a client may fall behind (beyond what the socket buffers)
  // before new reports are dropped: about 6000 key reports.
  static constexpr std::size_t kQueueLimit = 1 << 20;
  // How often the pipe is looked at while no report is due.
  static constexpr std::chrono::milliseconds kIdleLook{100};

  // clientsInTurn: when a client has gone, the next waiting one gets the
  // reports; otherwise the pipe serves one client for the whole run.
  // name: the pipe's, to offer it again when it is lost (its socket or
  // directory removed). log: where its lines go, without the program's
  // prefix (the writer's thread).
  ReportWriter(std::unique_ptr<LocalPipe> pipe, std::string name, bool clientsInTurn,
               std::function<void(const std::string &line)> log);
  // Window thread. Never blocks on the client.
  void send(std::string report);
  std::uint64_t dropped() const;

 private:
  [[noreturn]] void run();
  void deliver(const std::string &report);
  void letLeaverGo();
  void offerAgainIfLost();
  void say(const std::string &line) const;

  // The writer thread's alone once it runs; null while the pipe is lost.
  std::unique_ptr<LocalPipe> m_pipe;
  const std::string m_name;
  std::chrono::steady_clock::time_point m_nextOffer{};
  OfferBackoff m_backoff;
  std::string m_lastFailure;
  const bool m_clientsInTurn;
  const std::function<void(const std::string &line)> m_log;
  mutable std::mutex m_mutex;
  std::condition_variable m_queued;
  std::deque<std::string> m_queue;  // guarded by m_mutex
  std::size_t m_queuedBytes = 0;    // guarded by m_mutex
  std::uint64_t m_dropped = 0;      // guarded by m_mutex
};
