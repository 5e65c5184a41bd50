// The saved files' steps called with the game's fields, and the inputs the settings screen, the
// menus and the screens read and write, filled from the game's fields.
#include "dunmorvale/game/hud_reads.h"
#include "dunmorvale/game/run_rules.h"
#include "dunmorvale/game/mode_starts.h"
#include "dunmorvale/game/ks_game.h"

#include "dunmorvale/modes/progression.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/saves/controls_record.h"
#include "dunmorvale/saves/profile.h"
#include "dunmorvale/saves/records_files.h"
#include "lib/log.h"
#include "dunmorvale/game/pose_reads.h"

// Connects KsGame's fields to the save steps and to the HUD, menu and settings code, which take
// small records and not the whole game. The load and save functions pass paths, status flags and
// stored copies by address, so what one step sets is there for the next. The profile comes first,
// since the controls, gauntlet and survival steps take its path. The builder functions below only
// assemble read and write records; game_hud_frame and game_hud_draw build them anew for each call.
void game_profile_load(KsGame* g) {
  KsRun* run = &g->run;
  // The path and the unavailable flag go in by address and are used by later steps, so they must
  // be settled before the controls and the gauntlet records load.
  const ProfileLoad load = profile_load(run->screen, g->game_arena, &g->profile_path, &g->profile_unavailable);
  // Without a loaded record the run stays exactly as it was before the call.
  if (!load.loaded) return;
  // A resume is tested before the screen, so it wins even when the run is not in the hangar.
  if (load.resume) {
    checkpoint_resume(run, &load.record);
  } else if (run->screen == SCREEN_HANGAR) {
    run_start(run, &load.record, SCREEN_HANGAR);
  } else {
    // A scenario start has already placed the run outside the hangar: the record only
    // becomes the run's profile copy, so that the scenario stays as the flags set it.
    run->profile = load.record;
  }
  // The seed is the run's, read after the branches above may have changed it; the other three
  // values come from the loaded record.
  QN_LOG_INFO("dunmorvale", "KS profile loaded seed %, research %, kit %, pending %", run->seed, load.record.research,
              load.record.kit, load.record.pending_stage);
}

// What is saved is the profile copy inside the run, so changes have to reach run.profile first.
// save_retry lives in the game because its state has to last from one call to the next, with dt as
// the time passed.
void game_profile_save(KsGame* g, f32 dt) {
  profile_save(&g->run.profile, &g->run.profile_dirty, g->profile_path, g->profile_unavailable, &g->save_retry, dt);
}

void game_controls_load(KsGame* g, u32 hi_res_display, u32 start_quality) {
  // Kept in the game as well as passed on, because settings_input_reads hands it to the settings
  // screen later.
  g->hi_res_display = hi_res_display;
  // Zeroed first, so offscreen and fixed_144 end up off unless controls_load turns them on.
  ControlsStart start = {};
  controls_load(&g->controls, &g->controls_stored, &g->controls_stored_valid, &g->controls_path, g->pending_video,
                &start, g->profile_path, g->game_arena, hi_res_display, start_quality);
  // Both flags are overwritten here, so a value put in them before this call is lost.
  g->offscreen = start.offscreen;
  g->fixed_144 = start.fixed_144;
}

// Works on the same stored copy and valid flag that game_controls_load passes in. The failure flag
// set through this call comes back to the player as save_failed in hud_screen_reads.
void game_controls_save(KsGame* g) {
  controls_save(&g->controls, &g->controls_stored, &g->controls_stored_valid, g->controls_path,
                &g->controls_save_failed, &g->save_request, &g->director);
}

// Needs the profile's path and unavailable flag, so it has to follow game_profile_load. The path,
// the records and the two status flags it passes by address are the ones game_gauntlet_record_save
// uses again.
void game_gauntlet_records_load(KsGame* g) {
  gauntlet_records_load(g->profile_path, g->profile_unavailable, g->game_arena, &g->gauntlet_path,
                        &g->gauntlet_records, &g->gauntlet_unavailable, &g->gauntlet_damaged);
}

