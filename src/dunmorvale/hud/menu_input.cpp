// Menu input: the run screens that ask the player something and the hangar and pause list
// menus. A menu acts on one fresh press after every menu key was released and a short cooldown
// ran out, so the key that closed one screen never acts on the next.
#include "dunmorvale/modes/survival.h"
#include "dunmorvale/hud/menu_input.h"

#include <math.h>
#include <string.h>

#include "dunmorvale/hud/settings.h"
#include "os/os.h"
#include "dunmorvale/modes/modes_records.h"

namespace {


// The range test in these six helpers makes an out-of-range key or button code read as idle
// instead of indexing past the array.
bool kdown(const QnInputState* in, u32 k) { return k < QN_KEY_COUNT && in->keys[k].down; }
bool kpress(const QnInputState* in, u32 k) { return k < QN_KEY_COUNT && in->keys[k].pressed; }
bool krel(const QnInputState* in, u32 k) { return k < QN_KEY_COUNT && in->keys[k].released; }
bool pdown(const QnPadInput* p, u32 b) { return b < QN_PAD_BUTTON_COUNT && p->buttons[b].down; }
bool ppress(const QnPadInput* p, u32 b) { return b < QN_PAD_BUTTON_COUNT && p->buttons[b].pressed; }
bool prel(const QnPadInput* p, u32 b) { return b < QN_PAD_BUTTON_COUNT && p->buttons[b].released; }

// The reference space: scale s and the reference width and height.
struct RefSpace {
  // Holds the centre and the pointer too, both in reference units, so hit tests need no further
  // scaling.
  f32 s, w, h, cx, cy, px, py;
};

RefSpace ref_space(const MenuReads& g) {
  RefSpace r{};
  // The tighter axis sets the scale, as in the HUD: 2560 by 1080 gives 1.5 and a space about
  // 1706.7 by 720. An empty viewport returns all zeros, which callers detect through s.
  r.s = fminf((f32)g.viewport_width / 1280.0f, (f32)g.viewport_height / 720.0f);
  if (!(r.s > 0.0f)) {
    r.s = 0.0f;
    return r;
  }
  r.w = (f32)g.viewport_width / r.s;
  r.h = (f32)g.viewport_height / r.s;
  r.cx = r.w * 0.5f;
  r.cy = r.h * 0.5f;
  r.px = g.input.pointer_x / r.s;
  r.py = g.input.pointer_y / r.s;
  return r;
}

bool over(const RefSpace& r, f32 x, f32 y, f32 w, f32 h) {
  // The scale test matters because an empty viewport leaves the pointer at (0, 0), which could
  // otherwise fall inside a rectangle.
  return r.s > 0.0f && point_in_rect(r.px, r.py, x, y, w, h) != 0;
}

u32 contains(const u32* set, u32 count, u32 v) {
  for (u32 i = 0; i < count; i++)
    if (set[i] == v) return 1;
  return 0;
}

bool campaign_pending(const ProfileRecord& profile) { return profile.pending_stage != 0; }
// True when either of bits 3 and 4 is set; both are not required.
bool regent_owned(const ProfileRecord& profile) { return (profile.owned_systems & 0x18u) != 0; }

void open_quit_dialog(const MenuWrites& out) {
  out.settings.quit_open = 1;
  out.settings.quit_choice = 0;
  out.lists.menu_selection = 0;
}

// The result screen's own rules: 1 and 2 the campaign's homecoming (before and after its
// continue button shows), 3 the Regent campaign, 4 the raid's result cinematic, 0 the common
// layout.
u32 result_sub_mode(u32 screen, u32 mode, const KsModeFlow& modes) {
  // The order decides overlaps: a campaign homecoming is tested before the Regent campaign, and
  // that before the raid. The value can change while the screen stays the same, as at homecoming
  // tick 480, and menu_input_reset then starts the gate afresh.
  if (screen != SCREEN_RESULT) return RESULT_COMMON;
  if (mode == RUN_CAMPAIGN && modes.homecoming_result) return modes.homecoming_ticks < 480 ? RESULT_HOMECOMING : RESULT_HOMECOMING_DONE;
  if (modes.regent_campaign) return RESULT_REGENT_CAMPAIGN;
  if (mode == RUN_RAID && modes.raid_result_ticks < 113) return RESULT_RAID_CINEMATIC;
  return RESULT_COMMON;
}

// The two-button screens: Survival's route screen and the result and defeat screens.
void two_button_screen(const MenuReads& run, const MenuWrites& out, const QnPadInput* pad, const RefSpace& r,
                       bool confirm_key, bool back_key, bool second_key, bool previous, bool next, bool click,
                       bool move) {
  KsControls* c = &out.controls;
  KsMenuInput* m = &out.menu_input;
  const u32 screen = run.screen;
  f32 x0, y0, w0, gap, w1, h;
  bool two = true;
  // Each layout gives the first button's corner and width, the distance from the first button's
  // left edge to the second's, the second's width and a shared height. Survival's 238-wide buttons
  // 250 apart leave a 12-unit space.
  if (run.mode == RUN_SURVIVAL) {
    x0 = r.cx - 244.0f, y0 = r.cy + 100.0f, w0 = 238.0f, gap = 250.0f, w1 = 238.0f, h = 52.0f;
  } else if (run.mode == RUN_RAID) {
    x0 = r.w - 480.0f, y0 = r.cy + 102.0f, w0 = 176.0f, gap = 191.0f, w1 = 208.0f, h = 50.0f;
  } else if (run.mode == RUN_GAUNTLET) {
    x0 = r.w - 514.0f, y0 = r.cy + 119.0f, w0 = 202.0f, gap = 210.0f, w1 = 228.0f, h = 50.0f;
  } else if (run.mode == RUN_REGENT_DUEL || run.mode == RUN_TALON || run.mode == RUN_BACKLASH) {
    x0 = screen == SCREEN_RESULT ? r.w - 525.0f : r.cx - 240.0f, y0 = r.cy + 92.0f, w0 = 202.0f, gap = 210.0f, w1 = 258.0f,
    h = 50.0f;
  } else {
    two = false;
    x0 = y0 = w0 = gap = w1 = h = 0.0f;
  }
  // The remaining modes have a single button, so there is no selection to move: the confirm key
  // works anywhere, a click must land on the button.
  if (!two) {
    bool hit;
    if (run.mode != RUN_CAMPAIGN)
      hit = screen == SCREEN_RESULT ? over(r, r.w - 525.0f, r.cy + 92.0f, 468.0f, 50.0f)
                        : over(r, r.cx - 240.0f, r.cy + 92.0f, 468.0f, 50.0f);
    else
      hit = screen == SCREEN_RESULT ? over(r, r.w - 551.0f, r.cy + 116.0f, 465.0f, 49.0f)
                        : over(r, 64.0f, r.cy + 116.0f, 465.0f, 49.0f);
    c->confirm_pressed = confirm_key || (click && hit);
  } else {
    const f32 lx = pad->left_x, ly = pad->left_y;
    const f32 len2 = lx * lx + ly * ly;
    // Two thresholds on the squared deflection stop one push from stepping repeatedly: it fires
    // above 0.38 (about 0.62 of full tilt) and can fire again once the stick falls below 0.12
    // (about 0.35).
    if (len2 < 0.12f) m->stick_latched = 0;
    if (!m->stick_latched && len2 > 0.38f && m->armed) {
      m->stick_latched = 1;
      // Right and down count as next, since positive left_y is up. A perfect diagonal is judged by
      // its vertical part.
      const bool stick_next = (fabsf(lx) > fabsf(ly) && lx > 0.0f) || (fabsf(ly) >= fabsf(lx) && ly < 0.0f);
      next = next || stick_next;
      previous = previous || !stick_next;
    }
    const bool over_first = over(r, x0, y0, w0, h);
    const bool over_second = over(r, x0 + gap, y0, w1, h);
    // The selection does not wrap: next picks the second button and previous the first. Key or
    // stick movement takes precedence over hovering in the same frame.
    if (previous || next) {
      out.lists.menu_selection = next ? 1u : 0u;
    } else if ((click || (move && m->armed)) && (over_first || over_second)) {
      out.lists.menu_selection = over_second ? 1u : 0u;
    }
    if (confirm_key || (click && (over_first || over_second))) {
      // A click acts on the button under the pointer, while the confirm key acts on the current
      // selection.
      const u32 first = click ? (over_second ? 1u : 0u) : out.lists.menu_selection;
      // The meaning of the buttons swaps by screen: on the route screen the first confirms and the
      // second is secondary, on result and defeat screens it is the other way round.
      if (screen == SCREEN_BOSS_DOWN) {
        c->confirm_pressed = first == 0;
        c->secondary_pressed = first == 1;
      } else {
        c->secondary_pressed = first == 0;
        c->confirm_pressed = first == 1;
      }
    } else if (second_key) {
      c->secondary_pressed = 1;
    }
  }
  // Back leaves a result or defeat screen as confirm would; the route screen needs a real choice,
  // so back does nothing there.
  if (screen != SCREEN_BOSS_DOWN && back_key) c->confirm_pressed = 1;
}

}  // namespace

