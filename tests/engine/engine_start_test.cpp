// The engine's one entry point: StartEngine brings the services up in their
// order and StopEngine stops input before it saves, seen from outside
// through the refresh target, the hooks, the pipes and the state file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "application.h"
#include "engine.h"
#include "engine_options.h"
#include "engine_test_support.h"
#include "pipe.h"

namespace {

TEST(Engine, StartsInOrderAndStopsInputBeforeTheSave) {
  TempDir dir;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // A saved game whose entry is 78.
  FreshGame();
  KeyPressLocked(42);
  KeyPressLocked(43);
  ASSERT_TRUE(SaveState());
  FreshGame();

  HeldTarget window;  // its own thread is this one: a refresh repaints at once
  std::vector<std::string> lines;
  std::vector<std::size_t> seenWhenLoaded;
  const EngineHooks hooks{&window, [&](const std::string &line) { lines.push_back(line); },
                          [&] { seenWhenLoaded.push_back(window.repaints().size()); }};

  // An unusable pipe directory stops the start before anything runs.
  std::string error;
  EngineOptions bad;
  bad.pipeDirectory = dir.path() + "/no/such/dir";
  EXPECT_FALSE(StartEngine(bad, hooks, &error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
  EXPECT_TRUE(window.repaints().empty()) << "nothing started";

  EngineOptions options;
  options.pipeDirectory = dir.path() + "/pipes";
  options.testBench = 2;
  options.clientsInTurn = true;
  ASSERT_TRUE(StartEngine(options, hooks, &error)) << error;
  // The load's repaint, then the window's settings, then the start's own
  // repaint after updatescreen: both see the loaded game.
  EXPECT_EQ(seenWhenLoaded, std::vector<std::size_t>{1U});
  EXPECT_EQ(window.repaints(), (std::vector<std::uint32_t>{78U, 78U}));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("input pipe 2 at " + dir.path() + "/pipes/Test-Bench2"), std::string::npos)
      << lines.back();

  // The test bench serves pipe 2, and the key worker runs.
  RawClient client = RawClient::connectTo(dir.path() + "/pipes/Test-Bench2");
  ASSERT_TRUE(client.send(std::string{62} + "T"));
  EXPECT_EQ(client.receive(2).size(), 2U);
  RawClient watcher = RawClient::connectTo(dir.path() + "/pipes/scgen");
  EXPECT_TRUE(watcher.connected());
  InjectKey(63);
  EXPECT_TRUE(WaitForQueuedKeys(std::chrono::seconds(10)));

  EXPECT_TRUE(StopEngine());
  EXPECT_TRUE(client.closedByPeer()) << "input stops with the engine";
  std::ifstream in("TallixState.bin", std::ios::binary);
  TMyApplication saved{};
  in.read(reinterpret_cast<char *>(&saved), sizeof saved);
  EXPECT_EQ(saved.userentry, 7812U) << "78, then 1 from the pipe, then 2 from the window";
  ASSERT_EQ(chdir(previous), 0);
}

TEST(EngineOptions, SharedCommandLine) {
  struct Case {
    std::vector<std::string> args;
    cli::Outcome outcome;
    int testBench;
    bool clientsInTurn;
    const char *pipeDirectory;
    const char *error;
  };
  const Case cases[] = {
      {{}, cli::Outcome::kRun, 0, false, "", ""},
      {{"--test-bench", "3"}, cli::Outcome::kRun, 3, true, "", ""},
      {{"--pipe-dir", "/run/t", "--test-bench", "1"}, cli::Outcome::kRun, 1, true, "/run/t", ""},
      {{"--pipe-dir=/run/t"}, cli::Outcome::kRun, 0, false, "/run/t", ""},
      {{"-h"}, cli::Outcome::kHelp, 0, false, "", ""},
      {{"--help"}, cli::Outcome::kHelp, 0, false, "", ""},
      {{"--test-bench"}, cli::Outcome::kUsageError, 0, false, "", "missing value for --test-bench (N)"},
      {{"--test-bench", "6"}, cli::Outcome::kUsageError, 0, false, "",
       "bad value \"6\" for --test-bench (wanted: a whole number from 1 to 5)"},
      {{"--test-bench", "0"}, cli::Outcome::kUsageError, 0, false, "",
       "bad value \"0\" for --test-bench (wanted: a whole number from 1 to 5)"},
      {{"--pipe-dir"}, cli::Outcome::kUsageError, 0, false, "", "missing value for --pipe-dir (DIR)"},
      {{"--pipe-dir", ""}, cli::Outcome::kUsageError, 0, false, "",
       "bad value \"\" for --pipe-dir (wanted: a DIR, not an empty word)"},
      {{"--window"}, cli::Outcome::kUsageError, 0, false, "", "unknown option --window"},
  };
  for (const Case &c : cases) {
    EngineOptions options;
    cli::OptionParser parser("prog", "[OPTIONS]");
    AddEngineOptions(parser, &options, "pipe N ({})");
    const std::string name = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(parser.parse(c.args), c.outcome) << name;
    EXPECT_EQ(parser.error(), c.error) << name;
    if (c.outcome != cli::Outcome::kRun) continue;
    EXPECT_EQ(options.testBench, c.testBench) << name;
    EXPECT_EQ(options.clientsInTurn, c.clientsInTurn) << name;
    EXPECT_EQ(options.pipeDirectory, c.pipeDirectory) << name;
  }
}

}  // namespace
