// The hangar's two boards drawn over everything else: the campaign directives and the research
// division's Gauntlet board. Their input and state belong to the game's mode flow.
#include "dunmorvale/hud/hud_reads.h"
#include "dunmorvale/hud/screens.h"
#include "dunmorvale/modes/directives.h"
#include "dunmorvale/modes/gauntlet.h"

namespace {

// Draws two full-screen boards from the read record and changes no board state; the pointer is
// read only to pick hover colours. Both lay themselves out in reference units from the screen
// centre, with L as the left edge of the content. Later rectangles cover earlier ones, so
// backdrop, frame, picture and text must keep their order. A nonzero pad only swaps the key
// prompts.
const HudColor kSlate = {57, 80, 98, 255};
const HudColor kDark = {8, 17, 28, 252};
const HudColor kBlueGrey = {154, 181, 198, 255};
const HudColor kActiveInside = {11, 37, 48, 255};

}  // namespace

// The mask adds 1 for Nightfall, 2 for Encirclement and 4 for Redline, so 5 reads "Nightfall +
// Redline". A mask above 7 falls back to the standard name.
const char* modifier_set_name(u32 mask) {
  static const char* const kNames[8] = {"Standard campaign",
                                        "Nightfall",
                                        "Encirclement",
                                        "Nightfall + Encirclement",
                                        "Redline",
                                        "Nightfall + Redline",
                                        "Encirclement + Redline",
                                        "Nightfall + Encirclement + Redline"};
  return mask < 8 ? kNames[mask] : kNames[0];
}

