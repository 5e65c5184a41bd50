// The game window on SDL2: events into the raw input snapshot, flags, size and scale,
// window.dat placement, screen tiles, cursor capture and message boxes.
#include "shell/linux_window.h"
#include "lib/bytes.h"
#include "shell/qn_window.h"
#include "shell/qn_drop.h"

#include <SDL2/SDL.h>
#include <string.h>

#include "lib/thread_context.h"
#include "os/os.h"

// Keeps the game's SDL window and the state around it in g_window, which the entry code also
// reaches through window_state(). Once linux_create_window has stored a window,
// linux_pump_messages drains SDL's queue each frame: input goes into the raw snapshot, window
// events go to the size, focus and placement code. Moves and resizes mark the placement dirty, and
// it is written to window.dat when they stop. Fullscreen, tiling and cursor capture are words that
// later events and saves consult, so the functions that set them also bring the SDL window in
// line.
static WindowState g_window;

WindowState* window_state() { return &g_window; }

// ---- pure parts ----------------------------------------------------------------------------

static void put_u32(u8* p, u32 v) {
  // Shifting the bytes out low first fixes the file's order whatever the host's is: 0x01020304 is
  // stored as 04 03 02 01.
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
  p[2] = (u8)(v >> 16);
  p[3] = (u8)(v >> 24);
}

// Checks the exact size and the leading length word before it touches out, so a refused record
// leaves the caller's placement unwritten.
b32 window_placement_decode(const void* data, u64 size, WindowPlacement* out) {
  if (!data || size != WINDOW_DAT_BYTES) return 0;
  const u8* p = (const u8*)data;
  if (read_le32(p) != WINDOW_PLACEMENT_LENGTH) return 0;
  u32 words[16];
  for (u32 i = 0; i < 16; i++) words[i] = read_le32(p + i * 4);
  // The struct is filled as sixteen 32-bit words, 64 bytes in all, so its fields must keep the
  // file's order and have no padding between them.
  memcpy(out, words, sizeof words);
  return 1;
}

// Writes the placement as it stands. The length word must already be WINDOW_PLACEMENT_LENGTH, as
// current_placement sets it, or decode will refuse the record later.
void window_placement_encode(const WindowPlacement* placement, u8 out[WINDOW_DAT_BYTES]) {
  u32 words[16];
  memcpy(words, placement, sizeof words);
  for (u32 i = 0; i < 16; i++) put_u32(out + i * 4, words[i]);
}

// tile is {column, row, columns, rows}. The last two are divisors and must not be zero;
// linux_apply_window_tile checks that before it calls.
WindowRect window_tile_rect(WindowRect work, const u32 tile[4]) {
  i64 w = (i64)work.right - work.left;
  i64 h = (i64)work.bottom - work.top;
  WindowRect r;
  // Each edge is computed from the whole width rather than from a rounded tile width, so
  // neighbours share edges and no pixels are lost: 1000 pixels in 3 columns give edges 0, 333, 666
  // and 1000. The 64-bit width keeps the product from overflowing.
  r.left = (i32)(work.left + w * tile[0] / tile[2]);
  r.right = (i32)(work.left + w * (tile[0] + 1) / tile[2]);
  r.top = (i32)(work.top + h * tile[1] / tile[3]);
  r.bottom = (i32)(work.top + h * (tile[1] + 1) / tile[3]);
  return r;
}

