// The raid's lifter panel and the Survival HUD with its round-end panel.
#include <math.h>

#include "dunmorvale/hud/hud.h"

// ---- raid --------------------------------------------------------------------------------------

void raid_lifter_panel(HudContext* c, const HudView* v) {
  const f32 cx = c->ref_width * 0.5f, cy = c->ref_height * 0.5f;
  const u32 tick = v->tick;
  // Salvage of 100 with one missed lift puts 4 + 6 + 4 = 14 research at risk. The after-action
  // panel repeats this formula, so change both together.
  const u32 risk = v->salvage / 24u + 6u * v->raid_missed + 4u;
  const u32 pass = v->raid_missed + 1u;
  const u32 called = v->raid_called_tick;
  i64 remaining = 0, seconds = 0;
  // The lift window is 1080 ticks. Outside it remaining stays 0, which the lines below show as
  // overtime.
  if (called && tick >= called && tick - called < 1080u) {
    remaining = (i64)called + 1080 - (i64)tick;
    // Rounds up, so the countdown reads 18 at the call and still 1 on the last tick.
    seconds = (remaining + 59) / 60;
  }
  const HudColor colour = !called ? kHudAmber : (seconds > 5 ? kHudCyan : kHudRed);
  hud_rect(c, cx - 231, 30, 462, 70, kHudPanel);
  hud_label(c, cx + 75, 40, 16, kHudAmber, hud_fmt("% RESEARCH", risk));
  const u32 quota = v->raid_quota;
  if (!called) {
    if (v->kills < quota)
      hud_label(c, cx - 211, 37, 19, kHudText, hud_fmt("PASS %   /   % OF % KILLS", pass, v->kills, quota));
    else
      hud_label(c, cx - 211, 37, 19, kHudText, hud_fmt("PASS %   /   QUOTA MET", pass));
    // A quota of zero counts as met, and the bar is drawn full instead of dividing by it.
    hud_bar(c, cx - 211, 63, 422, quota ? (f32)v->kills / (f32)quota : 1.0f, colour);
    const char* line;
    if (v->raid_departed_tick && tick >= v->raid_departed_tick && tick - v->raid_departed_tick < 180u)
      line = "LIFTER DEPARTED    /    +6 RESEARCH AT RISK";
    else if (v->raid_earliest_tick > tick) {
      const u32 s = (v->raid_earliest_tick - tick + 59u) / 60u;
      line = v->kills < quota ? hud_fmt("LIFTER IN % s    /    REACH THE KILL QUOTA", s) : hud_fmt("LIFTER IN % s    /    STAY ALIVE", s);
    } else {
      // Reached once the earliest tick has passed and the lifter is still not called.
      line = "CLEAR THE SWARM TO CALL THE LIFTER";
    }
    hud_label(c, cx - 211, 74, 15, colour, line);
    return;
  }
  const vec3 d = v->raid_zone - v->pilot;
  const f32 forward = dot(d, v->pilot_forward), side = dot(d, v->pilot_right);
  const f32 distance = length(d);
  const u32 hold = v->raid_hold;
  if (hold > 0) {
    // The lock takes 180 ticks, and the test stops the unsigned subtraction from wrapping beyond
    // that. With 80 ticks held, 100 are left, printed as 1.6: one second, then 40 / 6 = 6 tenths.
    const u32 left = hold < 180u ? 180u - hold : 0u;
    hud_label(c, cx - 211, 37, 19, kHudText, hud_fmt("LOCKING    /    %.% s", left / 60u, (left % 60u) / 6u));
  } else {
    const char* word;
    // DESCEND needs the zone at least 3 below and within 12 on the flat, since a direction is of
    // little use right above it. Otherwise the larger share decides: 5 to the side and 10 ahead is
    // RIGHT, because 5 exceeds 4.9.
    if (d.y <= -3.0f && forward * forward + side * side <= 144.0f)
      word = "DESCEND";
    else if (fabsf(side) > 0.49f * fabsf(forward))
      word = side > 0.0f ? "RIGHT" : "LEFT";
    else
      word = forward > 0.0f ? "AHEAD" : "BEHIND";
    hud_label(c, cx - 211, 37, 19, kHudText, hud_fmt("LIFT    /    % m    %", (i32)distance, word));
  }
  // The same bar shows the lock filling while the pilot holds the zone, and the window draining
  // otherwise.
  hud_bar(c, cx - 211, 63, 422, hold > 0 ? (f32)hold / 180.0f : (f32)remaining / 1080.0f, colour);
  const char* line = remaining > 0 ? (hold > 0 ? hud_fmt("% s    /    STAY INSIDE THE RING", seconds)
                                               : hud_fmt("% s    /    HOLD ZONE FOR 3 s OR FIGHT ON", seconds))
                                   : "OVERTIME    /    LEAVE THE RING AND LOSE THE LIFT";
  hud_label(c, cx - 211, 74, 15, colour, line);
  // The arrow shows beyond 12 units, with height included in the distance, and only while no lock
  // is running.
  if (hold == 0 && distance * distance > 144.0f) {
    // Screen y grows downward, so forward is negated: a zone straight ahead gives minus a quarter
    // turn, which points up.
    const f32 a = atan2f(-forward, side);
    // The slightly larger dark stroke goes first and leaves an outline around the cyan one.
    hud_stroke(c, cx, cy, 138, a, 17, 4, 0, kHudPanel);
    hud_stroke(c, cx, cy, 138, a, 15, 3, 0, kHudCyan);
    hud_stroke(c, cx, cy, 150, a, 9, 9, 45, kHudCyan);
  }
}

