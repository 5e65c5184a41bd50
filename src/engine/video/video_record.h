// The video recorder: what the engine draws and the mixer plays, recorded into a fragmented MP4
// (H.264 and Opus), and a ring of the last seconds from which clips are saved. Main thread only.
#pragma once

#include "base/base.h"

struct VideoRecorder;
struct AudioSystem;
struct AudioMixOutput;

enum VideoRecordMode : u32 {
  VIDEO_RECORD_REALTIME = 0,
  VIDEO_RECORD_OFFLINE = 1,
};

struct VideoRecordDesc {
  const char* path;   // null for a ring only
  f32 ring_seconds;   // 0 or less keeps no ring
  u32 width;          // 0 takes the swapchain size
  u32 height;
  u32 fps;            // 0 means 60
  u32 kbps;           // 0 lets the encoder derive it
  AudioSystem* audio; // the mix to record, or null (then the mix passed to begin)
  u32 audio_codec;    // VideoAudioCodec: 0 auto (Opus), 1 AAC, 2 Opus
  u32 mode;           // VideoRecordMode
};

// The recorder, or null with the reason logged. mix is recorded when the desc names no
// AudioSystem; force_offline makes the recording offline (a fixed time step).
VideoRecorder* video_record_begin(const VideoRecordDesc* desc, AudioMixOutput* mix, u32 force_offline);
// Once per frame after the frame's rendering, before gpu_end_frame.
void video_record_frame(VideoRecorder* recorder, f32 dt);
// Writes the last seconds of the ring to path later; 1 when a save job was made.
b32 video_record_save(VideoRecorder* recorder, const char* path, f32 seconds);
b32 video_record_stopped(VideoRecorder* recorder);
void video_record_end(VideoRecorder* recorder);
