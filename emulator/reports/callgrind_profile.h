// A profile in the callgrind format (read by callgrind_annotate and
// KCachegrind): events Instructions and Cycles, self cost per function and
// per instruction with its source line (positions "instr line"), and the
// calls between functions with their counts and inclusive cost. What an
// interrupt runs is a root of its own: the exception vectors call nobody.
//
// The writer spells every name out in full (no name compression) so that
// the reader here, which merges the profiles of several runs, reads back
// exactly what it wrote.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <tuple>

namespace reports {

struct ProfileCost {
  uint64_t instructions = 0, cycles = 0;
  void add(const ProfileCost &o) { instructions += o.instructions, cycles += o.cycles; }
};

struct ProfilePosition {
  std::string file;  // of the source line (an inlined line's own file)
  uint32_t address = 0;
  uint32_t line = 0;
  bool operator<(const ProfilePosition &o) const {
    return std::tie(address, line, file) < std::tie(o.address, o.line, o.file);
  }
};

struct ProfileCallee {
  std::string file, name;
  uint32_t address = 0, line = 0;  // its entry
  bool operator<(const ProfileCallee &o) const {
    return std::tie(file, name, address, line) < std::tie(o.file, o.name, o.address, o.line);
  }
};

struct ProfileCall {
  uint64_t count = 0;
  ProfileCost inclusive;
};

struct ProfileFunction {
  std::map<ProfilePosition, ProfileCost> self;
  std::map<std::pair<ProfilePosition, ProfileCallee>, ProfileCall> calls;  // by call site and callee
};

struct CallgrindProfile {
  std::string command;  // cmd: what ran
  std::map<std::pair<std::string, std::string>, ProfileFunction> functions;  // by (file, name)
  ProfileCost totals;
};

void WriteCallgrindProfile(const CallgrindProfile &profile, std::ostream &out);
// Reads what WriteCallgrindProfile writes; false with a message naming the line otherwise.
bool ReadCallgrindProfile(std::istream &in, CallgrindProfile *profile, std::string *error);
void MergeCallgrindProfile(CallgrindProfile *into, const CallgrindProfile &from);

}  // namespace reports
