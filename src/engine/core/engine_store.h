// The signed update catalog: a .qnt catalog and its detached Ed25519 signature, fetched
// together over HTTPS; the catalog counts only when the signature verifies against the key the
// caller supplies. Created per check, polled once per frame, destroyed after use.
#pragma once

#include "base/base.h"

struct Allocator;
struct TypeDesc;
struct EngineStore;

enum : u32 {
  ENGINE_STORE_PENDING = 0,
  ENGINE_STORE_VERIFIED = 1,
  ENGINE_STORE_FAILED = 2,
};

// token: null or empty sends no Authorization header.
EngineStore* engine_store_create(const char* catalog_url, const char* signature_url, const u8* public_key,
                                 const char* token);
u32 engine_store_poll(EngineStore* store);
b32 engine_store_nothing_published(EngineStore* store);
// True when the store failed because the signature did not verify against the key.
b32 engine_store_signature_failed(EngineStore* store);
// True when the store failed because the catalog or its signature was larger than the store
// takes (a few MiB): the server answered, with something that is no catalog.
b32 engine_store_body_too_large(EngineStore* store);
void* engine_store_parse_catalog(EngineStore* store, const TypeDesc* root, Allocator* allocator);
void engine_store_quiet(EngineStore* store);
void engine_store_destroy(EngineStore* store);

// Test support: the monotonic clock the 30 s limit reads (null restores the platform clock).
typedef u64 (*EngineStoreClockFn)();
void engine_store_set_clock(EngineStoreClockFn now_ns);
