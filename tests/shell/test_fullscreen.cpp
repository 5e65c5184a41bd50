// Fullscreen and the chrome state of the real window under an X server (its own Xvfb when no
// display is set; skipped when neither exists), and what the UI reads through its callbacks.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <functional>
#include <memory>
#include <string>

#include "engine/ui/ui.h"
#include "shell/linux_window.h"
#include "shell/qn_window.h"
#include "shell_test_util.h"

namespace {

// Filled and cleared by the suite's static set-up and tear-down, which have no fixture object to
// hold it. It stays 0 when DISPLAY already names a server.
pid_t g_server = 0;
std::unique_ptr<TempDir> g_folder;
// Becomes true as the last step of the suite's set-up, so each early return there leaves it false
// and the tests skip.
bool g_window_up = false;

// Pumps the window's messages until the X server has carried out what was asked.
void pump_until(const std::function<bool()>& done) {
  step_until(done,
             [] {
               linux_pump_messages();
               SDL_Delay(10);
             },
             "the window's change");
}

// SDL gives a position and a size, while the saved placement holds edges. A 640 by 400 window at
// 40, 30 becomes {40, 30, 680, 430}.
WindowRect current_rect() {
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(window_state()->window, &x, &y);
  SDL_GetWindowSize(window_state()->window, &w, &h);
  return {x, y, x + w, y + h};
}

bool same(const WindowRect& a, const WindowRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

struct Fullscreen : ::testing::Test {
  // One window serves both tests, so a test has to hand it on windowed and with chrome_mode back
  // at 0.
  static void SetUpTestSuite() {
    const char* display = getenv("DISPLAY");
    if (!(display && *display)) {
      std::string name;
      g_server = xvfb_start(&name);
      if (!g_server) return;
      // SDL's X11 driver takes its server from DISPLAY, so this has to come before the window is
      // created.
      setenv("DISPLAY", name.c_str(), 1);
    }
    g_folder = std::make_unique<TempDir>("qn_fullscreen");
    setenv("LOCALAPPDATA", g_folder->c_str(), 1);
    if (!linux_create_window("fullscreen test", 640, 400)) return;
    SDL_SetWindowPosition(window_state()->window, 40, 30);
    linux_show_window();
    g_window_up = true;
  }
  static void TearDownTestSuite() {
    // Tear-down also runs when set-up returned early, so there may be no window to destroy.
    if (window_state()->window) {
      SDL_DestroyWindow(window_state()->window);
      window_state()->window = nullptr;
    }
    // SDL drops its connection before the server behind it is stopped.
    SDL_Quit();
    xvfb_stop(g_server);
    g_server = 0;
    g_folder.reset();
  }
  void SetUp() override {
    if (!g_window_up) GTEST_SKIP() << "no X display and no Xvfb";
  }
};

TEST_F(Fullscreen, EnteringTwiceChangesTheWindowOnceAndLeavingRestoresIt) {
  // The X server carries out the move some time after it was asked for. A rectangle read too early
  // would hold the old position and spoil the comparisons below.
  pump_until([] { return current_rect().left == 40; });
  WindowRect before = current_rect();
  ASSERT_EQ(before.right - before.left, 640);
  qn_set_fullscreen(1);
  pump_until([] { return (SDL_GetWindowFlags(window_state()->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0; });
  EXPECT_EQ(qn_window_is_fullscreen(), 1u);
  EXPECT_TRUE(SDL_GetWindowFlags(window_state()->window) & SDL_WINDOW_FULLSCREEN_DESKTOP);
  EXPECT_TRUE(same(window_state()->fullscreen_placement.normal, before));
  // The second request finds the word set and leaves the saved placement alone.
  qn_set_fullscreen(1);
  // Had the second request saved again, this would now be the fullscreen rectangle, and leaving
  // would have nothing smaller to return to.
  EXPECT_TRUE(same(window_state()->fullscreen_placement.normal, before));
  qn_set_fullscreen(0);
  pump_until([&] { return same(current_rect(), before); });
  EXPECT_EQ(qn_window_is_fullscreen(), 0u);
  EXPECT_FALSE(SDL_GetWindowFlags(window_state()->window) & SDL_WINDOW_FULLSCREEN_DESKTOP);
  EXPECT_TRUE(same(current_rect(), before));
}

TEST_F(Fullscreen, ChromeStateReachesTheUi) {
  window_state()->chrome_mode = 1;
  struct Case {
    b32 fullscreen;
    u32 shown;
  } cases[] = {{0, 1}, {1, 0}, {0, 1}};
  // The last row goes back to a window after fullscreen: it shows that the bar returns, and it
  // leaves the shared window as the other test needs it.
  for (auto& c : cases) {
    qn_set_fullscreen(c.fullscreen);
    QnWindowChromeState s;
    qn_window_chrome_state(&s);
    EXPECT_EQ(s.chrome_mode, 1u);
    EXPECT_EQ(s.fullscreen, (u32)c.fullscreen);
    EXPECT_EQ(s.title_bar_shown, c.shown) << "fullscreen " << c.fullscreen;
    EXPECT_EQ(s.minimize_button, 1u);
    EXPECT_EQ(s.maximize_button, 1u);
    EXPECT_GE(s.title_bar_height, 0.0f);
    ASSERT_NE(s.title, nullptr);
    EXPECT_STREQ(s.title, qn_startup_settings()->title);
    UIWindowChromeState ui;
    ASSERT_TRUE(ui_read_window_chrome_state(&ui)) << "the shell installs the UI's chrome callbacks";
    EXPECT_EQ(ui.mode, 1u);
    EXPECT_EQ(ui.fullscreen, (u32)c.fullscreen);
    EXPECT_EQ(ui.title_bar_shown, c.shown);
    EXPECT_EQ(ui.title_bar_height, s.title_bar_height);
    EXPECT_EQ(ui.can_minimize, 1u);
    EXPECT_EQ(ui.focused, s.focused);
  }
  window_state()->chrome_mode = 0;
  QnWindowChromeState s;
  qn_window_chrome_state(&s);
  EXPECT_EQ(s.title_bar_shown, 0u) << "a standard frame draws no title bar of its own";
}

}  // namespace
