// The hangar's title block and the list menus (main menu, special operations, loadout, pause),
// with their key hints and the Survival card, and the hangar's two views that carry them.
#include <math.h>

#include "dunmorvale/hud/hud_reads.h"
#include "dunmorvale/hud/menu_input.h"
#include "dunmorvale/hud/menu_list.h"
#include "dunmorvale/update/update_state.h"

namespace {

// Draws the hangar's title, list menus and two hangar views, working in reference units taken from
// the context's ref_width and ref_height. Once per frame menu_names turns the view into label
// strings; hangar_view picks the command deck or the mech bay and both draw their rows through
// menu_list. menu_list asks menu_type and menu_button_rect which menu is up and where its rows
// lie, then takes each row's text from row_of. Selection, pointer and pad state are only read
// here. Later calls paint over earlier ones, so backgrounds come first, and the deck's update box
// is drawn before update_prompt takes its input.
const HudColor kRowIdle = {4, 12, 22, 148};
const HudColor kRowText = {4, 14, 24, 255};
const HudColor kDark = {7, 15, 28, 220};
const HudColor kRule = {140, 209, 221, 106};
// From the measured end of the title's second line to the centre of its first long mark.
const f32 kTitleMarkGap = 57.7f;

// The text of one row, built afresh for each row drawn. It holds bare pointers and owns nothing:
// they point at string literals or at strings held in MenuNames.
struct MenuRow {
  const char* label;
  const char* subtitle;  // null: none
  const char* hint;      // null: none
};

bool campaign_pending(const ProfileRecord& profile) { return profile.pending_stage != 0; }

// The cores outrank the profile's fitted system, and the storm core outranks the swarm core, so
// with both set the row reads STORM CORE. System values other than 2 and 4 read STANDARD.
const char* system_subtitle(const HudScreenReads& in) {
  if (in.storm_core) return "STORM CORE";
  if (in.swarm_core) return "SWARM CORE";
  return in.profile.system == 2 ? "ADV. THRUSTERS" : in.profile.system == 4 ? "DRONE LINK" : "STANDARD";
}

// Maps row i of n to its text. Rows are found partly from the top and partly from the end, since n
// varies, so the order of the tests decides what a shorter or longer list shows. n must be at
// least 1, or n - 1 wraps.
MenuRow row_of(const HudScreenReads& in, u32 type, u32 i, u32 n, const MenuNames& names) {
  const bool pending = campaign_pending(in.profile), simulation = in.mode != RUN_CAMPAIGN;
  const u32 last = n - 1;
  switch (type) {
    case LIST_MENU_HANGAR:
      if (i == 0)
        return {simulation ? "START SIMULATION" : pending ? "RESUME CAMPAIGN" : "CAMPAIGN", nullptr, "ENTER"};
      if (i == 1) return {"RAIDS & CHALLENGES", nullptr, nullptr};
      if (i == 2) return {"HANGAR", nullptr, "I"};
      if (i == 3) return {"SETTINGS", nullptr, "M"};
      // Tested after the four fixed rows. With n = 5, row 4 is QUIT; with n = 6, row 4 falls
      // through to the replay row and row 5 is QUIT.
      if (i == last) return {"QUIT", nullptr, "ESC"};
      return {"REPLAY   /   HOLLOW REGENT", nullptr, nullptr};
    case LIST_MENU_SPECIAL_OPERATIONS:
      // The last two rows are settled before the numbered ones. With n = 7, row 6 is BACK, row 5
      // the duel and row 4 falls through to DIRECTIVES; with n = 6, row 4 is already the duel and
      // DIRECTIVES does not appear.
      if (i == last) return {"BACK", nullptr, "ESC"};
      if (i == last - 1) return {"HOLLOW REGENT   /   DUEL", nullptr, nullptr};
      if (i == 0) return {"GAUNTLET   /   BOSS RUSH", nullptr, "H"};
      if (i == 1) return {"LAST LIGHT   /   RAID", nullptr, "J"};
      if (i == 2) return {"SIMULATIONS", nullptr, "TAB"};
      if (i == 3) return {"SURVIVAL", nullptr, nullptr};
      return {"DIRECTIVES", nullptr, "K"};
    case LIST_MENU_LOADOUT: {
      if (i == last) return {"BACK", nullptr, "ESC"};
      const char* deploy = pending && !simulation ? "RESUME CAMPAIGN" : "DEPLOY";
      if (i == 0) return {deploy, nullptr, "ENTER"};
      const char* sortie = simulation ? names.simulation : "LAST CITY";
      // The short loadout has three rows, deploy, sortie and back, so its row 1 must be caught
      // here before the FRAME test. In an eight-row list the sortie is row 6, and rows 1 to 5 are
      // the equipment.
      if (n == 3 || i == 6) return {"SORTIE", sortie, "TAB"};
      if (i == 1) return {"FRAME", names.frame, "Z"};
      if (i == 2) return {"KIT", names.kit, "< >"};
      if (i == 3) return {"SYSTEM", system_subtitle(in), "T"};
      if (i == 4) return {"PRIMARY", names.primary, "G"};
      return {"ARC SWORD", in.sword_drawn ? "DRAWN" : "STOWED", "V"};
    }
    // The pause menu. Its last row warns what leaving costs: a simulation just ends, a campaign
    // with a pending stage goes back to its checkpoint, and one without loses the mission.
    default:
      if (i == 0) return {"RESUME", nullptr, "ENTER"};
      if (i == 1) return {"SETTINGS", nullptr, "M"};
      return {"MAIN MENU",
              simulation && in.mode != RUN_CAMPAIGN ? "End simulation"
              : pending                               ? "Return to last checkpoint"
                                                      : "End mission without saving",
              simulation ? "TAB" : nullptr};
  }
}

// Anchored to the right edge and the vertical centre, so it keeps its place at other reference
// widths. It only shows the fire mode; the toggle is reported by menu_list_input and flipped by
// that function's caller.
void survival_card(const HudScreenReads& in, HudContext* c, u32 pad) {
  const f32 W = c->ref_width, cy = c->ref_height * 0.5f;
  hud_rect(c, W - 455, cy + 18, 400, 193, kDark);
  hud_rect(c, W - 455, cy + 18, 4, 193, kHudAmber);
  hud_label(c, W - 433, cy + 35, 16, kHudAmber, "SURVIVAL    /    SCORE ATTACK");
  hud_label(c, W - 433, cy + 69, 20, kHudText, "Move to collect XP shards.");
  hud_label(c, W - 433, cy + 101, 16, kHudCyan, "Stack upgrades to evolve your weapons.");
  hud_label(c, W - 433, cy + 126, 16, kHudText, "Boss at 3:00. Bank or risk it all.");
  // The hover test repeats the rectangle filled on the next line; move both together or the
  // highlight no longer matches the button.
  const bool hot = pointer_in_reference_rect(in.input, in.viewport_width, in.viewport_height, W - 433, cy + 152, 356, 42) != 0;
  hud_rect(c, W - 433, cy + 152, 356, 42, hot ? kHudCyan : kRowIdle);
  hud_label(c, W - 421, cy + 162, 16, hot ? kDark : kHudCyan,
            in.scoring.survival_manual ? "<   MANUAL FIRE   >" : "<   AUTO-FIRE   >");
  hud_label(c, W - 202, cy + 164, 13, hot ? kDark : kHudText, pad ? "D-PAD" : "LEFT / RIGHT");
}

// The update box of the hangar in phases 4 to 6: the download or unpack progress, then the
// restart line (update_prompt takes its input).
void update_box(const HudScreenReads& in, const KsUpdateState* u, HudContext* c, f32 x, f32 y) {
  if (u->phase != UPDATE_DOWNLOADING && u->phase != UPDATE_UNPACKING && u->phase != UPDATE_STAGED) return;
  const bool staged = u->phase == UPDATE_STAGED;
  // The box lights up under the pointer only once the update is staged, because a click does
  // nothing useful during the download or unpack. Its 330 by 62 size must match the rectangle
  // hangar_view hands to update_prompt.
  hud_rect(c, x, y, 330, 62, staged && pointer_in_reference_rect(in.input, in.viewport_width, in.viewport_height, x, y, 330, 62) ? kHudCyan : kDark);
  hud_rect(c, x, y, 4, 62, kHudAmber);
  if (staged) {
    const KsUpdateLabel& l = u->target_label;
    // A length that does not fit the label's array is cut to sizeof l.text - 1, so the copy never
    // reads past the array.
    hud_label(c, x + 18, y + 9, 15, kHudText,
              hud_fmt("UPDATE  %  READY", hud_text_copy(l.text, l.length < sizeof l.text ? l.length : sizeof l.text - 1)));
    hud_label(c, x + 18, y + 33, 16, kHudText, in.lists.pointer_active ? "CLICK TO RESTART AND UPDATE" : "U    /    RESTART AND UPDATE");
    return;
  }
  const f32 percent = update_progress(u);
  // Each % in the format takes one argument, so the percent sign itself is passed as a string. A
  // progress of 42.9 prints as 42%, since the cast drops the fraction, while the bar below uses
  // the full value.
  hud_label(c, x + 18, y + 12, 15, kHudText,
            hud_fmt("%    %%", u->phase == UPDATE_DOWNLOADING ? "DOWNLOADING UPDATE" : "PREPARING UPDATE", (u32)percent, "%"));
  hud_rect(c, x + 18, y + 40, 294, 4, kRowIdle);
  // 2.94 units per percent fills the 294-unit track at 100; 50 percent gives 147.
  hud_rect(c, x + 18, y + 40, 2.94f * percent, 4, kHudCyan);
}

}  // namespace

