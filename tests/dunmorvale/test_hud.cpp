// The HUD's widgets and panels, read back as the UI's render commands after the frame ends
// (no GPU): tag ids, rectangles, colours and texts for fixed run states.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/saves/controls_record.h"
#include "dunmorvale/hud/hud.h"
#include "dunmorvale/hud/menu_list.h"
#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/modes/talon.h"
#include "dunmorvale/sound/sound_cost.h"
#include "engine/ui/ui.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/game/pilot_reads.h"
#include "dunmorvale/game/combat_run_reads.h"
#include "dunmorvale/game/weapons_reads.h"
#include "game_views.h"
#include "hud_fixture.h"
#include "shell_fixture.h"
#include "dunmorvale/pilot/pilot.h"

namespace {

// The matrices are built for 1280 x 720, the size at which the HUD's scale is 1, so a projected
// point comes out directly in HUD units and a point on the view axis lands at (640, 360). The
// tests that place world points rely on that centre for their expected positions.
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
  // Zeroing leaves each pointer null and each event tick at 0, so a test sets just the fields its
  // cue needs. The zero screen, mode and stage already select a live campaign sortie, as the
  // hud_draw tests show.
  HudView v;
  memset(&v, 0, sizeof v);
  v.hull = v.max_hull = 1200;
  v.boost = 100;
  // Tick 600 is late enough for tests to subtract an age from it without wrapping below 0, and it
  // lies past the controls hint, which ends at tick 340. A test that needs an age above 600 has to
  // raise the tick first.
  v.tick = 600;
  v.key_dash = "LSHIFT";
  v.key_lift = "SPACE";
  v.key_slash = "F";
  v.key_kick = "X";
  v.flashes = 20;
  return v;
}

}  // namespace

// The scale is the smaller of width / 1280 and height / 720, and the reference size is the window
// divided by it. For 1920 x 800 the ratios are 1.5 and 1.1111, so the scale is 1.1111 and the
// layout 1728 x 720. The longer direction gains units instead of stretching the widgets. A zero in
// either direction gives 0 for the scale and both sizes, not a division by zero.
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
  // The settings screen and the sortie are drawn on different paths through hud_draw, so the empty
  // window is tried with the flag on and then off.
  v.settings_open = 1;
  EXPECT_TRUE(frame([&](HudContext* c) { hud_draw(c, &v); }, 0, 0).empty());
  v.settings_open = 0;
  EXPECT_TRUE(frame([&](HudContext* c) { hud_draw(c, &v); }, 0, 0).empty());
}

// Each drawn widget takes the next counter value, which forms its id and its depth. Here the
// rectangle is 1, the label 2, the first bar's track and fill 3 and 4, the second bar's track 5
// and the stroke 6. The 2560 x 1440 window has scale 2, so each expected pixel rectangle is twice
// the one passed in: 10, 20, 30, 40 becomes 20, 40, 60, 80.
TEST(HudWidgets, IdsDepthAndPlacement) {
  auto cmds = frame(
      [](HudContext* c) {
        hud_rect(c, 10, 10, 0, 5, kHudRed);    // refused
        // A NaN compares false with everything, so a plain test for a width at or below 0 would
        // let it through. It has to be refused explicitly, like the zero and the negative size
        // around it.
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
  // The value 2.0 is held to a full bar, so track and fill cover the same rectangle. The id tells
  // them apart: 3 is the track beneath, 4 the fill on top.
  EXPECT_EQ(fill->id, tag_id("KSRect", 4));
  EXPECT_TRUE(same_colour(fill->colour, kHudText));
  EXPECT_NE(rect_at(cmds, 200, 400, 100, 10), nullptr);
  // The negative bar drew its track only: the stroke is widget 6.
  const Cmd* s = rect_at(cmds, 580, 596, 40, 8);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->id, tag_id("KSStroke", 6));
}

// One arrow is two widgets, the dark outline first and the coloured body second, so that the body
// has the greater depth and covers the outline's middle. Code that counts widgets after an arrow
// must allow for both values.
TEST(HudWidgets, ThreatArrowIsADarkOutlineUnderTheBody) {
  auto cmds = frame([](HudContext* c) {
    hud_threat_arrow(c, 200, 300, 1, 0, 40, 0, kHudAmber);
    hud_rect(c, 0, 0, 1, 1, kHudText);
  });
  std::vector<const Cmd*> arrows;
  for (auto& k : cmds)
    if (k.id == tag_id("KSThreat", 1) || k.id == tag_id("KSThreat", 2)) arrows.push_back(&k);
  ASSERT_EQ(arrows.size(), 2u);
  // The order of the two commands in the list is not relied on. The outline is found by its id,
  // the first counter value, and the other command is then the body.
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

// A point is accepted if it is far enough in front of the camera and lands inside the screen
// margins. On refusal the output must stay as it was, which is why uv starts at -1, a value no
// accepted point can give.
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
  // At a fixed depth the projection is linear in x, so the distance in units between x = 0 and x =
  // -1 gives the units per metre. The margin at 44 is 596 units left of the centre, hence the
  // division below. Measuring it this way keeps the test independent of the field of view.
  const f32 per_metre = a[0] - b[0];
  const f32 x_at_44 = -(640.0f - 44.0f) / per_metre;
  // The 0.0002 m nudge to the right keeps rounding from pushing the point over the margin. The
  // 0.01 m step to the left below is a clear miss.
  EXPECT_TRUE(hud_project_point(&c, &cam, vec3{x_at_44 + 0.0002f, 0, -10}, uv));
  EXPECT_NEAR(uv[0], 44, 0.05f);
  EXPECT_FALSE(hud_project_point(&c, &cam, vec3{x_at_44 - 0.01f, 0, -10}, uv));
}

// The critical state begins at a quarter of the full hull, and the limit itself counts: 300 of
// 1200 is critical, while 301.2, or 25.1 %, is not. Heading and colour must change together.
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
  // The fill is looked up by its colour as well as its rectangle, since a full bar covers the same
  // area as its track.
  const Cmd* fill = nullptr;
  for (auto& k : cmds)
    if (k.type == TRELLIS_RENDER_RECTANGLE && k.x == 38 && k.y == 652 && k.w == 230 && same_colour(k.colour, kHudText)) fill = &k;
  ASSERT_NE(fill, nullptr);
  // The dividers cut the 230-unit bar into fifths of 46 units, starting from its left edge at 38:
  // 84, 130, 176 and 222.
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

// With boost and overdrive modules fitted the bars scale by the module levels: an overdrive of
// 480 + 45 x level ticks and a boost maximum 12 higher per level.
TEST(HudMission, BoostAndOverdriveBarsScaleByTheirModules) {
  GamePtr g = setup_game({"--offscreen", "--ks-deploy"});
  KsRun* run = &g->run;
  ASSERT_EQ(run->mode, RUN_CAMPAIGN);
  run->module_levels[MODULE_BOOST] = 3;
  run->module_levels[MODULE_OVERDRIVE] = 2;
  run->hull = run->max_hull;
  // Each point of damage adds 0.055 to the charge, so 100 / 0.055, about 1818 damage, gives the
  // 100 that the assertion below requires before overdrive can be started.
  overdrive_charge(&run->overdrive, run->tick, 100.0f / 0.055f, 0);  // damage dealt charges it
  ASSERT_GE(run->overdrive.overdrive_charge, 100.0f);
  run->controls.overdrive_pressed = 1;
  // With the module at level 2 overdrive lasts 480 + 2 x 45 = 570 ticks. One of the 58 steps
  // starts it and the other 57 count down, which leaves 513.
  for (u32 i = 0; i < 58; i++) {
    // The step returns its locomotion changes and button presses instead of writing them itself.
    // They are applied to the run before the next pass, because the step's inputs are built anew
    // from the run each time.
    const WeaponMoves stepped = overdrive_step(weapons_step_groups(*run), weapons_step_reads(*run));
    pilot_apply_weapon_moves(run->loco, run->motion, stepped);
    controls_presses_apply(run->controls, stepped.presses);
  }
  ASSERT_EQ(run->overdrive.overdrive_ticks, 570u - 57u);
  // The style meter's third kind refunds 15 boost, up to the fitted maximum.
  const f32 boost_max = pilot_max_boost(run->frame_class, run->module_levels);
  for (u32 a : {1u, 2u, 4u}) style_meter(run_hit_groups(*run), run_hit_reads(*run), a);
  HudView v;
  // The view is gathered after the overdrive steps and the boost refund, because the bars are
  // drawn from the view's values and would otherwise show the earlier state.
  hud_view_gather(hud_gather_reads(g.get()), &v);
  EXPECT_EQ(v.boost_level, 3u);
  EXPECT_EQ(v.overdrive_level, 2u);
  auto cmds = frame([&](HudContext* c) { mission_hud(c, &v, "AUTOCANNON"); });
  const Cmd* drive = nullptr;
  const Cmd* boost = nullptr;
  for (auto& k : cmds) {
    if (k.type == TRELLIS_RENDER_RECTANGLE && k.x == 147 && k.y == 720 - 110 && same_colour(k.colour, kHudAmber)) drive = &k;
    if (k.type == TRELLIS_RENDER_RECTANGLE && k.x == 98 && k.y == 720 - 49 && same_colour(k.colour, kHudCyan)) boost = &k;
  }
  ASSERT_NE(drive, nullptr);
  // 513 of 570 ticks is 0.9, so the 121-unit bar should be 108.9 wide. Had the bar ignored the
  // module and divided by the base 480 ticks, it would have come out full.
  EXPECT_NEAR(drive->w, 513.0f / 570.0f * 121.0f, 0.01f);
  ASSERT_NE(boost, nullptr);
  // The boost must be short of its maximum here. A full bar would have the same width whatever
  // maximum the HUD divided by, so the next check would prove nothing.
  ASSERT_LT(run->boost, boost_max);
  EXPECT_NEAR(boost->w, run->boost / boost_max * 170.0f, 0.01f);
}

TEST(HudMission, VignetteStripsFollowTheFlashesSetting) {
  for (u32 flashes : {0u, 20u}) {
    HudView v = live_view();
    // With flashes at 0 the strips are transparent and missing from the commands, yet they still
    // use up counter values 1 to 16. The ids of later widgets therefore don't depend on the
    // setting, which the shade's number 17 confirms for both values.
    v.flashes = flashes;
    v.hurt_tick = v.tick;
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
      // The outermost strip is at its strongest in the tick of the hit itself: 0.32 x 255 = 81.6.
      EXPECT_NEAR(outer->colour.a, 81.6f, 0.01f);
      EXPECT_EQ(outer->id, tag_id("KSRect", 1));
    }
  }
  HudView v = live_view();
  // By 15 ticks after the hit the vignette has faded out completely, even with flashes enabled.
  v.hurt_tick = v.tick - 15;
  auto cmds = frame([&](HudContext* c) { mission_hud(c, &v, "AUTOCANNON"); });
  EXPECT_EQ(rect_at(cmds, 0, 0, 5, 720), nullptr);
}

// The hint fades along a smooth curve, 1 - x²(3 - 2x) with x running from 0 at tick 240 to 1 at
// tick 340. Halfway this gives 127.5, as a straight line would. At tick 339 it gives about 0.08,
// while a straight line would still give 2.55, so the row for 339 is the one that tells the two
// curves apart.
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
  // One completed reversal hides the hint even at tick 10, when it would otherwise be fully
  // opaque.
  v.reversals = 1;
  EXPECT_EQ(text(frame([&](HudContext* c) { mission_hud(c, &v, "AUTOCANNON"); }), hint), nullptr);
}

