// AT91SAM7L128 chip words and bits used by the firmware. Every register and
// bit that a driver touches is named here, as an offset from a base that
// at91sam7l128_map.h gives; no other file spells out a chip address.
#pragma once

#include <cstdint>

#include "at91sam7l128_map.h"

namespace at91 {

// Memory map.
constexpr std::uint32_t kFlashBase = AT91_FLASH_BASE;
// Sizes are in bytes, so base plus size is the first address past the region.
constexpr std::uint32_t kFlashSize = 128 * 1024;
constexpr std::uint32_t kRamBase = AT91_RAM_BASE;
constexpr std::uint32_t kRamSize = 4 * 1024;
constexpr std::uint32_t kBackupRamBase = AT91_BACKUP_RAM_BASE;
constexpr std::uint32_t kBackupRamSize = 2 * 1024;

// Peripheral identifiers (interrupt sources, PMC clock bits).
constexpr unsigned kIdFiq = 0;
constexpr unsigned kIdSys = 1;
constexpr unsigned kIdPioA = 2;
constexpr unsigned kIdPioB = 3;
constexpr unsigned kIdPioC = 4;
constexpr unsigned kIdSlcdc = 11;
constexpr unsigned kIdTc0 = 12;
// Sources are numbered 0 to 31, one bit each in the controller's 32-bit enable, disable and clear
// registers.
constexpr unsigned kInterruptSources = 32;

// AIC, the interrupt controller.
constexpr std::uint32_t kAicBase = AT91_AIC_BASE;
constexpr std::uint32_t kAicSmr0 = kAicBase + 0x000;
constexpr std::uint32_t kAicSvr0 = kAicBase + 0x080;
// Reading this register has an effect: it acknowledges the interrupt and raises the current
// priority level. A write to kAicEoicr must end each interrupt taken this way, or others of the
// same or lower priority stay blocked.
constexpr std::uint32_t kAicIvr = kAicBase + AT91_AIC_IVR;
constexpr std::uint32_t kAicIecr = kAicBase + 0x120;
constexpr std::uint32_t kAicIdcr = kAicBase + 0x124;
constexpr std::uint32_t kAicIccr = kAicBase + 0x128;
constexpr std::uint32_t kAicEoicr = kAicBase + AT91_AIC_EOICR;
constexpr std::uint32_t kAicSpu = kAicBase + 0x134;
constexpr std::uint32_t kAicDcr = kAicBase + 0x138;
// In protect mode a read of the vector register no longer acknowledges by itself, which lets a
// debugger look at it; the handler must then write to that register as well.
constexpr std::uint32_t kAicDcrProtect = 1u << 0;
constexpr std::uint32_t kAicAllSources = 0xFFFFFFFF;
// The value is 0 and sets no bit; it names the choice where a mode word is put together with a
// priority.
constexpr std::uint32_t kAicSmrLevel = 0u << 5;  // level-sensitive internal source
constexpr std::uint32_t kAicSmrPriorityMask = 0x7;
// One 4-byte register per source: 32 * 4 = 0x80, which is where the vector registers begin. Source
// 12 has its mode at offset 0x30 and its vector at 0xB0.
constexpr std::uint32_t aicSmr(unsigned source) { return kAicSmr0 + 4 * source; }
constexpr std::uint32_t aicSvr(unsigned source) { return kAicSvr0 + 4 * source; }
// Needs a source below 32, since a wider shift is undefined. kIdTc0, 12, gives 0x1000.
constexpr std::uint32_t sourceBit(unsigned source) { return 1u << source; }

// DBGU, the debug serial unit.
constexpr std::uint32_t kDbguBase = AT91_DBGU_BASE;
constexpr std::uint32_t kDbguCr = kDbguBase + 0x00;
constexpr std::uint32_t kDbguMr = kDbguBase + 0x04;
constexpr std::uint32_t kDbguIdr = kDbguBase + 0x0C;
constexpr std::uint32_t kDbguSr = kDbguBase + 0x14;
constexpr std::uint32_t kDbguThr = kDbguBase + 0x1C;
constexpr std::uint32_t kDbguBrgr = kDbguBase + 0x20;
constexpr std::uint32_t kDbguCrResetRx = 1u << 2;
constexpr std::uint32_t kDbguCrResetTx = 1u << 3;
constexpr std::uint32_t kDbguCrEnableRx = 1u << 4;
constexpr std::uint32_t kDbguCrEnableTx = 1u << 6;
constexpr std::uint32_t kDbguMrNoParity = 4u << 9;
// Wait for this bit before writing kDbguThr, or a character still waiting there is lost.
constexpr std::uint32_t kDbguSrTxReady = 1u << 1;
constexpr std::uint32_t kDbguAllInterrupts = 0xFFFFFFFF;

// PIO controllers; the same layout at each base.
constexpr std::uint32_t kPioABase = AT91_PIOA_BASE;
constexpr std::uint32_t kPioBBase = AT91_PIOB_BASE;
constexpr std::uint32_t kPioCBase = AT91_PIOC_BASE;
// Unlike the other controllers' names above, these are bare offsets, to be added to one of the
// three bases, as in kPioBBase + kPioSodr.
constexpr std::uint32_t kPioPer = 0x00;
constexpr std::uint32_t kPioPdr = 0x04;
constexpr std::uint32_t kPioOer = 0x10;
constexpr std::uint32_t kPioOdr = 0x14;
// The set and clear registers act only on lines written as 1, so one line can change without
// reading the others first.
constexpr std::uint32_t kPioSodr = 0x30;
constexpr std::uint32_t kPioCodr = 0x34;
constexpr std::uint32_t kPioPdsr = 0x3C;
constexpr std::uint32_t kPioIer = 0x40;
constexpr std::uint32_t kPioIdr = 0x44;
// Reading clears the register, so read it once and keep the value when several lines matter.
constexpr std::uint32_t kPioIsr = 0x4C;
constexpr std::uint32_t kPioPudr = 0x60;
constexpr std::uint32_t kPioPuer = 0x64;
constexpr std::uint32_t kPioAsr = 0x70;
constexpr std::uint32_t kPioAllLines = 0xFFFFFFFF;

// PMC, the clock manager.
constexpr std::uint32_t kPmcBase = AT91_PMC_BASE;
constexpr std::uint32_t kPmcScdr = kPmcBase + 0x04;
constexpr std::uint32_t kPmcPcer = kPmcBase + 0x10;
constexpr std::uint32_t kPmcPcdr = kPmcBase + 0x14;
constexpr std::uint32_t kPmcPllr = kPmcBase + 0x28;
constexpr std::uint32_t kPmcMckr = kPmcBase + 0x30;
constexpr std::uint32_t kPmcSr = kPmcBase + 0x68;
// Written to kPmcScdr, this stops the processor clock until an interrupt arrives.
constexpr std::uint32_t kPmcScProcessorClock = 1u << 0;
constexpr std::uint32_t kPmcSrPllLocked = 1u << 1;
// Wait for this after changing kPmcMckr, before the next change to it.
constexpr std::uint32_t kPmcSrMasterReady = 1u << 3;
constexpr std::uint32_t kMckrSourceMask = 0x3;
constexpr std::uint32_t kMckrSourceSlow = 0;
constexpr std::uint32_t kMckrSourceMain = 1;
constexpr std::uint32_t kMckrSourcePll = 2;
constexpr unsigned kMckrPrescalerShift = 2;
// Three bits at 2 to 4, so the mask is 0x1C.
constexpr std::uint32_t kMckrPrescalerMask = 0x7u << kMckrPrescalerShift;
// Divider 1, PLLCOUNT 0x3F, OUT 2; the multiplier goes into bits 16-26.
constexpr std::uint32_t kPllrBase = 0x0000BF01;
constexpr unsigned kPllrMulShift = 16;
// The largest value of an 11-bit field, the width of bits 16-26; one more would spill into bit 27.
constexpr int kPllMulMax = 2047;

// Clock sources, Hz. The fast RC is counted as 1.9 MHz.
constexpr int kSlowClockHz = 32768;
constexpr int kMainClockHz = 1900000;
constexpr int kMaxCpuHz = 30000000;
// Speeds below this need the prescaler: 12 MHz can come from a 24 MHz PLL divided by 2.
constexpr int kPllMinHz = 18000000;
// Flash wait states must go up before the clock is raised past this and come down only after it is
// lowered, or code is fetched faster than flash can deliver.
constexpr int kOneWaitStateAboveHz = 15000000;
// The prescaler is a power of two, so 6 divides by 64: the slow clock then gives 32768 / 64 = 512
// Hz.
constexpr int kMaxPrescaler = 6;

// RSTC, the reset controller.
constexpr std::uint32_t kRstcBase = AT91_RSTC_BASE;
constexpr std::uint32_t kRstcCr = kRstcBase + AT91_RSTC_CR;
constexpr std::uint32_t kRstcSr = kRstcBase + AT91_RSTC_SR;
constexpr std::uint32_t kRstcChipReset = AT91_RSTC_CHIP_RESET;  // processor, peripherals, reset line
constexpr unsigned kRstcTypeShift = 8;
// Mask first, then shift: a status with 0x200 in this field is type 2.
constexpr std::uint32_t kRstcTypeMask = 0x7u << kRstcTypeShift;
constexpr std::uint32_t kRstcTypePowerUp = 0;
constexpr std::uint32_t kRstcTypeLowBit = AT91_RSTC_TYPE_LOW_BIT;

// SUPC, the supply controller.
constexpr std::uint32_t kSupcBase = AT91_SUPC_BASE;
constexpr std::uint32_t kSupcCr = kSupcBase + 0x00;
constexpr std::uint32_t kSupcBomr = kSupcBase + 0x04;
constexpr std::uint32_t kSupcMr = kSupcBase + AT91_SUPC_MR;
constexpr std::uint32_t kSupcWumr = kSupcBase + 0x0C;
constexpr std::uint32_t kSupcWuir = kSupcBase + 0x10;
constexpr std::uint32_t kSupcSr = kSupcBase + 0x14;
constexpr std::uint32_t kSupcCoreOff = 0xA5000004;  // backup mode: core supply off
// The supply controller ignores writes to its protected registers without this top byte.
// kSupcCoreOff already contains it.
constexpr std::uint32_t kSupcKey = 0xA5000000;
constexpr std::uint32_t kSupcKeyMask = 0xFF000000;
constexpr std::uint32_t kSupcBomrOff = 0;
constexpr std::uint32_t kSupcBomrContinuous = 0x100;
// Worked backwards, 2.5 V is 25 tenths, and 25 - 19 gives threshold 6.
constexpr int kSupcMonitorBaseTenths = 19;  // threshold n is 1.9 V + n * 0.1 V
constexpr std::uint32_t kSupcMrLcdOutputMask = 0xF;
constexpr std::uint32_t kSupcMrLcdModeMask = 0x3u << 4;
// Both bits of the field are set, so compare the masked field for equality; a test for nonzero
// would also accept the other modes.
constexpr std::uint32_t kSupcMrLcdInternal = 0x3u << 4;
constexpr std::uint32_t kSupcMrKeepBackupRam = AT91_SUPC_MR_KEEP_BACKUP_RAM;
constexpr std::uint32_t kSupcMrRtcOn = 1u << 18;
// Holds the key and one bit only, so storing it as it stands writes 0 to the register's other
// fields.
constexpr std::uint32_t kSupcMrKeepBackupRamKeyed = kSupcKey | kSupcMrKeepBackupRam;
constexpr std::uint32_t kSupcWumrPin = 1u << 0;
constexpr std::uint32_t kSupcWumrRtcAlarm = 1u << 3;
// The Clear names are AND masks with zeros in the field, the reverse of the Mask names, which have
// ones there.
constexpr std::uint32_t kSupcWumrPinDebounceClear = 0xFFFFF8FF;    // bits 8-10
constexpr std::uint32_t kSupcWumrInputDebounceClear = 0xFFFF8FFF;  // bits 12-14
constexpr std::uint32_t kSupcWuirInputsClear = 0xFFFF0000;
constexpr std::uint32_t kSupcSrBelowThreshold = 1u << 6;
constexpr std::uint32_t kSupcSrLcdOn = 1u << 8;
constexpr std::uint32_t kSupcSrRtcPowered = 1u << 10;
constexpr std::uint32_t kSupcSrWakeupPinHigh = 1u << 12;

// WDT, the watchdog.
constexpr std::uint32_t kWdtBase = AT91_WDT_BASE;
constexpr std::uint32_t kWdtCr = kWdtBase + 0x00;
// Takes one write after a processor reset, so the first value must be complete. With
// kWdtMrFirmware the count lasts 511 * 128 / 32768 = 1.996 s.
constexpr std::uint32_t kWdtMr = kWdtBase + 0x04;
constexpr std::uint32_t kWdtRestart = 0xA5000001;
// Counter 0x1FF (about 2 s at 128 slow-clock ticks a count), delta 0xFFF,
// chip reset on time-out, halted while a debugger holds the core.
constexpr std::uint32_t kWdtMrFirmware = 0x1FFF21FF;

// RTC.
constexpr std::uint32_t kRtcBase = AT91_RTC_BASE;
constexpr std::uint32_t kRtcCr = kRtcBase + 0x00;
constexpr std::uint32_t kRtcMr = kRtcBase + 0x04;
constexpr std::uint32_t kRtcTimr = kRtcBase + 0x08;
constexpr std::uint32_t kRtcTimalr = kRtcBase + 0x10;
constexpr std::uint32_t kRtcSr = kRtcBase + 0x18;
constexpr std::uint32_t kRtcSccr = kRtcBase + 0x1C;
constexpr std::uint32_t kRtcIdr = kRtcBase + 0x24;
constexpr std::uint32_t kRtcSrAlarm = 1u << 1;
constexpr std::uint32_t kRtcAllEvents = 0x1F;
// Each part has its own byte, so 23:59:58 reads as 0x235958.
constexpr std::uint32_t kRtcTimeMask = 0x003F7F7F;  // hours, minutes, seconds in BCD
// The top bit of each time byte, which kRtcTimeMask leaves out. An alarm at 23:59:58 with all
// three parts compared is 0x00A3D9D8.
constexpr std::uint32_t kRtcAlarmEnables = 0x00808080;

// Memory controller.
constexpr std::uint32_t kMcBase = AT91_MC_BASE;
constexpr std::uint32_t kMcRcr = kMcBase + 0x00;
// Each write flips the mapping, so a second one undoes the first; code must know the present state
// before writing.
constexpr std::uint32_t kMcRcrToggleRemap = 1u << 0;
constexpr std::uint32_t kMcFmr = kMcBase + 0x60;
constexpr unsigned kMcFmrWaitShift = 8;
// The mask is 0xF00, and one wait state is 0x100.
constexpr std::uint32_t kMcFmrWaitMask = 0xFu << kMcFmrWaitShift;

// TC, the timer/counter block: three 16-bit channels.
constexpr std::uint32_t kTcBase = AT91_TC_BASE;
constexpr unsigned kTcChannels = 3;
// Channels lie 0x40 apart, so channel 2 is at offset 0x80; n must stay below kTcChannels. The
// register names that follow are offsets from this address.
constexpr std::uint32_t tcChannel(unsigned n) { return kTcBase + 0x40 * n; }
constexpr std::uint32_t kTcCcr = 0x00;
constexpr std::uint32_t kTcCmr = 0x04;
constexpr std::uint32_t kTcRc = 0x1C;
// Reading clears the compare flag, which an interrupt handler must do or the interrupt is raised
// again at once.
constexpr std::uint32_t kTcSr = 0x20;
constexpr std::uint32_t kTcIer = 0x24;
constexpr std::uint32_t kTcIdr = 0x28;
constexpr std::uint32_t kTcCcrClockOn = 1u << 0;
constexpr std::uint32_t kTcCcrClockOff = 1u << 1;
// The trigger restarts the counter from 0; written together with kTcCcrClockOn it starts a fresh
// period in one store.
constexpr std::uint32_t kTcCcrTrigger = 1u << 2;
constexpr std::uint32_t kTcCmrMck1024 = 4;
constexpr std::uint32_t kTcCmrResetOnRc = 1u << 14;
constexpr std::uint32_t kTcSrRcCompare = 1u << 4;
constexpr std::uint32_t kTcAllInterrupts = 0xFF;
constexpr int kTcPrescale = 1024;
// Limits the longest period: at 30 MHz a count takes 1024 / 30000000 s, so 65535 counts last about
// 2.24 s.
constexpr std::uint32_t kTcMaxCount = 0xFFFF;

// SLCDC, the segment LCD controller.
constexpr std::uint32_t kSlcdcBase = AT91_SLCDC_BASE;
constexpr std::uint32_t kSlcdcCr = kSlcdcBase + 0x00;
constexpr std::uint32_t kSlcdcMr = kSlcdcBase + 0x04;
constexpr std::uint32_t kSlcdcFrr = kSlcdcBase + 0x08;
constexpr std::uint32_t kSlcdcDr = kSlcdcBase + 0x0C;
constexpr std::uint32_t kSlcdcSr = kSlcdcBase + 0x10;
constexpr std::uint32_t kSlcdcMem = kSlcdcBase + 0x200;
constexpr std::uint32_t kSlcdcCrEnable = 1u << 0;
constexpr std::uint32_t kSlcdcCrDisable = 1u << 1;
// Shows whether the controller is really on, as opposed to the requests written to kSlcdcCr.
constexpr std::uint32_t kSlcdcSrEnabled = 1u << 0;
constexpr unsigned kSlcdcMrSegmentsShift = 8;
constexpr unsigned kSlcdcMrBiasShift = 20;
constexpr std::uint32_t kSlcdcMrBiasThird = 2u << kSlcdcMrBiasShift;
constexpr std::uint32_t kSlcdcMrLowPower = 1u << 24;
constexpr unsigned kSlcdcFrrDividerShift = 8;

// Protected-register key in bits 24-31.
constexpr std::uint32_t kKey = 0xA5000000;

}  // namespace at91
