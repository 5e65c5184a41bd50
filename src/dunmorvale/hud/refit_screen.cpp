// The field refit: three module offers as cards with their art, effect lines and level pips, the
// page switch between the frame and the combat systems, the skip and Survival's fit-all button.
#include <math.h>

#include "dunmorvale/hud/hud_reads.h"
#include "dunmorvale/hud/screens.h"
#include "dunmorvale/modes/survival.h"

namespace {

// Draws the field refit screen over the run and holds the module texts, pip counts and skip reward
// it shows. refit_screen takes three module numbers from the progress record and for each draws a
// card, asking module_pips and module_description what to put on it. Module numbers index the pip
// table, the description switch and the run's level array alike, so all three must keep the same
// order. Nothing here installs or skips: the screen only reflects the menu, progress and results
// state it is given, and its one write is to the context's counter.
const HudColor kSlate = {67, 94, 112, 255};
const HudColor kPanel = {11, 24, 37, 250};
const HudColor kMuted = {156, 185, 201, 255};

// Indexes without a range check, so pass only the module constants.
bool installed(const ModuleReads& run, u32 module) { return run.module_levels[module] != 0; }

// The kit can still reach Infinite Storm: the standard or the siege kit, and the cooling matrix
// and the primary amplifier not both installed yet.
bool storm_reachable(const ModuleReads& run) {
  // Turns false once both modules are in. Each of the two cards also checks that the other is
  // installed, so the unlock line appears exactly when that card would complete the pair.
  return run.kit <= 1 && !(installed(run, MODULE_COOLING) && installed(run, MODULE_MASTERY));
}

}  // namespace

