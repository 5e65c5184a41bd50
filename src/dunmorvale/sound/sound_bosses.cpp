// The bosses: their calls and alarms, electric cracks, relays, brood calls, crashes and
// explosions, the walkers' footfalls, glass and debris bursts, and the storm front's charge,
// snap, strike and the answer of a strike turned back.
#include <math.h>

#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/sound/sound_modules.h"

static const u32 kCueParry = 8;
static const u32 kCueBoom = 10;
static const u32 kCueDebris = 11;
static const u32 kCueGlass = 12;

// Both masks are tested against the cannon's frame_flags in boss_call_sounds.
static const u32 kContactGuard = 1u << 1;
static const u32 kContactArmoured = 1u << 2;

// Takes the handle by address so that it can clear it. Zero means no voice, so stopping the same
// handle twice is harmless.
void voice_stop(KsSound* s, AudioVoice* voice, f32 fade) {
  if (*voice) audio_voice_stop(&s->mixer, *voice, fade);
  *voice = 0;
}

// A nonzero handle is not enough: a one-shot that has ended leaves its old handle in the state, so
// the mixer is asked whether the voice still exists.
u32 voice_running(KsSound* s, AudioVoice voice) { return voice && audio_voice_get(&s->mixer, voice) != nullptr; }

void voice_pause(KsSound* s, AudioVoice voice, u32 paused, f32 fade) {
  if (voice) audio_voice_set_paused(&s->mixer, voice, paused, fade);
}

AudioVoice cue_heard_at(KsSound* s, const SoundReads& in, u32 type, vec3 p, f32 gain, f32 pitch, f32 spread) {
  const f32 at[3] = {p.x, p.y, p.z};
  const f32 listener[3] = {in.pilot_position.x, in.pilot_position.y, in.pilot_position.z};
  const f32 right[3] = {in.pilot_right.x, in.pilot_right.y, in.pilot_right.z};
  return cue_play_at(s, listener, right, type, at, gain, pitch, spread);
}

// ---- the loops and beds -----------------------------------------------------------------------

void burst_sounds(KsSound* s, const SoundReads& in, u32 events) {
  // Four layers make one glass burst: two cues and two low-pitched bank clips, all without
  // distance or direction.
  if (events & KS_EVENT_GLASS_BURST) {
    cue_play(s, kCueDebris, 0.5f, 0.0f, 0.86f, 0.06f);
    cue_play(s, kCueGlass, 0.3f, 0.35f, 1.0f, 0.08f);
    bank_play(s, KS_SOUND_CORE_SHEAR, 0.53f, 0.65f);
    bank_play(s, KS_SOUND_CORE_STEP, 0.51f, 0.59f);
  }
  if (events & KS_EVENT_DEBRIS_BURST) {
    // The debris of a breached yard gate's slab.
    const vec3 delta = in.gate_cue_point - in.pilot_position;
    const f32 dd = dot(delta, delta), dist = sqrtf(dd);
    // Gain falls with the squared distance and has a floor: at 10 units dd is 100 and k is about
    // 0.74, while beyond roughly 57 units k stays at 0.08.
    const f32 k = maxf(0.08f, 1.0f / (1.0f + 0.0035f * dd));
    // The divisor is at least 1, which avoids dividing by zero when the gate point is at the pilot
    // and eases the pan towards the centre within one unit.
    const f32 side = dot(delta, in.pilot_right) / maxf(dist, 1.0f);
    cue_play(s, kCueDebris, 0.34f * k, 0.8f * side, 1.0f, 0.1f);
    // This layer fades more gently, with plain distance: 0.42 becomes 0.3 at 10 units. The sine of
    // the tick varies the pitch between 0.77 and 1.05 without random state.
    bank_play(s, KS_SOUND_VANGUARD_DEBRIS, 0.42f / (1.0f + 0.04f * dist), 0.91f + 0.14f * sinf((f32)in.tick), side);
  }
}

void boss_loop_sounds(KsSound* s, u32 walker_landed, const SoundReads& in, u32 events) {
  // The walkers' legs that landed since the last frame; the group alternates with each step.
  if (walker_landed != 0) bank_play(s, KS_SOUND_CORE_STEP, 0.38f, 0.48f + 0.043f * (f32)(in.walker_group & 1u));
  if ((events & KS_EVENT_ATTACK_CHOSEN) && in.attack_kind == BOSS_ATTACK_CHARGE) bank_play(s, KS_SOUND_CORE_CHIRR, 0.49f, 0.47f);
  if (in.screen == SCREEN_BOSS_FALLING && in.boss_kind == BOSS_BEHEMOTH && (events & KS_EVENT_BOSS_KNOCKED))
    bank_play(s, KS_SOUND_CORE_SHEAR, 0.58f, 0.38f);
}

