// The StringBuilder: growing or caller-buffer text assembly.
#include "lib/string_builder.h"

#include <cstring>

#include "lib/format.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "lib/log.h"


static char* alloc_text(Allocator* allocator, u64 size, i32 zero) {
  return (char*)allocator->alloc(allocator->context, size, 16, zero);
}

// ---- string builder -----------------------------------------------------------------------

void sb_create(StringBuilder* out, u64 capacity, Allocator* allocator) {
  QN_ASSERT_MSG(allocator,
                "sb_create needs an allocator; for a fixed caller-owned buffer use sb_init(&sb, buf, cap) instead");
  out->buffer = nullptr;
  out->capacity = capacity;
  out->length = 0;
  out->allocator = allocator;
  if (capacity > 0) {
    out->buffer = alloc_text(allocator, capacity, 1);
    out->buffer[0] = 0;
  }
}

void sb_init(StringBuilder* out, char* buffer, u64 capacity) {
  out->buffer = buffer;
  out->capacity = capacity;
  out->length = 0;
  out->allocator = nullptr;
  if (capacity > 0) buffer[0] = 0;
}

void sb_reserve(StringBuilder* sb, u64 needed) {
  QN_ASSERT(sb->allocator);
  if (sb->capacity >= needed) return;
  u64 cap = sb->capacity == 0 ? 64 : sb->capacity * 2;
  while (cap < needed) cap *= 2;
  Allocator* a = sb->allocator;
  sb->buffer = (char*)a->realloc(a->context, sb->buffer, cap, 1);
  sb->capacity = cap;
}

i32 sb_append(StringBuilder* sb, const char* bytes, u32 len) {
  if (!bytes) return 0;
  if (sb->length + len + 1 > sb->capacity) {
    if (sb->allocator) {
      sb_reserve(sb, sb->length + len + 1);
    } else {
      if (sb->capacity == 0) return -1;
      u64 room = sb->capacity - sb->length - 1;
      if (room > 0) memmove(sb->buffer + sb->length, bytes, room);
      sb->length = sb->capacity - 1;
      sb->buffer[sb->length] = 0;
      return -1;
    }
  }
  // The source may point into the builder's own text.
  memmove(sb->buffer + sb->length, bytes, len);
  sb->length += len;
  sb->buffer[sb->length] = 0;
  return 0;
}

i32 sb_append_cstr(StringBuilder* sb, const char* text) { return sb_append(sb, text, (u32)strlen(text)); }

i32 sb_append_char(StringBuilder* sb, char ch) {
  if (ch == 0) return 0;
  if (sb->length + 2 > sb->capacity) {
    if (!sb->allocator) return -1;
    sb_reserve(sb, sb->length + 2);
  }
  sb->buffer[sb->length++] = ch;
  sb->buffer[sb->length] = 0;
  return 0;
}

i32 sb_append_u64(StringBuilder* sb, u64 value) {
  // 20 digits at most plus the NUL.
  if (sb->allocator || sb->capacity - sb->length >= 21) {
    if (sb->allocator) sb_reserve(sb, sb->length + 21);
    sb->length += u64_to_decimal(value, sb->buffer + sb->length);
    return 0;
  }
  char digits[24];
  u64 n = u64_to_decimal(value, digits);
  return sb_append(sb, digits, (u32)n);
}

i32 sb_append_f64(StringBuilder* sb, f64 value, u32 decimals) {
  // 10^19 is the largest power of ten a u64 holds.
  if (decimals > 19) decimals = 19;
  u64 s = 1;
  for (u32 i = 0; i < decimals; i++) s *= 10;
  // NaN, infinities and values whose scaled form leaves the u64 range print as the
  // formatter prints them.
  if (value != value || value * (f64)s >= 18446744073709551616.0 || value * (f64)s <= -18446744073709551616.0) {
    char text[48];
    u64 n = format_f64(value, text, decimals, 0);
    return sb_append(sb, text, (u32)n);
  }
  i32 result = 0;
  if (!(value >= 0)) {
    if (sb_append_char(sb, '-') < 0) result = -1;
    value = -value;
  }
  u64 n = (u64)(value * (f64)s + 0.5);
  u64 whole = n / s, frac = n % s;
  char digits[24];
  u64 count = u64_to_decimal(whole, digits);
  if (sb_append(sb, digits, (u32)count) < 0) result = -1;
  if (decimals > 0 && frac != 0) {
    char fd[24];
    for (u32 i = decimals; i > 0; i--) {
      fd[i - 1] = (char)('0' + frac % 10);
      frac /= 10;
    }
    u32 keep = decimals;
    while (keep > 0 && fd[keep - 1] == '0') keep--;
    if (sb_append_char(sb, '.') < 0) result = -1;
    for (u32 i = 0; i < keep; i++)
      if (sb_append_char(sb, fd[i]) < 0) result = -1;
  }
  return result;
}

i32 sb_appendf(StringBuilder* sb, const char* format, const FormatArgs* args) {
  u64 estimate = strlen(format) + 64;
  u32 count = args ? args->count : 0;
  for (u32 i = 0; i < count; i++) {
    const FormatArg* a = &args->items[i];
    switch (a->kind) {
      case FMT_CSTR: estimate += a->value.text ? strlen(a->value.text) : 32; break;
      case FMT_STR: estimate += (u32)a->value.u; break;
      case FMT_STRUCT: estimate += 1024; break;
      default: estimate += 32; break;
    }
  }

  if (sb->allocator) {
    // The estimate can fall short (wide numbers, long date patterns): grow and format
    // again until nothing is cut, so success always means the whole text.
    sb_reserve(sb, estimate + sb->length + 1);
    for (;;) {
      i32 truncated = 0;
      u64 written =
          format_buffer_ex(sb->buffer + sb->length, sb->capacity - sb->length, format, args, &truncated);
      if (!truncated) {
        sb->length += written;
        return 0;
      }
      sb_reserve(sb, sb->capacity * 2);
    }
  }

  // Fixed builder: format in scratch memory and append with the cut rule. Only the room
  // left in the builder plus one byte (to see a cut) can matter, so the scratch block is
  // capped there; the appended text and the result are the same as with the full estimate.
  u64 room_and_nul = sb->capacity > sb->length ? sb->capacity - sb->length : 0;
  u64 size = room_and_nul + 1 < estimate ? room_and_nul + 1 : estimate;
  Arena* arena = tctx_scratch_for(nullptr);
  TempScope scope = temp_begin(arena);
  char* text = (char*)arena_push(arena, size, 16, 1);
  u64 written = format_buffer(text, size, format, args);
  i32 result = sb_append(sb, text, (u32)written);
  temp_end(scope);
  return result;
}

