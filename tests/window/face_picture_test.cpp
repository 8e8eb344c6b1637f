// The face picture against the places the window gives its parts: every
// key cap on its key rectangle, the LCD window's place, the logo, and the
// body inside the outline the window is cut to.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include "face_view.h"
#include "key_table.h"
#include "window_shape.h"

namespace {

int lightness(QRgb c) { return (qRed(c) * 30 + qGreen(c) * 59 + qBlue(c) * 11) / 100; }

}  // namespace

class FacePictureTest : public QObject {
  Q_OBJECT

  QImage m_face;

 private slots:
  void initTestCase() {
    m_face = FacePicture().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(m_face.size(), QSize(CFaceView::kWidth, CFaceView::kHeight));
  }

  // Across each edge of a key's rectangle, half way along it, the cap and
  // the body around it differ; a cap drawn off its rectangle shows the body
  // where the key is hit, or the cap where it is not.
  void keyCapsSitOnTheirRectangles_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < kKeyCount; ++i) QTest::addRow("key %d", KeyTable[i].code) << i;
  }
  void keyCapsSitOnTheirRectangles() {
    QFETCH(int, index);
    const TKeyArea &k = KeyTable[index];
    const int midX = (k.left + k.right) / 2;
    const int midY = (k.top + k.bottom) / 2;
    struct Edge {
      QPoint inside, outside;
    } edges[] = {
        {{k.left + 2, midY}, {k.left - 4, midY}},
        {{k.right - 3, midY}, {k.right + 3, midY}},
        {{midX, k.top + 2}, {midX, k.top - 4}},
    };
    for (const Edge &e : edges) {
      const int in = lightness(m_face.pixel(e.inside));
      const int out = lightness(m_face.pixel(e.outside));
      QVERIFY2(in - out >= 8, qPrintable(QStringLiteral("key %1 at (%2,%3): cap %4, body %5")
                                             .arg(k.code).arg(e.inside.x()).arg(e.inside.y()).arg(in).arg(out)));
    }
  }

  // The LCD window (331 x 105 at (45, 114)) covers a hole of its own colour
  // in a dark bezel.
  void lcdPlaceIsTheLcdColour() {
    const QRgb lcd = qRgb(200, 215, 179);
    for (QPoint p : {QPoint(47, 116), QPoint(373, 116), QPoint(47, 216), QPoint(373, 216), QPoint(210, 166)})
      QCOMPARE(m_face.pixel(p) & 0xFFFFFF, lcd & 0xFFFFFF);
    for (QPoint p : {QPoint(40, 166), QPoint(381, 166), QPoint(210, 109), QPoint(210, 224)})
      QVERIFY(lightness(m_face.pixel(p)) < 80);
  }

  void logoFillsItsRectangle() {
    // Above and below the word the plate of the logo is one colour from
    // edge to edge of its rectangle (312, 50)-(376, 90).
    const QRgb logo = m_face.pixel(344, 53);
    QVERIFY(lightness(logo) < 80);
    for (QPoint p : {QPoint(313, 56), QPoint(374, 56), QPoint(344, 51), QPoint(344, 88), QPoint(313, 84),
                     QPoint(374, 84)})
      QCOMPARE(m_face.pixel(p), logo);
    for (QPoint p : {QPoint(344, 47), QPoint(344, 92), QPoint(309, 70), QPoint(379, 70)})
      QVERIFY(m_face.pixel(p) != logo);
  }

  // Outside the outline is the picture's margin, which the cut window does
  // not show; inside it the body.
  void bodyFollowsTheWindowOutline() {
    const QPolygon outline = WindowShape().translated(-kWindowShapeFaceX, -kWindowShapeFaceY);
    const QRegion body(outline, Qt::OddEvenFill);
    const QRgb margin = m_face.pixel(0, 0);
    int insideMargin = 0, outsideNotMargin = 0;
    // The outline itself is drawn with a soft two-pixel edge; look only at
    // pixels two away from it in every direction.
    const QPoint around[] = {{-2, 0}, {2, 0}, {0, -2}, {0, 2}, {-2, -2}, {2, -2}, {-2, 2}, {2, 2}};
    for (int y = 0; y < m_face.height(); ++y) {
      for (int x = 0; x < m_face.width(); ++x) {
        int in = 0;
        for (QPoint d : around) in += body.contains(QPoint(x, y) + d) ? 1 : 0;
        const bool isMargin = m_face.pixel(x, y) == margin;
        if (in == 8 && isMargin) ++insideMargin;
        if (in == 0 && !isMargin) ++outsideNotMargin;
      }
    }
    QCOMPARE(insideMargin, 0);
    QCOMPARE(outsideNotMargin, 0);
  }
};

QTEST_MAIN(FacePictureTest)
#include "face_picture_test.moc"
