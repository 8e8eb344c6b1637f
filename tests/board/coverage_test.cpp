// Coverage and profiles of images on the board: a probe image whose every
// line says what it should count (tests/coverage_probe/probe.S), and the
// real image checked with the tools that read the files (lcov, genhtml,
// callgrind_annotate, the toolchain's addr2line).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "board.h"
#include "board_fixture.h"
#include "code_map.h"
#include "elf_sections.h"
#include "execution_recorder.h"
#include "read_file.h"
#include "run_reports.h"

#if defined(__has_feature)
// Asked inside its own #if because a compiler without __has_feature could not parse the call, even
// behind a defined() test in the same expression.
#define TALLIX_CLANG_ASAN __has_feature(address_sanitizer)
#else
#define TALLIX_CLANG_ASAN 0
#endif

namespace {

namespace fs = std::filesystem;

// Each damaged copy of the real image costs a parse of 170 KB: ten times
// dearer under the address sanitizer, which also runs the probe's in full.
#if defined(__SANITIZE_ADDRESS__) || TALLIX_CLANG_ASAN
constexpr uint32_t kDamagedRealBytes = 24;
// Read by the bench test, which leaves out its two-board pass when this is set.
constexpr bool kUnderSanitizer = true;
#else
// Three sections times three byte values: 96 bytes give up to 864 damaged copies of the real
// image, 24 give up to 216.
constexpr uint32_t kDamagedRealBytes = 96;
constexpr bool kUnderSanitizer = false;
#endif
using board::CodeMap;
using board::ExecutionCounts;
using board::ExecutionRecorder;
using reports::LcovSource;
using reports::LcovTrace;

// Output and exit status of a shell command.
std::pair<int, std::string> shell(const std::string &command) {
  // Standard error is folded into the output so that a test can search the messages and print them
  // on failure. The redirection is added at the end, so in a command of several parts it would
  // cover the last one only. The pipe is read to its end before pclose waits for the status. The
  // status is -1 when the pipe could not be opened or the command did not exit by itself, for
  // instance when a signal killed it.
  std::string output;
  FILE *pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::array<char, 4096> buffer{};
  for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// A directory of its own for one test, removed with everything in it when the object goes out of
// scope, also when an ASSERT leaves the test early. Streams writing into it are closed in inner
// blocks before another program reads the files.
class TempDir {
 public:
  TempDir() {
    std::string name = (fs::temp_directory_path() / "tallix-coverage-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so name holds the real path
    // afterwards. On failure the path stays empty and the destructor removes nothing.
    m_path = ::mkdtemp(name.data()) != nullptr ? name : std::string{};
  }
  ~TempDir() {
    // The overload with an error code does not throw on a file system error, which matters in a
    // destructor.
    std::error_code ignored;
    if (!m_path.empty()) fs::remove_all(m_path, ignored);
  }
  // Joins only, nothing is created. An empty name gives the directory itself with a trailing
  // slash, as the test that lists the written files uses it.
  std::string file(const std::string &name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Line numbers of the probe's "mark:NAME" comments.
std::map<std::string, uint32_t> probeMarks() {
  // Lines count from 1, as in the debug information. The first mark on a line is taken, and a name
  // used twice keeps its last line, so a duplicate makes the map smaller and fails the check on
  // its size. A source that cannot be opened gives an empty map.
  std::map<std::string, uint32_t> marks;
  std::ifstream in(TALLIX_COVERAGE_PROBE_SOURCE);
  std::string text;
  const std::regex mark("@ mark:([a-z-]+)");
  for (uint32_t line = 1; std::getline(in, text); ++line) {
    std::smatch m;
    if (std::regex_search(text, m, mark)) marks[m[1]] = line;
  }
  return marks;
}

// The probe run from its reset to the undefined instruction that ends it.
struct ProbeRun {
  // Map and counts go together: the reports are built from both, and the counts mean nothing
  // against another image's map.
  board::FirmwareImage image;
  CodeMap map;
  ExecutionCounts counts;
  board::PowerStats stats;
  bool faulted = false;
};

// Runs the probe on a fresh board. With profile false only coverage is recorded, with true the
// calls and costs as well. A failed load is reported but does not stop the function, so callers
// check what they get back.
ProbeRun runProbe(bool profile) {
  ProbeRun run;
  std::string error;
  EXPECT_TRUE(board::FirmwareImage::load(TALLIX_COVERAGE_PROBE, &run.image, &error)) << error;
  EXPECT_TRUE(CodeMap::load(TALLIX_COVERAGE_PROBE, &run.map, &error)) << error;
  board::Board board(run.image, board::BoardConfig{});
  // Attached before powerUp so that the very first instruction is counted. The tests compare the
  // recorder's totals with the board's own count for equality, and a later start would leave them
  // short.
  ExecutionRecorder recorder(run.map, board.core(), profile);
  board.powerUp();
  // Emulated time, ample for a run of a few dozen instructions. The undefined instruction ends the
  // run, and a caller checks faulted to know that it got there.
  board.runFor(board::ticksFromMs(5));
  run.faulted = board.faulted();
  run.stats = board.powerStats();
  run.counts = recorder.counts();
  return run;
}

// Finds the probe by its canonical path, the form in which the trace must name it. The result
// points into the trace and is valid only as long as that is, and it is null when the source is
// missing.
const LcovSource *probeSource(const LcovTrace &trace) {
  const auto it = trace.sources.find(fs::canonical(TALLIX_COVERAGE_PROBE_SOURCE).string());
  return it != trace.sources.end() ? &it->second : nullptr;
}

TEST(Coverage, ProbeLinesFunctionsAndBranchesAsWritten) {
  const std::map<std::string, uint32_t> marks = probeMarks();
  // Nineteen of the marks are looked up by name below, 17 with a count and 2 as excluded. A mark
  // added to or dropped from the probe fails here first.
  ASSERT_EQ(marks.size(), 20u) << "the probe's marks";
  // The same expectations hold for both modes: recording calls and costs must not change the
  // coverage.
  for (const bool profile : {false, true}) {
    SCOPED_TRACE(profile ? "profile on" : "coverage alone");
    const ProbeRun run = runProbe(profile);
    ASSERT_TRUE(run.faulted) << "the run ends on the undefined instruction";
    const LcovTrace trace = board::BuildLcovTrace(run.map, run.counts, "probe");
    const LcovSource *source = probeSource(trace);
    ASSERT_NE(source, nullptr) << "SF names the probe's source by its full path";
    // Executions of each marked line. The ARM loop goes round three times and the Thumb loop
    // twice, so the lines of their bodies and branches count 3 and 2. The lines with 0 are known
    // code that never ran, and they must be present in the trace, not left out.
    const std::map<std::string, uint64_t> lines = {
        {"reset", 1},     {"stack", 1},         {"count", 1},           {"arm-loop", 3},
        {"arm-loop-branch", 3}, {"compare", 1}, {"arm-never-branch", 1}, {"call-address", 1},
        {"call-link", 1}, {"call", 1},          {"never", 0},           {"thumb-count", 1},
        {"thumb-loop", 2}, {"thumb-loop-branch", 2}, {"thumb-return", 1}, {"unused", 0},
        {"unused-branch", 0}};
    for (const auto &[name, count] : lines) {
      const auto da = source->lines.find(marks.at(name));
      ASSERT_NE(da, source->lines.end()) << name << " has a DA record";
      EXPECT_EQ(da->second, count) << "DA of " << name << " (line " << marks.at(name) << ")";
    }
    // Branch 0 is taken, 1 not taken; "-" (no value) when the branch never ran.
    using Branch = std::pair<std::optional<uint64_t>, std::optional<uint64_t>>;
    // Taken and not taken add up to the branch's line count: the ARM loop's branch runs 3 times,
    // jumps back twice and falls through once, hence {2, 1}. A branch that ran but never jumped
    // has a real 0, which differs from having no value.
    const std::map<std::string, Branch> branches = {{"arm-loop-branch", {2, 1}},
                                                    {"arm-never-branch", {0, 1}},
                                                    {"thumb-loop-branch", {1, 1}},
                                                    {"unused-branch", {std::nullopt, std::nullopt}}};
    for (const auto &[name, expected] : branches) {
      const uint32_t line = marks.at(name);
      // The key is line, block and branch number. Presence is checked first, so that a missing
      // record is named before at() throws on it.
      EXPECT_EQ(source->branches.count({line, 0, 0}), 1u) << name;
      EXPECT_EQ(source->branches.count({line, 0, 1}), 1u) << name;
      EXPECT_EQ(source->branches.at({line, 0, 0}), expected.first) << "taken: " << name;
      EXPECT_EQ(source->branches.at({line, 0, 1}), expected.second) << "not taken: " << name;
    }
    // Two records for each of the four conditional branches, eight in all. Calls and returns must
    // add none.
    EXPECT_EQ(source->branches.size(), 2 * branches.size()) << "no branch records for other instructions";
    const std::map<std::string, uint64_t> functions = {
        {"probeReset", 1}, {"probeStart", 1}, {"thumbCount", 1}, {"unusedFunction", 0}};
    // Compares the whole map, so a function too many, such as the excluded one, fails as well as a
    // wrong count.
    EXPECT_EQ(source->functionCounts, functions);
    EXPECT_EQ(source->functionLines.at("thumbCount"), marks.at("thumb-count"));
    EXPECT_EQ(source->functionLines.at("unusedFunction"), marks.at("unused"));
    // Marked as never running: no line, function or branch record at all.
    for (const char *name : {"excluded", "unused-excluded"}) {
      EXPECT_EQ(source->lines.count(marks.at(name)), 0u) << name;
    }
    EXPECT_EQ(source->functionLines.count("excludedFunction"), 0u);
    EXPECT_EQ(trace.excludedLines, 5u) << "the excluded function's four lines and one line of another";
    // Ties the trace to the board's own instruction counter: an instruction without a line, or one
    // that ran on an excluded line, would leave the sum short.
    uint64_t sum = 0;
    for (const auto &[line, count] : source->lines) sum += count;
    EXPECT_EQ(sum, run.stats.instructions) << "every instruction the board ran is on a line";
  }
}

// Writes a trace, reads it back and merges the original into the copy. Each count must then be
// exactly double, so a value lost or altered on the way through the text shows up too: the ARM
// loop's 3 becomes 6.
TEST(Coverage, TracefileReadBackAndTwoRunsMergedGiveTheSum) {
  const ProbeRun run = runProbe(false);
  const LcovTrace one = board::BuildLcovTrace(run.map, run.counts, "probe");
  std::stringstream text;
  reports::WriteLcovTrace(one, text);
  LcovTrace read;
  std::string error;
  ASSERT_TRUE(reports::ReadLcovTrace(text, &read, &error)) << error;
  EXPECT_EQ(read.sources.size(), one.sources.size());
  LcovTrace merged = read;
  reports::MergeLcovTrace(&merged, one);
  const LcovSource *a = probeSource(one), *m = probeSource(merged);
  ASSERT_TRUE(a != nullptr && m != nullptr);
  ASSERT_EQ(m->lines.size(), a->lines.size());
  for (const auto &[line, count] : a->lines) EXPECT_EQ(m->lines.at(line), 2 * count) << "line " << line;
  for (const auto &[name, count] : a->functionCounts) EXPECT_EQ(m->functionCounts.at(name), 2 * count) << name;
  for (const auto &[key, taken] : a->branches) {
    // Asks whether there is a value, not whether it is nonzero: a branch with 0 taken comes here
    // and stays 0 after the merge.
    if (taken) {
      EXPECT_EQ(m->branches.at(key), 2 * *taken);
    } else {
      EXPECT_EQ(m->branches.at(key), std::nullopt) << "a branch that never ran stays \"-\"";
    }
  }
}

TEST(Coverage, DamagedTracefilesAreRefusedWithTheLine) {
  // One fault in each text: a count before any source file, a line that is not a number, a branch
  // record one field short, a function without a name, and an unknown record. The error has to
  // name the line of the fault, counted from 1.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DA:3,1\n", "line 1"},
      {"SF:/a.c\nDA:x,1\n", "line 2"},
      {"SF:/a.c\nBRDA:1,0,0\n", "line 2"},
      {"SF:/a.c\nFN:12\n", "line 2"},
      {"SF:/a.c\nWHAT:1\n", "line 2"},
  };
  for (const auto &[text, where] : cases) {
    std::istringstream in(text);
    LcovTrace trace;
    std::string error;
    EXPECT_FALSE(reports::ReadLcovTrace(in, &trace, &error)) << text;
    EXPECT_NE(error.find(where), std::string::npos) << error;
  }
}

TEST(Profile, ProfilesNotWrittenHereAreRefusedWithTheLine) {
  const std::string header = "version: 1\npositions: instr line\nevents: Instructions Cycles\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "no events line"},
      {"events: Ir\n", "line 1"},
      {"positions: line\nevents: Instructions Cycles\n", "line 1"},
      {header + "0x100 4 1 2\n", "line 4"},
      {header + "fl=a.c\nfn=f\n0x100 4 1\n", "line 6"},
      {header + "fl=a.c\nfn=f\ncalls=x 0x100 3\n", "line 6"},
      {header + "fl=a.c\nfn=f\njump=1 0x100\n", "line 6"},
  };
  for (const auto &[text, where] : cases) {
    std::istringstream in(text);
    reports::CallgrindProfile profile;
    std::string error;
    EXPECT_FALSE(reports::ReadCallgrindProfile(in, &profile, &error)) << text;
    EXPECT_NE(error.find(where), std::string::npos) << text << ": " << error;
  }
}

// The probe makes a single call, so the call graph can be checked in full: one caller, one callee,
// one call site.
TEST(Profile, ProbeCallsAndTotalsMatchThePowerReport) {
  const ProbeRun run = runProbe(true);
  EXPECT_EQ(run.counts.totalInstructions, run.stats.instructions);
  EXPECT_EQ(run.counts.totalCycles, run.stats.cycles);
  const reports::CallgrindProfile profile = board::BuildCallgrindProfile(run.map, run.counts, "probe");
  const std::string file = fs::canonical(TALLIX_COVERAGE_PROBE_SOURCE).string();
  const auto caller = profile.functions.find({file, "probeStart"});
  ASSERT_NE(caller, profile.functions.end());
  ASSERT_EQ(caller->second.calls.size(), 1u) << "probeStart calls thumbCount and nothing else";
  const auto &[key, call] = *caller->second.calls.begin();
  EXPECT_EQ(key.second.name, "thumbCount");
  EXPECT_EQ(call.count, 1u);
  // One movs, two rounds of subs and bne, one bx: 1 + 4 + 1 = 6, the same as the sum of the Thumb
  // line counts in the coverage test.
  EXPECT_EQ(call.inclusive.instructions, 6u) << "movs, subs, bne, subs, bne, bx";
  // The call belongs to the line of the branch itself, not to the lines before it that load the
  // address and set the link register.
  EXPECT_EQ(key.first.line, probeMarks().at("call"));
  // Own costs only. Adding the inclusive costs of calls would count the callee's instructions a
  // second time.
  uint64_t self = 0;
  for (const auto &[k, f] : profile.functions) {
    for (const auto &[pos, cost] : f.self) self += cost.instructions;
  }
  EXPECT_EQ(self, run.stats.instructions);
}

// The line table against the toolchain's own reader, at every instruction
// of the real image that has a line.
TEST(Coverage, RealImageLineTableAgreesWithAddr2line) {
  CodeMap map;
  std::string error;
  ASSERT_TRUE(board_test::boardImagePresent());
  ASSERT_TRUE(CodeMap::load(board_test::boardImagePath(), &map, &error)) << error;
  // The first address of each range in the line table. Ranges that do not begin on code are left
  // out.
  std::vector<uint32_t> addresses;
  for (const board::LineRange &r : map.lines()) {
    if (map.isCode(r.begin)) addresses.push_back(r.begin);
  }
  // Keeps the comparison from passing on a nearly empty table.
  ASSERT_GT(addresses.size(), 500u);
  TempDir dir;
  {
    // The inner block closes the list, and so flushes it, before addr2line reads it.
    std::ofstream list(dir.file("addresses"));
    for (uint32_t a : addresses) list << std::hex << "0x" << a << "\n";
  }
  // Without addresses on its command line addr2line reads them from standard input and answers one
  // line for each in the same order, so answer i belongs to address i.
  const auto [status, output] =
      shell(std::string(TALLIX_ADDR2LINE) + " -e " + board_test::boardImagePath() + " < " + dir.file("addresses"));
  ASSERT_EQ(status, 0) << output;
  std::istringstream lines(output);
  std::string text;
  size_t i = 0, compared = 0;
  for (; std::getline(lines, text) && i < addresses.size(); ++i) {
    const board::LineRange *r = map.lineAt(addresses[i]);
    ASSERT_NE(r, nullptr);
    // addr2line: "path:line" or "path:line (discriminator n)".
    const size_t colon = text.rfind(':', text.find(" (") == std::string::npos ? std::string::npos : text.find(" ("));
    // For "a.cpp:12 (discriminator 3)" the search for the colon starts at the " (" and goes
    // backwards, so the path is "a.cpp", and stoul reads 12 and stops at the space.
    const std::string path = text.substr(0, colon);
    const uint32_t line = static_cast<uint32_t>(std::stoul(text.substr(colon + 1)));
    // Only the file names are compared, so directories spelled differently do not count as a
    // difference. The line numbers must be equal.
    EXPECT_EQ(fs::path(map.files()[r->file]).filename(), fs::path(path).filename()) << std::hex << addresses[i];
    EXPECT_EQ(r->line, line) << std::hex << addresses[i] << ": " << text;
    ++compared;
  }
  // Fails when addr2line gave fewer answers than there were addresses, since the loop ends quietly
  // at the end of its output.
  EXPECT_EQ(compared, addresses.size());
}

// A damaged line table or unit header gives a message or a smaller table,
// never a crash or a hang: bytes of the debug sections overwritten in turn,
// all of the probe's (the assembler's version 5 tables) and the first of the
// real image's (the compiler's version 3 tables).
TEST(Coverage, DamagedDebugInformationIsRefusedOrReadSafely) {
  // The limit on bytes applies to each section separately. UINT32_MAX amounts to the whole
  // section, as the loop takes the smaller of the two.
  struct Case {
    std::string image;
    uint32_t bytesPerSection;
  };
  const Case cases[] = {{TALLIX_COVERAGE_PROBE, UINT32_MAX}, {board_test::boardImagePath(), kDamagedRealBytes}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.image);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(board::ReadWholeFile(c.image, &bytes));
    board::ElfFile elf;
    std::string error;
    // The undamaged file is parsed once to find where each section lies. Every damaged copy starts
    // again from these bytes, so exactly one byte is overwritten at a time.
    ASSERT_TRUE(board::ElfFile::parse(bytes, &elf, &error)) << error;
    for (const char *name : {".debug_line", ".debug_info", ".debug_abbrev"}) {
      const board::ElfSection *section = elf.section(name);
      ASSERT_NE(section, nullptr) << name;
      unsigned refused = 0;
      for (uint32_t at = 0; at < std::min(section->size, c.bytesPerSection); ++at) {
        // In a LEB128 number, which these sections use widely, a byte with its high bit set says
        // that another follows. So 0xFF and 0x80 can run a number on into its neighbours, while
        // 0x00 ends it early.
        for (const uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x80}}) {
          std::vector<uint8_t> damaged = bytes;
          damaged[section->offset + at] = value;
          board::ElfFile file;
          board::LineTable table;
          // This must still succeed: the damage lies inside a debug section, and the file header
          // and section table are untouched.
          ASSERT_TRUE(board::ElfFile::parse(std::move(damaged), &file, &error)) << error;
          // Both outcomes are accepted, as a changed byte may just give a different table. A
          // refusal has to come with a message that speaks of the lines.
          if (!board::LineTable::read(file, &table, &error)) {
            ++refused;
            EXPECT_NE(error.find("line"), std::string::npos) << error;
          }
        }
      }
      // Asked of the line section alone. Damage in the other two need not lead to a refusal.
      if (std::string(name) == ".debug_line") {
        EXPECT_GT(refused, 0u) << "a broken header is noticed";
      }
    }
    // Whole files cut short: nothing at all, one byte less than the 52 of a 32-bit ELF header, and
    // the first half. Unlike a damaged byte, each of these must be refused.
    for (const size_t cut : {size_t{0}, size_t{51}, bytes.size() / 2}) {
      CodeMap map;
      EXPECT_FALSE(CodeMap::fromElf(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)),
                                    c.image, &map, &error))
          << "cut at " << cut;
    }
  }
}

