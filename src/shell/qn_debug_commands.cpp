// The engine's debug commands and the recording flags. Recordings: one flag recording (started
// by --record-video / --record-video-ring or video_start), up to four active in all, and those
// whose end was asked while the GPU frame was open, ended after the present.
#include "shell/qn_debug_commands.h"

#include <string.h>

#include "engine/core/input.h"
#include "shell/qn_engine.h"
#include "lib/format.h"
#include "lib/log.h"
#include "lib/memory.h"
#include "lib/string_builder.h"
#include "lib/thread_context.h"
#include "os/os.h"

// Default backend, filled in QnVideoBackend's field order. The recording code below reaches a
// recorder only through the copy in g_rec.backend, which starts as this table and returns to it
// when qn_video_set_backend gets null.
static const QnVideoBackend k_recorder = {video_record_begin, video_record_frame, video_record_save,
                                          video_record_stopped, video_record_end};

// Main-thread state with no lock. A recorder sits in active while it receives frames; ending it
// takes it out of there and either ends it at once or parks it in to_end until
// qn_video_end_queued.
struct QnRecordings {
  QnVideoBackend backend;
  // Also present in active while it runs. It must be cleared whenever that recorder is ended,
  // since the video commands use it to decide whether something is recording.
  VideoRecorder* flag_recording;
  u32 started;
  u32 failed;
  // Packed: the first active_count entries are live, in no fixed order, because removal moves the
  // last one into the gap.
  VideoRecorder* active[QN_VIDEO_MAX_RECORDINGS];
  u32 active_count;
  VideoRecorder* to_end[QN_VIDEO_MAX_RECORDINGS];
  u32 to_end_count;
  // While set, qn_video_record_end queues recorders instead of ending them.
  u32 gpu_frame_open;
};

static QnRecordings g_rec = {k_recorder, nullptr, 0, 0, {}, 0, {}, 0, 0};
static FrameTimeRing g_frame_ring;
// Index into k_eyes in qn_cmd_xr_eye: 0 none, 1 left, 2 right, 3 both.
static u32 g_xr_eye;

// The table is copied, so the caller's struct need not outlive the call. Swap only while no
// recorder is active or queued: running recorders are handed to whichever backend is current, not
// the one that began them.
void qn_video_set_backend(const QnVideoBackend* backend) { g_rec.backend = backend ? *backend : k_recorder; }
FrameTimeRing* qn_frame_time_ring() { return &g_frame_ring; }
VideoRecorder* qn_flag_recording() { return g_rec.flag_recording; }
u32 qn_video_active_count() { return g_rec.active_count; }
u32 qn_xr_mirror_eye() { return g_xr_eye; }

// ---- flags -----------------------------------------------------------------------------------

static b32 is_digit(char c) { return c >= '0' && c <= '9'; }

// One or more digits at *p whose value fits 32 bits.
static b32 take_u32(const char** p, u32* out) {
  const char* s = *p;
  if (!is_digit(*s)) return 0;
  u64 v = 0;
  for (; is_digit(*s); s++) {
    // The range check runs after every digit, so v is at most 4294967295 beforehand and v * 10 + 9
    // cannot wrap 64 bits. On failure *p and *out stay untouched.
    v = v * 10 + (u64)(*s - '0');
    if (v > 0xFFFFFFFFull) return 0;
  }
  *p = s;
  *out = (u32)v;
  return 1;
}

// Takes "1920x1080" or "1920X1080" and nothing after it. "1920x" fails for want of digits,
// "1920x1080p" for the trailing letter, "0x720" for the zero width. The outputs may already be
// written when it returns 0.
static b32 parse_size(const char* text, u32* w, u32* h) {
  const char* p = text;
  if (!take_u32(&p, w)) return 0;
  if (*p != 'x' && *p != 'X') return 0;
  p++;
  if (!take_u32(&p, h) || *p) return 0;
  return *w != 0 && *h != 0;
}

