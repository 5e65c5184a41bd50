// The settings table: names, help texts, ranges and value texts, the tab and row map, the scroll
// bar and the status line of the settings screen.
#include <math.h>

#include "dunmorvale/saves/controls_record.h"
#include "dunmorvale/hud/settings.h"
#include "lib/format.h"

namespace {

// The position is the setting's number in the record, and kSettingHelp uses the same order.
// Numbers 13 to 17 are the video settings that wait for Apply.
const char* const kSettingNames[20] = {
    "Mouse sensitivity", "Stick sensitivity", "Invert vertical look", "Aim assist",   "Stick dead zone",
    "Action camera",     "Field of view",     "Camera shake",         "Combat flashes", "Bloom",
    "Sound captions",    "Offscreen threats", "Minimal HUD",          "Graphics quality", "Fixed render scale",
    "Display mode",      "VSync",             "Frame limit",          "Minimal HUD",    "Campaign difficulty",
};

const char* const kSettingHelp[20] = {
    "Turn speed when looking around with the mouse.",
    "Turn speed on the right stick.",
    "Reverse vertical camera movement on mouse and stick.",
    "Toggle keeps aim assist active until the next press.",
    "Ignore small movements around the center of the stick.",
    "Reduce blade swings and Gauntlet intro camera motion.",
    "Base angle in degrees. Boost and targeting adjust the view.",
    "Reduce impact kicks and the Behemoth collapse tremor.",
    "Reduce the light pulses from gunfire, kills and lightning.",
    "Adjust the glow around bright lights.",
    "Show hunter calls, impact sounds and attack alarms as text.",
    "Point toward incoming attacks outside the camera view.",
    "Keep the reticle, threat cues and vital combat gauges.",
    "Scales shadows, reflections, street detail and particles.",
    "3D resolution relative to the window. HUD stays native.",
    "Windowed or borderless fullscreen on this display.",
    "Synchronize presentation to the monitor refresh.",
    "Limit the frame rate independently of VSync.",
    "",
    "Story gives longer warnings. Hard increases damage. Trials stay fixed.",
};

const char* const kTabLabels[SETTINGS_TAB_COUNT] = {"SOUND", "PILOT", "DISPLAY", "KEYS", "GAMEPAD"};
// Each count must match settings_row_setting: Pilot shows settings 0 to 5 and 19, Display 13 to 17
// and then 6 to 12, and Gamepad actions 4 to 16.
const u32 kTabRows[SETTINGS_TAB_COUNT] = {4, 7, 12, 17, 13};
// Indexed by the stored value, so the order is not one of rising difficulty: 2 is STORY. Moving an
// entry would change what existing records show.
const char* const kDifficulty[3] = {"NORMAL", "HARD", "STORY"};

const HudColor kAmber = {255, 179, 95, 255};
const HudColor kGrey = {151, 181, 199, 255};

}  // namespace

// An unknown tab has no rows, and the navigation code tests for that before dividing by the count.
u32 settings_tab_rows(u32 tab) { return tab < SETTINGS_TAB_COUNT ? kTabRows[tab] : 0; }
const char* settings_tab_label(u32 tab) { return tab < SETTINGS_TAB_COUNT ? kTabLabels[tab] : ""; }
const char* setting_name(u32 index) { return index < 20 ? kSettingNames[index] : "Minimal HUD"; }
const char* setting_help(u32 index) { return index < 20 ? kSettingHelp[index] : ""; }

const char* setting_value_name(u32 setting, i32 value) {
  switch (setting) {
    case 13:
      return value == 0 ? "LOW" : value == 1 ? "MEDIUM" : value == 2 ? "HIGH" : "ULTRA";
    case 15:
      return value == 0 ? "WINDOWED" : "BORDERLESS";
    case 16:
      return value == 0 ? "OFF" : "ON";
    // The default case names frame limits; a value outside 0 to 3 reads as UNLIMITED.
    default: {
      static const char* const kLimits[4] = {"60 FPS", "120 FPS", "144 FPS", "165 FPS"};
      return value >= 0 && value < 4 ? kLimits[value] : "UNLIMITED";
    }
  }
}

