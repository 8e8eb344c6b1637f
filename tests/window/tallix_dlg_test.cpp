// The calculator window against a recording engine: mouse, PC keyboard,
// menus and commands, title bar, start-up and shutdown, saved settings.
#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "fake_port.h"
#include "key_table.h"
#include "pc_keyboard.h"
#include "tallix_dlg.h"
#include "window_settings.h"
#include "window_shape.h"

namespace {

// The dialog with its modal pieces answered by the test.
class TestDialog : public CTallix_cDlg {
 public:
  using CTallix_cDlg::CTallix_cDlg;
  QStringList messages;
  // Applies to questions with Yes and No; a plain message is answered with Ok whatever stands
  // here.
  Answer answer = Answer::No;
  int menusShown = 0;
  QStringList checkedInMenu;
  int chooseInMenu = 0;  // command to pick from the popup, 0 for none
  QStringList opened;
  int aboutShown = 0;

 protected:
  // Records the text and returns at once. A real message box would wait for a user and hang the
  // test.
  Answer showMessage(const QString &text, bool yesNo) override {
    messages << text;
    return yesNo ? answer : Answer::Ok;
  }
  void popupMenu(QMenu &menu, QPoint) override {
    ++menusShown;
    // The marks are recorded before an entry is triggered, because the trigger can change them.
    // checkedInMenu therefore shows the menu as the user would have seen it.
    checkedInMenu = checkedCommands(menu);
    if (chooseInMenu == 0) return;
    // A command that is not in the menu triggers nothing, and the test then fails on the missing
    // engine call.
    if (QAction *a = find(menu, chooseInMenu)) a->trigger();
  }
  bool openDocument(const QString &path) override {
    opened << path;
    return true;
  }
  void openAddress(const QString &address) override { opened << address; }
  void showAbout() override { ++aboutShown; }

 public:
  // Searches depth first and returns the first match, or null. An entry that opens a submenu is
  // searched but not returned itself. Separators are skipped because their missing data would read
  // as command 0.
  static QAction *find(const QMenu &menu, int command) {
    for (QAction *a : menu.actions()) {
      if (a->menu()) {
        if (QAction *inner = find(*a->menu(), command)) return inner;
      } else if (!a->isSeparator() && a->data().toInt() == command) {
        return a;
      }
    }
    return nullptr;
  }
  // Flattens submenus into one list in menu order, so an expected list needs no nesting.
  static QStringList checkedCommands(const QMenu &menu) {
    QStringList out;
    for (QAction *a : menu.actions()) {
      if (a->menu()) out << checkedCommands(*a->menu());
      else if (a->isChecked()) out << a->text();
    }
    return out;
  }
};

// Shows the dialog without calling initialise(), so the engine is not started and no saved setting
// is applied. Tests of start-up and shutdown build their own port and dialog instead.
struct Fixture {
  // Declared before the dialog so that it is destroyed after it: the dialog holds a reference to
  // the port and may still call it while it is being destroyed.
  FakePort port;
  TestDialog dialog{port};

  Fixture() {
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) qFatal("the dialog never showed");
    // Throws away calls made while the window was opening, so each test starts from an empty
    // record.
    port.take();
  }
  QWindow *window() { return dialog.windowHandle(); }
  // Test points are given in coordinates of the calculator's face. The face does not start at the
  // window's corner, as the menu bar lies above it, so its origin is added.
  QPoint at(QPoint facePoint) { return dialog.faceOrigin() + facePoint; }
  void press(QPoint facePoint) { QTest::mousePress(window(), Qt::LeftButton, {}, at(facePoint)); }
  void release(QPoint facePoint) { QTest::mouseRelease(window(), Qt::LeftButton, {}, at(facePoint)); }
  // Builds the event by hand because QTest's key functions cannot mark one as auto-repeated.
  // sendEvent() delivers it before it returns, so the calls can be checked right away.
  void key(QEvent::Type type, int qtKey, Qt::KeyboardModifiers mods = {}, bool autoRepeat = false) {
    QKeyEvent event(type, qtKey, mods, QString(), autoRepeat);
    QApplication::sendEvent(&dialog, &event);
  }
};

QStringList injects(const QStringList &calls) { return calls.filter(QStringLiteral("inject")); }

}  // namespace

class TallixDlgTest : public QObject {
  Q_OBJECT

  QTemporaryDir m_settingsDir;

 private slots:
  void initTestCase() {
    QVERIFY(m_settingsDir.isValid());
    // Sends the user's ini settings to a temporary directory, before any test opens a store, so
    // that a run neither reads nor changes real ones.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
  }
  // Qt Test calls this before each test function and each data row, so settings saved by one row
  // cannot leak into the next.
  void init() {
    QDir(m_settingsDir.path()).removeRecursively();
    QDir().mkpath(m_settingsDir.path());
  }

  // ---- mouse ----------------------------------------------------------------

