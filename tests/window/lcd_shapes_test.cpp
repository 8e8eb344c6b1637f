// The two segment shape tables against the placement rules of the glass,
// and the indicator legends against a reviewed picture of each.
//
// TALLIX_UPDATE_GOLDENS=1 rewrites the legend picture (cmake --build <dir>
// --target window_update_goldens); otherwise a missing one fails.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <map>

#include "graphics.h"
#include "lcd_shapes.h"

namespace {

// The box starts inside out, so the first point sets all four sides at once. A shape without
// points keeps these start values and passes within() against the boxes used here, because its
// left is huge and its right hugely negative. That is why the point counts are tested before the
// extents.
struct Extent {
  int left = 1 << 30, top = 1 << 30, right = -(1 << 30), bottom = -(1 << 30);
  // All four edges are inclusive: a shape that just touches the box is within it.
  bool within(const Extent &box) const {
    return left >= box.left && top >= box.top && right <= box.right && bottom <= box.bottom;
  }
};

// Walks the used polygons and points alone. The unused slots hold zeros, and reading them would
// pull left and top to 0: a text dot in column 0 of the large table starts at x 96 and would seem
// to start at x 0.
Extent extentOf(const TSegmentShape &shape) {
  Extent e;
  for (int j = 0; j < shape.polygonCount; ++j) {
    const TShapePolygon &poly = shape.polygons[j];
    for (int i = 0; i < poly.pointCount; ++i) {
      e.left = std::min(e.left, poly.points[i].x);
      e.right = std::max(e.right, poly.points[i].x);
      e.top = std::min(e.top, poly.points[i].y);
      e.bottom = std::max(e.bottom, poly.points[i].y);
    }
  }
  return e;
}

// Keeps the points in table order, so a comparison of two lists also pins the starting corner and
// the direction of the outline, not just its form.
QList<QPoint> pointsOf(const TShapePolygon &poly) {
  QList<QPoint> out;
  for (int i = 0; i < poly.pointCount; ++i) out << QPoint(poly.points[i].x, poly.points[i].y);
  return out;
}

// Walks the full arrays rather than the counts, to catch values left behind the used part, which
// drawing and extentOf() would not show.
bool tailIsZero(const TSegmentShape &shape) {
  for (int j = 0; j < kShapeMaxPolygons; ++j) {
    const TShapePolygon &poly = shape.polygons[j];
    // A polygon past the count has no used points, so its check starts at point 0. With 2 polygons
    // of 4 points, the first two are checked from point 4 on and the rest from point 0.
    const int used = j < shape.polygonCount ? poly.pointCount : 0;
    if (j >= shape.polygonCount && poly.pointCount != 0) return false;
    for (int i = used; i < kShapeMaxPoints; ++i)
      if (poly.points[i].x != 0 || poly.points[i].y != 0) return false;
  }
  return true;
}

// The shape drawn as the virtual LCD draws it: nonzero winding fill and a
// one-pixel outline, black on white.
QImage render(const TSegmentShape &shape, QSize size) {
  // The image has the size of the whole LCD, so the shape is drawn at its table coordinates
  // without a shift, and boxOf() can cut it out afterwards.
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setPen(QPen(Qt::black, 0));
  painter.setBrush(Qt::black);
  for (int j = 0; j < shape.polygonCount; ++j) {
    QPolygon polygon;
    for (const QPoint &p : pointsOf(shape.polygons[j])) polygon << p;
    // Each polygon is filled by itself, so the winding rule works within one outline and two
    // overlapping polygons stay black where they meet.
    painter.drawPolygon(polygon, Qt::WindingFill);
  }
  return image;
}

// The part of image within box as text: one character per cell of cell x
// cell pixels, '#' where most of the cell is black.
QString picture(const QImage &image, QRect box, int cell) {
  QString out;
  for (int y = box.top(); y <= box.bottom(); y += cell) {
    for (int x = box.left(); x <= box.right(); x += cell) {
      int black = 0;
      // The last cell of a row or column may reach past the box: 19 pixels at cell 3 give 7
      // characters that span 21 pixels. Pixels past the box count as they are drawn, and those
      // outside the image count as white.
      for (int dy = 0; dy < cell; ++dy)
        for (int dx = 0; dx < cell; ++dx)
          if (image.valid(x + dx, y + dy) && qGray(image.pixel(x + dx, y + dy)) < 128) ++black;
      // The majority must be strict. With 3 x 3 cells, 5 black pixels give 10 > 9 and a '#', while
      // 4 give 8 and a '.'. With cell 1 a single black pixel gives 2 > 1.
      out += 2 * black > cell * cell ? QLatin1Char('#') : QLatin1Char('.');
    }
    out += QLatin1Char('\n');
  }
  return out;
}

struct Legend {
  int segment;  // 40 x common + segment line
  const char *name;
};

// Where each legend is, kept apart from the tables under test.
constexpr Legend kLegends[] = {
    {0 * 40 + 39, "arrow"},     {1 * 40 + 39, "long bars"}, {2 * 40 + 38, "RPN"},   {2 * 40 + 39, "360"},
    {3 * 40 + 39, "RAD"},       {4 * 40 + 39, "RCL"},       {5 * 40 + 39, "STO"},   {6 * 40 + 39, "BEG"},
    {7 * 40 + 39, "battery"},   {8 * 40 + 39, "short bars"}, {9 * 40 + 39, "INPUT"},
};

// QRect's two-corner constructor counts both corners as inside, which suits the inclusive extent:
// left 262 and right 286 make a width of 25. picture() depends on this when it runs up to and
// including right() and bottom().
QRect boxOf(const TSegmentShape &shape) {
  const Extent e = extentOf(shape);
  return QRect(QPoint(e.left, e.top), QPoint(e.right, e.bottom));
}

// The text follows the order of kLegends, and headings are part of it, so reordering or renaming
// an entry changes the golden as much as a changed shape does. Each picture is cropped to its
// shape and does not show where the legend lies; indicatorLegends() checks the place.
QString legendPictures() {
  QString out;
  for (const Legend &legend : kLegends) {
    const TSegmentShape &large = LargeSegmentShapes[legend.segment];
    const TSegmentShape &small = SmallSegmentShapes[legend.segment];
    out += QStringLiteral("%1, segment %2, large (3 x 3 pixels a character)\n").arg(QLatin1String(legend.name)).arg(legend.segment);
    // The large shape is reduced by 3 in each direction to keep the text readable, while the small
    // one below is shown pixel by pixel. A change of a pixel or two in the large table may
    // therefore leave the picture as it was.
    out += picture(render(large, QSize(kLargeLcdWidth, kLargeLcdHeight)), boxOf(large), 3);
    out += QStringLiteral("%1, small\n").arg(QLatin1String(legend.name));
    out += picture(render(small, QSize(kSmallLcdWidth, kSmallLcdHeight)), boxOf(small), 1);
  }
  return out;
}

}  // namespace

