// The top-centre mode and boss panels, the engage line, and the panels that end or interrupt a
// sortie: pause, result with its retry buttons, target down; the duel grades.
#include <math.h>

#include "dunmorvale/hud/hud.h"

// ---- boss panel ----------------------------------------------------------------------------

void boss_panel(HudContext* c, const HudView* v) {
  // A hull or phase of zero hides the whole panel, attack strip and weak-point markers included.
  // The hull test is written as a negated comparison so that a NaN also leaves here.
  if (v->stage == BOSS_REGENT || !v->boss_phase || !(v->boss_hull > 0.0f)) return;
  const f32 cx = c->ref_width * 0.5f, W = c->ref_width, H = c->ref_height;
  const char* name = v->stage == BOSS_EMPRESS ? "BROOD EMPRESS" : v->stage == BOSS_STORM ? "VAZER OVOVEZARU" : "SIEGE BEHEMOTH";
  // One over the hull that fills the bar, so the product below is a fraction: an Empress hull of
  // 11000 times 1/22000 gives 0.5, half of the 440 units.
  const f32 hull_scale = v->stage == BOSS_EMPRESS ? 1.0f / 22000.0f : v->stage == BOSS_STORM ? 1.0f / 19000.0f : 1.0f / 12600.0f;
  // The weak-point hit points that fill a marker. The storm boss at 210 of 420 fills 16 of the
  // marker's 32 units.
  const f32 weak_scale = v->stage == BOSS_EMPRESS ? 960.0f : v->stage == BOSS_STORM ? 420.0f : 350.0f;
  hud_rect(c, cx - 230, 22, 460, 58, kHudPanel);
  hud_label(c, cx - 220, 25, 18, kHudText, hud_fmt("%   /   PHASE 0%", name, v->boss_phase));
  hud_bar(c, cx - 220, 49, 440, v->boss_hull * hull_scale, kHudRed);
  const char* objective;
  // Exposure outranks the stage-specific lines, so an open core replaces the objective whatever
  // the phase or break count.
  if (v->boss_exposed > 0.0f)
    objective = "CORE EXPOSED";
  else if (v->stage == BOSS_EMPRESS)
    objective = v->boss_phase == 1 ? "CUT THROUGH THE THORAX"
                : v->boss_phase == 2 ? "BREAK AMBER CHAMBERS TO SLOW HATCHES"
                                     : "CORE OPEN   /   FINISH THE EMPRESS";
  else if (v->stage == BOSS_STORM)
    objective = v->boss_breaks >= 3 ? "TARGET THE JAW" : "BREAK THREE AMBER NODES";
  else
    objective = v->boss_breaks >= 2 ? "LEGS BROKEN   /   FOCUS THE CORE" : v->boss_breaks == 1 ? "BREAK ONE MORE LEG PAIR" : "BREAK TWO AMBER NODES";
  hud_label(c, cx - 220, 58, 14, kHudAmber, objective);
  // Weak-point markers.
  if (!(v->engage_timer > 0.0f) && v->camera) {
    for (u32 n = 0; n < 3; n++) {
      if (!v->boss_weak_open[n]) continue;
      const vec3 p = v->boss_weak_point[n];
      // Points behind the camera must go before the projection: the perspective divide would
      // mirror them onto the screen as if they were ahead.
      if (!(dot(p - v->camera_pos, v->camera_forward) > 0.0f)) continue;
      const f32 point[3] = {p.x, p.y, p.z};
      f32 uv[2];
      camera_world_to_screen(v->camera->view_proj, point, c->ref_width, c->ref_height, uv);
      // Keeps markers out of the top 135 and bottom 112 units and 22 units off each side.
      // threat_indicators repeats these bounds when it keeps arrows off the markers, so change
      // both together.
      if (!(uv[1] > 135.0f && uv[1] <= H - 112.0f && uv[0] >= 22.0f && uv[0] <= W - 22.0f)) continue;
      hud_rect(c, uv[0] - 16, uv[1] - 28, 32, 4, kHudPanel);
      // The fill is clamped so hit points above the scale can't run past the 32-unit track, and is
      // one unit shorter than the track so a dark line stays beneath it.
      hud_rect(c, uv[0] - 16, uv[1] - 28, clamp01(v->boss_weak_hp[n] / weak_scale) * 32.0f, 3, kHudText);
    }
  }
  // A running attack takes the strip below the panel, and the exposure bar in the other branch
  // shows once no attack is timed.
  if (v->boss_attack_timer > 0.0f) {
    const bool safe = !v->boss_danger;
    const u32 kind = v->boss_attack_kind;
    const char* text;
    HudColor col = kHudRed;
    // These three kinds keep their instruction even when the pilot is out of danger, and just the
    // colour turns cyan. The other kinds swap the text for CLEAR instead.
    if (kind == BOSS_ATTACK_SWEEP || kind == BOSS_ATTACK_SPIKES || kind == BOSS_ATTACK_LUNGE) {
      text = kind == BOSS_ATTACK_SWEEP ? "SWEEP    /    LIFT ABOVE 13 M" : kind == BOSS_ATTACK_SPIKES ? "VENOM    /    LEAVE THE RINGS" : "LUNGE    /    DODGE SIDEWAYS";
      if (safe) col = kHudCyan;
    } else if (safe) {
      text = "CLEAR   /   HOLD POSITION";
      col = kHudCyan;
    } else {
      // Indexed by attack kind, so the order has to follow the BOSS_ATTACK values. The blank
      // entries hold the place of kinds with no warning of their own here.
      static const char* const kWarn[10] = {
          "SLAM   /   BOOST OR LIFT",        "BEAM   /   DASH SIDEWAYS",       "TRIPLE BEAM   /   FIND A GAP",
          "ARC LANES   /   STRAFE OR LIFT",  "DIVE   /   BOOST OR LIFT",       "LIGHTNING   /   LEAVE THE RING",
          "", "", "",                        "CHARGE   /   STRAFE OR LIFT"};
      // The range test comes first so that a kind past BOSS_ATTACK_CHARGE is never used as an
      // index. Such kinds and the blank entries both fall back to entry 0, the SLAM line.
      text = kind <= BOSS_ATTACK_CHARGE && kWarn[kind][0] ? kWarn[kind] : kWarn[0];
    }
    hud_rect(c, cx - 163, 91, 326, 34, kHudPanel);
    hud_label(c, cx - 148, 95, 17, col, text);
    // The bar fills as the timer runs down: 0.3 left of a length of 1.2 gives 1 - 0.25 = 0.75. A
    // zero length draws an empty bar rather than dividing by zero.
    hud_bar(c, cx - 163, 122, 326, v->boss_attack_length > 0.0f ? 1.0f - v->boss_attack_timer / v->boss_attack_length : 0.0f, col);
  } else if (v->boss_exposed > 0.0f) {
    // The factors are 1/2.75 and 1/7, so the bar is full at an exposure of 2.75 in Survival
    // against bosses other than the Empress, and at 7 otherwise. Its right end, cx + 220, lines up
    // with the hull bar.
    const f32 k = (v->mode == RUN_SURVIVAL && v->stage != BOSS_EMPRESS) ? 0.36363637f : 0.14285715f;
    hud_bar(c, cx - 68, 83, 288, v->boss_exposed * k, kHudAmber);
  }
}

