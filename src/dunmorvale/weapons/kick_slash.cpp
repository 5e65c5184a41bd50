// The kick slash: a boost-powered lunging cut pressed as SLASH while HOVER is held. It winds up
// for 16 ticks, cuts, slides past the hunter it struck and may turn the frame back toward it.
#include <math.h>

#include "dunmorvale/weapons/blade.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/weapons/weapons_records.h"

namespace {

// Starts the kick slash, times its windup and cut, and works out the skew and turn that shape the
// slide. kick_slash_start spends the boost, stamps the start tick and hands back the presses the
// move claims; kick_slash_steer reads the same record and sees the controls through a hand-back.
// Both count age from kick_slash_tick, where 0 means no kick slash. Steer takes a nonzero shock
// start tick as a hit, so a start wipes the shock fields.
constexpr u32 kCutTick = 16;
constexpr u32 kRunTicks = 32;
constexpr u32 kLockout = 62;

inline f32 dash_cost(u32 boost_economy_level) { return 22.0f - 1.76f * (f32)boost_economy_level; }

// Ticks since the last kick slash start (1000 when none ever started).
inline u32 kick_slash_age(const KsKickSlash& kick_slash, u32 tick) {
  return kick_slash.kick_slash_tick ? tick - kick_slash.kick_slash_tick : 1000u;
}

bool mode_allows(const KickSlashStartReads& in) {
  if (in.mode == RUN_CAMPAIGN || in.mode == RUN_RAID || in.mode == RUN_SURVIVAL) return true;
  return in.mode == RUN_GAUNTLET && in.boss_phase != 0 && in.entrance_time <= 0.0f;
}

}  // namespace

WeaponMoves kick_slash_start(KsKickSlash& kick_slash, KsShots& shots, KsWeaponsStep& weapons, KsPilotShared& shared,
                             const KsControls& controls, f32* boost, f32* heat, const KickSlashStartReads& in) {
  WeaponMoves moves{};
  const KsControls* c = &controls;
  // The 62-tick lockout outlasts steer's turn window, which closes after age 57, so a new start
  // cannot reset the turn while that window is open.
  if (c->hover_held && c->slash_pressed && !c->lift_held && !c->dash_pressed && !c->vent_pressed && !in.overheated &&
      !in.move.stomping && shared.vent_timer <= 0.0f && in.move.dash_timer <= 0.52f && in.swing_phase <= 0.0f &&
      in.pilot_height <= 0.1f && *boost >= dash_cost(in.boost_economy_level) && kick_slash_age(kick_slash, in.tick) >= kLockout &&
      mode_allows(in)) {
    kick_slash.kick_slash_dir = in.move.pilot_forward;
    kick_slash.kick_slash_tick = in.tick;
    shots.shock_centre = vec3{0, 0, 0};
    shots.shock_start_tick = 0;
    shots.shock_fired_tick = 0;
    shots.shock_chain_kills = 0;
    shots.shock_kills = 0;
    // Zero also tells steer that no skew has been chosen yet.
    kick_slash.kick_slash_skew = 0.0f;
    kick_slash.kick_slash_turn = 0.0f;
    weapons.gun_charge = 0.0f;
    kick_slash.kick_slash_flags = 1;
    moves.thruster_cooldown = 0.92f;
    shared.heat_hold = 0.6166667f;
    shared.slash_buffer = 0.0f;
    moves.dash_buffer_cleared = 1;
    *boost -= dash_cost(in.boost_economy_level);
    *heat = minf(*heat + 18.0f, 100.0f);
  }
  if (kick_slash.kick_slash_tick == 0) return moves;
  const u32 tc = kick_slash_age(kick_slash, in.tick);
  if (tc >= kRunTicks) return moves;
  // The direction follows the pilot through ages 0 to 15 and is frozen from the cut on.
  if (tc < kCutTick) kick_slash.kick_slash_dir = in.move.pilot_forward;
  press_take(&moves.presses, PRESS_DASH);
  press_take(&moves.presses, HOLD_LIFT);
  press_take(&moves.presses, HOLD_DASH);
  // The slash that started the move is swallowed at age 0, as are later ones during the run; one
  // is raised at age 16, so the cut waits for the windup.
  if (tc == kCutTick)
    press_raise(&moves.presses, PRESS_SLASH);
  else
    press_take(&moves.presses, PRESS_SLASH);
  if (tc == kCutTick) {
    kick_slash.kick_slash_flags |= 0x2u;
    moves.dash_dir = kick_slash.kick_slash_dir;
    moves.dash_timer = 0.8f;
  }
  return moves;
}

