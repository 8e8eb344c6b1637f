#include "tallix_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSettings>
#include <QThread>
#include <QVBoxLayout>
#include <QScreen>
#include <QWindow>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "key_table.h"
#include "pc_keyboard.h"
#include "test_bench_protocol.h"
#include "window_place.h"
#include "window_settings.h"
#include "window_shape.h"

namespace {
constexpr int kIdle = 0;
constexpr int kPcKeyHeld = 1;
constexpr int kMousePress = 2;
}  // namespace

CTallix_cDlg::CTallix_cDlg(SimulatorPort &port, QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_port(port) {
  setWindowTitle(QStringLiteral("Tallix Fincraft"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  m_menuBar = new QMenuBar(this);
  layout->setMenuBar(m_menuBar);
  m_face = new CFaceView(this);
  layout->addWidget(m_face);
  m_lcd = new CVirtualLCD([this](LcdImage &rows) { m_port.copyLcdMemory(rows); }, m_face);
  m_lcd->move(kLcdOnFace);
  connect(m_lcd, &CVirtualLCD::clipboardFailed, this, [this](const QString &text) { showMessage(text, false); });
  buildMenuBar();
  setWindowIcon(QIcon(m_face->pixmap().scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  qApp->installEventFilter(this);
  layout->activate();
  // The window's own place until saved settings say otherwise; left alone,
  // the toolkit would centre the dialog.
  move(0, 0);
}

// A modal run can also end without a close (the application told to quit,
// the dialog hidden): the window still goes, and with it the game is saved
// and the engine let go of the dialog.
CTallix_cDlg::~CTallix_cDlg() {
  shutdown();
  qApp->removeEventFilter(this);
}

void CTallix_cDlg::initialise() {
#ifdef Q_OS_WIN
  if (HMENU system = GetSystemMenu(reinterpret_cast<HWND>(winId()), FALSE)) {
    AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(system, MF_STRING, IdAbout, L"&About Tallix Fincraft");
  }
#endif
  m_port.start([this](std::function<void()> job) { QMetaObject::invokeMethod(this, std::move(job), Qt::QueuedConnection); },
               [this] { return QThread::currentThread() == thread(); }, [this] { m_lcd->Redraw(); },
               [this] { LoadWindowSettings(); });
}

QPoint CTallix_cDlg::faceOrigin() const { return m_face->pos(); }

void CTallix_cDlg::handleCharacter(int code) {
  if (code == kRefreshCode) {
    m_lcd->Redraw();
    return;
  }
  m_port.injectKey(code);
}

// ---- mouse --------------------------------------------------------------------

void CTallix_cDlg::showPressed(const QRegion &region) { m_face->invert(region); }

void CTallix_cDlg::startWindowMove() {
  emit windowMoveRequested();
  if (QWindow *w = windowHandle()) w->startSystemMove();
}

void CTallix_cDlg::mousePressEvent(QMouseEvent *event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  const QPoint facePoint = event->position().toPoint() - faceOrigin();
  if (m_inputState == kIdle) {
    TKeyHit hit = HitTestKey(facePoint);
    m_currentRegion = hit.region;
    m_mouseKeyCode = hit.code;
    if (hit.code != 0) {
      m_port.injectKey(hit.code);
      showPressed(m_currentRegion);
    }
    m_inputState = kMousePress;
  }
  if (m_currentRegion.isEmpty()) {
    m_inputState = kIdle;
    // Not yet: the window manager takes the move over some time after it is
    // asked, and a button already up by then leaves the window stuck to the
    // pointer. The first drag with the button down starts it.
    m_movePending = true;
  }
}

void CTallix_cDlg::releaseMouseKey() {
  if (m_inputState == kMousePress && !m_currentRegion.isEmpty()) {
    showPressed(m_currentRegion);
    m_port.releaseKey(m_mouseKeyCode);
    m_port.sendKeyReport(m_mouseKeyCode);
    m_currentRegion = QRegion();
    m_mouseKeyCode = 0;
  }
  if (m_inputState == kMousePress) m_inputState = kIdle;
}

void CTallix_cDlg::mouseReleaseEvent(QMouseEvent *event) {
  event->accept();
  if (event->button() == Qt::LeftButton) {
    m_movePending = false;
    releaseMouseKey();
  } else if (event->button() == Qt::RightButton) {
    openLogoMenu(event->position().toPoint() - faceOrigin(), event->globalPosition().toPoint());
  }
}

void CTallix_cDlg::mouseDoubleClickEvent(QMouseEvent *event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  m_movePending = false;  // a double click off the keys moves nothing
  TKeyHit hit = HitTestKey(event->position().toPoint() - faceOrigin());
  // The toolkit delivers the second press of a double click as a press of
  // its own before this event, and that press has entered the key and shown
  // it pressed already: only the release of its keys-down bit is left.
  if (m_inputState == kMousePress && !m_currentRegion.isEmpty() && hit.code == m_mouseKeyCode) {
    m_port.releaseKey(hit.code);
    return;
  }
  m_currentRegion = hit.region;
  m_mouseKeyCode = hit.code;
  if (hit.code == 0) return;
  m_inputState = kMousePress;
  m_port.injectKey(hit.code);
  showPressed(m_currentRegion);
  m_port.releaseKey(hit.code);
}

// The pointer left the face, or moved onto the LCD, which is a window of its
// own: a key held with the mouse goes up as if the button had.
void CTallix_cDlg::mouseLeft() { releaseMouseKey(); }

void CTallix_cDlg::mouseMoveEvent(QMouseEvent *event) {
  event->accept();
  if (m_movePending) {
    m_movePending = false;
    if (event->buttons() & Qt::LeftButton) startWindowMove();
    return;
  }
  if (m_inputState != kMousePress) return;
  const QPoint facePoint = event->position().toPoint() - faceOrigin();
  const QRect faceRect(QPoint(0, 0), m_face->size());
  if (!faceRect.contains(facePoint) || m_lcd->geometry().contains(facePoint)) mouseLeft();
}

void CTallix_cDlg::leaveEvent(QEvent *event) {
  QDialog::leaveEvent(event);
  if (m_inputState == kMousePress) mouseLeft();
}

// ---- PC keyboard --------------------------------------------------------------

void CTallix_cDlg::PcKeyDown(int vk) {
  if (!m_heldKeys.contains(vk)) {
    const QList<int> held = m_heldKeys;
    m_heldKeys.clear();
    for (int other : held) {
      // The Shift state survives the release of a Shift key that a newer
      // key pushed out.
      const bool shift = m_shift;
      PcKeyUp(other);
      if (IsShiftVk(other)) m_shift = shift;
    }
    m_heldKeys.append(vk);
  }
  if (m_inputState != kIdle || vk == m_lastPcKey) return;
  const int code = MapPcKey(vk, m_shift);
  if (code == kShiftKey) {
    m_shift = true;
    return;
  }
  if (code == 0) return;
  m_port.injectKey(code);
  m_pcKeyCode = code;
  m_currentRegion = KeyRegion(code);
  showPressed(m_currentRegion);
  m_lastPcKey = vk;
  m_inputState = kPcKeyHeld;
}

void CTallix_cDlg::PcKeyUp(int vk) {
  if (IsShiftVk(vk)) m_shift = false;
  if (m_pcKeyCode == 0) return;
  showPressed(KeyRegion(m_pcKeyCode));
  m_port.releaseKey(m_pcKeyCode);
  m_currentRegion = QRegion();
  m_pcKeyCode = 0;
  m_lastPcKey = 0;
  m_inputState = kIdle;
}

bool CTallix_cDlg::filterKey(QObject *watched, QEvent *event) {
  auto *widget = qobject_cast<QWidget *>(watched);
  if (!widget || widget->window() != this) return false;
  auto *key = static_cast<QKeyEvent *>(event);
  const bool altKey = key->key() == Qt::Key_Alt || key->key() == Qt::Key_AltGr || key->key() == Qt::Key_Meta;
  const int vk = VirtualKeyOf(*key);
  if (vk != kVkF10 && (altKey || (key->modifiers() & Qt::AltModifier))) {
    // Alt and its combinations belong to the window system; with the title
    // bar hidden the keyboard's way into the menus is shut.
    if (!m_titleBarHidden) return false;
    if (event->type() == QEvent::ShortcutOverride) event->accept();
    return true;
  }
  if (event->type() == QEvent::ShortcutOverride) {
    // Claim the key so no shortcut acts on it; the key press follows.
    event->accept();
    return true;
  }
  if (event->type() == QEvent::KeyPress) {
    PcKeyDown(vk);
  } else if (!key->isAutoRepeat()) {
    PcKeyUp(vk);
  }
  return true;
}

bool CTallix_cDlg::eventFilter(QObject *watched, QEvent *event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
      return filterKey(watched, event);
    default:
      return false;
  }
}

// ---- title bar and settings ---------------------------------------------------

// A window that exists gets its frame changed in place: re-creating it, as
// QWidget::setWindowFlags does, hides the dialog, and a hidden dialog ends
// its modal run.
void CTallix_cDlg::setFrameless(bool frameless) {
  Qt::WindowFlags flags = windowFlags();
  flags.setFlag(Qt::FramelessWindowHint, frameless);
  if (QWindow *w = windowHandle()) {
    overrideWindowFlags(flags);
    w->setFlags(flags);
  } else {
    setWindowFlags(flags);
  }
}

void CTallix_cDlg::ToggleTitleBar() {
  const QPoint outer = pos();
  const bool wasVisible = isVisible();
  if (m_titleBarHidden) {
    setFrameless(false);
    clearMask();
    m_titleBarHidden = false;
  } else {
    setFrameless(true);
    // The outline assumes the face below a frame and a menu bar; move it to
    // where the face really sits.
    const QPoint shift = faceOrigin() - QPoint(kWindowShapeFaceX, kWindowShapeFaceY);
    setMask(QRegion(WindowShape().translated(shift), Qt::OddEvenFill));
    m_titleBarHidden = true;
  }
  move(outer);
  if (wasVisible) show();
}

void CTallix_cDlg::LoadWindowSettings() {
  auto store = OpenSettingsStore();
  TWindowSettings saved;
  saved.titleBarHidden = m_titleBarHidden;
  if (store) saved = ReadWindowSettings(*store);
  saved = ClampWindowSettings(saved, width(), height());
  move(saved.left, saved.top);
  show();
  m_titleBarHidden = !saved.titleBarHidden;
  ToggleTitleBar();
  // A place saved on a screen that is gone (a monitor unplugged) would
  // leave the window out of reach, and be saved again. Looked at once the
  // window is shown, with its frame.
  std::vector<TDesktopRect> screens;
  for (const QScreen *screen : QGuiApplication::screens()) {
    const QRect area = screen->availableGeometry();
    screens.push_back({area.left(), area.top(), area.left() + area.width(), area.top() + area.height()});
  }
  const QRect outer = frameGeometry();
  const TDesktopPoint place = PlaceTitleBarOnAScreen(outer.left(), outer.top(), outer.width(), outer.height(), screens);
  if (place.left != outer.left() || place.top != outer.top()) move(place.left, place.top);
}

void CTallix_cDlg::SaveWindowSettings() {
  auto store = OpenSettingsStore();
  if (!store) return;
  const QRect outer = frameGeometry();
  WriteWindowSettings(*store, {outer.left(), outer.top(), m_titleBarHidden});
}

#ifdef Q_OS_WIN
bool CTallix_cDlg::nativeEvent(const QByteArray &eventType, void *message, qintptr *result) {
  const MSG *msg = static_cast<const MSG *>(message);
  if (eventType == "windows_generic_MSG" && msg->message == WM_SYSCOMMAND) {
    const WPARAM command = msg->wParam & 0xFFF0;
    if (command == IdAbout) {
      showAbout();
      *result = 0;
      return true;
    }
    // With the title bar hidden the keyboard's way into the menus is shut.
    if (command == SC_KEYMENU && m_titleBarHidden) {
      *result = 0;
      return true;
    }
  }
  return QDialog::nativeEvent(eventType, message, result);
}
#endif

// ---- shutdown -----------------------------------------------------------------

void CTallix_cDlg::shutdown() {
  if (m_shutDown) return;
  m_shutDown = true;
  // The engine stops taking input before it saves the game, so every key a
  // test system saw answered is in the file; the window's settings follow.
  m_gameSaved = m_port.stop();
  SaveWindowSettings();
}

void CTallix_cDlg::done(int result) {
  shutdown();
  QDialog::done(result);
}

void CTallix_cDlg::closeEvent(QCloseEvent *event) {
  shutdown();
  QDialog::closeEvent(event);
}
