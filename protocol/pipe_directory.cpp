/*
 * Keeps one process-wide pipe directory behind a mutex and builds pipe addresses from it, falling
 * back to the default while none is kept.
 */
#include "pipe_directory.h"

#include <mutex>

#include "pipe.h"
#include "pipe_client.h"
#include "test_bench_protocol.h"

namespace {

struct DirectoryState {
  std::mutex mutex;
  std::string path;
};

DirectoryState &directoryState() {
  static auto *state = new DirectoryState;  // outlives the worker threads
  return *state;
}

}  // namespace

void KeepPipeDirectory(const std::string &path) {
  std::lock_guard<std::mutex> lock(directoryState().mutex);
  directoryState().path = path;
}

std::string PipeDirectory() {
  {
    std::lock_guard<std::mutex> lock(directoryState().mutex);
    // Copied under the lock; the default is looked up after its release.
    if (!directoryState().path.empty()) return directoryState().path;
  }
  return DefaultPipeDirectory();
}

std::string LocalPipeAddress(const std::string &name) { return PipeAddress(PipeDirectory(), name); }
