// The raid's pickup passes: once the kill and time goals are met a pass opens at a pickup point;
// holding the frame on it for three seconds secures the pass (the lift and the result screen),
// and a pass let go by is missed and raises the next goals. A secured pass stills the frame's
// every motion group, so the step is the driver's.
#include "dunmorvale/game/raid_pass.h"

#include <math.h>

#include "dunmorvale/data/ks_math.h"
#include "dunmorvale/game/ks_run.h"
#include "lib/log.h"

namespace {

constexpr u32 kPassWindow = 1080;
constexpr u32 kHoldTicks = 180;
vec3 pickup_point(u32 pass) {
  static const f32 kZ[3] = {0.0f, 107.0f, -69.0f};
  return vec3{0.0f, 0.0f, kZ[pass % 3]};
}

u32 missed_kill_step(u32 missed) { return missed <= 3 ? 18 + 2 * (missed - 1) : 24; }

bool on_point(const KsRun* run) {
  const KsRaid& r = run->modes.raid;
  const vec3 d = run->pilot_position - r.pickup_point;
  return r.pass_tick != 0 && d.x * d.x + d.z * d.z <= 144.0f && fabsf(d.y) < 3.0f;
}

// The frame comes to rest for the lift: no input, no motion, no action under way.
void pilot_still(KsRun* run) {
  run->controls = KsControls{};
  run->pilot_velocity = vec3{0, 0, 0};
  run->loco.move_velocity = vec3{0, 0, 0};
  run->motion.kick_tick = run->kick_slash.kick_slash_tick = run->sword.slash_tick = run->sword.piston_tick = 0;
  run->sword.piston_recoil = 0;
  run->sword.swing_phase = run->weapons.blade_weight = run->weapons.lunge_weight = 0.0f;
  run->loco.dash_timer = 0.0f;
  run->shared.lunge_active = 0;
}

void pass_secured(KsRun* run) {
  KsRaid& r = run->modes.raid;
  run->modes.raid_lift_point = run->pilot_position;
  const u32 reward = run->results.run_research / 24 + 6 * r.missed + 4;
  run->profile.research += reward;
  run->progress.research_gain = reward;
  pilot_still(run);
  run->profile_dirty = 1;
  run->screen = SCREEN_RESULT;
  r.events |= 4u;
  QN_LOG_INFO("dunmorvale", "KS raid secured pass % tick % kills % research +% total %", r.missed + 1, run->tick,
              run->kills, reward, run->profile.research);
}

}  // namespace

void raid_pass_step(KsRun* run) {
  if (run->screen != SCREEN_LIVE) return;
  KsRaid& r = run->modes.raid;
  if (run->hull <= 0.0f) {
    run->screen = SCREEN_DEFEAT;
    r.pass_tick = 0;
    QN_LOG_INFO("dunmorvale", "KS raid lost wave % kills % missed %", run->wave, run->kills, r.missed);
    return;
  }
  if (r.pass_tick == 0) {
    if (run->tick < r.tick_goal || run->kills < r.kill_goal) return;
    r.tether = vec3{0, 0, 0};
    r.pass_tick = run->tick;
    r.hold_ticks = 0;
    r.pickup_point = pickup_point(r.missed);
    r.events |= 1u;
    QN_LOG_INFO("dunmorvale", "KS pickup pass % tick % kills %", r.missed + 1, run->tick, run->kills);
  }
  const bool on = on_point(run);
  // A hold under way outlives the window.
  if (run->tick - r.pass_tick >= kPassWindow && !(on && r.hold_ticks > 0)) {
    r.missed_tick = run->tick;
    r.pass_tick = r.hold_ticks = 0;
    r.tick_goal = run->tick + kPassWindow;
    r.missed += 1;
    r.kill_goal = run->kills + missed_kill_step(r.missed);
    r.events |= 8u;
    QN_LOG_INFO("dunmorvale", "KS pickup missed tick % next goal %", run->tick, r.kill_goal);
    return;
  }
  const vec3 offset = on ? run->pilot_position - r.pickup_point : vec3{0, 0, 0};
  r.tether += (offset - r.tether) * 0.0550910234f;
  if (!on) {
    r.hold_ticks = 0;
    return;
  }
  r.hold_ticks += 1;
  if (r.hold_ticks < kHoldTicks) {
    if (r.hold_ticks % 60 == 0) r.events |= 2u;
    return;
  }
  pass_secured(run);
}

