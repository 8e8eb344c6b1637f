// Menus and commands of the calculator window.
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include "about_dlg.h"
#include "key_table.h"
#include "tallix_dlg.h"
#include "test_bench_protocol.h"
#include "window_settings.h"

namespace {

// Indexed by pipe number less the first one. The command numbers do not run in step with the
// pipes, so a table is needed: pipe 2 maps to 32812, while pipes 1 and 3 map to 32784 and 32786.
constexpr int kTestBenchCommands[kTestBenchInputCount] = {IdPcCalc1, IdPcCalc2, IdPcCalc3, IdPcCalc4, IdPcCalc5};

const char kHelpFile[] = "TallixHelpFile.chm";
const char kDefaultBuyAddress[] = "https://www.orvane.example/calculators";

const char kTitleBarHint[] =
    "Right click on the Orvane logo and unckeck 'Hide Titlebar' to display the titlebar\r\n"
    "to close the calculator, turn it OFF (pressing the second function key and the ON/CE key)";

// An action that was given no number reads as 0, which is no command's number.
int commandOf(const QAction *action) { return action->data().toInt(); }

// Searches depth first and returns nullptr when the menu lacks the command. Separators must be
// skipped: their data reads as 0, and updateTestBenchChecks searches for 0 while no test bench is
// selected, so a separator would otherwise count as a match.
QAction *findCommand(const QMenu &menu, int command) {
  for (QAction *a : menu.actions()) {
    if (a->menu()) {
      if (QAction *inner = findCommand(*a->menu(), command)) return inner;
    } else if (!a->isSeparator() && commandOf(a) == command) {
      return a;
    }
  }
  return nullptr;
}

}  // namespace

int CTallix_cDlg::testBenchCommand(int pipe) {
  return pipe >= kFirstTestBenchInput && pipe < kFirstTestBenchInput + kTestBenchInputCount
             ? kTestBenchCommands[pipe - kFirstTestBenchInput]
             : 0;
}

// The number stored in the action's data is the only link between a menu entry and its command:
// the triggered handlers read it back and pass it to runCommand.
QAction *CTallix_cDlg::addCommand(QMenu &menu, const QString &text, int command) {
  QAction *action = menu.addAction(text);
  action->setData(command);
  return action;
}

// Needs m_menuBar to exist already. Entries carry no handlers of their own, so a new command needs
// an entry here and a case in runCommand.
void CTallix_cDlg::buildMenuBar() {
  QMenu *calculator = m_menuBar->addMenu(tr("Calculator"));
  addCommand(*calculator, tr("Hide Titlebar"), IdHideTitlebarBar);
  addCommand(*calculator, tr("Reset"), IdReset);
  calculator->addSeparator();
  addCommand(*calculator, tr("Exit"), IdExit);

  QMenu *edit = m_menuBar->addMenu(tr("Edit"));
  addCommand(*edit, tr("Copy Number"), IdCopyNumber);
  addCommand(*edit, tr("Paste Number"), IdPasteNumber);
  addCommand(*edit, tr("Copy Screen To Clipboard"), IdCopyScreen);

  QMenu *test = m_menuBar->addMenu(tr("Test"));
  for (int pipe = kFirstTestBenchInput; pipe < kFirstTestBenchInput + kTestBenchInputCount; ++pipe)
    addCommand(*test, tr("PC Calc %1").arg(pipe), testBenchCommand(pipe))->setCheckable(true);

  QMenu *special = m_menuBar->addMenu(tr("Special Keys"));
  addCommand(*special, tr("ON +"), IdOnPlus);
  addCommand(*special, tr("ON -"), IdOnMinus);
  addCommand(*special, tr("ON + PV"), IdOnPv);
  addCommand(*special, tr("ON + PMT"), IdOnPmt);
  addCommand(*special, tr("ON + N+ Amort "), IdOnNAmort);

  // Sits on the bar itself with no menu below it. Because of this entry, menuBarAction and
  // disableCommands also have to treat top-level actions as commands.
  QAction *buy = m_menuBar->addAction(tr("Buy"));
  buy->setData(static_cast<int>(IdBuy));

  QMenu *help = m_menuBar->addMenu(tr("Help"));
  addCommand(*help, tr("Tallix Fincraft Help"), IdHelp);
  addCommand(*help, tr("About"), IdAboutMenu);

  // QMenuBar reports the actions of its menus as well as its own, so one connection serves the
  // whole bar.
  connect(m_menuBar, &QMenuBar::triggered, this, [this](QAction *a) { runCommand(commandOf(a)); });
}

// A top-level entry that opens a menu is only searched through, never returned itself.
QAction *CTallix_cDlg::menuBarAction(int command) const {
  for (QAction *top : m_menuBar->actions()) {
    if (!top->menu()) {
      if (commandOf(top) == command) return top;
    } else if (QAction *a = findCommand(*top->menu(), command)) {
      return a;
    }
  }
  return nullptr;
}