// Takes x, y and the client size in pixels, while the regions are in points. The top resize band
// is tested before the regions and so wins over a caption or button beneath it.
u32 window_hit_test(const QnHitRegion* regions, u32 count, f32 ratio, i32 x, i32 y, i32 client_width,
                    i32 client_height, b32 maximized, i32 border_height) {
  if (ratio <= 0.0f) ratio = 1.0f;
  if (!maximized && y >= 0 && y < border_height) {
    // The corners are 16 points wide. At ratio 2 and a 1600 pixel client, x below 32 is the left
    // corner, below 1568 the top edge, and the rest the right corner.
    if ((f32)x < 16.0f * ratio) return WINDOW_HIT_TOP_LEFT;
    if ((f32)x < (f32)client_width - 16.0f * ratio) return WINDOW_HIT_TOP;
    return WINDOW_HIT_TOP_RIGHT;
  }
  if (x < 0 || y < 0 || x >= client_width || y >= client_height) return WINDOW_HIT_CLIENT;
  f32 ux = (f32)x / ratio;
  f32 uy = (f32)y / ratio;
  // Runs from the last region to the first, so where two overlap the later one wins.
  for (u32 i = count; i-- > 0;) {
    const QnHitRegion* r = &regions[i];
    if (ux >= r->x && ux < r->x + r->width && uy >= r->y && uy < r->y + r->height) {
      // A kind outside 1 to 12 counts as client area, and the search still ends there: such a
      // region hides the ones before it.
      return (r->kind >= 1 && r->kind <= 12) ? r->kind : (u32)WINDOW_HIT_CLIENT;
    }
  }
  return WINDOW_HIT_CLIENT;
}

// ---- window -------------------------------------------------------------------------------

static void refresh_pixel_ratio() {
  if (!g_window.window) return;
  int w = 0, h = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(g_window.window, &w, &h);
  SDL_GetWindowSizeInPixels(g_window.window, &pw, &ph);
  // Pixels per point, for example 2560 / 1280 = 2. A size of zero falls back to 1, so code that
  // divides by the ratio gets a usable value.
  g_window.pixel_ratio = (w > 0 && pw > 0) ? (f32)pw / (f32)w : 1.0f;
}

static b32 window_is_normal(u32 flags) {
  return !(flags & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_MINIMIZED | SDL_WINDOW_FULLSCREEN |
                    SDL_WINDOW_FULLSCREEN_DESKTOP));
}

// Outside the normal state the last rectangle is left alone. A maximized window therefore still
// knows the place it returns to, and that is what gets saved.
static void remember_normal_rect() {
  if (!g_window.window || !window_is_normal(SDL_GetWindowFlags(g_window.window))) return;
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(g_window.window, &x, &y);
  SDL_GetWindowSize(g_window.window, &w, &h);
  g_window.normal_rect = {x, y, x + w, y + h};
}

// SDL calls this to decide whether a point drags or resizes the window. Its point is in window
// coordinates, so it is scaled to the pixels window_hit_test expects.
static SDL_HitTestResult sdl_hit_test(SDL_Window* window, const SDL_Point* point, void*) {
  if (g_window.chrome_mode != 1 || g_window.fullscreen) return SDL_HITTEST_NORMAL;
  int pw = 0, ph = 0, w = 0;
  SDL_GetWindowSizeInPixels(window, &pw, &ph);
  SDL_GetWindowSize(window, &w, nullptr);
  f32 ratio = w > 0 ? (f32)pw / (f32)w : 1.0f;
  b32 maximized = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
  u32 hit = window_hit_test(qn_window_hit_regions(), qn_window_hit_region_count(), ratio, (i32)(point->x * ratio),
                            (i32)(point->y * ratio), pw, ph, maximized, linux_frame_border_height());
  switch (hit) {
    case WINDOW_HIT_CAPTION: return SDL_HITTEST_DRAGGABLE;
    case WINDOW_HIT_TOP: return SDL_HITTEST_RESIZE_TOP;
    case WINDOW_HIT_BOTTOM: return SDL_HITTEST_RESIZE_BOTTOM;
    case WINDOW_HIT_RIGHT: return SDL_HITTEST_RESIZE_RIGHT;
    case WINDOW_HIT_LEFT: return SDL_HITTEST_RESIZE_LEFT;
    case WINDOW_HIT_TOP_RIGHT: return SDL_HITTEST_RESIZE_TOPRIGHT;
    case WINDOW_HIT_TOP_LEFT: return SDL_HITTEST_RESIZE_TOPLEFT;
    case WINDOW_HIT_BOTTOM_RIGHT: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    case WINDOW_HIT_BOTTOM_LEFT: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    // With NORMAL the press arrives as an ordinary button event, which is how title_bar_filter
    // gets to see the caption buttons.
    default: return SDL_HITTEST_NORMAL;  // client area and the caption buttons, which the pump handles
  }
}

