// RIFF/WAVE chunk walk. Chunk positions are 64-bit so a huge declared size can neither wrap
// back to an earlier chunk nor pad to 0.
#include "codecs/wav.h"

#include <string.h>

#include "lib/bytes.h"
#include "os/os.h"


// Walks the RIFF chunks from byte 12, copying the fmt fields and pointing info->data into the
// caller's buffer, which must therefore outlive info. The walk ends at the first data chunk, so
// fmt has to come before it. Fields are stored as they are found, so a refused file can leave info
// partly filled.
b32 wav_parse(const u8* data, u32 size, WavInfo* info) {
  if (!data) size = 0;
  if (size <= 11) {
    QN_LOG_WARN("lib", "file too small for wav header: %", size);
    return 0;
  }
  if (memcmp(data, "RIFF", 4) != 0) {
    QN_LOG_WARN("lib", "invalid riff header");
    return 0;
  }
  if (memcmp(data + 8, "WAVE", 4) != 0) {
    QN_LOG_WARN("lib", "invalid wave header");
    return 0;
  }

  u32 fmt_seen = 0, data_seen = 0;
  u64 pos = 12;
  // At least one byte follows the chunk header here, so the subtraction for after cannot wrap.
  while (pos + 8 < size) {
    const u8* chunk = data + pos;
    const u64 payload_size = read_le32(chunk + 4);
    const u64 payload = pos + 8;
    const u64 after = size - payload;
    if (memcmp(chunk, "fmt ", 4) == 0) {
      if (payload_size < 16 || after < 16) {
        QN_LOG_WARN("lib", "format chunk too small");
        return 0;
      }
      const u8* f = data + payload;
      info->format_tag = read_le16(f + 0);
      info->channels = read_le16(f + 2);
      info->sample_rate = read_le32(f + 4);
      info->byte_rate = read_le32(f + 8);
      info->block_align = read_le16(f + 12);
      info->bits_per_sample = read_le16(f + 14);
      if (info->format_tag != 1) {
        QN_LOG_WARN("lib", "unsupported audio format: %", info->format_tag);
        return 0;
      }
      fmt_seen = 1;
    } else if (memcmp(chunk, "data", 4) == 0) {
      info->data = data + payload;
      // A truncated file keeps what is there: 1000 declared with 600 left gives 600.
      info->data_bytes = (u32)(payload_size < after ? payload_size : after);
      data_seen = 1;
      break;
    }
    // Payloads are padded to even length: 5 advances by 6.
    pos = payload + ((payload_size + 1) & ~(u64)1);
  }

  if (!fmt_seen || !data_seen) {
    QN_LOG_WARN("lib", "missing required chunks: fmt=%, data=%", fmt_seen, data_seen);
    return 0;
  }
  // Fewer than 8 bits or no channels would make the divisor below zero.
  if (info->channels == 0 || info->bits_per_sample < 8) {
    QN_LOG_WARN("lib", "wav: % channels, % bits per sample", info->channels, info->bits_per_sample);
    return 0;
  }
  info->frames = info->data_bytes / ((u32)(info->bits_per_sample / 8) * info->channels);
  info->valid = 1;
  return 1;
}
