// The pilot settings screen: its table of settings (names, ranges, value texts), the tab and
// row map, the screen's drawing, its input, and the graphics apply of the five video settings.
#pragma once

#include "dunmorvale/hud/hud_state.h"

#include "dunmorvale/data/controls.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/sound/sound_director.h"
#include "engine/core/input.h"
#include "dunmorvale/hud/hud.h"
#include "dunmorvale/modes/modes_records.h"

struct QnPadInput;
struct RendererState;

enum SettingsTab : u32 {
  SETTINGS_TAB_SOUND = 0,
  SETTINGS_TAB_PILOT,
  SETTINGS_TAB_DISPLAY,
  SETTINGS_TAB_KEYS,
  SETTINGS_TAB_GAMEPAD,
  SETTINGS_TAB_COUNT,
};

#define SETTINGS_VISIBLE_ROWS 7u

u32 settings_tab_rows(u32 tab);
const char* settings_tab_label(u32 tab);
// The name shown for a setting; "Minimal HUD" for every index without a name of its own.
const char* setting_name(u32 index);
// The cycled names of Graphics quality (13), Display mode (15), VSync (16) and, for any other
// setting, of Frame limit.
const char* setting_value_name(u32 setting, i32 value);
// The status-line help of a setting ("" for none).
const char* setting_help(u32 index);
// The setting a row of a tab shows: -1 on SOUND; the action on KEYS and GAMEPAD.
i32 settings_row_setting(u32 tab, u32 row);
// The cell a row of a tab edits (value tabs SOUND, PILOT and DISPLAY): a mix level, a setting
// of the controls record (settings: its 20) or a pending video setting (pending_video: its 5).
i32* settings_row_value(u32 tab, u32 row, MixRecord* mix, i32* settings, i32* pending_video);
const i32* settings_row_cell(u32 tab, u32 row, const MixRecord* mix, const i32* settings, const i32* pending_video);
// The largest value of a row of a value tab.
i32 settings_row_max(u32 tab, u32 row);
// 1 when the row's value is cycled through names (difficulty and the four cycled video rows).
u32 settings_row_cycled(u32 tab, u32 row);
// The value text of a row as the screen shows it ("25%", "95 DEG", "STORY", "ON"...).
u64 settings_value_text(char* out, u64 cap, u32 tab, u32 row, i32 value);
// 1 when any live video setting (13..17) differs from its pending value.
u32 video_settings_pending(const ControlsRecord& controls, const i32* pending_video);

struct SettingsScroll {
  f32 thumb;  // the thumb's length
  f32 step;   // its travel per scrolled row
};
// The scroll bar of a tab of rows rows (only drawn from 8 rows on).
SettingsScroll settings_scroll(u32 rows);

struct SettingsStatus {
  const char* text;
  HudColor colour;
};
// The status line: the first of save failure, binding prompt, armed reset, pending video,
// applied notice and the row's help. save_failed: the controls or the mix write failed;
// video_pending: video changes wait for their apply.
SettingsStatus settings_status(const SettingsState& settings, u32 save_failed, u32 video_pending, u32 pad);

// The panel's left edge: 0.055 W on the hangar, W/2 - 342 elsewhere.
f32 settings_panel_x(u32 screen, f32 ref_width);

// What the settings screen draws from: its state, the controls record, the mix levels and the
// pending video settings, the screen under it, whether a save failed (the controls or the mix
// write), and the pointer over the viewport.
struct SettingsReads {
  const SettingsState& settings;
  const ControlsRecord& controls;
  const MixRecord& mix;
  const i32* pending_video;  // 5 of them
  u32 screen;
  u32 save_failed;
  const QnInputState* input;
  u32 viewport_width;
  u32 viewport_height;
};
// Draws the settings screen or the quit dialog.
void settings_screen(const SettingsReads& in, HudContext* c, u32 pad);

// What the settings input reads: the frame's keys and pointer over the viewport, the screen and
// the hangar overlays under it, and the display and controls-file facts of the game.
struct SettingsInputReads {
  const QnInputState& input;
  u32 viewport_width;
  u32 viewport_height;
  u32 screen;
  const KsOverlays& overlays;
  u32 no_gpu;
  u32 fixed_144;
  u32 hi_res_display;
  char* controls_path;
};
// What the settings input writes: its own state, the controls record and its save, the mix levels
// (through the sound's calls), the video keys the graphics apply sets, and the run's difficulty.
struct SettingsWrites {
  SettingsState& settings;
  ControlsRecord& controls;
  KsSound& sound;
  KsDirector& director;
  RendererState* renderer;
  i32 (&pending_video)[5];
  u32& video_key;
  u32& display_key;
  u64& limiter_deadline;
  u32& save_request;
  ControlsRecord& controls_stored;
  u32& controls_stored_valid;
  u32& controls_save_failed;
  u32& difficulty;
};
// The settings input of one frame (pad: the active pad; focus_lost: the window lost focus this
// frame). True when the frame's input belongs to the menu.
u32 settings_input_step(const SettingsInputReads& in, const SettingsWrites& out, const QnPadInput* pad, f32 dt,
                        u32 focus_lost);
u32 settings_input(const SettingsInputReads& in, const SettingsWrites& out, QnContext* ctx, QnPadInput* pad);
// Makes a changed level audible or visible at once; marks the record dirty.
void settings_apply_levels(const SettingsState& settings, KsSound* sound, KsDirector* director, RendererState* renderer,
                           const ControlsRecord& controls, u32* save_request);
// Opens the screen on the SOUND tab (the hangar and pause menus' SETTINGS rows use it too).
void settings_open(SettingsState* settings);

// What the graphics apply drives: the renderer, its shadow and reflection features, the window,
// the swapchain and the frame pacing. A null function stands for an absent feature.
struct QualityTarget {
  void* user;
  u32 (*get_quality)(void* user);
  void (*set_quality)(void* user, u32 level);
  u32 (*get_atlas_size)(void* user);
  void (*set_atlas_size)(void* user, u32 texels);
  void (*set_cached_cascades)(void* user, u32 mask);
  void (*set_ssr)(void* user, u32 on);
  f32 (*get_render_scale)(void* user);
  void (*set_render_scale)(void* user, f32 scale);
  u32 (*is_fullscreen)(void* user);
  void (*set_fullscreen)(void* user, u32 on);
  void (*set_vsync)(void* user, u32 on);
  void (*set_frame_rate)(void* user, f32 rate);
  u32 (*get_sample_count)(void* user);
  u32 (*set_sample_count)(void* user, u32 count);  // 0 when the renderer refuses
};
// The graphics apply of the controls record's five video settings against a target. fixed_144:
// an offscreen test run paced at 144 Hz applies the display group too. *video_key and
// *display_key keep the settings last applied; a new frame rate restarts *limiter_deadline. The
// game's own quality_apply uses the engine (renderer null: none; no_gpu: no swapchain to pace).
void quality_apply_to(const ControlsRecord& controls, u32 fixed_144, u32* video_key, u32* display_key,
                      u64* limiter_deadline, const QualityTarget* target);
void quality_apply(RendererState* renderer, u32 no_gpu, const ControlsRecord& controls, u32 fixed_144,
                   u32* video_key, u32* display_key, u64* limiter_deadline);
