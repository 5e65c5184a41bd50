// The video recorder as the engine shell calls it.
#pragma once

#include "base/base.h"

struct VideoRecorder;
struct AudioSystem;

struct VideoRecordDesc {
  const char* output_path;  // null for a ring only
  f32 ring_seconds;         // 0 for none
  u32 width;                // 0 means the swapchain size
  u32 height;
  u32 fps;                  // 0 means 60
  AudioSystem* audio_source;
  u32 offline;
};

// The recorder, or null with the reason logged.
VideoRecorder* video_record_begin(const VideoRecordDesc* desc, AudioSystem* audio, u32 offline);
void video_record_frame(VideoRecorder* recorder, f32 dt);
b32 video_record_save(VideoRecorder* recorder, const char* path, f32 seconds);
b32 video_record_stopped(VideoRecorder* recorder);
void video_record_end(VideoRecorder* recorder);
