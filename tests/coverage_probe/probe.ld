/* The probe image: its reset code first in flash, so that it runs at
   address 0 after a reset (the chip shows flash there). */
MEMORY
{
  flash (rx) : ORIGIN = 0x00100000, LENGTH = 128K
}
ENTRY(probeReset)
SECTIONS
{
  .text : { KEEP(*(.probe_reset)) *(.text*) } > flash
}