void game_gauntlet_record_save(KsGame* g) {
  const KsRun& run = g->run;
  // The finish is built from the run alone, while the records and flags are passed beside it. The
  // three leg times are listed one by one, so a further leg would need its own entry here.
  const GauntletFinish finish{.mode = run.mode,
                              .screen = run.screen,
                              .tick = run.tick,
                              .state = run.results.gauntlet_state,
                              .legs = {run.results.gauntlet_leg_ticks[0], run.results.gauntlet_leg_ticks[1],
                                       run.results.gauntlet_leg_ticks[2]},
                              .kit = run.overlays.gauntlet.kit,
                              .path = run.overlays.gauntlet.path};
  // gauntlet_handled is kept in the game so that it outlasts this call, and gauntlet_new_record is
  // read again by hud_gather_reads for the HUD.
  gauntlet_record_save(finish, g->gauntlet_path, &g->gauntlet_records, &g->gauntlet_unavailable,
                       &g->gauntlet_damaged, &g->gauntlet_new_record, &g->gauntlet_handled);
}

// Nothing is checked here: mode and screen go along with the score, so this wrapper itself does
// not limit the update to a finished Survival run.
void game_survival_best_update(KsGame* g) {
  survival_best_update(&g->run.best, g->run.mode, g->run.screen, g->run.scoring.score, g->profile_path);
}

SettingsInputReads settings_input_reads(const KsGame* g) {
  // In this and the other builders the designated initialisers must follow the order in which the
  // struct declares its members. A plain member left out gets its default without an error, so a
  // field added to a record has to be added here too.
  return SettingsInputReads{.input = g->input,
                            .viewport_width = g->viewport_width,
                            .viewport_height = g->viewport_height,
                            .screen = g->run.screen,
                            .overlays = g->run.overlays,
                            .no_gpu = g->no_gpu,
                            .fixed_144 = g->fixed_144,
                            .hi_res_display = g->hi_res_display,
                            .controls_path = g->controls_path};
}

// Needs a game that is not const, because the settings screen changes these fields. The difficulty
// is the only one taken from the run; the others belong to the game itself.
SettingsWrites settings_writes(KsGame* g) {
  return SettingsWrites{.settings = g->settings,
                        .controls = g->controls,
                        .sound = g->sound,
                        .director = g->director,
                        .renderer = g->renderer,
                        .pending_video = g->pending_video,
                        .video_key = g->video_key,
                        .display_key = g->display_key,
                        .limiter_deadline = g->limiter_deadline,
                        .save_request = g->save_request,
                        .controls_stored = g->controls_stored,
                        .controls_stored_valid = g->controls_stored_valid,
                        .controls_save_failed = g->controls_save_failed,
                        .difficulty = g->run.difficulty};
}

// The nested settings record repeats the input, the viewport and the screen, so a change to one of
// those sources has to be made in both places. Its save_failed is true when either the controls or
// the sound mix could not be saved, which gives the player one warning for two files.
HudScreenReads hud_screen_reads(const KsGame* g) {
  // A reference and not a copy: the values below are read from the live run at the moment the
  // record is built.
  const KsRun& run = g->run;
  // input is a pointer into the game, so the record must not outlive it.
  return HudScreenReads{.input = &g->input,
                        .viewport_width = g->viewport_width,
                        .viewport_height = g->viewport_height,
                        .sheets = g->texture_slots,
                        .frame_steps = g->frame_steps,
                        .screen = run.screen,
                        .mode = run.mode,
                        .tick = run.tick,
                        .kills = run.kills,
                        .seed = run.seed,
                        .rank = run.rank,
                        .xp = run.xp,
                        .boss_kind = run.boss_kind,
                        .kit = run.kit,
                        .storm_core = run.storm_core,
                        .swarm_core = run.swarm_core,
                        .module_levels = run.module_levels,
                        .max_hull = run.max_hull,
                        .boost = run.boost,
                        .sword_drawn = run.sword.sword_drawn,
                        .reversal_count = run.blade_specials.reversal_count,
                        .profile = run.profile,
                        .progress = run.progress,
                        .modes = run.modes,
                        .results = run.results,
                        .overlays = run.overlays,
                        .scoring = run.scoring,
                        .directive_board = run.campaign.directive_board,
                        .menu_input = g->menu_input,
                        .lists = g->hud.lists,
                        .profile_unavailable = g->profile_unavailable,
                        .save_retry = g->save_retry,
                        .gauntlet_records = g->gauntlet_records,
                        .gauntlet_unavailable = g->gauntlet_unavailable,
                        .settings = SettingsReads{.settings = g->settings,
                                                  .controls = g->controls,
                                                  .mix = g->director.mix,
                                                  .pending_video = g->pending_video,
                                                  .screen = run.screen,
                                                  .save_failed = g->controls_save_failed || g->director.mix_save_failed,
                                                  .input = &g->input,
                                                  .viewport_width = g->viewport_width,
                                                  .viewport_height = g->viewport_height}};
}

