// The client-drawn title bar: a bar of ordinary elements declared at the end of every frame, and
// the hit regions that let the shell move, minimize, maximize and close the window from it.
#include <string.h>

#include "engine/ui/ui.h"
#include "lib/thread_context.h"

// Builds a window title bar from UI elements and reports the matching hit regions through a
// callback. The window side registers two callbacks: one fills the state that ui_window_chrome
// draws from, the other receives the regions after the bar is declared. Element ids are hashed
// from fixed names, so a button's hover test and its declaration refer to the same element.
static UIWindowChromeStateFn g_chrome_state_fn = nullptr;
static UIWindowHitRegionsFn g_hit_regions_fn = nullptr;

// Either callback may be null: without the first no state can be read, without the second the bar
// is drawn but no regions are reported.
void ui_set_window_chrome_callbacks(UIWindowChromeStateFn state, UIWindowHitRegionsFn regions) {
  g_chrome_state_fn = state;
  g_hit_regions_fn = regions;
}

// The state is cleared before the callback runs, so fields it leaves alone read as zero. On false
// the caller holds an all-zero state.
bool ui_read_window_chrome_state(UIWindowChromeState* out) {
  memset(out, 0, sizeof *out);
  if (!g_chrome_state_fn) return false;
  g_chrome_state_fn(out);
  return true;
}

static TrellisElementId chrome_id(const char* name) { return trellis_hash_id(trellis_string(name), 0, 0); }

static TrellisSizingAxis fixed_axis(f32 v) { return TrellisSizingAxis{v, v, TRELLIS_SIZING_FIXED}; }

// Draws one icon part as a small floating box centred on the element that is open at the call. A
// fill gives a bar or square, and a border with some alpha adds a one-unit outline.
void ui_chrome_glyph(TrellisElementId id, f32 width, f32 height, f32 offset_x, f32 offset_y, f32 rotation,
                     TrellisColor fill, TrellisColor border) {
  UIElementStyle s;
  memset(&s, 0, sizeof s);
  s.id = id;
  s.width = fixed_axis(width);
  s.height = fixed_axis(height);
  s.floating.attach_mode = TRELLIS_ATTACH_PARENT;
  s.floating.attach_element = 4;  // centre on centre
  s.floating.attach_parent = 4;
  s.floating.offset_x = offset_x;
  s.floating.offset_y = offset_y;
  s.floating.pointer_capture_mode = 1;  // the button below sees the pointer
  s.pointer_mode = 1;
  s.background = fill;
  if (border.a > 0) {
    s.border_color = border;
    s.border_left = s.border_right = s.border_top = s.border_bottom = 1;
  }
  if (rotation != 0) {
    s.transform.present = 1;
    s.transform.rotation = rotation;
  }
  trellis_element_open();
  ui_configure_element(&s);
  trellis_element_close();
}

// Leaves the element open so glyphs can attach to it; the caller must close it.
static void open_button(const char* name, f32 h, TrellisColor background) {
  UIElementStyle s;
  memset(&s, 0, sizeof s);
  s.id = chrome_id(name);
  s.width = fixed_axis(46);
  s.height = fixed_axis(h);
  s.background = background;
  trellis_element_open();
  ui_configure_element(&s);
}

