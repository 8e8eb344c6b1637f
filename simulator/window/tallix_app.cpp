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
  if (options.testBench != 0) dialog.runCommand(CTallix_cDlg::testBenchCommand(options.testBench));
  dialog.exec();
  return 0;
}