// Kept apart from the reads so that those can take a const game; here the caller has to own a game
// it may change.
HudScreenWrites hud_screen_writes(KsGame* g) {
  return HudScreenWrites{.intro = g->hud.intro,
                         .hud_location = g->hud.location,
                         .update = g->update};
}

MenuReads menu_reads(const KsGame* g) {
  const KsRun& run = g->run;
  // bindings is the address of key_count inside the game's controls, so the menus see its current
  // value through it, and the pointer holds only as long as the game does.
  return MenuReads{.input = g->input,
                   .viewport_width = g->viewport_width,
                   .viewport_height = g->viewport_height,
                   .bindings = &g->controls.key_count,
                   .screen = run.screen,
                   .mode = run.mode,
                   .rank = run.rank,
                   .xp = run.xp,
                   .boss_kind = run.boss_kind,
                   .progress = run.progress,
                   .modes = run.modes,
                   .overlays = run.overlays,
                   .profile = run.profile};
}

MenuWrites menu_writes(KsGame* g) {
  // controls here means run.controls, the run's own input, whereas settings_writes gives the same
  // member name to g->controls, the record that is loaded and saved. Mixing them up would send
  // menu writes to the wrong place.
  return MenuWrites{.menu_input = g->menu_input,
                    .controls = g->run.controls,
                    .lists = g->hud.lists,
                    .settings = g->settings,
                    .sound = g->sound};
}

