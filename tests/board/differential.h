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

// Scripts seed 1 to count, in chains (one board each) spread over threads.
DifferentialResult RunDifferentialScripts(const board::FirmwareImage &image, unsigned count, unsigned threads);

}  // namespace board_test
