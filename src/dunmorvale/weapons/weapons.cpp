// The pilot frame's weapons step: hull and ward regeneration, overdrive, weapon timers, heat and
// venting, the start of blade swings and the gun trigger. Hits are resolved elsewhere.
#include <math.h>

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "lib/log.h"
#include "dunmorvale/weapons/bullets.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/modes/run_rules.h"



// Answer kind of an open Stillwater window (1 prompt, 2 counter), 0 when none is open.
static u32 stillwater_window(const KsRun* run) {
  if (run->boss_kind != BOSS_REGENT || !run->sword.sword_drawn) return 0;
  if (run->weapons.counter_tick != 0 && run->tick - run->weapons.counter_tick < 108) return 2;
  if (run->shared.prompt_tick != 0 && run->tick - run->shared.prompt_tick < 60 && run->weapons.prompt_slash_tick < run->shared.prompt_tick) return 1;
  return 0;
}

static void swing_start(KsRun* run, u32 window) {
  const u32 tick = run->tick;
  run->shared.slash_buffer = 0.0f;
  run->sword.slash_follow = slash_follow_weight(run->sword, run->kick_slash, run->motion.fall_tick, run->tick);
  const u32 previous = run->sword.slash_tick;
  const u32 combo = previous != 0 && tick - previous < 80;
  const u32 kick_swing = run->kick_slash.kick_slash_tick != 0 && tick - run->kick_slash.kick_slash_tick == 16;
  if (window) {
    run->sword.second_swing = combo ? (run->sword.second_swing ^ 1u) : 0u;
  } else if (!combo) {
    run->sword.second_swing = 0;
  } else if (run->sword.second_swing == 0) {
    run->sword.second_swing = 1;
  } else {
    run->sword.second_swing = 0;
    if (run->frame_class == 2 && run->sword.sword_drawn && !kick_swing) {
      run->loco.action_events |= 0x4u;
      run->sword.third_swing_tick = tick;
    }
  }
  if (previous == 0 || tick - previous >= 60) {
    run->weapons.reversal_armed = strike_due_near(run->strikes, run->pilot_position, run->tick);
  }
  run->sword.dash_slash = !run->motion.stomping && (run->loco.dash_timer > 0.52f || run->motion.skating || run->sword.third_swing_tick == tick);
  if (run->sword.dash_slash) run->weapons.reversal_armed = 0;
  if (!window && run->sword.second_swing && previous != 0 && run->sword.reversal_slash_tick == previous && !run->sword.dash_slash &&
      !run->motion.stomping && !run->motion.hover_active && run->pilot_position.y < 0.1f) {
    run->sword.piston_dir = run->motion.pilot_forward;
    run->sword.piston_tick = tick;
    run->sword.piston_recoil = 1;
    run->weapons.reversal_armed = 0;
    QN_LOG_INFO("dunmorvale", "KS piston tick % reversal %", tick, run->sword.reversal_tick);
  }
  run->sword.slash_tick = tick;
  run->sword.swing_phase = 0.75f;
  if (window && !run->motion.stomping && !run->motion.hover_active && !run->sword.dash_slash && !dash_slash_chain(run->kick_slash, run->sword)) {
    run->weapons.prompt_slash_tick = tick;
    run->weapons.prompt_state = window;
    run->weapons.counter_tick = 0;
    run->sword.second_swing = window == 1 ? 1u : 0u;
    if (window == 1) run->sword.swing_phase = 0.7f;
  }
  if (kick_swing) {
    run->sword.second_swing = 0;
  } else {
    run->heat += 12.0f;
  }
  if (run->sword.sword_drawn) run->weapons.sword_slash_count++;
  run->run_events |= KS_EVENT_SWING;
  run->shared.heat_hold = 0.35f;
}