// True when every command of the menu ended up disabled.
bool CTallix_cDlg::disableIn(QMenu &menu) const {
  // Starts true and is cleared by the first entry still enabled, so separators have no say and a
  // menu holding nothing else counts as disabled.
  bool allDisabled = true;
  for (QAction *a : menu.actions()) {
    if (a->isSeparator()) continue;
    if (a->menu()) {
      // The submenu is settled first, so its result counts for the parent below. With all five PC
      // Calc commands disabled, "Test System" in the logo menu is disabled too, while the logo
      // menu itself still has enabled entries.
      a->setEnabled(!disableIn(*a->menu()));
    } else if (m_disabledCommands.contains(commandOf(a))) {
      a->setEnabled(false);
    }
    allDisabled = allDisabled && !a->isEnabled();
  }
  return allDisabled;
}

void CTallix_cDlg::disableCommands(const QList<int> &commands) {
  // Kept beyond this call because the logo menu is built anew at each opening and applies the list
  // then, and runCommand checks it for every command.
  m_disabledCommands = commands;
  for (QAction *top : m_menuBar->actions()) {
    if (top->menu()) {
      top->setEnabled(!disableIn(*top->menu()));
    } else if (m_disabledCommands.contains(commandOf(top))) {
      top->setEnabled(false);
    }
  }
}

// Clears all five marks before setting one, because clicking a checkable action toggles only that
// action and would leave the former choice checked. With nothing selected the last search finds no
// action and no mark is set. Menus without these commands are left as they are.
void CTallix_cDlg::updateTestBenchChecks(QMenu &menu) {
  for (int command : kTestBenchCommands) {
    if (QAction *a = findCommand(menu, command)) a->setChecked(false);
  }
  if (QAction *a = findCommand(menu, m_selectedTestBench)) a->setChecked(true);
}

// The caller owns the menu although the window is its parent; deleting it first takes it off the
// window's list of children, so it is not deleted twice.
std::unique_ptr<QMenu> CTallix_cDlg::buildLogoMenu() {
  auto menu = std::make_unique<QMenu>(tr("Tallix"), this);
  addCommand(*menu, tr("ON +"), IdOnPlus);
  addCommand(*menu, tr("ON -"), IdOnMinus);
  addCommand(*menu, tr("ON + PV"), IdOnPv);
  addCommand(*menu, tr("ON + PMT"), IdOnPmt);
  addCommand(*menu, tr("ON + N + Amort"), IdOnNAmort);
  menu->addSeparator();
  addCommand(*menu, tr("Hide Titlebar"), IdHideTitlebarLogo)->setCheckable(true);
  menu->addSeparator();
  addCommand(*menu, tr("Reset"), IdReset);
  addCommand(*menu, tr("Copy Screen To Clipboard"), IdCopyScreen);
  QMenu *testSystem = menu->addMenu(tr("Test System"));
  for (int pipe = kFirstTestBenchInput; pipe < kFirstTestBenchInput + kTestBenchInputCount; ++pipe)
    addCommand(*testSystem, tr("PC Calc %1").arg(pipe), testBenchCommand(pipe))->setCheckable(true);
  menu->addSeparator();
  addCommand(*menu, tr("Exit"), IdExit);

  updateTestBenchChecks(*menu);
  for (QAction *top : m_menuBar->actions())
    if (top->menu()) updateTestBenchChecks(*top->menu());
  // The entry was added above, so the search cannot come back empty here.
  findCommand(*menu, IdHideTitlebarLogo)->setChecked(m_titleBarHidden);
  // Must come after the last entry is added, since it only reaches actions already in the menu.
  disableIn(*menu);
  return menu;
}

// The face point decides whether the logo was hit, the global point only where the menu opens. The
// menu is destroyed on return, so an override of popupMenu must be finished with it by then.
void CTallix_cDlg::openLogoMenu(QPoint facePoint, QPoint globalPos) {
  if (!kLogoRect.contains(facePoint)) return;
  std::unique_ptr<QMenu> menu = buildLogoMenu();
  connect(menu.get(), &QMenu::triggered, this, [this](QAction *a) { runCommand(commandOf(a)); });
  popupMenu(*menu, globalPos);
}

void CTallix_cDlg::popupMenu(QMenu &menu, QPoint globalPos) { menu.exec(globalPos); }