// The right and bottom edges are outside, so a point on the border of two touching rectangles
// belongs to one of them. With x 10 and w 5, 10 hits and 15 misses.
u32 point_in_rect(f32 px, f32 py, f32 x, f32 y, f32 w, f32 h) { return px >= x && px < x + w && py >= y && py < y + h; }

u32 pointer_in_reference_rect(const QnInputState* in, u32 viewport_width, u32 viewport_height, f32 x, f32 y, f32 w,
                              f32 h) {
  // The same scale as ref_space, for callers that hold only the input and viewport size; an empty
  // viewport hits nothing.
  f32 s = fminf((f32)viewport_width / 1280.0f, (f32)viewport_height / 720.0f);
  if (!(s > 0.0f)) return 0;
  return point_in_rect(in->pointer_x / s, in->pointer_y / s, x, y, w, h);
}

// Returns the first row's rectangle and the row count; later rows follow at steps of the row
// height. menu_list_input turns row numbers into actions with these counts, so a change here must
// be matched in its switch.
MenuLayout menu_button_rect(u32 kind, const ProfileRecord& profile, u32 mode, f32 w, f32 h) {
  const bool pending = campaign_pending(profile), regent = regent_owned(profile), campaign = mode == RUN_CAMPAIGN;
  switch (kind) {
    case LIST_MENU_PAUSE:
      return {w * 0.5f - 203.0f, h * 0.5f - 14.0f, 406.0f, 53.0f, 3};
    case LIST_MENU_LOADOUT:
      return {44.0f, 145.0f, 308.0f, 54.0f, campaign && !pending ? 8u : 3u};
    case LIST_MENU_SPECIAL_OPERATIONS:
      // Rows depend on progress: five with a pending stage, seven with a Regent system owned,
      // otherwise six. Seven rows are 37 high and six are 43, so both lists take almost the same
      // height (259 and 258).
      if (pending) return {0.071f * w, h * 0.5f + 18.0f, 419.0f, 43.0f, 5};
      if (regent) return {0.071f * w, h * 0.5f + 18.0f, 419.0f, 37.0f, 7};
      return {0.071f * w, h * 0.5f + 18.0f, 419.0f, 43.0f, 6};
    case LIST_MENU_HANGAR:
      if (campaign && !pending && regent) return {0.071f * w, h * 0.5f + 18.0f, 419.0f, 43.0f, 6};
      return {0.071f * w, h * 0.5f + 18.0f, 419.0f, 51.0f, 5};
    default:
      return {0.0f, 0.0f, 0.0f, 0.0f, 0};
  }
}

