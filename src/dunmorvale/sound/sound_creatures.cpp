// Two creatures whose voices last over several frames: the Miremaw's retch, eject, splash and
// venom return (the Hollow Regent's vomit attack retches the same way), and the hive's pulse bed
// with its draw, births and the seal of a ruptured heart.
#include <math.h>

#include "dunmorvale/hunters/hive_front.h"
#include "dunmorvale/sound/sound_cost.h"
#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/sound/sound_modules.h"
#include "lib/log.h"
#include "dunmorvale/sound/sound_records.h"

#define SOUND_LOG(...) qn_log_impl(LOG_INFO, "dunmorvale", "sound", __LINE__, __VA_ARGS__)

static u32 screen_paused(const SoundReads& in) { return in.screen == SCREEN_PAUSED || in.screen == SCREEN_RANK_UP; }

// ---- the mire (the cue modules) -----------------------------------------------------------------

// A venom sound's offset from the listener raised 4 m, its squared length and its side.
struct VenomPlace {
  f32 t;
  f32 side;  // (δ · R) / max(|δ|, 6)
};

static VenomPlace venom_place(const SoundReads& in, vec3 p) {
  const vec3 delta = p - (in.pilot_position + vec3{0.0f, 4.0f, 0.0f});
  const f32 t = dot(delta, delta);
  return VenomPlace{t, dot(delta, in.pilot_right) / maxf(sqrtf(t), 6.0f)};
}

// The bile's cues as the mire hears them: a Mire winding up holds the retch; the venom comes from
// the spit point, splashes at the burst point and returns from the cut point. The Regent's
// finisher is its vomit attack, retched from 6 m above its body.
struct MireState {
  u32 retch_hold;
  u32 regent;       // the Regent in its vomit attack
  u32 retch_phase;  // its wind-up, up to 0.61 of it
};

static const u32 kRegentFinisher = 4;

static MireState mire_state(const SoundReads& in) {
  MireState m{};
  m.retch_hold = in.mires_charging != 0;
  m.regent = in.boss_kind == BOSS_REGENT && in.regent_attack_kind == kRegentFinisher && in.regent_attack_phase != 0;
  const f32 progress = in.regent_phase_length > 0.0f ? 1.0f - in.regent_phase_left / in.regent_phase_length : 1.0f;
  m.retch_phase = m.regent && in.regent_attack_phase == 1 && progress <= 0.61f;
  return m;
}

static void mire_audit_record(KsDirector* d, const SoundReads& in, u32 word) {
  AudioAuditLogRecord* r = audio_audit_log_append(d);
  if (!r) return;
  r->w[3] = in.tick;
  r->w[4] = word;
  r->w[5] = (word & 8u) ? in.bolt_cuts : 0u;
  // A splash counts as a venom return when a returned bolt hit within this frame's ticks.
  const u32 steps = in.frame_steps ? in.frame_steps : 1u;
  const u32 hit_tick = in.bolt_hit_tick;
  const u32 fresh = hit_tick != 0 && in.tick - hit_tick < steps;
  r->w[6] = ((word & 4u) && fresh) ? in.bolt_hits : 0u;
}

