// QOA audio ("qoaf" files) decoded into interleaved signed 16-bit PCM: single frames, a
// stream record for frame-by-frame playback, and whole clips.
#pragma once

#include "base/base.h"

struct Allocator;

#define QOA_MAX_CHANNELS 8u
#define QOA_SLICE_SAMPLES 20u
#define QOA_FRAME_SLICES 256u
#define QOA_FRAME_SAMPLES 5120u  // per channel

struct QoaLms {
  i32 history[4];
  i32 weights[4];
};

struct QoaDesc {
  u32 channels;
  u32 sample_rate;
  u32 samples;  // per channel, from the file header
  QoaLms lms[QOA_MAX_CHANNELS];
};

struct QoaStream {
  const u8* data;
  u32 size;
  u32 offset;  // next frame in data
  u32 channels;
  u32 sample_rate;
  u32 samples;  // per channel
  u32 frame_count;
  u32 frame_index;  // next frame to decode
  u32 frame_bytes;  // size of every full frame
  QoaLms lms[QOA_MAX_CHANNELS];
};

// 8 (offset of the first frame) or 0 when the header is refused.
u32 qoa_read_header(const u8* bytes, u32 size, QoaDesc* desc);
// Bytes read, or 0 when the frame is refused; frame_samples gets the samples per channel.
u32 qoa_decode_frame(const u8* bytes, u32 size, QoaDesc* desc, i16* out, u32* frame_samples);

b32 qoa_stream_open(QoaStream* stream, const u8* data, u32 size);
// capacity in samples per channel; at least one whole frame (5,120) is needed.
u32 qoa_stream_decode_frame(QoaStream* stream, i16* out, u32 capacity);
b32 qoa_stream_seek_frame(QoaStream* stream, u32 frame);

i16* qoa_decode_all(const u8* data, u32 size, Allocator* allocator, u32* samples, u32* channels, u32* sample_rate);