// Bisection to "WON!" on the real image, with the recorder on.
struct PlayedGame {
  // The instructions and cycles in stats cover the recorded part only. The other figures are the
  // board's as they stood at the end of the game.
  CodeMap map;
  ExecutionCounts counts;
  board::PowerStats stats;
};

// Plays by the answers on the display, so it needs no knowledge of the target number. Without an
// image it reports the failure and returns a game with empty counts.
PlayedGame playGame(bool profile) {
  PlayedGame game;
  std::string error;
  EXPECT_TRUE(CodeMap::load(board_test::boardImagePath(), &game.map, &error)) << error;
  const board::FirmwareImage *image = board_test::RealImage();
  EXPECT_NE(image, nullptr);
  if (image == nullptr) return game;
  board_test::BoardDriver driver(*image);
  // The recorder starts on a board the driver already holds. The power figures are read straight
  // after, with no run in between, so that their difference and the recorder's counts cover the
  // same instructions.
  ExecutionRecorder recorder(game.map, driver.board().core(), profile);
  const board::PowerStats before = driver.board().powerStats();
  // Key codes indexed by digit: the 1 is key 62, the 0 is key 72.
  static const char kDigitKeys[10] = {72, 62, 63, 64, 52, 53, 54, 42, 43, 44};
  uint32_t low = 0, high = 9999;
  // Enough for all 10000 numbers: each guess halves the range, and 14 halvings cover 16384.
  for (int tries = 0; tries < 15; ++tries) {
    // The first guess is 4999. "Too Small" moves low to 5000 and makes the next guess 7499, and
    // other answers short of winning move high to 4998.
    const uint32_t n = (low + high) / 2;
    std::string keys;
    for (char d : std::to_string(n)) keys += kDigitKeys[d - '0'];
    // Key 31 after the digits submits the guess. It travels as a character, since send takes the
    // key codes as a string.
    EXPECT_TRUE(driver.send(keys + static_cast<char>(31)));
    const std::string answer = driver.text();
    if (answer == "WON!") break;
    (answer == "Too Small" ? low : high) = answer == "Too Small" ? n + 1 : n - 1;
  }
  game.stats = driver.board().powerStats();
  game.stats.instructions -= before.instructions;  // what the recorder saw: from its start
  game.stats.cycles -= before.cycles;
  game.counts = recorder.counts();
  return game;
}