void mire_voice_sound(KsSound* s, KsDirector* d, const KsSoundCues& cues, const SoundReads& in) {
  CreatureSoundState* c = &d->creatures;
  const u32 word = cues.mire_word;
  const MireState mire = mire_state(in);
  const u32 regent = mire.regent, retch_phase = mire.retch_phase;
  const u32 retching = voice_running(s, c->retch);
  if (word == 0 && !retching && !retch_phase) return;

  const u32 paused = screen_paused(in);
  if (paused != c->retch_paused) {
    voice_pause(s, retching ? c->retch : 0, paused, 0.015f);
    c->retch_paused = paused;
  }
  if (paused) return;
  const u32 live = in.screen == SCREEN_LIVE;
  if (retching && (!live || !(mire.retch_hold || retch_phase) || (word & 1u))) {
    voice_stop(s, &c->retch, 0.017f);
    c->retch_active = 0;
    if (!(word & 3u) && d->audit) SOUND_LOG("KS mire cancel tick %", in.tick);
  }
  if (!live) return;

  const f32 stage_k = regent && in.boss_phase != 0;
  if ((retch_phase && !voice_running(s, c->retch)) || ((word & 1u) && mire.retch_hold)) {
    const VenomPlace at = venom_place(in, regent ? in.boss_position + vec3{0.0f, 6.0f, 0.0f} : in.spit_point);
    const f32 gain = 0.2508f / (1.0f + 0.0008f * at.t) + 0.3192f;
    const f32 pitch = (stage_k ? 0.94f : 1.0f) * ((c->mire_counter & 1u) ? 1.04f : 0.96f);
    c->mire_counter++;
    c->retch = bank_play_with(s, KS_SOUND_MIRE_RETCH, gain, pitch, 0.64f * at.side, 1);
    c->retch_active = c->retch != 0;
    if (d->audit) SOUND_LOG("KS vomit retch tick % pitch % gain % played %", in.tick, pitch, gain, c->retch_active);
  }
  const VenomPlace source = venom_place(in, in.spit_point);
  if (word & 2u) {
    const f32 gain = 0.2948f / (1.0f + 0.0008f * source.t) + 0.3752f;
    const f32 pitch = (stage_k ? 0.91f : 1.0f) * ((c->mire_counter & 1u) ? 0.97f : 1.055f);
    s->pending_tier = VOICE_TIER_TOP + 1;
    const AudioVoice v = bank_play_with(s, KS_SOUND_MIRE_EJECT, gain, pitch, 0.68f * source.side, 0);
    if (d->audit) SOUND_LOG("KS vomit eject tick % pitch % gain % played %", in.tick, pitch, gain, (u32)(v != 0));
  }
  if (word & 4u) {
    const VenomPlace at = venom_place(in, in.burst_point);
    const f32 t1 = 1.0f + 0.0008f * at.t;
    const f32 gain = (word & 8u) ? 0.10406f / t1 + 0.13244f : 0.1892f / t1 + 0.2408f;
    bank_play_with(s, KS_SOUND_MIRE_SPLASH, gain, 1.0f + 0.071f * sinf(0.73f * (f32)in.tick), 0.59f * at.side, 0);
  }
  if (word & 8u) {
    const VenomPlace at = venom_place(in, in.cut_point);
    bank_play_with(s, KS_SOUND_MIRE_PARRY, 0.2508f / (1.0f + 0.0008f * at.t) + 0.3192f, 1.0f, 0.39f * at.side, 0);
  }
  if (word != 0 && d->audit) mire_audit_record(d, in, word);
}

// ---- the hive (the lift and hive step) ---------------------------------------------------------

u32 hive_sound_active(const KsDirector* d) {
  const CreatureSoundState* c = &d->creatures;
  return c->pulse.running || c->draw_active || c->hive_paused;
}

// The hive front's heart is its first breach, the nest its second; the nest lives while the
// breaches stand open or have let a wave out, until the heart is sealed.
static u32 hive_active(const KsSoundCues& cues, const SoundReads& in) {
  if (in.boss_kind == BOSS_EMPRESS) return 1;
  const u32 state = in.breach_state;
  const u32 nest_alive = !(state & KS_BREACH_SEALED) && (state & (KS_BREACH_OPEN | KS_BREACH_SPAWNED)) != 0;
  return in.boss_kind == BOSS_HIVE_FRONT && (cues.hive_word != 0 || nest_alive);
}

// One of the hive's two sources (the heart or the nest) as heard from the listener.
struct HivePlace {
  f32 d;  // max(|P − L|, 8)
  f32 w;  // 1 + 0.0011 d²
  f32 s;  // (P − L) · R
};

static HivePlace hive_place(const SoundReads& in, vec3 p) {
  const vec3 delta = p - in.pilot_position;
  const f32 d = maxf(length(delta), 8.0f);
  return HivePlace{d, 1.0f + 0.0011f * d * d, dot(delta, in.pilot_right)};
}

