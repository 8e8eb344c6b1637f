#include "tallix_app.h"

#include <cstdio>

#include "board_port.h"
#include "board_window.h"
#include "engine_port.h"
#include "tallix_dlg.h"
#include "window_stop.h"

CTallix_cApp::CTallix_cApp(int &argc, char **argv) : QApplication(argc, argv) {
  // Every message box of the program carries this caption.
  setApplicationName(QStringLiteral("Tallix Fincraft"));
  setOrganizationName(QStringLiteral("Orvane"));
}

int CTallix_cApp::InitInstance(const TStartOptions &options) {
  std::unique_ptr<SimulatorPort> port;
  BoardPort *board = nullptr;
  if (options.boardImage.empty()) {
    port = MakeEnginePort(options);
  } else {
    std::string error;
    BoardPortOptions boardOptions;
    boardOptions.clientsInTurn = options.clientsInTurn;
    boardOptions.clientIdle = options.clientIdle;
    boardOptions.readyFd = options.readyFd;
    std::unique_ptr<BoardPort> made = MakeBoardPort(options.boardImage, &error, boardOptions);
    if (!made) {
      std::fprintf(stderr, "Tallix_c: %s\n", error.c_str());
      return 1;
    }
    board = made.get();
    port = std::move(made);
  }
  CTallix_cDlg dialog(*port);
  if (board) ShowBoardInDialog(dialog, *board, options.boardImage);
  dialog.initialise();
  // Driven by a test system, not a person: open the chosen input pipe at
  // start and offer the selected one anew whenever its client has gone.
  if (options.testBench != 0) {
    dialog.runCommand(CTallix_cDlg::testBenchCommand(options.testBench));
    dialog.keepTestBenchOffered();
  }
  // A stop request ends the window as its Exit command does, also from
  // inside a message box or a menu; a display that goes away saves first.
  WindowStopGuard stop(
      &dialog,
      [&dialog] {
        dialog.runCommand(IdExit);
        QCoreApplication::exit(0);
      },
      [&dialog] { dialog.shutdown(); });
  dialog.exec();
  WindowStopHandled();
  // A game that could not be saved is a failure, as in tallix-headless.
  return dialog.gameSaved() ? 0 : 1;
}
