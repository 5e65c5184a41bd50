// Threat arrows at the screen edge, projectile rings, the lightning-front prompt, the caption
// rows and the radio subtitles.
#include <math.h>
#include <string.h>

#include "dunmorvale/hud/hud.h"
#include "dunmorvale/hud/screens.h"

namespace {

// One candidate arrow: x and y are its place on the screen, dx and dy the unit direction it points
// in, away from the centre.
struct Threat {
  f32 x, y, dx, dy;
  // Time left until the hit in seconds, so a smaller value is more pressing and sorts first.
  f32 urgency;
  f32 size;
  u32 notched;
};

// The camera's basis from its orientation (looking down local -Z).
void camera_basis(const Camera* cam, vec3* right, vec3* up, vec3* forward) {
  // The three vectors are the columns of the rotation matrix of a unit quaternion, with the third
  // negated: no rotation gives a forward of (0, 0, -1). A quaternion that isn't of unit length
  // would skew them.
  const f32 x = cam->rot[0], y = cam->rot[1], z = cam->rot[2], w = cam->rot[3];
  *right = vec3{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)};
  *up = vec3{2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)};
  *forward = vec3{-2 * (x * z + w * y), -2 * (y * z - w * x), -(1 - 2 * (x * x + y * y))};
}

}  // namespace