void hive_sound(KsSound* s, KsDirector* d, KsSoundCues* cues, const SoundReads& in, u32) {
  CreatureSoundState* c = &d->creatures;
  AudioSystem* mixer = &s->mixer;
  const f32 m = minf(in.frame_dt, 0.1f);
  const u32 empress = in.boss_kind == BOSS_EMPRESS;
  const u32 active = hive_active(*cues, in);
  const u32 paused = active && screen_paused(in);
  if (paused != c->hive_paused) {
    voice_pause(s, c->pulse.running ? c->pulse.voice : 0, paused, 0.036f);
    voice_pause(s, c->draw_active ? c->draw : 0, paused, 0.025f);
    c->hive_paused = paused;
  }
  if (paused) {
    cues->hive_word = 0;
    return;
  }
  if (c->draw_active && !voice_running(s, c->draw)) {
    c->draw = 0;
    c->draw_active = 0;
  }
  const u32 word = cues->hive_word;
  cues->hive_word = 0;
  const u32 live = active && in.screen == SCREEN_LIVE;
  if (c->draw_active && !(live && word == 0)) {
    voice_stop(s, &c->draw, 0.027f);
    c->draw_active = 0;
  }
  if (!live) {
    if (c->pulse.running) {
      voice_stop(s, &c->pulse.voice, 0.19f);
      c->pulse.running = 0;
      if (d->audit) SOUND_LOG("KS hive pulse 0 tick %", in.tick);
    }
    return;
  }

  const vec3 p1 = empress ? in.boss_position : in.breach_a;
  const vec3 p2 = empress ? in.boss_position : in.breach_b;
  const HivePlace a = hive_place(in, p1), b = hive_place(in, p2);
  const f32 pan = (b.s / (b.d * b.w) + a.s / (a.d * a.w)) * 0.68f / (1.0f / b.w + 1.0f / a.w);
  const f32 near = maxf(1.0f / a.w, 1.0f / b.w);
  const u32 drawing = c->draw_active || (word & 1u);
  f32 volume;
  if (drawing)
    volume = empress ? near * 0.09805f + 0.0219632f : near * 0.1325f + 0.02968f;
  else
    volume = empress ? near * 0.185f + 0.04144f : near * 0.25f + 0.056f;
  const f32 pitch = empress ? 0.91f + 0.056f * (f32)in.boss_phase : 0.96f + 0.093f * near;
  if (loop_steer_or_start(s, &c->pulse, KS_SOUND_HIVE_PULSE, LoopValues{pan, volume, pitch}, LoopValues{10.0f, 8.0f, 4.0f},
                          0.18f, m) &&
      d->audit)
    SOUND_LOG("KS hive pulse 1 tick %", in.tick);

  if (word & 4u) {
    bank_play_with(s, KS_SOUND_HIVE_SEAL, 0.44f, 1.0f, 0.62f * a.s / a.d, 0);
  } else if (word & 2u) {
    bank_play_with(s, KS_SOUND_HIVE_BIRTH, 0.21f / a.w + 0.31f, 0.99f + 0.052f * sinf(0.75f * (f32)in.tick), 0.73f * a.s / a.d, 0);
    if (!empress && length(p1 - p2) > 4.0f)
      bank_play_with(s, KS_SOUND_HIVE_BIRTH, 0.16f / b.w + 0.09f, 0.82f, 0.73f * b.s / b.d, 0, 0.082f);
  } else if (word & 1u) {
    c->draw = bank_play_with(s, KS_SOUND_HIVE_DRAW, 0.11f / a.w + 0.35f, 1.0f, 0.75f * a.s / a.d, 1);
    c->draw_active = c->draw != 0;
  } else if (c->draw_active) {
    audio_voice_set_pan(mixer, c->draw, clampf(0.75f * a.s / a.d, -1.0f, 1.0f));
  }
  if (word != 0 && d->audit) SOUND_LOG("KS hive cue % tick %", word, in.tick);
}
