/*
 * Runs scenarios on a pool of worker threads and prints each result as it comes. A worker in
 * RunSuite draws the next index from a shared atomic counter and hands that scenario to runOne,
 * which gets a link from linkFor, plays the steps and, if asked, replays a failure through
 * keepFailure. The workers share the Printer, which guards itself with a mutex, and the results,
 * where each writes only the slots it drew. A KeptTarget belongs to one worker and carries a board
 * that passed to its next scenario.
 */
#include "scenario_suite.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "scenario_interrupt.h"
#include "scenario_steps.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string formatSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// Takes the result by value and returns it changed, so the file name and step count already filled
// in survive.
ScenarioResult errorResult(ScenarioResult result, const std::string &message) {
  result.status = ScenarioStatus::Error;
  result.message = message;
  return result;
}

// A worker's target between scenarios (the kept board).
struct KeptTarget {
  std::unique_ptr<TargetProcess> process;
  // Declared after process and so destroyed before it: the link closes while its target is still
  // there.
  std::unique_ptr<PipeLink> link;
};

std::unique_ptr<PipeLink> connectTo(const SuiteTarget &target, const Scenario &scenario,
                                    std::unique_ptr<TargetProcess> &process, std::string *error) {
  const auto answerTimeout = AnswerTimeout(scenario, target.timeout, target.wait);
  // Without a process of our own, process stays null and the link goes to a simulator that already
  // serves the address.
  if (!target.ownProcess) return PipeLink::open(target.address, target.timeout, answerTimeout, target.wait, error);
  // The process is handed to the caller before connecting, so after a failed connect the caller
  // still owns it and can stop it.
  process = TargetProcess::start(target.plan, error);
  if (!process) return nullptr;
  return process->connect(answerTimeout, target.wait, error);
}

// The kept board back at its start, or a new target when there is none
// (or the kept one does not answer).
std::unique_ptr<PipeLink> linkFor(const SuiteTarget &target, const Scenario &scenario, KeptTarget &kept,
                                  std::unique_ptr<TargetProcess> &process, std::string *error) {
  if (target.keepBoard && kept.link) {
    // Moving both out empties kept, so a board that fails to restart or fails its scenario is not
    // met again; runOne puts it back after a pass.
    process = std::move(kept.process);
    std::unique_ptr<PipeLink> link = std::move(kept.link);
    // The link still has the previous scenario's timeout, and the restart below should already
    // wait by this one's.
    link->setAnswerTimeout(AnswerTimeout(scenario, target.timeout, target.wait));
    std::string ignored;
    // A board that does not restart is no error for the scenario: link and process are dropped, in
    // that order, and a new target is started below.
    if (link->restartBoard(&ignored)) return link;
    link.reset();
    process.reset();
  }
  return connectTo(target, scenario, process, error);
}

// Runs part of a scenario on a fresh board started with the extra options
// and stops the board, which writes its files as it ends. False, with the
// reason, when the board could not be started or reached.
bool runOnFreshBoard(const Scenario &part, const SuiteTarget &target, const std::vector<std::string> &extra,
                     StepOutcome *outcome, std::string *error) {
  LaunchPlan plan = target.failurePlan;
  // The extra options go in front of the plan's own arguments; plan is a copy, so the target's
  // stays unchanged for other workers.
  plan.arguments.insert(plan.arguments.begin(), extra.begin(), extra.end());
  std::unique_ptr<TargetProcess> process = TargetProcess::start(plan, error);
  if (!process) return false;
  std::unique_ptr<PipeLink> link = process->connect(AnswerTimeout(part, target.timeout, target.wait), target.wait, error);
  if (!link) return false;
  *outcome = RunScenarioSteps(part, *link);
  link.reset();
  // Ends the board before returning, because the caller looks at once for the file that the board
  // writes as it stops.
  process.reset();
  return true;
}