// Kept whole: one pass over the threats, each indicator drawn where it is found.
void threat_indicators(HudContext* c, const HudView* v) {
  if (v->screen != SCREEN_LIVE || v->boss_entrance > 0.0f || v->hold || !(v->hull > 0.0f) || !v->camera) return;
  const Camera* cam = v->camera;
  const vec3 eye = v->pilot + vec3{0, 5, 0};
  const vec3 cpos{cam->pos[0], cam->pos[1], cam->pos[2]};
  vec3 right, up, forward;
  camera_basis(cam, &right, &up, &forward);
  const f32 W = c->ref_width, H = c->ref_height, cx = W * 0.5f, cy = H * 0.5f;
  // Kept sorted by time left, soonest first. There is one place more than the three arrows drawn,
  // as a spare for when one is skipped.
  Threat held[4];
  u32 count = 0;
  auto consider = [&](vec3 p, f32 urgency, u32 notched) {
    // With the list full, a threat no sooner than the last one held can't get in, so the
    // projection is spared.
    if (count == 4 && !(urgency < held[3].urgency)) return;
    const vec3 rel = p - cpos;
    f32 dx, dy;
    if (dot(rel, forward) > 0.01f) {
      const f32 point[3] = {p.x, p.y, p.z};
      f32 uv[2];
      camera_world_to_screen(cam->view_proj, point, W, H, uv);
      // A threat already on screen gets no arrow.
      if (uv[0] >= 0 && uv[0] <= W && uv[1] >= 0 && uv[1] <= H) return;
      dx = uv[0] - cx;
      dy = uv[1] - cy;
    } else {
      dx = dot(rel, right);
      // Behind the camera there is no usable projection, so the arrow is built from the camera's
      // axes. Screen y grows downwards and the distance behind counts as down: 10 behind and 3 to
      // the right gives (3, 10), low and slightly right.
      dy = fmaxf(fmaxf(-dot(rel, forward), 0.01f), -dot(rel, up));
    }
    const f32 n = sqrtf(dx * dx + dy * dy);
    // Guards the division below against a direction of zero length.
    if (!(n > 0.0f)) return;
    dx /= n;
    dy /= n;
    // Both run from 0 to 1: 0.16 s left gives u = 0.5, and 24 units from the eye gives q = (24 -
    // 6) / 36 = 0.5. Sooner and nearer threats lose less of the size of 50.
    const f32 u = clamp01(urgency * 3.125f), q = clamp01((length(p - eye) - 6.0f) / 36.0f);
    const f32 size = 50.0f - 7.0f * hud_smooth(u) - 9.0f * hud_smooth(q);
    // Dividing by k stretches the unit direction to the edge of a box inset 46 units at the sides
    // and 128 at the top and bottom. On a 1920 by 1080 layout, straight right gives k = 1/914 and
    // x = 1874.
    const f32 k = fmaxf(fabsf(dx) / (cx - 46.0f), fabsf(dy) / (cy - 128.0f));
    const f32 x = cx + dx / k;
    const f32 h = clamp01((fabsf(dx / k) - (cx - 490.0f)) / 115.0f);
    // h grows towards the sides of the screen and narrows the vertical range there, from 195 .. H
    // - 128 to 217 .. H - 250.
    f32 y = clampf(cy + dy / k, 195.0f + 22.0f * hud_smooth(h), H - 128.0f - 122.0f * hud_smooth(h));
    // Near the middle the arrow stays above the caption rows, which begin at H - 165.
    if (v->captions_on && fabsf(dx / k) < 193.0f) y = fminf(y, H - 201.0f);
    const Threat t{x, y, dx, dy, urgency, size, notched};
    // Insertion from the back: later threats move down one place, and with a full list the last is
    // overwritten. Adding 0.3 to {0.2, 0.5} moves 0.5 to place 2 and stores 0.3 in place 1. Equal
    // times keep the order they were found in.
    u32 at = count < 4 ? count : 3u;
    while (at > 0 && held[at - 1].urgency > urgency) {
      if (at < 4) held[at] = held[at - 1];
      at--;
    }
    held[at] = t;
    if (count < 4) count++;
  };
  for (u32 i = 0; i < v->hunter_count; i++) {
    const HudHunter& h = v->hunters[i];
    // A windup longer than the limit is too far off to warn of; the Shrieker is announced earlier
    // than the rest.
    const f32 limit = h.kind == HUNTER_SHRIEKER ? 1.32f : 0.9f;
    if (!(h.health > 0.0f) || !(h.windup > 0.0f) || h.windup > limit) continue;
    const f32 reach = (h.kind == HUNTER_STALKER || h.kind == HUNTER_CHAMPION) ? 10.0f : 7.0f;
    if (length(h.position - v->pilot) >= reach) continue;
    // The Mire's extra time puts it behind threats about to land, and keeps its arrow amber, since
    // its total can't fall to the 0.32 s that turns one red.
    consider(h.aim_point, h.windup + (h.kind == HUNTER_MIRE ? 0.8333333f : 0.0f), h.kind <= HUNTER_STALKER);
  }
  if (v->boss_present && v->boss_windup > 0.0f && v->boss_windup <= 0.9f && v->boss_attack_kind != BOSS_ATTACK_STRIKES &&
      v->boss_attack_kind != BOSS_ATTACK_SPIKES && v->boss_danger)
    consider(v->boss_core, v->boss_windup, 0);
  for (u32 i = 0; i < v->projectile_count; i++) {
    const HudProjectile& p = v->projectiles[i];
    if (p.done || length(p.position - v->pilot) >= 7.0f) continue;
    // Signed 64-bit terms let an overdue projectile come out negative instead of wrapping to a
    // huge time. Launched at tick 600 with 90 ticks of flight, at tick 660 it has 30 ticks left.
    consider(p.impact, (f32)((i64)p.launch_tick + (i64)p.flight_ticks - (i64)v->tick) / kTicksPerSecond, 0);
  }
  // The boss's live weak points in view keep a marker 26 units above them clear of arrows.
  f32 marks[3][2];
  u32 mark_count = 0;
  if (v->boss_present) {
    for (u32 n = 0; n < 3; n++) {
      const vec3 p = v->boss_weak_point[n];
      // The point has to be ahead of the pilot as well as the camera, and still have hit points.
      if (!(v->boss_weak_hp[n] > 0.0f) || !(dot(p - cpos, forward) > 0.0f) || !(dot(p - v->pilot, v->pilot_forward) > 0.0f)) continue;
      const f32 point[3] = {p.x, p.y, p.z};
      f32 uv[2];
      camera_world_to_screen(cam->view_proj, point, W, H, uv);
      if (!(uv[1] > 135.0f && uv[1] <= H - 112.0f && uv[0] >= 22.0f && uv[0] <= W - 22.0f)) continue;
      marks[mark_count][0] = uv[0];
      marks[mark_count][1] = uv[1] - 26.0f;
      mark_count++;
    }
  }
  f32 drawn[3][4];
  u32 drawn_count = 0;
  for (u32 i = 0; i < count && drawn_count < 3; i++) {
    Threat t = held[i];
    for (u32 m = 0; m < mark_count; m++) {
      const f32 mx = t.x - marks[m][0], my = t.y - marks[m][1];
      if (mx * mx + my * my < 48.0f * 48.0f) {
        // Moves the arrow 64 units back along its direction, towards the centre. Later markers are
        // then tested against the moved place.
        t.x -= 64.0f * t.dx;
        t.y -= 64.0f * t.dy;
      }
    }
    bool skip = false;
    for (u32 j = 0; j < drawn_count; j++) {
      const f32 ddx = t.x - drawn[j][0], ddy = t.y - drawn[j][1];
      // An arrow within 68 units of one already drawn, or within about 12 degrees of its
      // direction, would repeat it. As the list runs soonest first, the more pressing of the two
      // is kept.
      if (ddx * ddx + ddy * ddy < 68.0f * 68.0f || t.dx * drawn[j][2] + t.dy * drawn[j][3] > 0.977f) skip = true;
    }
    if (skip) continue;
    HudColor col = kHudAmber;
    if (t.urgency <= 0.32f) {
      col = kHudRed;
      const f32 back = (t.notched ? 0.34f : 0.45f) * t.size;
      // The pale echo sits nearer the centre and is drawn first, so the red arrow lies over it.
      hud_threat_arrow(c, t.x - t.dx * back, t.y - t.dy * back, t.dx, t.dy, 0.78f * t.size, 1, kHudText);
    }
    hud_threat_arrow(c, t.x, t.y, t.dx, t.dy, t.size, t.notched, col);
    drawn[drawn_count][0] = t.x;
    drawn[drawn_count][1] = t.y;
    drawn[drawn_count][2] = t.dx;
    drawn[drawn_count][3] = t.dy;
    drawn_count++;
  }
}

