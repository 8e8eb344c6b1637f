// The virtual LCD: both images drawn from the LCD memory, the clipboard copy
// and the picture of a game after a fixed key sequence against golden PNGs.
//
// TALLIX_UPDATE_GOLDENS=1 rewrites the goldens (cmake --build <dir> --target
// window_update_goldens); otherwise a missing golden fails.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QTest>
#include <cstring>

#include "application.h"
#include "graphics.h"
#include "virtual_lcd.h"

namespace {

struct LcdFixture {
  LcdImage rows{};
  CVirtualLCD lcd{[this](LcdImage &out) { out = rows; }};
};

int countPixels(const QImage &image, QRgb colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++n;
  return n;
}

bool isUniform(const QImage &image, QRgb colour) { return countPixels(image, colour) == image.width() * image.height(); }

QString goldenPath(const char *name) { return QStringLiteral(TALLIX_WINDOW_GOLDEN_DIR "/") + QLatin1String(name); }

void compareWithGolden(const QImage &image, const char *name) {
  const QString path = goldenPath(name);
  if (qEnvironmentVariableIntValue("TALLIX_UPDATE_GOLDENS") == 1) {
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QVERIFY(image.save(path, "PNG"));
    return;
  }
  QImage golden(path);
  QVERIFY2(!golden.isNull(), qPrintable(QStringLiteral("missing golden %1").arg(path)));
  golden = golden.convertToFormat(QImage::Format_RGB32);
  QCOMPARE(golden.size(), image.size());
  int differing = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((golden.pixel(x, y) & 0xFFFFFF) != (image.pixel(x, y) & 0xFFFFFF)) ++differing;
  QCOMPARE(differing, 0);
}

}  // namespace

class VirtualLcdTest : public QObject {
  Q_OBJECT

 private slots:
  void emptyMemoryGivesAnEmptyLcd() {
    LcdFixture f;
    f.rows[3] = 0xFFFFFF0000000000ULL;  // bits 40-63 are not segments
    f.lcd.Redraw();
    QCOMPARE(f.lcd.largeImage().size(), QSize(1429, 380));
    QCOMPARE(f.lcd.smallImage().size(), QSize(331, 105));
    QVERIFY(isUniform(f.lcd.largeImage(), CVirtualLCD::kBackground));
    QVERIFY(isUniform(f.lcd.smallImage(), CVirtualLCD::kBackground));
  }

  void redrawStartsFromScratch() {
    LcdFixture f;
    for (auto &row : f.rows) row = 0xFFFFFFFFFFULL;
    f.lcd.Redraw();
    QVERIFY(countPixels(f.lcd.smallImage(), qRgb(0, 0, 0)) > 0);
    for (auto &row : f.rows) row = 0;
    f.lcd.Redraw();
    QVERIFY(isUniform(f.lcd.smallImage(), CVirtualLCD::kBackground));
    QVERIFY(isUniform(f.lcd.largeImage(), CVirtualLCD::kBackground));
  }

  // Each segment lights its own pixels: a dot's square, a bar's inside, and
  // the strokes of a legend that has no area at the small scale.
  void segmentsLightTheirShapes_data() {
    QTest::addColumn<int>("segment");
    QTest::addColumn<QPoint>("largeInside");
    QTest::addColumn<QPoint>("smallInside");
    QTest::newRow("dot column 41 row 5") << 0 << QPoint(884, 154) << QPoint(187, 32);
    QTest::newRow("top bar of digit 0") << 87 << QPoint(130, 220) << QPoint(30, 56);
    QTest::newRow("mantissa sign") << 206 << QPoint(37, 279) << QPoint(9, 69);
    QTest::newRow("arrow indicator") << 39 << QPoint(1087, 50) << QPoint(237, 12);
  }
  void segmentsLightTheirShapes() {
    QFETCH(int, segment);
    QFETCH(QPoint, largeInside);
    QFETCH(QPoint, smallInside);
    LcdFixture f;
    f.lcd.Redraw();
    QCOMPARE(f.lcd.largeImage().pixel(largeInside) & 0xFFFFFF, CVirtualLCD::kBackground & 0xFFFFFF);
    f.rows[static_cast<std::size_t>(segment / 40)] = 1ULL << (segment % 40);
    f.lcd.Redraw();
    QCOMPARE(f.lcd.largeImage().pixel(largeInside) & 0xFFFFFF, 0u);
    QCOMPARE(f.lcd.smallImage().pixel(smallInside) & 0xFFFFFF, 0u);
  }

  // A legend letter with a counter: nonzero winding with the counter traced
  // the other way round leaves the inside of the "O" of STO unlit.
  void legendCountersStayOpen() {
    LcdFixture f;
    f.rows[5] = 1ULL << 39;
    f.lcd.Redraw();
    const QImage &large = f.lcd.largeImage();
    // STO spans x 1204-1275: the O is the last of three letters.
    QCOMPARE(large.pixel(1265, 95) & 0xFFFFFF, CVirtualLCD::kBackground & 0xFFFFFF);
    QCOMPARE(large.pixel(1256, 95) & 0xFFFFFF, 0u);
  }

  void clipboardGetsTheLargeImage() {
    LcdFixture f;
    f.rows[2] = 1ULL << 7;
    f.lcd.Redraw();
    QApplication::clipboard()->clear();
    f.lcd.CopyToClipboard();
    const QImage copied = QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(copied.size(), QSize(1429, 380));
    QCOMPARE(copied, f.lcd.largeImage().convertToFormat(QImage::Format_RGB32));
    QCOMPARE(copied.pixel(130, 220) & 0xFFFFFF, 0u);
  }

  void leftReleaseOnTheLcdCopies() {
    LcdFixture f;
    f.lcd.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.lcd));
    QApplication::clipboard()->clear();
    QTest::mouseClick(&f.lcd, Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->image().size(), QSize(1429, 380));
  }

  void gameAfterAFixedKeySequence() {
    init();
    for (int key : {62, 63, 52, 43, 73, 44})  // 1 2 4 8 . 9
      KeyPress(key);
    updatescreen(&TheApplication);
    LcdFixture f;
    std::memcpy(f.rows.data(), LcdMemory, sizeof LcdMemory);
    f.lcd.Redraw();
    compareWithGolden(f.lcd.largeImage(), "lcd_large.png");
    compareWithGolden(f.lcd.smallImage(), "lcd_small.png");
  }
};

QTEST_MAIN(VirtualLcdTest)
#include "virtual_lcd_test.moc"
