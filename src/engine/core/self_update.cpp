/*
 * Brings one payload file into a folder and checks it against a known size and SHA-512, advancing
 * only when polled. self_update_create starts a download or, when a matching record and payload
 * are already there, goes straight to verification; each self_update_poll then runs one download
 * or verify step. Both paths end in the same hash check, the one place that sets READY. An updater
 * and its buffers share one arena, which self_update_destroy frees.
 */
#include "engine/core/self_update.h"

#include <string.h>

#include "lib/checksum.h"
#include "lib/log.h"
#include "lib/memory.h"
#include "os/os.h"

// request is open only while downloading and read only while a slice is being hashed. Both return
// to null once released, so update_fail cannot close one twice.
struct SelfUpdate {
  Arena* arena;
  Allocator allocator;
  u32 state;
  char* payload_path;
  char* record_path;
  char* expected;
  u64 expected_size;
  OsHttpRequest* request;
  u64 largest_received;
  u64 grew_at_ns;
  OsFileRead* read;
  u8* slice;
  u64 hashed;
  Sha512Context sha;
};

namespace {

const u64 UPDATE_RESERVE = 64ull << 20;
const u64 UPDATE_COMMIT = 1ull << 20;
const u32 UPDATE_SLICE = 8u << 20;
const u64 UPDATE_STALL_MS = 60000;
const u64 UPDATE_DISK_MARGIN = 64ull << 20;

SelfUpdateClockFn g_update_clock;

// Stall ages are unsigned differences, so a clock that steps back, or is swapped during a
// download, can wrap to a huge age and end it as stalled.
u64 update_now() { return g_update_clock ? g_update_clock() : os_now_ns(); }

char* update_text(Arena* arena, const char* a, const char* b, const char* c) {
  u64 n = strlen(a) + strlen(b) + strlen(c);
  char* out = (char*)arena_push(arena, n + 1, 1, 0);
  if (!out) return nullptr;
  qn_format(out, (u32)(n + 1), "%%%", a, b, c);
  return out;
}

bool equal_ignoring_case(const char* a, const char* b, u64 n) {
  for (u64 i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Closes whatever is still open before deleting the files it was using. Returns 2, the failed
// answer of self_update_poll, so a step can fail in one return statement.
template <typename... T>
u32 update_fail(SelfUpdate* u, const char* fmt, const T&... args) {
  QN_LOG_ERROR("store", fmt, args...);
  if (u->request) {
    os_http_cancel(u->request);
    os_http_release(u->request);
    u->request = nullptr;
  }
  if (u->read) {
    os_read_close(u->read);
    u->read = nullptr;
  }
  // A refused payload leaves nothing behind, its record of an earlier verification included.
  os_file_delete(u->payload_path);
  os_file_delete(u->record_path);
  u->state = SELF_UPDATE_FAILED;
  return 2;
}

// Starts the slice at the bytes hashed so far; false after failing the updater.
bool start_slice(SelfUpdate* u) {
  // Needs hashed below expected_size, or it would ask for zero bytes. A 20 MiB payload is read as
  // 8, 8 and 4 MiB.
  u64 left = u->expected_size - u->hashed;
  u32 size = left < UPDATE_SLICE ? (u32)left : UPDATE_SLICE;
  u->read = os_start_read_file_range(u->payload_path, u->hashed, size, u->slice);
  if (!u->read) {
    update_fail(u, "self-update: failed to read the staged payload %", u->payload_path);
    return false;
  }
  return true;
}

// Hashing from the first byte: the slice buffer, a fresh digest, state 1.
bool start_verify(SelfUpdate* u) {
  if (!u->slice) u->slice = (u8*)arena_push(u->arena, UPDATE_SLICE, 16, 0);
  if (!u->slice) {
    update_fail(u, "self-update: failed to read the staged payload %", u->payload_path);
    return false;
  }
  sha512_init(&u->sha);
  u->hashed = 0;
  u->state = SELF_UPDATE_VERIFYING;
  // An empty payload starts no read: verify_step finds hashed already equal to expected_size and
  // finishes the digest at once.
  return u->expected_size == 0 || start_slice(u);
}

// out needs 129 bytes: two characters per digest byte, high half first, then the terminator. The
// byte 0xA7 becomes "a7".
void to_hex(const u8* digest, char* out) {
  static const char hex[] = "0123456789abcdef";
  for (u32 i = 0; i < SHA512_DIGEST_SIZE; ++i) {
    out[2 * i] = hex[digest[i] >> 4];
    out[2 * i + 1] = hex[digest[i] & 15];
  }
  out[2 * SHA512_DIGEST_SIZE] = 0;
}

u32 download_step(SelfUpdate* u) {
  u32 state = os_http_poll(u->request);
  OsHttpProgress p = os_http_progress(u->request);
  u64 received = p.received;
  if (received > u->largest_received) {
    u->largest_received = received;
    u->grew_at_ns = update_now();
  }
  if (state == OS_REQUEST_PENDING) {
    // The division drops the fraction, so an age of 60,000 ms is still allowed and 60,001 ms
    // fails.
    if ((update_now() - u->grew_at_ns) / 1000000 > UPDATE_STALL_MS) return update_fail(u, "self-update: download stalled");
    return 0;
  }
  if (state == OS_REQUEST_FAILED) {
    // The platform stops a body that grows past the catalog's size; its progress shows the
    // size that crossed it.
    if (received > u->expected_size || (p.total >= 0 && (u64)p.total > u->expected_size))
      return update_fail(u, "self-update: the download exceeds the catalog's % bytes", u->expected_size);
    return update_fail(u, "self-update: download transport error");
  }
  i32 status = os_http_status(u->request);
  os_http_release(u->request);
  u->request = nullptr;
  if (status < 200 || status > 299) return update_fail(u, "self-update: download failed (status %)", status);
  u64 size = os_file_size(u->payload_path);
  if (size != u->expected_size)
    return update_fail(u, "self-update: downloaded % bytes, the catalog says %", size, u->expected_size);
  return start_verify(u) ? 0 : 2;
}

u32 verify_step(SelfUpdate* u) {
  if (u->hashed < u->expected_size) {
    if (os_read_poll(u->read) == OS_REQUEST_PENDING) return 0;
    i32 count = os_read_bytes(u->read);
    os_read_close(u->read);
    u->read = nullptr;
    // A short read is fine, as hashed grows by what arrived and the next slice starts there. A
    // count below 1 has to stop the check, because hashed would never advance.
    if (count < 1) return update_fail(u, "self-update: failed to read the staged payload %", u->payload_path);
    sha512_update(&u->sha, u->slice, (u64)count);
    u->hashed += (u64)count;
    if (u->hashed < u->expected_size) return start_slice(u) ? 0 : 2;
  }
  u8 digest[SHA512_DIGEST_SIZE];
  char hex[2 * SHA512_DIGEST_SIZE + 1];
  sha512_final(&u->sha, digest);
  to_hex(digest, hex);
  // The length test comes first so the comparison never runs past a shorter expected string. Case
  // is ignored because to_hex writes lower case and the expected text may not be.
  if (strlen(u->expected) != 2 * SHA512_DIGEST_SIZE || !equal_ignoring_case(u->expected, hex, 2 * SHA512_DIGEST_SIZE))
    return update_fail(u, "self-update: sha512 mismatch — expected % got %", u->expected, hex);
  if (os_write_file_atomic(u->record_path, hex, 2 * SHA512_DIGEST_SIZE, OS_WRITE_ATOMIC_FLUSH) != 0)
    return update_fail(u, "self-update: failed to record the verified payload %", u->payload_path);
  u->state = SELF_UPDATE_READY;
  return 1;
}

}  // namespace

void self_update_set_clock(SelfUpdateClockFn now_ns) { g_update_clock = now_ns; }

// Null means missing input or no memory. A full disk or a request that would not start gives an
// updater in the failed state instead, which the caller still has to destroy.
SelfUpdate* self_update_create(const SelfUpdateDesc* desc) {
  if (!desc || !desc->url || !desc->folder || !desc->file_name || !desc->sha512) return nullptr;
  Arena* arena = ARENA_CREATE(UPDATE_RESERVE, UPDATE_COMMIT);
  if (!arena) return nullptr;
  // Fields not assigned below have to begin as zero: start_verify tests slice, and update_fail
  // tests request and read.
  SelfUpdate* u = (SelfUpdate*)arena_push(arena, sizeof(SelfUpdate), 16, 1);
  if (u) {
    u->arena = arena;
    arena_allocator(&u->allocator, arena);
    u->payload_path = update_text(arena, desc->folder, "/", desc->file_name);
    u->record_path = update_text(arena, u->payload_path ? u->payload_path : "", ".sha512", "");
    u->expected = update_text(arena, desc->sha512, "", "");
    u->expected_size = desc->size;
  }
  if (!u || !u->payload_path || !u->record_path || !u->expected) {
    arena_destroy(arena);
    return nullptr;
  }

  // A matching record says the payload was verified once; the payload is still checked
  // (size, then a fresh hash) before it counts as ready, as it may have changed since.
  OsFileData record = os_read_file(u->record_path, &u->allocator);
  u64 expected_len = strlen(u->expected);
  // The length is matched before the bytes are compared, because verify_step stores the record
  // without a terminator.
  if (record.ok && os_file_exists(u->payload_path) && record.size == expected_len &&
      equal_ignoring_case((const char*)record.data, u->expected, expected_len) &&
      os_file_size(u->payload_path) == u->expected_size) {
    u->grew_at_ns = update_now();
    start_verify(u);
    return u;
  }

  os_file_delete(u->record_path);
  os_file_delete(u->payload_path);
  os_directory_create(desc->folder);
  u64 free_bytes = 0;
  // A free-space query that fails does not block the download. When it answers, a 100 MiB payload
  // needs 164 MiB free.
  if (os_disk_free(desc->folder, &free_bytes) && free_bytes < u->expected_size + UPDATE_DISK_MARGIN) {
    QN_LOG_ERROR("store", "self-update: not enough disk space in % (% needed)", desc->folder,
                 fa_bytes(u->expected_size + UPDATE_DISK_MARGIN));
    u->state = SELF_UPDATE_FAILED;
    return u;
  }
  OsHttpDownloadDesc download = {};
  download.url = desc->url;
  download.path = u->payload_path;
  download.bounded = 1;  // the signed size: a larger body is never written
  download.max_size = u->expected_size;
  u->request = os_http_download(&download);
  u->grew_at_ns = update_now();
  u->state = SELF_UPDATE_DOWNLOADING;
  if (!u->request) {
    QN_LOG_ERROR("store", "self-update: failed to start the download of %", desc->url);
    u->state = SELF_UPDATE_FAILED;
  }
  return u;
}

u32 self_update_poll(SelfUpdate* u) {
  if (!u) return 2;
  switch (u->state) {
    case SELF_UPDATE_DOWNLOADING:
      return download_step(u);
    case SELF_UPDATE_VERIFYING:
      return verify_step(u);
    case SELF_UPDATE_READY:
      return 1;
    default:
      return 2;
  }
}

void self_update_progress(SelfUpdate* u, u64* done, u64* total) {
  u64 d = 0, t = 0;
  if (u) {
    t = u->expected_size;
    // A payload found in the folder was never received, so largest_received is 0 for it; these
    // states report the total instead. Otherwise the count is capped, since a body can run past
    // the expected size.
    if (u->state == SELF_UPDATE_VERIFYING || u->state == SELF_UPDATE_READY) d = t;
    else d = u->largest_received < t ? u->largest_received : t;
  }
  if (done) *done = d;
  if (total) *total = t;
}

char* self_update_payload_path(SelfUpdate* u, Allocator* allocator) {
  if (!u || u->state != SELF_UPDATE_READY || !allocator) return nullptr;
  u64 n = strlen(u->payload_path);
  char* out = (char*)allocator->alloc(allocator->context, n + 1, 1, 0);
  if (out) memcpy(out, u->payload_path, n + 1);
  return out;
}

b32 self_update_name_is_valid(const char* text) {
  if (!text) return 0;
  u64 n = strlen(text);
  if (n < 1 || n > 64) return 0;
  for (u64 i = 0; i < n; ++i) {
    char c = text[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-';
    if (!ok) return 0;
  }
  return 1;
}

void self_update_destroy(SelfUpdate* u) {
  if (!u) return;
  if (u->request) {
    os_http_cancel(u->request);
    os_http_release(u->request);
  }
  if (u->read) os_read_close(u->read);
  // Comes last because u itself lies in this arena. The files stay on disk for the next
  // self_update_create to judge.
  arena_destroy(u->arena);
}