// Marks where nearby projectiles will land. It uses the same 7-unit range as the arrows but needs
// an impact point on screen, so the two complement each other.
void projectile_rings(HudContext* c, const HudView* v) {
  if (!v->camera) return;
  const Camera* cam = v->camera;
  vec3 right, up, forward;
  camera_basis(cam, &right, &up, &forward);
  const vec3 cpos{cam->pos[0], cam->pos[1], cam->pos[2]};
  for (u32 i = 0; i < v->projectile_count; i++) {
    const HudProjectile& p = v->projectiles[i];
    if (p.done || length(p.position - v->pilot) >= 7.0f) continue;
    if (dot(p.impact - cpos, forward) < 1.0f) continue;
    const f32 point[3] = {p.impact.x, p.impact.y, p.impact.z};
    f32 uv[2];
    camera_world_to_screen(cam->view_proj, point, c->ref_width, c->ref_height, uv);
    if (!(uv[0] >= 32.0f && uv[0] <= c->ref_width - 32.0f && uv[1] >= 124.0f && uv[1] <= c->ref_height - 100.0f)) continue;
    const f32 t = (f32)((i64)p.launch_tick + (i64)p.flight_ticks - (i64)v->tick);
    const f32 s = t / kTicksPerSecond;
    HudColor col = kHudAmber;
    if (s <= 0.16f) {
      col = kHudRed;
    } else if (s <= 0.51f) {
      // Cyan marks an impact that can be answered: between 0.16 and 0.51 s away, ahead of the
      // pilot, with the piston and vent timers run out and no redline.
      const bool piston = v->piston_timer <= 0.0f && v->vent_timer <= 0.0f && !v->redline;
      if (piston && dot(p.impact - v->pilot, v->pilot_forward) > 0.0f) col = kHudCyan;
    }
    // The ring closes in as the impact nears and stops at a radius of 18 with 30 ticks left; at
    // 49.2 ticks the ratio is 1 and the radius 32.
    const f32 radius = 18.0f + 14.0f * hud_smooth((t - 30.0f) / 19.2f);
    for (u32 k = 0; k < 4; k++) {
      const f32 a = (45.0f + 90.0f * (f32)k) * 0.017453292f;
      // The wider dark stroke goes first and forms an outline under the coloured one.
      hud_stroke(c, uv[0], uv[1], radius, a, 12, 5, 90, kHudDeepPanel);
      hud_stroke(c, uv[0], uv[1], radius, a, 10, 2.5f, 90, col);
    }
  }
}

