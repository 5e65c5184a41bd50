// The screen dispatch of one HUD frame in drawing order, the save banner and the in-run order of
// the panels; it reads only the frame's view, so it runs without the game.
#include "dunmorvale/hud/hud_game.h"
#include "dunmorvale/hud/hud.h"
#include "dunmorvale/hud/menu_list.h"
#include "dunmorvale/hud/screens.h"
#include "dunmorvale/hud/settings.h"

// Kept whole: the HUD's screen switch, one branch per screen in drawing order.
void hud_draw(HudContext* c, HudView* v) {
  if (!(c->scale > 0.0f)) return;
  const f32 cx = c->ref_width * 0.5f;
  const u32 screen = v->screen, mode = v->mode;
  HudGame* g = v->game;
  const bool debrief = g && mode == RUN_CAMPAIGN && (screen == SCREEN_DEFEAT || screen == SCREEN_RESULT) && v->stage != BOSS_REGENT && !v->homecoming;
  const bool homecoming = g && screen == SCREEN_RESULT && mode == RUN_CAMPAIGN && v->homecoming;
  if (g) {
    // The debrief and the homecoming's panel share an intro clock that restarts with each.
    const u32 key = debrief ? 1u + screen : homecoming && g->run.modes.homecoming_ticks >= 480 ? 8u : 0u;
    if (key != g->screen_intro_key) {
      g->screen_intro_key = key;
      if (key) g->screen_intro_marker = 0;
    }
    if (key) screen_intro_clock(&g->screen_intro_marker, &g->screen_intro_ticks, g->frame_steps);
  }
  if (v->settings_open) {
    if (g)
      settings_screen(SettingsReads{.settings = g->settings,
                                    .controls = g->controls,
                                    .mix = g->director.mix,
                                    .pending_video = g->pending_video,
                                    .screen = g->run.screen,
                                    .save_failed = g->controls_save_failed || g->director.mix_save_failed,
                                    .input = &g->input,
                                    .viewport_width = g->viewport_width,
                                    .viewport_height = g->viewport_height},
                      c, v->pad);
    return;
  }
  if (v->directives_open) {
    if (g) directives_screen(g, c, v->pad);
    return;
  }
  if (mode == RUN_CAMPAIGN && screen == SCREEN_BOSS_DOWN) {
    if (g) route_reward_screen(g, c, v->pad);
    return;
  }
  if (screen == SCREEN_RESULT && mode == RUN_CAMPAIGN && v->homecoming) {
    if (g) homecoming_screen(g, c, v, v->pad);
    return;
  }
  if (screen == SCREEN_RANK_UP) {
    if (g) refit_screen(g, c, v->pad);
    return;
  }
  if (mode == RUN_SURVIVAL && survival_hud(c, v)) return;
  if (v->research_board_open) {
    if (g) research_board(g, c, v->pad);
    return;
  }
  if (mode == RUN_GAUNTLET && (screen >= SCREEN_BOSS_DOWN && screen <= SCREEN_RESULT)) {
    gauntlet_result_panel(c, v);
    return;
  }
  const char* system = v->sunbreak_fitted ? "SUNBREAK" : v->gun_kind == 2 ? "KINETIC CANNON" : v->gun_kind == 3 ? "BEAM RIFLE" : "AUTOCANNON";
  if (v->raid_briefing) {
    raid_briefing(c, v, system);
    return;
  }
  if (mode == RUN_RAID && (screen == SCREEN_RESULT || screen == SCREEN_DEFEAT)) {
    raid_after_action(c, v);
    return;
  }
  // Save banner.
  if (screen != SCREEN_HANGAR && (v->profile_unavailable || v->save_retry > 0.0f)) {
    hud_rect(c, cx - 216, 3, 432, 24, kHudDeepPanel);
    hud_label(c, cx - 200, 5, 16, kHudAmber,
              v->profile_unavailable ? "PROFILE UNAVAILABLE    /    SAVING DISABLED" : "SAVE FAILED    /    RETRYING");
  }
  if (screen == SCREEN_HANGAR) {
    if (v->game) hangar_view(v->game, c, v->pad, menu_names(*v));
    return;
  }
  if (screen != SCREEN_LIVE && screen != SCREEN_PAUSED && screen != SCREEN_DEFEAT && screen != SCREEN_RESULT) {
    radio_subtitles(c, v);
    if (screen == SCREEN_BOSS_FALLING) target_down_panel(c, v);
    return;
  }
  radio_subtitles(c, v);
  const bool live = screen == SCREEN_LIVE;
  const u32 minimal = live && v->minimal;
  HudView& view = *v;
  view.minimal = minimal;
  const bool in_yard = hud_in_yard(v->pilot);
  if (live && !minimal) location_banner(c, v, in_yard && v->stage == BOSS_BEHEMOTH && !v->boss_phase);
  if (mode == RUN_GAUNTLET && live) hud_time_label(c, c->ref_width - 158, 31, 18, v->tick, kHudText);
  if (live) {
    if (v->stage == BOSS_REGENT)
      regent_callouts(c, v);
    else if (mode == RUN_BACKLASH || mode == RUN_TALON)
      challenge_panel(c, v);
    else if (mode == RUN_RAID)
      raid_lifter_panel(c, v);
    else if (mode != RUN_GAUNTLET && mode != RUN_SURVIVAL && !v->boss_phase && !v->stress)
      objective_banner(c, v);
  }
  engage_line(c, v);
  if (live) {
    boss_panel(c, v);
    const f32 flash = (f32)v->flashes * 0.05f;
    if (!minimal) style_meter_hud(c, v, flash);
    const bool champion_locked = champion_markers(c, v, flash);
    chamber_panel(c, v, champion_locked);
    combat_cues(c, v, system);
    front_prompt(c, v);
    if (v->threats_on) threat_indicators(c, v);
    caption_rows(c, v);
    return;
  }
  if (screen == SCREEN_PAUSED) {
    pause_panel(c, v);
    if (v->game) menu_list(v->game, c, v->pad, menu_names(*v));
  }
  else if (debrief)
    debrief_screen(DebriefReads{.screen = g->run.screen,
                                .seed = g->run.seed,
                                .kills = g->run.kills,
                                .run_research = g->run.results.run_research,
                                .reversal_count = g->run.blade_specials.reversal_count,
                                .directive_set = g->run.profile.directive_set,
                                .research_gain = g->run.progress.research_gain,
                                .research = g->run.profile.research,
                                .boss_kind = g->run.boss_kind,
                                .storm_core = g->run.storm_core,
                                .swarm_core = g->run.swarm_core,
                                .kit = g->run.kit,
                                .intro_ticks = g->screen_intro_ticks},
                   c, v->pad);
  else
    result_panel(c, v);
}

