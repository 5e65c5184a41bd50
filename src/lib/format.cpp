// The "%" formatter and the number printers behind it.
#include "lib/format.h"

#include <cstring>

#include "lib/memory.h"
#include "lib/string_builder.h"

// Expands "%" templates into a caller's buffer, taking the next argument at each "%". Most kinds
// are printed into a small local buffer and then copied as far as they fit, while structs and
// dates are written straight into the output. format_buffer_ex does the work and reports cut
// output; format_buffer drops that report, and format_alloc uses it to retry with a larger buffer.
// The struct writer registered here is shared by all threads.
static const FmtStructWriter* g_struct_writer;

// Only the pointer is kept, so the writer must stay alive while formatting can use it. The release
// store pairs with the acquire load in format_buffer_ex, so a thread that sees the pointer also
// sees the filled-in table. Null brings back the "{...}" text.
void fmt_set_struct_writer(const FmtStructWriter* writer) {
  __atomic_store_n(&g_struct_writer, writer, __ATOMIC_RELEASE);
}

static const f64 POW10_F64[18] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                  1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
static const u64 POW10_U64[18] = {1ull,
                                  10ull,
                                  100ull,
                                  1000ull,
                                  10000ull,
                                  100000ull,
                                  1000000ull,
                                  10000000ull,
                                  100000000ull,
                                  1000000000ull,
                                  10000000000ull,
                                  100000000000ull,
                                  1000000000000ull,
                                  10000000000000ull,
                                  100000000000000ull,
                                  1000000000000000ull,
                                  10000000000000000ull,
                                  100000000000000000ull};

#define TWO_POW_53 9007199254740992.0
#define TWO_POW_64 18446744073709551616.0

