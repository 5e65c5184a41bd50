// Director cues: 26 named foley types with one to four variants each. A cue is rate-limited per
// type, quieter when its type fires in quick succession, never repeats its last variant and is
// spread in gain and pitch at random.
#include <math.h>

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/sound/sound_state.h"
#include "shell/qn_engine.h"
#include "lib/format.h"
#include "lib/random.h"

// A row's position is its cue type number, and cue_play picks out rows 13 to 23, the ones on the
// UI bus, by number. Inserting or moving a row therefore means changing that range too. The name
// also forms the clip path, and the interval is in the units of the sound clock.
const CueTypeInfo kCueTypes[KS_CUE_TYPE_COUNT] = {
    {"step", 4, 0.06f, VOICE_TIER_MID, AUDIO_BUS_SFX},
    {"land", 2, 0.15f, VOICE_TIER_HIGH, AUDIO_BUS_SFX},
    {"dash", 3, 0.12f, VOICE_TIER_HIGH, AUDIO_BUS_SFX},
    {"turn", 3, 0.25f, VOICE_TIER_MID, AUDIO_BUS_SFX},
    {"swing_light", 2, 0.05f, VOICE_TIER_HIGH, AUDIO_BUS_SFX},
    {"swing_heavy", 2, 0.08f, VOICE_TIER_HIGH, AUDIO_BUS_SFX},
    {"hit", 4, 0.04f, VOICE_TIER_HIGH, AUDIO_BUS_SFX},
    {"chitin", 3, 0.045f, VOICE_TIER_HIGH, AUDIO_BUS_SFX},
    {"parry", 2, 0.10f, VOICE_TIER_HIGH, AUDIO_BUS_SFX},
    {"shot", 3, 0.07f, VOICE_TIER_HIGH, AUDIO_BUS_SFX},
    {"boom", 2, 0.12f, VOICE_TIER_MID, AUDIO_BUS_SFX},
    {"debris", 3, 0.10f, VOICE_TIER_LOW, AUDIO_BUS_SFX},
    {"glass", 2, 0.25f, VOICE_TIER_LOW, AUDIO_BUS_SFX},
    {"ui_click", 1, 0.03f, VOICE_TIER_TOP, AUDIO_BUS_UI},
    {"ui_confirm", 1, 0.05f, VOICE_TIER_TOP, AUDIO_BUS_UI},
    {"thump", 2, 0.09f, VOICE_TIER_TOP, AUDIO_BUS_UI},
    {"stagger", 2, 1.5f, VOICE_TIER_TOP, AUDIO_BUS_UI},
    {"clear", 2, 4.0f, VOICE_TIER_TOP, AUDIO_BUS_UI},
    {"pickup_salvage", 1, 0.05f, VOICE_TIER_HIGH, AUDIO_BUS_UI},
    {"pickup_reward", 1, 0.05f, VOICE_TIER_HIGH, AUDIO_BUS_UI},
    {"rank_b", 1, 3.0f, VOICE_TIER_TOP, AUDIO_BUS_UI},
    {"rank_a", 1, 1.5f, VOICE_TIER_TOP, AUDIO_BUS_UI},
    {"rank_s", 1, 3.0f, VOICE_TIER_TOP, AUDIO_BUS_UI},
    {"rank_drop", 1, 6.0f, VOICE_TIER_TOP, AUDIO_BUS_UI},
    {"champion_arrive", 1, 6.0f, VOICE_TIER_HIGH, AUDIO_BUS_SFX},
    {"champion_break", 1, 0.8f, VOICE_TIER_HIGH, AUDIO_BUS_SFX},
};

void cue_bank_load(KsSound* s) {
  CueBankState* c = &s->cues;
  if (!s->mixer.allocator) return;  // no mixer, no sounds
  rng_seed(&c->rng, 24301);
  c->legacy_foley = qn_has_flag("--ks-legacy-foley");
  s->budget.budget_off = qn_has_flag("--ks-voice-budget-off");
  s->audio_cost = qn_has_flag("--ks-audio-cost");
  c->base.count = c->last_variant.count = c->weight.count = c->last_time.count = KS_CUE_TYPE_COUNT;
  s->budget.stolen_by_type.count = s->budget.culled_by_type.count = s->budget.rejected_by_type.count =
      KS_CUE_TYPE_COUNT;
  for (u32 t = 0; t < KS_CUE_TYPE_COUNT; t++) {
    // Variants of one type lie side by side: step takes slots 0 to 3, so land starts at 4 and dash
    // at 6.
    c->base.items[t] = c->sound_count;
    for (u32 j = 0; j < kCueTypes[t].variants && c->sound_count < KS_CUE_SOUNDS_MAX; j++) {
      char path[96];
      if (kCueTypes[t].variants == 1)
        qn_format(path, sizeof path, "dunmorvale/director_sfx/%.qnt", kCueTypes[t].name);
      else
        qn_format(path, sizeof path, "dunmorvale/director_sfx/%%.qnt", kCueTypes[t].name, j);
      // The slot is used up whatever the loader returns, which keeps base plus variant pointing at
      // the right clip.
      c->sounds[c->sound_count++] = audio_source_from_clip(&s->mixer, s->assets, path);
    }
  }
}

