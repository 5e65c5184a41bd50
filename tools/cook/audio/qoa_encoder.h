// Encodes interleaved signed 16-bit PCM into a QOA file ("qoaf"): the file header, then frames of
// 5,120 samples per channel, each with every channel's LMS state and slices of twenty 3-bit
// residuals under a 4-bit scale factor.
#pragma once

#include <vector>

#include "base/base.h"

namespace cook {

// The whole file; empty when the input cannot be stored (no frames, channels outside 1..8, a rate
// of 0 or above 16,777,215, or more frames than the header's 32-bit count).
std::vector<u8> qoa_encode(const i16* samples, u32 frames, u32 channels, u32 sample_rate);

}  // namespace cook
