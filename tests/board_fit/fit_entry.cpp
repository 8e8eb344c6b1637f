// Reaches every operation of the shared sources so the link keeps them all.
#include "application.h"
#include "graphics.h"
#include "keyboard_state.h"

extern "C" [[noreturn]] __attribute__((section(".text.fitEntry"))) void fitEntry();

extern "C" void fitEntry() {
  Keyboard_Init();
  init();
  for (;;) {
    if (!KeyBuffEmpty()) KeyPress(KeyBuffGetKey() & 0xff);
    KeyBuffPutKey(static_cast<int>(KeyCodeMask(43) & 0xff));
    DispChars("Tallix", 3, true);
    DispNumber("-1.5E-3");
    (void)IsShift();
  }
}
