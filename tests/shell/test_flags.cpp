// Command-line validation: refusals end the process with code 1 and their exact message before
// anything is created; size and tile values that are wrong are logged and ignored.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "shell/qn_engine.h"
#include "shell/shell_test_util.h"

namespace {

// One command line that must stop the app, with its exit code and a piece of text the console
// output has to contain.
struct Refusal {
  std::vector<std::string> args;
  int exit_code;
  const char* message;
};

TEST(ShellFlags, RefusalsExitWithTheirMessage) {
  // Some cases also fix which refusal wins: --headless-gpu with --no-gpu reports the removed flag.
  // A --max-fps with nothing after it is reported as an empty value, '', in the same message as a
  // bad one.
  const Refusal cases[] = {
      {{"--headless"}, 1, "--headless was removed: use --offscreen (renders, no window) or --no-gpu (no GPU device)"},
      {{"--headless-gpu", "--no-gpu"}, 1, "--headless-gpu was removed: use --offscreen"},
      {{"--no-graphics"}, 1, "--no-graphics was removed: use --no-gpu"},
      {{"--offscreen", "--no-gpu"},
       1,
       "--offscreen and --no-gpu are exclusive: --offscreen renders without a window, --no-gpu has no GPU"},
      {{"--embed", "--offscreen"}, 1,
       "--embed presents into Studio's game view: it cannot run with --offscreen or --no-gpu"},
      {{"--embed", "--max-fps", "30"}, 1,
       "--embed paces with Studio's game view: it cannot run with --uncapped or --max-fps"},
      {{"--embed", "--uncapped"}, 1,
       "--embed paces with Studio's game view: it cannot run with --uncapped or --max-fps"},
      {{"--no-gpu", "--uncapped", "--max-fps", "30"}, 1,
       "--uncapped and --max-fps are exclusive: --uncapped has no cap"},
      {{"--no-gpu", "--fixed-dt", "--max-fps", "30"}, 1,
       "--fixed-dt and --max-fps are exclusive: --fixed-dt runs uncapped"},
      {{"--no-gpu", "--max-fps", "0"}, 1, "--max-fps needs a rate in frames per second, got '0'"},
      {{"--no-gpu", "--max-fps"}, 1, "--max-fps needs a rate in frames per second, got ''"},
      {{"--no-gpu", "--max-fps", "fast"}, 1, "--max-fps needs a rate in frames per second, got 'fast'"},
      // Past validation: with no Vulkan driver to be found no device can be created, so offscreen
      // stops in qn_init.
      {{"--offscreen"}, 1, "qn_init: no GPU device could be created; exiting"},
      {{"--embed"}, 2, "embed:"},
  };
  for (const Refusal& c : cases) {
    // The environment hides the GPU driver from every run, which gives the plain --offscreen case
    // the same outcome on machines with and without a GPU.
    AppRun run = run_test_app(c.args, 0, kNoGpuDriverEnv);
    std::string joined;
    for (auto& a : c.args) joined += a + " ";
    EXPECT_EQ(run.exit_code, c.exit_code) << joined << "\n" << run.console;
    // A substring search, so log prefixes and other console lines around the message do not
    // matter.
    EXPECT_NE(run.console.find(c.message), std::string::npos) << joined << "\n" << run.console;
    // Refused before any app hook ran, except the GPU failure, which comes after reflection.
    if (c.exit_code == 1 && std::string(c.message).rfind("qn_init", 0) != 0) {
      EXPECT_TRUE(run.hook_lines.empty()) << joined;
    }
    // Holds for every case, including those that get past validation: the run must end before a
    // line starting with "init" is written.
    EXPECT_EQ(lines_starting(run, "init").size(), 0u) << joined;
  }
}

// In-process checks run with a command line of their own and fresh settings.
class ShellFlagsInProcess : public ::testing::Test {
 protected:
  std::vector<std::string> storage;
  std::vector<char*> argv;
  // Can be called several times in one test; each call replaces the command line and puts the
  // settings back to 1280x720, vsync on and 16666666 ns. Cases in a loop therefore cannot affect
  // one another.
  void set_args(std::vector<std::string> args) {
    storage = std::move(args);
    storage.insert(storage.begin(), "qn_shell_tests");
    argv.clear();
    // Pointers are taken only once storage is complete. The insert above moves the strings, and a
    // short string keeps its characters inside the object, so earlier pointers would dangle.
    for (auto& s : storage) argv.push_back(s.data());
    qn_set_command_line((i32)argv.size(), argv.data());
    *qn_startup_settings() = {"QN", 1280, 720, 1, 16666666ull, 0, QN_GRAPHICS_WINDOW, 0};
  }
  // The command line is process-wide, so it is cleared before the fixture's vectors are destroyed.
  // This also happens after a failed assertion.
  void TearDown() override { qn_set_command_line(0, nullptr); }
};

TEST_F(ShellFlagsInProcess, FlagValueTakesTheFirstOccurrenceWithAValue) {
  set_args({"--lanes"});
  // A flag at the end of the line has no value but still counts as present, so the two queries
  // answer differently.
  EXPECT_EQ(qn_flag_value("--lanes"), nullptr);
  EXPECT_TRUE(qn_has_flag("--lanes"));
  set_args({"--lanes", "4", "--lanes", "8"});
  EXPECT_STREQ(qn_flag_value("--lanes"), "4");
  // Flag names are case-sensitive.
  set_args({"--Lanes", "4"});
  EXPECT_FALSE(qn_has_flag("--lanes"));
  // The program name is never a flag.
  set_args({});
  storage[0] = "--no-gpu";
  // Assigning to storage[0] may move its characters, so the pointer is taken again.
  argv[0] = storage[0].data();
  EXPECT_FALSE(qn_has_flag("--no-gpu"));
}

TEST_F(ShellFlagsInProcess, OffscreenRefusedForANoGpuApp) {
  QnAppConfig cfg = {};
  cfg.graphics = QN_GRAPHICS_NONE;
  set_args({"--offscreen"});
  // Both streams are captured and joined, so the check does not depend on which one the message
  // goes to.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(qn_validate_flags_for(&cfg));
  std::string out = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("--offscreen: this app runs with no GPU (QN_GRAPHICS_NONE in qn_app_config); it renders nothing"),
            std::string::npos)
      << out;
  // The app's own mode needs no flag: it runs without a GPU at 10 frames per second.
  set_args({});
  EXPECT_TRUE(qn_validate_flags_for(&cfg));
  EXPECT_EQ(qn_startup_settings()->graphics_mode, (u32)QN_GRAPHICS_NONE);
  // 100000000 ns is a tenth of a second.
  EXPECT_EQ(qn_startup_settings()->default_interval_ns, 100000000ull);
}