  void pressAndRelease_data() {
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("code");
    // Code 0 in this table stands for a point that belongs to no key.
    QTest::newRow("key 11") << QPoint(60, 290) << 11;
    QTest::newRow("wide key 31") << QPoint(140, 450) << 31;
    QTest::newRow("key 75") << QPoint(350, 720) << 75;
    QTest::newRow("between keys 11 and 12") << QPoint(100, 290) << 0;
    // The point lies within the rectangle around the key but outside its rounded outline, so a
    // plain rectangle test would wrongly hit key 11.
    QTest::newRow("rounded corner of key 11") << QPoint(48, 271) << 0;
  }
  void pressAndRelease() {
    QFETCH(QPoint, point);
    QFETCH(int, code);
    Fixture f;
    QSignalSpy moves(&f.dialog, &CTallix_cDlg::windowMoveRequested);
    f.press(point);
    if (code == 0) {
      QCOMPARE(f.port.take(), QStringList());
      QCOMPARE(moves.count(), 0);  // a move waits for a drag
      QCOMPARE(f.dialog.inputState(), 0);
      QVERIFY(f.dialog.face().invertedRegion().isEmpty());
    } else {
      // The key reaches the engine on the press, not on the release.
      QCOMPARE(f.port.take(), QStringList{QStringLiteral("inject %1").arg(code)});
      QCOMPARE(moves.count(), 0);
      // State 2 is the one in which the mouse holds a key; both kinds of row end in state 0.
      QCOMPARE(f.dialog.inputState(), 2);
      QCOMPARE(f.dialog.face().invertedRegion(), KeyRegion(code));
    }
    f.release(point);
    // A mouse release sends two calls in this order, release and then report. A PC key-up sends
    // just the release, as keyTable() shows.
    const QStringList afterRelease = code == 0 ? QStringList()
                                               : QStringList{QStringLiteral("release %1").arg(code),
                                                             QStringLiteral("report %1").arg(code)};
    QCOMPARE(f.port.take(), afterRelease);
    QCOMPARE(f.dialog.inputState(), 0);
    QVERIFY(f.dialog.face().invertedRegion().isEmpty());
  }

  void dragOutReleasesAtOnce_data() {
    QTest::addColumn<QPoint>("to");
    QTest::newRow("out of the window") << QPoint(-20, -40);
    QTest::newRow("below the face") << QPoint(200, 900);
    QTest::newRow("onto the LCD") << QPoint(200, 160);
  }
  void dragOutReleasesAtOnce() {
    QFETCH(QPoint, to);
    Fixture f;
    f.press(QPoint(214, 520));
    QCOMPARE(f.port.take(), QStringList{QStringLiteral("inject 43")});
    // Still on key 43: moving about within the pressed key must neither release it nor press it
    // again.
    QTest::mouseMove(f.window(), f.at(QPoint(220, 525)));
    QCOMPARE(f.port.take(), QStringList());
    QTest::mouseMove(f.window(), f.at(to));
    QCOMPARE(f.port.take(), (QStringList{QStringLiteral("release 43"), QStringLiteral("report 43")}));
    QVERIFY(f.dialog.face().invertedRegion().isEmpty());
    // The key went up when the pointer left it, so letting the button go later must not release it
    // a second time.
    f.release(to);
    QCOMPARE(f.port.take(), QStringList());
  }

  // The window manager takes a move over only some time after it is asked:
  // a click that is over by then must not have asked, or the window sticks
  // to the pointer. The move starts with a drag while the button is down.
  void pressOffTheKeysMovesTheWindowOnlyWhileDragged() {
    Fixture f;
    QSignalSpy moves(&f.dialog, &CTallix_cDlg::windowMoveRequested);
    const QPoint between(100, 290);
    f.press(between);
    f.release(between);
    // The button is up by now, so this movement is no drag and must not count as the start of a
    // move.
    QTest::mouseMove(f.window(), f.at(QPoint(110, 300)));
    QCOMPARE(moves.count(), 0);

    f.press(between);
    QTest::mouseMove(f.window(), f.at(QPoint(110, 300)));
    QCOMPARE(moves.count(), 1);
    // The request is made once per press; further movement belongs to the same drag.
    QTest::mouseMove(f.window(), f.at(QPoint(120, 310)));
    QCOMPARE(moves.count(), 1);
    f.release(QPoint(120, 310));
    QCOMPARE(f.port.take(), QStringList());
    QCOMPARE(f.dialog.inputState(), 0);
  }

  void doubleClickEntersTheKeyTwice() {
    Fixture f;
    // Sends two full clicks, the second press arriving as a double-click event. If the dialog
    // ignored that event type, quick typing with the mouse would lose every second key.
    QTest::mouseDClick(f.window(), Qt::LeftButton, {}, f.at(QPoint(60, 290)));
    const QStringList calls = f.port.take();
    QCOMPARE(injects(calls), (QStringList{QStringLiteral("inject 11"), QStringLiteral("inject 11")}));
    QCOMPARE(calls.filter(QStringLiteral("report")).size(), 2);
    // The last call must be a report, which shows that the second press was completed too and that
    // no key stays down.
    QCOMPARE(calls.last(), QStringLiteral("report 11"));
    QVERIFY(f.dialog.face().invertedRegion().isEmpty());
    QCOMPARE(f.dialog.inputState(), 0);
  }

  void doubleClickOffTheKeysDoesNothing() {
    Fixture f;
    QSignalSpy moves(&f.dialog, &CTallix_cDlg::windowMoveRequested);
    QTest::mouseDClick(f.window(), Qt::LeftButton, {}, f.at(QPoint(100, 290)));
    // Checks that the double click left no pending move behind which this movement would set off.
    QTest::mouseMove(f.window(), f.at(QPoint(110, 300)));
    QCOMPARE(f.port.take(), QStringList());
    QCOMPARE(f.dialog.inputState(), 0);
    QCOMPARE(moves.count(), 0);
  }

  void faceIgnoresTheMouseWhileAPcKeyHolds() {
    Fixture f;
    // Virtual key 65 is the letter A, which stands for calculator key 16.
    f.dialog.PcKeyDown(65);
    QCOMPARE(f.port.take(), QStringList{QStringLiteral("inject 16")});
    QSignalSpy moves(&f.dialog, &CTallix_cDlg::windowMoveRequested);
    f.press(QPoint(60, 290));
    f.release(QPoint(60, 290));
    QCOMPARE(f.port.take(), QStringList());
    QCOMPARE(moves.count(), 0);
    // Key 16 is still shown as pressed: the ignored click on key 11 neither released it nor
    // changed the picture.
    QCOMPARE(f.dialog.face().invertedRegion(), KeyRegion(16));
  }