u32 module_pips(u32 module) {
  static const u8 kPips[22] = {3, 3, 3, 3, 3, 1, 1, 4, 4, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  // A number outside the table gets 3 pips instead of a read past its end.
  return module < 22 ? kPips[module] : 3u;
}

// Builds the card text from the levels before the install, so unlock lines describe what this pick
// would bring about. Numbers above 20 all end in the default text. The effects are written out as
// text here, so a balance change elsewhere must be repeated by hand.
ModuleText module_description(const ModuleReads& run, u32 module) {
  const bool survival = run.mode == RUN_SURVIVAL;
  switch (module) {
    case 0: return {"Damage amplifier", "+10% attack power", "Includes drones and missiles"};
    case 1:
      return {"Cooling matrix", "+15% passive cooling",
              installed(run, MODULE_MASTERY) && storm_reachable(run) ? "Unlocks Infinite Storm" : "Clear heat between attacks"};
    case 2: return {"Reinforced armor", run.kit == 1 ? "+100 max hull" : "+80 max hull", "Keeps current hull percentage"};
    case 3: return {"Blade edge", "+15% blade damage", "Applies to boost cuts and counters"};
    case 4: return {"Cycle booster", "+8% primary fire rate", "+7.5% Sunbreak cycle rate"};
    case 5: return {"Emergency patch", "Restore 20% max hull", "Instant repair"};
    case 6: return {"Beam rifle", "Replace autocannon", "Pierces swarms for 28 heat"};
    case 7:
      // The barrage line needs a level of exactly 1, since this pick makes it 2, the level from
      // which menu_names counts the barrage.
      return {"Missile pod", installed(run, MODULE_MISSILES) ? "+1 missile per salvo" : "+2 missiles per salvo",
              run.swarm_core && run.module_levels[MODULE_MISSILES] == 1 ? "Unlocks Apocalypse Barrage" : "20 heat   /   5 s reload"};
    case 8: return {"Drone link", "+1 attack drone", "Fleet draws 8 boost per second"};
    case 9: {
      const char* line2 = "Also boosts Sunbreak";
      // The two unlocks cannot clash: the first needs kit 0 or 1, the second kit 3 with the storm
      // core and no amplifier yet.
      if (installed(run, MODULE_COOLING) && storm_reachable(run))
        line2 = "Unlocks Infinite Storm";
      else if (run.kit == 3 && run.storm_core && !installed(run, MODULE_MASTERY))
        line2 = "Unlocks Thunder Lance";
      return {"Primary amplifier", "+12% primary damage", line2};
    }
    case 10: return {"Capacitor bank", "+12 max boost", "Gain 12 boost on install"};
    case 11: return {"Boost efficiency", "-8% boost cost", "Applies to dash and skate"};
    case 12: return {"Targeting array", "+5% weak point damage", "Hit boss nodes and exposed flesh"};
    case 13: return {"Repair nanites", "+1 hull / s out of combat", "+20 now, regen after 5 s clear"};
    case 14:
      return {"Magnetic collector", survival ? "+5 m XP pickup range" : "+20% cache reach",
              survival ? "+20% cache reach" : "Stacks with high-speed pickup"};
    case 15: return {"Beam focus", "+12% beam damage", "Amplifies every piercing hit"};
    case 16: return {"Kinetic payload", "+10% blast radius", "Applies to kinetic shells"};
    case 17: return {"Ward generator", "+60 shield capacity", "Refills 12 s after a shield hit"};
    case 18: return {"Overdrive matrix", "+0.75 s overdrive", "Extends damage and cooling buffs"};
    case 19: return {"Shock dampers", "-8% impact recovery time", "Resist heavy knockback"};
    case 20: return {"Aerial stabilizer", "-7% flight drain", "Extends lift and hover"};
    default:
      return {"Salvage amplifier", "+10% salvage",
              survival ? "5 points per scrap before multiplier" : "Includes skipped upgrades"};
  }
}

u32 refit_skip_salvage(u32 salvage_level, u32 research_carry) {
  // Each salvage level adds 10% of the base 15, counted in tenths together with the carry. Level 1
  // with carry 5 gives 15 + 20 / 10 = 17; with carry 0 it gives 16, and the leftover 5 tenths are
  // dropped from this figure.
  return 15 + (15 * salvage_level + research_carry) / 10;
}

void refit_screen(const HudScreenReads& in, HudContext* c, u32 pad) {
  const ModuleReads module_reads{.mode = in.mode,
                                 .kit = in.kit,
                                 .storm_core = in.storm_core,
                                 .swarm_core = in.swarm_core,
                                 .module_levels = in.module_levels};
  const KsMenuInput& menu = in.menu_input;
  const bool survival = in.mode == RUN_SURVIVAL, combat = in.modes.alternates_shown != 0;
  const HudColor accent = combat ? kHudAmber : kHudCyan;
  // The content is 1108 units wide and centred, hence 554 to the left: three 356-unit cards at a
  // pitch of 376 make 2 * 376 + 356 = 1108.
  const f32 W = c->ref_width, H = c->ref_height, Bx = W * 0.5f, By = H * 0.5f, L = Bx - 554;
  // Hover test in reference units. Callers repeat the rectangle they draw, so both copies must
  // change together.
  auto over = [&](f32 x, f32 y, f32 w, f32 h) { return pointer_in_reference_rect(in.input, in.viewport_width, in.viewport_height, x, y, w, h) != 0; };

  hud_rect(c, 0, 0, W, H, HudColor{3, 10, 20, 202});
  hud_label(c, L, By - 292, 15, accent,
            survival ? hud_fmt("SURVIVAL    /    WEAPON LV %      +      REFIT %", in.scoring.weapon_rank + 1, in.rank)
                     : hud_fmt("ARGOS    /    FIELD REFIT      +      RANK    %", in.rank + 1));
  hud_label(c, Bx - 556, By - 269, 44, kHudText, combat ? "Combat systems" : "Frame systems");
  hud_rect(c, L, By - 204, 1108, 1, kSlate);
  hud_rect(c, L, By - 205, 104, 3, accent);
  if (in.progress.offers_complete) {
    hud_rect(c, Bx + 271, By - 276, 283, 58, over(Bx + 271, By - 276, 283, 58) ? kSlate : kPanel);
    hud_rect(c, Bx + 271, By - 276, 3, 58, accent);
    hud_label(c, Bx + 292, By - 260, 19, accent, pad ? "Y" : "TAB");
    hud_label(c, Bx + 353, By - 260, 19, kHudText, combat ? "Frame systems" : "Combat systems");
  }

  for (u32 k = 0; k < 3; k++) {
    const u32 m = in.progress.frame_offers[k];
    // An offer outside the module range counts as level 0, which keeps the level array from being
    // read past its modules.
    const u32 level = m < 22 ? in.module_levels[m] : 0u;
    const bool focused = in.progress.offer_cursor == k;
    const f32 x = L + 376 * (f32)k;
    // Each card starts 2 clock units after the one to its left and takes 10 to settle: at clock 10
    // the three stand at 1, 0.8 and 0.6. A card whose turn has not come clamps to 0.
    const f32 a = clamp01(((f32)in.progress.refit_clock - 2.0f * (f32)k) / 10.0f);
    // Eases the card up by 12 units, from By + 12 at a = 0 through By + 6 at a = 0.5 to By at a =
    // 1. Everything on the card hangs from y and moves with it.
    const f32 y = By + 12 - (36 - 24 * a) * a * a;
    hud_rect(c, x, y - 182, 356, 398, focused ? accent : kSlate);
    // Inset by 1 on each side, so the rectangle beneath shows as the border.
    hud_rect(c, x + 1, y - 181, 354, 396, focused ? HudColor{17, 37, 53, 255} : kPanel);
    hud_rect(c, x + 1, y - 181, 354, 43, HudColor{7, 16, 25, 255});
    hud_rect(c, x, y - 182, 356, focused ? 4.0f : 1.0f, focused ? accent : kSlate);
    // Modules 5 and 6 are named by what they do whatever their level; only the others tell NEW
    // from UPGRADE.
    const char* kind = m == 5 ? "REPAIR" : m == 6 ? "SWAP" : level ? "UPGRADE" : "NEW";
    hud_label(c, x + 17, y - 169, 15, focused ? accent : kMuted, hud_fmt("0%    /    %", k + 1, kind));
    // In Survival these three show their level as a number, such as STACK 4 > 5, where a fixed row
    // of pips could not follow a longer climb.
    if (survival && (m == 0 || m == 3 || m == 9)) {
      hud_label(c, x + 226, y - 169, 15, accent, hud_fmt("STACK   % > %", level, level + 1));
    } else {
      const u32 pips = module_pips(m);
      // Pips are aligned to the right, so a shorter row starts further in. The pip this install
      // would add is lit too: level 1 of 3 shows two lit.
      for (u32 i = 0; i < pips; i++)
        hud_rect(c, x + 336 - (f32)(pips - i) * 23, y - 162, 18, 5, i < level + 1 ? accent : kSlate);
    }
    c->counter++;
    const f32 s = c->scale;
    // module_icon is given scaled values, unlike the hud_ calls around it, which take reference
    // units. The art fills the space from the header's lower edge at y - 138 to the rule at y +
    // 36.
    module_icon(in.sheets, c, (x + 1) * s, (y - 138) * s, 354 * s, 174 * s, m, c->counter);
    const ModuleText text = module_description(module_reads, m);
    hud_rect(c, x + 1, y + 36, 354, 1, kSlate);
    hud_label(c, x + 18, y + 48, 26, kHudText, text.name);
    hud_label(c, x + 19, y + 88, 20, accent, text.line1);
    hud_label(c, x + 19, y + 122, 16, kMuted, text.line2);
    hud_rect(c, x + 1, y + 168, 354, 47, focused ? accent : HudColor{19, 38, 52, 255});
    if (focused)
      hud_label(c, x + 19, y + 181, 16, HudColor{5, 17, 27, 255}, pad ? "A     /     INSTALL" : "ENTER     /     INSTALL");
    else
      hud_label(c, x + 19, y + 181, 16, kMuted, pad ? "D-PAD    /    SELECT" : "CLICK TO INSTALL");
  }

  // A hold in progress is tested first, so its cancel hint shows whether or not the release gate
  // is still closed.
  const bool released = !menu.needs_release, holding = menu.hold_kind != HOLD_NONE;
  if (holding)
    hud_label(c, L, By + 254, 17, released ? kHudText : kHudAmber, "Release to cancel skip");
  else if (released)
    hud_label(c, L, By + 254, 17, kHudText,
              pad ? "D-PAD to browse      /      A to install one module" : "Choose one module      /      Click or press 1, 2, 3");
  else
    hud_label(c, L, By + 254, 17, kHudAmber, "PAUSED    /    Release actions to choose");
  if (survival) {
    const u32 pending = survival_weapon_level(in.xp, in.rank);
    // With one pending upgrade or none the fit-all button stays hidden.
    if (pending > 1) {
      hud_rect(c, Bx - 86, By + 240, 340, 52, over(Bx - 86, By + 240, 340, 52) ? kSlate : kPanel);
      hud_label(c, Bx - 70, By + 254, 16, kHudCyan, hud_fmt("%   /   Fit all % gun upgrades", pad ? "X" : "F", pending));
    }
  }
  hud_rect(c, Bx + 274, By + 240, 280, 52, over(Bx + 274, By + 240, 280, 52) ? kSlate : kPanel);
  if (holding) {
    // The factor is 1 / 0.45, so the bar is full at a hold_time of 0.45; at 0.225 it is 140 of 280
    // units wide. The clamp keeps a longer hold inside the button.
    const f32 fill = fminf(fmaxf(2.2222223f * menu.hold_time, 0.0f), 1.0f);
    hud_rect(c, Bx + 274, By + 288, fill * 280, 4, kHudAmber);
  }
  hud_label(c, Bx + 288, By + 254, 16, kHudText, hud_fmt("Hold %   /   Skip +% salvage", pad ? "B" : "SHIFT", refit_skip_salvage(in.module_levels[MODULE_RESEARCH], in.results.research_carry)));
}
