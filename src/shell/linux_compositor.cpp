// The composition presenter on X11: the game's window reparented into the host window. Xlib
// reports errors asynchronously, so every step is synced and checked through an error handler
// installed for the duration of the attach.
#include "shell/linux_compositor.h"

#include <stdlib.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include "lib/log.h"

struct OsCompositor {
  u32 attached;
  u32 dirty;
  void* window;
  Display* display;  // SDL's connection
  Window child;      // the game's X11 window
  Window host;       // 0: the window presents where it is
};

static OsCompositor g_compositor;
static i32 g_x_error;  // the error code of the last failed request during an attach

static int note_x_error(Display*, XErrorEvent* e) {
  g_x_error = e->error_code;
  return 0;
}

// Syncs and gives the error of the requests since the last check (0 none).
static i32 x_check(Display* d) {
  XSync(d, False);
  i32 e = g_x_error;
  g_x_error = 0;
  return e;
}

void* os_compositor_create_window(i32 width, i32 height) {
  const char* display = getenv("DISPLAY");
  if (!display || !display[0]) {
    QN_LOG_ERROR("os", "compositor: no X11 display (DISPLAY is not set); a Wayland-only session offers no window "
                       "of Studio's to present into");
    return nullptr;
  }
  // A session with both takes X11, the only one whose windows another process can present into.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    QN_LOG_ERROR("os", "compositor: % failed (SDL: %)", "SDL_InitSubSystem(video)", SDL_GetError());
    return nullptr;
  }
  SDL_Window* window = SDL_CreateWindow("QN embedded", 0, 0, width > 0 ? width : 1, height > 0 ? height : 1,
                                        SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_VULKAN);
  if (!window) QN_LOG_ERROR("os", "compositor: % failed (SDL: %)", "SDL_CreateWindow", SDL_GetError());
  return window;
}

// Undoes what a failed attach made: the window goes back to the root, unmapped.
static void tear_down(Display* d, Window child, b32 reparented) {
  if (!reparented) return;
  XUnmapWindow(d, child);
  XReparentWindow(d, child, DefaultRootWindow(d), 0, 0);
  x_check(d);
}

b32 os_compositor_attach(void* window, u64 host) {
  if (g_compositor.attached) {
    QN_LOG_ERROR("os", "compositor: already attached to a window; detach first");
    return 0;
  }
  if (!window) return 0;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo((SDL_Window*)window, &info)) {
    QN_LOG_ERROR("os", "compositor: % failed (SDL: %)", "SDL_GetWindowWMInfo", SDL_GetError());
    return 0;
  }
  if (info.subsystem != SDL_SYSWM_X11) {
    QN_LOG_ERROR("os", "compositor: the window is not an X11 window (window system %); only X11 can present into "
                       "another process's window",
                 (u32)info.subsystem);
    return 0;
  }
  Display* d = info.info.x11.display;
  Window child = info.info.x11.window;
  if (host) {
    int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(note_x_error);
    x_check(d);
    XWindowAttributes attributes = {};
    const char* step = nullptr;
    i32 error = 0;
    b32 reparented = 0;
    Status got = XGetWindowAttributes(d, (Window)host, &attributes);
    error = x_check(d);
    if (!got || error) step = "XGetWindowAttributes(host)";
    if (!step) {
      XReparentWindow(d, child, (Window)host, 0, 0);
      error = x_check(d);
      if (error) step = "XReparentWindow";
      reparented = !error;
    }
    if (!step) {
      XMoveResizeWindow(d, child, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height);
      XMapWindow(d, child);
      error = x_check(d);
      if (error) step = "XMapWindow";
    }
    if (step) {
      QN_LOG_ERROR("os", "compositor: % failed (X error %)", step, error);
      tear_down(d, child, reparented);
      XSetErrorHandler(previous);
      return 0;
    }
    XSetErrorHandler(previous);
    // SDL learns of the size the window took inside the host.
    SDL_SetWindowSize((SDL_Window*)window, attributes.width, attributes.height);
  }
  g_compositor.attached = 1;
  g_compositor.window = window;
  g_compositor.display = d;
  g_compositor.child = child;
  g_compositor.host = (Window)host;
  return 1;
}

b32 os_compositor_commit() {
  if (!g_compositor.attached || !g_compositor.dirty) return 1;
  g_compositor.dirty = 0;
  return 1;
}

void os_compositor_fit(i32 width, i32 height) {
  if (!g_compositor.attached || !g_compositor.host || width <= 0 || height <= 0) return;
  SDL_SetWindowSize((SDL_Window*)g_compositor.window, width, height);
  XFlush(g_compositor.display);
}

u64 os_compositor_host() { return g_compositor.host; }
u64 os_compositor_child() { return g_compositor.child; }
