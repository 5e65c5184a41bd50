// The Hollow Regent duel's sounds and particles. The duel itself only raises bits in the run's
// duel event word during the frame's ticks; once a frame this turns the word into one sound with
// its pan and the particle bursts of the most important event, and keeps the attacking fighter's
// held wind-up sound rising toward its strike.
#include "dunmorvale/scene/regent_fx.h"

#include <math.h>

#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/sound/sound_state.h"
#include "dunmorvale/scene/tell_lights.h"
#include "lib/log.h"
#include "base/os_clock.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/bosses/bosses_records.h"

namespace {

// Attack kinds as stored in attack_kind, with the same numbers as the KIND_ values in
// regent_draw.cpp.
constexpr u32 kLance = 5, kNova = 6, kFinisher = 4;
constexpr u32 kHitCue = KS_EVENT_HIT;
constexpr u32 kGunCue = KS_EVENT_FIRE;
constexpr f32 kWindupFade = 0.031f;

// One row of the event sound table.
struct FxSound {
  u32 clip;
  f32 gain;
  f32 pitch;
  u32 cue;
};

// kind matters only for wind-ups and strikes. The wind-up gains and pitches are also the starting
// values in regent_windup_voice, so both places have to change together or the sound jumps on its
// first update. A hit takes the default row.
FxSound fx_sound(u32 event, u32 kind) {
  switch (event) {
    case REGENT_FX_WINDUP:
      if (kind == kLance) return {KS_SOUND_CORE_IGNITION, 0.21f, 0.71f, 5};
      if (kind == kNova) return {KS_SOUND_CORE_MATRIARCH, 0.21f, 0.58f, 5};
      return {KS_SOUND_HIVE_DRAW, 0.17f, 0.64f, 5};
    case REGENT_FX_STRIKE:
      if (kind == kLance) return {KS_SOUND_CORE_STATIC, 0.47f, 1.19f, 5};
      if (kind == kNova) return {KS_SOUND_CORE_THUNDER, 0.39f, 1.08f, 5};
      return {KS_SOUND_CHASSIS_DRAW, 0.33f, 0.86f, 5};
    case REGENT_FX_BLOCK: return {KS_SOUND_CORE_SHEAR, 0.39f, 1.21f, 6};
    case REGENT_FX_PARRY: return {KS_SOUND_CHASSIS_IAI, 0.49f, 1.24f, 8};
    case REGENT_FX_STAGGER: return {KS_SOUND_CORE_SHEAR, 0.58f, 0.65f, 25};
    case REGENT_FX_PRESSURE: return {KS_SOUND_CORE_UNWIND, 0.48f, 1.46f, 5};
    case REGENT_FX_COUNTER: return {KS_SOUND_VANGUARD_REVERSE, 0.42f, 0.69f, 6};
    default: return {KS_SOUND_CORE_CUT, 0.26f, 0.92f, 6};
  }
}

f32 combat_flashes(const ControlsRecord& controls) { return (f32)controls.settings[KS_SETTING_COMBAT_FLASHES]; }

vec3 camera_eye(const Camera& camera) { return vec3{camera.pos[0], camera.pos[1], camera.pos[2]}; }

// The camera's own +x axis in the world, used for the pan and for throwing sparks sideways.
vec3 camera_right(const Camera& camera) {
  const quat q{camera.rot[0], camera.rot[1], camera.rot[2], camera.rot[3]};
  return qrot(q, vec3{1.0f, 0.0f, 0.0f});
}

// A slot's transform as drawn this frame: between the last two ticks by the render alpha. The
// state is copied so that reading never moves it.
SlotTransform drawn_transform(f32 step_alpha, const SlotInterpState* state) {
  SlotInterpState copy = *state;
  SlotTransform out;
  slot_interpolate(&out, &copy, &copy.cur, step_alpha, 0, 0);
  return out;
}

// The shortest-arc turn of +z onto the unit direction u: identity along +z, the half turn about
// -y when u points back along -z.
quat turn_from_z(vec3 u) {
  // u must have unit length. The quaternion is the cross product of +z and u with 1 + u.z as w,
  // which vanishes near -z and so needs its own case. For +x it gives (0, 1, 0, 1) before
  // normalizing, a quarter turn about y. A zero u gives the identity.
  if (u.z >= 1.0f) return quat{0.0f, 0.0f, 0.0f, 1.0f};
  if (u.z <= -0.999999f) return quat{0.0f, -1.0f, 0.0f, 0.0f};
  return qnormalize(quat{-u.y, u.x, 0.0f, 1.0f + u.z});
}


// Whether the attacking fighter's wind-up is held this frame: the Regent's fight on the live
// screen, in an attack's wind-up, and not the finisher's.
bool windup_held(const RegentFxReads& in) {
  const RegentRig& rig = in.duel.attacker_rig;
  return in.boss_kind == BOSS_REGENT && in.screen == SCREEN_LIVE && rig.attack_phase == 1 && rig.attack_kind != kFinisher;
}

}  // namespace

