// A saved window place against the screens there are now: kept while its
// title bar can be reached, brought onto the nearest screen when not. The
// rule alone, on arrangements of screens no test machine has.
#include <QTest>

#include "window_place.h"

namespace {

constexpr int kWidth = 430, kHeight = 300;  // about the window's outer size

// Edges are left, top, right, bottom in desktop coordinates; the right monitor begins at x 1920,
// where the laptop ends, and the one above has negative y.
const TDesktopRect kLaptop{0, 0, 1920, 1080};
const TDesktopRect kRightMonitor{1920, 0, 3840, 1080};
const TDesktopRect kAboveMonitor{0, -1200, 1600, 0};

}  // namespace

// QTest::addColumn and QFETCH need the vector type known to the meta-type system, and the macro
// must stand outside any namespace.
Q_DECLARE_METATYPE(std::vector<TDesktopRect>)

class WindowPlaceTest : public QObject {
  Q_OBJECT

 private slots:
  void place_data() {
    QTest::addColumn<std::vector<TDesktopRect>>("screens");
    QTest::addColumn<QPoint>("saved");
    QTest::addColumn<QPoint>("placed");
    const std::vector<TDesktopRect> one{kLaptop};
    const std::vector<TDesktopRect> two{kLaptop, kRightMonitor};
    QTest::newRow("on the screen: as saved") << one << QPoint(300, 200) << QPoint(300, 200);
    QTest::newRow("on the second monitor: as saved") << two << QPoint(2000, 100) << QPoint(2000, 100);
    // Expected left is 1920 - 430 = 1490, so the whole width fits; the top of 100 is kept.
    QTest::newRow("second monitor unplugged: back at the right edge")
        << one << QPoint(2000, 100) << QPoint(1920 - kWidth, 100);
    QTest::newRow("title bar 10 px on screen at the right: as saved")
        << one << QPoint(1910, 500) << QPoint(1910, 500);
    // The window spans y -250 to 50, so it overlaps the screen, but its title bar is above it.
    QTest::newRow("only the window's foot on screen: title bar brought down")
        << one << QPoint(300, -250) << QPoint(300, 0);
    QTest::newRow("monitor above the laptop: as saved") << std::vector<TDesktopRect>{kLaptop, kAboveMonitor}
                                                        << QPoint(100, -900) << QPoint(100, -900);
    // Expected top is 1080 - 300 = 780.
    QTest::newRow("below every screen: up onto the bottom edge")
        << one << QPoint(500, 5000) << QPoint(500, 1080 - kHeight);
    QTest::newRow("far off at the left and top: into the corner") << one << QPoint(-9000, -9000) << QPoint(0, 0);
    // Spanning x 2200 to 2630, the window is 1200 px from the left screen and 370 px from the
    // right one.
    QTest::newRow("between two screens with a gap: onto the nearer")
        << std::vector<TDesktopRect>{{0, 0, 1000, 800}, {3000, 0, 4000, 800}} << QPoint(2200, 100)
        << QPoint(3000, 100);
    // Aligning the right and bottom edges would give -110 and -60; the top-left corner takes
    // precedence.
    QTest::newRow("a screen smaller than the window: its top-left corner")
        << std::vector<TDesktopRect>{{0, 0, 320, 240}} << QPoint(900, 900) << QPoint(0, 0);
    QTest::newRow("no screens known: as saved") << std::vector<TDesktopRect>{} << QPoint(2000, 100)
                                                << QPoint(2000, 100);
  }

  void place() {
    QFETCH(std::vector<TDesktopRect>, screens);
    QFETCH(QPoint, saved);
    QFETCH(QPoint, placed);
    const TDesktopPoint got = PlaceTitleBarOnAScreen(saved.x(), saved.y(), kWidth, kHeight, screens);
    QCOMPARE(QPoint(got.left, got.top), placed);
  }
};

// No application object is created, since the screens come from the table rows.
QTEST_APPLESS_MAIN(WindowPlaceTest)
#include "window_place_test.moc"
