// The hangar boards, the refit, route, debrief and homecoming screens and the atlas widgets, drawn
// through the HUD dispatch from run-record fixtures and read back as render commands (no GPU).
#include <gtest/gtest.h>

#include "dunmorvale/hud/screens.h"
#include "dunmorvale/update/update_state.h"
#include "dunmorvale/game/ks_run.h"
#include "hud_fixture.h"
#include "game_views.h"

namespace {

const u64 kFakeTexture = 0x100000001ull;  // any handle: the layout does not look inside

std::vector<const Cmd*> screen_images(const std::vector<Cmd>& cmds) {
  std::vector<const Cmd*> out;
  for (auto& c : cmds)
    if (c.type == TRELLIS_RENDER_IMAGE) out.push_back(&c);
  return out;
}

bool shows(const std::vector<Cmd>& cmds, const char* t) { return text(cmds, t) != nullptr; }

// The debrief and homecoming clock held at `ticks` for the screen the scene shows.
void hold_intro(MenuScene& s, u32 key, u32 ticks) {
  s.g->hud.intro.key = key;
  s.g->hud.intro.marker = -1;
  s.g->hud.intro.ticks = ticks;
}

}  // namespace

TEST(AtlasWidgets, NothingBeforeTheSheetsAndCellsLandOnTheirBoxes) {
  MenuScene s;
  u32 counter = 0;
  auto none = frame([&](HudContext* c) {
    directive_card(s.g->texture_slots, c, 10, 10, 1);
    route_card(s.g->texture_slots, c, 10, 10, 348, 1);
    EXPECT_EQ(crew_portrait(s.g->texture_slots, c, 1, 10, 10, 41, 1.0f), 0u);
    module_icon(s.g->texture_slots, c, 10, 10, 100, 50, 3, 7);
    counter = c->counter;
  });
  EXPECT_TRUE(screen_images(none).empty());
  EXPECT_EQ(counter, 0u);

  for (TextureSlot& slot : s.g->texture_slots) slot.texture = kFakeTexture;
  // Module 21 sits in column 1 of row 5; its cell's corner lands on the target box.
  auto module = frame([&](HudContext* c) {
    module_icon(s.g->texture_slots, c, 100, 600, 200, 100, 21, 5);
    module_icon(s.g->texture_slots, c, 100, 600, 200, 100, 22, 6);
    module_icon(s.g->texture_slots, c, 100, 600, 0, 100, 2, 7);
  });
  auto m = screen_images(module);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]->id, tag_id("KSModule", 5));
  EXPECT_NEAR(m[0]->w, 4.0634923f * 200, 0.01f);
  EXPECT_NEAR(m[0]->x + m[0]->w * (1 + 1 / 128.0f) / 4.0f, 100, 0.02f);
  EXPECT_NEAR(m[0]->y + m[0]->h * (5 / 6.0f + 0.0026041667f), 600, 0.02f);

  // A 348-wide boss picture is 195.75 high: the sheet column is three of them, shifted to picture d.
  auto cards = frame([&](HudContext* c) {
    route_card(s.g->texture_slots, c, 40, 300, 348, 2);
    directive_card(s.g->texture_slots, c, 40, 50, 2);
    EXPECT_EQ(crew_portrait(s.g->texture_slots, c, 2, 20, 30, 73, 0.5f), 1u);
    EXPECT_EQ(crew_portrait(s.g->texture_slots, c, 3, 20, 30, 73, 0.5f), 0u);
    counter = c->counter;
  });
  auto r = screen_images(cards);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(counter, 3u);
  EXPECT_NEAR(r[0]->h / 3, 195.75f, 0.01f);
  EXPECT_NEAR(r[0]->y, 300 - 2 * 195.75f, 0.01f);
  EXPECT_NEAR(r[1]->x, 40 - 660, 0.01f);  // card 2 of the 990-wide row
  // Member 2's 73-unit crop at size 73: the sheet at its own size, the crop's corner on (20, 30).
  EXPECT_NEAR(r[2]->w, 354, 0.01f);
  EXPECT_NEAR(r[2]->x, 20 - 278, 0.01f);
  EXPECT_NEAR(r[2]->y, 30 - 49, 0.01f);
}