// The window is created hidden so that it can be placed or tiled before it first appears. g_window
// is set only once a window exists, so after a failure the other functions still find null.
SDL_Window* linux_create_window(const char* title, i32 client_width, i32 client_height) {
  // The engine handles SIGINT itself; a closed window is a quit request, not SDL_QUIT.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    QN_LOG_ERROR("shell", "Failed to register window class (SDL: %)", SDL_GetError());
    return nullptr;
  }
  const char* text = title ? title : "QN";
  u32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  // The GPU layer presents through a Vulkan surface. Without a usable Vulkan loader or driver the
  // window still opens, so that GPU creation can tell the user why it failed; SDL's reason is
  // logged here, as the GPU layer's own failure then follows from it.
  SDL_Window* window = SDL_CreateWindow(text, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, client_width,
                                        client_height, flags | SDL_WINDOW_VULKAN);
  if (!window) {
    QN_LOG_WARN("shell", "window: no Vulkan window (SDL: %); opening one without Vulkan, which cannot present",
                SDL_GetError());
    window = SDL_CreateWindow(text, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, client_width, client_height,
                              flags);
  }
  if (!window) {
    QN_LOG_ERROR("shell", "Failed to create window (SDL: %)", SDL_GetError());
    return nullptr;
  }
  g_window.window = window;
  g_window.pixel_ratio = 1.0f;
  refresh_pixel_ratio();
  // SDL asks sdl_hit_test from here on; the callback itself answers NORMAL unless chrome_mode is 1
  // and the window is not fullscreen.
  SDL_SetWindowHitTest(window, sdl_hit_test, nullptr);
  return window;
}

void linux_show_window() {
  if (g_window.window) SDL_ShowWindow(g_window.window);
}

// Any pointer may be null. Without a window the sizes are zero, which show_window takes as a
// reason to keep the configured size.
void linux_window_client_size(i32* width, i32* height, i32* pixel_width, i32* pixel_height) {
  int w = 0, h = 0, pw = 0, ph = 0;
  if (g_window.window) {
    SDL_GetWindowSize(g_window.window, &w, &h);
    SDL_GetWindowSizeInPixels(g_window.window, &pw, &ph);
  }
  if (width) *width = w;
  if (height) *height = h;
  if (pixel_width) *pixel_width = pw;
  if (pixel_height) *pixel_height = ph;
}

// A result of 0, also when SDL cannot tell the border sizes, switches off the top resize band in
// window_hit_test, since no y lies in an empty range.
i32 linux_frame_border_height() {
  if (!g_window.window) return 0;
  int top = 0;
  if (SDL_GetWindowBordersSize(g_window.window, &top, nullptr, nullptr, nullptr) != 0) return 0;
  return top;
}

void linux_apply_client_size() {
  if (!qn_running() || !g_window.window) return;
  refresh_pixel_ratio();
  i32 w = 0, h = 0;
  linux_window_client_size(&w, &h, nullptr, nullptr);
  f32 insets[4] = {0, 0, 0, 0};
  if (g_window.chrome_mode == 1 && !g_window.fullscreen) {
    // The engine gets the top inset in points, so the border height is divided by the ratio: 32 at
    // ratio 2 becomes 16.
    insets[0] = (f32)linux_frame_border_height() / g_window.pixel_ratio;
  }
  qn_resize((u32)w, (u32)h, g_window.pixel_ratio, insets);
}

// ---- placement ------------------------------------------------------------------------------

u32 window_dat_path(char* buffer, u32 capacity) {
  char folder[512];
  if (os_user_dir(nullptr, folder, sizeof folder)) return (u32)qn_format(buffer, capacity, "%/window.dat", (const char*)folder);
  return (u32)qn_format(buffer, capacity, "window.dat");
}

