// HTTP/1.x response head tokenizer and chunked-body decoder. Both are pure functions over
// caller bytes: the head parser keeps no state and is simply rerun over the whole response
// until it is complete; the chunked decoder keeps a small state record between receives.
#pragma once

#include "base/base.h"

struct HttpHeaderField {
  const char* name;
  u32 name_len;
  const char* value;
  u32 value_len;
};

enum : i32 {
  HTTP_PARSE_MALFORMED = -1,
  HTTP_PARSE_INCOMPLETE = -2,
};

// Parses "HTTP/1.x NNN reason" and the header lines up to the empty line. Returns the length of
// the head (bytes up to the first body byte), HTTP_PARSE_INCOMPLETE when more bytes are needed,
// or HTTP_PARSE_MALFORMED (also when there are more than *header_count header lines).
// *header_count holds the room on entry and the number of headers on success.
i32 http_parse_response(const char* data, u32 length, i32* minor_version, i32* status,
                        HttpHeaderField* headers, u32* header_count);

struct HttpChunkedDecoder {
  u64 remaining;  // data bytes left in the current chunk
  u32 phase;
  u32 digits;     // hex digits read on the current size line
};

// Decodes in place: the data bytes of data[0, *length) are moved to the front and *length
// becomes their count. Returns 1 once the last chunk and the trailer section have ended
// (the trailers are skipped, not kept), 0 when more bytes are needed, -1 on malformed input.
i32 http_decode_chunked(HttpChunkedDecoder* decoder, char* data, u64* length);

// Skips spaces and tabs, then reads decimal digits. Returns the value, or -1 when no digit
// follows or the value does not fit in an i64.
i64 http_parse_decimal(const char* value, u32 length);
