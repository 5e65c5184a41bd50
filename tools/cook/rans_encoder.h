// An encoder for the residual coder's streams (the format rans_decode_i16 reads): a precision
// byte, the symbol count, the frequency table, the payload length and the payload. Used by the
// tests and the cooker; the game never links it.
#pragma once

#include <vector>

#include "base/base.h"

namespace cook {

void rans_put_varint(std::vector<u8>& o, u64 v);
// Zero runs of two or more use the run step; a lone zero uses the plain form.
void rans_put_table(std::vector<u8>& o, const std::vector<u32>& freqs);
// Stored state (the state less 4M), shortest length code, most significant bits last.
void rans_put_state(std::vector<u8>& o, u32 v);
std::vector<u8> rans_make_stream(u32 precision, const std::vector<u32>& freqs, const std::vector<u8>& payload);
// Encodes symbols (indices into freqs, which sum to 2^precision) so that the decoder yields them in order.
std::vector<u8> rans_encode_payload(u32 precision, const std::vector<u32>& freqs, const std::vector<u32>& symbols);
std::vector<u8> rans_encode(u32 precision, const std::vector<u32>& freqs, const std::vector<u32>& symbols);

// Frequencies summing to 2^precision from symbol counts: every counted symbol keeps at least 1.
std::vector<u32> rans_normalize(const std::vector<u64>& counts, u32 precision);

// A whole stream for signed 16-bit values (zigzag symbols, frequencies from their histogram);
// empty for count 0.
std::vector<u8> rans_encode_i16(const i16* values, u32 count);

}  // namespace cook
