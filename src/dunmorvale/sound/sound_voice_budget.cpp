// voice_play: the one road from the game's sound logic to the mixer. Drops quick repeats and quiet
// sounds in a crowded mix, and keeps a budget of tracked voices in which the least valuable
// voice is stolen under pressure.
#include <math.h>

#include "dunmorvale/sound/sound_state.h"

static void count_tier(KsCountArray4* a, u32 tier) {
  a->count = 4;
  if (tier < 4) a->items[tier]++;
}

// Only the high tier is broken down by cue type, so these arrays add up to less than the totals
// whenever other tiers lose voices. A type of 26 or more is left out.
static void count_type(KsCountArray26* a, u32 tier, u32 type) {
  if (tier == VOICE_TIER_HIGH && type < KS_CUE_TYPE_COUNT) a->items[type]++;
}

// Fills the hole with the last entry, so order is not kept and index i then holds an entry the
// caller has not looked at yet.
static void tracked_remove(VoiceBudget* b, u32 i) {
  b->tracked[i] = b->tracked[b->tracked_count - 1];
  b->tracked_count--;
}

AudioVoice voice_play(KsSound* s, AudioSource sound, const AudioPlayDesc* request) {
  VoiceBudget* b = &s->budget;
  AudioSystem* mixer = &s->mixer;
  AudioPlayDesc d = request ? *request : AudioPlayDesc{};
  const f32 clock = s->clock;
  b->plays++;

  u32 tier;
  if (d.is_protected || d.bus == AUDIO_BUS_MUSIC || d.bus == AUDIO_BUS_UI || d.bus == AUDIO_BUS_VOICE)
    tier = VOICE_TIER_TOP;
  else
    tier = s->pending_tier ? s->pending_tier - 1 : VOICE_TIER_MID;
  // Cleared before the early returns below, so a dropped request cannot hand its tier to the next
  // one.
  s->pending_tier = 0;
  // A volume of 0 or less is weighed as full gain here, while d.volume itself goes to the mixer
  // unchanged.
  const f32 g = d.volume > 0 ? d.volume : 1;

  if (!d.loop && !d.is_protected) {
    d.cull_mode = AUDIO_CULL_STOP;
    f32* last = &b->repeat[(u32)sound % KS_VOICE_REPEAT_SLOTS];
    // A slot of 0 means not played yet. At gain 0.5 a repeat after 0.02 s is dropped, at 0.6 it
    // passes. A drop leaves the stamp alone, so the 0.03 s runs from the last request that got
    // through.
    if (*last > 0 && clock - *last < 0.03f && g < 0.6f) return 0;
    if (audio_live_voices(mixer) >= 72 && g < 0.3f) {
      b->pressure_rejects++;
      return 0;
    }
    *last = clock;
  }

  if (!b->budget_off) {
    for (u32 i = 0; i < b->tracked_count;) {
      if (!audio_voice_active(mixer, b->tracked[i].voice))
        tracked_remove(b, i);
      else
        i++;
    }
    if (!d.loop && tier < VOICE_TIER_TOP && g < 0.025f) {
      b->culled_total++;
      count_tier(&b->culled_by_tier, tier);
      count_type(&b->culled_by_type, tier, s->cue_type);
      return 0;
    }
    // Steals less than 0.06 s apart raise the limit by one each: 22 live voices for the first, 23
    // for the second, 24 for the third.
    const b32 burst_over = clock - b->last_steal >= 0.06f;
    const u32 m = burst_over ? 0 : b->steal_burst;
    if (audio_live_voices(mixer) >= 22 + m) {
      f32 best = (f32)tier + (g < 1 ? g : 1);
      i32 victim = -1;
      for (u32 i = 0; i < b->tracked_count; i++) {
        const TrackedVoice* t = &b->tracked[i];
        if (t->loop || t->tier == VOICE_TIER_TOP) continue;
        // A tracked voice loses value with age but keeps its tier as a floor. A middle voice of
        // gain 0.8 started 0.6 s ago scores 1 + 0.8 * 0.37 = 1.29, so a middle newcomer of gain
        // 0.5 (1.5) can take its place. On a tie the old voice stays.
        f32 score = (f32)t->tier + t->gain * expf(-1.6666666f * (clock - t->start));
        if (score < best) {
          best = score;
          victim = (i32)i;
        }
      }
      if (victim >= 0) {
        const TrackedVoice t = b->tracked[victim];
        audio_voice_stop(mixer, t.voice, 0.04f);
        count_tier(&b->stolen_by_tier, t.tier);
        count_type(&b->stolen_by_type, t.tier, t.cue_type);
        tracked_remove(b, (u32)victim);
        b->stolen_total++;
        b->steal_burst = burst_over ? 1 : b->steal_burst + 1;
        b->last_steal = clock;
      } else if (tier < VOICE_TIER_TOP && !d.loop) {
        // Nothing scored below the newcomer, so it is the one dropped. Loops and top-tier sounds
        // skip this branch and play above the limit.
        b->rejected_total++;
        count_tier(&b->rejected_by_tier, tier);
        count_type(&b->rejected_by_type, tier, s->cue_type);
        return 0;
      }
    }
  }

  AudioVoice voice = audio_play(mixer, sound, &d);
  // With all 64 slots taken the sound still plays, but untracked, so it cannot be chosen as a
  // victim.
  if (!b->budget_off && b->tracked_count < KS_VOICE_TRACKED_MAX)
    b->tracked[b->tracked_count++] = {voice, g < 1 ? g : 1, clock, tier, s->cue_type, d.loop};
  return voice;
}

AudioVoice voice_play_cue(KsSound* s, AudioSource sound, const AudioPlayDesc* request, u32 cue_type, u32 tier) {
  const u32 cue_before = s->cue_type;
  s->cue_type = cue_type;
  s->pending_tier = tier + 1u;
  const AudioVoice voice = voice_play(s, sound, request);
  s->pending_tier = 0;
  s->cue_type = cue_before;
  return voice;
}

void voice_request_apply(KsSound* s, const KsVoiceRequest& request) {
  if (request.voice == 0) return;
  if (request.change == VOICE_CHANGE_STOP) {
    audio_voice_stop(&s->mixer, request.voice, request.fade);
  } else if (request.change == VOICE_CHANGE_SET) {
    audio_voice_set_pitch(&s->mixer, request.voice, request.pitch);
    audio_voice_set_volume(&s->mixer, request.voice, request.volume);
  }
}
