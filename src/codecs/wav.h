// RIFF/WAVE files held in memory: integer PCM only, described in place without copying.
#pragma once

#include "base/base.h"

struct WavInfo {
  u16 format_tag;
  u16 channels;
  u32 sample_rate;
  u32 byte_rate;
  u16 block_align;
  u16 bits_per_sample;
  const u8* data;  // first byte of the data chunk's payload, inside the caller's buffer
  u32 data_bytes;  // declared size cut to the bytes present
  u32 frames;
  u32 valid;       // 1 after a successful parse; the caller clears the record first
};

// 1 on success (and valid = 1); failures log one WARN line in category "lib".
b32 wav_parse(const u8* data, u32 size, WavInfo* info);
