/*
 * Writes, reads, merges and sums up coverage records held per source file. The reader follows a
 * current source, set by SF and dropped at end_of_record, and adds counts into maps, so several
 * records for one path join up just as MergeLcovTrace joins two traces. Found and hit totals
 * aren't stored: the writer and SummarizeLcovTrace each count them from the maps.
 */
#include "lcov_trace.h"

#include <vector>

namespace reports {

namespace {

// Nineteen digits is the longest length that can't overflow: 9999999999999999999 is below 2^64,
// about 1.8 * 10^19. *value is written only on success.
bool parseNumber(const std::string &text, uint64_t *value) {
  if (text.empty() || text.size() > 19) return false;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

// Splits into at most limit parts, the last one keeping any further commas. With limit 2,
// "7,f(int,int)" gives "7" and "f(int,int)". Empty text gives one empty part.
std::vector<std::string> splitCommas(const std::string &text, size_t limit) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() + 1 < limit) {
    const size_t comma = text.find(',', start);
    if (comma == std::string::npos) break;
    parts.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

void WriteLcovTrace(const LcovTrace &trace, std::ostream &out) {
  for (const auto &[path, s] : trace.sources) {
    out << "TN:" << trace.testName << "\nSF:" << path << "\n";
    for (const auto &[name, line] : s.functionLines) out << "FN:" << line << "," << name << "\n";
    uint64_t hit = 0;
    for (const auto &[name, count] : s.functionCounts) {
      out << "FNDA:" << count << "," << name << "\n";
      // The comparison adds 0 or 1, so this counts functions entered at least once, not entries.
      hit += count > 0;
    }
    out << "FNF:" << s.functionCounts.size() << "\nFNH:" << hit << "\n";
    hit = 0;
    for (const auto &[key, taken] : s.branches) {
      out << "BRDA:" << std::get<0>(key) << "," << std::get<1>(key) << "," << std::get<2>(key) << ",";
      if (taken) {
        out << *taken << "\n";
      } else {
        out << "-\n";
      }
      // Tests that a count exists before reading it. A 0 means the instruction ran without going
      // this way; like "-", it is found but not hit.
      hit += taken && *taken > 0;
    }
    out << "BRF:" << s.branches.size() << "\nBRH:" << hit << "\n";
    hit = 0;
    for (const auto &[line, count] : s.lines) {
      out << "DA:" << line << "," << count << "\n";
      hit += count > 0;
    }
    out << "LF:" << s.lines.size() << "\nLH:" << hit << "\nend_of_record\n";
  }
}

bool ReadLcovTrace(std::istream &in, LcovTrace *trace, std::string *error) {
  LcovTrace result;
  std::string text;
  LcovSource *source = nullptr;
  for (unsigned number = 1; std::getline(in, text); ++number) {
    // Files with CRLF line ends leave a carriage return that would otherwise become part of a name
    // or number.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    auto bad = [&](const char *why) {
      *error = "line " + std::to_string(number) + ": " + why + ": " + text.substr(0, 80);
      return false;
    };
    // Only the first colon separates, so "SF:C:/x.c" keeps the path "C:/x.c".
    const size_t colon = text.find(':');
    const std::string key = colon == std::string::npos ? text : text.substr(0, colon);
    const std::string value = colon == std::string::npos ? std::string{} : text.substr(colon + 1);
    if (text.empty()) continue;
    if (key == "TN") {
      // The first name that isn't empty is kept; TN comes again with each record the writer emits.
      if (result.testName.empty()) result.testName = value;
      continue;
    }
    if (key == "SF") {
      if (value.empty()) return bad("a source file without a name");
      source = &result.sources[value];
      continue;
    }
    if (key == "end_of_record") {
      source = nullptr;
      continue;
    }
    // These sums would be wrong after a merge, and the writer works them out afresh.
    if (key == "FNF" || key == "FNH" || key == "BRF" || key == "BRH" || key == "LF" || key == "LH") continue;
    if (source == nullptr) return bad("a record outside SF ... end_of_record");
    uint64_t a = 0, b = 0, c = 0, d = 0;
    if (key == "DA") {
      // Limit 3 lets a line checksum follow the count; it is dropped.
      const auto parts = splitCommas(value, 3);
      if (parts.size() < 2 || !parseNumber(parts[0], &a) || !parseNumber(parts[1], &b)) return bad("DA needs line,count");
      source->lines[static_cast<uint32_t>(a)] += b;
    } else if (key == "FN") {
      const auto parts = splitCommas(value, 2);
      if (parts.size() != 2 || !parseNumber(parts[0], &a) || parts[1].empty()) return bad("FN needs line,name");
      // A line number is a place, not a count, so a later record replaces it instead of adding.
      source->functionLines[parts[1]] = static_cast<uint32_t>(a);
    } else if (key == "FNDA") {
      const auto parts = splitCommas(value, 2);
      if (parts.size() != 2 || !parseNumber(parts[0], &a) || parts[1].empty()) return bad("FNDA needs count,name");
      source->functionCounts[parts[1]] += a;
    } else if (key == "BRDA") {
      const auto parts = splitCommas(value, 4);
      if (parts.size() != 4 || !parseNumber(parts[0], &a) || !parseNumber(parts[1], &b) || !parseNumber(parts[2], &c) ||
          (parts[3] != "-" && !parseNumber(parts[3], &d))) {
        return bad("BRDA needs line,block,branch,taken");
      }
      auto &slot = source->branches[{static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c)}];
      // "-" creates the slot but leaves it empty. A sequence of "-", 0, 3 goes from empty to 0 to
      // 3.
      if (parts[3] != "-") slot = slot.value_or(0) + d;
    } else {
      return bad("not a tracefile record");
    }
  }
  // getline stops the loop in the same way at the end of the file and on a failed read; bad()
  // tells them apart.
  if (in.bad()) {
    *error = "read error";
    return false;
  }
  *trace = std::move(result);
  return true;
}

void MergeLcovTrace(LcovTrace *into, const LcovTrace &from) {
  if (into->testName.empty()) into->testName = from.testName;
  for (const auto &[path, s] : from.sources) {
    LcovSource &t = into->sources[path];
    for (const auto &[line, count] : s.lines) t.lines[line] += count;
    for (const auto &[name, line] : s.functionLines) t.functionLines[name] = line;
    for (const auto &[name, count] : s.functionCounts) t.functionCounts[name] += count;
    for (const auto &[key, taken] : s.branches) {
      // Looking the slot up creates it even when from never ran the branch, so the branch still
      // counts as found.
      auto &slot = t.branches[key];
      if (taken) slot = slot.value_or(0) + *taken;
    }
  }
}

LcovTotals SummarizeLcovTrace(const LcovTrace &trace) {
  LcovTotals t;
  for (const auto &[path, s] : trace.sources) {
    for (const auto &[line, count] : s.lines) {
      ++t.lines;
      t.linesHit += count > 0;
    }
    for (const auto &[name, count] : s.functionCounts) {
      ++t.functions;
      t.functionsHit += count > 0;
    }
    for (const auto &[key, taken] : s.branches) {
      ++t.branches;
      t.branchesHit += taken && *taken > 0;
    }
  }
  return t;
}

}  // namespace reports
