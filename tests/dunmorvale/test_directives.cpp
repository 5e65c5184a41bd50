// The directives board: the next uncleared set, opening, card toggles and the cursor, set
// choices with their previews, cancel and apply.
#include <gtest/gtest.h>

#include "dunmorvale/modes/directives.h"
#include "dunmorvale/game/ks_run.h"
#include "lib/log.h"
#include "shell_fixture.h"

namespace {

struct Board {
  GamePtr g = blank_game();
  KsRun* run = &g->run;
  // One frame of the board with the controls the setter leaves.
  template <typename F>
  std::string frame(F set) {
    run->controls = KsControls{};
    set(run->controls);
    run->progress.menu_events = 0;
    return logged([&] {
      directives_step(&run->campaign.directive_board, &run->overlays, &run->progress, &run->profile, &run->profile_dirty,
                      run->controls);
    });
  }
  std::string frame() {
    return frame([](KsControls&) {});
  }
};

}  // namespace

TEST(Directives, NextUnclearedSet) {
  struct Case {
    u32 set, honors, next;
  };
  const Case cases[] = {
      {0, 0x00, 1},  // the standard campaign looks at set 1 first
      {3, 0x00, 4},  // from set 3, set 4 first
      {3, 0x7B, 3},  // ... and set 3 last (only its bit is clear)
      {3, 0x78, 1},  // 4..7 cleared: wraps round to set 1
      {7, 0x3F, 7},
      {5, 0x7F, 5},  // all seven cleared: unchanged
      {0, 0x7F, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(directives_next_open(c.set, c.honors), c.next) << c.set << " " << c.honors;
}

TEST(Directives, OpenBrowseAndApply) {
  log_set_min_level(LOG_INFO);
  Board b;
  b.run->profile.directive_set = 2;
  b.run->profile.directive_marks = 5;
  std::string text = b.frame([](KsControls& c) { c.directives_request = 1; });
  EXPECT_NE(text.find("KS directives open 2 honors 5"), std::string::npos) << text;
  EXPECT_EQ(b.run->overlays.directives_open, 1u);
  EXPECT_EQ(b.run->campaign.directive_board.preview_set, 2u);
  EXPECT_EQ(b.run->progress.menu_events, KS_DIRECTIVE_EVENT_OPENED);
  // Toggling all three cards on gives set 7 (card 1 was already on: it goes off, then on again).
  b.frame([](KsControls& c) { c.option_pick = 1; });
  EXPECT_EQ(b.run->campaign.directive_board.preview_set, 3u);
  EXPECT_FLOAT_EQ(b.run->campaign.directive_board.flash, 0.24f);
  EXPECT_EQ(b.run->progress.menu_events, KS_DIRECTIVE_EVENT_CHANGED);
  text = b.frame([](KsControls& c) { c.option_pick = 3; });
  EXPECT_EQ(b.run->campaign.directive_board.preview_set, 7u);
  EXPECT_EQ(b.run->campaign.directive_board.card_cursor, 2u);
  EXPECT_EQ(text.find("KS directives"), std::string::npos) << "card edits log nothing";
  // The cursor wraps over the three cards; confirm toggles the card under it.
  b.frame([](KsControls& c) { c.cycle_step = 1; });
  EXPECT_EQ(b.run->campaign.directive_board.card_cursor, 0u);
  EXPECT_EQ(b.run->progress.menu_events, KS_DIRECTIVE_EVENT_CURSOR);
  b.frame([](KsControls& c) { c.cycle_step = -1; });
  EXPECT_EQ(b.run->campaign.directive_board.card_cursor, 2u);
  b.frame([](KsControls& c) { c.confirm_pressed = 1; });
  EXPECT_EQ(b.run->campaign.directive_board.preview_set, 3u);
  // The next uncleared set after 3 with honors 5 (sets 1 and 3): set 4.
  text = b.frame([](KsControls& c) { c.next_uncleared_request = 1; });
  EXPECT_EQ(b.run->campaign.directive_board.preview_set, 4u);
  EXPECT_NE(text.find("KS directives preview 4"), std::string::npos) << text;
  // A set pick and the standard campaign; a choice equal to the preview logs nothing.
  b.frame([](KsControls& c) { c.set_pick = 6; });
  EXPECT_EQ(b.run->campaign.directive_board.preview_set, 6u);
  text = b.frame([](KsControls& c) { c.set_pick = 6; });
  EXPECT_EQ(text.find("KS directives preview"), std::string::npos);
  EXPECT_EQ(b.run->progress.menu_events, 0u);
  // A set choice (here the standard campaign) takes precedence over a card pick in the same frame.
  b.frame([](KsControls& c) {
    c.standard_request = 1;
    c.option_pick = 2;
  });
  EXPECT_EQ(b.run->campaign.directive_board.preview_set, 0u);
  b.frame([](KsControls& c) { c.set_pick = 5; });
  text = b.frame([](KsControls& c) { c.secondary_pressed = 1; });
  EXPECT_NE(text.find("KS directives applied 5"), std::string::npos) << text;
  EXPECT_EQ(b.run->profile.directive_set, 5u);
  EXPECT_EQ(b.run->profile_dirty, 1u);
  EXPECT_EQ(b.run->overlays.directives_open, 0u);
  EXPECT_EQ(b.run->progress.menu_events, KS_DIRECTIVE_EVENT_APPLIED);
  // Eleven frames after the opening one.
  EXPECT_NEAR(b.run->campaign.directive_board.board_time, 11.0f / 60.0f, 1e-5f);
}

TEST(Directives, CancelAndReapplyChangeNothing) {
  log_set_min_level(LOG_INFO);
  struct Case {
    const char* name;
    void (*press)(KsControls&);
  };
  const Case cancels[] = {
      {"pause", [](KsControls& c) { c.pause_request = 1; }},
      {"back", [](KsControls& c) { c.dash_pressed = 1; }},
      {"directives", [](KsControls& c) { c.directives_request = 1; }},
  };
  for (const Case& c : cancels) {
    Board b;
    b.run->profile.directive_set = 1;
    b.frame();
    b.frame([](KsControls& k) { k.set_pick = 6; });
    std::string text = b.frame(c.press);
    EXPECT_NE(text.find("KS directives cancel 1"), std::string::npos) << c.name << text;
    EXPECT_EQ(b.run->profile.directive_set, 1u) << c.name;
    EXPECT_EQ(b.run->overlays.directives_open, 0u) << c.name;
    EXPECT_EQ(b.run->progress.menu_events, KS_DIRECTIVE_EVENT_CHANGED) << c.name;
  }
  // Applying the set already applied closes the board without marking the profile.
  Board b;
  b.run->profile.directive_set = 4;
  b.frame();
  b.frame([](KsControls& k) { k.secondary_pressed = 1; });
  EXPECT_EQ(b.run->overlays.directives_open, 0u);
  EXPECT_EQ(b.run->profile_dirty, 0u);
  // All seven sets cleared: the next-uncleared action leaves the preview and logs nothing.
  Board all;
  all.run->profile.directive_set = 3;
  all.run->profile.directive_marks = 0x7F;
  all.frame();
  std::string text = all.frame([](KsControls& k) { k.next_uncleared_request = 1; });
  EXPECT_EQ(all.run->campaign.directive_board.preview_set, 3u);
  EXPECT_EQ(text.find("KS directives"), std::string::npos) << text;
  EXPECT_EQ(all.run->progress.menu_events, 0u);
}
