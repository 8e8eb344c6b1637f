// Where the board preset's firmware.elf is, for tests that run it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace board_test {

// The build's image, or the one named by $TALLIX_BOARD_IMAGE (to try another build).
inline std::string boardImagePath() {
  const char *override = std::getenv("TALLIX_BOARD_IMAGE");
  return override != nullptr && *override != '\0' ? override : TALLIX_BOARD_IMAGE;
}

// Fails the calling test (never skips it) when the image has not been built.
inline ::testing::AssertionResult boardImagePresent() {
  if (std::filesystem::is_regular_file(boardImagePath())) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "board image missing: " << boardImagePath()
         << "\nbuild it first with `make build-board` (or `cmake --preset board && cmake --build --preset board`),"
            " or point the cache variable TALLIX_BOARD_IMAGE at a firmware.elf";
}

}  // namespace board_test
