// The steps against a link built in memory: what each step asks of the
// target, in order, and where a scenario stops.
#include <gtest/gtest.h>

#include "scenario_parse.h"
#include "scenario_steps.h"

namespace {

// A target whose display is a fixed dump; it writes down every call.
class FakeLink : public ScenarioLink {
 public:
  explicit FakeLink(std::string dump) : m_dump(std::move(dump)) {}
  // Writes one entry for the whole list, so a test can see that "press 4N" arrives as a single
  // call with two codes, "keys 52 31".
  bool keys(const std::vector<std::uint8_t> &codes, std::string *error) override {
    std::string call = "keys";
    for (const auto code : codes) call += " " + std::to_string(code);
    m_calls.push_back(call);
    return answer(error);
  }
  bool lcd(std::string *dump, std::string *error) override {
    m_calls.push_back("lcd");
    *dump = m_dump;
    return answer(error);
  }
  bool wait(std::uint32_t milliseconds, std::string *error) override {
    m_calls.push_back("wait " + std::to_string(milliseconds));
    return answer(error);
  }
  // Lets the given number of calls succeed and fails those after it. The default of 1000 is far
  // above what these scenarios make, so a link fails only on request.
  void breakAfter(std::size_t calls) { m_breakAfter = calls; }
  const std::vector<std::string> &calls() const { return m_calls; }

 private:
  // The caller has already recorded its call, so the size includes the current one: after
  // breakAfter(1) the first call gives 1 <= 1 and succeeds, the second 2 <= 1 and fails.
  bool answer(std::string *error) {
    if (m_calls.size() <= m_breakAfter) return true;
    *error = "the simulator closed the connection";
    return false;
  }
  std::string m_dump;
  std::vector<std::string> m_calls;
  std::size_t m_breakAfter = 1000;
};

// Uses EXPECT because gtest's ASSERT macros work only in functions that return void. After a parse
// error the test is marked as failed but still goes on with the scenario as it stands.
Scenario parsed(const std::string &text) {
  Scenario scenario;
  ScenarioError error;
  EXPECT_TRUE(ParseScenario(text, "t.scenario", &scenario, &error)) << error.describe();
  return scenario;
}

// The blank display: every segment off.
const std::string kBlank(160, '0');
// Only the ARROW indicator (COM0, segment 39): bit 7 of the word for COM0
// bits 32-63, the second word of the dump.
const std::string kArrowOnly = "00000000" "00000080" + std::string(144, '0');

TEST(ScenarioSteps, AskTheTargetForEachStepInOrder) {
  FakeLink link(kBlank);
  const Scenario scenario = parsed("press 4N\nkeys 1 255\nwait 2s\nexpect \"\" \"\"\nexpect-lcd " + kBlank +
                                   "\nexpect-indicators\n");
  const StepOutcome outcome = RunScenarioSteps(scenario, link);
  EXPECT_TRUE(outcome.passed) << outcome.message;
  EXPECT_EQ(outcome.stepsRun, 6U);
  // The three lcd entries show that each expect step reads the display anew instead of reusing an
  // earlier dump. 2s arrives as 2000, since the link counts in milliseconds.
  const std::vector<std::string> calls = {"keys 52 31", "keys 1 255", "wait 2000", "lcd", "lcd", "lcd"};
  EXPECT_EQ(link.calls(), calls);
}

TEST(ScenarioSteps, StopAtTheFirstStepThatFails) {
  struct Case {
    std::string text;
    std::size_t stepsRun;
    int line;
    std::string message;
  };
  // stepsRun includes the step that failed: in the first case the press and the expect make 2, and
  // "press 2" is not reached.
  const std::vector<Case> cases = {
      {"press 1\nexpect \"Number?\" 0\npress 2\n", 2, 2,
       "expected text \"Number?\", number \"0\"; shown text \"\", number \"\""},
      {"expect-indicators ARROW\npress 1\n", 1, 1, "expected indicators ARROW; shown indicators none"},
      {"expect-lcd " + kArrowOnly + "\n", 1, 1, "expected LCD " + kArrowOnly + "; shown " + kBlank},
  };
  for (const auto &c : cases) {
    FakeLink link(kBlank);
    // Kept in a variable so that a step pointer into it stays valid for the checks below. The
    // tests that pass a temporary do not read outcome.step.
    const Scenario scenario = parsed(c.text);
    const StepOutcome outcome = RunScenarioSteps(scenario, link);
    EXPECT_FALSE(outcome.passed) << c.text;
    EXPECT_EQ(outcome.stepsRun, c.stepsRun) << c.text;
    ASSERT_NE(outcome.step, nullptr);
    EXPECT_EQ(outcome.step->line, c.line) << c.text;
    EXPECT_EQ(outcome.message, c.message) << c.text;
    // Each step in these cases makes exactly one call, so the two counts must agree.
    EXPECT_EQ(link.calls().size(), c.stepsRun) << "nothing after the failing step";
  }
}

TEST(ScenarioSteps, ShowTheExpectedAndTheShownDisplayForTheLcd) {
  FakeLink link(kArrowOnly);
  const StepOutcome outcome = RunScenarioSteps(parsed("expect-lcd " + kBlank + "\n"), link);
  ASSERT_FALSE(outcome.passed);
  const auto expected = outcome.detail.find("  expected display:\n");
  const auto shown = outcome.detail.find("  shown display:\n");
  ASSERT_NE(expected, std::string::npos) << outcome.detail;
  ASSERT_NE(shown, std::string::npos) << outcome.detail;
  // Only the expected display is blank, so "none" can come from that block alone; the search for
  // ARROW starts at the second heading for the same reason.
  EXPECT_NE(outcome.detail.find("indicators: none", expected), std::string::npos);
  EXPECT_NE(outcome.detail.find("indicators: ARROW", shown), std::string::npos) << outcome.detail;
}

TEST(ScenarioSteps, AFailingLinkFailsTheStepWithItsReason) {
  FakeLink link(kBlank);
  link.breakAfter(1);
  // The press succeeds and the wait is the call that breaks, so the count is 2 and the display is
  // not read. The message is the link's own text, and detail stays empty because there are no two
  // displays to compare.
  const StepOutcome outcome = RunScenarioSteps(parsed("press 1\nwait 5m\nexpect \"\" \"\"\n"), link);
  EXPECT_FALSE(outcome.passed);
  EXPECT_EQ(outcome.stepsRun, 2U);
  EXPECT_EQ(outcome.message, "the simulator closed the connection");
  EXPECT_TRUE(outcome.detail.empty());
}

}  // namespace