// ---- challenges ----------------------------------------------------------------------------

void challenge_panel(HudContext* c, const HudView* v) {
  const f32 cx = c->ref_width * 0.5f;
  // Once the run is cleared its clear tick stands in for the running tick, which freezes the clock
  // and the bar.
  const u32 t = v->clear_tick ? v->clear_tick : v->tick;
  // The limit is 2700 ticks, 45 s at 60 a second; the extra 59 makes the division below round up.
  // Tick 1 gives 2758 / 60 = 45 and tick 2700 gives 59 / 60 = 0. The signed 64-bit type lets a
  // late tick go negative instead of wrapping.
  const i64 left = 2759 - (i64)t;
  const i64 seconds = left > 0 ? left / 60 : 0;  // past the limit the clock stays at 0
  if (v->mode == RUN_BACKLASH) {
    // 659 is the last value that reads as 10 s, so the accent turns red just as the clock drops
    // from 11 to 10.
    const HudColor accent = left > 659 ? kHudCyan : kHudRed;
    hud_rect(c, cx - 216, 30, 432, 70, kHudPanel);
    hud_label(c, cx - 195, 37, 19, kHudText, hud_fmt("BACKLASH    /    % s      % / 4 RETURNS", seconds, v->returns));
    // Four segments, 93 wide at a pitch of 98, which leaves gaps of 5. With two returns segments 0
    // and 1 take the accent and the rest stay grey.
    for (u32 k = 0; k < 4; k++) hud_rect(c, cx - 195 + 98.0f * (f32)k, 62, 93, 4, k < v->returns ? accent : HudColor{74, 94, 106, 255});
    if (v->clear_tick)
      hud_label(c, cx - 195, 72, 15, kHudCyan, "CLEAR    /    ALL RETURNS LANDED");
    else if (v->returns < 3)
      hud_label(c, cx - 195, 72, 15, accent, hud_fmt("FACE THE SHOT    /    %   WHEN CYAN", v->key_slash));
    else
      hud_label(c, cx - 195, 72, 15, accent, hud_fmt("CUT THE PACK    /    %   RETURN VENOM", v->key_slash));
  } else if (v->mode == RUN_TALON) {
    const HudColor accent = seconds > 10 ? kHudCyan : kHudAmber;
    hud_rect(c, cx - 215, 30, 430, 70, kHudPanel);
    hud_label(c, cx - 195, 37, 19, kHudText, hud_fmt("TALON RUN    /    % s      % / 6 DOWN", seconds, v->kills));
    hud_rect(c, cx - 195, 62, 390, 5, kHudTrack);
    // Drains from the exact tick, not the rounded seconds: at tick 1350 half of the 390 units
    // remain. The clamp holds it at empty past the limit.
    hud_rect(c, cx - 195, 62, clamp01(1.0f - (f32)t / 2700.0f) * 390.0f, 5, accent);
    // Compares the hull as it stands this frame; it decides whether the S line below may still
    // show.
    const bool full = v->max_hull <= v->hull;
    // Measured to the point being dived at, not to the diver: the warning shows while the pilot is
    // within 7 units of it (49 is the square) and the dive has not ended.
    const vec3 to_dive = v->dive_point - v->pilot;
    if (v->clear_tick) {
      hud_label(c, cx - 195, 72, 15, accent, "AIRSPACE CLEAR");
    } else if (v->tick < v->dive_end_tick && dot(to_dive, to_dive) < 49.0f) {
      // The direction named is where the diver is now, split into the pilot's own right and
      // forward parts.
      const vec3 d = v->diver - v->pilot;
      const f32 side = dot(d, v->pilot_right), ahead = dot(d, v->pilot_forward);
      // The 0.72 makes the side sectors wider than the front and rear ones: 8 to the right and 10
      // ahead is RIGHT, since 8 > 7.2. A diver level with the pilot on both axes reads as FRONT.
      const char* from = fabsf(side) > 0.72f * fabsf(ahead) ? (side >= 0.0f ? "RIGHT" : "LEFT") : (ahead >= 0.0f ? "FRONT" : "REAR");
      hud_label(c, cx - 195, 72, 15, kHudRed, hud_fmt("DIVE FROM %    /    %   EVADE     %   CUT", from, v->key_dash, v->key_slash));
    } else if (full && t <= 1440) {
      // 1440 ticks are 24 s. Losing hull before then drops straight to the A line, which stays up
      // to tick 1920, or 32 s.
      hud_label(c, cx - 195, 72, 15, accent, "S   /   3 CUTS + NO HITS IN 24 s");
    } else if (t <= 1920) {
      hud_label(c, cx - 195, 72, 15, accent, "A   /   2 CUTS IN 32 s");
    } else {
      hud_label(c, cx - 195, 72, 15, accent, "FINISH BEFORE TIME RUNS OUT");
    }
  }
}

