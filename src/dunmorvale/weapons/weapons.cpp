// The pilot frame's weapons step: hull and ward regeneration, overdrive, weapon timers, heat and
// venting, the start of blade swings and the gun trigger. Hits are resolved elsewhere.
#include <math.h>

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/combat/combat_marks.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "lib/log.h"
#include "dunmorvale/weapons/bullets.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/weapons/weapons_records.h"



// Answer kind of an open Stillwater window (1 prompt, 2 counter), 0 when none is open.
static u32 stillwater_window(const WeaponsStepGroups& g, const WeaponsStepReads& in) {
  if (in.boss_kind != BOSS_REGENT || !g.sword.sword_drawn) return 0;
  // The counter is tested first, so it wins when both windows are open.
  if (g.weapons.counter_tick != 0 && in.tick - g.weapons.counter_tick < 108) return 2;
  // A prompt is answered once: with a prompt at tick 200 and a slash at 230, the slash tick is no
  // longer below the prompt's, and the window stays shut until a newer prompt.
  if (g.shared.prompt_tick != 0 && in.tick - g.shared.prompt_tick < 60 && g.weapons.prompt_slash_tick < g.shared.prompt_tick) return 1;
  return 0;
}

static void swing_start(const WeaponsStepGroups& g, const WeaponsStepReads& in, u32 window, WeaponMoves* moves) {
  const u32 tick = in.tick;
  g.shared.slash_buffer = 0.0f;
  // Has to run before the sword's marks are overwritten below, since it weighs the swing that came
  // before this one.
  g.sword.slash_follow = slash_follow_weight(g.sword.slash_tick, g.sword.piston_tick, g.sword.second_swing, in.kick_slash.kick_slash_tick,
                                            in.move.fall_tick, in.tick);
  const u32 previous = g.sword.slash_tick;
  const u32 combo = previous != 0 && tick - previous < 80;
  const u32 kick_swing = in.kick_slash.kick_slash_tick != 0 && tick - in.kick_slash.kick_slash_tick == 16;
  // Swings less than 80 ticks apart alternate between first and second. An answer to a window
  // alternates too, but skips the third swing.
  if (window) {
    g.sword.second_swing = combo ? (g.sword.second_swing ^ 1u) : 0u;
  } else if (!combo) {
    g.sword.second_swing = 0;
  } else if (g.sword.second_swing == 0) {
    g.sword.second_swing = 1;
  } else {
    g.sword.second_swing = 0;
    // Following a second swing inside the combo, a class 2 frame with its sword out gets a third
    // swing, marked by its tick. The kick slash's own cut does not count as one.
    if (in.frame_class == 2 && g.sword.sword_drawn && !kick_swing) {
      moves->action_events |= 0x4u;
      g.sword.third_swing_tick = tick;
    }
  }
  // Slashes in quick succession cannot arm a reversal again; 60 ticks must have passed since the
  // last swing started.
  if (previous == 0 || tick - previous >= 60) {
    g.weapons.reversal_armed = strike_due_near(in.strikes.strike_tick, in.strikes.strike_position, in.pilot_position, in.tick);
  }
  // Reads the third swing's tick, so it must follow the block above: a third swing counts as a
  // dash slash, which gives up the reversal.
  g.sword.dash_slash = !in.move.stomping && (in.move.dash_timer > 0.52f || in.move.skating || g.sword.third_swing_tick == tick);
  if (g.sword.dash_slash) g.weapons.reversal_armed = 0;
  // The piston follows a reversal: the previous swing must be the one that reversed, and this one
  // the second swing, on the ground and outside any dash or window.
  if (!window && g.sword.second_swing && previous != 0 && g.sword.reversal_slash_tick == previous && !g.sword.dash_slash &&
      !in.move.stomping && !in.move.hover_active && in.pilot_position.y < 0.1f) {
    g.sword.piston_dir = in.move.pilot_forward;
    g.sword.piston_tick = tick;
    g.sword.piston_recoil = 1;
    g.weapons.reversal_armed = 0;
    QN_LOG_INFO("dunmorvale", "KS piston tick % reversal %", tick, g.sword.reversal_tick);
  }
  g.sword.slash_tick = tick;
  g.sword.swing_phase = 0.75f;
  // The chain test reads the slash tick and phase just set. Clearing the counter tick means one
  // slash uses the counter up. An answer to the prompt is shown as a second swing and starts
  // slightly further on, at 0.7.
  if (window && !in.move.stomping && !in.move.hover_active && !g.sword.dash_slash && !dash_slash_chain(in.kick_slash.kick_slash_tick, g.sword.slash_tick, g.sword.swing_phase)) {
    g.weapons.prompt_slash_tick = tick;
    g.weapons.prompt_state = window;
    g.weapons.counter_tick = 0;
    g.sword.second_swing = window == 1 ? 1u : 0u;
    if (window == 1) g.sword.swing_phase = 0.7f;
  }
  // The cut of a kick slash is played as a first swing and costs no heat.
  if (kick_swing) {
    g.sword.second_swing = 0;
  } else {
    *g.heat += 12.0f;
  }
  if (g.sword.sword_drawn) g.weapons.sword_slash_count++;
  *g.run_events |= KS_EVENT_SWING;
  g.shared.heat_hold = 0.35f;
}