namespace {

// Style rank expiry, the ward's return and the hull's regeneration while out of combat.
void style_and_hull(KsRun* run, const KsControls* c, u32 tick) {
  const u32* lv = run->module_levels;
  if (run->scoring.style_rank != 0 && tick >= run->weapons.style_until) run->weapons.style_actions = run->scoring.style_rank = run->weapons.style_until = 0;
  if (run->hull > 0.0f) {
    if (run->damage.ward_regen_delay != 0 && --run->damage.ward_regen_delay == 0) {
      run->damage.ward_points = 60.0f * (f32)lv[MODULE_SHIELD];
      run->weapons.ward_restore_tick = tick;
    }
    if (c->fire_held || run->sword.swing_phase > 0.0f || run->motion.stomping || run->weapons.gun_charge > 0.0f) run->damage.last_damage_tick = tick;
    const u32 calm = tick - run->damage.last_damage_tick;
    if (calm >= 360 && calm % 60 == 0 && lv[MODULE_REGEN] > 0) {
      run->hull = minf(run->max_hull, run->hull + (f32)lv[MODULE_REGEN]);
    }
  }
}

// Overdrive runs out, or a full charge starts it.
void overdrive(KsRun* run, KsControls* c, u32 tick) {
  if (run->weapons.overdrive_ticks != 0 && --run->weapons.overdrive_ticks == 0) {
    run->weapons.overdrive_events |= 0x4u;
    QN_LOG_INFO("dunmorvale", "KS overdrive end tick %", tick);
  }
  if (c->overdrive_pressed && run->weapons.overdrive_charge >= 100.0f && run->weapons.overdrive_ticks == 0) {
    run->weapons.overdrive_events |= 0x2u;
    run->weapons.overdrive_ticks = 480 + 45 * run->module_levels[MODULE_OVERDRIVE];
    run->weapons.overdrive_charge = 0.0f;
    QN_LOG_INFO("dunmorvale", "KS overdrive start tick %", tick);
  }
  c->overdrive_pressed = 0;
}

// Survival's assist fires, vents and launches salvos on the aim target for a gun pilot.
void survival_assist(const KsRun* run, KsControls* c) {
  if (run->mode == RUN_SURVIVAL && !run->scoring.survival_manual && !run->sword.sword_drawn) {
    c->fire_held |= run->gun.has_aim_target;
    c->vent_pressed |= run->heat >= 87.0f && !c->slash_pressed;
    c->salvo_pressed |= run->gun.has_aim_target;
  }
}

// The weapon timers count down one tick.
void count_timers(KsRun* run) {
  run->weapons.gun_cooldown -= kTickSeconds;
  run->weapons.sunbreak_cooldown = maxf(run->weapons.sunbreak_cooldown - kTickSeconds, 0.0f);
  run->shared.sunbreak_flash = maxf(run->shared.sunbreak_flash - kTickSeconds, 0.0f);
  run->weapons.blast_flash = maxf(run->weapons.blast_flash - kTickSeconds, 0.0f);
  run->boss_recoil -= kTickSeconds;
  run->damage.armor_block_cooldown = maxf(run->damage.armor_block_cooldown - kTickSeconds, 0.0f);
  run->shared.vent_timer -= kTickSeconds;
  run->shared.gun_flash = maxf(run->shared.gun_flash - kTickSeconds, 0.0f);
  run->shared.invulnerable_time -= kTickSeconds;
  run->shared.heat_hold -= kTickSeconds;
  run->weapons.shot_fired = 0;
}

// The swing runs down, twice as fast late in a reversed or a light-frame sword swing; the
// result says whether the swing is a quick one.
u32 swing_speed(KsRun* run) {
  const u32 reversed = run->sword.slash_tick != 0 && run->sword.reversal_slash_tick == run->sword.slash_tick && !run->sword.second_swing;
  const u32 sword_quick = run->frame_class == 2 && run->sword.sword_drawn && run->sword.third_swing_tick != run->sword.slash_tick;
  const u32 quick = reversed || sword_quick;
  if (run->sword.swing_phase > 0.0f) {
    run->sword.swing_phase =
        maxf(run->sword.swing_phase - ((quick && run->sword.swing_phase <= 0.4f) ? 2.0f * kTickSeconds : kTickSeconds), 0.0f);
  }
  return quick;
}

// A vent press starts the vent; under the Redline directive a hot vent refills boost.
void vent(KsRun* run, const KsControls* c, u32 tick, f32 vent_before) {
  if (!(c->vent_pressed && vent_before <= kTickSeconds && run->heat > 0.0f)) return;
  run->shared.vent_timer = 0.7f;
  const f32 max_boost = pilot_max_boost(run->frame_class, run->module_levels);
  if (run->mode == RUN_CAMPAIGN && run->screen != SCREEN_BOSS_DOWN && run->screen != SCREEN_RESULT && run->screen != SCREEN_HANGAR &&
      (run->profile.directive_set & 4u) && run->heat >= 60.0f && run->boost < max_boost) {
    run->boost = minf(max_boost, run->boost + 25.0f);
    run->run_events |= KS_EVENT_RELAY;
    run->weapons.redline_vent_tick = tick;
    QN_LOG_INFO("dunmorvale", "KS redline vent % boost %", tick, (u32)run->boost);
  }
}

// Heat falls while venting or once the hold is over, fast for a hot light gun on a streak.
void cool(KsRun* run, u32 tick, u32 venting) {
  const u32 hot = run->shared.overheated && run->weapons.hit_streak && tick - run->weapons.hit_streak_tick < 90 && run->kit <= 1 &&
                  !run->sword.sword_drawn && !run->shared.sunbreak_selected;
  if (venting || run->shared.heat_hold <= 0.0f || (hot && run->shared.heat_hold < 0.24f)) {
    const f32 k = run->weapons.overdrive_ticks != 0 ? 0.0225f : kTickSeconds;
    const f32 r = venting ? 138.0f : (1.0f + 0.15f * (f32)run->module_levels[MODULE_COOLING]) * (hot ? 55.0f : 18.0f);
    run->heat = maxf(run->heat - k * r, 0.0f);
  }
  if (run->heat <= 55.0f) run->shared.overheated = 0;
}

// The slash buffer takes the request; a buffered slash starts a swing when the last has ended.
void slash_request(KsRun* run, const KsControls* c, u32 tick, u32 venting, u32 quick) {
  const u32 window = stillwater_window(run);
  run->shared.slash_buffer = maxf(run->shared.slash_buffer - kTickSeconds, 0.0f);
  bool may_swing = true;
  if (run->kick_slash.kick_slash_tick != 0 && tick - run->kick_slash.kick_slash_tick == 16) {
    run->shared.slash_buffer = 0.19f;
  } else if (run->shared.overheated || venting) {
    run->shared.slash_buffer = 0.0f;
    may_swing = false;
  } else if (c->slash_pressed) {
    run->shared.slash_buffer = window ? 0.7f : ((quick && run->sword.swing_phase > 0.0f) ? 0.5f : 0.19f);
  }
  if (may_swing && run->shared.slash_buffer > 0.0f && run->sword.swing_phase <= 0.0f) swing_start(run, window);
}

// The blade's and the lunge's pose weights.
void blade_weights(KsRun* run, const KsControls* c, u32 tick) {
  const f32 phase = run->sword.swing_phase;
  const f32 tc = run->kick_slash.kick_slash_tick != 0 ? (f32)(tick - run->kick_slash.kick_slash_tick) : 1000.0f;
  f32 g = 0.0f;
  if (run->kick_slash.kick_slash_tick != 0 && tc < 16.0f && run->sword.slash_tick != tick) {
    g = (1.0f - sat_s((tc - 38.0f) / 30.0f)) * sat_s(tc / 18.0f);
  } else if (run->sword.slash_tick != 0 && phase > 0.0f) {
    g = (1.0f - sat_s((0.35f - phase) / 0.64f)) * sat_s((0.75f - phase) / 0.267f);
  }
  if (run->shared.slash_buffer > 0.0f) g = maxf(g, run->weapons.blade_weight);
  const f32 d = (c->fire_held && !run->sword.sword_drawn) ? 0.1f : 0.0245f;
  run->weapons.blade_weight = maxf(run->weapons.blade_weight - d, g);

  if (run->sword.lunge_tick != 0 && tick - run->sword.lunge_tick < 29) {
    run->weapons.lunge_weight = toward_rate(run->weapons.lunge_weight, 1.0f, 15.0f);
  } else if (run->sword.sword_drawn && c->fire_held && run->sword.slash_tick != 0 &&
             (run->sword.swing_phase > 0.0f || run->shared.slash_buffer > 0.0f)) {
    run->weapons.lunge_weight = toward_rate(run->weapons.lunge_weight, 0.72f, 8.0f);
  } else {
    run->weapons.lunge_weight = toward_rate(run->weapons.lunge_weight, 0.0f, 7.0f);
  }
}

// The trigger: the gun is out, fire is held and nothing blocks a shot.
u32 trigger_held(KsRun* run, const KsControls* c, u32 tick, u32 venting) {
  const u32 kick_recent = run->kick_slash.kick_slash_tick != 0 && tick - run->kick_slash.kick_slash_tick < 16;
  const u32 gauntlet_wait = run->mode == RUN_GAUNTLET && (run->boss_phase == 0 || run->entrance_time > 0.0f);
  const u32 trigger = !kick_recent && !gauntlet_wait && !run->sword.sword_drawn && c->fire_held && run->sword.swing_phase < 0.45f &&
                      !venting && !run->shared.overheated;
  if (trigger) run->motion.sword_blend = 0.0f;
  return trigger;
}

// The Beam Rifle charges while the trigger is held near the end of its cooldown.
void beam_charge(KsRun* run, u32 trigger) {
  if (run->kit == 3 && !run->shared.sunbreak_selected && trigger && run->weapons.gun_cooldown <= 0.3f) {
    if (run->weapons.gun_charge == 0.0f) run->run_events |= KS_EVENT_BEAM_PRIME;
    run->weapons.gun_charge = minf(run->weapons.gun_charge + kTickSeconds, 0.3f);
  } else {
    run->weapons.gun_charge = 0.0f;
  }
}

// A Sunbreak shot.
void sunbreak_shot(KsRun* run, u32 tick, u32 trigger) {
  if (!(run->shared.sunbreak_selected && trigger && run->weapons.sunbreak_cooldown <= 0.0f && !run->motion.stomping)) return;
  run->weapons.sunbreak_shots++;
  run->weapons.sunbreak_shot_tick = tick;
  run->shared.sunbreak_flash = 0.36f;
  run->shared.heat_hold = 0.34f;
  run->weapons.sunbreak_cooldown = 0.86f / (1.0f + 0.075f * (f32)run->module_levels[MODULE_FIRE_RATE]);
  run->weapons.gun_cooldown = maxf(run->weapons.gun_cooldown, 0.165f);
  run->heat += 32.0f;
  run->run_events |= KS_EVENT_FIRE;
}

// A gun shot: the next interval, and the kit's heat and muzzle flash.
void gun_shot(KsRun* run, u32 trigger) {
  if (!(!run->shared.sunbreak_selected && trigger && run->weapons.gun_cooldown <= 0.0f && (run->kit != 3 || run->weapons.gun_charge >= 0.3f) &&
        !run->weapons.shell_live)) {
    return;
  }
  const u32* lv = run->module_levels;
  run->weapons.gun_charge = 0.0f;
  run->weapons.gun_cooldown = gun_fire_interval(run->kit, run->mode, run->scoring.weapon_rank, lv[MODULE_FIRE_RATE]) + maxf(run->weapons.gun_cooldown, -kTickSeconds);
  if (run->kit == 2) {
    run->heat += 36.0f;
    run->shared.gun_flash = 0.17f;
  } else if (run->kit == 3) {
    run->heat += 28.0f;
    run->shared.gun_flash = 0.145f;
  } else {
    run->heat += (lv[MODULE_MASTERY] != 0 && lv[MODULE_COOLING] != 0 && run->weapons.hit_chain == 2) ? 4.0f : 7.0f;
    run->shared.gun_flash = 0.065f;
  }
  run->shared.heat_hold = 0.35f;
  run->weapons.shot_fired = 1;
  run->run_events |= KS_EVENT_FIRE;
}

}  // namespace

