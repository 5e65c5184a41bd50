// scripts/run refuses a duration that is not a positive number before it builds or starts
// anything: a usage line and exit code 2.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace {

std::string repo_root() {
  std::string tests = QN_TESTS_DIR;  // <root>/tests
  return tests.substr(0, tests.rfind('/'));
}

TEST(RunScript, RefusesADurationThatIsNoPositiveNumber) {
  const std::string script = repo_root() + "/scripts/run";
  for (const char* args : {"0", "abc", "-1", "0.0", "''", "1x", "'2 3'", "1 2"}) {
    // The limit only matters when the refusal is missing: the script would then build and run.
    std::string cmd = "timeout 60 '" + script + "' " + args + " 2>&1 </dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status)) << args;
    EXPECT_EQ(WEXITSTATUS(status), 2) << args << "\n" << out;
    EXPECT_EQ(out, "usage: scripts/run [seconds]   (how long to run: a positive number, default 5)\n") << args;
  }
}

}  // namespace
