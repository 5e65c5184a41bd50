// The pilot frame's own sounds: the hangar forge, the flash dash, the chassis, the pursuit jets,
// the overdrive chimes, launches, swings, landings and strides, turning, hull hits and pickups,
// and the airflow and turbine beds that follow the frame's thrust and speed.
#include <math.h>

#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/sound/sound_modules.h"
#include "lib/log.h"

#define SOUND_LOG(...) qn_log_impl(LOG_INFO, "dunmorvale", "sound", __LINE__, __VA_ARGS__)

// The frame's values as the pilot steps keep them.
static f32 swing_sign(const KsRun* run) { return run->sword.second_swing ? 1.0f : -1.0f; }
static f32 frame_bank(const KsRun* run) { return run->motion.flight_lean; }
static f32 stride_weight(const KsRun* run) { return run->motion.move_weight; }
static f32 step_lean(const KsRun* run) { return run->stance.step_sway; }
static u32 dashing(const KsRun* run) { return run->loco.dash_timer > 0.0f; }
static u32 airborne(const KsRun* run) { return !run->loco.grounded; }

// ---- the cue modules --------------------------------------------------------------------------

u32 forge_flash_sounds(SoundFrame* game) {
  KsRun* run = &game->run;
  PilotSoundState* p = &game->director.pilot;
  AudioSystem* mixer = &game->sound.mixer;
  const u32 forge = run->cues.forge_word, flash = run->cues.flash_word;
  if (forge & 0xFu) {
    if (p->forge_tick && audio_voice_active(mixer, p->forge_tick)) audio_voice_stop(mixer, p->forge_tick, 0.005f);
    if (forge & 8u)
      bank_play(&game->sound, KS_SOUND_FORGE_INSTALL, 0.49f);
    else if (forge & 4u)
      bank_play(&game->sound, KS_SOUND_FORGE_FLIP, 0.32f);
    else if (forge & 1u)
      bank_play(&game->sound, KS_SOUND_FORGE_OPEN, 0.34f);
    else
      p->forge_tick = bank_play(&game->sound, KS_SOUND_FORGE_TICK, 0.19f);
  }
  if (forge & 0x30u) {
    const f32 pan = clampf(dot(run->pilot_hit.hit_dir, run->motion.pilot_right), -1.0f, 1.0f);
    if (forge & 0x20u)
      bank_play(&game->sound, KS_SOUND_FORGE_SHATTER, 0.51f, 1.0f, pan * 0.39f);
    else
      bank_play(&game->sound, KS_SOUND_FORGE_WARD, 0.42f, 1.0f, pan * 0.62f);
  }
  if (flash & 1u) bank_play(&game->sound, KS_SOUND_FLASH_SKID, 0.46f, 1.0f, -0.13f);
  if (flash & 2u) bank_play(&game->sound, KS_SOUND_FLASH_RUSH, 0.58f, 1.0f, 0.09f);
  if (flash & 4u) bank_play(&game->sound, KS_SOUND_FLASH_SPLIT, 0.54f, 1.0f + 0.038f * sinf(0.741f * (f32)run->tick));
  return (flash & 2u) != 0;
}

u32 chassis_sounds(SoundFrame* game) {
  KsRun* run = &game->run;
  const KsSoundInputs* in = &game->director.inputs;
  const u32 motion = run->cues.chassis_motions, action = run->loco.action_events;
  if (motion & 1u) bank_play(&game->sound, KS_SOUND_CHASSIS_LIFT, 0.48f);
  if (motion & 2u)
    bank_play(&game->sound, KS_SOUND_CHASSIS_FLY, 0.3f, 1.11f - 0.026f * (f32)in->support_level + 0.04f * in->fly_bank, 0.47f * in->fly_bank);
  if (motion & 4u) {
    cue_play(&game->sound, 10, 0.3f, 0.0f, 1.08f, 0.08f);
    bank_play(&game->sound, KS_SOUND_CHASSIS_POP, 0.34f, 0.96f + 0.086f * sinf(1.193f * (f32)run->tick));
  }
  if (action & 1u) bank_play(&game->sound, KS_SOUND_CHASSIS_RIG, 0.44f);
  if (action & 2u) bank_play(&game->sound, KS_SOUND_CHASSIS_RELAY, 0.58f);
  if (action & 4u) bank_play(&game->sound, KS_SOUND_CHASSIS_IAI, 0.41f);
  if (action & 8u) bank_play(&game->sound, KS_SOUND_CHASSIS_DRAW, 0.44f, 1.0f, 0.16f);
  if (action & 16u) bank_play(&game->sound, KS_SOUND_CHASSIS_STOW, 0.44f, 1.0f, 0.16f);
  return (action & 2u) != 0;
}

