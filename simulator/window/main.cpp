// Tallix_c: the calculator simulator window.
//
//   Tallix_c [--test-bench N] [--pipe-dir DIR]
//
// --test-bench N opens input pipe N (1-5) at start, as "PC Calc N" does;
// --pipe-dir DIR puts the pipes in DIR instead of the default directory.
#include <cstdio>
#include <string>

#include "test_bench.h"
#include "start_options.h"
#include "tallix_app.h"

int main(int argc, char **argv) {
  if (WantsHelp(argc, argv)) {
    std::fputs(kStartUsage, stdout);
    return 0;
  }
  // Without a display the toolkit would abort with a message about its
  // platform plugins; say what is wrong and what to use instead.
  if (!DisplayAvailable(argc, argv)) {
    std::fputs(kNoDisplayMessage, stderr);
    return 2;
  }
  // The toolkit takes its own options (-platform, -display) out of argv.
  CTallix_cApp app(argc, argv);
  TStartOptions options;
  std::string error;
  if (!ParseStartOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "Tallix_c: %s\n%s", error.c_str(), kStartUsage);
    return 2;
  }
  if (!SetPipeDirectory(options.pipeDirectory, &error)) {
    std::fprintf(stderr, "Tallix_c: %s\n", error.c_str());
    return 2;
  }
  return app.InitInstance(options);
}