// Checks the tracefile with the tools it is meant for: lcov must arrive at the same totals as the
// summary here, and genhtml must be able to build its pages from it.
TEST(Coverage, RealImageTracefileReadByLcovAndGenhtml) {
  const PlayedGame game = playGame(false);
  const LcovTrace trace = board::BuildLcovTrace(game.map, game.counts, "game");
  const reports::LcovTotals totals = reports::SummarizeLcovTrace(trace);
  EXPECT_GT(totals.linesHit, totals.lines / 2) << "a played game runs most of the image";
  TempDir dir;
  {
    std::ofstream out(dir.file("game.info"));
    reports::WriteLcovTrace(trace, out);
  }
  // Branch figures have to be switched on explicitly for the summary to include them.
  const auto [status, output] = shell("lcov --summary --rc lcov_branch_coverage=1 " + dir.file("game.info"));
  ASSERT_EQ(status, 0) << output;
  std::ostringstream lines;
  // Rebuilds the wording of lcov's summary, as in "(12 of 34 lines)", so that both the hit count
  // and the total must agree.
  lines << "(" << totals.linesHit << " of " << totals.lines << " lines)";
  EXPECT_NE(output.find(lines.str()), std::string::npos) << output;
  std::ostringstream branches;
  branches << "(" << totals.branchesHit << " of " << totals.branches << " branches)";
  EXPECT_NE(output.find(branches.str()), std::string::npos) << output;
  const auto [htmlStatus, htmlOutput] =
      shell("genhtml --quiet --branch-coverage --output-directory " + dir.file("html") + " " + dir.file("game.info"));
  ASSERT_EQ(htmlStatus, 0) << htmlOutput;
  EXPECT_TRUE(fs::is_regular_file(dir.file("html/index.html")));
}

