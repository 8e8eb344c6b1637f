// The game record kept from one run to the next: the 40 bytes of
// TheApplication as they lie in memory, in the current directory.
#include <cstdio>
#include <cstring>

#include "application.h"
#include "replace_file.h"
#include "simulator.h"

const char kStateFileName[] = "TallixState.bin";

bool LoadState() {
  std::FILE *file = std::fopen(kStateFileName, "rb");
  if (file == nullptr) return false;
  {
    // A short file replaces only the leading bytes; the rest keep what
    // init gave them. A longer one gives its first 40 bytes.
    std::lock_guard<std::mutex> lock(ApplicationLock());
    unsigned char bytes[sizeof(TMyApplication)];
    const std::size_t got = std::fread(bytes, 1, sizeof bytes, file);
    std::memcpy(&TheApplication, bytes, got);
  }
  std::fclose(file);
  RequestRefresh();
  return true;
}

bool SaveStateReporting() {
  unsigned char bytes[sizeof(TMyApplication)];
  {
    std::lock_guard<std::mutex> lock(ApplicationLock());
    std::memcpy(bytes, &TheApplication, sizeof bytes);
  }
  return ReplaceFileContents(kStateFileName, bytes, sizeof bytes);
}

void SaveState() { SaveStateReporting(); }
