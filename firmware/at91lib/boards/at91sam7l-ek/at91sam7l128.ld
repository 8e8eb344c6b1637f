/* Link of the firmware image for the AT91SAM7L128: 128 KB flash, 4 KB SRAM1,
   2 KB backup RAM (SRAM2). */

MEMORY
{
  flash (rx)  : ORIGIN = 0x00100000, LENGTH = 128K
  ram (rwx)   : ORIGIN = 0x00200000, LENGTH = 4K
  backup (rw) : ORIGIN = 0x00300000, LENGTH = 2K
}

/* The game record owns the first 40 bytes of backup RAM; nothing else is
   linked there. */
TheApplication = 0x00300000;
__record_end = 0x00300028;

IRQ_STACK_SIZE = 128;
CSTACK_SIZE = 2048;

ENTRY(resetHandler)

SECTIONS
{
  /* Stored at the start of flash, which is at address 0 after reset; run
     from the copy at the start of RAM, which is at address 0 after the
     remap. The copy is part of the RAM image below. */
  .vectors : ALIGN(4)
  {
    __ram_image_start = .;
    KEEP(*(.vectors))
  } > ram AT > flash

  .data : ALIGN(4)
  {
    *(.data .data.*)
    . = ALIGN(4);
    __ram_image_end = .;
  } > ram AT > flash
  __ram_image_load = LOADADDR(.vectors);

  .text : ALIGN(4)
  {
    KEEP(*(.cstartup))
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(.preinit_array))
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > flash

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start__ = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end__ = .;
  } > ram

  /* Left as they were by the start-up: main sets them first. */
  .noinit (NOLOAD) : ALIGN(4)
  {
    *(.noinit .noinit.*)
  } > ram

  IRQ_STACK (NOLOAD) : ALIGN(8)
  {
    __irq_stack_start = .;
    KEEP(*(IRQ_STACK))
    . = . + IRQ_STACK_SIZE;
    __irq_stack_end = .;
  } > ram

  CSTACK (NOLOAD) : ALIGN(8)
  {
    __cstack_start = .;
    KEEP(*(CSTACK))
    . = . + CSTACK_SIZE;
    __cstack_end = .;
  } > ram

  BACKUP __record_end : ALIGN(4)
  {
    __backup_start = .;
    KEEP(*(BACKUP))
    . = ALIGN(4);
    __backup_end = .;
  } > backup AT > flash
  __backup_init_start = LOADADDR(BACKUP);

  /* The image of BACKUP lives in flash, loaded from __backup_init_start. */
  BACKUP_INIT : ALIGN(4)
  {
    KEEP(*(BACKUP_INIT))
  } > flash

  BACKUP_ZERO (NOLOAD) : ALIGN(4)
  {
    __backup_zero_start = .;
    KEEP(*(BACKUP_ZERO))
    . = ALIGN(4);
    __backup_zero_end = .;
  } > backup


  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.ARM.attributes.discard) }
}

ASSERT(ADDR(BACKUP) >= __record_end, "backup sections overlap the game record")
ASSERT(__cstack_end <= ORIGIN(ram) + LENGTH(ram), "stacks do not fit in RAM")