// Shows the pause before a fight while engage_timer runs: a countdown in the Gauntlet, a repair
// notice in the other modes. boss_panel holds back its weak-point markers for the same time.
void engage_line(HudContext* c, const HudView* v) {
  if (!(v->engage_timer > 0.0f)) return;
  const f32 cx = c->ref_width * 0.5f;
  hud_rect(c, cx - 163, 108, 326, 30, kHudPanel);
  if (v->mode == RUN_GAUNTLET) {
    // Tenths of a second, rounded up so the count doesn't read 0.0 while noticeable time is left:
    // 2.34 becomes 24.399, cut to 24 and shown as 2.4, and 0.05 shows as 0.1.
    const u32 n = (u32)(v->engage_timer * 10.0f + 0.999f);
    hud_label(c, cx - 115, 110, 18, kHudCyan, hud_fmt("ENGAGE IN     %.% s", n / 10u, n % 10u));
    // The factor is one over the timer value that fills the line: 2.7 for the Empress, 3 for the
    // other stages. Keep it in step with the length the timer starts from.
    const f32 k = v->stage == BOSS_EMPRESS ? 0.37037036f : 1.0f / 3.0f;
    hud_rect(c, cx - 163, 136, clamp01(v->engage_timer * k) * 326.0f, 2, kHudCyan);
  } else {
    hud_label(c, cx - 145, 112, 18, kHudCyan, "FIELD REPAIR   /   HULL RESTORED");
  }
}

