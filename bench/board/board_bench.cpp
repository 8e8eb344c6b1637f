// What the board emulator costs, each figure beside a peer run in the same
// process:
// - emulated instructions per wall second of a register-only loop on our
//   core (counted block by block once hot; and with every instruction
//   through the hook) beside the same loop on bare Unicorn without hooks:
//   the ratio is what our hooks cost;
// - a peripheral read in a polling loop beside bare Unicorn's least MMIO
//   callback; a memory load and a store, and the translation of a block of
//   code, on bare Unicorn (the last also on our core);
// - virtual seconds per wall second over a played game (bisection to WON!),
//   and the game beside its floor: its instructions, peripheral accesses,
//   memory accesses and translations at bare Unicorn's unit costs;
// - wall time of the five-minute switch-off, beside a key's tap;
// - differential scripts per second (ten thousand, on the real image);
// - a snapshot of the whole board saved and restored, beside a key's tap;
// - a step back in time at the end of a ten-minute debugging session (a
//   key every two seconds), beside the 50 ms it may take.
#include <benchmark/benchmark.h>
#include <unicorn/unicorn.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "arm7_core.h"
#include "board_target.h"
#include "board_fixture.h"
#include "code_map.h"
#include "differential.h"
#include "execution_recorder.h"
#include "instruction_mix.h"
#include "ratio_reporter.h"

#ifdef TALLIX_COUNT_TRANSLATIONS
// Unicorn's code generator for ARM, wrapped by the linker (see
// CMakeLists.txt): every block it translates is counted.
namespace {
std::atomic<uint64_t> g_translations{0};
}
extern "C" void *__real_tb_gen_code_arm(void *cpu, uint32_t pc, uint32_t csBase, uint32_t flags, int cflags);
extern "C" void *__wrap_tb_gen_code_arm(void *cpu, uint32_t pc, uint32_t csBase, uint32_t flags, int cflags);
extern "C" void *__wrap_tb_gen_code_arm(void *cpu, uint32_t pc, uint32_t csBase, uint32_t flags, int cflags) {
  g_translations.fetch_add(1, std::memory_order_relaxed);
  return __real_tb_gen_code_arm(cpu, pc, csBase, flags, cflags);
}
namespace {
uint64_t translations() { return g_translations.load(std::memory_order_relaxed); }
constexpr bool kCountsTranslations = true;
}  // namespace
#else
namespace {
uint64_t translations() { return 0; }
constexpr bool kCountsTranslations = false;
}  // namespace
#endif

