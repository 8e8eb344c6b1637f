/*
 * Fits an existing dialog to the emulated board: it adds a menu item that starts and stops a
 * recording, sets the title, disables some commands and marks the title when the board faults. The
 * item keeps no state of its own but asks the host whether it is recording. The handlers hold
 * references to the dialog and the port, so the port must live as long as the item can be
 * triggered.
 */
#include "board_window.h"

#include <cstdio>

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include "board_port.h"
#include "tallix_dlg.h"

const QList<int> kBoardlessCommands = {IdOnPlus, IdOnMinus, IdOnPv, IdOnPmt, IdOnNAmort};

namespace {

void addRecordItem(CTallix_cDlg &dialog, BoardPort &port, std::function<QString()> askPath) {
  auto *bar = dialog.findChild<QMenuBar *>();
  if (bar == nullptr || bar->actions().isEmpty() || bar->actions().first()->menu() == nullptr) return;
  QMenu *calculator = bar->actions().first()->menu();
  // With two actions or fewer this is null, and insertAction then appends the item at the end.
  QAction *before = calculator->actions().size() > 2 ? calculator->actions().at(2) : nullptr;  // after Reset
  auto *record = new QAction(QString::fromLatin1(kRecordItem), calculator);
  calculator->insertAction(before, record);
  if (!askPath) {
    askPath = [&dialog] {
      return QFileDialog::getSaveFileName(&dialog, QStringLiteral("Record the board's inputs"), QStringLiteral("board.rec"),
                                          QStringLiteral("Records (*.rec);;All files (*)"));
    };
  }
  QObject::connect(record, &QAction::triggered, &dialog, [&dialog, &port, record, askPath] {
    BoardHost &host = port.host();
    if (!host.recording()) {
      const QString path = askPath();
      if (path.isEmpty()) return;
      host.startRecording(path.toStdString());
      record->setText(QString::fromLatin1(kStopRecordingItem));
      return;
    }
    const std::string path = host.recordPath();
    std::string error;
    // Reset before the outcome is known: finishRecording ends the recording even when the file
    // cannot be written.
    record->setText(QString::fromLatin1(kRecordItem));
    if (!host.finishRecording(&error)) {
      QMessageBox::warning(&dialog, dialog.windowTitle(), QString::fromStdString("Could not write the record: " + error));
    } else {
      std::fprintf(stderr, "Tallix_c: the board's inputs recorded in %s\n", path.c_str());
    }
  });
}

}  // namespace

void ShowBoardInDialog(CTallix_cDlg &dialog, BoardPort &port, const std::string &imagePath,
                       std::function<QString()> askPath) {
  addRecordItem(dialog, port, std::move(askPath));
  const QString title =
      QStringLiteral("Tallix Fincraft - emulated board: %1").arg(QFileInfo(QString::fromStdString(imagePath)).fileName());
  dialog.setWindowTitle(title);
  dialog.disableCommands(kBoardlessCommands);
  // The title is captured by value because the local is gone when the signal arrives.
  QObject::connect(&port, &BoardPort::boardFaulted, &dialog,
                   [&dialog, title](const QString &) { dialog.setWindowTitle(title + QStringLiteral(" (stopped on a fault)")); });
}
