// The pilot frame's own sounds: the hangar forge, the flash dash, the chassis, the pursuit jets,
// the overdrive chimes, launches, swings, landings and strides, turning, hull hits and pickups,
// and the airflow and turbine beds that follow the frame's thrust and speed.
#include <math.h>

#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/sound/sound_modules.h"
#include "lib/log.h"
#include "dunmorvale/sound/sound_records.h"

// Turns event words and the frame's readings into one-shot sounds through bank_play and cue_play,
// and steers the airflow and turbine loops in pilot_bed_sounds. Event words are bit sets, so one
// call can start several sounds. What must last between frames sits in PilotSoundState: the
// smoothed loop levels, the stride counter and the previous values that servo, turn and thrust
// changes are measured against. Pitch wobble comes from a sine of a tick, so the same tick gives
// the same pitch.
#define SOUND_LOG(...) qn_log_impl(LOG_INFO, "dunmorvale", "sound", __LINE__, __VA_ARGS__)

// The frame's values as the pilot steps keep them.
static f32 swing_sign(const SoundReads& in) { return in.second_swing ? 1.0f : -1.0f; }
static f32 frame_bank(const SoundReads& in) { return in.flight_lean; }
static f32 stride_weight(const SoundReads& in) { return in.move_weight; }
static f32 step_lean(const SoundReads& in) { return in.step_sway; }
static u32 dashing(const SoundReads& in) { return in.dash_timer > 0.0f; }
static u32 airborne(const SoundReads& in) { return !in.grounded; }

// ---- the cue modules --------------------------------------------------------------------------

u32 forge_flash_sounds(KsSound* s, KsDirector* d, const KsSoundCues& cues, const SoundReads& in) {
  PilotSoundState* p = &d->pilot;
  AudioSystem* mixer = &s->mixer;
  const u32 forge = cues.forge_word, flash = cues.flash_word;
  // The low four bits yield one sound per call, in the order 8, 4, 1, then 2. A word of 6 plays
  // the flip and no tick.
  if (forge & 0xFu) {
    // Ticks can come faster than they ring out, so the last one is faded before any new forge
    // sound. Its handle is kept for this alone.
    if (p->forge_tick && audio_voice_active(mixer, p->forge_tick)) audio_voice_stop(mixer, p->forge_tick, 0.005f);
    if (forge & 8u)
      bank_play(s, KS_SOUND_FORGE_INSTALL, 0.49f);
    else if (forge & 4u)
      bank_play(s, KS_SOUND_FORGE_FLIP, 0.32f);
    else if (forge & 1u)
      bank_play(s, KS_SOUND_FORGE_OPEN, 0.34f);
    else
      p->forge_tick = bank_play(s, KS_SOUND_FORGE_TICK, 0.19f);
  }
  if (forge & 0x30u) {
    // The sideways part of the hit direction sets the pan. A hit_dir along pilot_right gives 1, so
    // shatter lands at 0.39 and ward at 0.62.
    const f32 pan = clampf(dot(in.hit_dir, in.pilot_right), -1.0f, 1.0f);
    if (forge & 0x20u)
      bank_play(s, KS_SOUND_FORGE_SHATTER, 0.51f, 1.0f, pan * 0.39f);
    else
      bank_play(s, KS_SOUND_FORGE_WARD, 0.42f, 1.0f, pan * 0.62f);
  }
  if (flash & 1u) bank_play(s, KS_SOUND_FLASH_SKID, 0.46f, 1.0f, -0.13f);
  if (flash & 2u) bank_play(s, KS_SOUND_FLASH_RUSH, 0.58f, 1.0f, 0.09f);
  if (flash & 4u) bank_play(s, KS_SOUND_FLASH_SPLIT, 0.54f, 1.0f + 0.038f * sinf(0.741f * (f32)in.tick));
  // Reports that the rush bit was set, whether or not bank_play found a voice for it.
  return (flash & 2u) != 0;
}

