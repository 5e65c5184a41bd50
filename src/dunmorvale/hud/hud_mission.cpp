// The mission HUD along the bottom edge, the objective banner and the location names.
#include <math.h>

#include "dunmorvale/hud/hud.h"
#include "dunmorvale/weapons/weapons.h"

// Kept whole: the mission HUD's widgets in drawing order, each a few lines over the same view.
void mission_hud(HudContext* c, const HudView* v, const char* system_name) {
  const f32 W = c->ref_width, H = c->ref_height;
  const u32 tick = v->tick;
  // A max hull of zero or less gives an empty bar instead of a division by zero, and so counts as
  // critical. The limit is inclusive: 50 of 200 is 0.25 and already turns the HUD critical.
  const f32 hull_f = v->max_hull > 0.0f ? clamp01(v->hull / v->max_hull) : 0.0f;
  const bool critical = hull_f <= 0.25f;
  const f32 heat = clamp01(v->heat * 0.01f);
  const bool hot = v->overheated || heat >= 0.82f;
  // The sine swings this between 0.52 and 1 about every 35 ticks, so the pulsing widgets dim but
  // do not vanish.
  const f32 pulse = clamp01(0.76f + 0.24f * sinf((f32)tick * 0.18f));
  const HudColor pulse_red{255, 85, 92, pulse * 255.0f};
  const HudColor hull_colour = critical ? pulse_red : kHudText;
  const HudColor heat_colour = hot ? pulse_red : kHudAmber;
  // The charge that fills the boost bar: kit 1 at boost level 2 gives 130 + 24 = 154.
  const f32 boost_max = (v->mech_kit == 1 ? 130.0f : v->mech_kit == 2 ? 110.0f : 100.0f) + 12.0f * (f32)v->boost_level;

  // 1. Damage vignette: eight strips at each edge, fading inward and out over 15 ticks after a
  // hit on the frame. It follows the hurt tick, not the combat clock of the hull's regeneration,
  // which the pilot's own fire and hits keep fresh.
  if (v->hurt_tick && tick - v->hurt_tick < 15u && tick >= v->hurt_tick) {
    // The test above also rejects a hurt tick ahead of the tick, where the unsigned difference
    // would be meaningless. Five ticks after a hit w is 1/3, its smoothstep is about 0.26, and D
    // keeps about 0.74 of the flashes factor.
    const f32 w = clamp01((f32)(tick - v->hurt_tick) / 15.0f);
    const f32 D = (1.0f - (3.0f - 2.0f * w) * w * w) * (f32)v->flashes;
    for (u32 i = 0; i < 8; i++) {
      // At D = 1 the outermost strip has an alpha of about 4 out of 255 and the innermost about
      // 0.5.
      const f32 alpha = clampf((0.016f - 0.002f * (f32)i) * D, 0.0f, 1.0f) * 255.0f;
      const HudColor col{255, 85, 92, alpha};
      hud_rect(c, 5.0f * (f32)i, 0, 5, H, col);
      hud_rect(c, W - 5.0f - 5.0f * (f32)i, 0, 5, H, col);
    }
  }
  // 2. Shades.
  hud_shade(c, 26, H - 96, 282, 70, 0);
  hud_shade(c, W - 308, H - 96, 282, 70, 1);
  // 3. The critical backing.
  if (critical) {
    hud_rect(c, 31, H - 96, 244, 27, HudColor{21, 6, 13, 179});
    hud_rect(c, 28, H - 96, 3, 33, hull_colour);
    // Uses the same sine as the pulse, so both brighten together. The band is 7 high behind the 5
    // high hull track, which leaves a rim of one unit above and below.
    hud_rect(c, 38, H - 69, 230, 7, HudColor{255, 85, 92, clamp01(0.2432f + 0.0768f * sinf((f32)tick * 0.18f)) * 255.0f});
  }
  // 4-6. Hull heading, points and bar.
  if (critical)
    hud_label(c, 38, H - 91, 14, kHudRed, "HULL CRITICAL");
  else
    hud_label(c, 38, H - 91, 14, kHudCyan, "HULL");
  // The points are truncated, so a hull of 0.6 reads 0 while the bar still has a sliver.
  hud_label(c, 191, H - 96, 22, kHudText, hud_fmt("%", (i32)(v->hull > 0.0f ? v->hull : 0.0f)));
  hud_label(c, 245, H - 89, 12, kHudText, "HP");
  hud_rect(c, 38, H - 68, 230, 5, kHudTrack);
  hud_rect(c, 38, H - 68, hull_f * 230.0f, 5, hull_colour);
  // Drawn over the fill, the four gaps cut the 230 unit bar into fifths of 46 units. The two
  // numbers have to change together.
  for (u32 i = 1; i <= 4; i++) hud_rect(c, 38.0f + 46.0f * (f32)i, H - 68, 2, 5, kHudDeepPanel);
  // 7. Boost.
  hud_label(c, 38, H - 56, 13, kHudCyan, "BOOST");
  hud_rect(c, 98, H - 49, 170, 5, kHudTrack);
  hud_rect(c, 98, H - 49, clamp01(v->boost / boost_max) * 170.0f, 5, kHudCyan);
  // 8. Ward.
  if (v->ward_level > 0) {
    // A full ward is 60 charge per level, so 90 charge at level 2 fills 0.75 of the bar. The level
    // test above also keeps the divisor from being zero.
    hud_rect(c, 38, H - 61, 230, 5, kHudTrack);
    hud_rect(c, 38, H - 61, clamp01(v->ward_charge / (60.0f * (f32)v->ward_level)) * 230.0f, 5, kHudCyan);
  }
  // 9. Overdrive.
  {
    // The label doubles as the switch: it stays null, and nothing is drawn, with neither a running
    // drive nor any charge. A running drive wins over the charge and its bar drains: at level 2 it
    // is full at 570 ticks and half full at 285.
    const char* label = nullptr;
    f32 fraction = 0.0f;
    if (v->overdrive_ticks > 0) {
      label = "DRIVE ACTIVE";
      fraction = (f32)v->overdrive_ticks / (480.0f + 45.0f * (f32)v->overdrive_level);
    } else if (v->overdrive_charge > 0.0f) {
      fraction = v->overdrive_charge * 0.01f;
      label = fraction >= 1.0f ? "DRIVE READY" : "OVERDRIVE";
    }
    if (label) {
      hud_label(c, 38, H - 116, 13, kHudAmber, label);
      hud_rect(c, 147, H - 110, 121, 5, kHudTrack);
      hud_rect(c, 147, H - 110, clamp01(fraction) * 121.0f, 5, kHudAmber);
    }
  }
  // 10-12. Weapon and heat.
  if (v->sword_drawn)
    hud_label(c, W - 268, H - 91, 15, kHudCyan, "ARC SWORD");
  else
    hud_label(c, W - 268, H - 91, 15, kHudText, system_name);
  hud_label(c, W - 108, H - 90, 13, heat_colour, hud_fmt("HEAT  %", (i32)lroundf(heat * 100.0f)));
  hud_rect(c, W - 268, H - 68, 230, 5, kHudTrack);
  hud_rect(c, W - 268, H - 68, heat * 230.0f, 5, heat_colour);
  // A warning for the stretch before overheating, so it goes away once the frame overheats or
  // while the vent timer runs. The bar keeps its red pulse either way, as long as the heat is
  // high.
  if (heat >= 0.82f && !v->overheated && !(v->vent_timer > 0.0f)) hud_label(c, W - 132, H - 116, 14, heat_colour, "HIGH HEAT");
  // 13. Missiles.
  const u32 missiles = v->missile_level > 0 ? v->missile_level + 5 : (v->mode == RUN_CAMPAIGN ? 4u : 0u);
  // Level 1 gives 6 missiles and level 3 gives 8. At level 0 a campaign run still shows 4, and
  // other modes skip the widget.
  if (missiles > 0) {
    const bool no_lock = tick < v->lock_ready_tick;
    const bool barrage = v->missile_level >= 2 && v->barrage_owned;
    const char* text = no_lock ? "NO LOCK" : hud_fmt("%  x%", barrage ? "BARRAGE" : "MISSILES", missiles);
    const bool amber = v->missile_cooldown > 0.0f || no_lock;
    hud_label(c, W - 268, H - 56, 13, amber ? kHudAmber : kHudCyan, text);
    hud_rect(c, W - 158, H - 49, 120, 5, kHudTrack);
    // The bar refills as the cooldown falls: 75 of 300 ticks left fills 0.75, or 90 units. A lost
    // lock turns the label amber but leaves the bar alone.
    hud_rect(c, W - 158, H - 49, clamp01(1.0f - v->missile_cooldown / 300.0f) * 120.0f, 5, kHudCyan);
  }
  // 14. Drones and charge pips.
  if (!v->minimal) {
    if (v->drone_level > 0)
      hud_label(c, W - 268, H - 116, 13, kHudCyan, v->drones_off ? "DRONES OFF" : v->drones_low ? "DRONES LOW" : "DRONES AUTO");
    if (!v->sword_drawn && !v->sunbreak_fitted && v->gun_kind <= KIT_PHANTOM && v->autocannon_upgrades >= 2)
      for (u32 i = 0; i < 2; i++) hud_rect(c, W - 143 + 13.0f * (f32)i, H - 84, 10, 4, i < v->stored_charges ? kHudCyan : kHudPanel);
  }
  // 15. The mark tick and BOOST RECOVERED.
  if (v->mode == RUN_CAMPAIGN && (v->marks & 4u)) {
    // The tick stands 138 units into the 230 unit heat bar, so it marks 60% heat. It juts out two
    // units above and below the bar.
    hud_rect(c, W - 130, H - 70, 2, 9, kHudText);
    if (!v->minimal && v->boost_recovery_tick && tick >= v->boost_recovery_tick && tick - v->boost_recovery_tick < 54u)
      hud_label(c, W - 268, H - 138, 13, kHudCyan, "BOOST RECOVERED");
  }
  // 16. Ward timer.
  if (!v->minimal && v->ward_level > 0 && v->ward_timer > 0)
    hud_label(c, 121, H - 90, 12, kHudAmber, hud_fmt("WARD %s", (v->ward_timer + 59u) / 60u));
  // 17. The Stillwater prompts of the Hollow Regent fight; with the technique mastered and the
  // Minimal HUD on, only while a redirect or a guard break is fresh.
  if (v->stage == BOSS_REGENT) {
    // Both bits of the two-bit field at bit 26 must be set to count as mastered.
    const bool mastered = ((v->upgrade_bits >> 26) & 3u) == 3u;
    bool show = true;
    if (v->minimal && mastered) {
      const bool broken = v->guard_broken_tick && tick >= v->guard_broken_tick && tick - v->guard_broken_tick < 108u;
      // A guard tick equal to or later than the redirect cancels it here, even inside the 60
      // ticks.
      const bool redirect = v->redirect_tick && tick >= v->redirect_tick && tick - v->redirect_tick < 60u && v->redirect_tick > v->guard_tick;
      show = v->sword_drawn && (broken || redirect);
    }
    if (show) stillwater_prompt(c, v);
  }
  // Everything below belongs to the full HUD, so new widgets that Minimal must keep go above this
  // line.
  if (v->minimal) return;
  // 18. RELAY READY for the PHANTOM.
  if (v->mech_kit == 1 && v->relay_window > 0.0f && !v->relay_used && v->boost >= 22.0f - 1.76f * (f32)v->dash_cost_level) {
    // The boost must cover a dash, which costs 22 less 1.76 per level, or 16.72 at level 3. The
    // return keeps the controls hint from being drawn over this label, as both start at nearly the
    // same spot.
    hud_label(c, 38, H - 140, 13, kHudCyan, "RELAY READY");
    return;
  }
  // 19. The controls hint early in a campaign sortie.
  if (v->mode == RUN_CAMPAIGN && v->stage == BOSS_BEHEMOTH && v->boss_phase == 0 && tick < 340 && v->reversals == 0) {
    // The argument reaches 0 at tick 240 and 1 at tick 340, which is also where the condition
    // above drops the hint.
    const f32 alpha = (1.0f - hud_smooth(((f32)tick - 240.0f) * 0.01f)) * 255.0f;
    const bool slam = v->slam_move != 0;
    hud_label(c, 38, H - 142, 13, HudColor{222, 236, 244, alpha},
              hud_fmt("%  DASH     %  JUMP / LIFT     %  %     %  %", v->key_dash, v->key_lift, v->key_slash, slam ? "SLAM" : "CUT",
                      v->key_kick, (slam || v->stomp) ? "STOMP" : "KICK"));
  }
}

