// The screens that close a campaign boss and a sortie: the route and reward choice after a boss,
// the debrief and the homecoming after the Hollow Regent, with the intro clock they share.
#include <math.h>

#include "dunmorvale/hud/hud_reads.h"
#include "dunmorvale/hud/screens.h"

namespace {

// Each draw call rebuilds its whole screen in reference units from the state it is handed, and the
// pointer tests pick highlight colours without acting on a press. Later rectangles and labels
// cover earlier ones, so the statement order is the layering. Motion is a pure function of a tick
// count: screen_intro_clock advances the count, and the debrief and the homecoming panel turn it
// into eased positions, bar widths and, through counted, rising totals. The homecoming runs on its
// own tick count first and hands over from the cinematic to the panel at tick 480.
const HudColor kDeep = {7, 15, 25, 246};
const HudColor kSteel = {62, 83, 101, 255};
const HudColor kMuted = {173, 197, 209, 255};
const HudColor kBlack = {2, 5, 9, 255};
const HudColor kGrey = {157, 183, 201, 255};

// A positive save_retry counts as unsaved just like an unavailable profile. The homecoming panel
// tests the two separately because it words them differently.
bool save_blocked(const HudScreenReads& in) { return in.profile_unavailable || in.save_retry > 0.0f; }

}  // namespace

// Adding 0.5 before the floor does the rounding: 7 at n = 0.5 gives 3.5 + 0.5, so 4. n must not be
// negative, since the result is converted to unsigned. At n = 1 the total comes back exactly while
// it is below 2^23, the range where f32 still holds the added half.
u32 counted(u32 total, f32 n) { return (u32)floorf((f32)total * n + 0.5f); }

// Both divisions drop their remainder, so boss kinds 1 and 2 pay the same and research counts in
// full fifties. Boss 3 with 120 collected gives 23 + 3 * 2 + 2 = 31.
u32 route_extract_research(u32 boss, u32 run_research) { return 23 + 3 * ((boss + 1) / 2) + run_research / 50; }

// ---- route and reward ---------------------------------------------------------------------------

