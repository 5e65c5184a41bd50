// The sounds of the run modes and of the place: the raid lifter's engine with its Doppler and the
// lift cues, the homecoming flight under the lowered music, the Gauntlet's leg cues, the convoy's
// clear chime and the drift bed that follows its vehicles, and the district wind that rises with
// the pilot's height.
#include <math.h>

#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/sound/sound_modules.h"
#include "lib/log.h"
#include "dunmorvale/sound/sound_records.h"

#define SOUND_LOG(...) qn_log_impl(LOG_INFO, "dunmorvale", "sound", __LINE__, __VA_ARGS__)

// The result doesn't depend on how time is cut into frames: two steps of 0.05 s end where one of
// 0.1 s does. At rate 10, 0.1 s covers about 63 % of the gap, and a positive rate never
// overshoots.
f32 follow_rate(f32 x, f32 y, f32 rate, f32 m) { return x + (1.0f - expf(-rate * m)) * (y - x); }

// Capped so that one long frame can't make the followed levels jump.
static f32 frame_step(const SoundReads& in) { return minf(in.frame_dt, 0.1f); }

u32 loop_steer_or_start(KsSound* s, SteeredLoop* loop, u32 slot, LoopValues target, LoopValues rates, f32 fade_in, f32 m) {
  AudioSystem* mixer = &s->mixer;
  // The voice can end without this code stopping it, so the flag alone isn't enough; an ended
  // voice falls through to a new start.
  if (loop->running && voice_running(s, loop->voice)) {
    loop->pan = follow_rate(loop->pan, target.pan, rates.pan, m);
    loop->volume = follow_rate(loop->volume, target.volume, rates.volume, m);
    loop->pitch = follow_rate(loop->pitch, target.pitch, rates.pitch, m);
    audio_voice_set_pan(mixer, loop->voice, clampf(loop->pan, -1.0f, 1.0f));
    audio_voice_set_volume(mixer, loop->voice, loop->volume);
    audio_voice_set_pitch(mixer, loop->voice, loop->pitch);
    return 0;
  }
  loop->pan = target.pan;
  loop->volume = target.volume;
  loop->pitch = target.pitch;
  const AudioPlayDesc desc = lasting_loop(target.volume, target.pitch, target.pan, fade_in, AUDIO_BUS_SFX);
  loop->voice = bank_play_desc(s, slot, &desc);
  // When no voice was granted the loop stays marked as not running, and the next call tries again.
  loop->running = loop->voice != 0;
  return 1;
}

// ---- the raid lift (the lift and hive step) ------------------------------------------------------
// The lifter arrives when a pickup pass opens and leaves when the pass is missed.

static u32 lift_arrival_tick(const SoundReads& in) { return in.raid_pass_tick; }
// An open pass overrides an earlier miss, so the lifter is never both arriving and leaving.
static u32 lift_departure_tick(const SoundReads& in) { return in.raid_pass_tick == 0 ? in.raid_missed_tick : 0u; }

u32 raid_lift_engine_running(const KsDirector* d) { return d->modes.engine.running; }

