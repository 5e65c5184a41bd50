// Menu input: the press gate, holds, the run-screen choices and the list menus.
#include <gtest/gtest.h>

#include "dunmorvale/hud/menu_input.h"

#include "shell_fixture.h"
#include "dunmorvale/saves/controls_record.h"
#include "dunmorvale/game/hud_reads.h"

namespace {

struct MenuRig {
  GamePtr g = blank_game();
  explicit MenuRig(u32 screen, u32 width = 1280, u32 height = 720) {
    controls_defaults(&g->controls);
    g->run.screen = screen;
    g->run.rank = 1;
    g->viewport_width = width;
    g->viewport_height = height;
  }
  QnPadInput* pad() { return &g->input.pads[0]; }
  void key(u32 k, bool down, bool pressed = false, bool released = false) {
    g->input.keys[k].down = down;
    g->input.keys[k].pressed = pressed;
    g->input.keys[k].released = released;
  }
  void edges_done() {
    for (auto& k : g->input.keys) k.pressed = k.released = 0;
    for (auto& b : pad()->buttons) b.pressed = b.released = 0;
    g->input.pointer_dx = g->input.pointer_dy = 0.0f;
  }
  // One frame of the run-screen menu path as input mapping runs it.
  void screen_frame(f32 dt) {
    menu_input_reset(&g->menu_input, &g->run.controls, g->run.screen, g->run.mode, g->run.rank, g->run.modes);
    menu_screen_input(menu_reads(g.get()), pad(), dt, 0, menu_writes(g.get()));
    edges_done();
  }
  void list_frame(f32 dt) {
    if (menu_list_input(menu_reads(g.get()), pad(), dt, menu_writes(g.get())))
      g->run.scoring.survival_manual = !g->run.scoring.survival_manual;
    edges_done();
  }
  // Idle frames until the gate is armed.
  void settle() {
    for (u32 i = 0; i < 8; i++) screen_frame(0.08f);
    ASSERT_EQ(g->menu_input.armed, 1u);
  }
  KsControls& c() { return g->run.controls; }
};

}  // namespace

TEST(MenuGate, OneFreshPressActsOnceAndTwoKeysNever) {
  MenuRig r(4);
  r.g->run.mode = RUN_GAUNTLET;
  // A new screen waits 0.32 s with every key released before it arms.
  for (u32 i = 0; i < 3; i++) r.screen_frame(0.08f);
  EXPECT_EQ(r.g->menu_input.armed, 0u);
  r.screen_frame(0.08f);
  EXPECT_EQ(r.g->menu_input.armed, 1u);

  // Enter and Escape together: nothing, and a 0.2 s cooldown after both are released.
  r.key(QN_KEY_ENTER, true, true);
  r.key(QN_KEY_ESCAPE, true, true);
  r.screen_frame(0.016f);
  EXPECT_EQ(r.c().confirm_pressed, 0u);
  EXPECT_EQ(r.c().secondary_pressed, 0u);
  r.key(QN_KEY_ENTER, false, false, true);
  r.key(QN_KEY_ESCAPE, false, false, true);
  r.screen_frame(0.08f);
  r.screen_frame(0.08f);
  EXPECT_EQ(r.g->menu_input.armed, 0u);
  r.screen_frame(0.08f);
  EXPECT_EQ(r.g->menu_input.armed, 1u);

  // One fresh press acts once; holding it does not act again.
  r.key(QN_KEY_ENTER, true, true);
  r.screen_frame(0.016f);
  EXPECT_EQ(r.c().confirm_pressed + r.c().secondary_pressed, 1u);
  r.c() = KsControls{};  // the mode flow took it
  r.key(QN_KEY_ENTER, true);
  for (u32 i = 0; i < 5; i++) r.screen_frame(0.08f);
  EXPECT_EQ(r.c().confirm_pressed + r.c().secondary_pressed, 0u);
}

