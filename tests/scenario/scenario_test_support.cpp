/*
 * Runs the bench command in-process with its output captured, keeps a scratch directory that lives
 * as long as its object, and checks that the process has no children left.
 */
#include "scenario_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench_cli.h"

BenchResult Bench(const std::vector<std::string> &args) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = RunBench(args, out, err);
  return {code, out.str(), err.str()};
}

Scratch::Scratch() {
  char pattern[] = "/tmp/tallix-scenario-test-XXXXXX";
  m_path = ::mkdtemp(pattern);
}

Scratch::~Scratch() { std::filesystem::remove_all(m_path); }

std::string Scratch::write(const std::string &name, const std::string &content) const {
  const std::string file = m_path + "/" + name;
  // A name may hold subdirectories, such as "a/b.txt"; opening a file for writing would not create
  // them.
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

std::string Scratch::read(const std::string &name) const {
  std::ifstream in(m_path + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Scratch::entries() const {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(m_path)) names.push_back(entry.path().filename());
  return names;
}

bool NoChildrenLeft() {
  siginfo_t info{};
  // WNOWAIT leaves an ended child unreaped, so looking changes nothing. While a child exists
  // waitid does not fail with ECHILD, whether it has ended or not.
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}