static void current_placement(WindowPlacement* out) {
  memset(out, 0, sizeof *out);
  out->length = WINDOW_PLACEMENT_LENGTH;
  u32 flags = SDL_GetWindowFlags(g_window.window);
  // Must run before normal_rect is copied below: it refreshes the rectangle if the window is in
  // its normal state, and otherwise keeps the last one.
  remember_normal_rect();
  // Minimized is tested first, so a window with both flags is recorded as minimized.
  out->show = (flags & SDL_WINDOW_MINIMIZED)   ? WINDOW_SHOW_MINIMIZED
              : (flags & SDL_WINDOW_MAXIMIZED) ? WINDOW_SHOW_MAXIMIZED
                                               : WINDOW_SHOW_NORMAL;
  out->normal = g_window.normal_rect;
}

static void apply_rect(WindowRect r) {
  SDL_SetWindowPosition(g_window.window, r.left, r.top);
  // An empty or inverted rectangle moves the window but leaves its size. {100, 100, 900, 700}
  // gives position 100, 100 and size 800 by 600.
  if (r.right > r.left && r.bottom > r.top) SDL_SetWindowSize(g_window.window, r.right - r.left, r.bottom - r.top);
}

// The normal rectangle goes on before the state, so a window that is maximized here has the right
// place to return to when it is restored.
static void apply_placement(const WindowPlacement* placement) {
  apply_rect(placement->normal);
  if (placement->show == WINDOW_SHOW_HIDDEN) return;
  SDL_ShowWindow(g_window.window);
  if (placement->show == WINDOW_SHOW_MAXIMIZED) SDL_MaximizeWindow(g_window.window);
  else if (placement->show == WINDOW_SHOW_MINIMIZED) SDL_MinimizeWindow(g_window.window);
  else SDL_RestoreWindow(g_window.window);
}

// True means a valid record was applied; show_window shows the window itself when this returns
// false, as on a first start without a file.
b32 linux_restore_placement() {
  if (!g_window.window) return 0;
  char path[600];
  if (!window_dat_path(path, sizeof path)) return 0;
  // One byte more than the record, so a longer file is told apart from a whole one.
  u8 data[WINDOW_DAT_BYTES + 1];
  u32 got = os_read_file_range(path, 0, sizeof data, data);
  WindowPlacement placement;
  if (!window_placement_decode(data, got, &placement)) return 0;
  // An arranged window opens at its arranged rectangle, while normal_rect below still takes the
  // normal one.
  if (placement.arranged_flag) {
    apply_rect(placement.arranged);
    SDL_ShowWindow(g_window.window);
  } else {
    apply_placement(&placement);
  }
  g_window.normal_rect = placement.normal;
  g_window.placement_dirty = 0;
  return 1;
}

// A tiled window is not saved, so a tile given for one run does not replace the user's own
// placement.
void linux_save_placement() {
  if (!g_window.window || g_window.tiled) return;
  WindowPlacement placement;
  // In fullscreen the window's current rectangle is the display's, so the placement captured on
  // entry is written instead.
  if (g_window.fullscreen) placement = g_window.fullscreen_placement;
  else current_placement(&placement);
  u8 bytes[WINDOW_DAT_BYTES];
  window_placement_encode(&placement, bytes);
  char path[600];
  if (!window_dat_path(path, sizeof path)) return;
  os_write_file(path, bytes, sizeof bytes);
  g_window.placement_dirty = 0;
}