u32 chassis_sounds(KsSound* s, const KsDirector* d, const KsSoundCues& cues, u32 action_events, const SoundReads& in) {
  const KsSoundInputs* inputs = &d->inputs;
  const u32 motion = cues.chassis_motions, action = action_events;
  if (motion & 1u) bank_play(s, KS_SOUND_CHASSIS_LIFT, 0.48f);
  // The support level lowers the pitch while the bank shifts both pitch and pan. Level 2 with a
  // bank of 0.5 gives 1.11 - 0.052 + 0.02 = 1.078 and a pan of 0.235.
  if (motion & 2u)
    bank_play(s, KS_SOUND_CHASSIS_FLY, 0.3f, 1.11f - 0.026f * (f32)inputs->support_level + 0.04f * inputs->fly_bank,
              0.47f * inputs->fly_bank);
  if (motion & 4u) {
    cue_play(s, 10, 0.3f, 0.0f, 1.08f, 0.08f);
    bank_play(s, KS_SOUND_CHASSIS_POP, 0.34f, 0.96f + 0.086f * sinf(1.193f * (f32)in.tick));
  }
  if (action & 1u) bank_play(s, KS_SOUND_CHASSIS_RIG, 0.44f);
  if (action & 2u) bank_play(s, KS_SOUND_CHASSIS_RELAY, 0.58f);
  if (action & 4u) bank_play(s, KS_SOUND_CHASSIS_IAI, 0.41f);
  if (action & 8u) bank_play(s, KS_SOUND_CHASSIS_DRAW, 0.44f, 1.0f, 0.16f);
  if (action & 16u) bank_play(s, KS_SOUND_CHASSIS_STOW, 0.44f, 1.0f, 0.16f);
  return (action & 2u) != 0;
}

void pursuit_sound(KsSound* s, const KsDirector* d, const KsSoundCues& cues, const SoundReads& in) {
  const KsSoundInputs* inputs = &d->inputs;
  const u32 word = cues.pursuit_word;
  const f32 side = swing_sign(in);
  if (word & 1u)
    bank_play(s, KS_SOUND_PURSUIT_JET, inputs->boost_cut ? 0.21f : 0.31f, 1.0f + 0.046f * sinf(0.637f * (f32)in.tick), -0.19f * side);
  if (word & 2u) {
    // Measured from a point 5 units above the pilot's position, not from the position itself.
    const vec3 delta = inputs->pursuit_target - (in.pilot_position + vec3{0.0f, 5.0f, 0.0f});
    const f32 distance = length(delta);
    // Dividing by the distance leaves only the direction, so pan stays within 0.67 for a unit
    // pilot_right. The floor of 1 avoids a division by zero when the target is at that point.
    const f32 pan = dot(delta, in.pilot_right) * 0.67f / maxf(distance, 1.0f);
    // The ramp's input is 0 at distance 5 and 1 at 22. At D = 1 both strike sounds lose the same
    // 27 percent: 0.28 falls to 0.2044 and 0.37 to 0.2701.
    const f32 D = smoothstep01((distance - 5.0f) / 17.0f);
    const f32 pitch = 1.0f + 0.046f * sinf(1.263f * (f32)in.tick) - 0.042f * side;
    if (inputs->strike_kind != STRIKE_CUT)
      bank_play(s, KS_SOUND_PURSUIT_CRUSH, 0.28f - 0.0756f * D, pitch, pan);
    else
      bank_play(s, KS_SOUND_PURSUIT_CUT, 0.37f - 0.0999f * D, pitch, pan);
  }
}

void chassis_release_sounds(KsSound* s, u32 action_events) {
  const u32 action = action_events;
  if (action & 32u) bank_play(s, KS_SOUND_CORE_RELEASE, 0.34f, 1.37f);
  if (action & 64u) bank_play(s, KS_SOUND_CORE_PISTON, 0.53f, 0.74f);
}

// ---- the loops and beds -----------------------------------------------------------------------

void hangar_servo_sound(KsSound* s, KsDirector* d, const SoundReads& in) {
  PilotSoundState* p = &d->pilot;
  const u32 servo = d->inputs.servo_state;
  if (in.screen == SCREEN_HANGAR && servo != p->previous_servo)
    bank_play(s, KS_SOUND_VANGUARD_SERVO, 0.32f, servo != 0 ? 1.0f : 0.82f);
  // Stored on every screen, so a change made outside the hangar does not sound late on entering
  // it.
  p->previous_servo = servo;
}

