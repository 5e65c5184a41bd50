// The directives board's input rules.
#include "dunmorvale/modes/directives.h"

#include <math.h>

#include "dunmorvale/data/ks_records.h"
#include "lib/log.h"
#include "dunmorvale/modes/modes_records.h"

static const f32 kFlash = 0.24f;

u32 directives_next_open(u32 set, u32 honors) {
  for (u32 k = 0; k < 7; k++) {
    // Set s owns honors bit s - 1, so starting at index `set` tries the following set first and
    // `set` itself last. From set 3 with set 4 cleared the answer is 5; from 7 the search wraps to
    // 1.
    const u32 n = (set + k) % 7;
    if (!(honors & (1u << n))) return n + 1;
  }
  return set;
}

static void board_open(KsDirectiveBoard& b, KsOverlays* hangar, KsProgress* menu, const ProfileRecord& saved) {
  b.preview_set = saved.directive_set;
  b.card_cursor = 0;
  b.board_time = 0.0f;
  b.flash = 0.0f;
  hangar->directives_open = 1;
  menu->menu_events |= KS_DIRECTIVE_EVENT_OPENED;
  QN_LOG_INFO("dunmorvale", "KS directives open % honors %", saved.directive_set, saved.directive_marks);
}

void directives_step(KsDirectiveBoard* board, KsOverlays* hangar, KsProgress* menu, ProfileRecord* saved,
                     u32* profile_dirty, const KsControls& c) {
  KsDirectiveBoard& b = *board;
  if (!hangar->directives_open) {
    // Opening uses up the whole call, so the controls that came with it do not act on the new
    // board.
    board_open(b, hangar, menu, *saved);
    return;
  }
  b.board_time += kTickSeconds;
  b.flash = fmaxf(0.0f, b.flash - kTickSeconds);
  // Leaving is tested before applying, so it wins when both are pressed. The preview is dropped,
  // since the next opening reloads it from the profile.
  if (c.pause_request || c.dash_pressed || c.directives_request) {
    hangar->directives_open = 0;
    menu->menu_events |= KS_DIRECTIVE_EVENT_CHANGED;
    QN_LOG_INFO("dunmorvale", "KS directives cancel %", saved->directive_set);
    return;
  }
  if (c.secondary_pressed) {
    // The comparison must come before the write below, or the profile would never be marked dirty.
    if (saved->directive_set != b.preview_set) *profile_dirty = 1;
    saved->directive_set = b.preview_set;
    hangar->directives_open = 0;
    menu->menu_events |= KS_DIRECTIVE_EVENT_APPLIED;
    QN_LOG_INFO("dunmorvale", "KS directives applied %", b.preview_set);
    return;
  }
  const u32 set_pick = c.set_pick >= 1 && c.set_pick <= 7 ? c.set_pick : 0;
  if (!c.standard_request && !c.next_uncleared_request && !set_pick) {
    const u32 option = c.option_pick >= 1 && c.option_pick <= 3 ? c.option_pick : 0;
    if (option) b.card_cursor = option - 1;
    if (option || c.confirm_pressed) {
      // Each card is one bit of the set number: with set 5, cards 1 and 3 are on, and picking
      // option 1 leaves 4.
      b.preview_set ^= 1u << b.card_cursor;
      menu->menu_events |= KS_DIRECTIVE_EVENT_CHANGED;
      b.flash = kFlash;
    } else if (c.cycle_step != 0) {
      // Adding 2 modulo 3 steps back by one without going below zero in unsigned arithmetic: 0
      // becomes 2.
      b.card_cursor = (b.card_cursor + (c.cycle_step > 0 ? 1u : 2u)) % 3u;
      menu->menu_events |= KS_DIRECTIVE_EVENT_CURSOR;
    }
    return;
  }
  u32 choice;
  if (c.standard_request)
    choice = 0;
  else if (c.next_uncleared_request)
    choice = directives_next_open(b.preview_set, saved->directive_marks);
  else
    choice = set_pick;
  // Choosing the set already previewed raises no event and no flash.
  if (choice != b.preview_set) {
    b.preview_set = choice;
    menu->menu_events |= KS_DIRECTIVE_EVENT_CHANGED;
    b.flash = kFlash;
    QN_LOG_INFO("dunmorvale", "KS directives preview %", choice);
  }
}