// With yesNo set, any result other than Yes counts as No, so dismissing the question never
// confirms it.
CTallix_cDlg::Answer CTallix_cDlg::showMessage(const QString &text, bool yesNo) {
  const QString caption = QApplication::applicationName();
  if (yesNo) {
    return QMessageBox::information(this, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes
               ? Answer::Yes
               : Answer::No;
  }
  QMessageBox::information(this, caption, text, QMessageBox::Ok);
  return Answer::Ok;
}

bool CTallix_cDlg::openDocument(const QString &path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

void CTallix_cDlg::openAddress(const QString &address) { QDesktopServices::openUrl(QUrl(address)); }

void CTallix_cDlg::showAbout() {
  CAboutDlg about(this);
  about.setWindowIcon(windowIcon());
  about.exec();
}

// Keeps the choice in two forms: the command number finds the entry to check, the pipe number is
// what offerTestBenchAgain hands back to the port.
void CTallix_cDlg::selectTestBench(int pipe, int command) {
  m_port.selectTestBenchInput(pipe);
  m_selectedTestBench = command;
  m_selectedTestBenchPipe = pipe;
  for (QAction *top : m_menuBar->actions())
    if (top->menu()) updateTestBenchChecks(*top->menu());
}

// How often a test system's departed client is noticed; the next client
// then waits at most this long for the pipe.
constexpr int kReofferPeriodMs = 50;

void CTallix_cDlg::keepTestBenchOffered() {
  // The timer doubles as the mark that this was already called, so a second call does not start
  // another one.
  if (m_reofferTimer) return;
  m_reofferTimer = new QTimer(this);
  connect(m_reofferTimer, &QTimer::timeout, this, &CTallix_cDlg::offerTestBenchAgain);
  m_reofferTimer->start(kReofferPeriodMs);
}

// Calls the port directly instead of selectTestBench, since the selection and its check marks stay
// the same. Does nothing until a pipe has been selected.
void CTallix_cDlg::offerTestBenchAgain() {
  if (m_selectedTestBenchPipe != 0 && m_port.testBenchInputFinished()) m_port.selectTestBenchInput(m_selectedTestBenchPipe);
}

void CTallix_cDlg::resetCalculator() {
  if (showMessage(tr("Are you sure that you want to reset the calculator?"), true) != Answer::Yes) return;
  m_port.resetApplication();
  // Asked for after the reset, so that the LCD is not redrawn from the state before it.
  m_port.requestRefresh();
}

void CTallix_cDlg::showHelp() {
  // The shell fails on a missing file; the desktop's handler may not say so.
  const QString path = QDir::current().absoluteFilePath(QString::fromLatin1(kHelpFile));
  // The file is looked for in the current working directory, not beside the program. A missing
  // file, or a directory of that name, skips openDocument, and a failed opening ends in the same
  // message.
  if (!QFileInfo(path).isFile() || !openDocument(path))
    showMessage(tr("The help file TallixHelpFile.chm was not found"), false);
}

// Both menus and direct callers come through here, so the check for disabled commands holds
// however a command was asked for. Unknown numbers are ignored.
void CTallix_cDlg::runCommand(int command) {
  if (m_disabledCommands.contains(command)) return;
  switch (command) {
    case IdOnPlus: m_port.injectKey(kOnPlusKey); break;
    case IdOnMinus: m_port.injectKey(kOnMinusKey); break;
    case IdOnPv: m_port.injectKey(kOnPvKey); break;
    case IdOnPmt: m_port.injectKey(kOnPmtKey); break;
    case IdOnNAmort: m_port.injectKey(kOnAmortKey); break;
    case IdReset: resetCalculator(); break;
    case IdCopyScreen: m_lcd->CopyToClipboard(); break;
    case IdPcCalc1: selectTestBench(1, command); break;
    case IdPcCalc2: selectTestBench(2, command); break;
    case IdPcCalc3: selectTestBench(3, command); break;
    case IdPcCalc4: selectTestBench(4, command); break;
    case IdPcCalc5: selectTestBench(5, command); break;
    // Goes through close(), so the window gets the same close event as from its title bar.
    case IdExit: close(); break;
    case IdHideTitlebarLogo: ToggleTitleBar(); break;
    // Unlike the logo menu's entry, this one also shows how to get the title bar back. The box is
    // modal, so the switch is made before it opens.
    case IdHideTitlebarBar:
      ToggleTitleBar();
      showMessage(QString::fromLatin1(kTitleBarHint), false);
      break;
    case IdAbout:
    case IdAboutMenu: showAbout(); break;
    case IdHelp: showHelp(); break;
    case IdBuy: {
      // Without a store, or without a stored value, the built-in address is used.
      auto store = OpenSettingsStore();
      const QString address =
          store ? store->value(QStringLiteral("BuyAddress"), QString::fromLatin1(kDefaultBuyAddress)).toString()
                : QString::fromLatin1(kDefaultBuyAddress);
      // Only a web address: a settings file must not make this command
      // start local programs or open local files.
      const QUrl url(address);
      // QUrl gives the scheme in lower case, so "HTTPS:" passes as well. A "file:" address, or
      // text with no scheme at all, falls back to the built-in address.
      if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
        openAddress(url.toString());
      else
        openAddress(QString::fromLatin1(kDefaultBuyAddress));
      break;
    }
    default: break;  // Copy Number and Paste Number have no action
  }
}
