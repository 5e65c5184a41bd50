// The combat cues around the aim point (reticle, weapon bars, heat, boundary) and the combat
// feedback: the style meter, the hit and kill marker and the damage arc.
#include <math.h>

#include "dunmorvale/hud/hud.h"

// Draws one frame's cues straight from the HudView, with no state of its own kept between frames.
// combat_cues runs the parts in a fixed order. The reticle pass first decides where the aim mark
// (d, f) sits, and the hit marker, weapon arcs and heat panel are then placed around that point,
// while the blade prompts and the damage arc stay tied to the window centre. Effects are timed by
// subtracting a start tick from the current tick. Those ticks are unsigned, so the order of the
// two is tested before subtracting.
static const f32 kDeg = 0.017453292f;

namespace hud_cue_parts {

// The recovery cache's marker and the rack sync line.
void cache_and_rack(HudContext* c, const HudView* v) {
  const f32 W = c->ref_width, H = c->ref_height;
  const f32 cx = W * 0.5f, cy = H * 0.5f;
  const u32 tick = v->tick;
  // 1. Recovery cache marker.
  if (!v->minimal && v->cache_tick && v->tick > v->cache_tick + 16u) {
    const vec3 p = v->cache_pos + vec3{0, 4, 0};
    // A point beside or behind the camera would project to a meaningless place, so the depth along
    // the view is tested before the projection.
    if (v->camera && dot(p - v->camera_pos, v->camera_forward) > 1.0f) {
      const f32 point[3] = {p.x, p.y, p.z};
      f32 uv[2];
      camera_world_to_screen(v->camera->view_proj, point, W, H, uv);
      const f32 u = uv[0], vv = uv[1];
      // Besides the outer margins, this leaves out a box of 72 by 64 units either side of the
      // centre, so the marker does not cover the aim point when the pilot looks straight at the
      // cache.
      if (u > 57.0f && u < W - 57.0f && vv > 163.0f && vv < H - 148.0f && (fabsf(u - cx) > 72.0f || fabsf(vv - cy) > 64.0f)) {
        const u32 age = v->tick - v->cache_tick;
        const HudColor col = (f32)age / 1080.0f > 0.8f ? kHudAmber : kHudCyan;
        hud_rect(c, u - 39, vv - 23, 78, 23, kHudPanel);
        // The line shrinks from 78 units to 0 over 1080 ticks: at age 540 it is 39 wide. The
        // colour turns amber past 80 percent of that time, from age 865.
        hud_rect(c, u - 39, vv, 78.0f - (f32)age * 0.07222222f, 2, col);
        hud_label(c, u - 32, vv - 21, 15, col, hud_fmt("+ % m", (i32)length(v->cache_pos - v->pilot)));
      }
    }
  }
  // 2. Rack sync.
  if (!v->minimal && v->rack_tick && tick >= v->rack_tick && tick - v->rack_tick < 74u) {
    // The row moves up 25 units for the KIT_PHANTOM gun and another 36 with a ward. At a height of
    // 720 that gives y = 492 with neither and 431 with both.
    const f32 y = (v->gun_kind == KIT_PHANTOM ? H - 253 : H - 228) - (v->ward_level > 0 ? 36.0f : 0.0f);
    const char* source = v->rack_argos ? "ARGOS" : "RACK SYNC";
    hud_rect(c, 32, y, 304, 30, kHudPanel);
    const char* line = v->rack_hull && v->rack_boost ? hud_fmt("%   +% HP   +% BOOST", source, v->rack_hull, v->rack_boost)
                       : v->rack_hull                ? hud_fmt("%   /   +% HP", source, v->rack_hull)
                       : v->rack_boost               ? hud_fmt("%   /   +% BOOST", source, v->rack_boost)
                                                     : "ARGOS   /   RACK SYNC";
    hud_label(c, 46, y + 6, 15, kHudCyan, line);
  }
}

// The reticle on the lock or aim target, the aim mark and the crosshair; returns where the aim
// mark sits in (d, f).
void reticle(HudContext* c, const HudView* v, f32* d_out, f32* f_out) {
  const f32 W = c->ref_width, H = c->ref_height;
  const f32 cx = W * 0.5f, cy = H * 0.5f;
  // 3. Reticle.
  const vec3* target =
      v->lock_active ? &v->lock_point : (v->aim_valid && !(v->sword_drawn && v->stroke_a > 0.0f) ? &v->aim_point : nullptr);
  f32 d = cx, f = cy;
  bool follows = false;
  if (target) {
    f32 uv[2];
    if (hud_project_point(c, v->camera, *target, uv)) {
      const HudColor col = v->lock_active ? kHudCyan : kHudAmber;
      // Under focus with a gun, and once look_timer has run out, the aim mark moves onto the
      // projected target. With a lock, the brackets are drawn on the target but the mark stays
      // where it was.
      if (!v->lock_active && v->focus && !v->sword_drawn && v->look_timer <= 0.0f) {
        follows = true;
        d = uv[0];
        f = uv[1];
      }
      const f32 u = uv[0], vv = uv[1];
      if (v->lock_active && !v->minimal && vv > 108.0f && vv < H - 112.0f && u > 90.0f && u < W - 90.0f) {
        hud_rect(c, u - 59, vv - 56, 118, 24, kHudPanel);
        // The cast truncates, so the 0.5 rounds to the nearest metre and the other 10 is a fixed
        // addition: a lunge_distance of 7.6 shows as 18.
        hud_label(c, u - 47, vv - 53, 14, kHudCyan, hud_fmt("LUNGE    % m", (i32)(v->lunge_distance + 10.5f)));
      }
      // Four corner brackets, each a vertical and a horizontal bar meeting at the outer corner.
      // For sx = sy = 1 both bars end at (u + 22, vv + 22).
      for (i32 sx = -1; sx <= 1; sx += 2)
        for (i32 sy = -1; sy <= 1; sy += 2) {
          hud_rect(c, u + 21.0f * (f32)sx - 1, vv + 16.0f * (f32)sy - 5, 2, 11, col);
          hud_rect(c, u + 16.0f * (f32)sx - 5, vv + 21.0f * (f32)sy - 1, 11, 2, col);
        }
    }
  }
  // 3.3 The aim mark leaves the centre while an aim offset, a volley or a drone deploy moves it.
  if (!follows && (v->aim_offset[0] > 0.0f || v->stroke_b > 0.0f || hud_smooth(v->volley_blend) != 0.0f ||
                   v->drone_envelope != 0.0f || v->aim_offset[1] > 0.001f) && v->camera) {
    const vec3 ahead = v->camera_pos + v->camera_forward * 100.0f;
    const f32 point[3] = {ahead.x, ahead.y, ahead.z};
    f32 uv[2];
    camera_world_to_screen(v->camera->view_proj, point, W, H, uv);
    d = uv[0];
    f = uv[1];
  }
  // 3.4 Crosshair.
  if (!v->lock_active && !(v->engage_timer > 0.0f) && v->stroke_a < 0.45f && v->stroke_b < 0.45f && (v->aim_held || v->focus)) {
    // While the mark follows the target, the brackets already frame it, so the four arms are left
    // out and just the centre dot is drawn.
    if (!follows)
      for (i32 i = -1; i <= 1; i += 2) {
        hud_rect(c, d + 15.0f * (f32)i - 5, f - 1, 10, 2, kHudText);
        hud_rect(c, d - 1, f + 15.0f * (f32)i - 5, 2, 10, kHudText);
      }
    hud_rect(c, d - 2, f - 2, 4, 4, kHudCyan);
  }
  *d_out = d;
  *f_out = f;
}

// The weapon arcs around the aim mark, the guard, AIM ON, overheat and venting, and the pincer or
// boundary warning.
void weapons_and_heat(HudContext* c, const HudView* v, f32 d, f32 f) {
  const f32 H = c->ref_height;
  const f32 cx = c->ref_width * 0.5f;
  // 5. Weapon arcs around the aim mark: the Sunbreak's two brackets, or the heavy guns' bar.
  if (!v->sword_drawn && v->sunbreak_fitted && v->stroke_a < 0.45f) {
    const f32 R = (v->focus ? 49.0f : 69.0f) + 44.0f * v->sunbreak_spread;
    const HudColor col = v->sunbreak_cooldown > 0.0f ? kHudAmber : kHudText;
    for (i32 side = -1; side <= 1; side += 2)
      for (u32 j = 0; j < 7; j++) {
        // Seven dots from -0.54 to 0.54 radians. side mirrors them to the left and right, and the
        // factor 0.74 flattens the circle vertically.
        const f32 a = ((f32)j - 3.0f) * 0.18f;
        hud_rect(c, d + cosf(a) * (f32)side * R, f + sinf(a) * R * 0.74f, 2, 4, col);
      }
    if (v->sunbreak_cooldown > 0.0f)
      hud_bar(c, d - 34, f + 28, 68, 1.0f - (1.1627907f + 0.0872093f * (f32)v->sunbreak_level) * v->sunbreak_cooldown, kHudAmber);
  } else if (!v->sword_drawn && !v->sunbreak_fitted && (v->gun_kind == KIT_RONIN || v->gun_kind == KIT_BEAM_RIFLE)) {
    if (v->gun_charge > 0.0f)
      hud_bar(c, d - 33, f + 27, 66, v->gun_charge * 3.3333333f, kHudCyan);
    else if (v->fire_interval > 0.0f)
      hud_bar(c, d - 33, f + 27, 66, 1.0f - v->gun_cooldown / v->fire_interval, kHudText);
  }
  // 6. Guard of the SIEGE ARMOR.
  if (v->gun_kind == KIT_PHANTOM) {
    hud_bar(c, 38, H - 161, 110, 1.0f - v->guard_timer / 12.0f, kHudCyan);
    hud_label(c, 160, H - 169, 13, kHudText, v->guard_timer > 0.0f ? "GUARD" : "GUARD READY");
  }
  // 7. AIM ON.
  if (v->aim_assist) hud_label(c, d - 25, f - 52, 15, kHudCyan, "AIM ON");
  // 8. Overheat and venting.
  const bool venting = v->vent_timer > 0.0f;
  if (v->overheated || venting) {
    hud_rect(c, d - 55, f + 42, 110, 29, kHudPanel);
    if (venting) {
      hud_label(c, d - 33, f + 45, 17, kHudAmber, "VENTING");
      hud_bar(c, d - 55, f + 70, 110, 1.0f - v->vent_timer / 0.7f, kHudAmber);
    } else {
      hud_label(c, d - 40, f + 45, 17, kHudAmber, "OVERHEAT");
    }
  }
  // 9. PINCER, else BOUNDARY.
  const f32 pincer_lead = v->next_pincer - v->run_clock;
  if (v->mode == RUN_CAMPAIGN && (v->marks & 2u) && !v->minimal && !v->boss_phase && v->wave > 0 && v->stage < BOSS_HIVE_FRONT &&
      pincer_lead >= 0.0f && pincer_lead <= 1.2f) {
    hud_rect(c, cx - 117, 111, 234, 27, kHudPanel);
    hud_label(c, cx - 102, 115, 15, kHudAmber, "PINCER    /    WATCH FLANKS");
  } else if (fmaxf(fabsf(v->pilot.x), fabsf(v->pilot.z)) > 226.0f) {
    hud_label(c, cx - 87, 108, 17, kHudRed, "BOUNDARY   /   RETURN");
  }
}

// The parry and cut prompt and the blade's after-cues.
void blade_prompts(HudContext* c, const HudView* v) {
  const f32 W = c->ref_width, H = c->ref_height;
  const f32 cx = W * 0.5f, cy = H * 0.5f;
  const u32 tick = v->tick;
  const bool venting = v->vent_timer > 0.0f;
  // 10. Parry and cut prompt.
  const bool venom = v->parry_window > 0.16f && v->parry_window < 0.71f && (v->reversal_window == 0.0f || v->parry_window < v->reversal_window);
  // A slash within the last 16 ticks hides the prompt, since the player has already answered it.
  const bool slash_old = v->slash_tick == 0 || tick < v->slash_tick || tick - v->slash_tick >= 16u;
  if ((venom || v->reversal_window > 0.115f) && slash_old && v->stroke_a <= 0.0f && !v->overheated && !venting &&
      v->relay_window <= 0.52f) {
    const f32 value = venom ? v->parry_window : v->reversal_window;
    const f32 threshold = venom ? 0.51f : 0.34f;
    // The prompt turns from warning to action at the threshold: a parry window of 0.6 shows VENOM
    // in amber, 0.5 shows PARRY NOW in cyan.
    const bool now = threshold >= value;
    const HudColor col = now ? kHudCyan : kHudAmber;
    hud_rect(c, cx - 98, cy - 151, 196, 34, kHudPanel);
    const char* word = venom ? (now ? "PARRY NOW" : "VENOM") : (now ? "CUT NOW" : "REVERSAL");
    hud_label(c, cx - 77, cy - 145, 17, col, hud_fmt("%   /   %", v->key_slash, word));
    // The line is full at 0.6 and empty at 0.115, and closes from both ends: at 0.3575, r is 0.5
    // and it spans cx - 49 to cx + 49.
    const f32 r = clamp01((value - 0.115f) * 2.0618556f);
    hud_rect(c, cx - 98 * r, cy - 119, 196 * r, 3, col);
  }
  // 11. One of the blade's after-cues.
  auto within = [tick](u32 at, u32 span) { return at != 0 && tick >= at && tick - at <= span; };
  // The cues share the same place at the bottom centre, so the first match in this chain hides the
  // rest. Its order is the priority.
  if (within(v->return_tick, 47)) {
    hud_rect(c, cx - 113, H - 96, 226, 36, kHudPanel);
    // A landing tick older than the latest return means that return has not landed yet.
    hud_label(c, cx - 94, H - 89, 18, kHudCyan, v->return_landed_tick < v->return_tick ? "VENOM PARRIED" : "RETURN    /    HIT");
  } else if (within(v->reversal_tick, 54) && v->stage != BOSS_REGENT) {
    hud_rect(c, cx - 149, H - 105, 298, 52, kHudPanel);
    hud_label(c, cx - 127, H - 101, 22, kHudCyan, "REVERSAL");
    hud_label(c, cx + 11, H - 98, 17, kHudText, hud_fmt("RUPTURE  x%", v->rupture_stacks));
    // The follow-up is offered while the piston step still belongs to this very reversal, which
    // the equal ticks show.
    const bool open = !v->follow_up_taken && v->piston_step == v->reversal_tick && !venting && !v->overheated;
    if (open) {
      const bool thrust = !v->stomp && !v->reach && v->grounded_low;
      hud_label(c, cx - 125, H - 77, 15, kHudText, hud_fmt(thrust ? "%    /    PISTON THRUST" : "%    /    QUICK RETURN CUT", v->key_slash));
    } else {
      hud_label(c, cx - 126, H - 77, 14, kHudText, v->piston_hit ? "PISTON THRUST    /    1.5x DAMAGE" : "COUNTER     /     1.5x DAMAGE");
    }
    hud_bar(c, cx - 149, H - 54, 298, 1.0f - (f32)(tick - v->reversal_tick) / 54.0f, kHudCyan);
  } else if (v->flashcut_count > 0 && within(v->flashcut_tick, 60)) {
    hud_rect(c, cx - 149, H - 96, 298, 46, kHudPanel);
    hud_label(c, cx - 132, H - 86, 20, kHudCyan, hud_fmt("FLASHCUT    x%", v->flashcut_count));
    if (v->flashcut_burst > 0) hud_label(c, cx + 39, H - 84, 16, kHudLime, hud_fmt("BURST  +%", v->flashcut_burst));
    hud_bar(c, cx - 149, H - 55, 298, 1.0f - (f32)(tick - v->flashcut_tick) / kTicksPerSecond, v->flashcut_burst_flag ? kHudLime : kHudCyan);
  } else if (v->rupture_stacks > 1 && tick < v->rupture_until) {
    hud_rect(c, cx - 104, H - 94, 208, 46, kHudPanel);
    hud_label(c, cx - 81, H - 85, 22, kHudText, hud_fmt("RUPTURE   /   x%", v->rupture_stacks));
    hud_bar(c, cx - 104, H - 51, 208, (f32)(v->rupture_until - tick) / 57.0f, kHudLime);
  } else if (v->cover_ahead) {
    hud_label(c, cx - 100, H - 72, 15, kHudAmber, "BREAKABLE COVER");
  }
}

}  // namespace hud_cue_parts