// --keep-failures: the board is deterministic, so the failing scenario,
// played again on fresh boards from the same start, goes as it went. One
// board plays the steps before the failing one and saves a snapshot as it
// stops (where the failing step began); another records every input up to
// and through the failing step.
void keepFailure(const Scenario &scenario, std::size_t failing, const SuiteTarget &target, const std::string &base,
                 ScenarioResult *result) {
  const std::string snapshot = base + ".snapshot", record = base + ".record";
  std::error_code ignored;
  // Files left by an earlier run go first, so that finding one afterwards shows that this replay
  // wrote it.
  std::filesystem::remove(snapshot, ignored);
  std::filesystem::remove(record, ignored);
  Scenario before = scenario;
  // failing is an index from 0: with 3, before keeps steps 0 to 2 and through keeps steps 0 to 3.
  // With 0, before has no steps and the snapshot shows the board at its start.
  before.steps.resize(failing);
  Scenario through = scenario;
  through.steps.resize(failing + 1);
  StepOutcome outcome;
  std::string error;
  if (!runOnFreshBoard(before, target, {"--save-snapshot", snapshot}, &outcome, &error) ||
      !std::filesystem::is_regular_file(snapshot, ignored)) {
    result->keptNote = "no snapshot kept: " + (error.empty() ? "the board wrote none" : error);
    return;
  }
  // If an earlier step fails this time, the snapshot is not of the moment where the failing step
  // began, so it is removed.
  if (!outcome.passed) {
    result->keptNote = "no snapshot kept: played again, line " + std::to_string(outcome.step->line) +
                       " failed before the failing step: " + outcome.message;
    std::filesystem::remove(snapshot, ignored);
    return;
  }
  result->keptSnapshot = snapshot;
  if (!runOnFreshBoard(through, target, {"--record", record}, &outcome, &error) ||
      !std::filesystem::is_regular_file(record, ignored)) {
    result->keptNote = "no record kept: " + (error.empty() ? "the board wrote none" : error);
    return;
  }
  result->keptRecord = record;
  // The record is kept either way; the note warns that the replay ended differently. This needs
  // result->line, so the caller must set it before the call.
  if (outcome.passed || outcome.step->line != result->line) {
    result->keptNote = "played again for the record, the scenario " +
                       (outcome.passed ? std::string("passed") : "failed at line " + std::to_string(outcome.step->line));
  }
}

// Each scenario's name in the --keep-failures directory: its file's stem,
// numbered when two files share one.
std::vector<std::string> keptNames(const std::vector<Scenario> &scenarios, const std::string &directory) {
  std::vector<std::string> names;
  // One empty name for each scenario, so that RunSuite can index the list without asking whether
  // failures are kept.
  if (directory.empty()) return std::vector<std::string>(scenarios.size());
  std::set<std::string> taken;
  for (const Scenario &scenario : scenarios) {
    const std::string stem = std::filesystem::path(scenario.file).stem().string();
    std::string name = stem;
    // insert reports false for a name already taken. Two files with the stem menu become menu and
    // menu-2, and if menu-2 is taken as well the count goes on to menu-3. The names are settled
    // before any worker starts, so they do not depend on which scenario ends first.
    for (int n = 2; !taken.insert(name).second; ++n) name = stem + "-" + std::to_string(n);
    names.push_back((std::filesystem::path(directory) / name).string());
  }
  return names;
}

// Lets several workers write to one stream, with an optional progress line below the results. The
// public methods take the mutex and the private ones rely on it being held; as std::mutex is not
// recursive, a private method must not call a public one.
class Printer {
 public:
  Printer(std::ostream &out, bool progress, std::size_t total) : m_out(out), m_progress(progress), m_total(total) {}

