// The Hollow Regent's callouts, the hive's chamber panel, the champion markers, the Stillwater
// lesson panel and the test of whether a point lies inside the boss attack being prepared.
#include <math.h>

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/bosses/empress.h"
#include "dunmorvale/hud/hud.h"
#include "dunmorvale/combat/combat.h"

// Degrees to radians: 45 * kDeg is about 0.785.
static const f32 kDeg = 0.017453292f;

void regent_callouts(HudContext* c, const HudView* v) {
  const f32 cx = c->ref_width * 0.5f;
  hud_rect(c, cx - 230, 22, 460, 63, kHudPanel);
  const u32 phase = v->boss_phase;
  hud_label(c, cx - 220, 25, 18, kHudText,
            phase == 0   ? "WARDENS    /    SWIFT + HEAVY"
            : phase == 1 ? "HOLLOW REGENT    /    I"
                         : "HOLLOW REGENT    /    II    +    ECHO");
  // In phase 0 each kill takes half the bar, so one warden down shows 0.5 and two show 0. Later
  // phases show the hull out of 8800, so 4400 is half.
  hud_bar(c, cx - 220, 49, 440, phase == 0 ? 1.0f - 0.5f * (f32)v->kills : v->boss_hull / 8800.0f, kHudRed);
  const u32 kind = v->regent_attack_kind, state = v->regent_attack_state;
  const char* callout = nullptr;
  // The first callout found wins, since each later step runs only while callout is still null. A
  // broken guard therefore hides any attack warning.
  if (v->regent_guard_broken > 0.0f) callout = "GUARD BROKEN    /    STRIKE";
  // These three attacks keep their warning through states 1 and 2. The four below warn in state 1
  // alone and fall back to the general advice in state 2.
  if (!callout && (state == 1 || state == 2)) {
    if (kind == REGENT_ACID) callout = "ACID    /    DASH CLEAR OF THE POOL";
    if (kind == REGENT_LANCE) callout = "LANCE    /    BREAK THE LINE";
    if (kind == REGENT_RUPTURE) callout = "RUPTURE    /    LIFT OR DASH OUT";
  }
  if (!callout && state == 1) {
    if (kind == REGENT_ECHO) callout = "ECHO    /    LEAVE BOTH MARKS";
    if (kind == REGENT_SKYFALL) callout = "SKYFALL    /    LEAVE THE MARK";
    if (kind == REGENT_THRUST) callout = "THRUST    /    STEP ASIDE";
    if (kind == REGENT_SWEEP) callout = "SWEEP    /    LIFT OR DEFLECT";
  }
  if (!callout && state == 3) callout = v->regent_follow_up ? "COMBO    /    WATCH THE FOLLOW-UP" : "OPEN    /    COUNTER";
  if (!callout) callout = v->sword_drawn ? "CUT INTO THE SWING TO DEFLECT" : "DODGE THE BLADE    /    FIRE AS IT RECOVERS";
  hud_label(c, cx - 220, 60, 15, kHudAmber, callout);
  if (state == 1) {
    const f32 progress = v->regent_progress;
    const f32 length = v->regent_windup > 0.0f ? v->regent_windup : 0.0f;
    // A length of zero or less is skipped, which keeps the division valid. With a length of 1.0, a
    // progress of 0.5 draws 220 of the 440 units.
    if (length > 0.0f) hud_rect(c, cx - 220, 82, progress * 440.0f / length, 3, progress < 0.32f ? kHudCyan : kHudAmber);
    const vec3 d = v->regent_position - v->pilot;
    // The kind test relies on the enum order up to REGENT_ECHO. The range is compared squared, 441
    // for 21 units, so no square root is needed.
    if (v->sword_drawn && kind <= REGENT_ECHO && progress < 0.32f && dot(d, d) <= 21.0f * 21.0f)
      hud_label(c, cx + 98, 60, 15, kHudCyan, hud_fmt("%  CUT", v->key_slash));
  }
}

