// The symbol uploader: for each map, a HEAD asks whether the service has it; only on 404 is
// the file read, hashed a slice per frame and sent with a PUT.
#include <string.h>

#include "lib/checksum.h"
#include "crash/upload_internal.h"
#include "crash/uploads.h"
#include "lib/log.h"
#include "os/os.h"
#include "os/os_http.h"

// The pump moves through state: 0 checks an entry and sends the HEAD, 1 waits for its answer, 2
// waits for the file read, 3 hashes, 4 waits for the PUT, 5 is finished. The work arena serves one
// entry at a time and is emptied between entries.
struct SymbolUploader {
  Arena* arena;
  Allocator allocator;
  char* base_url;
  char* authorization;
  SymbolUploadEntry* entries;
  u32 count;
  u32 index;
  u32 state;
  OsHttpRequest* request;
  OsFileRead* read;
  Allocator work_allocator;
  Arena* work_arena;
  u8* data;
  // The bytes below hashed are already in the running hash; hashed never passes length.
  u32 length, hashed;
  u32 hash_slice;
  Sha512Context hash;
  char digest[129];
  char* url;
  // Each entry that is dealt with raises exactly one of these, so at state 5 they add up to count.
  u32 stored, present, failed;
  u64 bytes_stored;
};

// Percent-encodes the name so that it stays a single path segment: "a b" becomes "a%20b". Each
// byte can grow to three, hence 3n + 1 with the terminator. The build id goes in as it is, because
// state 0 has checked it first.
static char* symbol_upload_url(SymbolUploader* s, const SymbolUploadEntry* e) {
  u32 n = (u32)strlen(e->name);
  char* name = (char*)arena_push(s->work_arena, 3ull * n + 1, 1, 0);
  u32 k = 0;
  for (u32 i = 0; i < n; i++) {
    // Without the unsigned cast, a byte such as 0xE9 could be negative and index outside the digit
    // string; here it gives "%E9".
    u8 c = (u8)e->name[i];
    b32 plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (plain) {
      name[k++] = (char)c;
    } else {
      name[k++] = '%';
      name[k++] = "0123456789ABCDEF"[c >> 4];
      name[k++] = "0123456789ABCDEF"[c & 15];
    }
  }
  name[k] = 0;
  return upl_format(&s->work_allocator, "%/v1/symbols/%/%", s->base_url, e->build_id, (const char*)name);
}

// The reset drops the URL and file bytes of the entry, so its request and read must be finished
// before this is called.
static void next_entry(SymbolUploader* s) {
  s->index++;
  s->state = 0;
  arena_reset(s->work_arena);
}

// Logs and counts the failure, then moves on, so one bad map does not stop the rest. The entry is
// looked up before next_entry changes the index, and reason is used before returning, so callers
// may pass a stack buffer.
static void symbol_upload_fail(SymbolUploader* s, const char* reason) {
  const SymbolUploadEntry* e = &s->entries[s->index];
  QN_LOG_WARN("lib", "symbols: % (%) not stored: %", e->name, e->build_id, reason);
  s->failed++;
  next_entry(s);
}

// Copies every string, so the caller's description need not outlive the call. Null entry fields
// are replaced by a literal, which keeps the later strlen calls away from null.
SymbolUploader* symbol_upload_create(const SymbolUploadDesc* desc) {
  if (!desc || !desc->count || !desc->entries || !desc->token || strlen(desc->token) != UPLOAD_TOKEN_LENGTH) return nullptr;
  if (!upload_url_ok(desc->base_url)) return nullptr;
  Arena* arena = ARENA_CREATE(1ull << 20, 64ull << 10);
  if (!arena) return nullptr;
  arena_set_name(arena, "symbol upload");
  SymbolUploader* s = arena_push_array<SymbolUploader>(arena, 1);
  s->arena = arena;
  arena_allocator(&s->allocator, arena);
  s->base_url = upl_format(&s->allocator, "%", desc->base_url);
  s->authorization = upl_format(&s->allocator, "Bearer %", desc->token);
  s->entries = arena_push_array<SymbolUploadEntry>(arena, desc->count);
  for (u32 i = 0; i < desc->count; i++) {
    const SymbolUploadEntry* e = &desc->entries[i];
    s->entries[i].path = upl_format(&s->allocator, "%", e->path ? e->path : "");
    s->entries[i].build_id = upl_format(&s->allocator, "%", e->build_id ? e->build_id : "");
    s->entries[i].name = upl_format(&s->allocator, "%", e->name ? e->name : "");
    s->entries[i].kind = upl_format(&s->allocator, "%", e->kind ? e->kind : "");
  }
  s->count = desc->count;
  // Zero selects 4 MiB. A slice of zero would never advance the hash, leaving the pump in state 3.
  s->hash_slice = desc->hash_slice ? desc->hash_slice : (4u << 20);
  s->work_arena = ARENA_CREATE(1ull << 30, 1ull << 20);
  arena_set_name(s->work_arena, "symbol upload work");
  arena_allocator(&s->work_allocator, s->work_arena);
  return s;
}

// Uses s->url, which state 0 builds once per entry and the HEAD and PUT share.
static OsHttpRequest* start(SymbolUploader* s, u32 method, const OsHttpHeader* headers, u32 count, const void* body,
                            u32 size) {
  OsHttpRequestDesc d = {};
  d.method = method;
  d.url = s->url;
  d.headers = headers;
  d.header_count = count;
  d.body = body;
  d.body_size = size;
  return os_http_start(&d);
}

