// The game window: creation, the per-frame event pump into the raw input snapshot, window
// flags, client size and display scale, the saved placement (window.dat), screen tiles, cursor
// capture and message boxes. Main thread only. SDL2 does the windowing; the SDL calls stay in
// linux_window.cpp so the logic here can be driven with plain values in tests.
#pragma once

#include "engine/core/input.h"
#include "shell/qn_engine.h"
#include "base/base.h"

struct SDL_Window;
union SDL_Event;

#define WINDOW_DAT_BYTES 64u
#define WINDOW_PLACEMENT_LENGTH 44u

// Show states in the placement record.
#define WINDOW_SHOW_HIDDEN 0u
#define WINDOW_SHOW_NORMAL 1u
#define WINDOW_SHOW_MINIMIZED 2u
#define WINDOW_SHOW_MAXIMIZED 3u

// Caption parts in the client-drawn title bar; also the hit-region kinds' results.
enum WindowHit : u32 {
  WINDOW_HIT_CLIENT = 0,
  WINDOW_HIT_CAPTION = 1,
  WINDOW_HIT_MINIMIZE = 2,
  WINDOW_HIT_MAXIMIZE = 3,
  WINDOW_HIT_CLOSE = 4,
  WINDOW_HIT_TOP = 5,
  WINDOW_HIT_BOTTOM = 6,
  WINDOW_HIT_RIGHT = 7,
  WINDOW_HIT_LEFT = 8,
  WINDOW_HIT_TOP_RIGHT = 9,
  WINDOW_HIT_TOP_LEFT = 10,
  WINDOW_HIT_BOTTOM_RIGHT = 11,
  WINDOW_HIT_BOTTOM_LEFT = 12,
};

struct WindowRect {
  i32 left, top, right, bottom;
};

// window.dat, 64 bytes little-endian, written whole:
//   0 u32 length (44)        4 u32 flags           8 u32 show state (WINDOW_SHOW_*)
//  12 i32 x2 minimized pos  20 i32 x2 maximized pos 28 i32 x4 normal rectangle (client, screen units)
//  44 i32 x4 arranged rectangle                     60 u32 arranged flag
struct WindowPlacement {
  u32 length;
  u32 flags;
  u32 show;
  i32 min_x, min_y;
  i32 max_x, max_y;
  WindowRect normal;
  WindowRect arranged;
  u32 arranged_flag;
};
static_assert(sizeof(WindowPlacement) == WINDOW_DAT_BYTES, "window.dat layout");

// Process-wide window state. Quit requests go to qn_request_quit, and resize and layout work
// follows qn_running: those words are the engine's (atomic, the signal handler writes one).
struct WindowState {
  SDL_Window* window;  // null when embedded or headless
  f32 pixel_ratio;     // device pixels per window unit
  u32 focused;
  u32 minimized;
  u32 cursor_captured;
  u32 fullscreen;
  WindowPlacement fullscreen_placement;  // saved on entering fullscreen
  u32 tile[4];  // column, row, columns, rows
  u32 tiled;    // a tiled window never writes window.dat
  u32 chrome_mode;  // 0 standard frame, 1 client-drawn title bar
  u32 pressed_caption_button;  // 0 none, 2 minimize, 3 maximize, 4 close
  u32 chrome_button_mask;      // 1 left, 2 right, 4 middle, 8 X1, 16 X2
  WindowRect normal_rect;      // last rectangle in the normal (restored) state
  u32 placement_dirty;         // moved or resized since the last save
  u32 placement_moving;        // a move or resize arrived during the current pump
};

WindowState* window_state();

// Creates the window, hidden, with the client size in window units, titled with the UTF-8
// title. Null on failure (logged); the caller exits with code 1.
SDL_Window* linux_create_window(const char* title, i32 client_width, i32 client_height);
// Drains the event queue without waiting, into the raw input snapshot and the window flags.
void linux_pump_messages();
// Applies one event; the pump calls this for each event it takes.
void linux_window_handle_event(const SDL_Event* event);
// Hands the engine the current client size (only while running).
void linux_apply_client_size();
// True when window.dat was applied and the window shown; false leaves the window hidden.
b32 linux_restore_placement();
// Writes window.dat (nothing for a tiled window).
void linux_save_placement();
// Per-user path of window.dat; returns its length.
u32 window_dat_path(char* buffer, u32 capacity);
// Places the window on its tile of the primary display's usable area.
void linux_apply_window_tile();
// Keeps a captured cursor pinned at the client centre.
void linux_pin_captured_cursor();
// Height of the top window border (the title bar frame), 0 when unknown.
i32 linux_frame_border_height();
// Stores the cursor position (window units) into the raw snapshot.
void linux_read_cursor_position();
// Shows the window with the default show state.
void linux_show_window();
// Pins (on) or frees and shows the cursor and stores the window's captured word; called by
// qn_set_cursor_captured, whose qn_cursor_is_captured reads window_state()->cursor_captured.
void linux_window_set_cursor_grab(b32 on);
// Enters or leaves borderless fullscreen, keeping the placement saved on entering.
void linux_window_set_fullscreen(b32 on);
// Client size of the window: window units and device pixels.
void linux_window_client_size(i32* width, i32* height, i32* pixel_width, i32* pixel_height);
// Posts a quit event to the queue (the next pump sets quit requested).
void linux_post_quit();
// Shows a modal error box; true when it was shown (needs a display).
b32 linux_message_box(const char* title, const char* text);

// Pure parts, usable without a display.

// Reads a window.dat image: true only for exactly 64 bytes whose length word is 44.
b32 window_placement_decode(const void* data, u64 size, WindowPlacement* out);
void window_placement_encode(const WindowPlacement* placement, u8 out[WINDOW_DAT_BYTES]);
// The tile's rectangle inside a work area (64-bit products).
WindowRect window_tile_rect(WindowRect work_area, const u32 tile[4]);
// Client-drawn hit test (WindowHit): point and client size in pixels, regions in window units.
u32 window_hit_test(const QnHitRegion* regions, u32 count, f32 pixel_ratio, i32 x, i32 y, i32 client_width,
                    i32 client_height, b32 maximized, i32 border_height);

// SDL scancode -> set-1 scan code and E0 flag (0 when the key has no set-1 code here).
u32 sdl_scancode_to_set1(u32 sdl_scancode, b32* extended);
// Translated code (qn_scan_translate's result) -> SDL scancode, 0 when none.
u32 sdl_scancode_from_translated(u32 translated);
