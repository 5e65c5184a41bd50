// scripts/run refuses a duration that is not a positive number before it builds or starts
// anything: its usage and exit code 2; --help prints the same usage and exits 0.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace {

std::string repo_root() {
  std::string tests = QN_TESTS_DIR;  // <root>/tests
  return tests.substr(0, tests.rfind('/'));
}

// The usage, with both defaults: until the window closes, and 5 s without a display.
const char kUsage[] =
    "usage: scripts/run [seconds]\n"
    "  builds the game and runs it for the given seconds (a positive number, fractions allowed)\n"
    "  with a display: the game window, until it is closed when no seconds are given\n"
    "  without a display: offscreen on lavapipe, 5 s when no seconds are given\n";

// Runs the script with args (and the given redirection of its standard error); its output and
// exit code. The limit only matters when the script goes on to build and run.
int run_script(const std::string& args, const char* stderr_to, std::string* out) {
  std::string cmd = "timeout 60 '" + repo_root() + "/scripts/run' " + args + " " + stderr_to + " </dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RunScript, RefusesADurationThatIsNoPositiveNumber) {
  for (const char* args : {"0", "abc", "-1", "0.0", "''", "1x", "'2 3'", "1 2", "--help 5"}) {
    std::string out;
    EXPECT_EQ(run_script(args, "2>&1", &out), 2) << args << "\n" << out;
    EXPECT_EQ(out, kUsage) << args;
  }
}

TEST(RunScript, HelpPrintsTheUsageAndExitsZero) {
  for (const char* args : {"--help", "-h"}) {
    std::string out;
    EXPECT_EQ(run_script(args, "2>/dev/null", &out), 0) << args << "\n" << out;
    EXPECT_EQ(out, kUsage) << args;
  }
}

}  // namespace
