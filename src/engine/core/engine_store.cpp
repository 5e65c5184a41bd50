/*
 * Fetches a catalog and its detached signature as two parallel HTTP requests and lets the text be
 * parsed only once the signature verifies. Creation starts both requests; polling then moves the
 * state once, from pending to verified or failed, and returns that result from then on. Failures
 * found while polling end in store_fail, with flags in the store recording the reasons callers can
 * ask about. The store itself, its URL copies and both bodies share one arena, so destroying the
 * store frees them together.
 */
#include "engine/core/engine_store.h"

#include <string.h>

#include "lib/checksum.h"
#include "lib/log.h"
#include "lib/memory.h"
#include "lib/qntext.h"
#include "lib/string_builder.h"
#include "os/os.h"

// Lives inside the arena it points to and is pushed zeroed, which is why state starts as
// ENGINE_STORE_PENDING (0) with the reason flags clear.
struct EngineStore {
  Arena* arena;
  Allocator allocator;
  OsHttpRequest* catalog_request;
  OsHttpRequest* signature_request;
  u8 public_key[32];
  u64 start_ns;
  u32 state;
  String catalog_text;
  String signature_text;
  u32 nothing_published;
  u32 signature_failed;
  u32 body_too_large;
  u32 quiet;
};

namespace {

const u64 STORE_RESERVE = 64ull << 20;
const u64 STORE_COMMIT = 4ull << 20;
const u64 STORE_TIMEOUT_MS = 30000;
// The largest catalog or signature body the store takes: a catalog is a few lines of text and
// its signature 88 characters, and both fit the arena many times over. The network layer
// refuses a larger body before it is kept.
const u64 STORE_BODY_CAP = 4ull << 20;

// Shared by every store in the process; null selects the platform clock.
EngineStoreClockFn g_store_clock;

u64 store_now() { return g_store_clock ? g_store_clock() : os_now_ns(); }

// A null text is copied as an empty string, so a null result means only that the arena push
// failed.
char* store_copy(Arena* arena, const char* text) {
  u64 n = text ? strlen(text) : 0;
  char* out = (char*)arena_push(arena, n + 1, 1, 0);
  if (out) {
    if (n) memcpy(out, text, n);
    out[n] = 0;
  }
  return out;
}

// Clearing the pointers matters because engine_store_destroy runs this again after a failure, and
// a request must not be released twice.
void store_release_requests(EngineStore* store) {
  os_http_release(store->catalog_request);
  os_http_release(store->signature_request);
  store->catalog_request = nullptr;
  store->signature_request = nullptr;
}

// Ends the check and returns the failed state so that poll can return it directly. A null fmt
// fails without a log line. The requests are gone afterwards, so statuses and refusal reasons must
// be read before the call.
template <typename... T>
u32 store_fail(EngineStore* store, const char* fmt, const T&... args) {
  store_release_requests(store);
  store->state = ENGINE_STORE_FAILED;
  if (fmt && !store->quiet) QN_LOG_ERROR("store", fmt, args...);
  return ENGINE_STORE_FAILED;
}

// The bodies' allocator: the store's arena, refusing (null) a body past the cap or one it has
// no room for, so that taking one never runs the arena out.
void* store_body_alloc(void* context, u64 size, u64 alignment, i32 zero) {
  if (size > STORE_BODY_CAP) return nullptr;
  return arena_try_push((Arena*)context, size, alignment, zero);
}

// Moves a finished body into the store's arena. On a failed take the request pointer stays set, so
// store_fail still releases it. An empty body is accepted even with null data; a size without data
// is a failure.
b32 store_take(OsHttpRequest** request, Allocator* allocator, String* out) {
  OsFileData data = {};
  if (!os_http_take_body(*request, &data, allocator)) return 0;
  *request = nullptr;  // take_body released it
  if (data.size > 0 && !data.data) return 0;
  out->value = (const char*)data.data;
  out->len = data.size;
  return 1;
}

}  // namespace

// Set the clock before creating a store: poll subtracts start_ns unsigned, so a new clock reading
// slightly behind it would wrap to a huge age and count as a timeout.
void engine_store_set_clock(EngineStoreClockFn now_ns) { g_store_clock = now_ns; }

// Returns null only when the arena or a URL copy fails. A request that does not start still yields
// a store, and the first poll reports the failure.
EngineStore* engine_store_create(const char* catalog_url, const char* signature_url, const u8* public_key,
                                 const char* token) {
  Arena* arena = ARENA_CREATE(STORE_RESERVE, STORE_COMMIT);
  if (!arena) return nullptr;
  EngineStore* store = (EngineStore*)arena_push(arena, sizeof(EngineStore), 16, 1);
  char* catalog = store ? store_copy(arena, catalog_url) : nullptr;
  char* signature = store ? store_copy(arena, signature_url) : nullptr;
  if (!store || !catalog || !signature) {
    arena_destroy(arena);
    return nullptr;
  }
  store->arena = arena;
  arena_allocator(&store->allocator, arena);
  // Must follow arena_allocator, which fills in the allocator; the replacement hook still receives
  // the arena as its context.
  store->allocator.alloc = store_body_alloc;
  if (public_key) memcpy(store->public_key, public_key, 32);

  OsHttpHeader auth = {"Authorization", nullptr};
  OsHttpRequestDesc desc = {};
  desc.method = OS_HTTP_GET;
  desc.max_body_size = STORE_BODY_CAP;
  if (token && token[0]) {
    // The 8 covers the seven characters of "Bearer " and the terminator: a 3-character token needs
    // 11 bytes.
    u64 n = strlen(token) + 8;
    char* value = (char*)arena_push(arena, n, 1, 0);
    qn_format(value, (u32)n, "Bearer %", token);
    auth.value = value;
    desc.headers = &auth;
    desc.header_count = 1;
  }
  // One desc serves both requests with only the URL changed, so they carry the same header and the
  // same size cap.
  desc.url = catalog;
  store->catalog_request = os_http_start(&desc);
  desc.url = signature;
  store->signature_request = os_http_start(&desc);
  store->start_ns = store_now();
  return store;
}

