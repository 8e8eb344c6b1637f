#include "tallix_app.h"

#include <QTimer>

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
  // start and offer it anew whenever its client has gone.
  QTimer reoffer;
  if (options.testBench != 0) {
    dialog.runCommand(CTallix_cDlg::testBenchCommand(options.testBench));
    QObject::connect(&reoffer, &QTimer::timeout, [&] {
      if (port->testBenchInputFinished()) port->selectTestBenchInput(options.testBench);
    });
    reoffer.start(50);
  }
  dialog.exec();
  return 0;
}
