#include "tallix_app.h"

#include "engine_port.h"
#include "tallix_dlg.h"

CTallix_cApp::CTallix_cApp(int &argc, char **argv) : QApplication(argc, argv) {
  // Every message box of the program carries this caption.
  setApplicationName(QStringLiteral("Tallix Fincraft"));
  setOrganizationName(QStringLiteral("Orvane"));
}

int CTallix_cApp::InitInstance(const TStartOptions &options) {
  std::unique_ptr<SimulatorPort> port = MakeEnginePort();
  CTallix_cDlg dialog(*port);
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