namespace {

// Style rank expiry, the ward's return and the hull's regeneration while out of combat.
void style_and_hull(const WeaponsStepGroups& g, const WeaponsStepReads& in, const KsControls* c, u32 tick) {
  const u32* lv = in.module_levels;
  style_meter_expire(g.style, g.scoring, tick);
  // At zero hull neither the ward nor the hull comes back.
  if (*g.hull > 0.0f) {
    if (ward_regen_step(g.damage, 60.0f * (f32)lv[MODULE_SHIELD])) g.weapons.ward_restore_tick = tick;
    if (c->fire_held || g.sword.swing_phase > 0.0f || in.move.stomping || g.weapons.gun_charge > 0.0f) damage_calm_break(g.damage, tick);
    const u32 calm = tick - g.damage.last_damage_tick;
    // The first repair comes 360 ticks after the last damage tick, then one every 60. At level 3
    // that is 3 hull at 360, 420 and 480, up to the maximum.
    if (calm >= 360 && calm % 60 == 0 && lv[MODULE_REGEN] > 0) {
      *g.hull = minf(in.max_hull, *g.hull + (f32)lv[MODULE_REGEN]);
    }
  }
}

// Overdrive runs out, or a full charge starts it.
void overdrive(const WeaponsStepGroups& g, const WeaponsStepReads& in, const KsControls* c, PressHandback* p, u32 tick) {
  overdrive_run_down(g.overdrive, tick);
  // Level 2 asks for 570 ticks. The press is taken whether or not the overdrive starts, so it does
  // not linger.
  if (press_now(*c, *p, PRESS_OVERDRIVE)) overdrive_start(g.overdrive, 480 + 45 * in.module_levels[MODULE_OVERDRIVE], tick);
  press_take(p, PRESS_OVERDRIVE);
}

// Survival's assist fires, vents and launches salvos on the aim target for a gun pilot.
void survival_assist(const WeaponsStepGroups& g, const WeaponsStepReads& in, const KsControls* c, PressHandback* p) {
  // The presses raised here go through the same hand-back as the pilot's own, so the later steps
  // of this tick act on them alike.
  if (in.mode == RUN_SURVIVAL && !g.scoring.survival_manual && !g.sword.sword_drawn) {
    if (in.gun.has_aim_target) press_raise(p, HOLD_FIRE);
    // A slash press holds the automatic vent back, because venting would wipe the slash buffer.
    if (*g.heat >= 87.0f && !press_now(*c, *p, PRESS_SLASH)) press_raise(p, PRESS_VENT);
    if (in.gun.has_aim_target) press_raise(p, PRESS_SALVO);
  }
}

// The weapon timers count down one tick.
void count_timers(const WeaponsStepGroups& g) {
  // Left to run below zero, because the gun shot uses the overshoot to shorten its next interval.
  g.weapons.gun_cooldown -= kTickSeconds;
  g.weapons.sunbreak_cooldown = maxf(g.weapons.sunbreak_cooldown - kTickSeconds, 0.0f);
  g.shared.sunbreak_flash = maxf(g.shared.sunbreak_flash - kTickSeconds, 0.0f);
  g.weapons.blast_flash = maxf(g.weapons.blast_flash - kTickSeconds, 0.0f);
  *g.boss_recoil -= kTickSeconds;
  armor_block_cool(g.damage, kTickSeconds);
  g.shared.vent_timer -= kTickSeconds;
  g.shared.gun_flash = maxf(g.shared.gun_flash - kTickSeconds, 0.0f);
  pilot_hit_count_down(&g.pilot_hit);
  g.shared.heat_hold -= kTickSeconds;
  // Marks a shot for a single tick: cleared here, set again by the gun shot later in the step.
  g.weapons.shot_fired = 0;
}

// The swing runs down, twice as fast late in a reversed or a light-frame sword swing; the
// result says whether the swing is a quick one.
u32 swing_speed(const WeaponsStepGroups& g, const WeaponsStepReads& in) {
  const u32 reversed = g.sword.slash_tick != 0 && g.sword.reversal_slash_tick == g.sword.slash_tick && !g.sword.second_swing;
  const u32 sword_quick = in.frame_class == 2 && g.sword.sword_drawn && g.sword.third_swing_tick != g.sword.slash_tick;
  const u32 quick = reversed || sword_quick;
  if (g.sword.swing_phase > 0.0f) {
    // The last 0.4 of a quick swing runs at double speed, so a swing from 0.75 takes about 0.55 of
    // timer time.
    g.sword.swing_phase =
        maxf(g.sword.swing_phase - ((quick && g.sword.swing_phase <= 0.4f) ? 2.0f * kTickSeconds : kTickSeconds), 0.0f);
  }
  return quick;
}

// A vent press starts the vent; under the Redline directive a hot vent refills boost.
void vent(const WeaponsStepGroups& g, const WeaponsStepReads& in, const KsControls* c, const PressHandback& p, u32 tick,
          f32 vent_before) {
  // Judges the timer as it stood before this tick's count-down: a vent with more than a tick left
  // cannot be restarted.
  if (!(press_now(*c, p, PRESS_VENT) && vent_before <= kTickSeconds && *g.heat > 0.0f)) return;
  g.shared.vent_timer = 0.7f;
  const f32 max_boost = pilot_max_boost(in.frame_class, in.module_levels);
  // Heat is read before the cooling of this tick, so the limit of 60 applies to the heat at the
  // press.
  if (in.mode == RUN_CAMPAIGN && in.screen != SCREEN_BOSS_DOWN && in.screen != SCREEN_RESULT && in.screen != SCREEN_HANGAR &&
      (in.directive_set & 4u) && *g.heat >= 60.0f && *g.boost < max_boost) {
    *g.boost = minf(max_boost, *g.boost + 25.0f);
    *g.run_events |= KS_EVENT_RELAY;
    g.weapons.redline_vent_tick = tick;
    QN_LOG_INFO("dunmorvale", "KS redline vent % boost %", tick, (u32)*g.boost);
  }
}

// Heat falls while venting or once the hold is over, fast for a hot light gun on a streak.
void cool(const WeaponsStepGroups& g, const WeaponsStepReads& in, u32 tick, u32 venting) {
  const u32 hot = g.overheat.overheated && g.weapons.hit_streak && tick - g.weapons.hit_streak_tick < 90 && in.kit <= 1 &&
                  !g.sword.sword_drawn && !g.shared.sunbreak_selected;
  // On a hot streak cooling starts once the hold drops below 0.24 instead of waiting for it to run
  // out.
  if (venting || g.shared.heat_hold <= 0.0f || (hot && g.shared.heat_hold < 0.24f)) {
    const f32 k = g.overdrive.overdrive_ticks != 0 ? 0.0225f : kTickSeconds;
    // Rates are per unit of timer time. With cooling level 2 the usual 18 becomes 23.4 and the hot
    // 55 becomes 71.5. A vent ignores the module: 0.7 at 138 sheds about 97 heat outside an
    // overdrive.
    const f32 r = venting ? 138.0f : (1.0f + 0.15f * (f32)in.module_levels[MODULE_COOLING]) * (hot ? 55.0f : 18.0f);
    *g.heat = maxf(*g.heat - k * r, 0.0f);
  }
  overheat_cool(&g.overheat, *g.heat);
}

// The slash buffer takes the request; a buffered slash starts a swing when the last has ended.
void slash_request(const WeaponsStepGroups& g, const WeaponsStepReads& in, const KsControls* c, const PressHandback& p, u32 tick,
                   u32 venting, u32 quick,
                   WeaponMoves* moves) {
  const u32 window = stillwater_window(g, in);
  g.shared.slash_buffer = maxf(g.shared.slash_buffer - kTickSeconds, 0.0f);
  bool may_swing = true;
  // Comes ahead of the heat test, so a kick slash under way still gets its cut while the gun is
  // overheated or venting.
  if (in.kick_slash.kick_slash_tick != 0 && tick - in.kick_slash.kick_slash_tick == 16) {
    g.shared.slash_buffer = 0.19f;
  } else if (g.overheat.overheated || venting) {
    g.shared.slash_buffer = 0.0f;
    may_swing = false;
  } else if (press_now(*c, p, PRESS_SLASH)) {
    // A press during a swing waits in the buffer until the swing ends, and is lost if the buffer
    // runs out first. An open window or a quick swing keeps it longer.
    g.shared.slash_buffer = window ? 0.7f : ((quick && g.sword.swing_phase > 0.0f) ? 0.5f : 0.19f);
  }
  if (may_swing && g.shared.slash_buffer > 0.0f && g.sword.swing_phase <= 0.0f) swing_start(g, in, window, moves);
}

// The blade's and the lunge's pose weights.
void blade_weights(const WeaponsStepGroups& g, const WeaponsStepReads& in, const KsControls* c, const PressHandback& p,
                   u32 tick) {
  const u32 fire_held = press_now(*c, p, HOLD_FIRE);
  const f32 phase = g.sword.swing_phase;
  const f32 tc = in.kick_slash.kick_slash_tick != 0 ? (f32)(tick - in.kick_slash.kick_slash_tick) : 1000.0f;
  f32 weight = 0.0f;
  if (in.kick_slash.kick_slash_tick != 0 && tc < 16.0f && g.sword.slash_tick != tick) {
    weight = (1.0f - sat_s((tc - 38.0f) / 30.0f)) * sat_s(tc / 18.0f);
  } else if (g.sword.slash_tick != 0 && phase > 0.0f) {
    weight = (1.0f - sat_s((0.35f - phase) / 0.64f)) * sat_s((0.75f - phase) / 0.267f);
  }
  // While a slash is buffered the weight does not fall, so the blade stays up between two swings.
  if (g.shared.slash_buffer > 0.0f) weight = maxf(weight, g.weapons.blade_weight);
  const f32 d = (fire_held && !g.sword.sword_drawn) ? 0.1f : 0.0245f;
  // The weight rises at once but falls by at most d per tick: from 1 to 0 takes about 41 ticks, or
  // 10 when the gun is firing.
  g.weapons.blade_weight = maxf(g.weapons.blade_weight - d, weight);

  if (g.sword.lunge_tick != 0 && tick - g.sword.lunge_tick < 29) {
    g.weapons.lunge_weight = toward_rate(g.weapons.lunge_weight, 1.0f, 15.0f);
  } else if (g.sword.sword_drawn && fire_held && g.sword.slash_tick != 0 &&
             (g.sword.swing_phase > 0.0f || g.shared.slash_buffer > 0.0f)) {
    g.weapons.lunge_weight = toward_rate(g.weapons.lunge_weight, 0.72f, 8.0f);
  } else {
    g.weapons.lunge_weight = toward_rate(g.weapons.lunge_weight, 0.0f, 7.0f);
  }
}

// The trigger: the gun is out, fire is held and nothing blocks a shot.
u32 trigger_held(const WeaponsStepGroups& g, const WeaponsStepReads& in, const KsControls* c, const PressHandback& p, u32 tick,
                 u32 venting,
                 WeaponMoves* moves) {
  const u32 kick_recent = in.kick_slash.kick_slash_tick != 0 && tick - in.kick_slash.kick_slash_tick < 16;
  const u32 gauntlet_wait = in.mode == RUN_GAUNTLET && (in.boss_phase == 0 || in.entrance_time > 0.0f);
  // The gun may fire again in the tail of a swing, once the phase is below 0.45.
  const u32 trigger = !kick_recent && !gauntlet_wait && !g.sword.sword_drawn && press_now(*c, p, HOLD_FIRE) &&
                      g.sword.swing_phase < 0.45f && !venting && !g.overheat.overheated;
  if (trigger) moves->sword_blend_cleared = 1;
  return trigger;
}

// The Beam Rifle charges while the trigger is held near the end of its cooldown.
void beam_charge(const WeaponsStepGroups& g, const WeaponsStepReads& in, u32 trigger) {
  // Charging starts when 0.3 of the cooldown is left and takes 0.3, so a held trigger is fully
  // charged about when the gun is ready. Letting go drops the charge to zero, and the prime event
  // is raised again with the next one.
  if (in.kit == 3 && !g.shared.sunbreak_selected && trigger && g.weapons.gun_cooldown <= 0.3f) {
    if (g.weapons.gun_charge == 0.0f) *g.run_events |= KS_EVENT_BEAM_PRIME;
    g.weapons.gun_charge = minf(g.weapons.gun_charge + kTickSeconds, 0.3f);
  } else {
    g.weapons.gun_charge = 0.0f;
  }
}

// A Sunbreak shot.
void sunbreak_shot(const WeaponsStepGroups& g, const WeaponsStepReads& in, u32 tick, u32 trigger) {
  if (!(g.shared.sunbreak_selected && trigger && g.weapons.sunbreak_cooldown <= 0.0f && !in.move.stomping)) return;
  g.weapons.sunbreak_shots++;
  g.weapons.sunbreak_shot_tick = tick;
  g.shared.sunbreak_flash = 0.36f;
  g.shared.heat_hold = 0.34f;
  g.weapons.sunbreak_cooldown = 0.86f / (1.0f + 0.075f * (f32)in.module_levels[MODULE_FIRE_RATE]);
  // Holds the gun back for at least 0.165, so switching from the Sunbreak does not give an instant
  // second shot.
  g.weapons.gun_cooldown = maxf(g.weapons.gun_cooldown, 0.165f);
  *g.heat += 32.0f;
  *g.run_events |= KS_EVENT_FIRE;
}

// A gun shot: the next interval, and the kit's heat and muzzle flash.
void gun_shot(const WeaponsStepGroups& g, const WeaponsStepReads& in, u32 trigger) {
  // The gun also waits while a shell is in flight.
  if (!(!g.shared.sunbreak_selected && trigger && g.weapons.gun_cooldown <= 0.0f && (in.kit != 3 || g.weapons.gun_charge >= 0.3f) &&
        !g.weapons.shell_live)) {
    return;
  }
  const u32* lv = in.module_levels;
  g.weapons.gun_charge = 0.0f;
  // Adds the overshoot of the last cooldown so the rate of fire does not drift with the tick
  // length. The limit of one tick stops an idle gun from saving up time and firing a burst.
  g.weapons.gun_cooldown = gun_fire_interval(in.kit, in.mode, g.scoring.weapon_rank, lv[MODULE_FIRE_RATE]) + maxf(g.weapons.gun_cooldown, -kTickSeconds);
  if (in.kit == 2) {
    *g.heat += 36.0f;
    g.shared.gun_flash = 0.17f;
  } else if (in.kit == 3) {
    *g.heat += 28.0f;
    g.shared.gun_flash = 0.145f;
  } else {
    *g.heat += (lv[MODULE_MASTERY] != 0 && lv[MODULE_COOLING] != 0 && g.weapons.hit_chain == 2) ? 4.0f : 7.0f;
    g.shared.gun_flash = 0.065f;
  }
  g.shared.heat_hold = 0.35f;
  g.weapons.shot_fired = 1;
  *g.run_events |= KS_EVENT_FIRE;
}

}  // namespace