void route_reward_screen(const HudScreenReads& in, HudContext* c, u32 pad) {
  // One boss's pair of offers. Index 0 and 1 of name and text belong together and match the offer
  // cursor and the 1 / 2 keys shown on the cards.
  struct Reward {
    const char* name[2];
    const char* text[2];
    const char* note;
  };
  static const Reward kRewards[3] = {
      {{"Siege Armor", "Kinetic Cannon"},
       {"Gain 25% hull and block part of the next hit.", "Replace the primary with explosive shells."},
       "Either reward also unlocks the Beam Rifle."},
      {{"Storm Core", "Advanced Thrusters"},
       {"Every third hit arcs to another target.", "Fly 20% longer. Replaces support drones."},
       "Equip the recovered system in ARGOS."},
      {{"Swarm Core", "Drone Blueprint"},
       {"Deploy a missile pod against the Regent.", "Deploy a support drone against the Regent."},
       "Defeat the Regent to keep this system."}};
  // pick indexes two-entry arrays, so a cursor of 2 or more falls back to the first reward.
  const u32 boss = in.boss_kind, pick = in.progress.offer_cursor < 2 ? in.progress.offer_cursor : 0u;
  // The empress leaves no route to choose, so a stored extract choice is ignored here. Every later
  // test of extract relies on that.
  const bool empress = boss == BOSS_EMPRESS, extract = !empress && in.modes.route_extract;
  const Reward& rewards = kRewards[boss == BOSS_BEHEMOTH ? 0 : boss == BOSS_STORM ? 1 : 2];
  const char* note = boss == BOSS_BEHEMOTH ? kRewards[0].note : empress ? kRewards[2].note : kRewards[1].note;
  // The left column is placed from x = 0 and the right one back from W, so extra width opens up
  // between them. Heights are offsets from the middle M.
  const f32 W = c->ref_width, H = c->ref_height, M = H * 0.5f, R = W - 538;
  auto over = [&](f32 x, f32 y, f32 w, f32 h) { return pointer_in_reference_rect(in.input, in.viewport_width, in.viewport_height, x, y, w, h) != 0; };

  // Left column: the boss, the directive set and the reward on the turntable.
  hud_rect(c, 54, M - 299, 5, 76, kHudAmber);
  hud_rect(c, 59, M - 299, 429, 76, kHudDeepPanel);
  // Boss kinds go in pairs, two to a recovery number: kinds 2 and 3 both give 2 and read 02 OF 03.
  hud_label(c, 76, M - 292, 15, kHudAmber, hud_fmt("A R G O S    /    RECOVERY    0%   OF   03", boss / 2 + 1));
  // These are range tests, so the names depend on the order of the boss constants. Inserting or
  // reordering a kind can change the title.
  hud_label(c, 74, M - 272, 32, kHudText, boss <= BOSS_STORM_FRONT ? "SIEGE BEHEMOTH" : boss <= BOSS_HIVE_FRONT ? "VAZER OVOVEZARU" : "BROOD EMPRESS");
  const u32 set = in.profile.directive_set;
  if (set) {
    // Set n owns bit n - 1, so set 3 reads bit 2. The enclosing test rules out 0, which would wrap
    // the shift count, and the limit of 7 is checked before the shift.
    const bool marked = set <= 7 && ((in.profile.directive_marks >> (set - 1)) & 1u);
    const HudColor mark = marked ? kHudCyan : kHudAmber;
    hud_rect(c, 54, M - 214, 434, 66, kHudDeepPanel);
    hud_rect(c, 54, M - 214, 5, 66, mark);
    // An earned mark wins over the route text. Without one, the line tells whether the chosen
    // route can still earn it.
    hud_label(c, 76, M - 206, 15, mark,
              hud_fmt("SET 0%    /    %", set, marked ? "MARK EARNED" : extract ? "EXTRACT WITHOUT A MARK" : "DEFEAT THE REGENT"));
    hud_label(c, 75, M - 185, 20, kHudText, modifier_set_name(set));
  }
  hud_rect(c, 54, M + 225, 415, 60, kHudDeepPanel);
  hud_rect(c, 54, M + 225, 5, 60, kHudCyan);
  hud_label(c, 74, M + 228, 23, kHudText, rewards.name[pick]);
  hud_label(c, 74, M + 256, 15, kHudCyan, pad ? "LEFT STICK    /    ROTATE" : "A   D    OR    DRAG TO ROTATE");

  // Right column: the rewards, the route and the install button.
  hud_rect(c, W - 567, M - 301, 518, 602, kSteel);
  // One unit smaller on every side than the rectangle beneath, which leaves a one-unit steel
  // border. The reward cards below are framed the same way.
  hud_rect(c, W - 566, M - 300, 516, 600, kDeep);
  hud_rect(c, W - 566, M - 300, 171, 3, kHudCyan);
  hud_label(c, R, M - 275, 15, kHudCyan, "FIELD REFIT    /    BOSS SALVAGE");
  hud_label(c, W - 539, M - 253, 39, kHudText, "Choose your reward");
  for (u32 i = 0; i < 2; i++) {
    const f32 y = M + 101 * (f32)i;
    const bool chosen = i == pick;
    // The chosen card keeps cyan even under the pointer; only the other card shows a hover colour.
    const HudColor outer = chosen ? kHudCyan : over(R, y - 182, 460, 91) ? kHudText : kSteel;
    hud_rect(c, R, y - 182, 460, 91, outer);
    hud_rect(c, W - 537, y - 181, 458, 89, chosen ? HudColor{15, 48, 60, 255} : HudColor{14, 26, 40, 255});
    hud_rect(c, W - 522, y - 165, 39, 39, outer);
    hud_label(c, W - 509, y - 159, 20, chosen ? kDeep : kHudText, i ? "2" : "1");
    hud_label(c, W - 467, y - 170, 25, chosen ? kHudCyan : kHudText, rewards.name[i]);
    hud_label(c, W - 466, y - 133, 17, kMuted, rewards.text[i]);
  }
  hud_label(c, R, M + 27, 14, kHudAmber, empress ? "FINAL BOSS" : "ROUTE");
  // The hover colour appears only where the route can be switched, so the row stays plain after
  // the empress, as does the missing SWITCH hint.
  hud_rect(c, R, M + 56, 460, 81, !empress && over(R, M + 56, 460, 81) ? kSteel : HudColor{17, 30, 44, 255});
  hud_rect(c, R, M + 56, 3, 81, kHudAmber);
  const char* title = empress ? "Hollow Regent" : extract ? "Extract to ARGOS" : boss == BOSS_BEHEMOTH ? "Continue to Storm Front"
                                                                                                     : "Continue to the Hive";
  hud_label(c, W - 521, M + 66, 22, kHudText, title);
  if (!empress) hud_label_within(c, W - 182, M + 70, 15, kHudAmber, pad ? "Y   /   SWITCH" : "TAB   /   SWITCH", R + 460);
  hud_label(c, W - 521, M + 98, 17, kMuted,
            empress   ? "Full repair. Defeat both Wardens to draw him out."
            : extract ? hud_fmt("Finish this run and bank +% research.", route_extract_research(boss, in.results.run_research))
                      : "Repair to full hull and enter the next sector.");
  hud_label(c, R, M + 158, 16, kHudText, note);
  // While a release is awaited, this message replaces the key hints for both keyboard and pad.
  hud_label(c, R, M + 185, 15, kMuted,
            in.menu_input.needs_release ? "PAUSED    /    Release actions to choose"
            : pad                       ? "D-PAD   SELECT      B   MAIN MENU"
                                        : "ARROWS   SELECT     1 / 2   INSTALL     ESC   MAIN MENU");
  hud_rect(c, R, M + 218, 460, 56, over(R, M + 218, 460, 56) ? kHudText : kHudCyan);
  hud_rect(c, W - 528, M + 228, 80, 36, kDeep);
  hud_label(c, pad ? R + 43 : R + 21, M + 235, 16, kHudText, pad ? "A" : "ENTER");
  hud_label(c, W - 426, M + 232, 22, kDeep, extract ? "INSTALL AND EXTRACT" : "INSTALL AND CONTINUE");
  // The button ends at M + 274, so this line sits just below it.
  if (save_blocked(in)) hud_label(c, R, M + 279, 14, kHudAmber, "PROGRESS UNSAVED");
}