void chamber_panel(HudContext* c, const HudView* v, bool champion_locked) {
  // The panel appears for brood states 4 and 5, an open chamber or a fresh break; anything else
  // draws nothing.
  if (v->brood_state != 4 && v->brood_state != 5 && !(v->chamber_open > 0.0f) && !(v->carapace_broken > 0.0f)) return;
  const bool open = v->chamber_open > 0.0f;
  // An open chamber counts as the brood case even in state 4. Tracking is then false, as it asks
  // for state 5 there.
  const bool brood = open || v->brood_state == 5;
  const bool broken = v->carapace_broken > 0.0f;
  const bool tracking = brood ? v->brood_state == 5 : v->brood_state == 4;
  const HudColor colour = broken ? kHudCyan : open ? kHudRed : kHudAmber;
  hud_rect(c, 32, 140, 278, 76, kHudPanel);
  hud_rect(c, 32, 140, 3, 76, colour);
  // Title, line and fill all test broken first, then the chamber or brood, so the three describe
  // the same situation. Keep their order in step when adding a case.
  const char* title = broken            ? (v->hatch_code == 0x80000u ? "HATCH INTERRUPTED" : "CARAPACE BROKEN")
                      : brood           ? "BROOD MOTHER"
                      : champion_locked ? "CHAMPION   /   ARMOR"
                                        : "CARAPACE GUARD";
  hud_label(c, 50, 147, 17, colour, title);
  const char* line = broken ? "EXPOSED   /   BONUS DAMAGE"
                     : open ? "HIT THE OPEN CHAMBER"
                     : brood ? "STOP THE NEXT BROOD"
                     : v->plates ? "BREAK THE PLATES OR FLANK"
                                 : "ARMOR BYPASSED";
  hud_label(c, 50, 170, 16, kHudText, line);
  // The bar changes meaning with the case: a break with 0.6 left shows 0.5, and a chamber with 0.6
  // left shows 0.75. A locked champion shows armour removed, while plates show armour remaining.
  const f32 fill = broken            ? v->carapace_broken / 1.2f
                   : open            ? 1.0f - v->chamber_open / 2.4f
                   : brood           ? v->brood_progress
                   : champion_locked ? 1.0f - v->armour_fraction
                   : v->plates       ? v->armour_fraction
                                     : v->brood_progress;
  hud_bar(c, 50, 199, 242, fill, colour);
  // The thin line is a plain rectangle, so the progress is clamped here to stay within the bar's
  // 242 units; 0.5 draws 121.
  if (tracking && !broken && (v->plates || open)) hud_rect(c, 50, 208, clamp01(v->brood_progress) * 242.0f, 2, kHudText);
}