// Declares the bar, a title that grows to push the buttons to the right, and then the buttons.
// Each open needs its close, and the bar itself is closed last.
void ui_window_chrome(UISystem* ui, const UIWindowChromeState* state) {
  if (!ui || !state) return;
  f32 w = (f32)ui->layout_width, h = state->title_bar_height;
  TrellisColor bar = state->focused ? TrellisColor{32, 32, 34, 255} : TrellisColor{44, 44, 46, 255};
  TrellisColor ink = state->focused ? TrellisColor{232, 232, 235, 255} : TrellisColor{150, 150, 155, 255};
  const TrellisColor clear = {0, 0, 0, 0};
  const TrellisColor hover = {255, 255, 255, 24};

  UIElementStyle s;
  memset(&s, 0, sizeof s);
  s.id = chrome_id("QnWindowTitleBar");
  s.width = fixed_axis(w);
  s.height = fixed_axis(h);
  s.floating.attach_mode = TRELLIS_ATTACH_ROOT;
  s.floating.z_index = 32000;
  s.padding.left = 16;
  s.direction = TRELLIS_LEFT_TO_RIGHT;
  s.align_y = 2;
  s.background = bar;
  trellis_element_open();
  ui_configure_element(&s);

  UIElementStyle t;
  memset(&t, 0, sizeof t);
  t.width = TrellisSizingAxis{0, 0, TRELLIS_SIZING_GROW};
  t.height = fixed_axis(h);
  t.align_y = 2;
  trellis_element_open();
  ui_configure_element(&t);
  UITextStyle ts;
  memset(&ts, 0, sizeof ts);
  ts.font_size = 14;
  ts.color = ink;
  // A null title becomes an empty one, since strlen needs a string.
  const char* title = state->title ? state->title : "";
  TrellisString text;
  memset(&text, 0, sizeof text);
  text.length = (i32)strlen(title);
  text.chars = title;
  ui_text_element(text, &ts);
  trellis_element_close();

  // Four slots are enough for the bar and at most three buttons.
  UIWindowHitRegion regions[4];
  u32 count = 0;
  // The bar's region spans the whole width, so it also lies under the button regions added after
  // it.
  regions[count++] = {0, 0, w, h, 1};
  if (!state->no_buttons) {
    u32 kinds[3];
    u32 n = 0;
    if (state->can_minimize) {
      kinds[n++] = 2;
      open_button("QnWindowMinimize", h, trellis_pointer_over(chrome_id("QnWindowMinimize").id) ? hover : clear);
      ui_chrome_glyph(chrome_id("QnWindowMinimizeGlyph"), 10, 1, 0, 0, 0, ink, clear);
      trellis_element_close();
    }
    if (state->can_maximize) {
      kinds[n++] = 3;
      open_button("QnWindowMaximize", h, trellis_pointer_over(chrome_id("QnWindowMaximize").id) ? hover : clear);
      if (!state->maximized) {
        ui_chrome_glyph(chrome_id("QnWindowMaximizeGlyph"), 10, 10, 0, 0, 0, clear, ink);
      } else {
        ui_chrome_glyph(chrome_id("QnWindowRestoreBack"), 8, 8, 2, -2, 0, clear, ink);
        // The front square is filled with the bar colour to hide the part of the back square
        // behind it.
        ui_chrome_glyph(chrome_id("QnWindowRestoreFront"), 8, 8, -1, 1, 0, bar, ink);
      }
      trellis_element_close();
    }
    // Close is always present once buttons are shown, and its kind goes in last because it is the
    // rightmost.
    kinds[n++] = 4;
    bool close_hovered = trellis_pointer_over(chrome_id("QnWindowClose").id);
    TrellisColor glyph = close_hovered ? TrellisColor{255, 255, 255, 255} : ink;
    open_button("QnWindowClose", h, close_hovered ? TrellisColor{196, 43, 28, 255} : clear);
    ui_chrome_glyph(chrome_id("QnWindowCloseA"), 14, 1, 0, 0, 45, glyph, clear);
    ui_chrome_glyph(chrome_id("QnWindowCloseB"), 14, 1, 0, 0, -45, glyph, clear);
    trellis_element_close();
    // The regions are computed from the button count, so 46 must match the width in open_button
    // and kinds must follow the order of declaration. At width 1280 with three buttons they start
    // at 1142, 1188 and 1234.
    f32 x = w - 46 * (f32)n;
    for (u32 i = 0; i < n; i++, x += 46) regions[count++] = {x, 0, 46, h, kinds[i]};
  }
  trellis_element_close();
  // The array lives on this function's stack, so the callback must copy what it wants to keep.
  if (g_hit_regions_fn) g_hit_regions_fn(regions, count);
}