// Draws the cues from back to front, as later widgets lie above earlier ones. The reticle must run
// before the hit marker and the weapon arcs because it sets d and f for them. During a strong
// stroke the hit marker goes back to the window centre.
void combat_cues(HudContext* c, const HudView* v, const char* system_name) {
  const f32 cx = c->ref_width * 0.5f, cy = c->ref_height * 0.5f;
  hud_cue_parts::cache_and_rack(c, v);
  f32 d = cx, f = cy;
  hud_cue_parts::reticle(c, v, &d, &f);
  // 4. Hit marker, damage arc, rings.
  if (v->stroke_a <= 0.38f && v->stroke_b <= 0.45f)
    hit_marker(c, v, d, f);
  else
    hit_marker(c, v, cx, cy);
  damage_arc(c, v, cx, cy);
  if (!v->minimal) projectile_rings(c, v);
  hud_cue_parts::weapons_and_heat(c, v, d, f);
  if (!v->minimal) hud_cue_parts::blade_prompts(c, v);
  // 12. The mission HUD lies above the cues.
  mission_hud(c, v, system_name);
}

// Draws nothing at level 0 or once the end tick is reached, which also keeps the unsigned
// difference below positive. The panel fades over its last 42 ticks: with 21 left, fade is 0.5.
void style_meter_hud(HudContext* c, const HudView* v, f32 flash) {
  if (v->style_level == 0 || v->tick >= v->style_end_tick) return;
  const f32 rw = c->ref_width;
  const f32 left = (f32)(v->style_end_tick - v->tick);
  const f32 fade = hud_smooth(left / 42.0f);
  // Signed arithmetic lets style_tick lie ahead of the current tick. The negative age is then
  // clamped by hud_smooth and gives the full pop instead of a wrapped value.
  const f32 age = (f32)((i64)v->tick - (i64)v->style_tick);
  const f32 pop = (1.0f - hud_smooth(age / 17.0f)) * flash;
  // The letter table ends at index 4, so higher levels are held at S.
  const u32 level = v->style_level > 4 ? 4u : v->style_level;
  const HudColor accent = level <= 2 ? HudColor{60, 226, 241, 255.0f * fade} : HudColor{255, 179, 95, 255.0f * fade};
  hud_rect(c, rw - 218, 44, 184, 56, HudColor{4, 12, 22, 148.0f * fade});
  hud_rect(c, rw - 218, 44, 3, 56, accent);
  hud_rect(c, rw - 215, 44, 181, 56, HudColor{222, 236, 244, 255.0f * clamp01(0.22f * pop)});
  static const char* const kLetters[5] = {"", "C", "B", "A", "S"};
  hud_label(c, rw - 204 - 3 * pop, 43 - 6 * pop, 42 + 11 * pop, accent, kLetters[level]);
  const HudColor light{222, 236, 244, 255.0f * fade};
  hud_label(c, rw - 163, 49, 14, light, level == 4 ? "STYLE   /   MAX" : "STYLE   /   LINK");
  static const char* const kWords[4] = {"GUN", "EDGE", "DASH", "PARRY"};
  static const f32 kX[4] = {163, 137, 107, 74};
  for (u32 i = 0; i < 4; i++) {
    const bool styled = (v->style_actions >> i) & 1u;
    hud_label(c, rw - kX[i], 69, 11, styled ? accent : light, kWords[i]);
    if (!styled) hud_rect(c, rw - kX[i], 85, 20, 1, light);
  }
  // Full at 300 ticks or more left; 150 ticks give 90.5 of the 181 units.
  hud_rect(c, rw - 215, 97, clamp01(left / 300.0f) * 181.0f, 3, accent);
}