// The strings returned are all literals, so the result can be copied freely and needs no release.
// The gun name is worked out first because kit, primary, system and simulation can all fall back
// to it.
MenuNames menu_names(const HudView& v) {
  MenuNames n{};
  const u32 kit = v.mech_kit;
  n.frame = kit == 1 ? "PHANTOM" : kit == 2 ? "RONIN" : "VANGUARD";
  n.call_sign = kit == 1 ? "PHANTOM  02" : kit == 2 ? "RONIN  04" : "VANGUARD  01";
  const u32 gun = v.gun_kind;
  const char* gun_name = gun == KIT_RONIN   ? "KINETIC CANNON"
                         : gun == KIT_BEAM_RIFLE ? (v.beam_upgrades >= 2 ? "THUNDER LANCE" : "BEAM RIFLE")
                                    : (v.autocannon_upgrades >= 2 ? "INFINITE STORM" : "AUTOCANNON");
  n.kit = gun_name;
  n.lance = gun == KIT_BEAM_RIFLE && v.beam_upgrades >= 2;
  // Set before the simulation label, which reads it. Missile level 1 with the upgrade owned is not
  // enough; level 2 is.
  n.barrage = v.missile_level > 1 && v.barrage_owned;
  n.primary = gun == KIT_PHANTOM ? "SIEGE ARMOR" : gun_name;
  n.system = v.sunbreak_fitted ? "SUNBREAK" : gun_name;
  // First match wins: the two named modes, then the barrage, then the system name. With the
  // barrage active and Sunbreak fitted, a run in another mode is therefore labelled APOCALYPSE
  // BARRAGE.
  n.simulation = v.mode == RUN_BACKLASH   ? "BACKLASH"
                 : v.mode == RUN_TALON ? "TALON RUN"
                 : n.barrage    ? "APOCALYPSE BARRAGE"
                                : n.system;
  return n;
}