void overdrive_chimes(KsSound* s, u32 overdrive_events) {
  if (overdrive_events & 1u) bank_play(s, KS_SOUND_CORE_CHIME, 0.25f);
  if (overdrive_events & 2u) bank_play(s, KS_SOUND_CORE_IGNITION, 0.46f);
  if (overdrive_events & 4u) bank_play(s, KS_SOUND_CORE_UNWIND, 0.35f);
}

// A landing is a slam when the frame's last ground slam is fewer than 6 ticks old.
static u32 landing_is_slam(const SoundReads& in) {
  // Tick 0 stands for no slam yet. Without that test, a landing in ticks 0 to 5 would pass as one.
  return in.touchdown_tick != 0 && in.tick - in.touchdown_tick < 6;
}

// Picks a target level for each loop, eases the stored level toward it and writes volume and pitch
// from the result. The levels advance even when a loop voice is missing.
void pilot_bed_sounds(KsSound* s, KsDirector* d, const SoundReads& in, u32 events) {
  PilotSoundState* p = &d->pilot;
  AudioSystem* mixer = &s->mixer;
  const SoundBank* bank = &s->bank;
  // Caps the time step so that one long frame cannot jump the levels straight to their targets.
  const f32 m = minf(in.frame_dt, 0.1f);
  const u32 live = in.screen == SCREEN_LIVE;
  const f32 speed = in.ground_speed, thrust = in.thrust_level;
  const u32 thrusting = live && (d->inputs.boost_marker || thrust > 0.52f || dashing(in) || airborne(in));
  const f32 fall = thrusting && airborne(in) ? clamp01(-in.pilot_velocity.y / 84.0f) : 0.0f;
  // Low thrust follows ground speed: at speed 19 the target is 0.61 + 0.22 * 0.5 = 0.72. Thrust
  // above 0.52 goes straight to 1.
  f32 b = thrusting ? (thrust <= 0.52f ? 0.61f + 0.22f * clamp01(speed / 38.0f) : 1.0f) : 0.0f;
  if (live && dashing(in)) b = maxf(b, 0.57f + 0.34f * clamp01(speed / 52.0f));
  // Falling replaces the thrust and dash targets instead of adding to them, so it must come last.
  // A drop at 42 gives fall 0.5 and a target of 0.88, even at full thrust.
  if (fall > 0.0f) b = 0.76f + 0.24f * fall;
  f32 r;
  const u32 slam = (events & KS_EVENT_LANDING) && landing_is_slam(in);
  // Catches the frame on which thrust ends, so p->thrusting must still hold the last call's value
  // here. A faint airflow makes no release sound, and a slam brings its own layers.
  if (live && !thrusting && p->thrusting && p->airflow_level > 0.28f && !slam) {
    const f32 level = p->airflow_level;
    bank_play(s, KS_SOUND_CORE_RELEASE, 0.19f * level, 0.86f + 0.31f * level);
    bank_play(s, KS_SOUND_VANGUARD_BRAKE, 0.35f * level, 0.83f + 0.24f * level);
    r = 6.0f;
  } else {
    // Rates per second for the easing below: quick to rise under thrust, slow to die down in play,
    // quickest once play has stopped.
    r = thrusting ? 15.0f : (!live ? 22.0f : 6.0f);
  }
  p->thrusting = thrusting;
  // Exponential easing covers the same ground over a given time at any frame rate below the cap.
  // At rate 15 and 1/60 s, each frame closes about 22 percent of the gap.
  p->airflow_level += (1.0f - expf(-r * m)) * (b - p->airflow_level);
  const f32 duck = impact_duck_factor(d);
  if (bank->airflow_loop) {
    audio_voice_set_volume(mixer, bank->airflow_loop, duck * (0.39f + 0.11f * fall) * p->airflow_level);
    audio_voice_set_pitch(mixer, bank->airflow_loop, 0.68f + 0.72f * p->airflow_level + 0.24f * fall);
    audio_voice_set_pan(mixer, bank->airflow_loop, -0.22f * frame_bank(in));
  }
  const f32 a = clamp01(speed / 55.0f + 0.52f * p->airflow_level + 0.48f * fall);
  // The hangar keeps a steady low hum. In play the level runs from 0.045 at rest to 0.165 at full
  // activity, and other screens let it fade to silence.
  const f32 target = in.screen == SCREEN_HANGAR ? 0.08f : (!live ? 0.0f : 0.045f + 0.12f * a);
  p->turbine_level += (1.0f - expf(-18.0f * m)) * (target - p->turbine_level);
  if (bank->turbine_loop) {
    audio_voice_set_pitch(mixer, bank->turbine_loop, 0.94f + 0.56f * a);
    audio_voice_set_volume(mixer, bank->turbine_loop, duck * p->turbine_level);
  }
}

