// The HUD's widgets and panels, read back as the UI's render commands after the frame ends
// (no GPU): tag ids, rectangles, colours and texts for fixed run states.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dunmorvale/core/ks_game.h"
#include "dunmorvale/core/controls_record.h"
#include "dunmorvale/hud/hud.h"
#include "dunmorvale/hud/menu_list.h"
#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/modes/talon.h"
#include "dunmorvale/sound/sound_cost.h"
#include "engine/ui/ui.h"
#include "hud_fixture.h"

namespace {

Camera forward_camera() {
  CameraDesc d{};
  d.use_angles = 1;
  d.fov = 60;
  Camera c = camera_init(&d);  // at the origin, looking down -Z
  camera_rebuild(&c, 1280, 720);
  return c;
}

// A live campaign sortie at full hull, in the middle of the city.
HudView live_view() {
  HudView v;
  memset(&v, 0, sizeof v);
  v.hull = v.max_hull = 1200;
  v.boost = 100;
  v.tick = 600;
  v.key_dash = "LSHIFT";
  v.key_lift = "SPACE";
  v.key_slash = "F";
  v.key_kick = "X";
  v.flashes = 20;
  return v;
}

}  // namespace

TEST(HudContext, ScaleAndReferenceSizeFollowTheWindow) {
  struct Case {
    u32 w, h;
    f32 scale, rw, rh;
  } cases[] = {{1280, 720, 1, 1280, 720},         {2560, 1440, 2, 1280, 720},   {1920, 800, 1.1111111f, 1728, 720},
               {1000, 1000, 0.78125f, 1280, 1280}, {0, 0, 0, 0, 0},              {1280, 0, 0, 0, 0}};
  for (const Case& k : cases) {
    const HudContext c = hud_context_make(k.w, k.h, 0, -1);
    EXPECT_NEAR(c.scale, k.scale, 1e-4f) << k.w << "x" << k.h;
    EXPECT_NEAR(c.ref_width, k.rw, 0.05f) << k.w << "x" << k.h;
    EXPECT_NEAR(c.ref_height, k.rh, 0.05f) << k.w << "x" << k.h;
  }
  // An empty layout draws nothing, not even the settings screen or a live sortie.
  HudView v = live_view();
  v.settings_open = 1;
  EXPECT_TRUE(frame([&](HudContext* c) { hud_draw(c, &v); }, 0, 0).empty());
  v.settings_open = 0;
  EXPECT_TRUE(frame([&](HudContext* c) { hud_draw(c, &v); }, 0, 0).empty());
}

TEST(HudWidgets, IdsDepthAndPlacement) {
  auto cmds = frame(
      [](HudContext* c) {
        hud_rect(c, 10, 10, 0, 5, kHudRed);    // refused
        hud_rect(c, 10, 10, NAN, 5, kHudRed);  // refused
        hud_rect(c, 10, 10, 5, -1, kHudRed);   // refused
        hud_rect(c, 10, 20, 30, 40, kHudCyan);
        hud_label(c, 5, 6, 16, kHudAmber, "HULL");
        hud_bar(c, 100, 100, 50, 2.0f, kHudText);   // over-full: exactly the track
        hud_bar(c, 100, 200, 50, -1.0f, kHudText);  // the track alone
        hud_stroke(c, 300, 300, 0, 0, 20, 4, 0, kHudText);
      },
      2560, 1440);
  // The refused rectangles took no counter value: the first drawn one is number 1.
  const Cmd* r = rect_at(cmds, 20, 40, 60, 80);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->id, tag_id("KSRect", 1));
  EXPECT_EQ(r->z, 1);
  EXPECT_TRUE(same_colour(r->colour, kHudCyan));
  const Cmd* l = text(cmds, "HULL");
  ASSERT_NE(l, nullptr);
  EXPECT_TRUE(same_colour(l->colour, kHudAmber));
  const Cmd* fill = rect_at(cmds, 200, 200, 100, 10);
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(fill->id, tag_id("KSRect", 4));
  EXPECT_TRUE(same_colour(fill->colour, kHudText));
  EXPECT_NE(rect_at(cmds, 200, 400, 100, 10), nullptr);
  // The negative bar drew its track only: the stroke is widget 6.
  const Cmd* s = rect_at(cmds, 580, 596, 40, 8);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->id, tag_id("KSStroke", 6));
}

TEST(HudWidgets, ThreatArrowIsADarkOutlineUnderTheBody) {
  auto cmds = frame([](HudContext* c) {
    hud_threat_arrow(c, 200, 300, 1, 0, 40, 0, kHudAmber);
    hud_rect(c, 0, 0, 1, 1, kHudText);
  });
  std::vector<const Cmd*> arrows;
  for (auto& k : cmds)
    if (k.id == tag_id("KSThreat", 1) || k.id == tag_id("KSThreat", 2)) arrows.push_back(&k);
  ASSERT_EQ(arrows.size(), 2u);
  const Cmd* outline = arrows[0]->id == tag_id("KSThreat", 1) ? arrows[0] : arrows[1];
  const Cmd* body = outline == arrows[0] ? arrows[1] : arrows[0];
  EXPECT_TRUE(same_colour(outline->colour, TrellisColor{5, 10, 18, 249}));
  EXPECT_TRUE(same_colour(body->colour, kHudAmber));
  EXPECT_LT(outline->z, body->z);
  EXPECT_FLOAT_EQ(body->x, 180);
  EXPECT_FLOAT_EQ(body->w, 40);
  // Two counter values taken: the next rectangle is widget 3.
  EXPECT_NE(std::find_if(cmds.begin(), cmds.end(), [](const Cmd& k) { return k.id == tag_id("KSRect", 3); }), cmds.end());
}

