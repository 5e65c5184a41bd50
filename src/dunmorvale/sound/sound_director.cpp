// The sound director: once per rendered frame it turns the simulation's event words, counters and
// positions into voices, drives the loops and beds, consumes the one-frame words, runs the PCM
// cache and advances the mixer. Eight sections, each timed in cost or audit mode.
#include "dunmorvale/sound/sound_director.h"
#include "os/os.h"
#include "dunmorvale/hunters/hunters_records.h"
#include "dunmorvale/sound/sound_records.h"

void sound_section_mark(KsDirector* d, u32 section) {
  SoundSectionTiming* t = &d->timing;
  if (!t->stamp || section >= 8) return;
  const u64 now = os_now_ns();
  t->totals[section] += now - t->stamp;
  t->stamp = now;
}

void sound_inputs_gather(KsSoundInputs* in, const KsStrikeCues& strikes, vec3 strike_warn_point, u32 cache_picked_up) {
  // The strike word: 1 a strike set up (the pack call), 2 a strike landed (the jaw snap), 4 and 8
  // the same by a stalker, 0x10 a reversal.
  const u32 struck = strikes.strike_flags & 0x1Fu;
  if (struck & 1u) {
    in->call_position = strikes.strike_position;
    in->call_index = strikes.strike_side;
  }
  if (struck & 2u) in->snap_position = strike_warn_point;
  in->hunter_word |= struck;
  // The fliers: 1 a dive begun (the shriek), 2 a dive about to strike (the rush), 4 a wing flap.
  const u32 wings = strikes.flier_cue_flags & 7u;
  if (wings & 1u) in->shriek_position = strikes.dive_begin_point;
  if (wings & 2u) in->rush_position = strikes.dive_warn_point;
  if (wings & 4u) {
    in->flutter_position = strikes.flap_point;
    in->flutter_phase = strikes.flap_tick;
  }
  in->wing_word |= wings;
  // A supply cache taken during the ticks.
  if (cache_picked_up) in->salvage_pickup = 1;
}

u32 sound_director(KsSound* s, KsDirector* d, KsSoundCues* cues, const SoundWords& words, const SoundReads& in,
                   f32 dt) {
  const u32 ready = in.assets_ready;
  u32 events = *words.run_events;
  u32 heard = ready ? SOUND_HEARD_ACTIONS : 0u;

  // Music: ducking, stingers and the soundtrack's layers.
  if (ready) sound_duck_step(s, d, *cues, in, dt);
  sound_section_mark(d, 0);

  // Wounds: cannon shots, contacts and chitin hits.
  u32 contact_flags = 0;
  d->cannon.shot_voiced = 0;
  d->cannon.frame_flags = 0;
  if (ready) {
    // A shot sounds when the cannon fires, once per shot; its contacts follow from the shot log.
    if (cannon_sound_reset_due(d, in)) cannon_sound_reset(d);
    if (cannon_shot_count(in) > d->cannon_shots_seen) cannon_shot_sound(s, d, in);
    contact_flags = cannon_contact_sounds(s, d, in);
    if (!(contact_flags & 0xFu) || (events & KS_EVENT_SWING)) chitin_hit_sound(s, d, in);
  }
  sound_section_mark(d, 1);

  // Cue modules, then the one-frame words they consumed.
  if (ready) {
    homecoming_flight_sound(s, d, in);
    backlash_audit_record(d, *cues, in);
    mire_voice_sound(s, d, *cues, in);
    const u32 rush = forge_flash_sounds(s, d, *cues, in);
    const u32 relay = chassis_sounds(s, d, *cues, words.action_events, in);
    pursuit_sound(s, d, *cues, in);
    if (storm_front_sound(s, d, words.front_strike_bits, in)) heard |= SOUND_HEARD_FRONT;
    chassis_release_sounds(s, words.action_events);
    cues->chassis_motions = 0;
    cues->flash_word = 0;
    cues->forge_word = 0;
    cues->mire_word = 0;
    cues->pursuit_word = 0;
    if (relay) events &= ~KS_EVENT_LAUNCH;
    if (rush) events &= ~KS_EVENT_SWING;
  }
  cues->backlash_word = 0;
  sound_section_mark(d, 2);

  // Lift and hive, on a copy of the word without a stirring that the hive's rising pulse covers.
  if (cues->hive_word & 1u) events &= ~KS_EVENT_BROOD_STIRRING;
  if (ready) {
    if ((in.mode == RUN_RAID || raid_lift_engine_running(d)) && raid_lift_sound(s, d, words.raid_events, in))
      heard |= SOUND_HEARD_RAID;
    if (in.boss_kind > BOSS_STORM || hive_sound_active(d) || cues->hive_word != 0) hive_sound(s, d, cues, in, events);
  }
  sound_section_mark(d, 3);
  *words.run_events = 0;

  // Wings and claws.
  gauntlet_cue_sound(s, d, in);
  shrieker_sounds(s, d, in);
  wreck_sounds(s, d, *words.wreck_count, in, (contact_flags >> 3) & 1u);
  *words.wreck_count = 0;
  talon_claw_sounds(s, d, in, events);
  sound_section_mark(d, 4);

  // Loops and beds.
  if (ready) hangar_servo_sound(s, d, in);
  hunter_layer_sounds(s, d, in);
  overdrive_chimes(s, words.overdrive_events);
  heard |= SOUND_HEARD_OVERDRIVE;
  burst_sounds(s, in, events);
  if (ready && !d->beds_started) d->beds_started = ambient_beds_start(s, d);
  convoy_clear_chime(s, *cues, events);
  if (d->beds_started) ambient_bed_sounds(s, d, *cues, in);
  boss_loop_sounds(s, words.walker_landed, in, events);
  heard |= SOUND_HEARD_WALKER;
  pilot_bed_sounds(s, d, in, events);
  sound_section_mark(d, 5);

  // Every remaining event, then the PCM cache.
  event_sounds(s, d, in, events);
  if (ready && !d->no_pcm_cache && s->mixer.allocator) pcm_cache_step(&s->mixer, s->sound_data, &s->pcm_job, 4);
  sound_section_mark(d, 6);

  // The mix.
  if (s->mixer.allocator) audio_system_update(&s->mixer, dt);
  SoundSectionTiming* t = &d->timing;
  if (t->stamp) {
    const u64 now = os_now_ns();
    t->totals[7] += now - t->stamp;
    t->stamp = now;
    t->last_update_ns = t->totals[7];
  }
  return heard;
}

u32 sound_director_frame(KsSound* s, KsDirector* d, KsSoundCues* cues, const SoundWords& words, const SoundReads& in,
                         f32 dt) {
  if (!s->audio_cost && !d->audit) return sound_director(s, d, cues, words, in, dt);
  SoundSectionTiming* t = &d->timing;
  t->count = 8;
  for (u32 i = 0; i < 8; i++) t->totals[i] = 0;
  t->plays = 0;
  const u64 start = os_now_ns();
  t->stamp = start;
  const u32 plays_before = s->budget.plays;
  const u32 heard = sound_director(s, d, cues, words, in, dt);
  t->plays = s->budget.plays - plays_before;
  t->stamp = 0;
  sound_cost_frame(s, d, os_now_ns() - start);
  return heard;
}
