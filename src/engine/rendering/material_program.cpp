// Shader-graph uniform programs: small register programs the cooker emits next to a material
// shader's property layout. They read property words from the material's slice, compute in vec4
// registers and store derived words back, on the processor, whenever an input property changes.
#include <math.h>
#include <string.h>

#include "engine/rendering/material.h"
#include "lib/thread_context.h"

namespace {

// An instruction's first word holds the op in bits 0-7, the component count n in bits 8-11 and the
// destination register in bits 16-31.
enum SpgOp : u32 { SPG_LOAD = 1, SPG_CONST = 2, SPG_STORE = 3, SPG_OP1 = 4, SPG_OP2 = 5, SPG_OP3 = 6, SPG_MOVE = 7 };

// These work on whole vectors, so execute handles them itself; the apply functions do not list
// them and code_listed has to name them one by one.
enum SpgFn : u32 {
  SPG_LENGTH = 21,
  SPG_NORMALIZE = 25,
  SPG_CROSS = 58,
  SPG_DISTANCE = 59,
  SPG_DOT = 60,
};

inline f32 as_float(u32 w) {
  f32 f;
  memcpy(&f, &w, 4);
  return f;
}
inline u32 as_word(f32 f) {
  u32 w;
  memcpy(&w, &f, 4);
  return w;
}

// Component-wise functions; `known` is cleared for a code outside every arity's list.
f32 apply_one(u32 code, f32 a, b32* known) {
  switch (code) {
    case 2: return -a;
    case 4: return fabsf(a);
    case 5: return acosf(a);
    case 7: return asinf(a);
    case 9: return atanf(a);
    case 11: return ceilf(a);
    case 12: return cosf(a);
    case 14: return expf(a);
    case 15: return exp2f(a);
    case 16: return floorf(a);
    // Floor makes the result non-negative for negative input too: -0.25 gives 0.75.
    case 17: return a - floorf(a);
    case 22: return logf(a);
    case 23: return log2f(a) * 0.30103f;
    case 24: return log2f(a);
    case 26: return 1.0f / a;
    case 27: return roundf(a);
    case 28: return 1.0f / sqrtf(a);
    case 29: return a < 0.0f ? 0.0f : a > 1.0f ? 1.0f : a;
    // Zero and not-a-number fail both tests and come back as they are.
    case 30: return a > 0.0f ? 1.0f : a < 0.0f ? -1.0f : a;
    case 31: return sinf(a);
    case 33: return sqrtf(a);
    case 34: return tanf(a);
    case 37: return truncf(a);
  }
  *known = 0;
  return 0.0f;
}

f32 apply_two(u32 code, f32 a, f32 b, b32* known) {
  switch (code) {
    case 46: return a + b;
    case 47: return a - b;
    case 48: return a * b;
    case 50: return a / b;
    // Floor here and truncation in code 61 differ when the signs do: for a = -1, b = 3 this gives
    // 2, while code 61 gives -1.
    case 51: return a - floorf(a / b) * b;
    case 57: return atan2f(a, b);
    case 61: return a - truncf(a / b) * b;
    case 62: return a > b ? a : b;
    case 63: return a < b ? a : b;
    case 64: return powf(a, b);
    case 65: return b >= a ? 1.0f : 0.0f;
  }
  *known = 0;
  return 0.0f;
}

f32 clamp01(f32 t) {
  if (!(t >= 0.0f)) return 0.0f;  // also a ratio that is not a number
  return t > 1.0f ? 1.0f : t;
}

f32 apply_three(u32 code, f32 a, f32 b, f32 c, b32* known) {
  switch (code) {
    // The upper bound is applied last, so c wins when b is greater than c.
    case 66: {
      f32 m = a > b ? a : b;
      return m < c ? m : c;
    }
    case 67: return (1.0f - c) * a + b * c;
    case 69: {
      // With equal edges the ratio is an infinity or not a number; clamp01 turns these into 0 or
      // 1, which makes a hard step at the edge.
      f32 t = clamp01((c - a) / (b - a));
      return t * t * (3.0f - 2.0f * t);
    }
  }
  *known = 0;
  return 0.0f;
}

// Whether a code belongs to any arity's list (anything else makes the program malformed).
b32 code_listed(u32 code) {
  if (code == SPG_LENGTH || code == SPG_NORMALIZE || code == SPG_CROSS || code == SPG_DISTANCE || code == SPG_DOT)
    return 1;
  // Each list is probed with zero arguments just to see whether `known` survives; the results are
  // dropped.
  b32 known = 1;
  apply_one(code, 0.0f, &known);
  if (known) return 1;
  known = 1;
  apply_two(code, 0.0f, 0.0f, &known);
  if (known) return 1;
  known = 1;
  apply_three(code, 0.0f, 0.0f, 0.0f, &known);
  return known;
}

struct SpgRun {
  const u32* words;
  u32 count;
  u32* slice;
  u32 slice_words;
  const u16* offsets;
  u32 properties;  // N of the header
  u32 registers;
  f32* reg;   // registers × 4
  f32* temp;  // X, Y, Z (and one spare) × 4
};

// The low half of an operand word is the register, the high half a swizzle with two bits per
// component, lowest first. 0x00E40005 reads register 5 as x, y, z, w; 0x00000005 repeats its x.
b32 read_operand(SpgRun* s, u32 word, u32 n, f32* out) {
  u32 index = word & 0xFFFF;
  if (index >= s->registers) return 0;
  u32 swizzle = word >> 16;
  for (u32 k = 0; k < n; k++) out[k] = s->reg[index * 4 + ((swizzle >> (2 * k)) & 3)];
  return 1;
}

// The property number is tested first because offsets is indexed with it. Offsets count words from
// the start of the slice.
b32 property_room(SpgRun* s, u32 p, u32 n) { return p < s->properties && (u32)s->offsets[p] + n <= s->slice_words; }

b32 execute(SpgRun* s) {
  u32 header_words = (s->properties + 31) / 32;
  // Code starts after the three header words and two bit masks of one bit per property. With 40
  // properties a mask takes 2 words, so pc starts at 7.
  u32 pc = 3 + 2 * header_words;
  while (pc < s->count) {
    u32 head = s->words[pc];
    u32 op = head & 0xFF, n = (head >> 8) & 0xF, d = head >> 16;
    if (op < SPG_LOAD || op > SPG_MOVE || n < 1 || n > 4 || d >= s->registers) return 0;
    // Lengths include the first word, so a CONST with n = 4 takes 5 words.
    u32 len = op == SPG_LOAD ? 2 : op == SPG_CONST ? n + 1 : op == SPG_STORE ? 3 : op == SPG_OP1 ? 3 : op == SPG_OP2 ? 4
              : op == SPG_OP3 ? 5 : 3;
    if (len > s->count - pc) return 0;
    const u32* a = s->words + pc + 1;
    f32* dst = s->reg + d * 4;
    switch (op) {
      case SPG_LOAD:
        if (!property_room(s, a[0], n)) return 0;
        for (u32 k = 0; k < n; k++) dst[k] = as_float(s->slice[s->offsets[a[0]] + k]);
        break;
      case SPG_CONST:
        for (u32 k = 0; k < n; k++) dst[k] = as_float(a[k]);
        break;
      case SPG_STORE: {
        f32 v[4];
        if (!property_room(s, a[0], n) || !read_operand(s, a[1], n, v)) return 0;
        // Stores reach the slice at once; if a later instruction fails, the earlier ones stay.
        for (u32 k = 0; k < n; k++) s->slice[s->offsets[a[0]] + k] = as_word(v[k]);
        break;
      }
      case SPG_MOVE: {
        // The source is copied out first because it may be the destination register. Components
        // below a[1] or from a[1] + n on keep their values: n = 2 with a[1] = 2 replaces z and w.
        f32 v[4];
        if (a[1] + n > 4 || !read_operand(s, a[0], n, v)) return 0;
        for (u32 k = 0; k < n; k++) dst[a[1] + k] = v[k];
        break;
      }
      default: {
        u32 code = a[0], arity = op - SPG_OP1 + 1;
        if (!code_listed(code)) return 0;
        // Operands are copied to temp before dst is written, so a register can be both operand and
        // destination.
        f32 *x = s->temp, *y = s->temp + 4, *z = s->temp + 8;
        if (!read_operand(s, a[1], n, x)) return 0;
        if (arity >= 2 && !read_operand(s, a[2], n, y)) return 0;
        if (arity >= 3 && !read_operand(s, a[3], n, z)) return 0;
        if (code == SPG_LENGTH || code == SPG_NORMALIZE || code == SPG_DISTANCE || code == SPG_DOT) {
          f32 sum = 0.0f;
          for (u32 j = 0; j < n; j++) {
            f32 t = code == SPG_DISTANCE ? x[j] - y[j] : x[j];
            sum += code == SPG_DOT ? x[j] * y[j] : t * t;
          }
          if (code == SPG_NORMALIZE) {
            f32 inv = 1.0f / sqrtf(sum);
            for (u32 j = 0; j < n; j++) dst[j] = x[j] * inv;
          } else {
            dst[0] = code == SPG_DOT ? sum : sqrtf(sum);
          }
        } else if (code == SPG_CROSS) {
          f32 c0 = x[1] * y[2] - x[2] * y[1], c1 = x[2] * y[0] - x[0] * y[2], c2 = x[0] * y[1] - x[1] * y[0];
          dst[0] = c0, dst[1] = c1, dst[2] = c2;
        } else {
          for (u32 j = 0; j < n; j++) {
            b32 known = 1;
            dst[j] = arity == 1   ? apply_one(code, x[j], &known)
                     : arity == 2 ? apply_two(code, x[j], y[j], &known)
                                  : apply_three(code, x[j], y[j], z[j], &known);
          }
        }
      }
    }
    pc += len;
  }
  return 1;
}

}  // namespace

// Returns 0 on a malformed program. slice may be null when slice_words is 0, since property_room
// then refuses each load and store.
b32 spg_run(const u32* program, u32 word_count, u32* slice, u32 slice_words, const u16* offsets, u32 property_count) {
  if (!program || word_count < 3 || program[0] != SPG_MAGIC) return 0;
  u32 registers = program[1], properties = program[2];
  // The sum is done in 64 bits so that a huge property count cannot wrap to a small header size.
  u64 header_words = (properties + 31ull) / 32;
  if (word_count < 3 + 2 * header_words || registers > 65536 || properties > property_count) return 0;
  // One block holds the registers followed by 16 floats for temp: 8 registers need 48 floats, 192
  // bytes.
  u64 bytes = ((u64)registers * 4 + 16) * sizeof(f32);
  ScratchScope scratch;
  if (!scratch_begin(&scratch, nullptr, bytes, bytes + QN_KB(4))) return 0;
  f32* mem = (f32*)arena_push(scratch.arena, bytes, 16, 1);
  SpgRun s = {program, word_count, slice, slice_words, offsets, properties, registers, mem, mem + registers * 4};
  b32 ok = execute(&s);
  scratch_end(&scratch);
  return ok;
}