void hangar_title(HudContext* c, f32 x, f32 y, f32 t) {
  // Animation progress, reaching 1 after 0.38 s and clamped so that a negative or late t holds an
  // end position.
  const f32 d = fminf(fmaxf(t / 0.38f, 0.0f), 1.0f);
  // The offset equals 13 * (3d² - 2d³), an ease that starts and stops without a jerk: the text
  // base rises from y - 248 at d = 0 through y - 254.5 at d = 0.5 to y - 261 at d = 1.
  const f32 b = y - 248 - d * d * (39 - 26 * d);
  const HudColor marks[3] = {kHudCyan, kHudCyan, kHudAmber};
  for (u32 i = 0; i < 3; i++) hud_stroke(c, x + 7 + 12 * (f32)i, b - 21, 0, 0, 25, 7, -71, marks[i]);
  hud_label(c, x + 52, b - 33, 16, kHudText, "A R G O S     /     MOBILE HANGAR");
  hud_label(c, x - 7, b - 7, 112, kHudText, "DUNMO");
  hud_label(c, x - 7, b + 92, 112, kHudCyan, "RVALE");
  // The long marks follow the second line by its measured width in the font it is set in this
  // frame (font 0 sets it wider than the game's family), where the family puts them at x + 373.
  const f32 second_line = hud_label_width(c, 112, "RVALE");
  // The line is drawn from x - 7, hence the same offset here. A width of 322.3 gives x + 373, the
  // value also used when no width can be measured.
  const f32 marks_x = second_line > 0 ? x - 7 + second_line + kTitleMarkGap : x + 373;
  const HudColor long_marks[3] = {kHudText, kHudText, kHudAmber};
  for (u32 j = 0; j < 3; j++) hud_stroke(c, marks_x + 22 * (f32)j, b + 162, 0, 0, 79, 10, -70, long_marks[j]);
  hud_rect(c, x, y - 20, 449, 1, kRule);
  // The same ease scaled to 105 units: no bar at d = 0, and at d = 1 it ends 3 units short of the
  // amber dash at x + 108.
  hud_rect(c, x, y - 21, (315 - 210 * d) * d * d, 3, kHudCyan);
  hud_rect(c, x + 108, y - 21, 22, 3, kHudAmber);
}

