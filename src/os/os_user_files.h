// Files the user drags over or drops on the game: one hover state and a queue of up to 16 drop
// batches, each batch keeping its paths in its own arena. One lock guards both, because drops
// may arrive from another thread than the one that reads them.
#pragma once

#include "base/base.h"

struct Arena;

#define OS_USER_FILES_BATCHES 16u

struct OsUserFilesHover {
  u32 kind;  // 1 while a drag carrying files is over the window
  f32 x, y;  // window units
  u32 count;
};

struct OsDroppedFile {
  const char* name;  // the last path component, inside path
  const char* path;  // UTF-8, '/' separators
  u64 size;
  u32 tag;  // 1 for a directory when the drop came from the window
};

struct OsUserFilesBatch {
  u32 id;
  u32 kind;
  f32 x, y;
  u64 sequence;
  OsDroppedFile* files;
  u32 count;
};

// Creates the lock (once; os_init calls it).
void os_user_files_init();
OsUserFilesHover os_user_files_hover();
void os_user_files_set_hover(u32 kind, f32 x, f32 y, u32 count);
// Queues one batch; the batch id, or 0 when nothing was queued (a full queue, or no file kept).
// Paths may use '\'; without sizes every path is looked up and missing ones are skipped.
u32 os_user_files_drop(u32 kind, f32 x, f32 y, const char* const* paths, const u32* tags, const u64* sizes,
                       u32 count);
// Takes the oldest batch: its files and paths are copied into arena and its slot is freed.
// False when no batch waits, or when the arena has no room for it (the batch then stays queued).
b32 os_user_files_take(Arena* arena, OsUserFilesBatch* out);