// Draws the last break's burst and a mark for each living champion, and returns whether one of
// them holds the lock.
bool champion_markers(HudContext* c, const HudView* v, f32 flash) {
  if (!v->champion_feature) return false;
  const f32 W = c->ref_width, H = c->ref_height, cx = W * 0.5f, cy = H * 0.5f;
  // The armour-break burst.
  if (v->champion_break_tick && v->tick >= v->champion_break_tick && v->tick - v->champion_break_tick < 42u) {
    const f32 a = (f32)(v->tick - v->champion_break_tick);
    f32 p[2] = {cx, cy};
    // A break point that does not project is shown at the centre of the HUD instead.
    if (!hud_project_point(c, v->camera, v->champion_break_point, p)) {
      p[0] = cx;
      p[1] = cy;
    }
    // The rays fade linearly and the label by the square of the age, 1764 being 42 squared. At 21
    // ticks the rays are at half of flash and the label at 0.75.
    const HudColor ray = hud_alpha(kHudAmber, 255.0f * clamp01((1.0f - a / 42.0f) * flash));
    for (u32 i = 0; i < 8; i++) hud_stroke(c, p[0], p[1], 32.0f + 1.4761904f * a, 45.0f * (f32)i * kDeg, 19, 3, 0, ray);
    hud_label(c, fminf(W - 172, fmaxf(12, p[0] - 80)), p[1] - 49, 16, hud_alpha(kHudText, 255.0f * clamp01(1.0f - a * a / 1764.0f)),
              "CHAMPION   /   BREAK");
  }
  bool any_locked = false;
  // The view direction is flattened to the ground plane. Looking straight up or down can leave no
  // length, so a fixed heading replaces the division by zero.
  vec3 flat{v->camera_forward.x, 0, v->camera_forward.z};
  const f32 n = length(flat);
  flat = n > 0.0f ? flat * (1.0f / n) : vec3{0, 0, -1};
  const vec3 right{-flat.z, 0, flat.x};
  for (u32 i = 0; i < v->champion_count; i++) {
    const HudChampion& k = v->champions[i];
    if (!k.alive || !(k.health > 0.0f)) continue;
    const vec3 to_lock = v->lock_point - k.marker;
    // The lock carries a point, not a champion's index, so a champion counts as locked when that
    // point lies within one unit of its marker.
    const bool locked = v->lock_state == 4 && dot(to_lock, to_lock) <= 1.0f;
    any_locked = any_locked || locked;
    f32 p[2];
    if (hud_project_point(c, v->camera, k.marker, p)) {
      hud_stroke(c, p[0], p[1] - 45, 0, 0, 14, 3, 45, kHudAmber);
      hud_stroke(c, p[0] + 9, p[1] - 45, 0, 0, 14, 3, -45, kHudAmber);
      if (locked) {
        hud_rect(c, p[0] - 34, p[1] - 57, 78, 5, kHudDeepPanel);
        // 180 armour damage empties the bar; 90 leaves 38 of its 76 units.
        hud_rect(c, p[0] - 33, p[1] - 56, clamp01(1.0f - k.armour_damage / 180.0f) * 76.0f, 3, kHudAmber);
      }
      continue;
    }
    // Off the HUD: an arrowhead on the ellipse around the centre, pointing at the champion.
    const vec3 d = k.marker - v->camera_pos;
    // The forward part is negated because HUD y grows downwards. A champion to the right gives
    // angle 0 and the right edge of the ellipse, while one behind gives a quarter turn and the
    // bottom.
    const f32 theta = atan2f(-dot(d, flat), dot(d, right));
    const f32 x = cx + 0.42f * W * cosf(theta), y = cy + 0.28f * H * sinf(theta);
    hud_stroke(c, x, y, -7, theta - 0.56f, 18, 4, -5, kHudAmber);
    hud_stroke(c, x, y, -7, theta + 0.56f, 18, 4, 5, kHudAmber);
    hud_label(c, x - 36, y + 13, 13, kHudAmber, "CHAMPION");
  }
  return any_locked;
}

