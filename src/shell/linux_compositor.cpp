// The composition presenter on Linux: the desktop offers no composition surface to hand a
// swapchain to, so an attach is refused with one ERROR and nothing is ever due for a commit.
#include "shell/linux_compositor.h"

#include "lib/log.h"

struct OsCompositor {
  u32 attached;
  u32 dirty;
  void* window;
};

static OsCompositor g_compositor;

b32 os_compositor_attach(void* window, void*) {
  if (g_compositor.attached) {
    QN_LOG_ERROR("os", "compositor: already attached to a window; detach first");
    return 0;
  }
  if (!window) return 0;
  QN_LOG_ERROR("os", "compositor: no DirectComposition on this platform; the swapchain cannot be attached");
  return 0;
}

b32 os_compositor_commit() {
  if (!g_compositor.attached || !g_compositor.dirty) return 1;
  g_compositor.dirty = 0;
  return 1;
}