// The first stage runs 185 seconds at 60 ticks a second. After 1200 ticks, or 20 s, the clock
// reads 2:45, and at tick 11100 it reaches 0 and is no longer drawn. The last row lies far past
// the end, where an unsigned subtraction would wrap to a huge time.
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
    // The clock is searched for by its position, 131 units right of the centre, rather than by its
    // text. That way a clock showing an unexpected time still fails the rows that want none.
    bool any_clock = false;
    for (auto& c : cmds)
      if (c.type == TRELLIS_RENDER_TEXT && c.x == 640 + 131) {
        any_clock = true;
        EXPECT_EQ(c.text, k.clock ? k.clock : "") << k.tick;
        EXPECT_TRUE(same_colour(c.colour, k.clock && strcmp(k.clock, "0:15") == 0 ? kHudAmber : kHudText));
      }
    EXPECT_EQ(any_clock, k.clock != nullptr) << k.tick;
    if (k.kills == 15) {
      // The progress bar fills in proportion to the quota: 15 of 16 kills covers 361.875 of its
      // 386 units.
      EXPECT_NE(rect_at(cmds, 640 - 193, 56, 15.0f / 16.0f * 386.0f, 2), nullptr);
    }
  }
  // A stage whose start lies ahead of the tick (a new run) shows the full clock, never a wrapped one.
  HudView v = live_view();
  v.stage = 2;
  v.stage_tick = 900;
  v.tick = 300;
  v.kills = 3;
  // The stage's starting kill count is above the current one, so an unsigned 3 - 5 would wrap to
  // over four billion. The banner has to show 0 of 25.
  v.stage_kills = 5;
  auto cmds = frame([&](HudContext* c) { objective_banner(c, &v); });
  EXPECT_NE(text(cmds, "0 / 25 KILLS"), nullptr);
  EXPECT_NE(text(cmds, "2:30"), nullptr);
}

TEST(HudObjective, LocationNameHoldsFadesAndRestartsWithANewRun) {
  // This array is the banner's memory between frames and is shared by the calls below, so their
  // order matters. The first call records the change at tick 1000, and the later ones measure the
  // fade from it.
  u32 state[3] = {0, 0, 0};
  auto alpha_at = [&](u32 tick) -> f32 {
    HudView v = live_view();
    v.location = state;
    v.tick = tick;
    auto cmds = frame([&](HudContext* c) { location_banner(c, &v, 0); });
    const Cmd* t = text(cmds, "LAST CITY");
    // A missing label returns -1, so a name that is not drawn can be told from one drawn with
    // alpha 0.
    return t ? t->colour.a : -1.0f;
  };
  EXPECT_FLOAT_EQ(alpha_at(1000), 255);  // the change
  EXPECT_FLOAT_EQ(alpha_at(1125), 255);
  // The name holds for 125 ticks and is gone 195 after the change, so 160 is the middle of the
  // 70-tick fade and gives half of 255.
  EXPECT_NEAR(alpha_at(1160), 127.5f, 0.01f);
  EXPECT_FLOAT_EQ(alpha_at(1195), -1);
  EXPECT_FLOAT_EQ(alpha_at(1300), -1);
  EXPECT_FLOAT_EQ(alpha_at(5), 255);  // a new run: the tick went back
  // The third slot holds the tick from which the fade is timed. After the jump back to tick 5 it
  // must be 5, or the new run would be measured against the old run's 1000.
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
  // One plain arrow is exactly two commands, the outline and the body. The body is the one with
  // counter value 2.
  ASSERT_EQ(cmds.size(), 2u);
  const Cmd& body = cmds[0].id == tag_id("KSThreat", 2) ? cmds[0] : cmds[1];
  EXPECT_TRUE(same_colour(body.colour, kHudAmber));
  // size 50 − 7·s(clamp(0.9333·3.125)) − 9·s(q): the urgency term is full.
  EXPECT_LT(body.w, 43.01f);
  EXPECT_GT(body.x + body.w * 0.5f, 1280 - 46 - 0.5f);  // hugs the right edge
  // A second threat whose arrow would land within 68 units is skipped; a red one gets its echo.
  v.hunter_count = 2;
  // The red threat sits at index 1 and the amber one at index 0, yet the amber one is skipped. The
  // order of the hunters in the array therefore does not decide which arrow survives the spacing
  // rule.
  v.hunters[1] = HudHunter{{3, 0, -3}, {60, 1, -5}, 100, 0.2f, 0};
  cmds = frame([&](HudContext* c) { threat_indicators(c, &v); });
  EXPECT_EQ(cmds.size(), 4u);  // 0.2 s: red with a light echo (2 + 2); the amber one is skipped
  u32 red = 0, amber = 0;
  for (auto& k : cmds) {
    if (same_colour(k.colour, kHudRed)) red++;
    if (same_colour(k.colour, kHudAmber)) amber++;
  }
  // The echo is drawn in a light colour and the outlines are dark, so the four commands hold a
  // single pure red body.
  EXPECT_EQ(red, 1u);
  EXPECT_EQ(amber, 0u);
  // Offscreen threats off: the frame draws no arrow.
  v.threats_on = 0;
  v.hunter_count = 1;
  cmds = frame([&](HudContext* c) { hud_draw(c, &v); });
  // A widget's depth equals its counter value, so building the id from k.z asks whether this
  // command is a threat arrow of any number.
  for (auto& k : cmds) EXPECT_NE(k.id, tag_id("KSThreat", k.z));
}

// The ring shows the time left before impact. With 60 ticks to go its marks lie 32 units from the
// projected point, and with 30 to go they have closed to 18.
TEST(HudCues, ProjectileRingsCloseFrom32To18) {
  Camera cam = forward_camera();
  for (u32 left : {30u, 60u}) {
    HudView v = live_view();
    v.camera = &cam;
    v.pilot = vec3{0, 0, -5};
    v.projectile_count = 1;
    // The start tick is set back so that exactly `left` of the 90 flight ticks remain. For 30 left
    // it is 600 + 30 - 90 = 540.
    v.projectiles[0] = HudProjectile{{0, 0, -6}, {0, 0, -10}, v.tick + left - 90, 90, 0};
    auto cmds = frame([&](HudContext* c) { projectile_rings(c, &v); });
    ASSERT_EQ(cmds.size(), 8u);
    for (auto& k : cmds) {
      // Each mark is measured from its own centre to the screen centre, where a projectile on the
      // view axis projects. The marks' size and angle then don't matter to the check.
      const f32 dx = k.x + k.w * 0.5f - 640, dy = k.y + k.h * 0.5f - 360;
      EXPECT_NEAR(sqrtf(dx * dx + dy * dy), left == 30 ? 18.0f : 32.0f, 0.01f);
    }
    EXPECT_TRUE(same_colour(cmds[1].colour, kHudAmber));
  }
}

// The kill marker has 12 strokes and lasts through its 18th tick; from the 19th a recent hit shows
// its own 8 strokes instead. The combo label belongs to the kill marker: a combo of 3 is named
// while that marker lives, and a single kill is not.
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
    // Strokes share their command type with plain rectangles, so they are recognised by id. The
    // depth repeats the counter value, which lets the id be rebuilt from the command itself.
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
  // The value 0x5 sets bits 0 and 2. GUN is among the actions marked by it and turns amber, while
  // EDGE is not and keeps the plain text colour.
  v.style_actions = 0x5;
  auto cmds = frame([&](HudContext* c) { style_meter_hud(c, &v, 1.0f); });
  const Cmd* s = text(cmds, "S");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(same_colour(s->colour, kHudAmber));
  EXPECT_NE(text(cmds, "STYLE   /   MAX"), nullptr);
  EXPECT_TRUE(same_colour(text(cmds, "GUN")->colour, kHudAmber));
  EXPECT_TRUE(same_colour(text(cmds, "EDGE")->colour, kHudText));
  // The end tick is exclusive: in that tick the meter already draws nothing.
  v.tick = v.style_end_tick;
  EXPECT_TRUE(frame([&](HudContext* c) { style_meter_hud(c, &v, 1.0f); }).empty());
}

TEST(HudCaptions, RowsColourSkipAndLimit) {
  HudView v = live_view();
  v.captions_on = 1;
  // The count is larger than the two rows that may be drawn, and the first caption has no text.
  // The three commands checked below are those of one row, so neither the empty row nor the excess
  // count draws anything.
  v.caption_count = 3;  // never a third row
  v.captions[0] = HudCaption{nullptr, 7};
  v.captions[1] = HudCaption{"ALARM / BEAM", 4};
  auto cmds = frame([&](HudContext* c) { caption_rows(c, &v); });
  ASSERT_EQ(cmds.size(), 3u);
  const Cmd* t = text(cmds, "ALARM / BEAM");
  ASSERT_NE(t, nullptr);
  EXPECT_FLOAT_EQ(t->y, 720 - 162 + 30);  // the empty first row kept its place
  EXPECT_TRUE(same_colour(t->colour, kHudAmber));
  // The amber colour starts at urgency 4, so lowering the same caption to 3 returns it to the
  // plain text colour.
  v.captions[1].urgency = 3;
  EXPECT_TRUE(same_colour(text(frame([&](HudContext* c) { caption_rows(c, &v); }), "ALARM / BEAM")->colour, kHudText));
  v.captions_on = 0;
  EXPECT_TRUE(frame([&](HudContext* c) { caption_rows(c, &v); }).empty());
}

// The line stays up longer than its one second of speech. It is fully opaque up to 1.88 s and then
// fades over 0.32 s, so 2.04 s is the midpoint with alpha 127.5 and 2.2 s the end.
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
    // The text must be present even in the rows with alpha 0. Fading changes its colour but does
    // not remove the label.
    ASSERT_NE(line, nullptr);
    EXPECT_NEAR(line->colour.a, k.alpha, 0.5f) << k.elapsed;
    if (k.alpha == 255) {
      EXPECT_NE(rect_at(cmds, 35, 70, 304, 45), nullptr);
      EXPECT_TRUE(same_colour(text(cmds, "RIN")->colour, kHudAmber));
    }
  }
}

// The prompt follows the ticks left before the strike. At 40 the circle is not yet locked, at 30
// it is, and at 19 a slash will return the bolt. At 2 it is too late for a slash, so the line no
// longer offers one and the colour goes back to red.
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
  // Here the pilot is not marked as exposed, so the prompt says CLEAR and counts down instead: 90
  // ticks at 60 a second read 1.50 s.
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
    // The slash is placed before the strike at tick 1000 to test both ends of the window. Ages 3
    // and 19 count, while 2 and 20 do not. The strike's own position stays at the origin, so
    // w.pilot.x is the distance from it.
    w.slash_tick = 1000 - k.before;
    w.pilot.x = k.x;
    EXPECT_EQ(front_strike_check(&w), k.ok) << k.before << " " << k.x;
  }
}

// Time labels cut off the hundredths instead of rounding them. 59 ticks are 0.9833 s and show .98,
// and 3723 ticks are 62.05 s and show 1:02.05.
TEST(HudPanels, TimeLabelsAndGrades) {
  struct Case {
    u32 ticks;
    const char* text;
  } cases[] = {{0, "0:00.00"}, {59, "0:00.98"}, {3600, "1:00.00"}, {3723, "1:02.05"}};
  for (const Case& k : cases)
    EXPECT_NE(text(frame([&](HudContext* c) { hud_time_label(c, 0, 0, 18, k.ticks, kHudText); }), k.text), nullptr) << k.ticks;
  KsRun* run = new KsRun();
  struct Grade {
    // The best Backlash grade needs speed, four returns and an undamaged hull together: losing one
    // return or a single point of hull drops S to A. In a Talon run the number of cuts counts
    // besides the time, and one tick past 1440 already costs the S.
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
    // Both modes' finish ticks and both counts are filled with the same numbers. The mode then
    // decides just which grading function reads them.
    run->results.backlash_clear_tick = run->results.talon_end_tick = g.finish;
    run->bile.bolt_hits = run->results.talon_cuts = g.count;
    const char* grade = g.mode == RUN_TALON
                            ? talon_grade(run->results, run->hull, run->max_hull)
                            : run_grade(run->results.backlash_clear_tick, run->hull, run->max_hull, run->bile.bolt_hits);
    EXPECT_STREQ(grade, g.grade) << g.mode << " " << g.finish << " " << g.count;
  }
  delete run;
}

