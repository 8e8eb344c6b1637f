// Every glyph of the text line's font, drawn alone at column 0, against a
// text golden: its advance width and its six dot rows.
//
// TALLIX_UPDATE_GOLDENS=1 rewrites the golden (cmake --build <dir> --target
// core_update_goldens); otherwise a missing golden fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "graphics.h"
#include "lcd_picture.h"

namespace {

constexpr int kGlyphColumns = 7;  // the widest advance

const char kGoldenPath[] = TALLIX_CORE_GOLDEN_DIR "/font.txt";

// One block per code 32-255: "0xNN width W", then six rows of seven dots.
std::string drawnFont() {
  std::ostringstream out;
  for (int code = 32; code <= 255; ++code) {
    const char text[2] = {static_cast<char>(code), '\0'};
    SetLcd(LcdImage{});
    const int last = DispChars(text, 0, false);  // one glyph: its advance minus one
    char header[32];
    std::snprintf(header, sizeof header, "0x%02x width %d", code, last + 1);
    out << header << '\n';
    for (const std::string &row : TextLineOf(CurrentLcd())) out << row.substr(0, kGlyphColumns) << '\n';
  }
  return out.str();
}

TEST(FontGolden, EveryGlyphHasItsWidthAndDots) {
  const std::string drawn = drawnFont();
  const char *update = std::getenv("TALLIX_UPDATE_GOLDENS");
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream(kGoldenPath) << drawn;
    GTEST_SKIP() << "rewrote " << kGoldenPath;
  }
  std::ifstream file(kGoldenPath);
  ASSERT_TRUE(file.is_open()) << "missing golden " << kGoldenPath;
  std::stringstream golden;
  golden << file.rdbuf();

  // Compare block by block so a failure names the glyph and shows both.
  std::istringstream want(golden.str()), got(drawn);
  std::string wantLine, gotLine;
  for (int code = 32; code <= 255; ++code) {
    std::string wantBlock, gotBlock;
    for (int line = 0; line < 1 + kTextRows; ++line) {
      std::getline(want, wantLine);
      std::getline(got, gotLine);
      wantBlock += "    " + wantLine + '\n';
      gotBlock += "    " + gotLine + '\n';
    }
    EXPECT_EQ(wantBlock, gotBlock) << "glyph 0x" << std::hex << code;
  }
  EXPECT_FALSE(std::getline(want, wantLine)) << "golden has more than 224 glyphs";
}

}  // namespace