// ---- pause, result, target down ---------------------------------------------------------------

void retry_prompt(HudContext* c, const HudView* v, f32 x, f32 y, f32 left_w, f32 gap, f32 right_w, const char* right) {
  // Drawing alone happens here; the choice is read from the view. Selection 0 lights the left
  // button and 1 the right, with dark text on the lit one, and another value lights neither.
  const u32 s = v->selection;
  hud_rect(c, x, y, left_w, 50, s == 0 ? kHudCyan : kHudDeepPanel);
  hud_rect(c, x + left_w + gap, y, right_w, 50, s == 1 ? kHudCyan : kHudDeepPanel);
  if (s == 0)
    hud_label(c, x + 15, y + 13, 17, kHudDeepPanel, v->pad ? "A   /   RETRY" : "ENTER   /   RETRY");
  else
    hud_label(c, x + 15, y + 13, 17, kHudText, "RETRY");
  // The key hint moves with the selection, so the right button carries it just while it is the one
  // chosen.
  const char* prefix = s == 1 ? (v->pad ? "A   /   " : "ENTER   /   ") : "";
  // Each % takes the next argument, so "%%" joins the two strings: with a pad and the right button
  // chosen, "A   /   " and "ARGOS" become one label.
  hud_label(c, x + left_w + gap + 15, y + 13, 17, s == 1 ? kHudDeepPanel : kHudText, hud_fmt("%%", prefix, right));
}

// Letterbox bars 38 units high at the top and bottom, with a radio line and the skip hint set in
// the lower one.
void target_down_panel(HudContext* c, const HudView* v) {
  const f32 W = c->ref_width, H = c->ref_height;
  hud_rect(c, 0, 0, W, 38, kHudLetterbox);
  hud_rect(c, 0, H - 38, W, 38, kHudLetterbox);
  // The mode is tested first, so outside the campaign every boss gets the same neutral line. In
  // the campaign a stage that is neither the Empress nor the Behemoth takes the storm line.
  const char* line = v->mode != RUN_CAMPAIGN   ? "ARGOS    /    TARGET DOWN"
                     : v->stage == BOSS_EMPRESS ? "ARGOS    /    Nest down. The Hollow Regent is here."
                     : v->stage != BOSS_BEHEMOTH ? "MIRA    /    The storm broke. I can hear the nest."
                                     : "HAYES    /    The bridge is safe. Look at those clouds.";
  hud_label(c, 38, H - 29, 16, kHudCyan, line);
  hud_label(c, W - 166, H - 29, 16, kHudText, v->pad ? "A    /    SKIP" : "ENTER    /    SKIP");
}