// A Talon run's dive warning: a diver winding up on a point within 7 m of the pilot shows where
// it dives from, by its place in the pilot's view, until the dive lands.
TEST(HudPanels, TalonDiveWarningNamesTheDiversSide) {
  GamePtr g = setup_game({"--offscreen", "--ks-talon"});
  KsRun* run = &g->run;
  ASSERT_EQ(run->mode, RUN_TALON);
  {
    LaneGroup lanes(1);
    // Two ticks are simulated so that the pilot's forward and right vectors are set. The assertion
    // after the block makes sure that the offsets built from them below are not zero.
    simulate_on_lanes(lanes, g.get(), 2, [](u32) {});
  }
  ASSERT_GT(length(run->motion.pilot_right), 0.5f);
  const vec3 P = run->pilot_position, F = run->motion.pilot_forward, R = run->motion.pilot_right;
  struct Case {
    vec3 offset;
    // Each offset mixes a long part of 20 m with a short one of 5 m where it has two parts, to
    // show that the larger component picks the word: 20 right and 5 forward is RIGHT, 20 forward
    // and 5 right is FRONT.
    const char* word;
  } cases[] = {{R * 20.0f + F * 5.0f, "RIGHT"}, {R * -20.0f - F * 5.0f, "LEFT"}, {F * 20.0f + R * 5.0f, "FRONT"}, {F * -20.0f, "REAR"}};
  for (const Case& k : cases) {
    KsEnemy diver{};
    diver.kind = HUNTER_SHRIEKER;
    diver.hit_points = 100.0f;
    diver.position = P + k.offset + vec3{0, 12, 0};
    // The dive is aimed 2 m ahead of the pilot, well inside the 7 m warning radius. The diver
    // itself is 12 m up and about 20 m away, so it is the target point that triggers the warning.
    diver.target_point = P + F * 2.0f;
    diver.windup = 1.0f;
    // The strike tick is cleared before each case, so the assertion below sees a cue written for
    // this diver and not one left from the previous case.
    run->strikes.dive_strike_tick = 0;
    hunter_threat_cues(&run->strikes, run->pilot_position, run->tick, &diver);
    // A wind-up of 1.0 s is 60 ticks, so the strike falls 60 ticks after the current one.
    ASSERT_EQ(run->strikes.dive_strike_tick, run->tick + 60u);
    HudView v;
    hud_view_gather(hud_gather_reads(g.get()), &v);
    auto cmds = frame([&](HudContext* c) { challenge_panel(c, &v); });
    const std::string line = std::string("DIVE FROM ") + k.word + "    /    " + v.key_dash + "   EVADE     " + v.key_slash + "   CUT";
    const Cmd* t = text(cmds, line);
    ASSERT_NE(t, nullptr) << k.word;
    EXPECT_TRUE(same_colour(t->colour, kHudRed));
    // Once the dive lands the grade goal is back.
    v.tick = v.dive_end_tick;
    EXPECT_EQ(text(frame([&](HudContext* c) { challenge_panel(c, &v); }), line), nullptr);
  }
}

// Both clocks count down to tick 2759 in whole seconds, rounded down: 660 ticks left show 11 s and
// 659 show 10 s. The colour changes at that same step, to red for Backlash and to amber for the
// Talon run. Past the end the time stays at 0 s.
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
    // Backlash marks its one return with a pip of fixed size. The Talon bar shrinks with time, so
    // the loop below finds it by its row and by being narrower than the full 390 units.
    const Cmd* accent = k.mode == RUN_BACKLASH ? rect_at(cmds, 640 - 195, 62, 93, 4) : nullptr;
    for (auto& c : cmds)
      if (k.mode == RUN_TALON && c.type == TRELLIS_RENDER_RECTANGLE && c.y == 62 && c.w < 390) accent = &c;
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
  v.screen = SCREEN_DEFEAT;
  EXPECT_TRUE(frame([&](HudContext* c) { result_panel(c, &v); }).empty());
}

// A weak point gets a marker if it is open, in front of the camera and projected below the panel's
// area. The three nodes share the same state and hit points and differ in position alone, so the
// single marker counted below is due to placement.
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
  // The marker's bar is 32 units wide at full hit points. With 175 left it is half that, and it
  // starts at the marker's left edge.
  EXPECT_NE(rect_at(cmds, 640 - 16, 360 - 28, 16, 3), nullptr);  // half its hit points left
}

TEST(HudFrame, LiveSortieDrawsTheMissionHudAndCaptionsLast) {
  Camera cam = forward_camera();
  HudView v = live_view();
  v.camera = &cam;
  v.captions_on = 1;
  v.caption_count = 1;
  v.captions[0] = HudCaption{"HULL HIT", 3};
  // The location banner writes to this array through the view. The same view is drawn again
  // further down, so the array has to live until the end of the test.
  u32 state[3] = {};
  v.location = state;
  auto cmds = frame([&](HudContext* c) { hud_draw(c, &v); });
  EXPECT_NE(text(cmds, "HULL"), nullptr);
  EXPECT_NE(text(cmds, "HOLD THE LINE"), nullptr);
  EXPECT_NE(text(cmds, "LAST CITY"), nullptr);
  const Cmd* cap = text(cmds, "HULL HIT");
  ASSERT_NE(cap, nullptr);
  // Captions must lie above whatever else the frame draws, so no command may have a greater depth
  // than the caption's text.
  for (auto& k : cmds) EXPECT_LE(k.z, cap->z);
  // The hangar shows no save banner; other screens do.
  v.save_retry = 1;
  EXPECT_NE(text(frame([&](HudContext* c) { hud_draw(c, &v); }), "SAVE FAILED    /    RETRYING"), nullptr);
  v.screen = SCREEN_HANGAR;
  EXPECT_EQ(text(frame([&](HudContext* c) { hud_draw(c, &v); }), "SAVE FAILED    /    RETRYING"), nullptr);
  // Paused: the pause panel.
  v.screen = SCREEN_PAUSED;
  EXPECT_NE(text(frame([&](HudContext* c) { hud_draw(c, &v); }), "PAUSED"), nullptr);
}

// One leg is won, so the first boss keeps the normal colour and shows its split of 3723 ticks as
// 1:02.05. The boss at the index equal to the number of legs won is the one that was lost to, in
// red, and the third is still pending.
TEST(HudPanels, GauntletLostOnTheSecondLeg) {
  HudView v = live_view();
  v.mode = RUN_GAUNTLET;
  v.screen = SCREEN_DEFEAT;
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
  v.screen = SCREEN_BOSS_DOWN;
  cmds = frame([&](HudContext* c) { hud_draw(c, &v); });
  EXPECT_NE(text(cmds, "NEXT    /    VAZER OVOVEZARU"), nullptr);
  EXPECT_NE(text(cmds, "1    /    AMPLIFIER"), nullptr);
  EXPECT_EQ(text(cmds, "AHEAD BY"), nullptr);
  EXPECT_EQ(text(cmds, "BEHIND BY"), nullptr);
  v.record_splits[0] = 3000;
  cmds = frame([&](HudContext* c) { hud_draw(c, &v); });
  EXPECT_TRUE(same_colour(text(cmds, "AHEAD BY")->colour, kHudCyan));
}

// The label gives the distance from the pilot at the origin. For (6, -4, -20) that is the root of
// 452, about 21.3, shown as 21 m. The amber bar shrinks with the cache's age: after 900 ticks 65
// of its 78 units are gone and a sixth is left.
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
    // The tick is raised from 600 because an age of 900 subtracted from it would wrap the unsigned
    // value.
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
    v.mode = RUN_RAID;
    v.tick = 5000;
    // One missed lift shows up three ways: the pass number is one higher, so 2; the research at
    // risk has grown by 6 to 10; and the departure line runs from raid_departed_tick. At an age of
    // exactly 180 that line is gone.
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
    // The distance includes height: 4 m down and 5 m ahead is about 6.4 m, shown as 6. A zone that
    // is mostly below gets the word DESCEND and no pointer, since a direction on the screen would
    // say little about it.
    const char* direction;
    TrellisColor colour;
    u32 strokes;
  } cases[] = {{360, {0, 0, 20}, "6 s    /    HOLD ZONE FOR 3 s OR FIGHT ON", "LIFT    /    20 m    AHEAD", kHudCyan, 3},
               {300, {0, 0, 20}, "5 s    /    HOLD ZONE FOR 3 s OR FIGHT ON", "LIFT    /    20 m    AHEAD", kHudRed, 3},
               {300, {0, -4, 5}, "5 s    /    HOLD ZONE FOR 3 s OR FIGHT ON", "LIFT    /    6 m    DESCEND", kHudRed, 0}};
  for (const Case& k : cases) {
    HudView v = live_view();
    v.mode = RUN_RAID;
    v.tick = 5000;
    v.pilot_forward = vec3{0, 0, 1};
    v.pilot_right = vec3{1, 0, 0};
    // The lift comes 1080 ticks after the call, so the call is set back to leave `left` ticks. For
    // 360 left it was at 4280, and the countdown reads 6 s.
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
      // The pointer is drawn last, so its diamond is the final command. Straight ahead maps to
      // straight up, 150 units above the screen centre.
      const Cmd* diamond = &cmds.back();
      EXPECT_NEAR(diamond->x + diamond->w * 0.5f, 640, 0.01f);  // straight up from the centre
      EXPECT_NEAR(diamond->y + diamond->h * 0.5f, 360 - 150, 0.01f);
    }
  }
}