  void lcdClickCopiesAndPressesNoKey() {
    Fixture f;
    QSignalSpy moves(&f.dialog, &CTallix_cDlg::windowMoveRequested);
    // Emptied first, so that an image left from earlier cannot make the size check pass.
    QApplication::clipboard()->clear();
    f.press(QPoint(200, 160));
    f.release(QPoint(200, 160));
    QCOMPARE(f.port.take(), QStringList());
    QCOMPARE(moves.count(), 0);
    QCOMPARE(QApplication::clipboard()->image().size(), QSize(1429, 380));
  }

  // ---- PC keyboard ----------------------------------------------------------

  void keyTable_data() {
    QTest::addColumn<int>("vk");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<int>("code");
    // Each entry holds a virtual key, its calculator key and its calculator key with Shift, with 0
    // for none. {56, 43, 55} means that 8 enters 43 and Shift+8 enters 55; {49, 62, 0} means that
    // Shift+1 enters nothing.
    const struct {
      int vk, plain, shifted;
    } rows[] = {
        {8, 35, 35},   {13, 31, 31},  {17, 61, 61},   {27, 71, 71},   {38, 41, 41},   {40, 51, 51},  {48, 72, 33},
        {49, 62, 0},   {50, 63, 0},   {51, 64, 0},    {52, 52, 0},    {53, 53, 25},   {54, 54, 0},   {55, 42, 0},
        {56, 43, 55},  {57, 44, 32},  {78, 11, 11},   {89, 12, 12},   {80, 13, 13},   {77, 14, 14},  {70, 15, 15},
        {65, 16, 16},  {67, 21, 21},  {73, 22, 22},   {86, 23, 23},   {66, 24, 24},   {82, 26, 26},  {87, 34, 34},
        {96, 72, 72},  {97, 62, 62},  {98, 63, 63},   {99, 64, 64},   {100, 52, 52},  {101, 53, 53}, {102, 54, 54},
        {103, 42, 42}, {104, 43, 55}, {105, 44, 44},  {106, 55, 55},  {107, 75, 75},  {109, 65, 65}, {110, 73, 73},
        {111, 45, 45}, {112, 11, 11}, {117, 16, 16},  {118, 21, 21},  {121, 24, 24},  {123, 26, 26}, {187, 74, 75},
        {189, 65, 65}, {190, 73, 0},  {191, 45, 0},   {32, 0, 0},     {68, 0, 0},     {9, 0, 0},
    };
    for (const auto &r : rows) {
      QTest::addRow("vk %d", r.vk) << r.vk << false << r.plain;
      QTest::addRow("shift vk %d", r.vk) << r.vk << true << r.shifted;
    }
  }
  void keyTable() {
    QFETCH(int, vk);
    QFETCH(bool, shift);
    QFETCH(int, code);
    Fixture f;
    // Shift goes down first and must inject nothing itself: both key-downs are covered by the one
    // expected call.
    if (shift) f.dialog.PcKeyDown(kVkShift);
    f.dialog.PcKeyDown(vk);
    const QStringList expected = code ? QStringList{QStringLiteral("inject %1").arg(code)} : QStringList();
    QCOMPARE(f.port.take(), expected);
    if (code) {
      // Without this check, a code with no region would make the next comparison pass with two
      // empty regions.
      QVERIFY(!KeyRegion(code).isEmpty());
      QCOMPARE(f.dialog.face().invertedRegion(), KeyRegion(code));
      f.dialog.PcKeyUp(vk);
      // The release names the calculator key that went down, also when Shift chose it, and no
      // report follows.
      QCOMPARE(f.port.take(), QStringList{QStringLiteral("release %1").arg(code)});
      QVERIFY(f.dialog.face().invertedRegion().isEmpty());
    }
  }

