// The settings screen's input: opening and closing, tabs, rows with auto-repeat, values,
// rebinding with swaps, the two-press reset, the video apply behind its veil, saving, and the
// quit dialog.
#include <math.h>

#include "dunmorvale/saves/controls_record.h"
#include "dunmorvale/hud/settings.h"
#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/sound/sound_state.h"
#include "engine/rendering/renderer.h"
#include "engine/rendering/renderer_settings.h"
#include "shell/qn_engine.h"
#include "dunmorvale/hud/hud.h"
#include "dunmorvale/modes/modes_records.h"

namespace {

// One frame's settings input: what it reads and what it writes, under the names the steps use.
struct Step : SettingsInputReads, SettingsWrites {};

// A key index outside the table reads as not held, so a bad code can't index past the key array;
// kp, pd and pp guard the same way.
bool kd(const Step* g, u32 k) { return k < QN_KEY_COUNT && g->input.keys[k].down; }
bool kp(const Step* g, u32 k) { return k < QN_KEY_COUNT && g->input.keys[k].pressed; }
// The pad may be null when no controller is present. Both pad helpers then answer false, so
// callers pass it on without testing it.
bool pd(const QnPadInput* p, u32 b) { return p && b < QN_PAD_BUTTON_COUNT && p->buttons[b].down; }
bool pp(const QnPadInput* p, u32 b) { return p && b < QN_PAD_BUTTON_COUNT && p->buttons[b].pressed; }

void click_sound(KsSound* sound) { cue_play(sound, KS_CUE_UI_CLICK, 0.38f, 0.0f, 1.0f, 0.0f); }
void confirm_sound(KsSound* sound) { cue_play(sound, KS_CUE_UI_CONFIRM, 0.5f, 0.0f, 1.0f, 0.0f); }

// Writes what changed, only when something was marked dirty.
void save(const Step* g) {
  // Nothing in this file clears save_request, so controls_save gets its address along with the
  // stored copy and the failure flag. Calling save with no change marked costs one test, which
  // lets each exit path call it freely.
  if (g->save_request)
    controls_save(&g->controls, &g->controls_stored, &g->controls_stored_valid, g->controls_path,
                  &g->controls_save_failed, &g->save_request, &g->director);
}

// The reference space of the pointer tests: the panel's corner and the pointer's x.
struct Panel {
  // W and H are the viewport in reference units and X is the panel's left edge. Y is the vertical
  // middle of the screen, not the panel's top, so row and button offsets run both negative and
  // positive from it.
  f32 W, H, X, Y, px;
};

Panel panel(const Step* g) {
  // These values stand when the viewport has no size, which avoids a division by zero. The far
  // negative px then fails each "pointer is right of" test.
  Panel p{1280.0f, 720.0f, 0.0f, 360.0f, -1.0e9f};
  // The smaller ratio wins, so the reference area of 1280 by 720 always fits. A 1920x1200 viewport
  // gives 1.5 and 1.667, so s is 1.5, W is 1280 and H is 800; a pointer at 960 becomes px 640.
  const f32 s = fminf((f32)g->viewport_width / 1280.0f, (f32)g->viewport_height / 720.0f);
  if (s > 0.0f) {
    p.W = (f32)g->viewport_width / s;
    p.H = (f32)g->viewport_height / s;
    p.px = g->input.pointer_x / s;
  }
  // The drawing code takes its left edge from the same function, which keeps the hit areas under
  // the drawn controls.
  p.X = settings_panel_x(g->screen, p.W);
  p.Y = p.H * 0.5f;
  return p;
}

bool over(const Step* g, f32 x, f32 y, f32 w, f32 h) {
  return pointer_in_reference_rect(&g->input, g->viewport_width, g->viewport_height, x, y, w, h) != 0;
}

// Runs the dialog for one frame: pointer, then keys and stick move the choice, then back or
// confirm acts on it. It returns 1 even when nothing happened, so the dialog keeps the input while
// it is open.
u32 quit_dialog_input(const Step* g, const QnPadInput* pad) {
  SettingsState& s = g->settings;
  const f32 M = panel(g).W * 0.5f, N = panel(g).H * 0.5f;
  const bool click = kp(g, QN_KEY_MOUSE_LEFT);
  const bool over_stay = over(g, M - 212, N + 36, 182, 46), over_quit = over(g, M + 30, N + 36, 182, 46);
  const u32 before = s.quit_choice;
  // Hovering selects only when the pointer moved or clicked. Without this test a pointer resting
  // on one button would undo each choice made by keys or pad.
  if (g->input.pointer_dx != 0.0f || g->input.pointer_dy != 0.0f || click) {
    if (over_stay) s.quit_choice = 0;
    if (over_quit) s.quit_choice = 1;
  }
  const f32 sx = pad ? pad->left_x : 0.0f, sy = pad ? pad->left_y : 0.0f;
  // Up counts as left and down as right, so either axis works. If both directions arrive in one
  // frame the later test wins and Quit is selected.
  if (kp(g, QN_KEY_LEFT) || kp(g, QN_KEY_UP) || pp(pad, QN_PAD_DPAD_LEFT) || pp(pad, QN_PAD_DPAD_UP) || sx < -0.6f ||
      sy > 0.6f)
    s.quit_choice = 0;
  if (kp(g, QN_KEY_RIGHT) || kp(g, QN_KEY_DOWN) || pp(pad, QN_PAD_DPAD_RIGHT) || pp(pad, QN_PAD_DPAD_DOWN) ||
      sx > 0.6f || sy < -0.6f)
    s.quit_choice = 1;
  // Comparing with the choice from the start of the frame keeps a held stick from clicking again
  // each frame.
  if (s.quit_choice != before) click_sound(&g->sound);
  const bool back = kp(g, QN_KEY_ESCAPE) || pp(pad, QN_PAD_B);
  const bool confirm = kp(g, QN_KEY_ENTER) || pp(pad, QN_PAD_A);
  // Back is tested before confirm, so Escape and Enter in the same frame close the dialog instead
  // of quitting. Resetting the choice leaves Stay selected.
  if (back || (click && over_stay) || (confirm && s.quit_choice == 0)) {
    s.quit_open = 0;
    s.quit_choice = 0;
    click_sound(&g->sound);
  } else if ((confirm && s.quit_choice == 1) || (click && over_quit)) {
    qn_quit();
  }
  return 1;
}

// Restores the open tab's values only and neither applies nor saves them. The caller follows with
// settings_apply_levels and save.
void reset_tab(const Step* g) {
  SettingsState& s = g->settings;
  i32* set = g->controls.settings;
  switch (s.tab) {
    case SETTINGS_TAB_SOUND:
      mix_record_defaults(&g->director.mix);
      break;
    case SETTINGS_TAB_KEYS:
    case SETTINGS_TAB_GAMEPAD: {
      u32 block[CONTROLS_BINDING_WORDS];
      // The full default block is built first, then only the half for the open tab is copied, so
      // resetting keys leaves the gamepad bindings alone.
      controls_default_bindings(block);
      const u32 first = s.tab == SETTINGS_TAB_KEYS ? 0u : 18u;
      // The loop indexes onward from key_count, so the record must hold its bindings as
      // consecutive u32 words in the same order as the default block. Keys take words 0 to 17, the
      // gamepad 18 to 35.
      u32* live = &g->controls.key_count;
      for (u32 i = 0; i < 18; i++) live[first + i] = block[first + i];
      break;
    }
    case SETTINGS_TAB_PILOT:
      for (u32 i = 0; i <= 5; i++) set[i] = setting_default(i);
      // Difficulty is setting 19 but is shown as the last Pilot row, so it needs its own line
      // beside settings 0 to 5.
      set[19] = setting_default(19);
      break;
    case SETTINGS_TAB_DISPLAY:
      // The five video defaults go into the pending copy, not the live settings, so they still
      // need Apply. The rest of the tab, settings 6 to 12, is written directly.
      for (u32 i = 0; i < 5; i++) g->pending_video[i] = setting_default(13 + i);
      // A high resolution display gets its own render scale: a stored 25 is shown as 75%.
      if (g->hi_res_display) g->pending_video[1] = 25;
      for (u32 i = 6; i <= 12; i++) set[i] = setting_default(i);
      break;
  }
}

// A new input for the waiting binding row: refused, kept waiting, or bound with a swap.
void binding_input(const Step* g, const QnPadInput* pad) {
  SettingsState& s = g->settings;
  const bool keys = s.tab == SETTINGS_TAB_KEYS;
  const u32 count = keys ? QN_KEY_COUNT : QN_PAD_BUTTON_COUNT;
  // A value equal to count means nothing has been pressed yet, since valid indexes stop one below
  // it.
  u32 chosen = count;
  for (u32 i = 0; i < count; i++) {
    if (!(keys ? kp(g, i) : pp(pad, i))) continue;
    // An input without a name can't be bound. Meeting one ends the scan at once, even if a
    // bindable input was pressed in the same frame, and the row goes on waiting.
    if (!controls_input_name(i, keys ? 0 : 1)) {
      s.reserved_input = 1;
      return;
    }
    // When several inputs are pressed together, the lowest index is taken.
    if (chosen == count) chosen = i;
  }
  if (chosen == count) return;
  // Gamepad rows start at action 4, so row 0 edits pads[4] and row 12 edits pads[16]. The whole
  // binding block must also pass its check before anything is changed.
  const u32 target = keys ? s.row : s.row + 4;
  if (target > 16 || (!keys && target < 4) || !controls_bindings_valid(&g->controls.key_count)) {
    s.reserved_input = 1;
    return;
  }
  u32* table = keys ? g->controls.keys : g->controls.pads;
  // If another action already uses the chosen input, it receives the target's old one. With action
  // 2 on A and action 5 on B, binding B to action 2 leaves action 5 on A, so no action loses its
  // input. This must come before the target is overwritten.
  for (u32 a = keys ? 0u : 4u; a <= 16; a++) {
    if (a != target && table[a] == chosen) {
      table[a] = table[target];
      break;
    }
  }
  table[target] = chosen;
  s.reserved_input = 0;
  s.awaiting_binding = 0;
  g->save_request = 1;
  // Seconds the "Changes applied." line stays up; settings_input_step counts it down.
  s.applied_notice = 1.2f;
  save(g);
}

// The held direction of one axis from two keys, two d-pad buttons and, when they give nothing
// one-sided, the stick.
i32 axis(const Step* g, const QnPadInput* pad, u32 key_neg, u32 key_pos, u32 pad_neg, u32 pad_pos, f32 stick) {
  // Opposite directions held together cancel out and the stick decides. With left and right both
  // held and the stick at 0.8, the result is 1.
  const bool neg = kd(g, key_neg) || pd(pad, pad_neg), pos = kd(g, key_pos) || pd(pad, pad_pos);
  if (neg != pos) return pos ? 1 : -1;
  if (stick > 0.59f) return 1;
  if (stick < -0.59f) return -1;
  return 0;
}

// Kept whole: the settings screen's tabs, rows, binding capture and quit prompt, in the order they take the input.
u32 open_screen_input(const Step* g, const QnPadInput* pad, f32 dt) {
  // Close, apply, tab change and reset each return when they fire, so one frame does at most one
  // of them and row input never acts on a tab that has just changed.
  SettingsState& s = g->settings;
  const Panel P = panel(g);
  const f32 X = P.X, Y = P.Y;
  const bool click = kp(g, QN_KEY_MOUSE_LEFT);
  const u32 rows = settings_tab_rows(s.tab);

  // A drag lasts only while the left button is held. Clearing it first also lets the save at the
  // end of this function go through on the release frame.
  if (!kd(g, QN_KEY_MOUSE_LEFT)) s.dragging = 0;
  // Close.
  const bool back = kp(g, QN_KEY_ESCAPE) || pp(pad, QN_PAD_B);
  // The same inputs that open the screen also close it.
  const bool menu = kp(g, QN_KEY_M) || pp(pad, QN_PAD_LEFT_STICK);
  if (back || menu || pp(pad, QN_PAD_START) || (click && over(g, X + 22, Y + 241, 138, 45))) {
    save(g);
    click_sound(&g->sound);
    // Leaving drops video edits that were not applied by copying the live values back over the
    // pending ones.
    for (u32 i = 0; i < 5; i++) g->pending_video[i] = g->controls.settings[13 + i];
    s.reset_armed = 0;
    s.dragging = 0;
    s.open = 0;
    return 1;
  }
  // Apply video.
  if (s.tab == SETTINGS_TAB_DISPLAY && video_settings_pending(g->controls, g->pending_video) &&
      (kp(g, QN_KEY_F) || pp(pad, QN_PAD_X) || (click && over(g, X + 180, Y + 241, 278, 45)))) {
    // Only marks the request. settings_input_step raises the veil on later frames and applies the
    // values once it is full.
    s.apply_pending = 1;
    s.reset_armed = 0;
    s.dragging = 0;
    s.last_direction = 0;
    confirm_sound(&g->sound);
    return 1;
  }
  // Tab change.
  i32 tab = (i32)s.tab;
  // Left Shift turns the step backward. Pressing both shoulder buttons without Shift cancels out,
  // and a click on a tab label overrides either.
  if (kp(g, QN_KEY_TAB) || pp(pad, QN_PAD_RIGHT_SHOULDER)) tab += kd(g, QN_KEY_LEFT_SHIFT) ? -1 : 1;
  if (pp(pad, QN_PAD_LEFT_SHOULDER)) tab -= 1;
  if (click)
    for (u32 i = 0; i < SETTINGS_TAB_COUNT; i++)
      if (over(g, X + 22 + 128 * (f32)i, Y - 231, 125, 42)) tab = (i32)i;
  if (tab != (i32)s.tab) {
    // Value changes may still be waiting for a direction to be released, so they are written
    // before the tab moves on. Pending video edits are kept across tabs.
    save(g);
    click_sound(&g->sound);
    s.row = s.scroll = 0;
    s.reset_armed = 0;
    s.dragging = 0;
    s.applied_notice = 0.0f;
    s.last_direction = 0;
    // Adding 5 keeps the remainder positive: stepping back from tab 0 gives (-1 + 5) % 5 = 4, and
    // stepping on from tab 4 gives 0.
    s.tab = (u32)((tab + 5) % 5);
    return 1;
  }
  // Reset, in two presses.
  if (kp(g, QN_KEY_BACKSPACE) || pp(pad, QN_PAD_Y) || (click && over(g, X + 478, Y + 241, 184, 45))) {
    // The first press only arms the reset. Moving to another row, changing a value, switching tab
    // or closing disarms it again.
    if (!s.reset_armed) {
      s.reset_armed = 1;
      return 1;
    }
    reset_tab(g);
    // reset_armed must still be set here. settings_apply_levels reads it to tell a reset from a
    // single edit; cleared earlier, a reset with a video row selected would return early, leaving
    // bloom unapplied and the save unrequested.
    settings_apply_levels(g->settings, &g->sound, &g->director, g->renderer, g->controls, &g->save_request);
    s.reset_armed = 0;
    s.applied_notice = 1.2f;
    save(g);
    return 1;
  }
  // Navigation with auto-repeat.
  const f32 sx = pad ? pad->left_x : 0.0f, sy = pad ? pad->left_y : 0.0f;
  // The stick is negated because its positive y is up, while a positive step here moves down the
  // list.
  const i32 vertical = axis(g, pad, QN_KEY_UP, QN_KEY_DOWN, QN_PAD_DPAD_UP, QN_PAD_DPAD_DOWN, -sy);
  const i32 horizontal = axis(g, pad, QN_KEY_LEFT, QN_KEY_RIGHT, QN_PAD_DPAD_LEFT, QN_PAD_DPAD_RIGHT, sx);
  // Vertical gives -2 or 2 and horizontal -1 or 1, so changing axis also changes the code. Holding
  // right and then adding down goes from 1 to 2 and counts as a new press.
  const i32 code = vertical ? 2 * vertical : horizontal;
  s.repeat_timer -= dt;
  bool step = false, fresh = false;
  if (code != s.last_direction) {
    // A new direction steps at once and then waits 0.36 seconds; after that it repeats every 0.088
    // seconds. Releasing also lands here, but both axes are 0 then, so nothing moves.
    s.repeat_timer = 0.36f;
    step = fresh = true;
  } else if (!(s.repeat_timer > 0.0f)) {
    s.repeat_timer = 0.088f;
    step = true;
  }
  s.last_direction = code;
  i32 vstep = step ? vertical : 0;
  // A vertical direction suppresses the horizontal one, so a diagonal never changes a value while
  // moving the row.
  const i32 hstep = step && !vertical ? horizontal : 0;
  // The wheel moves one row per frame whatever its distance, and ignores the repeat timer.
  if (g->input.scroll_y > 0.0f) vstep = -1;
  if (g->input.scroll_y < 0.0f) vstep = 1;
  if (vstep != 0 && rows > 0) {
    // Adding rows before the remainder wraps both ends: with 12 rows, up from row 0 gives 11 and
    // down from row 11 gives 0. The rows test above prevents a division by zero.
    s.row = (u32)(((i32)s.row + (i32)rows + vstep) % (i32)rows);
    // The window scrolls just far enough to show the selected row, so wrapping from first to last
    // jumps to the end of the list.
    if (s.row < s.scroll) s.scroll = s.row;
    if (s.row >= s.scroll + SETTINGS_VISIBLE_ROWS) s.scroll = s.row - (SETTINGS_VISIBLE_ROWS - 1);
    s.reset_armed = 0;
    click_sound(&g->sound);
  }
  bool confirm = kp(g, QN_KEY_ENTER) || pp(pad, QN_PAD_A);
  bool row_click = false;
  if (click) {
    for (u32 n = 0; n < SETTINGS_VISIBLE_ROWS && s.scroll + n < rows; n++) {
      // Rows are 47 high at a spacing of 51, so the gaps between them hit nothing and a click
      // selects at most one row.
      if (!over(g, X + 22, Y - 169 + 51 * (f32)n, 640, 47)) continue;
      s.row = s.scroll + n;
      s.reset_armed = 0;
      confirm = row_click = true;
      // A drag begins only right of X + 261, just before the bar at X + 275. A click on the row's
      // name selects it without moving the level.
      if (s.tab <= SETTINGS_TAB_DISPLAY && P.px >= X + 261) s.dragging = 1;
    }
  }
  if (s.tab <= SETTINGS_TAB_DISPLAY) {
    // The pointer refers to the live value, so the later comparison with candidate sees the old
    // value until the write.
    const i32* cell = settings_row_cell(s.tab, s.row, &g->director.mix, g->controls.settings, g->pending_video);
    const i32 max = settings_row_max(s.tab, s.row);
    i32 candidate = *cell + hstep;
    if (settings_row_cycled(s.tab, s.row)) {
      s.dragging = 0;
      // A click left of X + 360, around the "<" arrow, steps back; a click elsewhere on the row,
      // Enter or A steps forward. Both ends wrap.
      if (confirm) candidate = row_click && P.px < X + 360 ? *cell - 1 : *cell + 1;
      if (candidate < 0) candidate = max;
      if (candidate > max) candidate = 0;
    } else if (max == 1) {
      s.dragging = 0;
      // A switch flips on confirm or on a fresh press of left or right. Auto-repeat steps are
      // ignored, otherwise a held direction would make it flicker.
      candidate = (confirm || (hstep != 0 && fresh)) ? 1 - *cell : *cell;
    } else if (s.dragging) {
      // The pointer maps onto the drawn bar, 267 wide from X + 275, and rounds to the nearest
      // step. At X + 380 with a maximum of 20, f is 0.393 and the level becomes 8.
      const f32 f = fminf(fmaxf((P.px - X - 275.0f) / 267.0f, 0.0f), 1.0f);
      candidate = (i32)((f32)max * f + 0.5f);
    }
    // A slider pushed past either end fails the range test and stays put. An unchanged value
    // causes no sound and no save request.
    if (candidate >= 0 && candidate <= max && candidate != *cell) {
      if (s.tab == SETTINGS_TAB_SOUND)
        mix_set_level(&g->director.mix, s.row, (u32)candidate);
      else
        *settings_row_value(s.tab, s.row, &g->director.mix, g->controls.settings, g->pending_video) = candidate;
      // Disarming must come before settings_apply_levels, which would otherwise treat this edit as
      // a reset and request a save for a video value that is still pending.
      s.reset_armed = 0;
      settings_apply_levels(g->settings, &g->sound, &g->director, g->renderer, g->controls, &g->save_request);
    }
    // Writing waits until no direction is held and the drag has ended, so a long adjustment does
    // not save at each step.
    if (code == 0 && !s.dragging) save(g);
  } else if (confirm) {
    // The capture starts on the next call, so the Enter or A press that began it is not bound in
    // the same step.
    s.awaiting_binding = 1;
    s.reserved_input = 0;
    s.reset_armed = 0;
  }
  return 1;
}

}  // namespace

