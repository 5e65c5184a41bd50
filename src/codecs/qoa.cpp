// QOA decoding: per frame a header, each channel's LMS state, then slices of twenty 3-bit
// residuals with a 4-bit scale factor, one slice per channel per group of 20 samples.
#include "codecs/qoa.h"

#include <string.h>

#include "lib/bytes.h"
#include "lib/memory.h"

// round((s + 1) ^ 2.75) for each scale factor.
static constexpr i32 k_qoa_scalefactors[16] = {1,   7,   21,  45,  84,   138,  211,  304,
                                                421, 562, 731, 928, 1157, 1419, 1715, 2048};
// Dequantised steps times 4: 0.75, 2.5, 4.5 and 7, each with both signs.
static constexpr i32 k_qoa_steps4[8] = {3, -3, 10, -10, 18, -18, 28, -28};

struct QoaDequantTable {
  i32 v[16][8];
  constexpr QoaDequantTable() : v{} {
    for (u32 s = 0; s < 16; s++) {
      for (u32 q = 0; q < 8; q++) {
        i32 k = k_qoa_steps4[q];
        i32 mag = (k_qoa_scalefactors[s] * (k < 0 ? -k : k) * 2 + 4) / 8;  // round half away from zero
        v[s][q] = k < 0 ? -mag : mag;
      }
    }
  }
};
static constexpr QoaDequantTable k_qoa_dequant;

u32 qoa_read_header(const u8* bytes, u32 size, QoaDesc* desc) {
  if (!bytes || size < 16) return 0;
  if (memcmp(bytes, "qoaf", 4) != 0) return 0;
  const u32 samples = read_be32(bytes + 4);
  const u32 channels = bytes[8];
  const u32 rate = read_be24(bytes + 9);
  if (samples == 0 || channels < 1 || channels > QOA_MAX_CHANNELS || rate == 0) return 0;
  memset(desc, 0, sizeof(*desc));
  desc->channels = channels;
  desc->sample_rate = rate;
  desc->samples = samples;
  return 8;
}

u32 qoa_decode_frame(const u8* bytes, u32 size, QoaDesc* desc, i16* out, u32* frame_samples) {
  *frame_samples = 0;
  const u32 channels = desc->channels;
  // The LMS state holds 8 channels; a description beyond that cannot be decoded into it.
  if (!bytes || channels < 1 || channels > QOA_MAX_CHANNELS) return 0;
  const u32 state_end = 8 + 16 * channels;
  if (size < state_end) return 0;
  if (bytes[0] != channels || read_be24(bytes + 1) != desc->sample_rate) return 0;
  const u32 n = read_be16(bytes + 4);
  const u32 frame_size = read_be16(bytes + 6);
  if (frame_size < state_end || frame_size > size) return 0;
  const u32 slice_groups = (n + QOA_SLICE_SAMPLES - 1) / QOA_SLICE_SAMPLES;
  if (n > QOA_FRAME_SAMPLES || channels * slice_groups > (frame_size - state_end) / 8) return 0;

  const u8* p = bytes + 8;
  for (u32 c = 0; c < channels; c++) {
    u64 h = read_be64(p);
    u64 w = read_be64(p + 8);
    p += 16;
    for (u32 i = 0; i < 4; i++) {
      desc->lms[c].history[i] = (i16)(h >> 48);
      desc->lms[c].weights[i] = (i16)(w >> 48);
      h <<= 16;
      w <<= 16;
    }
  }

  for (u32 start = 0; start < n; start += QOA_SLICE_SAMPLES) {
    const u32 end = start + QOA_SLICE_SAMPLES < n ? start + QOA_SLICE_SAMPLES : n;
    for (u32 c = 0; c < channels; c++) {
      u64 slice = read_be64(p);
      p += 8;
      const i32* dq = k_qoa_dequant.v[slice >> 60];
      QoaLms* lms = &desc->lms[c];
      for (u32 s = start; s < end; s++) {
        // Wrapping 32-bit sums: crafted weights may grow without bound.
        u32 sum = 0;
        for (u32 i = 0; i < 4; i++) sum += (u32)lms->weights[i] * (u32)lms->history[i];
        const i32 predicted = (i32)sum >> 13;
        const i32 r = dq[(slice >> 57) & 7];
        slice <<= 3;
        i32 v = predicted + r;
        v = v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
        out[s * channels + c] = (i16)v;
        const i32 delta = r >> 4;
        for (u32 i = 0; i < 4; i++)
          lms->weights[i] = (i32)((u32)lms->weights[i] + (u32)(lms->history[i] < 0 ? -delta : delta));
        lms->history[0] = lms->history[1];
        lms->history[1] = lms->history[2];
        lms->history[2] = lms->history[3];
        lms->history[3] = v;
      }
    }
  }
  *frame_samples = n;
  return state_end + 8 * channels * slice_groups;
}