// Returns a request for the kept voice and does not change the mixer itself. A WINDUP bit in the
// word also stops the voice, so one just started by regent_fx_event survives only if this ran
// earlier in the frame or sees a word without that bit.
KsVoiceRequest regent_windup_voice(KsDuelFx& kept, KsSound& sound, const RegentFxReads& in) {
  const AudioVoice voice = kept.windup_voice;
  if (voice == 0) return KsVoiceRequest{};
  // The sound has ended by itself, so the handle is dropped before it can be used again.
  if (!audio_voice_active(&sound.mixer, voice)) {
    kept.windup_voice = 0;
    return KsVoiceRequest{};
  }
  // Any event but a block ends the wind-up sound. The handle is cleared at once, so the stop is
  // requested a single time.
  if (!windup_held(in) || (in.duel.duel_events & ~(u32)REGENT_FX_BLOCK) != 0) {
    kept.windup_voice = 0;
    return KsVoiceRequest{.voice = voice, .change = VOICE_CHANGE_STOP, .fade = kWindupFade, .pitch = 0.0f, .volume = 0.0f};
  }
  // The pitch and loudness rise toward the strike.
  const RegentRig& rig = in.duel.attacker_rig;
  const u32 kind = rig.attack_kind;
  // Progress of the wind-up from 0 to 1. Pitch follows its square and volume follows it directly:
  // for the LANCE kind at the halfway point the pitch is 0.71 + 0.94 * 0.25 = 0.945 and the volume
  // 0.33.
  const f32 e = clamp01(1.0f - rig.phase_left / maxf(rig.phase_length, 0.01f));
  const f32 e2 = e * e;
  f32 pitch;
  if (kind == kLance) {
    pitch = 0.71f + 0.94f * e2;
  } else if (kind == kNova) {
    pitch = 0.58f + 0.39f * e2;
  } else {
    pitch = 0.64f + 0.62f * e2;
  }
  const f32 volume = 0.24f * e + (kind == kLance || kind == kNova ? 0.21f : 0.17f);
  return KsVoiceRequest{.voice = voice, .change = VOICE_CHANGE_SET, .fade = 0.0f, .pitch = pitch, .volume = volume};
}