TEST(HudWidgets, ProjectPointKeepsToTheMarginsAndTheFront) {
  Camera cam = forward_camera();
  const HudContext c = hud_context_make(1280, 720, 0, -1);
  f32 uv[2] = {-1, -1};
  EXPECT_FALSE(hud_project_point(&c, &cam, vec3{0, 0, -0.5f}, uv));  // inside the margins but too near
  EXPECT_FALSE(hud_project_point(&c, &cam, vec3{0, 0, 10}, uv));     // behind
  EXPECT_EQ(uv[0], -1);                                               // untouched
  ASSERT_TRUE(hud_project_point(&c, &cam, vec3{0, 0, -10}, uv));
  EXPECT_NEAR(uv[0], 640, 0.01f);
  EXPECT_NEAR(uv[1], 360, 0.01f);
  // The left margin: u = 44 is in, a little further left is out.
  f32 a[2], b[2];
  const f32 p0[3] = {0, 0, -10}, p1[3] = {-1, 0, -10};
  camera_world_to_screen(cam.view_proj, p0, 1280, 720, a);
  camera_world_to_screen(cam.view_proj, p1, 1280, 720, b);
  const f32 per_metre = a[0] - b[0];
  const f32 x_at_44 = -(640.0f - 44.0f) / per_metre;
  EXPECT_TRUE(hud_project_point(&c, &cam, vec3{x_at_44 + 0.0002f, 0, -10}, uv));
  EXPECT_NEAR(uv[0], 44, 0.05f);
  EXPECT_FALSE(hud_project_point(&c, &cam, vec3{x_at_44 - 0.01f, 0, -10}, uv));
}

TEST(HudMission, HullBarHeadingAndCriticalEdge) {
  struct Case {
    f32 hull;
    const char* heading;
  } cases[] = {{1200, "HULL"}, {301.2f, "HULL"}, {300, "HULL CRITICAL"}};
  for (const Case& k : cases) {
    HudView v = live_view();
    v.hull = k.hull;
    auto cmds = frame([&](HudContext* c) { mission_hud(c, &v, "AUTOCANNON"); });
    const Cmd* h = text(cmds, k.heading);
    ASSERT_NE(h, nullptr) << k.hull;
    EXPECT_TRUE(same_colour(h->colour, strcmp(k.heading, "HULL") == 0 ? kHudCyan : kHudRed)) << k.hull;
    EXPECT_FLOAT_EQ(h->x, 38);
    EXPECT_FLOAT_EQ(h->y, 720 - 91);
  }
  HudView v = live_view();
  auto cmds = frame([&](HudContext* c) { mission_hud(c, &v, "AUTOCANNON"); });
  const Cmd* fill = nullptr;
  for (auto& k : cmds)
    if (k.type == TRELLIS_RENDER_RECTANGLE && k.x == 38 && k.y == 652 && k.w == 230 && same_colour(k.colour, kHudText)) fill = &k;
  ASSERT_NE(fill, nullptr);
  for (f32 x : {84.0f, 130.0f, 176.0f, 222.0f}) {
    const Cmd* d = rect_at(cmds, x, 652, 2, 5);
    ASSERT_NE(d, nullptr) << x;
    EXPECT_TRUE(same_colour(d->colour, kHudDeepPanel));
    EXPECT_GT(d->z, fill->z);  // dividers above the fill
  }
  EXPECT_NE(text(cmds, "1200"), nullptr);
  EXPECT_NE(text(cmds, "MISSILES  x4"), nullptr);  // the campaign's four missiles
  EXPECT_NE(text(cmds, "AUTOCANNON"), nullptr);
}

TEST(HudMission, VignetteStripsFollowTheFlashesSetting) {
  for (u32 flashes : {0u, 20u}) {
    HudView v = live_view();
    v.flashes = flashes;
    v.damage_tick = v.tick;
    auto cmds = frame([&](HudContext* c) { mission_hud(c, &v, "AUTOCANNON"); });
    // Sixteen strips drawn (the UI leaves the transparent ones out of its commands), so the
    // shade after them is widget 17.
    const Cmd* shade = nullptr;
    for (auto& k : cmds)
      if (k.id == tag_id("KSShade", 17)) shade = &k;
    EXPECT_NE(shade, nullptr) << flashes;
    const Cmd* outer = rect_at(cmds, 0, 0, 5, 720);
    if (flashes) {
      ASSERT_NE(outer, nullptr);
      EXPECT_NEAR(outer->colour.a, 81.6f, 0.01f);
      EXPECT_EQ(outer->id, tag_id("KSRect", 1));
    }
  }
  HudView v = live_view();
  v.damage_tick = v.tick - 15;
  auto cmds = frame([&](HudContext* c) { mission_hud(c, &v, "AUTOCANNON"); });
  EXPECT_EQ(rect_at(cmds, 0, 0, 5, 720), nullptr);
}

TEST(HudMission, ControlsHintFadesBetweenTicks240And340) {
  const std::string hint = "LSHIFT  DASH     SPACE  JUMP / LIFT     F  CUT     X  KICK";
  struct Case {
    u32 tick;
    f32 alpha;  // < 0: not drawn
  } cases[] = {{0, 255}, {240, 255}, {290, 127.5f}, {339, 0.07f}, {340, -1}};
  for (const Case& k : cases) {
    HudView v = live_view();
    v.tick = k.tick;
    auto cmds = frame([&](HudContext* c) { mission_hud(c, &v, "AUTOCANNON"); });
    const Cmd* h = text(cmds, hint);
    if (k.alpha < 0) {
      EXPECT_EQ(h, nullptr) << k.tick;
      continue;
    }
    ASSERT_NE(h, nullptr) << k.tick;
    EXPECT_NEAR(h->colour.a, k.alpha, 0.1f) << k.tick;
  }
  HudView v = live_view();
  v.tick = 10;
  v.reversals = 1;
  EXPECT_EQ(text(frame([&](HudContext* c) { mission_hud(c, &v, "AUTOCANNON"); }), hint), nullptr);
}

