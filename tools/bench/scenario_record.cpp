/*
 * Turns the key reports of a running simulator into a scenario file, with an expect for each key
 * and a press where the key has a letter. RecordScenario runs a Recorder, whose loop waits for a
 * report, parses its LCD dump, has RecordedSteps word the steps and sends the same text to the
 * file and to out. Messages go to err, so out carries nothing but steps. The file is opened once
 * the first report has parsed, so a session without a key leaves the disk as it was.
 */
#include "scenario_record.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "bench_cli.h"
#include "bench_client.h"
#include "pipe_client.h"
#include "test_bench_protocol.h"

namespace {

// Puts a backslash before each quote and backslash, so the three characters a"b come out as "a\"b"
// with the outer quotes added.
std::string quotedText(const std::string &text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The number as a bare word when it reads as one, else quoted.
std::string numberWord(const std::string &number) {
  // An empty number needs its quotes, or the expect line would lose its second word; a space, tab,
  // # or quote inside it would break up a bare word.
  const bool bare = !number.empty() && number.find_first_of(" \t#\"\\") == std::string::npos;
  return bare ? number : quotedText(number);
}

// Flushed at once, so a recording stopped by Ctrl-C keeps every key so far.
bool writeAll(std::ofstream &file, const std::string &text) {
  file << text;
  file.flush();
  return static_cast<bool>(file);
}

class Recorder {
 public:
  Recorder(const RecordOptions &options, std::ostream &out, std::ostream &err)
      : m_options(options), m_out(out), m_err(err) {}

  int run() {
    std::string error;
    const std::string address = PipeAddress(m_options.pipeDir, kTestBenchOutputName);
    // Checked before connecting, so that an existing file is refused before anyone has played a
    // key.
    if (!mayCreate(&error)) return fail(error);
    auto connection = ConnectPipe(address, m_options.timeout, &error);
    if (!connection) return fail(error);
    m_err << "tallix-bench: recording key reports from " << address << " to " << m_options.file << std::endl;
    BenchClient client(std::move(connection), m_options.timeout);
    long keys = 0;
    bool ended = false;
    // A count of 0 keeps the loop going until a report fails to come. The counter grows after a
    // key's steps are written, so it is also the number of keys in the file.
    for (; m_options.count == 0 || keys < m_options.count; ++keys) {
      KeyReport report;
      LcdRows rows{};
      const auto idle = m_options.idle.count() > 0 ? std::optional(m_options.idle) : std::nullopt;
      const auto waitStart = std::chrono::steady_clock::now();
      if (!client.nextKeyReport(idle, &report, &error)) {
        // A failed read does not say whether the idle time passed or the connection broke, so the
        // time waited decides, and the idle message then replaces the client's own.
        if (idle && std::chrono::steady_clock::now() - waitStart >= *idle) {
          error = "no key for " + DescribeSeconds(*idle);
        }
        ended = true;
        break;
      }
      if (!ParseLcdDump(report.dump, &rows, &error)) return fail(error);
      // The file is made with the first key: a scenario needs a step.
      if (keys == 0) {
        // Asked again because a file of that name may have appeared while the first key was
        // awaited.
        if (!mayCreate(&error) || !openFile(&error)) return fail(error);
        if (!writeAll(m_file, "# Recorded by tallix-bench record from " + address +
                                ".\n# It replays against a fresh game when the session began with one.\n")) {
          return fail("writing " + m_options.file + ": " + std::strerror(errno));
        }
      }
      const std::string steps = RecordedSteps(report.letter, rows);
      if (!writeAll(m_file, steps)) return fail("writing " + m_options.file + ": " + std::strerror(errno));
      m_out << steps << std::flush;
    }
    // The simulator going or the idle time passing ends a recording; the
    // message says which.
    if (keys == 0) return fail("no key was reported; nothing written" + (ended ? " (" + error + ")" : std::string()));
    m_err << "tallix-bench: recorded " << keys << " key" << (keys == 1 ? "" : "s") << " to " << m_options.file;
    if (ended) m_err << " (" << error << ")";
    m_err << std::endl;
    return kBenchOk;
  }

 private:
  bool mayCreate(std::string *error) {
    std::error_code code;
    // symlink_status does not follow links, so even a dangling link counts as existing. A path
    // whose status cannot be read is not not_found either and is refused as well.
    if (!m_options.force && std::filesystem::symlink_status(m_options.file, code).type() !=
                                std::filesystem::file_type::not_found) {
      *error = m_options.file + ": it exists (give --force to overwrite it)";
      return false;
    }
    return true;
  }

  bool openFile(std::string *error) {
    // Truncation matters for a file that --force lets through: its old steps must not remain
    // behind the new ones.
    m_file.open(m_options.file, std::ios::binary | std::ios::trunc);
    if (m_file) return true;
    *error = "cannot create " + m_options.file + ": " + std::strerror(errno);
    return false;
  }

  int fail(const std::string &error) {
    m_err << "tallix-bench: " << error << '\n';
    return kBenchFailed;
  }

  // A reference, so the options must outlive the Recorder; in RecordScenario the Recorder is a
  // temporary that ends with the call.
  const RecordOptions &m_options;
  std::ostream &m_out;
  std::ostream &m_err;
  std::ofstream m_file;
};

}  // namespace

std::string RecordedSteps(char letter, const LcdRows &rows) {
  std::string steps;
  if (letter == 0) {
    steps = "# a key without a letter\n";
  } else if (KeyCodeOfLetter(letter) == 0) {
    // The cast keeps the number positive where char is signed: byte 200 is written as 200, not
    // -56.
    steps = "# a key report with byte " + std::to_string(static_cast<unsigned char>(letter)) + ", which names no key\n";
  } else {
    steps = std::string("press ") + letter + "\n";
  }
  return steps + "expect " + quotedText(DecodeTextLine(rows)) + " " + numberWord(DecodeNumberLine(rows)) + "\n";
}

int RecordScenario(const RecordOptions &options, std::ostream &out, std::ostream &err) {
  return Recorder(options, out, err).run();
}
