/*
 * Names the test-bench inputs and supplies their range and directory help as text.
 */
#include "test_bench_protocol.h"

std::string TestBenchInputName(int n) {
  if (n < kFirstTestBenchInput || n > kTestBenchInputCount) return {};
  // Input 1 carries no number: 1 gives Test-Bench, 2 gives Test-Bench2.
  return n == 1 ? "Test-Bench" : "Test-Bench" + std::to_string(n);
}

std::string TestBenchInputRange() {
  return std::to_string(kFirstTestBenchInput) + " to " + std::to_string(kTestBenchInputCount);
}

const char kPipeDirectoryHelp[] =
    "directory of the pipe sockets (default: $TALLIX_PIPE_DIR,\n"
    "else $XDG_RUNTIME_DIR/tallix, else /tmp/tallix-<uid>;\n"
    "on Windows \\\\.\\pipe or a prefix in it)";
