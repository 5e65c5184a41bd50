// The engine's Opus encoder: 48 kHz, CELT only (restricted low delay), one frame per packet, its
// state in the caller's Allocator. The names overload the codec library's own C entry points,
// whose header stays inside video_opus.cpp.
#pragma once

#include "base/base.h"
#include "lib/memory.h"

struct OpusEncoderDesc {
  u32 channels;     // 1 or 2
  u32 bitrate;      // 6000 .. 510000 x channels bits per second
  u32 complexity;   // 0 means 10; 1 .. 10
  u32 constrained;  // 1: constrained variable bit rate
};

struct VideoOpusEncoder;

VideoOpusEncoder* opus_encoder_create(const OpusEncoderDesc* desc, const Allocator* allocator);
// Packet length in bytes, -1 for bad arguments, -3 when the codec fails.
i32 opus_encode_f32(VideoOpusEncoder* encoder, const f32* samples, u32 frame_size, u8* out, u32 capacity);
void opus_encoder_destroy(VideoOpusEncoder* encoder);
// Samples of delay the decoder skips (120).
u32 opus_encoder_lookahead(VideoOpusEncoder* encoder);