// ---- the remaining events ---------------------------------------------------------------------

void launch_sound(KsSound* s, const SoundReads& in) {
  const f32 bank = frame_bank(in);
  cue_play(s, 2, 0.42f, -0.12f * bank, 1.0f, 0.06f);
  bank_play(s, KS_SOUND_CORE_RAMP, 0.22f);
  bank_play(s, KS_SOUND_VANGUARD_LAUNCH, 0.48f, 0.95f + 0.047f * bank);
}

void swing_sound(KsSound* s, const KsDirector* d, const SoundReads& in) {
  const KsSoundInputs* inputs = &d->inputs;
  const u32 side = in.second_swing ? 1u : 0u;
  const f32 sign = swing_sign(in);
  // A slash also counts as heavy when it shares its tick with the piston. The test against 0 keeps
  // two unset ticks from matching.
  const u32 heavy = inputs->boost_cut || inputs->heavy_slash || (in.slash_tick != 0 && in.slash_tick == in.piston_tick);
  cue_play(s, heavy ? 5 : 4, heavy ? 0.4f : 0.32f, side ? 0.25f : -0.25f, 1.0f, 0.07f);
  if (inputs->boost_cut) {
    bank_play(s, KS_SOUND_HUNTERS_SUNBREAK_CUT, 0.4f);
    if (d->audit) SOUND_LOG("KS boost cut cue tick %", in.tick);
  }
  // This layer and the next pan to opposite sides and swap with the swing: 0.31 and -0.2 on the
  // second, -0.31 and 0.2 on the first.
  bank_play(s, side ? KS_SOUND_VANGUARD_REVERSE : KS_SOUND_VANGUARD_DRAW, 0.47f, side ? 0.92f : 1.0f, 0.31f * sign);
  bank_play(s, KS_SOUND_CORE_CUT, 0.46f, 1.0f + 0.087f * sign, -0.2f * sign);
  if (d->audit) SOUND_LOG("KS blade tick % return %", in.tick, side);
}

void landing_stride_sound(KsSound* s, KsDirector* d, const SoundReads& in, u32 events) {
  PilotSoundState* p = &d->pilot;
  const f32 lean = step_lean(in), q = 0.21f * lean;
  // A landing takes the place of the stride and leaves the stride counter alone. Any call without
  // the landing bit is treated as a stride.
  if (events & KS_EVENT_LANDING) {
    if (landing_is_slam(in)) {
      cue_play(s, 1, 0.6f, q, 0.92f, 0.04f);
      bank_play(s, KS_SOUND_VANGUARD_LANDING, 0.54f, 0.94f);
      bank_play(s, KS_SOUND_CORE_THUNDER, 0.26f, 1.08f);
      bank_play(s, KS_SOUND_VANGUARD_DEBRIS, 0.29f, 0.71f, -0.56f);
      bank_play(s, KS_SOUND_CORE_SHEAR, 0.24f, 0.88f, 0.63f);
      if (d->audit) SOUND_LOG("KS slam cue tick %", in.tick);
    } else {
      // Harder landings are louder and lower. At strength 0.5 the cue plays at volume 0.4 and
      // pitch 0.99, the landing sound at 0.395 and 0.975.
      const f32 k = in.landing_strength;
      cue_play(s, 1, 0.2f + 0.4f * k, q, 1.06f - 0.14f * k, 0.04f);
      bank_play(s, KS_SOUND_VANGUARD_LANDING, 0.19f + 0.41f * k, 1.12f - 0.29f * k);
    }
    return;
  }
  const f32 w = stride_weight(in);
  // Steps through four samples in turn, which relies on the three ids after
  // KS_SOUND_VANGUARD_STRIDE0 being the other strides.
  const u32 stride = p->stride_counter++ % 4;
  bank_play(s, KS_SOUND_VANGUARD_STRIDE0 + stride, 0.09f + 0.16f * w, 1.0f + 0.063f * sinf(0.73f * (f32)in.tick), q);
  cue_play(s, 0, 0.16f + 0.24f * w, clampf(q, -1.0f, 1.0f), 1.04f - 0.1f * w, 0.05f);
  bank_play(s, KS_SOUND_CORE_ACTUATOR, 0.064f * w, 1.0f + 0.067f * lean, q);
}

