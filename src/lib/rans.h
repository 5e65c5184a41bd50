// Decoder of signed 16-bit values coded with a byte-wise rANS coder and a static frequency
// table (cooked mesh and morph-target arrays).
#pragma once

#include "base/base.h"
#include "lib/memory.h"

// Decodes count values into out; count 0 succeeds at once. Tables live in a temp scope on the
// calling lane's scratch arena (never the arena of caller). On failure out is zeroed and false
// is returned.
bool rans_decode_i16(const u8* data, u32 len, i16* out, u32 count, const Allocator* caller);

// The decoding core: tables come from tables; out is left as it stands on failure.
bool rans_decode_i16_core(const u8* data, u32 len, i16* out, u32 count, const Allocator* tables);
