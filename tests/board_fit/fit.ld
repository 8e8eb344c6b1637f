/* Minimal board link for the shared sources alone: proves they link without
   a heap or run-time support and shows what they cost in flash and RAM. */
MEMORY
{
  flash (rx) : ORIGIN = 0x00100000, LENGTH = 128K
  ram (rwx)  : ORIGIN = 0x00200000, LENGTH = 4K
}
TheApplication = 0x00300000;
ENTRY(fitEntry)
SECTIONS
{
  .text : { KEEP(*(.text.fitEntry)) *(.text*) *(.rodata*) *(.glue_7*) } > flash
  .data : { *(.data*) } > ram AT > flash
  .bss (NOLOAD) : { *(.bss*) *(COMMON) } > ram
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }
}