TEST(HudObjective, KillsQuotaAndClock) {
  struct Case {
    u32 tick, kills;
    const char* kill_line;
    const char* clock;  // null: no clock
  } cases[] = {{0, 0, "0 / 16 KILLS", "3:05"},  {1200, 15, "15 / 16 KILLS", "2:45"}, {1200, 16, "QUOTA MET", "2:45"},
               {10200, 16, "QUOTA MET", "0:15"}, {11100, 16, "QUOTA MET", nullptr},  {40000, 16, "QUOTA MET", nullptr}};
  for (const Case& k : cases) {
    HudView v = live_view();
    v.tick = k.tick;
    v.kills = k.kills;
    auto cmds = frame([&](HudContext* c) { objective_banner(c, &v); });
    EXPECT_NE(text(cmds, k.kill_line), nullptr) << k.tick << " " << k.kills;
    EXPECT_NE(text(cmds, "HOLD THE LINE"), nullptr);
    bool any_clock = false;
    for (auto& c : cmds)
      if (c.type == TRELLIS_RENDER_TEXT && c.x == 640 + 131) {
        any_clock = true;
        EXPECT_EQ(c.text, k.clock ? k.clock : "") << k.tick;
        EXPECT_TRUE(same_colour(c.colour, k.clock && strcmp(k.clock, "0:15") == 0 ? kHudAmber : kHudText));
      }
    EXPECT_EQ(any_clock, k.clock != nullptr) << k.tick;
    if (k.kills == 15) {
      EXPECT_NE(rect_at(cmds, 640 - 193, 56, 15.0f / 16.0f * 386.0f, 2), nullptr);
    }
  }
  // A stage whose start lies ahead of the tick (a new run) shows the full clock, never a wrapped one.
  HudView v = live_view();
  v.stage = 2;
  v.stage_tick = 900;
  v.tick = 300;
  v.kills = 3;
  v.stage_kills = 5;
  auto cmds = frame([&](HudContext* c) { objective_banner(c, &v); });
  EXPECT_NE(text(cmds, "0 / 25 KILLS"), nullptr);
  EXPECT_NE(text(cmds, "2:30"), nullptr);
}

TEST(HudObjective, LocationNameHoldsFadesAndRestartsWithANewRun) {
  u32 state[3] = {0, 0, 0};
  auto alpha_at = [&](u32 tick) -> f32 {
    HudView v = live_view();
    v.location = state;
    v.tick = tick;
    auto cmds = frame([&](HudContext* c) { location_banner(c, &v, 0); });
    const Cmd* t = text(cmds, "LAST CITY");
    return t ? t->colour.a : -1.0f;
  };
  EXPECT_FLOAT_EQ(alpha_at(1000), 255);  // the change
  EXPECT_FLOAT_EQ(alpha_at(1125), 255);
  EXPECT_NEAR(alpha_at(1160), 127.5f, 0.01f);
  EXPECT_FLOAT_EQ(alpha_at(1195), -1);
  EXPECT_FLOAT_EQ(alpha_at(1300), -1);
  EXPECT_FLOAT_EQ(alpha_at(5), 255);  // a new run: the tick went back
  EXPECT_EQ(state[2], 5u);
}

TEST(HudCues, ThreatArrowsUrgencyColourAndSpacing) {
  Camera cam = forward_camera();
  HudView v = live_view();
  v.camera = &cam;
  v.pilot = vec3{0, 0, -3};
  // A kind-2 hunter winding up for 0.1 s far to the right: urgency 0.9333, a plain amber arrow.
  v.hunter_count = 1;
  v.hunters[0] = HudHunter{{3, 0, -3}, {60, 0, -5}, 100, 0.1f, 2};
  auto cmds = frame([&](HudContext* c) { threat_indicators(c, &v); });
  ASSERT_EQ(cmds.size(), 2u);
  const Cmd& body = cmds[0].id == tag_id("KSThreat", 2) ? cmds[0] : cmds[1];
  EXPECT_TRUE(same_colour(body.colour, kHudAmber));
  // size 50 − 7·s(clamp(0.9333·3.125)) − 9·s(q): the urgency term is full.
  EXPECT_LT(body.w, 43.01f);
  EXPECT_GT(body.x + body.w * 0.5f, 1280 - 46 - 0.5f);  // hugs the right edge
  // A second threat whose arrow would land within 68 units is skipped; a red one gets its echo.
  v.hunter_count = 2;
  v.hunters[1] = HudHunter{{3, 0, -3}, {60, 1, -5}, 100, 0.2f, 0};
  cmds = frame([&](HudContext* c) { threat_indicators(c, &v); });
  EXPECT_EQ(cmds.size(), 4u);  // 0.2 s: red with a light echo (2 + 2); the amber one is skipped
  u32 red = 0, amber = 0;
  for (auto& k : cmds) {
    if (same_colour(k.colour, kHudRed)) red++;
    if (same_colour(k.colour, kHudAmber)) amber++;
  }
  EXPECT_EQ(red, 1u);
  EXPECT_EQ(amber, 0u);
  // Offscreen threats off: the frame draws no arrow.
  v.threats_on = 0;
  v.hunter_count = 1;
  cmds = frame([&](HudContext* c) { hud_draw(c, &v); });
  for (auto& k : cmds) EXPECT_NE(k.id, tag_id("KSThreat", k.z));
}

TEST(HudCues, ProjectileRingsCloseFrom32To18) {
  Camera cam = forward_camera();
  for (u32 left : {30u, 60u}) {
    HudView v = live_view();
    v.camera = &cam;
    v.pilot = vec3{0, 0, -5};
    v.projectile_count = 1;
    v.projectiles[0] = HudProjectile{{0, 0, -6}, {0, 0, -10}, v.tick + left - 90, 90, 0};
    auto cmds = frame([&](HudContext* c) { projectile_rings(c, &v); });
    ASSERT_EQ(cmds.size(), 8u);
    for (auto& k : cmds) {
      const f32 dx = k.x + k.w * 0.5f - 640, dy = k.y + k.h * 0.5f - 360;
      EXPECT_NEAR(sqrtf(dx * dx + dy * dy), left == 30 ? 18.0f : 32.0f, 0.01f);
    }
    EXPECT_TRUE(same_colour(cmds[1].colour, kHudAmber));
  }
}

TEST(HudCues, KillAndHitMarkers) {
  struct Case {
    u32 kill_age, hit_age, combo;
    u32 strokes;        // all strokes drawn
    bool combo_label;
  } cases[] = {{18, 30, 3, 12, true}, {19, 30, 3, 0, false}, {19, 10, 3, 8, false}, {5, 30, 1, 12, false}};
  for (const Case& k : cases) {
    HudView v = live_view();
    v.kill_tick = v.tick - k.kill_age;
    v.hit_tick = v.tick - k.hit_age;
    v.kill_combo = k.combo;
    auto cmds = frame([&](HudContext* c) { hit_marker(c, &v, 640, 360); });
    u32 strokes = 0;
    for (auto& c : cmds)
      if (c.type == TRELLIS_RENDER_RECTANGLE && c.id == tag_id("KSStroke", (u32)c.z)) strokes++;
    EXPECT_EQ(strokes, k.strokes) << k.kill_age << " " << k.hit_age;
    EXPECT_EQ(text(cmds, "x3") != nullptr, k.combo_label) << k.kill_age;
  }
}