void directives_screen(const HudScreenReads& in, HudContext* c, u32 pad) {
  static const char* const kCardText[3][3] = {
      {"Nightfall", "Fight under moonlight. Follow", "the beacons through the haze."},
      {"Encirclement", "After the opening wave, packs", "close in from both flanks."},
      {"Redline", "Each dash adds 24 heat. Vent at", "60+ heat to recover 25 boost."}};
  const KsDirectiveBoard& board = in.directive_board;
  // Set n from 1 to 7 owns mark bit n - 1; set 0 is the standard campaign and has no mark. The
  // masks drop stray bits so that the set stays a valid number.
  const u32 set = board.preview_set & 7u, cleared = in.profile.directive_marks & 127u, focus = board.card_cursor;
  const f32 W = c->ref_width, H = c->ref_height, Bx = W * 0.5f, By = H * 0.5f, L = Bx - 522;
  auto over = [&](f32 x, f32 y, f32 w, f32 h) { return pointer_in_reference_rect(in.input, in.viewport_width, in.viewport_height, x, y, w, h) != 0; };

  hud_rect(c, 0, 0, W, H, HudColor{2, 7, 14, 224});
  hud_rect(c, L, By - 304, 5, 67, kHudAmber);
  hud_label(c, Bx - 503, By - 305, 15, kHudAmber, "A R G O S    /    LAST CITY");
  hud_label(c, Bx - 505, By - 285, 42, kHudText, "Campaign directives");
  u32 count = 0;
  // Counts the set bits: marks of 19, binary 0010011, show 3 of 7.
  for (u32 i = 0; i < 7; i++) count += (cleared >> i) & 1u;
  hud_label(c, Bx + 293, By - 301, 17, kHudText, hud_fmt("SETS CLEARED     %   /   7", count));

  // The seven set marks.
  for (u32 i = 0; i < 7; i++) {
    const f32 fi = (f32)i, x = Bx + 293 + 33 * fi;
    // The hover area is 33 wide like the spacing, though the box is 29, so neighbouring areas meet
    // without a dead gap.
    const bool hot = over(Bx + 291 + 33 * fi, By - 277, 33, 39);
    const bool done = (cleared >> i) & 1u;
    hud_rect(c, x, By - 273, 29, 30, hot ? kHudAmber : done ? kHudCyan : kSlate);
    hud_label(c, Bx + 303 + 33 * fi, By - 268, 16, hot || done ? kHudDeepPanel : kHudText, hud_fmt("%", i + 1));
    if (set == i + 1) hud_rect(c, x, By - 238, 29, 3, kHudAmber);
  }

  // The three cards.
  for (u32 m = 0; m < 3; m++) {
    // Three cards of 332 at steps of 356 span 1044, twice the 522 between L and the centre. Card m
    // stands for bit m of the set.
    const f32 x = L + 356 * (f32)m;
    const bool active = (set >> m) & 1u, focused = focus == m, hot = over(x, By - 207, 332, 376);
    const HudColor state = active ? kHudCyan : kBlueGrey;
    // The full rectangle shows only as a 1 unit border once the next one covers its inside. Focus
    // outranks hover, and hover outranks the active state.
    hud_rect(c, x, By - 207, 332, 376, focused ? kHudText : hot ? kHudAmber : active ? kHudCyan : kSlate);
    hud_rect(c, x + 1, By - 206, 330, 374, active ? kActiveInside : kDark);
    // Draws nothing when the sheet has no texture, and the card then keeps its plain fill. The
    // number plate has to come after it to stay visible.
    directive_card(in.sheets, c, x + 1, By - 206, m);
    hud_rect(c, x + 1, By - 8, 330, active ? 4.0f : 1.0f, state);
    hud_rect(c, x + 15, By - 192, 46, 32, kHudDeepPanel);
    hud_label(c, x + 27, By - 186, 16, kHudText, hud_fmt("0%", m + 1));
    if (focused) {
      hud_rect(c, x, By - 211, 332, 5, kHudAmber);
      hud_rect(c, x, By + 168, 332, 3, kHudAmber);
    }
    hud_label(c, x + 20, By + 7, 28, kHudText, kCardText[m][0]);
    hud_label(c, x + 20, By + 45, 18, kBlueGrey, kCardText[m][1]);
    hud_label(c, x + 20, By + 69, 18, kBlueGrey, kCardText[m][2]);
    hud_rect(c, x + 20, By + 104, 292, 1, kSlate);
    hud_rect(c, x + 20, By + 122, 46, 23, active ? kHudCyan : kSlate);
    // The switch knob keeps 4 units from either end of its 46 wide track: x + 24 when off, and x +
    // 46 to x + 62 when on.
    hud_rect(c, active ? x + 46 : x + 24, By + 126, 16, 15, active ? kDark : kHudText);
    hud_label(c, x + 79, By + 123, 16, state, active ? "ACTIVE" : "OFF");
    // The bar's length follows the flash value: 0.5 gives about 95.8 units, and at 0 the bar is
    // gone.
    if (focused && board.flash > 0.0f) hud_rect(c, x + 20, By + 151, 191.66669f * board.flash, 2, kHudText);
    if (focused || hot) hud_label(c, x + 204, By + 123, 15, kHudText, pad ? "A   TOGGLE" : "ENTER   TOGGLE");
  }

  // Status bar and buttons.
  hud_rect(c, L, By + 188, 612, 44, kDark);
  // The branch also guards the shift by set - 1 below, which set 0 would make invalid.
  if (set) {
    hud_label(c, Bx - 505, By + 198, 19, kHudAmber, hud_fmt("SET 0%", set));
    hud_label(c, Bx - 411, By + 199, 17, kHudText,
              (cleared >> (set - 1)) & 1u ? "Cleared. Try another set to earn a new mark." : "Defeat the Regent to earn this mark.");
  } else {
    hud_label(c, Bx - 505, By + 199, 18, kHudText, "Standard campaign. Select a set above or combine cards.");
  }
  // With set 0 the standard campaign is already chosen, so the button neither lights up under the
  // pointer nor shows bright text.
  hud_rect(c, Bx + 100, By + 188, 192, 44, set && over(Bx + 100, By + 188, 192, 44) ? kSlate : kDark);
  hud_label(c, Bx + 119, By + 200, 16, set ? kHudText : kBlueGrey, pad ? "LB   /   STANDARD" : "C   /   STANDARD");
  // Getting the current set back means there is no other set to move to, so a plain notice without
  // hover replaces the button.
  const u32 next = directives_next_open(set, cleared);
  if (next == set) {
    hud_rect(c, Bx + 302, By + 188, 220, 44, kDark);
    hud_label(c, Bx + 319, By + 200, 16, kHudCyan, cleared == 127u ? "ALL SETS CLEARED" : "LAST OPEN SET");
  } else {
    hud_rect(c, Bx + 302, By + 188, 220, 44, over(Bx + 302, By + 188, 220, 44) ? kSlate : kDark);
    hud_label(c, Bx + 319, By + 200, 16, kHudAmber, pad ? "X   /   NEXT UNCLEARED" : "N   /   NEXT UNCLEARED");
  }
  hud_rect(c, L, By + 247, 170, 54, over(L, By + 247, 170, 54) ? kSlate : kHudDeepPanel);
  hud_label(c, Bx - 504, By + 264, 17, kHudText, pad ? "B    /    CANCEL" : "ESC    /    CANCEL");
  hud_label(c, Bx - 328, By + 264, 16, kBlueGrey,
            pad ? "D-PAD   SELECT     A   TOGGLE" : "ARROWS   SELECT     1   2   3    QUICK TOGGLE");
  hud_rect(c, Bx + 230, By + 247, 292, 54, over(Bx + 230, By + 247, 292, 54) ? kHudText : kHudCyan);
  hud_rect(c, Bx + 240, By + 257, 61, 34, kDark);
  // The single letter starts 8 units further right than TAB, to sit near the middle of the same 61
  // wide key plate.
  hud_label(c, pad ? L + 786 : L + 778, By + 264, 16, kHudText, pad ? "Y" : "TAB");
  hud_label(c, Bx + 318, By + 261, 21, kHudDeepPanel, "APPLY TO SORTIE");
}