TEST(DirectivesScreen, CardsMarksAndTheNextButton) {
  EXPECT_STREQ(modifier_set_name(0), "Standard campaign");
  EXPECT_STREQ(modifier_set_name(5), "Nightfall + Redline");
  EXPECT_STREQ(modifier_set_name(7), "Nightfall + Encirclement + Redline");
  EXPECT_STREQ(modifier_set_name(8), "Standard campaign");

  MenuScene s;
  s.g->run.overlays.directives_open = 1;
  s.g->run.campaign.directive_board.preview_set = 5;
  auto cmds = s.draw();
  const f32 Bx = 640, By = 360, L = Bx - 522;
  u32 active = 0, off = 0;
  for (auto& c : cmds) active += c.text == "ACTIVE", off += c.text == "OFF";
  EXPECT_EQ(active, 2u);
  EXPECT_EQ(off, 1u);
  const Cmd* card1 = rect_at(cmds, L + 356 + 20, By + 122, 46, 23);  // Encirclement's switch track
  ASSERT_NE(card1, nullptr);
  EXPECT_TRUE(same_colour(card1->colour, TrellisColor{57, 80, 98, 255}));
  EXPECT_NE(rect_at(cmds, Bx + 293 + 33 * 4, By - 238, 29, 3), nullptr);  // mark 5 underlined
  EXPECT_EQ(rect_at(cmds, Bx + 293 + 33 * 3, By - 238, 29, 3), nullptr);
  EXPECT_TRUE(shows(cmds, "SET 05"));
  EXPECT_TRUE(shows(cmds, "N   /   NEXT UNCLEARED"));
  // The cards' frames and texts show while their art is still loading.
  EXPECT_TRUE(screen_images(cmds).empty());
  EXPECT_TRUE(shows(cmds, "Encirclement"));

  s.g->run.profile.directive_marks = 127;
  cmds = s.draw();
  EXPECT_TRUE(shows(cmds, "ALL SETS CLEARED"));
  EXPECT_TRUE(shows(cmds, "SETS CLEARED     7   /   7"));
  EXPECT_TRUE(shows(cmds, "Cleared. Try another set to earn a new mark."));
  s.g->run.profile.directive_marks = 127 & ~(1u << 4);  // only set 5 open: the one shown
  EXPECT_TRUE(shows(s.draw(), "LAST OPEN SET"));
  s.g->texture_slots[KS_SHEET_CARDS].texture = kFakeTexture;
  EXPECT_EQ(screen_images(s.draw()).size(), 3u);
}

TEST(RefitScreen, OfferKindsPipsSlideAndSkip) {
  MenuScene s;
  KsRun& run = s.g->run;
  run.screen = SCREEN_RANK_UP;
  run.progress.frame_offers[0] = 12;  // level 0: NEW, one pip
  run.progress.frame_offers[1] = 11;  // level 2 of 3: UPGRADE, all three
  run.progress.frame_offers[2] = 5;   // Emergency patch
  run.module_levels[11] = 2;
  run.module_levels[MODULE_RESEARCH] = 2;
  run.progress.refit_clock = 0;
  auto cmds = s.draw();
  EXPECT_TRUE(shows(cmds, "01    /    NEW"));
  EXPECT_TRUE(shows(cmds, "02    /    UPGRADE"));
  EXPECT_TRUE(shows(cmds, "03    /    REPAIR"));
  EXPECT_TRUE(shows(cmds, "Hold SHIFT   /   Skip +18 salvage"));
  EXPECT_TRUE(shows(cmds, "Frame systems"));
  EXPECT_FALSE(shows(cmds, "Combat systems"));  // no second page
  // At tick 0 every card sits 12 units low; the focused card's pips are in the page's cyan.
  const f32 L = 640 - 554, low = 360 + 12;
  auto pip = [&](const std::vector<Cmd>& c, u32 card, u32 pips, u32 i, f32 y) {
    return rect_at(c, L + 376 * card + 336 - (f32)(pips - i) * 23, y - 162, 18, 5);
  };
  const HudColor slate{67, 94, 112, 255};
  ASSERT_TRUE(pip(cmds, 0, 3, 0, low) && pip(cmds, 0, 3, 1, low));
  EXPECT_TRUE(same_colour(pip(cmds, 0, 3, 0, low)->colour, kHudCyan));
  EXPECT_TRUE(same_colour(pip(cmds, 0, 3, 1, low)->colour, slate));
  for (u32 i = 0; i < 3; i++) {
    ASSERT_NE(pip(cmds, 1, 3, i, low), nullptr);
    EXPECT_TRUE(same_colour(pip(cmds, 1, 3, i, low)->colour, kHudCyan)) << i;
  }
  ASSERT_NE(pip(cmds, 2, 1, 0, low), nullptr);
  EXPECT_EQ(pip(cmds, 2, 1, 1, low), nullptr);
  // Card 0 has settled at tick 10; card 2 starts 4 ticks after it, so it is still rising.
  run.progress.refit_clock = 10;
  cmds = s.draw();
  EXPECT_NE(rect_at(cmds, L, 360 - 182, 356, 398), nullptr);
  EXPECT_EQ(rect_at(cmds, L + 752, 360 - 182, 356, 398), nullptr);
  run.progress.refit_clock = 14;
  EXPECT_NE(rect_at(s.draw(), L + 752, 360 - 182, 356, 398), nullptr);

  // Survival: the damage amplifier stacks instead of showing pips; Beam rifle is a SWAP.
  run.mode = RUN_SURVIVAL;
  run.progress.frame_offers[0] = 0;
  run.progress.frame_offers[1] = 6;
  run.module_levels[0] = 4;
  run.progress.offers_complete = 1;
  cmds = s.draw();
  EXPECT_TRUE(shows(cmds, "STACK   4 > 5"));
  EXPECT_TRUE(shows(cmds, "02    /    SWAP"));
  EXPECT_TRUE(shows(cmds, "Combat systems"));  // the other page's button
  EXPECT_EQ(pip(cmds, 0, 3, 0, 360), nullptr);

  // Sheets ready: one module element per card, named by the counter its card advanced.
  s.g->texture_slots[KS_SHEET_MODULES].texture = kFakeTexture;
  EXPECT_EQ(screen_images(s.draw()).size(), 3u);
}