// The order matters: the assist raises presses before anything reads them, the timers count down
// before new ones are set, and the vent is settled before cooling, slash and trigger ask about it.
WeaponMoves overdrive_step(const WeaponsStepGroups& g, const WeaponsStepReads& in) {
  WeaponMoves moves{};
  const KsControls* c = &in.controls;
  PressHandback* p = &moves.presses;
  const u32 tick = in.tick;
  style_and_hull(g, in, c, tick);
  overdrive(g, in, c, p, tick);
  survival_assist(g, in, c, p);
  // Kept before the count-down because the vent step needs the old value.
  const f32 vent_before = g.shared.vent_timer;
  count_timers(g);
  const u32 quick = swing_speed(g, in);
  vent(g, in, c, *p, tick, vent_before);
  const u32 venting = g.shared.vent_timer > 0.0f;
  // Must come before the gun shot, whose lower heat cost depends on the chain.
  if (tick > g.weapons.hit_chain_until || venting) g.weapons.hit_chain = 0;
  cool(g, in, tick, venting);
  slash_request(g, in, c, *p, tick, venting, quick, &moves);
  blade_weights(g, in, c, *p, tick);
  const u32 trigger = trigger_held(g, in, c, *p, tick, venting, &moves);
  beam_charge(g, in, trigger);
  sunbreak_shot(g, in, tick, trigger);
  gun_shot(g, in, trigger);
  // Overheating.
  if (*g.heat >= 100.0f) {
    overheat_set(&g.overheat, 1);
    *g.heat = 100.0f;
  }
  // Taken at the very end because the assist, the vent and the slash request all read these
  // presses.
  press_take(p, PRESS_VENT);
  press_take(p, PRESS_SLASH);
  return moves;
}