// show_window calls this before and after showing the window, because the border sizes may be
// known only once it is on screen.
void linux_apply_window_tile() {
  if (!g_window.window) return;
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return;
  const u32* t = g_window.tile;
  // Needs at least one column and row and an index inside them: {2, 0, 3, 1} passes, {3, 0, 3, 1}
  // does not. This also keeps zero divisors out of window_tile_rect.
  if (t[2] < 1 || t[3] < 1 || t[0] >= t[2] || t[1] >= t[3]) return;
  WindowRect work = {usable.x, usable.y, usable.x + usable.w, usable.y + usable.h};
  WindowRect r = window_tile_rect(work, t);
  // A maximized, minimized or fullscreen window leaves that state first, since the tile's
  // rectangle is meant for a normal window.
  if (!window_is_normal(SDL_GetWindowFlags(g_window.window))) SDL_RestoreWindow(g_window.window);
  // The decorations sit outside SDL's client rectangle: take them off so the visible frame fills the tile.
  int top = 0, left = 0, bottom = 0, right = 0;
  // With borders of 4 left and right, a tile from 0 to 960 gives a client area from 4 to 956. If
  // SDL cannot tell the borders, the client area takes the whole tile.
  if (SDL_GetWindowBordersSize(g_window.window, &top, &left, &bottom, &right) == 0) {
    r.left += left;
    r.top += top;
    r.right -= right;
    r.bottom -= bottom;
  }
  apply_rect(r);
  // From here linux_save_placement does nothing, and a display change applies the tile again.
  g_window.tiled = 1;
}

// ---- cursor -------------------------------------------------------------------------------

void linux_pin_captured_cursor() {
  if (!g_window.window || g_window.minimized || !g_window.focused) return;
  if (SDL_GetRelativeMouseMode()) return;  // already pinned
  i32 w = 0, h = 0;
  linux_window_client_size(&w, &h, nullptr, nullptr);
  SDL_WarpMouseInWindow(g_window.window, w / 2, h / 2);
  // Relative mode hides and holds the pointer while motion deltas keep arriving.
  SDL_SetRelativeMouseMode(SDL_TRUE);
}

static void release_cursor() {
  SDL_SetRelativeMouseMode(SDL_FALSE);
  SDL_ShowCursor(SDL_ENABLE);
}

// The word is stored even when there is no window or pinning has to wait, because run_frames reads
// it to decide whether to try again.
void linux_window_set_cursor_grab(b32 on) {
  g_window.cursor_captured = on ? 1u : 0u;
  if (!g_window.window) return;
  if (on) {
    linux_pin_captured_cursor();
    SDL_ShowCursor(SDL_DISABLE);
  } else {
    release_cursor();
  }
}

void linux_read_cursor_position() {
  int x = 0, y = 0;
  SDL_GetMouseState(&x, &y);
  QnInputSnapshot* raw = qn_raw_input();
  raw->pointer_x = (f32)x;
  raw->pointer_y = (f32)y;
}

void linux_window_set_fullscreen(b32 on) {
  u32 want = on ? 1u : 0u;
  if (g_window.fullscreen == want) return;
  if (g_window.window) {
    if (want) {
      // Taken before the switch: afterwards the flags say fullscreen and the normal size and show
      // state could no longer be read.
      current_placement(&g_window.fullscreen_placement);
      SDL_SetWindowFullscreen(g_window.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
      // Fullscreen ends before the placement goes back on, so the saved rectangle and any
      // maximized state apply to an ordinary window.
      SDL_SetWindowFullscreen(g_window.window, 0);
      apply_placement(&g_window.fullscreen_placement);
    }
  }
  g_window.fullscreen = want;
}

// Queues the quit behind the events already waiting; linux_pump_messages turns it into
// qn_request_quit when it gets there.
void linux_post_quit() {
  SDL_Event event;
  memset(&event, 0, sizeof event);
  event.type = SDL_QUIT;
  SDL_PushEvent(&event);
}

b32 linux_message_box(const char* title, const char* text) {
  return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, g_window.window) == 0;
}

// ---- events ---------------------------------------------------------------------------------

static void push_key(QnInputSnapshot* raw, i32 key, b32 down) {
  // Keys and buttons without an engine key end here and leave no event in the snapshot.
  if (key == QN_KEY_NONE) return;
  QnInputEvent event = {};
  event.kind = down ? QN_INPUT_KEY_DOWN : QN_INPUT_KEY_UP;
  event.key = key;
  input_push_event(raw, &event);
}