  // Qt names the shifted character; the table wants the key under it.
  void qtKeysBecomeVirtualKeys_data() {
    QTest::addColumn<int>("qtKey");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("vk");
    QTest::newRow("0") << int(Qt::Key_0) << 0 << 48;
    QTest::newRow("shift 0 is )") << int(Qt::Key_ParenRight) << int(Qt::ShiftModifier) << 48;
    QTest::newRow("shift 5 is %") << int(Qt::Key_Percent) << int(Qt::ShiftModifier) << 53;
    QTest::newRow("shift 8 is *") << int(Qt::Key_Asterisk) << int(Qt::ShiftModifier) << 56;
    QTest::newRow("shift 9 is (") << int(Qt::Key_ParenLeft) << int(Qt::ShiftModifier) << 57;
    QTest::newRow("shift = is +") << int(Qt::Key_Plus) << int(Qt::ShiftModifier) << 187;
    // The keypad modifier decides here: the same Qt key without it would be the 8 of the main row,
    // virtual key 56.
    QTest::newRow("keypad 8") << int(Qt::Key_8) << int(Qt::KeypadModifier) << 104;
    // With Num Lock on, X11 turns Shift with keypad 8 into the keypad's Up
    // key: it is the Up arrow (calculator key 41), not keypad 8 shifted (55).
    QTest::newRow("shift keypad 8 under X11 is Up")
        << int(Qt::Key_Up) << int(Qt::KeypadModifier | Qt::ShiftModifier) << 38;
    QTest::newRow("keypad *") << int(Qt::Key_Asterisk) << int(Qt::KeypadModifier) << 106;
    QTest::newRow("keypad +") << int(Qt::Key_Plus) << int(Qt::KeypadModifier) << 107;
    QTest::newRow("keypad -") << int(Qt::Key_Minus) << int(Qt::KeypadModifier) << 109;
    QTest::newRow("keypad .") << int(Qt::Key_Period) << int(Qt::KeypadModifier) << 110;
    QTest::newRow("keypad /") << int(Qt::Key_Slash) << int(Qt::KeypadModifier) << 111;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 13;
    // These keys are translated although the calculator table may give them nothing; whether a key
    // enters something is decided later, by the virtual key.
    QTest::newRow("/ ?") << int(Qt::Key_Question) << int(Qt::ShiftModifier) << 191;
    QTest::newRow("- _") << int(Qt::Key_Underscore) << int(Qt::ShiftModifier) << 189;
    QTest::newRow("F10") << int(Qt::Key_F10) << 0 << 121;
    QTest::newRow("W") << int(Qt::Key_W) << 0 << 87;
    QTest::newRow("Space is no key of the table") << int(Qt::Key_Space) << 0 << 0;
  }
  void qtKeysBecomeVirtualKeys() {
    QFETCH(int, qtKey);
    QFETCH(int, modifiers);
    QFETCH(int, vk);
    // The translation needs nothing but the event, so no dialog is created.
    QKeyEvent event(QEvent::KeyPress, qtKey, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(VirtualKeyOf(event), vk);
  }

  // At most one calculator key is down at a time, and a key-up is not matched to the PC key that
  // pressed it. The steps below go through the overlap that fast typing produces.
  void heldKeyRule() {
    Fixture f;
    f.dialog.PcKeyDown(65);  // A
    QCOMPARE(f.port.take(), QStringList{QStringLiteral("inject 16")});
    f.dialog.PcKeyDown(66);  // B while A is held
    // The old key must be released before the new one is injected, or the engine would see two
    // keys down together.
    QCOMPARE(f.port.take(), (QStringList{QStringLiteral("release 16"), QStringLiteral("inject 24")}));
    QCOMPARE(f.dialog.face().invertedRegion(), KeyRegion(24));
    // A has left the list although it is still physically held; its later key-up finds B's
    // calculator key down.
    QCOMPARE(f.dialog.heldKeys(), QList<int>{66});
    f.dialog.PcKeyUp(65);  // A's key-up releases B's calculator key
    QCOMPARE(f.port.take(), QStringList{QStringLiteral("release 24")});
    f.dialog.PcKeyDown(66);  // B auto-repeats
    QCOMPARE(f.port.take(), QStringList{QStringLiteral("inject 24")});
    f.dialog.PcKeyUp(66);
    QCOMPARE(f.port.take(), QStringList{QStringLiteral("release 24")});
    QVERIFY(f.dialog.face().invertedRegion().isEmpty());
  }

  void unmappedKeyStillReleasesTheHeldOne() {
    Fixture f;
    f.dialog.PcKeyDown(56);
    // Space has no calculator key, so it injects nothing, but like any new key-down it pushes out
    // the one before. The 8 must not stay down behind it.
    f.dialog.PcKeyDown(32);  // Space
    QCOMPARE(f.port.take(), (QStringList{QStringLiteral("inject 43"), QStringLiteral("release 43")}));
    QCOMPARE(f.dialog.inputState(), 0);
  }

  void shiftSurvivesBeingPushedOut() {
    Fixture f;
    f.dialog.PcKeyDown(kVkShift);
    f.dialog.PcKeyDown(57);  // Shift's entry is released, the Shift state stays
    QCOMPARE(f.port.take(), QStringList{QStringLiteral("inject 32")});
    // Shift's own key-up ends the Shift state even though its entry is long gone. The next 9 is
    // then key 44 again, where Shift+9 was 32.
    f.dialog.PcKeyUp(kVkShift);
    f.dialog.PcKeyUp(57);
    f.port.take();
    f.dialog.PcKeyDown(57);
    QCOMPARE(f.port.take(), QStringList{QStringLiteral("inject 44")});
  }

  void typingDuringAMousePressEntersNothing() {
    Fixture f;
    f.press(QPoint(60, 290));
    f.port.take();
    // Would be key 43 on its own. While the mouse holds key 11 it must neither replace that key
    // nor be kept for later.
    f.dialog.PcKeyDown(56);
    QCOMPARE(f.port.take(), QStringList());
    f.release(QPoint(60, 290));
    QCOMPARE(f.port.take(), (QStringList{QStringLiteral("release 11"), QStringLiteral("report 11")}));
  }

  void autoRepeatIsSwallowed() {
    Fixture f;
    f.key(QEvent::KeyPress, Qt::Key_8);
    // Auto-repeat arrives as pairs of release and press. If they were passed on, one long press of
    // 8 would enter it four times here.
    for (int i = 0; i < 3; ++i) {
      f.key(QEvent::KeyRelease, Qt::Key_8, {}, true);
      f.key(QEvent::KeyPress, Qt::Key_8, {}, true);
    }
    QCOMPARE(f.port.take(), QStringList{QStringLiteral("inject 43")});
    // This release is not marked as repeated, so it is the real end of the press and has to get
    // through.
    f.key(QEvent::KeyRelease, Qt::Key_8);
    QCOMPARE(f.port.take(), QStringList{QStringLiteral("release 43")});
  }

  void enterAndEscapeAreCalculatorKeys_data() {
    QTest::addColumn<int>("qtKey");
    QTest::addColumn<int>("code");
    QTest::newRow("Enter") << int(Qt::Key_Return) << 31;
    QTest::newRow("Esc") << int(Qt::Key_Escape) << 71;
    QTest::newRow("F10") << int(Qt::Key_F10) << 24;
  }
  void enterAndEscapeAreCalculatorKeys() {
    QFETCH(int, qtKey);
    QFETCH(int, code);
    Fixture f;
    QTest::keyPress(f.window(), Qt::Key(qtKey));
    QTest::keyRelease(f.window(), Qt::Key(qtKey));
    QCOMPARE(f.port.take(), (QStringList{QStringLiteral("inject %1").arg(code), QStringLiteral("release %1").arg(code)}));
    // A QDialog closes on Esc by default, and Enter can set off a default button. Both keys belong
    // to the calculator here, so the dialog must stay open with no result.
    QVERIFY(f.dialog.isVisible());
    QCOMPARE(f.dialog.result(), 0);
  }

  // ---- commands -------------------------------------------------------------

  void characterChannel() {
    Fixture f;
    // Not every character stands for a key: 91 has to be dropped without a call to the engine.
    f.dialog.handleCharacter(91);
    QCOMPARE(f.port.take(), QStringList());
    f.dialog.handleCharacter(42);
    // Keys from this channel come without a matching release, and nothing on the face is shown as
    // pressed.
    QCOMPARE(f.port.take(), QStringList{QStringLiteral("inject 42")});
    QVERIFY(f.dialog.face().invertedRegion().isEmpty());
  }

  void onCombinations_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("code");
    QTest::newRow("ON +") << int(IdOnPlus) << 81;
    QTest::newRow("ON -") << int(IdOnMinus) << 82;
    QTest::newRow("ON + PV") << int(IdOnPv) << 83;
    QTest::newRow("ON + PMT") << int(IdOnPmt) << 84;
    QTest::newRow("ON + N+ Amort ") << int(IdOnNAmort) << 85;
  }
  void onCombinations() {
    QFETCH(int, command);
    QFETCH(int, code);
    Fixture f;
    // Looked up through the menu bar and triggered, so the test also covers the connection from
    // the menu entry to the command, which runCommand() would bypass.
    QAction *item = f.dialog.menuBarAction(command);
    QVERIFY(item);
    item->trigger();
    // One call carries the whole combination; ON and the second key are not pressed one after the
    // other.
    QCOMPARE(f.port.take(), QStringList{QStringLiteral("inject %1").arg(code)});
  }

