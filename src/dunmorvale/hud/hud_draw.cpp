// The screen dispatch of one HUD frame in drawing order, the save banner and the in-run order of
// the panels; without the screens' reads it draws only the frame's view.
#include "dunmorvale/hud/hud_reads.h"
#include "dunmorvale/hud/hud.h"
#include "dunmorvale/hud/menu_list.h"
#include "dunmorvale/hud/screens.h"
#include "dunmorvale/hud/settings.h"

// Kept whole: the HUD's screen switch, one branch per screen in drawing order.
void hud_draw(HudContext* c, HudView* v, const HudScreenReads* in, const HudScreenWrites* out) {
  // The negated test also stops a NaN scale; returning here leaves the intro clock and the view
  // untouched.
  if (!(c->scale > 0.0f)) return;
  const f32 cx = c->ref_width * 0.5f;
  const u32 screen = v->screen, mode = v->mode;
  // Both structs must be present. Every use of in or out below sits behind g, or behind debrief or
  // homecoming, which include it, so the view-only overload can pass two nulls.
  const bool g = in && out;
  const bool debrief = g && mode == RUN_CAMPAIGN && (screen == SCREEN_DEFEAT || screen == SCREEN_RESULT) && v->stage != BOSS_REGENT && !v->homecoming;
  const bool homecoming = g && screen == SCREEN_RESULT && mode == RUN_CAMPAIGN && v->homecoming;
  // Defeat and result get different keys because the debrief's key adds the screen number. The
  // homecoming takes its key only from tick 480 on, and key 0 means no intro is running.
  if (g) {
    // The debrief and the homecoming's panel share an intro clock that restarts with each.
    const u32 key = debrief ? 1u + screen : homecoming && in->modes.homecoming_ticks >= 480 ? 8u : 0u;
    if (key != out->intro.key) {
      out->intro.key = key;
      if (key) out->intro.marker = 0;
    }
    // The clock has to advance before the dispatch below, because homecoming_screen and
    // debrief_screen read out->intro.ticks in this same call.
    if (key) screen_intro_clock(&out->intro.marker, &out->intro.ticks, in->frame_steps);
  }
  // From here the order of the tests is the priority. A matching branch returns even when g is
  // false, so settings hide directives and both hide every screen.
  if (v->settings_open) {
    if (g) settings_screen(in->settings, c, v->pad);
    return;
  }
  if (v->directives_open) {
    if (g) directives_screen(*in, c, v->pad);
    return;
  }
  if (mode == RUN_CAMPAIGN && screen == SCREEN_BOSS_DOWN) {
    if (g) route_reward_screen(*in, c, v->pad);
    return;
  }
  // The return stands outside the g test: without it, a view-only call would run on and end in
  // result_panel.
  if (screen == SCREEN_RESULT && mode == RUN_CAMPAIGN && v->homecoming) {
    if (g) homecoming_screen(*in, out->intro.ticks, c, v, v->pad);
    return;
  }
  if (screen == SCREEN_RANK_UP) {
    if (g) refit_screen(*in, c, v->pad);
    return;
  }
  // A true result from survival_hud ends the frame; a false one lets Survival go on through the
  // shared branches below.
  if (mode == RUN_SURVIVAL && survival_hud(c, v)) return;
  if (v->research_board_open) {
    if (g) research_board(*in, c, v->pad);
    return;
  }
  // The range test depends on the enum order: a screen added between these two would also show the
  // Gauntlet's result.
  if (mode == RUN_GAUNTLET && (screen >= SCREEN_BOSS_DOWN && screen <= SCREEN_RESULT)) {
    gauntlet_result_panel(c, v);
    return;
  }
  // A fitted Sunbreak overrides the gun's own name, and a kit not named here reads as the
  // autocannon.
  const char* system = v->sunbreak_fitted ? "SUNBREAK" : v->gun_kind == KIT_RONIN ? "KINETIC CANNON" : v->gun_kind == KIT_BEAM_RIFLE ? "BEAM RIFLE" : "AUTOCANNON";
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
    if (g) hangar_view(*in, *out, c, v->pad, menu_names(*v));
    return;
  }
  if (screen != SCREEN_LIVE && screen != SCREEN_PAUSED && screen != SCREEN_DEFEAT && screen != SCREEN_RESULT) {
    radio_subtitles(c, v);
    if (screen == SCREEN_BOSS_FALLING) target_down_panel(c, v);
    return;
  }
  radio_subtitles(c, v);
  const bool live = screen == SCREEN_LIVE;
  // The minimal setting counts only in live play. The masked value is written back into the
  // caller's view, so the panels called after it see 0 on the paused, defeat and result screens.
  const u32 minimal = live && v->minimal;
  HudView& view = *v;
  view.minimal = minimal;
  const bool in_yard = hud_in_yard(v->pilot);
  if (live && !minimal) location_banner(c, v, in_yard && v->stage == BOSS_BEHEMOTH && !v->boss_phase);
  if (mode == RUN_GAUNTLET && live) hud_time_label(c, c->ref_width - 158, 31, 18, v->tick, kHudText);
  // At most one of these panels is drawn, and the Regent's stage is tested before the mode.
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
    // The flash setting becomes a multiplier: 20 gives 1.0, 10 gives 0.5 and 0 gives none.
    const f32 flash = (f32)v->flashes * 0.05f;
    if (!minimal) style_meter_hud(c, v, flash);
    // The markers must come before the chamber panel, which needs to know whether a champion is
    // locked to choose its title and bar.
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
    if (g) menu_list(*in, c, v->pad, menu_names(*v));
  }
  else if (debrief)
    debrief_screen(DebriefReads{.screen = in->screen,
                                .seed = in->seed,
                                .kills = in->kills,
                                .run_research = in->results.run_research,
                                .reversal_count = in->reversal_count,
                                .directive_set = in->profile.directive_set,
                                .research_gain = in->progress.research_gain,
                                .research = in->profile.research,
                                .boss_kind = in->boss_kind,
                                .storm_core = in->storm_core,
                                .swarm_core = in->swarm_core,
                                .kit = in->kit,
                                .intro_ticks = out->intro.ticks},
                   c, v->pad);
  else
    result_panel(c, v);
}

void hud_draw(HudContext* c, HudView* v) { hud_draw(c, v, nullptr, nullptr); }