// Turns a visible row into a setting number or, for the two binding tabs, an action number. Sound
// gives -1 because its levels live in the mix record.
i32 settings_row_setting(u32 tab, u32 row) {
  switch (tab) {
    case SETTINGS_TAB_PILOT:
      return row == 6 ? 19 : (i32)row;
    case SETTINGS_TAB_DISPLAY:
      // Display lists the video settings first: rows 0 to 4 are settings 13 to 17, then row 5 is
      // setting 6 and row 11 is setting 12.
      return row <= 4 ? (i32)row + 13 : (i32)row + 1;
    case SETTINGS_TAB_KEYS:
      return (i32)row;
    case SETTINGS_TAB_GAMEPAD:
      return (i32)row + 4;
    default:
      return -1;
  }
}

i32* settings_row_value(u32 tab, u32 row, MixRecord* mix, i32* settings, i32* pending_video) {
  // Casting const away is valid here because the caller passed the mix, settings and pending
  // values as writable. The lookup itself stays in one place for reading and writing.
  return const_cast<i32*>(settings_row_cell(tab, row, mix, settings, pending_video));
}

const i32* settings_row_cell(u32 tab, u32 row, const MixRecord* mix, const i32* set, const i32* pending_video) {
  switch (tab) {
    case SETTINGS_TAB_SOUND:
      // Row 0, and any row beyond 3, selects the music level.
      return (const i32*)(row == 1 ? &mix->effects : row == 2 ? &mix->voices : row == 3 ? &mix->night : &mix->music);
    case SETTINGS_TAB_PILOT:
      return row == 6 ? &set[19] : &set[row];
    case SETTINGS_TAB_DISPLAY:
      // The first five rows point into the pending copy, which is what keeps video edits from
      // taking effect before Apply.
      return row <= 4 ? &pending_video[row] : &set[row + 1];
    case SETTINGS_TAB_GAMEPAD:
      return &set[row + 4];
    default:
      return &set[row];
  }
}

i32 settings_row_max(u32 tab, u32 row) {
  // Sound levels run from 0 to 20 in steps of 5%, while row 3, late night, is a switch.
  if (tab == SETTINGS_TAB_SOUND) return row == 3 ? 1 : 20;
  const i32 s = settings_row_setting(tab, row);
  // A tab without settings gives a maximum of 0, so its value can't be raised.
  return s >= 0 ? setting_max((u32)s) : 0;
}

// Callers test this before testing for a maximum of 1, so Display mode and VSync get arrows and
// wrap instead of being drawn as switches. Row 1 of Display, the render scale, stays a slider.
u32 settings_row_cycled(u32 tab, u32 row) {
  if (tab == SETTINGS_TAB_PILOT) return row == 6;
  if (tab == SETTINGS_TAB_DISPLAY) return row == 0 || row == 2 || row == 3 || row == 4;
  return 0;
}

// Turns the stored step into the text the player sees and returns the length from qn_format. Each
// % in a format takes the next argument, so the percent sign itself is passed as a string: a sound
// level of 7 gives "35%".
u64 settings_value_text(char* out, u64 cap, u32 tab, u32 row, i32 v) {
  if (tab == SETTINGS_TAB_SOUND) {
    if (row == 3) return qn_format(out, cap, "%", v ? "ON" : "OFF");
    return qn_format(out, cap, "%%", 5 * v, "%");
  }
  const i32 s = settings_row_setting(tab, row);
  switch (s) {
    case 0:
    case 1:
      // Sensitivity starts at 25%, so a stored 15 reads 100%.
      return qn_format(out, cap, "%%", 25 + 5 * v, "%");
    case 3:
      return qn_format(out, cap, "%", v ? "TOGGLE" : "HOLD");
    case 4:
      return qn_format(out, cap, "%%", 2 * v, "%");
    case 6:
      // The stored value is an offset from 55 degrees: 20 reads "75 DEG".
      return qn_format(out, cap, "% DEG", 55 + v);
    case 14:
      // Render scale starts at 50% and moves in steps of 1%, so 25 reads 75%.
      return qn_format(out, cap, "%%", 50 + v, "%");
    case 2:
    case 10:
    case 11:
    case 12:
      return qn_format(out, cap, "%", v ? "ON" : "OFF");
    case 13:
    case 15:
    case 16:
    case 17:
      return qn_format(out, cap, "%", setting_value_name((u32)s, v));
    case 19:
      // An out of range difficulty is shown as NORMAL instead of reading past the names.
      return qn_format(out, cap, "%", v >= 0 && v < 3 ? kDifficulty[v] : kDifficulty[0]);
    default:
      return qn_format(out, cap, "%%", 5 * v, "%");
  }
}