TEST(HudModes, SurvivalCountdownRanksShardsAndPackAlert) {
  EXPECT_EQ(survival_rank_threshold(4), 56u);
  EXPECT_EQ(survival_rank_threshold(5), 92u);
  // Rank 16 is the last with a threshold of its own, and higher ranks return the same 488. That is
  // why the panel below, at rank 16 with 488 XP, says HELD instead of naming a next goal.
  EXPECT_EQ(survival_rank_threshold(16), 488u);
  EXPECT_EQ(survival_rank_threshold(30), 488u);
  struct Case {
    // The boss is due after 10800 ticks, or three minutes. At 10140 there are 660 ticks left, 11 s
    // in amber; at 10200 there are 600, 10 s in red. Later ticks stay at 0:00 and must not wrap.
    u32 tick;
    const char* clock;
    TrellisColor colour;
  } cases[] = {{0, "BOSS   3:00", kHudAmber}, {10140, "BOSS   0:11", kHudAmber}, {10200, "BOSS   0:10", kHudRed},
               {10800, "BOSS   0:00", kHudRed},  {20000, "BOSS   0:00", kHudRed}};
  Camera cam = forward_camera();
  for (const Case& k : cases) {
    HudView v = live_view();
    v.mode = RUN_SURVIVAL;
    v.camera = &cam;
    v.tick = k.tick;
    v.rank = 16;
    v.rank_xp = 488;
    // The result tells the caller whether the screen is finished. It is false during the round,
    // when other panels may still follow, and true at the round's end, when this function has
    // drawn the whole screen.
    auto cmds = frame([&](HudContext* c) { EXPECT_FALSE(survival_hud(c, &v)); });
    const Cmd* clock = text(cmds, k.clock);
    ASSERT_NE(clock, nullptr) << k.tick;
    EXPECT_TRUE(same_colour(clock->colour, k.colour)) << k.tick;
    EXPECT_NE(text(cmds, "488 XP   /   HELD"), nullptr);
  }
  // A shard 90 m away is marked (three diamonds), one 90.1 m away is not.
  for (f32 distance : {90.0f, 90.1f}) {
    HudView v = live_view();
    v.mode = RUN_SURVIVAL;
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
    v.mode = RUN_SURVIVAL;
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
  v.mode = RUN_SURVIVAL;
  v.screen = SCREEN_DEFEAT;
  v.points = 1234;
  auto cmds = frame([&](HudContext* c) { EXPECT_TRUE(survival_hud(c, &v)); });
  EXPECT_NE(text(cmds, "1234 PTS"), nullptr);
  EXPECT_NE(text(cmds, "Score forfeited"), nullptr);
}

// The Survival wave director's placed pack is the alert: from its placement until it arrives,
// with the placed pack's role and anchor.
TEST(HudSurvival, PackAlertShowsThePlacedPackUntilItArrives) {
  GamePtr g = setup_game({"--offscreen", "--ks-test-profile", "0", "--ks-survival", "1781"});
  KsRun* run = &g->run;
  ASSERT_EQ(run->mode, RUN_SURVIVAL);
  LaneGroup lanes(1);
  u32 placed_at = 0;
  // The simulation advances one tick at a time so that placed_at is the exact tick of the
  // placement. The end tick checked below is counted from it. The limit of 1200 ticks, or 20 s,
  // keeps the loop from running on if no pack comes.
  for (u32 t = 0; t < 1200 && !placed_at; t++) {
    simulate_on_lanes(lanes, g.get(), 1, [](u32) {});
    if (run->scoring.pack_pending) placed_at = run->tick;
  }
  ASSERT_NE(placed_at, 0u) << "no pack was placed in 20 s";
  // This refers to the live run and is not a copy, so the role and anchor have to be compared
  // before the simulation continues below.
  const KsSurvival& s = run->scoring.survival;
  HudView v;
  hud_view_gather(hud_gather_reads(g.get()), &v);
  EXPECT_EQ(v.pack_active, 1u);
  EXPECT_EQ(v.pack_end_tick, placed_at + 84u);
  EXPECT_EQ(v.pack_kind, s.pack_role);
  EXPECT_EQ(v.pack_position.x, s.pack_anchor.x);
  EXPECT_EQ(v.pack_position.z, s.pack_anchor.z);
  const char* word = s.pack_role == 4 ? "CHAMPION" : s.pack_role == 3 ? "FLIERS" : s.pack_role == 2 ? "VENOM" : s.pack_role == 5 ? "BROOD" : "FLANKERS";
  bool drawn = false;
  // The label is matched by its beginning alone, because the direction word after the slash
  // depends on where the director happened to place the pack.
  for (const Cmd& c : frame([&](HudContext* c) { survival_hud(c, &v); }))
    if (c.text.rfind(std::string(word) + "    /    ", 0) == 0) drawn = true;
  EXPECT_TRUE(drawn) << word;
  // Once the pack has spawned the alert is gone.
  for (u32 t = 0; t < 90 && run->scoring.pack_pending; t++) simulate_on_lanes(lanes, g.get(), 1, [](u32) {});
  ASSERT_EQ(run->scoring.pack_pending, 0u);
  hud_view_gather(hud_gather_reads(g.get()), &v);
  EXPECT_EQ(v.pack_active, 0u);
}

// The glyph warm-up's labels never show: whatever the layout keeps of them lies off screen.
TEST(HudFrame, GlyphWarmUpShowsNothing) {
  for (const Cmd& c : frame([&](HudContext* c) {
         hud_glyph_labels(c);
         // The layout may drop labels that lie off screen, in which case the loop has nothing to
         // look at. The counter shows that the labels were really issued.
         EXPECT_EQ(c->counter, 11u);
       }))
    if (c.type == TRELLIS_RENDER_TEXT) {
      EXPECT_LE(c.x + c.w, 0.0f) << c.text;
    }
}

// The breakable-cover hint: the view's line of fire stops against a standing yard gate.
TEST(HudCues, BreakableCoverHintFindsAStandingYardGate) {
  GamePtr g = setup_game({"--offscreen"});
  const KsCity* city = &g->city;
  ASSERT_GT(city->gate_count, 0u);
  // The number of gates serves as "none found", since it is one past the last valid index. The
  // search replaces it with the first suitable gate and then with any suitable one farther south,
  // where z is greater.
  u32 gate = city->gate_count;
  for (u32 i = 0; i < city->gate_count; i++) {
    const PhysicsVec3 c = city->blocks[city->gate_first + i].box.center;
    // the southernmost gate with yard ground 10 m south of it: nothing stands behind the pilot
    if (hud_in_yard(vec3{c.x, 0, c.z + 10}) &&
        (gate == city->gate_count || c.z > city->blocks[city->gate_first + gate].box.center.z))
      gate = i;
  }
  ASSERT_LT(gate, city->gate_count) << "no gate with yard ground 10 m south of it";
  const PhysicsVec3 c = city->blocks[city->gate_first + gate].box.center;
  struct Case {
    const char* what;
    // Each refusal changes one thing from the first case, which is the one that gives the hint:
    // the facing, the gates' state, the boss phase, the height or the sideways offset. The row
    // that fails then names the condition that broke.
    vec3 pilot, forward;
    u32 breached, boss;
    u32 expect;
  } cases[] = {
      {"facing the gate", {c.x, 0, c.z + 10}, {0, 0, -1}, 0, 0, 1},
      {"facing away", {c.x, 0, c.z + 10}, {0, 0, 1}, 0, 0, 0},
      {"every gate breached", {c.x, 0, c.z + 10}, {0, 0, -1}, 1, 0, 0},
      {"in a boss phase", {c.x, 0, c.z + 10}, {0, 0, -1}, 0, 1, 0},
      {"too high", {c.x, 7, c.z + 10}, {0, 0, -1}, 0, 0, 0},
      {"beside the gate", {c.x + 8.5f, 0, c.z + 10}, {0, 0, -1}, 0, 0, 0},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(hud_in_yard(k.pilot)) << k.what;
    // Each case works on its own copy of the city, so marking the gates as breached cannot carry
    // over to the next case or to the game's own city.
    KsCity* yard = new KsCity(*city);
    for (u32 i = 0; i < yard->gate_count; i++) yard->gates[i].breached_tick = k.breached;
    EXPECT_EQ(hud_cover_ahead(yard, k.pilot, k.boss, k.forward), k.expect) << k.what;
    delete yard;
  }
}

namespace {

// Reads a menu back as one string for each row slot. A label belongs to a row if it starts 18
// units in from the left edge and within the first 12 units below the row's top. A slot with no
// such text gives an empty string, so the caller can ask for one row too many and see that the
// list ends.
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

// The row pitch shrinks as a menu grows, from 51 to 43 and then 37 units, and the drawn rows are 4
// units lower than the pitch to leave a gap. A campaign in progress removes SURVIVAL, and a beaten
// Regent adds the replay to the main menu and DIRECTIVES to the special operations.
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
    s.g->hud.lists.submenu_open = k.submenu;
    s.g->run.profile.pending_stage = k.pending;
    // Bit 0x10 of the owned systems is what the menus read as the Regent having been beaten.
    // pending_stage is the separate sign of a campaign in progress.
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
  s.g->hud.lists.submenu_open = 1;
  // Rows count from 0, so row 3 is SURVIVAL, the fourth entry of the special operations when no
  // campaign is in progress.
  s.highlight(2, 3);
  EXPECT_NE(text(s.draw(), "SURVIVAL    /    SCORE ATTACK"), nullptr);
  EXPECT_NE(text(s.draw(), "<   AUTO-FIRE   >"), nullptr);

  // Loadout in a simulation: DEPLOY, SORTIE with the simulation's name, BACK.
  MenuScene sim;
  sim.g->run.mode = RUN_BACKLASH;
  sim.g->run.overlays.mech_bay_open = 1;
  auto cmds = sim.draw();
  EXPECT_NE(text(cmds, "DEPLOY"), nullptr);
  EXPECT_NE(text(cmds, "BACKLASH"), nullptr);
  EXPECT_NE(text(cmds, "SORTIE"), nullptr);
  EXPECT_EQ(text(cmds, "FRAME"), nullptr);
  // Rows are 54 units apart, so the one at 2 x 54 is the third and last. The missing rectangle at
  // 3 x 54 shows that the simulation's loadout has just these three.
  EXPECT_NE(rect_at(cmds, 44, 145 + 2 * 54, 308, 50), nullptr);
  EXPECT_EQ(rect_at(cmds, 44, 145 + 3 * 54, 308, 50), nullptr);
}

TEST(HudMenus, KeyHintsFollowTheDevice) {
  MenuScene s;
  auto keys = s.draw();
  EXPECT_NE(text(keys, "ENTER"), nullptr);
  EXPECT_NE(text(keys, "M"), nullptr);
  EXPECT_NE(text(keys, "ARROWS   MOVE       ENTER   SELECT"), nullptr);
  s.g->hud.lists.pointer_active = 1;
  auto mouse = s.draw();
  EXPECT_EQ(text(mouse, "ENTER"), nullptr);
  EXPECT_EQ(text(mouse, "M"), nullptr);
  EXPECT_NE(text(mouse, "CLICK TO SELECT"), nullptr);
  // The pointer flag is cleared before the gamepad is chosen, so the last set of hints comes from
  // the device alone and not from the mouse.
  s.g->hud.lists.pointer_active = 0;
  s.g->input.last_device = QN_DEVICE_GAMEPAD;
  auto pad = s.draw();
  EXPECT_EQ(text(pad, "ENTER"), nullptr);
  u32 a_hints = 0;
  // The comparison counts as 0 or 1, so the sum is the number of "A" hints. It must be exactly
  // one, not merely some.
  for (auto& c : pad) a_hints += c.type == TRELLIS_RENDER_TEXT && c.text == "A";
  EXPECT_EQ(a_hints, 1u);
}

// The opening animation is over after 0.38 s. The title at 2 s must be at the same height as at
// 0.38 s, which shows that the time is limited and the title does not keep rising.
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
  // Seven of the 17 key rows fit, so 10 is the largest useful scroll and shows rows 10 to 16. Row
  // 16 is the last, which the footer counts from 1 as 17 of 17.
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
  // The scroll track is as high as the seven rows, 6 x 51 + 47 = 353. The thumb covers 7/17 of it,
  // or 145.35, and moves 353 / 17 = 20.76 for each row scrolled, so its foot meets the end of the
  // track here.
  EXPECT_NE(rect_at(cmds, X + 667, Y - 169 + 10 * 20.764706f, 4, 145.35294f), nullptr);
  // The first action is scrolled out of sight, so its name must not be drawn above the panel's
  // rows.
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
  s.g->run.screen = SCREEN_PAUSED;
  // Beside the hangar menu the panel's left edge depends on the window's width. Over a paused game
  // it is placed 342 units left of the centre instead, at the same height.
  EXPECT_NE(rect_at(s.draw(), 640 - 342, Y - 310, 4, 620), nullptr);
}

namespace {
const Cmd* with_id(const std::vector<Cmd>& cmds, u32 id) {
  for (auto& k : cmds)
    if (k.id == id) return &k;
  return nullptr;
}
}  // namespace