// ---- the remaining events ---------------------------------------------------------------------

void boss_call_sounds(KsSound* s, const KsDirector* d, const SoundReads& in, u32 events) {
  const KsSoundInputs* inputs = &d->inputs;
  if (events & KS_EVENT_BOSS_CALL) {
    // While the boss falls the pitch is fixed; otherwise it rises by 0.11 with each phase, so
    // phase 2 gives 0.93.
    const f32 pitch = in.screen == SCREEN_BOSS_FALLING ? 0.54f : 0.71f + 0.11f * (f32)in.boss_phase;
    bank_play(s, in.boss_kind == BOSS_EMPRESS ? KS_SOUND_CORE_MATRIARCH : KS_SOUND_CORE_WHALE, 0.59f, pitch);
  }
  if (events & KS_EVENT_STORM_RELEASED) bank_play(s, KS_SOUND_CORE_STATIC, 0.52f, in.attack_kind == BOSS_ATTACK_STRIKES ? 1.27f : 0.83f);
  // A drone shot and a relay in the same frame share one play. Without the relay flag the counter
  // cycles the pitch through 1.05, 1.11 and 1.17.
  if (events & (KS_EVENT_DRONE_SHOT | KS_EVENT_RELAY))
    bank_play(s, KS_SOUND_CORE_RELAY, 0.21f, inputs->relay_flag ? 0.62f : 1.05f + 0.06f * (f32)(inputs->relay_counter % 3));
  if (events & KS_EVENT_STORM_ARC) bank_play(s, KS_SOUND_CORE_SHEAR, 0.36f, 1.46f);
  if (events & (KS_EVENT_BROOD_STIRRING | KS_EVENT_BROOD_HATCHING | KS_EVENT_WARDEN_CALL)) {
    // The three events share one chirr, so the pitch follows a priority: the warden's call first,
    // then hatching, then stirring.
    const f32 pitch = (events & KS_EVENT_WARDEN_CALL) ? 0.56f : (events & KS_EVENT_BROOD_HATCHING) ? 1.42f : 1.0f;
    bank_play(s, KS_SOUND_CORE_CHIRR, 0.48f, pitch);
  }
  const u32 flags = d->cannon.frame_flags;
  // An interrupted hatch sounds whatever the contact flags say, while boss debris is silent on an
  // armoured contact. The deflection below is an else branch, so it cannot add a second shear in
  // the same frame; it also needs a frame without hits or a guard contact.
  if ((events & KS_EVENT_HATCH_INTERRUPTED) || ((events & KS_EVENT_BOSS_DEBRIS) && !(flags & kContactArmoured))) {
    bank_play(s, KS_SOUND_CORE_SHEAR, 0.57f, (events & KS_EVENT_HATCH_INTERRUPTED) ? 1.36f : 0.8f);
  } else if ((events & KS_EVENT_ARMOR_DEFLECT) && d->frame_hits.count == 0 && !(flags & kContactGuard)) {
    bank_play(s, KS_SOUND_CORE_SHEAR, 0.12f, 1.93f);
    cue_play(s, kCueParry, 0.46f, 0.1f, 1.0f, 0.03f);
  }
}

void explosion_sound(KsSound* s, const SoundReads& in, u32 events) {
  if (!(events & KS_EVENT_SHELL_BURST)) return;
  // The explosion is the cannon shell's blast, where the shell last was.
  cue_heard_at(s, in, kCueBoom, in.shell_position, 0.55f, 1.0f, 0.07f);
  bank_play(s, KS_SOUND_CORE_THUNDER, 0.41f, 1.27f);
}

void boss_alarm_crash_sounds(KsSound* s, const SoundReads& in, u32 events) {
  if (events & KS_EVENT_ATTACK_CHOSEN) bank_play(s, KS_SOUND_CORE_SIREN, 0.34f);
  if (events & KS_EVENT_BOSS_KNOCKED) {
    // A crash is heard where the boss last shed a piece or was struck.
    const vec3 p = in.boss_event_point;
    cue_heard_at(s, in, kCueBoom, p, 0.5f, 0.9f, 0.05f);
    cue_heard_at(s, in, kCueDebris, p, 0.4f, 0.8f, 0.08f);
  }
  // A knock and a released attack in the same frame give one thunder, not two.
  if (events & (KS_EVENT_BOSS_KNOCKED | KS_EVENT_ATTACK_RELEASED)) bank_play(s, KS_SOUND_CORE_THUNDER, 0.45f);
}

// ---- the storm front (the cue modules) ------------------------------------------------------

