// Files dropped on the game window: the window's drop events, from the first of a drop to its
// end, become one batch of the dropped-files queue (paths looked up, directories flagged).
// The window system gives no hover and no drop position here: the hover state stays empty
// and batches are placed at (0, 0). Main thread only.
#pragma once

#include "base/base.h"

union SDL_Event;

// Starts collecting a drop (the previous drop's strings are released).
void drop_begin();
// Adds one dropped path (UTF-8; '/' or '\').
void drop_add_file(const char* path);
// Ends the drop: looks every path up, skips the unreadable ones and queues the rest as one
// batch of kind 0. The batch id, or 0 when nothing was queued.
u32 drop_complete();
// Handles the window's drop events; true when the event was one of them.
b32 drop_handle_sdl_event(const SDL_Event* event);