TEST(MenuGate, RefitHoldFiresAfterFortyFiveHundredthsOfCountedTime) {
  MenuRig r(2);
  r.settle();
  r.key(QN_KEY_LEFT_SHIFT, true, true);
  r.screen_frame(0.1f);
  EXPECT_EQ(r.g->menu_input.hold_kind, HOLD_SHIFT);
  EXPECT_EQ(r.c().dash_pressed, 0u);
  // Each frame counts at most 0.08 s: the sixth held frame (0.48 s) fires, not the fifth.
  u32 fired_at = 0;
  for (u32 frame = 1; frame <= 8 && !fired_at; frame++) {
    r.key(QN_KEY_LEFT_SHIFT, true);
    r.screen_frame(0.1f);
    if (r.c().dash_pressed) fired_at = frame;
  }
  EXPECT_EQ(fired_at, 6u);
  EXPECT_EQ(r.g->menu_input.hold_kind, HOLD_NONE);

  // Released early: the hold is dropped without effect.
  MenuRig early(2);
  early.settle();
  early.key(QN_KEY_LEFT_SHIFT, true, true);
  early.screen_frame(0.08f);
  for (u32 frame = 0; frame < 3; frame++) {
    early.key(QN_KEY_LEFT_SHIFT, true);
    early.screen_frame(0.08f);
  }
  early.key(QN_KEY_LEFT_SHIFT, false, false, true);
  for (u32 frame = 0; frame < 6; frame++) early.screen_frame(0.08f);
  EXPECT_EQ(early.c().dash_pressed, 0u);
  EXPECT_EQ(early.g->menu_input.hold_kind, HOLD_NONE);
}

TEST(MenuGate, ZeroViewportFailsPointerTestsAndDropsAHold) {
  MenuRig r(2);
  r.settle();
  r.key(QN_KEY_LEFT_SHIFT, true, true);
  r.screen_frame(0.08f);
  ASSERT_EQ(r.g->menu_input.hold_kind, HOLD_SHIFT);
  r.g->viewport_width = r.g->viewport_height = 0;
  r.key(QN_KEY_LEFT_SHIFT, true);
  r.screen_frame(0.08f);
  EXPECT_EQ(r.g->menu_input.armed, 0u);
  EXPECT_EQ(r.g->menu_input.hold_kind, HOLD_NONE);
  EXPECT_EQ(input_pointer_in_rect(r.g.get(), 0.0f, 0.0f, 1280.0f, 720.0f), 0u);
}

TEST(MenuScreens, RefitCardsDigitsAndTwoButtonResults) {
  MenuRig r(2);
  r.g->run.progress.refit_clock = 20;  // cards settled: Y = cy + 12 - 12 = 360
  r.settle();
  // A click on the third card (x from cx + 198 = 838) picks it.
  r.g->input.pointer_x = 900.0f;
  r.g->input.pointer_y = 400.0f;
  r.key(QN_KEY_MOUSE_LEFT, true, true);
  r.screen_frame(0.016f);
  EXPECT_EQ(r.c().option_pick, 3u);

  MenuRig digit(2);
  digit.settle();
  digit.key(QN_KEY_2, true, true);
  digit.screen_frame(0.016f);
  EXPECT_EQ(digit.c().option_pick, 2u);

  // Gauntlet result: first button secondary (retry), second confirm.
  for (u32 second : {0u, 1u}) {
    MenuRig res(5);
    res.g->run.mode = RUN_GAUNTLET;
    res.settle();
    res.g->input.pointer_x = second ? 1280.0f - 514.0f + 210.0f + 20.0f : 1280.0f - 514.0f + 20.0f;
    res.g->input.pointer_y = 360.0f + 119.0f + 10.0f;
    res.key(QN_KEY_MOUSE_LEFT, true, true);
    res.screen_frame(0.016f);
    EXPECT_EQ(res.c().confirm_pressed, second);
    EXPECT_EQ(res.c().secondary_pressed, 1u - second);
    EXPECT_EQ(res.g->hud.lists.menu_selection, second);
  }
}

