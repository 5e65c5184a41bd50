// The window module as the engine context sees it: whether a window exists, its fullscreen and
// cursor-capture words, waking the message pump to quit, and the characters of the keyboard
// layout. Platform-neutral; the window files implement it. Main thread only.
#pragma once

#include "lib/base.h"

// 1 when the process shows a window (not embedded, not headless).
b32 window_exists();
u32 window_is_fullscreen();
u32 window_cursor_captured();
// Stores the word and, with a window, pins (or frees) and hides (or shows) the cursor.
void window_set_cursor_captured(b32 on);
// Posts a quit message to the window's event queue so that a waiting pump wakes up.
void window_post_quit();
// 1 when the window system has a key for the translated scan code.
b32 window_key_known(u32 translated);
// The character the key of a translated scan code types under the current keyboard layout
// without modifiers (0 when the key has no such character or no code here).
u32 window_key_character(u32 translated);
