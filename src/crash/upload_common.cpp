// What every uploader shares: the clock, digests, checks of ids and URLs, sent folders.
#include <string.h>

#include "lib/checksum.h"
#include "crash/upload_internal.h"
#include "crash/uploads.h"
#include "os/os.h"

// Groups the small helpers the uploaders share: one process-wide clock override, format checks,
// hashing, and upkeep of the sent folders. g_fixed_unix_ms is the only shared state; zero means
// the system clocks answer. Sent files pass through upl_file_into_sent, which prunes the folder by
// modification time afterwards.
static u64 g_fixed_unix_ms;

void upload_clock_set(u64 unix_ms) { __atomic_store_n(&g_fixed_unix_ms, unix_ms, __ATOMIC_RELAXED); }

u64 upload_now_ms() {
  u64 fixed = __atomic_load_n(&g_fixed_unix_ms, __ATOMIC_RELAXED);
  return fixed ? fixed : os_unix_ms();
}

u64 upload_now_ns() {
  u64 fixed = __atomic_load_n(&g_fixed_unix_ms, __ATOMIC_RELAXED);
  // 1 ms is 1,000,000 ns, so a fixed 5 ms reads as 5,000,000 ns.
  return fixed ? fixed * 1000000ull : os_now_ns();
}

b32 upload_url_ok(const char* base_url) {
  return base_url && strncmp(base_url, "https://", 8) == 0 && base_url[8] && base_url[8] != '/';
}

// The caller provides 2 * count + 1 bytes; byte 0xAF becomes "af".
void upl_hex(const u8* bytes, u32 count, char* out) {
  for (u32 i = 0; i < count; i++) {
    out[2 * i] = "0123456789abcdef"[bytes[i] >> 4];
    out[2 * i + 1] = "0123456789abcdef"[bytes[i] & 15];
  }
  out[2 * count] = 0;
}

void sha512_hex(const void* body, u64 size, char out[129]) {
  Sha512Context ctx;
  sha512_init(&ctx);
  const u8* p = (const u8*)body;
  // Slices of at most 4 MiB.
  while (size) {
    // A 10 MiB body goes in as 4, 4 and 2 MiB; an empty one skips the loop.
    u64 n = size < (4ull << 20) ? size : (4ull << 20);
    sha512_update(&ctx, p, n);
    p += n;
    size -= n;
  }
  u8 digest[SHA512_DIGEST_SIZE];
  sha512_final(&ctx, digest);
  upl_hex(digest, SHA512_DIGEST_SIZE, out);
}

static b32 lower_hex(const char* text, u32 length, u32 want) {
  if (!text || length != want) return 0;
  for (u32 i = 0; i < length; i++) {
    char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
  }
  return 1;
}

b32 upload_build_id_ok(const char* text, u32 length) { return lower_hex(text, length, 40); }
b32 upload_crash_id_ok(const char* text, u32 length) { return lower_hex(text, length, 32); }

u64 upl_file_time_ms(const char* path) {
  OsFileInfo info = os_file_stat(path);
  if (!info.exists || info.modified <= 0) return 0;
  // File times are in microseconds, so this gives milliseconds.
  return (u64)info.modified / 1000;
}

const char* upl_base_name(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; p++)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

b32 upl_ends_with(const char* text, const char* suffix) {
  size_t n = strlen(text), s = strlen(suffix);
  // The length test keeps the pointer from landing before text.
  return n >= s && memcmp(text + n - s, suffix, s) == 0;
}

b32 upl_move(const char* from, const char* to) { return os_file_move(from, to); }

void upl_prune_newest(const char* folder, u32 keep, Arena* scratch) {
  TempScope scope = temp_begin(scratch);
  Allocator a;
  arena_allocator(&a, scratch);
  OsPathList list = os_list_files(folder, nullptr, &a);
  u64* times = arena_push_array<u64>(scratch, list.count ? list.count : 1);
  u8* gone = arena_push_array<u8>(scratch, list.count ? list.count : 1);
  for (u32 i = 0; i < list.count; i++) times[i] = upl_file_time_ms(list.paths[i]);
  u32 left = list.count;
  while (left > keep) {
    u32 oldest = list.count;
    for (u32 i = 0; i < list.count; i++) {
      if (gone[i]) continue;
      // The strict comparison keeps the first listed of equal times.
      if (oldest == list.count || times[i] < times[oldest]) oldest = i;
    }
    if (oldest == list.count) break;
    os_file_delete(list.paths[oldest]);
    // Marked even if the delete failed, so the loop still ends.
    gone[oldest] = 1;
    left--;
  }
  temp_end(scope);
}

void upl_file_into_sent(const char* claim, const char* sent_dir, const char* name, b32 touch, Arena* scratch) {
  TempScope scope = temp_begin(scratch);
  Allocator a;
  arena_allocator(&a, scratch);
  char* target = upl_format(&a, "%/%", sent_dir, name);
  os_file_delete(target);
  if (upl_move(claim, target)) {
    // The fresh time makes this file count as new in the pruning below.
    if (touch) os_file_set_mtime(target, (i64)upload_now_ms() * 1000);
  } else {
    os_file_delete(claim);
  }
  temp_end(scope);
  upl_prune_newest(sent_dir, 20, scratch);
}