void slash_start_capture(KsSword& sword, const MechPose& pose, const BladePose& blade, u32 tick) {
  quat inv = qconj(pose.body_rot);
  // Undoing the body's rotation stores the pose relative to the body, so it stays valid when the
  // pilot turns or moves before it is used.
  sword.slash_end_rot = inv * blade.grip_rot;
  sword.slash_end_offset = qrot(inv, blade.right_grip + blade.dir * 0.525f - pose.pelvis);
  sword.slash_end_tick = tick;
}

void sword_piston_recoil_cancel(KsSword& sword) { sword.piston_recoil = 0; }

void gun_aim_set(KsGunAim& gun, vec3 aim_dir) { gun.aim_dir = aim_dir; }

void gun_arm_ease(KsGunAim& gun, u32 aiming, u32 gun_up) {
  gun.gun_ready = toward(gun.gun_ready, aiming ? 1.0f : 0.0f, 0.234071672f);
  // The arm comes up at nearly three times the rate at which it goes down.
  gun.gun_raise = toward_rate(gun.gun_raise, gun_up ? 1.0f : 0.0f, gun_up ? 29.0f : 10.0f);
}

void sword_blade_history_step(KsSword& sword, const PilotPoseReads& pose_in, u32 tick) {
  bool sampled = false;
  // Samples just the middle of the swing: phases 0.707 down to 0.36 are 0.043 to 0.39 into a swing
  // that starts at 0.75.
  if (sword.slash_tick != 0 && sword.swing_phase >= 0.36f && sword.swing_phase <= 0.707f) {
    MechPose pose;
    mech_base_pose_now(&pose, pose_in);
    BladePose blade = blade_pose(pose_in, pose, 0.75f - sword.swing_phase);
    if (blade.weight > 0.46f) {
      // A ring indexed by tick. One tick without a sample resets the count, so the counted entries
      // are consecutive ticks ending at the current one, and readers must not go back further than
      // the count.
      SlashArcEntry& e = sword.blade_history[tick % 12];
      e.tip = blade.right_grip + blade.dir * blade.length;
      e.inner = blade.right_grip + blade.dir * (0.77f * blade.length);
      if (sword.blade_history_count < 12) sword.blade_history_count++;
      sampled = true;
    }
  }
  if (!sampled) sword.blade_history_count = 0;
}

u32 lunge_gate(const KsControls& controls, const KsSword& sword, const PilotMotionReads& move, u32 kick_slash_tick, u32 tick,
               f32 pilot_height, u32 mode) {
  bool kick_slash = kick_slash_tick != 0 && tick - kick_slash_tick < 32;
  // The dash limit of 0.52 is the one above which a swing becomes a dash slash, so a lunge waits
  // until that part of the dash is over.
  return sword.sword_drawn && controls.aim && controls.move_y > -0.2f && !move.hover_active && !move.stomping && !move.skating &&
         move.dash_timer <= 0.52f && pilot_height < 0.1f && !kick_slash &&
         (mode == RUN_CAMPAIGN || mode == RUN_RAID || mode == RUN_SURVIVAL);
}