TEST(ResearchBoard, LoadoutsUnlockWithResearchAndTheBehemoth) {
  MenuScene s;
  KsRun& run = s.g->run;
  run.overlays.gauntlet_board_open = 1;
  run.profile.research = 40;
  run.profile.owned_kits = 8u | 2u;  // the Behemoth's reward taken
  s.g->gauntlet_records.bastion = KsRecord{1000, 2000, 723, 0};
  auto cmds = s.draw();
  EXPECT_TRUE(shows(cmds, "BEST"));
  EXPECT_TRUE(shows(cmds, "1:02.05"));
  EXPECT_TRUE(shows(cmds, "READY    /    NO TIME SET"));  // ARC LIGHT unlocked, no time
  EXPECT_TRUE(shows(cmds, "LOCKED   /   49 RESEARCH"));
  EXPECT_FALSE(shows(cmds, "LOCKED   /   36 RESEARCH"));
  EXPECT_TRUE(shows(cmds, "Campaign progress stays unchanged."));
  EXPECT_TRUE(shows(cmds, "ENTER    /    START RUN"));
  run.overlays.gauntlet.kit = 2;
  cmds = s.draw();
  EXPECT_TRUE(shows(cmds, "Earn more research in Last City."));
  EXPECT_TRUE(shows(cmds, "LOCKED"));
  // Research alone does not unlock a loadout.
  run.profile.research = 100;
  run.profile.owned_kits = 8u;
  cmds = s.draw();
  u32 locked = 0;
  for (auto& c : cmds) locked += c.text.rfind("LOCKED   /   ", 0) == 0;
  EXPECT_EQ(locked, 3u);
  EXPECT_TRUE(shows(cmds, "Defeat the Behemoth and earn 23 research."));
}

TEST(RouteScreen, RouteRewardsAndTheDirectiveMark) {
  struct Case {
    const char* what;
    u32 boss, extract, research;
    const char* title;
    const char* line;
    const char* button;
    bool switch_hint;
  } cases[] = {
      {"Behemoth, extraction", BOSS_BEHEMOTH, 1, 160, "Extract to ARGOS", "Finish this run and bank +26 research.",
       "INSTALL AND EXTRACT", true},
      {"Vazer, extraction", BOSS_STORM, 1, 0, "Extract to ARGOS", "Finish this run and bank +26 research.",
       "INSTALL AND EXTRACT", true},
      {"Vazer, extraction with 100", BOSS_STORM, 1, 100, "Extract to ARGOS", "Finish this run and bank +28 research.",
       "INSTALL AND EXTRACT", true},
      {"Vazer, on to the Hive", BOSS_STORM, 0, 0, "Continue to the Hive", "Repair to full hull and enter the next sector.",
       "INSTALL AND CONTINUE", true},
      {"Empress", BOSS_EMPRESS, 1, 0, "Hollow Regent", "Full repair. Defeat both Wardens to draw him out.",
       "INSTALL AND CONTINUE", false},
  };
  for (const Case& k : cases) {
    MenuScene s;
    KsRun& run = s.g->run;
    run.screen = SCREEN_BOSS_DOWN;
    run.boss_kind = k.boss;
    run.modes.route_extract = k.extract;
    run.results.run_research = k.research;
    // The pointer over the route box: it lights except after the Empress.
    s.g->input.pointer_x = 1280 - 538 + 10;
    s.g->input.pointer_y = 360 + 60;
    auto cmds = s.draw();
    EXPECT_TRUE(shows(cmds, k.title)) << k.what;
    EXPECT_TRUE(shows(cmds, k.line)) << k.what;
    EXPECT_TRUE(shows(cmds, k.button)) << k.what;
    EXPECT_EQ(shows(cmds, "TAB   /   SWITCH"), k.switch_hint) << k.what;
    const Cmd* box = rect_at(cmds, 1280 - 538, 360 + 56, 460, 81);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(same_colour(box->colour, TrellisColor{62, 83, 101, 255}), k.switch_hint) << k.what;
  }
  MenuScene s;
  s.g->run.screen = SCREEN_BOSS_DOWN;
  s.g->run.boss_kind = BOSS_STORM;
  s.g->run.profile.directive_set = 6;
  s.g->run.profile.directive_marks = 1u << 5;
  auto cmds = s.draw();
  const Cmd* mark = text(cmds, "SET 06    /    MARK EARNED");
  ASSERT_NE(mark, nullptr);
  EXPECT_TRUE(same_colour(mark->colour, kHudCyan));
  EXPECT_TRUE(shows(cmds, "Encirclement + Redline"));
  EXPECT_TRUE(shows(cmds, "Storm Core"));
  EXPECT_TRUE(shows(cmds, "Equip the recovered system in ARGOS."));
}

