// The HUD's view of the game, and the saved files' steps called with the game's fields.
#include "dunmorvale/game/run_rules.h"
#include "dunmorvale/game/mode_starts.h"
#include "dunmorvale/game/ks_game.h"

#include "dunmorvale/modes/progression.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/saves/controls_record.h"
#include "dunmorvale/saves/profile.h"
#include "dunmorvale/saves/records_files.h"
#include "lib/log.h"

void game_profile_load(KsGame* g) {
  KsRun* run = &g->run;
  const ProfileLoad load = profile_load(run->screen, g->game_arena, &g->profile_path, &g->profile_unavailable);
  if (!load.loaded) return;
  if (load.resume) {
    checkpoint_resume(run, &load.record);
  } else if (run->screen == SCREEN_HANGAR) {
    run_start(run, &load.record, SCREEN_HANGAR);
  } else {
    // A scenario start has already placed the run outside the hangar: the record only
    // becomes the run's profile copy, so that the scenario stays as the flags set it.
    run->profile = load.record;
  }
  QN_LOG_INFO("dunmorvale", "KS profile loaded seed %, research %, kit %, pending %", run->seed, load.record.research,
              load.record.kit, load.record.pending_stage);
}

void game_profile_save(KsGame* g, f32 dt) {
  profile_save(&g->run.profile, &g->run.profile_dirty, g->profile_path, g->profile_unavailable, &g->save_retry, dt);
}

void game_controls_load(KsGame* g, u32 hi_res_display, u32 start_quality) {
  g->hi_res_display = hi_res_display;
  ControlsStart start = {};
  controls_load(&g->controls, &g->controls_stored, &g->controls_stored_valid, &g->controls_path, g->pending_video,
                &start, g->profile_path, g->game_arena, hi_res_display, start_quality);
  g->offscreen = start.offscreen;
  g->fixed_144 = start.fixed_144;
}

void game_controls_save(KsGame* g) {
  controls_save(&g->controls, &g->controls_stored, &g->controls_stored_valid, g->controls_path,
                &g->controls_save_failed, &g->save_request, &g->director);
}

void game_gauntlet_records_load(KsGame* g) {
  gauntlet_records_load(g->profile_path, g->profile_unavailable, g->game_arena, &g->gauntlet_path,
                        &g->gauntlet_records, &g->gauntlet_unavailable, &g->gauntlet_damaged);
}

void game_gauntlet_record_save(KsGame* g) {
  const KsRun& run = g->run;
  const GauntletFinish finish{.mode = run.mode,
                              .screen = run.screen,
                              .tick = run.tick,
                              .state = run.results.gauntlet_state,
                              .legs = {run.results.gauntlet_leg_ticks[0], run.results.gauntlet_leg_ticks[1],
                                       run.results.gauntlet_leg_ticks[2]},
                              .kit = run.overlays.gauntlet.kit,
                              .path = run.overlays.gauntlet.path};
  gauntlet_record_save(finish, g->gauntlet_path, &g->gauntlet_records, &g->gauntlet_unavailable,
                       &g->gauntlet_damaged, &g->gauntlet_new_record, &g->gauntlet_handled);
}

void game_survival_best_update(KsGame* g) {
  survival_best_update(&g->run.best, g->run.mode, g->run.screen, g->run.scoring.score, g->profile_path);
}

SettingsInputReads settings_input_reads(const KsGame* g) {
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

HudGame hud_game(KsGame* g) {
  return HudGame{g->sound,
                 g->world,
                 g->renderer,
                 g->ui,
                 g->run,
                 g->city,
                 g->input,
                 g->camera,
                 g->controls,
                 g->settings,
                 g->menu_input,
                 g->director,
                 g->update,
                 g->texture_slots,
                 g->hunter_count,
                 g->hunter_entities,
                 g->aim_latch,
                 g->viewport_width,
                 g->viewport_height,
                 g->lens_audit,
                 g->no_gpu,
                 g->frame_steps,
                 g->frame_dt,
                 g->ui_font_family,
                 g->limiter_deadline,
                 g->video_key,
                 g->display_key,
                 g->hi_res_display,
                 g->fixed_144,
                 g->pending_video,
                 g->profile_unavailable,
                 g->save_retry,
                 g->save_request,
                 g->controls_stored,
                 g->controls_stored_valid,
                 g->controls_path,
                 g->controls_save_failed,
                 g->gauntlet_records,
                 g->gauntlet_unavailable,
                 g->gauntlet_new_record,
                 g->menu_selection,
                 g->list_menu_kind,
                 g->submenu_open,
                 g->list_stick_latch,
                 g->pointer_active,
                 g->selection_age,
                 g->hud_location,
                 g->screen_intro_marker,
                 g->screen_intro_ticks,
                 g->screen_intro_key,
                 g->lens_rings_total,
                 g->lens_rings_visible};
}