// Call this once the poll is no longer pending. The status is read before the release, any failed
// transfer gives -1, and clearing the pointer keeps destroy from releasing it again.
static i32 finish_request(SymbolUploader* s) {
  i32 status = os_http_poll(s->request) == OS_REQUEST_DONE ? os_http_status(s->request) : -1;
  os_http_release(s->request);
  s->request = nullptr;
  return status;
}

// Returns 0 while work remains, 1 when finished without failures, and 2 when finished with at
// least one. A null uploader counts as finished.
u32 symbol_upload_pump(SymbolUploader* s) {
  if (!s) return 1;
  switch (s->state) {
    case 0: {
      if (s->index >= s->count) {
        s->state = 5;
        break;
      }
      const SymbolUploadEntry* e = &s->entries[s->index];
      // A build id names a folder in the URL: only the 40 digits of a real one pass.
      if (!upload_build_id_ok(e->build_id, (u32)strlen(e->build_id))) {
        symbol_upload_fail(s, "the build id is not 40 hexadecimal digits");
        break;
      }
      u64 size = os_file_size(e->path);
      // A size of zero covers an empty file too, so neither kind reaches the service.
      if (!size) {
        symbol_upload_fail(s, "the file is missing");
        break;
      }
      if (size > SYMBOL_MAP_LIMIT) {
        char reason[96];
        qn_format(reason, sizeof reason, "% bytes is over the % byte limit", size, SYMBOL_MAP_LIMIT);
        symbol_upload_fail(s, reason);
        break;
      }
      s->url = symbol_upload_url(s, e);
      OsHttpHeader h[1] = {{"Authorization", s->authorization}};
      s->request = start(s, OS_HTTP_HEAD, h, 1, nullptr, 0);
      // symbol_upload_fail has already set state 0 for the next entry, so state 1 may be set only
      // when the request started.
      if (!s->request) symbol_upload_fail(s, "could not start the request");
      else s->state = 1;
      break;
    }
    case 1: {
      if (os_http_poll(s->request) == OS_REQUEST_PENDING) break;
      i32 status = finish_request(s);
      if (status == 200) {
        s->present++;
        next_entry(s);
      } else if (status == 404) {
        s->read = os_start_read_file_v2(s->entries[s->index].path, &s->work_allocator);
        if (!s->read) symbol_upload_fail(s, "could not read the file");
        else s->state = 2;
      } else {
        char reason[64];
        qn_format(reason, sizeof reason, "the store answered %", status);
        symbol_upload_fail(s, reason);
      }
      break;
    }
    case 2: {
      OsRequestState st = os_read_poll(s->read);
      if (st == OS_REQUEST_PENDING) break;
      OsFileData data = {};
      b32 ok = st == OS_REQUEST_DONE && os_read_take(s->read, &data);
      if (!ok) os_read_close(s->read);
      s->read = nullptr;
      // The size is tested again because the file may have changed since state 0 measured it.
      if (!ok || data.size == 0 || data.size > SYMBOL_MAP_LIMIT) {
        symbol_upload_fail(s, "could not read the file");
        break;
      }
      s->data = data.data;
      s->length = data.size;
      s->hashed = 0;
      sha512_init(&s->hash);
      s->state = 3;
      break;
    }
    case 3: {
      // One slice per call keeps each pump short. With 4 MiB slices, a 10 MiB map takes 4, 4 and 2
      // MiB over three calls, and the third goes straight on to send the PUT.
      u32 left = s->length - s->hashed;
      u32 n = left < s->hash_slice ? left : s->hash_slice;
      sha512_update(&s->hash, s->data + s->hashed, n);
      s->hashed += n;
      if (s->hashed < s->length) break;
      u8 digest[SHA512_DIGEST_SIZE];
      sha512_final(&s->hash, digest);
      // The 64 digest bytes become 128 hexadecimal digits, which with a terminator fill the
      // 129-byte field.
      upl_hex(digest, SHA512_DIGEST_SIZE, s->digest);
      const SymbolUploadEntry* e = &s->entries[s->index];
      OsHttpHeader h[4] = {{"Authorization", s->authorization},
                           {"X-Symbol-Kind", e->kind},
                           {"X-Content-SHA512", s->digest},
                           {"Content-Type", "application/octet-stream"}};
      s->request = start(s, OS_HTTP_PUT, h, 4, s->data, s->length);
      if (!s->request) symbol_upload_fail(s, "could not start the upload");
      else s->state = 4;
      break;
    }
    case 4: {
      if (os_http_poll(s->request) == OS_REQUEST_PENDING) break;
      i32 status = finish_request(s);
      if (status == 201) {
        s->stored++;
        s->bytes_stored += s->length;
        next_entry(s);
      } else if (status == 200) {
        s->present++;
        next_entry(s);
      } else {
        char reason[64];
        qn_format(reason, sizeof reason, "the upload answered %", status);
        symbol_upload_fail(s, reason);
      }
      break;
    }
    default: break;
  }
  if (s->state == 5) return s->failed ? 2 : 1;
  return 0;
}

void symbol_upload_destroy(SymbolUploader* s) {
  if (!s) return;
  // The PUT body lies in the work arena, so the request is cancelled and released before that
  // memory goes. The arena holding s is destroyed last.
  if (s->request) {
    os_http_cancel(s->request);
    os_http_release(s->request);
  }
  if (s->read) os_read_close(s->read);
  arena_destroy(s->work_arena);
  arena_destroy(s->arena);
}

u32 symbol_upload_stored(const SymbolUploader* s) { return s ? s->stored : 0; }
u32 symbol_upload_present(const SymbolUploader* s) { return s ? s->present : 0; }
