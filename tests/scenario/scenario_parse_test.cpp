// The scenario parser: a table of files it must read and of files it must
// refuse, each refusal at the line and column of the fault.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "scenario_parse.h"

namespace {

// One step written out as "kind|codes|text|number|dump|indicators|ms|line".
std::string summary(const ScenarioStep &step) {
  // Indexed by the value of step.kind, so the names must stand in the order of the enumerators; a
  // new kind needs its name at the matching place.
  static const char *const kKinds[] = {"keys", "expect", "expect-lcd", "expect-indicators", "wait"};
  std::string out = kKinds[static_cast<int>(step.kind)];
  out += "|";
  for (std::size_t i = 0; i < step.codes.size(); ++i) out += (i ? " " : "") + std::to_string(step.codes[i]);
  // Only the first of the dump's 20 words is shown, enough to tell the two test dumps apart and to
  // see a change of case. For steps without a dump, substr(0, 8) of the empty string is empty.
  out += "|" + step.text + "|" + step.number + "|" + step.dump.substr(0, 8) + "|";
  for (std::size_t i = 0; i < step.indicators.size(); ++i) out += (i ? " " : "") + step.indicators[i];
  out += "|" + std::to_string(step.milliseconds) + "|" + std::to_string(step.line);
  return out;
}

const std::string kDump(160, '0');
// 8 + 152 digits make a full dump. The lower-case "c" is there to show that a scenario may use
// either case while the step holds upper case: 006516C0.
const std::string kMixedDump = "006516c0" + std::string(152, 'A');

// A scenario text and the summary expected for each of its steps, in order.
struct Good {
  std::string text;
  std::vector<std::string> steps;
};

// Whole lists of summaries are compared, so a step too many or too few fails as well as a wrong
// field. For "press 4711N" the letters become the key codes 52 42 62 62 31, and the fields that a
// press does not use stay empty or 0.
TEST(ScenarioParse, ReadsEveryStep) {
  // Some rows pin rules that are easy to lose: indicators come out in a fixed order and not as
  // written, leading zeros are allowed up to three digits, and durations become milliseconds that
  // must fit 32 bits. 71582m is 71582 * 60000 = 4294920000, the last whole minute below
  // 4294967295.
  const std::vector<Good> cases = {
      {"press 4711N\n", {"keys|52 42 62 62 31|||||0|1"}},
      {"press 0b.O+\n", {"keys|72 35 73 71 75|||||0|1"}},
      {"press (I)%\n", {"keys|32 22 33 25|||||0|1"}},
      {"keys 43 43 31\n", {"keys|43 43 31|||||0|1"}},
      {"keys 0 255 11 82 85 91\n", {"keys|0 255 11 82 85 91|||||0|1"}},
      {"keys 007\n", {"keys|7|||||0|1"}},
      {"expect \"Too Small\" 4711\n", {"expect||Too Small|4711|||0|1"}},
      {"expect \"WON!\" \"2\"\n", {"expect||WON!|2|||0|1"}},
      {"expect \"\" \"\"\n", {"expect||||||0|1"}},
      {"expect \"a \\\"q\\\" \\\\ b\" -1.5E-10\n", {"expect||a \"q\" \\ b|-1.5E-10|||0|1"}},
      {"expect \"Say #1\" 1 # the hash in the string is text\n", {"expect||Say #1|1|||0|1"}},
      {"expect-lcd " + kDump + "\n", {"expect-lcd||||00000000||0|1"}},
      {"expect-lcd " + kMixedDump + "\n", {"expect-lcd||||006516C0||0|1"}},
      {"expect-indicators\n", {"expect-indicators||||||0|1"}},
      {"expect-indicators INPUT ARROW\n", {"expect-indicators|||||ARROW INPUT|0|1"}},
      {"expect-indicators BATTERY 360 RPN\n", {"expect-indicators|||||RPN 360 BATTERY|0|1"}},
      {"wait 300ms\n", {"wait||||||300|1"}},
      {"wait 2s\n", {"wait||||||2000|1"}},
      {"wait 5m\n", {"wait||||||300000|1"}},
      {"wait 0ms\n", {"wait||||||0|1"}},
      {"wait 4294967295ms\n", {"wait||||||4294967295|1"}},
      {"wait 4294967s\n", {"wait||||||4294967000|1"}},
      {"wait 71582m\n", {"wait||||||4294920000|1"}},
      // Comments, blank lines, tabs, CR LF and a last line without its end.
      {"# a game\n\n\tpress 1N   # compare\r\n  # only a comment\nexpect \"Too Small\" 1",
       {"keys|62 31|||||0|3", "expect||Too Small|1|||0|5"}},
      {"press 1#no space before the comment\n", {"keys|62|||||0|1"}},
  };
  for (const auto &c : cases) {
    Scenario scenario;
    ScenarioError error;
    // Stops at the first text that is refused, since its steps would mean nothing; the message
    // shows the text and the parser's reason.
    ASSERT_TRUE(ParseScenario(c.text, "good.scenario", &scenario, &error)) << c.text << "\n" << error.describe();
    std::vector<std::string> steps;
    for (const auto &step : scenario.steps) steps.push_back(summary(step));
    EXPECT_EQ(steps, c.steps) << c.text;
    EXPECT_EQ(scenario.file, "good.scenario");
  }
}

// The target line is no step: it says which kinds of target run the file.
TEST(ScenarioParse, ATargetLineBeforeTheStepsNamesTheTargetsTheFileIsFor) {
  struct TargetCase {
    std::string text;
    std::vector<std::string> targets;
    bool simulator, board;
  };
  // A file without a target line has an empty list, and that means it runs on both kinds of
  // target, not on none.
  const std::vector<TargetCase> cases = {
      {"press 1\n", {}, true, true},
      {"target board\npress 1\n", {"board"}, false, true},
      {"# the board's clock\n\n  target simulator  # only here\npress 1\n", {"simulator"}, true, false},
      {"target board simulator\npress 1\n", {"board", "simulator"}, true, true},
  };
  for (const auto &c : cases) {
    Scenario scenario;
    ScenarioError error;
    ASSERT_TRUE(ParseScenario(c.text, "t.scenario", &scenario, &error)) << c.text << "\n" << error.describe();
    EXPECT_EQ(scenario.targets, c.targets) << c.text;
    // Shows that the target line adds no step, although it stands among the lines of the file.
    EXPECT_EQ(scenario.steps.size(), 1U) << c.text;
    EXPECT_EQ(ScenarioIsFor(scenario, "simulator"), c.simulator) << c.text;
    EXPECT_EQ(ScenarioIsFor(scenario, "board"), c.board) << c.text;
  }
}

// The source of a step loses its indentation, its comment and the blanks before that comment, but
// keeps quotes and escapes as typed, so a message can quote the line that the reader finds in the
// file.
TEST(ScenarioParse, KeepsEachStepAsWrittenForMessages) {
  Scenario scenario;
  ScenarioError error;
  ASSERT_TRUE(ParseScenario("  press 88N  # eight\nexpect \"Too \\\"Big\" 9 #x\n", "s", &scenario, &error));
  ASSERT_EQ(scenario.steps.size(), 2U);
  EXPECT_EQ(scenario.steps[0].source, "press 88N");
  EXPECT_EQ(scenario.steps[1].source, "expect \"Too \\\"Big\" 9");
}

// A text to refuse, the place of the fault and a part of the message; where is empty if the fault
// belongs to the whole file and not to one line.
struct Bad {
  std::string text;
  std::string where;  // "line:column"
  std::string message;
};

// Columns count from 1 and a tab counts as one. A missing argument is reported at the step's name,
// a wrong word at its start and, for many faults inside a word, at the character itself: the 'G'
// after 40 good digits is at 12 + 40 = 52.
TEST(ScenarioParse, RefusesWithLineAndColumn) {
  // The codes 81, 84 and 87 are refused although they lie within 0-255, because their bytes have a
  // meaning of their own on the pipe. Durations are tested on both sides of the 32-bit limit:
  // 4294967s is read by the other test and 4294968s refused here, and a number with too many
  // digits gets the same message instead of wrapping round.
  const std::vector<Bad> cases = {
      {"", "", "no steps"},
      {"# nothing but comments\n\n", "", "no steps"},
      {"dance 1\n", "1:1", "unknown step 'dance'"},
      {"Press 1\n", "1:1", "unknown step 'Press'"},
      {"\"press\" 1\n", "1:1", "a step's name is written without quotes"},
      {"press\n", "1:1", "press takes one word of key letters"},
      {"press 88N 1\n", "1:11", "too much for press"},
      {"press 88x\n", "1:9", "no key has the letter 'x'"},
      {"press \"88\"\n", "1:7", "the key letters is written without quotes"},
      {"keys\n", "1:1", "keys takes key codes"},
      {"keys 43 256\n", "1:9", "not a key code (0-255): 256"},
      {"keys -1\n", "1:6", "not a key code"},
      {"keys 4x\n", "1:6", "not a key code"},
      {"keys 0043\n", "1:6", "not a key code"},
      {"keys 43 81\n", "1:9", "key code 81 cannot be sent: the byte is a query"},
      {"keys 84\n", "1:6", "key code 84 cannot be sent"},
      {"keys 87\n", "1:6", "key code 87 cannot be sent: the byte starts the wait request on the pipe"},
      {"expect \"Too Big\"\n", "1:1", "expect takes a quoted TEXT and a NUMBER"},
      {"expect Too Big\n", "1:8", "the text is written in quotes"},
      {"expect \"Too Big\" 1 2\n", "1:20", "too much for expect"},
      {"expect \"Too Big 1\n", "1:8", "string without its closing quote"},
      {"expect \"a\\nb\" 1\n", "1:10", "only \\\" and \\\\ are escapes"},
      {"expect \"tab\there\" 1\n", "1:12", "byte 0x09 in a string"},
      {"expect \"\xC3\xA9\" 1\n", "1:9", "byte 0xC3 in a string"},
      {"expect \"x\" 1\"2\"\n", "1:13", "a quote inside a word"},
      {"press 1\nexpect \"x\" 1\x01\n", "2:13", "unexpected byte 0x01"},
      {"expect-lcd " + std::string(159, '0') + "\n", "1:12", "159 hex digits, not 160"},
      {"expect-lcd " + std::string(161, '0') + "\n", "1:12", "161 hex digits, not 160"},
      {"expect-lcd " + std::string(40, '0') + "G" + std::string(119, '0') + "\n", "1:52", "'G' is not a hex digit"},
      {"expect-lcd\n", "1:1", "expect-lcd takes the LCD dump"},
      {"expect-indicators ARROW rpn\n", "1:25", "no indicator is called rpn"},
      {"expect-indicators RCL STO RCL\n", "1:27", "RCL is named twice"},
      {"wait\n", "1:1", "wait takes a duration"},
      {"wait 300\n", "1:9", "the unit is ms, s or m, not ''"},
      {"wait 3h\n", "1:7", "the unit is ms, s or m, not 'h'"},
      {"wait 1.5s\n", "1:7", "not '.5s'"},
      {"wait ms\n", "1:6", "a duration starts with its number"},
      {"wait 4294967296ms\n", "1:6", "at most 4294967295 ms"},
      {"wait 4294968s\n", "1:6", "at most 4294967295 ms"},
      {"wait 99999999999999999999999m\n", "1:6", "at most 4294967295 ms"},
      {"wait 300ms 1\n", "1:12", "too much for wait"},
      {"press 1\n\n  press 1N\n\tkeys 1 2 x\n", "4:11", "not a key code (0-255): x"},
      {"target\npress 1\n", "1:1", "target takes simulator, board or both"},
      {"target window\npress 1\n", "1:8", "no target is called window (they are: simulator, board)"},
      {"target board board\npress 1\n", "1:14", "board is named twice"},
      {"target \"board\"\npress 1\n", "1:8", "a target is written without quotes"},
      {"target board simulator board\n", "1:24", "too much for target"},
      {"target board\ntarget board\npress 1\n", "2:1", "target is given once"},
      {"press 1\ntarget board\n", "2:1", "target comes before the first step"},
      {"target board\n", "", "no steps"},
  };
  for (const auto &c : cases) {
    Scenario scenario;
    ScenarioError error;
    // Stops the test if a text is accepted, as there would be no error to compare.
    ASSERT_FALSE(ParseScenario(c.text, "bad.scenario", &scenario, &error)) << c.text;
    const std::string where = error.line == 0 ? "" : std::to_string(error.line) + ":" + std::to_string(error.column);
    EXPECT_EQ(where, c.where) << c.text << "\n" << error.describe();
    // Only a part has to match, so a message can carry more detail around it.
    EXPECT_NE(error.message.find(c.message), std::string::npos) << c.text << "\n" << error.describe();
    EXPECT_EQ(error.file, "bad.scenario");
  }
}

// Pins the complete text of describe(), where the table above checks parts: file, line, column and
// message with colons between them, or just file and message if the fault has no line.
TEST(ScenarioParse, ErrorsReadAsCompilersWriteThem) {
  Scenario scenario;
  ScenarioError error;
  ASSERT_FALSE(ParseScenario("press 1\nkeys 84\n", "suite/a.scenario", &scenario, &error));
  EXPECT_EQ(error.describe(), "suite/a.scenario:2:6: key code 84 cannot be sent: the byte is a query on the pipe");
  // Uses the error object of the failed parse before it, so the old 2:6 has to be cleared or it
  // would show up in this message.
  ASSERT_FALSE(ParseScenario("", "empty.scenario", &scenario, &error));
  EXPECT_EQ(error.describe(), "empty.scenario: no steps (a scenario needs at least one)");
}

// A directory of its own for the files that the loading test makes, removed with all of them when
// the test ends.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/tallix-scenario-parse-XXXXXX";
    m_path = mkdtemp(pattern);
  }
  ~ScratchDir() { std::filesystem::remove_all(m_path); }
  std::string path(const std::string &name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

TEST(ScenarioLoad, ReadsAFileAndRefusesWhatIsNoScenarioFile) {
  ScratchDir dir;
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before LoadScenario reads it.
  std::ofstream(dir.path("ok.scenario")) << "press 1N\nexpect \"Too Small\" 1\n";
  Scenario scenario;
  ScenarioError error;
  ASSERT_TRUE(LoadScenario(dir.path("ok.scenario"), &scenario, &error)) << error.describe();
  EXPECT_EQ(scenario.steps.size(), 2U);
  // The path is kept as it was given, directory included.
  EXPECT_EQ(scenario.file, dir.path("ok.scenario"));

  EXPECT_FALSE(LoadScenario(dir.path("missing.scenario"), &scenario, &error));
  // A file that cannot be read has no line to point at, so the path is followed directly by the
  // reason.
  EXPECT_EQ(error.describe(), dir.path("missing.scenario") + ": no such file");
  std::filesystem::create_directory(dir.path("folder.scenario"));
  // The path exists here, so the refusal has to come from the kind of file and not from a failed
  // lookup.
  EXPECT_FALSE(LoadScenario(dir.path("folder.scenario"), &scenario, &error));
  EXPECT_EQ(error.message, "not a regular file");
  // A FIFO would block a reader for ever; it is refused before it is opened.
  ASSERT_EQ(mkfifo(dir.path("fifo.scenario").c_str(), 0600), 0);
  EXPECT_FALSE(LoadScenario(dir.path("fifo.scenario"), &scenario, &error));
  EXPECT_EQ(error.message, "not a regular file");
}

}  // namespace