// ---- research division ---------------------------------------------------------------------------

void research_board(const HudScreenReads& in, HudContext* c, u32 pad) {
  static const char* const kBoss[3] = {"SIEGE BEHEMOTH", "VAZER OVOVEZARU", "BROOD EMPRESS"};
  static const HudColor kBossColour[3] = {kHudAmber, kHudCyan, {252, 93, 137, 255}};
  static const char* const kLoadout[3][3] = {
      {"BREAKWATER", "Infinite Storm   /   Guard", "1,250 HP    +    Missile pod"},
      {"ARC LIGHT", "Thunder Lance   /   Piercing", "1,000 HP    +    Attack drone"},
      {"SWARM HOST", "Kinetic Cannon   /   Blast", "1,000 HP    +    Apocalypse Barrage"}};
  // The order must match kLoadout and the kit numbers, since one index j picks the text, the lock
  // and the record.
  const KsRecord* records[3] = {&in.gauntlet_records.bastion, &in.gauntlet_records.arc, &in.gauntlet_records.brood};
  const u32 chosen = in.overlays.gauntlet.kit, research = in.profile.research;
  const f32 W = c->ref_width, H = c->ref_height, Bx = W * 0.5f, By = H * 0.5f, L = Bx - 540;
  auto over = [&](f32 x, f32 y, f32 w, f32 h) { return pointer_in_reference_rect(in.input, in.viewport_width, in.viewport_height, x, y, w, h) != 0; };

  hud_rect(c, 0, 0, W, H, HudColor{2, 9, 18, 209});
  hud_rect(c, L, By - 305, 5, 63, kHudAmber);
  hud_label(c, Bx - 522, By - 307, 15, kHudAmber, "A R G O S    /    RESEARCH DIVISION");
  hud_label(c, Bx - 524, By - 290, 41, kHudText, "GAUNTLET");
  hud_label(c, Bx - 233, By - 272, 17, kHudText, "Beat all three bosses. Only combat time counts.");
  hud_label(c, Bx + 343, By - 294, 19, kHudAmber, hud_fmt("%   RESEARCH", research));
  hud_label(c, Bx + 343, By - 266, 15, kHudText, "PILOT RECORD");

  for (u32 i = 0; i < 3; i++) {
    // Three cards of 348 at steps of 366 span 1080, which fills the width from L to its mirror on
    // the right.
    const f32 x = L + 366 * (f32)i;
    // At width 348 the picture is 195.75 high and ends near By - 24, so the title strip from By -
    // 65 to By - 23 covers its lower edge and must be drawn afterwards.
    route_card(in.sheets, c, x, By - 220, 348, i);
    hud_rect(c, x, By - 220, 348, 3, kBossColour[i]);
    hud_rect(c, x, By - 65, 348, 42, kHudDeepPanel);
    hud_label(c, x + 14, By - 56, 18, kHudText, hud_fmt("0%   /   %", i + 1, kBoss[i]));
  }

  hud_label(c, L, By + 12, 16, kHudCyan, "CHOOSE YOUR LOADOUT");
  hud_label(c, Bx + 234, By + 12, 15, kHudText, pad ? "D-PAD    /    CHANGE LOADOUT" : "LEFT   RIGHT    /    CHANGE LOADOUT");
  const HudColor dim = {171, 192, 208, 255};
  for (u32 j = 0; j < 3; j++) {
    const f32 x = L + 366 * (f32)j;
    const bool unlocked = kit_unlocked(in.profile, j), picked = j == chosen;
    const HudColor accent = unlocked ? kHudCyan : kHudAmber;
    HudColor box = kHudDeepPanel, text = dim, top = dim;
    f32 top_h = 1;
    // The picked loadout is tested first, so hovering over it changes nothing; its top line is 4
    // high instead of 1 and turns amber if the kit is locked.
    if (picked) {
      box = HudColor{21, 54, 69, 247}, text = kHudText, top = accent, top_h = 4;
    } else if (over(x, By + 55, 348, 164)) {
      box = HudColor{25, 41, 55, 246}, text = kHudText, top = kHudText;
    }
    hud_rect(c, x, By + 55, 348, 164, box);
    hud_rect(c, x, By + 55, 348, top_h, top);
    hud_label(c, x + 18, By + 71, 24, text, kLoadout[j][0]);
    hud_label(c, x + 18, By + 109, 17, text, kLoadout[j][1]);
    hud_label(c, x + 18, By + 136, 16, text, kLoadout[j][2]);
    if (!unlocked) {
      // Prints 23, 36 and 49 for the three kits. The lock itself comes from kit_unlocked, so a
      // changed threshold has to be changed in both places.
      hud_label(c, x + 18, By + 178, 16, kHudAmber, hud_fmt("LOCKED   /   % RESEARCH", 13 * j + 23));
      continue;
    }
    const KsRecord* r = records[j];
    // The best time is the sum over the three bosses, and a sum of 0 stands for no time set.
    const u32 total = r->siege + r->storm + r->empress;
    if (total > 0) {
      hud_label(c, x + 18, By + 178, 16, accent, "BEST");
      hud_time_label(c, x + 85, By + 173, 21, total, accent);
    } else {
      hud_label(c, x + 18, By + 178, 16, accent, "READY    /    NO TIME SET");
    }
  }

  hud_rect(c, L, By + 249, 174, 58, over(L, By + 249, 174, 58) ? HudColor{18, 63, 77, 255} : kHudDeepPanel);
  hud_label(c, Bx - 519, By + 265, 18, kHudText, pad ? "B    /    BACK" : "ESC    /    BACK");
  const bool can_start = kit_unlocked(in.profile, chosen);
  // Owning neither kit 1 nor kit 2 (bits 2 and 4), or having under 23 research, brings up this
  // hint before the other two messages are considered.
  if (research < 23 || !(in.profile.owned_kits & 6u))
    hud_label(c, Bx - 338, By + 268, 16, kHudAmber, "Defeat the Behemoth and earn 23 research.");
  else if (can_start)
    hud_label(c, Bx - 338, By + 268, 16, kHudText,
              in.gauntlet_unavailable || in.profile_unavailable ? "Records unavailable. Times last for this session."
                                                                : "Campaign progress stays unchanged.");
  else
    hud_label(c, Bx - 338, By + 268, 16, kHudAmber, "Earn more research in Last City.");
  // The button depends on the chosen kit alone, not on the message beside it. The locked form has
  // no hover colour.
  if (can_start) {
    hud_rect(c, Bx + 230, By + 249, 310, 58, over(Bx + 230, By + 249, 310, 58) ? kHudText : kHudCyan);
    hud_label(c, Bx + 257, By + 264, 21, kHudDeepPanel, pad ? "A    /    START RUN" : "ENTER    /    START RUN");
  } else {
    hud_rect(c, Bx + 230, By + 249, 310, 58, kHudDeepPanel);
    hud_label(c, Bx + 257, By + 264, 21, kHudAmber, "LOCKED");
  }
}