namespace {

constexpr uint32_t kLoopCount = 2000000;
// mov r2, #2000000 (ldr from the literal); loop: add r0, r0, r2; eor r1, r1, r0;
// subs r2, r2, #1; bne loop; then a store to 0xFFFFF000 ends the run.
const uint32_t kLoop[] = {0xE59F201C, 0xE0800002, 0xE0211000, 0xE2522001, 0x1AFFFFFB,
                          0xE3E01EFF, 0xE3C1100F, 0xE5810000, 0xEAFFFFFE, kLoopCount};
constexpr uint64_t kLoopInstructions = 1 + 4ull * kLoopCount + 3;

// The loop runs from read-only memory, as the board's code runs from flash
// (the core counts register-only blocks whole only there).
class LoopHost : public cpu::CoreHost {
 public:
  LoopHost() : core(*this) {
    std::memcpy(ram.data(), kLoop, sizeof kLoop);
    std::string error;
    core.mapMemory(0, static_cast<uint32_t>(ram.size()), ram.data(), false, &error);
    core.mapPeripherals(0xFFFFF000, 0x1000, &error);
    core.setFetchCost(0, 0xFFFFFFFF, 2);
  }
  uint32_t peripheralRead(uint32_t, unsigned) override { return 0; }
  void peripheralWrite(uint32_t, uint32_t, unsigned) override { core.requestStop(); }
  void onCycleLimit() override { core.setCycleLimit(core.cycles() + 100000); }
  std::array<uint8_t, 4096> ram{};
  cpu::Arm7Core core;
};

void BM_LoopOnOurCore(benchmark::State &state) {
  LoopHost host;
  for (auto _ : state) {
    host.core.reset();
    host.core.setCycleLimit(host.core.cycles() + 100000);  // the host is asked along the way, as the board is
    host.core.run();
  }
  state.counters["instructions_per_s"] =
      benchmark::Counter(static_cast<double>(kLoopInstructions), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoopOnOurCore)->Unit(benchmark::kMillisecond);

// The same with every instruction through the hook: the core without its
// counting of register-only blocks.
void BM_LoopOnOurCoreEveryInstruction(benchmark::State &state) {
  LoopHost host;
  host.core.setBlockCounting(false);
  for (auto _ : state) {
    host.core.reset();
    host.core.setCycleLimit(host.core.cycles() + 100000);
    host.core.run();
  }
  state.counters["instructions_per_s"] =
      benchmark::Counter(static_cast<double>(kLoopInstructions), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoopOnOurCoreEveryInstruction)->Unit(benchmark::kMillisecond);

void BM_LoopOnBareUnicorn(benchmark::State &state) {
  uc_engine *uc = nullptr;
  uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc);
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T);
  std::array<uint8_t, 4096> ram{};
  std::memcpy(ram.data(), kLoop, sizeof kLoop);
  uc_mem_map_ptr(uc, 0, ram.size(), UC_PROT_ALL, ram.data());
  for (auto _ : state) {
    uc_emu_start(uc, 0, 0x14, 0, 0);  // until the loop has run out
  }
  uc_close(uc);
  state.counters["instructions_per_s"] =
      benchmark::Counter(static_cast<double>(1 + 4ull * kLoopCount), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoopOnBareUnicorn)->Unit(benchmark::kMillisecond);

// The same kind of loop on the board with a peripheral read in it, as the
// firmware's pauses poll PMC SR: what a register access costs through
// Unicorn's MMIO path, our bus hook and the chip model.
void BM_PollingLoopOnTheBoard(benchmark::State &state) {
  // ldr r3, =0xFFFFFC68; loop: ldr r0, [r3]; add r1, r1, r0; b loop
  const uint32_t code[] = {0xE59F3008, 0xE5930000, 0xE0811000, 0xEAFFFFFC, 0xFFFFFC68};
  std::vector<uint8_t> flash(sizeof code);
  std::memcpy(flash.data(), code, sizeof code);
  const board::FirmwareImage polling = board::FirmwareImage::fromFlash(flash);
  board::Board board(polling, {});
  board.powerUp();
  uint64_t instructions = 0;
  for (auto _ : state) {
    const uint64_t before = board.core().instructions();
    board.runFor(chip::kSlowClockHz / 10);  // 100 ms at the main clock
    instructions += board.core().instructions() - before;
  }
  state.counters["instructions_per_s"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
  state.counters["accesses"] = benchmark::Counter(static_cast<double>(instructions) / 3 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PollingLoopOnTheBoard)->Unit(benchmark::kMillisecond)->UseRealTime();

// Its peer: the same three-instruction turn with its peripheral read on bare
// Unicorn, the read answered by the least MMIO callback there is.
constexpr uint32_t kPollCount = 1000000;
uint64_t answerZero(uc_engine *, uint64_t, unsigned, void *) { return 0; }

void BM_PollingLoopOnBareUnicorn(benchmark::State &state) {
  // ldr r3, =0xFFFFFC68; ldr r2, =kPollCount; loop: ldr r0, [r3]; subs r2, r2, #1; bne loop
  const uint32_t code[] = {0xE59F300C, 0xE59F200C, 0xE5930000, 0xE2522001, 0x1AFFFFFC, 0xFFFFFC68, kPollCount};
  uc_engine *uc = nullptr;
  uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc);
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T);
  std::array<uint8_t, 4096> ram{};
  std::memcpy(ram.data(), code, sizeof code);
  uc_mem_map_ptr(uc, 0, ram.size(), UC_PROT_ALL, ram.data());
  uc_mmio_map(uc, 0xFFFFF000, 0x1000, answerZero, nullptr, nullptr, nullptr);
  for (auto _ : state) uc_emu_start(uc, 0, 0x14, 0, 0);  // until the count has run out
  uc_close(uc);
  state.counters["instructions_per_s"] =
      benchmark::Counter(2 + 3.0 * kPollCount, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["accesses"] = benchmark::Counter(kPollCount);
}
BENCHMARK(BM_PollingLoopOnBareUnicorn)->Unit(benchmark::kMillisecond);

// A bare engine with code at address 0 in 32 KB of RAM, 4 KB of data RAM
// at 0x00200000 (as the firmware's code runs from flash and its data lives
// in SRAM) and, as the polling loop's peer, the least MMIO callback there
// is at 0xFFFFF000.
struct BareEngine {
  explicit BareEngine(const std::vector<uint32_t> &code) : ram(32 * 1024), data(4096) {
    uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc);
    uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T);
    std::memcpy(ram.data(), code.data(), code.size() * 4);
    uc_mem_map_ptr(uc, 0, ram.size(), UC_PROT_ALL, ram.data());
    uc_mem_map_ptr(uc, 0x00200000, data.size(), UC_PROT_READ | UC_PROT_WRITE, data.data());
    uc_mmio_map(uc, 0xFFFFF000, 0x1000, answerZero, nullptr, nullptr, nullptr);
  }
  ~BareEngine() { uc_close(uc); }
  uc_engine *uc = nullptr;
  std::vector<uint8_t> ram, data;
};

// A memory load (or store) in the same three-instruction turn as the
// polling loop's, to a word of data RAM: what a memory access costs bare
// Unicorn.
constexpr uint32_t kMemoryCount = 1000000;
void memoryLoop(benchmark::State &state, uint32_t access) {
  // ldr r3, =0x00200100; ldr r2, =kMemoryCount; loop: ldr r0, [r3] (or str); subs r2, r2, #1; bne loop
  BareEngine bare({0xE59F300C, 0xE59F200C, access, 0xE2522001, 0x1AFFFFFC, 0x00200100, kMemoryCount});
  for (auto _ : state) uc_emu_start(bare.uc, 0, 0x14, 0, 0);
  state.counters["accesses"] = benchmark::Counter(kMemoryCount);
}
void BM_LoadLoopOnBareUnicorn(benchmark::State &state) { memoryLoop(state, 0xE5930000); }
BENCHMARK(BM_LoadLoopOnBareUnicorn)->Unit(benchmark::kMillisecond);
void BM_StoreLoopOnBareUnicorn(benchmark::State &state) { memoryLoop(state, 0xE5830000); }
BENCHMARK(BM_StoreLoopOnBareUnicorn)->Unit(benchmark::kMillisecond);

// A chain of blocks of five instructions (four data operations and a branch
// to the next block, about the firmware's mix), each run once after its
// translations were dropped: what translating a block costs. On bare
// Unicorn and on our core (which translates its per-instruction hook into
// every block).
constexpr uint32_t kChainBlocks = 1024;
std::vector<uint32_t> chain() {
  std::vector<uint32_t> code;
  for (uint32_t i = 0; i < kChainBlocks; ++i) {
    code.insert(code.end(), {0xE2800001, 0xE0811000, 0xE0222001, 0xE2433001, 0xEAFFFFFF});
  }
  // a store to 0xFFFFF000 ends the run on our core; bare Unicorn stops here
  code.insert(code.end(), {0xE3E01EFF, 0xE3C1100F, 0xE5810000, 0xEAFFFFFE});
  return code;
}
constexpr uint32_t kChainEnd = kChainBlocks * 20;

void BM_TranslationOnBareUnicorn(benchmark::State &state) {
  BareEngine bare(chain());
  const uint64_t before = translations();
  for (auto _ : state) {
    uc_ctl_remove_cache(bare.uc, 0, bare.ram.size());
    uc_emu_start(bare.uc, 0, kChainEnd, 0, 0);
  }
  state.counters["blocks"] = benchmark::Counter(kChainBlocks);
  if (kCountsTranslations) {
    state.counters["translations"] = benchmark::Counter(
        static_cast<double>(translations() - before) / static_cast<double>(state.iterations()));
  }
}
BENCHMARK(BM_TranslationOnBareUnicorn)->Unit(benchmark::kMillisecond);

// A new engine made ready to run and closed again: each played game makes
// a board, and so pays this once.
void BM_EngineOnBareUnicorn(benchmark::State &state) {
  for (auto _ : state) {
    uc_engine *uc = nullptr;
    uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc);
    uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T);
    uint32_t pc = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);  // the first use sets the machine up
    uc_close(uc);
  }
}
BENCHMARK(BM_EngineOnBareUnicorn)->Unit(benchmark::kMillisecond);

