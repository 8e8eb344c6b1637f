/* Run-time start-up entry: RAM image from flash, zeroed static data, static
   constructors, then main. Called once by the reset handler. */

        .syntax unified
        .arm
        .section .text.RuntimeStart, "ax", %progbits
        .global RuntimeStart
RuntimeStart:
        /* .vectors and .data are one block in RAM with its image in flash. */
        ldr     r0, =__ram_image_load
        ldr     r1, =__ram_image_start
        ldr     r2, =__ram_image_end
copyImage:
        cmp     r1, r2
        ldrlo   r3, [r0], #4
        strlo   r3, [r1], #4
        blo     copyImage

        ldr     r1, =__bss_start__
        ldr     r2, =__bss_end__
        mov     r3, #0
zeroBss:
        cmp     r1, r2
        strlo   r3, [r1], #4
        blo     zeroBss

        ldr     r4, =__init_array_start
        ldr     r5, =__init_array_end
constructors:
        cmp     r4, r5
        bhs     callMain
        ldr     r0, [r4], #4
        mov     lr, pc
        bx      r0
        b       constructors

callMain:
        ldr     r0, =main
        mov     lr, pc
        bx      r0
        b       .                               @ LCOV_EXCL_LINE: main never returns
        .ltorg