// The box and its labels are placed from the screen centre, so they move together. The space
// between the totals and the key hint is left for the menu's rows.
void pause_panel(HudContext* c, const HudView* v) {
  const f32 cx = c->ref_width * 0.5f, cyh = c->ref_height * 0.5f;
  hud_rect(c, cx - 230, cyh - 162, 460, 355, kHudDeepPanel);
  hud_rect(c, cx - 230, cyh - 162, 460, 3, kHudCyan);
  hud_label(c, cx - 203, cyh - 139, 16, kHudAmber, "ARGOS    /    SORTIE");
  hud_label(c, cx - 204, cyh - 115, 39, kHudText, "PAUSED");
  hud_label(c, cx - 203, cyh - 58, 17, kHudText,
            hud_fmt("% KILLS     /     % SALVAGE     /     % REVERSALS", v->kills, v->salvage, v->reversals));
  // The pause menu's rows join here with the menu list.
  hud_label(c, cx - 203, cyh + 154, 15, kHudCyan, v->pad ? "A   SELECT      B   RESUME" : "ENTER   SELECT      ESC   RESUME");
}

void result_panel(HudContext* c, const HudView* v) {
  const u32 screen = v->screen, mode = v->mode, stage = v->stage;
  // A Regent duel's win is not drawn by this panel, but its defeat screen still is.
  if (screen == SCREEN_RESULT && v->regent_duel) return;
  // Campaign sorties other than the Hollow Regent end on the debrief screen.
  if (mode == RUN_CAMPAIGN && stage != BOSS_REGENT) return;
  const f32 W = c->ref_width, cx = W * 0.5f, cyh = c->ref_height * 0.5f;
  // After the two returns above, what is left is either a Regent fight or a mode outside the
  // campaign, so the side follows the screen: results sit at the right, defeat and pause in the
  // centre.
  const bool right = screen == SCREEN_RESULT && (stage == BOSS_REGENT || mode != RUN_CAMPAIGN);
  // Both layouts share the same inner offsets: text starts 25 units inside the box, and the label
  // of the single button another 17 in.
  const f32 box = right ? W - 550 : cx - 265, tx = right ? W - 525 : cx - 240, close = right ? W - 508 : cx - 223;
  hud_rect(c, box, cyh - 166, 518, 330, kHudDeepPanel);
  hud_rect(c, box, cyh - 166, 518, 3, kHudCyan);
  hud_label(c, tx, cyh - 146, 16, kHudCyan, "A R G O S    /    SYSTEMS");
  const bool alive = v->hull > 0.0f;
  // The order matters: the named wins come before the general EXTRACTION COMPLETE, and TIME
  // EXPIRED before FRAME LOST. A timed run that ends in defeat with hull left ran out of time;
  // with no hull left it falls through to FRAME LOST.
  const char* title = (stage == BOSS_REGENT && screen == SCREEN_RESULT)                    ? "REGENT FALLEN"
                      : (mode == RUN_BACKLASH && screen == SCREEN_RESULT)                   ? "BACKLASH CLEAR"
                      : (mode == RUN_TALON && screen == SCREEN_RESULT)                   ? "AIRSPACE CLEAR"
                      : ((mode == RUN_TALON || mode == RUN_BACKLASH) && screen == SCREEN_DEFEAT && alive) ? "TIME EXPIRED"
                      : screen == SCREEN_RESULT                                  ? "EXTRACTION COMPLETE"
                      : screen == SCREEN_DEFEAT                                  ? "FRAME LOST"
                                                                     : "SORTIE PAUSED";
  hud_label(c, tx, cyh - 122, 34, kHudText, title);
  // Frozen at the clear tick if there is one, so the time shown is that of the clear and not of
  // the frames after it.
  const u32 s = v->clear_tick ? v->clear_tick : v->tick;
  if (stage == BOSS_REGENT) {
    hud_label(c, tx, cyh - 58, 20, kHudText, hud_fmt("% CLASHES    /    % DEFLECTS    /    % s", v->clashes, v->deflects, v->tick / 60u));
    if (v->research_gained) hud_label(c, tx, cyh - 9, 22, kHudCyan, hud_fmt("+% RESEARCH", v->research_gained));
  } else if (mode == RUN_BACKLASH) {
    // Whole seconds, then tenths at 6 ticks each, cut and not rounded: 1475 ticks give 24 and 35 /
    // 6 = 5, shown as 24.5 s.
    hud_label(c, tx, cyh - 58, 20, kHudText, hud_fmt("% / 4 RETURNS     % KILLS     %.% s", v->returns, v->kills, s / 60u, (s % 60u) / 6u));
    if (screen == SCREEN_RESULT)
      hud_label(c, tx, cyh - 9, 25, kHudAmber,
                hud_fmt("GRADE   %      /      % HP", v->grade, (i32)v->hull));
  } else if (mode == RUN_TALON) {
    hud_label(c, tx, cyh - 58, 21, kHudText, hud_fmt("% / 6 DOWN     % CUTS     %.% s", v->kills, v->cuts, s / 60u, (s % 60u) / 6u));
    if (screen == SCREEN_RESULT)
      hud_label(c, tx, cyh - 9, 25, kHudAmber,
                hud_fmt("GRADE   %      /      % HP", v->grade, (i32)v->hull));
  } else {
    hud_label(c, tx, cyh - 58, 21, kHudText, hud_fmt("SEED %    /    % KILLS    /    % SALVAGE", v->seed, v->kills, v->salvage));
  }
  // Campaign runs that get this far are Regent ones, so the other stages share the NO SAVE note. A
  // Regent fight outside the campaign is marked as practice whatever its outcome.
  const char* note = stage == BOSS_REGENT ? (mode != RUN_CAMPAIGN ? "DUEL    /    PRACTICE" : screen == SCREEN_RESULT ? "REGENT    /    REPLAY COMPLETE" : "REGENT    /    RETRY")
                                : "SIMULATION COMPLETE    /    NO SAVE";
  hud_label(c, tx, cyh + 45, 17, kHudAmber, note);
  // Timed runs and Regent fights offer a retry beside the way out; the remaining modes get one
  // button.
  if (mode == RUN_TALON || mode == RUN_BACKLASH || stage == BOSS_REGENT) {
    retry_prompt(c, v, tx, cyh + 92, 202, 8, 258, "ARGOS");
  } else {
    // As wide as the retry pair with its gap, 202 + 8 + 258 = 468, so both forms fill the same
    // strip.
    hud_rect(c, tx, cyh + 92, 468, 50, kHudCyan);
    hud_label(c, close, cyh + 105, 19, kHudDeepPanel, v->pad ? "A   /   RETURN TO ARGOS" : "ENTER   /   RETURN TO ARGOS");
  }
}

