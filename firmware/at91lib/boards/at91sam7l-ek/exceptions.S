/* Handlers of the exceptions that the firmware never expects: an undefined
   instruction, a software interrupt, an abort or an FIQ means the program
   went astray, so each restarts the chip. They are entered in ARM state
   straight from the vector table. */

#include "at91sam7l128_map.h"

        .syntax unified
        .arm

/* LCOV_EXCL_START: never runs on the emulated board, which stops the core
   with a fault report where the chip would take one of these exceptions. */
        .section .text.exceptions, "ax", %progbits
        .global Undefined_Handler
        .global SWI_Handler
        .global Prefetch_Handler
        .global Abort_Handler
        .global FIQ_Handler
Undefined_Handler:
SWI_Handler:
Prefetch_Handler:
Abort_Handler:
FIQ_Handler:
        ldr     r0, =(AT91_RSTC_BASE + AT91_RSTC_CR)
        ldr     r1, =AT91_RSTC_CHIP_RESET
        str     r1, [r0]
        b       .
        .ltorg
/* LCOV_EXCL_STOP */
