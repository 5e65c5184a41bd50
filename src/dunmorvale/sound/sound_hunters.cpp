// The hunters around the pilot: pack calls and their audition layer, jaw snaps, the reversal
// warning, the fliers' wings, talons striking and claws raking nearby, and what dying hunters
// leave behind (tumbling bodies, severed and crushed wrecks, ruptures).
#include <math.h>

#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/sound/sound_modules.h"
#include "lib/log.h"

// Turns the hunters' cue words, the frame's new wrecks and the kept claw, footfall and thud
// records into positioned one-shot sounds on the pilot's left or right. The keep functions at the
// end reduce many candidates to one record, and the sound steps consume that record and empty it,
// even when nothing is played. Tick stamps in the hunter state space out repeats. The talon and
// claw step reads the hunter word that the layer step clears, so it has to run before the layer
// step to notice a call.
#define SOUND_LOG(...) qn_log_impl(LOG_INFO, "dunmorvale", "sound", __LINE__, __VA_ARGS__)

static AudioVoice side_play(KsSound* s, AudioSource sound, f32 volume, f32 pitch, f32 pan) {
  // Written as a negated test so that a NaN volume is refused along with zero and negative ones;
  // the caller then gets voice 0.
  if (!(volume > 0.0f)) return 0;
  AudioPlayDesc d{};
  d.volume = volume;
  d.pitch = pitch;
  d.pan = clampf(pan, -1.0f, 1.0f);
  d.bus = AUDIO_BUS_SFX;
  return voice_play(s, sound, &d);
}

AudioVoice hunter_voice(KsSound* s, const KsDirector* d, const SoundReads& in, AudioSource sound, vec3 position, f32 gain,
                        f32 pitch) {
  const vec3 delta = position - in.pilot_position;
  const f32 dd = dot(delta, delta), dist = sqrtf(dd);
  const AudioSourceRecord* src = audio_source_get(&s->mixer, sound);
  // A source that is absent, not ready or empty is replaced by the bank's core chirr, so the cue
  // still has a sound to play.
  if (!src || !src->ready || src->frames == 0) {
    QN_LOG_WARN("dunmorvale", "KS missing hunter voice");
    sound = s->bank.sounds[KS_SOUND_CORE_CHIRR];
  }
  if (d->audit) SOUND_LOG("KS hunter cue tick %", in.tick);
  // Volume falls with the squared distance: a gain of 0.49 at 10 units gives 0.49 / 1.4 = 0.35.
  // The divisor of the pan is kept at 1 or more, so a hunter right on the pilot does not divide by
  // zero.
  return side_play(s, sound, gain / (1.0f + 0.004f * dd), pitch, 0.84f * dot(delta, in.pilot_right) / maxf(dist, 1.0f));
}

static void wing_voice(KsSound* s, const KsDirector* d, const SoundReads& in, u32 slot, vec3 position, f32 gain, f32 pitch,
                       const char* name) {
  // Distance is taken from a point 5 units above the pilot. The volume is full up to 8 units and
  // settles at a third of the gain from 53 units on, so far fliers stay audible.
  const vec3 delta = position - (in.pilot_position + vec3{0.0f, 5.0f, 0.0f});
  const f32 o = length(delta);
  const f32 volume = (1.0f - 0.67f * smoothstep01((o - 8.0f) / 45.0f)) * gain;
  bank_play(s, slot, volume, pitch, 0.83f * dot(delta, in.pilot_right) / maxf(o, 1.0f));
  if (d->audit) SOUND_LOG("KS wing % tick % distance %", name, in.tick, (u32)o);
}

void shrieker_sounds(KsSound* s, KsDirector* d, const SoundReads& in) {
  KsSoundInputs* inputs = &d->inputs;
  const u32 word = inputs->wing_word;
  if (word & 1u) wing_voice(s, d, in, KS_SOUND_HUNTERS_SHRIEK, inputs->shriek_position, 0.49f, 1.0f, "shriek");
  if (word & 2u) wing_voice(s, d, in, KS_SOUND_HUNTERS_RUSH, inputs->rush_position, 0.45f, 1.0f, "rush");
  if (word == 4u)
    wing_voice(s, d, in, KS_SOUND_HUNTERS_FLUTTER, inputs->flutter_position, 0.16f,
               1.0f + 0.079f * sinf(0.23f * (f32)inputs->flutter_phase), "flutter");
  inputs->wing_word = 0;
}

static void tumble_sound(KsSound* s, KsDirector* d, const SoundReads& in) {
  HunterSoundState* h = &d->hunters;
  KsWreckThud* thud = &d->nearest_wreck_thud;
  const f32 a = thud->distance;
  // The distance test also protects the division in the pan. A thud that arrives within 7 ticks of
  // the last one is dropped, not delayed, because its distance is cleared below either way.
  if (a != 0.0f && in.screen == SCREEN_LIVE && (h->last_tumble_tick == 0 || in.tick - h->last_tumble_tick > 7)) {
    const f32 pan = 0.86f * dot(thud->position - in.pilot_position, in.pilot_right) / a;
    bank_play(s, KS_SOUND_HUNTERS_TUMBLE, 0.27f / (1.0f + 0.024f * a), 0.98f + 0.093f * sinf((f32)in.tick), pan);
    h->last_tumble_tick = in.tick;
    if (d->audit) SOUND_LOG("KS tumble tick %", in.tick);
  }
  thud->distance = 0.0f;
}