void pursuit_sound(SoundFrame* game) {
  KsRun* run = &game->run;
  const KsSoundInputs* in = &game->director.inputs;
  const u32 word = run->cues.pursuit_word;
  const f32 s = swing_sign(run);
  if (word & 1u)
    bank_play(&game->sound, KS_SOUND_PURSUIT_JET, in->boost_cut ? 0.21f : 0.31f, 1.0f + 0.046f * sinf(0.637f * (f32)run->tick), -0.19f * s);
  if (word & 2u) {
    const vec3 delta = in->pursuit_target - (run->pilot_position + vec3{0.0f, 5.0f, 0.0f});
    const f32 d = length(delta);
    const f32 pan = dot(delta, run->motion.pilot_right) * 0.67f / maxf(d, 1.0f);
    const f32 D = smoothstep01((d - 5.0f) / 17.0f);
    const f32 pitch = 1.0f + 0.046f * sinf(1.263f * (f32)run->tick) - 0.042f * s;
    if (in->strike_kind != 0)
      bank_play(&game->sound, KS_SOUND_PURSUIT_CRUSH, 0.28f - 0.0756f * D, pitch, pan);
    else
      bank_play(&game->sound, KS_SOUND_PURSUIT_CUT, 0.37f - 0.0999f * D, pitch, pan);
  }
}

void chassis_release_sounds(SoundFrame* game) {
  const u32 action = game->run.loco.action_events;
  if (action & 32u) bank_play(&game->sound, KS_SOUND_CORE_RELEASE, 0.34f, 1.37f);
  if (action & 64u) bank_play(&game->sound, KS_SOUND_CORE_PISTON, 0.53f, 0.74f);
}

// ---- the loops and beds -----------------------------------------------------------------------

void hangar_servo_sound(SoundFrame* game) {
  PilotSoundState* p = &game->director.pilot;
  const u32 servo = game->director.inputs.servo_state;
  if (game->run.screen == SCREEN_HANGAR && servo != p->previous_servo)
    bank_play(&game->sound, KS_SOUND_VANGUARD_SERVO, 0.32f, servo != 0 ? 1.0f : 0.82f);
  p->previous_servo = servo;
}

void overdrive_chimes(SoundFrame* game) {
  u32* word = &game->run.weapons.overdrive_events;
  if (*word & 1u) bank_play(&game->sound, KS_SOUND_CORE_CHIME, 0.25f);
  if (*word & 2u) bank_play(&game->sound, KS_SOUND_CORE_IGNITION, 0.46f);
  if (*word & 4u) bank_play(&game->sound, KS_SOUND_CORE_UNWIND, 0.35f);
  *word = 0;
}

// A landing is a slam when the frame's last ground slam is fewer than 6 ticks old.
static u32 landing_is_slam(const KsRun* run) {
  return run->motion.touchdown_tick != 0 && run->tick - run->motion.touchdown_tick < 6;
}

