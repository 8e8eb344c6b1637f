/* AT91SAM7L128 memory map: the one file that spells out chip addresses. A
   plain preprocessor header, so that the start-up assembler and the C++
   register header (at91sam7l128.h) take the same numbers. */
#ifndef AT91SAM7L128_MAP_H
#define AT91SAM7L128_MAP_H

/* Memories. */
#define AT91_FLASH_BASE 0x00100000
#define AT91_RAM_BASE 0x00200000
#define AT91_BACKUP_RAM_BASE 0x00300000

/* Peripherals. */
#define AT91_TC_BASE 0xFFFA0000
#define AT91_SLCDC_BASE 0xFFFB4000
#define AT91_AIC_BASE 0xFFFFF000
#define AT91_DBGU_BASE 0xFFFFF200
#define AT91_PIOA_BASE 0xFFFFF400
#define AT91_PIOB_BASE 0xFFFFF600
#define AT91_PIOC_BASE 0xFFFFF800
#define AT91_PMC_BASE 0xFFFFFC00
#define AT91_RSTC_BASE 0xFFFFFD00
#define AT91_SUPC_BASE 0xFFFFFD10
#define AT91_WDT_BASE 0xFFFFFD50
#define AT91_RTC_BASE 0xFFFFFD60
#define AT91_MC_BASE 0xFFFFFF00

/* Register offsets and bits the start-up assembler needs. */
#define AT91_AIC_IVR 0x100
#define AT91_AIC_EOICR 0x130
#define AT91_RSTC_CR 0x00
#define AT91_RSTC_SR 0x04
#define AT91_SUPC_MR 0x08
/* Processor, peripherals and reset line, with the write key. */
#define AT91_RSTC_CHIP_RESET 0xA500000D
/* Lowest bit of the reset type; the type is 0 after a power-up. */
#define AT91_RSTC_TYPE_LOW_BIT 0x100
/* Supply mode bit 17: backup RAM kept powered while the core is off. */
#define AT91_SUPC_MR_KEEP_BACKUP_RAM 0x20000

#endif
