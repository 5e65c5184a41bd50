// The guns and what they strike: the cannon's shots and contacts, chitin hits on hunters, and the
// fire, prime, guard, impact and heavy-swing bits of the sound event word.
#include <math.h>

#include "dunmorvale/data/ks_math.h"
#include "dunmorvale/sound/sound_director.h"
#include "engine/rendering/camera.h"
#include "dunmorvale/sound/sound_modules.h"
#include "lib/log.h"

#define SOUND_LOG(...) qn_log_impl(LOG_INFO, "dunmorvale", "sound", __LINE__, __VA_ARGS__)

static const u32 kContactGuard = 1u << 1;
static const u32 kContactArmoured = 1u << 2;
static const u32 kContactKill = 1u << 3;
static const u32 kContactScenery = 1u << 4;

u32 cannon_shot_count(const SoundReads& in) { return in.hit_streak; }
// Dropping the other bits of the code matters to contact_rank, which compares the whole word with
// the scenery bit.
u32 cannon_contact_flags(u32 code) { return code & (kContactGuard | kContactArmoured | kContactKill | kContactScenery); }

f32 smoothstep01(f32 x) {
  x = clamp01(x);
  return x * x * (3.0f - 2.0f * x);
}

// The camera's local x axis turned by its rotation quaternion. Normalising first keeps a drifted
// quaternion from stretching the axis, and an all-zero one gives a zero vector, which makes the
// pan 0 instead of dividing by zero.
vec3 sound_camera_right(const Camera& camera) {
  f32 x = camera.rot[0], y = camera.rot[1], z = camera.rot[2], w = camera.rot[3];
  const f32 n = sqrtf(x * x + y * y + z * z + w * w);
  if (n == 0.0f) return vec3{0.0f, 0.0f, 0.0f};
  x /= n, y /= n, z /= n, w /= n;
  return vec3{1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y)};
}

// Distance from the camera eye and a pan k·(right · offset)/max(distance, 1) limited to ±limit.
static f32 eye_pan(const Camera& camera, vec3 p, f32 k, f32 limit, f32* distance) {
  const vec3 eye{camera.pos[0], camera.pos[1], camera.pos[2]};
  const vec3 off = p - eye;
  *distance = length(off);
  // The floor of 1 on the distance avoids a division by zero at the eye and eases the pan in for
  // very near points. With k 1.55 and limit 0.78, a point 10 units straight to the right gives
  // 1.55 and is held at 0.78.
  return clampf(k * dot(sound_camera_right(camera), off) / maxf(*distance, 1.0f), -limit, limit);
}

// ---- cannon ---------------------------------------------------------------------------------

// No simulation step raises the cannon's restart flag: a new run shows itself as a shot count or
// contact serial below what was voiced.
static u32 cannon_restart() { return 0; }

// Without the reset, contacts_processed would stay at the old run's high serial and
// cannon_contact_sounds would skip the new run's contacts until they passed it. Equal values are
// normal between shots and do not trigger it.
u32 cannon_sound_reset_due(const KsDirector* d, const SoundReads& in) {
  return cannon_restart() || d->cannon_shots_seen > cannon_shot_count(in) || in.shot_serial < d->cannon.contacts_processed;
}

// The take counters run on, so the clip rotation continues across runs. kill_chain needs no reset
// here: last_kill_tick of 0 makes the next kill start a new chain.
void cannon_sound_reset(KsDirector* d) {
  CannonSoundState* c = &d->cannon;
  c->contacts_processed = 0;
  c->last_kill_tick = 0;
  c->previous_shot = 0;
  d->cannon_shots_seen = 0;
}

