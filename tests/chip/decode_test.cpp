// Address decoding: the first and last register of every modelled
// peripheral, and the words around them that are not registers, taken from
// the chip's register map.
#include <gtest/gtest.h>

#include "chip_registers.h"

using namespace chiptest;

namespace {

// Reads one word per case on a fresh chip and compares the bus-error flag with the table's
// expectation. The table sets registers at the edges of a block beside the words just past them,
// so a block decoded one word too long or too short fails under a case name of its own. A separate
// test writes the timer block's shared register and checks that all three channels start from it.
struct DecodeCase {
  const char *name;
  uint32_t address;
  bool decoded;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, RegisterReadsWithoutABusErrorAndAGapDoesNot) {
  chip::Chip c;
  // ORing onto the value read keeps the other mode bits. These accesses come before the probe, so
  // a bus error here would spoil the cases that expect none.
  write32(c, kSupcMr, read32(c, kSupcMr) | kSupplyKey | kRtcOn);  // the RTC answers only with its supply
  (void)read32(c, GetParam().address);
  EXPECT_EQ(c.busError(), !GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Map, Decode,
    ::testing::Values(
        DecodeCase{"tc0_ccr", 0xFFFA0000, true}, DecodeCase{"tc0_imr", 0xFFFA002C, true},
        DecodeCase{"tc0_after_imr", 0xFFFA0030, false}, DecodeCase{"tc1_cv", 0xFFFA0050, true},
        DecodeCase{"tc2_imr", 0xFFFA00AC, true}, DecodeCase{"tc_bcr", 0xFFFA00C0, true},
        DecodeCase{"tc_bmr", 0xFFFA00C4, true}, DecodeCase{"tc_after_bmr", 0xFFFA00C8, false},
        DecodeCase{"after_tc", 0xFFFA0100, false}, DecodeCase{"slcdc_cr", 0xFFFB4000, true},
        DecodeCase{"slcdc_last_display_word", 0xFFFB424C, true}, DecodeCase{"aic_smr0", 0xFFFFF000, true},
        DecodeCase{"aic_ffsr", 0xFFFFF148, true}, DecodeCase{"dbgu_cidr", 0xFFFFF240, true},
        DecodeCase{"pioa_per", 0xFFFFF400, true}, DecodeCase{"piob_pdsr", 0xFFFFF63C, true},
        DecodeCase{"pioc_pusr", 0xFFFFF868, true}, DecodeCase{"after_pioc", 0xFFFFFA00, false},
        DecodeCase{"pmc_imr", 0xFFFFFC6C, true}, DecodeCase{"rstc_cr", 0xFFFFFD00, true},
        DecodeCase{"rstc_mr", 0xFFFFFD08, true}, DecodeCase{"after_rstc_mr", 0xFFFFFD0C, false},
        DecodeCase{"supc_cr", 0xFFFFFD10, true}, DecodeCase{"supc_sr", 0xFFFFFD24, true},
        DecodeCase{"after_supc_sr", 0xFFFFFD28, false}, DecodeCase{"pit_piir", 0xFFFFFD4C, true},
        DecodeCase{"wdt_sr", 0xFFFFFD58, true}, DecodeCase{"after_wdt_sr", 0xFFFFFD5C, false},
        DecodeCase{"rtc_ver", 0xFFFFFD8C, true}, DecodeCase{"after_rtc", 0xFFFFFD90, false},
        DecodeCase{"mc_rcr", 0xFFFFFF00, true}, DecodeCase{"mc_fsr", 0xFFFFFF68, true},
        DecodeCase{"after_mc_fsr", 0xFFFFFF6C, false}, DecodeCase{"top_word", 0xFFFFFFFC, false},
        DecodeCase{"below_peripherals", 0xFFF9FFFC, false}),
    [](const auto &testCase) { return testCase.param.name; });

TEST(Decode, BlockSyncTriggersEveryChannel) {
  chip::Chip c;
  write32(c, kPmcPcer, 7u << 12);
  for (uint32_t n = 0; n < 3; ++n) {
    write32(c, kTc0 + 0x40 * n + kTcCmr, 0);  // master / 2
    write32(c, kTc0 + 0x40 * n + kTcCcr, 1);  // clock on, no trigger yet
  }
  // Time passes between enable and SYNC on purpose: a channel already counting would stand at 100
  // here and at 110 in the end.
  c.advanceMasterClock(200);
  write32(c, 0xFFFA00C0, 1);  // BCR SYNC
  c.advanceMasterClock(20);
  // 20 cycles at master / 2 are 10 counts, reached only by starting from 0 at the SYNC write.
  for (uint32_t n = 0; n < 3; ++n) EXPECT_EQ(read32(c, kTc0 + 0x40 * n + kTcCv), 10u) << "channel " << n;
}

}  // namespace