// ---- debrief ----------------------------------------------------------------------------------

u32 screen_intro_clock(i32* marker, u32* ticks, u32 steps) {
  // Any marker other than -1 asks for a restart. That frame returns 0 and its steps are dropped,
  // so the animation begins at its first pose. Storing -1 makes the next call count.
  if (*marker != -1) {
    *marker = -1;
    *ticks = 0;
    return 0;
  }
  // The limit is tested before adding, so the count can end a little above 90: 88 plus 4 steps
  // gives 92 and stays there. Users must clamp their own progress.
  if (*ticks < 90) *ticks += steps;
  return *ticks;
}

void debrief_screen(const DebriefReads& d, HudContext* c, u32 pad) {
  const f32 t = (f32)d.intro_ticks;
  const bool lost = d.screen == SCREEN_DEFEAT;
  const HudColor accent = lost ? kHudAmber : kHudCyan;
  const f32 W = c->ref_width, H = c->ref_height;
  // The polynomial is 18 times the smoothstep of l, so the panel rises 18 units to the screen's
  // middle in 18 ticks. At t = 9, l is 0.5 and (54 - 18) * 0.25 = 9, halfway.
  const f32 l = clamp01(t / 18.0f), m = l * l, v = H * 0.5f + 18 - (54 - 36 * l) * m;
  // A loss puts the panel on the left and an extraction on the right. button_x is o + 18 in both
  // cases, so the two must be moved together.
  const f32 o = lost ? 64.0f : W - 551.0f, button_x = lost ? 82.0f : W - 533.0f;

  hud_rect(c, o - 24, v - 237, 514, 430, HudColor{4, 12, 21, 222});
  // The same easing scaled by 514, so the line ends exactly as wide as the panel.
  hud_rect(c, o - 24, v - 237, (1542 - 1028 * l) * m, 3, accent);
  hud_label(c, o, v - 213, 16, accent, hud_fmt("A R G O S    /    DEBRIEF         SEED   %", d.seed));
  hud_label(c, o - 2, v - 180, 44, kHudText, lost ? "FRAME LOST" : "EXTRACTED");
  hud_rect(c, o, v - 108, 465, 1, HudColor{111, 158, 169, 153});
  static const char* const kLabels[3] = {"KILLS", "SALVAGE", "REVERSALS"};
  const u32 totals[3] = {d.kills, d.run_research, d.reversal_count};
  for (u32 i = 0; i < 3; i++) {
    const f32 x = o + 158 * (f32)i;
    // Each column starts 4 ticks after the one before and takes 20. The second runs from tick 9 to
    // 29; at tick 19, k and s are both 0.5 and a total of 7 shows as 4.
    const f32 k = clamp01((t - 5 - 4 * (f32)i) / 20.0f), s = (3 - 2 * k) * k * k;
    hud_label(c, x, v - 91, 15, kHudCyan, kLabels[i]);
    // The number climbs 8 units while it counts, and the underline below grows to 141 units,
    // leaving a gap within the 158-unit column pitch.
    hud_label(c, x, v - 60 - (24 - 16 * k) * k * k, 33, kHudText, hud_fmt("%", counted(totals[i], s)));
    hud_rect(c, x, v - 12, (423 - 282 * k) * k * k, 2, accent);
  }
  const u32 set = d.directive_set;
  if (set) hud_label(c, o, v - 3, 15, kHudCyan, modifier_set_name(set));
  if (t >= 16) {
    // The argument passes 1 after tick 43, so the final figure depends on hud_smooth holding at 1.
    // Only the gain counts up; the held total is shown in full at once.
    const f32 s = hud_smooth((t - 16) / 27.0f);
    hud_label(c, o, v + 26, 22, kHudAmber,
              hud_fmt("+% RESEARCH      /      % TOTAL", counted(d.research_gain, s), d.research));
  }
  if (!lost && t >= 26) {
    const char* system;
    // The boss decides which field tells the two rewards apart, so the cores and the kit are not
    // read together. A kind that is neither empress nor storm is named from the kit.
    if (d.boss_kind == BOSS_EMPRESS)
      system = d.swarm_core ? "SWARM CORE RECOVERED" : "DRONE BLUEPRINT RECOVERED";
    else if (d.boss_kind == BOSS_STORM)
      system = d.storm_core ? "STORM CORE INSTALLED" : "ADVANCED THRUSTERS INSTALLED";
    else
      system = d.kit == 1 ? "SIEGE ARMOR INSTALLED" : "KINETIC CANNON INSTALLED";
    hud_label(c, o, v + 63, 18, kHudText, system);
  }
  hud_rect(c, o, v + 116, 465, 49, accent);
  hud_label(c, button_x, v + 129, 18, kHudDeepPanel, pad ? "A    /    RETURN TO ARGOS" : "ENTER    /    RETURN TO ARGOS");
}

