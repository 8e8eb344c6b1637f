#include "scenario_parse.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "lcd_decode.h"
#include "test_bench_protocol.h"

namespace {

// The messages in parseExpectLcd spell out 160 themselves, so they have to change together with
// this value.
constexpr std::size_t kDumpDigits = 160;
constexpr std::uint64_t kLongestWait = 0xFFFFFFFFULL;  // the board's wait takes 32 bits of milliseconds
constexpr std::size_t kLargestFile = 16U << 20;

// For a quoted token, value has neither the quotes nor the escaping backslashes, so its length
// does not tell how much of the line it took: "a\"b" spans six bytes and has a value of three.
// That is why end is kept separately.
struct Token {
  std::string value;
  int column = 0;       // 1-based, where the token starts
  std::size_t end = 0;  // 0-based, just after the token
  bool quoted = false;
};

// Thrown inside the parser only; ParseScenario turns it into ScenarioError.
struct LineError {
  int column;
  std::string message;
};

std::string byteName(unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + kHex[c >> 4] + kHex[c & 15];
}

bool printable(unsigned char c) { return c >= 0x20 && c <= 0x7e; }

// A quoted string from the opening quote at i; i ends after the closing one.
Token quoted(std::string_view line, std::size_t &i) {
  Token token{"", static_cast<int>(i) + 1, 0, true};
  for (++i; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == '"') {
      // Steps past the closing quote, so that token.end and the caller's i agree. The next token
      // may follow without a blank: "a"4711 gives two tokens.
      token.end = ++i;
      return token;
    }
    if (c == '\\') {
      // The length is tested first, so a backslash at the very end of the line is an error and not
      // a read past it.
      if (i + 1 >= line.size() || (line[i + 1] != '"' && line[i + 1] != '\\')) {
        throw LineError{static_cast<int>(i) + 1, "in a string only \\\" and \\\\ are escapes"};
      }
      // Takes the character after the backslash as it is, which keeps an escaped quote from ending
      // the string.
      token.value += line[++i];
    } else if (!printable(c)) {
      throw LineError{static_cast<int>(i) + 1,
                      byteName(c) + " in a string: the display shows printable ASCII characters only"};
    } else {
      token.value += static_cast<char>(c);
    }
  }
  // Points at the opening quote, since the end of the line would not show which string was left
  // open.
  throw LineError{token.column, "string without its closing quote"};
}

std::vector<Token> tokenize(std::string_view line) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '#') {
      // The rest of the line is not looked at, so a comment may hold bytes that are refused
      // elsewhere. A # inside quotes does not get here, because quoted() has consumed it.
      break;
    } else if (c == '"') {
      tokens.push_back(quoted(line, i));
    } else {
      Token token{"", static_cast<int>(i) + 1, 0, false};
      // Goes on with the outer i, which is left on the blank, the # or the line's end that stopped
      // the word. 88N#x therefore gives the word 88N and a comment.
      for (; i < line.size(); ++i) {
        const auto w = static_cast<unsigned char>(line[i]);
        if (w == ' ' || w == '\t' || w == '#') break;
        if (w == '"') throw LineError{static_cast<int>(i) + 1, "a quote inside a word"};
        if (!printable(w)) throw LineError{static_cast<int>(i) + 1, "unexpected " + byteName(w)};
        token.value += static_cast<char>(w);
      }
      token.end = i;
      tokens.push_back(token);
    }
  }
  return tokens;
}

// Returns the token it was given, so the reference is good only as long as the caller's vector.
const Token &word(const Token &token, const char *what) {
  if (token.quoted) throw LineError{token.column, std::string(what) + " is written without quotes"};
  return token;
}

void expectCount(const std::vector<Token> &tokens, std::size_t low, std::size_t high, const char *form) {
  // The step's name is not counted. There has to be at least that one token, or the subtraction
  // would wrap; parseLine returns early on an empty line.
  const std::size_t given = tokens.size() - 1;
  if (given < low) throw LineError{tokens[0].column, tokens[0].value + " takes " + form};
  // Points at the first surplus token: in "press 88N 5" the limit is 1, so tokens[2] at column 11
  // is reported.
  if (given > high) throw LineError{tokens[high + 1].column, "too much for " + tokens[0].value + ", which takes " + form};
}

