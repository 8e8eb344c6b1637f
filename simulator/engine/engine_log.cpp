#include "engine_log.h"

#include <mutex>

namespace {

struct Log {
  std::mutex mutex;
  EngineLogSink sink;  // guarded by mutex
};

Log &log() {
  static auto *l = new Log;  // outlives the worker threads
  return *l;
}

}  // namespace

void SetEngineLog(EngineLogSink sink) {
  std::lock_guard<std::mutex> lock(log().mutex);
  log().sink = std::move(sink);
}

// The sink runs under the mutex, so lines from several threads never mix.
void EngineLog(const std::string &line) {
  std::lock_guard<std::mutex> lock(log().mutex);
  if (log().sink) log().sink(line);
}
