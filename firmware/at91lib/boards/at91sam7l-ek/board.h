// Board support for the AT91SAM7L-EK style calculator board: low-level
// initialisation, the default interrupt handlers and the RAM remap.
#pragma once

extern "C" {

// Master clock on the main clock, watchdog, interrupt controller defaults,
// RAM at address 0. Runs once from the reset handler on the first stack.
void LowLevelInit();

// Installed for every source without a handler of its own; each resets the
// chip.
void defaultFiqHandler();
void defaultIrqHandler();
void defaultSpuriousHandler();

// Leaves the internal RAM mapped at address 0; changes the mapping only when
// RAM is not there already.
void BOARD_RemapRam();
}