// Steers the engine loop from the lifter's place and motion, then plays the cues in raid_events.
// Outside a raid it returns 0 once the engine is stopped; inside one the cues are still handled
// when the engine is silent.
u32 raid_lift_sound(KsSound* sound, KsDirector* director, u32 raid_events, const SoundReads& in) {
  ModeSoundState* s = &director->modes;
  const u32 tick = in.tick, u = in.raid_result_ticks;
  const u32 result_phase = in.screen == SCREEN_RESULT && u < 113;
  const u32 departure = lift_departure_tick(in);
  // Tick 0 means no departure, so it is tested before the subtraction. The engine is kept for 180
  // ticks after the miss.
  const u32 leaving = departure != 0 && tick - departure < 180;
  const u32 raid = in.mode == RUN_RAID;
  const u32 should_run = raid && (lift_arrival_tick(in) != 0 || leaving) && (in.screen == SCREEN_LIVE || result_phase);
  if (!should_run) {
    // The fade is short when pausing, so the engine doesn't trail on into the pause screen.
    if (s->engine.running) voice_stop(sound, &s->engine.voice, in.screen == SCREEN_PAUSED ? 0.045f : 0.29f);
    s->engine.running = 0;
    if (!raid) return 0;
  } else {
    const vec3 L = in.pilot_position + vec3{0.0f, 7.0f, 0.0f};
    const vec3 delta = in.lifter_position - L;
    // The floor avoids dividing by zero. Closer than 5 the direction vector shrinks below unit
    // length, so the pan slides to the centre as the lifter passes instead of flipping sides.
    const f32 g = maxf(length(delta), 5.0f);
    const vec3 n = delta * (1.0f / g);
    // Goes from 0 to 1 over the 180 ticks of the approach. While leaving, the arrival tick is 0,
    // so h is 1 once the tick count reaches 180 and the approach terms vanish.
    const f32 h = clamp01((f32)(tick - lift_arrival_tick(in)) / 180.0f);
    const f32 pan = 0.91f * dot(n, in.pilot_right);
    f32 o = 0.0f, m2 = 0.0f;
    if (leaving) {
      // The departing lifter's climb and its speed toward -z both grow with each tick: after 60
      // ticks they are 36 and 34.
      const f32 e = (f32)(tick - departure);
      o = 0.6f * e;
      m2 = 0.5666667f * e;
    }
    // Falls with distance to a floor of 0.14: about 0.5 at distance 5 and 0.2 at 100. On the
    // result screen it is cut to 65 %.
    const f32 volume = (0.36f / (1.0f + 0.00046f * g * g) + 0.14f) * (result_phase ? 0.65f : 1.0f);
    const f32 uf = (f32)u, v = clamp01(uf / 42.0f);
    const vec3 pv = in.pilot_velocity;
    // Shapes the approach speed: zero at both ends and greatest, 0.25, halfway.
    const f32 hh = h * (1.0f - h);
    // Doppler shift: the pilot's velocity less the lifter's, taken along the line to the lifter
    // and divided by the speed of sound. Closing in gives a positive value and raises the pitch.
    // It is held at -0.16 or above here and at 0.19 or below where the pitch is formed.
    const f32 d = maxf((n.y * (pv.y - (uf / 3.0f + o - 46.0f * hh)) + n.x * pv.x +
                        n.z * (pv.z - (-192.0f * hh - m2 - 0.13333334f * uf))) /
                           343.0f,
                       -0.16f);
    const f32 pitch = 0.94f + 0.16f * (1.0f - h) + 0.19f * v + minf(d, 0.19f);
    loop_steer_or_start(sound, &s->engine, KS_SOUND_RAID_ENGINE, LoopValues{pan, volume, pitch},
                        LoopValues{12.0f, 8.0f, 10.0f}, 0.1f, frame_step(in));
  }

  // The bits are independent, so one call can play several cues. Those panned by the engine use
  // its followed pan, which keeps its last value after the engine stops.
  const u32 w = raid_events;
  if (w & 1u) bank_play(sound, KS_SOUND_RAID_CALL, 0.57f, 1.0f, 0.68f * s->engine.pan);
  if (w & 2u) bank_play(sound, KS_SOUND_RAID_SYNC, 0.49f, in.raid_hold_ticks >= 120 ? 1.5f : 1.0f);
  if (w & 4u) bank_play(sound, KS_SOUND_RAID_CLEAR, 0.62f);
  if (w & 8u) bank_play(sound, KS_SOUND_RAID_MISSED, 0.51f, 1.0f, 0.43f * s->engine.pan);
  if (w != 0 && director->audit) SOUND_LOG("KS lift cue % tick % hold %", w, tick, in.raid_hold_ticks);
  return 1;
}

// ---- the homecoming (the cue modules) -------------------------------------------------------------