f32 menu_list(const HudScreenReads& in, HudContext* c, u32 pad, const MenuNames& names) {
  const u32 type = menu_type(in.screen, in.overlays, in.lists.submenu_open);
  const MenuLayout rect = menu_button_rect(type, in.profile, in.mode, c->ref_width, c->ref_height);
  if (rect.count == 0) return rect.h;
  // A selection stored for another menu kind means nothing here, so a menu that has just opened
  // highlights row 0 until the stored kind matches.
  const u32 selected = in.lists.list_menu_kind == type ? in.lists.menu_selection : 0u;
  // Index 3 is the SURVIVAL row in row_of; reordering those rows means changing this test as well.
  // A pending campaign stage hides the card.
  if (type == LIST_MENU_SPECIAL_OPERATIONS && !campaign_pending(in.profile) && selected == 3) survival_card(in, c, pad);
  const f32 s = in.lists.selection_age;
  for (u32 i = 0; i < rect.count; i++) {
    const f32 y = rect.y + (f32)i * rect.h;
    const bool hot = i == selected;
    const MenuRow row = row_of(in, type, i, rect.count, names);
    // Rows advance by rect.h but are filled 4 units shorter, which leaves the gap between them.
    hud_rect(c, rect.x, y, rect.w, rect.h - 4, hot ? kHudCyan : kRowIdle);
    const HudColor text = hot ? kRowText : kHudText;
    if (hot) {
      // The marker beside the selected row swings 4 units either way around rect.x - 10, driven by
      // the selection's age, so it starts from the middle each time that age returns to 0.
      hud_rect(c, rect.x - 10 + 4 * sinf(5 * s), y + 4, 4, rect.h - 12, kHudAmber);
      hud_rect(c, rect.x + rect.w - 5, y, 5, rect.h - 4, kHudText);
    }
    if (row.subtitle) {
      hud_label(c, rect.x + 18, y + 2, 14, text, row.label);
      hud_label(c, rect.x + 18, y + 20, 18, text, row.subtitle);
    } else {
      hud_label(c, rect.x + 18, y + 10, 21, text, row.label);
    }
    // With a pad only the selected row carries a hint. Otherwise key hints show on rows that have
    // one, and vanish while the pointer is in use.
    if (pad) {
      if (hot) hud_label(c, rect.x + rect.w - 37, y + 12, 18, text, "A");
    } else if (!in.lists.pointer_active && row.hint) {
      hud_label(c, rect.x + rect.w - 66, y + 14, 15, hot ? text : kHudCyan, row.hint);
    }
  }
  return rect.h;
}