  void started() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_running;
    drawProgress();
  }

  void finished(const ScenarioResult &result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_running;
    ++m_done;
    m_waits.erase(result.file);
    // A skipped scenario counts as done but not as "not passed".
    if (result.status == ScenarioStatus::Failed || result.status == ScenarioStatus::Error) ++m_notPassed;
    // The progress line is wiped before the result is printed and drawn again below it, or the two
    // would run together on one line.
    clearProgress();
    print(result);
    drawProgress();
  }

  // The file's next step: a long wait (step) or anything else (nullptr).
  void waiting(const std::string &file, const ScenarioStep *step) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (step == nullptr) {
      // Called before every step, so it redraws only when a long wait of this file has just ended.
      if (m_waits.erase(file) != 0) redraw();
      return;
    }
    // Dividing by 1000.0 keeps the fraction: 1500 milliseconds read as "1.50 s".
    const std::string note = file + ":" + std::to_string(step->line) + ": " + step->source + " (" +
                             formatSeconds(step->milliseconds / 1000.0) + " of wall time on the simulator)";
    // Without a progress line the wait is printed once as a line of its own, and nothing needs to
    // be remembered.
    if (!m_progress) {
      m_out << "WAIT  " << note << '\n' << std::flush;
      return;
    }
    m_waits[file] = note;
    redraw();
  }

  void end() {
    std::lock_guard<std::mutex> lock(m_mutex);
    clearProgress();
  }

 private:
  void print(const ScenarioResult &result) {
    switch (result.status) {
      case ScenarioStatus::Passed:
        m_out << "PASS  " << result.file << " (" << result.steps << (result.steps == 1 ? " step, " : " steps, ")
              << formatSeconds(result.seconds) << ")\n";
        break;
      case ScenarioStatus::Skipped:
        m_out << "SKIP  " << result.file << " (" << result.message << ")\n";
        break;
      case ScenarioStatus::Failed:
        // A differing display brings its pictures in detail; when the link broke, detail is empty
        // and the message takes its place.
        m_out << "FAIL  " << result.file << ':' << result.line << ": " << result.step << '\n'
              << (result.detail.empty() ? "  " + result.message + "\n" : result.detail);
        if (!result.keptSnapshot.empty()) {
          m_out << "  the board at the start of line " << result.line << ": " << result.keptSnapshot << '\n';
        }
        if (!result.keptRecord.empty()) m_out << "  its record through it: " << result.keptRecord << '\n';
        if (!result.keptNote.empty()) m_out << "  " << result.keptNote << '\n';
        break;
      case ScenarioStatus::Error:
        m_out << "ERROR " << result.file << ": " << result.message << '\n';
        break;
    }
    m_out.flush();
  }

  void drawProgress() {
    if (!m_progress) return;
    m_out << "\r[" << m_done << '/' << m_total << "] " << m_running << " running, " << m_notPassed << " not passed";
    if (!m_waits.empty()) {
      // The map is sorted by file, so the first name is shown whichever wait began first; with
      // three waits, " and 2 more waiting" follows.
      m_out << "; " << m_waits.begin()->second;
      if (m_waits.size() > 1) m_out << " and " << m_waits.size() - 1 << " more waiting";
    }
    m_out << std::flush;
    m_drawn = true;
  }

  void redraw() {
    clearProgress();
    drawProgress();
  }

  void clearProgress() {
    // Goes back to the start of the line and erases to its end. m_drawn is set only by a drawn
    // progress line, so output without progress gets no control characters.
    if (m_drawn) m_out << "\r\033[K";
    m_drawn = false;
  }

  std::mutex m_mutex;
  std::ostream &m_out;
  bool m_progress;
  std::size_t m_total;
  std::size_t m_done = 0;
  std::size_t m_running = 0;
  std::size_t m_notPassed = 0;
  bool m_drawn = false;
  std::map<std::string, std::string> m_waits;  // file: the long wait it is in
};

std::string joined(const std::vector<std::string> &kinds) {
  std::string text;
  for (const auto &kind : kinds) text += (text.empty() ? "" : " and ") + kind;
  return text;
}

ScenarioResult runOne(const Scenario &scenario, const SuiteTarget &target, KeptTarget &kept, Printer &printer,
                      const std::string &keptName) {
  const auto start = Clock::now();
  ScenarioResult result;
  result.file = scenario.file;
  result.steps = scenario.steps.size();
  // Decided before a target is touched, so a skipped scenario starts no process and leaves the
  // worker's kept board where it is.
  if (!ScenarioIsFor(scenario, target.kind)) {
    result.status = ScenarioStatus::Skipped;
    result.message = "for the " + joined(scenario.targets) + " only, not the " + target.kind;
    return result;
  }
  // On a simulator a wait is wall time: a long one is said, so that the run
  // does not seem to hang.
  auto beforeStep = [&](const ScenarioStep &step) {
    const bool longWait = target.wait == WaitStyle::WallClock && step.kind == StepKind::Wait &&
                          std::chrono::milliseconds(step.milliseconds) > target.announceWait;
    // Told about every step, not just long waits: the nullptr for the next step is what takes an
    // ended wait off the progress line.
    printer.waiting(scenario.file, longWait ? &step : nullptr);
  };
  std::unique_ptr<TargetProcess> process;
  std::string error;
  std::unique_ptr<PipeLink> link = linkFor(target, scenario, kept, process, &error);
  if (!link) {
    result = errorResult(result, "could not start: " + error);
  } else {
    const StepOutcome outcome = RunScenarioSteps(scenario, *link, beforeStep);
    result.stepsRun = outcome.stepsRun;
    if (!outcome.passed) {
      result.status = ScenarioStatus::Failed;
      result.line = outcome.step->line;
      result.step = outcome.step->source;
      result.message = outcome.message;
      result.detail = outcome.detail;
      // The log helps when the link broke, not when the display merely differed, which is what a
      // filled detail means. It has to be read here, while the process still exists.
      if (process && outcome.detail.empty() && !Interrupted()) result.message += process->logTail();
      if (!target.keepFailures.empty() && !Interrupted()) {
        // The step pointer lies within scenario.steps, so subtracting the start of the vector
        // gives the index of the failing step.
        keepFailure(scenario, static_cast<std::size_t>(outcome.step - scenario.steps.data()), target, keptName,
                    &result);
      }
    }
  }
  // A board that passed goes on to the next scenario; one that did not may
  // be stuck or faulted, so it goes.
  if (target.keepBoard && link && result.status == ScenarioStatus::Passed && !Interrupted()) {
    // Moving leaves link and process null, so the resets below do nothing for a board that is
    // kept.
    kept.link = std::move(link);
    kept.process = std::move(process);
  }
  link.reset();
  process.reset();  // stopped, reaped and removed before the result counts
  // Covers starting and stopping the target and, for a kept failure, its replays, not the steps
  // alone.
  result.seconds = secondsSince(start);
  return result;
}

}  // namespace

