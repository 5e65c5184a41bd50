// Drops from the window: the paths of one drop collected into an arena, then queued.
#include "shell/qn_drop.h"

#include <SDL2/SDL.h>
#include <string.h>

#include "lib/memory.h"
#include "os/os.h"
#include "os/os_user_files.h"

#define DROP_ARENA_RESERVE QN_MB(16)
#define DROP_FIRST_CAPACITY 64u

struct DropState {
  Arena* arena;  // holds the current drop's paths; emptied when the next drop begins
  const char** paths;
  u32 count;
  u32 capacity;
  u32 skipped;  // paths that did not fit in the arena
  u32 open;     // a drop has begun and not completed
};

static DropState g_drop;

void drop_begin() {
  if (!g_drop.arena) g_drop.arena = ARENA_CREATE(DROP_ARENA_RESERVE, QN_KB(64));
  if (g_drop.arena) arena_reset(g_drop.arena);
  g_drop.paths = nullptr;
  g_drop.count = 0;
  g_drop.capacity = 0;
  g_drop.skipped = 0;
  g_drop.open = 1;
}

// Room for bytes more in the arena, keeping what the end of the drop needs for one more file
// (a path pointer, a tag and a size each) and some for alignment.
static b32 drop_fits(u64 bytes) {
  u64 end_arrays = ((u64)g_drop.count + 1) * (sizeof(char*) + sizeof(u32) + sizeof(u64)) + 256;
  return g_drop.arena && arena_remaining(g_drop.arena) >= bytes + end_arrays;
}

void drop_add_file(const char* path) {
  if (!g_drop.open) drop_begin();
  if (!path) return;
  u64 len = strlen(path);
  if (g_drop.count == g_drop.capacity) {
    u32 grown = g_drop.capacity ? g_drop.capacity * 2 : DROP_FIRST_CAPACITY;
    if (!drop_fits((u64)grown * sizeof(char*))) {
      g_drop.skipped++;
      return;
    }
    const char** paths = arena_push_array<const char*>(g_drop.arena, grown);
    if (g_drop.count) memcpy(paths, g_drop.paths, g_drop.count * sizeof(char*));
    g_drop.paths = paths;
    g_drop.capacity = grown;
  }
  if (!drop_fits(len + 1)) {
    g_drop.skipped++;
    return;
  }
  char* copy = (char*)arena_push(g_drop.arena, len + 1, 1, 0);
  memcpy(copy, path, len + 1);
  g_drop.paths[g_drop.count++] = copy;
}

u32 drop_complete() {
  if (!g_drop.open) return 0;
  g_drop.open = 0;
  if (g_drop.skipped)
    QN_LOG_WARN("shell", "drop: % file(s) did not fit in the drop's memory and were skipped", g_drop.skipped);
  u32 n = g_drop.count;
  if (!n) return 0;
  // Every add kept room for these three arrays.
  const char** kept = arena_push_array<const char*>(g_drop.arena, n);
  u32* tags = arena_push_array<u32>(g_drop.arena, n);
  u64* sizes = arena_push_array<u64>(g_drop.arena, n);
  u32 count = 0;
  for (u32 i = 0; i < n; i++) {
    OsFileAttributeData attributes;
    if (!os_stat_path(g_drop.paths[i], &attributes)) continue;  // gone during the drag: skipped
    kept[count] = g_drop.paths[i];
    tags[count] = (attributes.attributes & OS_FILE_ATTRIBUTE_DIRECTORY) ? 1u : 0u;
    sizes[count] = attributes.size;
    count++;
  }
  return os_user_files_drop(0, 0.0f, 0.0f, kept, tags, sizes, count);
}

b32 drop_handle_sdl_event(const SDL_Event* event) {
  switch (event->type) {
    case SDL_DROPBEGIN:
      drop_begin();
      return 1;
    case SDL_DROPFILE: {
      // A file without a begun drop is a drop of its own.
      b32 alone = !g_drop.open;
      drop_add_file(event->drop.file);
      SDL_free(event->drop.file);
      if (alone) drop_complete();
      return 1;
    }
    case SDL_DROPTEXT:
      SDL_free(event->drop.file);  // text carries no files
      return 1;
    case SDL_DROPCOMPLETE:
      drop_complete();
      return 1;
    default:
      return 0;
  }
}
