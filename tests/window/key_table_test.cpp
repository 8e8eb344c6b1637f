// Key hit tests on the face: rounded shapes, gaps between keys, the wide key.
#include <QTest>

#include "key_table.h"

class KeyTableTest : public QObject {
  Q_OBJECT

 private slots:
  void hitTest_data() {
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("code");
    QTest::newRow("inside key 11") << QPoint(60, 290) << 11;
    QTest::newRow("between keys 11 and 12") << QPoint(100, 290) << 0;
    QTest::newRow("rounded corner of key 11") << QPoint(48, 271) << 0;
    QTest::newRow("left edge of key 11, mid height") << QPoint(48, 290) << 11;
    QTest::newRow("top edge of key 11, mid width") << QPoint(68, 271) << 11;
    QTest::newRow("right column of the rectangle is outside") << QPoint(87, 290) << 0;
    QTest::newRow("last column inside key 11") << QPoint(86, 290) << 11;
    QTest::newRow("bottom row of the rectangle is outside") << QPoint(68, 310) << 0;
    QTest::newRow("wide key 31") << QPoint(140, 450) << 31;
    QTest::newRow("wide key 31, left part") << QPoint(55, 450) << 31;
    QTest::newRow("key 75, last in the table") << QPoint(350, 720) << 75;
    QTest::newRow("key 43") << QPoint(214, 520) << 43;
    QTest::newRow("the logo is not a key") << QPoint(340, 70) << 0;
    QTest::newRow("the LCD is not a key") << QPoint(200, 160) << 0;
  }
  void hitTest() {
    QFETCH(QPoint, point);
    QFETCH(int, code);
    const TKeyHit hit = HitTestKey(point);
    QCOMPARE(hit.code, code);
    QCOMPARE(hit.region.isEmpty(), code == 0);
    if (code != 0) QCOMPARE(hit.region, KeyRegion(code));
  }

  // The corner is cut by a 6 x 12 ellipse: the cut reaches three columns in
  // and six rows down, and is the same at all four corners.
  void cornersAreSymmetric() {
    const QRegion r = RoundRectRegion(0, 0, 41, 41, 6, 12);
    const QRect box = r.boundingRect();
    QCOMPARE(box, QRect(0, 0, 40, 40));
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x) {
        QCOMPARE(r.contains(QPoint(x, y)), r.contains(QPoint(39 - x, y)));
        QCOMPARE(r.contains(QPoint(x, y)), r.contains(QPoint(x, 39 - y)));
      }
    }
    QVERIFY(!r.contains(QPoint(0, 0)));
    QVERIFY(!r.contains(QPoint(0, 1)));
    QVERIFY(r.contains(QPoint(3, 0)));
    QVERIFY(r.contains(QPoint(0, 6)));
  }

  void smallEllipsesGiveAPlainRectangle() {
    QCOMPARE(RoundRectRegion(10, 10, 20, 20, 1, 12), QRegion(10, 10, 9, 9));
    QCOMPARE(RoundRectRegion(20, 20, 10, 10, 0, 0), QRegion(10, 10, 9, 9));
  }

  void everyKeyHasItsOwnShape() {
    for (const TKeyArea &k : KeyTable) {
      const QPoint centre((k.left + k.right) / 2, (k.top + k.bottom) / 2);
      QCOMPARE(HitTestKey(centre).code, k.code);
    }
    QVERIFY(KeyRegion(81).isEmpty());
    QVERIFY(KeyRegion(91).isEmpty());
  }
};

QTEST_APPLESS_MAIN(KeyTableTest)
#include "key_table_test.moc"
