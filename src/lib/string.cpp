// Counted String views, paths and inline strings.
#include "lib/string_builder.h"

#include <cstring>

#include "lib/format.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "lib/log.h"

// Compares, cuts and assembles counted text, where the length and not a NUL marks the end.
// Functions without an allocator parameter return views into the caller's text, which last only as
// long as that text; most of the others copy through the allocator they are given. The path
// functions share two indices: basename_start finds where the last component begins, and
// extension_start looks for a dot no further back than that. The inline string setters at the end
// are thin wrappers over two templates that cut the text to the capacity.
static inline b32 is_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }
static inline b32 is_separator(char c) { return c == '/' || c == '\\'; }

// The size must already include the byte for the NUL. Callers that fill the whole block themselves
// pass 0 for zero.
static char* alloc_text(Allocator* allocator, u64 size, i32 zero) {
  return (char*)allocator->alloc(allocator->context, size, 16, zero);
}

// ---- counted strings and paths ------------------------------------------------------------

i32 string_equals(const String* a, const String* b) { return span_equals(a->value, a->len, b->value, b->len); }

i32 string_starts_with(const String* s, const String* prefix) {
  // An empty prefix matches before its pointer is looked at, so it may be null. The length test
  // that follows keeps memcmp inside s.
  if (prefix->len == 0) return 1;
  if (prefix->len > s->len) return 0;
  return memcmp(s->value, prefix->value, prefix->len) == 0;
}

i32 string_ends_with(const String* s, const String* suffix) {
  if (suffix->len == 0) return 1;
  if (suffix->len > s->len) return 0;
  // Compares the tail: for "scene.bin" and ".bin" it starts at 9 - 4 = 5.
  return memcmp(s->value + (s->len - suffix->len), suffix->value, suffix->len) == 0;
}

String string_from_cstr(const char* text, Allocator* allocator) {
  if (!text) return String{nullptr, 0};
  u32 len = (u32)strlen(text);
  return String{cstr_dup(allocator, text, len), len};
}

char* string_to_cstr(const String* s, Allocator* allocator) {
  // A null value counts as length 0 whatever len says, so the result is still a terminated, empty
  // text.
  u32 len = s->value ? s->len : 0;
  char* out = alloc_text(allocator, (u64)len + 1, 0);
  if (len) memcpy(out, s->value, len);
  out[len] = 0;
  return out;
}

String string_trim(const String* s, Allocator* allocator) {
  if (!s->value || s->len == 0) return String{nullptr, 0};
  u32 begin = 0, end = s->len;
  while (begin < end && is_space(s->value[begin])) begin++;
  while (end > begin && is_space(s->value[end - 1])) end--;
  // Text made only of whitespace gives the same null String as empty input, with no allocation.
  if (begin == end) return String{nullptr, 0};
  return String{cstr_dup(allocator, s->value + begin, end - begin), end - begin};
}

// Works in two passes with the same left-to-right scan: the first counts matches to size the
// block, the second writes. Both must step identically, or the writes would not fit out_len.
String string_replace_all(const String* s, const String* pattern, const String* replacement,
                          Allocator* allocator) {
  const char* src = s->value;
  u32 len = src ? s->len : 0;
  u32 plen = pattern->value ? pattern->len : 0;
  // With no pattern, or one longer than the text, nothing can match; the caller still gets a copy
  // and not a view.
  if (plen == 0 || len < plen) return String{cstr_dup(allocator, src, len), len};
  u32 rlen = replacement->value ? replacement->len : 0;

  u64 count = 0;
  for (u32 i = 0; i + plen <= len;) {
    if (memcmp(src + i, pattern->value, plen) == 0) {
      count++;
      // Skipping the whole match keeps matches from overlapping: "aa" is found once in "aaa".
      i += plen;
    } else {
      i++;
    }
  }
  // Signed arithmetic, because a shorter replacement makes the difference negative. Replacing "X"
  // by "--" in "aXbX" gives 4 + 2 * (2 - 1) = 6.
  u32 out_len = (u32)((i64)len + (i64)count * ((i64)rlen - (i64)plen));
  char* out = alloc_text(allocator, (u64)out_len + 1, 1);
  u32 w = 0;
  u32 i = 0;
  while (i < len) {
    if (i + plen <= len && memcmp(src + i, pattern->value, plen) == 0) {
      if (rlen) memcpy(out + w, replacement->value, rlen);
      w += rlen;
      i += plen;
    } else {
      out[w++] = src[i++];
    }
  }
  out[w] = 0;
  return String{out, out_len};
}

static inline b32 is_delimiter(const char* delimiters, char c) {
  // Null delimiters match nothing, so the rest of the text becomes one token.
  if (!delimiters) return 0;
  for (; *delimiters; delimiters++)
    if (*delimiters == c) return 1;
  return 0;
}

// Skips leading delimiters, then takes the run up to the next one, so empty tokens do not occur:
// "a,,b" split at "," yields "a" and "b". The token is a view into the cursor's text and has no
// NUL of its own.
i32 string_next_token(TextCursor* cursor, String* out) {
  u32 pos = cursor->position;
  while (pos < cursor->length && is_delimiter(cursor->delimiters, cursor->text[pos])) pos++;
  if (pos >= cursor->length) {
    cursor->position = pos;
    *out = String{nullptr, 0};
    return 0;
  }
  u32 start = pos;
  while (pos < cursor->length && !is_delimiter(cursor->delimiters, cursor->text[pos])) pos++;
  *out = String{cursor->text + start, pos - start};
  // Left on the delimiter that ended the token; the next call skips it.
  cursor->position = pos;
  return 1;
}

