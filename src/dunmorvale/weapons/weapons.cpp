// The pilot frame's weapons step: hull and ward regeneration, overdrive, weapon timers, heat and
// venting, the start of blade swings and the gun trigger. Hits are resolved elsewhere.
#include <math.h>

#include "dunmorvale/core/combat.h"
#include "dunmorvale/core/combat_links.h"
#include "dunmorvale/core/ks_services.h"
#include "dunmorvale/core/poses.h"
#include "lib/log.h"

static const f32 kTick = 1.0f / 60.0f;

void overdrive_charge(KsRun* run, f32 amount, u32 bonus) {
  if (run->overdrive_ticks != 0 || run->overdrive_charge >= 100.0f || amount <= 0.0f) return;
  run->overdrive_charge = minf(run->overdrive_charge + 0.055f * amount + (bonus ? 15.0f : 0.0f), 100.0f);
  if (run->overdrive_charge >= 100.0f) {
    run->overdrive_events |= 0x1u;
    QN_LOG_INFO("dunmorvale", "KS overdrive ready tick %", run->tick);
  }
}

static f32 toward_rate(f32 v, f32 target, f32 rate) { return v + (1.0f - expf(-rate / 60.0f)) * (target - v); }

// Answer kind of an open Stillwater window (1 prompt, 2 counter), 0 when none is open.
static u32 stillwater_window(const KsRun* run) {
  if (run->boss_kind != 5 || !run->sword_drawn) return 0;
  if (run->counter_tick != 0 && run->tick - run->counter_tick < 108) return 2;
  if (run->prompt_tick != 0 && run->tick - run->prompt_tick < 60 && run->prompt_slash_tick < run->prompt_tick) return 1;
  return 0;
}

static void swing_start(KsRun* run, u32 window) {
  const u32 tick = run->tick;
  run->slash_buffer = 0.0f;
  run->slash_follow = slash_follow_weight(run);
  const u32 previous = run->slash_tick;
  const u32 combo = previous != 0 && tick - previous < 80;
  const u32 kick_swing = run->kick_slash_tick != 0 && tick - run->kick_slash_tick == 16;
  if (window) {
    run->second_swing = combo ? (run->second_swing ^ 1u) : 0u;
  } else if (!combo) {
    run->second_swing = 0;
  } else if (run->second_swing == 0) {
    run->second_swing = 1;
  } else {
    run->second_swing = 0;
    if (run->frame_class == 2 && run->sword_drawn && !kick_swing) {
      run->action_events |= 0x4u;
      run->third_swing_tick = tick;
    }
  }
  if (previous == 0 || tick - previous >= 60) {
    const u32 due = run->strike_tick - tick;
    run->reversal_armed = run->strike_tick != 0 && run->strike_tick > tick && due >= 1 && due <= 43 &&
                          length(run->pilot_position - run->strike_position) < 7.0f;
  }
  run->dash_slash = !run->stomping && (run->dash_timer > 0.52f || run->skating || run->third_swing_tick == tick);
  if (run->dash_slash) run->reversal_armed = 0;
  if (!window && run->second_swing && previous != 0 && run->reversal_slash_tick == previous && !run->dash_slash &&
      !run->stomping && !run->hover_active && run->pilot_position.y < 0.1f) {
    run->piston_dir = run->pilot_forward;
    run->piston_tick = tick;
    run->piston_recoil = 1;
    run->reversal_armed = 0;
    QN_LOG_INFO("dunmorvale", "KS piston tick % reversal %", tick, run->reversal_tick);
  }
  run->slash_tick = tick;
  run->swing_phase = 0.75f;
  if (window && !run->stomping && !run->hover_active && !run->dash_slash && !dash_slash_chain(run)) {
    run->prompt_slash_tick = tick;
    run->prompt_state = window;
    run->counter_tick = 0;
    run->second_swing = window == 1 ? 1u : 0u;
    if (window == 1) run->swing_phase = 0.7f;
  }
  if (kick_swing) {
    run->second_swing = 0;
  } else {
    run->heat += 12.0f;
  }
  if (run->sword_drawn) run->sword_slash_count++;
  run->run_events |= 0x4u;
  run->heat_hold = 0.35f;
}