// The hangar is drawn through game_hud_draw in a window wider than 16:9, which separates units
// from pixels: one unit is 1.1111 pixels. The location slot starts with a stale 7 to prove that
// visiting the hangar clears it.
TEST(HudHangar, CommandDeckGradientsFooterAndLocationMemory) {
  // 1920 x 800 is 1728 x 720 reference units: the menu column keeps to 7.1 % of that width.
  MenuScene s;
  s.g->viewport_width = 1920;
  s.g->viewport_height = 800;
  s.g->hud.location[0] = 7;
  s.g->save_retry = 2.0f;
  s.g->run.profile.research = 41;
  s.v.screen = SCREEN_HANGAR;
  memset(&s.v, 0, sizeof s.v);
  s.v.screen = SCREEN_HANGAR;
  s.v.save_retry = 2.0f;
  auto cmds = frame([&](HudContext* c) { game_hud_draw(s.g.get(), c, &s.v); }, 1920, 800);
  EXPECT_EQ(s.g->hud.location[0], 0u);  // the next sortie names its location again
  const Cmd* bay = with_id(cmds, tag_id("KSBay", 1));
  const Cmd* shade = with_id(cmds, tag_id("KSCommandShade", 2));
  // The two gradients are the first widgets, so they take numbers 1 and 2 and lie below the texts.
  // Both must cover the whole window in pixels, including the width beyond 1280 units.
  ASSERT_TRUE(bay && shade);
  for (const Cmd* g : {bay, shade}) {
    EXPECT_FLOAT_EQ(g->x, 0);
    EXPECT_FLOAT_EQ(g->y, 0);
    EXPECT_NEAR(g->w, 1920, 0.05f);
    EXPECT_NEAR(g->h, 800, 0.05f);
  }
  EXPECT_LT(bay->z, shade->z);
  const f32 k = 1920.0f / 1728.0f, x0 = 0.071f * 1728.0f;
  const Cmd* heading = text(cmds, "01    /    LAST CITY");
  ASSERT_NE(heading, nullptr);
  EXPECT_NEAR(heading->x, x0 * k, 0.05f);
  EXPECT_NEAR(heading->y, (360 - 10) * k, 0.05f);
  // The save state and the research line share the footer row; the banner of other screens is absent.
  const Cmd* save = text(cmds, "SAVE FAILED    /    RETRYING");
  const Cmd* research = text(cmds, "VANGUARD  01     /     41 RESEARCH");
  ASSERT_TRUE(save && research);
  EXPECT_NEAR(save->y, research->y, 0.01f);
  EXPECT_NEAR(research->x, (1728 - 370) * k, 0.05f);
  EXPECT_NEAR(research->y, (720 - 26) * k, 0.05f);
  EXPECT_EQ(rect_at(cmds, (864 - 216) * k, 3 * k, 432 * k, 24 * k), nullptr);
  EXPECT_NE(text(cmds, "ARROWS   MOVE       ENTER   SELECT"), nullptr);
  // Without a failed save the research line stays.
  s.v.save_retry = 0;
  // The retry timer exists in the game and again in the view, and the test sets and clears both,
  // so that the footer and the banner agree on whether a save has failed.
  s.g->save_retry = 0;
  cmds = frame([&](HudContext* c) { game_hud_draw(s.g.get(), c, &s.v); }, 1920, 800);
  EXPECT_EQ(text(cmds, "SAVE FAILED    /    RETRYING"), nullptr);
  EXPECT_NE(text(cmds, "VANGUARD  01     /     41 RESEARCH"), nullptr);
}

// The status line has an order of priority. The checkpoint row also has its kits and systems
// locked, yet it reports the checkpoint, and simulations report training. The shoulder slot shows
// SALVO in the campaign even with no missile module, while a simulation without missiles shows
// EMPTY.
TEST(HudHangar, MechBayCardsStatusAndEffects) {
  struct Case {
    const char* what;
    u32 mode, gun, missiles, drones, system, kits, systems, pending, economy;
    const char* status;
    const char* shoulder;
    const char* back;
    const char* heading;
    const char* effect;
    const char* description;
  } cases[] = {
      {"campaign, no missiles", 0, 0, 0, 0, 0, 3, 3, 0, 0, "Select a component to cycle equipment.", "SHOULDER    /    SALVO",
       "BACK    /    EMPTY", "EVOLUTION", "INFINITE STORM", "Rank 2 gun + Cooling Matrix"},
      {"simulation, no missiles", 5, 0, 0, 0, 0, 3, 3, 0, 0, "Training only. Progress is paused.", "SHOULDER    /    EMPTY",
       "BACK    /    EMPTY", "SIMULATION EFFECT", "BACKLASH", "Return four venom shots."},
      {"kits still locked", 0, 2, 1, 2, 0, 1, 3, 0, 0, "Clear Siege to recover new kits.", "SHOULDER    /    SALVO",
       "BACK    /    DRONE", "KIT EFFECT", "AREA IMPACT", "Blast radius up to 15 m."},
      {"systems still locked", 0, 3, 0, 0, 2, 3, 1, 0, 0, "Clear Storm to recover systems.", "SHOULDER    /    SALVO",
       "BACK    /    THRUSTERS", "EVOLUTION", "THUNDER LANCE", "Rank 2 beam + Storm Core"},
      {"checkpoint", 0, 0, 0, 0, 0, 1, 1, 3, 0, "Loadout locked during a campaign checkpoint.", "SHOULDER    /    SALVO",
       "BACK    /    EMPTY", "EVOLUTION", "INFINITE STORM", "Rank 2 gun + Cooling Matrix"},
      {"talon, thrusters only count in the campaign", 4, 0, 1, 0, 2, 3, 3, 0, 0, "Training only. Progress is paused.",
       "SHOULDER    /    SALVO", "BACK    /    EMPTY", "SIMULATION EFFECT", "TALON RUN", "Cut or shoot six Shriekers."},
      {"simulation of another mode", 7, 1, 0, 0, 0, 3, 3, 0, 5, "Training only. Progress is paused.",
       "SHOULDER    /    EMPTY", "BACK    /    EMPTY", "SIMULATION EFFECT", "AUTOCANNON", "Two hits reduce heat."},
  };
  for (const Case& k : cases) {
    MenuScene s;
    KsRun& run = s.g->run;
    run.overlays.mech_bay_open = 1;
    run.mode = k.mode;
    run.kit = k.gun;
    run.module_levels[MODULE_MISSILES] = k.missiles;
    run.module_levels[MODULE_DRONES] = k.drones;
    run.module_levels[MODULE_BOOST_ECONOMY] = k.economy;
    run.profile.system = k.system;
    run.profile.owned_kits = k.kits;
    run.profile.owned_systems = k.systems;
    run.profile.pending_stage = k.pending;
    run.max_hull = 1250;
    // The fraction is there to show that the boost is cut off, not rounded: 100.6 must read as 100
    // in the dash cost line.
    run.boost = 100.6f;
    auto cmds = s.draw();
    const Cmd* status = text(cmds, k.status);
    ASSERT_NE(status, nullptr) << k.what;
    EXPECT_FLOAT_EQ(status->x, 44);
    EXPECT_FLOAT_EQ(status->y, 590);
    EXPECT_NE(text(cmds, k.shoulder), nullptr) << k.what;
    EXPECT_NE(text(cmds, k.back), nullptr) << k.what;
    const Cmd* heading = text(cmds, k.heading);
    ASSERT_NE(heading, nullptr) << k.what;
    EXPECT_FLOAT_EQ(heading->x, 1280 - 294);
    EXPECT_FLOAT_EQ(heading->y, 414);
    bool effect = false;
    // Names such as BACKLASH or AUTOCANNON can appear elsewhere on the screen, so the effect has
    // to be found at its own height of 439 and not just by its text.
    for (auto& c : cmds) effect = effect || (c.type == TRELLIS_RENDER_TEXT && c.text == k.effect && c.y == 439);
    EXPECT_TRUE(effect) << k.what;
    EXPECT_NE(text(cmds, k.description), nullptr) << k.what;
    // Dash cost 22 − 1.76 × level, rounded, against the current boost.
    EXPECT_NE(text(cmds, k.economy == 5 ? "DASH COST    /    13 OF 100" : "DASH COST    /    22 OF 100"), nullptr) << k.what;
  }
  // The frame status card hugs the right edge of a wide window; the gradient covers the window.
  MenuScene s;
  s.g->run.overlays.mech_bay_open = 1;
  s.g->run.max_hull = 1250;
  s.g->input.last_device = QN_DEVICE_GAMEPAD;
  s.v.pad = 1;
  memset(&s.v, 0, sizeof s.v);
  s.v.screen = SCREEN_HANGAR;
  s.v.pad = 1;
  auto cmds = frame([&](HudContext* c) { game_hud_draw(s.g.get(), c, &s.v); }, 1728, 720);
  const Cmd* inspect = with_id(cmds, tag_id("KSInspect", 1));
  ASSERT_NE(inspect, nullptr);
  EXPECT_NEAR(inspect->w, 1728, 0.05f);
  // The card is placed from the right edge: 1728 - 313 + 269 = 1684, which leaves a margin of 44,
  // the same as the loadout has on the left.
  const Cmd* card = rect_at(cmds, 1728 - 313, 180, 269, 208);
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(same_colour(card->colour, kHudPanel));
  EXPECT_TRUE(same_colour(rect_at(cmds, 1728 - 313, 180, 269, 2)->colour, kHudCyan));
  EXPECT_NE(text(cmds, "1250  HP"), nullptr);
  // Hull bar: 1250 × 0.0008 = a full bar of 229.
  const Cmd* fill = rect_at(cmds, 1728 - 294, 262, 229, 5);
  ASSERT_NE(fill, nullptr);
  EXPECT_TRUE(same_colour(fill->colour, kHudText));
  EXPECT_NE(text(cmds, "A   SELECT      B   BACK"), nullptr);
  const Cmd* rotate = text(cmds, "RIGHT STICK    /    ROTATE");
  ASSERT_NE(rotate, nullptr);
  EXPECT_FLOAT_EQ(rotate->x, 864 - 108);
  EXPECT_FLOAT_EQ(rotate->y, 720 - 27);
}

// The Regent's bar is measured against 8800 hull, so 4400 fills half and 2200 a quarter. Before
// the fight proper it shows the wardens still standing, one of two being half. A broken guard
// outranks the current attack, and an attack in recovery is COMBO or OPEN depending on whether a
// follow-up is coming.
TEST(HudRegent, CalloutsByPhaseAndAttackState) {
  struct Case {
    u32 phase, kills;
    f32 hull, guard_broken;
    u32 kind, state, follow_up, sword;
    const char* heading;
    const char* callout;
    f32 fill;
  } cases[] = {
      {0, 1, 0, 0, 0, 0, 0, 0, "WARDENS    /    SWIFT + HEAVY", "DODGE THE BLADE    /    FIRE AS IT RECOVERS", 0.5f},
      {0, 2, 0, 0, 0, 0, 0, 1, "WARDENS    /    SWIFT + HEAVY", "CUT INTO THE SWING TO DEFLECT", 0.0f},
      {1, 0, 4400, 0.5f, 4, 1, 0, 1, "HOLLOW REGENT    /    I", "GUARD BROKEN    /    STRIKE", 0.5f},
      {1, 0, 8800, 0, 4, 2, 0, 0, "HOLLOW REGENT    /    I", "ACID    /    DASH CLEAR OF THE POOL", 1.0f},
      {2, 0, 2200, 0, 5, 1, 0, 0, "HOLLOW REGENT    /    II    +    ECHO", "LANCE    /    BREAK THE LINE", 0.25f},
      {3, 0, 2200, 0, 6, 2, 0, 0, "HOLLOW REGENT    /    II    +    ECHO", "RUPTURE    /    LIFT OR DASH OUT", 0.25f},
      {1, 0, 8800, 0, 3, 1, 0, 0, "HOLLOW REGENT    /    I", "ECHO    /    LEAVE BOTH MARKS", 1.0f},
      {1, 0, 8800, 0, 2, 1, 0, 0, "HOLLOW REGENT    /    I", "SKYFALL    /    LEAVE THE MARK", 1.0f},
      {1, 0, 8800, 0, 1, 1, 0, 0, "HOLLOW REGENT    /    I", "THRUST    /    STEP ASIDE", 1.0f},
      {1, 0, 8800, 0, 0, 1, 0, 0, "HOLLOW REGENT    /    I", "SWEEP    /    LIFT OR DEFLECT", 1.0f},
      {1, 0, 8800, 0, 0, 2, 0, 1, "HOLLOW REGENT    /    I", "CUT INTO THE SWING TO DEFLECT", 1.0f},  // a swing in flight
      {1, 0, 8800, 0, 1, 3, 1, 0, "HOLLOW REGENT    /    I", "COMBO    /    WATCH THE FOLLOW-UP", 1.0f},
      {1, 0, 8800, 0, 1, 3, 0, 0, "HOLLOW REGENT    /    I", "OPEN    /    COUNTER", 1.0f},
  };
  for (const Case& k : cases) {
    HudView v = live_view();
    v.stage = 5;
    v.boss_phase = k.phase;
    v.kills = k.kills;
    v.boss_hull = k.hull;
    v.regent_guard_broken = k.guard_broken;
    v.regent_attack_kind = k.kind;
    v.regent_attack_state = k.state;
    v.regent_follow_up = k.follow_up;
    v.sword_drawn = k.sword;
    auto cmds = frame([&](HudContext* c) { hud_draw(c, &v); });
    EXPECT_NE(text(cmds, k.heading), nullptr) << k.callout;
    const Cmd* callout = text(cmds, k.callout);
    ASSERT_NE(callout, nullptr) << k.callout;
    EXPECT_FLOAT_EQ(callout->x, 640 - 220);
    EXPECT_TRUE(same_colour(callout->colour, kHudAmber));
    // With nothing left to show there is no fill rectangle to look up, so the lookup is limited to
    // positive widths.
    const Cmd* fill = k.fill > 0 ? rect_at(cmds, 420, 49, 440 * k.fill, 5) : nullptr;
    if (k.fill > 0) {
      ASSERT_NE(fill, nullptr) << k.callout;
      EXPECT_TRUE(same_colour(fill->colour, kHudRed));
    }
    // The Regent stage has no objective banner and no boss panel of its own.
    EXPECT_EQ(text(cmds, "SIEGE BEHEMOTH   /   PHASE 01"), nullptr);
  }
  // The wind-up bar turns amber at 0.32 s; the CUT hint only early, near and with the sword drawn.
  struct Wind {
    f32 progress, distance;
    u32 kind;
    bool cyan, hint;
  } winds[] = {{0.31f, 21, 2, true, true}, {0.32f, 10, 2, false, false}, {0.1f, 21.5f, 1, true, false}, {0.1f, 5, 4, true, false}};
  // Each row removes one reason for the CUT hint. The first shows it at 21 m, the second is too
  // late in the wind-up, the third is too far at 21.5 m, and the fourth is kind 4, the acid, which
  // cannot be cut.
  for (const Wind& w : winds) {
    HudView v = live_view();
    v.stage = 5;
    v.boss_phase = 1;
    v.boss_hull = 8800;
    v.sword_drawn = 1;
    v.regent_attack_state = 1;
    v.regent_attack_kind = w.kind;
    v.regent_progress = w.progress;
    // A wind-up of one second makes the progress both a time and a share of the bar, so 0.31 gives
    // 0.31 x 440 = 136.4 units.
    v.regent_windup = 1.0f;
    v.regent_position = vec3{w.distance, 0, 0};
    auto cmds = frame([&](HudContext* c) { regent_callouts(c, &v); });
    const Cmd* bar = rect_at(cmds, 420, 82, w.progress * 440, 3);
    ASSERT_NE(bar, nullptr) << w.progress;
    EXPECT_TRUE(same_colour(bar->colour, w.cyan ? kHudCyan : kHudAmber)) << w.progress;
    EXPECT_EQ(text(cmds, "F  CUT") != nullptr, w.hint) << w.progress << " " << w.distance;
  }
}