void menu_input_reset(KsMenuInput* m, KsControls* controls, u32 screen, u32 mode, u32 rank, const KsModeFlow& modes) {
  // The range test relies on the enum order from rank-up to result. On other screens the gate's
  // state is wiped but the controls are left alone, as they may carry input for those screens.
  if (!(screen >= SCREEN_RANK_UP && screen <= SCREEN_RESULT) && screen != SCREEN_BOSS_FALLING) {
    memset(m, 0, sizeof *m);
    return;
  }
  const u32 sub_mode = result_sub_mode(screen, mode, modes);
  // Rank is part of the key so that two rank-ups in a row count as separate screens, each needing
  // a fresh press.
  if (m->screen == screen && m->sub_mode == sub_mode && m->screen_key == rank) return;
  m->screen = screen;
  m->sub_mode = sub_mode;
  m->screen_key = rank;
  m->hold_kind = HOLD_NONE;
  m->cooldown = 0.32f;
  m->hold_time = 0.0f;
  m->armed = 0;
  m->consumed = 0;
  // Starts latched so a stick still pushed from the previous screen does nothing until it returns
  // near its centre.
  m->stick_latched = 1;
  m->drag_rotate = 0;
  m->needs_release = 1;
  // Drops presses meant for the previous screen before the new one can read them.
  memset(controls, 0, sizeof *controls);
}

