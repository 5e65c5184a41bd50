// The platform's HTTP client as the asset system's fetcher.
#include "engine/assets/asset.h"
#include "os/os_http.h"

// The handle returned is the OsHttpRequest itself under another pointer type, with no wrapper
// allocated; the other callbacks cast it back, so they accept only handles made here. A null or
// empty url yields null before any request starts.
static AssetHttpRequest* platform_get(void*, const char* url) {
  if (!url || !url[0]) return nullptr;
  OsHttpRequestDesc desc = {};
  desc.url = url;
  desc.max_body_size = ASSET_HTTP_MAX_BODY;
  return (AssetHttpRequest*)os_http_start(&desc);
}
static u32 platform_poll(void*, AssetHttpRequest* r) { return (u32)os_http_poll((OsHttpRequest*)r); }
static i32 platform_status(void*, AssetHttpRequest* r) { return os_http_status((OsHttpRequest*)r); }
static b32 platform_take_body(void*, AssetHttpRequest* r, OsFileData* out, Allocator* allocator) {
  return os_http_take_body((OsHttpRequest*)r, out, allocator);
}
static void platform_release(void*, AssetHttpRequest* r) { os_http_release((OsHttpRequest*)r); }

void asset_use_platform_http() {
  // Static storage keeps the table's address valid after this returns. Initialisers are
  // positional, so they must follow AssetHttpClient's field order.
  static const AssetHttpClient client = {platform_get, platform_poll, platform_status, platform_take_body,
                                         platform_release, nullptr};
  asset_set_http_client(&client);
}
