// Dropped user files: the hover state and the queue of drop batches under one lock.
#include "os/os_user_files.h"

#include <string.h>

#include "lib/memory.h"
#include "os/os.h"

// One place in the queue. It is free while in_use is 0, and its arena owns the file records and
// paths of the batch it holds.
struct UserFilesSlot {
  u32 in_use;
  u64 sequence;
  Arena* arena;  // made on the slot's first use, emptied for each later batch
  u32 id;
  u32 kind;
  f32 x, y;
  OsDroppedFile* files;
  u32 count;
};

struct UserFiles {
  OsMutex* lock;  // atomic: made once
  OsUserFilesHover hover;
  UserFilesSlot slots[OS_USER_FILES_BATCHES];
  u64 next_sequence;
  u32 last_id;
};

// Starts zeroed, which means no lock yet and every slot free, so calls made before os_init find a
// valid state.
static UserFiles g_files;

// Threads may race to make the lock: the first exchange wins and a loser destroys its own mutex.
// If creation fails the pointer stays null and a later call tries again.
void os_user_files_init() {
  if (__atomic_load_n(&g_files.lock, __ATOMIC_ACQUIRE)) return;
  OsMutex* made = os_mutex_create();
  if (!made) return;
  OsMutex* expected = nullptr;
  if (!__atomic_compare_exchange_n(&g_files.lock, &expected, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    os_mutex_destroy(made);
}

// The lock, made here when a caller comes before os_init.
static OsMutex* files_lock() {
  os_user_files_init();
  return __atomic_load_n(&g_files.lock, __ATOMIC_ACQUIRE);
}

OsUserFilesHover os_user_files_hover() {
  OsMutex* lock = files_lock();
  if (!lock) return {};
  os_mutex_lock(lock);
  OsUserFilesHover copy = g_files.hover;
  os_mutex_unlock(lock);
  return copy;
}

void os_user_files_set_hover(u32 kind, f32 x, f32 y, u32 count) {
  OsMutex* lock = files_lock();
  if (!lock) return;
  os_mutex_lock(lock);
  g_files.hover = {kind, x, y, count};
  os_mutex_unlock(lock);
}

// Batch ids run from 1 upwards and skip 0 when they wrap.
static u32 next_batch_id() {
  // Runs with the lock held, because last_id is shared.
  g_files.last_id++;
  if (g_files.last_id == 0) g_files.last_id = 1;
  return g_files.last_id;
}

// Returns a pointer into path, not a copy. Only '/' counts as a separator, so it is called on the
// output of copy_path.
static const char* name_of(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; p++)
    if (*p == '/') name = p + 1;
  return name;
}

// Copies a path into the arena with '/' separators.
static char* copy_path(Arena* arena, const char* path) {
  u64 len = strlen(path);
  char* out = (char*)arena_push(arena, len + 1, 1, 0);
  if (!out) return nullptr;
  for (u64 i = 0; i < len; i++) out[i] = path[i] == '\\' ? '/' : path[i];
  out[len] = 0;
  return out;
}

u32 os_user_files_drop(u32 kind, f32 x, f32 y, const char* const* paths, const u32* tags, const u64* sizes,
                       u32 count) {
  if (count == 0 || !paths) return 0;
  OsMutex* lock = files_lock();
  if (!lock) return 0;  // the OS object pool is exhausted
  os_mutex_lock(lock);
  UserFilesSlot* slot = nullptr;
  for (UserFilesSlot& s : g_files.slots)
    if (!s.in_use) {
      slot = &s;
      break;
    }
  if (!slot) {
    os_mutex_unlock(lock);
    QN_LOG_WARN("os", "user files: % batches unread, drop of % file(s) refused", OS_USER_FILES_BATCHES, count);
    return 0;
  }
  if (!slot->arena) slot->arena = ARENA_CREATE(QN_MB(64), QN_KB(64));
  if (!slot->arena) {
    os_mutex_unlock(lock);
    return 0;
  }
  // Clears the batch that was taken from this slot earlier, along with anything left by a drop
  // that kept no file.
  arena_reset(slot->arena);
  OsDroppedFile* files = arena_push_array<OsDroppedFile>(slot->arena, count);
  u32 kept = 0;
  // Null paths and missing files are skipped and the kept records are packed together, so count is
  // only an upper bound.
  for (u32 k = 0; files && k < count; k++) {
    if (!paths[k]) continue;
    u64 size = 0;
    if (sizes) {
      size = sizes[k];
    } else {
      OsFileInfo info = os_file_stat(paths[k]);
      if (!info.exists) {
        QN_LOG_WARN("os", "user files: % does not exist, skipped", paths[k]);
        continue;
      }
      size = info.size;
    }
    char* path = copy_path(slot->arena, paths[k]);
    // When the slot's arena is full, the files copied so far are still queued as a shorter batch.
    if (!path) break;
    files[kept++] = {name_of(path), path, size, tags ? tags[k] : 0u};
  }
  u32 id = 0;
  // With nothing kept the slot stays free and no id is used up.
  if (kept) {
    id = next_batch_id();
    slot->id = id;
    slot->sequence = g_files.next_sequence++;
    slot->kind = kind;
    slot->x = x;
    slot->y = y;
    slot->files = files;
    slot->count = kept;
    slot->in_use = 1;
  }
  os_mutex_unlock(lock);
  return id;
}

b32 os_user_files_take(Arena* arena, OsUserFilesBatch* out) {
  if (!arena || !out) return 0;
  OsMutex* lock = files_lock();
  if (!lock) return 0;
  os_mutex_lock(lock);
  UserFilesSlot* oldest = nullptr;
  // Slot position says nothing about age. If slots 0 and 1 hold sequences 5 and 6, taking 5 lets
  // the next drop put 7 in slot 0, yet 6 must come out first.
  for (UserFilesSlot& s : g_files.slots)
    if (s.in_use && (!oldest || s.sequence < oldest->sequence)) oldest = &s;
  b32 taken = 0;
  if (oldest) {
    // Room for the records and every path, checked first: a short arena must not lose the batch.
    u64 need = (u64)oldest->count * sizeof(OsDroppedFile) + 16;
    // Each path adds its terminator: "/a/b" and "/c" need 5 + 3 bytes on top of the two records
    // and the 16 spare bytes.
    for (u32 i = 0; i < oldest->count; i++) need += strlen(oldest->files[i].path) + 1;
    if (arena_remaining(arena) >= need) {
      OsDroppedFile* files = arena_push_array<OsDroppedFile>(arena, oldest->count);
      for (u32 i = 0; i < oldest->count; i++) {
        const OsDroppedFile* f = &oldest->files[i];
        char* path = copy_path(arena, f->path);
        // The name is found again in the new copy, so the caller's records hold no pointer into
        // the slot's arena, which the next drop resets.
        files[i] = {name_of(path), path, f->size, f->tag};
      }
      *out = {oldest->id, oldest->kind, oldest->x, oldest->y, oldest->sequence, files, oldest->count};
      oldest->in_use = 0;
      oldest->files = nullptr;
      oldest->count = 0;
      taken = 1;
    }
  }
  os_mutex_unlock(lock);
  return taken;
}