TEST(DebriefScreen, PanelRisesCountersCountAndRound) {
  EXPECT_EQ(counted(7, 0.5f), 4u);
  EXPECT_EQ(counted(5, 0.5f), 3u);
  EXPECT_EQ(counted(9, 0.0f), 0u);
  MenuScene s;
  KsRun& run = s.g->run;
  run.screen = SCREEN_RESULT;
  run.kills = 7;
  run.results.run_research = 120;
  run.progress.research_gain = 31;
  run.profile.research = 200;
  run.boss_kind = BOSS_STORM;
  run.storm_core = 1;
  // The first frame restarts the clock: the panel 18 units low, counters at 0, no accent bar.
  auto start = s.draw();
  EXPECT_EQ(s.g->hud.intro.ticks, 0u);
  const f32 o = 1280 - 551;
  const Cmd* title = text(start, "EXTRACTED");
  ASSERT_NE(title, nullptr);
  EXPECT_NEAR(title->x, o - 2, 0.01f);
  EXPECT_NEAR(title->y, 360 + 18 - 180, 0.01f);
  EXPECT_EQ(rect_at(start, o, 360 + 18 + 116, 465, 49) != nullptr, true);
  EXPECT_TRUE(same_colour(rect_at(start, o, 360 + 18 + 116, 465, 49)->colour, kHudCyan));
  EXPECT_FALSE(shows(start, "+0 RESEARCH      /      200 TOTAL"));  // research waits for tick 16
  EXPECT_FALSE(shows(start, "STORM CORE INSTALLED"));
  // Kills at s = 0.5 (tick 15) round half away from zero.
  hold_intro(s, 6, 15);
  EXPECT_TRUE(shows(s.draw(), "4"));
  hold_intro(s, 6, 45);
  auto end = s.draw();
  EXPECT_NEAR(text(end, "EXTRACTED")->y, 360 - 180, 0.01f);
  EXPECT_TRUE(shows(end, "120"));
  EXPECT_TRUE(shows(end, "+31 RESEARCH      /      200 TOTAL"));
  EXPECT_TRUE(shows(end, "STORM CORE INSTALLED"));
  EXPECT_NE(rect_at(end, o - 24, 360 - 237, 514, 3), nullptr);
  // A lost frame: the left edge in amber, no system line.
  run.screen = SCREEN_DEFEAT;
  hold_intro(s, 5, 45);
  auto lost = s.draw();
  ASSERT_NE(text(lost, "FRAME LOST"), nullptr);
  EXPECT_NEAR(text(lost, "FRAME LOST")->x, 62, 0.01f);
  EXPECT_TRUE(same_colour(rect_at(lost, 64, 360 + 116, 465, 49)->colour, kHudAmber));
  EXPECT_FALSE(shows(lost, "STORM CORE INSTALLED"));
  // The clock advances by the frame's simulation ticks and stops at 90.
  s.g->frame_steps = 2;
  hold_intro(s, 5, 89);
  s.draw();
  EXPECT_EQ(s.g->hud.intro.ticks, 91u);
  s.draw();
  EXPECT_EQ(s.g->hud.intro.ticks, 91u);
}

