// The calculator window: the face with its keys, the LCD, the PC keyboard,
// the menus and the title-bar switch.
#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QRegion>

#include "face_view.h"
#include "simulator_port.h"
#include "virtual_lcd.h"

class QMenu;
class QMenuBar;
class QAction;
class QTimer;

enum TCommand {
  IdAbout = 16,
  IdReset = 32771,
  IdOnNAmort = 32778,
  IdOnPmt = 32779,
  IdOnPv = 32780,
  IdOnMinus = 32781,
  IdOnPlus = 32782,
  IdCopyScreen = 32783,
  IdPcCalc1 = 32784,
  IdPcCalc3 = 32786,
  IdPcCalc4 = 32787,
  IdPcCalc5 = 32788,
  IdExit = 32791,
  IdHideTitlebarLogo = 32793,
  IdCopyNumber = 32800,
  IdPasteNumber = 32801,
  IdHelp = 32808,
  IdBuy = 32809,
  IdAboutMenu = 32810,
  IdHideTitlebarBar = 32811,
  IdPcCalc2 = 32812,
};

// The LCD window's place on the face.
constexpr QPoint kLcdOnFace{45, 114};

class CTallix_cDlg : public QDialog {
  Q_OBJECT

 public:
  enum class Answer { Ok, Yes, No };

  explicit CTallix_cDlg(SimulatorPort &port, QWidget *parent = nullptr);
  ~CTallix_cDlg() override;

  // The dialog's initialisation: starts the engine in its fixed order.
  void initialise();

  // What Exit and every other end of the window do, once: the engine stops
  // taking input and saves the game, then the window settings are saved.
  void shutdown();
  // After the shutdown: whether the game was saved.
  bool gameSaved() const { return m_gameSaved; }

  // Commands of the menu bar and the logo menu, by number.
  void runCommand(int command);
  // The character channel: kRefreshCode (91) redraws the LCD, any other
  // code is a key.
  void handleCharacter(int code);

  void PcKeyDown(int vk);
  void PcKeyUp(int vk);
  void ToggleTitleBar();
  void LoadWindowSettings();
  void SaveWindowSettings();

  // Test-bench command (32784...) or 0; the item of input pipe n (1-5).
  int selectedTestBenchCommand() const { return m_selectedTestBench; }
  static int testBenchCommand(int pipe);
  // Driven by a test system: from now on, whenever the client of the
  // selected input pipe has gone, that pipe (the one checked in the menus,
  // whatever was chosen at start) is offered anew.
  void keepTestBenchOffered();
  // One look at the selected input pipe: offered anew when its client left.
  void offerTestBenchAgain();
  // Commands with no meaning where the window runs (on the emulated board):
  // disabled in the menu bar and the logo menu, and ignored when asked for.
  // A menu whose commands are all disabled is disabled as a whole.
  void disableCommands(const QList<int> &commands);

  int inputState() const { return m_inputState; }
  bool titleBarHidden() const { return m_titleBarHidden; }
  int pcKeyCode() const { return m_pcKeyCode; }
  const QList<int> &heldKeys() const { return m_heldKeys; }
  CVirtualLCD &lcd() { return *m_lcd; }
  CFaceView &face() { return *m_face; }
  QMenuBar &menuBar() { return *m_menuBar; }
  QAction *menuBarAction(int command) const;
  // The logo menu as it opens: check marks set from the current state.
  std::unique_ptr<QMenu> buildLogoMenu();
  // Where a face point lies in the dialog.
  QPoint faceOrigin() const;

 signals:
  void windowMoveRequested();

 protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void leaveEvent(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void done(int result) override;
  void closeEvent(QCloseEvent *event) override;
#ifdef Q_OS_WIN
  bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;
#endif

  // Seams for the toolkit's modal pieces.
  virtual Answer showMessage(const QString &text, bool yesNo);
  virtual void popupMenu(QMenu &menu, QPoint globalPos);
  virtual bool openDocument(const QString &path);
  virtual void openAddress(const QString &address);
  virtual void showAbout();

 private:
  void buildMenuBar();
  void updateTestBenchChecks(QMenu &menu);
  bool disableIn(QMenu &menu) const;
  QAction *addCommand(QMenu &menu, const QString &text, int command);
  void selectTestBench(int pipe, int command);
  void showHelp();
  void resetCalculator();

  void pressFaceKey(QPoint facePoint);
  void releaseMouseKey();
  void mouseLeft();
  void showPressed(const QRegion &region);
  void startWindowMove();
  void openLogoMenu(QPoint facePoint, QPoint globalPos);
  bool filterKey(QObject *watched, QEvent *event);
  void setFrameless(bool frameless);

  SimulatorPort &m_port;
  int m_selectedTestBench = 0;
  int m_selectedTestBenchPipe = 0;  // 1-5, 0 for none
  QList<int> m_disabledCommands;
  QTimer *m_reofferTimer = nullptr;
  CFaceView *m_face = nullptr;
  CVirtualLCD *m_lcd = nullptr;
  QMenuBar *m_menuBar = nullptr;

  // PC keyboard
  int m_lastPcKey = 0;
  bool m_shift = false;
  int m_pcKeyCode = 0;
  QList<int> m_heldKeys;

  // mouse
  int m_mouseKeyCode = 0;
  QRegion m_currentRegion;  // empty: none
  int m_inputState = 0;
  // A press off the keys: the window moves once the pointer is dragged with
  // the button still down.
  bool m_movePending = false;

  bool m_titleBarHidden = false;
  bool m_shutDown = false;
  bool m_gameSaved = false;
};