u32 menu_input_gate(KsMenuInput* m, const u32* bindings, const QnInputState* in, const QnPadInput* pad, f32 dt,
                    u32 force, u32 over_continue) {
  // Room for 32 is enough: 13 fixed keys or 9 fixed buttons plus at most 13 bindings each. Growing
  // either list or the loop below must respect that.
  u32 keys[32], key_count = 0, buttons[32], button_count = 0;
  const u32 fixed_keys[] = {QN_KEY_F,    QN_KEY_1,     QN_KEY_2,      QN_KEY_3,     QN_KEY_UP,
                            QN_KEY_DOWN, QN_KEY_LEFT,  QN_KEY_RIGHT,  QN_KEY_ENTER, QN_KEY_ESCAPE,
                            QN_KEY_TAB,  QN_KEY_LEFT_SHIFT, QN_KEY_MOUSE_LEFT};
  const u32 fixed_buttons[] = {QN_PAD_A,       QN_PAD_B,         QN_PAD_X,         QN_PAD_Y,         QN_PAD_START,
                               QN_PAD_DPAD_UP, QN_PAD_DPAD_DOWN, QN_PAD_DPAD_LEFT, QN_PAD_DPAD_RIGHT};
  for (u32 k : fixed_keys) keys[key_count++] = k;
  for (u32 b : fixed_buttons) buttons[button_count++] = b;
  for (u32 a = 4; a < 17; a++) {
    // Reads bindings 5 to 17 as keys and 23 to 35 as buttons. Duplicates are skipped because a key
    // counted twice would look like two keys held together and be refused.
    const u32 k = bindings[1 + a], b = bindings[19 + a];
    if (!contains(keys, key_count, k)) keys[key_count++] = k;
    if (!contains(buttons, button_count, b)) buttons[button_count++] = b;
  }
  u32 n = 0, fresh = 0;
  for (u32 i = 0; i < key_count; i++) {
    // A press counts even if the key is already up again, so a tap shorter than a frame is not
    // lost.
    n += kdown(in, keys[i]) || kpress(in, keys[i]);
    fresh += kpress(in, keys[i]);
  }
  for (u32 i = 0; i < button_count; i++) {
    n += pdown(pad, buttons[i]) || ppress(pad, buttons[i]);
    fresh += ppress(pad, buttons[i]);
  }
  // The step is capped at 0.08 seconds so one long frame cannot use up the cooldown, and a
  // negative dt cannot lengthen it.
  const f32 step = fminf(fmaxf(dt, 0.0f), 0.08f);
  m->cooldown = fmaxf(m->cooldown - step, 0.0f);
  // Two or more keys at once are ambiguous, so nothing acts and any hold is dropped until all keys
  // are released and at least 0.2 seconds pass.
  if (force || n > 1) {
    m->armed = 0;
    m->needs_release = 1;
    m->cooldown = fmaxf(m->cooldown, 0.2f);
    m->hold_kind = HOLD_NONE;
  } else if (m->hold_kind != HOLD_NONE) {
    bool held = false;
    if (m->hold_kind == HOLD_SHIFT)
      held = kdown(in, QN_KEY_LEFT_SHIFT) && !krel(in, QN_KEY_LEFT_SHIFT);
    else if (m->hold_kind == HOLD_PAD_B)
      held = pdown(pad, QN_PAD_B) && !prel(pad, QN_PAD_B);
    else
      held = kdown(in, QN_KEY_MOUSE_LEFT) && !krel(in, QN_KEY_MOUSE_LEFT) && over_continue;
    // The hold reports success at 0.45 seconds and leaves hold_kind set, which is how
    // menu_screen_input tells a finished hold from an ordinary press. A mouse hold also ends when
    // the pointer leaves the continue button.
    if (held) {
      m->hold_time += step;
      return m->hold_time >= 0.45f;
    }
    m->hold_kind = HOLD_NONE;
  }
  if (m->armed) {
    // An idle armed frame passes too and stays armed, which lets hover and stick movement work
    // without a key.
    if (n == 0) return 1;
    m->armed = 0;
    // At most one key is active here. It must have gone down this frame; one that was already held
    // disarms the gate without acting.
    return fresh == 1;
  }
  // A key still held from before keeps pushing the end of the cooldown back, so re-arming comes at
  // least 0.16 seconds after its last held frame.
  if (m->needs_release && n > 0) m->cooldown = fmaxf(m->cooldown, 0.16f);
  if (fresh > 0) m->cooldown = fmaxf(m->cooldown, 0.2f);
  // The frame that re-arms still returns 0, so the earliest press that can act is on the next
  // call.
  if (n == 0 && m->cooldown <= 0.0f) {
    m->armed = 1;
    m->needs_release = 0;
  }
  return 0;
}