// Timers come first in this panel: a broken carapace or an interrupted hatch hides the other
// states, with 1.2 s as a full bar, so 0.3 s fills a quarter. The open chamber is measured against
// 0.8 s. Where the thin second bar is shown it carries the brood's progress, for instance 0.4 x
// 242 = 96.8 units.
TEST(HudBoss, ChamberPanelStates) {
  struct Case {
    const char* what;
    u32 brood_state, hatch, plates;
    f32 open, broken, progress, armour;
    bool champion_locked;
    const char* title;
    const char* line;
    HudColor colour;
    f32 fill;
    f32 second;  // width of the thin brood bar, 0: none
  } cases[] = {
      {"carapace broken", 4, 0, 1, 0, 0.3f, 0.5f, 0.5f, false, "CARAPACE BROKEN", "EXPOSED   /   BONUS DAMAGE", kHudCyan, 0.25f, 0},
      {"hatch interrupted", 5, 0x80000, 0, 0, 1.2f, 0, 0, false, "HATCH INTERRUPTED", "EXPOSED   /   BONUS DAMAGE", kHudCyan, 1, 0},
      {"open chamber", 5, 0, 0, 0.6f, 0, 0.5f, 0, false, "BROOD MOTHER", "HIT THE OPEN CHAMBER", kHudRed, 0.75f, 121},
      {"brood", 5, 0, 0, 0, 0, 0.4f, 0, false, "BROOD MOTHER", "STOP THE NEXT BROOD", kHudAmber, 0.4f, 0},
      {"champion armour", 4, 0, 1, 0, 0, 0.4f, 0.25f, true, "CHAMPION   /   ARMOR", "BREAK THE PLATES OR FLANK", kHudAmber, 0.75f, 96.8f},
      {"plates", 4, 0, 1, 0, 0, 0.4f, 0.25f, false, "CARAPACE GUARD", "BREAK THE PLATES OR FLANK", kHudAmber, 0.25f, 96.8f},
      {"bypassed", 4, 0, 0, 0, 0, 0.4f, 0.25f, false, "CARAPACE GUARD", "ARMOR BYPASSED", kHudAmber, 0.4f, 0},
  };
  for (const Case& k : cases) {
    HudView v = live_view();
    v.brood_state = k.brood_state;
    v.hatch_code = k.hatch;
    v.plates = k.plates;
    v.chamber_open = k.open;
    v.carapace_broken = k.broken;
    v.brood_progress = k.progress;
    v.armour_fraction = k.armour;
    auto cmds = frame([&](HudContext* c) { chamber_panel(c, &v, k.champion_locked); });
    const Cmd* title = text(cmds, k.title);
    ASSERT_NE(title, nullptr) << k.what;
    EXPECT_TRUE(same_colour(title->colour, k.colour)) << k.what;
    EXPECT_NE(text(cmds, k.line), nullptr) << k.what;
    EXPECT_TRUE(same_colour(rect_at(cmds, 32, 140, 3, 76)->colour, k.colour)) << k.what;
    if (k.fill > 0) {
      EXPECT_NE(rect_at(cmds, 50, 199, 242 * k.fill, 5), nullptr) << k.what;
    }
    // Rows without a second bar still look for one at the width it would have had, 242 times the
    // progress, so a thin bar drawn by mistake is found.
    EXPECT_EQ(rect_at(cmds, 50, 208, k.second > 0 ? k.second : 242 * k.progress, 2) != nullptr, k.second > 0) << k.what;
  }
  // Nothing outside the brood states with no timer running.
  HudView v = live_view();
  v.brood_state = 3;
  EXPECT_TRUE(frame([&](HudContext* c) { chamber_panel(c, &v, true); }).empty());
}

// The three champions cover the three outcomes: one in view and locked, one beside the pilot that
// gets an edge label, and a dead one that is skipped. The function returns whether the lock lies
// on a champion, and the lock point must be within 1 m of it.
TEST(HudCues, ChampionMarkersChevronLockBarAndBurst) {
  Camera cam = forward_camera();
  HudView v = live_view();
  v.camera = &cam;
  v.camera_forward = vec3{0, 0, -1};
  v.champion_feature = 1;
  v.champion_count = 3;
  v.champions[0] = HudChampion{vec3{0, 0, -20}, 300, 1, 45};  // in view, locked
  v.champions[1] = HudChampion{vec3{30, 0, 0}, 300, 1, 0};    // to the right, off the HUD
  v.champions[2] = HudChampion{vec3{0, 0, -30}, 0, 1, 0};     // dead
  v.lock_state = 4;
  v.lock_point = vec3{0, 0.5f, -20};
  bool locked = false;
  auto cmds = frame([&](HudContext* c) { locked = champion_markers(c, &v, 1.0f); });
  EXPECT_TRUE(locked);
  // The chevron at (u, v − 45), the armour bar at three quarters.
  EXPECT_NE(rect_at(cmds, 640 - 7, 315 - 1.5f, 14, 3), nullptr);
  EXPECT_NE(rect_at(cmds, 649 - 7, 315 - 1.5f, 14, 3), nullptr);
  EXPECT_NE(rect_at(cmds, 606, 303, 78, 5), nullptr);
  // The inside of the armour bar is 76 units wide, one less than the frame on each side, so three
  // quarters of it is 57.
  EXPECT_NE(rect_at(cmds, 607, 304, 57, 3), nullptr);
  // The one to the right: "CHAMPION" near the ellipse's right end (cx + 0.42 W, cy).
  const Cmd* label = text(cmds, "CHAMPION");
  ASSERT_NE(label, nullptr);
  EXPECT_NEAR(label->x, 640 + 0.42f * 1280 - 36, 0.1f);
  EXPECT_NEAR(label->y, 360 + 13, 0.1f);
  // Lock point farther than 1 m from the marker: not locked, no bar.
  v.lock_point = vec3{0, 1.1f, -20};
  cmds = frame([&](HudContext* c) { locked = champion_markers(c, &v, 1.0f); });
  EXPECT_FALSE(locked);
  EXPECT_EQ(rect_at(cmds, 606, 303, 78, 5), nullptr);
  // A break behind the camera bursts at the screen centre, fading; gone at 42 ticks.
  v.champion_count = 0;
  v.champion_break_tick = 590;
  v.champion_break_point = vec3{0, 0, 30};
  cmds = frame([&](HudContext* c) { champion_markers(c, &v, 1.0f); });
  const Cmd* burst = text(cmds, "CHAMPION   /   BREAK");
  ASSERT_NE(burst, nullptr);
  EXPECT_FLOAT_EQ(burst->x, 560);
  EXPECT_FLOAT_EQ(burst->y, 311);
  // The burst is 10 ticks old and lasts 42. Its opacity falls with the square of the age, 1 - (10
  // / 42)² = 1 - 100 / 1764, so it fades slowly at first and quickly at the end.
  EXPECT_NEAR(burst->colour.a, 255 * (1 - 100.0f / 1764), 0.05f);
  // Ray 0 at distance 32 + 1.476 × 10 to the right of the centre.
  const f32 r = 32 + 14.761904f;
  EXPECT_NE(rect_at(cmds, 640 + r - 9.5f, 360 - 1.5f, 19, 3), nullptr);
  v.tick = 632;
  EXPECT_EQ(text(frame([&](HudContext* c) { champion_markers(c, &v, 1.0f); }), "CHAMPION   /   BREAK"), nullptr);
  // Without the champion feature nothing at all.
  v.tick = 600;
  v.champion_feature = 0;
  EXPECT_TRUE(frame([&](HudContext* c) { champion_markers(c, &v, 1.0f); }).empty());
}

