// The console's stop events of tallix-headless, delivered to its handler the
// way Windows does: each on a thread of its own. Ctrl+C and Ctrl+Break only
// ask for the stop; a close, log-off or shutdown ends the process as soon as
// the handler returns, so the handler must hold on until the game is saved.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "stop_events.h"
#include "stop_events_windows.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::future<int> deliver(unsigned long event) {
  return std::async(std::launch::async, [event] { return HandleConsoleEvent(event); });
}

// One process, one watch: the cases run in order on the same handler.
TEST(StopEventsWindows, EveryStopEventStopsOnceAndACloseWaitsForTheSave) {
  EXPECT_EQ(HandleConsoleEvent(CTRL_BREAK_EVENT), 0) << "taken before anybody watches";

  std::atomic<int> stops{0};
  WatchStopEvents([&stops] { stops.fetch_add(1); });
  EXPECT_STREQ(kStopEventNames, "Ctrl+C, Ctrl+Break or closing the console");

  auto breakEvent = deliver(CTRL_BREAK_EVENT);
  ASSERT_EQ(breakEvent.wait_for(seconds(10)), std::future_status::ready) << "Ctrl+Break must not wait for the save";
  EXPECT_NE(breakEvent.get(), 0);
  EXPECT_EQ(stops.load(), 1);

  auto close = deliver(CTRL_CLOSE_EVENT);
  EXPECT_EQ(close.wait_for(milliseconds(300)), std::future_status::timeout)
      << "the handler returned before the game was saved: the process would end unsaved";
  auto ctrlC = deliver(CTRL_C_EVENT);
  ASSERT_EQ(ctrlC.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_NE(ctrlC.get(), 0);
  StopEventsHandled();
  ASSERT_EQ(close.wait_for(seconds(10)), std::future_status::ready) << "the close still waits after the save";
  EXPECT_NE(close.get(), 0);
  EXPECT_EQ(stops.load(), 1) << "the stop is asked for once, however many events come";

  // Once saved, a shutdown or log-off returns at once.
  for (const unsigned long event : {DWORD{CTRL_SHUTDOWN_EVENT}, DWORD{CTRL_LOGOFF_EVENT}}) {
    auto late = deliver(event);
    ASSERT_EQ(late.wait_for(seconds(10)), std::future_status::ready) << event;
    EXPECT_NE(late.get(), 0) << event;
  }
  EXPECT_EQ(HandleConsoleEvent(7), 0) << "an event that is no stop request is left to the next handler";
  EXPECT_EQ(stops.load(), 1);
}

}  // namespace