// ---- homecoming -------------------------------------------------------------------------------

f32 homecoming_bar(f32 W, f32 H, u32 u) {
  // The tick is cast before subtracting because unsigned arithmetic would wrap below 330. The bars
  // hold until then and shrink through tick 394.
  const f32 a = clamp01(((f32)u - 330) / 64.0f);
  // The base height leaves a picture 2.39 times as wide as high, limited to 56..92 units. At 1920
  // by 1080 that is about 138, cut to 92. The easing then removes 36%, ending near 59, so the
  // final height can be below 56.
  return (1 - (1.08f - 0.72f * a) * a * a) * fminf(fmaxf((H - 0.41841003f * W) * 0.5f, 56.0f), 92.0f);
}

static void homecoming_cinematic(const HudScreenReads& in, HudContext* c, const HudView* v, u32 pad, u32 u) {
  const f32 W = c->ref_width, H = c->ref_height, b = homecoming_bar(W, H, u);
  hud_rect(c, 0, 0, W, b, kBlack);
  hud_rect(c, 0, H - b, W, b, kBlack);
  const bool hot = pointer_in_reference_rect(in.input, in.viewport_width, in.viewport_height, W - 220, H - 54, 196, 48) != 0;
  if (hot) hud_rect(c, W - 220, H - 54, 196, 48, kHudDeepPanel);
  hud_label(c, W - 200, H - 40, 15, hot ? kHudCyan : kHudText, pad ? "A    /    SKIP" : "ENTER    /    SKIP");
  const f32 tilt = -58.0f;
  hud_stroke(c, W - 52, H - 30, 0, 0, 11, 2, tilt, kHudCyan);
  hud_stroke(c, W - 45, H - 30, 0, 0, 11, 2, tilt, kHudCyan);
  // Both ends are included, and the window closes before the bars start to move at tick 330, so
  // the box keeps its place above the lower bar.
  if (v->captions_on && u >= 131 && u <= 287) {
    hud_rect(c, W * 0.5f - 172, H - b - 50, 344, 34, kHudDeepPanel);
    hud_label(c, W * 0.5f - 157, H - b - 45, 18, kHudText, "[Rescue ships roar overhead]");
  }
  // The product of a fade-in over ticks 252 to 297 and a fade-out over 408 to 461, so the title is
  // gone before the panel takes over at 480. Outside those spans the arguments leave 0..1 and
  // depend on hud_smooth clamping.
  const f32 f = (1 - hud_smooth(((f32)u - 408) / 53.0f)) * hud_smooth(((f32)u - 252) / 45.0f);
  if (!v->minimal && f > 0.01f) {
    // The title keeps at least 40 units from the left edge: at W = 1280 the centred position would
    // be -36. y follows the middle of the lower bar.
    const f32 x = fmaxf(W * 0.5f - 676, 40), y = H - b * 0.5f;
    const HudColor cyan = hud_alpha(kHudCyan, 255 * f);
    hud_rect(c, x, y - 8, 31, 2, cyan);
    hud_rect(c, x, y - 2, 22, 2, cyan);
    hud_rect(c, x, y + 4, 13, 2, cyan);
    hud_label(c, x + 47, y - 13, 19, hud_alpha(kHudText, 255 * f), "H O M E C O M I N G");
  }
}

