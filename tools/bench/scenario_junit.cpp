/*
 * Turns a suite's results into one JUnit XML string and puts such a string on disk. JUnitReport
 * tallies the statuses, writes the enclosing elements and hands each result to writeCase, which
 * adds writeKept's output for a failed scenario. Text from the results reaches the XML through
 * XmlEscape, by way of attribute() for attribute values. CheckReportFile and WriteReportFile build
 * the same kind of temporary name beside the final one, so the check before a run tries the
 * directory that the later write needs.
 */
#include "scenario_junit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at text[i], 0 when it is not one.
std::size_t utf8Length(const std::string &text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  std::uint32_t value = 0;
  // C0 and C1 could only start overlong two-byte forms, and F5 upwards would pass 0x10FFFF. They
  // end in the last branch together with stray continuation bytes (80 to BF).
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0FU;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07U;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused here, before the loop reads its bytes.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0U) != 0x80U) return 0;
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
    // 0x20AC.
    value = (value << 6) | (c & 0x3FU);
  }
  // Two-byte forms need no test, since a lead of C2 or more already gives at least 0x80.
  const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
  // Surrogates, U+FFFE and U+FFFF can be encoded in three bytes, but XML 1.0 does not allow them
  // as characters.
  const bool invalid = (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF || value == 0xFFFE || value == 0xFFFF;
  return overlong || invalid ? 0 : length;
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

std::string attribute(const char *name, const std::string &value) {
  // The leading blank lets calls be chained straight after an element's name.
  return std::string(" ") + name + "=\"" + XmlEscape(value, true) + "\"";
}

// --keep-failures: the files as attachments (the form CI servers pick up
// from a test's output), with what each is for.
void writeKept(std::ostringstream &xml, const ScenarioResult &result) {
  // With nothing kept the element is left out altogether, not written empty.
  if (result.keptSnapshot.empty() && result.keptRecord.empty() && result.keptNote.empty()) return;
  std::string text;
  if (!result.keptSnapshot.empty()) {
    text += "the board at the start of line " + std::to_string(result.line) + " (tallix-board --snapshot FILE --gdb PORT IMAGE):\n[[ATTACHMENT|" + result.keptSnapshot + "]]\n";
  }
  if (!result.keptRecord.empty()) {
    text += "the scenario's inputs through it (tallix-board --replay FILE IMAGE):\n[[ATTACHMENT|" + result.keptRecord + "]]\n";
  }
  if (!result.keptNote.empty()) text += result.keptNote + "\n";
  xml << "      <system-out>" << XmlEscape(text, false) << "</system-out>\n";
}

// The status picks the element's shape: a passed case closes itself at once, the others get one
// child element that says what happened, and a failed one may get system-out as well.
void writeCase(std::ostringstream &xml, const ScenarioResult &result, const std::string &targetName) {
  xml << "    <testcase" << attribute("name", result.file) << attribute("classname", "scenarios." + targetName)
      << attribute("file", result.file) << attribute("time", seconds(result.seconds));
  if (result.status == ScenarioStatus::Passed) {
    xml << "/>\n";
    return;
  }
  xml << ">\n";
  if (result.status == ScenarioStatus::Skipped) {
    xml << "      <skipped" << attribute("message", result.message) << "/>\n";
  } else if (result.status == ScenarioStatus::Failed) {
    const std::string where = result.file + ":" + std::to_string(result.line) + ": " + result.step;
    // The attribute carries the place, the step and the message. The body repeats the place and
    // then prefers the detail, falling back to the message when there is none.
    xml << "      <failure" << attribute("message", where + ": " + result.message) << attribute("type", "step failed")
        << ">" << XmlEscape(where + "\n" + (result.detail.empty() ? result.message + "\n" : result.detail), false) << "</failure>\n";
    writeKept(xml, result);
  } else {
    // Reached by whatever is not passed, skipped or failed, so a status added later would be
    // reported as an error until it gets a branch.
    xml << "      <error" << attribute("message", result.message) << attribute("type", "not run") << ">"
        << XmlEscape(result.message, false) << "</error>\n";
  }
  xml << "    </testcase>\n";
}

}  // namespace

std::string XmlEscape(const std::string &text, bool inAttribute) {
  std::string out;
  // The loop header does not advance i, because a step covers one byte or a whole UTF-8 sequence.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8Length(text, i);
      out += length == 0 ? std::string(kReplacement) : text.substr(i, length);
      // After a bad byte only that byte is skipped, so reading picks up again at the next good
      // character. A text ending in E2 82 yields two replacement characters.
      i += length == 0 ? 1 : length;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      // Escaping this one too keeps the sequence ]]> out of element text, where XML forbids it.
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Attribute values lose raw line ends and tabs to blanks.
      case '\n': out += inAttribute ? "&#10;" : "\n"; break;
      case '\t': out += inAttribute ? "&#9;" : "\t"; break;
      // Written as a reference in element text too, since an XML parser turns a raw carriage
      // return into a line feed.
      case '\r': out += "&#13;"; break;
      default: out += c < 0x20 || c == 0x7F ? std::string(kReplacement) : std::string(1, static_cast<char>(c));
    }
    ++i;
  }
  return out;
}

std::string JUnitReport(const SuiteReport &report, const std::string &targetName) {
  std::size_t failures = 0;
  std::size_t errors = 0;
  std::size_t skipped = 0;
  for (const auto &result : report.results) {
    failures += result.status == ScenarioStatus::Failed ? 1 : 0;
    errors += result.status == ScenarioStatus::Error ? 1 : 0;
    skipped += result.status == ScenarioStatus::Skipped ? 1 : 0;
  }
  // Used for both the root and its single testsuite, so their totals agree. The time is the
  // report's own figure, not a sum over the scenarios.
  const std::string counts = attribute("tests", std::to_string(report.results.size())) +
                             attribute("failures", std::to_string(failures)) +
                             attribute("errors", std::to_string(errors)) + attribute("skipped", std::to_string(skipped)) +
                             attribute("time", seconds(report.seconds));
  std::ostringstream xml;
  xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<testsuites" << counts << ">\n"
      << "  <testsuite" << attribute("name", "scenarios." + targetName) << counts << ">\n";
  for (const auto &result : report.results) writeCase(xml, result, targetName);
  xml << "  </testsuite>\n</testsuites>\n";
  return xml.str();
}

bool CheckReportFile(const std::string &path, std::string *error) {
  std::error_code code;
  // The error_code overload does not throw. If the path cannot be examined it returns false, and
  // the trial write below finds the reason.
  if (std::filesystem::is_directory(path, code)) {
    *error = "cannot write " + path + ": it is a directory";
    return false;
  }
  // The report is written beside its final name and renamed: try just that.
  const std::string temporary = path + ".tmp." + std::to_string(::getpid());
  {
    // The inner block closes the trial file before it is removed. The final path is not opened, so
    // an earlier report there stays as it was.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      *error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  std::remove(temporary.c_str());
  return true;
}

bool WriteReportFile(const std::string &path, const std::string &content, std::string *error) {
  const std::string temporary = path + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    // Pushes the buffered bytes out now, so that a full disk shows in the stream's state before
    // the test below and not first in the destructor, which reports nothing.
    out.flush();
    if (!out) {
      *error = "cannot write " + temporary + ": " + std::strerror(errno);
      std::remove(temporary.c_str());
      return false;
    }
  }
  // The stream is closed by now. Both names lie in one directory, so rename can replace an
  // existing report in a single step; when it fails, the old report remains and the temporary file
  // is removed.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}