void wreck_sounds(KsSound* s, KsDirector* d, u32 wreck_count, const SoundReads& in, u32 kill) {
  HunterSoundState* h = &d->hunters;
  tumble_sound(s, d, in);
  u32 j = 0, crushed = 0, severed = 0;
  f32 side_sum = 0.0f, nearest = 0.0f;
  // The severing marks hold one bit per wreck in a 32-bit word, so the index must stay below 32
  // for the shift to be defined.
  const u32 count = wreck_count < 32u ? wreck_count : 32u;
  for (u32 i = 0; i < count; i++) {
    const WreckSnapshot* w = &in.wrecks[i];
    // The rupture kind is how the hunter died: 1 plain, 2 the blade (severing), 3 and 4 crushing.
    const u32 kind = w->kill_type > KILL_NONE ? (u32)w->kill_type : 0u;
    if (kind == KILL_NONE) continue;
    const vec3 delta = w->position - in.pilot_position;
    const f32 dist = length(delta);
    side_sum += dot(delta, in.pilot_right) / maxf(dist, 1.0f);
    nearest = j == 0 ? dist : minf(nearest, dist);
    j++;
    crushed |= kind > KILL_BLADE;
    severed |= kind == KILL_BLADE && ((d->inputs.wreck_severed >> i) & 1u);
  }
  // Cleared before the early return, so that old marks cannot land on the next frame's wrecks.
  d->inputs.wreck_severed = 0;
  if (j == 0) return;
  const f32 e = 0.83f * side_sum / (f32)j;
  if (d->audit) SOUND_LOG("KS rupture tick % kills % crushed % chain %", in.tick, j, crushed, in.kill_chain);
  if (severed && (h->last_sever_tick == 0 || in.tick - h->last_sever_tick > 21)) {
    bank_play(s, KS_SOUND_HUNTERS_SEVER, 0.32f, in.second_swing ? 0.94f : 1.06f, e);
    h->last_sever_tick = in.tick;
    if (d->audit) SOUND_LOG("KS sever tick %", in.tick);
  }
  if (crushed && (h->last_compression_tick == 0 || in.tick - h->last_compression_tick > 11)) {
    bank_play(s, KS_SOUND_HUNTERS_COMPRESSION, 0.51f, 0.97f + 0.061f * sinf(0.7f * (f32)in.tick), 0.24f * e);
    h->last_compression_tick = in.tick;
  }
  // This gap limits only the ruptures; the sever and compression layers above keep their own
  // longer gaps and may still play on a frame that stops here.
  if (h->last_rupture_tick != 0 && in.tick - h->last_rupture_tick < 3) return;
  h->last_rupture_tick = in.tick;
  // Three wrecks with the nearest at 10 units and no kill flag give 0.66 / 1.13 = 0.58 for the
  // first rupture and 0.43 for the second. With the kill flag a single, quieter rupture plays.
  const f32 v = (kill ? 0.34f : 0.66f) / (1.0f + 0.013f * nearest);
  const u32 n = (j < 2 || kill) ? 1u : 2u;
  for (u32 k = 0; k < n; k++) {
    const u32 m = h->rupture_counter++ % 3;
    // A lone wreck is heard at its own side. Several are spread around the average side: e = 0.5
    // puts the two ruptures at -0.18 and 0.66.
    const f32 pan = j == 1 ? e : (k == 0 ? -0.42f : 0.42f) + 0.48f * e;
    bank_play(s, KS_SOUND_HUNTERS_RUPTURE0 + m, k == 0 ? v : 0.74f * v,
              (k == 0 ? 1.0f : 0.81f) + 0.087f * sinf(1.38f * (f32)in.tick + (f32)m), pan);
  }
}