void pilot_bed_sounds(SoundFrame* game, u32 events) {
  KsRun* run = &game->run;
  PilotSoundState* p = &game->director.pilot;
  AudioSystem* mixer = &game->sound.mixer;
  const SoundBank* bank = &game->sound.bank;
  const f32 m = minf(game->frame_dt, 0.1f);
  const u32 live = run->screen == SCREEN_LIVE;
  const f32 speed = run->motion.ground_speed, thrust = run->motion.thrust_level;
  const u32 thrusting = live && (game->director.inputs.boost_marker || thrust > 0.52f || dashing(run) || airborne(run));
  const f32 fall = thrusting && airborne(run) ? clamp01(-run->pilot_velocity.y / 84.0f) : 0.0f;
  f32 b = thrusting ? (thrust <= 0.52f ? 0.61f + 0.22f * clamp01(speed / 38.0f) : 1.0f) : 0.0f;
  if (live && dashing(run)) b = maxf(b, 0.57f + 0.34f * clamp01(speed / 52.0f));
  if (fall > 0.0f) b = 0.76f + 0.24f * fall;
  f32 r;
  const u32 slam = (events & KS_EVENT_LANDING) && landing_is_slam(run);
  if (live && !thrusting && p->thrusting && p->airflow_level > 0.28f && !slam) {
    const f32 level = p->airflow_level;
    bank_play(&game->sound, KS_SOUND_CORE_RELEASE, 0.19f * level, 0.86f + 0.31f * level);
    bank_play(&game->sound, KS_SOUND_VANGUARD_BRAKE, 0.35f * level, 0.83f + 0.24f * level);
    r = 6.0f;
  } else {
    r = thrusting ? 15.0f : (!live ? 22.0f : 6.0f);
  }
  p->thrusting = thrusting;
  p->airflow_level += (1.0f - expf(-r * m)) * (b - p->airflow_level);
  const f32 duck = impact_duck_factor(game);
  if (bank->airflow_loop) {
    audio_voice_set_volume(mixer, bank->airflow_loop, duck * (0.39f + 0.11f * fall) * p->airflow_level);
    audio_voice_set_pitch(mixer, bank->airflow_loop, 0.68f + 0.72f * p->airflow_level + 0.24f * fall);
    audio_voice_set_pan(mixer, bank->airflow_loop, -0.22f * frame_bank(run));
  }
  const f32 a = clamp01(speed / 55.0f + 0.52f * p->airflow_level + 0.48f * fall);
  const f32 target = run->screen == SCREEN_HANGAR ? 0.08f : (!live ? 0.0f : 0.045f + 0.12f * a);
  p->turbine_level += (1.0f - expf(-18.0f * m)) * (target - p->turbine_level);
  if (bank->turbine_loop) {
    audio_voice_set_pitch(mixer, bank->turbine_loop, 0.94f + 0.56f * a);
    audio_voice_set_volume(mixer, bank->turbine_loop, duck * p->turbine_level);
  }
}

// ---- the remaining events ---------------------------------------------------------------------

void launch_sound(SoundFrame* game) {
  const f32 bank = frame_bank(&game->run);
  cue_play(&game->sound, 2, 0.42f, -0.12f * bank, 1.0f, 0.06f);
  bank_play(&game->sound, KS_SOUND_CORE_RAMP, 0.22f);
  bank_play(&game->sound, KS_SOUND_VANGUARD_LAUNCH, 0.48f, 0.95f + 0.047f * bank);
}

void swing_sound(SoundFrame* game) {
  KsRun* run = &game->run;
  const KsSoundInputs* in = &game->director.inputs;
  const u32 side = run->sword.second_swing ? 1u : 0u;
  const f32 s = swing_sign(run);
  const u32 heavy = in->boost_cut || in->heavy_slash || (run->sword.slash_tick != 0 && run->sword.slash_tick == run->sword.piston_tick);
  cue_play(&game->sound, heavy ? 5 : 4, heavy ? 0.4f : 0.32f, side ? 0.25f : -0.25f, 1.0f, 0.07f);
  if (in->boost_cut) {
    bank_play(&game->sound, KS_SOUND_HUNTERS_SUNBREAK_CUT, 0.4f);
    if (game->director.audit) SOUND_LOG("KS boost cut cue tick %", run->tick);
  }
  bank_play(&game->sound, side ? KS_SOUND_VANGUARD_REVERSE : KS_SOUND_VANGUARD_DRAW, 0.47f, side ? 0.92f : 1.0f, 0.31f * s);
  bank_play(&game->sound, KS_SOUND_CORE_CUT, 0.46f, 1.0f + 0.087f * s, -0.2f * s);
  if (game->director.audit) SOUND_LOG("KS blade tick % return %", run->tick, side);
}