// The bit is the button's place in chrome_button_mask, so each button's swallowed press can be
// matched with its own release.
static i32 mouse_button_key(u8 button, u32* bit) {
  switch (button) {
    case SDL_BUTTON_LEFT: *bit = 1; return QN_KEY_MOUSE_LEFT;
    case SDL_BUTTON_RIGHT: *bit = 2; return QN_KEY_MOUSE_RIGHT;
    case SDL_BUTTON_MIDDLE: *bit = 4; return QN_KEY_MOUSE_MIDDLE;
    case SDL_BUTTON_X1: *bit = 8; return QN_KEY_MOUSE_4;
    case SDL_BUTTON_X2: *bit = 16; return QN_KEY_MOUSE_5;
    default: *bit = 0; return QN_KEY_NONE;
  }
}

// Client-drawn title bar: presses over it never reach the game, and the caption buttons act
// on a release over the button that was pressed. True when the button event is swallowed.
static b32 title_bar_filter(const SDL_MouseButtonEvent* e, u32 bit) {
  if (g_window.chrome_mode != 1 || g_window.fullscreen) {
    g_window.chrome_button_mask &= ~1u;
    return 0;
  }
  b32 down = e->type == SDL_MOUSEBUTTONDOWN;
  if (!down) {
    // Only a release whose press was swallowed is swallowed too. A press that began in the game
    // gets its release even over the title bar, so the game's button does not stay down.
    if (!(g_window.chrome_button_mask & bit)) return 0;
    g_window.chrome_button_mask &= ~bit;
    if (bit == 1) {
      i32 pw = 0, ph = 0;
      linux_window_client_size(nullptr, nullptr, &pw, &ph);
      f32 ratio = g_window.pixel_ratio > 0.0f ? g_window.pixel_ratio : 1.0f;
      u32 hit = window_hit_test(qn_window_hit_regions(), qn_window_hit_region_count(), ratio, (i32)(e->x * ratio),
                                (i32)(e->y * ratio), pw, ph,
                                (SDL_GetWindowFlags(g_window.window) & SDL_WINDOW_MAXIMIZED) != 0,
                                linux_frame_border_height());
      // The release must hit the same caption button as the press; sliding off before letting go
      // cancels the action.
      if (hit >= WINDOW_HIT_MINIMIZE && hit <= WINDOW_HIT_CLOSE && hit == g_window.pressed_caption_button) {
        if (hit == WINDOW_HIT_MINIMIZE) SDL_MinimizeWindow(g_window.window);
        else if (hit == WINDOW_HIT_MAXIMIZE) {
          if (SDL_GetWindowFlags(g_window.window) & SDL_WINDOW_MAXIMIZED) SDL_RestoreWindow(g_window.window);
          else SDL_MaximizeWindow(g_window.window);
        } else {
          // Closing goes through the event queue and so takes the same path as a close from the
          // window manager: the placement is saved, then quit is requested.
          SDL_Event close;
          memset(&close, 0, sizeof close);
          close.type = SDL_WINDOWEVENT;
          close.window.event = SDL_WINDOWEVENT_CLOSE;
          close.window.windowID = SDL_GetWindowID(g_window.window);
          SDL_PushEvent(&close);
        }
      }
      g_window.pressed_caption_button = 0;
    }
    return 1;
  }
  i32 pw = 0, ph = 0;
  linux_window_client_size(nullptr, nullptr, &pw, &ph);
  f32 ratio = g_window.pixel_ratio > 0.0f ? g_window.pixel_ratio : 1.0f;
  u32 hit = window_hit_test(qn_window_hit_regions(), qn_window_hit_region_count(), ratio, (i32)(e->x * ratio),
                            (i32)(e->y * ratio), pw, ph, (SDL_GetWindowFlags(g_window.window) & SDL_WINDOW_MAXIMIZED) != 0,
                            linux_frame_border_height());
  if (hit == WINDOW_HIT_CLIENT) return 0;
  g_window.chrome_button_mask |= bit;
  // Only the left button arms a caption button. Other buttons pressed over the bar are swallowed
  // without acting, and a left press elsewhere on the bar disarms.
  if (bit == 1) g_window.pressed_caption_button = (hit >= WINDOW_HIT_MINIMIZE && hit <= WINDOW_HIT_CLOSE) ? hit : 0;
  return 1;
}