// Tells whether a slash already made will meet the bolt: it must come 3 to 19 ticks before the
// strike, with the pilot now within 15 units of the centre. For a strike at tick 1000, a slash at
// 990 counts and one at 998 is too late.
bool front_strike_check(const HudView* v) {
  if (!v->front_active || !v->front_strike_tick || !v->slash_tick) return false;
  const i64 d = (i64)v->front_strike_tick - (i64)v->slash_tick;
  if (d < 3 || d > 19) return false;
  const f32 dx = v->pilot.x - v->front_cx, dz = v->pilot.z - v->front_cz;
  return dx * dx + dz * dz <= 225.0f;
}

void front_prompt(HudContext* c, const HudView* v) {
  if (v->stage != BOSS_STORM_FRONT || v->screen != SCREEN_LIVE || !v->front_strike_tick) return;
  const f32 cx = c->ref_width * 0.5f;
  const f32 y = (v->boss_entrance > 0.0f || fabsf(v->pilot.x) > 226.0f || fabsf(v->pilot.z) > 226.0f) ? 142.0f : 108.0f;
  if (v->tick >= v->front_strike_tick) {
    // The unsigned difference can't wrap, as the tick has reached the strike by now.
    if (v->front_returned && v->tick - v->front_strike_tick <= 65u && !v->minimal) {
      hud_rect(c, cx - 193, y, 386, 34, kHudDeepPanel);
      hud_rect(c, cx - 193, y, 4, 34, kHudCyan);
      hud_label(c, cx - 175, y + 6, 17, kHudCyan, "BOLT RETURNED    /    HEAT CLEARED    +32 EN");
    }
    return;
  }
  if (!v->front_active) return;
  const i64 d = (i64)v->front_strike_tick - (i64)v->tick;
  const f32 dx = v->pilot.x - v->front_cx, dz = v->pilot.z - v->front_cz;
  const bool inside = dx * dx + dz * dz <= 225.0f;
  const bool exposed = inside && v->front_exposed;
  const bool set = exposed && front_strike_check(v);
  const bool window = d >= 3 && d <= 19;
  // The piston timer matters just inside the counter window, and a single remaining tick is let
  // pass.
  const bool busy = v->redline || v->vent_timer > 0.0f || (window && v->piston_timer > kTickSeconds);
  const bool now = exposed && window && !busy && !set;
  const HudColor accent = (now || !exposed || set) ? kHudCyan : (d > 33 ? kHudAmber : kHudRed);
  const char* title;
  const char* line;
  // The order sets which message wins: being out of reach first, then a counter already made, then
  // being unable to counter, and the cue to slash after those.
  if (!exposed) {
    title = "LIGHTNING    /    CLEAR";
    line = inside ? "STAY UNDER COVER" : "STAY OUTSIDE THE CIRCLE";
  } else if (set) {
    title = "COUNTER SET";
    line = "HOLD POSITION";
  } else if (busy || d < 3) {
    title = d < 34 ? "LIGHTNING    /    LOCKED" : "LIGHTNING";
    line = "LEAVE THE CIRCLE";
  } else if (now) {
    title = "COUNTER NOW";
    line = hud_fmt("[%]   SLASH TO RETURN THE BOLT", v->key_slash);
  } else {
    title = d < 34 ? "LIGHTNING    /    LOCKED" : "LIGHTNING";
    line = hud_fmt("LEAVE CIRCLE   OR   [%] SLASH ON CUE", v->key_slash);
  }
  hud_rect(c, cx - 208, y, 416, 62, kHudDeepPanel);
  hud_rect(c, cx - 208, y, 4, 62, accent);
  hud_stroke(c, cx - 184, y + 13, 0, 0, 12, 3, -54, accent);
  hud_rect(c, cx - 188, y + 16, 10, 3, accent);
  hud_stroke(c, cx - 183, y + 22, 0, 0, 12, 3, -54, accent);
  hud_label(c, cx - 167, y + 4, 19, accent, title);
  // Hundredths of a second rounded up, in units where 60 make one: 45 ticks give 4559, read as 0,
  // 7 and 5, so 0.75 s; a single tick shows 0.02.
  const i64 cc = d * 100 + 59;
  hud_label(c, cx + 132, y + 4, 19, accent, hud_fmt("%.%% s", cc / 6000, (cc / 600) % 10, (cc / 60) % 10));
  hud_label(c, cx - 190, y + 26, 17, kHudText, line);
  hud_rect(c, cx - 190, y + 51, 380, 4, HudColor{79, 103, 127, 188});
  // The 380 units span 144 ticks, so the bar is half full with 72 left and full at the strike.
  hud_rect(c, cx - 190, y + 51, 380.0f - 2.6388888f * (f32)d, 4, accent);
  if (exposed && (!busy || set)) {
    // The counter window on the bar: 19 ticks before the strike falls at cx + 139.86, and the
    // width is 16 ticks. These numbers have to change along with the 3 and 19 in
    // front_strike_check.
    hud_rect(c, cx + 139.86111f, y + 51, 42.222214f, 4, kHudCyan);
    hud_rect(c, cx + 138.86111f, y + 48, 2, 10, kHudCyan);
    hud_rect(c, cx + 181.08333f, y + 48, 2, 10, kHudCyan);
  }
  // A 4-unit cursor centred on the end of the fill.
  hud_rect(c, cx + 190.0f - 2.6388888f * (f32)d - 2.0f, y + 47, 4, 12, kHudText);
}

