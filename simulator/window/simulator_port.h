// Everything the window asks of the simulator engine, behind one interface so
// the window can be exercised without the engine's threads and pipes.
#pragma once

#include <cstdint>
#include <functional>

#include "lcd_layout.h"

class SimulatorPort {
 public:
  virtual ~SimulatorPort() = default;

  // Starts the engine in its own order: refresh requests go to post (jobs
  // for the dialog's thread, onOwnThread telling whether the caller is on
  // it) and end in repaint; stateLoaded runs when a state file was read.
  virtual void start(std::function<void(std::function<void()>)> post, std::function<bool()> onOwnThread,
                     std::function<void()> repaint, std::function<void()> stateLoaded) = 0;
  // Stops the input, then saves the game; the engine lets go of the dialog.
  // False when the game could not be saved (the log says why).
  virtual bool stop() = 0;
  virtual void requestRefresh() = 0;

  // Keys and commands.
  virtual void injectKey(int code) = 0;
  virtual void releaseKey(int code) = 0;
  virtual void sendKeyReport(int code) = 0;
  virtual void selectTestBenchInput(int n) = 0;
  // True when the current input pipe had a client that has gone since.
  virtual bool testBenchInputFinished() = 0;
  // A fresh game: init and updatescreen under the application lock.
  virtual void resetApplication() = 0;

  // LcdMemory's ten rows, read under the application lock.
  virtual void copyLcdMemory(LcdImage &rows) = 0;
};