// The whole text must be the number: "60" passes, while "60fps", "0" and "241" fail.
static b32 parse_fps(const char* text, u32* fps) {
  const char* p = text;
  return take_u32(&p, fps) && !*p && *fps >= 1 && *fps <= 240;
}

// A plain decimal number ("5", "2.5"), as the seconds of a ring or a save.
static b32 parse_seconds(const char* text, u32 len, f32* out) {
  // digits counts both sides of the point, so "5." and ".5" pass but "." alone does not. Signs,
  // exponents and spaces stop the scan early and fail the i != len test.
  u32 i = 0, digits = 0;
  while (i < len && is_digit(text[i])) i++, digits++;
  if (i < len && text[i] == '.') {
    i++;
    while (i < len && is_digit(text[i])) i++, digits++;
  }
  if (!digits || i != len) return 0;
  f64 v = parse_f64(text, len);
  // Written as a negated comparison so that a NaN is refused along with zero.
  if (!(v > 0.0) || v > 1e9) return 0;
  *out = (f32)v;
  return 1;
}

// Starts from VideoRecordDesc's defaults and overrides only what the flags give. A flag present
// without a value is an error, not a default. out keeps the path pointer without copying the text,
// so it must stay valid while the description is in use; after a failure out may be partly filled.
b32 qn_record_video_parse_flags(const char* path, VideoRecordDesc* out) {
  *out = VideoRecordDesc{};
  out->path = path;
  if (qn_has_flag("--record-video-size")) {
    const char* v = qn_flag_value("--record-video-size");
    if (!v || !parse_size(v, &out->width, &out->height)) {
      QN_LOG_ERROR("shell", "--record-video-size wants <w>x<h>, got '%'", v ? v : "");
      return 0;
    }
  }
  if (qn_has_flag("--record-video-fps")) {
    const char* v = qn_flag_value("--record-video-fps");
    if (!v || !parse_fps(v, &out->fps)) {
      QN_LOG_ERROR("shell", "--record-video-fps wants 1..240, got '%'", v ? v : "");
      return 0;
    }
  }
  if (qn_has_flag("--record-video-ring")) {
    const char* v = qn_flag_value("--record-video-ring");
    if (!v || !parse_seconds(v, (u32)strlen(v), &out->ring_seconds)) {
      QN_LOG_ERROR("shell", "--record-video-ring wants seconds > 0, got '%'", v ? v : "");
      return 0;
    }
  }
  return 1;
}

// Null means picture only. The opt-out flag is tested first so that a deliberate silent recording
// does not log the missing-audio notice.
AudioMixOutput* qn_record_video_audio_source() {
  if (qn_has_flag("--record-video-no-audio")) return nullptr;
  AudioMixOutput* audio = (AudioMixOutput*)qn_system_find("AudioMixOutput");
  if (!audio) QN_LOG_INFO("shell", "video_record: the app made no AudioSystem; recording the picture only");
  return audio;
}

// ---- recordings ------------------------------------------------------------------------------

VideoRecorder* qn_video_record_begin(const VideoRecordDesc* desc, AudioMixOutput* mix) {
  if (!qn_has_gpu()) {
    QN_LOG_ERROR("shell", "video_record_begin: no gpu device (--no-gpu); nothing is rendered to record");
    return nullptr;
  }
  if (g_rec.active_count >= QN_VIDEO_MAX_RECORDINGS) {
    QN_LOG_ERROR("shell", "video_record_begin: the engine records at most % videos at once",
                 QN_VIDEO_MAX_RECORDINGS);
    return nullptr;
  }
  // The third argument tells the backend whether the engine runs on a fixed time step. A slot is
  // taken only on success, so a failed begin leaves the list as it was.
  VideoRecorder* r = g_rec.backend.begin(desc, mix, qn_fixed_dt() > 0.0f);
  if (r) g_rec.active[g_rec.active_count++] = r;
  return r;
}