// Finds where the pilot's blade meets an enemy one, using both as drawn this frame. p is the
// reported point and only steers the choice. With no enemy sword found, the result is the point of
// the pilot's blade nearest p and the gap is -1.
vec3 regent_fx_clash_point(const SceneSlots* slots, const SlotInterpState& pilot_sword, u32 hunter_count, u32 event_warden,
                           vec3 p, f32* gap_out) {
  const SlotTransform sword = drawn_transform(slots->step_alpha, &pilot_sword);
  const vec3 z = qrot(sword.rotation, vec3{0.0f, 0.0f, 1.0f});
  const vec3 a0 = sword.position + z * 0.95f;
  // The blade is a segment along the sword's +z, from 0.95 out to its x scale.
  const vec3 a1 = sword.position + z * sword.scale.x;
  const vec3 along = a1 - a0;
  const f32 len2 = dot(along, along);
  vec3 result = a0;
  if (len2 > 1e-8f) result = a0 + along * clamp01(dot(p - a0, along) / len2);

  const u32 warden = event_warden != 0;
  const u32 limit = slots->slot_count < KS_SCENE_SLOTS ? slots->slot_count : KS_SCENE_SLOTS;
  f32 best = 1e6f, gap = -1.0f;
  const u32 candidates = warden ? 32u : 1u;
  for (u32 i = 0; i < candidates; i++) {
    u32 slot;
    if (warden) {
      // Warden bodies are 15 slots apart, as many as regent_draw fills for one body, and this is
      // the sword's slot in each.
      slot = hunter_count + 140u + 15u * i;
    } else {
      // The slot number is unsigned, so subtracting 593 from a smaller count would wrap around.
      if (slots->slot_count < 593u) break;
      slot = slots->slot_count - 593u;
    }
    // Candidate slots only rise, so the first one past the limit ends the search.
    if (slot >= limit) break;
    const ModelSlot* s = &slots->model_slots[slot];
    if (!s->live || s->kind != KS_MODEL_REGENT_SWORD) continue;
    const SlotTransform t = drawn_transform(slots->step_alpha, &s->interp);
    // Model lengths times the drawn scale give the enemy blade. With the 0.85 y scale from
    // regent_draw it runs from 1.105 to 8.5 times the body scale.
    const vec3 b0 = t.position + qrot(t.rotation, vec3{0.0f, 1.3f * t.scale.y, 0.0f});
    const vec3 b1 = t.position + qrot(t.rotation, vec3{0.0f, 10.0f * t.scale.y, -0.5f * t.scale.z});
    vec3 a, b;
    segment_closest_points(a0, a1, b0, b1, &a, &b);
    const f32 g_ab = length(a - b);
    // Adding the gap to the distance from p favours the blade close to both the reported point and
    // the pilot's sword.
    const f32 score = length(b - p) + g_ab;
    if (score < best) {
      best = score;
      gap = g_ab;
      // Blades less than 1.2 apart meet halfway; with a wider gap the point goes on the enemy
      // blade, not into the empty space between.
      result = g_ab >= 1.2f ? b : (a + b) * 0.5f;
    }
  }
  if (gap_out) *gap_out = gap;
  return result;
}

void regent_fx_burst(KsEffects* fx, const ControlsRecord& controls, const Camera& camera, u32 v, vec3 p, u32 warden) {
  const f32 Q = combat_flashes(controls);
  // Bursts shrink near the eye: nothing at 1.5 or closer, full size from 7 on, with a smooth ramp
  // between. At distance 4.25, u is 0.5 and the ramp 0.5, so a setting of 20 gives b = 0.5.
  const f32 u = clamp01((length(p - camera_eye(camera)) - 1.5f) / 5.5f);
  const f32 b = 0.05f * Q * u * u * (3.0f - 2.0f * u);
  const f32 f = warden ? b * 0.78f : b;
  // Wind-ups have no burst, and one too small to matter is skipped, which includes a setting of 0.
  if (f < 0.02f || v == REGENT_FX_WINDUP) return;
  const quat own{0.0f, 0.0f, 0.0f, 0.0f};

  // The core flash.
  const bool strike_like = v == REGENT_FX_STRIKE || v == REGENT_FX_COUNTER;
  const f32 c = v == REGENT_FX_STRIKE ? 0.36f : (v == REGENT_FX_COUNTER ? 0.89f : 0.77f);
  particle_burst(fx, strike_like ? fx->strike_emitter : fx->event_emitter, 1, p, own, 0.0f, b * c * (warden ? 0.78f : 1.0f));
  if (v == REGENT_FX_STRIKE) return;

  // Sparks thrown to both sides of the view.
  const bool parry_like = v == REGENT_FX_PARRY || v == REGENT_FX_PRESSURE;
  const vec3 r = camera_right(camera);
  const f32 n =
      v == REGENT_FX_COUNTER ? 17.0f : (v == REGENT_FX_STAGGER ? 12.0f : (v == REGENT_FX_PARRY ? 10.0f : 6.0f));
  const f32 first = (v == REGENT_FX_COUNTER ? 0.88f : (parry_like ? 0.59f : 0.48f)) * (warden ? 0.8f : 1.0f);
  const f32 second = f * (parry_like ? 0.91f : 0.75f);
  for (i32 side = 1; side >= -1; side -= 2) {
    const f32 sigma = (f32)side;
    f32 h;
    if (v == REGENT_FX_STAGGER) {
      h = 0.85f;
    } else if (parry_like) {
      h = 0.66f;
    } else {
      // Blocks and counters throw up on the right and down on the left, making a slanted line
      // across the view; the other events throw upward on both sides.
      h = side > 0 ? 0.38f : -0.28f;
    }
    const vec3 d = r * sigma + vec3{0.0f, h, 0.0f};
    const f32 s = side > 0 ? 1.0f : 0.69f;
    // The left side gets fewer, and the added 1 keeps both sides from being empty. A counter at f
    // = 1 gives 18 on the right and 11 + 1 = 12 on the left.
    const u32 count = (u32)floorf(n * f * s) + 1u;
    particle_burst(fx, parry_like ? fx->parry_side_emitter : fx->side_emitter, count, p, turn_from_z(normalize_or_zero(d)),
          first, second);
  }

  // The heavy impact of a stagger or a counter.
  if (v == REGENT_FX_STAGGER || v == REGENT_FX_COUNTER)
    particle_burst(fx, fx->impact_emitter, v == REGENT_FX_COUNTER ? 8u : 5u, p, own, 0.54f, b * (warden ? 0.4056f : 0.52f));
}

