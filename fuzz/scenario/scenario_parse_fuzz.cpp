// The scenario parser on any bytes: it must never crash, hang or read out
// of bounds, and whatever it accepts must hold together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "scenario_parse.h"

namespace {

// Gives the raw input to ParseScenario and aborts when the outcome breaks a rule. An accepted
// scenario must have steps, each checked according to its kind; a rejected one must carry a
// message and a position within the text. The line count taken before parsing bounds the line
// numbers in both cases.
void require(bool condition) {
  if (!condition) std::abort();
}

void checkStep(const ScenarioStep &step, std::size_t lines) {
  require(step.line >= 1 && static_cast<std::size_t>(step.line) <= lines);
  require(!step.source.empty());
  switch (step.kind) {
    case StepKind::Keys:
      require(!step.codes.empty());
      for (const auto code : step.codes) require(code != 0x51 && code != 0x54 && code != 0x57);
      break;
    case StepKind::ExpectLcd:
      require(step.dump.size() == 160);
      for (const char c : step.dump) require((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  Scenario scenario;
  ScenarioError error;
  std::size_t lines = 1;
  // Counting starts at one, so "a\n" has two lines, the second empty.
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  if (ParseScenario(text, "fuzz.scenario", &scenario, &error)) {
    require(!scenario.steps.empty());
    for (const auto &step : scenario.steps) checkStep(step, lines);
  } else {
    require(!error.message.empty());
    require(error.line >= 0 && static_cast<std::size_t>(error.line) <= lines);
    require(error.line == 0 || error.column >= 1);
    require(!error.describe().empty());
  }
  return 0;
}