  void resetAnsweredBothWays() {
    Fixture f;
    f.dialog.answer = TestDialog::Answer::No;
    f.dialog.runCommand(IdReset);
    QCOMPARE(f.dialog.messages, QStringList{QStringLiteral("Are you sure that you want to reset the calculator?")});
    // Answering No must leave the engine untouched. The question itself was asked once, as the
    // list of messages shows.
    QCOMPARE(f.port.take(), QStringList());
    f.dialog.answer = TestDialog::Answer::Yes;
    f.dialog.runCommand(IdReset);
    // The refresh follows the reset, so that the window asks for the state after it and not for
    // the old one.
    QCOMPARE(f.port.take(), (QStringList{QStringLiteral("reset"), QStringLiteral("RequestRefresh")}));
  }

  void copyAndPasteNumberDoNothing() {
    Fixture f;
    for (int command : {int(IdCopyNumber), int(IdPasteNumber)}) {
      QAction *item = f.dialog.menuBarAction(command);
      QVERIFY(item);
      item->trigger();
    }
    // Both entries exist in the menu but have no effect: no engine call, no message and nothing
    // opened.
    QCOMPARE(f.port.take(), QStringList());
    QCOMPARE(f.dialog.messages, QStringList());
    QCOMPARE(f.dialog.opened, QStringList());
  }

  void testBenchCheckMarks() {
    Fixture f;
    f.dialog.chooseInMenu = 0;
    f.dialog.answer = TestDialog::Answer::No;
    // Before any choice none is checked.
    QTest::mouseClick(f.window(), Qt::RightButton, {}, f.at(QPoint(340, 70)));
    QCOMPARE(f.dialog.menusShown, 1);
    QCOMPARE(f.dialog.checkedInMenu, QStringList());
    f.dialog.menuBarAction(IdPcCalc3)->trigger();
    QCOMPARE(f.port.take(), QStringList{QStringLiteral("select 3")});
    // Exactly one of the five pipes is marked. Testing all of them also catches a mark left on an
    // earlier choice.
    for (int pipe = 1; pipe <= 5; ++pipe)
      QCOMPARE(f.dialog.menuBarAction(CTallix_cDlg::testBenchCommand(pipe))->isChecked(), pipe == 3);
    QTest::mouseClick(f.window(), Qt::RightButton, {}, f.at(QPoint(340, 70)));
    // The popup shows the choice made in the menu bar, so both menus have to reflect the same
    // state.
    QCOMPARE(f.dialog.checkedInMenu, QStringList{QStringLiteral("PC Calc 3")});
    // Choosing from the logo menu moves the mark.
    f.dialog.chooseInMenu = IdPcCalc5;
    // The test's popupMenu() triggers the chosen entry before it returns, so the select call is
    // already recorded on the next line.
    QTest::mouseClick(f.window(), Qt::RightButton, {}, f.at(QPoint(340, 70)));
    QCOMPARE(f.port.take(), QStringList{QStringLiteral("select 5")});
    QVERIFY(f.dialog.menuBarAction(IdPcCalc5)->isChecked());
    QVERIFY(!f.dialog.menuBarAction(IdPcCalc3)->isChecked());
  }

  // Started with --test-bench 1, then the user picks PC Calc 3: when the
  // client of pipe 3 leaves, pipe 3, the checked one, is offered again.
  void departedClientGetsTheCheckedPipeAgain() {
    Fixture f;
    f.dialog.runCommand(CTallix_cDlg::testBenchCommand(1));
    // From here on the dialog checks by itself, at intervals, whether the client has gone.
    f.dialog.keepTestBenchOffered();
    f.dialog.menuBarAction(IdPcCalc3)->trigger();
    QCOMPARE(f.port.take(), (QStringList{QStringLiteral("select 1"), QStringLiteral("select 3")}));
    // Leaves time for checks to happen, so that the empty record afterwards means that they found
    // nothing to do.
    QTest::qWait(150);
    // A pipe whose client is still there stays as it is.
    QCOMPARE(f.port.take(), QStringList());
    f.port.inputFinished = true;
    // Polls until the dialog notices, for up to 5 seconds, and goes on as soon as a call is
    // recorded. That avoids depending on the exact interval.
    QTRY_VERIFY_WITH_TIMEOUT(!f.port.calls.isEmpty(), 5000);
    // The pipe is the one chosen last. Offering pipe 1 here would mean that the dialog had kept
    // the one from the start.
    QCOMPARE(f.port.take(), QStringList{QStringLiteral("select 3")});
    QVERIFY(f.dialog.menuBarAction(IdPcCalc3)->isChecked());
    QVERIFY(!f.dialog.menuBarAction(IdPcCalc1)->isChecked());
  }

