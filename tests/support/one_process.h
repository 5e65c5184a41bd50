// For test programs that also run as one process (run by hand, without ctest): each test starts
// with the logger as the program started, so a test that leaves a lowered log level or another
// sink behind (a game start without its shutdown, a capture sink not put back) does not hide the
// log lines the next tests read. Include from one file of the program.
#pragma once

#include <gtest/gtest.h>

#include "lib/log.h"
#include "os/os.h"

namespace qn_test_one_process {

class LoggerPerTest : public ::testing::EmptyTestEventListener {
 public:
  LoggerPerTest() : level_(log_min_level()) {}
  void OnTestStart(const ::testing::TestInfo&) override {
    log_set_min_level(level_);
    os_log_install_sink();
  }

 private:
  i32 level_;
};

inline const bool g_registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new LoggerPerTest);
  return true;
}();

}  // namespace qn_test_one_process
