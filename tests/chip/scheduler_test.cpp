// The chip model's event queue: order across the two clocks, exact
// distances in ticks and cycles, rate changes and events that queue
// themselves again.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "scheduler.h"

namespace {

using chip::kNever;
using chip::masterDeadline;
using chip::Scheduler;
using chip::slowDeadline;

constexpr uint32_t kMainHz = 1900000;

class SchedulerTest : public ::testing::Test {
 protected:
  // An event that logs its name with the ticks and cycles it fired at.
  void named(Scheduler::Event &event, const std::string &name) {
    event.fire = [this, name] {
      log.push_back(name + "@" + std::to_string(s.ticks()) + "/" + std::to_string(s.cycles()));
    };
  }
  Scheduler s;
  std::vector<std::string> log;
};

TEST_F(SchedulerTest, EventsFireInTimeOrderAcrossTheTwoClocks) {
  s.setMasterClock(kMainHz);
  Scheduler::Event slow, master;
  named(slow, "slow");
  named(master, "master");
  s.schedule(slow, slowDeadline(3));        // 3 x 1.9 MHz / 32768 = 173.9 cycles in
  s.schedule(master, masterDeadline(100));  // 100 x 32768 / 1.9 MHz = 1.7 ticks in
  s.advanceTicks(10);
  EXPECT_EQ(log, (std::vector<std::string>{"master@1/100", "slow@3/173"}));
  EXPECT_EQ(s.ticks(), 10u);
  EXPECT_EQ(s.cycles(), 579u) << "10 x 1.9 MHz / 32768 = 579.8";
}

TEST_F(SchedulerTest, EqualDeadlinesFireInTheOrderTheyWereQueued) {
  Scheduler::Event a, b, c;
  named(a, "a");
  named(b, "b");
  named(c, "c");
  s.schedule(b, slowDeadline(5));
  s.schedule(a, slowDeadline(5));
  s.schedule(c, slowDeadline(4));
  s.advanceTicks(5);
  EXPECT_EQ(log, (std::vector<std::string>{"c@4/0", "b@5/0", "a@5/0"}));
}

TEST_F(SchedulerTest, DistancesAreTheLeastAmountThatReachesTheEvent) {
  s.setMasterClock(kMainHz);
  Scheduler::Event e;
  named(e, "e");
  s.schedule(e, slowDeadline(1));
  EXPECT_EQ(s.ticksUntilNext(), 1u);
  EXPECT_EQ(s.cyclesUntilNext(), 58u) << "1.9 MHz / 32768 = 57.98 cycles per tick";
  s.advanceCycles(1);
  EXPECT_EQ(s.cyclesUntilNext(), 57u);
  s.advanceCycles(56);
  EXPECT_TRUE(log.empty());
  s.advanceCycles(1);
  EXPECT_EQ(log, (std::vector<std::string>{"e@1/57"})) << "fired on the tick's edge, inside cycle 58";
  EXPECT_EQ(s.ticksUntilNext(), kNever);
  EXPECT_EQ(s.cyclesUntilNext(), kNever);
}

TEST_F(SchedulerTest, ARateChangeReordersTheQueue) {
  s.setMasterClock(kMainHz);
  Scheduler::Event slow, master;
  named(slow, "slow");
  named(master, "master");
  s.schedule(slow, slowDeadline(2));
  s.schedule(master, masterDeadline(100));
  EXPECT_EQ(s.ticksUntilNext(), 2u) << "the master event, 1.7 ticks away";
  s.setMasterClock(32768);  // one cycle a tick: the master event is now 100 ticks away
  EXPECT_EQ(s.cyclesUntilNext(), 2u);
  s.advanceTicks(200);
  EXPECT_EQ(log, (std::vector<std::string>{"slow@2/2", "master@100/100"}));
}

TEST_F(SchedulerTest, WithoutAMasterClockOnlyTicksPass) {
  Scheduler::Event slow, master;
  named(slow, "slow");
  named(master, "master");
  s.schedule(master, masterDeadline(10));
  s.schedule(slow, slowDeadline(7));
  EXPECT_EQ(s.cyclesUntilNext(), kNever);
  s.advanceCycles(1000);
  EXPECT_EQ(s.ticks(), 0u) << "cycles without a clock are dropped";
  s.advanceTicks(1000);
  EXPECT_EQ(log, (std::vector<std::string>{"slow@7/0"}));
  EXPECT_EQ(s.ticksUntilNext(), kNever);
  s.setMasterClock(32768);
  EXPECT_EQ(s.cyclesUntilNext(), 10u);
}

TEST_F(SchedulerTest, AnEventMayQueueItselfAgain) {
  Scheduler::Event tick;
  tick.fire = [&] {
    log.push_back(std::to_string(s.ticks()));
    s.schedule(tick, slowDeadline(s.ticks() + 5));
  };
  s.schedule(tick, slowDeadline(5));
  s.advanceTicks(23);
  EXPECT_EQ(log, (std::vector<std::string>{"5", "10", "15", "20"}));
  EXPECT_EQ(s.ticksUntilNext(), 2u);
}

TEST_F(SchedulerTest, DeadlinesNotInTheFutureAreNotQueued) {
  s.advanceTicks(10);
  Scheduler::Event e;
  named(e, "e");
  s.schedule(e, slowDeadline(10));
  EXPECT_FALSE(e.queued);
  s.schedule(e, slowDeadline(11));
  EXPECT_TRUE(e.queued);
  s.schedule(e, chip::Deadline{});
  EXPECT_FALSE(e.queued);
  s.advanceTicks(100);
  EXPECT_TRUE(log.empty());
}

TEST_F(SchedulerTest, AdvancingByTicksKeepsThePlaceInsideTheTick) {
  s.setMasterClock(kMainHz);
  s.advanceCycles(30);  // 30 x 32768 units into tick 0
  s.advanceTicks(2);
  EXPECT_EQ(s.ticks(), 2u);
  EXPECT_EQ(s.cycles(), 30u + 115u) << "2 ticks = 115.97 cycles";
  s.restartPhase();
  Scheduler::Event e;
  named(e, "e");
  s.schedule(e, slowDeadline(3));
  EXPECT_EQ(s.cyclesUntilNext(), 58u) << "a restart puts the present on a tick's edge";
}

TEST_F(SchedulerTest, AHugeStepEndsWhereItShould) {
  s.setMasterClock(30000000);
  Scheduler::Event e;
  named(e, "e");
  s.schedule(e, slowDeadline(1ull << 40));
  s.advanceTicks(1ull << 41);  // about two years of ticks at 30 MHz: 2^41 x 30e6 units overflow 64 bits
  EXPECT_EQ(log, (std::vector<std::string>{"e@1099511627776/1006632960000000"}));  // 2^40 x 30e6 / 32768
  EXPECT_EQ(s.ticks(), 1ull << 41);
  EXPECT_EQ(s.cycles(), 2013265920000000u);
}

// A core moves the scheduler a few cycles at a time (most steps stay inside
// one tick): the ticks, the place inside the tick and the events' moments
// must be those of the same span in one step, and the slow clock must have
// moved by the span's whole ticks (cycles x 32768 / rate, rounded down).
TEST_F(SchedulerTest, SmallCycleStepsEndWhereOneStepEnds) {
  constexpr uint64_t kSteps = 20000, kStep = 7;
  Scheduler one;
  std::vector<std::string> oneLog;
  for (Scheduler *sched : {&s, &one}) sched->setMasterClock(kMainHz);
  Scheduler::Event a, b, c, d;
  named(a, "tick");
  named(b, "cycle");
  c.fire = [&] { oneLog.push_back("tick@" + std::to_string(one.ticks()) + "/" + std::to_string(one.cycles())); };
  d.fire = [&] { oneLog.push_back("cycle@" + std::to_string(one.ticks()) + "/" + std::to_string(one.cycles())); };
  s.schedule(a, slowDeadline(1000));
  s.schedule(b, masterDeadline(100003));
  one.schedule(c, slowDeadline(1000));
  one.schedule(d, masterDeadline(100003));
  for (uint64_t i = 0; i < kSteps; ++i) s.advanceCycles(kStep);
  one.advanceCycles(kSteps * kStep);
  EXPECT_EQ(log, oneLog);
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(s.cycles(), kSteps * kStep);
  EXPECT_EQ(s.ticks(), kSteps * kStep * 32768 / kMainHz);
  std::vector<uint64_t> mine, theirs;
  s.stateFields([&](auto &...field) { (mine.push_back(static_cast<uint64_t>(field)), ...); });
  one.stateFields([&](auto &...field) { (theirs.push_back(static_cast<uint64_t>(field)), ...); });
  EXPECT_EQ(mine, theirs);
}

// The cycles until the first event are kept between accesses (a core asks
// after each one); at every step of a mixed run they must be what a
// scheduler in the same state, asked for the first time, computes.
TEST_F(SchedulerTest, TheCyclesUntilTheNextEventAreWhatAFreshSchedulerComputes) {
  auto fresh = [this] {
    std::vector<uint64_t> values;
    s.stateFields([&](auto &...field) { (values.push_back(static_cast<uint64_t>(field)), ...); });
    Scheduler copy;
    size_t i = 0;
    copy.stateFields([&](auto &...field) { ((field = static_cast<std::decay_t<decltype(field)>>(values[i++])), ...); });
    copy.replaceQueue(s.queue());
    return copy.cyclesUntilNext();
  };
  Scheduler::Event events[4];
  int fired = 0;
  for (Scheduler::Event &e : events) e.fire = [&fired] { ++fired; };
  // One queues itself again and asks for the distance while the present
  // stands on its moment, as the chip does after an event.
  events[0].fire = [this, &fired, &events] {
    ++fired;
    s.schedule(events[0], masterDeadline(s.cycles() + 37));
    (void)s.cyclesUntilNext();
  };
  std::mt19937 random(7);
  auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  const uint32_t rates[] = {kMainHz, 32768, 30000000, 1000003};
  s.setMasterClock(kMainHz);
  for (int step = 0; step < 4000; ++step) {
    const uint32_t op = pick(8);
    switch (op) {
      case 0: s.schedule(events[pick(4)], slowDeadline(s.ticks() + 1 + pick(40))); break;
      case 1: s.schedule(events[pick(4)], masterDeadline(s.cycles() + 1 + pick(3000))); break;
      case 2: s.deschedule(events[pick(4)]); break;
      case 3: s.advanceTicks(1 + pick(3)); break;
      case 4: if (pick(10) == 0) s.setMasterClock(rates[pick(4)]); break;
      case 5: if (pick(20) == 0) s.restartPhase(); break;
      default: s.advanceCycles(1 + pick(200)); break;
    }
    ASSERT_EQ(s.cyclesUntilNext(), fresh()) << "step " << step << " op " << op;
  }
  EXPECT_GT(fired, 100) << "the run must have crossed events";
}

// Passing cycles one by one, the event fires exactly when the distance said.
TEST_F(SchedulerTest, AnEventFiresAfterExactlyTheCyclesItWasSaidToBeAway) {
  s.setMasterClock(1000003);
  s.advanceTicks(3);  // off a cycle's edge
  Scheduler::Event slow, master;
  int fired = 0;
  slow.fire = master.fire = [&fired] { ++fired; };
  s.schedule(slow, slowDeadline(s.ticks() + 5));
  s.schedule(master, masterDeadline(s.cycles() + 200));
  for (int expected = 1; expected <= 2; ++expected) {
    const uint64_t distance = s.cyclesUntilNext();
    for (uint64_t i = 1; i < distance; ++i) s.advanceCycles(1);
    EXPECT_EQ(fired, expected - 1);
    s.advanceCycles(1);
    EXPECT_EQ(fired, expected);
  }
}

}  // namespace
