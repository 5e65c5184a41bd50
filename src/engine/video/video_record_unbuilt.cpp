// The video recorder as long as this build has none: recordings cannot start, and say so.
#include "engine/video/video_record.h"
#include "lib/log.h"

VideoRecorder* video_record_begin(const VideoRecordDesc*, AudioSystem*, u32) {
  QN_LOG_ERROR("video", "video_record: this build has no video recorder");
  return nullptr;
}
void video_record_frame(VideoRecorder*, f32) {}
b32 video_record_save(VideoRecorder*, const char*, f32) { return 0; }
b32 video_record_stopped(VideoRecorder*) { return 1; }
void video_record_end(VideoRecorder*) {}