TEST(HudCues, StyleMeterAtMax) {
  HudView v = live_view();
  v.style_level = 4;
  v.style_tick = v.tick - 30;
  v.style_end_tick = v.tick + 200;
  v.style_actions = 0x5;
  auto cmds = frame([&](HudContext* c) { style_meter_hud(c, &v, 1.0f); });
  const Cmd* s = text(cmds, "S");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(same_colour(s->colour, kHudAmber));
  EXPECT_NE(text(cmds, "STYLE   /   MAX"), nullptr);
  EXPECT_TRUE(same_colour(text(cmds, "GUN")->colour, kHudAmber));
  EXPECT_TRUE(same_colour(text(cmds, "EDGE")->colour, kHudText));
  v.tick = v.style_end_tick;
  EXPECT_TRUE(frame([&](HudContext* c) { style_meter_hud(c, &v, 1.0f); }).empty());
}

TEST(HudCaptions, RowsColourSkipAndLimit) {
  HudView v = live_view();
  v.captions_on = 1;
  v.caption_count = 3;  // never a third row
  v.captions[0] = HudCaption{nullptr, 7};
  v.captions[1] = HudCaption{"ALARM / BEAM", 4};
  auto cmds = frame([&](HudContext* c) { caption_rows(c, &v); });
  ASSERT_EQ(cmds.size(), 3u);
  const Cmd* t = text(cmds, "ALARM / BEAM");
  ASSERT_NE(t, nullptr);
  EXPECT_FLOAT_EQ(t->y, 720 - 162 + 30);  // the empty first row kept its place
  EXPECT_TRUE(same_colour(t->colour, kHudAmber));
  v.captions[1].urgency = 3;
  EXPECT_TRUE(same_colour(text(frame([&](HudContext* c) { caption_rows(c, &v); }), "ALARM / BEAM")->colour, kHudText));
  v.captions_on = 0;
  EXPECT_TRUE(frame([&](HudContext* c) { caption_rows(c, &v); }).empty());
}

TEST(HudCaptions, RadioLineOfOneSecond) {
  struct Case {
    f32 elapsed;
    f32 alpha;
  } cases[] = {{0.0f, 0}, {0.13f, 255}, {1.0f, 255}, {1.88f, 255}, {2.04f, 127.5f}, {2.2f, 0}};
  for (const Case& k : cases) {
    HudView v = live_view();
    v.radio_on = 1;
    v.radio_speaker = 1;
    v.radio_duration = 1.0f;
    v.radio_elapsed = k.elapsed;
    v.radio_first = "Contact left.";
    auto cmds = frame([&](HudContext* c) { radio_subtitles(c, &v); });
    const Cmd* line = text(cmds, "Contact left.");
    ASSERT_NE(line, nullptr);
    EXPECT_NEAR(line->colour.a, k.alpha, 0.5f) << k.elapsed;
    if (k.alpha == 255) {
      EXPECT_NE(rect_at(cmds, 35, 70, 304, 45), nullptr);
      EXPECT_TRUE(same_colour(text(cmds, "RIN")->colour, kHudAmber));
    }
  }
}

TEST(HudPrompts, LightningFrontCounterWindow) {
  struct Case {
    i32 d;
    const char* title;
    const char* line;
    TrellisColor colour;
  } cases[] = {{30, "LIGHTNING    /    LOCKED", "LEAVE CIRCLE   OR   [F] SLASH ON CUE", kHudRed},
               {40, "LIGHTNING", "LEAVE CIRCLE   OR   [F] SLASH ON CUE", kHudAmber},
               {19, "COUNTER NOW", "[F]   SLASH TO RETURN THE BOLT", kHudCyan},
               {2, "LIGHTNING    /    LOCKED", "LEAVE THE CIRCLE", kHudRed}};
  for (const Case& k : cases) {
    HudView v = live_view();
    v.stage = 1;
    v.front_active = 1;
    v.front_exposed = 1;
    v.front_strike_tick = v.tick + (u32)k.d;
    auto cmds = frame([&](HudContext* c) { front_prompt(c, &v); });
    const Cmd* t = text(cmds, k.title);
    ASSERT_NE(t, nullptr) << k.d;
    EXPECT_TRUE(same_colour(t->colour, k.colour)) << k.d;
    EXPECT_NE(text(cmds, k.line), nullptr) << k.d;
  }
  HudView v = live_view();
  v.stage = 1;
  v.front_active = 1;
  v.front_strike_tick = v.tick + 90;
  auto cmds = frame([&](HudContext* c) { front_prompt(c, &v); });
  EXPECT_TRUE(same_colour(text(cmds, "LIGHTNING    /    CLEAR")->colour, kHudCyan));
  EXPECT_NE(text(cmds, "STAY UNDER COVER"), nullptr);
  EXPECT_NE(text(cmds, "1.50 s"), nullptr);
  // The strike check: a slash 3..19 ticks before the strike within 15 m.
  struct Check {
    u32 before;
    f32 x;
    bool ok;
  } checks[] = {{19, 0, true}, {3, 14.9f, true}, {20, 0, false}, {2, 0, false}, {10, 15.1f, false}};
  for (const Check& k : checks) {
    HudView w = live_view();
    w.front_active = 1;
    w.front_strike_tick = 1000;
    w.slash_tick = 1000 - k.before;
    w.pilot.x = k.x;
    EXPECT_EQ(front_strike_check(&w), k.ok) << k.before << " " << k.x;
  }
}

TEST(HudPanels, TimeLabelsAndGrades) {
  struct Case {
    u32 ticks;
    const char* text;
  } cases[] = {{0, "0:00.00"}, {59, "0:00.98"}, {3600, "1:00.00"}, {3723, "1:02.05"}};
  for (const Case& k : cases)
    EXPECT_NE(text(frame([&](HudContext* c) { hud_time_label(c, 0, 0, 18, k.ticks, kHudText); }), k.text), nullptr) << k.ticks;
  KsRun* run = new KsRun();
  struct Grade {
    u32 mode, finish, count;
    f32 hull;
    const char* grade;
  } grades[] = {{5, 1020, 4, 1000, "S"}, {5, 1020, 3, 1000, "A"}, {5, 1020, 4, 999, "A"}, {5, 1621, 4, 1000, "B"},
                {4, 1440, 3, 1000, "S"}, {4, 1441, 2, 1000, "A"}, {4, 1440, 1, 1000, "B"}, {4, 1921, 3, 1000, "B"}};
  for (const Grade& g : grades) {
    *run = KsRun{};
    run->mode = g.mode;
    run->max_hull = 1000;
    run->hull = g.hull;
    run->results.backlash_clear_tick = run->results.talon_end_tick = g.finish;
    run->bile.bolt_hits = run->results.talon_cuts = g.count;
    EXPECT_STREQ(g.mode == 4 ? talon_grade(run) : run_grade(run), g.grade) << g.mode << " " << g.finish << " " << g.count;
  }
  delete run;
}

