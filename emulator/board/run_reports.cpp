/*
 * Turns the per-address counts of a run into coverage by source line and a profile by function.
 * RunReports ties the steps together: start loads the image's code map and makes a recorder from
 * it and the core, so it has to come before the code to be counted runs; write then takes the
 * counts and builds and saves the reports that were asked for. Both builders look addresses up in
 * the code map. Coverage skips branches without a known line, while the profile keeps unknown
 * addresses under placeholder names.
 */
#include "run_reports.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include <unistd.h>

namespace board {

using reports::CallgrindProfile;
using reports::LcovSource;
using reports::LcovTrace;
using reports::ProfileCall;
using reports::ProfileCallee;
using reports::ProfileCost;
using reports::ProfilePosition;

namespace {


// Line numbers count from 1. A line in lines loses its counts, functions and branches; one in
// branchLines loses only its branches.
struct Exclusions {
  std::set<uint32_t> lines, branchLines;
};

// lcov's markers in one source file (none when it cannot be read).
Exclusions readExclusions(const std::string &path) {
  Exclusions e;
  std::ifstream in(path);
  std::string text;
  bool inside = false;
  for (uint32_t line = 1; std::getline(in, text); ++line) {
    if (text.find("LCOV_EXCL_START") != std::string::npos) inside = true;
    if (inside || text.find("LCOV_EXCL_LINE") != std::string::npos) e.lines.insert(line);
    if (text.find("LCOV_EXCL_BR_LINE") != std::string::npos) e.branchLines.insert(line);
    if (text.find("LCOV_EXCL_STOP") != std::string::npos) inside = false;
  }
  return e;
}

uint64_t sumOver(const std::map<uint32_t, uint64_t> &counts, uint32_t begin, uint32_t end) {
  uint64_t sum = 0;
  // The range is half-open: an instruction at end belongs to whatever follows. Starting at
  // lower_bound avoids a walk through the whole map for each line range.
  for (auto it = counts.lower_bound(begin); it != counts.end() && it->first < end; ++it) sum += it->second;
  return sum;
}

constexpr const char *kUnknownFile = "???";

std::string hexAddress(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIx32, address);
  return text;
}

struct Placed {
  std::string file, name;
};

// A negative index means that no function is known for the address. The address then becomes the
// name, so unknown addresses stay separate entries instead of merging into one.
Placed placeFunction(const CodeMap &map, int index, uint32_t address) {
  if (index < 0) return Placed{kUnknownFile, hexAddress(address)};
  const CodeFunction &f = map.functions()[static_cast<size_t>(index)];
  return Placed{f.file >= 0 ? map.files()[static_cast<size_t>(f.file)] : kUnknownFile, f.name};
}

ProfilePosition position(const CodeMap &map, uint32_t address, const std::string &functionFile) {
  const LineRange *r = map.lineAt(address);
  return r != nullptr ? ProfilePosition{map.files()[r->file], address, r->line} : ProfilePosition{functionFile, address, 0};
}

}  // namespace

LcovTrace BuildLcovTrace(const CodeMap &map, const ExecutionCounts &counts, const std::string &testName) {
  LcovTrace trace;
  trace.testName = testName;
  std::map<uint32_t, Exclusions> exclusions;
  // Reads a source file's markers once, when first needed. The returned reference stays valid
  // while other files are added, because std::map does not move its elements.
  auto excludedOf = [&](uint32_t file) -> const Exclusions & {
    auto it = exclusions.find(file);
    if (it == exclusions.end()) it = exclusions.emplace(file, readExclusions(map.files()[file])).first;
    return it->second;
  };
  // Code whose source is not here (the compiler's own library, built
  // elsewhere) cannot be shown line by line; it is left out, and named.
  std::vector<bool> present;
  for (const std::string &file : map.files()) {
    // With an error code passed in, a path that cannot be examined counts as absent instead of
    // throwing.
    std::error_code ignored;
    present.push_back(std::filesystem::is_regular_file(file, ignored));
  }
  std::set<uint32_t> missing;
  // A set, because one line can own several address ranges but should add only one to
  // excludedLines.
  std::set<std::pair<uint32_t, uint32_t>> excluded;
  for (const LineRange &r : map.lines()) {
    if (!map.isCode(r.begin)) continue;
    if (!present[r.file]) {
      missing.insert(r.file);
      continue;
    }
    if (excludedOf(r.file).lines.count(r.line) != 0) {
      excluded.emplace(r.file, r.line);
      continue;
    }
    // Several ranges can belong to one line, hence the addition. The entry is made even when the
    // sum is 0, so code that never ran appears as uncovered. The sum is of instructions executed:
    // a line of three instructions passed twice gets 6.
    trace.sources[map.files()[r.file]].lines[r.line] += sumOver(counts.instructions, r.begin, r.end);
  }
  trace.excludedLines = static_cast<unsigned>(excluded.size());
  for (const uint32_t file : missing) trace.sourcesMissing.push_back(map.files()[file]);
  for (size_t i = 0; i < map.functions().size(); ++i) {
    const CodeFunction &f = map.functions()[i];
    if (!f.typed || f.file < 0 || !present[static_cast<size_t>(f.file)]) continue;
    const auto file = static_cast<uint32_t>(f.file);
    if (excludedOf(file).lines.count(f.line) != 0) continue;
    LcovSource &source = trace.sources[map.files()[file]];
    source.functionLines[f.symbol] = f.line;
    // functionEntries is indexed like the map's functions; one beyond its end counts as never
    // entered.
    source.functionCounts[f.symbol] = i < counts.functionEntries.size() ? counts.functionEntries[i] : 0;
  }
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> blocks;  // next block number of each line
  for (const ConditionalBranch &b : map.conditionalBranches()) {
    const LineRange *r = map.lineAt(b.address);
    if (r == nullptr) continue;
    if (!present[r->file]) continue;
    const Exclusions &e = excludedOf(r->file);
    if (e.lines.count(r->line) != 0 || e.branchLines.count(r->line) != 0) continue;
    // Branches on the same line get blocks 0, 1, 2 and so on in the map's order, which keeps their
    // outcomes from overwriting each other.
    const uint32_t block = blocks[{r->file, r->line}]++;
    LcovSource &source = trace.sources[map.files()[r->file]];
    const auto ran = counts.instructions.find(b.address);
    const auto outcome = counts.branches.find(b.address);
    // A branch that was never reached gets no value for either outcome. That differs from 0, which
    // says that the branch ran but did not go that way.
    if (ran == counts.instructions.end() || ran->second == 0) {
      source.branches[{r->line, block, 0}] = std::nullopt;
      source.branches[{r->line, block, 1}] = std::nullopt;
    } else {
      const auto taken = outcome != counts.branches.end() ? outcome->second : std::pair<uint64_t, uint64_t>{};
      source.branches[{r->line, block, 0}] = taken.first;
      source.branches[{r->line, block, 1}] = taken.second;
    }
  }
  return trace;
}

