// The "%" formatter: every '%' in a format takes the next typed argument; once the
// arguments run out a '%' is copied like any other character. How a value prints
// (precision, width, kind) travels with the argument, never in the format string.
#pragma once

#include "base/base.h"

struct Allocator;
struct String;
struct TypeDesc;

enum FormatKind : i32 {
  FMT_F64 = 0,
  FMT_I64 = 1,
  FMT_U64 = 2,
  FMT_CHAR = 3,
  FMT_CSTR = 4,
  FMT_HEX = 5,
  FMT_STR = 6,
  FMT_STRUCT = 7,
  FMT_DATETIME = 8,
  FMT_BYTES = 9,
};

struct DateTime {
  u32 year, month, day, hour, minute, second;
};

struct FormatArg {
  i32 kind;
  // kind 0: 0 = at most 2 decimals with trailing zeros dropped; k + 1 = exactly k decimals.
  u8 precision;
  // kinds 2 and 5: minimum digit count, zero padded on the left.
  u8 width;
  union {
    f64 f;
    i64 i;
    u64 u;
    const char* text;
    const void* data;
    u32 dt[2];
  } value;
  union {
    const char* chars;
    const TypeDesc* type;
    u32 dt[2];
  } pointer;
  union {
    u32 dt[2];
    u64 u;
  } extra;
  const char* pattern;
};

struct FormatArgs {
  const FormatArg* items;
  u8 count;
};

u64 format_buffer_ex(char* buffer, u64 capacity, const char* format, const FormatArgs* args, i32* truncated);
u64 format_buffer(char* buffer, u64 capacity, const char* format, const FormatArgs* args);
String format_alloc(Allocator* allocator, const char* format, const FormatArgs* args);
u64 format_f64(f64 value, char* out, u32 decimals, i32 fixed);
u64 format_datetime(const DateTime* dt, const char* pattern, char* out, u64 capacity);
u64 u64_to_decimal(u64 value, char* out);
u64 u64_to_decimal_padded(char* out, u64 capacity, u64 value, u32 width);

// How "%" writes a reflected struct: the reflection module installs its writer at start-up.
// write puts the struct text ("{ a: 1, b: (0.5, 2) }") into out, returns the characters written
// and sets *truncated when the text reached the room's size; type_name gives the name written
// before it. Without a writer a struct prints as "{...}".
struct FmtStructWriter {
  u64 (*write)(const TypeDesc* type, const void* data, char* out, u64 capacity, i32* truncated);
  const char* (*type_name)(const TypeDesc* type);
};
void fmt_set_struct_writer(const FmtStructWriter* writer);

// ---- argument builders ----------------------------------------------------------------

static inline FormatArg fa_f64(f64 v, u8 precision = 0) {
  FormatArg a{};
  a.kind = FMT_F64;
  a.precision = precision;
  a.value.f = v;
  return a;
}
static inline FormatArg fa_i64(i64 v) {
  FormatArg a{};
  a.kind = FMT_I64;
  a.value.i = v;
  return a;
}
static inline FormatArg fa_u64(u64 v, u8 width = 0) {
  FormatArg a{};
  a.kind = FMT_U64;
  a.width = width;
  a.value.u = v;
  return a;
}
static inline FormatArg fa_char(char c) {
  FormatArg a{};
  a.kind = FMT_CHAR;
  a.value.u = (u8)c;
  return a;
}
static inline FormatArg fa_cstr(const char* s) {
  FormatArg a{};
  a.kind = FMT_CSTR;
  a.value.text = s;
  return a;
}
static inline FormatArg fa_hex(u64 v, u8 width = 0) {
  FormatArg a{};
  a.kind = FMT_HEX;
  a.width = width;
  a.value.u = v;
  return a;
}
static inline FormatArg fa_str(const char* chars, u32 len) {
  FormatArg a{};
  a.kind = FMT_STR;
  a.value.u = len;
  a.pointer.chars = chars;
  return a;
}
static inline FormatArg fa_struct(const void* data, const TypeDesc* type) {
  FormatArg a{};
  a.kind = FMT_STRUCT;
  a.value.data = data;
  a.pointer.type = type;
  return a;
}
static inline FormatArg fa_datetime(const DateTime& dt, const char* pattern) {
  FormatArg a{};
  a.kind = FMT_DATETIME;
  a.value.dt[0] = dt.year;
  a.value.dt[1] = dt.month;
  a.pointer.dt[0] = dt.day;
  a.pointer.dt[1] = dt.hour;
  a.extra.dt[0] = dt.minute;
  a.extra.dt[1] = dt.second;
  a.pattern = pattern;
  return a;
}
static inline FormatArg fa_bytes(u64 v) {
  FormatArg a{};
  a.kind = FMT_BYTES;
  a.value.u = v;
  return a;
}

// Plain values map to their natural kind so that call sites can pass them directly.
static inline FormatArg fmt_arg(const FormatArg& a) { return a; }
static inline FormatArg fmt_arg(f64 v) { return fa_f64(v); }
static inline FormatArg fmt_arg(f32 v) { return fa_f64(v); }
static inline FormatArg fmt_arg(char v) { return fa_char(v); }
static inline FormatArg fmt_arg(const char* v) { return fa_cstr(v); }
static inline FormatArg fmt_arg(char* v) { return fa_cstr(v); }
static inline FormatArg fmt_arg(signed char v) { return fa_i64(v); }
static inline FormatArg fmt_arg(short v) { return fa_i64(v); }
static inline FormatArg fmt_arg(int v) { return fa_i64(v); }
static inline FormatArg fmt_arg(long v) { return fa_i64(v); }
static inline FormatArg fmt_arg(long long v) { return fa_i64(v); }
static inline FormatArg fmt_arg(unsigned char v) { return fa_u64(v); }
static inline FormatArg fmt_arg(unsigned short v) { return fa_u64(v); }
static inline FormatArg fmt_arg(unsigned int v) { return fa_u64(v); }
static inline FormatArg fmt_arg(unsigned long v) { return fa_u64(v); }
static inline FormatArg fmt_arg(unsigned long long v) { return fa_u64(v); }
FormatArg fmt_arg(const String& s);
FormatArg fmt_arg(const String* s);
// Anything else (bool, raw pointers) must be wrapped explicitly.
template <typename T>
FormatArg fmt_arg(const T&) = delete;

// A fixed array of arguments built from plain values: FormatArgPack<N> p{a, b}; p.args().
template <u32 N>
struct FormatArgPack {
  FormatArg items[N ? N : 1];
  FormatArgs args() const { return FormatArgs{items, (u8)N}; }
};

template <typename... T>
inline FormatArgPack<sizeof...(T)> fmt_pack(const T&... v) {
  static_assert(sizeof...(T) < 256, "a format takes at most 255 arguments");
  return FormatArgPack<sizeof...(T)>{{fmt_arg(v)...}};
}

// Formats into a caller buffer from plain values: qn_format(buf, sizeof buf, "a % b", 1, "x").
template <typename... T>
inline u64 qn_format(char* buffer, u64 capacity, const char* format, const T&... v) {
  auto pack = fmt_pack(v...);
  FormatArgs args = pack.args();
  return format_buffer(buffer, capacity, format, &args);
}
