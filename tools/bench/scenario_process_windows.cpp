// Targets of their own are started on POSIX only so far: on Windows, run
// scenarios against a simulator that is already running (--pipe-dir is
// ignored there; --pipe N picks its named pipe).
#include "scenario_process.h"

namespace {

const char kNotBuilt[] =
    "starting a target for each scenario is not built for Windows yet; start tallix-headless --test-bench N "
    "and run with --pipe N";

}  // namespace

std::string FindProgram(const std::string &, const std::string &, const std::string &, std::string *error) {
  *error = kNotBuilt;
  return "";
}

std::unique_ptr<TargetProcess> TargetProcess::start(const LaunchPlan &, std::string *error) {
  *error = kNotBuilt;
  return nullptr;
}

std::unique_ptr<PipeLink> TargetProcess::connect(std::chrono::milliseconds, WaitStyle, std::string *error) {
  *error = kNotBuilt;
  return nullptr;
}

TargetProcess::TargetProcess(std::string root, pid_t pid) : m_root(std::move(root)), m_pid(pid) {}

TargetProcess::~TargetProcess() = default;

std::string TargetProcess::logTail() const { return ""; }

std::string TargetProcess::exitStatus() { return ""; }
