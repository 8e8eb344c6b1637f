/*
 * Adds time and pipe-number options to a command-line parser. Both time overloads share one text
 * check and store the answer through the caller's pointer during parsing, so the target must still
 * exist then.
 */
#include "bench_options.h"

#include <cmath>
#include <cstdlib>

#include "test_bench_protocol.h"

namespace {

bool readSeconds(const std::string &text, std::chrono::milliseconds *limit, std::string *wanted) {
  *wanted = "a number of seconds above 0, at most 86400";
  char *end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // The negated range also refuses NaN, which fails both comparisons; the end check refuses
  // trailing text such as 5s. 0.0004 passes and is rounded up to 1 ms.
  if (text.empty() || *end != '\0' || !(seconds > 0.0 && seconds <= 86400.0)) return false;
  *limit = std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000.0)));
  return true;
}

}  // namespace

void AddSecondsOption(cli::OptionParser &parser, const std::string &name, const std::string &help,
                      std::chrono::milliseconds *target) {
  parser.custom(name, "SECONDS", help, [target](const std::string &text, std::string *wanted) {
    return readSeconds(text, target, wanted);
  });
}

void AddSecondsOption(cli::OptionParser &parser, const std::string &name, const std::string &help,
                      std::optional<std::chrono::milliseconds> *target) {
  parser.custom(name, "SECONDS", help, [target](const std::string &text, std::string *wanted) {
    // Parsed into a local first, so a refused text leaves the optional as it was.
    std::chrono::milliseconds limit{};
    if (!readSeconds(text, &limit, wanted)) return false;
    *target = limit;
    return true;
  });
}

void AddPipeOption(cli::OptionParser &parser, int *pipe) {
  parser.integer("--pipe", "N", kFirstTestBenchInput, kTestBenchInputCount, "input pipe N, {} (default 1)", pipe);
}
