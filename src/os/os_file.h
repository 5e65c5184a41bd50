// Files and directories: whole-file reads and writes, atomic replacement, folder chains,
// listings, recursive removal and the append slots. Paths are UTF-8 with '/'.
#pragma once

#include "base/base.h"

struct Allocator;

// Attribute bits reported for files and directory entries.
#define OS_FILE_ATTRIBUTE_READONLY 0x1u
#define OS_FILE_ATTRIBUTE_DIRECTORY 0x10u
#define OS_FILE_ATTRIBUTE_NORMAL 0x80u
#define OS_FILE_ATTRIBUTE_REPARSE_POINT 0x400u  // a symbolic link

#define OS_APPEND_SLOTS 4u
#define OS_REMOVE_MAX_DEPTH 256u

struct OsFileData {
  u32 size;
  u8* data;
  b32 ok;
};

struct OsFileInfo {
  i64 modified;  // last write, microseconds since 1970-01-01 UTC
  b32 exists;
  u64 size;
};

struct OsPathList {
  char** paths;
  u32 count;
};

// What os_stat_path reads; times in microseconds since 1970-01-01 UTC (creation 0 when unknown).
struct OsFileAttributeData {
  u32 attributes;
  i64 creation;
  i64 access;
  i64 last_write;
  u64 size;
};

struct OsDirEntry {
  char* name;
  u32 attributes;
};

// A growable list of entries; items may start null, the capacity then starts at 8.
struct OsDirEntryList {
  OsDirEntry* items;
  u32 count;
  u32 capacity;
};

struct OsAppendFile {
  i64 handle;  // OS_INVALID_HANDLE when closed
  u32 in_use;
};

b32 os_stat_path(const char* path, OsFileAttributeData* out);
b32 os_file_exists(const char* path);
b32 os_is_directory(const char* path);
u64 os_file_size(const char* path);
OsFileInfo os_file_stat(const char* path);
b32 os_file_set_mtime(const char* path, i64 unix_us);
b32 os_file_delete(const char* path);
b32 os_file_move(const char* from, const char* to);
b32 os_disk_free(const char* path, u64* out);

OsFileData os_read_file(const char* path, Allocator* allocator);
// A file's bytes mapped read-only in place of a copy: no buffer to fill and no copy of what the
// system already caches. ok is 0 for a missing, empty or unreadable file. The bytes stay valid
// until os_unmap_file, even when the file is replaced or deleted meanwhile; only a file cut
// shorter in place would take them away.
struct OsFileMap {
  const u8* data;
  u64 size;
  b32 ok;
};
OsFileMap os_map_file(const char* path);
void os_unmap_file(OsFileMap* map);
u32 os_read_file_range(const char* path, u64 offset, u32 size, void* buffer);
b32 os_write_file(const char* path, const void* data, u64 size);
// 0 replaced, 1 failed (logged), 2 the target is in use (not logged). Flag 1: flush to disk.
#define OS_WRITE_ATOMIC_FLUSH 1u
i32 os_write_file_atomic(const char* path, const void* data, u64 size, u32 flags);

b32 os_directory_create(const char* path);
b32 os_directory_remove_all(const char* path);
b32 os_dir_read(const char* path, void* buffer, u32 buffer_size, Allocator* names, OsDirEntryList* list);
OsPathList os_list_files(const char* folder, const char* suffix, Allocator* allocator);
OsPathList os_list_dirs(const char* folder, Allocator* allocator);

OsAppendFile* os_append_open(const char* path, b32 keep_existing);
OsAppendFile* os_append_create(const char* path);
b32 os_append_write(OsAppendFile* file, const void* data, u32 size);
// Cuts the file back to size bytes; later writes continue at the new end.
b32 os_append_truncate(OsAppendFile* file, u64 size);
void os_append_close(OsAppendFile* file);
