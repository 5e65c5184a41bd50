// Opus through the codec library, restricted to its low-delay (CELT-only) mode.
#include "engine/video/video_opus.h"

#include <opus.h>
#include <string.h>

#include "lib/log.h"

// Keeps one codec encoder behind a handle, as two blocks from the same allocator: this struct and
// the library's own state. Creation checks the ranges, allocates both and applies the settings; a
// refusal by the library ends in opus_encoder_destroy, so no half-built handle reaches the caller.
// Encoding turns one frame of float samples into one packet and holds no buffer of its own.
struct VideoOpusEncoder {
  Allocator allocator;
  OpusEncoder* state;  // the library's encoder, in memory from the allocator
  u32 channels;
  u32 complexity;
  u32 bitrate;
  u32 constrained;
};

VideoOpusEncoder* opus_encoder_create(const OpusEncoderDesc* desc, const Allocator* allocator) {
  if (!desc || !allocator || (desc->channels != 1 && desc->channels != 2)) {
    QN_LOG_ERROR("opus", "opus_encoder_create: needs a desc, an allocator and 1 or 2 channels");
    return nullptr;
  }
  // The ceiling scales with the channels: 510000 for mono, 1020000 for stereo.
  const u32 max_rate = desc->channels * 510000u;
  if (desc->complexity > 10 || desc->bitrate < 6000 || desc->bitrate > max_rate) {
    QN_LOG_ERROR("opus", "opus_encoder_create: complexity % or bitrate % out of range (0..10, 6000..% bps)",
                 desc->complexity, desc->bitrate, max_rate);
    return nullptr;
  }
  // The struct is copied, so the caller's Allocator may go away, but what its context points to
  // must outlive the encoder.
  Allocator a = *allocator;
  VideoOpusEncoder* e = (VideoOpusEncoder*)a.alloc(a.context, sizeof(VideoOpusEncoder), 16, 1);
  if (!e) return nullptr;
  e->allocator = a;
  e->channels = desc->channels;
  e->complexity = desc->complexity ? desc->complexity : 10;
  e->bitrate = desc->bitrate;
  e->constrained = desc->constrained ? 1 : 0;
  const int size = opus_encoder_get_size((int)desc->channels);
  e->state = size > 0 ? (OpusEncoder*)a.alloc(a.context, (u64)size, 16, 1) : nullptr;
  // The || chain stops at the first refusal, so a null state never reaches the library.
  if (!e->state || opus_encoder_init(e->state, 48000, (int)desc->channels, OPUS_APPLICATION_RESTRICTED_LOWDELAY) != OPUS_OK ||
      opus_encoder_ctl(e->state, OPUS_SET_COMPLEXITY((opus_int32)e->complexity)) != OPUS_OK ||
      opus_encoder_ctl(e->state, OPUS_SET_BITRATE((opus_int32)e->bitrate)) != OPUS_OK ||
      opus_encoder_ctl(e->state, OPUS_SET_VBR(1)) != OPUS_OK ||
      opus_encoder_ctl(e->state, OPUS_SET_VBR_CONSTRAINT((opus_int32)e->constrained)) != OPUS_OK) {
    QN_LOG_ERROR("opus", "opus_encoder_create: the codec library refused a % channel encoder", desc->channels);
    opus_encoder_destroy(e);
    return nullptr;
  }
  return e;
}

// frame_size counts samples per channel: 960 is 20 ms at 48 kHz, and with two channels 1920
// interleaved floats are read.
i32 opus_encode_f32(VideoOpusEncoder* e, const f32* samples, u32 frame_size, u8* out, u32 capacity) {
  if (!e || !samples || !out || capacity < 3 ||
      (frame_size != 120 && frame_size != 240 && frame_size != 480 && frame_size != 960)) {
    QN_LOG_ERROR("opus", "opus_encode_f32: needs an encoder, 120/240/480/960 samples and an output of 3+ bytes");
    return -1;
  }
  // A capacity of 4000 is passed on as 1276, one of 500 stays 500.
  const u32 usable = capacity < 1276 ? capacity : 1276;
  opus_int32 n = opus_encode_float(e->state, samples, (int)frame_size, out, (opus_int32)usable);
  return n < 0 ? -3 : (i32)n;
}

void opus_encoder_destroy(VideoOpusEncoder* e) {
  if (!e) return;
  // Copied out first, because the allocator lives inside the block freed last.
  Allocator a = e->allocator;
  if (e->state) a.free(a.context, e->state);
  a.free(a.context, e);
}

u32 opus_encoder_lookahead(VideoOpusEncoder* e) {
  opus_int32 v = 0;
  if (!e || opus_encoder_ctl(e->state, OPUS_GET_LOOKAHEAD(&v)) != OPUS_OK || v < 0) return 0;
  return (u32)v;
}
