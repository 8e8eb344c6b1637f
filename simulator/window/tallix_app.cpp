#include "tallix_app.h"

#include <cstdio>

#include "board_port.h"
#include "board_window.h"
#include "engine_port.h"
#include "tallix_dlg.h"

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
    std::unique_ptr<BoardPort> made = MakeBoardPort(options.boardImage, &error);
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
  dialog.exec();
  return 0;
}