void overdrive_step(KsRun* run) {
  KsControls* c = &run->controls;
  const u32 tick = run->tick;
  style_and_hull(run, c, tick);
  overdrive(run, c, tick);
  survival_assist(run, c);
  const f32 vent_before = run->shared.vent_timer;
  count_timers(run);
  const u32 quick = swing_speed(run);
  vent(run, c, tick, vent_before);
  const u32 venting = run->shared.vent_timer > 0.0f;
  if (tick > run->weapons.hit_chain_until || venting) run->weapons.hit_chain = 0;
  cool(run, tick, venting);
  slash_request(run, c, tick, venting, quick);
  blade_weights(run, c, tick);
  const u32 trigger = trigger_held(run, c, tick, venting);
  beam_charge(run, trigger);
  sunbreak_shot(run, tick, trigger);
  gun_shot(run, trigger);
  // Overheating.
  if (run->heat >= 100.0f) {
    run->shared.overheated = 1;
    run->heat = 100.0f;
  }
  c->vent_pressed = 0;
  c->slash_pressed = 0;
}

u32 lunge_gate(const KsControls& controls, const KsSword& sword, const KsPilotMotion& motion, const KsLocomotion& loco,
               u32 kick_slash_tick, u32 tick, f32 pilot_height, u32 mode) {
  bool kick_slash = kick_slash_tick != 0 && tick - kick_slash_tick < 32;
  return sword.sword_drawn && controls.aim && controls.move_y > -0.2f && !motion.hover_active && !motion.stomping && !motion.skating &&
         loco.dash_timer <= 0.52f && pilot_height < 0.1f && !kick_slash &&
         (mode == RUN_CAMPAIGN || mode == RUN_RAID || mode == RUN_SURVIVAL);
}