TEST(HudPanels, ChallengeClocksAndResults) {
  // Backlash turns red with 659 ticks left; Talon amber from 10 whole seconds.
  struct Case {
    u32 mode, tick;
    const char* head;
    TrellisColor pip;
  } cases[] = {{5, 2759 - 660, "BACKLASH    /    11 s      1 / 4 RETURNS", kHudCyan},
               {5, 2759 - 659, "BACKLASH    /    10 s      1 / 4 RETURNS", kHudRed},
               {5, 4000, "BACKLASH    /    0 s      1 / 4 RETURNS", kHudRed},
               {4, 2759 - 660, "TALON RUN    /    11 s      0 / 6 DOWN", kHudCyan},
               {4, 2759 - 659, "TALON RUN    /    10 s      0 / 6 DOWN", kHudAmber}};
  for (const Case& k : cases) {
    HudView v = live_view();
    v.mode = k.mode;
    v.tick = k.tick;
    v.returns = 1;
    auto cmds = frame([&](HudContext* c) { challenge_panel(c, &v); });
    ASSERT_NE(text(cmds, k.head), nullptr) << k.tick;
    const Cmd* accent = k.mode == 5 ? rect_at(cmds, 640 - 195, 62, 93, 4) : nullptr;
    for (auto& c : cmds)
      if (k.mode == 4 && c.type == TRELLIS_RENDER_RECTANGLE && c.y == 62 && c.w < 390) accent = &c;
    if (k.tick < 2759) {
      ASSERT_NE(accent, nullptr) << k.tick;
      EXPECT_TRUE(same_colour(accent->colour, k.pip)) << k.tick;
    }
  }
  // A Talon run ending by time with hull left, against one destroyed; a lost Regent fight.
  struct Result {
    u32 mode, stage, screen;
    f32 hull;
    const char* title;
    const char* note;
    f32 box_x;
  } results[] = {{4, 0, 4, 500, "TIME EXPIRED", "SIMULATION COMPLETE    /    NO SAVE", 640 - 265},
                 {4, 0, 4, 0, "FRAME LOST", "SIMULATION COMPLETE    /    NO SAVE", 640 - 265},
                 {0, 5, 4, 0, "FRAME LOST", "REGENT    /    RETRY", 640 - 265},
                 {0, 5, 5, 900, "REGENT FALLEN", "REGENT    /    REPLAY COMPLETE", 1280 - 550}};
  for (const Result& r : results) {
    HudView v = live_view();
    v.mode = r.mode;
    v.stage = r.stage;
    v.screen = r.screen;
    v.hull = r.hull;
    auto cmds = frame([&](HudContext* c) { result_panel(c, &v); });
    EXPECT_NE(text(cmds, r.title), nullptr) << r.title;
    EXPECT_NE(text(cmds, r.note), nullptr) << r.note;
    EXPECT_NE(rect_at(cmds, r.box_x, 360 - 166, 518, 330), nullptr) << r.title;
    EXPECT_NE(text(cmds, "ENTER   /   RETRY"), nullptr) << r.title;
  }
  // A campaign sortie lost before the Regent goes to the debrief: no panel here.
  HudView v = live_view();
  v.screen = 4;
  EXPECT_TRUE(frame([&](HudContext* c) { result_panel(c, &v); }).empty());
}

TEST(HudPanels, BossWeakPointsOnlyInFrontAndBelowThePanel) {
  Camera cam = forward_camera();
  HudView v = live_view();
  v.camera = &cam;
  v.camera_forward = vec3{0, 0, -1};
  v.stage = 0;
  v.boss_phase = 1;
  v.boss_hull = 6300;
  v.boss_weak_open[0] = v.boss_weak_open[1] = v.boss_weak_open[2] = 1;
  v.boss_weak_hp[0] = v.boss_weak_hp[1] = v.boss_weak_hp[2] = 175;
  v.boss_weak_point[0] = vec3{0, 0, -20};   // centre: marked
  v.boss_weak_point[1] = vec3{0, 0, 20};    // behind
  v.boss_weak_point[2] = vec3{0, 9, -20};   // high up, above v = 135
  auto cmds = frame([&](HudContext* c) { boss_panel(c, &v); });
  EXPECT_NE(text(cmds, "SIEGE BEHEMOTH   /   PHASE 01"), nullptr);
  EXPECT_NE(text(cmds, "BREAK TWO AMBER NODES"), nullptr);
  u32 markers = 0;
  for (auto& k : cmds)
    if (k.type == TRELLIS_RENDER_RECTANGLE && k.w == 32 && k.h == 4) markers++;
  EXPECT_EQ(markers, 1u);
  EXPECT_NE(rect_at(cmds, 640 - 16, 360 - 28, 16, 3), nullptr);  // half its hit points left
}

TEST(HudFrame, LiveSortieDrawsTheMissionHudAndCaptionsLast) {
  Camera cam = forward_camera();
  HudView v = live_view();
  v.camera = &cam;
  v.captions_on = 1;
  v.caption_count = 1;
  v.captions[0] = HudCaption{"HULL HIT", 3};
  u32 state[3] = {};
  v.location = state;
  auto cmds = frame([&](HudContext* c) { hud_draw(c, &v); });
  EXPECT_NE(text(cmds, "HULL"), nullptr);
  EXPECT_NE(text(cmds, "HOLD THE LINE"), nullptr);
  EXPECT_NE(text(cmds, "LAST CITY"), nullptr);
  const Cmd* cap = text(cmds, "HULL HIT");
  ASSERT_NE(cap, nullptr);
  for (auto& k : cmds) EXPECT_LE(k.z, cap->z);
  // The hangar shows no save banner; other screens do.
  v.save_retry = 1;
  EXPECT_NE(text(frame([&](HudContext* c) { hud_draw(c, &v); }), "SAVE FAILED    /    RETRYING"), nullptr);
  v.screen = 6;
  EXPECT_EQ(text(frame([&](HudContext* c) { hud_draw(c, &v); }), "SAVE FAILED    /    RETRYING"), nullptr);
  // Paused: the pause panel.
  v.screen = 1;
  EXPECT_NE(text(frame([&](HudContext* c) { hud_draw(c, &v); }), "PAUSED"), nullptr);
}

