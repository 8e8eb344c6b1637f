/*
 * Plays random key scripts on the shared game code in this process and on the firmware image on
 * emulated boards, and compares the display after each key. The scripts are dealt out to chains.
 * Within a chain the game runs on from one script to the next without a restart, so a script also
 * meets the state its predecessors left. The host side keeps its game in globals, so its pictures
 * are all made first, on the calling thread. Worker threads then only read them, each with a board
 * of its own.
 */
#include "differential.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "application.h"
#include "board_fixture.h"
#include "board_record.h"
#include "graphics.h"
#include "lcd_picture.h"

namespace board_test {

namespace {

// Both ends are included: random() % 6 + 3 gives 3 to 8 keys.
constexpr unsigned kShortestScript = 3, kLongestScript = 8;

// Scripts pick keys by index, so a change to the order or number of entries changes what each seed
// plays.
const int kKeys[] = {11, 12, 13, 14, 15, 16, 21, 22, 23, 24, 25, 26, 31, 32, 33, 34, 35, 41, 42,
                     43, 44, 45, 51, 52, 53, 54, 55, 61, 62, 63, 64, 65, 71, 72, 73, 74, 75};

// The same seed gives the same script everywhere: the standard fixes the generator's sequence, and
// a plain remainder avoids the library's distributions, which may differ.
std::vector<int> scriptOf(unsigned seed) {
  std::mt19937 random(seed);
  const auto length = kShortestScript + static_cast<unsigned>(random() % (kLongestScript - kShortestScript + 1));
  std::vector<int> keys;
  for (unsigned i = 0; i < length; ++i) keys.push_back(kKeys[random() % std::size(kKeys)]);
  return keys;
}

LcdImage currentHostLcd() {
  LcdImage image{};
  std::memcpy(image.data(), LcdMemory, sizeof LcdMemory);
  return image;
}

LcdImage toImage(const LcdRows &rows) {
  LcdImage image{};
  std::copy(rows.begin(), rows.end(), image.begin());
  return image;
}

// The shared game code from the record the board booted with.
void startHostGame(const BoardRecord &record) {
  // Fields that the record does not carry start at zero.
  std::memset(&TheApplication, 0, sizeof TheApplication);
  TheApplication.Marker = record.marker;
  TheApplication.TargetNumber = record.targetNumber;
  TheApplication.userentry = record.userentry;
  TheApplication.tryCounter = record.tryCounter;
  TheApplication.state = static_cast<TState>(record.state);
  std::memset(LcdMemory, 0, sizeof LcdMemory);
  updatescreen(&TheApplication);
}

// Seeds, scripts and expected run in parallel: expected[s][k] is the display after key k of script
// s.
struct Chain {
  std::vector<unsigned> seeds;
  std::vector<std::vector<int>> scripts;
  std::vector<std::vector<LcdImage>> expected;  // after each key
  LcdImage start{};
};

}  // namespace

DifferentialResult RunDifferentialScripts(const board::FirmwareImage &image, unsigned count, unsigned threads) {
  std::vector<unsigned> all(kDifferentialChains);
  for (unsigned c = 0; c < kDifferentialChains; ++c) all[c] = c;
  return RunDifferentialChains(image, count, all, threads);
}

// A seed always belongs to chain seed % kDifferentialChains, whichever chains are asked for, so a
// failing chain can be run again alone with the same scripts.
DifferentialResult RunDifferentialChains(const board::FirmwareImage &image, unsigned count,
                                         const std::vector<unsigned> &which, unsigned threads) {
  DifferentialResult result;
  // Every board powers up alike, so one boot tells the record all chains start from.
  BoardRecord booted{};
  {
    BoardDriver probe(image);
    probe.lcd();
    booted = ReadBoardRecord(probe.board().chip());
  }
  std::vector<Chain> chains(which.size());
  for (size_t c = 0; c < which.size(); ++c) {
    for (unsigned seed = 1; seed <= count; ++seed) {
      if (seed % kDifferentialChains == which[c]) chains[c].seeds.push_back(seed);
    }
  }
  for (Chain &chain : chains) {
    // Once per chain, not per script, just as the worker keeps one board for the whole chain.
    startHostGame(booted);
    chain.start = currentHostLcd();
    for (unsigned seed : chain.seeds) {
      chain.scripts.push_back(scriptOf(seed));
      chain.expected.emplace_back();
      for (int key : chain.scripts.back()) {
        KeyPress(key);
        chain.expected.back().push_back(currentHostLcd());
      }
    }
  }

  std::mutex mutex;
  std::atomic<unsigned> next{0};
  auto worker = [&] {
    // The atomic counter hands each chain to exactly one worker.
    for (unsigned c = next++; c < chains.size(); c = next++) {
      const Chain &chain = chains[c];
      BoardDriver driver(image);
      std::vector<std::string> failures;
      unsigned keys = 0;
      if (toImage(driver.lcd()) != chain.start) failures.push_back("chain " + std::to_string(which[c]) + ": start differs");
      // A chain stops at its first difference, as the screens after it would probably differ as
      // well.
      for (size_t s = 0; s < chain.scripts.size() && failures.empty(); ++s) {
        for (size_t k = 0; k < chain.scripts[s].size() && failures.empty(); ++k) {
          driver.key(chain.scripts[s][k]);
          ++keys;
          const LcdImage shown = toImage(driver.lcd());
          if (shown == chain.expected[s][k]) continue;
          std::ostringstream text;
          text << "seed " << chain.seeds[s] << ", key " << k + 1 << " (code " << chain.scripts[s][k] << ") of";
          for (int key : chain.scripts[s]) text << " " << key;
          text << "\n" << SameLcd(chain.expected[s][k], shown).message();
          if (driver.board().faulted()) text << driver.board().faultReport();
          failures.push_back(text.str());
        }
      }
      std::lock_guard<std::mutex> lock(mutex);
      // Counts the chain's scripts in full even when it stopped early, while keys holds only those
      // pressed.
      result.scripts += static_cast<unsigned>(chain.scripts.size());
      result.keys += keys;
      result.failures.insert(result.failures.end(), failures.begin(), failures.end());
    }
  };
  std::vector<std::thread> pool;
  // At least one worker, so a thread count of 0 still runs the chains.
  for (unsigned t = 0; t < std::max(1u, threads); ++t) pool.emplace_back(worker);
  for (std::thread &t : pool) t.join();
  return result;
}

}  // namespace board_test
