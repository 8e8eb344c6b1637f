// Key injection on the window thread and the key worker that hands queued
// keys to the game.
#include <thread>

#include "application.h"
#include "auto_reset_event.h"
#include "keyboard_state.h"
#include "simulator.h"

namespace {

AutoResetEvent &keyEvent() {
  static auto *event = new AutoResetEvent;  // outlives the worker thread
  return *event;
}

[[noreturn]] void keyWorker() {
  for (;;) {
    keyEvent().wait();
    for (int code = KeyBuffGetKey(); code != -1; code = KeyBuffGetKey()) KeyPressLocked(code);
    // One redraw and one repaint per wake-up, however many keys it handled.
    UpdateScreenLocked();
    RequestRefresh();
  }
}

}  // namespace

void InjectKey(int code) {
  System.KeysDown |= KeyCodeMask(code);
  KeyBuffPutKey(code);
  keyEvent().signal();
}

void ReleaseKey(int code) { System.KeysDown &= ~KeyCodeMask(code); }

void StartKeyWorker() {
  static std::once_flag started;
  std::call_once(started, [] {
    keyEvent();
    std::thread(keyWorker).detach();
  });
}
