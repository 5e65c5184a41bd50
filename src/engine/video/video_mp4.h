// Fragmented MP4: the init segment (ftyp, moov with empty sample tables and mvex) and one movie
// fragment (moof + mdat) per GOP. Track 1 is H.264 video, track 2 (optional) AAC-LC or Opus.
// All integers in boxes are big-endian.
#pragma once

#include "base/base.h"
#include "lib/memory.h"

struct OsAppendFile;

enum Mp4AudioCodec : u32 {
  MP4_AUDIO_AAC = 1,
  MP4_AUDIO_OPUS = 2,
};

// A growable byte buffer for boxes. It grows to the smallest doubling of its capacity (from 8) that
// fits, never past maximum (0: no maximum); a failed growth makes the buffer failed for good.
struct Mp4Buffer {
  u8* bytes;
  u32 length;
  u32 capacity;
  u32 maximum;
  Allocator* allocator;
  u32 failed;
};

// What an init segment needs to know about its tracks.
struct Mp4TrackParams {
  u32 width;
  u32 height;
  u32 video_timescale;  // fps x 1000
  const u8* sps;        // without start code, NAL header byte included
  u32 sps_size;
  const u8* pps;
  u32 pps_size;
  u32 has_audio;
  u32 audio_codec;  // Mp4AudioCodec
  u32 sample_rate;  // also the audio timescale
  u32 channels;
  u32 bitrate;
  u8 asc[4];  // AAC AudioSpecificConfig
  u32 asc_length;
  u32 encoder_delay;  // samples: the edit list's media time and Opus's pre-skip
};

struct Mp4Sample {
  u32 size;
  u32 duration;
  u32 keyframe;
};

// One track's run inside a fragment. The payload is up to three pieces written in order (video:
// one; audio: pre-roll packets, the GOP's packets, a trailing packet); sizes may stay 0.
struct Mp4Run {
  u64 base_decode_time;
  const Mp4Sample* samples;
  u32 count;
  i16 roll_distance;  // negative only for Opus audio
  const u8* parts[3];
  u64 part_sizes[3];
};

void mp4_buffer_init(Mp4Buffer* buffer, Allocator* allocator, u32 maximum);
void mp4_buffer_free(Mp4Buffer* buffer);
// Makes room for n more bytes; 0 when the buffer failed.
b32 mp4_buffer_reserve(Mp4Buffer* buffer, u32 n);

// Appends the init segment to out.
void mp4_write_init(Mp4Buffer* out, const Mp4TrackParams* params);
// Appends the moof and the mdat header of one fragment to out (the payload follows it in the file).
// audio may be null or hold no samples. Returns the payload's byte count.
u64 mp4_write_fragment_header(Mp4Buffer* out, u32 sequence, const Mp4Run* video, const Mp4Run* audio);

// A file that holds whole fragments only: a failed write cuts it back to the end of the last
// whole piece, so what is on disk stays playable.
struct Mp4File {
  OsAppendFile* file;
  u64 whole_end;  // bytes of whole pieces written so far
  u32 failed;
};

// Writes the pieces one after the other as one whole piece; 0 (and the file cut back) on failure.
b32 mp4_file_write(Mp4File* file, const u8* const* parts, const u64* sizes, u32 count);
// One fragment: header from the buffer (reset first), then the runs' payload pieces.
b32 mp4_file_write_fragment(Mp4File* file, Mp4Buffer* scratch, u32 sequence, const Mp4Run* video,
                            const Mp4Run* audio);