TEST(HudPanels, GauntletLostOnTheSecondLeg) {
  HudView v = live_view();
  v.mode = 7;
  v.screen = 4;
  v.gauntlet_legs = 1;
  v.gauntlet_splits[0] = 3723;
  v.inputs_released = 1;
  auto cmds = frame([&](HudContext* c) { hud_draw(c, &v); });
  EXPECT_NE(text(cmds, "FRAME LOST"), nullptr);
  EXPECT_TRUE(same_colour(text(cmds, "SIEGE BEHEMOTH")->colour, kHudText));
  EXPECT_NE(text(cmds, "1:02.05"), nullptr);
  EXPECT_TRUE(same_colour(text(cmds, "VAZER OVOVEZARU")->colour, kHudRed));
  EXPECT_NE(text(cmds, "LOST"), nullptr);
  EXPECT_NE(text(cmds, "PENDING"), nullptr);
  EXPECT_NE(text(cmds, "NO TIME SET"), nullptr);
  EXPECT_NE(text(cmds, "ENTER   /   RETRY"), nullptr);
  EXPECT_NE(text(cmds, "LOADOUTS"), nullptr);
  // A leg won with no record for the kit: the choices, no AHEAD/BEHIND line.
  v.screen = 3;
  cmds = frame([&](HudContext* c) { hud_draw(c, &v); });
  EXPECT_NE(text(cmds, "NEXT    /    VAZER OVOVEZARU"), nullptr);
  EXPECT_NE(text(cmds, "1    /    AMPLIFIER"), nullptr);
  EXPECT_EQ(text(cmds, "AHEAD BY"), nullptr);
  EXPECT_EQ(text(cmds, "BEHIND BY"), nullptr);
  v.record_splits[0] = 3000;
  cmds = frame([&](HudContext* c) { hud_draw(c, &v); });
  EXPECT_TRUE(same_colour(text(cmds, "AHEAD BY")->colour, kHudCyan));
}

TEST(HudCues, RecoveryCacheMarker) {
  Camera cam = forward_camera();
  struct Case {
    vec3 cache;
    u32 age;
    bool drawn;
    f32 bar;
  } cases[] = {{{0, -4, -20}, 100, false, 0},           // at the screen centre
               {{6, -4, -20}, 900, true, 78.0f - 65.0f},  // amber, its bar nearly gone
               {{6, -4, -20}, 16, false, 0}};             // not yet 16 ticks old
  for (const Case& k : cases) {
    HudView v = live_view();
    v.camera = &cam;
    v.camera_forward = vec3{0, 0, -1};
    v.tick = 2000;
    v.cache_tick = v.tick - k.age;
    v.cache_pos = k.cache;
    auto cmds = frame([&](HudContext* c) { combat_cues(c, &v, "AUTOCANNON"); });
    const Cmd* label = text(cmds, "+ 21 m");
    EXPECT_EQ(label != nullptr, k.drawn) << k.age;
    if (!label) continue;
    EXPECT_TRUE(same_colour(label->colour, kHudAmber));
    const Cmd* bar = nullptr;
    for (auto& c : cmds)
      if (c.type == TRELLIS_RENDER_RECTANGLE && c.h == 2 && same_colour(c.colour, kHudAmber)) bar = &c;
    ASSERT_NE(bar, nullptr);
    EXPECT_NEAR(bar->w, k.bar, 0.01f);
  }
}

TEST(HudModes, RaidLifterPanel) {
  // Research at risk grows by 6 per missed lift; the departure line shows for exactly 180 ticks.
  for (u32 age : {0u, 179u, 180u}) {
    HudView v = live_view();
    v.mode = 8;
    v.tick = 5000;
    v.raid_missed = 1;
    v.raid_quota = 30;
    v.raid_departed_tick = v.tick - age;
    auto cmds = frame([&](HudContext* c) { raid_lifter_panel(c, &v); });
    EXPECT_NE(text(cmds, "10 RESEARCH"), nullptr);
    EXPECT_NE(text(cmds, "PASS 2   /   0 OF 30 KILLS"), nullptr);
    EXPECT_EQ(text(cmds, "LIFTER DEPARTED    /    +6 RESEARCH AT RISK") != nullptr, age < 180) << age;
  }
  // Called: the countdown colour turns red at exactly 5 s; a zone 4 m below and 5 m ahead is
  // DESCEND with no pointer; one 20 m ahead is AHEAD with the pointer straight up.
  struct Case {
    u32 left;
    vec3 zone;
    const char* line;
    const char* direction;
    TrellisColor colour;
    u32 strokes;
  } cases[] = {{360, {0, 0, 20}, "6 s    /    HOLD ZONE FOR 3 s OR FIGHT ON", "LIFT    /    20 m    AHEAD", kHudCyan, 3},
               {300, {0, 0, 20}, "5 s    /    HOLD ZONE FOR 3 s OR FIGHT ON", "LIFT    /    20 m    AHEAD", kHudRed, 3},
               {300, {0, -4, 5}, "5 s    /    HOLD ZONE FOR 3 s OR FIGHT ON", "LIFT    /    6 m    DESCEND", kHudRed, 0}};
  for (const Case& k : cases) {
    HudView v = live_view();
    v.mode = 8;
    v.tick = 5000;
    v.pilot_forward = vec3{0, 0, 1};
    v.pilot_right = vec3{1, 0, 0};
    v.raid_called_tick = v.tick + k.left - 1080;
    v.raid_zone = k.zone;
    auto cmds = frame([&](HudContext* c) { raid_lifter_panel(c, &v); });
    const Cmd* line = text(cmds, k.line);
    ASSERT_NE(line, nullptr) << k.line;
    EXPECT_TRUE(same_colour(line->colour, k.colour)) << k.left;
    EXPECT_NE(text(cmds, k.direction), nullptr) << k.direction;
    u32 strokes = 0;
    for (auto& c : cmds)
      if (c.id == tag_id("KSStroke", (u32)c.z)) strokes++;
    EXPECT_EQ(strokes, k.strokes);
    if (k.strokes) {
      const Cmd* diamond = &cmds.back();
      EXPECT_NEAR(diamond->x + diamond->w * 0.5f, 640, 0.01f);  // straight up from the centre
      EXPECT_NEAR(diamond->y + diamond->h * 0.5f, 360 - 150, 0.01f);
    }
  }
}