void cannon_shot_sound(KsSound* s, KsDirector* d, const SoundReads& in) {
  CannonSoundState* c = &d->cannon;
  AudioSystem* mixer = &s->mixer;
  d->cannon_shots_seen = cannon_shot_count(in);
  // The last report is faded out over 0.042 s before the next begins, so rapid fire does not pile
  // up tails.
  if (c->previous_shot && audio_voice_active(mixer, c->previous_shot)) audio_voice_stop(mixer, c->previous_shot, 0.042f);
  // The low bit of the counter alternates the two report clips and their side, slightly right for
  // odd takes and slightly left for even ones.
  const u32 take = c->report_counter++;
  // The bullets step makes the streak's first shot and every fourth after it heavy: that is
  // the punch, and its row comes before the streak's opening row.
  const u32 burst = in.streak_index, punch = in.streak_heavy != 0;
  f32 g, base;
  if (burst != 0 && !punch) {
    // Light shots after the opening one get quieter: streak index 1 plays at 0.81, index 2 and
    // later at 0.68.
    g = burst >= 2 ? 0.68f : 0.81f;
    base = 1.03f;
  } else if (punch) {
    g = 0.9f;
    base = 0.9f;
  } else {
    g = 1.0f;
    base = 0.86f;
  }
  // The random part is at most 0.035 either way, so a punch lands between 0.865 and 0.935.
  const f32 pitch = base + 0.07f * (cue_random_unit(s) - 0.5f);
  // The pending tier is stored plus one because 0 means none. It must be set right before the
  // bank_play it is meant for, since voice_play uses it up.
  s->pending_tier = VOICE_TIER_TOP + 1;
  if (take & 1u)
    c->previous_shot = bank_play(s, KS_SOUND_VANGUARD_REPORT1, 0.49f * g, pitch, 0.08f);
  else
    c->previous_shot = bank_play(s, KS_SOUND_VANGUARD_REPORT0, 0.56f * g, pitch, -0.08f);
  if (punch)
    cue_play(s, 9, 0.39f, 0.0f, 1.08f, 0.04f);
  else if (burst == 0)
    cue_play(s, 9, 0.56f, 0.0f, 0.91f, 0.04f);
  // Tells fire_sound that the report has been played, so it does not add its own for the same
  // shot.
  c->shot_voiced = 1;
  if (d->audit)
    SOUND_LOG("KS cannon shot % tick % frame % burst % punch % take % pitch %", cannon_shot_count(in), in.hit_streak_tick,
              in.tick, burst, punch, take % 2, pitch);
}

// The order decides which contact speaks for the frame. Scenery counts as rank 1 only when it is
// the sole bit: a kill that also has the scenery bit ranks 4, and a contact with no bits ranks 2
// as a plain hit.
static u32 contact_rank(u32 flags) {
  if (flags & kContactArmoured) return 5;
  if (flags & kContactKill) return 4;
  if (flags & kContactGuard) return 3;
  if (flags == kContactScenery) return 1;
  return 2;
}

u32 cannon_contact_sounds(KsSound* s, KsDirector* d, const SoundReads& in) {
  CannonSoundState* c = &d->cannon;
  u32 flags = 0, kills = 0, best_rank = 0;
  const ShotLogEntry* chosen = nullptr;
  const u32 count = in.shot_log_count < 16u ? in.shot_log_count : 16u;
  for (u32 i = 0; i < count; i++) {
    const ShotLogEntry* e = &in.shot_log[i];
    // The serial is the mark of what was handled, so an entry that stays in the log for several
    // frames sounds once. This relies on serials rising through the log, as a lower one after a
    // higher one is skipped.
    if (e->serial <= c->contacts_processed) continue;
    c->contacts_processed = e->serial;
    const u32 f = cannon_contact_flags(e->code);
    flags |= f;
    kills += (f & kContactKill) ? 1u : 0u;
    const u32 rank = contact_rank(f);
    // Equal ranks go to the later entry, so the newest of several like contacts gives the position
    // and tick.
    if (rank >= best_rank) {
      best_rank = rank;
      chosen = e;
    }
  }
  // Written even when there is no new contact, because impact_sound reads it and must not see an
  // earlier frame's flags.
  c->frame_flags = flags;
  if (!chosen) return 0;

  f32 distance;
  const f32 pan = eye_pan(*in.camera, chosen->point, 1.55f, 0.78f, &distance);
  // Full gain up to 24 units, then a smooth fall to 0.64 at 115 units and beyond.
  const f32 fade = 1.0f - 0.36f * smoothstep01(clamp01((distance - 24.0f) / 91.0f));
  if (kills > 0) {
    // Kills at most 25 ticks apart build a chain that stops at 4. A kill at tick 100 gives chain 1
    // and pitch 0.95, another at tick 120 gives chain 2 and pitch 1.02.
    if (c->last_kill_tick == 0 || chosen->tick - c->last_kill_tick > 25) c->kill_chain = 0;
    c->kill_chain = c->kill_chain + kills < 4u ? c->kill_chain + kills : 4u;
    c->last_kill_tick = chosen->tick;
  }
  const u32 take = c->take_counter++;
  const u32 chosen_flags = cannon_contact_flags(chosen->code);
  f32 pitch;
  if (flags & kContactArmoured)
    pitch = 0.82f;
  else if (kills > 0)
    pitch = 0.88f + 0.07f * (f32)c->kill_chain;
  else if (chosen_flags & kContactGuard)
    pitch = 1.21f;
  else
    pitch = 0.995f + 0.09f * cue_random_unit(s);

  // Bare scenery gets one quiet positional cue and leaves before the top tier is set, so it does
  // not compete with real hits.
  if (best_rank == 1) {
    cue_heard_at(s, in, 11, chosen->point, 0.22f, 1.16f, 0.08f);
    return flags;
  }
  s->pending_tier = VOICE_TIER_TOP + 1;
  if (best_rank == 5)
    bank_play(s, KS_SOUND_CORE_SHEAR, 0.59f * fade, pitch, pan);
  else if (best_rank == 4)
    bank_play(s, KS_SOUND_PURSUIT_CRUSH, 0.56f * fade, pitch, pan);
  else if (best_rank == 3)
    bank_play(s, KS_SOUND_HUNTERS_GUARD_TICK, 0.44f * fade, pitch, pan);
  else
    bank_play(s, KS_SOUND_HUNTERS_SNAP0 + take % 3, 0.39f * fade, pitch, pan);
  if (flags & kContactArmoured) cue_play(s, 6, 0.55f, pan, 0.78f, 0.035f);
  // The extra layer starts with the second kill of a chain and climbs with it, from pitch 1.16 at
  // chain 2 to 1.32 at chain 4.
  if (kills > 0 && c->kill_chain > 1) cue_play(s, 7, 0.43f, 0.6f * pan, 1.0f + 0.08f * (f32)c->kill_chain, 0.04f);
  if (d->audit)
    SOUND_LOG("KS cannon contact % shot % tick % frame % flags % kills % chain % take % pitch %", chosen->serial, chosen->tag,
              chosen->tick, in.tick, flags, kills, c->kill_chain, take % 3, pitch);
  return flags;
}