void settings_open(SettingsState* settings) {
  SettingsState& s = *settings;
  s.open = 1;
  s.tab = SETTINGS_TAB_SOUND;
  s.row = s.scroll = 0;
  s.applied_notice = 0.0f;
  // With no last direction, one already held when the screen opens counts as a fresh press.
  s.last_direction = 0;
}

// Makes a changed value take effect, gives the audible feedback and requests a save without
// writing it. Behaviour depends on the selected tab and row as well as on reset_armed.
void settings_apply_levels(const SettingsState& s, KsSound* sound, KsDirector* director, RendererState* renderer,
                           const ControlsRecord& controls, u32* save_request) {
  if (s.tab == SETTINGS_TAB_SOUND) {
    mix_apply(sound, director);
    // The effects level is judged by ear, so its row plays a sample after mix_apply. The plain
    // click at the end is skipped for it.
    if (s.row == 1) bank_play(sound, KS_SOUND_CORE_RELAY, 0.22f, 1.1f, 0.0f);
  } else if (s.tab == SETTINGS_TAB_DISPLAY) {
    // The first five Display rows edit the pending copy only, so a single edit just clicks and
    // requests no save.
    if (!s.reset_armed && s.row <= 4) {
      click_sound(sound);
      return;
    }
    if (renderer) {
      // The current parameters are read first so that only bloom changes. A stored 10, shown as
      // 50%, becomes an intensity of 0.06.
      PostProcessingParams p = renderer_get_post_processing(renderer);
      p.bloom_intensity = (f32)controls.settings[9] * 0.006f;
      renderer_set_post_processing(renderer, &p);
    }
  }
  if (!(s.tab == SETTINGS_TAB_SOUND && s.row == 1)) click_sound(sound);
  *save_request = 1;
}

