#include "scenario_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "bench_cli.h"
#include "bench_client.h"
#include "pipe_client.h"
#include "test_bench_protocol.h"

namespace {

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
  const bool bare = !number.empty() && number.find_first_of(" \t#\"\\") == std::string::npos;
  return bare ? number : quotedText(number);
}

bool writeAll(int fd, const std::string &text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

class Recorder {
 public:
  Recorder(const RecordOptions &options, std::ostream &out, std::ostream &err)
      : m_options(options), m_out(out), m_err(err) {}
  ~Recorder() {
    if (m_fd >= 0) ::close(m_fd);
  }

  int run() {
    std::string error;
    const std::string address = PipeAddress(m_options.pipeDir, kTestBenchOutputName);
    auto connection = ConnectPipe(address, m_options.timeout, &error);
    if (!connection) return fail(error);
    if (!openFile(&error)) return fail(error);
    if (!writeAll(m_fd, "# Recorded by tallix-bench record from " + address +
                            ".\n# It replays against a fresh game when the session began with one.\n")) {
      return fail("writing " + m_options.file + ": " + std::strerror(errno));
    }
    m_err << "tallix-bench: recording key reports from " << address << " to " << m_options.file << std::endl;
    BenchClient client(std::move(connection), m_options.timeout);
    long keys = 0;
    bool ended = false;
    for (; m_options.count == 0 || keys < m_options.count; ++keys) {
      KeyReport report;
      LcdRows rows{};
      const auto idle = m_options.idle.count() > 0 ? std::optional(m_options.idle) : std::nullopt;
      if (!client.nextKeyReport(idle, &report, &error)) {
        ended = true;
        break;
      }
      if (!ParseLcdDump(report.dump, &rows, &error)) return fail(error);
      const std::string steps = RecordedSteps(report.letter, rows);
      if (!writeAll(m_fd, steps)) return fail("writing " + m_options.file + ": " + std::strerror(errno));
      m_out << steps << std::flush;
    }
    // The simulator going or the idle time passing ends a recording; the
    // message says which.
    m_err << "tallix-bench: recorded " << keys << " key" << (keys == 1 ? "" : "s") << " to " << m_options.file;
    if (ended) m_err << " (" << error << ")";
    m_err << std::endl;
    return kBenchOk;
  }

 private:
  bool openFile(std::string *error) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (m_options.force ? O_TRUNC : O_EXCL);
    m_fd = ::open(m_options.file.c_str(), flags, 0644);
    if (m_fd >= 0) return true;
    *error = m_options.file + ": " + std::strerror(errno) +
             (errno == EEXIST ? " (give --force to overwrite it)" : "");
    return false;
  }

  int fail(const std::string &error) {
    m_err << "tallix-bench: " << error << '\n';
    return kBenchFailed;
  }

  const RecordOptions &m_options;
  std::ostream &m_out;
  std::ostream &m_err;
  int m_fd = -1;
};

}  // namespace

std::string RecordedSteps(char letter, const LcdRows &rows) {
  std::string steps;
  if (letter == 0) {
    steps = "# a key without a letter\n";
  } else if (KeyCodeOfLetter(letter) == 0) {
    steps = "# a key report with byte " + std::to_string(static_cast<unsigned char>(letter)) + ", which names no key\n";
  } else {
    steps = std::string("press ") + letter + "\n";
  }
  return steps + "expect " + quotedText(DecodeTextLine(rows)) + " " + numberWord(DecodeNumberLine(rows)) + "\n";
}

int RecordScenario(const RecordOptions &options, std::ostream &out, std::ostream &err) {
  return Recorder(options, out, err).run();
}
