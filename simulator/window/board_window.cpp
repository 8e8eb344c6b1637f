#include "board_window.h"

#include <QFileInfo>

#include "board_port.h"
#include "tallix_dlg.h"

const QList<int> kBoardlessCommands = {IdOnPlus, IdOnMinus, IdOnPv, IdOnPmt, IdOnNAmort};

void ShowBoardInDialog(CTallix_cDlg &dialog, BoardPort &port, const std::string &imagePath) {
  const QString title =
      QStringLiteral("Tallix Fincraft - emulated board: %1").arg(QFileInfo(QString::fromStdString(imagePath)).fileName());
  dialog.setWindowTitle(title);
  dialog.disableCommands(kBoardlessCommands);
  QObject::connect(&port, &BoardPort::boardFaulted, &dialog,
                   [&dialog, title](const QString &) { dialog.setWindowTitle(title + QStringLiteral(" (stopped on a fault)")); });
}