static void set_minimized(u32 minimized) {
  if (g_window.minimized != minimized) {
    QN_LOG_INFO("shell", "win32: window %", minimized ? "minimized" : "restored");
  }
  g_window.minimized = minimized;
}

static void handle_window_event(const SDL_WindowEvent* e) {
  switch (e->event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      remember_normal_rect();
      g_window.placement_dirty = 1;
      g_window.placement_moving = 1;
      // While minimized the engine keeps its last size; the restore event applies the current one.
      if (!g_window.minimized) linux_apply_client_size();
      break;
    case SDL_WINDOWEVENT_MOVED:
      remember_normal_rect();
      g_window.placement_dirty = 1;
      g_window.placement_moving = 1;
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      set_minimized(1);
      break;
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
      set_minimized(0);
      linux_apply_client_size();
      break;
    case SDL_WINDOWEVENT_CLOSE:
      // Saved first, while the window is still open and its position can be read.
      linux_save_placement();
      qn_request_quit();
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      g_window.focused = 1;
      qn_set_focused(1);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      g_window.focused = 0;
      qn_set_focused(0);
      if (g_window.cursor_captured) {
        // Clearing the word stops run_frames from pinning the cursor again when focus returns; the
        // game has to ask for a new capture.
        g_window.cursor_captured = 0;
        release_cursor();
      }
      break;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
      refresh_pixel_ratio();
      if (g_window.tiled) linux_apply_window_tile();
      break;
    default:
      break;
  }
}

// Appends one UTF-8 text's code points as character events; malformed bytes are skipped.
static void push_text_chars(QnInputSnapshot* raw, const char* text) {
  const u8* p = (const u8*)text;
  while (*p) {
    u32 cp = 0, extra = 0;
    if (p[0] < 0x80) cp = p[0];
    else if ((p[0] & 0xE0) == 0xC0) cp = p[0] & 0x1F, extra = 1;
    else if ((p[0] & 0xF0) == 0xE0) cp = p[0] & 0x0F, extra = 2;
    else if ((p[0] & 0xF8) == 0xF0) cp = p[0] & 0x07, extra = 3;
    else {
      p++;
      continue;
    }
    u32 i = 1;
    for (; i <= extra; i++) {
      // The terminating zero is not a continuation byte either, so a sequence cut off at the end
      // of the text stops here without reading past it.
      if ((p[i] & 0xC0) != 0x80) break;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (i <= extra) {
      // Skips the lead byte and the continuation bytes that were good, then resumes at the byte
      // that broke the sequence: in E2 41 the 41 is still decoded as A.
      p += i;
      continue;
    }
    p += 1 + extra;
    QnInputEvent event = {};
    event.kind = QN_INPUT_CHAR;
    event.codepoint = cp;
    input_push_event(raw, &event);
  }
}

void linux_window_handle_event(const SDL_Event* e) {
  QnInputSnapshot* raw = qn_raw_input();
  switch (e->type) {
    case SDL_WINDOWEVENT:
      handle_window_event(&e->window);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      b32 down = e->type == SDL_KEYDOWN;
      // A repeat of a held key is no edge; in a slow frame repeats would fill the snapshot.
      if (down && e->key.repeat) break;
      // Alt+F4 requests quit, and the key press still goes on to the snapshot below.
      if (down && e->key.keysym.scancode == SDL_SCANCODE_F4 && (e->key.keysym.mod & KMOD_ALT)) qn_request_quit();
      b32 extended = 0;
      u32 scan = sdl_scancode_to_set1((u32)e->key.keysym.scancode, &extended);
      // The key passes through three steps: SDL scancode to set-1 code, set-1 code to the
      // translated value, and that value to the engine's key.
      push_key(raw, qn_scan_to_key(qn_scan_translate(scan, extended)), down);
    } break;
    case SDL_TEXTINPUT:
      push_text_chars(raw, e->text.text);
      break;
    case SDL_MOUSEMOTION:
      // SDL also makes mouse events out of touches; these are dropped here and for buttons and the
      // wheel.
      if (e->motion.which == SDL_TOUCH_MOUSEID) break;
      // Motion adds up, as several events can arrive in one pump: steps of 3 and 4 give 7.
      raw->pointer_dx += (f32)e->motion.xrel;
      raw->pointer_dy += (f32)e->motion.yrel;
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (e->button.which == SDL_TOUCH_MOUSEID) break;
      u32 bit = 0;
      i32 key = mouse_button_key(e->button.button, &bit);
      // The order matters: an unknown button has bit 0 and must not reach the title bar's mask.
      if (key == QN_KEY_NONE || title_bar_filter(&e->button, bit)) break;
      push_key(raw, key, e->type == SDL_MOUSEBUTTONDOWN);
    } break;
    case SDL_MOUSEWHEEL: {
      if (e->wheel.which == SDL_TOUCH_MOUSEID) break;
      f32 y = e->wheel.preciseY;
      if (e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
      // A purely horizontal scroll has no vertical part and adds no event.
      if (y == 0.0f) break;
      QnInputEvent event = {};
      event.kind = QN_INPUT_SCROLL;
      event.scroll.dx = 0.0f;
      event.scroll.dy = y;
      event.scroll.scale = 0.0f;
      input_push_event(raw, &event);
    } break;
    case SDL_KEYMAPCHANGED:
      if (qn_running()) qn_keyboard_read_layout();
      break;
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPCOMPLETE:
      drop_handle_sdl_event(e);
      break;
    default:
      break;
  }
}

