/*
 * Collects the coverage and profile files of a suite's boards and merges each kind into one
 * output. prepare comes before the boards start, as it makes the directory and adds the options
 * that point into it; finish finds the files again by their suffix, so the boards must have ended
 * and written them by then. The object has to live until finish is done, because its destructor
 * deletes the directory.
 */
#include "scenario_reports.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "callgrind_profile.h"
#include "lcov_trace.h"
#include "scenario_junit.h"

namespace {

namespace fs = std::filesystem;

// prepare puts these into the names given to the boards and finish searches for them, so the two
// kinds can share a directory without being mixed up.
constexpr const char *kCoverageSuffix = ".info", *kProfileSuffix = ".callgrind";

// A new directory of its own under the temporary directory.
bool makeDirectory(std::string *path, std::string *error) {
  std::error_code code;
  const fs::path base = fs::temp_directory_path(code);
  if (code) {
    *error = "no temporary directory: " + code.message();
    return false;
  }
  // The clock is mixed in so that runs still get different names where random_device repeats its
  // values.
  std::mt19937_64 random(std::random_device{}() ^
                         static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = base / ("tallix-reports-" + std::to_string(random() % 1000000000));
    // create_directory returns false without an error for a directory that already exists. Such a
    // name is passed over and another drawn, so two runs do not share a directory; a real error
    // ends the loop.
    if (fs::create_directory(candidate, code)) {
      *path = candidate.string();
      return true;
    }
    if (code) break;
  }
  *error = "cannot make a directory for the boards' reports in " + base.string() +
           (code ? ": " + code.message() : std::string{});
  return false;
}

std::vector<std::string> filesEndingIn(const std::string &directory, const std::string &suffix) {
  std::vector<std::string> files;
  std::error_code code;
  // With the error code given, a directory that cannot be opened yields an empty list instead of
  // an exception.
  for (const auto &entry : fs::directory_iterator(directory, code)) {
    const std::string name = entry.path().string();
    // The length test comes first because the subtraction would wrap around for a name shorter
    // than the suffix.
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      files.push_back(name);
    }
  }
  // Directory order is unspecified; sorting makes the merge order depend on the names alone.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

SuiteReports::~SuiteReports() {
  std::error_code ignored;
  // The path stays empty until prepare has made the directory, so without one nothing is removed.
  if (!m_directory.empty()) fs::remove_all(m_directory, ignored);
}

bool SuiteReports::prepare(std::vector<std::string> *boardArguments, std::string *error) {
  if (!wanted()) return true;
  // A file that cannot be written is found before the suite runs, not after.
  for (const auto &[option, file] : {std::pair{"--coverage", m_coverageFile}, std::pair{"--profile", m_profileFile}}) {
    if (file.empty()) continue;
    std::error_code code;
    // Made absolute first because a bare name such as out.info has an empty parent path; this way
    // its parent is the current directory.
    const fs::path dir = fs::absolute(fs::path(file), code).parent_path();
    if (code || !fs::is_directory(dir, code)) {
      *error = std::string(option) + " " + file + ": no directory " + dir.string() + " to write it in";
      return false;
    }
  }
  if (!makeDirectory(&m_directory, error)) return false;
  const std::string each = (fs::path(m_directory) / "board-%p").string();
  // Both options go in front of what the caller already has. With both files asked for, a list
  // holding X becomes --profile P --coverage C X.
  if (!m_coverageFile.empty()) boardArguments->insert(boardArguments->begin(), {"--coverage", each + kCoverageSuffix});
  if (!m_profileFile.empty()) boardArguments->insert(boardArguments->begin(), {"--profile", each + kProfileSuffix});
  return true;
}

bool SuiteReports::finish(std::ostream &err) {
  if (!wanted()) return true;
  bool ok = true;
  // A failed write is noted in ok and the work goes on, so a bad coverage output does not cost the
  // profile.
  auto write = [&](const std::string &path, const std::string &content) {
    std::string error;
    if (!WriteReportFile(path, content, &error)) {
      err << "tallix-bench: " << error << '\n';
      ok = false;
    }
  };
  if (!m_coverageFile.empty()) {
    reports::LcovTrace merged;
    const std::vector<std::string> files = filesEndingIn(m_directory, kCoverageSuffix);
    for (const std::string &file : files) {
      std::ifstream in(file, std::ios::binary);
      // A fresh trace for each file, so whatever was parsed before an error is dropped with it and
      // does not reach the merged one.
      reports::LcovTrace one;
      std::string error;
      if (!reports::ReadLcovTrace(in, &one, &error)) {
        err << "tallix-bench: a board's coverage could not be read (" << error << ")\n";
        ok = false;
        continue;
      }
      reports::MergeLcovTrace(&merged, one);
    }
    // A missing tracefile is reported but leaves ok as it is, and the output is still written from
    // the empty trace.
    if (files.empty()) err << "tallix-bench: no board wrote coverage; " << m_coverageFile << " is empty\n";
    std::ostringstream text;
    reports::WriteLcovTrace(merged, text);
    write(m_coverageFile, text.str());
  }
  if (!m_profileFile.empty()) {
    reports::CallgrindProfile merged;
    const std::vector<std::string> files = filesEndingIn(m_directory, kProfileSuffix);
    for (const std::string &file : files) {
      std::ifstream in(file, std::ios::binary);
      reports::CallgrindProfile one;
      std::string error;
      if (!reports::ReadCallgrindProfile(in, &one, &error)) {
        err << "tallix-bench: a board's profile could not be read (" << error << ")\n";
        ok = false;
        continue;
      }
      reports::MergeCallgrindProfile(&merged, one);
    }
    if (files.empty()) err << "tallix-bench: no board wrote a profile\n";
    // Set after the merging, so this text stands whatever the merge left in the field.
    merged.command = "tallix-bench run: " + std::to_string(files.size()) + " boards";
    std::ostringstream text;
    reports::WriteCallgrindProfile(merged, text);
    write(m_profileFile, text.str());
  }
  return ok;
}
