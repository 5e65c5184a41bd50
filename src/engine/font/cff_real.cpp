// DICT real numbers: packed decimal nibbles converted to the nearest f64 (ties to even) with
// exact big-integer arithmetic, so a font always yields the same bits whatever the C library.
#include <string.h>

#include "engine/font/otf_outline.h"
#include "lib/log.h"

// Keeps the top limb nonzero and gives zero the single form n == 0. big_compare and big_bit_length
// depend on both.
static void big_trim(OtfBigInt* a) {
  while (a->n > 0 && a->limbs[a->n - 1] == 0) --a->n;
}

// Computes a = a * m + c in place. The carry cannot overflow: (2^32 - 1)^2 plus 2^32 - 1 is still
// below 2^64.
void otf_big_mul_add(OtfBigInt* a, u32 m, u32 c) {
  u64 carry = c;
  for (u32 i = 0; i < a->n; ++i) {
    u64 v = (u64)a->limbs[i] * m + carry;
    a->limbs[i] = (u32)v;
    carry = v >> 32;
  }
  if (carry) {
    QN_ASSERT(a->n < OTF_BIG_LIMBS);
    a->limbs[a->n++] = (u32)carry;
  }
  big_trim(a);
}

void otf_big_mul_pow10(OtfBigInt* a, u32 k) {
  static const u32 pow10[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  while (k >= 9) {
    otf_big_mul_add(a, 1000000000u, 0);
    k -= 9;
  }
  if (k) otf_big_mul_add(a, pow10[k], 0);
}

void otf_big_shl(OtfBigInt* a, u32 k) {
  if (a->n == 0) return;
  u32 limbs = k / 32, bits = k % 32;
  QN_ASSERT(a->n + limbs + 1 <= OTF_BIG_LIMBS);
  a->limbs[a->n + limbs] = 0;
  // Works from the top limb down, so that shifting in place does not overwrite limbs still to be
  // read. Whole-limb shifts take their own branch because v >> 32 would be undefined.
  for (i32 i = (i32)a->n - 1; i >= 0; --i) {
    u32 v = a->limbs[i];
    if (bits) {
      a->limbs[i + limbs + 1] |= v >> (32 - bits);
      a->limbs[i + limbs] = v << bits;
    } else {
      a->limbs[i + limbs] = v;
    }
  }
  for (u32 i = 0; i < limbs; ++i) a->limbs[i] = 0;
  a->n += limbs + 1;
  big_trim(a);
}

static u32 big_bit_length(const OtfBigInt* a) {
  if (a->n == 0) return 0;
  return (a->n - 1) * 32 + (32 - (u32)__builtin_clz(a->limbs[a->n - 1]));
}

static i32 big_compare(const OtfBigInt* a, const OtfBigInt* b) {
  if (a->n != b->n) return a->n < b->n ? -1 : 1;
  for (i32 i = (i32)a->n - 1; i >= 0; --i)
    if (a->limbs[i] != b->limbs[i]) return a->limbs[i] < b->limbs[i] ? -1 : 1;
  return 0;
}

static void big_copy_shl(OtfBigInt* out, const OtfBigInt* a, u32 k) {
  out->n = a->n;
  memcpy(out->limbs, a->limbs, a->n * sizeof(u32));
  otf_big_shl(out, k);
}

// a -= b, with b <= a.
static void big_sub(OtfBigInt* a, const OtfBigInt* b) {
  i64 borrow = 0;
  for (u32 i = 0; i < a->n; ++i) {
    i64 v = (i64)a->limbs[i] - (i < b->n ? (i64)b->limbs[i] : 0) - borrow;
    borrow = v < 0;
    a->limbs[i] = (u32)(v + (borrow << 32));
  }
  big_trim(a);
}

static b32 is_digit(char c) { return c >= '0' && c <= '9'; }

// Kept whole: one scan of a decimal number and its exact rounding, sharing their digit state.
i32 otf_decimal_to_f64(const char* text, u32 length, u64* out_bits, Allocator* allocator) {
  u32 at = 0;
  u64 sign = 0;
  if (at < length && (text[at] == '+' || text[at] == '-')) sign = text[at++] == '-' ? 1ull << 63 : 0;
  // The number is held as the exact fraction s / f, with tmp as scratch space.
  OtfBigInt* s = (OtfBigInt*)allocator->alloc(allocator->context, 3 * sizeof(OtfBigInt), 16, 0);
  OtfBigInt* f = s + 1;
  OtfBigInt* tmp = s + 2;
  s->n = 0;
  u32 digits = 0, used = 0, fraction = 0;
  for (; at < length && is_digit(text[at]); ++at, ++digits) {
    // Leading zeros are not counted in used, which must give the number of significant digits for
    // the range checks below, while digits counts them so that "0" is accepted.
    if (used || text[at] != '0') {
      otf_big_mul_add(s, 10, (u32)(text[at] - '0'));
      ++used;
    }
  }
  if (at < length && text[at] == '.') {
    for (++at; at < length && is_digit(text[at]); ++at, ++digits, ++fraction) {
      if (used || text[at] != '0') {
        otf_big_mul_add(s, 10, (u32)(text[at] - '0'));
        ++used;
      }
    }
  }
  if (digits == 0) return 0;
  i64 exponent = 0;
  if (at < length && (text[at] == 'E' || text[at] == 'e')) {
    ++at;
    b32 negative = 0;
    if (at < length && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    u32 exp_digits = 0;
    // Further digits are still consumed once the exponent is huge, but no longer added, so it
    // cannot overflow.
    for (; at < length && is_digit(text[at]); ++at, ++exp_digits)
      if (exponent <= 268435455) exponent = exponent * 10 + (text[at] - '0');
    if (exp_digits == 0) return 0;
    if (negative) exponent = -exponent;
  }
  if (at != length) return 0;

  const u64 infinity = sign | 0x7FF0000000000000ull;
  if (s->n == 0) {
    *out_bits = sign;
    return 1;
  }
  // The point is moved out of the digits: 1.25e3 is 125 with fraction 2, so e10 = 3 - 2 = 1. The
  // value lies below 10^(e10 + used), which settles certain overflow and underflow early.
  i64 e10 = exponent - (i64)fraction;
  if (e10 + used > 310) {
    *out_bits = infinity;
    return 1;
  }
  if (e10 + used < -324) {
    *out_bits = sign;
    return 1;
  }
  f->n = 1;
  f->limbs[0] = 1;
  if (e10 >= 0)
    otf_big_mul_pow10(s, (u32)e10);
  else
    otf_big_mul_pow10(f, (u32)-e10);

  // The bit lengths give the binary exponent to within one and a comparison settles it. For 1 /
  // 10, h = 1 - 4 = -3, and 1 << 3 = 8 is below 10, so v = -4, as 0.1 lies between 1/16 and 1/8.
  i32 h = (i32)big_bit_length(s) - (i32)big_bit_length(f);
  i32 cmp;
  if (h >= 0) {
    big_copy_shl(tmp, f, (u32)h);
    cmp = big_compare(s, tmp);
  } else {
    big_copy_shl(tmp, s, (u32)-h);
    cmp = big_compare(tmp, f);
  }
  i32 v = cmp < 0 ? h - 1 : h;
  if (v > 1023) {
    *out_bits = infinity;
    return 1;
  }
  // Scales the fraction so that its integer part has 53 bits. Subnormals stop at the fixed
  // exponent -1074 and keep fewer bits.
  i32 q = v - 52;
  if (q < -1074) {
    otf_big_shl(s, 1074);
    q = -1074;
  } else if (q >= 0) {
    otf_big_shl(f, (u32)q);
  } else {
    otf_big_shl(s, (u32)-q);
  }
  u64 m = 0;
  // Binary long division: m collects the quotient and s is left with the remainder.
  for (i32 b = 53; b >= 0; --b) {
    big_copy_shl(tmp, f, (u32)b);
    if (big_compare(tmp, s) <= 0) {
      big_sub(s, tmp);
      m |= 1ull << b;
    }
  }
  // Comparing twice the remainder with f tells which side of one half it is on; an exact tie
  // rounds up only when m is odd.
  big_copy_shl(tmp, s, 1);
  cmp = big_compare(tmp, f);
  if (cmp > 0 || (cmp == 0 && (m & 1))) ++m;
  i32 biased = q + 1075;
  // Rounding up can carry into a 54th bit, so the mantissa is halved and the exponent raised. That
  // can push the value past the largest finite number, hence the second check.
  if (m == 1ull << 53) {
    m = 1ull << 52;
    ++v;
    ++biased;
  }
  if (v > 1023) {
    *out_bits = infinity;
    return 1;
  }
  // A subnormal that rounds up to 2^52 takes this branch with biased = 1, which is the smallest
  // normal number.
  if (m >= 1ull << 52)
    *out_bits = sign | (u64)biased << 52 | (m & ((1ull << 52) - 1));
  else
    *out_bits = sign | m;
  return 1;
}

// Spells the nibbles out as decimal text, then converts it: E2 A2 5F becomes "-2.25". Text longer
// than 64 characters and the nibble D are refused.
i32 otf_cff_real_operand(OtfCffReader* r, f64* out, Allocator* allocator) {
  char* text = (char*)allocator->alloc(allocator->context, 64, 16, 0);
  u32 length = 0;
  for (;;) {
    if (r->position >= r->size) return 0;
    u32 byte = r->data[r->position++];
    for (u32 half = 0; half < 2; ++half) {
      u32 nibble = half == 0 ? byte >> 4 : byte & 15;
      if (nibble == 0xF) {
        u64 bits = 0;
        if (!otf_decimal_to_f64(text, length, &bits, allocator)) return 0;
        memcpy(out, &bits, sizeof bits);
        return 1;
      }
      if (nibble == 0xD) return 0;
      const char* add = nibble <= 9 ? nullptr : nibble == 0xA ? "." : nibble == 0xB ? "E" : nibble == 0xC ? "E-" : "-";
      u32 add_length = add ? (u32)strlen(add) : 1;
      if (length + add_length > 64) return 0;
      if (add)
        memcpy(text + length, add, add_length);
      else
        text[length] = (char)('0' + nibble);
      length += add_length;
    }
  }
}
