/*
 * Connects the calculator window to the engine's free functions through the SimulatorPort
 * interface. Starting wraps the window's three callbacks in a refresh target and hands the engine
 * a plain pointer to it, so the port keeps ownership. After that, keys, refreshes and test-bench
 * choices pass straight through, while a reset works on the shared application under its lock.
 */
#include "engine_port.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "application.h"
#include "keyboard_state.h"
#include "application_lock.h"
#include "engine.h"
#include "key_path.h"
#include "test_bench.h"

namespace {

// The three callables must not be empty, since calling an empty std::function throws.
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
  explicit EnginePort(const EngineOptions &options) : m_options(options) {
    // The dialog opens the pipe chosen at start with its "PC Calc" command,
    // which also checks it in the menus.
    m_options.testBench = 0;
  }
  void start(std::function<void(std::function<void()>)> post, std::function<bool()> own,
             std::function<void()> repaint, std::function<void()> stateLoaded) override {
    // The target must exist before the hooks take its address. A second start would destroy the
    // earlier target.
    m_target = std::make_unique<DialogTarget>(std::move(post), std::move(own), std::move(repaint));
    const EngineHooks hooks{
        m_target.get(), [](const std::string &line) { std::fprintf(stderr, "Tallix_c: %s\n", line.c_str()); },
        std::move(stateLoaded)};
    std::string error;
    // A failed start is only printed; the caller gets no result to test.
    if (!StartEngine(m_options, hooks, &error)) std::fprintf(stderr, "Tallix_c: %s\n", error.c_str());
  }
  // The target object outlives the stop: a worker may still be on its way
  // to it and must find it.
  bool stop() override { return StopEngine(); }
  void requestRefresh() override { RequestRefresh(); }
  void injectKey(int code) override { InjectKey(code); }
  void releaseKey(int code) override { ReleaseKey(code); }
  void sendKeyReport(int code) override { SendKeyReport(code); }
  void selectTestBenchInput(int n) override { SelectTestBenchInput(n); }
  bool testBenchInputFinished() override { return TestBenchInputFinished(); }
  void resetApplication() override {
    // Held over both calls so that no other holder of this lock sees a half-reset application. The
    // mutex is not recursive, so the caller must not hold it already.
    std::lock_guard<std::mutex> lock(ApplicationLock());
    init();
    updatescreen(&TheApplication);
  }
  void copyLcdMemory(LcdImage &rows) override { CopyLcdMemory(rows.data()); }

 private:
  EngineOptions m_options;
  std::unique_ptr<DialogTarget> m_target;
};

}  // namespace

std::unique_ptr<SimulatorPort> MakeEnginePort(const EngineOptions &options) {
  return std::make_unique<EnginePort>(options);
}