static void front_stop_all(KsSound* s, StormFrontSoundState* f, f32 fade) {
  voice_stop(s, &f->arm, fade);
  voice_stop(s, &f->snap, fade);
  voice_stop(s, &f->strike, fade);
  voice_stop(s, &f->answer, fade);
}

// Runs the four storm front voices from the strike bits: 1 starts the arm, 2 the snap, 4 the
// strike, and 8 adds the answer to a strike. Returns 0 only while paused, when the bits have not
// been looked at, and 1 in the other cases.
u32 storm_front_sound(KsSound* s, KsDirector* d, u32 front_strike_bits, const SoundReads& in) {
  StormFrontSoundState* f = &d->storm_front;
  if (in.boss_kind != BOSS_STORM_FRONT || in.screen > SCREEN_RANK_UP) {
    // Voices that are already paused are cut at once; sounding ones get a short fade.
    front_stop_all(s, f, f->paused ? 0.0f : 0.036f);
    f->paused = 0;
    return 1;
  }
  const u32 paused = in.screen == SCREEN_PAUSED || in.screen == SCREEN_RANK_UP;
  // Acts only when the pause state changes, so the fades are requested once and not again in each
  // paused frame.
  if (paused != f->paused) {
    voice_pause(s, f->arm, paused, 0.014f);
    voice_pause(s, f->snap, paused, 0.014f);
    voice_pause(s, f->strike, paused, 0.027f);
    voice_pause(s, f->answer, paused, 0.027f);
    f->paused = paused;
  }
  if (paused) return 0;
  const u32 w = front_strike_bits;
  const u32 arm_running = voice_running(s, f->arm);
  // Only the arm follows the strike point from frame to frame. Snap, strike and answer keep the
  // pan and volume they started with, so without bits or a running arm there is nothing to do.
  if (w == 0 && !arm_running) return 1;

  const vec3 delta = in.front_strike_point - in.pilot_position;
  const f32 b = length(delta);
  // Dividing by at least 6 narrows the pan close by: a point 3 units to the right gives 0.5
  // instead of a full 1.
  const f32 c = dot(delta, in.pilot_right) / maxf(b, 6.0f);
  // The argument of the smoothstep is 0 at 10 units and 1 at 74; D then scales how much volume is
  // taken away.
  const f32 D = smoothstep01((b - 10.0f) / 64.0f);
  const f32 k = d->radio.current != 0 ? 0.79f : 1.0f;
  const f32 arm = 0.41f * k, snap = 0.52f * k, answer = 0.54f * k, strike = 1.0f * k;
  // Each fade is 39 percent of its base level above, so at D = 1 a voice keeps 61 percent; the arm
  // goes from 0.41 to about 0.25. Change a level and its fade together.
  const f32 arm_fade = 0.1599f * k, snap_fade = 0.2028f * k, answer_fade = 0.2106f * k, strike_fade = 0.39f * k;

  // The mask 5 joins bits 1 and 4: a new arm or a strike ends the previous arm and snap.
  if (w & 5u) {
    voice_stop(s, &f->arm, 0.036f);
    voice_stop(s, &f->snap, 0.036f);
  }
  // The strike returns before the arm and snap branches, so bits 1 and 2 have no start of their
  // own in a strike frame.
  if (w & 4u) {
    voice_stop(s, &f->strike, 0.0f);
    const f32 volume = ((w & 8u) ? 0.46f : 0.59f) * (strike - D * strike_fade);
    f->strike = bank_play_with(s, KS_SOUND_FRONT_THUNDER, volume, 1.0f + 0.074f * sinf(0.917f * (f32)in.tick), 0.46f * c, 0);
    if (w & 8u) {
      voice_stop(s, &f->answer, 0.0f);
      // The answer is panned to the side opposite the strike, and less widely.
      f->answer = bank_play_with(s, KS_SOUND_FRONT_ANSWER, answer - D * answer_fade, 1.0f, -0.21f * c, 0);
    }
    return 1;
  }
  if (w & 1u) {
    f->arm = bank_play_with(s, KS_SOUND_FRONT_ARM, arm - D * arm_fade, 1.0f, 0.66f * c, 1);
  } else if (arm_running) {
    // This goes straight to the mixer and bypasses the clamp in bank_play_desc, so the pan is
    // limited here.
    audio_voice_set_pan(&s->mixer, f->arm, clampf(0.66f * c, -1.0f, 1.0f));
    audio_voice_set_volume(&s->mixer, f->arm, arm - D * arm_fade);
  }
  if (w & 2u) {
    voice_stop(s, &f->snap, 0.0f);
    f->snap = bank_play_with(s, KS_SOUND_FRONT_SNAP, snap - D * snap_fade, 1.0f, 0.32f * c, 1);
  }
  return 1;
}
