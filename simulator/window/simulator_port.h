// Everything the window asks of the simulator engine, behind one interface so
// the window can be exercised without the engine's threads and pipes.
#pragma once

#include <cstdint>
#include <functional>

#include "lcd_layout.h"

class SimulatorPort {
 public:
  virtual ~SimulatorPort() = default;

  // Start-up and shutdown; the dialog calls them in its fixed order.
  virtual void attach(std::function<void(std::function<void()>)> post, std::function<bool()> onOwnThread,
                      std::function<void()> repaint) = 0;
  virtual void detach() = 0;
  virtual void keyboardInit() = 0;
  virtual void initApplication() = 0;
  virtual bool loadState() = 0;
  virtual void updateScreen() = 0;
  virtual void requestRefresh() = 0;
  virtual void startTestBench() = 0;
  virtual void startKeyWorker() = 0;
  virtual void saveState() = 0;
  virtual void closeTestBenchInput() = 0;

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