SuiteReport RunSuite(const std::vector<Scenario> &scenarios, const SuiteTarget &target, int jobs, std::ostream &out,
                     bool progress) {
  const auto start = Clock::now();
  SuiteReport report;
  report.results.resize(scenarios.size());
  std::vector<char> ran(scenarios.size(), 0);  // char, not bool: each worker writes its own
  Printer printer(out, progress, scenarios.size());
  const std::vector<std::string> names = keptNames(scenarios, target.keepFailures);
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    KeptTarget kept;
    // next++ hands out each index once. The interrupt is checked after an index is drawn, so a
    // drawn scenario may stay unrun; its ran entry is then still 0.
    for (std::size_t i = next++; i < scenarios.size() && !Interrupted(); i = next++) {
      printer.started();
      report.results[i] = runOne(scenarios[i], target, kept, printer, names[i]);
      ran[i] = 1;
      printer.finished(report.results[i]);
    }
  };
  // A simulator that is already running is a single target, so its scenarios go one after another.
  // Otherwise there are no more threads than scenarios: 8 jobs for 3 scenarios make 3 threads.
  // jobs must be at least 1, as 0 would start no worker.
  const std::size_t threads = target.ownProcess ? std::min<std::size_t>(static_cast<std::size_t>(jobs), scenarios.size()) : 1;
  {
    InterruptWatch watch;
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
    // The workers use this function's locals by reference, so all of them must have ended before
    // the results are read or the function returns.
    for (auto &thread : pool) thread.join();
    // Read while the watch is still in place, and kept in the report so that the steps below and
    // the summary agree.
    report.interrupted = Interrupted();
  }
  printer.end();
  if (report.interrupted) {
    // What never ran is left out of the report rather than counted.
    std::vector<ScenarioResult> finished;
    for (std::size_t i = 0; i < scenarios.size(); ++i) {
      // Keeps the order of the scenarios, but an index into the results no longer matches one into
      // scenarios after this.
      if (ran[i] != 0) finished.push_back(report.results[i]);
    }
    report.results = finished;
  }
  report.seconds = secondsSince(start);
  return report;
}

std::string SuiteSummary(const SuiteReport &report) {
  std::size_t counts[4] = {0, 0, 0, 0};
  // The status value is the index, so the wording below relies on passed, failed, error and
  // skipped being numbered 0 to 3; a further status would need a larger array.
  for (const auto &result : report.results) ++counts[static_cast<int>(result.status)];
  std::string text = std::to_string(report.results.size()) + " scenario" + (report.results.size() == 1 ? "" : "s") +
                     ": " + std::to_string(counts[0]) + " passed, " + std::to_string(counts[1]) + " failed";
  // These two parts appear only when they are not zero: 3 passed, 1 failed and 1 skipped in 2.5
  // seconds give "5 scenarios: 3 passed, 1 failed, 1 skipped (2.50 s)".
  if (counts[2] != 0) text += ", " + std::to_string(counts[2]) + " could not run";
  if (counts[3] != 0) text += ", " + std::to_string(counts[3]) + " skipped";
  text += " (" + formatSeconds(report.seconds) + ")";
  if (report.interrupted) text += "; interrupted";
  return text;
}