// Plays one event: sound first, then particles. point is both input and output, since a block or
// parry replaces it with the clash point, and the pan and burst then use the new place.
void regent_fx_event(RegentFxOut out, const RegentFxReads& in, u32 v, vec3* point) {
  const KsDuel* duel = &in.duel;
  KsSound* snd = &out.sound;
  KsEffects* fx = &out.effects;
  const u32 audit = in.audit;
  const u64 started = audit ? os_now_ns() : 0;

  f32 gap = -1.0f;
  if (v == REGENT_FX_BLOCK || v == REGENT_FX_PARRY)
    *point = regent_fx_clash_point(in.slots, in.pilot_sword, in.hunter_count, duel->duel_event_warden,
                                   *point, &gap);
  const vec3 p = *point;
  // A sword reaction replaces the generic hit cue. With the fire bit set the cue is kept.
  if (in.sword_drawn && (out.run_events & kGunCue) == 0 &&
      (v == REGENT_FX_BLOCK || v == REGENT_FX_PARRY || v == REGENT_FX_STAGGER || v == REGENT_FX_COUNTER))
    out.run_events &= ~kHitCue;

  // Pan from where the event lies across the view.
  const vec3 delta = p - camera_eye(in.camera);
  // The sideways share of the direction, scaled and limited to 0.73. An event 10 away and 2 to the
  // right gives 1.55 * 0.2 = 0.31. The floor of 1 avoids a division by zero at the eye.
  const f32 pan = clampf(1.55f * dot(camera_right(in.camera), delta) / maxf(length(delta), 1.0f), -0.73f, 0.73f);

  const u32 kind = duel->attacker_rig.attack_kind;
  const FxSound sound = fx_sound(v, kind);
  f32 gain = sound.gain, pitch = sound.pitch;
  // A warden sounds quieter and higher. Wind-ups are left alone because regent_windup_voice keeps
  // setting them from the unscaled values.
  if (duel->duel_event_warden != 0 && v != REGENT_FX_WINDUP) {
    gain *= 0.87f;
    pitch *= 1.16f;
  }
  AudioPlayDesc request{};
  request.volume = gain;
  request.pitch = pitch;
  request.pan = pan;
  request.bus = AUDIO_BUS_SFX;
  const AudioVoice voice = voice_play_cue(snd, snd->bank.sounds[sound.clip], &request, sound.cue,
                                          v == REGENT_FX_BLOCK ? VOICE_TIER_MID : VOICE_TIER_HIGH);
  // Kept so that regent_windup_voice can raise or stop it later; 0 means there is no voice to
  // follow.
  if (v == REGENT_FX_WINDUP) out.kept.windup_voice = voice;

  const f32 Q = combat_flashes(in.controls);
  const RegentRig* rig = &duel->attacker_rig;
  if (v == REGENT_FX_STRIKE && kind == kLance) {
    // A LANCE strike shows its burst where the beam ends, with the look of a block and at full
    // size even for a warden.
    if (Q > 0.0f) regent_fx_burst(fx, in.controls, in.camera, REGENT_FX_BLOCK, rig->beam_end, 0);
  } else if (v == REGENT_FX_STRIKE && kind == kNova) {
    if (Q > 0.0f) {
      const vec3 o = rig->attack_origin;
      // Particles at each of the seven rim points: a setting of 20 gives 6 apiece, 42 in all.
      const u32 count = (u32)floorf(Q / 4.0f) + 1u;
      for (u32 i = 0; i < 7; i++) {
        const f32 theta = (f32)i * (2.0f * KS_PI / 7.0f);
        particle_burst(fx, fx->nova_emitter, count, vec3{o.x + 23.0f * sinf(theta), o.y, o.z + 23.0f * cosf(theta)},
              quat{0.0f, 0.0f, 0.0f, 0.0f}, 0.47f, 0.0375f * Q);
      }
    }
  } else {
    regent_fx_burst(fx, in.controls, in.camera, v, p, duel->duel_event_warden);
  }

  if (audit) {
    const u64 spent_us = (os_now_ns() - started) / 1000u;
    qn_log_impl(LOG_INFO, "dunmorvale", "regent_fx", 243,
                "KS duel fx % tick % clock % minor % pan % gain % played % voices % us % bind age % gap %", v,
                in.tick, snd->mixer.clock, duel->duel_event_warden, pan, gain, voice != 0 ? 1u : 0u,
                audio_live_voices(&snd->mixer), spent_us, (i64)in.tick - (i64)in.stillwater.reaction_tick, gap);
  }
}

