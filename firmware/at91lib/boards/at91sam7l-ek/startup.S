/* Exception vectors, interrupt entry and reset handler (ARM state). */

#include "at91sam7l128_map.h"

        .syntax unified
        .arm

        .equ MODE_SVC, 0x13
        .equ MODE_IRQ, 0x12
        .equ I_BIT, 0x80
        .equ F_BIT, 0x40

        .section IRQ_STACK, "aw", %nobits
        .section CSTACK, "aw", %nobits
        .section BACKUP, "aw", %progbits
        .section BACKUP_INIT, "a", %progbits
        .section BACKUP_ZERO, "aw", %nobits

/* The table is linked at the start of RAM and stored at the start of flash:
   at reset the flash alias at 0 runs it, after the remap the RAM copy. Every
   load in it is PC-relative, so both copies work. */
        .section .vectors, "ax", %progbits
        .global resetVector
resetVector:
        ldr     pc, resetHandlerAddr            /* 0x00 reset */
        /* LCOV_EXCL_START: the emulated board reports a fault instead of
           taking these vectors; no FIQ source is enabled. */
        ldr     pc, Undefined_Addr              /* 0x04 undefined instruction */
        ldr     pc, SWI_Addr                    /* 0x08 software interrupt */
        ldr     pc, Prefetch_Addr               /* 0x0C prefetch abort */
        ldr     pc, Abort_Addr                  /* 0x10 data abort */
        b       .                               /* 0x14 reserved */
        /* LCOV_EXCL_STOP */
        ldr     pc, irqHandlerAddr              /* 0x18 IRQ */
        ldr     pc, FIQ_Addr                    /* 0x1C FIQ; LCOV_EXCL_LINE: no FIQ source is enabled */

Undefined_Addr: .word   Undefined_Handler       /* 0x20 */
SWI_Addr:       .word   SWI_Handler             /* 0x24 */
Prefetch_Addr:  .word   Prefetch_Handler        /* 0x28 */
Abort_Addr:     .word   Abort_Handler           /* 0x2C */
FIQ_Addr:       .word   FIQ_Handler             /* 0x30 */

/* 0x34. Handlers run in supervisor mode on CSTACK with interrupts open, so
   higher priorities nest; the interrupt stack keeps three words per entry. */
        .global irqHandler
irqHandler:
        sub     lr, lr, #4
        stmfd   sp!, {lr}
        mrs     lr, spsr
        stmfd   sp!, {r0, lr}
        ldr     lr, aicBase
        ldr     r0, [lr, #AT91_AIC_IVR]
        str     lr, [lr, #AT91_AIC_IVR]         /* protect mode: the write acknowledges */
        msr     cpsr_c, #MODE_SVC
        stmfd   sp!, {r1-r3, r12, lr}
        mov     lr, pc
        bx      r0
        ldmia   sp!, {r1-r3, r12, lr}
        msr     cpsr_c, #(MODE_IRQ | I_BIT)
        ldr     lr, aicBase
        str     lr, [lr, #AT91_AIC_EOICR]
        ldmia   sp!, {r0, lr}
        msr     spsr_cxsf, lr
        ldmia   sp!, {pc}^

resetHandlerAddr: .word resetHandler
irqHandlerAddr: .word   irqHandler
aicBase:        .word   AT91_AIC_BASE

        .section .cstartup, "ax", %progbits
        .global resetHandler
resetHandler:
        ldr     pc, =linked                     /* leave the alias at 0 */
linked:
        ldr     sp, =__cstack_end
        ldr     r0, =LowLevelInit
        mov     lr, pc
        bx      r0

        msr     cpsr_c, #(MODE_IRQ | I_BIT | F_BIT)
        ldr     sp, =__irq_stack_end
        msr     cpsr_c, #(MODE_SVC | F_BIT)
        ldr     sp, =__cstack_end

        /* Backup sections survive a reset that is not a power-up when the
           backup RAM was kept powered. */
        ldr     r0, =(AT91_RSTC_BASE + AT91_RSTC_SR)
        ldr     r0, [r0]
        tst     r0, #AT91_RSTC_TYPE_LOW_BIT
        beq     initBackup
        ldr     r0, =(AT91_SUPC_BASE + AT91_SUPC_MR)
        ldr     r0, [r0]
        tst     r0, #AT91_SUPC_MR_KEEP_BACKUP_RAM
        bne     startRuntime
initBackup:
        ldr     r0, =__backup_init_start
        ldr     r1, =__backup_start
        ldr     r2, =__backup_end
copyBackup:
        cmp     r1, r2
        ldrlo   r3, [r0], #4
        strlo   r3, [r1], #4
        blo     copyBackup
        ldr     r1, =__backup_zero_start
        ldr     r2, =__backup_zero_end
        mov     r3, #0
zeroBackup:
        cmp     r1, r2
        strlo   r3, [r1], #4
        blo     zeroBackup

startRuntime:
        ldr     r0, =RuntimeStart
        mov     lr, pc
        bx      r0
        b       .                               /* LCOV_EXCL_LINE: RuntimeStart never returns */
        .ltorg