b32 qoa_stream_open(QoaStream* stream, const u8* data, u32 size) {
  memset(stream, 0, sizeof(*stream));
  QoaDesc desc;
  if (!qoa_read_header(data, size, &desc) || desc.channels > QOA_MAX_CHANNELS) return 0;
  stream->data = data;
  stream->size = size;
  stream->offset = 8;
  stream->channels = desc.channels;
  stream->sample_rate = desc.sample_rate;
  stream->samples = desc.samples;
  stream->frame_index = 0;
  stream->frame_count = (u32)(((u64)desc.samples + QOA_FRAME_SAMPLES - 1) / QOA_FRAME_SAMPLES);
  stream->frame_bytes = desc.channels * (16 + QOA_FRAME_SLICES * 8) + 8;
  return 1;
}

u32 qoa_stream_decode_frame(QoaStream* stream, i16* out, u32 capacity) {
  if (!stream->data || stream->frame_index >= stream->frame_count || capacity < QOA_FRAME_SAMPLES ||
      stream->offset >= stream->size)
    return 0;
  QoaDesc desc;
  desc.channels = stream->channels;
  desc.sample_rate = stream->sample_rate;
  desc.samples = stream->samples;
  memcpy(desc.lms, stream->lms, sizeof(desc.lms));
  u32 n = 0;
  const u32 used = qoa_decode_frame(stream->data + stream->offset, stream->size - stream->offset, &desc, out, &n);
  if (!used) return 0;
  memcpy(stream->lms, desc.lms, sizeof(stream->lms));
  stream->offset += used;
  stream->frame_index += 1;
  return n;
}

b32 qoa_stream_seek_frame(QoaStream* stream, u32 frame) {
  if (!stream->data || frame >= stream->frame_count) return 0;
  const u64 offset = (u64)frame * stream->frame_bytes + 8;
  if (offset >= stream->size) return 0;
  stream->offset = (u32)offset;
  stream->frame_index = frame;
  memset(stream->lms, 0, sizeof(stream->lms));  // every frame carries its own LMS state
  return 1;
}

i16* qoa_decode_all(const u8* data, u32 size, Allocator* allocator, u32* samples, u32* channels, u32* sample_rate) {
  QoaDesc desc;
  if (!qoa_read_header(data, size, &desc)) return nullptr;
  const u64 frame_count = ((u64)desc.samples + QOA_FRAME_SAMPLES - 1) / QOA_FRAME_SAMPLES;
  const u64 capacity = frame_count * QOA_FRAME_SAMPLES;  // samples per channel
  const u64 bytes = capacity * desc.channels * sizeof(i16);
  // Refuse rather than trip an arena's out-of-memory assert on a forged sample count.
  if (allocator->remaining && allocator->remaining(allocator->context) < bytes + 16) return nullptr;
  i16* buffer = (i16*)allocator->alloc(allocator->context, bytes, 16, 1);
  if (!buffer) return nullptr;

  u64 decoded = 0;
  u32 offset = 8;
  // A frame writes up to 5,120 samples per channel: short frames earlier in the file must not
  // push a later one past the buffer sized from the header's count.
  while (decoded < desc.samples && capacity - decoded >= QOA_FRAME_SAMPLES && offset < size) {
    u32 n = 0;
    const u32 used = qoa_decode_frame(data + offset, size - offset, &desc, buffer + decoded * desc.channels, &n);
    if (!used) break;
    offset += used;
    decoded += n;
  }
  *samples = (u32)decoded;
  *channels = desc.channels;
  *sample_rate = desc.sample_rate;
  return buffer;
}