void turn_sound(KsSound* s, KsDirector* d, const SoundReads& in) {
  PilotSoundState* p = &d->pilot;
  const u32 counter = in.step_count;
  if (in.screen == SCREEN_LIVE && in.turn_stepping && counter != p->previous_turn)
    cue_play(s, 3, 0.13f + 0.1f * stride_weight(in), 0.2f * step_lean(in), 1.0f, 0.06f);
  // Updated even when nothing plays, so steps counted while not turning cannot set off a cue
  // later.
  p->previous_turn = counter;
}

void hull_hit_sound(KsSound* s, const KsDirector* d, const SoundReads& in, u32 events) {
  const u32 guard = (events & KS_EVENT_ARMOR_BLOCK) != 0;
  // With no recorded hit the sound is centred and fairly light: the unguarded debris volume is
  // 0.14 * 0.32 + 0.31 = 0.355.
  f32 front = 0.0f, side = 0.0f, weight = 0.32f;
  if (in.hit_tick != 0) {
    // A hit_dir opposed to pilot_forward counts as frontal. Hits from behind clamp to 0 and leave
    // the pitch unshifted.
    front = clamp01(-dot(in.hit_dir, in.pilot_forward));
    side = clampf(dot(in.hit_dir, in.pilot_right), -1.0f, 1.0f);
    weight = clamp01(in.hit_strength);
  }
  const f32 f = 0.18f * front;
  bank_play(s, KS_SOUND_VANGUARD_DEBRIS, 0.14f * weight + (guard ? 0.18f : 0.31f),
            1.18f - 0.32f * weight - f + 0.058f * sinf(1.71f * (f32)in.hit_tick), 0.84f * side);
  bank_play(s, KS_SOUND_CORE_STEP, 0.22f * weight + (guard ? 0.075f : 0.135f), 0.98f, 0.19f * side);
  // An extra layer for unguarded hits above 0.54 only, panned away from the side of the debris.
  if (!guard && weight > 0.54f) bank_play(s, KS_SOUND_CORE_ACTUATOR, 0.15f * weight, 0.78f + f, -0.37f * side);
  // The sign is logged apart from the number because the value is cast to unsigned: a side of
  // -0.45 prints as a minus and 45.
  if (d->audit)
    SOUND_LOG("KS armor cue tick % side %% weight %", in.tick, side < 0.0f ? "-" : "", (u32)lroundf(fabsf(side) * 100.0f),
              (u32)lroundf(weight * 100.0f));
}

void pickup_sounds(KsSound* s, KsDirector* d, u32 events) {
  // Held by pointer because the flag is used up here. Left set, it would sound again on the next
  // call.
  u32* salvage = &d->inputs.salvage_pickup;
  if (*salvage) {
    bank_play(s, KS_SOUND_CORE_ACTUATOR, 0.23f, 1.19f);
    cue_play(s, 18, 0.32f, 0.0f, 1.0f, 0.0f);
    *salvage = 0;
  }
  if (events & KS_EVENT_MENU_CUE) cue_play(s, 19, 0.32f, 0.0f, 1.0f, 0.0f);
}