// Index one past the last separator, 0 when there is none.
static u32 basename_start(const String* path) {
  u32 i = path->value ? path->len : 0;
  while (i > 0 && !is_separator(path->value[i - 1])) i--;
  return i;
}

String path_basename(const String* path) {
  u32 start = basename_start(path);
  if (!path->value) return String{nullptr, 0};
  // A path that ends in a separator has an empty basename, with a pointer just past its last
  // character.
  return String{path->value + start, path->len - start};
}

String path_dirname(const String* path, Allocator* allocator) {
  u32 start = basename_start(path);
  if (start == 0) return String{nullptr, 0};
  // start - 1 leaves out the separator itself: "a/b.txt" has start 2 and gives "a".
  return String{cstr_dup(allocator, path->value, start - 1), start - 1};
}

// Index of the basename's last '.', or the path length when the basename has none.
static u32 extension_start(const String* path, u32 base) {
  // Stopping at base keeps dots in directory names out: "v1.2/readme" has no extension.
  for (u32 i = path->len; i > base; i--)
    if (path->value[i - 1] == '.') return i - 1;
  return path->len;
}

String path_extension(const String* path) {
  if (!path->value) return String{nullptr, 0};
  u32 dot = extension_start(path, basename_start(path));
  if (dot == path->len) return String{nullptr, 0};
  // The dot belongs to the extension, so "a.tar.gz" gives ".gz".
  return String{path->value + dot, path->len - dot};
}

String path_stem(const String* path, Allocator* allocator) {
  if (!path->value) return String{nullptr, 0};
  u32 base = basename_start(path);
  u32 dot = extension_start(path, base);
  // Without an extension the stem is a view into path; otherwise it is allocated. A caller must
  // not free the result without knowing which case applied.
  if (dot == path->len) return String{path->value + base, path->len - base};
  return String{cstr_dup(allocator, path->value + base, dot - base), dot - base};
}

String path_join(const String* a, const String* b, Allocator* allocator) {
  // When one side is empty the other is returned as it stands, sharing its memory and not
  // allocated here.
  if (!a->value || a->len == 0) return *b;
  if (!b->value || b->len == 0) return *a;
  b32 sa = is_separator(a->value[a->len - 1]);
  b32 sb = is_separator(b->value[0]);
  const char* tail = b->value;
  u32 tail_len = b->len;
  u32 insert = 0;
  // Exactly one separator ends up at the joint: "a/" and "/b" drop one, "a" and "b" gain one, and
  // both give "a/b" with length 3.
  if (sa && sb) {
    tail++;
    tail_len--;
  } else if (!sa && !sb) {
    insert = 1;
  }
  u32 len = a->len + insert + tail_len;
  char* out = alloc_text(allocator, (u64)len + 1, 1);
  memcpy(out, a->value, a->len);
  if (insert) out[a->len] = '/';
  if (tail_len) memcpy(out + a->len + insert, tail, tail_len);
  out[len] = 0;
  return String{out, len};
}

// ---- inline strings -----------------------------------------------------------------------

template <typename T>
static void inline_from_cstr(T* out, const char* text) {
  constexpr u32 cap = (u32)sizeof(out->value);
  u32 n = 0;
  // n + 1 < cap keeps the last byte for the NUL, so a 32-byte value holds at most 31 characters.
  // Null text gives an empty string. Bytes after the NUL keep their old contents.
  if (text)
    for (; n + 1 < cap && text[n]; n++) out->value[n] = text[n];
  out->value[n] = 0;
  out->len = n;
}

template <typename T>
static void inline_from_bytes(T* out, const char* bytes, u32 len) {
  constexpr u32 cap = (u32)sizeof(out->value);
  // Clearing the whole value supplies the NUL and leaves no old bytes behind the text. It also
  // runs before the copy, so bytes must not point into out itself.
  memset(out->value, 0, cap);
  u32 n = bytes ? (len < cap - 1 ? len : cap - 1) : 0;
  if (n) memcpy(out->value, bytes, n);
  out->len = n;
}

void string32_from_cstr(String32Bytes* out, const char* text) { inline_from_cstr(out, text); }
void string64_from_cstr(String64Bytes* out, const char* text) { inline_from_cstr(out, text); }
void string128_from_cstr(String128Bytes* out, const char* text) { inline_from_cstr(out, text); }
void string256_from_cstr(String256Bytes* out, const char* text) { inline_from_cstr(out, text); }
void string512_from_cstr(String512Bytes* out, const char* text) { inline_from_cstr(out, text); }
void string32_from_bytes(String32Bytes* out, const char* bytes, u32 len) { inline_from_bytes(out, bytes, len); }
void string64_from_bytes(String64Bytes* out, const char* bytes, u32 len) { inline_from_bytes(out, bytes, len); }
void string128_from_bytes(String128Bytes* out, const char* bytes, u32 len) { inline_from_bytes(out, bytes, len); }
void string256_from_bytes(String256Bytes* out, const char* bytes, u32 len) { inline_from_bytes(out, bytes, len); }
void string512_from_bytes(String512Bytes* out, const char* bytes, u32 len) { inline_from_bytes(out, bytes, len); }

