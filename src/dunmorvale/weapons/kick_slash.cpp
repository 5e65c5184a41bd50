// The kick slash: a boost-powered lunging cut pressed as SLASH while HOVER is held. It winds up
// for 16 ticks, cuts, slides past the hunter it struck and may turn the frame back toward it.
#include <math.h>

#include "dunmorvale/weapons/blade.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/weapons/weapons.h"

namespace {

constexpr u32 kCutTick = 16;
constexpr u32 kRunTicks = 32;
constexpr u32 kLockout = 62;

inline f32 dash_cost(const KsRun* run) { return 22.0f - 1.76f * (f32)run->module_levels[MODULE_BOOST_ECONOMY]; }

// Ticks since the last kick slash start (1000 when none ever started).
inline u32 kick_slash_age(const KsRun* run) { return run->kick_slash.kick_slash_tick ? run->tick - run->kick_slash.kick_slash_tick : 1000u; }

bool mode_allows(const KsRun* run) {
  if (run->mode == RUN_CAMPAIGN || run->mode == RUN_RAID || run->mode == RUN_SURVIVAL) return true;
  return run->mode == RUN_GAUNTLET && run->boss_phase != 0 && run->entrance_time <= 0.0f;
}

}  // namespace

void kick_slash_start(KsRun* run) {
  KsControls* c = &run->controls;
  if (c->hover_held && c->slash_pressed && !c->lift_held && !c->dash_pressed && !c->vent_pressed && !run->shared.overheated &&
      !run->motion.stomping && run->shared.vent_timer <= 0.0f && run->loco.dash_timer <= 0.52f && run->sword.swing_phase <= 0.0f &&
      run->pilot_position.y <= 0.1f && run->boost >= dash_cost(run) && kick_slash_age(run) >= kLockout &&
      mode_allows(run)) {
    run->kick_slash.kick_slash_dir = run->motion.pilot_forward;
    run->kick_slash.kick_slash_tick = run->tick;
    run->shots.shock_centre = vec3{0, 0, 0};
    run->shots.shock_start_tick = 0;
    run->shots.shock_fired_tick = 0;
    run->shots.shock_chain_kills = 0;
    run->shots.shock_kills = 0;
    run->kick_slash.kick_slash_skew = 0.0f;
    run->kick_slash.kick_slash_turn = 0.0f;
    run->weapons.gun_charge = 0.0f;
    run->kick_slash.kick_slash_flags = 1;
    run->loco.thruster_cooldown = 0.92f;
    run->shared.heat_hold = 0.6166667f;
    run->shared.slash_buffer = 0.0f;
    run->loco.dash_buffer = 0.0f;
    run->boost -= dash_cost(run);
    run->heat = minf(run->heat + 18.0f, 100.0f);
  }
  if (run->kick_slash.kick_slash_tick == 0) return;
  const u32 tc = kick_slash_age(run);
  if (tc >= kRunTicks) return;
  if (tc < kCutTick) run->kick_slash.kick_slash_dir = run->motion.pilot_forward;
  c->dash_pressed = 0;
  c->lift_held = 0;
  c->dash_held = 0;
  c->slash_pressed = tc == kCutTick ? 1u : 0u;
  if (tc == kCutTick) {
    run->kick_slash.kick_slash_flags |= 0x2u;
    run->motion.dash_dir = run->kick_slash.kick_slash_dir;
    run->loco.dash_timer = 0.8f;
  }
}

void kick_slash_steer(KsRun* run, KsCity* city) {
  if (run->kick_slash.kick_slash_tick == 0) return;
  const u32 tc = kick_slash_age(run);
  const bool hit = run->shots.shock_start_tick != 0;
  const vec3 pos = run->pilot_position;

  // Slide past the target: a small sideways skew so the frame passes beside it.
  const bool lock = !hit && run->gun.has_aim_target;
  const bool evaluate = (tc == kCutTick && (hit || lock)) ||
                        (hit && run->kick_slash.kick_slash_skew == 0.0f && tc <= 27 && run->tick == run->shots.shock_start_tick + 1);
  if (evaluate) {
    const vec3 target = hit ? run->shots.shock_centre : run->gun.aim_target_point;
    const vec3 d = run->kick_slash.kick_slash_dir;
    const vec3 off = target - pos;
    const f32 along = dot(off, d);
    const f32 side = d.x * off.z - d.z * off.x;
    if (along >= (hit ? -3.0f : 5.0f) && along <= 18.0f && fabsf(off.y) <= 11.0f && fabsf(side) < 3.8f) {
      const f32 b = hit ? (f32)(kRunTicks - tc) * 1.45f + 2.0f : 23.0f;
      const bool positive = hit && side < 0.0f;
      const f32 skew = positive ? minf((side + 3.8f) / maxf(along, 6.0f), 0.29f)
                                : minf((3.8f - side) / maxf(along, 6.0f), 0.29f);
      const f32 k = positive ? skew : -skew;
      // The skewed step, as the locomotion moves the frame along it.
      const vec3 step = vec3{d.x - k * d.z, 0.0f, d.x * k + d.z} * b;
      const vec3 end = pos + step;
      if (fabsf(end.x) <= 247.0f && fabsf(end.z) <= 247.0f && lock_on_path_clear(city, pos, step)) {
        run->kick_slash.kick_slash_skew = k;
      }
    }
  }

  // Turn back toward a hunter that was passed.
  if (!hit || tc < 32 || tc > 57) return;
  const KsControls* c = &run->controls;
  const f32 move2 = c->move_x * c->move_x + c->move_y * c->move_y;
  if (run->camera.manual_look_timer > 0.62f || c->lift_held || c->dash_pressed || (c->fire_held && !run->sword.sword_drawn) ||
      move2 > 0.04f) {
    run->kick_slash.kick_slash_turn *= 0.8187307f;
    return;
  }
  if (tc != 32) return;
  const f32 along = dot(run->shots.shock_centre - pos, run->motion.pilot_forward);
  if (along < -1.0f && dot(run->motion.pilot_forward, run->kick_slash.kick_slash_dir) > 0.94f) {
    f32 turn = atan2f(dot(pos - run->shots.shock_centre, run->motion.pilot_right), along);
    if (turn < -2.48f) turn += KS_TAU;
    run->kick_slash.kick_slash_turn = turn;
  }
}
