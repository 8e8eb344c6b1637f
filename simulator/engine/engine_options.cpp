/*
 * Registers command-line options whose parsed values are stored through the caller's pointers, so
 * the pointed-to objects must stay alive until parsing ends.
 */
#include "engine_options.h"

#include <cmath>

#include "ready_signal.h"

#include "test_bench_protocol.h"

void AddEngineOptions(cli::OptionParser &parser, EngineOptions *options, const std::string &testBenchHelp) {
  parser.integer("--test-bench", "N", kFirstTestBenchInput, kTestBenchInputCount, testBenchHelp, [options](long long n) {
    options->testBench = static_cast<int>(n);
    // Driven by a test system, not a person: nobody chooses the pipe
    // again from a menu.
    options->clientsInTurn = true;
  });
  parser.text("--pipe-dir", "DIR", kPipeDirectoryHelp, &options->pipeDirectory);
  // Without this option readyFd keeps its default of -1, which StartEngine takes as no descriptor.
  parser.integer("--ready-fd", "N", 0, 65535, kReadyFdHelp, &options->readyFd);
  AddClientIdleOption(parser, &options->clientIdle);
}

void AddClientIdleOption(cli::OptionParser &parser, std::chrono::milliseconds *limit) {
  // Rounding up keeps a tiny positive limit from becoming 0, which means never: 0.0004 seconds
  // gives 1 ms.
  parser.decimal("--client-idle", "SECONDS", 0, 86400,
                 "while other clients wait, let go a client that has\n"
                 "sent nothing for this long ({}, default 5; 0: never)",
                 [limit](double seconds) {
                   *limit = std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000.0)));
                 });
}
