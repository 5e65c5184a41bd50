// The study and review tools' staging of a Regent figure: the walk, the power strikes and the
// phase, stage, flinch and guard settings they set in place of the duel's own decisions.
#include "dunmorvale/bosses/regent.h"

void regent_rig_walk(RegentRig* rig, f32 heading, vec3 step) {
  rig->facing = heading;
  rig->velocity = step * kTicksPerSecond;
  rig->speed_weight += (minf(1.0f, length(rig->velocity) / 8.0f) - rig->speed_weight) * 0.20811045f;
}

void regent_rig_power_start(RegentRig* rig, u32 attack_kind, f32 phase_length, vec3 origin, vec3 target,
                            vec3 previous_target) {
  rig->attack_kind = (u16)attack_kind;
  rig->attack_phase = 1;
  rig->phase_length = rig->phase_left = phase_length;
  rig->attack_origin = origin;
  rig->attack_target = target;
  rig->previous_target = previous_target;
}

// Counts the running phase down; at its end the strike, the recovery and a last pause follow,
// and after the pause the figure rests until the next start.
void regent_rig_power_tick(RegentRig* rig) {
  if (!(rig->phase_left > 0.0f)) return;
  rig->phase_left = maxf(rig->phase_left - kTickSeconds, 0.0f);
  if (rig->phase_left != 0.0f) return;
  f32 next = 0.0f;
  if (rig->attack_phase == 1) next = rig->attack_kind == REGENT_RUPTURE ? 0.28f : 0.2f;
  if (rig->attack_phase == 2) next = 0.78f;
  if (rig->attack_phase == 3) next = 0.5f;
  if (rig->attack_phase >= 1 && rig->attack_phase <= 3) {
    rig->attack_phase = (rig->attack_phase + 1) % 4;
    rig->phase_length = rig->phase_left = next;
  }
}

void regent_rig_phase_set(RegentRig* rig, u32 attack_phase, f32 phase_length) {
  rig->attack_phase = attack_phase;
  rig->phase_length = rig->phase_left = phase_length;
}

void regent_rig_stage_set(RegentRig* rig, u32 duel_stage) { rig->duel_stage = (u16)duel_stage; }
void regent_rig_flinch_set(RegentRig* rig, f32 seconds) { rig->flinch_timer = seconds; }
void regent_rig_guard_set(RegentRig* rig, f32 seconds) { rig->guard_timer = seconds; }
void regent_rig_finisher_since_set(RegentRig* rig, u32 ticks) { rig->since_finisher = (u16)ticks; }