// The file flags keep naming the file in the folder the game was started from, after the entry
// moves into the data folder.
TEST_F(ShellFlagsInProcess, FileFlagsAreAnchoredToTheStartFolder) {
  char cwd[4096];
  // The expected paths are built from the real working folder, so the test can run from anywhere.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string here(cwd);
  set_args({"--offscreen", "--record-video", "out/run.mp4", "--replay", "/abs/input.qnr"});
  // Rewrites the values in the command line itself, so a later qn_flag_value returns the anchored
  // path. Relative values gain the folder, absolute ones stay as they are, and an absent flag
  // stays absent.
  qn_anchor_path_flags();
  EXPECT_EQ(std::string(qn_flag_value("--record-video")), here + "/out/run.mp4");
  EXPECT_EQ(std::string(qn_flag_value("--replay")), "/abs/input.qnr");
  set_args({"--replay", "r.qnr", "--uncapped"});
  qn_anchor_path_flags();
  EXPECT_EQ(std::string(qn_flag_value("--replay")), here + "/r.qnr");
  EXPECT_EQ(qn_flag_value("--record-video"), nullptr);
}

TEST_F(ShellFlagsInProcess, WindowSizeValues) {
  struct Case {
    const char* value;
    i32 w, h;
    bool logged;
  };
  // Both limits are inclusive: 16 and 16384 pass, 15 and 16385 do not. The whole value must match,
  // so a space, a capital X, a third number or a missing one is refused, as is a number too large
  // for 32 bits. Refused values leave the 1280x720 from set_args.
  const Case cases[] = {
      {"800x600", 800, 600, false},   {"16x16384", 16, 16384, false}, {"15x600", 1280, 720, true},
      {"800x", 1280, 720, true},      {"800x600x2", 1280, 720, true}, {"x600", 1280, 720, true},
      {"800X600", 1280, 720, true},   {"16385x600", 1280, 720, true}, {"9999999999x600", 1280, 720, true},
      {" 800x600", 1280, 720, true},  {"800x600 ", 1280, 720, true},
  };
  QnAppConfig cfg = {};
  for (const Case& c : cases) {
    set_args({"--no-gpu", "--window-size", c.value});
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(qn_validate_flags_for(&cfg)) << c.value;  // a bad size never refuses the start
    std::string out = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    EXPECT_EQ(qn_startup_settings()->width, c.w) << c.value;
    EXPECT_EQ(qn_startup_settings()->height, c.h) << c.value;
    EXPECT_EQ(qn_startup_settings()->size_from_flag != 0, !c.logged) << c.value;  // only a valid size beats window.dat
    std::string msg = std::string("--window-size wants <w>x<h> in pixels (16 to 16384), got ") + c.value;
    // Comparing two booleans checks both directions: a bad value must be logged and a good one
    // must not.
    EXPECT_EQ(out.find(msg) != std::string::npos, c.logged) << c.value << "\n" << out;
  }
}