void kick_slash_steer(KsKickSlash& kick_slash, const KsControls& controls, const PressHandback& presses,
                      const KickSlashSteerReads& in, const KsCity* city) {
  if (kick_slash.kick_slash_tick == 0) return;
  const u32 tc = kick_slash_age(kick_slash, in.tick);
  const bool hit = in.shock_start_tick != 0;
  const vec3 pos = in.pilot_position;

  // Slide past the target: a small sideways skew so the frame passes beside it.
  const bool lock = !hit && in.has_aim_target;
  // A cut that hits late gets a second chance on the tick after the shock starts, up to age 27, if
  // no skew is set.
  const bool evaluate = (tc == kCutTick && (hit || lock)) ||
                        (hit && kick_slash.kick_slash_skew == 0.0f && tc <= 27 && in.tick == in.shock_start_tick + 1);
  if (evaluate) {
    const vec3 target = hit ? in.shock_centre : in.aim_target_point;
    const vec3 d = kick_slash.kick_slash_dir;
    const vec3 off = target - pos;
    const f32 along = dot(off, d);
    // Signed sideways offset: with the dash along +z, a target at x = 2 gives side -2.
    const f32 side = d.x * off.z - d.z * off.x;
    if (along >= (hit ? -3.0f : 5.0f) && along <= 18.0f && fabsf(off.y) <= 11.0f && fabsf(side) < 3.8f) {
      const f32 b = hit ? (f32)(kRunTicks - tc) * 1.45f + 2.0f : 23.0f;
      const bool positive = hit && side < 0.0f;
      // The skew aims for 3.8 of sideways clearance at the target. For a hit 10 ahead with side -2
      // it is (3.8 - 2) / 10 = 0.18, and k = 0.18 leans the path to -x, away from the target.
      const f32 skew = positive ? minf((side + 3.8f) / maxf(along, 6.0f), 0.29f)
                                : minf((3.8f - side) / maxf(along, 6.0f), 0.29f);
      const f32 k = positive ? skew : -skew;
      // The skewed step, as the locomotion moves the frame along it.
      const vec3 step = vec3{d.x - k * d.z, 0.0f, d.x * k + d.z} * b;
      const vec3 end = pos + step;
      if (fabsf(end.x) <= 247.0f && fabsf(end.z) <= 247.0f && lock_on_path_clear(city, pos, step)) {
        kick_slash.kick_slash_skew = k;
      }
    }
  }

  // Turn back toward a hunter that was passed.
  if (!hit || tc < 32 || tc > 57) return;
  const KsControls* c = &controls;
  const f32 move2 = c->move_x * c->move_x + c->move_y * c->move_y;
  // Player input wins over the turn: the turn shrinks by about 18% a tick, and input at age 32
  // means none is chosen at all.
  if (in.manual_look_timer > 0.62f || press_now(controls, presses, HOLD_LIFT) || press_now(controls, presses, PRESS_DASH) ||
      (c->fire_held && !in.sword_drawn) ||
      move2 > 0.04f) {
    kick_slash.kick_slash_turn *= 0.8187307f;
    return;
  }
  if (tc != 32) return;
  const f32 along = dot(in.shock_centre - pos, in.pilot_forward);
  if (along < -1.0f && dot(in.pilot_forward, kick_slash.kick_slash_dir) > 0.94f) {
    // A target straight behind gives pi. One behind and slightly to the right, with a first
    // argument of -2 and along -5, gives -2.76, which wraps to 3.52, so the turn goes on the same
    // way round instead of flipping sign.
    f32 turn = atan2f(dot(pos - in.shock_centre, in.pilot_right), along);
    if (turn < -2.48f) turn += KS_TAU;
    kick_slash.kick_slash_turn = turn;
  }
}