void caption_rows(HudContext* c, const HudView* v) {
  if (!v->captions_on) return;
  const f32 cx = c->ref_width * 0.5f, H = c->ref_height;
  for (u32 i = 0; i < 2 && i < v->caption_count; i++) {
    const HudCaption& cap = v->captions[i];
    if (!cap.text) continue;  // keeps its row
    const HudColor col = cap.urgency < 4 ? kHudText : kHudAmber;
    const f32 row = 30.0f * (f32)i;
    hud_rect(c, cx - 159, H - 165 + row, 318, 28, kHudPanel);
    hud_rect(c, cx - 159, H - 165 + row, 3, 28, col);
    hud_label(c, cx - 144, H - 162 + row, 17, col, cap.text);
  }
}

void radio_subtitles(HudContext* c, const HudView* v) {
  if (!v->radio_on) return;
  const f32 t = v->radio_elapsed;
  const f32 e_in = hud_smooth(t / 0.13f);
  // The subtitle stays for at least 2.2 s, however short the clip.
  const f32 span = fmaxf(v->radio_duration + 0.32f, 2.2f);
  // Fades over the last 0.32 s of the span: a 1 s clip has a span of 2.2 and starts to fade at
  // 1.88, a 4 s clip at 4.0.
  const f32 e_out = hud_smooth((t - (span - 0.32f)) * 3.125f);
  const f32 e = (1.0f - e_out) * e_in;
  static const HudColor kSpeaker[3] = {{60, 226, 241, 255}, {255, 179, 95, 255}, {193, 175, 255, 255}};
  static const char* const kNames[3] = {"HAYES", "RIN", "MIRA"};
  // A speaker outside the table is shown as the first one, which keeps the reads of the names and
  // colours in range.
  const u32 who = v->radio_speaker >= 0 && v->radio_speaker < 3 ? (u32)v->radio_speaker : 0u;
  const HudColor col = hud_alpha(kSpeaker[who], 255.0f * e);
  // Slides in from 9 units to the left as the opacity rises, and back out as it falls.
  const f32 x = 35.0f - 9.0f * (1.0f - e);
  // A null or empty second line gives the shorter box.
  const bool two = v->radio_second && v->radio_second[0];
  hud_rect(c, x, 70, 304, two ? 57.0f : 45.0f, HudColor{4, 12, 22, 148.0f * e});
  hud_rect(c, x, 70, 2, 44, col);
  crew_portrait(v->sheets, c, who, x + 5, 72, 41, e);
  hud_label(c, x + 54, 71, 12, col, kNames[who]);
  const HudColor light{222, 236, 244, 255.0f * e};
  hud_label(c, x + 54, 86, 15, light, v->radio_first ? v->radio_first : "");
  if (two) hud_label(c, x + 54, 104, 15, light, v->radio_second);
}
