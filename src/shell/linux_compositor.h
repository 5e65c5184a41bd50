// The composition presenter: shows the GPU's swapchain in a window through the desktop's
// compositor. Main thread only.
#pragma once

#include "base/base.h"

// True when attached. Refused when already attached or without a window.
b32 os_compositor_attach(void* window, void* swapchain);
// True when nothing was due or the commit succeeded.
b32 os_compositor_commit();