void raid_briefing(HudContext* c, const HudView* v, const char* system_name) {
  const f32 cy = c->ref_height * 0.5f, x0 = 0.071f * c->ref_width;
  hud_rect(c, x0 - 22, cy - 228, 504, 472, kHudDarkPanel);
  hud_rect(c, x0 - 22, cy - 228, 504, 3, kHudAmber);
  hud_label(c, x0, cy - 205, 16, kHudAmber, "ARGOS    /    VOLUNTARY RAID");
  hud_label(c, x0, cy - 174, 51, kHudText, "LAST LIGHT");
  hud_label(c, x0, cy - 103, 19, kHudCyan, "Sweep the plaza. Bring our research home.");
  // The 16 and the three seconds are plain text here, while the lifter panel reads its quota from
  // the view and counts 180 ticks. A change to either has to be carried over by hand.
  hud_label(c, x0, cy - 56, 17, kHudText, "01    Kill 16 hunters to call the lifter.");
  hud_label(c, x0, cy - 21, 17, kHudText, "02    Stand in the ring for three seconds.");
  hud_label(c, x0, cy + 14, 17, kHudText, "03    Stay behind for a richer, harder wave.");
  hud_label(c, x0, cy + 56, 16, kHudAmber, "Lose the frame and you lose the haul.");
  hud_rect(c, x0, cy + 97, 456, 42, HudColor{20, 40, 53, 245});
  hud_label(c, x0 + 14, cy + 109, 16, kHudCyan, hud_fmt("%     /     SHOULDER POD", system_name));
  // The two pointer flags only change the button colours: index 0 is launch, index 1 is back.
  hud_rect(c, x0, cy + 161, 296, 56, v->pointer_over[0] ? kHudText : kHudCyan);
  hud_label(c, x0 + 23, cy + 177, 19, kHudDeepPanel, v->pad ? "A    /    LAUNCH RAID" : "ENTER    /    LAUNCH RAID");
  hud_rect(c, x0 + 310, cy + 161, 146, 56, v->pointer_over[1] ? HudColor{30, 69, 80, 252} : kHudDeepPanel);
  hud_label(c, x0 + 331, cy + 179, 16, kHudText, v->pad ? "B    /    BACK" : "ESC    /    BACK");
}

