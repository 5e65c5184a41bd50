// The recorder's records shared by the recorder, the file writer and the save thread.
#pragma once

#include "engine/audio/audio.h"
#include "engine/gpu/gpu_video.h"
#include "engine/video/video_audio.h"
#include "engine/video/video_mp4.h"
#include "engine/video/video_record.h"
#include "lib/allocator_tlsf.h"
#include "os/os.h"

// One GOP: from a keyframe to the frame before the next keyframe.
struct VideoRecordGop {
  i32 refs;  // atomic: the writer queue, the ring, each save job
  u64 first_frame;
  u64 end_frame;
  u8* video;  // length-prefixed NAL units
  u32 video_used;
  u32 video_capacity;
  Mp4Sample* samples;
  u64* sample_frames;
  u32 sample_count;
  u32 sample_capacity;
  u8* audio;
  u32 audio_bytes;
  Mp4Sample* audio_samples;
  u32 audio_count;
  u64 first_packet;
  VideoRecordGop* next_live;
};

// The live file's writer thread ("video-record-writer").
struct VideoWriter {
  OsThread* thread;
  OsMutex* mutex;
  OsCondVar* cond;
  Mp4File file;
  const char* path;
  Allocator* allocator;  // the recorder's (main thread only)
  VideoRecordGop** queue;
  u32 queue_count;
  u32 queue_capacity;
  u32 consumed;
  u32 quit;
  u32 failed;         // atomic
  u64 bytes_written;  // atomic
  const u8* init;
  u32 init_size;
  u32 init_written;
  u32 sequence;
  u32 samples_per_packet;
  i16 roll;
  Arena* arena;
  Allocator arena_alloc;
  Mp4Buffer scratch;
};

#define VIDEO_MAX_PARAM_SET 256u

struct VideoRecorder {
  TlsfHeap* heap;
  Allocator alloc;
  VideoRecordDesc desc;
  char* path;
  u32 offline;
  GpuVideoEncoder encoder;
  const char* backend_name;
  u32 width, height, kbps, fps;
  u32 gop_length;
  // capture state
  u32 captured;
  f64 clock;
  u64 last_index;
  u64 keyframe_group;
  // parameter sets and the init segment
  u32 params_captured;
  u8 sps[VIDEO_MAX_PARAM_SET];
  u32 sps_size;
  u8 pps[VIDEO_MAX_PARAM_SET];
  u32 pps_size;
  Mp4Buffer init;
  VideoRecordGop* open;
  u64 last_encoded;
  u32 encoded_any;
  VideoRecordGop* live;  // every GOP not yet freed
  VideoRecordGop** ring;  // oldest first, one reference each
  u32 ring_count;
  u32 ring_capacity;
  struct VideoSaveJob* jobs;  // newest first
  struct VideoSaveThread* saver;
  VideoWriter* writer;
  u32 stopped;
  u64 frames_encoded;
  u64 frames_dropped;
  u64 bytes_written;
  f32 gpu_ms;
  // audio
  AudioMixOutput* mix;
  u32 tap;
  u32 paced;
  VideoAudioEncoder* audio;
  VideoAudioConfig audio_config;
  u64 frames_fed;
  u32 audio_arrived;
  u64 packets_collected;
  u64 first_unassigned;
  VideoPacketList packets;
  VideoRecordGop** waiting;
  u32 waiting_count;
  u32 waiting_capacity;
  u32 audio_ended;
  u64 packets_written;
};

// Starts the writer on an open file; null when the thread cannot start.
VideoWriter* video_writer_start(Allocator* allocator, OsAppendFile* file, const char* path);
// The init segment, before the first GOP is queued.
void video_writer_set_init(VideoWriter* w, const u8* init, u32 size, u32 samples_per_packet, i16 roll);
// Queues a finished GOP (the writer drops its reference when written).
void video_writer_push(VideoWriter* w, VideoRecordGop* gop);
b32 video_writer_failed(VideoWriter* w);
// Writes what is queued, ends the thread, closes the file; returns the bytes written.
u64 video_writer_stop(VideoWriter* w);

// How one GOP goes into a fragment: the whole GOP for the live file; for a clip, the audio
// pre-roll in its first fragment and the cut and trailing packet in its last.
struct VideoFragmentAudio {
  u32 samples_per_packet;
  i16 roll;
  u64 start_offset;  // samples
  const u8* preroll;
  u32 preroll_bytes;
  u32 preroll_count;
  const Mp4Sample* preroll_samples;
  u32 cut;  // 1: only the first video_samples / audio_packets are written
  u32 video_samples;
  u32 video_bytes;
  u32 audio_packets;
  u32 audio_bytes;
  const u8* trailing;
  u32 trailing_size;
};

// One GOP as a fragment, with video times from the clip's first frame. samples is room for the
// audio sample table when pre-roll or a trailing packet joins the GOP's own (count + 5 entries).
b32 video_write_gop(Mp4File* file, Mp4Buffer* scratch, u32 sequence, const VideoRecordGop* gop, u64 first_frame,
                    const VideoFragmentAudio* audio, Mp4Sample* samples);

// ---- the ring and clip saving ------------------------------------------------------------------

b32 video_saver_start(VideoRecorder* r);
// A finished GOP for the collecting save jobs and the ring.
void video_ring_offer(VideoRecorder* r, VideoRecordGop* gop);
// Submits complete jobs and frees finished ones (every frame).
void video_saves_reap(VideoRecorder* r);
// At the end: every job is written with what it has, the thread stops, the ring lets go.
void video_saves_end(VideoRecorder* r);
void video_record_gop_release(VideoRecordGop* gop);
