/*
 * Matches a program's arguments against a table of options, then turns the result into text and an
 * exit code. The declaring methods add rows to m_options or set rules for plain words, and return
 * the parser so calls can be chained; they must come before parse(). parse() walks the arguments
 * and hands declared options to takeOption(), which finds the row and runs its take function.
 * Failures go through fail(), which stores the message in m_error for finish() to print. Help is
 * built from the same rows, so a new option shows up there by itself.
 */
#include "command_line.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace cli {

#ifndef TALLIX_VERSION
#define TALLIX_VERSION "unknown"
#endif
const char kVersion[] = TALLIX_VERSION;

namespace {

// Options whose names and values together are wider than this put their
// help on the next line.
constexpr std::size_t kHelpColumn = 24;

bool readInteger(const std::string &text, long long *value) {
  // At 18 characters the number cannot overflow a long long, whose limit has 19 digits; longer
  // texts are refused, leading zeros included.
  if (text.empty() || text.size() > 18) return false;
  errno = 0;
  char *end = nullptr;
  *value = std::strtoll(text.c_str(), &end, 10);
  // strtoll stops at the first character it cannot use: "12x" leaves end at 'x' and is refused, as
  // is a lone "-".
  return errno == 0 && *end == '\0';
}

bool readDecimal(const std::string &text, double *value) {
  if (text.empty()) return false;
  errno = 0;
  char *end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  // strtod also accepts "inf" and "nan", which isfinite turns away.
  return errno == 0 && *end == '\0' && std::isfinite(*value);
}

// 1.0 rather than 1 for a volt, so the value reads as one that takes a
// fraction; large whole numbers as they are.
std::string decimalText(double value) {
  std::ostringstream out;
  out << value;
  if (value == std::floor(value) && std::fabs(value) < 1000) out << ".0";
  return out.str();
}

std::string replaceRange(std::string help, const std::string &range) {
  const std::size_t at = help.find("{}");
  if (at != std::string::npos) help.replace(at, 2, range);
  return help;
}

bool startsWith(const std::string &text, const std::string &prefix) {
  // An empty prefix matches nothing; otherwise a parser without passOn() would set its declared
  // options aside instead of taking them.
  return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string RangeText(long long low, long long high) { return std::to_string(low) + " to " + std::to_string(high); }

OptionParser::OptionParser(std::string program, std::string synopsis, std::string about)
    : m_program(std::move(program)), m_synopsis(std::move(synopsis)), m_about(std::move(about)) {}

// parse() writes through target, so the bool must still exist then; it is never set to false, so
// its starting value is the default.
OptionParser &OptionParser::flag(const std::string &name, const std::string &help, bool *target) {
  return flag(name, help, [target] { *target = true; });
}

OptionParser &OptionParser::flag(const std::string &name, const std::string &help, std::function<void()> taken) {
  // The empty value name marks the option as a switch: takeOption() then takes no value and
  // helpText() shows none.
  m_options.push_back({{name}, "", help, [taken](const std::string &, std::string *) {
                         taken();
                         return true;
                       }});
  return *this;
}

OptionParser &OptionParser::text(const std::string &name, const std::string &valueName, const std::string &help,
                                 std::string *target) {
  return custom(name, valueName, help, [target, valueName](const std::string &value, std::string *wanted) {
    if (value.empty()) {
      *wanted = "a " + valueName + ", not an empty word";
      return false;
    }
    *target = value;
    return true;
  });
}

OptionParser &OptionParser::integer(const std::string &name, const std::string &valueName, long long low,
                                    long long high, const std::string &help, std::function<void(long long)> taken) {
  const std::string range = RangeText(low, high);
  return custom(name, valueName, replaceRange(help, range),
                [low, high, range, taken](const std::string &value, std::string *wanted) {
                  long long number = 0;
                  if (!readInteger(value, &number) || number < low || number > high) {
                    *wanted = "a whole number from " + range;
                    return false;
                  }
                  taken(number);
                  return true;
                });
}

OptionParser &OptionParser::integer(const std::string &name, const std::string &valueName, long long low,
                                    long long high, const std::string &help, int *target) {
  // The cast checks nothing, so low and high must themselves fit in an int.
  return integer(name, valueName, low, high, help, [target](long long n) { *target = static_cast<int>(n); });
}

OptionParser &OptionParser::decimal(const std::string &name, const std::string &valueName, double low, double high,
                                    const std::string &help, std::function<void(double)> taken) {
  const std::string range = decimalText(low) + " to " + decimalText(high);
  return custom(name, valueName, replaceRange(help, range),
                [low, high, range, taken](const std::string &value, std::string *wanted) {
                  double number = 0;
                  if (!readDecimal(value, &number) || !(number >= low && number <= high)) {
                    *wanted = "a number from " + range;
                    return false;
                  }
                  taken(number);
                  return true;
                });
}

OptionParser &OptionParser::custom(const std::string &name, const std::string &valueName, const std::string &help,
                                   std::function<bool(const std::string &, std::string *)> take) {
  // Duplicate names are not refused: find() returns the row declared first. With an empty
  // valueName the option would be treated as a switch.
  m_options.push_back({{name}, valueName, help, std::move(take)});
  return *this;
}

OptionParser &OptionParser::alias(const std::string &name) {
  // Put in front so that help reads "-j, --jobs"; with nothing declared yet the call does nothing.
  if (!m_options.empty()) m_options.back().names.insert(m_options.back().names.begin(), name);
  return *this;
}

OptionParser &OptionParser::words(const std::string &wordsName, int low, int high) {
  m_wordsName = wordsName;
  m_lowWords = low;
  m_highWords = high;
  return *this;
}

OptionParser &OptionParser::stopAtFirstWord() {
  m_stopAtFirstWord = true;
  return *this;
}

// parse() tests the prefix before the table, so a declared option that begins with it is never
// taken. A passed-on option must carry its value after '=', since a separate next word is read as
// an argument of its own.
OptionParser &OptionParser::passOn(const std::string &prefix, const std::string &help) {
  m_passOnPrefix = prefix;
  m_passOnHelp = help;
  return *this;
}

OptionParser &OptionParser::epilogue(const std::string &text) {
  m_epilogue = text;
  return *this;
}

OptionParser::Option *OptionParser::find(const std::string &name) {
  for (Option &option : m_options) {
    // The pointer stays valid until another option is declared, which may move the rows.
    if (std::find(option.names.begin(), option.names.end(), name) != option.names.end()) return &option;
  }
  return nullptr;
}

Outcome OptionParser::fail(const std::string &message) {
  m_error = message;
  return m_asked = Outcome::kUsageError;
}

// Takes the option at args[*index] and its value; false with m_error set.
bool OptionParser::takeOption(const std::vector<std::string> &args, std::size_t *index) {
  const std::string &word = args[*index];
  // Only a "--" name can carry its value after '='. "--pipe=3" splits into "--pipe" and "3", while
  // "-j=3" is looked up whole. The first '=' splits, so "--set=a=b" has the value "a=b".
  const std::size_t equals = word.rfind("--", 0) == 0 ? word.find('=') : std::string::npos;
  const std::string name = word.substr(0, equals);
  Option *option = find(name);
  if (option == nullptr) {
    fail("unknown option " + name);
    return false;
  }
  std::string wanted;
  if (option->valueName.empty()) {
    if (equals != std::string::npos) {
      fail("bad value \"" + word.substr(equals + 1) + "\" for " + name + " (wanted: none, it is a switch)");
      return false;
    }
    return option->take("", &wanted);
  }
  std::string value;
  if (equals != std::string::npos) {
    value = word.substr(equals + 1);
  } else if (*index + 1 < args.size()) {
    // The next word is the value even when it looks like an option: a
    // directory may be called -h.
    value = args[++*index];
  } else {
    fail("missing value for " + name + " (" + option->valueName + ")");
    return false;
  }
  if (option->take(value, &wanted)) return true;
  fail("bad value \"" + value + "\" for " + name + " (wanted: " + wanted + ")");
  return false;
}

Outcome OptionParser::parse(const std::vector<std::string> &args) {
  // Results of an earlier parse are dropped, but values already stored through the options'
  // targets are not reset.
  m_words.clear();
  m_passedOn.clear();
  m_error.clear();
  m_asked = Outcome::kRun;
  bool onlyWords = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &word = args[i];
    // A lone "-" is a word. A negative number such as "-5" is taken for an option here unless "--"
    // came before it.
    const bool isOption = !onlyWords && word.size() > 1 && word[0] == '-';
    if (!isOption) {
      m_words.push_back(word);
      if (m_stopAtFirstWord) {
        m_words.insert(m_words.end(), args.begin() + static_cast<long>(i) + 1, args.end());
        break;
      }
      continue;
    }
    if (word == "--") {
      onlyWords = true;
    } else if (word == "--help" || word == "-h") {
      // Returns at once: options before it have already taken effect, later ones are not read, and
      // the word count is not checked. So "--help --bogus" shows help, while "--bogus --help" is
      // an error.
      return m_asked = Outcome::kHelp;
    } else if (word == "--version") {
      return m_asked = Outcome::kVersion;
    } else if (startsWith(word, m_passOnPrefix)) {
      m_passedOn.push_back(word);
    } else if (!takeOption(args, &i)) {
      return Outcome::kUsageError;
    }
  }
  const int given = static_cast<int>(m_words.size());
  if (given < m_lowWords) return fail("missing " + m_wordsName);
  if (m_highWords >= 0 && given > m_highWords) {
    // This is the first word too many: with a limit of 1 and the words a and b, m_words[1] is b.
    const std::string &extra = m_words[static_cast<std::size_t>(m_highWords)];
    if (m_highWords == 0) return fail("unexpected argument \"" + extra + "\" (it takes only options)");
    return fail("unexpected argument \"" + extra + "\" (it takes " +
                (m_highWords == 1 ? "one " : "at most " + std::to_string(m_highWords) + " ") + m_wordsName + ")");
  }
  return Outcome::kRun;
}

Outcome OptionParser::parse(int argc, const char *const argv[]) {
  // With argc 0 the range starts at argv itself and is empty, instead of starting past its end.
  return parse(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
}

std::string OptionParser::usageLine() const {
  return "usage: " + m_program + (m_synopsis.empty() ? "" : " " + m_synopsis);
}

std::string OptionParser::helpText() const {
  struct Row {
    std::string left;
    std::string help;
  };
  std::vector<Row> rows;
  for (const Option &option : m_options) {
    std::string left;
    for (const std::string &name : option.names) left += (left.empty() ? "" : ", ") + name;
    if (!option.valueName.empty()) left += " " + option.valueName;
    rows.push_back({left, option.help});
  }
  rows.push_back({"-h, --help", "show this text"});
  rows.push_back({"--version", "print the version"});
  if (!m_passOnPrefix.empty()) rows.push_back({m_passOnPrefix + "...", m_passOnHelp});
  std::size_t column = 0;
  for (const Row &row : rows) {
    // Two spaces of indent and two before the help make the 4. A 20-character left side still fits
    // (24) and counts; a 21-character one does not, so it cannot widen the column for the others.
    if (row.left.size() + 4 <= kHelpColumn) column = std::max(column, row.left.size() + 4);
  }
  std::string text = usageLine() + "\n";
  // The text goes in as given; it has to end in a newline itself for a blank line to come before
  // "options:".
  if (!m_about.empty()) text += "\n" + m_about;
  text += "\noptions:\n";
  const std::string indent(column, ' ');
  for (const Row &row : rows) {
    std::string line = "  " + row.left;
    // Here the line already has its indent: "-h, --help" gives 12 + 2, so the column is at least
    // 14 and that row stays on one line.
    if (line.size() + 2 > column) {
      text += line + "\n" + indent;
    } else {
      text += line + std::string(column - line.size(), ' ');
    }
    for (char c : row.help) text += c == '\n' ? "\n" + indent : std::string(1, c);
    text += "\n";
  }
  if (!m_epilogue.empty()) text += "\n" + m_epilogue;
  return text;
}

int OptionParser::finish(Outcome outcome, std::ostream &out, std::ostream &err) const {
  switch (outcome) {
    case Outcome::kRun:
      return kExitOk;
    case Outcome::kHelp:
      // Flushed: some programs end with _Exit, which flushes nothing.
      out << helpText() << std::flush;
      return kExitOk;
    case Outcome::kVersion:
      out << m_program << " " << kVersion << std::endl;
      return kExitOk;
    case Outcome::kUsageError:
      break;
  }
  // m_error is what fail() stored last, so a failed parse() or a call of fail() has to come first.
  err << m_program << ": " << m_error << "\n" << usageLine() << "; " << m_program << " --help lists them" << std::endl;
  return kExitUsage;
}

int OptionParser::finish(Outcome outcome) const { return finish(outcome, std::cout, std::cerr); }

}  // namespace cli