class LcdShapesTest : public QObject {
  Q_OBJECT

 private slots:
  void everyRecordIsWellFormed() {
    // Maps a number of polygons to how many segments have it.
    std::map<int, int> byCount;
    for (int s = 0; s < kSegmentCount; ++s) {
      const TSegmentShape &large = LargeSegmentShapes[s];
      const TSegmentShape &small = SmallSegmentShapes[s];
      // The count is checked before it is used as a loop bound, since a wrong one would run past
      // the polygon array. A failed QVERIFY2 leaves the function at once.
      QVERIFY2(large.polygonCount >= 1 && large.polygonCount <= kShapeMaxPolygons, qPrintable(QString::number(s)));
      // Both tables must split a segment into the same number of polygons. The inner loop relies
      // on it and uses the large count for both.
      QCOMPARE(small.polygonCount, large.polygonCount);
      for (int j = 0; j < large.polygonCount; ++j) {
        QVERIFY(large.polygons[j].pointCount >= 1 && large.polygons[j].pointCount <= kShapeMaxPoints);
        QVERIFY(small.polygons[j].pointCount >= 1 && small.polygons[j].pointCount <= kShapeMaxPoints);
      }
      QVERIFY2(tailIsZero(large) && tailIsZero(small), qPrintable(QString::number(s)));
      // The limits follow the outermost shapes: x 15 is the left tip of the mantissa sign and y 39
      // the top of the upper legends. At the small scale the same two places are x 4 and y 9.
      QVERIFY(extentOf(large).within({15, 39, 1403, 365}));
      QVERIFY2(extentOf(small).within({4, 9, 324, 91}), qPrintable(QString::number(s)));
      ++byCount[large.polygonCount];
    }
    // The counts add up to 391 + 2 + 6 + 1 = 400 segments. The two bar legends have 2 polygons,
    // the six three-character legends 3 and INPUT 5; everything else, the arrow and the battery
    // included, is a single polygon.
    const std::map<int, int> expected = {{1, 391}, {2, 2}, {3, 6}, {5, 1}};
    QVERIFY(byCount == expected);
  }