void talon_claw_sounds(KsSound* s, KsDirector* d, const SoundReads& in, u32 events) {
  HunterSoundState* h = &d->hunters;
  KsClawStrike* talon = &d->loudest_claw;
  const u32 tick = in.tick;
  const f32 i = talon->strength;
  if (i > 0.0f) {
    const vec3 delta = talon->position - in.pilot_position;
    const f32 H = length(delta);
    const f32 volume = (1.0f - smoothstep01((H - 11.0f) * 0.04f)) * i * 0.46f;
    if (volume > 0.005f) {
      const u32 limb = talon->limb & 3u;
      // Stronger strikes sound deeper as well as louder: a strength of 4 halves the pitch.
      const f32 pitch = (0.88f + 0.06f * (f32)limb) / sqrtf(i);
      bank_play(s, KS_SOUND_HUNTERS_CLAW0 + limb, volume, pitch, 0.82f * dot(delta, in.pilot_right) / maxf(H, 1.0f));
      if (d->audit) SOUND_LOG("KS talon tick % limb % gain % pitch %", tick, limb, volume, pitch);
      h->last_claw_tick = tick;
    }
  }
  talon->strength = 0.0f;

  KsFootfall* rake = &d->nearest_footfall;
  const f32 G = rake->distance;
  const u32 limb = rake->limb & 3u;
  // The wait grows with distance and varies by up to 2 ticks with the last stamp and the limb: at
  // 20 units it is 6 to 8 ticks. A talon strike voiced above sets the same stamp, so it holds back
  // a rake in the same frame.
  if (G > 0.0f && G < 39.0f && tick - h->last_claw_tick >= (h->last_claw_tick + limb) % 3 + (u32)(0.15f * G) + 3) {
    const f32 fade = 1.0f - smoothstep01((G - 9.0f) / 30.0f);
    const f32 q = sqrtf(rake->scale);
    const u32 busy = d->inputs.hunter_word != 0 || (events & (KS_EVENT_SWING | KS_EVENT_KILL));
    // Rakes drop to 39 percent under a hunter cue, a swing or a kill; limbs 2 and 3 are scaled by
    // a further 0.79, which gives 0.3081.
    const f32 k = busy ? (limb >= 2 ? 0.3081f : 0.39f) : (limb >= 2 ? 0.79f : 1.0f);
    const f32 pan = 0.86f * dot(rake->position - in.pilot_position, in.pilot_right) / G;
    bank_play(s, KS_SOUND_HUNTERS_CLAW0 + limb, fade * (0.251f + 0.041f * sinf(1.39f * (f32)tick)) * q * k,
              (1.0f + 0.064f * sinf(1.53f * (f32)tick)) / q, pan);
    h->last_claw_tick = tick;
    if (d->audit) SOUND_LOG("KS claw tick % distance % limb % pan %", tick, (u32)G, limb, (i32)(pan * 100.0f));
  }
  rake->distance = 0.0f;
}

void hunter_layer_sounds(KsSound* s, KsDirector* d, const SoundReads& in) {
  HunterSoundState* h = &d->hunters;
  KsSoundInputs* inputs = &d->inputs;
  const SoundBank* bank = &s->bank;
  const u32 word = inputs->hunter_word, tick = in.tick;
  const u32 stalker = (word & 4u) != 0;
  if (bank->audition && (word & 1u) && (h->last_audition_tick == 0 || tick - h->last_audition_tick > 19)) {
    hunter_voice(s, d, in, stalker ? bank->audition_cry : bank->audition_chitter, inputs->call_position, stalker ? 0.27f : 0.24f,
                 1.0f + 0.13f * sinf((f32)tick));
    h->last_audition_tick = tick;
    if (d->audit) SOUND_LOG("KS audition layer tick %", tick);
  }
  if (word & 1u) {
    // A call less than 23 ticks after the last plays at 78 percent gain. The quieter call renews
    // the stamp too, so steady calling stays quiet until there is a pause.
    const u32 recent = h->last_pack_tick != 0 && tick - h->last_pack_tick < 23;
    const f32 gain = recent ? (stalker ? 0.4056f : 0.3432f) : (stalker ? 0.52f : 0.44f);
    const u32 index = inputs->call_index < 6 ? inputs->call_index : 5u;
    hunter_voice(s, d, in, bank->sounds[KS_SOUND_HUNTERS_CALL0 + index], inputs->call_position, gain, 1.0f + 0.071f * sinf(0.49f * (f32)tick));
    h->last_pack_tick = tick;
    if (d->audit) SOUND_LOG("KS pack voice % tick %", index, tick);
  }
  // Bit 3 only lowers the pitch of a snap; without bit 1 it plays nothing.
  if (word & 2u)
    hunter_voice(s, d, in, bank->sounds[KS_SOUND_HUNTERS_SNAP], inputs->snap_position, 0.49f, (word & 8u) ? 0.76f : 1.0f);
  if (word & 16u) {
    bank_play(s, KS_SOUND_HUNTERS_REVERSAL, 0.49f);
    if (d->audit) SOUND_LOG("KS reversal cue tick %", tick);
  }
  inputs->hunter_word = 0;
}

void frame_hits_clear(KsFrameHits* hits) { hits->count = 0; }

void frame_hit_add(KsFrameHits* hits, const EnemyHit& hit) {
  // Once the list is full, later hits of the frame are dropped.
  if (hits->count < KS_FRAME_HITS_MAX) hits->hits[hits->count++] = hit;
}

void claw_strike_keep(KsClawStrike* loudest, vec3 position, f32 strength, u32 limb) {
  // On equal strength the earlier strike stays.
  if (strength > loudest->strength) *loudest = KsClawStrike{position, strength, limb};
}

void footfall_keep(KsFootfall* nearest, vec3 position, f32 distance, f32 scale, u32 limb) {
  // A distance of 0 marks an empty record, so the first footfall is taken at any distance, and
  // later ones must be strictly nearer.
  if (nearest->distance == 0.0f || nearest->distance > distance) *nearest = KsFootfall{position, distance, scale, limb};
}

void wreck_thud_keep(KsWreckThud* nearest, vec3 position, f32 distance) {
  if (nearest->distance == 0.0f || nearest->distance > distance) *nearest = KsWreckThud{position, distance};
}
