// The window's port to the emulated board: what the dialog asks of the
// simulator engine, answered by a BoardHost instead. Its start and stop
// map onto the board as follows:
//   loadState         backup RAM and clock from the board's state file
//   startKeyWorker    the board switched on (a wake-up after a loaded state
//                     file, else a power-up), then the board thread (paced
//                     to the wall clock)
//   startTestBench    the output pipe for key reports
//   stop              input stopped, the board thread stopped, backup RAM
//                     and clock saved, then the test-bench input closed
//                     (board::EndRun, as tallix-board ends its run)
// A timer on the window's thread redraws the LCD whenever the board's
// display has changed; the board thread never touches the window.
#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "board_bench_pipes.h"
#include "board_host.h"
#include "simulator_port.h"

class QTimer;
class ReportWriter;

struct BoardPortOptions {
  std::string stateFile = board::kBoardStateFileName;
  // False: no board thread; whoever drives the port runs the board with
  // host().advance() (the tests).
  bool paced = true;
  // False: no output pipe for key reports.
  bool outputPipe = true;
  // True (started for a test system): the input pipe serves one client
  // after another on one socket; false: one client per choice, the menu's way.
  bool clientsInTurn = false;
  // While other clients wait, a client silent this long is let go; 0: never.
  std::chrono::milliseconds clientIdle = kDefaultClientIdle;
  // >= 0: written "ready" (and closed) once an input pipe is first offered.
  int readyFd = -1;
};

class BoardPort : public QObject, public SimulatorPort {
  Q_OBJECT

 public:
  BoardPort(std::unique_ptr<board::FirmwareImage> image, BoardPortOptions options);
  ~BoardPort() override;

  // The dialog's start and stop, in the order below.
  void start(std::function<void(std::function<void()>)> post, std::function<bool()> onOwnThread,
             std::function<void()> repaint, std::function<void()> stateLoaded) override;
  bool stop() override;
  void requestRefresh() override;

  void injectKey(int code) override { m_host->setKey(code, true); }
  void releaseKey(int code) override { m_host->setKey(code, false); }
  void sendKeyReport(int code) override { m_host->requestKeyReport(code); }
  void selectTestBenchInput(int n) override;
  bool testBenchInputFinished() override { return m_pipes->finished(); }
  void resetApplication() override { m_host->requestPowerUp(); }
  void copyLcdMemory(LcdImage &rows) override { rows = m_host->lcd(); }

  BoardHost &host() { return *m_host; }
  // The steps of start and stop.
  void attach(std::function<void(std::function<void()>)> post, std::function<bool()> onOwnThread,
              std::function<void()> repaint);
  void detach();
  bool loadState();
  void startTestBench();
  void startKeyWorker();
  // The board thread stopped and a recording under way finished.
  void stopBoard();
  void closeTestBenchInput();
  // The window's look at the board: redraws the LCD when its display changed.
  void poll();

 signals:
  // The image stopped on a fault (once), with the emulator's report.
  void boardFaulted(const QString &report);

 private:
  std::unique_ptr<board::FirmwareImage> m_image;
  BoardPortOptions m_options;
  std::unique_ptr<BoardHost> m_host;
  std::unique_ptr<BoardBenchPipes> m_pipes;
  // Lives as long as the process: its writer thread never ends.
  ReportWriter *m_output = nullptr;
  QTimer *m_timer = nullptr;
  std::function<void()> m_repaint;
  uint64_t m_shownChanges = 0;
  bool m_faultShown = false;
  bool m_keepStateFile = true;  // false: what is there cannot be read and is not saved over
  bool m_stopped = false;
  bool m_saved = false;
};

// Loads the image and makes the port; null, with the reason, when the image
// cannot be used.
std::unique_ptr<BoardPort> MakeBoardPort(const std::string &imagePath, std::string *error,
                                         BoardPortOptions options = {});