  // The rows are samples from several commons, because segment lines do not run along the columns
  // in order: SEG0 is column 41 on COM0 and column 42 on COM1.
  void textDotsFollowTheirColumnAndRow_data() {
    QTest::addColumn<int>("segment");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("row");
    QTest::newRow("COM0 SEG0: column 41, row 5") << 0 << 41 << 5;
    QTest::newRow("COM6 SEG38: column 32, row 0") << 6 * 40 + 38 << 32 << 0;
    QTest::newRow("COM2 SEG5: column 33, row 0") << 2 * 40 + 5 << 33 << 0;
    QTest::newRow("COM1 SEG0: column 42, row 5") << 40 << 42 << 5;
    QTest::newRow("COM9 SEG6: column 0, row 3") << 9 * 40 + 6 << 0 << 3;
    QTest::newRow("COM1 SEG20: column 14, row 5") << 40 + 20 << 14 << 5;
    QTest::newRow("COM5 SEG3: column 36, row 2") << 5 * 40 + 3 << 36 << 2;
  }
  void textDotsFollowTheirColumnAndRow() {
    QFETCH(int, segment);
    QFETCH(int, column);
    QFETCH(int, row);
    // Column 41, row 5 gives 96 + 19 * 41 = 875 and 50 + 19 * 5 = 145 in the large table, and 22 +
    // 4 * 41 = 186 and 11 + 4 * 5 = 31 in the small one. A side of 18 covers 19 pixels with its
    // outline, exactly one pitch, so neighbouring dots touch without overlapping.
    const int lx = 96 + 19 * column, ly = 50 + 19 * row;
    const int sx = 22 + 4 * column, sy = 11 + 4 * row;
    QCOMPARE(LargeSegmentShapes[segment].polygonCount, 1);
    QCOMPARE(pointsOf(LargeSegmentShapes[segment].polygons[0]),
             (QList<QPoint>{{lx, ly}, {lx + 18, ly}, {lx + 18, ly + 18}, {lx, ly + 18}}));
    QCOMPARE(pointsOf(SmallSegmentShapes[segment].polygons[0]),
             (QList<QPoint>{{sx, sy}, {sx + 3, sy}, {sx + 3, sy + 3}, {sx, sy + 3}}));
  }

  void numberLineBars_data() {
    QTest::addColumn<int>("segment");
    QTest::addColumn<QList<QPoint>>("large");
    QTest::addColumn<QList<QPoint>>("small");
    // Digit 0 is the base for the other digits. The large pitch is 89 and the small one 20, so
    // digit 11 starts at 105 + 11 * 89 = 1084 and at 25 + 11 * 20 = 245.
    QTest::newRow("top bar of digit 0")
        << 87 << QList<QPoint>{{105, 216}, {117, 212}, {146, 212}, {157, 216}, {146, 227}, {115, 227}}
        << QList<QPoint>{{25, 55}, {26, 54}, {35, 54}, {36, 55}, {33, 58}, {27, 58}};
    QTest::newRow("sign of the mantissa")
        << 206 << QList<QPoint>{{15, 278}, {23, 271}, {54, 271}, {60, 278}, {54, 287}, {23, 287}}
        << QList<QPoint>{{4, 69}, {4, 70}, {5, 71}, {13, 71}, {14, 70}, {14, 69}, {13, 68}, {5, 68}};
    // Position 11's top bar: SEG32 on COM2, 11 pitches right of digit 0.
    QTest::newRow("top bar of digit 11")
        << 2 * 40 + 32 << QList<QPoint>{{1084, 216}, {1096, 212}, {1125, 212}, {1136, 216}, {1125, 227}, {1094, 227}}
        << QList<QPoint>{{245, 55}, {246, 54}, {255, 54}, {256, 55}, {253, 58}, {247, 58}};
    // The exponent sign: SEG33 on COM3, large shape placed on its own.
    QTest::newRow("sign of the exponent")
        << 3 * 40 + 33 << QList<QPoint>{{1159, 225}, {1165, 220}, {1189, 220}, {1194, 225}, {1187, 230}, {1165, 230}}
        << QList<QPoint>{{265, 57}, {266, 56}, {269, 56}, {270, 57}, {269, 58}, {266, 58}};
    // Exponent digit 15's top bar: SEG38 on COM3, two exponent pitches right.
    QTest::newRow("top bar of exponent digit 15")
        << 3 * 40 + 38 << QList<QPoint>{{1359, 185}, {1366, 182}, {1392, 182}, {1398, 185}, {1390, 193}, {1366, 193}}
        << QList<QPoint>{{316, 48}, {317, 47}, {321, 47}, {322, 48}, {321, 49}, {317, 49}};
  }
  void numberLineBars() {
    QFETCH(int, segment);
    QFETCH(QList<QPoint>, large);
    QFETCH(QList<QPoint>, small);
    // Points are compared one by one and in order, so an outline that covers the same area but
    // starts at another corner fails.
    QCOMPARE(pointsOf(LargeSegmentShapes[segment].polygons[0]), large);
    QCOMPARE(pointsOf(SmallSegmentShapes[segment].polygons[0]), small);
  }