static void homecoming_panel(const HudScreenReads& in, u32 intro_ticks, HudContext* c, u32 pad) {
  const f32 t = (f32)intro_ticks;
  // X is the panel's centre line. Content starts at Lx and is 448 wide, which leaves 32 units of
  // margin on both sides of the 512-unit panel.
  const f32 W = c->ref_width, H = c->ref_height, X = 0.77f * W, Lx = X - 224, Y = H * 0.5f;
  // Converts degrees to radians for the stroke argument that spaces strokes around a centre. The
  // tilt argument is given directly in degrees, as in 45 or -56.
  const f32 deg = 0.017453292f;
  hud_rect(c, X - 257, Y - 307, 514, 614, HudColor{88, 131, 154, 104});
  hud_rect(c, X - 256, Y - 306, 512, 612, HudColor{5, 13, 24, 213});
  const f32 j = clamp01(t / 14.0f);
  hud_rect(c, X - 256, Y - 306, (402 - 268 * j) * j * j, 3, kHudCyan);
  for (u32 i = 0; i < 3; i++) hud_stroke(c, X - 113 + 10 * (f32)i, Y - 304.5f, 0, 0, 4, 4, -56, kHudCyan);

  const u32 set = in.profile.directive_set;
  // The first clear outranks the directive set, so a run that has both shows the unlock message.
  if (in.progress.regent_first_clear)
    hud_label(c, Lx, Y - 282, 15, kHudAmber, "FIRST CLEAR    /    DIRECTIVES UNLOCKED");
  else if (set)
    hud_label(c, Lx, Y - 282, 15, kHudAmber, hud_fmt("SET 0%    /    %", set, in.progress.new_directive_mark ? "FIRST CLEAR" : "CLEARED"));
  else
    hud_label(c, Lx, Y - 282, 15, kHudCyan, "A R G O S    /    CAMPAIGN COMPLETE");
  hud_label(c, X - 226, Y - 263, 43, kHudText, "REGENT FALLEN");
  for (u32 r = 0; r < 3; r++) {
    // 0.45 is about half the cosine of 26 degrees, so the two tilted strokes of a pair meet near X
    // + 186 at every length. For 18 units dx is 9.1.
    const f32 len = 18 + 9 * (f32)r, dx = 0.45f * len + 1, y = Y - 232 - 13 * (f32)r;
    hud_stroke(c, X + 186 - dx, y, 0, 0, len, 5, 26, kHudAmber);
    hud_stroke(c, X + 186 + dx, y, 0, 0, len, 5, -26, kHudAmber);
  }

  static const char* const kBosses[3] = {"BEHEMOTH", "LEVIATHAN", "EMPRESS"};
  for (u32 k = 0; k < 3; k++) {
    // The cards appear one after another, at ticks 3, 7 and 11. Three cards of 144 at a pitch of
    // 152 fill the 448-unit content width.
    if (t < 4 * (f32)k + 3) continue;
    const f32 x = Lx + 152 * (f32)k, dx = 152 * (f32)k;
    hud_rect(c, x, Y - 189, 144, 109, HudColor{16, 34, 48, 255});
    // The picture is 0.5625 * 144 = 81 high, so the lower 28 units of the 109-unit box stay free
    // for the tick mark and name. The rectangle drawn first still fills the box when the sheet has
    // no texture.
    route_card(in.sheets, c, x, Y - 189, 144, k);
    hud_rect(c, x, Y - 189, 144, 2, kHudCyan);
    hud_rect(c, x, Y - 187, 36, 25, kHudDeepPanel);
    hud_label(c, X + dx - 216, Y - 184, 15, kHudText, hud_fmt("0%", k + 1));
    hud_stroke(c, X + dx - 212, Y - 93, 0, 0, 7, 2.4f, 45, kHudCyan);
    hud_stroke(c, X + dx - 206, Y - 95, 0, 0, 12, 2.4f, -49, kHudCyan);
    hud_label(c, X + dx - 193, Y - 104, 14, kHudText, kBosses[k]);
  }

  // Before tick 8 the argument is negative, and counted needs a result of at least 0, so this
  // depends on hud_smooth clamping. The three totals share s and finish together at tick 32.
  const f32 s = hud_smooth((t - 8) / 24.0f);
  hud_label(c, Lx, Y - 57, 14, kGrey, "ELAPSED");
  hud_label(c, X - 72, Y - 57, 14, kGrey, "KILLS");
  hud_label(c, X + 80, Y - 57, 14, kGrey, "SALVAGE");
  hud_time_label(c, Lx, Y - 36, 23, counted(in.tick, s), kHudText);
  hud_label(c, X - 72, Y - 37, 24, kHudText, hud_fmt("%", counted(in.kills, s)));
  hud_label(c, X + 80, Y - 37, 24, kHudText, hud_fmt("%", counted(in.results.run_research, s)));
  hud_rect(c, Lx, Y + 5, 448, 1, HudColor{79, 112, 134, 157});

  const bool swarm = in.profile.system == 3;
  if (t >= 18) {
    const f32 e = clamp01((t - 18) / 17.0f);
    // The backing grows to the full 448 units in 17 ticks, while the emblem and texts below appear
    // at once on tick 18.
    hud_rect(c, Lx, Y + 14, (1344 - 896 * e) * e * e, 91, HudColor{244, 152, 72, 19});
    const f32 ex = X - 186, ey = Y + 64;
    for (u32 l = 0; l < 6; l++) hud_stroke(c, ex, ey, 31, 60 * (f32)l * deg, 30, 2, 90, kHudAmber);
    for (u32 l = 0; l < 6; l++) {
      if (swarm)
        hud_stroke(c, ex, ey, 17, 60 * (f32)l * deg, 12, 2, 45, kHudAmber);
      else if (l % 3 != 0)
        hud_stroke(c, ex, ey, 17, 60 * (f32)l * deg, 16, 2, 0, kHudAmber);
    }
    hud_stroke(c, ex, ey, 0, 0, 10, 10, 45, kHudText);
    hud_label(c, X - 128, Y + 23, 14, kHudAmber, "TECH RECOVERED");
    hud_label(c, X - 128, Y + 42, 24, kHudText, swarm ? "SWARM CORE" : "DRONE BLUEPRINT");
    hud_label(c, X - 128, Y + 75, 16, kGrey, swarm ? "Start with a salvo pod." : "Start with a support drone.");
  }

  hud_rect(c, Lx, Y + 115, 448, 1, HudColor{79, 112, 134, 157});
  hud_label(c, Lx, Y + 133, 14, kGrey, "RESEARCH EARNED");
  hud_label(c, X + 18, Y + 133, 14, kGrey, "TOTAL RESEARCH");
  // The gain counts from tick 24 to 49, after the other totals have settled. The total beside it
  // does not move.
  hud_label(c, Lx, Y + 151, 29, kHudAmber, hud_fmt("+%", counted(in.progress.research_gain, hud_smooth((t - 24) / 25.0f))));
  hud_label(c, X + 18, Y + 151, 29, kHudText, hud_fmt("%", in.profile.research));

  hud_rect(c, Lx, Y + 220, 448, 54, pointer_in_reference_rect(in.input, in.viewport_width, in.viewport_height, Lx, Y + 220, 448, 54) ? kHudText : kHudCyan);
  hud_rect(c, X - 214, Y + 229, 80, 36, kBlack);
  hud_label(c, pad ? Lx + 43 : Lx + 21, Y + 236, 16, kHudText, pad ? "A" : "ENTER");
  hud_label(c, X - 113, Y + 234, 21, kBlack, "RETURN TO ARGOS");
  hud_rect(c, X + 170, Y + 246, 28, 2, kBlack);
  hud_stroke(c, X + 194, Y + 243, 0, 0, 13, 2.5f, 42, kBlack);
  hud_stroke(c, X + 194, Y + 251, 0, 0, 13, 2.5f, -42, kBlack);
  // An unavailable profile is reported first, so RETRYING shows only when the profile is available
  // and a retry is pending.
  if (in.profile_unavailable)
    hud_label(c, Lx, Y + 279, 14, kHudAmber, "READ ONLY    /    PROGRESS UNSAVED");
  else if (in.save_retry > 0.0f)
    hud_label(c, Lx, Y + 279, 14, kHudAmber, "SAVE FAILED    /    RETRYING");
}

