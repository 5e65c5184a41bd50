/*
 * Turns URL text into the TLS flag, host, port and path a request needs, and a host and port back
 * into a Host header value. For a redirect, os_url_resolve hands a Location that names a host to
 * os_url_parse and joins any other to the current path. Both return 0 on refusal and write out_tls
 * and out_port only on success, though the host and path buffers may already have been overwritten
 * by then. Scratch memory is not freed here.
 */
#include "os/os_url.h"

#include <string.h>

#include "lib/memory.h"

namespace {

struct UrlScheme {
  const char* prefix;
  u32 length;
  i32 tls;
  u16 port;
};

// Each length must equal its prefix's character count, since it drives both the comparison and the
// skip to the host.
const UrlScheme url_schemes[] = {
    {"https://", 8, 1, 443},
    {"http://", 7, 0, 80},
    {"wss://", 6, 1, 443},
    {"ws://", 5, 0, 80},
};

// Spaces and control bytes would end the request line or a header early.
bool url_text_is_safe(const char* text) {
  // Bytes are read as unsigned so that UTF-8 bytes from 0x80 up pass; as signed values they would
  // fall below 0x20.
  for (const u8* p = (const u8*)text; *p; ++p)
    if (*p <= 0x20 || *p == 0x7F) return false;
  return true;
}

char* url_scratch_alloc(Allocator* scratch, u64 size) {
  if (!scratch || !scratch->alloc) return nullptr;
  return (char*)scratch->alloc(scratch->context, size, 1, 0);
}

}  // namespace

b32 os_url_parse(const char* url, i32* out_tls, char* host, u32 host_capacity, u16* out_port,
                 char* path, u32 path_capacity) {
  if (!url || !host || host_capacity == 0 || !path || path_capacity == 0) return 0;
  const UrlScheme* scheme = nullptr;
  for (const UrlScheme& s : url_schemes) {
    if (strncmp(url, s.prefix, s.length) == 0) {
      scheme = &s;
      break;
    }
  }
  if (!scheme) return 0;
  const char* p = url + scheme->length;

  u32 host_len = (u32)strcspn(p, ":/");
  // A host cut to fit would name another server: refuse instead.
  if (host_len == 0 || host_len > host_capacity - 1) return 0;
  memcpy(host, p, host_len);
  host[host_len] = 0;
  p += host_len;

  u32 port = scheme->port;
  if (*p == ':') {
    ++p;
    port = 0;
    while (*p >= '0' && *p <= '9') {
      port = port * 10 + (u32)(*p - '0');
      if (port > 65535) return 0;  // wrapping would reach another port
      ++p;
    }
  }

  u32 path_len = (u32)strlen(p);
  if (path_len == 0) {
    if (path_capacity >= 2) {
      path[0] = '/';
      path[1] = 0;
    } else {
      path[0] = 0;
    }
  } else {
    // Unlike the host, a path that does not fit is cut to path_capacity - 1 bytes.
    if (path_len > path_capacity - 1) path_len = path_capacity - 1;
    memcpy(path, p, path_len);
    path[path_len] = 0;
  }
  if (!url_text_is_safe(host) || !url_text_is_safe(path)) return 0;
  *out_tls = scheme->tls;
  *out_port = (u16)port;
  return 1;
}

b32 os_url_resolve(const char* location, i32 tls, const char* host, u16 port, const char* path,
                   Allocator* scratch, i32* out_tls, char* out_host, u32 host_capacity,
                   u16* out_port, char* out_path, u32 path_capacity) {
  if (!location || !location[0] || !out_host || host_capacity == 0 || !out_path ||
      path_capacity == 0)
    return 0;
  u32 loc_len = (u32)strcspn(location, "#");
  // The fragment is dropped, so a Location of only "#top" leaves nothing and is refused.
  if (loc_len == 0) return 0;
  char* loc = url_scratch_alloc(scratch, (u64)loc_len + 16);
  if (!loc) return 0;
  memcpy(loc, location, loc_len);
  loc[loc_len] = 0;

  if (strncmp(loc, "http://", 7) == 0 || strncmp(loc, "https://", 8) == 0)
    return os_url_parse(loc, out_tls, out_host, host_capacity, out_port, out_path, path_capacity);

  const char* colon = strchr(loc, ':');
  const char* slash = strchr(loc, '/');
  if (colon && (!slash || colon < slash)) return 0;  // another scheme is never followed

  if (loc[0] == '/' && loc[1] == '/') {
    // "https://" is the longer prefix; loc_len + 16 leaves room for it.
    const char* prefix = tls ? "https://" : "http://";
    u32 prefix_len = (u32)strlen(prefix);
    memmove(loc + prefix_len, loc + 2, loc_len - 2 + 1);
    memcpy(loc, prefix, prefix_len);
    return os_url_parse(loc, out_tls, out_host, host_capacity, out_port, out_path, path_capacity);
  }

  if (!host || !path) return 0;
  u32 host_len = (u32)strlen(host);
  if (host_len == 0 || host_len > host_capacity - 1) return 0;
  u32 cap = path_capacity - 1 < 4095 ? path_capacity - 1 : 4095;
  u32 base_len = 0;
  // A relative Location keeps the current path up to its last slash: "/a/b" with "c" gives "/a/c".
  // One starting with a slash replaces the whole path.
  if (loc[0] != '/') {
    const char* last = strrchr(path, '/');
    if (last) base_len = (u32)(last - path) + 1;
  }
  if (base_len > cap) base_len = cap;
  u32 rest = loc_len < cap - base_len ? loc_len : cap - base_len;
  // The base may alias the output; move it first, then append.
  memmove(out_path, path, base_len);
  memcpy(out_path + base_len, loc, rest);
  out_path[base_len + rest] = 0;
  if (!url_text_is_safe(out_path)) return 0;
  // host may be the same buffer as out_host, so this is an overlapping move; it comes after the
  // path check so that a refused path leaves out_host alone.
  memmove(out_host, host, host_len + 1);
  *out_tls = tls;
  *out_port = port;
  return 1;
}

String os_url_host_header(Allocator* scratch, const char* host, u16 port, i32 tls) {
  String result = {"", 0};
  if (!host) return result;
  u32 host_len = (u32)strlen(host);
  u16 default_port = tls ? 443 : 80;
  // The 8 extra bytes cover a colon, up to five digits and the terminator.
  char* text = url_scratch_alloc(scratch, (u64)host_len + 8);
  if (!text) return result;
  memcpy(text, host, host_len);
  u32 len = host_len;
  if (port != default_port) {
    char digits[6];
    u32 n = 0;
    u32 v = port;
    // Digits come out lowest first and are appended in reverse; the loop body runs at least once,
    // so port 0 still gives "0".
    do {
      digits[n++] = (char)('0' + v % 10);
      v /= 10;
    } while (v);
    text[len++] = ':';
    while (n) text[len++] = digits[--n];
  }
  text[len] = 0;
  result.value = text;
  result.len = len;
  return result;
}
