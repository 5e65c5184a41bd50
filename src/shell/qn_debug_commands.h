// The engine's own debug commands (video, frame report, XR overrides), the recording flags and
// the list of running recordings that the frame feeds and ends around the present.
#pragma once

#include "engine/core/perf_stats.h"
#include "engine/core/qn_command_registry.h"
#include "engine/video/video_record.h"
#include "engine/xr/xr.h"
#include "base/base.h"

struct QnInputState;

#define QN_VIDEO_MAX_RECORDINGS 4u
#define QN_FRAME_BUDGET_MS 16.666666f

// The recorder calls the engine makes; tests put a recorder of their own in its place.
struct QnVideoBackend {
  VideoRecorder* (*begin)(const VideoRecordDesc* desc, AudioMixOutput* mix, u32 force_offline);
  void (*frame)(VideoRecorder* recorder, f32 dt);
  b32 (*save)(VideoRecorder* recorder, const char* path, f32 seconds);
  b32 (*stopped)(VideoRecorder* recorder);
  void (*end)(VideoRecorder* recorder);
};
// Null restores the video recorder.
void qn_video_set_backend(const QnVideoBackend* backend);

// ---- recording flags and recordings -------------------------------------------------------

// The first-frame start of --record-video / --record-video-ring (lane 0, with a GPU).
void qn_record_video_from_flags();
b32 qn_record_video_parse_flags(const char* path, VideoRecordDesc* out);
AudioMixOutput* qn_record_video_audio_source();
VideoRecorder* qn_video_record_begin(const VideoRecordDesc* desc, AudioMixOutput* mix);
void qn_video_record_end(VideoRecorder* recorder);
void qn_record_video_stop();
// The recording that --record-video or video_start runs (null when none).
VideoRecorder* qn_flag_recording();
u32 qn_video_active_count();

// What the frame and shutdown call.
void qn_video_set_gpu_frame_open(b32 open);
void qn_video_record_frames(f32 dt);  // every active recording takes this frame
void qn_video_end_queued();           // after the present
void qn_video_end_all_at_shutdown();  // WARNs for each one still running

// ---- commands --------------------------------------------------------------------------------

void qn_register_video_commands();
void qn_register_frame_report();
// Only with an XR context; the handlers get it as their user value.
void qn_register_xr_commands(XrContext* xr);

// The 1,024-frame time ring that frame_report reads; the frame pushes into it.
FrameTimeRing* qn_frame_time_ring();

void qn_cmd_video_start(QnCommandContext* ctx, u64 user);
void qn_cmd_video_stop(QnCommandContext* ctx, u64 user);
void qn_cmd_video_save(QnCommandContext* ctx, u64 user);
void qn_cmd_frame_report(QnCommandContext* ctx, u64 user);
void qn_cmd_xr_pose(QnCommandContext* ctx, u64 xr);
void qn_cmd_xr_button(QnCommandContext* ctx, u64 xr);
void qn_cmd_xr_eye(QnCommandContext* ctx, u64 xr);
void qn_cmd_xr_recenter(QnCommandContext* ctx, u64 xr);
void qn_cmd_xr_event(QnCommandContext* ctx, u64 xr);
// The mirror eye xr_eye chose: 1 left, 2 right, 3 both, 0 none.
u32 qn_xr_mirror_eye();

// The simulator's record of one frame from the engine's input state.
void qn_xr_sim_input_fill(const QnInputState* state, XrContext* xr, u32 window_width, u32 window_height,
                          XrSimInput* out);