void homecoming_screen(const HudScreenReads& in, u32 intro_ticks, HudContext* c, HudView* v, u32 pad) {
  const u32 u = in.modes.homecoming_ticks;
  // The panel animates from the caller's intro_ticks, not from u, so that clock has to restart
  // when the panel opens for its entrance to be seen.
  if (u < 480)
    homecoming_cinematic(in, c, v, pad, u);
  else
    homecoming_panel(in, intro_ticks, c, pad);
  radio_subtitles(c, v);
  if (!v->captions_on) return;
  // Subtracting half the 344-unit box centres the captions at 0.5 W during the cinematic, then at
  // 0.27 W, to the left of the panel. At W = 1920 they end near 690 and the panel starts near
  // 1221.
  const f32 W = c->ref_width, H = c->ref_height, x = (u < 480 ? 0.5f : 0.27f) * W - 172;
  // At most two captions are drawn, even if caption_count is higher.
  for (u32 i = 0; i < 2 && i < v->caption_count; i++) {
    const HudCaption& cap = v->captions[i];
    // An empty slot is skipped but keeps its row, so the second caption does not jump up when the
    // first is blank.
    if (!cap.text || !cap.text[0]) continue;
    const HudColor colour = cap.urgency < 4 ? kHudText : kHudAmber;
    const f32 y = H - 164 + 32 * (f32)i;
    hud_rect(c, x, y, 344, 30, kHudDeepPanel);
    hud_rect(c, x, y, 3, 30, colour);
    hud_label(c, x + 16, H - 161 + 32 * (f32)i, 17, colour, cap.text);
  }
}