void linux_pump_messages() {
  // Cleared before each pump and set again by a move or resize. During a drag the file is left
  // alone, and the first pump without such an event writes it once.
  g_window.placement_moving = 0;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT) {
      qn_request_quit();
      break;  // the rest stays queued
    }
    linux_window_handle_event(&event);
  }
  // No move or resize arrived in this pump: the user let go of the frame.
  if (g_window.placement_dirty && !g_window.placement_moving) linux_save_placement();
}

// ---- the window module's neutral interface ------------------------------------------------

b32 window_exists() { return g_window.window != nullptr; }
u32 window_is_fullscreen() { return g_window.fullscreen; }
u32 window_cursor_captured() { return g_window.cursor_captured; }

void window_set_cursor_captured(b32 on) {
  u32 v = on ? 1 : 0;
  // Asking again for the current state does nothing, so the pointer is not warped or shown a
  // second time.
  if (g_window.cursor_captured == v) return;
  linux_window_set_cursor_grab(v);  // stores the word; with a window, pins or frees the cursor
}

void window_post_quit() {
  if (g_window.window) linux_post_quit();
}

void window_set_fullscreen(b32 on) { linux_window_set_fullscreen(on); }

void window_chrome_state(QnWindowChromeState* out) {
  memset(out, 0, sizeof *out);
  out->chrome_mode = g_window.chrome_mode;
  // The same condition under which sdl_hit_test and title_bar_filter act, so the bar is reported
  // as shown just when presses on it are handled.
  out->title_bar_shown = g_window.chrome_mode == 1 && !g_window.fullscreen;
  f32 ratio = g_window.pixel_ratio > 0.0f ? g_window.pixel_ratio : 1.0f;
  out->title_bar_height = g_window.window ? (f32)linux_frame_border_height() / ratio : 0.0f;
  out->minimize_button = 1;
  out->maximize_button = 1;
  out->maximized = g_window.window && (SDL_GetWindowFlags(g_window.window) & SDL_WINDOW_MAXIMIZED) ? 1u : 0u;
  out->fullscreen = g_window.fullscreen;
  out->focused = qn_focused();
}
