// The settings screen's drawing: the veil, the panel with its tabs, rows, values and bindings,
// the scroll bar, the sound information block, the status line, the buttons, the apply veil, and
// the quit dialog in place of all of it.
#include <math.h>

#include "dunmorvale/saves/controls_record.h"
#include "dunmorvale/hud/settings.h"

namespace {

const HudColor kVeil = {3, 7, 16, 107};
const HudColor kPanel = {5, 13, 24, 249};
const HudColor kCyan = {60, 226, 241, 255};
const HudColor kAmber = {255, 179, 95, 255};
const HudColor kLight = {222, 236, 244, 255};
const HudColor kDark = {7, 15, 28, 220};
const HudColor kGrey = {151, 181, 199, 255};
const HudColor kIdle = {21, 40, 56, 245};
const HudColor kHover = {17, 57, 73, 254};
const HudColor kRow = {13, 26, 40, 255};

// Indexed by sound row, so the order must follow settings_row_cell: music, effects, voices, night.
// The two information arrays below use the same index.
const char* const kMixRowNames[4] = {"Music", "Effects", "Voice", "Late night"};
const char* const kSoundInfoTitle[4] = {"ADAPTIVE SCORE", "COMBAT AND FLIGHT", "RADIO COMMS", "DYNAMIC RANGE"};
const char* const kSoundInfoText[4] = {
    "The score builds as the swarm closes in.",
    "Engines, footsteps, creature calls and impacts.",
    "Adjust the volume of spoken radio messages.",
    "Soften loud peaks for low-volume play.",
};

void quit_dialog(const SettingsReads& g, HudContext* c, u32 pad) {
  const f32 M = c->ref_width * 0.5f, N = c->ref_height * 0.5f;
  const u32 quit = g.settings.quit_choice;
  hud_rect(c, M - 238, N - 112, 476, 224, kPanel);
  hud_rect(c, M - 238, N - 112, 476, 3, kAmber);
  hud_label(c, M - 212, N - 85, 15, kAmber, "A R G O S    /    HANGAR");
  hud_label(c, M - 212, N - 47, 31, kLight, "QUIT TO DESKTOP?");
  // Both button rectangles repeat the numbers used in quit_dialog_input and must change together
  // with them, or clicks would miss the drawn buttons.
  hud_rect(c, M - 212, N + 36, 182, 46, quit ? kIdle : kCyan);
  hud_rect(c, M + 30, N + 36, 182, 46, quit ? kCyan : kIdle);
  // The key hint appears on the selected button only, because that is the one Enter or A will
  // trigger.
  if (quit) {
    hud_label(c, M - 193, N + 47, 18, kLight, "STAY");
    hud_label(c, M + 49, N + 47, 18, kDark, pad ? "A    /    QUIT" : "ENTER    /    QUIT");
  } else {
    hud_label(c, M - 193, N + 47, 18, kDark, pad ? "A    /    STAY" : "ENTER    /    STAY");
    hud_label(c, M + 49, N + 47, 18, kLight, "QUIT");
  }
}

bool over(const SettingsReads& g, f32 x, f32 y, f32 w, f32 h) {
  return pointer_in_reference_rect(g.input, g.viewport_width, g.viewport_height, x, y, w, h) != 0;
}

// Draws one of three forms, chosen in the same order as the input code: arrows for a cycled row, a
// switch for a maximum of 1, otherwise a slider.
void value_row(const SettingsReads& g, HudContext* c, f32 X, f32 y, u32 tab, u32 k, HudColor text) {
  const i32 v = *settings_row_cell(g.settings.tab, k, &g.mix, g.controls.settings, g.pending_video);
  const i32 max = settings_row_max(tab, k);
  char buffer[64];
  const u64 n = settings_value_text(buffer, sizeof buffer, tab, k, v);
  // The length is limited to what the buffer can hold. The text is copied because buffer ends with
  // this function, while the label may still need it.
  const char* shown = hud_text_copy(buffer, n < sizeof buffer ? n : sizeof buffer - 1);
  if (settings_row_cycled(tab, k)) {
    // This arrow lies left of X + 360, the line where the input code turns a click into a step
    // back.
    hud_label(c, X + 300, y + 12, 17, text, "<");
    hud_label(c, X + 397, y + 12, 17, text, shown);
    hud_label(c, X + 608, y + 12, 17, text, ">");
  } else if (max == 1) {
    hud_rect(c, X + 594, y + 15, 42, 17, v ? kCyan : kGrey);
    // The knob moves between the two ends of the 42 wide box with a margin of 3: 594 + 3 = 597
    // when off, and 594 + 42 - 3 - 14 = 619 when on.
    hud_rect(c, v ? X + 619 : X + 597, y + 18, 14, 11, kDark);
    hud_label(c, X + 507, y + 12, 17, text, shown);
  } else {
    // A row with a maximum of 0 draws an empty bar instead of dividing by zero.
    const f32 f = max > 0 ? (f32)v / (f32)max : 0.0f;
    // The start at 275 and the width of 267 are also the numbers in the drag calculation, so the
    // handle stays under the pointer to the nearest step.
    hud_bar(c, X + 275, y + 21, 267, f, text);
    // The handle is 8 wide and starts 4 left of the value's position, which centres it there: at
    // half level it begins at X + 404.5.
    hud_rect(c, X + 271 + 267 * f, y + 15, 8, 17, text);
    hud_label(c, X + 573, y + 12, 17, text, shown);
  }
}

void binding_row(const SettingsReads& g, HudContext* c, f32 X, f32 y, u32 tab, u32 k, bool selected) {
  const SettingsState& s = g.settings;
  // While the row waits for an input, the prompt takes the place of the binding box.
  if (selected && s.awaiting_binding) {
    hud_label(c, X + 328, y + 12, 17, kAmber,
              tab == SETTINGS_TAB_KEYS ? "PRESS A KEY OR MOUSE BUTTON" : "PRESS A CONTROLLER BUTTON");
    return;
  }
  hud_rect(c, X + 525, y + 7, 110, 33, selected ? kCyan : kIdle);
  // For these tabs the mapping gives an action index: the row itself for keys, the row plus 4 for
  // the gamepad.
  const u32 action = (u32)settings_row_setting(tab, k);
  const char* name;
  if (tab == SETTINGS_TAB_GAMEPAD && action < 4)
    name = "STICK";
  else
    name = tab == SETTINGS_TAB_KEYS ? controls_input_name(g.controls.keys[action], 0)
                                    : controls_input_name(g.controls.pads[action], 1);
  // controls_input_name can give null for an input without a name, and the label then shows "--".
  hud_label(c, X + 543, y + 12, 18, selected ? kDark : kLight, name ? name : "--");
}

}  // namespace