u32 engine_store_poll(EngineStore* store) {
  if (!store) return ENGINE_STORE_FAILED;
  if (store->state != ENGINE_STORE_PENDING) return store->state;
  if (!store->catalog_request || !store->signature_request)
    return store_fail(store, "engine_store: failed to start manifest/signature fetch");
  // Tested before the request states, so a pair that finished but is polled too late still fails.
  // Whole milliseconds are compared: an age of 30000.9 ms truncates to 30000 and passes, 30001 ms
  // does not.
  if ((store_now() - store->start_ns) / 1000000 > STORE_TIMEOUT_MS) {
    os_http_cancel(store->catalog_request);
    os_http_cancel(store->signature_request);
    return store_fail(store, "engine_store: manifest fetch timed out");
  }
  u32 catalog_state = os_http_poll(store->catalog_request);
  u32 signature_state = os_http_poll(store->signature_request);
  // One failed request settles the outcome; the other is not waited for.
  if (catalog_state == OS_REQUEST_FAILED || signature_state == OS_REQUEST_FAILED) {
    // A body past the cap is a refusal of what the server sent, not a failure to reach it.
    b32 catalog_large = catalog_state == OS_REQUEST_FAILED && os_http_body_refused(store->catalog_request);
    b32 signature_large = signature_state == OS_REQUEST_FAILED && os_http_body_refused(store->signature_request);
    if (catalog_large || signature_large) {
      store->body_too_large = 1;
      // When both bodies are too large, the message names only the manifest.
      return store_fail(store, "engine_store: the % is larger than the % bytes a catalog may have",
                        catalog_large ? "manifest" : "signature", STORE_BODY_CAP);
    }
    return store_fail(store, "engine_store: manifest/signature transport error");
  }
  if (catalog_state != OS_REQUEST_DONE || signature_state != OS_REQUEST_DONE) return ENGINE_STORE_PENDING;

  i32 catalog_status = os_http_status(store->catalog_request);
  i32 signature_status = os_http_status(store->signature_request);
  bool catalog_ok = catalog_status >= 200 && catalog_status <= 299;
  bool signature_ok = signature_status >= 200 && signature_status <= 299;
  if (!catalog_ok || !signature_ok) {
    // Only a pair of 404s means that nothing is published, and it is not logged as an error. A 200
    // with a 404 is an incomplete pair and takes the logged path below.
    if (catalog_status == 404 && signature_status == 404) {
      store->nothing_published = 1;
      return store_fail(store, nullptr);
    }
    store->nothing_published = 0;
    return store_fail(store, "engine_store: manifest fetch non-2xx (manifest % sig %)", catalog_status,
                      signature_status);
  }
  // If the second take fails, catalog_text is already filled, but the failed state keeps
  // engine_store_parse_catalog from using it.
  if (!store_take(&store->catalog_request, &store->allocator, &store->catalog_text) ||
      !store_take(&store->signature_request, &store->allocator, &store->signature_text))
    return store_fail(store, "engine_store: failed to read manifest/signature body");
  // The signature covers the exact bytes received, so the check runs on the raw text before any
  // parsing.
  if (!ed25519_verify_base64((const u8*)store->catalog_text.value, store->catalog_text.len,
                             store->signature_text.value, store->signature_text.len, store->public_key)) {
    store->signature_failed = 1;
    return store_fail(store, "engine_store: manifest signature verification failed");
  }
  store->state = ENGINE_STORE_VERIFIED;
  return ENGINE_STORE_VERIFIED;
}

b32 engine_store_nothing_published(EngineStore* store) {
  return store && store->state == ENGINE_STORE_FAILED && store->nothing_published;
}

b32 engine_store_signature_failed(EngineStore* store) {
  return store && store->state == ENGINE_STORE_FAILED && store->signature_failed;
}

b32 engine_store_body_too_large(EngineStore* store) {
  return store && store->state == ENGINE_STORE_FAILED && store->body_too_large;
}

// The verified state is the gate here: pending or failed stores give null, so unverified text
// never reaches the parser. The blob's size is required by the call but not passed on.
void* engine_store_parse_catalog(EngineStore* store, const TypeDesc* root, Allocator* allocator) {
  if (!store || store->state != ENGINE_STORE_VERIFIED) return nullptr;
  u32 size = 0;
  return qntext_to_blob(&store->catalog_text, root, &size, allocator);
}

// Silences only later log lines; failures still set the state and their flags.
void engine_store_quiet(EngineStore* store) {
  if (store) store->quiet = 1;
}

void engine_store_destroy(EngineStore* store) {
  if (!store) return;
  store_release_requests(store);
  // The store is itself in this arena, so the requests have to be released first and the pointer
  // is dead afterwards.
  arena_destroy(store->arena);
}
