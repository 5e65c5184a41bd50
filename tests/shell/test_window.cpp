// The real window under an X server: size, screen tiles and window.dat placement. Starts its
// own Xvfb when no display is set; skips when neither exists.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL2/SDL.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/linux_window.h"
#include "shell_test_util.h"
#include "support/test_files.h"

namespace {

// Drives the real SDL window through the shell's functions, then checks the placement encoding,
// tile arithmetic and hit testing on plain values. The window tests share one window, display and
// data folder, all made in suite setup. Each asks the X server for a change, pumps messages until
// the window reports it, and only then checks the result. Tile state and window.dat are cleared
// before each test, but the window's size and position carry over. The last three tests need no
// display.
pid_t g_xvfb = 0;
std::unique_ptr<TempDir> g_data_dir;
bool g_have_display = false;

bool start_xvfb() {
  std::string display;
  g_xvfb = xvfb_start(&display);
  if (g_xvfb == 0) return false;
  setenv("DISPLAY", display.c_str(), 1);
  return true;
}

// Pumps the window's messages (at least once) until the X server has carried out what was asked.
void pump_until(const std::function<bool()>& done) {
  // Pumping before the first check matters when `done` already holds: step_until would then return
  // without running a step. On a timeout it records a failure and returns, so the caller's own
  // checks still run and show the values reached.
  linux_pump_messages();
  step_until(done,
             [] {
               SDL_Delay(10);
               linux_pump_messages();
             },
             "the window's change");
}

void window_rect(int* x, int* y, int* w, int* h) {
  SDL_GetWindowPosition(window_state()->window, x, y);
  SDL_GetWindowSize(window_state()->window, w, h);
}

std::string dat_path() {
  char path[600];
  window_dat_path(path, sizeof path);
  return path;
}

// A failed open returns from this helper only; the calling test goes on with a failure recorded.
// An existing file is replaced whole, so no old tail survives a shorter write.
void write_bytes(const std::string& path, const std::vector<u8>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

struct WindowTest : ::testing::Test {
  static void SetUpTestSuite() {
    const char* display = getenv("DISPLAY");
    // An empty DISPLAY counts as none. Each early return here leaves g_have_display false, which
    // makes the window tests skip rather than fail.
    if (!(display && *display) && !start_xvfb()) return;
    g_data_dir = std::make_unique<TempDir>("qn_window");
    if (g_data_dir->path.empty()) return;
    setenv("LOCALAPPDATA", g_data_dir->c_str(), 1);  // window.dat goes to a private per-user folder
    // The window opens at the requested client size, hidden until it is placed.
    if (!linux_create_window("window test", 800, 600)) return;
    g_have_display = true;
  }
  static void TearDownTestSuite() {
    // Teardown runs even when setup returned early, so the window may be null. It and SDL go
    // before the X server they are connected to, and the folder goes last.
    if (window_state()->window) {
      SDL_DestroyWindow(window_state()->window);
      window_state()->window = nullptr;
    }
    SDL_Quit();  // also closes the D-Bus connection video start-up opened
    xvfb_stop(g_xvfb);
    g_xvfb = 0;
    g_data_dir.reset();
  }
  void SetUp() override {
    if (!g_have_display) GTEST_SKIP() << "no X display and no Xvfb";
    WindowState* w = window_state();
    w->tiled = 0;
    memset(w->tile, 0, sizeof w->tile);
    unlink(dat_path().c_str());
  }
};

// Needs the window still at its creation size, so it has to run before the tests that resize the
// shared window.
TEST_F(WindowTest, OpensAtTheRequestedSize) {
  linux_show_window();
  int x, y, w = 0, h = 0;
  pump_until([&] {
    window_rect(&x, &y, &w, &h);
    return (SDL_GetWindowFlags(window_state()->window) & SDL_WINDOW_SHOWN) != 0;
  });
  i32 cw = 0, ch = 0, pw = 0, ph = 0;
  linux_window_client_size(&cw, &ch, &pw, &ph);
  EXPECT_EQ(cw, 800);
  EXPECT_EQ(ch, 600);
  EXPECT_EQ(pw, 800);  // no display scaling on this server
  EXPECT_EQ(window_state()->pixel_ratio, 1.0f);
}

TEST_F(WindowTest, TileFillsTheRightHalfAndNeverWritesWindowDat) {
  SDL_Rect usable;
  ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0);
  // Column 1, row 0 of a grid 2 columns wide and 1 row high: on a 1024 x 768 work area that is x
  // 512 to 1024 at full height.
  u32 tile[4] = {1, 0, 2, 1};
  memcpy(window_state()->tile, tile, sizeof tile);
  linux_show_window();
  linux_apply_window_tile();
  EXPECT_EQ(window_state()->tiled, 1u);
  int x = 0, y = 0, w = 0, h = 0;
  // y is left out of the wait, so a wrong y is reported by its own check below instead of as a
  // timeout.
  pump_until([&] {
    window_rect(&x, &y, &w, &h);
    return x == usable.x + usable.w / 2 && w == usable.w / 2 && h == usable.h;
  });
  EXPECT_EQ(x, usable.x + usable.w / 2);
  EXPECT_EQ(y, usable.y);
  EXPECT_EQ(w, usable.w / 2);
  EXPECT_EQ(h, usable.h);
  // Saving, closing and moving never write the file for a tiled window.
  linux_save_placement();
  SDL_SetWindowPosition(window_state()->window, 10, 10);
  pump_until([&] {
    window_rect(&x, &y, &w, &h);
    return x == 10 && y == 10;
  });
  EXPECT_EQ(x, 10);  // the move went through the pump
  EXPECT_FALSE(file_exists(dat_path()));
}

TEST_F(WindowTest, ForeignWindowDatIsIgnored) {
  SDL_SetWindowPosition(window_state()->window, 40, 30);
  SDL_SetWindowSize(window_state()->window, 700, 500);
  int x = 0, y = 0, w = 0, h = 0;
  pump_until([&] {
    window_rect(&x, &y, &w, &h);
    return x == 40 && y == 30 && w == 700 && h == 500;
  });
  WindowPlacement p = {};
  p.length = WINDOW_PLACEMENT_LENGTH;
  p.show = WINDOW_SHOW_NORMAL;
  // Edges, not sizes: this is a 320 x 240 window at 200, 150. It differs from the current
  // rectangle in all four values, so a rejected file that was applied anyway would show.
  p.normal = {200, 150, 520, 390};
  u8 image[WINDOW_DAT_BYTES];
  window_placement_encode(&p, image);
  std::vector<u8> whole(image, image + WINDOW_DAT_BYTES);
  std::vector<u8> short_file(whole.begin(), whole.end() - 1);
  std::vector<u8> long_file = whole;
  long_file.push_back(0);
  std::vector<u8> wrong_length = whole;
  // The size is right here and only the record's own length field is off, 43 in place of 44.
  wrong_length[0] = 43;
  for (const std::vector<u8>* bytes : {&short_file, &long_file, &wrong_length}) {
    write_bytes(dat_path(), *bytes);
    EXPECT_FALSE(linux_restore_placement()) << bytes->size() << " bytes";
  }
  unlink(dat_path().c_str());
  EXPECT_FALSE(linux_restore_placement());  // missing
  // No change is expected, so there is no condition to wait for; these rounds give a wrongly
  // requested move time to arrive before the rectangle is read.
  for (int i = 0; i < 10; i++) linux_pump_messages();
  window_rect(&x, &y, &w, &h);
  EXPECT_EQ(x, 40);
  EXPECT_EQ(y, 30);
  EXPECT_EQ(w, 700);
  EXPECT_EQ(h, 500);
}

TEST_F(WindowTest, PlacementSavedAndRestored) {
  SDL_Window* win = window_state()->window;
  SDL_ShowWindow(win);
  SDL_SetWindowPosition(win, 100, 80);
  SDL_SetWindowSize(win, 640, 480);
  int x = 0, y = 0, w = 0, h = 0;
  pump_until([&] {
    window_rect(&x, &y, &w, &h);
    return x == 100 && y == 80 && w == 640 && h == 480;
  });
  // Stops here if the move never landed, before a wrong rectangle is saved.
  ASSERT_EQ(x, 100);
  linux_save_placement();
  std::vector<u8> bytes = read_whole_file<std::vector<u8>>(dat_path());
  ASSERT_EQ(bytes.size(), (size_t)WINDOW_DAT_BYTES);
  WindowPlacement saved = {};
  ASSERT_TRUE(window_placement_decode(bytes.data(), bytes.size(), &saved));
  EXPECT_EQ(saved.show, WINDOW_SHOW_NORMAL);
  EXPECT_EQ(saved.normal.left, 100);
  EXPECT_EQ(saved.normal.top, 80);
  // Right and bottom are stored as edges: 100 + 640 = 740 and 80 + 480 = 560.
  EXPECT_EQ(saved.normal.right, 740);
  EXPECT_EQ(saved.normal.bottom, 560);
  EXPECT_EQ(saved.arranged_flag, 0u);

  // Move away without saving, then restore.
  SDL_SetWindowPosition(win, 300, 200);
  SDL_SetWindowSize(win, 320, 240);
  pump_until([&] {
    window_rect(&x, &y, &w, &h);
    return x == 300 && w == 320;
  });
  write_bytes(dat_path(), bytes);  // the pump may have saved the interim rectangle
  ASSERT_TRUE(linux_restore_placement());
  pump_until([&] {
    window_rect(&x, &y, &w, &h);
    return x == 100 && y == 80 && w == 640 && h == 480;
  });
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 80);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
}