// The prompt names the most urgent thing first: a broken guard or a recent redirect replaces the
// lesson's title. The bar shows what is left of the time: a swing at 0.3 fills 0.7, a redirect 15
// ticks old of 60 fills 0.75, and a guard broken 54 ticks ago fills half, so that window is 108
// ticks.
TEST(HudPrompts, StillwaterTitlesInstructionsAndBar) {
  struct Case {
    const char* what;
    u32 sword, redline, redirect_age, guard_broken_age, learned_age, duel_kind, duel_state, upgrade;
    f32 swing, distance, exposed, queued;
    const char* title;
    const char* line;
    bool amber;
    f32 fill;
  } cases[] = {
      {"lesson, sheathed", 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, "STILLWATER   /   LESSON", "[G]  Draw Arc Sword", false, 0},
      {"mastered, waiting", 1, 0, 0, 0, 0, 0, 0, 3, 0, 5, 0, 0, "STILLWATER", "[F]  Cut as the enemy swings", false, 0},
      {"cue", 1, 0, 0, 0, 0, 1, 1, 0, 0.3f, 5, 0, 0, "STILLWATER   /   LESSON", "[F]  Cut now to redirect", true, 0.7f},
      {"early swing", 1, 0, 0, 0, 0, 1, 1, 0, 0.5f, 5, 0, 0, "STILLWATER   /   LESSON", "[F]  Cut as the enemy swings", false, 0.5f},
      {"far swing", 1, 0, 0, 0, 0, 1, 1, 0, 0.3f, 16, 0, 0, "STILLWATER   /   LESSON", "[LSHIFT]  Dodge the long strike", false, 0.7f},
      {"acid", 1, 0, 0, 0, 0, 4, 2, 0, 0.3f, 5, 0, 0, "STILLWATER   /   LESSON", "[LSHIFT]  Dash out of the acid", false, 0},
      {"beam", 1, 0, 0, 0, 0, 5, 1, 0, 0.5f, 5, 0, 0, "STILLWATER   /   LESSON", "[LSHIFT]  Dash across the beam", false, 0.5f},
      {"spikes", 1, 0, 0, 0, 0, 6, 1, 0, 0.5f, 5, 0, 0, "STILLWATER   /   LESSON", "[LSHIFT]  Lift or dash out", false, 0.5f},
      {"redline", 1, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, "STILLWATER   /   LESSON", "[R]  Vent heat", false, 0},
      {"open guard", 1, 0, 0, 0, 0, 0, 0, 0, 0, 5, 2, 0, "STILLWATER   /   LESSON", "[F]  Strike the open guard", false, 0},
      {"redirect", 1, 0, 15, 0, 0, 0, 0, 0, 0, 5, 0, 0, "STILLWATER   /   REDIRECT", "[F]  Cut again to counter", true, 0.75f},
      {"redirect queued", 1, 0, 15, 0, 0, 0, 0, 0, 0, 5, 0, 0.2f, "STILLWATER   /   REDIRECT", "Return cut queued", true, 0.75f},
      {"guard broken", 1, 0, 0, 54, 0, 0, 0, 0, 0, 5, 0, 0, "GUARD BROKEN", "[F]  Cut to finish", true, 0.5f},
      {"finisher queued", 1, 0, 0, 54, 0, 0, 0, 0, 0, 5, 0, 0.2f, "GUARD BROKEN", "Finishing cut queued", true, 0.5f},
      {"learned", 1, 0, 0, 0, 119, 0, 0, 0, 0, 5, 0, 0, "STILLWATER   /   LEARNED", "[F]  Cut as the enemy swings", false, 0},
      {"learned long ago", 1, 0, 0, 0, 120, 0, 0, 0, 0, 5, 0, 0, "STILLWATER   /   LESSON", "[F]  Cut as the enemy swings", false, 0},
      {"redirect too old", 1, 0, 60, 0, 0, 0, 0, 0, 0, 5, 0, 0, "STILLWATER   /   LESSON", "[F]  Cut as the enemy swings", false, 0},
  };
  for (const Case& k : cases) {
    HudView v = live_view();
    v.key_draw = "G";
    v.key_vent = "R";
    v.stage = 5;
    v.tick = 1000;
    v.sword_drawn = k.sword;
    v.redline = k.redline;
    v.guard_tick = 500;
    // An age of 0 in the table means that the event never happened, and the tick stays at 0.
    // Subtracting it would place the event in the current tick and show the wrong prompt.
    if (k.redirect_age) v.redirect_tick = v.tick - k.redirect_age;
    if (k.guard_broken_age) v.guard_broken_tick = v.tick - k.guard_broken_age;
    if (k.learned_age) v.learned_tick = v.tick - k.learned_age;
    v.duel_kind = k.duel_kind;
    v.duel_state = k.duel_state;
    v.swing_timer = k.swing;
    v.swing_duration = 1.0f;
    v.duel_position = vec3{k.distance, 0, 0};
    v.boss_exposed = k.exposed;
    v.queued_cut = k.queued;
    // The technique's level is a field that starts at bit 26 of the upgrade bits. Level 3 means
    // mastered, which drops LESSON from the title.
    v.upgrade_bits = k.upgrade << 26;
    auto cmds = frame([&](HudContext* c) { stillwater_prompt(c, &v); });
    const Cmd* title = text(cmds, k.title);
    ASSERT_NE(title, nullptr) << k.what;
    EXPECT_FLOAT_EQ(title->y, 720 - 210 + 4);
    EXPECT_TRUE(same_colour(title->colour, k.amber ? kHudAmber : kHudCyan)) << k.what;
    EXPECT_NE(text(cmds, k.line), nullptr) << k.what;
    if (k.fill > 0) {
      EXPECT_NE(rect_at(cmds, 38, 720 - 210 + 52, 299 * k.fill, 5), nullptr) << k.what;
    }
  }
  // The mission HUD: with the technique mastered and the Minimal HUD on, only a fresh redirect shows it.
  HudView v = live_view();
  v.stage = 5;
  v.minimal = 1;
  v.sword_drawn = 1;
  v.upgrade_bits = 3u << 26;
  EXPECT_EQ(text(frame([&](HudContext* c) { mission_hud(c, &v, "AUTOCANNON"); }), "STILLWATER"), nullptr);
  v.redirect_tick = v.tick - 10;
  EXPECT_NE(text(frame([&](HudContext* c) { mission_hud(c, &v, "AUTOCANNON"); }), "STILLWATER   /   REDIRECT"), nullptr);
  v.minimal = 0;
  v.redirect_tick = 0;
  EXPECT_NE(text(frame([&](HudContext* c) { mission_hud(c, &v, "AUTOCANNON"); }), "STILLWATER"), nullptr);
  // The prompt belongs to stage 5. With everything else unchanged, stage 4 must not show it.
  v.stage = 4;
  EXPECT_EQ(text(frame([&](HudContext* c) { mission_hud(c, &v, "AUTOCANNON"); }), "STILLWATER"), nullptr);
}

namespace {
// The run below comes from calloc, so it has to be released with free. The default deleter of
// unique_ptr would call delete on it, which is undefined behaviour.
struct FreeRun {
  void operator()(KsRun* r) const { free(r); }
};
}  // namespace