void checkSendable(int code, int column) {
  if (!IsSendableKey(code)) throw LineError{column, WhyNotSendable(code)};
}

void parsePress(const std::vector<Token> &tokens, ScenarioStep &step) {
  expectCount(tokens, 1, 1, "one word of key letters, e.g. press 88N");
  const Token &letters = word(tokens[1], "the key letters");
  for (std::size_t i = 0; i < letters.value.size(); ++i) {
    const int code = KeyCodeOfLetter(letters.value[i]);
    if (code == 0) {
      // A word has no escapes, so the index into its value is also the distance from its column.
      throw LineError{letters.column + static_cast<int>(i), std::string("no key has the letter '") + letters.value[i] + "'"};
    }
    step.codes.push_back(static_cast<std::uint8_t>(code));
  }
}

void parseKeys(const std::vector<Token> &tokens, ScenarioStep &step) {
  // The upper limit is more than a line can reach, so there may be as many codes as wanted, but at
  // least one.
  expectCount(tokens, 1, tokens.size(), "key codes 0-255, e.g. keys 43 43 31");
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const Token &code = word(tokens[i], "a key code");
    // At most three digits are let through, so std::stoi cannot overflow. 999 is converted and
    // then refused by the range test, while 0043 is refused for its length.
    const bool digits = !code.value.empty() && code.value.size() <= 3 &&
                        std::all_of(code.value.begin(), code.value.end(), [](char c) { return c >= '0' && c <= '9'; });
    const int value = digits ? std::stoi(code.value) : -1;
    if (value < 0 || value > 255) throw LineError{code.column, "not a key code (0-255): " + code.value};
    checkSendable(value, code.column);
    step.codes.push_back(static_cast<std::uint8_t>(value));
  }
}