TEST(WindowPlacementRecord, EncodeDecodeAndSizes) {
  WindowPlacement p = {};
  p.length = WINDOW_PLACEMENT_LENGTH;
  p.show = WINDOW_SHOW_MAXIMIZED;
  // The negative left edge, as on a monitor left of the primary one, must keep its sign through
  // the bytes.
  p.normal = {-20, 5, 1000, 700};
  p.arranged = {1, 2, 3, 4};
  p.arranged_flag = 1;
  u8 image[WINDOW_DAT_BYTES];
  window_placement_encode(&p, image);
  // These offsets pin the file layout: length at byte 0, show at 8, arranged flag at 60. The round
  // trip alone would still pass if encode and decode moved a field together.
  EXPECT_EQ(image[0], 44);
  EXPECT_EQ(image[8], 3);
  EXPECT_EQ(image[60], 1);
  WindowPlacement back = {};
  ASSERT_TRUE(window_placement_decode(image, sizeof image, &back));
  EXPECT_EQ(memcmp(&p, &back, sizeof p), 0);
  // One byte short of or beyond the 64-byte record is refused, as is a wrong length field below.
  EXPECT_FALSE(window_placement_decode(image, 63, &back));
  EXPECT_FALSE(window_placement_decode(image, 65, &back));
  image[0] = 45;
  EXPECT_FALSE(window_placement_decode(image, sizeof image, &back));
}