// Indexed by the banner's id, which is the stage value plus one, so the order must follow the
// stage values. Entries 7 and 8 are the special cases for the later Behemoth phases and the yard.
static const char* const kLocationNames[9] = {
    "", "LAST CITY", "STORM FRONT", "STORM PLAZA", "HIVE FRONT", "HIVE PLAZA", "FINAL BOSS    /    HOLLOW REGENT",
    "CENTRAL PLAZA", "WEST WRECK YARD",
};

void location_banner(HudContext* c, const HudView* v, u32 in_yard) {
  if (!v->location) return;
  // These three slots outlive the call: the id on show, the tick of the last call and the tick of
  // the last change.
  u32* shown = &v->location[0];
  u32* seen = &v->location[1];
  u32* changed = &v->location[2];
  u32 id = in_yard ? 8u : (v->stage == BOSS_BEHEMOTH && v->boss_phase ? 7u : v->stage + 1u);
  // Keeps the id inside the nine names, whatever the stage value.
  if (id > 8) id = 8;
  // A tick lower than the last one seen means the run restarted, so the name shows again even if
  // the place is the same.
  if (id != *shown || v->tick < *seen) {
    *shown = id;
    *changed = v->tick;
  }
  *seen = v->tick;
  // Signed: a change tick ahead of the tick cannot happen after the restart rule above.
  const f32 t = clamp01(((f32)((i64)v->tick - (i64)*changed) - 125.0f) / 70.0f);
  // The name holds for 125 ticks and fades over the next 70: 160 ticks after the change t and s
  // are both 0.5, and at 195 it is gone.
  const f32 s = (3.0f - 2.0f * t) * t * t;
  // Returns only after the slots are updated, so changes are tracked outside the campaign as well.
  if (s >= 1.0f || v->mode != RUN_CAMPAIGN) return;
  const f32 alpha = clamp01(1.0f - s) * 255.0f;
  hud_rect(c, 35, 36, 17, 2, HudColor{60, 226, 241, alpha});
  hud_label(c, 60, 27, 15, HudColor{222, 236, 244, alpha}, kLocationNames[id]);
}

