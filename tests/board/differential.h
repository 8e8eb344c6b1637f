// Differential runs: random key scripts played on the board and on the
// shared game code, the whole LCD compared after every key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware_image.h"

namespace board_test {

struct DifferentialResult {
  unsigned scripts = 0;
  unsigned keys = 0;
  std::vector<std::string> failures;  // each with the script, the key and both pictures
};

// Seed s belongs to chain s % kDifferentialChains; a chain's scripts play one
// after another on one board. Fixed, so a seed's chain does not depend on the
// machine.
inline constexpr unsigned kDifferentialChains = 12;

// Scripts seed 1 to count, in chains spread over threads.
DifferentialResult RunDifferentialScripts(const board::FirmwareImage &image, unsigned count, unsigned threads);

// Only the scripts of the chains in which (each below kDifferentialChains),
// so that the chains can run as tests of their own, side by side.
DifferentialResult RunDifferentialChains(const board::FirmwareImage &image, unsigned count,
                                         const std::vector<unsigned> &which, unsigned threads);

}  // namespace board_test
