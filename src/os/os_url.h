// URL toolkit of the HTTP client: absolute URLs split into scheme, host, port and path, a
// redirect's Location resolved against the request it answers, and the Host header value.
#pragma once

#include "base/base.h"
#include "lib/string_builder.h"

struct Allocator;

// Schemes https, http, wss, ws (case-sensitive). The path keeps the query and any fragment.
// Refused: no scheme, an empty host, a host longer than host_capacity - 1, a port above
// 65535, and spaces or control bytes in the host or path (they would split the request).
b32 os_url_parse(const char* url, i32* out_tls, char* host, u32 host_capacity, u16* out_port,
                 char* path, u32 path_capacity);

// Resolves a Location against the current request: absolute http(s), scheme-relative "//",
// absolute path or relative path. Another scheme is never followed.
b32 os_url_resolve(const char* location, i32 tls, const char* host, u16 port, const char* path,
                   Allocator* scratch, i32* out_tls, char* out_host, u32 host_capacity,
                   u16* out_port, char* out_path, u32 path_capacity);

// The host alone on the scheme's default port, else "host:port". Memory from scratch.
String os_url_host_header(Allocator* scratch, const char* host, u16 port, i32 tls);