TEST(Profile, PlayedGameAgreesWithThePowerReportAndCallgrindAnnotateReadsIt) {
  const PlayedGame game = playGame(true);
  EXPECT_EQ(game.counts.totalInstructions, game.stats.instructions);
  const reports::CallgrindProfile profile = board::BuildCallgrindProfile(game.map, game.counts, "game");
  EXPECT_EQ(profile.totals.instructions, game.stats.instructions);
  EXPECT_EQ(profile.totals.cycles, game.stats.cycles);
  EXPECT_GT(game.stats.cycles, 2 * game.stats.instructions) << "flash wait states cost cycles of their own";
  // Every instruction counts once under the roots (the reset's and the
  // interrupts'): a call's inclusive cost leaves out the interrupts taken
  // during it, which are roots of their own.
  std::set<std::pair<std::string, std::string>> callees;
  // Everything called from somewhere. A function missing from this set has no recorded caller and
  // counts as a root below.
  for (const auto &[key, f] : profile.functions) {
    for (const auto &[k, call] : f.calls) callees.insert({k.second.file, k.second.name});
  }
  // A root's own cost plus the inclusive cost of its calls covers all that ran beneath it.
  // Functions with callers are skipped, being contained in those inclusive costs already.
  uint64_t underRoots = 0;
  std::vector<std::string> roots;
  for (const auto &[key, f] : profile.functions) {
    if (callees.count(key) != 0) continue;
    roots.push_back(key.second);
    for (const auto &[pos, cost] : f.self) underRoots += cost.instructions;
    for (const auto &[k, call] : f.calls) underRoots += call.inclusive.instructions;
  }
  EXPECT_EQ(underRoots, profile.totals.instructions) << testing::PrintToString(roots);
  // The interrupt handler must be a root. If it were booked as a call from whatever it
  // interrupted, that function's inclusive cost would grow with it.
  EXPECT_NE(std::find(roots.begin(), roots.end(), "irqHandler"), roots.end()) << testing::PrintToString(roots);
  TempDir dir;
  {
    std::ofstream out(dir.file("game.callgrind"));
    reports::WriteCallgrindProfile(profile, out);
  }
  // The file must read back with the same totals and number of functions, before the external tool
  // is tried on it.
  std::ifstream back(dir.file("game.callgrind"));
  reports::CallgrindProfile read;
  std::string error;
  ASSERT_TRUE(reports::ReadCallgrindProfile(back, &read, &error)) << error;
  EXPECT_EQ(read.totals.instructions, profile.totals.instructions);
  EXPECT_EQ(read.functions.size(), profile.functions.size());
  const auto [status, output] = shell("callgrind_annotate --inclusive=yes --tree=caller " + dir.file("game.callgrind"));
  ASSERT_EQ(status, 0) << output;
  // A zero exit status is not enough: the tool's complaints about the data are looked for in its
  // output.
  EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
  // A function's block: its callers ("<" lines), then the function ("*").
  // Code inlined from other files shows as blocks of its own (fi=), without
  // callers: one block of the name must have them.
  std::vector<std::string> lines;
  std::istringstream text(output);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  // Names as they appear demangled, with their parameter types, which the match on the end of the
  // line needs.
  for (const std::string name : {"KeyPress(int)", "DispChars(char const*, int, bool)"}) {
    bool found = false, called = false;
    // Starts at 1 because the line before is looked at for a caller.
    for (size_t i = 1; i < lines.size(); ++i) {
      const size_t star = lines[i].find("*  ");
      // The line must end in a colon and the name: for "KeyPress(int)", 13 characters, the last 14
      // are compared. The length is tested first, since the subtraction would wrap round on a
      // shorter line.
      if (star == std::string::npos || lines[i].size() < name.size() + 1 ||
          lines[i].compare(lines[i].size() - name.size() - 1, std::string::npos, ":" + name) != 0) {
        continue;
      }
      found = true;
      called = called || lines[i - 1].find("< ") != std::string::npos;
    }
    EXPECT_TRUE(found) << name << "\n" << output;
    EXPECT_TRUE(called) << name << " is shown with its callers\n" << output;
  }
}