// A tile is column, row, columns, rows. Edges are offsets from the work area's own origin,
// multiplied before dividing and rounded down: row 1 of 2 in 30..1080 starts at 30 + 1050 / 2 =
// 555. For the middle third of 1001, 1001 / 3 gives 333 and 2 * 1001 / 3 gives 667, so
// neighbouring tiles share an edge and leave no gap.
TEST(WindowTileRect, Table) {
  struct Case {
    WindowRect work;
    u32 tile[4];
    WindowRect expect;
  } cases[] = {
      {{0, 0, 1024, 768}, {1, 0, 2, 1}, {512, 0, 1024, 768}},
      {{0, 0, 1024, 768}, {0, 0, 1, 1}, {0, 0, 1024, 768}},
      {{0, 30, 1920, 1080}, {2, 1, 3, 2}, {1280, 555, 1920, 1080}},
      {{-1920, 0, 0, 1050}, {0, 0, 16, 16}, {-1920, 0, -1800, 65}},
      {{0, 0, 1001, 1001}, {1, 1, 3, 3}, {333, 333, 667, 667}},
  };
  for (const Case& c : cases) {
    WindowRect r = window_tile_rect(c.work, c.tile);
    EXPECT_EQ(r.left, c.expect.left);
    EXPECT_EQ(r.top, c.expect.top);
    EXPECT_EQ(r.right, c.expect.right);
    EXPECT_EQ(r.bottom, c.expect.bottom);
  }
}

TEST(WindowHitTest, RegionsAndTopBorder) {
  QnHitRegion regions[] = {
      {0, 0, 400, 30, WINDOW_HIT_CAPTION},
      {370, 0, 30, 30, WINDOW_HIT_CLOSE},  // later regions win
      {100, 100, 10, 10, 99},              // unknown kinds are client area
  };
  // Points are in pixels while regions are unscaled: at ratio 2, 760,20 becomes 380,10 and hits
  // the close button. The top resize border wins over regions, so 395,2 is the top right corner
  // although the close button covers it; maximized, the border is off and 200,2 is caption. A
  // region's far edge is outside it, so y 30 is already client area.
  struct Case {
    f32 ratio;
    i32 x, y;
    b32 maximized;
    u32 expect;
  } cases[] = {
      {1, 10, 2, 0, WINDOW_HIT_TOP_LEFT}, {1, 200, 2, 0, WINDOW_HIT_TOP},  {1, 395, 2, 0, WINDOW_HIT_TOP_RIGHT},
      {1, 200, 2, 1, WINDOW_HIT_CAPTION}, {1, 380, 10, 0, WINDOW_HIT_CLOSE}, {1, 200, 10, 0, WINDOW_HIT_CAPTION},
      {1, 200, 30, 0, WINDOW_HIT_CLIENT}, {1, 105, 105, 0, WINDOW_HIT_CLIENT}, {2, 760, 20, 0, WINDOW_HIT_CLOSE},
      {1, 500, 10, 0, WINDOW_HIT_CLIENT},  // outside the client rectangle
  };
  for (const Case& c : cases) {
    u32 hit = window_hit_test(regions, 3, c.ratio, c.x, c.y, (i32)(400 * c.ratio), (i32)(300 * c.ratio),
                              c.maximized, 5);
    EXPECT_EQ(hit, c.expect) << c.x << "," << c.y << " ratio " << c.ratio;
  }
}

}  // namespace
