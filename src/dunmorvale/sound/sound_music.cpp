// The adaptive soundtrack: four streamed tracks, one chosen each frame for the moment and switched
// on a beat so that the new track's own beat lands on the switch; short stingers on the next beat
// and a brief impact duck under heavy hits.
#include <math.h>

#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/sound/sound_modules.h"
#include "engine/assets/asset.h"
#include "lib/format.h"
#include "lib/log.h"
#include "lib/random.h"
#include "lib/thread_context.h"
#include "os/os.h"
#include "dunmorvale/sound/sound_records.h"

// The order matches the track numbers, which index this list and the sources; the first four names
// also form the file paths.
const char* const kTrackNames[5] = {"hangar", "breakthrough", "clash", "resolve", "none"};

// A track's tempo map in milliseconds: the first four beats as played, then an even pulse to the
// last beat, every value on the 5 ms grid.
template <u32 N>
struct BeatTable {
  u32 ms[N];
  constexpr BeatTable(u32 b0, u32 b1, u32 b2, u32 b3, u32 last) : ms{} {
    ms[0] = b0, ms[1] = b1, ms[2] = b2, ms[3] = b3;
    // Beats 3 to N - 1 are N - 4 intervals apart, the divisor for spreading the remaining time
    // evenly.
    const u64 den = N - 4;
    for (u32 i = 4; i < N - 1; i++) {
      const u64 q = (u64)b3 * den + (u64)(last - b3) * (i - 3);
      // Rounds q / den to the nearest 5 in whole-number arithmetic. For the hangar's beat 4 the
      // exact time is about 2066.1 ms and the table holds 2065.
      ms[i] = (u32)((q * 2 + 5 * den) / (10 * den) * 5);
    }
    ms[N - 1] = last;
  }
};

// Each table must stay in ascending order, because next_beat_time searches it by halving.
static constexpr BeatTable<410> kHangarBeats(85, 575, 1070, 1565, 205030);
static constexpr BeatTable<366> kBreakthroughBeats(80, 490, 910, 1315, 149055);
static constexpr BeatTable<487> kClashBeats(30, 425, 835, 1240, 195895);
static constexpr BeatTable<433> kResolveBeats(0, 425, 865, 1300, 181935);

// These counts must equal the table sizes above; a larger one would let the search read past the
// end of its table.
u32 soundtrack_beat_count(u32 track) {
  static const u32 counts[4] = {410, 366, 487, 433};
  return track < 4 ? counts[track] : 0;
}

const u32* soundtrack_beats(u32 track) {
  switch (track) {
    case TRACK_HANGAR: return kHangarBeats.ms;
    case TRACK_BREAKTHROUGH: return kBreakthroughBeats.ms;
    case TRACK_CLASH: return kClashBeats.ms;
    case TRACK_RESOLVE: return kResolveBeats.ms;
    default: return nullptr;
  }
}