// ---- chitin hits ------------------------------------------------------------------------------

void chitin_hit_sound(KsSound* s, KsDirector* d, const SoundReads& in) {
  CannonSoundState* c = &d->cannon;
  if (cannon_restart()) c->last_chitin_tick = 0;
  const KsFrameHits* hits = &d->frame_hits;
  const u32 count = hits->count < KS_FRAME_HITS_MAX ? hits->count : KS_FRAME_HITS_MAX;
  if (count == 0) return;
  const EnemyHit* best = nullptr;
  f32 best_score = 0.0f;
  for (u32 i = 0; i < count; i++) {
    const EnemyHit* h = &hits->hits[i];
    const f32 layer = h->kind == HIT_LIGHT ? 0.28f : (h->kind == HIT_HEAVY ? 2.0f : 0.0f);
    // One hit speaks for the whole frame. The kind's bonus favours heavy hits, but distance from
    // the pilot can outweigh it: a heavy hit of strength 0.5 at 50 units scores 2.5 / 2.15 = 1.16,
    // while a light one of strength 0.9 right beside the pilot scores 1.18.
    const f32 score = (h->strength + layer) / (1.0f + 0.023f * length(h->position - in.pilot_position));
    if (!best || score > best_score) {
      best = h;
      best_score = score;
    }
  }
  // Hits 1 or 2 ticks after the last voiced one are skipped unless the best is heavy. A skipped
  // hit does not move last_chitin_tick, so steady fire still sounds every third tick.
  if (c->last_chitin_tick != 0 && in.tick - c->last_chitin_tick < 3 && best->kind != HIT_HEAVY) return;
  c->last_chitin_tick = in.tick;
  f32 distance;
  const f32 pan = eye_pan(*in.camera, best->position, 1.68f, 0.84f, &distance);
  const f32 strength = best->strength;
  // A kill in the same frame scales the gain by 0.63, leaving room for the kill's own sound.
  const f32 base = (in.run_events & KS_EVENT_KILL) ? 0.4851f + 0.252f * strength : 0.77f + 0.4f * strength;
  const f32 fade = 1.0f - 0.68f * smoothstep01(clamp01((distance - 32.0f) / 83.0f));
  // The wobble comes from the tick, not from the cue random stream, so hits do not shift the
  // numbers other cues draw. Strength 0.45 is neutral and stronger hits sound lower.
  const f32 pitch = 1.0f + 0.055f * sinf(1.47f * (f32)in.tick) - 0.1f * (strength - 0.45f);
  u32 variant;
  f32 gain;
  if (best->kind == HIT_LIGHT) {
    variant = 3;
    gain = 0.24f * base * fade;
    bank_play(s, KS_SOUND_HUNTERS_GUARD_TICK, gain, pitch, pan);
  } else {
    // The counter is shared with cannon_contact_sounds, so both step through the same three snap
    // clips in turn. Light hits leave it alone.
    variant = c->take_counter++ % 3;
    gain = 0.3f * base * fade;
    bank_play(s, KS_SOUND_HUNTERS_SNAP0 + variant, gain, pitch, pan);
  }
  if (d->audit)
    SOUND_LOG("KS chitin tick % layer % variant % gain % pitch % pan % contacts %", in.tick, best->kind, variant, gain,
              pitch, pan, count);
}

