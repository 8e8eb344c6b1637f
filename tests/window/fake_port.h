// A simulator engine stand-in that records what the window asks of it.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstring>

#include "simulator_port.h"

class FakePort : public SimulatorPort {
 public:
  QStringList calls;
  bool stateFileRead = false;
  LcdImage rows{};
  std::function<void()> onStop;
  // The current input pipe's client has gone; a new pipe starts without.
  bool inputFinished = false;

  // The engine's start: a state file read (stateFileRead) runs stateLoaded;
  // the start ends with a repaint, as the engine's first refresh does.
  void start(std::function<void(std::function<void()>)>, std::function<bool()>, std::function<void()> repaint,
             std::function<void()> stateLoaded) override {
    m_repaint = std::move(repaint);
    calls << QStringLiteral("start");
    if (stateFileRead && stateLoaded) stateLoaded();
    if (m_repaint) m_repaint();
  }
  bool stop() override {
    calls << QStringLiteral("stop");
    if (onStop) onStop();
    return true;
  }
  void requestRefresh() override {
    calls << QStringLiteral("RequestRefresh");
    if (m_repaint) m_repaint();
  }
  void injectKey(int code) override { calls << QStringLiteral("inject %1").arg(code); }
  void releaseKey(int code) override { calls << QStringLiteral("release %1").arg(code); }
  void sendKeyReport(int code) override { calls << QStringLiteral("report %1").arg(code); }
  void selectTestBenchInput(int n) override {
    calls << QStringLiteral("select %1").arg(n);
    inputFinished = false;
  }
  bool testBenchInputFinished() override { return inputFinished; }
  void resetApplication() override { calls << QStringLiteral("reset"); }
  void copyLcdMemory(LcdImage &out) override { out = rows; }

  // The calls since the last take, then forgets them.
  QStringList take() {
    QStringList out = calls;
    calls.clear();
    return out;
  }

 private:
  std::function<void()> m_repaint;
};
