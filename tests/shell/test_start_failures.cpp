// The process entry's first words to a new user: --help, a start with no display at all, and a
// window that SDL cannot make. Each ends with a line that names its cause and exit code 0 or 1,
// never with a crash or a message box.
#include <gtest/gtest.h>

#include <chrono>

#include "shell_test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(StartFailures, HelpListsModesAndFlagsAndStartsNothing) {
  // --help wins over every other flag, even one that would start the game at once.
  AppRun run = run_test_app({"--no-gpu", "--help"}, 0);
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_EQ(run.console.rfind("usage: qn_test_app [flags]\n", 0), 0u) << run.console;
  for (const char* flag : {"--offscreen", "--no-gpu", "--embed", "--lanes N", "--fixed-dt", "--uncapped", "--max-fps N",
                           "--window-size WxH", "--replay FILE", "--record-video FILE", "--record-video-ring S",
                           "--record-video-size WxH", "--record-video-fps N", "--record-video-no-audio", "--help"})
    EXPECT_NE(run.console.find(std::string("  ") + flag + " "), std::string::npos) << flag << "\n" << run.console;
  // The test app has no flags of its own, so there is no game section.
  EXPECT_EQ(run.console.find("Game flags:"), std::string::npos) << run.console;
  EXPECT_TRUE(run.hook_lines.empty());
  EXPECT_TRUE(run.files.empty()) << "help wrote files, the first " << run.files[0];
}

TEST(StartFailures, NoDisplayNamesTheCauseAndShowsNoBox) {
  auto start = Clock::now();
  AppRun run = run_test_app({}, 0, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(run.exit_code, 1) << run.console;
  EXPECT_LT(seconds, 2.0);
  EXPECT_NE(run.console.find("no display: set DISPLAY or WAYLAND_DISPLAY, or run with --offscreen\n"), std::string::npos)
      << run.console;
  EXPECT_EQ(run.console.find("message box"), std::string::npos) << run.console;
  EXPECT_EQ(run.console.find("another app holds the display"), std::string::npos) << run.console;
  EXPECT_TRUE(run.hook_lines.empty());
}

TEST(StartFailures, AWindowWithoutVulkanLogsSdlsReasonAndNeverCrashes) {
  if (find_on_path("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
  std::string display;
  pid_t xvfb = xvfb_start(&display);
  ASSERT_NE(xvfb, 0) << "Xvfb did not start";
  // SDL cannot load this Vulkan library, so it refuses a window that could present with Vulkan;
  // the window opens without it, GPU creation fails and the error box waits for the user. Once
  // the box is on the display the run is interrupted, which ends it from the box (without
  // xwininfo to find the box, the run is ended by the hang guard when nobody answers it).
  const bool can_find_box = !find_on_path("xwininfo").empty();
  const std::string find_box = "xwininfo -display " + display + " -root -children 2>/dev/null | grep -q ' cannot start\":'";
  u32 asked = 0;
  auto box_shown = [&](const std::string& console) {
    if (!can_find_box || console.find("qn_init: no GPU device could be created; exiting") == std::string::npos) return false;
    // Each look starts xwininfo: one every 100 ms leaves the cores to the app.
    return asked++ % 10 == 0 && system(find_box.c_str()) == 0;
  };
  AppRun run = run_test_app({}, 0, {{"DISPLAY", display}, {"SDL_VULKAN_LIBRARY", "/nonexistent/libvulkan.so.1"}}, 0,
                            box_shown);
  xvfb_stop(xvfb);
  EXPECT_EQ(run.signal, 0) << run.console;
  EXPECT_TRUE(run.exit_code == 1 || run.exit_code == -1) << run.exit_code << "\n" << run.console;
  size_t at = run.console.find("window: no Vulkan window (SDL: Failed loading /nonexistent/libvulkan.so.1");
  EXPECT_NE(at, std::string::npos) << run.console;
  size_t failure = run.console.find("qn_init: no GPU device could be created; exiting");
  EXPECT_NE(failure, std::string::npos) << run.console;
  EXPECT_LT(at, failure);
  EXPECT_TRUE(run.hook_lines.empty() || run.hook_lines[0] == "app: registered its reflected types");
}

}  // namespace