class ChainHost : public cpu::CoreHost {
 public:
  ChainHost() : core(*this), ram(32 * 1024) {
    const std::vector<uint32_t> code = chain();
    std::memcpy(ram.data(), code.data(), code.size() * 4);
    std::string error;
    core.mapMemory(0, static_cast<uint32_t>(ram.size()), ram.data(), true, &error);
    core.mapPeripherals(0xFFFFF000, 0x1000, &error);
    core.setFetchCost(0, 0xFFFFFFFF, 2);
  }
  uint32_t peripheralRead(uint32_t, unsigned) override { return 0; }
  void peripheralWrite(uint32_t, uint32_t, unsigned) override { core.requestStop(); }
  void onCycleLimit() override { core.setCycleLimit(core.cycles() + 100000); }
  cpu::Arm7Core core;
  std::vector<uint8_t> ram;
};

void BM_TranslationOnOurCore(benchmark::State &state) {
  ChainHost host;
  const uint64_t before = translations();
  for (auto _ : state) {
    host.core.reset();  // drops the code translated from RAM
    host.core.setCycleLimit(host.core.cycles() + 100000);
    host.core.run();
  }
  state.counters["blocks"] = benchmark::Counter(kChainBlocks);
  if (kCountsTranslations) {
    state.counters["translations"] = benchmark::Counter(
        static_cast<double>(translations() - before) / static_cast<double>(state.iterations()));
  }
}
BENCHMARK(BM_TranslationOnOurCore)->Unit(benchmark::kMillisecond);

