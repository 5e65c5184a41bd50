// The sound director: once per rendered frame it turns the simulation's event words, counters and
// positions into voices, drives the loops and beds, consumes the one-frame words, runs the PCM
// cache and advances the mixer. Eight sections, each timed in cost or audit mode.
#include "dunmorvale/sound/sound_director.h"
#include "os/os.h"

void sound_section_mark(SoundFrame* game, u32 section) {
  SoundSectionTiming* t = &game->director.timing;
  if (!t->stamp || section >= 8) return;
  const u64 now = os_now_ns();
  t->totals[section] += now - t->stamp;
  t->stamp = now;
}

void sound_inputs_gather(SoundFrame* game) {
  KsRun* run = &game->run;
  KsSoundInputs* in = &game->director.inputs;
  // The strike word: 1 a strike set up (the pack call), 2 a strike landed (the jaw snap), 4 and 8
  // the same by a stalker, 0x10 a reversal.
  const u32 strikes = run->strikes.strike_flags & 0x1Fu;
  if (strikes & 1u) {
    in->call_position = run->strikes.strike_position;
    in->call_index = run->strikes.strike_side;
  }
  if (strikes & 2u) in->snap_position = run->encounter.strike_warn_point;
  in->hunter_word |= strikes;
  run->strikes.strike_flags = 0;
  // The fliers: 1 a dive begun (the shriek), 2 a dive about to strike (the rush), 4 a wing flap.
  const u32 wings = run->strikes.flier_cue_flags & 7u;
  if (wings & 1u) in->shriek_position = run->strikes.dive_begin_point;
  if (wings & 2u) in->rush_position = run->strikes.dive_warn_point;
  if (wings & 4u) {
    in->flutter_position = run->strikes.flap_point;
    in->flutter_phase = run->strikes.flap_tick;
  }
  in->wing_word |= wings;
  run->strikes.flier_cue_flags = 0;
  // A supply cache taken during the ticks.
  if (run->campaign.cache.picked_up) in->salvage_pickup = 1;
  run->campaign.cache.picked_up = 0;
}

void sound_director(SoundFrame* game, f32 dt) {
  KsDirector* d = &game->director;
  KsRun* run = &game->run;
  const u32 ready = game->assets_ready;
  u32 events = run->run_events;

  // Music: ducking, stingers and the soundtrack's layers.
  if (ready) sound_duck_step(game, dt);
  sound_section_mark(game, 0);

  // Wounds: cannon shots, contacts and chitin hits.
  u32 contact_flags = 0;
  d->cannon.shot_voiced = 0;
  d->cannon.frame_flags = 0;
  if (ready) {
    // A shot sounds when the cannon fires, once per shot; its contacts follow from the shot log.
    if (cannon_sound_reset_due(game)) cannon_sound_reset(game);
    if (cannon_shot_count(run) > d->cannon_shots_seen) cannon_shot_sound(game);
    contact_flags = cannon_contact_sounds(game);
    if (!(contact_flags & 0xFu) || (events & KS_EVENT_SWING)) chitin_hit_sound(game);
  }
  sound_section_mark(game, 1);

  // Cue modules, then the one-frame words they consumed.
  if (ready) {
    homecoming_flight_sound(game);
    backlash_audit_record(game);
    mire_voice_sound(game);
    const u32 rush = forge_flash_sounds(game);
    const u32 relay = chassis_sounds(game);
    pursuit_sound(game);
    storm_front_sound(game);
    chassis_release_sounds(game);
    run->loco.action_events = 0;
    run->cues.chassis_motions = 0;
    run->cues.flash_word = 0;
    run->cues.forge_word = 0;
    run->cues.mire_word = 0;
    run->cues.pursuit_word = 0;
    if (relay) events &= ~KS_EVENT_LAUNCH;
    if (rush) events &= ~KS_EVENT_SWING;
  }
  run->cues.backlash_word = 0;
  sound_section_mark(game, 2);

  // Lift and hive, on a copy of the word without a stirring that the hive's rising pulse covers.
  if (run->cues.hive_word & 1u) events &= ~KS_EVENT_BROOD_STIRRING;
  if (ready) {
    if (run->mode == RUN_RAID || raid_lift_engine_running(game)) raid_lift_sound(game);
    if (run->boss_kind > BOSS_STORM || hive_sound_active(game) || run->cues.hive_word != 0) hive_sound(game, events);
  }
  sound_section_mark(game, 3);
  run->run_events = 0;

  // Wings and claws.
  gauntlet_cue_sound(game);
  shrieker_sounds(game);
  wreck_sounds(game, (contact_flags >> 3) & 1u);
  run->wreck_count = 0;
  talon_claw_sounds(game, events);
  sound_section_mark(game, 4);

  // Loops and beds.
  if (ready) hangar_servo_sound(game);
  hunter_layer_sounds(game);
  overdrive_chimes(game);
  burst_sounds(game, events);
  if (ready && !d->beds_started) d->beds_started = ambient_beds_start(game);
  convoy_clear_chime(game, events);
  if (d->beds_started) ambient_bed_sounds(game);
  boss_loop_sounds(game, events);
  pilot_bed_sounds(game, events);
  sound_section_mark(game, 5);

  // Every remaining event, then the PCM cache.
  event_sounds(game, events);
  if (ready && !d->no_pcm_cache && game->sound.mixer.allocator)
    pcm_cache_step(&game->sound.mixer, game->sound.sound_data, &game->sound.pcm_job, 4);
  sound_section_mark(game, 6);

  // The mix.
  if (game->sound.mixer.allocator) audio_system_update(&game->sound.mixer, dt);
  SoundSectionTiming* t = &d->timing;
  if (t->stamp) {
    const u64 now = os_now_ns();
    t->totals[7] += now - t->stamp;
    t->stamp = now;
    t->last_update_ns = t->totals[7];
  }
}

void sound_director_frame(SoundFrame* game, f32 dt) {
  KsDirector* d = &game->director;
  if (!game->sound.audio_cost && !d->audit) {
    sound_director(game, dt);
    return;
  }
  SoundSectionTiming* t = &d->timing;
  t->count = 8;
  for (u32 i = 0; i < 8; i++) t->totals[i] = 0;
  t->plays = 0;
  const u64 start = os_now_ns();
  t->stamp = start;
  const u32 plays_before = game->sound.budget.plays;
  sound_director(game, dt);
  t->plays = game->sound.budget.plays - plays_before;
  t->stamp = 0;
  sound_cost_frame(game, os_now_ns() - start);
}
