// The order and timing in which the window's inputs reach the board: key
// edges spaced so that the keyboard's debouncing sees every click, held keys
// kept down for as long as they are held, reports and power-ups in order.
#include <QTest>
#include <string>
#include <vector>

#include "board_input_queue.h"

namespace {

using Kind = BoardInput::Kind;
// The least number of ticks between two key edges, from which the expected times below follow.
constexpr uint64_t kGap = 100;

BoardInput down(int code) { return {Kind::KeyDown, code}; }
BoardInput up(int code) { return {Kind::KeyUp, code}; }
BoardInput report(int code) { return {Kind::KeyReport, code}; }
BoardInput powerUp() { return {Kind::PowerUp, 0}; }

std::string describe(const BoardInput &input) {
  switch (input.kind) {
    case Kind::KeyDown: return "down " + std::to_string(input.code);
    case Kind::KeyUp: return "up " + std::to_string(input.code);
    case Kind::KeyReport: return "report " + std::to_string(input.code);
    case Kind::PowerUp: return "power-up";
  }
  return "?";
}

// Pushes the inputs, each at its time, and steps virtual time one tick at a
// time: what is applied when, as "time:what" strings.
struct Arrival {
  uint64_t at;
  BoardInput input;
};

// The arrivals must be sorted by time: next stops at the first one that does not match now, so one
// out of order would hold back all those after it. Inputs are pushed before takeDue() in the same
// tick, which lets an input that need not wait be applied at its own arrival time.
QStringList run(const std::vector<Arrival> &arrivals, uint64_t until) {
  BoardInputQueue queue(kGap);
  QStringList applied;
  std::size_t next = 0;
  for (uint64_t now = 0; now <= until; ++now) {
    while (next < arrivals.size() && arrivals[next].at == now) queue.push(arrivals[next++].input);
    for (const BoardInput &input : queue.takeDue(now))
      applied << QString::fromStdString(std::to_string(now) + ":" + describe(input));
  }
  return applied;
}

}  // namespace

// The timing table carries its arrivals through Qt's meta-type system, which has to know this type
// before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(std::vector<Arrival>)

class BoardInputQueueTest : public QObject {
  Q_OBJECT

 private slots:
  void timing_data() {
    QTest::addColumn<std::vector<Arrival>>("arrivals");
    QTest::addColumn<QStringList>("applied");
    QTest::newRow("a key held longer than the gap stays down as long as it is held")
        << std::vector<Arrival>{{10, down(43)}, {500, up(43)}, {500, report(43)}}
        << QStringList{"10:down 43", "500:up 43", "500:report 43"};
    // The down at 10 puts the next edge at 10 + 100 = 110. The report came at 12 but keeps its
    // place behind the up, and then goes in the same tick, since a report needs no gap of its own.
    QTest::newRow("a click shorter than the gap is held for the gap")
        << std::vector<Arrival>{{10, down(43)}, {12, up(43)}, {12, report(43)}}
        << QStringList{"10:down 43", "110:up 43", "110:report 43"};
    // Five edges arrive within 61 ticks and are spread over 0, 100, 200, 300 and 400. The second
    // up in a row takes a slot like any other edge.
    QTest::newRow("a double click's zero-length press still opens and closes in turn")
        << std::vector<Arrival>{{0, down(43)}, {30, up(43)}, {30, report(43)}, {60, down(43)}, {60, up(43)},
                                {61, up(43)}, {61, report(43)}}
        << QStringList{"0:down 43", "100:up 43", "100:report 43", "200:down 43", "300:up 43", "400:up 43",
                       "400:report 43"};
    QTest::newRow("power-up waits behind an edge that is not due yet")
        << std::vector<Arrival>{{0, down(71)}, {1, up(71)}, {2, powerUp()}}
        << QStringList{"0:down 71", "100:up 71", "100:power-up"};
    QTest::newRow("a power-up alone goes at once")
        << std::vector<Arrival>{{5, powerUp()}} << QStringList{"5:power-up"};
    // The up at 900 comes long after the edge at 100 and goes at once; the up at 950 must wait
    // until 900 + 100 = 1000.
    QTest::newRow("two keys pressed together: the second closes a gap later, both stay held")
        << std::vector<Arrival>{{0, down(71)}, {0, down(42)}, {900, up(42)}, {950, up(71)}}
        << QStringList{"0:down 71", "100:down 42", "900:up 42", "1000:up 71"};
  }
  void timing() {
    QFETCH(std::vector<Arrival>, arrivals);
    QFETCH(QStringList, applied);
    // Running to 2000, well past the last expected time of 1000, also catches inputs applied too
    // late or twice.
    QCOMPARE(run(arrivals, 2000), applied);
  }

  void nextDueSaysWhenToLookAgain() {
    BoardInputQueue queue(kGap);
    QVERIFY(!queue.nextDue().has_value());
    queue.push(down(43));
    QCOMPARE(queue.nextDue(), std::optional<uint64_t>(0));
    QCOMPARE(queue.takeDue(1000).size(), std::size_t{1});
    queue.push(up(43));
    // The gap counts from the time the down was taken, 1000, not from the 0 at which it was due.
    // The up is therefore held back at 1099 and released at 1100.
    QCOMPARE(queue.nextDue(), std::optional<uint64_t>(1000 + kGap));
    QVERIFY(queue.takeDue(1000 + kGap - 1).empty());
    QCOMPARE(queue.takeDue(1000 + kGap), std::vector<BoardInput>{up(43)});
    QVERIFY(queue.empty());
  }
};

QTEST_APPLESS_MAIN(BoardInputQueueTest)
#include "board_input_queue_test.moc"