// out needs room for 21 bytes: up to 20 digits and the NUL. The do loop runs at least once, so 0
// prints as "0".
u64 u64_to_decimal(u64 value, char* out) {
  char tmp[20];
  u32 n = 0;
  do {
    tmp[n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value);
  for (u32 i = 0; i < n; i++) out[i] = tmp[n - 1 - i];
  out[n] = 0;
  return n;
}

// Writes no NUL, unlike u64_to_decimal. Width is a minimum: 7 at width 2 gives "07", and 123 at
// width 2 stays "123". When capacity runs out, the last digits are lost.
u64 u64_to_decimal_padded(char* out, u64 capacity, u64 value, u32 width) {
  char digits[24];
  u64 n = u64_to_decimal(value, digits);
  u64 w = 0;
  for (u64 pad = n < width ? width - n : 0; pad > 0 && w < capacity; pad--) out[w++] = '0';
  for (u64 i = 0; i < n && w < capacity; i++) out[w++] = digits[i];
  return w;
}

// Values past the u64 range: a short exponent form (mantissa with up to six decimals),
// since the fixed form would not fit the 48-byte output.
static u64 format_f64_large(f64 x, char* out) {
  i32 exp10 = 0;
  while (x >= 10.0) {
    x /= 10.0;
    exp10++;
  }
  // Keeps rounding from producing a mantissa of 10: 9.9999996 becomes 0.99999996 with the exponent
  // raised by one, and then prints as "1".
  if (x * 1e6 + 0.5 >= 1e7) {
    x /= 10.0;
    exp10++;
  }
  // x is below 10 here, so format_f64 cannot call back into this function.
  u64 w = format_f64(x, out, 6, 0);
  out[w++] = 'e';
  w += u64_to_decimal((u64)exp10, out + w);
  return w;
}

// With fixed set, exactly the requested decimals are printed, 17 at most; otherwise trailing zeros
// are trimmed. At two decimals 1.5 gives "1.50" fixed and "1.5" trimmed. No capacity is passed, so
// the caller must supply enough room.
u64 format_f64(f64 x, char* out, u32 decimals, i32 fixed) {
  if (x != x) {
    memcpy(out, "nan", 4);
    return 3;
  }
  if (x == __builtin_inf()) {
    memcpy(out, "inf", 4);
    return 3;
  }
  if (x == -__builtin_inf()) {
    memcpy(out, "-inf", 5);
    return 4;
  }
  u64 w = 0;
  if (!(x >= 0)) {
    out[w++] = '-';
    x = -x;
  }
  // Must come before the casts to u64 below, which are undefined for values outside that range.
  if (x >= TWO_POW_64) return w + format_f64_large(x, out + w);
  u32 n = decimals > 17 ? 17 : decimals;
  if (x == (f64)(u64)x && x <= TWO_POW_53 && (!fixed || n == 0)) {
    return w + u64_to_decimal((u64)x, out + w);
  }
  // Uses as many decimals as keep the scaled value below 9e18, so that it fits in a u64. For 1e12
  // + 0.5 that stops at 6, since 1e19 would be too large.
  u32 i = 0;
  while (i < n && POW10_F64[i + 1] * x < 9e18) i++;
  u64 a = POW10_U64[i];
  // Rounding before the split lets a carry reach the whole part: 0.999 at two decimals becomes
  // 100, which prints as "1".
  u64 m = (u64)(POW10_F64[i] * x + 0.5);
  w += u64_to_decimal(m / a, out + w);
  if (i > 0) {
    u64 f = m % a;
    char digits[24];
    // Filled from the right so that leading zeros survive: f = 5 with two decimals gives "05".
    for (u32 k = i; k > 0; k--) {
      digits[k - 1] = (char)('0' + f % 10);
      f /= 10;
    }
    if (fixed) {
      out[w++] = '.';
      for (u32 k = 0; k < i; k++) out[w++] = digits[k];
      for (u32 k = i; k < n; k++) out[w++] = '0';
    } else {
      u32 keep = i;
      while (keep > 0 && digits[keep - 1] == '0') keep--;
      if (keep > 0) {
        out[w++] = '.';
        for (u32 k = 0; k < keep; k++) out[w++] = digits[k];
      }
    }
  } else if (fixed && n > 0) {
    // The value was too large to scale by even one decimal, so the requested places are filled
    // with zeros.
    out[w++] = '.';
    for (u32 k = 0; k < n; k++) out[w++] = '0';
  }
  out[w] = 0;
  return w;
}

// Recognises yyyy, MM, dd, HH, mm and ss; any other character is copied as it stands. The output
// is cut to fit, ends in a NUL, and the returned length leaves that NUL out.
u64 format_datetime(const DateTime* dt, const char* pattern, char* out, u64 capacity) {
  if (!pattern || !out || capacity == 0) return 0;
  u64 limit = capacity - 1;
  u64 w = 0;
  const char* p = pattern;
  while (*p && w < limit) {
    u32 value = 0, width = 0, used = 0;
    char c = *p;
    if (c == 'y' && p[1] == 'y' && p[2] == 'y' && p[3] == 'y') {
      value = dt->year;
      width = 4;
      used = 4;
    } else if (p[1] == c) {
      used = 2;
      width = 2;
      switch (c) {
        case 'M': value = dt->month; break;
        case 'd': value = dt->day; break;
        case 'H': value = dt->hour; break;
        case 'm': value = dt->minute; break;
        case 's': value = dt->second; break;
        // An unknown pair such as "yy" or "--" falls back to copying one character, and scanning
        // resumes at the second.
        default: used = 0; break;
      }
    }
    if (used) {
      w += u64_to_decimal_padded(out + w, limit - w, value, width);
      p += used;
    } else {
      out[w++] = *p++;
    }
  }
  out[w] = 0;
  return w;
}

// Hexadecimal digits, lowercase, zero padded to width (at most 47 leading zeros).
static u64 format_hex(u64 v, u32 width, char* out) {
  static const char HEX[] = "0123456789abcdef";
  char digits[16];
  u32 n = 0;
  do {
    digits[n++] = HEX[v & 15];
    v >>= 4;
  } while (v);
  u64 w = 0;
  u32 pad = width > n ? width - n : 0;
  if (pad > 47) pad = 47;
  for (; w < pad; w++) out[w] = '0';
  while (n) out[w++] = digits[--n];
  return w;
}

// Units step by 1024 and show up to two decimals, so 1536 gives "1.5 KB".
static u64 format_bytes(u64 v, char* out) {
  f64 q;
  const char* suffix;
  if (v >= (1ull << 30)) {
    q = (f64)v / (f64)(1ull << 30);
    suffix = " GB";
  } else if (v >= (1ull << 20)) {
    q = (f64)v / (f64)(1ull << 20);
    suffix = " MB";
  } else if (v >= 1024) {
    q = (f64)v / 1024.0;
    suffix = " KB";
  } else {
    q = (f64)v;
    suffix = " B";
  }
  u64 w = format_f64(q, out, 2, 0);
  u64 s = strlen(suffix);
  memcpy(out + w, suffix, s + 1);
  return w + s;
}

// Copies as much of text as fits in limit - w; returns 1 when something was cut.
static i32 copy_cut(char* buffer, u64* w, u64 limit, const char* text, u64 len) {
  // Relies on *w never exceeding limit; otherwise the subtraction would wrap to a huge room.
  u64 room = limit - *w;
  u64 n = len < room ? len : room;
  if (n) memcpy(buffer + *w, text, n);
  *w += n;
  return n < len;
}

// There is no escape for "%": "%%" consumes two arguments. Once the arguments run out, further "%"
// characters are copied literally, and surplus arguments are ignored. If the buffer is usable and
// format is not null, the output ends in a NUL.
u64 format_buffer_ex(char* buffer, u64 capacity, const char* format, const FormatArgs* args, i32* truncated) {
  if (truncated) *truncated = 0;
  if (!buffer || capacity == 0 || !format) return 0;
  const u64 limit = capacity - 1;
  const u32 count = args ? args->count : 0;
  i32 cut = 0;
  u32 next = 0;
  u64 w = 0;
  const char* p = format;
  while (*p && w < limit) {
    if (*p != '%' || next >= count) {
      buffer[w++] = *p++;
      continue;
    }
    p++;
    const FormatArg* a = &args->items[next++];
    char local[64];
    const char* text = local;
    u64 len = 0;
    switch (a->kind) {
      case FMT_F64:
        // A nonzero precision holds the number of decimals plus one, so 1 means fixed with none
        // and 0 means up to two, trimmed.
        len = a->precision ? format_f64(a->value.f, local, a->precision - 1u, 1) : format_f64(a->value.f, local, 2, 0);
        break;
      case FMT_I64: {
        i64 v = a->value.i;
        if (v < 0) {
          local[0] = '-';
          // Negating as u64 also handles the lowest i64, whose magnitude does not fit in an i64.
          len = 1 + u64_to_decimal(0ull - (u64)v, local + 1);
        } else {
          len = u64_to_decimal((u64)v, local);
        }
        break;
      }
      case FMT_U64:
        // The field is at most 64 characters; the padding gives way, never the digits.
        len = a->width ? u64_to_decimal_padded(local, sizeof local, a->value.u, a->width < 64 ? a->width : 64)
                       : u64_to_decimal(a->value.u, local);
        break;
      case FMT_CHAR:
        local[0] = (char)(a->value.u & 0xFF);
        len = 1;
        break;
      case FMT_CSTR:
        text = a->value.text ? a->value.text : "(null)";
        len = strlen(text);
        break;
      case FMT_HEX: len = format_hex(a->value.u, a->width, local); break;
      case FMT_STR:
        if (a->pointer.chars) {
          text = a->pointer.chars;
          // The length comes from the argument, so the text needs no NUL.
          len = (u32)a->value.u;
        } else {
          text = "(null)";
          len = 6;
        }
        break;
      case FMT_STRUCT: {
        // Written straight into the room; "<type name> <struct text>".
        const FmtStructWriter* writer = __atomic_load_n(&g_struct_writer, __ATOMIC_ACQUIRE);
        const char* name = writer ? writer->type_name(a->pointer.type) : nullptr;
        if (name) {
          // A cut leaves w at limit, so this continue also ends the outer loop.
          if (copy_cut(buffer, &w, limit, name, strlen(name)) || copy_cut(buffer, &w, limit, " ", 1)) {
            cut = 1;
            continue;
          }
        }
        i32 inner_cut = 0;
        if (writer) {
          w += writer->write(a->pointer.type, a->value.data, buffer + w, capacity - w, &inner_cut);
        } else if (copy_cut(buffer, &w, limit, "{...}", 5)) {
          inner_cut = 1;
        }
        // Clamps whatever length the writer returned, so the final NUL stays inside the buffer.
        if (w > limit) w = limit;
        if (inner_cut || w >= limit) cut = 1;  // reaching the end counts as cut, even exactly
        continue;
      }
      case FMT_DATETIME: {
        DateTime dt = {a->value.dt[0], a->value.dt[1], a->pointer.dt[0],
                       a->pointer.dt[1], a->extra.dt[0], a->extra.dt[1]};
        u64 room = capacity - w;
        u64 n = format_datetime(&dt, a->pattern, buffer + w, room);
        // format_datetime does not report a cut, so filling the room exactly is counted as one.
        if (n >= room - 1) cut = 1;
        w += n;
        continue;
      }
      case FMT_BYTES: len = format_bytes(a->value.u, local); break;
      // An unknown kind uses up its argument and prints nothing.
      default: continue;
    }
    if (copy_cut(buffer, &w, limit, text, len)) cut = 1;
  }
  // Template text left over means the buffer filled before the end was reached.
  if (*p) cut = 1;
  buffer[w] = 0;
  if (truncated && cut) *truncated = 1;
  return w;
}

u64 format_buffer(char* buffer, u64 capacity, const char* format, const FormatArgs* args) {
  return format_buffer_ex(buffer, capacity, format, args, nullptr);
}

// Doubles the capacity and formats again from the start until nothing is cut. Output that a struct
// or date fills exactly also counts as cut, which costs one more round. A null format returns the
// empty String without allocating.
String format_alloc(Allocator* allocator, const char* format, const FormatArgs* args) {
  if (!format) return String{nullptr, 0};
  u64 capacity = 2 * strlen(format) + 256;
  for (;;) {
    // Earlier buffers are abandoned; arenas reclaim them at reset.
    char* buffer = (char*)allocator->alloc(allocator->context, capacity, 16, 1);
    i32 truncated = 0;
    u64 n = format_buffer_ex(buffer, capacity, format, args, &truncated);
    if (!truncated) return String{buffer, (u32)n};
    capacity *= 2;
  }
}

// An empty String ({null, 0}) is the empty text, not a missing one.
FormatArg fmt_arg(const String& s) { return fa_str(s.value ? s.value : "", s.len); }
// A null pointer prints as "(null)", whereas an empty String prints nothing.
FormatArg fmt_arg(const String* s) { return s ? fmt_arg(*s) : fa_str(nullptr, 0); }
