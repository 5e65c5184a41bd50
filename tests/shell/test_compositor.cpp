// The composition presenter: nothing can be attached on this platform, and says so each time.
#include <gtest/gtest.h>

#include <string>

#include "shell/linux_compositor.h"
#include "support/qn_test_support.h"

namespace {

TEST(Compositor, AttachIsRefusedWithOneErrorEveryTimeAndCommitHasNothingDue) {
  int window_stand_in = 0;
  for (int attempt = 0; attempt < 2; attempt++) {
    b32 attached = 1;
    std::string log = logged([&] { attached = os_compositor_attach(&window_stand_in, nullptr); });
    EXPECT_FALSE(attached);
    size_t at = log.find("ERROR");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR", at + 1), std::string::npos) << log;
    EXPECT_NE(log.find("compositor: no DirectComposition"), std::string::npos) << log;
    // A refused attach leaves nothing attached: never the "already attached" line.
    EXPECT_EQ(log.find("already attached"), std::string::npos) << log;
  }
  std::string log = logged([] { EXPECT_FALSE(os_compositor_attach(nullptr, nullptr)); });
  EXPECT_EQ(log, "");
  EXPECT_TRUE(os_compositor_commit());
}

}  // namespace
