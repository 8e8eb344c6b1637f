// Recording a scenario from the key reports of a window someone plays in.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "lcd_decode.h"

struct RecordOptions {
  std::string file;
  std::string pipeDir;
  long count = 0;                        // 0: no limit
  std::chrono::milliseconds idle{0};     // 0: no limit
  std::chrono::milliseconds timeout{5000};
  bool force = false;
};

int RecordScenario(const RecordOptions &options, std::ostream &out, std::ostream &err);

// The steps for one key report: the press of the key (a comment for a key
// without a letter) and the expect of the display after it.
std::string RecordedSteps(char letter, const LcdRows &rows);