void raid_after_action(HudContext* c, const HudView* v) {
  const f32 W = c->ref_width, H = c->ref_height, cy = H * 0.5f;
  // For the first 113 steps of the lift cinematic only two bars and the skip hint are drawn, so
  // the panel does not cover the scene.
  if (v->screen == SCREEN_RESULT && v->raid_cinematic < 113u) {
    hud_rect(c, 0, 0, W, 36, kHudDeepPanel);
    hud_rect(c, 0, H - 36, W, 36, kHudDeepPanel);
    hud_label(c, 36, H - 29, 16, kHudCyan, "ARGOS    /    MAGNETIC LOCK SECURE");
    hud_label(c, W - 157, H - 29, 15, kHudText, v->pad ? "A    /    SKIP" : "ENTER   SKIP");
    return;
  }
  // Any screen other than the result is drawn as a lost raid.
  const bool lifted = v->screen == SCREEN_RESULT;
  const HudColor accent = lifted ? kHudCyan : kHudRed;
  const f32 x = W - 480;
  hud_rect(c, W - 506, cy - 184, 454, 368, kHudDarkPanel);
  hud_rect(c, W - 506, cy - 184, 454, 3, accent);
  hud_label(c, x, cy - 160, 16, accent, "LAST LIGHT    /    AFTER ACTION");
  hud_label(c, x, cy - 125, 34, kHudText, lifted ? "LIFT COMPLETE" : "SIGNAL LOST");
  hud_label(c, x, cy - 63, 19, kHudText, hud_fmt("WAVE %    /    % KILLS    /    % s", v->raid_wave, v->kills, v->tick / 60u));
  hud_label(c, x, cy - 29, 17, kHudText, hud_fmt("% SALVAGE    /    MISSED LIFTS   %", v->salvage, v->raid_missed));
  const u32 risk = v->salvage / 24u + 6u * v->raid_missed + 4u;
  // A completed lift shows the research actually gained, a lost one the amount worked out above.
  hud_label(c, x, cy + 24, 20, accent,
            lifted ? hud_fmt("+% RESEARCH     /     % TOTAL", v->research_gained, v->research_total)
                   : hud_fmt("% RESEARCH LOST     /     % TOTAL", risk, v->research_total));
  if (v->profile_unavailable || v->save_retry > 0.0f) hud_label(c, x, cy + 62, 16, kHudRed, "PROFILE UNAVAILABLE    /    UNSAVED");
  retry_prompt(c, v, x, cy + 102, 176, 15, 208, "ARGOS");
}

// ---- Survival --------------------------------------------------------------------------------

u32 survival_rank_threshold(u32 rank) {
  // Ranks 0 to 4 need 16 to 56 XP. Rank 5 jumps to 92, and from rank 16 on the need stays at 488.
  // The result is at least 16, so the XP bar can divide by it.
  if (rank <= 4) return rank * 10u + 16u;
  return (rank < 16 ? rank : 16u) * 36u - 88u;
}