// Null is ignored. A recorder absent from active is still ended.
void qn_video_record_end(VideoRecorder* recorder) {
  if (!recorder) return;
  if (!is_main_thread()) {
    QN_LOG_ERROR("shell", "video_record_end: main lane only");
    return;
  }
  for (u32 i = 0; i < g_rec.active_count; i++) {
    if (g_rec.active[i] != recorder) continue;
    // The last entry fills the gap: ending A in [A, B, C] leaves [C, B]. From here
    // qn_video_record_frames no longer feeds the recorder, even if its end is queued.
    g_rec.active[i] = g_rec.active[--g_rec.active_count];
    break;
  }
  if (g_rec.gpu_frame_open && g_rec.to_end_count < QN_VIDEO_MAX_RECORDINGS) {
    g_rec.to_end[g_rec.to_end_count++] = recorder;
    return;
  }
  g_rec.backend.end(recorder);
}

void qn_record_video_stop() {
  VideoRecorder* r = g_rec.flag_recording;
  if (!r) return;
  // Asked before the end below, after which the recorder must not be used. A recorder that had
  // already stopped by itself makes the process exit with 1, but only if it was requested with
  // --record-video.
  if (g_rec.backend.stopped(r) && qn_has_flag("--record-video")) {
    g_rec.failed = 1;
    qn_set_exit_code(1);
  }
  qn_video_record_end(r);
  g_rec.flag_recording = nullptr;
}

// --record-video takes precedence, and the parse then still reads --record-video-ring, so the two
// combine into a recording with both path and ring. The ring flag alone records with a null path.
// With neither, nothing starts and that is no error; any failure sets exit code 1 and requests
// quit.
void qn_record_video_from_flags() {
  g_rec.started = 1;
  VideoRecordDesc desc;
  b32 ok;
  if (qn_has_flag("--record-video")) {
    const char* path = qn_flag_value("--record-video");
    if (!path) {
      QN_LOG_ERROR("shell", "--record-video wants an output path (out.mp4)");
      // desc stays unfilled on this branch; ok = 0 keeps it from being read.
      ok = 0;
    } else {
      ok = qn_record_video_parse_flags(path, &desc);
    }
  } else if (qn_flag_value("--record-video-ring")) {
    ok = qn_record_video_parse_flags(nullptr, &desc);
  } else {
    return;
  }
  if (ok) {
    g_rec.flag_recording = qn_video_record_begin(&desc, qn_record_video_audio_source());
    ok = g_rec.flag_recording != nullptr;
  }
  if (!ok) {
    g_rec.failed = 1;
    QN_LOG_ERROR("shell", "video recording could not start (reason above); exiting");
    qn_set_exit_code(1);
    qn_request_quit();
  }
}

void qn_video_set_gpu_frame_open(b32 open) { g_rec.gpu_frame_open = open ? 1 : 0; }

void qn_video_record_frames(f32 dt) {
  for (u32 i = 0; i < g_rec.active_count; i++) g_rec.backend.frame(g_rec.active[i], dt);
}

// Call after the GPU frame has closed. It calls the backend directly, because qn_video_record_end
// would queue the recorder again if the frame were still marked open.
void qn_video_end_queued() {
  for (u32 i = 0; i < g_rec.to_end_count; i++) g_rec.backend.end(g_rec.to_end[i]);
  g_rec.to_end_count = 0;
}

// Main thread only: the loop finishes because qn_video_record_end takes one entry out of active
// each time, and off the main thread it returns without doing so.
void qn_video_end_all_at_shutdown() {
  while (g_rec.active_count) {
    VideoRecorder* r = g_rec.active[g_rec.active_count - 1];
    QN_LOG_WARN("shell", "video_record: a recording was still running at shutdown; ending it");
    // Cleared first so that no pointer to the ended recorder is left behind.
    if (r == g_rec.flag_recording) g_rec.flag_recording = nullptr;
    qn_video_record_end(r);
  }
  // Picks up ends queued earlier, and those from the loop if the GPU frame was still marked open.
  qn_video_end_queued();
}

// ---- video commands --------------------------------------------------------------------------

