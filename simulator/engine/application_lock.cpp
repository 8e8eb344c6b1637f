#include <cstring>

#include "application.h"
#include "graphics.h"
#include "application_lock.h"

std::mutex &ApplicationLock() {
  // Never destroyed: the worker threads have no stop signal and may still
  // take the lock while the process runs its exit handlers.
  static auto *lock = new std::mutex;
  return *lock;
}

void CopyLcdMemory(std::uint64_t rows[10]) {
  std::lock_guard<std::mutex> lock(ApplicationLock());
  std::memcpy(rows, LcdMemory, sizeof LcdMemory);
}

void KeyPressLocked(int code) {
  std::lock_guard<std::mutex> lock(ApplicationLock());
  KeyPress(code);
}

void UpdateScreenLocked() {
  std::lock_guard<std::mutex> lock(ApplicationLock());
  updatescreen(&TheApplication);
}