TEST(MenuLists, SelectionWrapsAndTheStickStepsOnce) {
  MenuRig r(6);  // hangar main menu: 5 items
  r.key(QN_KEY_UP, true, true);
  r.list_frame(0.016f);
  EXPECT_EQ(r.g->hud.lists.list_menu_kind, LIST_MENU_HANGAR);
  EXPECT_EQ(r.g->hud.lists.menu_selection, 4u);
  r.key(QN_KEY_UP, false);
  r.key(QN_KEY_DOWN, true, true);
  r.list_frame(0.016f);
  EXPECT_EQ(r.g->hud.lists.menu_selection, 0u);
  r.key(QN_KEY_DOWN, false);
  r.pad()->left_y = -0.7f;  // stick down
  for (u32 i = 0; i < 4; i++) r.list_frame(0.016f);
  EXPECT_EQ(r.g->hud.lists.menu_selection, 1u);
  r.pad()->left_y = -0.5f;  // still latched
  r.list_frame(0.016f);
  r.pad()->left_y = -0.2f;
  r.list_frame(0.016f);
  r.pad()->left_y = -0.7f;
  r.list_frame(0.016f);
  EXPECT_EQ(r.g->hud.lists.menu_selection, 2u);
}

TEST(MenuLists, ItemsActAndBackCloses) {
  {
    MenuRig r(6);
    r.list_frame(0.016f);
    r.g->hud.lists.menu_selection = 3;
    r.c().confirm_pressed = 1;
    r.list_frame(0.016f);
    EXPECT_EQ(r.g->settings.open, 1u);
    EXPECT_EQ(r.c().confirm_pressed, 0u);
  }
  {
    MenuRig r(6);
    r.g->hud.lists.submenu_open = 1;  // raids and challenges: 6 items, the fifth is the duel
    r.list_frame(0.016f);
    r.g->hud.lists.menu_selection = 4;
    r.c().confirm_pressed = 1;
    r.list_frame(0.016f);
    EXPECT_EQ(r.c().duel_request, 1u);
    EXPECT_EQ(r.c().directives_request, 0u);
    EXPECT_EQ(r.g->hud.lists.submenu_open, 0u);
  }
  {
    MenuRig r(1);  // pause menu: Escape resumes
    r.key(QN_KEY_ESCAPE, true, true);
    r.list_frame(0.016f);
    EXPECT_EQ(r.c().confirm_pressed, 1u);
  }
  {
    MenuRig r(6);  // hangar: Escape opens the quit prompt; a click on row 2 asks for the mech bay
    r.key(QN_KEY_ESCAPE, true, true);
    r.list_frame(0.016f);
    EXPECT_EQ(r.g->settings.quit_open, 1u);
    r.g->input.pointer_x = 0.071f * 1280.0f + 10.0f;
    r.g->input.pointer_y = 360.0f + 18.0f + 2.0f * 51.0f + 5.0f;
    r.key(QN_KEY_MOUSE_LEFT, true, true);
    r.list_frame(0.016f);
    EXPECT_EQ(r.g->hud.lists.menu_selection, 2u);
    EXPECT_EQ(r.c().hangar_request, 1u);
  }
}

TEST(MenuLists, TheSpecialOperationsFireRowTogglesSurvivalsFireModeOnly) {
  MenuRig r(6);
  r.g->hud.lists.submenu_open = 1;
  r.list_frame(0.016f);
  ASSERT_EQ(r.g->hud.lists.list_menu_kind, LIST_MENU_SPECIAL_OPERATIONS);
  // A step on the fire row flips the mode each time; on another row it does not.
  for (u32 want : {1u, 0u}) {
    r.g->hud.lists.menu_selection = 3;
    r.c().cycle_step = 1;
    r.list_frame(0.016f);
    EXPECT_EQ(r.g->run.scoring.survival_manual, want);
    EXPECT_EQ(r.c().cycle_step, 0);
  }
  r.g->hud.lists.menu_selection = 2;
  r.c().cycle_step = -1;
  r.list_frame(0.016f);
  EXPECT_EQ(r.g->run.scoring.survival_manual, 0u);
}