void qn_cmd_video_start(QnCommandContext* ctx, u64) {
  // The flag recording and a command recording share one slot, so a recording started by flags
  // also blocks this command until video_stop.
  if (g_rec.flag_recording) {
    qn_command_set_result(ctx, "video_start: a recording is already running (video_stop first)");
    QN_LOG_ERROR("shell", "command: video_start while recording; ignored");
    return;
  }
  if (!ctx->args[0]) {
    qn_command_set_result(ctx, "video_start wants a path");
    QN_LOG_ERROR("shell", "command: video_start wants a path");
    return;
  }
  VideoRecordDesc desc;
  // The --record-video-* flags of the command line apply here too; only the path comes from the
  // command.
  if (!qn_record_video_parse_flags(ctx->args, &desc)) {
    qn_command_set_result(ctx, "video_start: bad --record-video-* flags");
    return;
  }
  VideoRecorder* r = qn_video_record_begin(&desc, qn_record_video_audio_source());
  if (!r) {
    qn_command_set_result(ctx, "video_start: no encoder opened (see log)");
    return;
  }
  g_rec.flag_recording = r;
  QN_LOG_INFO("shell", "command: video_start %", ctx->args);
}

void qn_cmd_video_stop(QnCommandContext* ctx, u64) {
  if (!g_rec.flag_recording) {
    qn_command_set_result(ctx, "video_stop: nothing is recording");
    QN_LOG_ERROR("shell", "command: video_stop with no recording");
    return;
  }
  qn_record_video_stop();
  QN_LOG_INFO("shell", "command: video_stop");
}

void qn_cmd_video_save(QnCommandContext* ctx, u64) {
  const char* args = ctx->args;
  // Splitting at the last colon lets the path contain colons: "C:/a.mp4:5" gives "C:/a.mp4" and 5
  // seconds.
  const char* colon = cstr_find_last(args, ':');
  f32 seconds = 0.0f;
  u32 len = (u32)strlen(args);
  // A colon in first place means an empty path. For "out.mp4:10" the length is 10 and the colon is
  // at 7, which leaves 10 - 7 - 1 = 2 characters of seconds.
  if (!colon || colon == args || !parse_seconds(colon + 1, (u32)(args + len - colon - 1), &seconds)) {
    qn_command_set_result(ctx, "video_save wants <path>:<seconds>");
    QN_LOG_ERROR("shell", "command: video_save wants <path>:<seconds>, got '%'", args);
    return;
  }
  if (!g_rec.flag_recording) {
    qn_command_set_result(ctx, "video_save: nothing is recording");
    QN_LOG_ERROR("shell", "command: video_save with no recording (--record-video-ring <s> keeps one)");
    return;
  }
  Arena* scratch = tctx_scratch_for(nullptr);
  TempScope temp = temp_begin(scratch);
  u32 path_len = (u32)(colon - args);
  // The path needs its own terminator, and args must stay whole, so it is copied with one extra
  // byte. The copy lives only until temp_end.
  char* path = (char*)arena_push(scratch, path_len + 1, 1, 0);
  memcpy(path, args, path_len);
  path[path_len] = 0;
  u64 t0 = os_now_ns();
  b32 ok = g_rec.backend.save(g_rec.flag_recording, path, seconds);
  u64 ms = os_elapsed_ns(os_now_ns(), t0) / 1000000ull;
  if (ok)
    QN_LOG_INFO("shell", "command: video_save % (last % s) queued in % ms", (const char*)path, (f64)seconds, ms);
  else
    qn_command_set_result(ctx, "video_save failed (see log)");
  temp_end(temp);
}

// ---- frame report ----------------------------------------------------------------------------

void qn_cmd_frame_report(QnCommandContext* ctx, u64) {
  // Without an argument the count passed to the statistics stays 0.
  u32 count = 0;
  if (ctx->args[0]) {
    const char* p = ctx->args;
    if (!take_u32(&p, &count) || *p) {
      qn_command_set_result(ctx, "frame_report: expected a frame count");
      return;
    }
  }
  FrameTimeStats s;
  frame_time_ring_stats(&s, &g_frame_ring, count, QN_FRAME_BUDGET_MS);
  QN_LOG_INFO("shell",
              "frame_report: frames % qn_frame_avg % p50 % p99 % max % ms budget % over % gpu % ms interval % ms "
              "slept %",
              s.frames_used, (f64)s.avg_ms, (f64)s.median_ms, (f64)s.p99_ms, (f64)s.max_ms, (f64)QN_FRAME_BUDGET_MS,
              s.over_budget, (f64)s.avg_gpu_ms, (f64)s.avg_interval_ms, qn_pace_slept_frames());
}