void parseExpect(const std::vector<Token> &tokens, ScenarioStep &step) {
  expectCount(tokens, 2, 2, "a quoted TEXT and a NUMBER, e.g. expect \"Too Big\" 4711");
  if (!tokens[1].quoted) throw LineError{tokens[1].column, "the text is written in quotes, e.g. \"Too Big\""};
  step.text = tokens[1].value;
  // Kept as text, with or without quotes in the file; its characters are not checked for being
  // digits here.
  step.number = tokens[2].value;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void parseExpectLcd(const std::vector<Token> &tokens, ScenarioStep &step) {
  expectCount(tokens, 1, 1, "the LCD dump, 160 hex digits");
  const Token &dump = word(tokens[1], "the LCD dump");
  // Digits are checked before the length, so a mistyped character is reported at its own column
  // even if the count is wrong as well.
  for (std::size_t i = 0; i < dump.value.size(); ++i) {
    if (hexValue(dump.value[i]) < 0) {
      throw LineError{dump.column + static_cast<int>(i), std::string("'") + dump.value[i] + "' is not a hex digit"};
    }
  }
  if (dump.value.size() != kDumpDigits) {
    throw LineError{dump.column, "the LCD dump has " + std::to_string(dump.value.size()) + " hex digits, not 160"};
  }
  step.dump = dump.value;
  // Capitals throughout, so two spellings of one dump end up as the same string.
  std::transform(step.dump.begin(), step.dump.end(), step.dump.begin(),
                 [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; });
}

// Every indicator, in the order the display lists them.
std::vector<std::string> allIndicators() {
  LcdRows lit;
  // With each bit of each row set, IndicatorNames returns the full list, so there is no second
  // list of names to maintain here.
  lit.fill(~std::uint64_t{0});
  return IndicatorNames(lit);
}

std::string joined(const std::vector<std::string> &names) {
  std::string text;
  for (const auto &name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

// There is no expectCount: the step's name alone is valid and leaves step.indicators empty.
void parseExpectIndicators(const std::vector<Token> &tokens, ScenarioStep &step) {
  static const std::vector<std::string> kAll = allIndicators();
  std::vector<bool> named(kAll.size(), false);
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const Token &name = word(tokens[i], "an indicator's name");
    const auto found = std::find(kAll.begin(), kAll.end(), name.value);
    if (found == kAll.end()) {
      throw LineError{name.column, "no indicator is called " + name.value + " (they are: " + joined(kAll) + ")"};
    }
    const auto index = static_cast<std::size_t>(found - kAll.begin());
    if (named[index]) throw LineError{name.column, name.value + " is named twice"};
    named[index] = true;
  }
  // Collected in the order of kAll, not of the file, so the same set of names gives the same list
  // however it was written.
  for (std::size_t i = 0; i < kAll.size(); ++i) {
    if (named[i]) step.indicators.push_back(kAll[i]);
  }
}

void parseWait(const std::vector<Token> &tokens, ScenarioStep &step) {
  expectCount(tokens, 1, 1, "a duration in ms, s or m, e.g. wait 300ms");
  const Token &duration = word(tokens[1], "the duration");
  std::size_t digits = 0;
  std::uint64_t value = 0;
  for (; digits < duration.value.size() && duration.value[digits] >= '0' && duration.value[digits] <= '9'; ++digits) {
    value = value * 10 + static_cast<std::uint64_t>(duration.value[digits] - '0');
    // Stopping here keeps the sum far below 64 bits: from at most 4294967295, one more digit gives
    // at most 42949672959.
    if (value > kLongestWait) break;
  }
  if (digits == 0) throw LineError{duration.column, "a duration starts with its number, e.g. 300ms"};
  const std::string unit = duration.value.substr(digits);
  std::uint64_t factor = 0;
  if (unit == "ms") factor = 1;
  if (unit == "s") factor = 1000;
  if (unit == "m") factor = 60000;
  // After an early stop the rest still begins with digits and is no unit, so the unit is judged
  // only when the number is in range. Otherwise the message about the longest wait follows.
  if (value <= kLongestWait && factor == 0) {
    throw LineError{duration.column + static_cast<int>(digits), "the unit is ms, s or m, not '" + unit + "'"};
  }
  // The product fits 64 bits, since the number is already within 32 bits when it is formed. 71582m
  // gives 4294920000 ms and passes; 71583m gives 4294980000 and is too long.
  if (value > kLongestWait || value * factor > kLongestWait) {
    throw LineError{duration.column, "a wait lasts at most 4294967295 ms (about 49 days)"};
  }
  step.milliseconds = static_cast<std::uint32_t>(value * factor);
}

const char *const kTargetKinds[] = {"simulator", "board"};

// target KIND...: before the first step, once.
void parseTarget(const std::vector<Token> &tokens, Scenario &scenario) {
  if (!scenario.steps.empty()) {
    throw LineError{tokens[0].column, "target comes before the first step (it says which targets the file is for)"};
  }
  // An accepted target line names at least one kind, so a list that is not empty means there was
  // one before.
  if (!scenario.targets.empty()) throw LineError{tokens[0].column, "target is given once"};
  expectCount(tokens, 1, std::size(kTargetKinds), "simulator, board or both, e.g. target board");
  std::vector<std::string> kinds;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const Token &kind = word(tokens[i], "a target");
    if (std::find(std::begin(kTargetKinds), std::end(kTargetKinds), kind.value) == std::end(kTargetKinds)) {
      throw LineError{kind.column, "no target is called " + kind.value + " (they are: simulator, board)"};
    }
    if (std::find(kinds.begin(), kinds.end(), kind.value) != kinds.end()) {
      throw LineError{kind.column, kind.value + " is named twice"};
    }
    kinds.push_back(kind.value);
  }
  // A file without a target line leaves the list empty, which ScenarioIsFor takes as being for
  // each kind.
  scenario.targets = kinds;
}

using StepParser = void (*)(const std::vector<Token> &, ScenarioStep &);

// Ties a step's name to its kind and parser. A new step needs a row in kSteps, and its name in the
// unknown-step message of parseLine, which is written by hand.
struct StepForm {
  const char *name;
  StepKind kind;
  StepParser parse;
};

constexpr StepForm kSteps[] = {
    {"press", StepKind::Keys, parsePress},
    {"keys", StepKind::Keys, parseKeys},
    {"expect", StepKind::Expect, parseExpect},
    {"expect-lcd", StepKind::ExpectLcd, parseExpectLcd},
    {"expect-indicators", StepKind::ExpectIndicators, parseExpectIndicators},
    {"wait", StepKind::Wait, parseWait},
};

// The line's step, or false for a line with none (blank, a comment or the
// target line).
bool parseLine(std::string_view line, int number, Scenario &scenario, ScenarioStep *step) {
  const std::vector<Token> tokens = tokenize(line);
  if (tokens.empty()) return false;
  const Token &name = word(tokens[0], "a step's name");
  if (name.value == "target") {
    parseTarget(tokens, scenario);
    return false;
  }
  for (const auto &form : kSteps) {
    if (name.value != form.name) continue;
    *step = ScenarioStep{};
    step->kind = form.kind;
    step->line = number;
    form.parse(tokens, *step);
    // The source is cut from the raw line, so quotes and escapes stay while indentation and a
    // trailing comment go. In "  wait 300ms  # pause" it runs from index 2 to 12 and gives "wait
    // 300ms".
    const auto first = static_cast<std::size_t>(tokens.front().column - 1);
    step->source = std::string(line.substr(first, tokens.back().end - first));
    return true;
  }
  throw LineError{name.column, "unknown step '" + name.value +
                                   "' (steps: press, keys, expect, expect-lcd, expect-indicators, wait)"};
}

}  // namespace

