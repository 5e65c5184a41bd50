// What the .qnt reader and writer share: tokens, float reading, array element descriptors.
#pragma once

#include "base/base.h"
#include "lib/reflect.h"

extern const f64 qnt_pow10[23];

static inline b32 is_digit(char c) { return c >= '0' && c <= '9'; }

struct QntToken {
  const char* p;
  u32 len;
};

// A float token's value (correctly rounded); 0 when the token is not a number.
b32 qnt_float_token(const QntToken* t, f64* out);
// Narrows as IEEE conversion does, out-of-range magnitudes to infinities.
f32 qnt_to_f32(f64 v);

// Array elements: their kind, size, and a field descriptor standing for one element.
u32 qnt_element_kind_of(const FieldDesc* f);
u32 qnt_element_size_of(const FieldDesc* f, u32 kind);
FieldDesc qnt_element_field(const FieldDesc* f, u32 kind, u32 size);