// Turns the frame's event word into sound and particles. The hit cue is handled before the early
// return because the ticks after a block or parry may bring no event at all.
void regent_duel_fx(RegentFxOut out, const RegentFxReads& in) {
  const KsDuel* duel = &in.duel;
  const u32 E = duel->duel_events;

  // Between a block or parry and its echo five ticks later the generic hit cue stays silent.
  if (in.boss_kind == BOSS_REGENT && in.stillwater.reaction_tick != 0 && in.tick - in.stillwater.reaction_tick < 5 &&
      (in.stillwater.reaction_kind == REGENT_FX_BLOCK || in.stillwater.reaction_kind == REGENT_FX_PARRY) && in.sword_drawn &&
      (out.run_events & kGunCue) == 0)
    out.run_events &= ~kHitCue;

  const RegentRig* rig = &duel->attacker_rig;
  const u32 k = rig->attack_kind;
  const u32 windup = windup_held(in);
  if (E == 0 || in.boss_kind != BOSS_REGENT) return;

  // Ordered by rank: the first bit found in the word wins and the rest stay silent, apart from the
  // blocked power attack below. A wind-up is what remains when none of these is set.
  static const u32 kImportance[] = {REGENT_FX_COUNTER, REGENT_FX_STAGGER, REGENT_FX_PARRY,   REGENT_FX_BLOCK,
                                    REGENT_FX_HIT,     REGENT_FX_PRESSURE, REGENT_FX_STRIKE};
  u32 d = REGENT_FX_WINDUP;
  for (u32 bit : kImportance) {
    if (E & bit) {
      d = bit;
      break;
    }
  }

  vec3 p;
  if ((k == kLance || k == kNova) && d == REGENT_FX_BLOCK) {
    // A power attack blocked in the same frame: its own sound first, from where it starts.
    p = k == kLance ? rig->beam_origin : rig->attack_origin;
    // Only one of the two leads in, the strike ahead of the wind-up. Both start from the attack's
    // own origin, while the block that follows uses the reaction point.
    if (E & REGENT_FX_STRIKE) {
      regent_fx_event(out, in, REGENT_FX_STRIKE, &p);
    } else if ((E & REGENT_FX_WINDUP) && windup) {
      regent_fx_event(out, in, REGENT_FX_WINDUP, &p);
    }
    p = in.stillwater.reaction_point;
    regent_fx_event(out, in, REGENT_FX_BLOCK, &p);
    return;
  }
  if (d == REGENT_FX_WINDUP) {
    // A wind-up that is no longer held, or that belongs to the finisher, makes no sound.
    if (!windup) return;
    p = duel->duel_event_point;
  } else if (d == REGENT_FX_BLOCK || d == REGENT_FX_PARRY) {
    p = in.stillwater.reaction_point;
  } else {
    p = duel->duel_event_point;
  }
  regent_fx_event(out, in, d, &p);
}
