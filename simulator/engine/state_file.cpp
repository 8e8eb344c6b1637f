// The game record kept from one run to the next: the 40 bytes of
// TheApplication as they lie in memory, in the current directory.
#include <atomic>
#include <cstring>

#include "application.h"
#include "engine_log.h"
#include "replace_file.h"
#include "application_lock.h"
#include "refresh_target.h"
#include "state_file.h"
#include "state_file_access.h"

const char kStateFileName[] = "TallixState.bin";

namespace {

// Set when something under the name could not be read at start: the save
// then leaves it alone rather than replace a game it could not load.
struct Kept {
  std::mutex mutex;
  bool keep = false;      // guarded by mutex
  std::string why;        // guarded by mutex
};

Kept &kept() {
  static auto *k = new Kept;  // outlives the worker threads
  return *k;
}

void keepExisting(const std::string &why) {
  std::lock_guard<std::mutex> lock(kept().mutex);
  kept().keep = true;
  kept().why = why;
}

}  // namespace

bool LoadState() {
  {
    std::lock_guard<std::mutex> lock(kept().mutex);
    kept().keep = false;
  }
  if (const int removed = RemoveStaleReplacements(kStateFileName); removed > 0) {
    EngineLog("removed " + std::to_string(removed) + " unfinished save(s) of runs that are gone (" +
              std::string(kStateFileName) + ".tallix-save-<pid>-<letters>)");
  }
  unsigned char bytes[sizeof(TMyApplication)];
  std::size_t got = 0;
  std::string reason;
  switch (ReadSmallFile(kStateFileName, bytes, sizeof bytes, &got, &reason)) {
    case SmallFileRead::Missing:
      EngineLog(std::string("fresh game: no ") + kStateFileName);
      return false;
    case SmallFileRead::Unusable:
      keepExisting(reason);
      EngineLog(std::string("fresh game: cannot read ") + kStateFileName + ": " + reason +
                "; it is kept as it is and not saved over at exit");
      return false;
    case SmallFileRead::Read:
      break;
  }
  {
    // A short file replaces only the leading bytes; the rest keep what
    // init gave them. A longer one gives its first 40 bytes.
    std::lock_guard<std::mutex> lock(ApplicationLock());
    std::memcpy(&TheApplication, bytes, got);
  }
  EngineLog(std::string("game loaded from ") + kStateFileName);
  RequestRefresh();
  return true;
}

bool SaveState() {
  {
    std::lock_guard<std::mutex> lock(kept().mutex);
    if (kept().keep) {
      EngineLog(std::string("game not saved: ") + kStateFileName + " could not be read at start (" + kept().why +
                ") and is kept as it is");
      return false;
    }
  }
  unsigned char bytes[sizeof(TMyApplication)];
  {
    std::lock_guard<std::mutex> lock(ApplicationLock());
    std::memcpy(bytes, &TheApplication, sizeof bytes);
  }
  std::string error;
  if (!ReplaceFileContents(kStateFileName, bytes, sizeof bytes, &error)) {
    EngineLog(std::string("could not write ") + kStateFileName + ": " + error);
    return false;
  }
  EngineLog(std::string("game saved to ") + kStateFileName);
  return true;
}