  void noPipeIsOfferedBeforeOneIsChosen() {
    Fixture f;
    f.port.inputFinished = true;
    // Called directly, so no waiting is needed. A finished input is not enough: without a chosen
    // pipe there is nothing to select.
    f.dialog.offerTestBenchAgain();
    QCOMPARE(f.port.take(), QStringList());
  }

  void logoMenuOpensOnlyOnTheLogo_data() {
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("shown");
    QTest::newRow("on the logo") << QPoint(340, 70) << 1;
    // The corner rows show that the area is inclusive: x 312 to 375 and y 50 to 89, which is 64 x
    // 40 pixels. The point at x 376 is the first one outside.
    QTest::newRow("logo's top-left pixel") << QPoint(312, 50) << 1;
    QTest::newRow("logo's bottom-right pixel") << QPoint(375, 89) << 1;
    QTest::newRow("just right of the logo") << QPoint(376, 70) << 0;
    QTest::newRow("on a key") << QPoint(60, 290) << 0;
    QTest::newRow("on the body") << QPoint(200, 800) << 0;
  }
  void logoMenuOpensOnlyOnTheLogo() {
    QFETCH(QPoint, point);
    QFETCH(int, shown);
    Fixture f;
    QTest::mouseClick(f.window(), Qt::RightButton, {}, f.at(point));
    QCOMPARE(f.dialog.menusShown, shown);
    QCOMPARE(f.port.take(), QStringList());
  }

  void helpFile() {
    Fixture f;
    QTemporaryDir cwd;
    const QString before = QDir::currentPath();
    // The help file is looked for in the current directory, so an empty one guarantees that it is
    // missing at first. The old directory is set again at the end because it belongs to the whole
    // process.
    QVERIFY(QDir::setCurrent(cwd.path()));
    f.dialog.runCommand(IdHelp);
    QCOMPARE(f.dialog.messages, QStringList{QStringLiteral("The help file TallixHelpFile.chm was not found")});
    QCOMPARE(f.dialog.opened, QStringList());
    // An empty file is enough: the dialog has to find it, and the test's openDocument() does not
    // read it.
    QFile help(cwd.filePath(QStringLiteral("TallixHelpFile.chm")));
    QVERIFY(help.open(QIODevice::WriteOnly));
    help.close();
    f.dialog.runCommand(IdHelp);
    // Still the one message from the first try, so the second try found the file without
    // complaint.
    QCOMPARE(f.dialog.messages.size(), 1);
    QCOMPARE(f.dialog.opened, QStringList{QFileInfo(help).absoluteFilePath()});
    QDir::setCurrent(before);
  }

  void buyOpensOnlyWebAddresses() {
    Fixture f;
    f.dialog.runCommand(IdBuy);
    QCOMPARE(f.dialog.opened.size(), 1);
    QVERIFY(f.dialog.opened.first().startsWith(QStringLiteral("https://")));
    // With nothing stored, the first call shows the built-in address. It is kept for comparison,
    // so the test need not repeat its text.
    const QString fallback = f.dialog.opened.first();
    OpenSettingsStore()->setValue(QStringLiteral("BuyAddress"), QStringLiteral("https://shop.orvane.example/x"));
    f.dialog.runCommand(IdBuy);
    // A file address in the settings could start a local program. The command has to ignore it and
    // fall back to the built-in address.
    OpenSettingsStore()->setValue(QStringLiteral("BuyAddress"), QStringLiteral("file:///bin/sh"));
    f.dialog.runCommand(IdBuy);
    QCOMPARE(f.dialog.opened, (QStringList{fallback, QStringLiteral("https://shop.orvane.example/x"), fallback}));
  }

  // ---- title bar ------------------------------------------------------------

  void titleBarToggle() {
    Fixture f;
    // Hiding and showing the title bar changes the window's flags, which can make the window
    // manager place it anew, so the position is compared after each switch.
    const QPoint before = f.dialog.pos();
    f.dialog.runCommand(IdHideTitlebarBar);
    QVERIFY(f.dialog.titleBarHidden());
    QVERIFY(f.dialog.windowFlags() & Qt::FramelessWindowHint);
    // The outline has its own coordinates, in which the face lies at (kWindowShapeFaceX,
    // kWindowShapeFaceY). Moving it by this difference puts it over the face where the dialog has
    // it now.
    const QPoint shift = f.dialog.faceOrigin() - QPoint(kWindowShapeFaceX, kWindowShapeFaceY);
    QCOMPARE(f.dialog.mask(), QRegion(WindowShape().translated(shift), Qt::OddEvenFill));
    QVERIFY(!f.dialog.mask().contains(f.at(QPoint(2, 400))));    // margin of the picture
    QVERIFY(f.dialog.mask().contains(f.at(QPoint(200, 400))));   // body
    QVERIFY(!f.dialog.mask().contains(QPoint(5, 5)));            // the menu bar
    // Hiding the bar explains how to get it back, because the close button goes with it.
    QCOMPARE(f.dialog.messages.size(), 1);
    QVERIFY(f.dialog.messages.first().contains(QStringLiteral("display the titlebar\r\nto close the calculator")));
    QCOMPARE(f.dialog.pos(), before);

    f.dialog.answer = TestDialog::Answer::No;
    // The bar was hidden by the menu bar's entry and is shown again by the logo's. With the mask
    // on, the menu bar cannot be reached, so the logo entry has to undo either one.
    f.dialog.chooseInMenu = IdHideTitlebarLogo;
    QTest::mouseClick(f.window(), Qt::RightButton, {}, f.at(QPoint(340, 70)));
    // Recorded before the entry was triggered, so the mark still shows the hidden state although
    // the bar is back by now.
    QCOMPARE(f.dialog.checkedInMenu, QStringList{QStringLiteral("Hide Titlebar")});
    QVERIFY(!f.dialog.titleBarHidden());
    QVERIFY(!(f.dialog.windowFlags() & Qt::FramelessWindowHint));
    // An empty mask means that the window has its full rectangle again; otherwise the menu bar
    // would stay cut off.
    QVERIFY(f.dialog.mask().isEmpty());
    QCOMPARE(f.dialog.pos(), before);
  }