// ---- event bits -------------------------------------------------------------------------------

void prime_sound(KsSound* s) { bank_play(s, KS_SOUND_CORE_PRIME, 0.28f); }
void guard_sound(KsSound* s) { bank_play(s, KS_SOUND_CORE_ARC, 0.45f, 0.63f); }

void fire_sound(KsSound* s, KsDirector* d, const SoundReads& in) {
  CannonSoundState* c = &d->cannon;
  if (in.sunbreak_selected) {
    const u32 variant = (in.sunbreak_shots & 1u) ? 0u : 1u;
    bank_play(s, variant ? KS_SOUND_HUNTERS_SUNBREAK1 : KS_SOUND_HUNTERS_SUNBREAK0, 0.63f);
    if (d->audit) SOUND_LOG("KS Sunbreak cue % tick %", variant, in.tick);
    return;
  }
  if (in.kit == 3) {
    bank_play(s, KS_SOUND_CORE_ARC, 0.5f);
  } else if (in.kit == 2) {
    bank_play(s, KS_SOUND_CORE_PISTON, 0.5f);
    cue_play(s, 9, 0.36f, 0.1f, 0.8f, 0.04f);
  } else if (!c->shot_voiced) {
    // The slot is chosen before the counter moves, matching the odd and even rule in
    // cannon_shot_sound, so the two clips keep alternating whichever function plays them.
    const u32 slot = (c->report_counter & 1u) ? KS_SOUND_VANGUARD_REPORT1 : KS_SOUND_VANGUARD_REPORT0;
    const u32 counter = ++c->report_counter;
    cue_play(s, 9, 0.3f, 0.15f, 1.0f, 0.05f);
    bank_play(s, slot, 0.39f, 0.94f + 0.061f * sinf(1.7f * (f32)counter), 0.15f);
  }
}

void impact_sound(KsSound* s, const KsDirector* d, const SoundReads& in, u32 events) {
  const vec3 p = in.last_hit_point;
  const f32 listener[3] = {in.pilot_position.x, in.pilot_position.y, in.pilot_position.z};
  const f32 right[3] = {in.pilot_right.x, in.pilot_right.y, in.pilot_right.z};
  const f32 point[3] = {p.x, p.y, p.z};
  f32 k, pan;
  // Gain and pan are taken from the pilot's position and right axis, whereas the cannon and chitin
  // sounds pan from the camera eye.
  cue_position_gain_pan(listener, right, point, &k, &pan);
  // The blade's contact is the frame's cut: its tick, and whether it touched anything.
  const u32 blade = in.slash_tick != 0 && in.cut_count != 0 && in.tick - in.cut_tick < 2;
  if ((events & KS_EVENT_SWING) || blade) {
    if (in.boss_phase != 0) {
      cue_play(s, 6, 0.5f * k, pan, 1.0f, 0.05f);
    } else {
      cue_play(s, 7, 0.46f * k, pan, 1.0f, 0.07f);
      cue_play(s, 6, 0.2f * k, pan, 1.12f, 0.06f);
    }
  } else if (d->cannon.frame_flags == 0) {
    // Flag bits left by cannon_contact_sounds mean that strike was handled there, so this soft cue
    // is held back to avoid doubling it.
    cue_play_at(s, listener, right, 7, point, 0.2f, 1.1f, 0.1f);
  }
}

void heavy_swing_sound(KsSound* s) { cue_play(s, 5, 0.3f, 0.0f, 0.72f, 0.05f); }