// tallix-board --coverage and --profile, as a user runs them: the files
// written at exit, their totals those of the power report.
TEST(Coverage, BoardProgramWritesBothFilesAtExit) {
  // The coverage file's name contains the process id, which the test cannot know beforehand, so it
  // is found by listing the directory.
  TempDir dir;
  const std::string image = board_test::boardImagePath();
  const auto [status, output] = shell(std::string(TALLIX_BOARD_PROGRAM) + " --no-state --run 1500 --coverage " +
                                      dir.file("run-%p.info") + " --profile " + dir.file("run.callgrind") +
                                      " --power-report " + dir.file("power.json") + " " + image);
  ASSERT_EQ(status, 0) << output;
  std::vector<std::string> infos;
  for (const auto &entry : fs::directory_iterator(dir.file(""))) {
    if (entry.path().extension() == ".info") infos.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_TRUE(std::regex_match(infos[0], std::regex("run-[0-9]+\\.info"))) << infos[0] << ": %p is the process id";
  std::ifstream profileIn(dir.file("run.callgrind"));
  reports::CallgrindProfile profile;
  std::string error;
  ASSERT_TRUE(reports::ReadCallgrindProfile(profileIn, &profile, &error)) << error;
  std::ifstream json(dir.file("power.json"));
  std::ostringstream powerText;
  powerText << json.rdbuf();
  const std::string power = powerText.str();
  std::smatch m;
  // Takes the first "instructions" in the report. The figures are compared as text, so no digit is
  // lost in a conversion.
  ASSERT_TRUE(std::regex_search(power, m, std::regex("\"instructions\": *([0-9]+)"))) << power;
  EXPECT_EQ(std::to_string(profile.totals.instructions), m[1].str());
  ASSERT_TRUE(std::regex_search(power, m, std::regex("\"cycles\": *([0-9]+)"))) << power;
  EXPECT_EQ(std::to_string(profile.totals.cycles), m[1].str());
}

TEST(Coverage, BoardProgramRefusesAnImageWithoutLines) {
  TempDir dir;
  // A raw flash image of nothing but 0xFF, with no ELF structure and so no line table to build a
  // report from.
  const std::vector<uint8_t> flash(4096, 0xFF);
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // when the program opens it.
  std::ofstream(dir.file("raw.bin"), std::ios::binary).write(reinterpret_cast<const char *>(flash.data()), 4096);
  const auto [status, output] = shell(std::string(TALLIX_BOARD_PROGRAM) + " --no-state --run 10 --coverage " +
                                      dir.file("x.info") + " " + dir.file("raw.bin"));
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("need the image's debug information"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(dir.file("x.info")));
  // The second refusal uses an image that has its lines, so that only the missing output directory
  // can be the cause.
  const auto [bad, badOutput] = shell(std::string(TALLIX_BOARD_PROGRAM) + " --no-state --run 10 --profile " +
                                      dir.file("no/such/dir/p.out") + " " + board_test::boardImagePath());
  EXPECT_EQ(bad, 1) << badOutput;
  EXPECT_NE(badOutput.find("could not write the profile"), std::string::npos) << badOutput;
}

// tallix-bench merges a suite: two scenarios give the sum of each run alone,
// whether two boards run them at once or one board runs both, put back to
// its power-up between them (each scenario starts from there, so its counts
// are the same whichever board runs it).
TEST(Coverage, BenchMergesBoardsIntoTheSum) {
  TempDir dir;
  const std::string scenarios = TALLIX_SOURCE_DIR "/scenarios/";
  const std::vector<std::string> names = {"too_big", "too_small"};
  // Runs tallix-bench with both reports on, named after out in the test's directory. The scenario
  // paths are separated by spaces and split by the shell, so they must not contain any.
  auto bench = [&](const std::string &files, const std::string &out, int jobs = 1) {
    return shell(std::string(TALLIX_BENCH_PROGRAM) + " run -j " + std::to_string(jobs) + " --target board --board " +
                 TALLIX_BOARD_PROGRAM +
                 " --image " + board_test::boardImagePath() + " --coverage " + dir.file(out + ".info") +
                 " --profile " + dir.file(out + ".callgrind") + " " + files);
  };
  LcovTrace sum;
  reports::CallgrindProfile profileSum;
  std::string error;
  // First the reference: each scenario in a run of its own, its reports read back and merged into
  // sums that start empty.
  for (const std::string &name : names) {
    const auto [status, output] = bench(scenarios + name + ".scenario", name);
    ASSERT_EQ(status, 0) << output;
    std::ifstream in(dir.file(name + ".info"));
    LcovTrace one;
    ASSERT_TRUE(reports::ReadLcovTrace(in, &one, &error)) << error;
    reports::MergeLcovTrace(&sum, one);
    std::ifstream profileIn(dir.file(name + ".callgrind"));
    reports::CallgrindProfile profile;
    ASSERT_TRUE(reports::ReadCallgrindProfile(profileIn, &profile, &error)) << error;
    reports::MergeCallgrindProfile(&profileSum, profile);
  }
  // Then both scenarios in one run, first one after the other on one board, then on two boards at
  // once. The reports must equal the sums either way.
  for (const int jobs : {1, 2}) {
    if (jobs == 2 && kUnderSanitizer) continue;  // each board costs a second there; one run shows the merge
    SCOPED_TRACE(jobs == 1 ? "one board for both" : "a board each, at once");
    const std::string both = "both-" + std::to_string(jobs);
    const auto [status, output] =
        bench(scenarios + names[0] + ".scenario " + scenarios + names[1] + ".scenario", both, jobs);
    ASSERT_EQ(status, 0) << output;
    std::ifstream in(dir.file(both + ".info"));
    LcovTrace merged;
    ASSERT_TRUE(reports::ReadLcovTrace(in, &merged, &error)) << error;
    // With the same number of sources and each path of the sum found by at(), the two sets of
    // files are identical. The functions and calls below are compared in the same way.
    ASSERT_EQ(merged.sources.size(), sum.sources.size());
    for (const auto &[path, source] : sum.sources) {
      EXPECT_EQ(merged.sources.at(path).lines, source.lines) << path;
      EXPECT_EQ(merged.sources.at(path).functionCounts, source.functionCounts) << path;
      EXPECT_EQ(merged.sources.at(path).branches, source.branches) << path;
    }
    std::ifstream profileIn(dir.file(both + ".callgrind"));
    reports::CallgrindProfile profile;
    ASSERT_TRUE(reports::ReadCallgrindProfile(profileIn, &profile, &error)) << error;
    EXPECT_EQ(profile.totals.instructions, profileSum.totals.instructions);
    EXPECT_EQ(profile.totals.cycles, profileSum.totals.cycles);
    EXPECT_GT(profile.totals.instructions, 0u);
    ASSERT_EQ(profile.functions.size(), profileSum.functions.size());
    for (const auto &[key, f] : profileSum.functions) {
      const auto &calls = profile.functions.at(key).calls;
      ASSERT_EQ(calls.size(), f.calls.size()) << key.second;
      // Compared call site by call site: equal totals alone would not notice a cost booked to the
      // wrong caller.
      for (const auto &[site, call] : f.calls) {
        EXPECT_EQ(calls.at(site).count, call.count) << key.second << " -> " << site.second.name;
        EXPECT_EQ(calls.at(site).inclusive.instructions, call.inclusive.instructions)
            << key.second << " -> " << site.second.name;
      }
    }
  }
}

// Bad options must end with status 2 before any scenario has run, so that a long suite is not
// played for a report that cannot be written. The first case lacks the board target, the other two
// name a directory that does not exist.
TEST(Coverage, BenchRefusesReportsItCannotMake) {
  const std::string board = std::string(" --target board --board ") + TALLIX_BOARD_PROGRAM + " --image " +
                            board_test::boardImagePath();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" --coverage x.info", "--coverage and --profile are for the boards that --target board --image starts"},
      {board + " --coverage /no/such/dir/x.info", "--coverage /no/such/dir/x.info: no directory /no/such/dir"},
      {board + " --profile /no/such/dir/p.out", "--profile /no/such/dir/p.out: no directory /no/such/dir"},
  };
  for (const auto &[options, message] : cases) {
    const auto [status, output] =
        shell(std::string(TALLIX_BENCH_PROGRAM) + " run" + options + " " TALLIX_SOURCE_DIR "/scenarios/too_big.scenario");
    EXPECT_EQ(status, 2) << output;
    EXPECT_NE(output.find(message), std::string::npos) << output;
    EXPECT_EQ(output.find("PASS"), std::string::npos) << "refused before the suite ran\n" << output;
  }
}

}  // namespace
