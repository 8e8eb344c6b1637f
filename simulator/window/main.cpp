// Tallix_c: the calculator simulator window.
//
//   Tallix_c [--test-bench N] [--pipe-dir DIR]
//
// --test-bench N opens input pipe N (1-5) at start, as "PC Calc N" does;
// --pipe-dir DIR puts the pipes in DIR instead of the default directory.
#include <cstdio>
#include <cstring>
#include <string>

#include "simulator.h"
#include "tallix_app.h"

namespace {

bool parseOptions(int argc, char **argv, TStartOptions &options) {
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--test-bench") == 0 && hasValue) {
      const std::string value = argv[++i];
      if (value.size() != 1 || value[0] < '1' || value[0] > '5') {
        std::fprintf(stderr, "Tallix_c: --test-bench takes a pipe number from 1 to 5\n");
        return false;
      }
      options.testBench = value[0] - '0';
    } else if (std::strcmp(argv[i], "--pipe-dir") == 0 && hasValue) {
      options.pipeDirectory = argv[++i];
    } else {
      std::fprintf(stderr, "usage: Tallix_c [--test-bench N] [--pipe-dir DIR]\n");
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  // The toolkit takes its own options (-platform, -display) out of argv.
  CTallix_cApp app(argc, argv);
  TStartOptions options;
  if (!parseOptions(argc, argv, options)) return 2;
  std::string error;
  if (!SetPipeDirectory(options.pipeDirectory, &error)) {
    std::fprintf(stderr, "Tallix_c: %s\n", error.c_str());
    return 2;
  }
  return app.InitInstance(options);
}