TEST(MenuScreens, ResultSubModesTakeTheirOwnConfirmRules) {
  struct Case {
    const char* what;
    u32 mode, homecoming, ticks, regent, raid_ticks, sub_mode;
  } cases[] = {
      {"homecoming, early", RUN_CAMPAIGN, 1, 479, 0, 0, 1},  {"homecoming, continue shown", RUN_CAMPAIGN, 1, 480, 0, 0, 2},
      {"Regent campaign", RUN_CAMPAIGN, 0, 0, 1, 0, 3},       {"raid cinematic", RUN_RAID, 0, 0, 0, 112, 4},
      {"raid after its cinematic", RUN_RAID, 0, 0, 0, 113, 0}, {"Gauntlet", RUN_GAUNTLET, 0, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    MenuRig r(5);
    r.g->run.mode = k.mode;
    r.g->run.modes.homecoming_result = k.homecoming;
    r.g->run.modes.homecoming_ticks = k.ticks;
    r.g->run.modes.regent_campaign = k.regent;
    r.g->run.modes.raid_result_ticks = k.raid_ticks;
    r.settle();
    EXPECT_EQ(r.g->menu_input.sub_mode, k.sub_mode) << k.what;
    // Escape confirms on every own-rule screen; on the common layout it is the back key.
    r.key(QN_KEY_ESCAPE, true, true);
    r.screen_frame(0.016f);
    EXPECT_EQ(r.c().confirm_pressed, 1u) << k.what;
    EXPECT_EQ(r.c().secondary_pressed, 0u) << k.what;
  }
  // The homecoming takes a click only on its button: bottom right early, centred lower once shown.
  for (u32 ticks : {100u, 600u}) {
    MenuRig r(5);
    r.g->run.modes.homecoming_result = 1;
    r.g->run.modes.homecoming_ticks = ticks;
    r.settle();
    const bool late = ticks > 479;
    r.g->input.pointer_x = late ? 0.77f * 1280.0f - 224.0f + 10.0f : 1280.0f - 220.0f + 10.0f;
    r.g->input.pointer_y = late ? 360.0f + 220.0f + 10.0f : 720.0f - 54.0f + 10.0f;
    r.key(QN_KEY_MOUSE_LEFT, true, true);
    r.screen_frame(0.016f);
    EXPECT_EQ(r.c().confirm_pressed, 1u) << ticks;
    MenuRig miss(5);
    miss.g->run.modes.homecoming_result = 1;
    miss.g->run.modes.homecoming_ticks = ticks;
    miss.settle();
    miss.g->input.pointer_x = 200.0f;
    miss.g->input.pointer_y = 200.0f;
    miss.key(QN_KEY_MOUSE_LEFT, true, true);
    miss.screen_frame(0.016f);
    EXPECT_EQ(miss.c().confirm_pressed, 0u) << ticks;
  }
}

TEST(MenuScreens, RefitSecondPageOnlyWhenTheOfferHasOne) {
  for (u32 complete : {0u, 1u}) {
    // Tab, pad Y, or a click on the page button (cx + 271, cy - 276, 283, 58).
    for (u32 how = 0; how < 3; how++) {
      MenuRig r(2);
      r.g->run.progress.offers_complete = complete;
      r.settle();
      if (how == 0) r.key(QN_KEY_TAB, true, true);
      if (how == 1) {
        r.pad()->buttons[QN_PAD_Y].down = 1;
        r.pad()->buttons[QN_PAD_Y].pressed = 1;
      }
      if (how == 2) {
        r.g->input.pointer_x = 640.0f + 271.0f + 100.0f;
        r.g->input.pointer_y = 360.0f - 276.0f + 20.0f;
        r.key(QN_KEY_MOUSE_LEFT, true, true);
      }
      r.screen_frame(0.016f);
      EXPECT_EQ(r.c().secondary_pressed, complete) << complete << " " << how;
      r.pad()->buttons[QN_PAD_Y].down = 0;
    }
  }
}