TEST(HudModes, SurvivalCountdownRanksShardsAndPackAlert) {
  EXPECT_EQ(survival_rank_threshold(4), 56u);
  EXPECT_EQ(survival_rank_threshold(5), 92u);
  EXPECT_EQ(survival_rank_threshold(16), 488u);
  EXPECT_EQ(survival_rank_threshold(30), 488u);
  struct Case {
    u32 tick;
    const char* clock;
    TrellisColor colour;
  } cases[] = {{0, "BOSS   3:00", kHudAmber}, {10140, "BOSS   0:11", kHudAmber}, {10200, "BOSS   0:10", kHudRed},
               {10800, "BOSS   0:00", kHudRed},  {20000, "BOSS   0:00", kHudRed}};
  Camera cam = forward_camera();
  for (const Case& k : cases) {
    HudView v = live_view();
    v.mode = 9;
    v.camera = &cam;
    v.tick = k.tick;
    v.rank = 16;
    v.rank_xp = 488;
    auto cmds = frame([&](HudContext* c) { EXPECT_FALSE(survival_hud(c, &v)); });
    const Cmd* clock = text(cmds, k.clock);
    ASSERT_NE(clock, nullptr) << k.tick;
    EXPECT_TRUE(same_colour(clock->colour, k.colour)) << k.tick;
    EXPECT_NE(text(cmds, "488 XP   /   HELD"), nullptr);
  }
  // A shard 90 m away is marked (three diamonds), one 90.1 m away is not.
  for (f32 distance : {90.0f, 90.1f}) {
    HudView v = live_view();
    v.mode = 9;
    v.camera = &cam;
    v.shard_count = 1;
    v.shards[0] = HudShard{{0, 0, -distance}, 0};
    auto cmds = frame([&](HudContext* c) { survival_hud(c, &v); });
    u32 strokes = 0;
    for (auto& c : cmds)
      if (c.id == tag_id("KSStroke", (u32)c.z)) strokes++;
    EXPECT_EQ(strokes, distance <= 90.0f ? 3u : 0u) << distance;
  }
  // The pack alert's direction word.
  struct Pack {
    vec3 at;
    const char* line;
  } packs[] = {{{-10, 0, 14}, "FLANKERS    /    LEFT"}, {{-9, 0, 14}, "FLANKERS    /    FRONT"}};
  for (const Pack& p : packs) {
    HudView v = live_view();
    v.mode = 9;
    v.camera = &cam;
    v.pilot_forward = vec3{0, 0, 1};
    v.pilot_right = vec3{1, 0, 0};
    v.pack_active = 1;
    v.pack_end_tick = v.tick + 40;
    v.pack_position = p.at;
    EXPECT_NE(text(frame([&](HudContext* c) { survival_hud(c, &v); }), p.line), nullptr) << p.line;
  }
  // A round end draws the whole screen.
  HudView v = live_view();
  v.mode = 9;
  v.screen = 4;
  v.points = 1234;
  auto cmds = frame([&](HudContext* c) { EXPECT_TRUE(survival_hud(c, &v)); });
  EXPECT_NE(text(cmds, "1234 PTS"), nullptr);
  EXPECT_NE(text(cmds, "Score forfeited"), nullptr);
}

namespace {

std::vector<std::string> row_labels(const std::vector<Cmd>& cmds, f32 x, f32 top, f32 pitch, u32 rows) {
  std::vector<std::string> out;
  for (u32 i = 0; i < rows; i++) {
    const f32 y = top + (f32)i * pitch;
    std::string label;
    for (auto& c : cmds)
      if (c.type == TRELLIS_RENDER_TEXT && fabsf(c.x - (x + 18)) < 0.5f && c.y >= y && c.y < y + 12) {
        label = c.text;
        break;
      }
    out.push_back(label);
  }
  return out;
}

}  // namespace

TEST(HudMenus, RowsPerMenuTypeAndTheSurvivalCard) {
  const f32 x0 = 0.071f * 1280.0f, top = 378;
  struct Case {
    const char* what;
    u32 submenu, pending, regent;
    f32 pitch;
    std::vector<std::string> labels;
  } cases[] = {
      {"main menu", 0, 0, 0, 51, {"CAMPAIGN", "RAIDS & CHALLENGES", "HANGAR", "SETTINGS", "QUIT"}},
      {"main menu after the Regent", 0, 0, 1, 43,
       {"CAMPAIGN", "RAIDS & CHALLENGES", "HANGAR", "SETTINGS", "REPLAY   /   HOLLOW REGENT", "QUIT"}},
      {"special operations, campaign in progress", 1, 3, 0, 43,
       {"GAUNTLET   /   BOSS RUSH", "LAST LIGHT   /   RAID", "SIMULATIONS", "HOLLOW REGENT   /   DUEL", "BACK"}},
      {"special operations", 1, 0, 0, 43,
       {"GAUNTLET   /   BOSS RUSH", "LAST LIGHT   /   RAID", "SIMULATIONS", "SURVIVAL", "HOLLOW REGENT   /   DUEL", "BACK"}},
      {"special operations after the Regent", 1, 0, 1, 37,
       {"GAUNTLET   /   BOSS RUSH", "LAST LIGHT   /   RAID", "SIMULATIONS", "SURVIVAL", "DIRECTIVES",
        "HOLLOW REGENT   /   DUEL", "BACK"}},
  };
  for (const Case& k : cases) {
    MenuScene s;
    s.g->submenu_open = k.submenu;
    s.g->run.profile.pending_stage = k.pending;
    s.g->run.profile.owned_systems = k.regent ? 0x10u : 0u;
    auto cmds = s.draw();
    EXPECT_EQ(row_labels(cmds, x0, top, k.pitch, (u32)k.labels.size() + 1),
              [&] {
                auto l = k.labels;
                l.push_back("");
                return l;
              }())
        << k.what;
    // Row 0 is highlighted: cyan, the next row dark.
    const Cmd* first = rect_at(cmds, x0, top, 419, k.pitch - 4);
    const Cmd* second = rect_at(cmds, x0, top + k.pitch, 419, k.pitch - 4);
    ASSERT_TRUE(first && second) << k.what;
    EXPECT_TRUE(same_colour(first->colour, kHudCyan)) << k.what;
    EXPECT_TRUE(same_colour(second->colour, TrellisColor{4, 12, 22, 148})) << k.what;
    EXPECT_EQ(text(cmds, "SURVIVAL    /    SCORE ATTACK"), nullptr) << k.what;
  }
  // The Survival card only while SURVIVAL is highlighted.
  MenuScene s;
  s.g->submenu_open = 1;
  s.highlight(2, 3);
  EXPECT_NE(text(s.draw(), "SURVIVAL    /    SCORE ATTACK"), nullptr);
  EXPECT_NE(text(s.draw(), "<   AUTO-FIRE   >"), nullptr);

  // Loadout in a simulation: DEPLOY, SORTIE with the simulation's name, BACK.
  MenuScene sim;
  sim.g->run.mode = 5;
  sim.g->run.overlays.mech_bay_open = 1;
  auto cmds = sim.draw();
  EXPECT_NE(text(cmds, "DEPLOY"), nullptr);
  EXPECT_NE(text(cmds, "BACKLASH"), nullptr);
  EXPECT_NE(text(cmds, "SORTIE"), nullptr);
  EXPECT_EQ(text(cmds, "FRAME"), nullptr);
  EXPECT_NE(rect_at(cmds, 44, 145 + 2 * 54, 308, 50), nullptr);
  EXPECT_EQ(rect_at(cmds, 44, 145 + 3 * 54, 308, 50), nullptr);
}