  // Switching the title bar while the dialog runs modally must not end the
  // run: the program would quit without saving the game.
  void titleBarToggleKeepsTheModalRunGoing_data() {
    QTest::addColumn<int>("command");
    QTest::newRow("logo menu") << int(IdHideTitlebarLogo);
    QTest::newRow("menu bar") << int(IdHideTitlebarBar);
  }
  void titleBarToggleKeepsTheModalRunGoing() {
    QFETCH(int, command);
    // Not the Fixture, because exec() has to show the dialog itself for a modal run.
    FakePort port;
    TestDialog dialog(port);
    dialog.initialise();
    port.take();
    QStringList seen;
    // A delay of 0 runs the lambda once the event loop of exec() is going, so the command arrives
    // during the modal run.
    QTimer::singleShot(0, &dialog, [&] {
      dialog.runCommand(command);
      // Waits a little before looking, so that a run about to end because the window was hidden
      // for a moment has time to do so.
      QTimer::singleShot(100, &dialog, [&] {
        seen << QStringLiteral("hidden %1 visible %2").arg(dialog.titleBarHidden()).arg(dialog.isVisible());
        dialog.runCommand(IdHideTitlebarLogo);
        QTimer::singleShot(100, &dialog, [&] {
          seen << QStringLiteral("hidden %1 visible %2").arg(dialog.titleBarHidden()).arg(dialog.isVisible());
          dialog.runCommand(IdExit);
        });
      });
    });
    // A way out if a step gets stuck: the dialog is closed after 5 seconds and the comparison of
    // seen fails, where otherwise exec() would not return.
    QTimer::singleShot(5000, &dialog, [&] { dialog.reject(); });
    dialog.exec();
    // Two entries prove that both switches happened within the run. If it had ended early, exec()
    // would have returned with fewer.
    QCOMPARE(seen, (QStringList{QStringLiteral("hidden 1 visible 1"), QStringLiteral("hidden 0 visible 1")}));
    // The single stop comes from the exit command at the end, so neither switch shut the engine
    // down.
    QCOMPARE(port.calls, QStringList{"stop"});
  }

  // ---- start-up, shutdown and settings ---------------------------------------

  void startUpOrder() {
    FakePort port;
    TestDialog dialog(port);
    dialog.initialise();
    // The order within the start is the engine's (StartEngine).
    QCOMPARE(port.calls, QStringList{"start"});
  }

  void shutdownStopsTheEngineBeforeItSavesTheSettings() {
    FakePort port;
    // Held by pointer so that the test can destroy the dialog while the port lives on and can
    // still be asked.
    auto dialog = std::make_unique<TestDialog>(port);
    dialog->initialise();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    dialog->runCommand(IdHideTitlebarLogo);
    port.take();
    // Starts with the failing value: if the engine is not stopped at all, onStop does not run and
    // the check below fails.
    bool settingsWrittenBeforeState = true;
    // Looks into the settings at the moment of the stop. The store is empty at the start of the
    // test, so finding "Titlebar" would mean that the settings had been written first.
    port.onStop = [&] { settingsWrittenBeforeState = OpenSettingsStore()->contains(QStringLiteral("Titlebar")); };
    dialog->runCommand(IdExit);
    QVERIFY(!settingsWrittenBeforeState);
    QCOMPARE(port.calls, QStringList{"stop"});
    auto store = OpenSettingsStore();
    QCOMPARE(store->value(QStringLiteral("Titlebar")).toString(), QStringLiteral("1"));
    // The saved place is the corner of the frame, title bar included, not that of the area inside
    // it.
    QCOMPARE(store->value(QStringLiteral("left")).toString(), QString::number(dialog->frameGeometry().left()));
    QCOMPARE(store->value(QStringLiteral("top")).toString(), QString::number(dialog->frameGeometry().top()));
    // Destruction also shuts the engine down if nothing else has. After an exit it must not do so
    // again, so the count stays at 1.
    dialog.reset();
    QCOMPARE(port.calls.count(QStringLiteral("stop")), 1);
  }