void landing_stride_sound(SoundFrame* game, u32 events) {
  KsRun* run = &game->run;
  PilotSoundState* p = &game->director.pilot;
  const f32 lean = step_lean(run), q = 0.21f * lean;
  if (events & KS_EVENT_LANDING) {
    if (landing_is_slam(run)) {
      cue_play(&game->sound, 1, 0.6f, q, 0.92f, 0.04f);
      bank_play(&game->sound, KS_SOUND_VANGUARD_LANDING, 0.54f, 0.94f);
      bank_play(&game->sound, KS_SOUND_CORE_THUNDER, 0.26f, 1.08f);
      bank_play(&game->sound, KS_SOUND_VANGUARD_DEBRIS, 0.29f, 0.71f, -0.56f);
      bank_play(&game->sound, KS_SOUND_CORE_SHEAR, 0.24f, 0.88f, 0.63f);
      if (game->director.audit) SOUND_LOG("KS slam cue tick %", run->tick);
    } else {
      const f32 k = run->motion.landing_strength;
      cue_play(&game->sound, 1, 0.2f + 0.4f * k, q, 1.06f - 0.14f * k, 0.04f);
      bank_play(&game->sound, KS_SOUND_VANGUARD_LANDING, 0.19f + 0.41f * k, 1.12f - 0.29f * k);
    }
    return;
  }
  const f32 w = stride_weight(run);
  const u32 stride = p->stride_counter++ % 4;
  bank_play(&game->sound, KS_SOUND_VANGUARD_STRIDE0 + stride, 0.09f + 0.16f * w, 1.0f + 0.063f * sinf(0.73f * (f32)run->tick), q);
  cue_play(&game->sound, 0, 0.16f + 0.24f * w, clampf(q, -1.0f, 1.0f), 1.04f - 0.1f * w, 0.05f);
  bank_play(&game->sound, KS_SOUND_CORE_ACTUATOR, 0.064f * w, 1.0f + 0.067f * lean, q);
}

void turn_sound(SoundFrame* game) {
  KsRun* run = &game->run;
  PilotSoundState* p = &game->director.pilot;
  const u32 counter = run->stance.step_count;
  if (run->screen == SCREEN_LIVE && run->stance.turn_stepping && counter != p->previous_turn)
    cue_play(&game->sound, 3, 0.13f + 0.1f * stride_weight(run), 0.2f * step_lean(run), 1.0f, 0.06f);
  p->previous_turn = counter;
}

void hull_hit_sound(SoundFrame* game, u32 events) {
  KsRun* run = &game->run;
  const auto* hit = &run->pilot_hit;
  const u32 guard = (events & KS_EVENT_ARMOR_BLOCK) != 0;
  f32 front = 0.0f, side = 0.0f, weight = 0.32f;
  if (hit->hit_tick != 0) {
    front = clamp01(-dot(hit->hit_dir, run->motion.pilot_forward));
    side = clampf(dot(hit->hit_dir, run->motion.pilot_right), -1.0f, 1.0f);
    weight = clamp01(hit->hit_strength);
  }
  const f32 f = 0.18f * front;
  bank_play(&game->sound, KS_SOUND_VANGUARD_DEBRIS, 0.14f * weight + (guard ? 0.18f : 0.31f),
            1.18f - 0.32f * weight - f + 0.058f * sinf(1.71f * (f32)hit->hit_tick), 0.84f * side);
  bank_play(&game->sound, KS_SOUND_CORE_STEP, 0.22f * weight + (guard ? 0.075f : 0.135f), 0.98f, 0.19f * side);
  if (!guard && weight > 0.54f) bank_play(&game->sound, KS_SOUND_CORE_ACTUATOR, 0.15f * weight, 0.78f + f, -0.37f * side);
  if (game->director.audit)
    SOUND_LOG("KS armor cue tick % side %% weight %", run->tick, side < 0.0f ? "-" : "", (u32)lroundf(fabsf(side) * 100.0f),
              (u32)lroundf(weight * 100.0f));
}

void pickup_sounds(SoundFrame* game, u32 events) {
  u32* salvage = &game->director.inputs.salvage_pickup;
  if (*salvage) {
    bank_play(&game->sound, KS_SOUND_CORE_ACTUATOR, 0.23f, 1.19f);
    cue_play(&game->sound, 18, 0.32f, 0.0f, 1.0f, 0.0f);
    *salvage = 0;
  }
  if (events & KS_EVENT_MENU_CUE) cue_play(&game->sound, 19, 0.32f, 0.0f, 1.0f, 0.0f);
}
