// The window module as the engine context sees it: whether a window exists, its fullscreen and
// cursor-capture words, waking the message pump to quit, and the characters of the keyboard
// layout. Platform-neutral; the window files implement it. Main thread only.
#pragma once

#include "base/base.h"

// 1 when the process shows a window (not embedded, not headless).
b32 window_exists();
u32 window_is_fullscreen();
u32 window_cursor_captured();
// Stores the word and, with a window, pins (or frees) and hides (or shows) the cursor.
void window_set_cursor_captured(b32 on);
// Posts a quit message to the window's event queue so that a waiting pump wakes up.
void window_post_quit();
// Enters or leaves fullscreen; with no window only the word changes.
void window_set_fullscreen(b32 on);

// The client-drawn title bar as the UI sees it.
struct QnWindowChromeState {
  u32 chrome_mode;       // 1: the window draws its own title bar
  u32 title_bar_shown;   // mode 1 and not fullscreen
  f32 title_bar_height;  // window units; 0 without a window
  f32 reserved[4];
  u32 minimize_button;
  u32 maximize_button;
  u32 no_buttons;
  u32 maximized;
  u32 fullscreen;
  u32 focused;
  const char* title;
};
// The window's part of the chrome state (the title is left null).
void window_chrome_state(QnWindowChromeState* out);

// Engine services over the window (main thread): embedded, the editor is asked instead.
void qn_set_fullscreen(b32 on);
void qn_window_chrome_state(QnWindowChromeState* out);
// 1 when the window system has a key for the translated scan code.
b32 window_key_known(u32 translated);
// The character the key of a translated scan code types under the current keyboard layout
// without modifiers (0 when the key has no such character or no code here).
u32 window_key_character(u32 translated);