// Returns true only when the round-end panel was drawn; during live play and on other screens it
// returns false.
bool survival_hud(HudContext* c, const HudView* v) {
  static const HudColor kPanel{7, 15, 28, 220}, kLime{183, 255, 96, 255}, kDim{4, 12, 22, 148};
  const f32 cx = c->ref_width * 0.5f, cy = c->ref_height * 0.5f, H = c->ref_height;
  const u32 tick = v->tick;
  if (v->screen == SCREEN_LIVE) {
    // XP shards within 90 m that land on the HUD.
    for (u32 i = 0; i < v->shard_count; i++) {
      const vec3 d = v->shards[i].position - v->pilot;
      // Compares squared distances, 90 * 90 = 8100, which saves a square root per shard.
      if (dot(d, d) > 8100.0f) continue;
      f32 uv[2];
      if (!hud_project_point(c, v->camera, v->shards[i].position, uv)) continue;
      // The index shifts the phase, so shards bob by two units out of step with each other.
      const f32 y = uv[1] + 2.0f * sinf(4.0f * v->run_clock + (f32)i);
      const f32 s = v->shards[i].kind < 6 ? 7.0f : 10.0f;
      hud_stroke(c, uv[0], y, 0, 0, s + 4, s + 4, 45, kDim);
      hud_stroke(c, uv[0], y, 0, 0, s, s, 45, kLime);
      hud_stroke(c, uv[0], y, 0, 0, 3, 3, 45, kHudText);
    }
    const u32 level = v->weapon_level;
    hud_rect(c, cx - 200, H - 49, 400, 44, kPanel);
    // The level counts from zero and is shown from one, so the perk tests below for levels 3 and 6
    // appear beside WEAPON 4 and WEAPON 7.
    hud_label(c, cx - 187, H - 45, 15, kLime, hud_fmt("WEAPON  %", level + 1));
    const u32 T = survival_rank_threshold(v->rank);
    if (v->weapon_up_tick && tick >= v->weapon_up_tick && tick - v->weapon_up_tick < 112u) {
      const char* perk = level == 3 ? "CHAIN LIGHTNING" : level == 6 ? "SWARM MISSILES" : level < 31 ? "+4% POWER   +2% RATE" : "+4% POWER";
      hud_label(c, cx - 65, H - 45, 15, kHudAmber, perk);
    } else if (v->rank_xp < T) {
      hud_label(c, cx - 65, H - 45, 15, kHudText, hud_fmt("%    /    % XP", v->rank_xp, T));
    } else {
      // XP at or above the threshold is shown as held, without a target.
      hud_label(c, cx - 65, H - 45, 15, kHudText, hud_fmt("% XP   /   HELD", v->rank_xp));
    }
    // The first match wins: a drawn sword hides focus, and focus hides manual aim.
    hud_label(c, cx + 93, H - 45, 14, kHudCyan, v->sword_drawn ? "BLADE" : v->focus ? "FOCUS" : v->manual_aim ? "MANUAL" : "AUTO");
    const bool fresh = v->weapon_gain_tick && tick >= v->weapon_gain_tick && tick - v->weapon_gain_tick < 8u;
    // The next weapon level needs 10 progress plus 3 per level, so 25 at level 5. The bar flashes
    // white for 8 ticks after a gain.
    hud_bar(c, cx - 187, H - 24, 374, v->weapon_progress / (f32)(level * 3u + 10u), fresh ? kHudText : kLime);
    hud_bar(c, cx - 187, H - 15, 374, (f32)v->rank_xp / (f32)T, kHudCyan);
    // Rounds up over 10800 ticks: 180 at the start, 1 at tick 10799, then 0. The test comes first
    // because the unsigned subtraction would wrap on a long run.
    const u32 seconds = tick >= 10800u ? 0u : (10859u - tick) / 60u;
    const HudColor countdown = seconds < 11 ? kHudRed : kHudAmber;
    if (v->survival_boss) {
      hud_rect(c, cx - 408, 22, 170, 53, kDim);
      hud_label(c, cx - 397, 26, 18, kHudText, hud_fmt("% PTS", v->points));
      // The percent sign is passed as an argument, since each % in the format takes one. A bonus
      // of 2 prints as +50%.
      hud_label(c, cx - 397, 51, 14, kHudCyan, hud_fmt("x%   STYLE +%%", v->round, v->style_bonus * 25u, "%"));
      return false;
    }
    hud_rect(c, cx - 232, 22, 464, 79, kPanel);
    hud_label(c, cx - 216, 29, 21, kHudText, hud_fmt("% PTS    /    x%", v->points, v->round));
    hud_label(c, cx + 73, 32, 16, countdown, hud_fmt("BOSS   %:%%", seconds / 60u, (seconds % 60u) / 10u, seconds % 10u));
    hud_bar(c, cx - 216, 58, 432, (f32)seconds / 180.0f, countdown);
    hud_label(c, cx - 216, 70, 15, kHudCyan, hud_fmt("STYLE   +%%", v->style_bonus * 25u, "%"));
    hud_label(c, cx - 51, 70, 15, kHudText, hud_fmt("ROUND %", v->round));
    hud_label(c, cx + 73, 70, 15, kHudText, hud_fmt("BEST   %", v->best_points));
    // The tick must be below the end tick, or the unsigned difference that sets the timer strip
    // below would wrap. The strip is full at 84 ticks left and half, 130 units, at 42.
    if (v->pack_active && tick < v->pack_end_tick) {
      const vec3 d = v->pack_position - v->pilot;
      const f32 side = dot(d, v->pilot_right), ahead = dot(d, v->pilot_forward);
      // The side must exceed 0.65 of the distance ahead, so 6 to the side and 10 ahead is still
      // FRONT.
      const char* dir = fabsf(side) > 0.65f * fabsf(ahead) ? (side > 0 ? "RIGHT" : "LEFT") : (ahead > 0 ? "FRONT" : "REAR");
      const u32 k = v->pack_kind;
      // Kinds outside 2 to 5 fall through to FLANKERS.
      const char* pack = k == 4 ? "CHAMPION" : k == 3 ? "FLIERS" : k == 2 ? "VENOM" : k == 5 ? "BROOD" : "FLANKERS";
      hud_rect(c, cx - 130, 107, 260, 33, kPanel);
      hud_label(c, cx - 112, 113, 16, kHudAmber, hud_fmt("%    /    %", pack, dir));
      hud_rect(c, cx - 130, 138, (f32)(v->pack_end_tick - tick) * 260.0f / 84.0f, 2, kHudAmber);
      hud_stroke(c, cx, cy, 128, atan2f(-ahead, side), 13, 8, 45, kHudAmber);
    }
    return false;
  }
  // Relies on the order of the screen values. Within the range, whatever is neither BOSS_DOWN nor
  // DEFEAT is drawn as banked.
  if (v->screen < SCREEN_BOSS_DOWN || v->screen > SCREEN_RESULT) return false;
  const HudColor accent = v->screen == SCREEN_BOSS_DOWN ? kHudAmber : v->screen == SCREEN_DEFEAT ? kHudRed : kHudCyan;
  hud_rect(c, cx - 270, cy - 185, 540, 360, kPanel);
  hud_rect(c, cx - 270, cy - 185, 540, 4, accent);
  const char* end = v->screen == SCREEN_BOSS_DOWN ? "TARGET DOWN" : v->screen == SCREEN_DEFEAT ? "FRAME LOST" : "BANKED";
  hud_label(c, cx - 244, cy - 160, 17, accent, hud_fmt("SURVIVAL    /    ROUND %    /    %", v->round, end));
  hud_label(c, cx - 244, cy - 126, 43, kHudText, hud_fmt("% PTS", v->points));
  hud_label(c, cx - 244, cy - 65, 17, kHudCyan,
            hud_fmt("+% STYLE     /     % KILLS     /     % BREAKS", v->style_points, v->kills, v->breaks));
  hud_label(c, cx - 244, cy - 30, 16, kHudText, hud_fmt("% s    /    LOCAL BEST   %", (tick + v->round_offset) / 60u, v->best_points));
  if (v->screen == SCREEN_BOSS_DOWN) {
    static const char* const kNext[3] = {"SIEGE BEHEMOTH", "VAZER OVOVEZARU", "BROOD EMPRESS"};
    // The table is indexed by the current round to name the next boss: round 1 gives entry 1 with
    // x2, and round 3 wraps to entry 0 with x4.
    hud_label(c, cx - 244, cy + 12, 19, kHudAmber, hud_fmt("Next   /   %    x%", kNext[v->round % 3u], v->round + 1));
    hud_label(c, cx - 244, cy + 44, 16, kHudText, "Keep upgrades. Death forfeits all points.");
  } else {
    // Unavailable records take precedence, so no personal best is claimed then.
    const char* note = v->records_unavailable ? "Local record unavailable"
                       : v->screen == SCREEN_RESULT       ? (v->new_best ? "New personal best" : "Score secured")
                                              : "Score forfeited";
    hud_label(c, cx - 244, cy + 25, 18, accent, note);
  }
  // Selection 0 lights the left button and 1 the right. Their meaning depends on the screen: after
  // a boss they bank or risk the points, otherwise they retry or leave.
  const u32 sel = v->selection;
  hud_rect(c, cx - 244, cy + 100, 238, 52, sel == 0 ? kHudCyan : kDim);
  hud_rect(c, cx + 6, cy + 100, 238, 52, sel == 1 ? kHudCyan : kDim);
  hud_label(c, cx - 225, cy + 115, 17, sel == 0 ? kPanel : kHudText, v->screen == SCREEN_BOSS_DOWN ? "BANK & LEAVE" : "RETRY");
  hud_label(c, cx + 24, cy + 115, 17, sel == 1 ? kPanel : kHudText, v->screen == SCREEN_BOSS_DOWN ? "RISK NEXT ROUND" : "RETURN TO ARGOS");
  hud_label(c, cx + 70, cy - 104, 14, kHudCyan,
            !v->inputs_released ? "RELEASE ACTIONS" : v->pad ? "D-PAD   /   A" : "ARROWS   /   ENTER");
  return true;
}