TEST_F(ShellFlagsInProcess, WindowTileValues) {
  struct Case {
    const char* value;
    bool ok;
    u32 tile[4];
  };
  // "0,15,1,16" passes as 0 < 1 and 15 < 16, while "2,0,2,1" fails as 2 is not below 2. "0,0,17,1"
  // meets both comparisons and is still refused, so the grid has an upper limit too.
  const Case cases[] = {
      {"1,0,2,1", true, {1, 0, 2, 1}},  {"0,15,1,16", true, {0, 15, 1, 16}}, {"2,0,2,1", false, {}},
      {"1,0,2", false, {}},             {"0,0,17,1", false, {}},              {"0,0,0,1", false, {}},
      {"1,0,2,1,", false, {}},          {"1,,2,1", false, {}},                {"a,0,2,1", false, {}},
      {"0,1,2,1", false, {}},           {"99999999999,0,2,1", false, {}},
  };
  for (const Case& c : cases) {
    set_args({"--window-tile", c.value});
    // Filled with 9, a value no accepted case expects, so a parse that reports success without
    // writing an element is noticed.
    u32 tile[4] = {9, 9, 9, 9};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(qn_window_tile_parse(tile) != 0, c.ok) << c.value;
    std::string out = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    std::string msg =
        std::string("--window-tile wants <col>,<row>,<cols>,<rows> with col < cols and row < rows, got ") + c.value;
    EXPECT_EQ(out.find(msg) != std::string::npos, !c.ok) << c.value << "\n" << out;
    if (c.ok) {
      for (int i = 0; i < 4; i++) EXPECT_EQ(tile[i], c.tile[i]) << c.value;
    }
  }
  set_args({});
  u32 tile[4];
  // With no flag given there is no tile, and the result is false just as for a bad value.
  EXPECT_FALSE(qn_window_tile_parse(tile));
}

TEST_F(ShellFlagsInProcess, PacingSettings) {
  QnAppConfig cfg = {};
  // Unlike --window-size, this flag accepts a leading space. 1000000000 / 30 is cut to 33333333 ns
  // and kept in a field of its own, leaving the default interval unchanged.
  set_args({"--max-fps", " 30"});
  EXPECT_TRUE(qn_validate_flags_for(&cfg));
  EXPECT_EQ(qn_startup_settings()->max_fps_interval_ns, 33333333ull);
  EXPECT_EQ(qn_startup_settings()->default_interval_ns, 16666666ull);
  set_args({"--no-gpu", "--uncapped"});
  EXPECT_TRUE(qn_validate_flags_for(&cfg));
  // An interval of 0 means no pacing; a negative frame_interval_ms from the app gives the same
  // result below.
  EXPECT_EQ(qn_startup_settings()->default_interval_ns, 0ull);
  cfg.frame_interval_ms = 20.0f;
  set_args({"--no-gpu"});
  EXPECT_TRUE(qn_validate_flags_for(&cfg));
  EXPECT_EQ(qn_startup_settings()->default_interval_ns, 20000000ull);
  cfg.frame_interval_ms = -1.0f;
  set_args({});
  EXPECT_TRUE(qn_validate_flags_for(&cfg));
  EXPECT_EQ(qn_startup_settings()->default_interval_ns, 0ull);
  // The app's vsync: 1 on, any other non-zero value off, 0 the default (on).
  cfg = {};
  cfg.vsync = 2;
  cfg.title = "Kestrel";
  cfg.width = 640;
  // set_args is not called again here, so only what cfg names may change. Its height is 0, which
  // keeps the 720 already in the settings.
  EXPECT_TRUE(qn_validate_flags_for(&cfg));
  EXPECT_EQ(qn_startup_settings()->vsync, 0u);
  EXPECT_STREQ(qn_startup_settings()->title, "Kestrel");
  EXPECT_EQ(qn_startup_settings()->width, 640);
  EXPECT_EQ(qn_startup_settings()->height, 720);
}

TEST(ShellCpuGate, FeatureMask) {
  // The mask has exactly the bits listed below: 0, 9, 13, 19, 20 and 23. Extra bits are allowed,
  // as the all-ones call shows.
  const u32 all = 0x982201u;
  EXPECT_TRUE(qn_cpu_features_ok(all, 1));
  EXPECT_TRUE(qn_cpu_features_ok(0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_FALSE(qn_cpu_features_ok(all, 0));                  // no LAHF/SAHF in 64-bit mode
  const u32 bits[] = {0, 9, 13, 19, 20, 23};
  // Clears one bit at a time, proving that each is required by itself: without bit 9 the mask
  // becomes 0x982001 and must be refused.
  for (u32 b : bits) EXPECT_FALSE(qn_cpu_features_ok(all & ~(1u << b), 1)) << b;
}

}  // namespace
