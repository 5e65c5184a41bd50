// The game's tests also run as one process (the program run by hand, without ctest). A game start
// lowers the log level to warnings and only its shutdown brings the level back, so a test that
// starts the game without shutting it down would hide the log lines the next tests read. Each test
// starts at the log level the program started with.
#include <gtest/gtest.h>

#include "lib/log.h"

namespace {

class LogLevelPerTest : public ::testing::EmptyTestEventListener {
 public:
  LogLevelPerTest() : level_(log_min_level()) {}
  void OnTestStart(const ::testing::TestInfo&) override { log_set_min_level(level_); }

 private:
  i32 level_;
};

const bool g_log_level_per_test = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new LogLevelPerTest);
  return true;
}();

}  // namespace
