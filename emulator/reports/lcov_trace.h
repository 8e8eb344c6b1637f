// Coverage as an lcov tracefile (the format of lcov, genhtml and most
// coverage tools): per source file its lines (DA: how many instructions of
// the line ran), functions (FN/FNDA: how often each was entered) and
// branches (BRDA: for each conditional branch instruction, branch 0 =
// taken, 1 = not taken; "-" when the instruction never ran).
//
// What goes in is the writer's business (board::BuildLcovTrace leaves out
// code marked as never running); here the records are written, read back
// and merged: counts add up, a branch that never ran ("-") stays so until
// a run reaches it.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace reports {

struct LcovSource {
  std::map<uint32_t, uint64_t> lines;                                        // DA
  std::map<std::string, uint32_t> functionLines;                             // FN
  std::map<std::string, uint64_t> functionCounts;                            // FNDA
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::optional<uint64_t>> branches;  // BRDA
};

struct LcovTrace {
  std::string testName;
  std::map<std::string, LcovSource> sources;  // by SF path
  // Not part of the file: what the builder left out.
  unsigned excludedLines = 0;            // marked in their source as never running
  std::vector<std::string> sourcesMissing;  // library code whose source is not on this machine
};

void WriteLcovTrace(const LcovTrace &trace, std::ostream &out);
// False with a message naming the line for a file that is not a tracefile.
bool ReadLcovTrace(std::istream &in, LcovTrace *trace, std::string *error);
// Adds the counts of from to into (the same image's runs, or any two tracefiles).
void MergeLcovTrace(LcovTrace *into, const LcovTrace &from);

struct LcovTotals {
  uint64_t lines = 0, linesHit = 0, functions = 0, functionsHit = 0, branches = 0, branchesHit = 0;
};
LcovTotals SummarizeLcovTrace(const LcovTrace &trace);

}  // namespace reports