void overdrive_step(KsRun* run) {
  KsControls* c = &run->controls;
  const u32 tick = run->tick;
  const u32* lv = run->module_levels;
  // Style window.
  if (run->style_rank != 0 && tick >= run->style_until) run->style_actions = run->style_rank = run->style_until = 0;
  // Hull and ward.
  if (run->hull > 0.0f) {
    if (run->ward_regen_delay != 0 && --run->ward_regen_delay == 0) {
      run->ward_points = 60.0f * (f32)lv[17];
      run->ward_restore_tick = tick;
    }
    if (c->fire_held || run->swing_phase > 0.0f || run->stomping || run->gun_charge > 0.0f) run->last_damage_tick = tick;
    const u32 calm = tick - run->last_damage_tick;
    if (calm >= 360 && calm % 60 == 0 && lv[13] > 0) run->hull = minf(run->max_hull, run->hull + (f32)lv[13]);
  }
  // Overdrive.
  if (run->overdrive_ticks != 0 && --run->overdrive_ticks == 0) {
    run->overdrive_events |= 0x4u;
    QN_LOG_INFO("dunmorvale", "KS overdrive end tick %", tick);
  }
  if (c->overdrive_pressed && run->overdrive_charge >= 100.0f && run->overdrive_ticks == 0) {
    run->overdrive_events |= 0x2u;
    run->overdrive_ticks = 480 + 45 * lv[18];
    run->overdrive_charge = 0.0f;
    QN_LOG_INFO("dunmorvale", "KS overdrive start tick %", tick);
  }
  c->overdrive_pressed = 0;
  // Survival assist; no missile is ever in flight without the salvo module.
  if (run->mode == 9 && !run->survival_manual && !run->sword_drawn) {
    c->fire_held |= run->has_aim_target;
    c->vent_pressed |= run->heat >= 87.0f && !c->slash_pressed;
    c->salvo_pressed |= run->has_aim_target;
  }
  // Timers.
  const f32 vent_before = run->vent_timer;
  run->gun_cooldown -= kTick;
  run->sunbreak_cooldown = maxf(run->sunbreak_cooldown - kTick, 0.0f);
  run->sunbreak_flash = maxf(run->sunbreak_flash - kTick, 0.0f);
  run->blast_flash = maxf(run->blast_flash - kTick, 0.0f);
  run->boss_recoil -= kTick;
  run->armor_block_cooldown = maxf(run->armor_block_cooldown - kTick, 0.0f);
  run->vent_timer -= kTick;
  run->gun_flash = maxf(run->gun_flash - kTick, 0.0f);
  run->invulnerable_time -= kTick;
  run->heat_hold -= kTick;
  run->shot_fired = 0;
  // Swing speed.
  const u32 reversed = run->slash_tick != 0 && run->reversal_slash_tick == run->slash_tick && !run->second_swing;
  const u32 sword_quick = run->frame_class == 2 && run->sword_drawn && run->third_swing_tick != run->slash_tick;
  const u32 quick = reversed || sword_quick;
  if (run->swing_phase > 0.0f) {
    run->swing_phase = maxf(run->swing_phase - ((quick && run->swing_phase <= 0.4f) ? 2.0f * kTick : kTick), 0.0f);
  }
  // Vent and the Redline vent.
  if (c->vent_pressed && vent_before <= kTick && run->heat > 0.0f) {
    run->vent_timer = 0.7f;
    const f32 max_boost = pilot_max_boost(run);
    if (run->mode == 0 && run->screen != 3 && run->screen != 5 && run->screen != 6 && (run->profile.directive_set & 4u) &&
        run->heat >= 60.0f && run->boost < max_boost) {
      run->boost = minf(max_boost, run->boost + 25.0f);
      run->run_events |= 0x2000000u;
      run->redline_vent_tick = tick;
      QN_LOG_INFO("dunmorvale", "KS redline vent % boost %", tick, (u32)run->boost);
    }
  }
  const u32 venting = run->vent_timer > 0.0f;
  // Hit chain.
  if (tick > run->hit_chain_until || venting) run->hit_chain = 0;
  // Cooling.
  const u32 hot = run->overheated && run->hit_streak && tick - run->hit_streak_tick < 90 && run->kit <= 1 &&
                  !run->sword_drawn && !run->sunbreak_selected;
  if (venting || run->heat_hold <= 0.0f || (hot && run->heat_hold < 0.24f)) {
    const f32 k = run->overdrive_ticks != 0 ? 0.0225f : kTick;
    const f32 r = venting ? 138.0f : (1.0f + 0.15f * (f32)lv[1]) * (hot ? 55.0f : 18.0f);
    run->heat = maxf(run->heat - k * r, 0.0f);
  }
  if (run->heat <= 55.0f) run->overheated = 0;
  // Slash request and swing start.
  const u32 window = stillwater_window(run);
  run->slash_buffer = maxf(run->slash_buffer - kTick, 0.0f);
  bool may_swing = true;
  if (run->kick_slash_tick != 0 && tick - run->kick_slash_tick == 16) {
    run->slash_buffer = 0.19f;
  } else if (run->overheated || venting) {
    run->slash_buffer = 0.0f;
    may_swing = false;
  } else if (c->slash_pressed) {
    run->slash_buffer = window ? 0.7f : ((quick && run->swing_phase > 0.0f) ? 0.5f : 0.19f);
  }
  if (may_swing && run->slash_buffer > 0.0f && run->swing_phase <= 0.0f) swing_start(run, window);
  // Blade weight.
  {
    const f32 phase = run->swing_phase;
    const f32 tc = run->kick_slash_tick != 0 ? (f32)(tick - run->kick_slash_tick) : 1000.0f;
    f32 g = 0.0f;
    if (run->kick_slash_tick != 0 && tc < 16.0f && run->slash_tick != tick) {
      g = (1.0f - sat_s((tc - 38.0f) / 30.0f)) * sat_s(tc / 18.0f);
    } else if (run->slash_tick != 0 && phase > 0.0f) {
      g = (1.0f - sat_s((0.35f - phase) / 0.64f)) * sat_s((0.75f - phase) / 0.267f);
    }
    if (run->slash_buffer > 0.0f) g = maxf(g, run->blade_weight);
    const f32 d = (c->fire_held && !run->sword_drawn) ? 0.1f : 0.0245f;
    run->blade_weight = maxf(run->blade_weight - d, g);
  }
  // Lunge weight.
  if (run->lunge_tick != 0 && tick - run->lunge_tick < 29) {
    run->lunge_weight = toward_rate(run->lunge_weight, 1.0f, 15.0f);
  } else if (run->sword_drawn && c->fire_held && run->slash_tick != 0 && (run->swing_phase > 0.0f || run->slash_buffer > 0.0f)) {
    run->lunge_weight = toward_rate(run->lunge_weight, 0.72f, 8.0f);
  } else {
    run->lunge_weight = toward_rate(run->lunge_weight, 0.0f, 7.0f);
  }
  // Trigger.
  const u32 kick_recent = run->kick_slash_tick != 0 && tick - run->kick_slash_tick < 16;
  const u32 gauntlet_wait = run->mode == 7 && (run->boss_phase == 0 || run->entrance_time > 0.0f);
  const u32 trigger = !kick_recent && !gauntlet_wait && !run->sword_drawn && c->fire_held && run->swing_phase < 0.45f &&
                      !venting && !run->overheated;
  if (trigger) run->sword_blend = 0.0f;
  // Beam-rifle charge.
  if (run->kit == 3 && !run->sunbreak_selected && trigger && run->gun_cooldown <= 0.3f) {
    if (run->gun_charge == 0.0f) run->run_events |= 0x4000u;
    run->gun_charge = minf(run->gun_charge + kTick, 0.3f);
  } else {
    run->gun_charge = 0.0f;
  }
  // Sunbreak shot.
  if (run->sunbreak_selected && trigger && run->sunbreak_cooldown <= 0.0f && !run->stomping) {
    run->sunbreak_shots++;
    run->sunbreak_shot_tick = tick;
    run->sunbreak_flash = 0.36f;
    run->heat_hold = 0.34f;
    run->sunbreak_cooldown = 0.86f / (1.0f + 0.075f * (f32)lv[4]);
    run->gun_cooldown = maxf(run->gun_cooldown, 0.165f);
    run->heat += 32.0f;
    run->run_events |= 0x2u;
  }
  // Gun shot.
  if (!run->sunbreak_selected && trigger && run->gun_cooldown <= 0.0f && (run->kit != 3 || run->gun_charge >= 0.3f) &&
      !run->shell_live) {
    run->gun_charge = 0.0f;
    run->gun_cooldown = gun_fire_interval(run) + maxf(run->gun_cooldown, -kTick);
    if (run->kit == 2) {
      run->heat += 36.0f;
      run->gun_flash = 0.17f;
    } else if (run->kit == 3) {
      run->heat += 28.0f;
      run->gun_flash = 0.145f;
    } else {
      run->heat += (lv[9] != 0 && lv[1] != 0 && run->hit_chain == 2) ? 4.0f : 7.0f;
      run->gun_flash = 0.065f;
    }
    run->heat_hold = 0.35f;
    run->shot_fired = 1;
    run->run_events |= 0x2u;
  }
  // Overheating.
  if (run->heat >= 100.0f) {
    run->overheated = 1;
    run->heat = 100.0f;
  }
  c->vent_pressed = 0;
  c->slash_pressed = 0;
}