std::string ScenarioError::describe() const {
  std::ostringstream out;
  out << file;
  if (line > 0) out << ':' << line << ':' << column;
  out << ": " << message;
  return out.str();
}

// The scenario is emptied first, so one object can be used again. After a failure it holds what
// was read before the bad line, so it is of use only when the result is true.
bool ParseScenario(std::string_view text, const std::string &file, Scenario *scenario, ScenarioError *error) {
  scenario->file = file;
  scenario->targets.clear();
  scenario->steps.clear();
  int number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Drops the carriage return of a CRLF line end, which tokenize would otherwise refuse as an
    // unexpected byte.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank and comment lines count as well, so the numbers match those in an editor.
    ++number;
    start = end + 1;
    try {
      ScenarioStep step;
      if (parseLine(line, number, *scenario, &step)) scenario->steps.push_back(std::move(step));
    } catch (const LineError &lineError) {
      *error = ScenarioError{file, number, lineError.column, lineError.message};
      return false;
    }
  }
  // A file with only comments or a target line ends up here.
  if (scenario->steps.empty()) {
    *error = ScenarioError{file, 0, 0, "no steps (a scenario needs at least one)"};
    return false;
  }
  return true;
}

bool ScenarioIsFor(const Scenario &scenario, const std::string &kind) {
  return scenario.targets.empty() ||
         std::find(scenario.targets.begin(), scenario.targets.end(), kind) != scenario.targets.end();
}

bool LoadScenario(const std::string &path, Scenario *scenario, ScenarioError *error) {
  std::error_code code;
  // Directories, pipes and devices are turned away before opening, as reading from a pipe could
  // block.
  if (!std::filesystem::is_regular_file(path, code)) {
    *error = ScenarioError{path, 0, 0, std::filesystem::exists(path, code) ? "not a regular file" : "no such file"};
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = ScenarioError{path, 0, 0, "cannot be read"};
    return false;
  }
  std::string text;
  char buffer[65536];
  // The last, short read fails but still delivers bytes, hence the test of gcount. A file of 70000
  // bytes comes as 65536 and then 4464, and the third round ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Tested after each block, so an oversized file is given up at most one buffer past the limit.
    if (text.size() > kLargestFile) {
      *error = ScenarioError{path, 0, 0, "larger than 16 MiB; not a scenario"};
      return false;
    }
  }
  // The loop also ends on a read error; bad() tells that from the normal end of the file, so half
  // a scenario is not parsed as a whole one.
  if (in.bad()) {
    *error = ScenarioError{path, 0, 0, "cannot be read"};
    return false;
  }
  return ParseScenario(text, path, scenario, error);
}
