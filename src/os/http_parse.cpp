// Response head tokenizer and chunked decoder, after the HTTP/1.1 message syntax (RFC 9112).
// Lines may end in CRLF or a bare LF; a CR anywhere else, obsolete line folding, a space before
// a header's colon and control bytes in values are refused, since they are what lets one
// reader split a message differently from another.
#include "os/http_parse.h"

#include <stdint.h>
#include <string.h>

namespace {

bool http_is_tchar(u8 c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Field values and reason phrases: HTAB, SP, visible ASCII and obs-text.
bool http_is_text(u8 c) { return c == '\t' || c == ' ' || (c >= 0x21 && c != 0x7F); }

i32 http_hex_value(u8 c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Finds the line starting at pos. Returns false when no LF has arrived yet; sets end (the
// content end, CR excluded) and next (the byte after the LF).
bool http_next_line(const u8* p, u32 length, u32 pos, u32* end, u32* next) {
  const void* lf = memchr(p + pos, '\n', length - pos);
  if (!lf) return false;
  u32 at = (u32)((const u8*)lf - p);
  *next = at + 1;
  *end = (at > pos && p[at - 1] == '\r') ? at - 1 : at;
  return true;
}

enum : u32 {
  CHUNK_SIZE,
  CHUNK_EXT,
  CHUNK_SIZE_LF,
  CHUNK_DATA,
  CHUNK_DATA_CR,
  CHUNK_DATA_LF,
  CHUNK_TRAILER_START,
  CHUNK_TRAILER_LINE,
  CHUNK_TRAILER_END_LF,
  CHUNK_DONE,
};

}  // namespace

i32 http_parse_response(const char* data, u32 length, i32* minor_version, i32* status,
                        HttpHeaderField* headers, u32* header_count) {
  const u8* p = (const u8*)data;
  u32 room = *header_count;
  u32 end = 0, next = 0;
  // Refuse a wrong prefix as soon as it shows, without waiting for a line end.
  static const char prefix[] = "HTTP/1.";
  for (u32 i = 0; i < 7 && i < length; ++i)
    if (p[i] != (u8)prefix[i]) return HTTP_PARSE_MALFORMED;
  if (!http_next_line(p, length, 0, &end, &next)) return HTTP_PARSE_INCOMPLETE;
  // "HTTP/1.x NNN" then optionally " reason".
  if (end < 12 || p[7] < '0' || p[7] > '9' || p[8] != ' ') return HTTP_PARSE_MALFORMED;
  for (u32 i = 9; i < 12; ++i)
    if (p[i] < '0' || p[i] > '9') return HTTP_PARSE_MALFORMED;
  if (end > 12) {
    if (p[12] != ' ') return HTTP_PARSE_MALFORMED;
    for (u32 i = 13; i < end; ++i)
      if (!http_is_text(p[i])) return HTTP_PARSE_MALFORMED;
  }
  i32 minor = p[7] - '0';
  i32 code = (p[9] - '0') * 100 + (p[10] - '0') * 10 + (p[11] - '0');

  u32 count = 0;
  u32 pos = next;
  for (;;) {
    if (pos >= length) return HTTP_PARSE_INCOMPLETE;
    if (!http_next_line(p, length, pos, &end, &next)) {
      // A line still arriving: only its first byte can already be judged.
      if (p[pos] != '\r' && !http_is_tchar(p[pos])) return HTTP_PARSE_MALFORMED;
      return HTTP_PARSE_INCOMPLETE;
    }
    if (end == pos) break;  // the empty line ends the head
    u32 name_end = pos;
    while (name_end < end && http_is_tchar(p[name_end])) ++name_end;
    if (name_end == pos || name_end == end || p[name_end] != ':') return HTTP_PARSE_MALFORMED;
    u32 v = name_end + 1;
    while (v < end && (p[v] == ' ' || p[v] == '\t')) ++v;
    u32 v_end = end;
    while (v_end > v && (p[v_end - 1] == ' ' || p[v_end - 1] == '\t')) --v_end;
    for (u32 i = v; i < v_end; ++i)
      if (!http_is_text(p[i])) return HTTP_PARSE_MALFORMED;
    if (count == room) return HTTP_PARSE_MALFORMED;
    headers[count].name = data + pos;
    headers[count].name_len = name_end - pos;
    headers[count].value = data + v;
    headers[count].value_len = v_end - v;
    ++count;
    pos = next;
  }
  if (next > 0x7FFFFFFFu) return HTTP_PARSE_MALFORMED;
  *minor_version = minor;
  *status = code;
  *header_count = count;
  return (i32)next;
}

i32 http_decode_chunked(HttpChunkedDecoder* d, char* data, u64* length) {
  u8* p = (u8*)data;
  u64 in = 0, out = 0, n = *length;
  while (in < n && d->phase != CHUNK_DONE) {
    u8 c = p[in];
    switch (d->phase) {
      case CHUNK_SIZE: {
        i32 h = http_hex_value(c);
        if (h >= 0) {
          // 15 hex digits already exceed any body we could hold; more would overflow.
          if (d->digits >= 15) return -1;
          d->remaining = d->remaining * 16 + (u64)h;
          ++d->digits;
          ++in;
          break;
        }
        if (d->digits == 0) return -1;
        if (c == ';' || c == ' ' || c == '\t') {
          d->phase = CHUNK_EXT;
          ++in;
          break;
        }
        if (c == '\r') {
          d->phase = CHUNK_SIZE_LF;
          ++in;
          break;
        }
        if (c != '\n') return -1;
        ++in;
        d->phase = d->remaining ? CHUNK_DATA : CHUNK_TRAILER_START;
        break;
      }
      case CHUNK_EXT:
        ++in;
        if (c == '\n') d->phase = d->remaining ? CHUNK_DATA : CHUNK_TRAILER_START;
        else if (c < 0x20 && c != '\t' && c != '\r') return -1;
        break;
      case CHUNK_SIZE_LF:
        if (c != '\n') return -1;
        ++in;
        d->phase = d->remaining ? CHUNK_DATA : CHUNK_TRAILER_START;
        break;
      case CHUNK_DATA: {
        u64 take = n - in < d->remaining ? n - in : d->remaining;
        memmove(p + out, p + in, take);
        out += take;
        in += take;
        d->remaining -= take;
        if (d->remaining == 0) d->phase = CHUNK_DATA_CR;
        break;
      }
      case CHUNK_DATA_CR:
        ++in;
        if (c == '\r') d->phase = CHUNK_DATA_LF;
        else if (c == '\n') d->phase = CHUNK_SIZE, d->digits = 0;
        else return -1;
        break;
      case CHUNK_DATA_LF:
        if (c != '\n') return -1;
        ++in;
        d->phase = CHUNK_SIZE;
        d->digits = 0;
        break;
      case CHUNK_TRAILER_START:
        ++in;
        if (c == '\r') d->phase = CHUNK_TRAILER_END_LF;
        else if (c == '\n') d->phase = CHUNK_DONE;
        else d->phase = CHUNK_TRAILER_LINE;
        break;
      case CHUNK_TRAILER_LINE:
        ++in;
        if (c == '\n') d->phase = CHUNK_TRAILER_START;
        break;
      case CHUNK_TRAILER_END_LF:
        if (c != '\n') return -1;
        ++in;
        d->phase = CHUNK_DONE;
        break;
      default:
        return -1;
    }
  }
  *length = out;
  return d->phase == CHUNK_DONE ? 1 : 0;
}

i64 http_parse_decimal(const char* value, u32 length) {
  u32 i = 0;
  while (i < length && (value[i] == ' ' || value[i] == '\t')) ++i;
  if (i == length || value[i] < '0' || value[i] > '9') return -1;
  i64 result = 0;
  for (; i < length && value[i] >= '0' && value[i] <= '9'; ++i) {
    i64 digit = value[i] - '0';
    if (result > (INT64_MAX - digit) / 10) return -1;
    result = result * 10 + digit;
  }
  return result;
}