const board::FirmwareImage *image() {
  static board::FirmwareImage loaded;
  static bool ok = [] {
    std::string error;
    const bool done = board::FirmwareImage::load(board_test::boardImagePath(), &loaded, &error);
    if (!done) std::fprintf(stderr, "board_bench: %s\n", error.c_str());
    return done;
  }();
  return ok ? &loaded : nullptr;
}

std::string keysOf(uint32_t n) {
  static const char kDigitKeys[10] = {72, 62, 63, 64, 52, 53, 54, 42, 43, 44};
  std::string keys;
  for (char d : std::to_string(n)) keys += kDigitKeys[d - '0'];
  return keys;
}

// Bisection to "WON!".
void playGame(board_test::BoardDriver &driver) {
  uint32_t low = 0, high = 9999;
  for (int tries = 0; tries < 15; ++tries) {
    const uint32_t n = (low + high) / 2;
    driver.send(keysOf(n) + static_cast<char>(31));
    const std::string answer = driver.text();
    if (answer == "WON!") break;
    (answer == "Too Small" ? low : high) = answer == "Too Small" ? n + 1 : n - 1;
  }
}

// What a played game asks of the core and the chip, counted once: its
// instructions and its peripheral accesses (the bus trace sees the board's
// own probes of the memory controller as well).
// (every translation from the board's making on, when they can be counted),
// and, in a second game watched instruction by instruction, its loads and
// stores.
struct GameCounts {
  uint64_t instructions = 0, accesses = 0, reads = 0, translations = 0, ownTranslations = 0, countedWhole = 0;
  uint64_t loads = 0, stores = 0, multiples = 0;
};
const GameCounts &gameCounts() {
  static const GameCounts counts = [] {
    GameCounts c;
    if (image() == nullptr) return c;
    {
      const uint64_t before = translations();
      board_test::BoardDriver driver(*image());
      driver.board().chip().setTrace([&c](const chip::Access &a) {
        if (a.address < 0xFFFA0000) return;
        ++c.accesses;
        c.reads += a.write ? 0 : 1;
      });
      playGame(driver);
      driver.board().chip().setTrace(nullptr);
      c.instructions = driver.board().core().instructions();
      // The core's own translations of register-only blocks are its cost,
      // not the game's: they are left out of the floor.
      c.ownTranslations = driver.board().core().translationsOfWholeBlocks();
      c.translations = translations() - before - c.ownTranslations;
      c.countedWhole = driver.board().core().blocksCountedWhole();
    }
    board_test::BoardDriver driver(*image());
    InstructionMix mix;
    mix.attach(driver.board().core());
    playGame(driver);
    driver.board().core().setInstructionObserver(nullptr);
    c.loads = mix.loads();
    c.stores = mix.stores();
    c.multiples = mix.multiples();
    return c;
  }();
  return counts;
}

// What --coverage and --profile cost: the same game with the recorder on.
enum class Recording { Off, Coverage, Profile, EveryInstruction };

const board::CodeMap *codeMap() {
  static board::CodeMap map;
  static bool ok = [] {
    std::string error;
    const bool done = board::CodeMap::load(board_test::boardImagePath(), &map, &error);
    if (!done) std::fprintf(stderr, "board_bench: %s\n", error.c_str());
    return done;
  }();
  return ok ? &map : nullptr;
}

