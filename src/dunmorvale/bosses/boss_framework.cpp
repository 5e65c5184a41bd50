// The state the bosses share: the resolution of a released attack against the pilot, the body
// frames and weak points, the boss-down sequence and the debris that falling pieces leave.

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/bosses/vazer.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/bosses/bosses_records.h"

// Holds the timers and steps that boss attacks share, plus the sequence after a boss falls. An
// attack winds up, is released with an active time and a cooldown, and is then resolved as a hit
// or a dodge, which disarms it. The timers live in the caller's run state and the two countdown
// helpers subtract a tick per call, so each must be called once per tick. The down sequence
// likewise advances a tick counter and triggers its events at fixed counts.
void boss_attack_wind_up(f32* windup, f32* windup_total, u32* run_events, f32 length) {
  *windup_total = length;
  *windup = length;
  *run_events |= KS_EVENT_ATTACK_CHOSEN;
}

// Returns true on the call that uses up the last tick, and on later calls too, since the timer
// keeps falling below zero. Callers must therefore check that it is still positive or reset it.
bool boss_windup_over(f32* windup) {
  const f32 before = *windup;
  *windup -= kTickSeconds;
  return before <= kTickSeconds;
}

// Leaves the wind-up alone, so the caller has to clear it; empress_release does so first.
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

// Does not touch the active time or the armed flag; a boss that changes phase in mid-attack must
// end those itself, as empress_step does with its recoil.
void boss_phase_restart(KsBossAttack* attack, u32* boss_phase, f32* windup, u32 phase, f32 cooldown) {
  *boss_phase = phase;
  *windup = 0.0f;
  attack->attack_cooldown = cooldown;
}

// The armed attack's shape as the hit test reads it.
static BossAttackShape boss_attack_shape(const KsBossAttack& attack, const KsBehemoth& behemoth) {
  return {.attack_kind = attack.attack_kind, .attack_aim = attack.attack_aim, .attack_origin = attack.attack_origin,
          .attack_end = attack.attack_end, .air_volley = behemoth.air_volley,
          .side_shot_end_left = behemoth.side_shot_end_left, .side_shot_end_right = behemoth.side_shot_end_right};
}

// Ends in one of three ways: a hit disarms the attack, a dodge is counted and disarms it, or a
// sustained attack stays armed for the next tick.
void boss_attack_resolve(const HitGroups& out, KsBossAttack& attack, const HitReads& in, const BossHitReads& at, f32 recoil,
                         const KsBehemoth& behemoth, const KsCity* city) {
  if (!attack.attack_armed) return;
  const bool volley = at.kind == BOSS_BEHEMOTH && behemoth.air_volley &&
                      (attack.attack_kind == BOSS_ATTACK_BEAM || attack.attack_kind == BOSS_ATTACK_TRIPLE_BEAM);
  bool sustained;
  if (volley) {
    sustained = in.difficulty != 2;
  } else {
    sustained = in.mode == RUN_CAMPAIGN && at.phase >= 2 && attack.attack_kind != BOSS_ATTACK_DIVE &&
                in.difficulty != 2;
  }
  vec3 contact;
  const PilotTrack track{.position = in.pilot_position, .loco = in.loco, .tick = in.tick};
  if (recoil > 0.0f &&
      boss_attack_hits_pilot(track, at.kind, at.phase, at.yaw, boss_attack_shape(attack, behemoth), city,
                             &contact)) {
    // With more than 0.52 left on the dash timer the pilot takes no damage even when the shape
    // touches him.
    if (in.loco.dash_timer <= 0.52f) {
      const f32 phase = (f32)at.phase;
      f32 damage;
      if (at.kind == BOSS_STORM) {
        // In phase 2 this gives 140, or 210 when sustained.
        damage = 17.0f * phase + 106.0f;
        if (sustained) damage *= 1.5f;
      } else {
        damage = 15.0f * phase + 110.0f;
        // Late contact with a sustained attack is weaker: 140 in phase 2 drops to 81.2 once less
        // than 0.44 of active time is left.
        if (sustained && recoil < 0.44f) damage *= 0.58f;
      }
      pilot_take_damage(out, in, damage, contact - in.pilot_position);
      attack.attack_armed = 0;
      return;
    }
    // A dash carried the pilot through the attack; a volley counts that as dodged at once.
    if (volley) sustained = false;
  }
  // An attack that is not sustained gets a single test; a sustained one is tested until its active
  // time is almost spent.
  if (!sustained || recoil <= 0.06f) {
    attack.dodge_count += 1;
    out.run_events |= KS_EVENT_ATTACK_DODGED;
    attack.attack_armed = 0;
  }
}

u32 boss_skip_flag(const KsControls& controls) {
  return (controls.confirm_pressed || controls.pause_request) ? 1u : 0u;
}

void boss_debris_add(u32* run_events, KsBreakEvent* event, WreckSnapshot (&wrecks)[32], u32* wreck_count,
                     u32 stamp_tick, vec3 point, f32 size, u32 part) {
  *run_events |= KS_EVENT_BOSS_DEBRIS;
  break_event_mark(event, point);
  debris_snapshot(wrecks, wreck_count, stamp_tick, point, size, part);
}

// The Brood Empress sinks 6 m onto her belly over 105 ticks and sheds three pieces.
static void empress_down_step(const BossDownGroups& out, const BossDownReads& in) {
  // Jumping to 163 ends the sequence in this same step and passes over the ticks that would shed
  // pieces.
  if (boss_skip_flag(in.controls)) out.down_ticks = 163;
  const u32 n = out.down_ticks;
  const f32 b = clamp01((f32)n / 105.0f);
  out.attack.boss_crouch = s01(b);
  // A smooth curve from 0 to −6: halfway through, 0.25 · (6 − 18) gives −3.
  const f32 height = b * b * (12.0f * b - 18.0f);
  out.boss_position.y = height;
  if (n == 24 || n == 49 || n == 87) {
    const f32 dx = n == 24 ? -14.0f : (n == 49 ? 14.0f : 0.0f);
    // The piece starts from the sunken body, so at tick 24 it appears at a height of about 11.2 m.
    vec3 p = v3(out.boss_position.x + dx, 12.0f + height, out.boss_position.z - 9.0f);
    boss_debris_add(&out.run_events, &out.break_event, out.wrecks, &out.wreck_count, out.down_ticks + in.tick,
                    p, 4.0f, n);
    out.run_events |= KS_EVENT_BOSS_KNOCKED;
  }
  if (n > 162) out.screen = SCREEN_BOSS_DOWN;
}

// The count rises before the dispatch, so the handlers see 1 on their first step. Any kind other
// than the Behemoth or the Empress takes the Storm's sequence.
void boss_down_step(const BossDownGroups& out, const BossDownReads& in) {
  out.down_ticks += 1;
  switch (in.boss_kind) {
    case BOSS_BEHEMOTH:
      behemoth_down_step(out, in);
      return;
    case BOSS_EMPRESS:
      empress_down_step(out, in);
      return;
    default:
      storm_down_step(out, in);
      return;
  }
}
