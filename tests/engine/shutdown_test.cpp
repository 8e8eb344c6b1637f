// Shutting the engine down on the window thread while the key worker and the
// test-bench thread are both busy: the detaching of the window, the stop of
// the input pipe, the queued keys and the save all finish, and nothing waits
// for ever on a worker.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "engine_test_support.h"
#include "pipe.h"

namespace {

TEST(Shutdown, FinishesWhileBothWorkersAreBusy) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(SetPipeDirectory(dir.path() + "/pipes", &error)) << error;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  FreshGame();

  LoopThread window;
  StartTestBench();
  StartKeyWorker();
  window.runOnLoop([] { SelectTestBenchInput(1); });
  RawClient client = RawClient::connectTo(LocalPipeAddress(TestBenchInputName(1)));
  ASSERT_TRUE(client.connected());

  // The test system floods the input pipe with keys and queries it never
  // reads the answers of, so the test-bench thread also ends up blocked in
  // a write.
  std::atomic<long> sent{0};
  std::thread flood([&] {
    std::string block(4096, static_cast<char>(62));
    for (std::size_t i = 0; i < block.size(); i += 64) block[i] = 'Q';
    while (client.send(block)) sent += 4096;
  });
  // The window thread injects keys without pause, so the worker is always
  // handling a batch or waiting for its repaint.
  std::atomic<bool> feeding{true};
  std::atomic<long> injected{0};
  std::thread feeder([&] {
    while (feeding.load()) {
      window.runOnLoop([&] {
        for (const int code : {62, 63, 71}) InjectKey(code);
        injected += 3;
      });
    }
  });
  // The answers fill the socket after some 100 KiB of input; from then on
  // the test-bench thread sits in a write nobody reads.
  EXPECT_TRUE(Eventually([&] { return sent.load() > (64 << 10) && window.repaintCount() > 50; }));

  bool saved = false;
  bool stopped = false;
  bool drained = false;
  window.runOnLoop([&] {
    DetachRefreshTarget();
    stopped = StopTestBenchInput(std::chrono::seconds(30));
    drained = WaitForQueuedKeys(std::chrono::seconds(30));
    saved = SaveState();
  });
  const int repaintsAtDetach = window.repaintCount();
  feeding = false;
  feeder.join();
  flood.join();  // ends once the closed pipe refuses the flood

  EXPECT_TRUE(stopped);
  EXPECT_TRUE(drained);
  EXPECT_TRUE(saved);
  struct stat info {};
  ASSERT_EQ(stat("TallixState.bin", &info), 0);
  EXPECT_EQ(info.st_size, 40);
  EXPECT_GT(injected.load(), 0);
  EXPECT_EQ(window.repaintCount(), repaintsAtDetach) << "a worker repainted a detached window";
  ASSERT_EQ(chdir(previous), 0);
}

}  // namespace
