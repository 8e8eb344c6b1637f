#include "engine_port.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "application.h"
#include "keyboard_state.h"
#include "simulator.h"

namespace {

class DialogTarget : public RefreshTarget {
 public:
  DialogTarget(std::function<void(std::function<void()>)> post, std::function<bool()> own,
               std::function<void()> repaint)
      : m_post(std::move(post)), m_own(std::move(own)), m_repaint(std::move(repaint)) {}
  void post(std::function<void()> job) override { m_post(std::move(job)); }
  bool onOwnThread() const override { return m_own(); }
  void repaint() override { m_repaint(); }

 private:
  std::function<void(std::function<void()>)> m_post;
  std::function<bool()> m_own;
  std::function<void()> m_repaint;
};

class EnginePort : public SimulatorPort {
 public:
  void attach(std::function<void(std::function<void()>)> post, std::function<bool()> own,
              std::function<void()> repaint) override {
    m_target = std::make_unique<DialogTarget>(std::move(post), std::move(own), std::move(repaint));
    AttachRefreshTarget(m_target.get());
  }
  // The target object outlives the detach: a worker may still be on its way
  // to it and must find it.
  void detach() override { DetachRefreshTarget(); }
  void keyboardInit() override { Keyboard_Init(); }
  void initApplication() override {
    std::lock_guard<std::mutex> lock(ApplicationLock());
    init();
  }
  bool loadState() override { return LoadState(); }
  void updateScreen() override { UpdateScreenLocked(); }
  void requestRefresh() override { RequestRefresh(); }
  void startTestBench() override {
    std::string error;
    if (!StartTestBench(&error)) std::fprintf(stderr, "Tallix_c: running without the output pipe: %s\n", error.c_str());
  }
  void startKeyWorker() override { StartKeyWorker(); }
  void saveState() override { SaveState(); }
  void closeTestBenchInput() override { CloseTestBenchInput(); }
  void injectKey(int code) override { InjectKey(code); }
  void releaseKey(int code) override { ReleaseKey(code); }
  void sendKeyReport(int code) override { SendKeyReport(code); }
  void selectTestBenchInput(int n) override { SelectTestBenchInput(n); }
  bool testBenchInputFinished() override { return TestBenchInputFinished(); }
  void resetApplication() override {
    std::lock_guard<std::mutex> lock(ApplicationLock());
    init();
    updatescreen(&TheApplication);
  }
  void copyLcdMemory(LcdImage &rows) override { CopyLcdMemory(rows.data()); }

 private:
  std::unique_ptr<DialogTarget> m_target;
};

}  // namespace

std::unique_ptr<SimulatorPort> MakeEnginePort() { return std::make_unique<EnginePort>(); }
