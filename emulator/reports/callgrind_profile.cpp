/*
 * Writes a profile as callgrind text, reads that text back and adds one profile to another. In the
 * text a cost line has no owner of its own: it belongs to the function, file and pending call set
 * by the lines before it, so the writer's order of lines is what the reader's state follows. Self
 * costs and call costs are kept in sorted maps, which makes the output's order repeatable and lets
 * equal positions add up.
 */
#include "callgrind_profile.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace reports {

namespace {

std::string hexAddress(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIx32, address);
  return text;
}

std::string costText(const ProfileCost &c) { return std::to_string(c.instructions) + " " + std::to_string(c.cycles); }

// The whole text must be a number. strtoull would accept a minus sign and wrap the value, hence
// the separate test; with base 16 it also takes the 0x prefix that hexAddress writes.
bool parseUnsigned(const std::string &text, int base, uint64_t *value) {
  if (text.empty()) return false;
  char *end = nullptr;
  *value = std::strtoull(text.c_str(), &end, base);
  return end != nullptr && *end == '\0' && text[0] != '-';
}

}  // namespace

void WriteCallgrindProfile(const CallgrindProfile &profile, std::ostream &out) {
  out << "# callgrind format\nversion: 1\ncreator: tallix-board\n";
  if (!profile.command.empty()) out << "cmd: " << profile.command << "\n";
  out << "positions: instr line\nevents: Instructions Cycles\n\n";
  for (const auto &[key, f] : profile.functions) {
    out << "fl=" << key.first << "\nfn=" << key.second << "\n";
    // Tracks the file a reader would assume at this point. An fi= line is written only when the
    // next cost line lies in another file, as with code inlined from a header.
    std::string current = key.first;
    auto moveTo = [&](const std::string &file) {
      if (file == current) return;
      out << "fi=" << file << "\n";
      current = file;
    };
    for (const auto &[pos, cost] : f.self) {
      moveTo(pos.file);
      out << hexAddress(pos.address) << " " << pos.line << " " << costText(cost) << "\n";
    }
    for (const auto &[k, call] : f.calls) {
      const auto &[site, callee] = k;
      out << "cfi=" << callee.file << "\ncfn=" << callee.name << "\ncalls=" << call.count << " "
          << hexAddress(callee.address) << " " << callee.line << "\n";
      moveTo(site.file);
      // This line gives the cost of the callee as seen from the call site, so it must follow its
      // calls= line and not be mixed with self cost.
      out << hexAddress(site.address) << " " << site.line << " " << costText(call.inclusive) << "\n";
    }
    out << "\n";
  }
  out << "totals: " << costText(profile.totals) << "\n";
}

// Everything is parsed into a local result and moved out at the end, so *profile keeps its old
// content when reading fails.
bool ReadCallgrindProfile(std::istream &in, CallgrindProfile *profile, std::string *error) {
  CallgrindProfile result;
  std::string text, file, current, calleeFile, calleeName;
  ProfileFunction *function = nullptr;
  bool inCall = false, sawEvents = false;
  ProfileCallee callee;
  uint64_t callCount = 0;
  for (unsigned number = 1; std::getline(in, text); ++number) {
    auto bad = [&](const char *why) {
      *error = "line " + std::to_string(number) + ": " + why + ": " + text.substr(0, 80);
      return false;
    };
    if (text.empty() || text[0] == '#') continue;
    auto value = [&](size_t prefix) { return text.substr(prefix); };
    if (text.rfind("events:", 0) == 0) {
      // Costs are read by column, so other events or another order would put numbers into the
      // wrong counters.
      if (text != "events: Instructions Cycles") return bad("not the events this reader knows");
      sawEvents = true;
    } else if (text.rfind("cmd: ", 0) == 0) {
      result.command = value(5);
    } else if (text.rfind("version:", 0) == 0 || text.rfind("creator:", 0) == 0 || text.rfind("positions:", 0) == 0) {
      if (text.rfind("positions:", 0) == 0 && text != "positions: instr line") return bad("not the positions this reader knows");
    } else if (text.rfind("fl=", 0) == 0) {
      // fl= sets both the function's file and the current file, while fi= and fe= move only the
      // latter. After fl=a.c, fn=f, fi=b.h a cost is stored under function (a.c, f) with position
      // file b.h.
      file = current = value(3);
    } else if (text.rfind("fi=", 0) == 0 || text.rfind("fe=", 0) == 0) {
      current = value(3);
    } else if (text.rfind("fn=", 0) == 0) {
      // The pointer stays valid while more functions are inserted, since std::map doesn't move its
      // elements. A name seen again continues the same entry.
      function = &result.functions[{file, value(3)}];
      current = file;
    } else if (text.rfind("cfi=", 0) == 0 || text.rfind("cfl=", 0) == 0) {
      calleeFile = value(4);
    } else if (text.rfind("cfn=", 0) == 0) {
      calleeName = value(4);
    } else if (text.rfind("calls=", 0) == 0) {
      std::istringstream fields(value(6));
      std::string count, address, line;
      uint64_t a = 0, l = 0;
      if (!(fields >> count >> address >> line) || !parseUnsigned(count, 10, &callCount) ||
          !parseUnsigned(address, 16, &a) || !parseUnsigned(line, 10, &l)) {
        return bad("calls= needs a count, an address and a line");
      }
      callee = ProfileCallee{calleeFile, calleeName, static_cast<uint32_t>(a), static_cast<uint32_t>(l)};
      // Marks the next cost line as this call's inclusive cost.
      inCall = true;
    } else if (text.rfind("totals: ", 0) == 0 || text.rfind("summary: ", 0) == 0) {
      std::istringstream fields(text.substr(text.find(' ') + 1));
      if (!(fields >> result.totals.instructions >> result.totals.cycles)) return bad("totals need two numbers");
    } else if (text.rfind("0x", 0) == 0) {
      if (function == nullptr || !sawEvents) return bad("a cost line outside a function");
      std::istringstream fields(text);
      std::string address;
      uint64_t a = 0;
      ProfilePosition pos;
      ProfileCost cost;
      if (!(fields >> address >> pos.line >> cost.instructions >> cost.cycles) || !parseUnsigned(address, 16, &a)) {
        return bad("a cost line needs address, line, instructions and cycles");
      }
      pos.address = static_cast<uint32_t>(a);
      pos.file = current;
      if (inCall) {
        ProfileCall &call = function->calls[{pos, callee}];
        // Repeated calls with the same site and callee add up: counts 3 and 2 give 5.
        call.count += callCount;
        call.inclusive.add(cost);
        inCall = false;
      } else {
        function->self[pos].add(cost);
      }
    } else {
      return bad("not a line of a profile this program wrote");
    }
  }
  if (!sawEvents) {
    *error = "no events line: not a callgrind profile";
    return false;
  }
  *profile = std::move(result);
  return true;
}

void MergeCallgrindProfile(CallgrindProfile *into, const CallgrindProfile &from) {
  if (into->command.empty()) into->command = from.command;
  for (const auto &[key, f] : from.functions) {
    // operator[] creates a missing entry with zero costs, so new and known functions take the same
    // path.
    ProfileFunction &t = into->functions[key];
    for (const auto &[pos, cost] : f.self) t.self[pos].add(cost);
    for (const auto &[k, call] : f.calls) {
      ProfileCall &c = t.calls[k];
      c.count += call.count;
      c.inclusive.add(call.inclusive);
    }
  }
  into->totals.add(from.totals);
}

}  // namespace reports