void homecoming_flight_sound(KsSound* sound, KsDirector* director, const SoundReads& in) {
  ModeSoundState* s = &director->modes;
  SoundtrackState* music = &director->music;
  const u32 a = in.homecoming_ticks;
  // The flight lasts 480 ticks of the result screen and ends early if the debrief is skipped.
  const u32 flying = in.screen == SCREEN_RESULT && in.mode == RUN_CAMPAIGN && in.homecoming_result && !in.debrief_skipped &&
                     a < 480;
  if (!flying) {
    // Runs on each call outside the flight, so the music can't stay lowered, and clearing the
    // started mark lets a later homecoming play.
    music->global_gain = 1.0f;
    voice_stop(sound, &s->flight, 0.12f);
    voice_stop(sound, &s->theme, 0.19f);
    s->homecoming_started = 0;
    return;
  }
  if (!s->homecoming_started) {
    AudioPlayDesc d{};
    d.volume = 0.54f;
    d.pitch = 1.0f;
    // Starting the clips at the elapsed time keeps them in step with the flight when this begins
    // late.
    d.start_seconds = (f32)a / kTicksPerSecond;
    d.fade_in_seconds = 0.036f;
    d.is_protected = 1;
    d.cull_mode = AUDIO_CULL_ADVANCE;
    d.bus = AUDIO_BUS_SFX;
    s->flight = bank_play_desc(sound, KS_SOUND_HOMECOMING_FLIGHT, &d);
    // The theme reuses the request with its own volume and bus, so both clips start at the same
    // point.
    d.volume = 0.73f;
    d.bus = AUDIO_BUS_MUSIC;
    s->theme = bank_play_desc(sound, KS_SOUND_HOMECOMING_THEME, &d);
    s->homecoming_started = 1;
  }
  // The music falls under the flight over its first 117 ticks and returns for its end.
  const f32 af = (f32)a;
  // At tick 117 the gain has fallen to 0.06. The return starts near tick 403 (5.25 × 76.8) and
  // reaches 1 at tick 480, just as the flight ends, so resetting the gain makes no step.
  music->global_gain = 1.0f - (1.0f - smoothstep01(af / 76.8f - 5.25f)) * smoothstep01(af / 117.0f) * 0.94f;
}

// ---- the Gauntlet (the wings and claws step) -------------------------------------------------------

// The Gauntlet's leg state becomes the cue as it changes: 1 a leg starts, 2 a split, 3 the clear.
static void gauntlet_cue_raise(KsDirector* director, const SoundReads& in) {
  ModeSoundState* s = &director->modes;
  const u32 state = in.gauntlet_state;
  if (in.mode == RUN_GAUNTLET && state != s->gauntlet_state_seen && state != 0) director->inputs.gauntlet_cue = state;
  // Recorded in every mode, so a state that was already there when the Gauntlet begins doesn't
  // count as a change.
  s->gauntlet_state_seen = state;
}

void gauntlet_cue_sound(KsSound* sound, KsDirector* director, const SoundReads& in) {
  gauntlet_cue_raise(director, in);
  u32* cue = &director->inputs.gauntlet_cue;
  if (*cue == 0) return;
  // Values above 3 play as a leg start, which keeps the table index in range.
  const u32 value = *cue <= 3 ? *cue : 1u;
  static const u32 kSlots[3] = {KS_SOUND_GAUNTLET_ARM, KS_SOUND_GAUNTLET_SPLIT, KS_SOUND_GAUNTLET_CLEAR};
  static const f32 kVolumes[3] = {0.49f, 0.43f, 0.45f};
  AudioPlayDesc d{};
  d.volume = kVolumes[value - 1];
  d.pitch = 1.0f;
  d.bus = AUDIO_BUS_MUSIC;
  // The tier is stored plus one so that 0 can mean unset; it must be set before the play request
  // that takes it.
  sound->pending_tier = VOICE_TIER_TOP + 1;
  bank_play_desc(sound, kSlots[value - 1], &d);
  if (director->audit) SOUND_LOG("KS Gauntlet cue % tick %", *cue, in.tick);
  *cue = 0;
}

// ---- the convoy and the beds (the loops and beds) --------------------------------------------------

void convoy_clear_chime(KsSound* sound, const KsSoundCues& cues, u32 events) {
  if (!(events & KS_EVENT_CONVOY_CLEAR)) return;
  // The answer plays only when the count is exactly 2; any other count gets the quieter clear
  // chime.
  if (cues.convoys_cleared == 2)
    bank_play(sound, KS_SOUND_TRANSIT_ANSWER, 0.54f);
  else
    bank_play(sound, KS_SOUND_TRANSIT_CLEAR, 0.32f);
}

