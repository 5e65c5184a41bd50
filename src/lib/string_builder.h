// Text: NUL-terminated helpers, counted String views, inline strings, the StringBuilder,
// paths and UTF-8 / UTF-16 conversions. All text inside the program is UTF-8.
#pragma once

#include "base/base.h"

// Declares the text types and functions shared by the rest of the library. String is a pointer and
// a length, the inline strings carry their characters in place, and StringBuilder assembles text
// in memory that it grows through an allocator or that the caller supplies. A TextCursor keeps the
// state between calls that split a text into tokens.
struct Allocator;
struct FormatArgs;

// Does not own its text and has no release function; whoever made the characters decides how long
// they last. A view cut from a longer text is not NUL-terminated, so use len, or string_to_cstr
// where a C string is needed.
struct String {
  const char* value;
  u32 len;
};

// N counts the NUL, so String32Bytes holds up to 31 characters. The u32 before the text puts value
// at offset 4, which field_inline_string in reflect.h relies on.
#define QN_DEFINE_INLINE_STRING(N) \
  struct String##N##Bytes {        \
    u32 len;                       \
    char value[N];                 \
  };
QN_DEFINE_INLINE_STRING(32)
QN_DEFINE_INLINE_STRING(64)
QN_DEFINE_INLINE_STRING(128)
QN_DEFINE_INLINE_STRING(256)
QN_DEFINE_INLINE_STRING(512)
#undef QN_DEFINE_INLINE_STRING

struct StringBuilder {
  // Null after sb_create with capacity 0, until the first append allocates.
  char* buffer;
  u64 capacity;  // bytes including the NUL
  u64 length;    // characters without the NUL
  Allocator* allocator;  // null: fixed caller buffer
};

struct TextCursor {
  const char* text;
  u32 length;
  // Index of the next character to read; string_next_token moves it forward. Start it at 0.
  u32 position;
  // NUL-terminated set in which each character is a delimiter by itself.
  const char* delimiters;
};

// Lies above U+10FFFF, so it cannot be mistaken for a code point.
#define UTF_INVALID 0xFFFFFFFFu
#define UTF_REPLACEMENT 0xFFFDu

// Copies nothing: s must be non-null and outlive the result.
static inline String string_lit(const char* s) {
  u32 n = 0;
  while (s[n]) n++;
  return String{s, n};
}

// ---- NUL-terminated strings ---------------------------------------------------------------

i32 cstr_contains(const char* text, const char* part);
void cstr_copy(char* dst, const char* src, u32 cap);
void cstr_copy_n(char* dst, u32 cap, const char* src, u32 len);
char* cstr_dup(Allocator* allocator, const char* bytes, u32 len);
i32 cstr_equals(const char* a, const char* b);
i32 cstr_equals_nocase(const char* a, const char* b);
i32 span_equals(const char* a, u32 a_len, const char* b, u32 b_len);
const char* cstr_find_last(const char* text, char ch);
i32 cstr_parse_u32(const char* text, u32* out);
i32 cstr_parse_f32(const char* text, f32* out);
f64 parse_f64(const char* text, u32 len);

// ---- counted strings and paths ------------------------------------------------------------

i32 string_equals(const String* a, const String* b);
i32 string_starts_with(const String* s, const String* prefix);
i32 string_ends_with(const String* s, const String* suffix);
String string_from_cstr(const char* text, Allocator* allocator);
char* string_to_cstr(const String* s, Allocator* allocator);
String string_trim(const String* s, Allocator* allocator);
String string_replace_all(const String* s, const String* pattern, const String* replacement, Allocator* allocator);
i32 string_next_token(TextCursor* cursor, String* out);
String path_basename(const String* path);
String path_dirname(const String* path, Allocator* allocator);
String path_extension(const String* path);
String path_stem(const String* path, Allocator* allocator);
String path_join(const String* a, const String* b, Allocator* allocator);

// ---- inline strings -----------------------------------------------------------------------

void string32_from_cstr(String32Bytes* out, const char* text);
void string64_from_cstr(String64Bytes* out, const char* text);
void string128_from_cstr(String128Bytes* out, const char* text);
void string256_from_cstr(String256Bytes* out, const char* text);
void string512_from_cstr(String512Bytes* out, const char* text);
void string32_from_bytes(String32Bytes* out, const char* bytes, u32 len);
void string64_from_bytes(String64Bytes* out, const char* bytes, u32 len);
void string128_from_bytes(String128Bytes* out, const char* bytes, u32 len);
void string256_from_bytes(String256Bytes* out, const char* bytes, u32 len);
void string512_from_bytes(String512Bytes* out, const char* bytes, u32 len);

// ---- string builder -----------------------------------------------------------------------

void sb_create(StringBuilder* out, u64 capacity, Allocator* allocator);
void sb_init(StringBuilder* out, char* buffer, u64 capacity);
// needed is the total size with the NUL, not the extra room. Capacity doubles, starting from 64
// when it is 0: 64 with 200 needed becomes 256. Only for builders with an allocator.
void sb_reserve(StringBuilder* sb, u64 needed);
// A fixed builder keeps what fits and returns -1: with capacity 8 and length 5, four more bytes
// are cut to two.
i32 sb_append(StringBuilder* sb, const char* bytes, u32 len);
i32 sb_append_cstr(StringBuilder* sb, const char* text);
// A zero character is ignored and reported as success, since it would end the text early.
i32 sb_append_char(StringBuilder* sb, char ch);
i32 sb_append_u64(StringBuilder* sb, u64 value);
// Rounds to the given decimals, then drops trailing zeros: 2.5 with two decimals prints "2.5" and
// 3.0 prints "3".
i32 sb_append_f64(StringBuilder* sb, f64 value, u32 decimals);
i32 sb_appendf(StringBuilder* sb, const char* format, const FormatArgs* args);
// Growing may move the buffer, so fetch this pointer again after an append.
static inline const char* sb_cstr(const StringBuilder* sb) { return sb->buffer; }
static inline u64 sb_len(const StringBuilder* sb) { return sb->length; }

// ---- UTF conversions ----------------------------------------------------------------------

u32 utf8_decode(const u8* bytes, u32 len, u32 position, u32* out_cp);
u32 utf8_encode(u32 cp, u8 out[4]);
// 1 when every sequence is well formed (no overlong forms, surrogates or values past U+10FFFF).
i32 utf8_is_valid(const u8* bytes, u32 len);
u32 utf8_to_utf16(const u8* bytes, u32 len, u16* out, u32 cap);
u32 utf16_to_utf8(const u16* units, u32 count, u8* out, u32 cap);
i32 utf16_surrogate_step(u16* pending, u16 unit, u32* out_cp);
