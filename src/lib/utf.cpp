// UTF-8 and UTF-16 decoding, encoding, validation and conversion.
#include "lib/string_builder.h"

#include <cstring>

#include "lib/format.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "lib/log.h"


// ---- UTF conversions ----------------------------------------------------------------------

u32 utf8_decode(const u8* bytes, u32 len, u32 position, u32* out_cp) {
  // Errors report a length of 1, never 0, so a loop that adds the result always advances.
  if (position >= len) {
    *out_cp = UTF_INVALID;
    return 1;
  }
  u8 b = bytes[position];
  if (b < 0x80) {
    *out_cp = b;
    return 1;
  }
  u32 need, cp, min;
  if ((b & 0xE0) == 0xC0) {
    need = 2;
    cp = b & 0x1F;
    // The smallest code point that needs this length; the check after the loop uses it to refuse
    // overlong forms.
    min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    need = 3;
    cp = b & 0x0F;
    min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    need = 4;
    cp = b & 0x07;
    min = 0x10000;
  } else {
    *out_cp = UTF_INVALID;
    return 1;
  }
  // Subtracting cannot wrap, since position < len here, whereas position + need could.
  if (need > len - position) {
    *out_cp = UTF_INVALID;
    return 1;
  }
  for (u32 i = 1; i < need; i++) {
    u8 c = bytes[position + i];
    if ((c & 0xC0) != 0x80) {
      *out_cp = UTF_INVALID;
      // Only the lead byte is consumed, so the byte that broke the sequence is decoded afresh: C3
      // 41 gives one error, then 'A'.
      return 1;
    }
    // E2 82 AC builds up as 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (c & 0x3F);
  }
  // Refuses C0 80 (0, below 0x80), ED A0 80 (the surrogate D800) and F4 90 80 80 (0x110000).
  if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    *out_cp = UTF_INVALID;
    return 1;
  }
  *out_cp = cp;
  return need;
}

u32 utf8_encode(u32 cp, u8 out[4]) {
  if (cp < 0x80) {
    out[0] = (u8)cp;
    return 1;
  }
  if (cp <= 0x7FF) {
    out[0] = (u8)(0xC0 | (cp >> 6));
    out[1] = (u8)(0x80 | (cp & 0x3F));
    return 2;
  }
  // Must precede the three-byte case, whose range includes the surrogates. 0 means nothing was
  // written.
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  if (cp <= 0xFFFF) {
    out[0] = (u8)(0xE0 | (cp >> 12));
    out[1] = (u8)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (u8)(0x80 | (cp & 0x3F));
    return 3;
  }
  if (cp <= 0x10FFFF) {
    out[0] = (u8)(0xF0 | (cp >> 18));
    out[1] = (u8)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (u8)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (u8)(0x80 | (cp & 0x3F));
    return 4;
  }
  return 0;
}

u32 utf8_to_utf16(const u8* bytes, u32 len, u16* out, u32 cap) {
  if (!bytes || len == 0) return 0;
  // Counts past cap too, so the result is the size needed, and a cap of 0 only measures.
  u32 units = 0;
  for (u32 pos = 0; pos < len;) {
    u32 cp;
    pos += utf8_decode(bytes, len, pos, &cp);
    if (cp == UTF_INVALID) cp = UTF_REPLACEMENT;
    if (cp < 0x10000) {
      if (units < cap) out[units] = (u16)cp;
      units++;
    } else {
      // Each half is stored on its own so that a pair may be split at the end of out.
      if (units < cap) out[units] = (u16)(0xD800 + ((cp - 0x10000) >> 10));
      units++;
      // 0x10000 has its low ten bits clear, so no subtraction is needed: 0x1F600 gives D83D, then
      // DE00.
      if (units < cap) out[units] = (u16)(0xDC00 + (cp & 0x3FF));
      units++;
    }
  }
  return units;
}

u32 utf16_to_utf8(const u16* units, u32 count, u8* out, u32 cap) {
  u32 needed = 0;
  b32 full = 0;
  for (u32 i = 0; i < count;) {
    u32 u = units[i];
    u32 cp;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
        i += 2;
      } else {
        // Consumes just the unpaired high half; the next unit is judged on its own.
        cp = UTF_REPLACEMENT;
        i++;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      cp = UTF_REPLACEMENT;
      i++;
    } else {
      cp = u;
      i++;
    }
    u8 seq[4];
    u32 n = utf8_encode(cp, seq);
    if (!full && needed + n <= cap) {
      memcpy(out + needed, seq, n);
    } else {
      // Sequences are written whole or not at all, while needed keeps growing to the full size.
      full = 1;
    }
    needed += n;
  }
  return needed;
}

i32 utf16_surrogate_step(u16* pending, u16 unit, u32* out_cp) {
  // A second high half replaces the pending one, which is dropped without output.
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    *pending = unit;
    return 0;
  }
  u16 high = *pending;
  *pending = 0;
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    // A low half without a pending high is dropped, where utf16_to_utf8 would emit a replacement.
    if (high < 0xD800 || high > 0xDBFF) return 0;
    *out_cp = 0x10000 + ((u32)(high - 0xD800) << 10) + (u32)(unit - 0xDC00);
    return 1;
  }
  *out_cp = unit;
  return 1;
}

i32 utf8_is_valid(const u8* bytes, u32 len) {
  for (u32 i = 0; i < len;) {
    // Runs of ASCII, the usual text (paths, names), eight bytes at a time.
    u64 word;
    // The length test runs first, so the copy stays inside the input. The mask tests the top bit
    // of each byte, so byte order does not matter.
    if (len - i >= 8 && (memcpy(&word, bytes + i, 8), (word & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
    if (bytes[i] < 0x80) {
      i++;
      continue;
    }
    u32 cp;
    u32 n = utf8_decode(bytes, len, i, &cp);
    if (cp == UTF_INVALID) return 0;
    i += n;
  }
  return 1;
}