u32 video_settings_pending(const ControlsRecord& controls, const i32* pending_video) {
  // Slot i pairs with setting 13 + i. Since this compares values and not a flag, setting a row
  // back to its old value ends the pending state.
  for (u32 i = 0; i < 5; i++)
    if (controls.settings[13 + i] != pending_video[i]) return 1;
  return 0;
}

SettingsScroll settings_scroll(u32 rows) {
  SettingsScroll s{0.0f, 0.0f};
  // When all rows fit, both sizes stay zero. Returning here also keeps the subtraction below from
  // reaching zero or wrapping around.
  if (rows <= SETTINGS_VISIBLE_ROWS) return s;
  // The track is as tall as seven rows, 7 * 51 - 4 = 353, and the thumb covers the visible share
  // of it: 12 rows give about 206.
  s.thumb = 353.0f * 7.0f / (f32)rows;
  // The rest of the track is split over the possible scroll positions, so at the last one the
  // thumb ends exactly at the bottom.
  s.step = (353.0f - s.thumb) / (f32)(rows - SETTINGS_VISIBLE_ROWS);
  return s;
}

// The first matching condition wins, so the order is the priority. A failed save hides all other
// messages, and the row's own hint appears only when nothing else applies.
SettingsStatus settings_status(const SettingsState& s, u32 save_failed, u32 video_pending, u32 pad) {
  if (save_failed)
    return {"Save failed. Changes apply to this session only.", kAmber};
  if (s.awaiting_binding)
    return {s.reserved_input ? "Reserved input. Try another button, or cancel."
                             : "Esc or Start cancels. A shared button swaps both actions.",
            kAmber};
  if (s.reset_armed) return {"Press reset again to restore this tab only.", kAmber};
  // This shows on each tab, since pending video edits survive a tab change until they are applied
  // or the screen is closed.
  if (video_pending) return {"Video changes pending. Apply in Display or go back to discard.", kGrey};
  if (s.applied_notice > 0.0f) return {"Changes applied.", kGrey};
  switch (s.tab) {
    case SETTINGS_TAB_SOUND:
      if (s.row == 3) return {pad ? "Press A to switch modes." : "Press Enter or click to switch modes.", kGrey};
      return {pad ? "Adjust with Left and Right." : "Adjust with Left and Right or drag a level.", kGrey};
    case SETTINGS_TAB_PILOT:
    case SETTINGS_TAB_DISPLAY:
      return {setting_help((u32)settings_row_setting(s.tab, s.row)), kGrey};
    default:
      return {pad ? "D-pad selects. A changes a binding. Shared buttons swap."
                  : "Select with arrows or scroll. Press Enter to rebind.",
              kGrey};
  }
}

f32 settings_panel_x(u32 screen, f32 ref_width) {
  // The panel is 684 wide, so outside the hangar half of that, 342, centres it: a width of 1280
  // gives 298. In the hangar it sits 5.5% from the left, at 70.4.
  return screen == SCREEN_HANGAR ? 0.055f * ref_width : ref_width * 0.5f - 342.0f;
}
