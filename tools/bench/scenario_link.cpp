/*
 * Carries a scenario's keys, display queries and waits over one connected BenchClient.
 * PipeLink::open makes the connection and hands it to the client, to which the other methods pass
 * their work. A wait is either slept here or sent to the board as key bytes, and then its answer
 * comes late. AnswerTimeout works out a limit that allows for this.
 */
#include "scenario_link.h"

#include <algorithm>

#include "bench_client.h"
#include "scenario_interrupt.h"
#include "test_bench_protocol.h"

std::unique_ptr<PipeLink> PipeLink::open(const std::string &address, std::chrono::milliseconds connectTimeout,
                                         std::chrono::milliseconds answerTimeout, WaitStyle wait, std::string *error) {
  auto connection = ConnectPipe(address, connectTimeout, error);
  if (!connection) return nullptr;
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<PipeLink>(
      new PipeLink(std::make_unique<BenchClient>(std::move(connection), answerTimeout), wait));
}

PipeLink::PipeLink(std::unique_ptr<BenchClient> client, WaitStyle wait) : m_client(std::move(client)), m_wait(wait) {}

// Defined here because the header only declares BenchClient, and deleting it needs the complete
// type.
PipeLink::~PipeLink() = default;

bool PipeLink::keys(const std::vector<std::uint8_t> &codes, std::string *error) { return m_client->keys(codes, error); }

bool PipeLink::lcd(std::string *dump, std::string *error) { return m_client->lcd(dump, error); }

bool PipeLink::wait(std::uint32_t milliseconds, std::string *error) {
  if (m_wait == WaitStyle::WallClock) {
    if (SleepUnlessInterrupted(std::chrono::milliseconds(milliseconds))) return true;
    *error = "interrupted";
    return false;
  }
  // The board answers the text query that keys() sends after it only once
  // the virtual time has passed.
  const std::string request = EncodeWaitRequest(milliseconds);
  return m_client->keys(std::vector<std::uint8_t>(request.begin(), request.end()), error);
}

bool PipeLink::restartBoard(std::string *error) { return m_client->keys({kRestartRequest}, error); }

void PipeLink::setAnswerTimeout(std::chrono::milliseconds timeout) { m_client->setTimeout(timeout); }

std::chrono::milliseconds AnswerTimeout(const Scenario &scenario, std::chrono::milliseconds timeout, WaitStyle wait) {
  if (wait == WaitStyle::WallClock) return timeout;
  std::uint32_t longest = 0;
  for (const auto &step : scenario.steps) {
    // The longest wait counts, not the sum, as each wait has its own answer: with 5000 ms and
    // waits of 300 and 2000 ms the board gets 7000 ms.
    if (step.kind == StepKind::Wait) longest = std::max(longest, step.milliseconds);
  }
  return timeout + std::chrono::milliseconds(longest);
}