u32 ambient_beds_start(KsSound* sound, KsDirector* director) {
  ModeSoundState* s = &director->modes;
  // Both beds start almost silent rather than at 0, because bank_play_desc plays nothing for a
  // silent request. ambient_bed_sounds then raises them.
  const AudioPlayDesc d = lasting_loop(0.0001f, 1.0f, 0.0f, 0.0f, AUDIO_BUS_SFX);
  s->district = bank_play_desc(sound, KS_SOUND_VANGUARD_DISTRICT, &d);
  s->drift = bank_play_desc(sound, KS_SOUND_TRANSIT_DRIFT, &d);
  if (director->audit) SOUND_LOG("KS district wind audition %", sound->bank.audition);
  return 1;
}

void ambient_bed_sounds(KsSound* sound, KsDirector* director, const KsSoundCues& cues, const SoundReads& in) {
  ModeSoundState* s = &director->modes;
  AudioSystem* mixer = &sound->mixer;
  const f32 m = frame_step(in);
  // Multiplied in when the volume is set and kept out of the followed levels, so a duck acts at
  // once instead of being smoothed.
  const f32 duck = impact_duck_factor(director);

  // The drift bed follows the convoy's vehicles while a convoy is under way.
  f32 sum = 0.0f, side = 0.0f, lateral = 0.0f;
  if (in.boss_kind == BOSS_BEHEMOTH && cues.convoys_cleared < cues.convoys_launched && in.screen == SCREEN_LIVE) {
    const vec3 L = in.pilot_position + vec3{0.0f, 5.0f, 0.0f};
    for (u32 i = 0; i < 4; i++) {
      const ConvoyVehiclePose& pose = in.convoy[i];
      const vec3 p{pose.position[0], pose.position[1], pose.position[2]};
      const vec3 delta = p - L;
      const f32 e = maxf(length(delta), 5.0f);
      // The weight fades out between distances 85 and 140 and as the vehicle sinks from height 3
      // to -3, on top of the distance falloff. At distance 50 and full height it is 1 / 5.5, about
      // 0.18.
      const f32 w = (1.0f - smoothstep01((e - 85.0f) / 55.0f)) * smoothstep01((p.y + 3.0f) / 6.0f) / (1.0f + 0.0018f * e * e);
      sum += w;
      side += dot(delta, in.pilot_right) * w / e;
      // This uses the world's x axis, not the pilot's right, so turning changes the bed's pan but
      // not its pitch.
      lateral -= w * delta.x / e;
    }
  }
  // The volume uses the summed weight, limited to 1, while pan and pitch use weighted averages.
  // With no convoy the sums are 0, so the bed fades, centres and returns to pitch 1; the 0.001
  // floor avoids 0 / 0.
  s->drift_volume = follow_rate(s->drift_volume, 0.17f * clamp01(sum), 10.0f, m);
  s->drift_pan = follow_rate(s->drift_pan, 0.81f * side / maxf(sum, 0.001f), 9.0f, m);
  s->drift_pitch = follow_rate(s->drift_pitch, 0.067f * lateral / maxf(sum, 0.001f), 7.0f, m);
  if (s->drift) {
    audio_voice_set_volume(mixer, s->drift, duck * s->drift_volume);
    audio_voice_set_pan(mixer, s->drift, clampf(s->drift_pan, -1.0f, 1.0f));
    audio_voice_set_pitch(mixer, s->drift, 1.0f + s->drift_pitch);
  }

  // The district wind rises with the pilot's height, up to 36 m.
  const f32 k = clamp01(in.pilot_position.y / 36.0f);
  // In play the level runs from 0.102 at ground height to 0.191 at 36 m; other screens hold a
  // lower fixed level.
  const f32 target = in.screen == SCREEN_LIVE ? 0.102f + 0.089f * k : (in.screen == SCREEN_HANGAR ? 0.024f : 0.049f);
  s->district_level = follow_rate(s->district_level, target, 4.0f, m);
  if (s->district) {
    // The wind's sweep runs on the pilot frame's motion clock.
    const f32 phase = in.flow_clock + in.mission_time;
    audio_voice_set_volume(mixer, s->district, duck * s->district_level);
    // One sweep takes about 24 seconds, and adding the yaw shifts the wind as the pilot turns.
    audio_voice_set_pan(mixer, s->district, 0.27f * sinf(0.26f * phase + in.pilot_yaw));
    audio_voice_set_pitch(mixer, s->district, 0.88f + 0.21f * k);
  }
}