// The next random number as a fraction in [0, 1) with 24 bits.
static f32 draw_unit(u32* rng) { return (f32)(rng_next_u32(rng) >> 8) / 16777216.0f; }

// Draws from the same generator as the cues, so each call shifts their later variants and spreads.
f32 cue_random_unit(KsSound* s) { return draw_unit(&s->cues.rng); }

// Returns 0 without touching the type's history or the generator when the cue is refused here.
AudioVoice cue_play(KsSound* s, u32 t, f32 gain, f32 pan, f32 pitch, f32 spread) {
  CueBankState* c = &s->cues;
  if (c->legacy_foley || t >= KS_CUE_TYPE_COUNT) return 0;
  const CueTypeInfo* info = &kCueTypes[t];
  const f32 clock = s->clock;
  f32* last = &c->last_time.items[t];
  // A last time of 0 counts as not yet played, so the interval doesn't hold back a first cue.
  if (*last > 0 && clock - *last < info->min_interval) return 0;
  // The weight decays with the time since the last cue, so it must be updated before that time is
  // overwritten. From a weight of 1, a repeat after 0.1 s gives 1 + 0.78 = 1.78, and dividing by
  // its root plays it at about 75% volume.
  f32* h = &c->weight.items[t];
  *h = 1 + expf(-2.5f * (clock - *last)) * *h;
  *last = clock;

  u32 v = 0;
  if (info->variants > 1) {
    u32 r = rng_next_u32(&c->rng) >> 8;
    // Draws from one variant fewer, then steps over the last one. With four variants and 1 played
    // last, draws 0, 1, 2 become 0, 2, 3; with two variants they simply alternate.
    v = (u32)((u64)r * (info->variants - 1) / 16777216ull);
    if (v >= c->last_variant.items[t]) v++;
  }
  c->last_variant.items[t] = v;
  s->pending_tier = info->tier + 1;
  s->cue_type = t;

  f32 volume, rate;
  // These types ignore spread and draw no random numbers for it; their fixed 0.75 is the middle of
  // the 0.63 to 0.87 range used below.
  if (t >= 13 && t <= 23) {
    volume = 0.75f / sqrtf(*h) * gain;
    rate = pitch;
  } else {
    f32 u1 = draw_unit(&c->rng);
    f32 u2 = draw_unit(&c->rng);
    volume = (0.63f + 0.24f * u1) / sqrtf(*h) * gain;
    rate = pitch * (1 + spread * (2 * u2 - 1));
  }
  AudioPlayDesc d{};
  d.volume = volume;
  d.pitch = rate;
  d.pan = pan < -1 ? -1 : (pan > 1 ? 1 : pan);
  d.bus = info->bus;
  u32 index = c->base.items[t] + v;
  // A type cut short by a full bank gets source 0 instead of reading past the loaded sounds.
  AudioSource sound = index < c->sound_count ? c->sounds[index] : 0;
  return voice_play(s, sound, &d);
}

// Gain is about 0.74 at distance 10 and reaches its floor of 0.08 near 57. With a unit right
// vector pan stays within 0.8 either way, and inside distance 1 it fades to the centre without
// dividing by zero.
void cue_position_gain_pan(const f32 listener[3], const f32 right[3], const f32 p[3], f32* gain, f32* pan) {
  f32 d[3] = {p[0] - listener[0], p[1] - listener[1], p[2] - listener[2]};
  f32 d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  f32 g = 1 / (1 + 0.0035f * d2);
  *gain = g > 0.08f ? g : 0.08f;
  f32 len = sqrtf(d2);
  *pan = (d[0] * right[0] + d[1] * right[1] + d[2] * right[2]) * 0.8f / (len > 1 ? len : 1);
}

// Distance only scales the gain, so a faint far cue still starts the type's interval and quietens
// a near one that follows.
AudioVoice cue_play_at(KsSound* s, const f32 listener[3], const f32 right[3], u32 type, const f32 position[3], f32 gain,
                       f32 pitch, f32 spread) {
  f32 distance_gain, pan;
  cue_position_gain_pan(listener, right, position, &distance_gain, &pan);
  return cue_play(s, type, gain * distance_gain, pan, pitch, spread);
}