void playedGame(benchmark::State &state, Recording recording) {
  if (image() == nullptr ||
      ((recording == Recording::Coverage || recording == Recording::Profile) && codeMap() == nullptr)) {
    return state.SkipWithError("no board image");
  }
  double virtualSeconds = 0, instructions = 0;
  for (auto _ : state) {
    board_test::BoardDriver driver(*image());
    std::unique_ptr<board::ExecutionRecorder> recorder;
    if (recording == Recording::EveryInstruction) {
      driver.board().core().setBlockCounting(false);
    } else if (recording != Recording::Off) {
      recorder = std::make_unique<board::ExecutionRecorder>(*codeMap(), driver.board().core(),
                                                            recording == Recording::Profile);
    }
    playGame(driver);
    if (recorder) benchmark::DoNotOptimize(recorder->counts().totalInstructions);
    virtualSeconds += static_cast<double>(driver.board().now()) / chip::kSlowClockHz;
    instructions += static_cast<double>(driver.board().core().instructions());
  }
  state.counters["virtual_s_per_wall_s"] = benchmark::Counter(virtualSeconds, benchmark::Counter::kIsRate);
  state.counters["instructions_per_s"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
}

void BM_PlayedGame(benchmark::State &state) { playedGame(state, Recording::Off); }
BENCHMARK(BM_PlayedGame)->Unit(benchmark::kMillisecond)->UseRealTime();
// The same with every instruction through the hook (no block counted whole).
void BM_PlayedGameEveryInstruction(benchmark::State &state) { playedGame(state, Recording::EveryInstruction); }
BENCHMARK(BM_PlayedGameEveryInstruction)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_PlayedGameWithCoverage(benchmark::State &state) { playedGame(state, Recording::Coverage); }
BENCHMARK(BM_PlayedGameWithCoverage)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_PlayedGameWithProfile(benchmark::State &state) { playedGame(state, Recording::Profile); }
BENCHMARK(BM_PlayedGameWithProfile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The flat 2 cycles per instruction beside the ARM7TDMI's own cycle counts
// for the instructions a played game executes (flash wait states apart).
void BM_CycleTableOverAPlayedGame(benchmark::State &state) {
  if (image() == nullptr) return state.SkipWithError("no board image");
  InstructionMix mix;
  for (auto _ : state) {
    board_test::BoardDriver driver(*image());
    mix.attach(driver.board().core());
    uint32_t low = 0, high = 9999;
    for (int tries = 0; tries < 15; ++tries) {
      const uint32_t n = (low + high) / 2;
      driver.send(keysOf(n) + static_cast<char>(31));
      const std::string answer = driver.text();
      if (answer == "WON!") break;
      (answer == "Too Small" ? low : high) = answer == "Too Small" ? n + 1 : n - 1;
    }
    driver.board().core().setInstructionObserver(nullptr);
  }
  state.counters["table_cycles_per_instruction"] = mix.cyclesPerInstruction();
  state.counters["flat_figure"] = board::kCyclesPerInstruction;
  std::printf("instruction mix of a played game: %s\n", mix.summary().c_str());
}
BENCHMARK(BM_CycleTableOverAPlayedGame)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_OneKeyTap(benchmark::State &state) {
  if (image() == nullptr) return state.SkipWithError("no board image");
  board_test::BoardDriver driver(*image());
  driver.lcd();
  for (auto _ : state) {
    driver.key(35);  // backspace: same display, a whole wake, handle and sleep
    driver.lcd();
  }
}
BENCHMARK(BM_OneKeyTap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FiveMinuteSwitchOff(benchmark::State &state) {
  if (image() == nullptr) return state.SkipWithError("no board image");
  for (auto _ : state) {
    state.PauseTiming();
    board_test::BoardDriver driver(*image());
    driver.lcd();
    state.ResumeTiming();
    driver.wait(301 * 1000);
    driver.lcd();
    if (driver.board().chip().lcdOn()) state.SkipWithError("the board did not switch off");
  }
}
BENCHMARK(BM_FiveMinuteSwitchOff)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DifferentialScripts(benchmark::State &state) {
  if (image() == nullptr) return state.SkipWithError("no board image");
  const unsigned threads = std::max(1u, std::min(std::thread::hardware_concurrency(), 6u));
  unsigned scripts = 0;
  for (auto _ : state) {
    const board_test::DifferentialResult result = board_test::RunDifferentialScripts(*image(), 10000, threads);
    scripts += result.scripts;
    if (!result.failures.empty()) {
      std::fprintf(stderr, "%s\n", result.failures.front().c_str());
      state.SkipWithError("a script showed a different display");
    }
  }
  state.counters["scripts_per_s"] = benchmark::Counter(scripts, benchmark::Counter::kIsRate);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_DifferentialScripts)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();  // the work is on worker threads

void BM_SnapshotSave(benchmark::State &state) {
  if (image() == nullptr) return state.SkipWithError("no board image");
  board_test::BoardDriver driver(*image());
  driver.lcd();
  std::size_t size = 0;
  for (auto _ : state) size = driver.board().saveState().size();
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_SnapshotSave)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SnapshotRestore(benchmark::State &state) {
  if (image() == nullptr) return state.SkipWithError("no board image");
  board_test::BoardDriver driver(*image());
  driver.lcd();
  const std::vector<uint8_t> snapshot = driver.board().saveState();
  std::string error;
  for (auto _ : state) {
    if (!driver.board().restoreState(snapshot, &error)) return state.SkipWithError(error.c_str());
  }
}
BENCHMARK(BM_SnapshotRestore)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Ten minutes of virtual time under the debugger: a key every two seconds,
// each run to the next key's time one continue of its own (so the
// session's past is 300 runs long). Then, per iteration, one more key and
// continue, and the step back from where it stopped: a restore and a run
// of the past over the whole continue (the worst case: a step back right
// after a step restores without running).
void BM_ReverseStepAfterTenMinutes(benchmark::State &state) {
  if (image() == nullptr) return state.SkipWithError("no board image");
  board::Board board(*image(), board::BoardConfig{});
  board.powerUp();
  gdb::BoardTarget target(board, board::KeyTiming{});
  static const unsigned kKeys[] = {42, 41, 31, 35, 21, 62, 31, 11};
  unsigned keys = 0;
  auto session = [&] {
    target.tapKey(kKeys[keys % std::size(kKeys)]);
    const uint64_t until = board::ticksFromMs(2000ull * ++keys);
    target.run(gdb::RunMode::Continue, [&] { return board.now() >= until; });
  };
  while (keys < 300) session();
  if (board.faulted()) return state.SkipWithError("the board faulted");
  for (auto _ : state) {
    state.PauseTiming();
    session();
    state.ResumeTiming();
    const gdb::StopEvent back = target.reverse(gdb::RunMode::Step);
    if (back.historyBegin) return state.SkipWithError("no history to go back in");
  }
  state.counters["virtual_s"] = static_cast<double>(board.now()) / chip::kSlowClockHz;
}
BENCHMARK(BM_ReverseStepAfterTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

// Per peripheral access, the board's polling loop beside bare Unicorn's;
// and the played game beside its floor: each of its instructions at the
// bare register loop's cost, and on top of that what bare Unicorn adds for
// each peripheral access (a polling turn less its three instructions), for
// each memory load and store (likewise; a load or store multiple counted
// as one access, half of them as loads), for each block it translated, and
// once for the new engine (the game makes a board).
void printPollingAndFloor(const RatioReporter &report) {
  const double boardRun = report.seconds("BM_PollingLoopOnTheBoard/real_time");
  const double bareRun = report.seconds("BM_PollingLoopOnBareUnicorn");
  const double loopRun = report.seconds("BM_LoopOnBareUnicorn");
  const double game = report.seconds("BM_PlayedGame/real_time");
  if (boardRun <= 0 || bareRun <= 0) return;
  const double boardAccess = boardRun / report.counter("BM_PollingLoopOnTheBoard/real_time", "accesses");
  const double bareAccess = bareRun / kPollCount;
  std::printf("peripheral access in a polling loop: %.1f ns on the board, %.1f ns on bare Unicorn (least MMIO callback)\n",
              boardAccess * 1e9, bareAccess * 1e9);
  std::printf("ratio polling loop on the board / on bare Unicorn (time per access): %.2f\n", boardAccess / bareAccess);
  const double bareBlock = report.seconds("BM_TranslationOnBareUnicorn") / kChainBlocks;
  const double ourBlock = report.seconds("BM_TranslationOnOurCore") / kChainBlocks;
  if (bareBlock > 0 && ourBlock > 0) {
    std::printf("translating a block of five instructions: %.2f us on our core, %.2f us on bare Unicorn\n", ourBlock * 1e6,
                bareBlock * 1e6);
    std::printf("ratio translation on our core / on bare Unicorn (time per block): %.2f\n", ourBlock / bareBlock);
  }
  const GameCounts &counts = gameCounts();
  const double loadRun = report.seconds("BM_LoadLoopOnBareUnicorn"), storeRun = report.seconds("BM_StoreLoopOnBareUnicorn");
  if (loopRun <= 0 || game <= 0 || counts.instructions == 0 || loadRun <= 0 || storeRun <= 0 || bareBlock <= 0) return;
  const double perInstruction = loopRun / static_cast<double>(1 + 4ull * kLoopCount);
  const double turn = 3 * perInstruction;
  const double perAccess = std::max(0.0, bareAccess - turn);
  const double perLoad = std::max(0.0, loadRun / kMemoryCount - turn), perStore = std::max(0.0, storeRun / kMemoryCount - turn);
  const uint64_t writes = counts.accesses - counts.reads;
  const double loads = static_cast<double>(counts.loads > counts.reads ? counts.loads - counts.reads : 0);
  const double stores = static_cast<double>(counts.stores > writes ? counts.stores - writes : 0);
  const double multiples = static_cast<double>(counts.multiples);
  const double instructionsPart = static_cast<double>(counts.instructions) * perInstruction;
  const double accessesPart = static_cast<double>(counts.accesses) * perAccess;
  const double memoryPart = loads * perLoad + stores * perStore + multiples * (perLoad + perStore) / 2;
  const double translationPart = static_cast<double>(counts.translations) * bareBlock;
  const double engine = std::max(0.0, report.seconds("BM_EngineOnBareUnicorn"));
  const double floor = engine + instructionsPart + accessesPart + memoryPart + translationPart;
  std::printf("played game: %llu instructions, %llu peripheral accesses, %.0f memory loads and %.0f stores (%.0f "
              "multiple), %llu translations%s; %llu register-only blocks counted whole, from %llu translations of "
              "the core's own\n",
              static_cast<unsigned long long>(counts.instructions), static_cast<unsigned long long>(counts.accesses), loads,
              stores, multiples, static_cast<unsigned long long>(counts.translations),
              kCountsTranslations ? "" : " (not counted with this Unicorn: left out of the floor)",
              static_cast<unsigned long long>(counts.countedWhole),
              static_cast<unsigned long long>(counts.ownTranslations));
  std::printf("its floor on bare Unicorn: %.1f ms (a new engine %.1f, instructions %.1f, peripheral accesses %.1f, "
              "memory accesses %.1f, translations %.1f); the game %.1f ms\n",
              floor * 1e3, engine * 1e3, instructionsPart * 1e3, accessesPart * 1e3, memoryPart * 1e3,
              translationPart * 1e3, game * 1e3);
  std::printf("ratio played game / its floor on bare Unicorn (time): %.2f\n", game / floor);
}

}  // namespace

int main(int argc, char **argv) {
  return RunBenchmarksWithRatios(argc, argv, [](const RatioReporter &report) {
    report.printRatio("loop on our core / on bare Unicorn", "BM_LoopOnOurCore", "BM_LoopOnBareUnicorn");
    report.printRatio("loop on our core, every instruction through the hook / on bare Unicorn",
                      "BM_LoopOnOurCoreEveryInstruction", "BM_LoopOnBareUnicorn");
    printPollingAndFloor(report);
    report.printRatio("five-minute switch-off / one key tap", "BM_FiveMinuteSwitchOff", "BM_OneKeyTap");
    report.printRatio("played game / with every instruction through the hook", "BM_PlayedGame",
                      "BM_PlayedGameEveryInstruction");
    report.printRatio("played game with coverage / without (limit 2)", "BM_PlayedGameWithCoverage", "BM_PlayedGame");
    report.printRatio("played game with a profile / without", "BM_PlayedGameWithProfile", "BM_PlayedGame");
    report.printRatio("snapshot save / one key tap", "BM_SnapshotSave", "BM_OneKeyTap");
    report.printRatio("snapshot restore / one key tap", "BM_SnapshotRestore", "BM_OneKeyTap");
    const double back = report.seconds("BM_ReverseStepAfterTenMinutes/iterations:50/real_time");
    if (back > 0) std::printf("ratio reverse step after ten minutes / its 50 ms limit: %.3f\n", back / 0.050);
  });
}