// Takes a game that is not const, unlike the other read builders, so a caller with only a const
// game cannot use it.
HudGatherReads hud_gather_reads(KsGame* g) {
  const KsRun& run = g->run;
  // Some boss values go in twice: kind, phase, windup and attack appear both on their own and
  // inside boss_danger, while yaw, recoil and behemoth are passed only there. boss_body is worked
  // out from the run by boss_body_of at this point, so it matches the boss position in the same
  // record. controls is the saved record, and the run's input adds only its aim state, as
  // aim_held.
  return HudGatherReads{.sheets = g->texture_slots,
                        .controls = g->controls,
                        .settings = g->settings,
                        .input = g->input,
                        .viewport_width = g->viewport_width,
                        .viewport_height = g->viewport_height,
                        .aim_latch = g->aim_latch,
                        .profile_unavailable = g->profile_unavailable,
                        .save_retry = g->save_retry,
                        .menu_input = g->menu_input,
                        .menu_selection = g->hud.lists.menu_selection,
                        .hud_location = g->hud.location,
                        .camera = g->scene_view.camera,
                        .city = g->city,
                        .world = g->world,
                        .hunter_entities = g->hunter_entities,
                        .hunter_count = g->hunter_count,
                        .director = g->director,
                        .gauntlet_records = g->gauntlet_records,
                        .gauntlet_unavailable = g->gauntlet_unavailable,
                        .gauntlet_new_record = g->gauntlet_new_record,
                        .screen = run.screen,
                        .mode = run.mode,
                        .tick = run.tick,
                        .pilot_position = run.pilot_position,
                        .hull = run.hull,
                        .max_hull = run.max_hull,
                        .boost = run.boost,
                        .heat = run.heat,
                        .kills = run.kills,
                        .frame_class = run.frame_class,
                        .kit = run.kit,
                        .module_levels = run.module_levels,
                        .storm_core = run.storm_core,
                        .swarm_core = run.swarm_core,
                        .seed = run.seed,
                        .rank = run.rank,
                        .xp = run.xp,
                        .wave = run.wave,
                        .mission_time = run.mission_time,
                        .director_clock = run.director_clock,
                        .boss_kind = run.boss_kind,
                        .boss_phase = run.boss_phase,
                        .stage_tick = run.stage_tick,
                        .stage_kills = run.stage_kills,
                        .stress = run.stress,
                        .boss_stagger = run.boss_stagger,
                        .boss_windup = run.boss_windup,
                        .boss_windup_total = run.boss_windup_total,
                        .entrance_time = run.entrance_time,
                        .boss_position = run.boss_position,
                        .aim_held = run.controls.aim,
                        .boss_danger = BossDangerReads{.kind = run.boss_kind,
                                                       .phase = run.boss_phase,
                                                       .yaw = run.boss_yaw,
                                                       .windup = run.boss_windup,
                                                       .recoil = run.boss_recoil,
                                                       .attack = run.attack,
                                                       .behemoth = run.behemoth},
                        .boss_body = boss_body_of(run),
                        .motion = run.motion,
                        .shared = run.shared,
                        .overheat = run.overheat,
                        .pilot_camera = run.camera,
                        .pilot_hit = run.pilot_hit,
                        .weapons = run.weapons,
                        .overdrive = run.overdrive,
                        .chambers = run.chambers,
                        .sword = run.sword,
                        .gun = run.gun,
                        .support = run.support,
                        .blade_specials = run.blade_specials,
                        .damage = run.damage,
                        .attack = run.attack,
                        .duel = run.duel,
                        .stillwater = run.stillwater,
                        .bile = run.bile,
                        .strikes = run.strikes,
                        .hive = run.hive,
                        .fronts = run.fronts,
                        .earliest_strike_phase = run.encounter.earliest_strike_phase,
                        .break_flash = run.break_event.break_flash,
                        .cues = run.cues,
                        .profile = run.profile,
                        .progress = run.progress,
                        .modes = run.modes,
                        .results = run.results,
                        .scoring = run.scoring,
                        .best = run.best,
                        .style = run.style,
                        .campaign = run.campaign,
                        .overlays = run.overlays};
}

LensAuditReads lens_audit_reads(const KsGame* g) {
  // The camera is passed by address, so the audit sees the scene view's camera as it is when read.
  // The on flag travels inside the record, which is why the caller builds it whether or not the
  // audit runs.
  return LensAuditReads{.on = g->lens_audit,
                        .screen = g->run.screen,
                        .frame_steps = g->frame_steps,
                        .lunge_candidate = g->run.blade_specials.lunge_candidate,
                        .world = g->world,
                        .hunters = g->hunter_entities,
                        .hunter_count = g->hunter_count,
                        .camera = &g->scene_view.camera};
}

void game_hud_frame(KsGame* g) {
  // C++ does not fix the order in which these arguments are evaluated, so no builder may rely on
  // another having run first. The two ring counters are passed by address and stay in the game
  // after the call.
  hud_frame(g->ui, g->ui_font_family, lens_audit_reads(g), hud_gather_reads(g), hud_screen_reads(g),
            hud_screen_writes(g), &g->lens_rings_total, &g->lens_rings_visible);
}

void game_hud_draw(KsGame* g, HudContext* c, HudView* v) {
  // Built again at draw time, so the screens see the game as it is now, even if the view was
  // gathered earlier. Both records are locals passed by address: hud_draw may use them during the
  // call, but pointers to them are invalid once this function returns.
  const HudScreenReads in = hud_screen_reads(g);
  const HudScreenWrites out = hud_screen_writes(g);
  hud_draw(c, v, &in, &out);
}