void hit_marker(HudContext* c, const HudView* v, f32 x, f32 y) {
  const u32 tick = v->tick;
  bool kill = false;
  u32 age;
  // The kill must be at least as recent as the hit, so a kill and a hit on one tick show the kill,
  // while a later hit on another enemy replaces it. A kill runs for ages 0 to 18, a hit for 0 to
  // 10.
  if (v->kill_tick && tick >= v->kill_tick && tick - v->kill_tick < 19u && v->kill_tick >= v->hit_tick) {
    kill = true;
    age = tick - v->kill_tick;
  } else if (v->hit_tick && tick >= v->hit_tick && tick - v->hit_tick <= 10u) {
    age = tick - v->hit_tick;
  } else {
    return;
  }
  const f32 e = kill ? 17.0f : 13.0f, L = kill ? 15.0f : 9.0f;
  // Under focus the marker sits on the struck point in the world. If that point is off the HUD,
  // the position passed in is kept.
  if (v->focus) {
    f32 uv[2];
    if (hud_project_point(c, v->camera, kill ? v->kill_point : v->hit_point, uv)) {
      x = uv[0];
      y = uv[1];
    }
  }
  const f32 a = (f32)age;
  // a1 paces the closing and a2 the fade. A hit's radius closes from 21 to 13 in about 4 ticks,
  // and from about age 5 it opens towards 18 while fading. The fade would reach zero at age 11 for
  // a hit and 19 for a kill, just as their windows end, so nothing pops off the screen.
  const f32 a1 = kill ? 0.15479876f : 0.26737967f, a2 = kill ? 0.09930487f : 0.1715266f;
  const f32 m = clamp01(a * a2 - 0.8867925f);
  const f32 sm = hud_smooth(m);
  const f32 length = L * (1.0f - 0.49f * sm);
  const f32 radius = 8.0f - 8.0f * hud_smooth(a * a1) + e + 5.0f * sm;
  const f32 shadow_alpha = 191.0f * (1.0f - sm), alpha = 255.0f * (1.0f - sm);
  const HudColor shadow{4, 13, 19, shadow_alpha};
  const HudColor col = kill ? hud_alpha(kHudAmber, alpha) : hud_alpha(kHudText, alpha);
  for (u32 i = 0; i < 4; i++) {
    const f32 ang = (45.0f + 90.0f * (f32)i) * kDeg;
    // The dark stroke is longer and wider and is drawn first, so it rims the coloured one.
    hud_stroke(c, x, y, radius, ang, length + 2, kill ? 6.0f : 4.3f, 0, shadow);
    hud_stroke(c, x, y, radius, ang, length, kill ? 3.8f : 2.4f, 0, col);
    if (kill) hud_stroke(c, x, y, radius - length * 0.5f + 2.0f, ang, 4, 3.8f, 0, HudColor{255, 255, 242, alpha});
  }
  if (kill && v->kill_combo > 1) {
    hud_rect(c, x + 26, y - 40, 40, 21, shadow);
    hud_label(c, x + 30, y - 39, 15, hud_alpha(kHudAmber, alpha), hud_fmt("x%", v->kill_combo));
  }
}