// Draws from back to front and changes no settings state: g is read only, and the hover colours
// are worked out from the pointer as it goes.
void settings_screen(const SettingsReads& g, HudContext* c, u32 pad) {
  const SettingsState& s = g.settings;
  const f32 W = c->ref_width, H = c->ref_height;
  hud_rect(c, 0, 0, W, H, kVeil);
  // The quit dialog needs only the veil behind it; the panel and its rows are not drawn while it
  // is open.
  if (s.quit_open) {
    quit_dialog(g, c, pad);
    return;
  }
  const f32 X = settings_panel_x(g.screen, W), Y = H * 0.5f;
  // An unknown tab is drawn as Sound, which keeps the row and name lookups below within their
  // arrays.
  const u32 tab = s.tab < SETTINGS_TAB_COUNT ? s.tab : 0;
  const u32 rows = settings_tab_rows(tab);
  // Frame.
  hud_rect(c, X, Y - 310, 684, 620, kPanel);
  hud_rect(c, X, Y - 310, 4, 620, kCyan);
  hud_rect(c, X + 22, Y - 289, 5, 32, kAmber);
  hud_label(c, X + 41, Y - 297, 35, kLight, "PILOT SETTINGS");
  hud_label(c, X + 433, Y - 282, 15, kCyan, pad ? "LB    /    RB     CHANGE TAB" : "TAB    /    SHIFT + TAB");
  // Tabs.
  for (u32 i = 0; i < SETTINGS_TAB_COUNT; i++) {
    // Spacing and size match the click test in open_screen_input: a tab is 125 wide every 128,
    // leaving a gap of 3.
    const f32 tx = X + 22 + 128 * (f32)i;
    hud_rect(c, tx, Y - 231, 125, 42, i == tab ? kCyan : over(g, tx, Y - 231, 125, 42) ? kHover : kIdle);
    hud_label(c, X + 38 + 128 * (f32)i, Y - 221, 17, i == tab ? kDark : kLight, settings_tab_label(i));
  }
  // Rows.
  for (u32 n = 0; n < SETTINGS_VISIBLE_ROWS; n++) {
    // n is the slot on screen and k the row in the tab. The loop stops early when a tab has fewer
    // rows than slots.
    const u32 k = s.scroll + n;
    if (k >= rows) break;
    const f32 y = Y - 169 + 51 * (f32)n;
    const bool selected = k == s.row;
    if (selected) {
      hud_rect(c, X + 22, y, 640, 47, kHover);
      // The edge mark turns amber while the selected row waits for a new binding.
      hud_rect(c, X + 22, y, 3, 47, s.awaiting_binding ? kAmber : kCyan);
    } else {
      hud_rect(c, X + 22, y, 640, 47, over(g, X + 22, y, 640, 47) ? kIdle : kRow);
    }
    const HudColor text = selected ? kCyan : kLight;
    // Names come from three tables: mix rows by position, settings by setting number, and bindings
    // by action number.
    const char* name = tab == SETTINGS_TAB_SOUND ? kMixRowNames[k]
                       : tab <= SETTINGS_TAB_DISPLAY
                           ? setting_name((u32)settings_row_setting(tab, k))
                           : controls_action_name((u32)settings_row_setting(tab, k));
    hud_label(c, X + 39, y + 11, 19, text, name);
    if (tab <= SETTINGS_TAB_DISPLAY)
      value_row(g, c, X, y, tab, k, text);
    else
      binding_row(g, c, X, y, tab, k, selected);
  }
  // Scroll bar.
  if (rows >= 8) {
    // Only tabs with eight rows or more get a bar, so here the thumb and step come from the
    // scrolling case of settings_scroll.
    const SettingsScroll sc = settings_scroll(rows);
    hud_rect(c, X + 667, Y - 169, 4, 353, kIdle);
    // The thumb's offset follows the first visible row, not the selected one, so it stays still
    // while the selection moves inside the window.
    hud_rect(c, X + 667, Y - 169 + (f32)s.scroll * sc.step, 4, sc.thumb, kCyan);
  }
  // The sound tab's information block.
  if (tab == SETTINGS_TAB_SOUND) {
    // Follows the selected row; a row outside the four sound rows falls back to the first text.
    const u32 r = s.row < 4 ? s.row : 0;
    // The four sound rows end at Y - 169 + 3 * 51 + 47 = Y + 31, which leaves the space from Y +
    // 49 free for this block.
    hud_rect(c, X + 24, Y + 49, 634, 1, kIdle);
    hud_label(c, X + 37, Y + 65, 16, kAmber, "A R G O S    /    SIGNAL ROUTING");
    hud_label(c, X + 37, Y + 92, 24, kLight, kSoundInfoTitle[r]);
    hud_label(c, X + 37, Y + 127, 18, kGrey, kSoundInfoText[r]);
    hud_label(c, X + 37, Y + 154, 18, kGrey, "Sound captions are available under Display.");
  }
  // Status line.
  const SettingsStatus status =
      settings_status(g.settings, g.save_failed, video_settings_pending(g.controls, g.pending_video), pad);
  // Seven rows end at Y + 184, so the status line at Y + 196 sits just below the longest visible
  // list.
  hud_label(c, X + 25, Y + 196, 17, status.colour, status.text);
  // Back button.
  hud_rect(c, X + 22, Y + 241, 138, 45, over(g, X + 22, Y + 241, 138, 45) ? kLight : kCyan);
  // The same rectangle closes the screen or, during a capture, cancels it, so only the wording
  // changes.
  hud_label(c, X + 36, Y + 252, 18, kDark, s.awaiting_binding ? "CANCEL" : pad ? "B   /   BACK" : "ESC   /   BACK");
  // The other buttons are hidden during a capture because settings_input_step does not act on them
  // until it ends.
  if (!s.awaiting_binding) {
    if (tab == SETTINGS_TAB_DISPLAY) {
      const bool pending = video_settings_pending(g.controls, g.pending_video) != 0;
      // The button reacts to hovering only when there is something to apply, matching the input
      // code, which ignores it otherwise.
      const HudColor box = !pending ? kIdle : over(g, X + 180, Y + 241, 278, 45) ? kLight : kAmber;
      hud_rect(c, X + 180, Y + 241, 278, 45, box);
      hud_label(c, X + 242, Y + 253, 17, pending ? kDark : kGrey, pad ? "X    /    APPLY VIDEO" : "F    /    APPLY VIDEO");
    } else if (tab <= SETTINGS_TAB_PILOT) {
      hud_label(c, X + 192, Y + 253, 16, kGrey, pad ? "D-PAD    /    ADJUST" : "ARROW KEYS    /    ADJUST");
    } else {
      // Rows count from 0 but are shown from 1, so the third key row reads "ACTION 3 / 17".
      hud_label(c, X + 199, Y + 253, 16, kGrey, hud_fmt("ACTION   %   /   %", s.row + 1, rows));
    }
    hud_rect(c, X + 478, Y + 241, 184, 45, over(g, X + 478, Y + 241, 184, 45) ? kHover : kIdle);
    // The changed label is the sign that the next press will carry out the reset.
    if (s.reset_armed)
      hud_label(c, X + 489, Y + 253, 16, kAmber, "CONFIRM RESET");
    else
      hud_label(c, X + 489, Y + 253, 16, kLight, pad ? "Y    /    RESET TAB" : "BACKSPACE   RESET");
  }
  // The apply veil.
  if (s.apply_progress > 0.0f) {
    // Progress can start at 1.6 after an apply, so it is clamped: from 1.6 down to 1 the veil
    // stays fully black, and at 0.5 its alpha is 127.5.
    const f32 a = 255.0f * fminf(fmaxf(s.apply_progress, 0.0f), 1.0f);
    // Drawn after everything else so that it covers the panel as well as the scene while the video
    // mode changes.
    hud_rect(c, 0, 0, W, H, HudColor{0, 0, 0, a});
    // The label sits where the display tab's VSync row is: it shows only while the veil hides
    // the rows, never over them while the veil fades.
    if (s.apply_progress >= 1.0f) hud_label(c, W * 0.5f - 63, H * 0.5f - 15, 22, kCyan, "APPLYING...");
  }
}