// ---- Gauntlet result ---------------------------------------------------------------------------

void gauntlet_result_panel(HudContext* c, const HudView* v) {
  static const HudColor kBoard{6, 15, 28, 241};
  static const char* const kKits[3] = {"BREAKWATER", "ARC LIGHT", "SWARM HOST"};
  static const char* const kBosses[3] = {"SIEGE BEHEMOTH", "VAZER OVOVEZARU", "BROOD EMPRESS"};
  const f32 rw = c->ref_width, cy = c->ref_height * 0.5f, x0 = rw - 514;
  // Legs won, capped at 3 because it bounds reads of the three-entry tables below.
  const u32 screen = v->screen, n = v->gauntlet_legs < 3 ? v->gauntlet_legs : 3u;
  hud_rect(c, rw - 538, cy - 196, 486, 392, kBoard);
  hud_rect(c, rw - 538, cy - 196, 486, 3, screen == SCREEN_RESULT ? kHudAmber : kHudCyan);
  // A kit outside the table falls back to the first name instead of reading past the end.
  hud_label(c, x0, cy - 176, 16, kHudCyan, hud_fmt("GAUNTLET     /     %", kKits[v->gauntlet_kit < 3 ? v->gauntlet_kit : 0]));
  hud_label(c, x0, cy - 148, 31, kHudText, screen == SCREEN_BOSS_DOWN ? "TARGET DOWN" : screen == SCREEN_RESULT ? "GAUNTLET CLEAR" : "FRAME LOST");
  hud_time_label(c, rw - 203, cy - 144, 24, v->tick, kHudAmber);
  const u32* rec = v->record_splits;
  if (screen == SCREEN_BOSS_DOWN) {
    // The table is in fight order, so the count of legs won is also the index of the next boss:
    // one win names VAZER OVOVEZARU. The cap keeps the index within the table.
    hud_label(c, x0, cy - 92, 18, kHudText, hud_fmt("NEXT    /    %", kBosses[n < 2 ? n : 2]));
    hud_label(c, x0, cy - 61, 16, kHudCyan, "Full repair. Choose one upgrade for the run.");
    static const char* const kTitles[2][2] = {{"1    /    CYCLE BOOSTER", "2    /    REINFORCED HULL"},
                                              {"1    /    AMPLIFIER", "2    /    DRONE LINK"}};
    static const char* const kLines[2][2] = {{"+24% primary fire rate", "+240 maximum HP"},
                                             {"+20% weapon damage", "Add one attack drone"}};
    const u32 table = n == 1 ? 1u : 0u;
    for (u32 i = 0; i < 2; i++) {
      // Cards are 66 high at a pitch of 74, which leaves 8 between them; the first starts 22 above
      // the centre.
      const f32 y = cy + 74.0f * (f32)i - 22.0f;
      const bool on = v->selection == i;
      hud_rect(c, x0, y, 438, 66, on ? HudColor{18, 65, 80, 255} : HudColor{22, 36, 51, 255});
      hud_rect(c, x0, y, 3, 66, on ? kHudCyan : kHudText);
      hud_label(c, rw - 495, y + 10, 18, kHudText, kTitles[table][i]);
      hud_label(c, rw - 495, y + 36, 16, kHudCyan, kLines[table][i]);
    }
    hud_label(c, x0, cy + 137, 14, kHudText, "SPLIT");
    hud_time_label(c, rw - 458, cy + 134, 17, v->gauntlet_splits[n < 3 ? n : 2], kHudCyan);
    // A first split of zero means there is no record, so no comparison is drawn.
    if (rec[0]) {
      // The record's splits are per leg and the run's tick is a total, so they are summed up to
      // the leg just won: after two legs the reference is the first two together.
      const u32 reference = rec[0] + (n == 2 ? rec[1] : 0u);
      const bool behind = reference < v->tick;
      const HudColor col = behind ? kHudAmber : kHudCyan;
      hud_label(c, rw - 314, cy + 137, 14, col, behind ? "BEHIND BY" : "AHEAD BY");
      // The larger value comes first in each case, because the difference is unsigned and would
      // wrap the other way round.
      hud_time_label(c, rw - 205, cy + 134, 17, behind ? v->tick - reference : reference - v->tick, col);
    }
    const char* hint = !v->inputs_released ? "PAUSED    /    RELEASE ACTIONS TO CHOOSE"
                       : v->pad            ? "D-PAD    /    A TO CONTINUE"
                                           : "1   2    /    ARROWS + ENTER TO CONTINUE";
    hud_label(c, x0, cy + 163, 15, kHudAmber, hint);
    return;
  }
  for (u32 i = 0; i < 3; i++) {
    const f32 y = cy - 88 + 43.0f * (f32)i;
    const bool won = i < n;
    hud_label(c, x0, y, 18, won ? kHudText : kHudRed, kBosses[i]);
    // The first leg not won is the one that was lost, and those after it were never reached: with
    // one win the rows read time, LOST, PENDING.
    if (won)
      hud_time_label(c, rw - 205, y, 19, v->gauntlet_splits[i], kHudText);
    else
      hud_label(c, rw - 205, y, 16, kHudRed, i == n ? "LOST" : "PENDING");
  }
  const bool has = rec[0] != 0;
  // Unavailable records are reported ahead of a new best, so the line doesn't promise a lasting
  // record that can't be kept.
  const char* line = v->records_unavailable ? "SESSION ONLY" : v->new_best ? "PERSONAL BEST" : has ? "BEST TIME" : "NO TIME SET";
  hud_label(c, x0, cy + 62, 17, kHudAmber, line);
  // The record is stored as three splits, and the best time is their sum.
  if (has) hud_time_label(c, rw - 205, cy + 60, 20, rec[0] + rec[1] + rec[2], kHudAmber);
  retry_prompt(c, v, x0, cy + 119, 202, 8, 228, "LOADOUTS");
}
