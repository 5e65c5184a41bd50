// Wide scopes (one function on every lane thread), work claims over a shared cursor, and the
// lane watchdog that reports barrier waits that never end.
#pragma once

#include "base/base.h"
#include "lib/thread_context.h"

typedef void (*LaneScopeFn)(u64 user);

// One per process, zeroed, shared by all lane threads.
struct alignas(64) LaneRuntime {
  LaneBarrier wide_barrier;
  alignas(64) i32 publication;
  alignas(64) i32 serving_sleepers;
  alignas(64) LaneScopeFn fn;
  u64 user;
};

struct LaneClaim {
  u64* cursor;  // pass in the high 32 bits, next index in the low 32 bits
  i32 pass;     // never 0
  u32 total;
  u32 chunk;
};

void lane_scope_run(LaneScopeFn fn, u64 user);
[[noreturn]] void lane_serve_wide_scopes();
void lane_wide_reset_temp_arenas();

LaneClaim* lane_claim_begin(LaneClaim* out, u64* cursor, i32 pass, u32 total, u32 chunk);
bool lane_claim_next(LaneClaim* claim, u32 range[2]);

// The width of a frame. A frame whose work is too small to pay for waking the other lanes runs
// narrow: lane 0 runs it alone, in a scope of one lane with a barrier of its own, while the other
// lanes sit it out asleep; every other frame runs wide, on every lane. The frame's results do not
// depend on the lane count, so the width changes only its time and the processor time it costs.
// Each width's lane-0 time is smoothed; a frame runs wide while wide frames take at most
// three quarters of a narrow frame's time, and now and then one frame of the other width keeps
// that width's figure current: LANE_FRAME_PROBE frames after the last probe, twice as long after
// each probe that left the choice as it was (up to LANE_FRAME_PROBE_MAX), since on a busy machine
// a wide probe among narrow frames costs several of them.
//
// Lane 0 plans each frame's width a frame ahead, at the start of the frame before it. With `park`
// set (the host's frame loop lets it), the other lanes learn at the end of a frame that the next
// one is narrow and wait in lane_frame_end until lane 0 plans a wide frame again; meanwhile lane 0
// passes the frame barriers alone (they count the parked lanes as absent), so a run of narrow
// frames wakes no other lane. Lane 0 brings them back a frame ahead, so that they are awake when
// the wide frame starts. Without `park` every lane meets at the frame barriers and a lane that
// sits a frame out returns from lane_frame_begin at once.
struct LaneFramePlan {
  LaneBarrier solo_barrier;  // lane 0's barrier in a narrow frame
  u8 narrow[2];              // by frame parity: 1 = that frame runs narrow
  u8 saved_lanes, saved_all;
  u8 park;    // set by the caller before the first frame: the other lanes park through narrow frames
  u8 parked;  // lane 0: the other lanes are parked and counted absent at frame_barrier
  u32 frames;  // frames planned since the reset
  u32 since_probe, probe_interval;  // frames planned since the last probe; frames between probes
  u64 probe_frame;                  // the last probe frame + 1, 0 for none
  u8 probe_choice;                  // the width that the times called for when it was planned
  LaneBarrier* saved_barrier;
  LaneBarrier* frame_barrier;  // lane 0's scope barrier, whose meetings parked lanes miss
  u64 start_ns;
  u64 time_ns[2];  // smoothed lane-0 time of wide [0] and narrow [1] frames; 0 = not measured yet
  // The latest frame planned wide (its index, truncated); parked lanes wait for it to pass the
  // frame they left after.
  alignas(64) i32 next_wide;
  i32 park_sleepers;
};
#define LANE_FRAME_PROBE 32u
#define LANE_FRAME_PROBE_MAX 1024u

void lane_frame_plan_reset(LaneFramePlan* plan);
// Every lane at the start of frame `frame`: false on a lane that sits a narrow frame out. On lane
// 0 it plans frame + 1, and in a narrow frame it narrows the lane's scope to itself. Off lanes,
// in a one-lane scope and inside a wide scope the frame is simply run (true).
bool lane_frame_begin(LaneFramePlan* plan, u64 frame);
// The end of the frame a lane began. Lane 0 restores its scope and records the frame's time; with
// `park`, when frame + 1 is narrow it counts the other lanes absent at its barrier from here on,
// and each other lane waits here until lane 0 plans a wide frame. Every lane that ran the frame
// calls it, after its last meeting of the frame.
void lane_frame_end(LaneFramePlan* plan, u64 frame);
// Lane 0 between frames, before the host's last meeting with the lanes (the app's shutdown):
// brings parked lanes back and meets them once at the frame barrier, so that they wait at the
// next frame start like lanes that never parked.
void lane_frame_plan_release(LaneFramePlan* plan);
// The width the lane-0 times call for: 1 = narrow. With `probe` the other width.
u32 lane_frame_plan_width(const u64 time_ns[2], u32 probe);

void lane_watchdog_configure(u32 seconds, u32 fatal);

// What the watchdog asks of the threads it watches; crash capture installs these when it arms.
// Without them a lane's state and cpu read as unknown, no stack is captured, and a fatal report
// logs and aborts.
struct LaneWatchdogProbes {
  u32 (*run_state)(u64 thread_id);  // 1 runnable or running, 2 waiting, 0 unknown
  b32 (*cpu_times)(u64 thread_id, u64* user_ns, u64* kernel_ns);
  u32 (*stack_snapshot)(u64 thread_id, u64* out, u32 max);
  void (*abort_stuck)(u64 thread_id);  // ends the process; does not return
  // The watchdog's clock and its sleep slice (wakes early when *word leaves `expected`); null: the
  // monotonic clock and a futex wait. A test drives both to replay seconds of waiting at once.
  u64 (*now_ns)();
  void (*wait_slice)(i32* word, i32 expected, u64 timeout_us);
};
void lane_watchdog_set_probes(const LaneWatchdogProbes* probes);
// The period in force (seconds, 0 = off).
u32 lane_watchdog_period();

// The sleep phase of a barrier wait: waits in slices until *word differs from seen and watches
// the wait between slices.
void lane_watchdog_wait(i32* word, i32 seen, const char* label, const i32* host_word, i32 host_value);
