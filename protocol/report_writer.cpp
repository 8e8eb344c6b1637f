#include "report_writer.h"

#include <algorithm>
#include <thread>


ReportWriter::ReportWriter(std::unique_ptr<LocalPipe> pipe, std::string name, bool clientsInTurn,
                           std::function<void(const std::string &line)> log)
    : m_pipe(std::move(pipe)), m_name(std::move(name)), m_clientsInTurn(clientsInTurn), m_log(std::move(log)) {
  std::thread([this] { run(); }).detach();
}

void ReportWriter::say(const std::string &line) const {
  if (m_log) m_log(line);
}

void ReportWriter::send(std::string report) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queuedBytes + report.size() > kQueueLimit) {
      ++m_dropped;
      return;
    }
    m_queuedBytes += report.size();
    m_queue.push_back(std::move(report));
  }
  m_queued.notify_one();
}

std::uint64_t ReportWriter::dropped() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_dropped;
}

void ReportWriter::run() {
  for (;;) {
    std::string report;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (!m_queued.wait_for(lock, kIdleLook, [this] { return !m_queue.empty(); })) {
        lock.unlock();
        offerAgainIfLost();
        letLeaverGo();
        continue;
      }
      report = std::move(m_queue.front());
      m_queue.pop_front();
      m_queuedBytes -= report.size();
    }
    deliver(report);
  }
}

// With no client connected the report is lost, as a write to an unconnected
// pipe would be. A watcher that left since the last report is only noticed
// now: the report then goes to the next one waiting, if any.
void ReportWriter::deliver(const std::string &report) {
  offerAgainIfLost();
  while (m_pipe && m_pipe->waitForClient(std::chrono::milliseconds(0))) {
    if (m_pipe->write(report.data(), report.size())) return;
    if (!m_clientsInTurn || !m_pipe->clientGone()) return;
    m_pipe->nextClient();
  }
}

// A pipe that queues no waiting clients (Windows) is held by a watcher that
// left until somebody looks: looking while no report is due lets the next
// watcher in now rather than at the next report.
void ReportWriter::letLeaverGo() {
  if (m_pipe && m_clientsInTurn && !m_pipe->waitForClient(std::chrono::milliseconds(0)) && m_pipe->clientGone()) {
    m_pipe->nextClient();
  }
}

// The pipe's name no longer leads to it: watchers would find nothing until
// the program restarts. It is made again, at once and then less and less
// often while that fails, as the input pipe is.
void ReportWriter::offerAgainIfLost() {
  const auto now = std::chrono::steady_clock::now();
  if (m_pipe) {
    if (m_pipe->reachable()) return;
    say("output pipe at " + LocalPipeAddress(m_name) +
              " can no longer be reached (its socket or directory was removed); offering it again");
    m_pipe->shutDown();
    m_pipe.reset();
    m_nextOffer = now;
  }
  if (now < m_nextOffer) return;
  std::string error;
  std::unique_ptr<LocalPipe> pipe = CreateLocalPipe(m_name, &error);
  if (!pipe) {
    if (error != m_lastFailure) say("output pipe cannot be offered, trying again: " + error);
    m_lastFailure = error;
    m_nextOffer = now + m_backoff.next();
    return;
  }
  m_pipe = std::move(pipe);
  m_backoff.reset();
  m_lastFailure.clear();
  say("output pipe offered again at " + LocalPipeAddress(m_name));
}
