@ A small image of known lines for the coverage and profile tests. Each
@ instruction is a line of its own; the tests find the lines they look at by
@ the "mark:" words, and what each marked line should count is written
@ beside it. The run ends on the undefined instruction at mark:end.
        .syntax unified

        .section .probe_reset, "ax"
        .arm
        .global probeReset
        .type probeReset, %function
probeReset:
        ldr pc, =probeStart             @ mark:reset runs once, at address 0 (flash seen there)
        .ltorg
        .size probeReset, . - probeReset

        .text
        .arm
        .type probeStart, %function
probeStart:
        ldr sp, =0x00201000             @ mark:stack once
        mov r4, #3                      @ mark:count once
armLoop:
        subs r4, r4, #1                 @ mark:arm-loop three times
        bne armLoop                     @ mark:arm-loop-branch three times: taken twice, not taken once
        cmp r4, #5                      @ mark:compare once
        beq probeNever                  @ mark:arm-never-branch once: never taken
        ldr r0, =thumbCount             @ mark:call-address once
        mov lr, pc                      @ mark:call-link once
        bx r0                           @ mark:call once
        .inst 0xe7f000f0                @ mark:end the undefined instruction that ends the run
probeNever:
        b probeNever                    @ mark:never never runs
        .ltorg
        .size probeStart, . - probeStart

        .thumb
        .thumb_func
        .type thumbCount, %function
thumbCount:
        movs r1, #2                     @ mark:thumb-count once
1:
        subs r1, r1, #1                 @ mark:thumb-loop twice
        bne 1b                          @ mark:thumb-loop-branch twice: taken once, not taken once
        bx lr                           @ mark:thumb-return once
        .size thumbCount, . - thumbCount

        .thumb_func
        .global unusedFunction
        .type unusedFunction, %function
unusedFunction:
        cmp r0, #0                      @ mark:unused never runs
        beq 2f                          @ mark:unused-branch never runs
        movs r0, #1                     @ mark:unused-excluded LCOV_EXCL_LINE: left out of the tracefile
2:
        bx lr
        .size unusedFunction, . - unusedFunction

        .thumb_func
        .type excludedFunction, %function
excludedFunction:                       @ LCOV_EXCL_START: never runs, and says so
        movs r0, #3                     @ mark:excluded
        cmp r0, #3
        beq 3f
3:
        bx lr                           @ LCOV_EXCL_STOP
        .size excludedFunction, . - excludedFunction
