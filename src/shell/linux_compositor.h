// The composition presenter: shows the game's swapchain in a window it does not own. On X11 that
// is Studio's game view: Studio hands its window id over the editor channel, and the game's own
// window is reparented into it and presents there. A session without X11 (Wayland only) offers
// no window of another process to present into, so every attach is refused. Main thread only.
#pragma once

#include "base/base.h"

// The game's window for presenting into a host: borderless, hidden until attached, X11 only.
// Null after one ERROR when the session has no X11 display or the window cannot be made.
void* os_compositor_create_window(i32 width, i32 height);
// Attaches the game's window (an SDL_Window*) into the host X11 window; host 0 leaves the window
// where it is and presents directly. True when attached; refused when already attached, without
// a window or outside X11.
b32 os_compositor_attach(void* window, u64 host);
// True when nothing was due or the commit succeeded.
b32 os_compositor_commit();
// Sizes the attached window to the host's client area in pixels (nothing when not attached).
void os_compositor_fit(i32 width, i32 height);
// The host window the presenter is attached to (0 when none) and the window inside it.
u64 os_compositor_host();
u64 os_compositor_child();