TEST(HudMenus, KeyHintsFollowTheDevice) {
  MenuScene s;
  auto keys = s.draw();
  EXPECT_NE(text(keys, "ENTER"), nullptr);
  EXPECT_NE(text(keys, "M"), nullptr);
  EXPECT_NE(text(keys, "ARROWS   MOVE       ENTER   SELECT"), nullptr);
  s.g->pointer_active = 1;
  auto mouse = s.draw();
  EXPECT_EQ(text(mouse, "ENTER"), nullptr);
  EXPECT_EQ(text(mouse, "M"), nullptr);
  EXPECT_NE(text(mouse, "CLICK TO SELECT"), nullptr);
  s.g->pointer_active = 0;
  s.g->input.last_device = QN_DEVICE_GAMEPAD;
  auto pad = s.draw();
  EXPECT_EQ(text(pad, "ENTER"), nullptr);
  u32 a_hints = 0;
  for (auto& c : pad) a_hints += c.type == TRELLIS_RENDER_TEXT && c.text == "A";
  EXPECT_EQ(a_hints, 1u);
}

TEST(HudMenus, HangarTitleRisesThirteenUnitsAndItsBarGrows) {
  const f32 x = 100, y = 400;
  auto at0 = frame([&](HudContext* c) { hangar_title(c, x, y, 0.0f); });
  auto at38 = frame([&](HudContext* c) { hangar_title(c, x, y, 0.38f); });
  auto late = frame([&](HudContext* c) { hangar_title(c, x, y, 2.0f); });
  const Cmd* a = text(at0, "DUNMO");
  const Cmd* b = text(at38, "DUNMO");
  ASSERT_TRUE(a && b);
  EXPECT_NEAR(b->y - a->y, -13.0f, 0.01f);
  EXPECT_NEAR(text(late, "DUNMO")->y, b->y, 0.01f);
  // The thin rule and the amber tick always; the cyan bar has no width at rest, 105 at 0.38 s.
  EXPECT_NE(rect_at(at0, x, y - 20, 449, 1), nullptr);
  EXPECT_NE(rect_at(at0, x + 108, y - 21, 22, 3), nullptr);
  EXPECT_EQ(rect_at(at0, x, y - 21, 105, 3), nullptr);
  const Cmd* bar = rect_at(at38, x, y - 21, 105, 3);
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(same_colour(bar->colour, kHudCyan));
}

TEST(HudSettings, PanelTabsRowsScrollAndVeil) {
  MenuScene s;
  s.g->settings.open = 1;
  s.g->settings.tab = 3;  // KEYS
  s.g->controls.keys[ACTION_KICK] = 48;  // an arrow: no name
  s.g->settings.scroll = 10;
  s.g->settings.row = 16;
  const f32 X = 0.055f * 1280, Y = 360;
  auto cmds = s.draw();
  const Cmd* edge = rect_at(cmds, X, Y - 310, 4, 620);
  ASSERT_NE(edge, nullptr);
  EXPECT_TRUE(same_colour(edge->colour, kHudCyan));
  EXPECT_NE(text(cmds, "PILOT SETTINGS"), nullptr);
  EXPECT_NE(text(cmds, "--"), nullptr);  // KICK's unnamed key
  EXPECT_NE(text(cmds, "ACTION   17   /   17"), nullptr);
  // Seven of 17 rows (10..16), and the thumb at row 10 of the scroll.
  EXPECT_NE(rect_at(cmds, X + 22, Y - 169 + 51 * 6, 640, 47), nullptr);
  EXPECT_EQ(rect_at(cmds, X + 22, Y - 169 + 51 * 7, 640, 47), nullptr);
  EXPECT_NE(rect_at(cmds, X + 667, Y - 169 + 10 * 20.764706f, 4, 145.35294f), nullptr);
  EXPECT_EQ(text(cmds, controls_action_name(0)), nullptr);
  // PILOT: no scroll bar.
  s.g->settings.tab = 1;
  s.g->settings.scroll = 0;
  s.g->settings.row = 0;
  cmds = s.draw();
  EXPECT_EQ(rect_at(cmds, X + 667, Y - 169, 4, 353), nullptr);
  EXPECT_NE(text(cmds, "100%"), nullptr);  // Mouse sensitivity 15: 25 + 5 * 15 percent
  // The veil at 1.6 is fully black.
  s.g->settings.apply_progress = 1.6f;
  cmds = s.draw();
  const Cmd* veil = rect_at(cmds, 0, 0, 1280, 720);
  ASSERT_NE(veil, nullptr);
  EXPECT_TRUE(same_colour(veil->colour, TrellisColor{0, 0, 0, 255}));
  // Away from the hangar the panel is centred.
  s.g->settings.apply_progress = 0;
  s.g->run.screen = 1;
  EXPECT_NE(rect_at(s.draw(), 640 - 342, Y - 310, 4, 620), nullptr);
}
