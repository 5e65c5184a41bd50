// The state the bosses share: the resolution of a released attack against the pilot, the body
// frames and weak points, the boss-down sequence and the debris that falling pieces leave.
#include <string.h>

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/bosses/vazer.h"
#include "dunmorvale/combat/combat.h"

void boss_attack_wind_up(f32* windup, f32* windup_total, u32* run_events, f32 length) {
  *windup_total = length;
  *windup = length;
  *run_events |= KS_EVENT_ATTACK_CHOSEN;
}

bool boss_windup_over(f32* windup) {
  const f32 before = *windup;
  *windup -= kTickSeconds;
  return before <= kTickSeconds;
}

void boss_attack_release(KsBossAttack* attack, f32* recoil, u32* run_events, u32 event_bit, f32 active,
                         f32 cooldown) {
  *run_events |= event_bit;
  *recoil = active;
  attack->attack_cooldown = cooldown;
}

bool boss_cooldown_over(KsBossAttack* attack) {
  const f32 before = attack->attack_cooldown;
  attack->attack_cooldown -= kTickSeconds;
  return before <= kTickSeconds;
}

void boss_phase_restart(KsBossAttack* attack, u32* boss_phase, f32* windup, u32 phase, f32 cooldown) {
  *boss_phase = phase;
  *windup = 0.0f;
  attack->attack_cooldown = cooldown;
}

void boss_attack_resolve(KsRun* run, const KsCity* city) {
  if (!run->attack.attack_armed) return;
  const bool volley = run->boss_kind == BOSS_BEHEMOTH && run->behemoth.air_volley &&
                      (run->attack.attack_kind == BOSS_ATTACK_BEAM || run->attack.attack_kind == BOSS_ATTACK_TRIPLE_BEAM);
  bool sustained;
  if (volley) {
    sustained = run->difficulty != 2;
  } else {
    sustained = run->mode == RUN_CAMPAIGN && run->boss_phase >= 2 && run->attack.attack_kind != BOSS_ATTACK_DIVE &&
                run->difficulty != 2;
  }
  vec3 contact;
  const PilotTrack track{.position = run->pilot_position, .loco = run->loco, .tick = run->tick};
  if (run->boss_recoil > 0.0f &&
      boss_attack_hits_pilot(track, run->boss_kind, run->boss_phase, run->boss_yaw, run->attack, run->behemoth, city,
                             &contact)) {
    if (run->loco.dash_timer <= 0.52f) {
      const f32 phase = (f32)run->boss_phase;
      f32 damage;
      if (run->boss_kind == BOSS_STORM) {
        damage = 17.0f * phase + 106.0f;
        if (sustained) damage *= 1.5f;
      } else {
        damage = 15.0f * phase + 110.0f;
        if (sustained && run->boss_recoil < 0.44f) damage *= 0.58f;
      }
      pilot_take_damage(run, damage, contact - run->pilot_position);
      run->attack.attack_armed = 0;
      return;
    }
    // A dash carried the pilot through the attack; a volley counts that as dodged at once.
    if (volley) sustained = false;
  }
  if (!sustained || run->boss_recoil <= 0.06f) {
    run->attack.dodge_count += 1;
    run->run_events |= KS_EVENT_ATTACK_DODGED;
    run->attack.attack_armed = 0;
  }
}

u32 boss_skip_flag(const KsControls& controls) {
  return (controls.confirm_pressed || controls.pause_request) ? 1u : 0u;
}

void boss_debris_add(u32* run_events, KsBossAttack* attack, WreckSnapshot (&wrecks)[32], u32* wreck_count,
                     u32 stamp_tick, vec3 point, f32 size, u32 part) {
  *run_events |= KS_EVENT_BOSS_DEBRIS;
  attack->boss_event_point = point;
  if (*wreck_count >= 32) return;
  WreckSnapshot* w = &wrecks[(*wreck_count)++];
  memset(w, 0, sizeof *w);
  w->position = point;
  w->scale = size;
  w->tick = stamp_tick;
  w->variant = part;
}

// The Brood Empress sinks 6 m onto her belly over 105 ticks and sheds three pieces.
static void empress_down_step(KsRun* run) {
  if (boss_skip_flag(run->controls)) run->down_ticks = 163;
  const u32 n = run->down_ticks;
  const f32 b = clamp01((f32)n / 105.0f);
  run->attack.boss_crouch = s01(b);
  const f32 height = b * b * (12.0f * b - 18.0f);
  run->boss_position.y = height;
  if (n == 24 || n == 49 || n == 87) {
    const f32 dx = n == 24 ? -14.0f : (n == 49 ? 14.0f : 0.0f);
    vec3 p = v3(run->boss_position.x + dx, 12.0f + height, run->boss_position.z - 9.0f);
    boss_debris_add(&run->run_events, &run->attack, run->wrecks, &run->wreck_count, run->down_ticks + run->tick,
                    p, 4.0f, n);
    run->run_events |= KS_EVENT_BOSS_KNOCKED;
  }
  if (n > 162) run->screen = SCREEN_BOSS_DOWN;
}

void boss_down_step(KsRun* run) {
  run->down_ticks += 1;
  switch (run->boss_kind) {
    case BOSS_BEHEMOTH:
      behemoth_down_step(run);
      return;
    case BOSS_EMPRESS:
      empress_down_step(run);
      return;
    default:
      storm_down_step(run);
      return;
  }
}