// Returns 1 when the settings or the quit dialog used this frame's input and 0 when the caller may
// use it. The order of the tests is the priority: quit dialog, opening, veil, binding capture,
// then the open screen.
u32 settings_input_step(const SettingsInputReads& in, const SettingsWrites& out, const QnPadInput* pad, f32 dt,
                        u32 focus_lost) {
  const Step step{in, out};
  const Step* g = &step;
  SettingsState& s = g->settings;
  // Refreshed before any return, so the difficulty follows the record even while the screen is
  // closed.
  g->difficulty = (u32)g->controls.settings[19];
  const KsOverlays& o = g->overlays;
  // In the hangar the settings respond only while none of these overlays is open.
  const bool hangar = g->screen == SCREEN_HANGAR && !o.directives_open && !o.gauntlet_board_open && !o.raid_briefing_open &&
                      !o.mech_bay_open;
  if (g->screen != SCREEN_PAUSED && !hangar) return 0;
  if (s.quit_open) return quit_dialog_input(g, pad);
  if (!s.open) {
    if (kp(g, QN_KEY_M) || pp(pad, QN_PAD_LEFT_STICK)) {
      confirm_sound(&g->sound);
      settings_open(&g->settings);
      return 1;
    }
    return 0;
  }
  // Capping the time step keeps one slow frame, such as the one that changes the video mode, from
  // skipping the veil's animation.
  const f32 veil_dt = fminf(dt, 0.04f);
  if (s.apply_pending) {
    // The apply waits for the call after the veil reached 1, so a frame with the full veil and its
    // label can be drawn before the work starts.
    if (s.apply_progress >= 1.0f) {
      // The pending values must be in the record first, because quality_apply reads the record.
      for (u32 i = 0; i < 5; i++) g->controls.settings[13 + i] = g->pending_video[i];
      quality_apply(g->renderer, g->no_gpu, g->controls, g->fixed_144, &g->video_key, &g->display_key,
                    &g->limiter_deadline);
      g->save_request = 1;
      save(g);
      s.apply_pending = 0;
      s.applied_notice = 1.2f;
      // Starting above 1 holds the veil opaque for (1.6 - 1) / 6.25, about 0.1 seconds, before it
      // fades for another 0.16.
      s.apply_progress = 1.6f;
    } else {
      // The veil takes about 0.12 seconds to close, and the clamp makes it land exactly on the 1
      // that the test above looks for.
      s.apply_progress = fminf(s.apply_progress + 8.333334f * veil_dt, 1.0f);
    }
    return 1;
  }
  if (s.apply_progress > 0.0f) {
    s.apply_progress = fmaxf(s.apply_progress - 6.25f * veil_dt, 0.0f);
    return 1;
  }
  // Placed after the veil's returns, so the notice does not run down while the veil covers it.
  s.applied_notice = fmaxf(s.applied_notice - dt, 0.0f);
  if (s.awaiting_binding) {
    // Cancelling is tested before the capture because Escape, Start and the left button are inputs
    // too and would otherwise reach binding_input.
    if (kp(g, QN_KEY_ESCAPE) || pp(pad, QN_PAD_START) || focus_lost ||
        (kp(g, QN_KEY_MOUSE_LEFT) && over(g, panel(g).X + 22, panel(g).Y + 241, 138, 45))) {
      s.awaiting_binding = 0;
      return 1;
    }
    binding_input(g, pad);
    return 1;
  }
  return open_screen_input(g, pad, dt);
}

u32 settings_input(const SettingsInputReads& in, const SettingsWrites& out, QnContext* ctx, QnPadInput* pad) {
  return settings_input_step(in, out, pad, ctx->dt, ctx->input.clear_all);
}