// Kept whole: the run screens' press gate, one branch per screen and input in the order they take precedence.
void menu_screen_input(const MenuReads& run, const QnPadInput* pad, f32 dt, u32 force, const MenuWrites& out) {
  KsMenuInput* m = &out.menu_input;
  KsControls* c = &out.controls;
  const QnInputState* in = &run.input;
  // An earlier result still waiting in the controls is kept rather than cleared, and no new input
  // is read until it has been taken. A cycle step does not block while armed, since hovering may
  // produce one every frame.
  if (m->consumed && !force &&
      (c->option_pick != 0 || (c->cycle_step != 0 && !m->armed) || c->confirm_pressed || c->dash_pressed ||
       c->secondary_pressed || c->pause_request || c->fit_all_request))
    return;
  // Saved before the clear below so that a pending step survives an armed frame; the rank-up
  // screen puts it back.
  const i32 remembered = m->armed ? c->cycle_step : 0;
  memset(c, 0, sizeof *c);
  m->consumed = 0;
  const RefSpace r = ref_space(run);
  if (r.s <= 0.0f) {
    m->armed = 0;
    m->hold_kind = HOLD_NONE;
    return;
  }
  const bool click = kpress(in, QN_KEY_MOUSE_LEFT);
  // The route turntable is the scene's; its drag ends when the button does.
  if (!(m->drag_rotate && kdown(in, QN_KEY_MOUSE_LEFT) && !krel(in, QN_KEY_MOUSE_LEFT) && !force)) m->drag_rotate = 0;
  const u32 screen = run.screen;
  const bool over_continue = screen == SCREEN_RANK_UP && over(r, r.cx + 274.0f, r.cy + 240.0f, 280.0f, 52.0f);
  const u32 gate = menu_input_gate(m, run.bindings, in, pad, dt, force, over_continue);
  if (!gate) return;
  // The hold kind is set further down, after this check, so finding it here means the gate has
  // just completed the hold.
  if (m->hold_kind != HOLD_NONE) {
    m->hold_kind = HOLD_NONE;
    c->dash_pressed = 1;
    m->consumed = 1;
    return;
  }
  m->consumed = 1;
  const bool confirm_key = kpress(in, QN_KEY_ENTER) || ppress(pad, QN_PAD_A);
  const bool back_key = kpress(in, QN_KEY_ESCAPE) || ppress(pad, QN_PAD_B) || ppress(pad, QN_PAD_START);
  const bool second_key = kpress(in, QN_KEY_TAB) || ppress(pad, QN_PAD_Y);
  const bool previous = kpress(in, QN_KEY_LEFT) || kpress(in, QN_KEY_UP) || ppress(pad, QN_PAD_DPAD_LEFT) ||
                        ppress(pad, QN_PAD_DPAD_UP);
  const bool next = kpress(in, QN_KEY_RIGHT) || kpress(in, QN_KEY_DOWN) || ppress(pad, QN_PAD_DPAD_RIGHT) ||
                    ppress(pad, QN_PAD_DPAD_DOWN);
  const bool move = in->pointer_dx != 0.0f || in->pointer_dy != 0.0f;
  u32 digit = 0;
  for (u32 d = 1; d <= 3; d++)
    if (kpress(in, QN_KEY_0 + d)) digit = d;

  if (screen == SCREEN_RANK_UP) {
    const bool shift = kpress(in, QN_KEY_LEFT_SHIFT), pad_b = ppress(pad, QN_PAD_B);
    if (shift || pad_b || (click && over_continue)) {
      // The press only starts the timer: no control is set, so the consumed check does not stop
      // the next frame from reaching the gate.
      m->hold_kind = click ? HOLD_MOUSE : (pad_b ? HOLD_PAD_B : HOLD_SHIFT);
      m->hold_time = 0.0f;
      return;
    }
    c->cycle_step = m->armed ? remembered : (i32)next - (i32)previous;
    c->option_pick = digit;
    c->confirm_pressed = confirm_key;
    for (u32 i = 0; i < 3; i++) {
      // The hit areas follow the cards as they slide in, each two ticks after the one before and
      // over ten ticks. At clock 7 card 1 has k = 0.5 and sits 6 units below its rest position; at
      // k = 1 the offset is zero.
      const f32 k = fminf(fmaxf(((f32)run.progress.refit_clock - 2.0f * (f32)i) * 0.1f, 0.0f), 1.0f);
      const f32 y = r.cy + 12.0f - (36.0f - 24.0f * k) * k * k;
      const f32 x = r.cx - 554.0f + 376.0f * (f32)i;
      if (!over(r, x, y - 182.0f, 356.0f, 398.0f)) continue;
      if (click) c->option_pick = i + 1;
      // The step is relative to the cursor, so hovering card 2 with the cursor on 0 gives 2, and
      // hovering the current card gives 0.
      if (move && m->armed) c->cycle_step = (i32)i - (i32)run.progress.offer_cursor;
    }
    // The offer's second page: its button switches between the combat and the frame systems.
    c->secondary_pressed = run.progress.offers_complete &&
                           (second_key || (click && over(r, r.cx + 271.0f, r.cy - 276.0f, 283.0f, 58.0f)));
    if (run.mode == RUN_SURVIVAL)
      c->fit_all_request = survival_weapon_level(run.xp, run.rank) >= 2 &&
                           (kpress(in, QN_KEY_F) || ppress(pad, QN_PAD_X) ||
                            (click && over(r, r.cx - 86.0f, r.cy + 240.0f, 340.0f, 52.0f)));
    return;
  }
  if (screen == SCREEN_BOSS_DOWN && run.mode != RUN_SURVIVAL) {
    c->option_pick = digit;
    c->cycle_step = (i32)next - (i32)previous;
    c->confirm_pressed = confirm_key;
    if (run.mode != RUN_CAMPAIGN) {
      if (click && r.px >= r.w - 514.0f && r.px < r.w - 76.0f) {
        // The two rows are 66 units high with 8 units between them, and a click in that space
        // picks nothing.
        if (r.py >= r.cy - 22.0f && r.py < r.cy + 44.0f) c->option_pick = 1;
        if (r.py >= r.cy + 52.0f && r.py < r.cy + 118.0f) c->option_pick = 2;
      }
      return;
    }
    m->drag_rotate = click && r.px < r.w - 578.0f;
    f32 lx = 0.0f, ly = 0.0f;
    input_stick_deadzone(pad->left_x, pad->left_y, 0.13f, &lx, &ly);
    // Movement is not in the consumed check, so turning with keys or stick does not hold back the
    // next frame's input.
    c->move_x = (f32)kdown(in, QN_KEY_D) - (f32)kdown(in, QN_KEY_A) + lx;
    const bool in_column = r.px >= r.w - 538.0f && r.px < r.w - 78.0f;
    auto rows = [&](f32 top, f32 bottom) { return click && in_column && r.py >= r.cy + top && r.py < r.cy + bottom; };
    // Clicking a row replaces any key step with the distance to that row: from cursor 1 the upper
    // row gives -1, and clicking the row already chosen gives 0.
    if (rows(-182.0f, -91.0f)) c->cycle_step = -(i32)run.progress.offer_cursor;
    if (rows(-81.0f, 10.0f)) c->cycle_step = 1 - (i32)run.progress.offer_cursor;
    c->pause_request = back_key;
    c->secondary_pressed = run.boss_kind != BOSS_EMPRESS && (second_key || rows(56.0f, 137.0f));
    // Added to the confirm key rather than assigned, so either one works.
    c->confirm_pressed |= rows(218.0f, 274.0f);
    return;
  }
  if (screen == SCREEN_BOSS_FALLING || ((screen == SCREEN_DEFEAT || screen == SCREEN_RESULT) && m->sub_mode != RESULT_COMMON)) {
    c->confirm_pressed = confirm_key || (screen == SCREEN_RESULT && back_key);
    if (screen == SCREEN_RESULT && run.mode == RUN_CAMPAIGN && run.modes.homecoming_result && click)
      c->confirm_pressed = run.modes.homecoming_ticks > 479 ? over(r, 0.77f * r.w - 224.0f, r.cy + 220.0f, 448.0f, 54.0f)
                                                             : over(r, r.w - 220.0f, r.h - 54.0f, 196.0f, 48.0f);
    return;
  }
  two_button_screen(run, out, pad, r, confirm_key, back_key, second_key, previous, next, click, move);
}