// Draws one of two views and returns early from the deck, so the bay code below runs only with the
// mech bay open. Only the deck writes to out.
void hangar_view(const HudScreenReads& in, const HudScreenWrites& out, HudContext* c, u32 pad, const MenuNames& names) {
  const f32 W = c->ref_width, H = c->ref_height, x0 = 0.071f * W, cy = H * 0.5f;
  const bool simulation = in.mode != RUN_CAMPAIGN;
  if (!in.overlays.mech_bay_open) {
    // The command deck: the next sortie announces its location again.
    out.hud_location[0] = 0;
    static const HudStop kBay[4] = {{0.0f, {4, 9, 17, 244}}, {0.26f, {4, 9, 17, 196}}, {0.42f, {4, 9, 17, 127}}, {0.58f, {4, 9, 17, 0}}};
    static const HudStop kShade[2] = {{0.73f, {3, 10, 18, 0}}, {1.0f, {3, 10, 18, 212}}};
    hud_window_gradient(c, "KSBay", kBay, 4);
    hud_window_gradient(c, "KSCommandShade", kShade, 2);
    hud_rect(c, 0, 0, W, 2, kHudPanel);
    hud_rect(c, 0, H - 33, W, 33, kHudPanel);
    // Only the enemy review tool runs the title's animation clock; in play it rests at 0.
    hangar_title(c, x0, cy, 0.0f);
    const char* heading = in.lists.submenu_open ? "SPECIAL OPERATIONS" : simulation ? names.simulation : "01    /    LAST CITY";
    hud_label(c, x0, cy - 10, 16, kHudAmber, heading);
    menu_list(in, c, pad, names);
    hud_label(c, x0, H - 75, 16, kHudText,
              pad ? "A   SELECT       B   BACK" : in.lists.pointer_active ? "CLICK TO SELECT" : "ARROWS   MOVE       ENTER   SELECT");
    // An unavailable profile takes precedence over a failed save, as nothing can be saved in that
    // state; the retry note shows while save_retry is above 0.
    if (in.profile_unavailable || in.save_retry > 0.0f)
      hud_label(c, x0, H - 26, 15, kHudAmber,
                in.profile_unavailable ? "PROFILE UNAVAILABLE    /    SAVING DISABLED" : "SAVE FAILED    /    RETRYING");
    hud_label(c, W - 370, H - 26, 15, kHudText, hud_fmt("%     /     % RESEARCH", names.call_sign, in.profile.research));
    update_box(in, &out.update, c, W - 370, H - 104);
    // Called after update_box, which has thus drawn the phase as it stood before this frame's
    // input. The rectangle is the one the box was drawn in.
    update_prompt(&out.update, in.input, pointer_in_reference_rect(in.input, in.viewport_width, in.viewport_height, W - 370, H - 104, 330.0f, 62.0f));
    return;
  }
  // The mech bay: dark at both sides, clear in the middle where the frame turns on its stand.
  static const HudStop kInspect[4] = {{0.0f, {4, 9, 17, 231}}, {0.39f, {4, 9, 17, 0}}, {0.61f, {4, 9, 17, 0}}, {1.0f, {4, 9, 17, 231}}};
  hud_window_gradient(c, "KSInspect", kInspect, 4);
  hud_rect(c, 44, 36, W - 88, 1, kHudPanel);
  hud_rect(c, 0, H - 34, W, 34, kHudPanel);
  hud_rect(c, 44, 58, 4, 78, kHudAmber);
  hud_label(c, 63, 59, 16, kHudCyan, simulation ? "ARGOS    /    SIMULATION" : "ARGOS    /    MECH BAY");
  hud_label(c, 61, 83, 39, kHudText, names.call_sign);
  menu_list(in, c, pad, names);
  // The first matching reason wins. A profile with owned_kits and owned_systems both 1 is told
  // about Siege, and sees the Storm line only once owned_kits changes.
  const char* status = simulation                     ? "Training only. Progress is paused."
                       : campaign_pending(in.profile)        ? "Loadout locked during a campaign checkpoint."
                       : in.profile.owned_kits == 1 ? "Clear Siege to recover new kits."
                       : in.profile.owned_systems == 1 ? "Clear Storm to recover systems."
                                                         : "Select a component to cycle equipment.";
  hud_label(c, 44, 590, 15, kHudAmber, status);
  // Frame status card.
  const f32 tx = W - 294;
  hud_rect(c, W - 313, 180, 269, 208, kHudPanel);
  hud_rect(c, W - 313, 180, 269, 2, kHudCyan);
  hud_label(c, tx, 195, 16, kHudCyan, "FRAME STATUS");
  hud_label(c, tx, 225, 25, kHudText, hud_fmt("%  HP", (i32)in.max_hull));
  // The factor makes 1250 hull a full bar: 1000 hull gives 0.8.
  hud_bar(c, tx, 262, 229, in.max_hull * 0.0008f, kHudText);
  // Each level takes 1.76, which is 8% of the base 22, matching the refit card's text. Level 3
  // gives 16.72, shown as 17.
  const i32 dash_cost = (i32)lroundf(22.0f - 1.76f * (f32)in.module_levels[MODULE_BOOST_ECONOMY]);
  hud_label(c, tx, 282, 17, kHudText, hud_fmt("DASH COST    /    % OF %", dash_cost, (i32)in.boost));
  const u32 missiles = in.module_levels[MODULE_MISSILES], drones = in.module_levels[MODULE_DRONES];
  hud_label(c, tx, 311, 17, kHudText, hud_fmt("SHOULDER    /    %", missiles > 0 || !simulation ? "SALVO" : "EMPTY"));
  // Thrusters count only outside a simulation, where they also hide any drones; a simulation shows
  // what its module levels hold.
  const char* back = !simulation && in.profile.system == 2 ? "THRUSTERS" : drones > 0 ? "DRONE" : "EMPTY";
  hud_label(c, tx, 340, 17, kHudText, hud_fmt("BACK    /    %", back));
  // Effect card.
  const u32 gun = in.kit;
  hud_rect(c, W - 313, 402, 269, 103, kHudPanel);
  hud_label(c, tx, 414, 16, kHudAmber, simulation ? "SIMULATION EFFECT" : gun == KIT_RONIN ? "KIT EFFECT" : "EVOLUTION");
  hud_label(c, tx, 439, 19, kHudText,
            simulation ? names.simulation : gun == KIT_BEAM_RIFLE ? "THUNDER LANCE" : gun == KIT_RONIN ? "AREA IMPACT" : "INFINITE STORM");
  const char* effect;
  if (simulation)
    effect = in.mode == RUN_BACKLASH                                          ? "Return four venom shots."
             : in.mode == RUN_TALON                                        ? "Cut or shoot six Shriekers."
             : gun == KIT_BEAM_RIFLE && names.lance                              ? "Chain hits to another target."
             : names.barrage                                         ? "Redirect after a kill."
                                                                     : "Two hits reduce heat.";
  else
    effect = gun == KIT_BEAM_RIFLE ? "Rank 2 beam + Storm Core" : gun == KIT_RONIN ? "Blast radius up to 15 m." : "Rank 2 gun + Cooling Matrix";
  hud_label(c, tx, 470, 16, kHudText, effect);
  hud_label(c, 44, H - 75, 16, kHudCyan, pad ? "A   SELECT      B   BACK" : "ENTER   SELECT      ESC   BACK");
  hud_label(c, W * 0.5f - 108, H - 27, 16, kHudText, pad ? "RIGHT STICK    /    ROTATE" : "A  D    /    DRAG TO ROTATE");
}