// ---- XR commands -----------------------------------------------------------------------------

// Fails the command with its text unchanged.
static void fail_plain(QnCommandContext* ctx) {
  // A command may run without a result to fill in.
  if (ctx->result) ctx->result->ok = 0;
}

static const char* const k_replay_holds = "a replay holds the head and hands";

void qn_cmd_xr_pose(QnCommandContext* ctx, u64 user) {
  // Registration packs the XrContext pointer into the user word; the XR handlers that need it cast
  // it back.
  XrContext* xr = (XrContext*)user;
  // Checked before the argument is parsed, so even "tracked" is refused during a replay.
  if (xr_input_replay_active(xr)) {
    qn_command_set_result(ctx, k_replay_holds);
    return;
  }
  if (strcmp(ctx->args, "tracked") == 0) {
    // A null pose drops the debug pose.
    xr_debug_set_pose(xr, nullptr);
    return;
  }
  XrDebugPose pose;
  if (!xr_parse_pose(ctx->args, (u32)strlen(ctx->args), &pose)) {
    QN_LOG_WARN("shell", "xr_pose: expected x,y,z[,yaw[,pitch]] or tracked, got '%'", ctx->args);
    fail_plain(ctx);
    return;
  }
  xr_debug_set_pose(xr, &pose);
}

void qn_cmd_xr_button(QnCommandContext* ctx, u64 user) {
  XrContext* xr = (XrContext*)user;
  if (xr_input_replay_active(xr)) {
    qn_command_set_result(ctx, k_replay_holds);
    return;
  }
  const char* a = ctx->args;
  if (strcmp(a, "clear") == 0) {
    xr_debug_clear_buttons(xr);
    return;
  }
  const char* c1 = strchr(a, ':');
  const char* c2 = c1 ? strchr(c1 + 1, ':') : nullptr;
  // Values that cannot be valid: 2 is no hand and 0 is no button, so anything left unparsed fails
  // the single check below.
  u32 hand = 2, bit = 0;
  b32 down = 0, state_ok = 0;
  if (c2) {
    if (span_equals(a, (u32)(c1 - a), "left", 4)) hand = 0;
    else if (span_equals(a, (u32)(c1 - a), "right", 5)) hand = 1;
    // For "left:trigger:down" the colons are at 4 and 12, so the name is 12 - 4 - 1 = 7 characters
    // long.
    bit = xr_button_from_name(c1 + 1, (u32)(c2 - c1 - 1));
    // state_ok is separate from down because "up" and unreadable text both leave down at 0.
    if (strcmp(c2 + 1, "down") == 0) down = 1, state_ok = 1;
    else if (strcmp(c2 + 1, "up") == 0) state_ok = 1;
  }
  if (hand > 1 || !bit || !state_ok) {
    QN_LOG_WARN("shell", "xr_button: expected <left|right>:<button>:<down|up> or clear, got '%'", a);
    fail_plain(ctx);
    return;
  }
  xr_debug_set_buttons(xr, hand, bit, down);
}

void qn_cmd_xr_eye(QnCommandContext* ctx, u64) {
  static const char* const k_eyes[4] = {"none", "left", "right", "both"};
  for (u32 i = 0; i < 4; i++) {
    if (strcmp(ctx->args, k_eyes[i]) == 0) {
      // The position in k_eyes is the stored value, so reordering the names changes what
      // qn_xr_mirror_eye returns. An unknown name leaves the previous choice in place.
      g_xr_eye = i;
      return;
    }
  }
  QN_LOG_WARN("shell", "xr_eye: expected left, right, both or none, got '%'", ctx->args);
  fail_plain(ctx);
}

