// The scenario link over a test-bench input pipe.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "scenario_steps.h"

class BenchClient;

enum class WaitStyle {
  WallClock,    // a simulator: sleep
  BoardCommand, // the emulated board: byte 0x57 and 32 bits of milliseconds
};

class PipeLink : public ScenarioLink {
 public:
  // Connects to the input pipe at address within connectTimeout; each
  // answer then may take up to answerTimeout.
  static std::unique_ptr<PipeLink> open(const std::string &address, std::chrono::milliseconds connectTimeout,
                                        std::chrono::milliseconds answerTimeout, WaitStyle wait, std::string *error);
  ~PipeLink() override;
  bool keys(const std::vector<std::uint8_t> &codes, std::string *error) override;
  bool lcd(std::string *dump, std::string *error) override;
  bool wait(std::uint32_t milliseconds, std::string *error) override;
  // The emulated board goes back to the state it started in (byte 0x52),
  // for the next scenario; returns once it has.
  bool restartBoard(std::string *error);
  void setAnswerTimeout(std::chrono::milliseconds timeout);

 private:
  PipeLink(std::unique_ptr<BenchClient> client, WaitStyle wait);
  std::unique_ptr<BenchClient> m_client;
  WaitStyle m_wait;
};

// How long a scenario's answers may take: the time-out for one answer, and
// on the board (where an answer follows a wait) that plus the longest wait.
std::chrono::milliseconds AnswerTimeout(const Scenario &scenario, std::chrono::milliseconds timeout, WaitStyle wait);
