/*
 * Plays a scenario's steps over a ScenarioLink up to the first that fails. RunScenarioSteps passes
 * each step to a StepRunner, which sends keys, waits, or reads the display afresh and compares it.
 * Both write to one StepOutcome: the runner fills in message and detail, the loop the rest. A
 * broken link leaves detail empty while a differing display fills it, and callers can tell the two
 * apart by that.
 */
#include "scenario_steps.h"

#include "lcd_decode.h"

namespace {

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

std::string names(const std::vector<std::string> &indicators) {
  if (indicators.empty()) return "none";
  std::string text;
  for (const auto &name : indicators) text += (text.empty() ? "" : " ") + name;
  return text;
}

class StepRunner {
 public:
  StepRunner(ScenarioLink &link, StepOutcome &outcome) : m_link(link), m_outcome(outcome) {}

  bool run(const ScenarioStep &step) {
    switch (step.kind) {
      case StepKind::Keys:
        return checked(m_link.keys(step.codes, &m_error));
      case StepKind::Wait:
        return checked(m_link.wait(step.milliseconds, &m_error));
      case StepKind::Expect:
        // The && matters: after a failed read the rows are not those of this step, and the read's
        // own message must stand.
        return readDisplay() && expectText(step);
      case StepKind::ExpectLcd:
        return readDisplay() && expectLcd(step);
      case StepKind::ExpectIndicators:
        return readDisplay() && expectIndicators(step);
    }
    return false;
  }

 private:
  bool checked(bool ok) {
    if (!ok) m_outcome.message = m_error;
    return ok;
  }

  // Keeps the dump as well as the rows, since expectLcd compares the raw text and the other checks
  // decode the rows.
  bool readDisplay() {
    if (!checked(m_link.lcd(&m_dump, &m_error))) return false;
    return checked(ParseLcdDump(m_dump, &m_rows, &m_error));
  }

  // Returns false in every case so that a check can end with it; the picture shows the rows of the
  // latest read.
  bool differs(std::string expected, std::string shown) {
    m_outcome.message = "expected " + expected + "; shown " + shown;
    m_outcome.detail = "  expected: " + expected + "\n  shown:    " + shown + "\n" + RenderLcd(m_rows);
    return false;
  }

  bool expectText(const ScenarioStep &step) {
    const std::string text = DecodeTextLine(m_rows);
    const std::string number = DecodeNumberLine(m_rows);
    if (text == step.text && number == step.number) return true;
    return differs("text " + quoted(step.text) + ", number " + quoted(step.number),
                   "text " + quoted(text) + ", number " + quoted(number));
  }

  bool expectLcd(const ScenarioStep &step) {
    // The dumps are compared as text, so the step's hex digits must use the same letter case as
    // the link's.
    if (m_dump == step.dump) return true;
    LcdRows expected{};
    std::string ignored;
    ParseLcdDump(step.dump, &expected, &ignored);
    m_outcome.message = "expected LCD " + step.dump + "; shown " + m_dump;
    m_outcome.detail = "  expected display:\n" + RenderLcd(expected) + "  shown display:\n" + RenderLcd(m_rows);
    return false;
  }

  bool expectIndicators(const ScenarioStep &step) {
    const std::vector<std::string> lit = IndicatorNames(m_rows);
    // The order counts too: the step must list its indicators in the order IndicatorNames gives
    // them.
    if (lit == step.indicators) return true;
    return differs("indicators " + names(step.indicators), "indicators " + names(lit));
  }

  ScenarioLink &m_link;
  StepOutcome &m_outcome;
  std::string m_error;
  std::string m_dump;
  LcdRows m_rows{};
};

}  // namespace

StepOutcome RunScenarioSteps(const Scenario &scenario, ScenarioLink &link,
                             const std::function<void(const ScenarioStep &)> &beforeStep) {
  StepOutcome outcome;
  StepRunner runner(link, outcome);
  for (const auto &step : scenario.steps) {
    ++outcome.stepsRun;
    if (beforeStep) beforeStep(step);
    if (!runner.run(step)) {
      outcome.passed = false;
      // Points into scenario.steps, so the scenario must outlive the outcome and its steps must
      // not be moved or resized meanwhile.
      outcome.step = &step;
      return outcome;
    }
  }
  return outcome;
}