void stillwater_prompt(HudContext* c, const HudView* v) {
  const u32 tick = v->tick;
  // True for span ticks from a recorded tick. Zero means never recorded, and a tick still ahead is
  // refused before the subtraction can wrap.
  auto fresh = [tick](u32 at, u32 span) { return at != 0 && tick >= at && tick - at < span; };
  // r is the answer window: 0 none, 1 after a redirect, 2 after a guard break.
  u32 r = 0;
  if (v->stage == BOSS_REGENT && v->sword_drawn) {
    // A guard break wins over a redirect for 108 ticks. The redirect's window closes after 60
    // ticks, or sooner once guard_tick has caught up with it.
    if (fresh(v->guard_broken_tick, 108))
      r = 2;
    else if (fresh(v->redirect_tick, 60) && v->redirect_tick > v->guard_tick)
      r = 1;
  }
  const bool learned = v->learned_tick != 0 && tick >= v->learned_tick && tick - v->learned_tick <= 119u;
  const bool fall = fresh(v->fall_tick, 54) && v->fall_tick >= v->guard_tick && v->fall_state == 2;
  const bool swinging = v->duel_state == 1 || v->duel_state == 2;
  const bool acid = v->duel_kind == REGENT_ACID && swinging;
  // This takes in every kind from REGENT_LANCE upwards, so it depends on the enum order.
  const bool beam = v->duel_kind >= REGENT_LANCE && swinging;
  const vec3 d = v->duel_position - v->pilot;
  // The reach is 15 units in phase 0 and 20 after it; a wind-up from farther away counts as a long
  // strike.
  const f32 reach = v->boss_phase ? 20.0f : 15.0f;
  const bool far = v->duel_state == 1 && dot(d, d) > reach * reach;
  const bool long_strike = acid || beam || far;
  // The cut cue needs a wind-up within reach with at most 0.31 left on its timer.
  const bool cue = v->duel_state == 1 && !long_strike && v->swing_timer <= 0.31f;
  const bool queued = r != 0 && v->queued_cut > 0.0f;
  // Titles are in falling priority. With no event to show, the word LESSON goes once bits 26 and
  // 27 of upgrade_bits are both set.
  const char* title = fall                                ? "STILLWATER   /   FALL"
                      : learned                           ? "STILLWATER   /   LEARNED"
                      : r == 1                            ? "STILLWATER   /   REDIRECT"
                      : r == 2                            ? "GUARD BROKEN"
                      : ((v->upgrade_bits >> 26) & 3u) == 3 ? "STILLWATER"
                                                            : "STILLWATER   /   LESSON";
  const char* instruction;
  const char* key;
  // Beam and acid come before the sword and heat checks, so the dash advice shows whether or not
  // the blade is drawn.
  if (beam) {
    instruction = v->duel_kind == REGENT_RUPTURE ? "Lift or dash out" : "Dash across the beam";
    key = v->key_dash;
  } else if (acid) {
    instruction = "Dash out of the acid";
    key = v->key_dash;
  } else if (!v->sword_drawn) {
    instruction = "Draw Arc Sword";
    key = v->key_draw;
  } else if (v->redline) {
    instruction = "Vent heat";
    key = v->key_vent;
  } else {
    key = v->key_slash;
    instruction = r == 1                 ? "Cut again to counter"
                  : r == 2               ? "Cut to finish"
                  : long_strike          ? "Dodge the long strike"
                  : v->boss_exposed > 0  ? "Strike the open guard"
                  : cue                  ? "Cut now to redirect"
                                         : "Cut as the enemy swings";
    // An open answer window keeps the slash key, matching the instruction chosen above; otherwise
    // a long strike asks for the dash.
    if (long_strike && r == 0) key = v->key_dash;
  }
  f32 fraction = 0.0f;
  // The bar drains as the window or wind-up runs out. The guard-break factor is 1/108, so 54 ticks
  // leave half, and the 0.01 floor keeps a zero swing duration from dividing by zero.
  if (r == 1)
    fraction = 1.0f - (f32)(tick - v->redirect_tick) / kTicksPerSecond;
  else if (r == 2)
    fraction = 1.0f - (f32)(tick - v->guard_broken_tick) * 0.009259259f;
  else if (v->duel_state == 1)
    fraction = 1.0f - v->swing_timer / fmaxf(v->swing_duration, 0.01f);
  const f32 y = c->ref_height - (v->stage_field == 1 ? 244.0f : 210.0f);
  const HudColor colour = (r != 0 || cue) ? kHudAmber : kHudCyan;
  hud_rect(c, 31, y, 316, 61, kHudPanel);
  hud_label(c, 38, y + 4, 15, colour, title);
  // A queued cut implies r is 1 or 2, so the second text can only mean the guard-break finish. A
  // null key is shown as two dashes.
  const char* line = queued ? (r == 1 ? "Return cut queued" : "Finishing cut queued")
                            : hud_fmt("[%]  %", key ? key : "--", instruction);
  hud_label(c, 38, y + 25, 17, kHudText, line);
  hud_bar(c, 38, y + 52, 299, fraction, colour);
}