// Draws nine strokes as an arc on the side the hit came from, for 32 ticks after it.
void damage_arc(HudContext* c, const HudView* v, f32 x, f32 y) {
  if (!v->hurt_tick || v->tick < v->hurt_tick || v->tick - v->hurt_tick > 32u) return;
  const f32 a = (f32)(v->tick - v->hurt_tick);
  vec3 fwd = v->camera_forward;
  fwd.y = 0;
  f32 len = length(fwd);
  // Looking almost straight up or down leaves no usable heading, so the pilot's own forward takes
  // over. If that is flat zero too, the division below is skipped.
  if (len < 0.03f) {
    fwd = v->pilot_forward;
    fwd.y = 0;
    len = length(fwd);
  }
  if (len > 0.0f) fwd = fwd * (1.0f / len);
  const vec3 dir = v->hurt_dir;
  // The angle of hurt_dir relative to the heading. A direction along the view gives atan2(-1, 0),
  // which is -90 degrees, or up with y growing downwards. Both terms scale with hurt_dir, so its
  // length does not matter.
  const f32 A = atan2f(-(fwd.x * dir.x + fwd.z * dir.z), fwd.x * dir.z - fwd.z * dir.x);
  // The fade starts near tick 12 and would be complete at tick 33, just past the cut-off.
  const f32 b = clamp01(a * 0.047348484f - 0.5625f);
  const f32 cc = 1.0f - hud_smooth(b);
  const f32 q = clamp01(a * 0.15948963f);
  // The radius drops from 93 to 81 in about 6 ticks, then the squared term pushes it slowly out
  // again, to about 94 at tick 32.
  const f32 r = 93.0f - 12.0f * hud_smooth(q) + 0.0128558315f * a * a;
  const f32 I = v->hurt_intensity;
  for (i32 k = -4; k <= 4; k++) {
    const f32 ak = fabsf((f32)k);
    const f32 ang = A + 0.105f * (f32)k;
    // Thickness tapers from the middle stroke to the ends: at intensity 1 it is 11 for k = 0 and
    // about 4 for k = 4 or -4.
    const f32 h = 6.0f * I - 0.948f * I * ak + 5.0f - 0.79f * ak;
    // Strokes are 0.105 radians apart and 0.105 * r long, so neighbours meet at any radius. Change
    // the two together. The dark one is 3 units thicker and lies underneath as a rim.
    hud_stroke(c, x, y, r, ang, 0.105f * r, h + 3.0f, 90, HudColor{74, 5, 9, 178.0f * cc - 28.124f * cc * ak});
    hud_stroke(c, x, y, r, ang, 0.105f * r, h, 90,
               HudColor{255, 129.0f - 22.752f * ak + 1.7974081f * (f32)(k * k), 54, 255.0f * cc - 40.29f * cc * ak});
  }
  hud_stroke(c, x, y, r - 8.0f, A, 12, 3, 90, HudColor{255, 214, 189, 255.0f * cc});
}