TEST(HomecomingScreen, LetterboxCaptionTitleAndPanel) {
  EXPECT_NEAR(homecoming_bar(1280, 720, 0), 92.0f, 1e-4f);
  EXPECT_NEAR(homecoming_bar(1280, 720, 330), 92.0f, 1e-4f);
  EXPECT_NEAR(homecoming_bar(1280, 720, 394), 58.88f, 1e-3f);
  EXPECT_NEAR(homecoming_bar(1280, 1000, 0), 92.0f, 1e-4f);  // clamped
  MenuScene s;
  KsRun& run = s.g->run;
  run.screen = SCREEN_RESULT;
  run.boss_kind = BOSS_REGENT;
  run.modes.homecoming_result = 1;
  struct Case {
    u32 u, captions, minimal;
    bool caption, title;
  } cases[] = {{130, 1, 0, false, false}, {131, 1, 0, true, false}, {287, 1, 0, true, true},
               {288, 1, 0, false, true},  {200, 0, 0, false, false}, {280, 1, 1, true, false}};
  for (const Case& k : cases) {
    run.modes.homecoming_ticks = k.u;
    s.g->controls.settings[SETTING_SOUND_CAPTIONS] = (i32)k.captions;
    s.g->controls.settings[12] = (i32)k.minimal;
    auto cmds = s.draw();
    EXPECT_EQ(shows(cmds, "[Rescue ships roar overhead]"), k.caption) << k.u;
    EXPECT_EQ(shows(cmds, "H O M E C O M I N G"), k.title) << k.u;
    EXPECT_NE(rect_at(cmds, 0, 0, 1280, homecoming_bar(1280, 720, k.u)), nullptr) << k.u;
    EXPECT_FALSE(shows(cmds, "REGENT FALLEN")) << k.u;
  }
  // At 480 the panel replaces the letterbox; its boss cards appear at g = 3, 7 and 11.
  run.modes.homecoming_ticks = 480;
  auto first = s.draw();
  EXPECT_TRUE(shows(first, "REGENT FALLEN"));
  EXPECT_EQ(rect_at(first, 0, 0, 1280, 92), nullptr);
  const u32 shown[][2] = {{2, 0}, {3, 1}, {6, 1}, {7, 2}, {11, 3}};
  for (auto& k : shown) {
    hold_intro(s, 8, k[0]);
    auto cmds = s.draw();
    EXPECT_EQ((u32)shows(cmds, "BEHEMOTH") + shows(cmds, "LEVIATHAN") + shows(cmds, "EMPRESS"), k[1]) << k[0];
  }
  run.profile.system = 3;
  hold_intro(s, 8, 60);
  auto panel = s.draw();
  EXPECT_TRUE(shows(panel, "SWARM CORE"));
  EXPECT_TRUE(shows(panel, "A R G O S    /    CAMPAIGN COMPLETE"));
  // The emblem: six outer strokes and six tilted inner ones with the Swarm core, four straight without.
  auto strokes = [](const std::vector<Cmd>& cmds, f32 side) {
    u32 n = 0;
    for (auto& c : cmds) n += c.type == TRELLIS_RENDER_RECTANGLE && same_colour(c.colour, kHudAmber) && fabsf(c.w - side) < 0.01f;
    return n;
  };
  EXPECT_EQ(strokes(panel, 12), 6u);
  EXPECT_EQ(strokes(panel, 16), 0u);
  run.profile.system = 4;
  panel = s.draw();
  EXPECT_EQ(strokes(panel, 12), 0u);
  EXPECT_EQ(strokes(panel, 16), 4u);
  EXPECT_TRUE(shows(panel, "DRONE BLUEPRINT"));
}

TEST(HangarUpdateBox, ProgressThenRestartLine) {
  MenuScene s;
  EXPECT_EQ(rect_at(s.draw(), 1280 - 370, 720 - 104, 330, 62), nullptr);  // no update under way
  s.g->update.phase = UPDATE_DOWNLOADING;
  auto cmds = s.draw();
  EXPECT_NE(rect_at(cmds, 1280 - 370, 720 - 104, 330, 62), nullptr);
  EXPECT_TRUE(shows(cmds, "DOWNLOADING UPDATE    0%"));
  s.g->update.phase = UPDATE_STAGED;
  s.g->update.target_label = KsUpdateLabel{5, "1.4.2"};
  cmds = s.draw();
  EXPECT_TRUE(shows(cmds, "UPDATE  1.4.2  READY"));
  EXPECT_TRUE(shows(cmds, "U    /    RESTART AND UPDATE"));
}