void objective_banner(HudContext* c, const HudView* v) {
  const f32 cx = c->ref_width * 0.5f;
  const u32 stage = v->stage;
  u32 quota, kills;
  i64 clock, elapsed = 0;
  if (stage == BOSS_BEHEMOTH) {
    quota = 16;
    kills = v->kills;
    // The first stage counts time and kills from the start of the run; the others subtract their
    // stage's starting values. At tick 600 this clock is 175, shown as 2:55.
    clock = 185 - (i64)(v->tick / 60u);
  } else {
    // Signed, and never below 0: a stage start ahead of the tick shows the full clock.
    elapsed = v->tick > v->stage_tick ? ((i64)v->tick - (i64)v->stage_tick) / 60 : 0;
    kills = v->kills > v->stage_kills ? v->kills - v->stage_kills : 0u;
    quota = 25;
    clock = 150 - elapsed;
  }
  if (clock < 0) clock = 0;
  const char* heading;
  bool amber = false, back = false;
  const u32 launched = v->convoys_launched, cleared = v->convoys_cleared;
  // Needs both the full 150 seconds and at least 25 kills; with the time up but the quota short,
  // the defend headings below stay.
  if (stage != BOSS_BEHEMOTH && elapsed >= 150 && kills > 24) {
    heading = "RETURN TO CENTRAL PLAZA";
    back = true;
  } else if (stage == BOSS_BEHEMOTH && cleared >= launched && launched <= 4 && v->tick >= 2220u * launched && v->kills < 4u * launched) {
    // Each launched convoy asks for 2220 ticks and 4 kills: with two launched and cleared, this
    // shows from tick 4440 while the kills are below 8. With none launched the kill test cannot
    // pass.
    heading = "CLEAR EVAC ROUTE";
    amber = true;
  } else if (stage == BOSS_HIVE_FRONT) {
    heading = v->heart_present && !v->heart_destroyed ? "CUT THE GOLD HEART" : "DEFEND THE PLAZA";
  } else if (stage != BOSS_BEHEMOTH) {
    heading = "DEFEND THE PLAZA";
  } else {
    heading = cleared < launched ? "COVER EVAC" : "HOLD THE LINE";
  }
  hud_rect(c, cx - 193, 25, 386, 33, kHudPanel);
  hud_rect(c, cx - 193, 57, 386, 1, HudColor{153, 206, 225, 98});
  hud_rect(c, cx - 193, 56, clamp01((f32)kills / (f32)quota) * 386.0f, 2, kHudCyan);
  hud_label(c, back ? cx - 117 : cx - 180, 31, 16, amber ? kHudAmber : kHudText, heading);
  // This heading stands alone, without the kill count and the clock.
  if (back) return;
  if (kills < quota)
    hud_label(c, cx + 7, 31, 16, kHudCyan, hud_fmt("% / % KILLS", kills, quota));
  else
    hud_label(c, cx + 7, 31, 16, kHudCyan, "QUOTA MET");
  if (clock > 0) {
    const i64 m = clock / 60, s = clock % 60;
    // The seconds are passed as two digits to keep the leading zero: 125 prints as 2:05. At zero
    // the clock is not drawn.
    hud_label(c, cx + 131, 31, 16, clock > 15 ? kHudText : kHudAmber, hud_fmt("%:%%", m, s / 10, s % 10));
  }
}