u32 menu_type(u32 screen, const KsOverlays& overlays, u32 submenu_open) {
  // Pause comes first, and in the hangar an open overlay suppresses the list. The mech bay
  // outranks the submenu, so a submenu flag left set has no effect there.
  if (screen == SCREEN_PAUSED) return LIST_MENU_PAUSE;
  if (screen == SCREEN_HANGAR && !overlays.directives_open && !overlays.raid_briefing_open &&
      !overlays.gauntlet_board_open)
    return overlays.mech_bay_open ? LIST_MENU_LOADOUT : (submenu_open ? LIST_MENU_SPECIAL_OPERATIONS : LIST_MENU_HANGAR);
  return LIST_MENU_NONE;
}

// Kept whole: the list menus' input, one branch per list kind in the order they take precedence.
u32 menu_list_input(const MenuReads& run, const QnPadInput* pad, f32 dt, const MenuWrites& out) {
  KsControls* c = &out.controls;
  const QnInputState* in = &run.input;
  const u32 kind = menu_type(run.screen, run.overlays, out.lists.submenu_open);
  // A change of list restarts at the first row, so a selection from a longer list is not carried
  // into a shorter one.
  if (kind != out.lists.list_menu_kind) {
    out.lists.menu_selection = 0;
    out.lists.list_menu_kind = kind;
    out.lists.selection_age = 0.0f;
    out.lists.list_stick_latch = 0;
  }
  // Leaving the submenu by any route closes it, so it does not reappear on the next visit to the
  // hangar.
  if (kind != LIST_MENU_SPECIAL_OPERATIONS) out.lists.submenu_open = 0;
  if (kind == LIST_MENU_NONE) return 0;
  out.lists.selection_age += dt;
  const bool click = kpress(in, QN_KEY_MOUSE_LEFT);
  const bool motion = in->pointer_dx != 0.0f || in->pointer_dy != 0.0f;
  if (click || motion) out.lists.pointer_active = 1;
  // Tested after the pointer, so keys or a gamepad win when both are used in one frame.
  if (c->confirm_pressed || c->pause_request || c->hangar_request || kpress(in, QN_KEY_UP) || kpress(in, QN_KEY_DOWN) ||
      in->last_device == QN_DEVICE_GAMEPAD)
    out.lists.pointer_active = 0;
  const RefSpace r = ref_space(run);
  if (r.s <= 0.0f) return 0;
  const MenuLayout layout = menu_button_rect(kind, run.profile, run.mode, r.w, r.h);
  const u32 n = layout.count;
  // Confirm is taken over as row activation and cleared; it is raised again below if the chosen
  // row or back calls for it.
  bool activate = c->confirm_pressed != 0;
  c->confirm_pressed = 0;
  f32 lx = 0.0f, ly = 0.0f;
  input_stick_deadzone(pad->left_x, 0.0f, 0.13f, &lx, &ly);
  // Takes the stick's sideways part out of the movement so that navigating a list does not also
  // move something.
  c->move_x -= lx;
  i32 step = (i32)(kpress(in, QN_KEY_DOWN) || ppress(pad, QN_PAD_DPAD_DOWN)) -
             (i32)(kpress(in, QN_KEY_UP) || ppress(pad, QN_PAD_DPAD_UP));
  const f32 sy = fabsf(pad->left_y);
  if (sy < 0.35f) out.lists.list_stick_latch = 0;
  if (!out.lists.list_stick_latch && sy > 0.62f) {
    out.lists.list_stick_latch = 1;
    // A stick push replaces the key step; positive left_y is up and moves to the row before.
    step = pad->left_y > 0.0f ? -1 : 1;
  }
  const u32 before = out.lists.menu_selection;
  // Adding n before the remainder keeps it from going negative: from row 0 of 5 a step of -1 gives
  // 4, and from row 4 a step of 1 gives 0.
  if (step != 0 && n > 0) out.lists.menu_selection = (u32)(((i32)out.lists.menu_selection + (i32)n + step) % (i32)n);
  // Hover needs actual motion, so a resting pointer does not pull the selection back after a key
  // moved it.
  if (click || (step == 0 && motion)) {
    for (u32 i = 0; i < n; i++) {
      // The last 4 units of each row are a dead strip between buttons.
      if (!over(r, layout.x, layout.y + (f32)i * layout.h, layout.w, layout.h - 4.0f)) continue;
      out.lists.menu_selection = i;
      if (click) activate = true;
    }
  }
  if (out.lists.menu_selection != before) {
    out.lists.selection_age = 0.0f;
    cue_play(&out.sound, KS_CUE_UI_CLICK, 0.38f, 0.0f, 1.0f, 0.0f);
  }
  const u32 sel = out.lists.menu_selection;
  const bool pending = campaign_pending(run.profile);
  // Row 3 is Survival when no stage is pending. A sideways step or a click on its side button is
  // reported by returning 1, the one case where this function does so.
  if (kind == LIST_MENU_SPECIAL_OPERATIONS && !pending && sel == 3 &&
      (c->cycle_step != 0 || (click && over(r, r.w - 433.0f, r.cy + 152.0f, 356.0f, 42.0f)))) {
    c->cycle_step = 0;
    cue_play(&out.sound, KS_CUE_UI_CLICK, 0.38f, 0.0f, 1.0f, 0.0f);
    return 1;
  }
  // Sideways input works as activation on these rows. Row 2 is left out because there the step
  // itself is the message and must stay in cycle_step.
  if (kind == LIST_MENU_LOADOUT && run.mode == RUN_CAMPAIGN && !pending && c->cycle_step != 0 &&
      (sel == 1 || sel == 3 || sel == 4 || sel == 5)) {
    c->cycle_step = 0;
    activate = true;
  }
  const bool back = kpress(in, QN_KEY_ESCAPE) || ppress(pad, QN_PAD_B) || ppress(pad, QN_PAD_BACK);
  // Back is handled before activation, so a row does not fire in the same frame. In the pause menu
  // it acts as the first row, and in the loadout it also clears the pause and dash requests.
  if (back) {
    if (kind == LIST_MENU_HANGAR) {
      open_quit_dialog(out);
    } else if (kind == LIST_MENU_SPECIAL_OPERATIONS) {
      out.lists.submenu_open = 0;
    } else if (kind == LIST_MENU_PAUSE) {
      c->confirm_pressed = 1;
    } else {
      c->hangar_request = 1;
      c->pause_request = 0;
      c->dash_pressed = 0;
    }
    cue_play(&out.sound, KS_CUE_UI_CLICK, 0.38f, 0.0f, 1.0f, 0.0f);
    return 0;
  }
  if (!activate || n == 0) return 0;
  cue_play(&out.sound, KS_CUE_UI_CONFIRM, 0.5f, 0.0f, 1.0f, 0.0f);
  const u32 last = n - 1;
  switch (kind) {
    case LIST_MENU_HANGAR:
      if (sel == 0) {
        c->confirm_pressed = 1;
      } else if (sel == 1) {
        out.lists.submenu_open = 1;
      } else if (sel == 2) {
        c->hangar_request = 1;
      } else if (sel == 3) {
        settings_open(&out.settings);
      } else if (sel == 4 && n == 6) {
        c->regent_replay_request = 1;
      } else if (sel == last) {
        open_quit_dialog(out);
      }
      break;
    case LIST_MENU_SPECIAL_OPERATIONS:
      out.lists.submenu_open = 0;
      if (sel == last) break;
      // Tested before the fixed rows because the duel is always second from last. With 5 rows it
      // is row 3, with 6 Survival takes row 3 and the duel 4, and with 7 directives take row 4 and
      // the duel 5. The Survival request is clock bits with the lowest bit set, so it cannot be
      // zero.
      if (sel == n - 2)
        c->duel_request = 1;
      else if (sel == 0)
        c->gauntlet_request = 1;
      else if (sel == 1)
        c->raid_request = 1;
      else if (sel == 2)
        c->secondary_pressed = 1;
      else if (sel == 3)
        c->survival_request = (u32)os_now_ns() | 1u;
      else if (sel == 4)
        c->directives_request = 1;
      break;
    case LIST_MENU_LOADOUT:
      if (sel == 0) {
        c->confirm_pressed = 1;
      } else if (sel == last) {
        c->hangar_request = 1;
      } else if (run.mode == RUN_CAMPAIGN && !pending && sel <= 5) {
        if (sel == 1) c->frame_request = 1;
        if (sel == 2) c->cycle_step = 1;
        if (sel == 3) c->drones_pressed = 1;
        if (sel == 4) c->swap_gun_pressed = 1;
        if (sel == 5) c->draw_sword_pressed = 1;
      } else {
        c->secondary_pressed = 1;
      }
      break;
    case LIST_MENU_PAUSE:
      if (sel == 1) {
        settings_open(&out.settings);
      } else {
        c->confirm_pressed = sel == 0;
        c->secondary_pressed = sel == 2;
      }
      break;
  }
  return 0;
}

const QnPadInput* menu_active_pad(const QnInputState& input) {
  // An out-of-range pad index falls back to the first pad, so the result is not null. It points
  // into the input and is valid as long as that is.
  return &input.pads[input.last_pad < QN_INPUT_MAX_PADS ? input.last_pad : 0];
}