void qn_cmd_xr_recenter(QnCommandContext* ctx, u64 user) {
  if (xr_recenter_space((XrContext*)user)) return;
  QN_LOG_WARN("shell", "xr_recenter: the head is not tracked; nothing moved");
  fail_plain(ctx);
}

void qn_cmd_xr_event(QnCommandContext* ctx, u64 user) {
  for (u32 i = 0; i < XR_EVENT_COUNT; i++) {
    if (strcmp(ctx->args, xr_event_name(i)) != 0) continue;
    // A matching name ends the search even when the event cannot be raised, so the unknown-event
    // text is used only for names that match nothing.
    if (!xr_debug_inject_event((XrContext*)user, i))
      qn_command_set_result(ctx, "this runtime cannot raise that event now");
    return;
  }
  qn_command_set_result(ctx,
                        "unknown event: headset_off, headset_on, focus_lost, focus_gained, runtime_recenter, "
                        "profile_changed, loss_pending, instance_loss, runtime_exit");
}

// ---- registration ----------------------------------------------------------------------------

void qn_register_video_commands() {
  qn_command_register("video_start", qn_cmd_video_start, 0);
  qn_command_register("video_stop", qn_cmd_video_stop, 0);
  qn_command_register("video_save", qn_cmd_video_save, 0);
}

void qn_register_frame_report() { qn_command_register("frame_report", qn_cmd_frame_report, 0); }

// The commands keep the raw pointer, so xr must stay valid for as long as they can run.
void qn_register_xr_commands(XrContext* xr) {
  qn_command_register("xr_pose", qn_cmd_xr_pose, (u64)xr);
  qn_command_register("xr_button", qn_cmd_xr_button, (u64)xr);
  qn_command_register("xr_eye", qn_cmd_xr_eye, (u64)xr);
  qn_command_register("xr_recenter", qn_cmd_xr_recenter, (u64)xr);
  qn_command_register("xr_event", qn_cmd_xr_event, (u64)xr);
}

// ---- the simulator's input ---------------------------------------------------------------------

static f32 held(const QnInputState* s, u32 key) { return s->keys[key].down ? 1.0f : 0.0f; }

// Shift decides what the input drives: with it, keys and mouse give movement and look; without it,
// trigger, grip and scroll. The unused group stays at its XrSimInput defaults, so holding the
// right button never looks and grips at once.
void qn_xr_sim_input_fill(const QnInputState* s, XrContext* xr, u32 window_width, u32 window_height,
                          XrSimInput* out) {
  *out = XrSimInput{};
  b32 shift = s->keys[QN_KEY_LEFT_SHIFT].down || s->keys[QN_KEY_RIGHT_SHIFT].down;
  if (shift) {
    // Each axis is a difference of two keys: D alone gives 1, A alone -1, both together 0.
    out->move_x = held(s, QN_KEY_D) - held(s, QN_KEY_A);
    out->move_y = held(s, QN_KEY_E) - held(s, QN_KEY_Q);
    out->move_z = held(s, QN_KEY_S) - held(s, QN_KEY_W);
    if (s->keys[QN_KEY_MOUSE_RIGHT].down) {
      // Pointer motion is negated and scaled: 100 units to the right give a yaw of -0.45.
      out->look_yaw = s->pointer_dx * -0.0045f;
      out->look_pitch = s->pointer_dy * -0.0045f;
    }
  } else {
    out->trigger = held(s, QN_KEY_MOUSE_LEFT);
    out->grip = held(s, QN_KEY_MOUSE_RIGHT);
    out->scroll = s->scroll_y * 0.05f;
  }
  // Zeroed so that the pointer has defined coordinates if the mapping writes none; pointer_in_view
  // tells whether the point fell inside the view.
  f32 view[2] = {};
  out->pointer_in_view =
      xr_mirror_point_to_view(xr, window_width, window_height, s->pointer_x, s->pointer_y, view) ? 1u : 0u;
  out->pointer_x = view[0];
  out->pointer_y = view[1];
}
