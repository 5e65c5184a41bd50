// The self-updater: downloads the package a verified catalog names into a staging folder,
// checks its size, hashes it with SHA-512 in 8 MiB slices (one per poll), and records the
// verified digest beside the payload so a later start finds it ready.
#pragma once

#include "base/base.h"

struct Allocator;
struct SelfUpdate;

struct SelfUpdateDesc {
  const char* url;
  const char* folder;
  const char* file_name;
  const char* sha512;  // 128 hexadecimal characters
  u64 size;
};

enum : u32 {
  SELF_UPDATE_DOWNLOADING = 0,
  SELF_UPDATE_VERIFYING = 1,
  SELF_UPDATE_READY = 2,
  SELF_UPDATE_FAILED = 3,
};

SelfUpdate* self_update_create(const SelfUpdateDesc* desc);
// 1 ready, 2 failed, 0 busy.
u32 self_update_poll(SelfUpdate* update);
void self_update_progress(SelfUpdate* update, u64* done, u64* total);
char* self_update_payload_path(SelfUpdate* update, Allocator* allocator);
b32 self_update_name_is_valid(const char* text);
void self_update_destroy(SelfUpdate* update);

// Test support: the monotonic clock the stall limit reads (null restores the platform clock).
typedef u64 (*SelfUpdateClockFn)();
void self_update_set_clock(SelfUpdateClockFn now_ns);