// Gives the first beat at or after t, in seconds: for the hangar 0.5 gives 0.575. Past the last
// beat, or for a track without a table, t itself comes back, so callers treat that moment as the
// beat.
f32 next_beat_time(u32 track, f32 t) {
  const u32* beats = soundtrack_beats(track);
  const u32 n = soundtrack_beat_count(track);
  if (!beats) return t;
  const f64 clamped = t > 0.0f ? (f64)t : 0.0;
  const u64 ms = (u64)llround(clamped * 1000.0);  // whole milliseconds, not truncated f32 noise
  u32 lo = 0, hi = n;
  while (lo < hi) {
    const u32 mid = (lo + hi) / 2;
    if (beats[mid] < ms)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < n ? (f32)beats[lo] / 1000.0f : t;
}

static void peak_meter_effect(void* user, f32* samples, u32 frames, u32 rate) { bus_peak_meter((f32*)user, samples, frames, rate); }

// Succeeds only when all four tracks open; the loop stops at the first failure and the soundtrack
// is marked disabled. Without a mixer allocator no file is tried.
u32 soundtrack_open(KsSound* s, KsDirector* d) {
  SoundtrackState* m = &d->music;
  // No current track makes soundtrack_step start its first choice directly instead of scheduling a
  // switch.
  m->current = m->incoming = m->outgoing = TRACK_NONE;
  m->global_gain = 1.0f;
  m->resume[TRACK_HANGAR] = 20.0f;
  m->source_count = 4;
  m->resume_count = 4;
  d->bus_peak_count = 2;
  if (d->audit && s->mixer.allocator) {
    audio_bus_set_effect(&s->mixer, AUDIO_BUS_SFX, peak_meter_effect, &d->bus_peaks[0]);
    audio_bus_set_effect(&s->mixer, AUDIO_BUS_MUSIC, peak_meter_effect, &d->bus_peaks[1]);
  }
  u32 ok = s->mixer.allocator != nullptr;
  for (u32 t = 0; t < 4 && ok; t++) {
    char asset_path[64];
    qn_format(asset_path, sizeof asset_path, "dunmorvale/soundtrack/%.qoa", kTrackNames[t]);
    Arena* scratch = tctx_scratch(nullptr);
    // The resolved path is allocated from this scratch scope, so the scope may end only after the
    // source has been opened and any warning logged.
    TempScope scope = temp_begin(scratch);
    Allocator a{};
    arena_allocator(&a, scratch);
    const char* file = asset_resolve_file_path((AssetSystem*)s->assets, asset_path, &a);
    if (!file || !os_file_exists(file)) {
      QN_LOG_WARN("dunmorvale", "KS soundtrack missing %", file ? file : asset_path);
      ok = 0;
    } else {
      AudioQoaFileDesc desc{file, 0};
      m->sources[t] = audio_source_from_qoa_file(&s->mixer, &desc);
      ok = audio_source_get(&s->mixer, m->sources[t]) != nullptr;
    }
    temp_end(scope);
  }
  m->disabled = !ok;
  return ok;
}

f32 soundtrack_position(KsSound* s, const SoundtrackState* m, AudioVoice voice, u32 track) {
  AudioSystem* mixer = &s->mixer;
  if (!voice || track >= 4 || !mixer->allocator) return 0.0f;
  AudioVoiceRecord* v = audio_voice_get(mixer, voice);
  AudioSourceRecord* src = audio_source_get(mixer, m->sources[track]);
  if (!v || !src || src->sample_rate == 0) return 0.0f;
  // The upper 32 bits of the position hold whole sample frames. Dividing in f64 keeps precision
  // late in a track: 441000 frames at 44100 are 10 seconds.
  return (f32)((f64)(v->position >> 32) / (f64)src->sample_rate);
}

static u32 fight_track(u32 t) { return t == TRACK_BREAKTHROUGH || t == TRACK_CLASH; }

// Returns the track, its gain and a start time, where a negative start means resuming at the
// track's remembered place. The screens handled first return before the timers advance, so
// time_in_track and calm stand still there.
SoundtrackChoice soundtrack_choose(SoundtrackState* m, const KsSoundCues& cues, const SoundReads& in, f32 dt) {
  const u32 cur = m->current;
  const u32 kept = cur < 4 ? cur : TRACK_HANGAR;
  switch (in.screen) {
    case SCREEN_PAUSED: return {kept, 0.3f, -1.0f};
    case SCREEN_RANK_UP:
    case SCREEN_BOSS_DOWN: return {kept, fight_track(cur) ? 0.5f : 0.6f, -1.0f};
    case SCREEN_DEFEAT: return {TRACK_HANGAR, 0.6f, -1.0f};
    case SCREEN_RESULT: return {TRACK_RESOLVE, 0.9f, 120.0f};
    case SCREEN_HANGAR: return {TRACK_HANGAR, 1.0f, -1.0f};
    case SCREEN_BOSS_FALLING: return {cur < 4 ? cur : TRACK_RESOLVE, 0.52f, -1.0f};
    default: break;
  }
  m->time_in_track += dt;
  if (in.boss_phase != 0) {
    // Only the first step with a boss phase asks for a start at 0. Later steps ask for the same
    // track without a start, which leaves the voice already begun alone.
    const u32 arrived = m->boss_stage_seen == 0;
    m->boss_stage_seen = in.boss_phase;
    if (arrived) return {TRACK_RESOLVE, 0.9f, 0.0f};
    // The resolve track holds through the entrance, and in phase 1 until it has been current for
    // 150 seconds.
    if (in.entrance_time > 0.35f || (in.boss_phase == 1 && (cur != TRACK_RESOLVE || m->time_in_track < 150.0f)))
      return {TRACK_RESOLVE, 0.9f, -1.0f};
    const u32 clash = in.boss_kind == BOSS_BEHEMOTH || (in.boss_kind == BOSS_EMPRESS && in.boss_phase >= 3);
    return {clash ? TRACK_CLASH : TRACK_BREAKTHROUGH, 0.88f, -1.0f};
  }
  m->boss_stage_seen = 0;
  // Tick 0 means no hit, so it is excluded before the subtraction; a hit counts for 240 ticks.
  const u32 recent_hit = in.hit_tick != 0 && in.tick - in.hit_tick < 240;
  const u32 hot = (in.mode == RUN_RAID && in.raid_pass_tick) || in.mode == RUN_GAUNTLET ||
                  (cues.threat_level > 0 && (in.threat_meter > 0.12f || cues.threat_level >= 4 || recent_hit));
  // Seconds since the fight was last hot.
  m->calm = hot ? 0.0f : m->calm + dt;
  // A fight track starts only on a hot moment but outlasts it: for 7 seconds of calm while a
  // threat remains, or 4 without one.
  const u32 want = m->calm < (cues.threat_level > 0 ? 7.0f : 4.0f) && (hot || fight_track(cur));
  // The hangar track gets at least 4 seconds before a fight may replace it, unless the threat
  // level is 4 or more.
  const u32 settling = cur == TRACK_HANGAR && m->time_in_track < 4.0f && cues.threat_level < 4;
  if ((want && !settling) || (fight_track(cur) && m->time_in_track < 8.0f)) {
    u32 track = cues.lock_state < 4 ? TRACK_BREAKTHROUGH : TRACK_CLASH;
    // Minimum stays stop the two fight tracks from flipping with lock_state: 8 seconds for
    // breakthrough and 16 for clash. They limit only a change between these two; a calm can end
    // clash after 8.
    if (cur == TRACK_BREAKTHROUGH && m->time_in_track < 8.0f) track = cur;
    if (cur == TRACK_CLASH && m->time_in_track < 16.0f) track = cur;
    return {track, 0.86f, -1.0f};
  }
  return {TRACK_HANGAR, 0.6f, -1.0f};
}

static u32 f32_bits(f32 x) {
  u32 u;
  __builtin_memcpy(&u, &x, 4);
  return u;
}

// The voice starts almost silent, so an incoming track can run unheard until its switch;
// soundtrack_step sets the audible volume.
static AudioVoice start_track(KsSound* s, KsDirector* d, u32 track, f32 seconds) {
  AudioPlayDesc desc{};
  desc.volume = 0.0001f;
  desc.bus = AUDIO_BUS_MUSIC;
  desc.loop = 1;
  desc.is_protected = 1;
  desc.cull_mode = AUDIO_CULL_ADVANCE;
  desc.start_seconds = seconds > 0.0f ? seconds : 0.0f;
  d->stream_frames_pending = 2;
  return audio_play(&s->mixer, d->music.sources[track], &desc);
}

static void stop_voice(KsSound* s, KsDirector* d, AudioVoice* voice, f32 fade) {
  if (*voice) audio_voice_stop(&s->mixer, *voice, fade);
  *voice = 0;
  d->stream_frames_pending = 2;
}

static f32 track_k(u32 track) { return track == TRACK_RESOLVE ? 0.87f : 1.0f; }

// Each step chooses a track, starts it ahead of time as the incoming voice, and swaps it in when
// the current track reaches the chosen beat. The old voice then fades as the outgoing one.
// Choosing comes before the mixer test, so the choice timers run even without audio.
void soundtrack_step(KsSound* s, KsDirector* d, const KsSoundCues& cues, const SoundReads& in, f32 dt, f32 music_gain) {
  SoundtrackState* m = &d->music;
  AudioSystem* mixer = &s->mixer;
  if (d->audit) audio_audit_sample(s, d, dt);
  const SoundtrackChoice c = soundtrack_choose(m, cues, in, dt);
  if (!mixer->allocator || c.track >= 4) return;
  if (m->current < 4) m->position = soundtrack_position(s, m, m->current_voice, m->current);

  if (m->current >= 4) {
    const f32 from = c.start >= 0.0f ? c.start : m->resume[c.track];
    m->current_voice = start_track(s, d, c.track, next_beat_time(c.track, from));
    m->current = c.track;
    m->fade_in = 0.0f;
    m->fade_in_rate = c.track == TRACK_HANGAR ? 0.35f : 2.5f;
    m->time_in_track = 0.0f;
    audio_audit_trace_add(d, AUDIT_TRACK_START, c.track, 0, 0, 0, 0, 0, 0);
  }
  // The choice changed before the switch came, so the waiting voice is dropped and a new one can
  // be prepared in this same step.
  if (m->incoming < 4 && m->incoming != c.track) {
    stop_voice(s, d, &m->incoming_voice, 0.05f);
    m->incoming = TRACK_NONE;
  }
  // Starts the new track so that a beat of its own falls on the switch. With the hangar at 1.2 s
  // the switch beat is 1.565, a lead of 0.365 s. Breakthrough resuming at 0 then aims for its beat
  // at 0.490 and starts at 0.125, reaching 0.490 at the switch. The 0.3 s is the shortest lead.
  if (c.track != m->current && m->incoming >= 4) {
    const f32 beat = next_beat_time(m->current, m->position + 0.3f);
    const f32 lead = beat - m->position;
    const f32 s0 = c.start >= 0.0f ? c.start : m->resume[c.track];
    const f32 t = next_beat_time(c.track, s0 + lead);
    m->incoming_voice = start_track(s, d, c.track, t - lead);
    m->incoming = c.track;
    m->incoming_gain = c.gain;
    m->switch_time = beat;
    m->incoming_start = t;
  }
  // The switch beat is normally well under a second ahead. A gap of over 30 seconds means the
  // current track has looped back to its start, and waiting would last nearly the whole track.
  if (m->incoming < 4 && (m->position >= m->switch_time || m->switch_time > m->position + 30.0f)) {
    const f32 in_pos = soundtrack_position(s, m, m->incoming_voice, m->incoming);
    // Compares how far each track has moved past its own switch beat. If the incoming is 5 ms past
    // and the current 2 ms, the error is 3 ms; a positive value means the incoming track is early.
    const f32 error_ms = ((in_pos - m->incoming_start) - (m->position - m->switch_time)) * 1000.0f;
    audio_audit_trace_add(d, AUDIT_TRACK_CHANGE, m->current, m->incoming, f32_bits(m->switch_time), f32_bits(error_ms), f32_bits(s->clock), 0,
                          0);
    // Saved before the position is overwritten below, so the old track can later resume where it
    // left off.
    m->resume[m->current] = m->position;
    // Only one outgoing voice is kept, so one still fading from an earlier switch is cut short.
    if (m->outgoing_voice) stop_voice(s, d, &m->outgoing_voice, 0.1f);
    const u32 old = m->current, now = m->incoming;
    m->outgoing_voice = m->current_voice;
    m->outgoing = old;
    // Starting from the level the voice already had avoids a jump at the handover. From 0.86 it
    // takes about 0.7 s to fade at rate 1.25, or 2.9 s when the hangar takes over.
    m->outgoing_level = m->fade_in * m->layer_gain;
    m->outgoing_rate = now == TRACK_HANGAR ? 0.3f : old == TRACK_HANGAR ? 2.2f : 1.25f;
    m->current_voice = m->incoming_voice;
    m->current = now;
    m->layer_gain = m->incoming_gain;
    // The hangar rises from silence over 2.5 s. Other tracks begin at 0.2 so the switch beat is
    // heard, and reach full level in about 0.06 s after the hangar or 0.16 s after another track.
    m->fade_in = now == TRACK_HANGAR ? 0.0f : 0.2f;
    m->fade_in_rate = now == TRACK_HANGAR ? 0.4f : old == TRACK_HANGAR ? 14.0f : 5.0f;
    m->position = in_pos;
    m->time_in_track = 0.0f;
    m->incoming_voice = 0;
    m->incoming = TRACK_NONE;
  }
  if (m->outgoing_voice) {
    m->outgoing_level -= dt * m->outgoing_rate;
    if (m->outgoing_level > 0.0f) {
      const f32 v = m->outgoing_level * music_gain * track_k(m->outgoing) * m->global_gain;
      audio_voice_set_volume(mixer, m->outgoing_voice, v > 0.0001f ? v : 0.0001f);
    } else {
      stop_voice(s, d, &m->outgoing_voice, 0.05f);
      m->outgoing = TRACK_NONE;
    }
  }
  m->fade_in = fminf(1.0f, m->fade_in + dt * m->fade_in_rate);
  // While a switch is pending the gain belongs to the incoming track, so the current one keeps its
  // layer gain. Gain falls about twice as fast as it rises.
  if (c.track == m->current) {
    const f32 r = c.gain > m->layer_gain ? 1.2f : 2.5f;
    m->layer_gain += (1.0f - expf(-r * dt)) * (c.gain - m->layer_gain);
  }
  const f32 v = m->fade_in * m->layer_gain * music_gain * track_k(m->current) * m->global_gain;
  audio_voice_set_volume(mixer, m->current_voice, v > 0.0001f ? v : 0.0001f);
}

// ---- impact duck and stingers ---------------------------------------------------------------

void music_impact_duck(KsSound* s, SoundtrackState* m, f32 depth, u32 thump) {
  const f32 h = m->duck_timer;
  // During the first 0.06 s of a duck only a deeper hit counts; a weaker or equal one is ignored,
  // thump included. In the last 0.05 s, as the music comes back, any hit restarts the timer and
  // the greater depth is kept.
  if (h > 0.05f && depth <= m->duck_depth) return;
  if (h > 0.05f)
    m->duck_depth = depth;
  else if (h > 0.0f)
    m->duck_depth = fmaxf(m->duck_depth, depth);
  else
    m->duck_depth = depth;
  m->duck_timer = 0.11f;
  if (thump) cue_play(s, 15, 0.5f * depth + 0.42f, 0.0f, 1.0f, 0.04f);
}

static u32 stinger_priority(u32 type) { return type == 16 ? 3 : type == 22 ? 2 : 1; }

// One stinger waits at a time, and a newcomer of equal or higher priority replaces it. It is
// stored as type + 1 so that 0 means empty. It waits for the next beat if that is within 0.5 s,
// and otherwise is due at once.
void stinger_queue(const KsSound* s, SoundtrackState* m, u32 type) {
  if (m->queued && stinger_priority(type) < stinger_priority(m->queued - 1)) return;
  f32 offset = 0.0f;
  if (!m->disabled && m->current < 4) {
    const f32 o = next_beat_time(m->current, m->position + 0.02f) - m->position;
    if (o >= 0.0f && o <= 0.5f) offset = o;
  }
  m->queued = type + 1;
  m->queued_time = s->clock + offset;
}

// Uses the top 24 bits, which an f32 holds exactly, so the result is at least 0 and always below
// 1.
static f32 draw_unit(u32* rng) { return (f32)(rng_next_u32(rng) >> 8) / 16777216.0f; }

// A stinger played straight through the voice budget, limited to one per interval of the clock.
static void direct_cue(KsSound* s, KsDirector* d, u32 type, f32 interval, f32 gain, f32 pitch, f32 pan, u32 bus,
                       u32 tier) {
  CueBankState* c = &s->cues;
  const f32 now = s->clock;
  f32* last = &c->last_time.items[type];
  // A last time of 0 means the cue hasn't played yet, so the first one isn't held back.
  if (*last > 0.0f && now - *last < interval) return;
  // Each play adds 1 to a weight that decays over time, and the volume is divided by its square
  // root so that close repeats get quieter. After 3 seconds little remains, about 0.0006 of the
  // old weight. The old last time is needed here, so it is replaced only afterwards.
  f32* h = &c->weight.items[type];
  *h = 1.0f + expf(-2.5f * (now - *last)) * *h;
  *last = now;
  c->last_variant.items[type] = 0;
  const u32 index = c->base.items[type];
  AudioPlayDesc desc{};
  desc.volume = gain / sqrtf(*h);
  desc.pitch = pitch;
  desc.pan = pan;
  desc.bus = bus;
  s->pending_tier = tier + 1;
  s->cue_type = type;
  voice_play(s, index < c->sound_count ? c->sounds[index] : 0, &desc);
  audio_audit_trace_add(d, AUDIT_STINGER, type, f32_bits(d->music.position), f32_bits(now), 0, 0, 0, 0);
}

// Turns this step's events into ducks and stingers, then plays the queued stinger if its time has
// come. It uses m->position and m->current, which soundtrack_step maintains.
void music_events_step(KsSound* s, KsDirector* d, const KsSoundCues& cues, const SoundReads& in, f32 dt) {
  SoundtrackState* m = &d->music;
  const u32 ev = in.run_events;
  const u32 legacy = s->cues.legacy_foley;
  // The step is capped at 0.1 s, so even a long frame leaves a little of a fresh 0.11 s duck.
  m->duck_timer = fmaxf(0.0f, m->duck_timer - fminf(dt, 0.1f));
  // Forgetting the threat and style here stops a return to play from sounding a fight's end or a
  // style drop that happened before.
  if (in.screen != SCREEN_LIVE) {
    m->fight_threat = 0;
    m->style_seen = 0;
  } else {
    const u32 boss = in.boss_phase != 0;
    if (ev & KS_EVENT_BOSS_KNOCKED) {
      if (boss) {
        music_impact_duck(s, m, 0.75f, 1);
        m->queued = 0;
        stinger_queue(s, m, 16);
      } else {
        music_impact_duck(s, m, 0.6f, 1);
      }
    }
    if (ev & KS_EVENT_ARMOR_DEFLECT) music_impact_duck(s, m, 0.6f, 1);
    // Only a swing whose slash falls on this very tick ducks the music.
    if ((ev & KS_EVENT_SWING) && in.slash_tick == in.tick) music_impact_duck(s, m, 0.55f, 1);
    if ((ev & KS_EVENT_LANDING) && in.tick - in.stomp_tick <= 6) music_impact_duck(s, m, 0.45f, 1);
    if ((ev & KS_EVENT_HULL_HIT) && in.hit_strength > 0.5f) music_impact_duck(s, m, 0.4f, 0);
    if (ev & (KS_EVENT_SHELL_BURST | KS_EVENT_BOSS_DEBRIS | KS_EVENT_GLASS_BURST)) music_impact_duck(s, m, 0.35f, 0);

    m->clear_cooldown -= dt;
    if (cues.threat_level == 0) {
      // fight_threat holds the last nonzero level, not the highest. A fall from 4 straight to 0
      // queues the clear stinger; going 4, 2, 0 does not.
      if (m->fight_threat > 2 && !boss && m->clear_cooldown <= 0.0f) {
        if (m->queued != 16 + 1 && m->queued != 22 + 1) stinger_queue(s, m, 17);
        m->clear_cooldown = 20.0f;
      }
      m->fight_threat = 0;
    } else if (!boss) {
      m->fight_threat = cues.threat_level;
    }

    m->rank_b_hold -= dt;
    m->rank_drop_hold -= dt;
    const u32 level = in.style_rank;
    // The tick changes with each style change, so a rank is answered once however long it is held.
    // Ranks 3 and 4 wait for a beat, while rank 2 plays at once, no more than every 3 seconds.
    if (in.style_tick != m->style_tick_seen) {
      m->style_tick_seen = in.style_tick;
      if (level > 0) {
        m->style_change_time = s->clock;
        if (level == 3) stinger_queue(s, m, 21);
        if (level == 4) stinger_queue(s, m, 22);
        if (level == 2 && m->rank_b_hold <= 0.0f) {
          if (!legacy) direct_cue(s, d, 20, 3.0f, 0.375f, 1.0f, 0.0f, AUDIO_BUS_UI, VOICE_TIER_TOP);
          m->rank_b_hold = 3.0f;
        }
      }
    }
    // style_seen still holds the previous step's rank, so this needs a fall from 3 or more to 0 in
    // one step. The 1.5 s wait skips a drop that follows a rank gain too closely.
    if (level == 0 && m->style_seen > 2 && in.hull > 0.0f && m->rank_drop_hold <= 0.0f &&
        s->clock - m->style_change_time > 1.5f) {
      if (!legacy) direct_cue(s, d, 23, 6.0f, 0.315f, 1.0f, 0.0f, AUDIO_BUS_UI, VOICE_TIER_TOP);
      m->rank_drop_hold = 6.0f;
    }
    m->style_seen = level;

    if (in.champion_arrive_tick != 0 && in.champion_arrive_tick != m->champion_seen) {
      m->champion_seen = in.champion_arrive_tick;
      if (!legacy) {
        const vec3 p = in.champion_point, me = in.pilot_position, r = in.pilot_right;
        const f32 dx = p.x - me.x, dy = p.y - me.y, dz = p.z - me.z;
        const f32 d2 = dx * dx + dy * dy + dz * dz;
        // Falls with the square of the distance to a floor of 0.08, reached at about 57: at
        // distance 20 it is about 0.42, and a far champion can still be heard.
        const f32 a = fmaxf(0.08f, 1.0f / (1.0f + 0.0035f * d2));
        // The draws vary the gain factor between 0.39 and 0.54 and the pitch between 0.97 and
        // 1.03, so arrivals don't sound identical.
        const f32 u = draw_unit(&s->cues.rng), u2 = draw_unit(&s->cues.rng);
        const f32 pan = fminf(1.0f, fmaxf(-1.0f, 0.8f * (dx * r.x + dy * r.y + dz * r.z) / fmaxf(sqrtf(d2), 1.0f)));
        direct_cue(s, d, 24, 6.0f, a * (0.3906f + 0.1488f * u), 0.97f + 0.06f * u2, pan, AUDIO_BUS_SFX, VOICE_TIER_HIGH);
      }
    }
    if (in.champion_break_tick != m->champion_break_seen) {
      // Also records a return to 0, which plays nothing but lets the next break register as a
      // change.
      m->champion_break_seen = in.champion_break_tick;
      if (in.champion_break_tick) {
        cue_heard_at(s, in, 25, in.champion_point, 0.7f, 1.0f, 0.04f);
        audio_audit_trace_add(d, AUDIT_STINGER, 25, f32_bits(m->position), f32_bits(s->clock), 0, 0, 0, 0);
      }
    }
  }
  // Comes after the events and outside the live-screen test, so a stinger due at once sounds in
  // the step that queued it, and one already waiting still plays after the screen changes.
  if (m->queued && m->queued_time <= s->clock) {
    const u32 type = m->queued - 1;
    const f32 gain = type == 16 || type == 22 ? 0.8f : type == 21 ? 0.55f : 0.72f;
    cue_play(s, type, gain, 0.0f, 1.0f, 0.0f);
    m->queued = 0;
    audio_audit_trace_add(d, AUDIT_STINGER, type, f32_bits(m->position), f32_bits(s->clock), 0, 0, 0, 0);
  }
}