CallgrindProfile BuildCallgrindProfile(const CodeMap &map, const ExecutionCounts &counts, const std::string &command) {
  CallgrindProfile profile;
  profile.command = command;
  for (const auto &[address, instructions] : counts.instructions) {
    const Placed f = placeFunction(map, map.functionAt(address), address);
    const auto cycles = counts.cycles.find(address);
    ProfileCost &cost = profile.functions[{f.file, f.name}].self[position(map, address, f.file)];
    cost.instructions += instructions;
    cost.cycles += cycles != counts.cycles.end() ? cycles->second : 0;
  }
  // Calls are keyed by call site and callee, so two calls to one function from different places
  // stay separate. Their inclusive cost is kept out of the caller's self cost, where it would
  // count the callee's work twice.
  for (const auto &[key, call] : counts.calls) {
    const auto &[site, calleeIndex] = key;
    const Placed caller = placeFunction(map, map.functionAt(site), site);
    const CodeFunction &c = map.functions()[static_cast<size_t>(calleeIndex)];
    const Placed callee = placeFunction(map, calleeIndex, c.begin);
    const ProfileCallee target{callee.file, callee.name, c.begin, c.line};
    ProfileCall &entry = profile.functions[{caller.file, caller.name}].calls[{position(map, site, caller.file), target}];
    entry.count += call.count;
    entry.inclusive.add(ProfileCost{call.instructions, call.cycles});
  }
  // The totals are the recorder's own, not a sum of the entries built above.
  profile.totals = ProfileCost{counts.totalInstructions, counts.totalCycles};
  return profile;
}

// Each "%p" is replaced and any other percent sign is kept: in process 42, "cov-%p.info" becomes
// "cov-42.info".
std::string ExpandProcessId(const std::string &name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 1 < name.size() && name[i + 1] == 'p') {
      out += std::to_string(::getpid());
      ++i;
    } else {
      out += name[i];
    }
  }
  return out;
}

std::unique_ptr<RunReports> RunReports::start(const std::string &imagePath, const std::string &coverageFile,
                                              const std::string &profileFile, const std::string &command,
                                              cpu::Arm7Core &core, std::string *error) {
  std::unique_ptr<RunReports> reports(
      new RunReports(ExpandProcessId(coverageFile), ExpandProcessId(profileFile), command));
  if (!CodeMap::load(imagePath, &reports->m_map, error)) {
    *error = "coverage and profiles need the image's debug information: " + *error;
    return nullptr;
  }
  // The map must be loaded before the recorder is made from it. The last argument says whether a
  // profile was asked for.
  reports->m_recorder = std::make_unique<ExecutionRecorder>(reports->m_map, core, !profileFile.empty());
  return reports;
}

bool RunReports::write(std::ostream &err) const {
  // Taken once, so that both files describe the same counts.
  const ExecutionCounts counts = m_recorder->counts();
  bool ok = true;
  // A failure is noted in ok but does not stop the other file from being written.
  auto save = [&](const std::string &path, const char *what, auto writeTo) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) writeTo(out);
    // Closing flushes what is still buffered, so an error such as a full disk may show only now;
    // the stream is therefore tested after it. A failed open ends up in the same test.
    out.close();
    if (!out) {
      err << "tallix-board: could not write the " << what << " to " << path << "\n";
      ok = false;
    }
  };
  if (!m_coverageFile.empty()) {
    const LcovTrace trace = BuildLcovTrace(m_map, counts, "tallix_board");
    save(m_coverageFile, "coverage", [&](std::ostream &out) { reports::WriteLcovTrace(trace, out); });
    if (trace.excludedLines > 0) {
      err << "tallix-board: coverage leaves out " << trace.excludedLines
          << " source lines marked as never running (LCOV_EXCL)\n";
    }
    for (const std::string &file : trace.sourcesMissing) {
      err << "tallix-board: coverage leaves out library code whose source is not here: " << file << "\n";
    }
  }
  if (!m_profileFile.empty()) {
    const CallgrindProfile profile = BuildCallgrindProfile(m_map, counts, m_command);
    save(m_profileFile, "profile", [&](std::ostream &out) { reports::WriteCallgrindProfile(profile, out); });
  }
  return ok;
}

}  // namespace board