  void indicatorLegends_data() {
    QTest::addColumn<int>("segment");
    QTest::addColumn<QList<int>>("pointCounts");
    // The extent belongs to the large scale; the small legends are held to the text and number
    // lines instead.
    QTest::addColumn<QRect>("extent");
    QTest::newRow("arrow") << 39 << QList<int>{7} << QRect(QPoint(1078, 39), QPoint(1096, 71));
    QTest::newRow("long bars") << 79 << QList<int>{4, 4} << QRect(QPoint(949, 89), QPoint(997, 122));
    QTest::newRow("RPN") << 118 << QList<int>{18, 21, 10} << QRect(QPoint(1326, 123), QPoint(1397, 151));
    QTest::newRow("360") << 119 << QList<int>{58, 40, 19} << QRect(QPoint(1201, 122), QPoint(1276, 152));
    QTest::newRow("RAD") << 159 << QList<int>{18, 15, 13} << QRect(QPoint(1082, 123), QPoint(1154, 151));
    QTest::newRow("RCL") << 199 << QList<int>{21, 25, 6} << QRect(QPoint(1325, 80), QPoint(1395, 110));
    QTest::newRow("STO") << 239 << QList<int>{42, 8, 21} << QRect(QPoint(1204, 80), QPoint(1275, 110));
    QTest::newRow("BEG") << 279 << QList<int>{25, 12, 25} << QRect(QPoint(1082, 80), QPoint(1153, 110));
    QTest::newRow("battery") << 319 << QList<int>{8} << QRect(QPoint(1334, 39), QPoint(1397, 69));
    QTest::newRow("short bars") << 359 << QList<int>{4, 4} << QRect(QPoint(1276, 45), QPoint(1302, 64));
    QTest::newRow("INPUT") << 399 << QList<int>{4, 10, 15, 14, 8} << QRect(QPoint(1130, 39), QPoint(1242, 69));
  }
  void indicatorLegends() {
    QFETCH(int, segment);
    QFETCH(QList<int>, pointCounts);
    QFETCH(QRect, extent);
    const TSegmentShape &large = LargeSegmentShapes[segment];
    QList<int> counts;
    // The counts are gathered into a list so that one comparison covers both the number of
    // polygons and the points of each.
    for (int j = 0; j < large.polygonCount; ++j) counts << large.polygons[j].pointCount;
    QCOMPARE(counts, pointCounts);
    const Extent e = extentOf(large);
    // The extent is an outer limit: a legend that is smaller than its box passes here, and the
    // golden picture has to catch it.
    QVERIFY(e.within({extent.left(), extent.top(), extent.right(), extent.bottom()}));
    // The small legends sit beside the text line, clear of its dots.
    const Extent s = extentOf(SmallSegmentShapes[segment]);
    // Column 42 starts at 22 + 4 * 42 = 190 and its dot ends at 193, so a legend must begin at 194
    // or further right.
    QVERIFY(s.left > 22 + 4 * 42 + 3);
    // The top bar of exponent digit 15 begins at y 47 in the small table, so the legends have to
    // end above it.
    QVERIFY(s.bottom < 47);
  }

  // Each legend reads as what the glass shows there: the pictures in the
  // golden were looked at, one by one, when they were written.
  void indicatorLegendsLookAsTheyShould() {
    const QString path = QStringLiteral(TALLIX_WINDOW_GOLDEN_DIR "/indicator_legends.txt");
    const QString drawn = legendPictures();
    // Any value other than 1, or none, leads to the comparison. In the updating run nothing is
    // compared, so the new pictures must be looked at by a person before they count as expected.
    if (qEnvironmentVariableIntValue("TALLIX_UPDATE_GOLDENS") == 1) {
      QFile out(path);
      QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
      out.write(drawn.toLatin1());
      return;
    }
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(QStringLiteral("missing golden %1").arg(path)));
    const QStringList want = QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'));
    const QStringList got = drawn.split(QLatin1Char('\n'));
    // Comparing line by line makes the failure name the first line that differs, counted from 1,
    // where a comparison of the whole text would print all of it.
    for (qsizetype i = 0; i < qMin(want.size(), got.size()); ++i)
      QVERIFY2(want[i] == got[i], qPrintable(QStringLiteral("line %1: want %2, got %3").arg(i + 1).arg(want[i], got[i])));
    // Comes last because the loop stops at the shorter text. It catches a golden that agrees as
    // far as it goes but has lines missing or left over.
    QCOMPARE(got.size(), want.size());
  }

  void inputLegendAtTheSmallScale() {
    const Extent s = extentOf(SmallSegmentShapes[399]);
    QCOMPARE(s.left, 262);
    QCOMPARE(s.right, 286);
    QCOMPARE(s.top, 9);
    QCOMPARE(s.bottom, 16);
  }
};

// No application object is created. Filling polygons on a QImage needs none, so the test runs
// without a display.
QTEST_APPLESS_MAIN(LcdShapesTest)
#include "lcd_shapes_test.moc"