  // Without a state file the window opens at its template place, the
  // screen's top-left corner, and keeps its title bar.
  void firstRunOpensAtTheTopLeftCorner() {
    {
      // A saved place that has to be ignored. Without these values the test would pass even if the
      // dialog applied them.
      auto store = OpenSettingsStore();
      store->setValue(QStringLiteral("left"), QStringLiteral("40"));
      store->setValue(QStringLiteral("top"), QStringLiteral("30"));
    }
    FakePort port;
    TestDialog dialog(port);
    dialog.initialise();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.frameGeometry().topLeft(), QPoint(0, 0));
    QVERIFY(!dialog.titleBarHidden());
  }

  // However the modal run ends, the window's end saves the game and the
  // settings and lets the engine go, once.
  void runEndingWithoutACloseStillShutsDown() {
    FakePort port;
    {
      // The inner block ends the dialog's life while the port is still there, so the calls made in
      // its destructor can be checked.
      TestDialog dialog(port);
      dialog.initialise();
      port.take();
      // Hiding a dialog ends exec() without a close event or an exit command, so the usual way to
      // shut down is skipped.
      QTimer::singleShot(0, &dialog, [&] { dialog.hide(); });
      dialog.exec();
      // The end of the run alone stops nothing; the stop comes when the dialog is destroyed.
      QCOMPARE(port.calls, QStringList());
    }
    QCOMPARE(port.calls, QStringList{"stop"});
    QVERIFY(OpenSettingsStore()->contains(QStringLiteral("Titlebar")));
  }

  void settingsApplyOnlyAfterAStateFile_data() {
    QTest::addColumn<bool>("stateFile");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("titlebar");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("no state file: nothing applied") << false << "40" << "1" << QPoint(0, 0) << false;
    QTest::newRow("state file: place and hidden bar") << true << "40" << "1" << QPoint(40, 30) << true;
    QTest::newRow("Titlebar 2 hides the bar") << true << "40" << "2" << QPoint(40, 30) << true;
    // A text without digits is read as 0, which means that the bar is shown. Values other than 0,
    // such as the 2 above, hide it.
    QTest::newRow("Titlebar without digits shows it") << true << "40" << "x" << QPoint(40, 30) << false;
    // Each coordinate is judged by itself: the left edge falls back to 0 while the saved top of 30
    // is kept.
    QTest::newRow("-500 lies wholly off screen") << true << "-500" << "0" << QPoint(0, 30) << false;
    // At -400 a strip of the window is still on the screen, so the place counts as usable.
    QTest::newRow("-400 is kept") << true << "-400" << "0" << QPoint(-400, 30) << false;
    // The text is too long to be read as a setting, so left counts as not saved. settingValues()
    // has the exact limit.
    QTest::newRow("-1000000 does not fit") << true << "-1000000" << "0" << QPoint(0, 30) << false;
  }
  void settingsApplyOnlyAfterAStateFile() {
    QFETCH(bool, stateFile);
    QFETCH(QString, left);
    QFETCH(QString, titlebar);
    QFETCH(QPoint, position);
    QFETCH(bool, hidden);
    {
      auto store = OpenSettingsStore();
      store->setValue(QStringLiteral("left"), left);
      store->setValue(QStringLiteral("top"), QStringLiteral("30"));
      store->setValue(QStringLiteral("Titlebar"), titlebar);
    }
    FakePort port;
    port.stateFileRead = stateFile;
    TestDialog dialog(port);
    // A known starting point, so that a coordinate that is not applied is seen as 0.
    dialog.move(0, 0);
    dialog.initialise();
    QCOMPARE(dialog.titleBarHidden(), hidden);
    QCOMPARE(bool(dialog.windowFlags() & Qt::FramelessWindowHint), hidden);
    // Without a state file initialise() leaves the dialog hidden, so that row checks this and does
    // not use its position column. With one, the dialog is placed already.
    if (stateFile) QCOMPARE(dialog.pos(), position);
    else QCOMPARE(dialog.isVisible(), false);
  }

  // Saved on a second monitor that is gone: the window comes back onto the
  // screen there is, its title bar within reach, and that place is saved.
  void placeOnAScreenThatIsGoneComesBack() {
    {
      auto store = OpenSettingsStore();
      store->setValue(QStringLiteral("left"), QStringLiteral("5000"));
      store->setValue(QStringLiteral("top"), QStringLiteral("30"));
      store->setValue(QStringLiteral("Titlebar"), QStringLiteral("0"));
    }
    FakePort port;
    port.stateFileRead = true;
    TestDialog dialog(port);
    dialog.initialise();
    // The test does not call show(): with a state file, initialise() has done it.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // A condition of the test itself: on a screen reaching to 5000, the saved place would be valid
    // and nothing would have to move.
    QVERIFY2(screen.width() < 5000, "the offscreen screen reaches the saved place");
    // The window is pushed back just far enough for its right edge to meet the screen's, and is
    // not centred or sent to a corner.
    QCOMPARE(dialog.frameGeometry().right(), screen.right());
    // As high up as saved, or as far as the screen's height lets it.
    QCOMPARE(dialog.frameGeometry().top(), qMax(screen.top(), qMin(30, screen.bottom() + 1 - dialog.frameGeometry().height())));
    dialog.runCommand(IdExit);
    // QRect::right() is left + width - 1, hence the + 1. With a right edge of 799 and a frame 400
    // wide, the saved left is 799 + 1 - 400 = 400.
    QCOMPARE(OpenSettingsStore()->value(QStringLiteral("left")).toString(),
             QString::number(screen.right() + 1 - dialog.frameGeometry().width()));
  }

  void settingValues_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("fits");
    QTest::newRow("-500") << "-500" << -500 << true;
    QTest::newRow("seven digits") << "1234567" << 1234567 << true;
    QTest::newRow("eight digits") << "12345678" << 0 << false;
    // The limit counts characters, the minus sign included: this text has eight, although 1000000
    // has just seven digits.
    QTest::newRow("-1000000") << "-1000000" << 0 << false;
    // Leading blanks are skipped and reading stops at the first character that is no digit, so "
    // 12px" gives 12.
    QTest::newRow("leading digits") << " 12px" << 12 << true;
    QTest::newRow("no digits") << "abc" << 0 << true;
    QTest::newRow("empty") << "" << 0 << true;
  }
  void settingValues() {
    QFETCH(QString, text);
    QFETCH(int, value);
    QFETCH(bool, fits);
    const std::optional<int> parsed = ParseSettingValue(text);
    // An empty result means that the text is too long. Text without a number is no failure and
    // gives 0, so a caller can tell the two apart.
    QCOMPARE(parsed.has_value(), fits);
    if (fits) QCOMPARE(*parsed, value);
  }
};

// Creates the application object that widgets, the clipboard and the event loop need, unlike the
// tests that run without one.
QTEST_MAIN(TallixDlgTest)
#include "tallix_dlg_test.moc"
