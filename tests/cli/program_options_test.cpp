// Each program of the kit started as a user starts it: --help and --version
// answer on standard output with exit code 0; an unknown option and an
// option without its value are refused the same way by every program, with
// its name, on standard error, with exit code 2. Tallix_c answers them also
// without a display.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "programs.h"

namespace {

struct Ran {
  int code;
  std::string out;
  std::string err;
};

std::string slurp(const std::filesystem::path &file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// No display, so a window program that ignored its options would say so
// instead of answering them.
Ran run(const Program &program, const std::string &args) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("tallix-options-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string command = "cd '" + dir.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                              program.path + "' " + args + " >out 2>err </dev/null";
  const int status = std::system(command.c_str());
  Ran ran{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir / "out"), slurp(dir / "err")};
  std::filesystem::remove_all(dir);
  return ran;
}

std::string firstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

TEST(ProgramOptions, EveryProgramAnswersHelpAndVersion) {
  for (const Program &program : kPrograms) {
    const std::string name = program.name;
    for (const char *help : {"--help", "-h"}) {
      const Ran ran = run(program, help);
      EXPECT_EQ(ran.code, 0) << name << " " << help << "\n" << ran.err;
      EXPECT_EQ(ran.out.rfind("usage: " + name, 0), 0U) << name << "\n" << ran.out;
      EXPECT_NE(ran.out.find("  -h, --help"), std::string::npos) << name;
      EXPECT_EQ(ran.err, "") << name;
    }
    const Ran version = run(program, "--version");
    EXPECT_EQ(version.code, 0) << name;
    EXPECT_EQ(firstLine(version.out).rfind(name + " ", 0), 0U) << name << ": " << version.out;
  }
}

TEST(ProgramOptions, EveryProgramRefusesAnUnknownOptionAndAMissingValueAlike) {
  for (const Program &program : kPrograms) {
    const std::string name = program.name;
    const std::string usageLine = "usage: " + name;
    const Ran unknown = run(program, "--bogus");
    EXPECT_EQ(unknown.code, 2) << name;
    EXPECT_EQ(firstLine(unknown.err), name + ": unknown option --bogus") << name << "\n" << unknown.err;
    EXPECT_NE(unknown.err.find("\n" + usageLine), std::string::npos) << name << "\n" << unknown.err;
    EXPECT_NE(unknown.err.find(name + " --help lists them\n"), std::string::npos) << name;
    EXPECT_EQ(unknown.out, "") << name;
    if (*program.valueOption == '\0') continue;
    const std::string option = program.valueOption;
    const Ran missing = run(program, option);
    EXPECT_EQ(missing.code, 2) << name;
    EXPECT_EQ(firstLine(missing.err).rfind(name + ": missing value for " + option + " (", 0), 0U)
        << name << "\n" << missing.err;
    EXPECT_NE(missing.err.find("\n" + usageLine), std::string::npos) << name;
  }
}

}  // namespace