// The rows come in pairs just inside and just outside a limit, so a change to an area shows up as
// one failing row. The slam, for example, is centred on the aim at x = 10 and reaches 16 m in
// phase 2: 26 is inside and 26.1 is not. Heights at the upper limit itself, such as 9 over the
// slam, already count as outside.
TEST(HudBoss, DangerTestFollowsEachAttacksArea) {
  std::unique_ptr<KsRun, FreeRun> holder((KsRun*)calloc(1, sizeof(KsRun)));
  KsRun* run = holder.get();
  struct Case {
    const char* what;
    u32 boss, attack, phase, volley;
    vec3 origin, end, aim;
    vec3 p;
    bool inside;
  } cases[] = {
      // The Vazer Ovovezaru: origin is its heading, end its side axis.
      {"dive edge", 2, 4, 1, 0, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}, {14, 5, 0}, true},
      {"dive outside", 2, 4, 1, 0, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}, {14.1f, 5, 0}, false},
      {"dive above", 2, 4, 1, 0, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}, {0, 12, 0}, false},
      {"strike lane edge", 2, 5, 1, 0, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}, {44, 60, 0}, true},
      {"between strike lanes", 2, 5, 1, 0, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}, {44.1f, 0, 0}, false},
      {"long lane", 2, 1, 1, 0, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}, {-44.9f, 8.9f, 37.9f}, true},
      {"beside the lane", 2, 1, 1, 0, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}, {-45.1f, 0, 0}, false},
      {"past the lane's end", 2, 1, 1, 0, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}, {0, 0, 38.1f}, false},
      {"over the lane", 2, 1, 1, 0, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}, {0, 9, 0}, false},
      // The Siege Behemoth.
      {"charge line", 0, 9, 1, 0, {15, 0, 0}, {65, 0, 0}, {0, 0, 0}, {65, 11.9f, 12.5f}, true},
      {"past the charge", 0, 9, 1, 0, {15, 0, 0}, {65, 0, 0}, {0, 0, 0}, {65.1f, 0, 0}, false},
      {"behind the charge", 0, 9, 1, 0, {15, 0, 0}, {65, 0, 0}, {0, 0, 0}, {14.9f, 0, 0}, false},
      {"wide of the charge", 0, 9, 1, 0, {15, 0, 0}, {65, 0, 0}, {0, 0, 0}, {40, 0, 12.6f}, false},
      {"slam edge grows with the phase", 0, 0, 2, 0, {0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {26, 8.9f, 0}, true},
      {"outside the slam", 0, 0, 2, 0, {0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {26.1f, 0, 0}, false},
      {"above the slam", 0, 0, 2, 0, {0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {10, 9, 0}, false},
      {"in the beam", 0, 1, 1, 0, {0, 20, 0}, {0, 20, -100}, {0, 0, 0}, {7, 15, -50}, true},
      {"beside the beam", 0, 1, 1, 0, {0, 20, 0}, {0, 20, -100}, {0, 0, 0}, {7.1f, 15, -50}, false},
      {"outer beam of three", 0, 2, 2, 0, {0, 20, 0}, {0, 20, -100}, {0, 0, 0}, {18.4f, 15, -50}, true},
      {"gap between three beams", 0, 2, 2, 0, {0, 20, 0}, {0, 20, -100}, {0, 0, 0}, {7, 15, -50}, false},
      {"volley bends the outer beams", 0, 2, 2, 1, {0, 20, 0}, {0, 20, -100}, {0, 0, 0}, {14, 15, -50}, false},
      {"no beam without length", 0, 1, 1, 0, {0, 20, 0}, {0, 20, 0}, {0, 0, 0}, {0, 15, 0}, false},
  };
  for (const Case& k : cases) {
    // The run is cleared for each case, because the charge's heading and length and the volley's
    // shots are set for some rows and would otherwise still act on the next ones.
    memset(run, 0, sizeof *run);
    run->boss_kind = k.boss;
    run->attack.attack_kind = k.attack;
    run->boss_phase = k.phase;
    run->attack.attack_origin = k.origin;
    run->attack.attack_end = k.end;
    run->attack.attack_aim = k.aim;
    // The charge also reads the boss's heading and the length of its run. The length of 50 matches
    // the line from x = 15 to x = 65 given in the table.
    if (k.attack == 9) {
      run->behemoth.boss_heading = vec3{1, 0, 0};
      run->attack.attack_length = 50;
    }
    if (k.volley) {
      // The shoulder shots end far off to the sides: the outer beams leave the middle.
      run->behemoth.air_volley = 1;
      run->behemoth.side_shot_end_left = vec3{-200, 20, -100};
      run->behemoth.side_shot_end_right = vec3{200, 20, -100};
    }
    // The inputs are gathered after the case has been written into the run, so that they hold this
    // row's boss, phase and attack.
    const BossDangerReads danger{.kind = run->boss_kind, .phase = run->boss_phase, .yaw = run->boss_yaw,
                                 .windup = run->boss_windup, .recoil = run->boss_recoil, .attack = run->attack,
                                 .behemoth = run->behemoth};
    EXPECT_EQ(boss_danger_test(danger, k.p), k.inside) << k.what;
  }
}

TEST(HudBoss, AttackWarningIsClearOnlyOutsideTheArea) {
  for (u32 danger = 0; danger < 2; danger++) {
    HudView v = live_view();
    v.boss_phase = 1;
    v.boss_hull = 6000;
    v.boss_attack_timer = 0.5f;
    v.boss_attack_length = 1.0f;
    v.boss_attack_kind = BOSS_ATTACK_BEAM;
    // The panel does not work out the area itself. It takes this flag as given, so the same beam
    // wind-up reads as a warning or as CLEAR depending on the flag alone.
    v.boss_danger = danger;
    auto cmds = frame([&](HudContext* c) { boss_panel(c, &v); });
    const Cmd* warning = text(cmds, danger ? "BEAM   /   DASH SIDEWAYS" : "CLEAR   /   HOLD POSITION");
    ASSERT_NE(warning, nullptr);
    EXPECT_TRUE(same_colour(warning->colour, danger ? kHudRed : kHudCyan));
  }
}

// The notice moves up to make room for other panels: 25 units when the gun kind is 1, and 36 more
// when a ward is fitted. With both it sits at 720 - 253 - 36. A part that restored nothing is left
// out of the wording.
TEST(HudCues, RackSyncWordingAndPlace) {
  struct Case {
    u32 hull, boost, argos, gun, ward;
    const char* line;
    f32 y;
  } cases[] = {
      {120, 30, 0, 0, 0, "RACK SYNC   +120 HP   +30 BOOST", 720 - 228},
      {120, 0, 1, 1, 0, "ARGOS   /   +120 HP", 720 - 253},
      {0, 30, 0, 0, 2, "RACK SYNC   /   +30 BOOST", 720 - 228 - 36},
      {0, 0, 0, 1, 1, "ARGOS   /   RACK SYNC", 720 - 253 - 36},
  };
  for (const Case& k : cases) {
    HudView v = live_view();
    // At 73 ticks the notice is in its last tick, so the single step at the end of the loop is
    // enough to remove it.
    v.rack_tick = v.tick - 73;
    v.rack_hull = k.hull;
    v.rack_boost = k.boost;
    v.rack_argos = k.argos;
    v.gun_kind = k.gun;
    v.ward_level = k.ward;
    auto cmds = frame([&](HudContext* c) { combat_cues(c, &v, "AUTOCANNON"); });
    const Cmd* l = text(cmds, k.line);
    ASSERT_NE(l, nullptr) << k.line;
    EXPECT_FLOAT_EQ(l->y, k.y + 6);
    EXPECT_NE(rect_at(cmds, 32, k.y, 304, 30), nullptr) << k.line;
    v.tick++;  // 74 ticks after the notice: gone
    EXPECT_EQ(text(frame([&](HudContext* c) { combat_cues(c, &v, "AUTOCANNON"); }), k.line), nullptr) << k.line;
  }
}

TEST(HudCues, ParryAndCutPromptTurnsCyanAtItsThreshold) {
  struct Case {
    f32 parry, reversal;
    u32 slash_age, overheated;
    const char* line;  // null: no prompt
    bool cyan;
    f32 bar;
  } cases[] = {
      {0.6f, 0, 0, 0, "F   /   VENOM", false, 1.0f},
      {0.51f, 0, 0, 0, "F   /   PARRY NOW", true, 0.81443298f},
      {0.16f, 0, 0, 0, nullptr, false, 0},  // the parry window opens above 0.16
      {0.5f, 0.6f, 0, 0, "F   /   PARRY NOW", true, 0.79381442f},  // below the reversal window
      {0.5f, 0.4f, 0, 0, "F   /   REVERSAL", false, 0.58762887f},  // not below it: the reversal counts
      {0.6f, 0.5f, 0, 0, "F   /   REVERSAL", false, 0.79381442f},  // the parry window is not below the reversal's
      {0, 0.34f, 0, 0, "F   /   CUT NOW", true, 0.46391752f},
      {0, 0.115f, 0, 0, nullptr, false, 0},
      {0, 0.3f, 15, 0, nullptr, false, 0},  // a slash only 15 ticks old
      {0, 0.3f, 16, 0, "F   /   CUT NOW", true, 0.38144329f},
      {0, 0.3f, 0, 1, nullptr, false, 0},
  };
  for (const Case& k : cases) {
    HudView v = live_view();
    v.parry_window = k.parry;
    v.reversal_window = k.reversal;
    v.overheated = k.overheated;
    // An age of 0 means no recent slash, so the tick stays at 0. A slash 15 ticks old still blocks
    // the cut prompt, and one of 16 ticks no longer does.
    if (k.slash_age) v.slash_tick = v.tick - k.slash_age;
    auto cmds = frame([&](HudContext* c) { combat_cues(c, &v, "AUTOCANNON"); });
    const Cmd* panel = rect_at(cmds, 640 - 98, 360 - 151, 196, 34);
    if (!k.line) {
      EXPECT_EQ(panel, nullptr) << k.parry << " " << k.reversal;
      continue;
    }
    const Cmd* l = text(cmds, k.line);
    ASSERT_NE(l, nullptr) << k.line << " " << k.parry << " " << k.reversal;
    EXPECT_TRUE(same_colour(l->colour, k.cyan ? kHudCyan : kHudAmber)) << k.line;
    const f32 r = k.bar;
    // The bar shrinks towards its middle from both sides, so its left edge moves with the ratio as
    // well: it is 196r wide and starts 98r left of the centre.
    const Cmd* bar = rect_at(cmds, 640 - 98 * r, 360 - 119, 196 * r, 3);
    ASSERT_NE(bar, nullptr) << k.line << " " << r;
  }
}

// Several cues are live at once in most rows, and the first in the order return, reversal,
// flashcut, rupture takes the place. The ages sit on each side of the limits: a return holds to 47
// ticks, a reversal to 54 and a flashcut to 60. In the Regent's stage the reversal is passed over
// and the flashcut follows.
TEST(HudCues, OneBladeAfterCueAtATime) {
  struct Case {
    const char* what;
    u32 return_age, reversal_age, flashcut_age, rupture_left, stage;
    const char* shown;
    std::vector<const char*> hidden;
  } cases[] = {
      {"return wins", 47, 10, 10, 30, 0, "RETURN    /    HIT", {"REVERSAL", "FLASHCUT    x2", "RUPTURE   /   x3"}},
      {"reversal next", 48, 54, 10, 30, 0, "REVERSAL", {"RETURN    /    HIT", "FLASHCUT    x2", "RUPTURE   /   x3"}},
      {"no reversal cue at the Regent", 0, 10, 10, 30, 5, "FLASHCUT    x2", {"REVERSAL", "RUPTURE   /   x3"}},
      {"flashcut", 0, 55, 60, 30, 0, "FLASHCUT    x2", {"REVERSAL", "RUPTURE   /   x3"}},
      {"rupture", 0, 0, 61, 30, 0, "RUPTURE   /   x3", {"FLASHCUT    x2", "REVERSAL"}},
  };
  for (const Case& k : cases) {
    HudView v = live_view();
    v.stage = k.stage;
    v.boss_phase = k.stage == 5 ? 1 : 0;
    if (k.return_age) v.return_tick = v.tick - k.return_age;
    // The landed tick lies after the cut, which makes this a return that hit. Further down it lies
    // before the cut, and the same cue reads VENOM PARRIED.
    v.return_landed_tick = v.return_tick + 1;
    if (k.reversal_age) v.reversal_tick = v.tick - k.reversal_age;
    v.flashcut_count = 2;
    v.flashcut_burst = 40;
    if (k.flashcut_age) v.flashcut_tick = v.tick - k.flashcut_age;
    v.rupture_stacks = 3;
    v.rupture_until = v.tick + k.rupture_left;
    auto cmds = frame([&](HudContext* c) { combat_cues(c, &v, "AUTOCANNON"); });
    EXPECT_NE(text(cmds, k.shown), nullptr) << k.what;
    for (const char* h : k.hidden) EXPECT_EQ(text(cmds, h), nullptr) << k.what << ": " << h;
  }
  // A venom return landed before the cut: VENOM PARRIED; a reversal open to its follow-up names the key.
  HudView v = live_view();
  v.return_tick = v.tick - 5;
  v.return_landed_tick = v.return_tick - 100;
  EXPECT_NE(text(frame([&](HudContext* c) { combat_cues(c, &v, "AUTOCANNON"); }), "VENOM PARRIED"), nullptr);
  v = live_view();
  // The follow-up stays open for 54 ticks from the reversal. At 27 half is left, so the 298-unit
  // bar is 149 wide.
  v.reversal_tick = v.piston_step = v.tick - 27;
  v.rupture_stacks = 1;
  v.grounded_low = 1;
  auto cmds = frame([&](HudContext* c) { combat_cues(c, &v, "AUTOCANNON"); });
  EXPECT_NE(text(cmds, "F    /    PISTON THRUST"), nullptr);
  EXPECT_NE(text(cmds, "RUPTURE  x1"), nullptr);
  EXPECT_NE(rect_at(cmds, 640 - 149, 720 - 54, 149, 5), nullptr);  // half of its 54 ticks left
  v.piston_hit = 1;
  v.follow_up_taken = 1;
  EXPECT_NE(text(frame([&](HudContext* c) { combat_cues(c, &v, "AUTOCANNON"); }), "PISTON THRUST    /    1.5x DAMAGE"), nullptr);
}

TEST(HudCues, SunbreakArcsGuardPincerAndCrosshairStrokes) {
  HudView v = live_view();
  v.sunbreak_fitted = 1;
  v.sunbreak_cooldown = 0.43f;
  v.sunbreak_spread = 0.5f;
  auto cmds = frame([&](HudContext* c) { combat_cues(c, &v, "SUNBREAK"); });
  // Fourteen marks on a radius of 69 + 22 around the centre, amber while cooling down.
  u32 marks = 0;
  for (auto& k : cmds)
    if (k.type == TRELLIS_RENDER_RECTANGLE && k.w == 2 && k.h == 4 && same_colour(k.colour, kHudAmber)) marks++;
  // The marks are counted by size and colour, and the two lookups after this check that the arcs
  // reach both sides at the full radius of 91.
  EXPECT_EQ(marks, 14u);
  EXPECT_NE(rect_at(cmds, 640 + 91, 360, 2, 4), nullptr);
  EXPECT_NE(rect_at(cmds, 640 - 91, 360, 2, 4), nullptr);
  // The factor 1.1627907 is 1 / 0.86, the full cooldown. With 0.43 s left the bar is half full, 34
  // of 68 units, and it grows as the weapon recovers.
  const Cmd* cool = rect_at(cmds, 640 - 34, 360 + 28, 68 * (1 - 1.1627907f * 0.43f), 5);
  ASSERT_NE(cool, nullptr);
  EXPECT_TRUE(same_colour(cool->colour, kHudAmber));
  // The SIEGE ARMOR's guard.
  v = live_view();
  v.gun_kind = KIT_PHANTOM;
  v.guard_timer = 3;
  cmds = frame([&](HudContext* c) { combat_cues(c, &v, "SIEGE ARMOR"); });
  EXPECT_NE(text(cmds, "GUARD"), nullptr);
  EXPECT_NE(rect_at(cmds, 38, 720 - 161, 82.5f, 5), nullptr);
  // When the timer reaches 0 the label changes to GUARD READY, so the ready state has its own text
  // and not just an empty bar.
  v.guard_timer = 0;
  EXPECT_NE(text(frame([&](HudContext* c) { combat_cues(c, &v, "SIEGE ARMOR"); }), "GUARD READY"), nullptr);
  // PINCER within 1.2 s of the next pincer takes the place of BOUNDARY.
  struct Pincer {
    f32 lead;
    u32 marks, stage;
    bool pincer;
  } pincers[] = {{1.0f, 2, 0, true}, {1.3f, 2, 0, false}, {0.5f, 0, 0, false}, {0.5f, 2, 3, false}};
  for (const Pincer& p : pincers) {
    v = live_view();
    v.marks = p.marks;
    v.stage = p.stage;
    v.wave = 2;
    v.run_clock = 40;
    v.next_pincer = 40 + p.lead;
    // The pilot is placed outside the boundary in each row, so the boundary warning is always
    // waiting. A row without the pincer must then show BOUNDARY, which proves that one replaces
    // the other and that they never appear together. Without marks, or in stage 3, the pincer is
    // not announced however near it is.
    v.pilot = vec3{230, 0, 0};
    cmds = frame([&](HudContext* c) { combat_cues(c, &v, "AUTOCANNON"); });
    EXPECT_EQ(text(cmds, "PINCER    /    WATCH FLANKS") != nullptr, p.pincer) << p.lead;
    EXPECT_EQ(text(cmds, "BOUNDARY   /   RETURN") != nullptr, !p.pincer) << p.lead;
  }
  // A sword stroke past 0.45 hides the crosshair.
  v = live_view();
  v.aim_held = 1;
  EXPECT_NE(rect_at(frame([&](HudContext* c) { combat_cues(c, &v, "AUTOCANNON"); }), 638, 358, 4, 4), nullptr);
  // The limit itself already hides the crosshair's centre dot, though the aim is still held.
  v.stroke_a = 0.45f;
  EXPECT_EQ(rect_at(frame([&](HudContext* c) { combat_cues(c, &v, "AUTOCANNON"); }), 638, 358, 4, 4), nullptr);
}
