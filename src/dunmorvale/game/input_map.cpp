// Input mapping: the frame's keyboard, mouse and active pad turned into the run's control
// record, with the hangar's pointer targets and the hand-off to the menus.
#include <math.h>
#include <string.h>

#include "dunmorvale/game/harness.h"
#include "dunmorvale/game/hud_reads.h"
#include "dunmorvale/game/ks_game.h"
#include "shell/qn_engine.h"
#include "dunmorvale/hud/hud.h"
#include "dunmorvale/hud/menu_input.h"
#include "dunmorvale/hud/settings.h"

namespace {

bool key_down(const KsGame* g, u32 k) { return k < QN_KEY_COUNT && g->input.keys[k].down; }
bool key_pressed(const KsGame* g, u32 k) { return k < QN_KEY_COUNT && g->input.keys[k].pressed; }
bool pad_down(const QnPadInput* p, u32 b) { return b < QN_PAD_BUTTON_COUNT && p->buttons[b].down; }
bool pad_pressed(const QnPadInput* p, u32 b) { return b < QN_PAD_BUTTON_COUNT && p->buttons[b].pressed; }

bool is_menu_screen(u32 screen) {
  return screen == SCREEN_RANK_UP || screen == SCREEN_BOSS_DOWN || screen == SCREEN_DEFEAT || screen == SCREEN_RESULT ||
         screen == SCREEN_BOSS_FALLING;
}

// Reference rectangles of the hangar overlays; cx, cy are half the reference size.
void hangar_pointer(KsGame* g, KsControls* c) {
  KsRun* run = &g->run;
  f32 W = 1280.0f, H = 720.0f;
  f32 s = fminf((f32)g->viewport_width / 1280.0f, (f32)g->viewport_height / 720.0f);
  if (s > 0.0f) {
    W = (f32)g->viewport_width / s;
    H = (f32)g->viewport_height / s;
  }
  f32 cx = W * 0.5f, cy = H * 0.5f;
  auto in = [&](f32 x, f32 y, f32 w, f32 h) { return input_pointer_in_rect(g, x, y, w, h) != 0; };
  if (run->overlays.directives_open) {
    for (u32 i = 0; i < 3; i++)
      if (in(cx - 522.0f + 356.0f * (f32)i, cy - 207.0f, 332.0f, 376.0f)) c->option_pick = i + 1;
    for (u32 i = 0; i < 7; i++)
      if (in(cx + 291.0f + 33.0f * (f32)i, cy - 277.0f, 33.0f, 39.0f)) c->set_pick = i + 1;
    if (in(cx + 302.0f, cy + 188.0f, 220.0f, 44.0f)) c->next_uncleared_request = 1;
    if (in(cx + 100.0f, cy + 188.0f, 192.0f, 44.0f)) c->standard_request = 1;
    if (in(cx + 230.0f, cy + 247.0f, 292.0f, 54.0f)) c->secondary_pressed = 1;
    if (in(cx - 522.0f, cy + 247.0f, 170.0f, 54.0f)) c->dash_pressed = 1;
  } else if (run->overlays.raid_briefing_open) {
    if (in(0.071f * W, cy + 161.0f, 296.0f, 56.0f)) c->confirm_pressed = 1;
    if (in(0.071f * W + 310.0f, cy + 161.0f, 146.0f, 56.0f)) c->dash_pressed = 1;
  } else if (run->overlays.gauntlet_board_open) {
    if (in(cx + 230.0f, cy + 249.0f, 310.0f, 58.0f)) c->confirm_pressed = 1;
    if (in(cx - 540.0f, cy + 249.0f, 174.0f, 58.0f)) c->dash_pressed = 1;
    for (u32 i = 0; i < 3; i++)
      if (in(cx - 540.0f + 366.0f * (f32)i, cy + 55.0f, 348.0f, 164.0f)) c->option_pick = i + 1;
  }
}

void menu_path(KsGame* g, QnContext* ctx) {
  KsControls* c = &g->run.controls;
  menu_input_reset(&g->menu_input, c, g->run.screen, g->run.mode, g->run.rank, g->run.modes);
  u32 old_selection = g->hud.lists.menu_selection;
  bool pending = g->menu_input.consumed && (c->confirm_pressed || c->secondary_pressed);
  menu_screen_input(menu_reads(g), menu_active_pad(g->input), g->frame_dt, ctx->input.clear_all || g->pointer_capture.ended,
                    menu_writes(g));
  if (g->hud.lists.menu_selection != old_selection) cue_play(&g->sound, KS_CUE_UI_CLICK, 0.38f, 0.0f, 1.0f, 0.0f);
  u32 screen = g->run.screen;
  if (!pending && (c->confirm_pressed || c->secondary_pressed) && (screen == SCREEN_DEFEAT || screen == SCREEN_RESULT || g->run.mode == RUN_SURVIVAL))
    cue_play(&g->sound, KS_CUE_UI_CONFIRM, 0.5f, 0.0f, 1.0f, 0.0f);
}

}  // namespace

u32 input_pointer_in_rect(const KsGame* g, f32 x, f32 y, f32 w, f32 h) {
  return pointer_in_reference_rect(&g->input, g->viewport_width, g->viewport_height, x, y, w, h);
}

void controls_from_bits(KsControls* c, KsGame* g, u32 held, u32 pressed) {
  auto bit = [](u32 set, u32 i) { return (set >> i) & 1u; };
  c->move_x += (f32)bit(held, ACTION_RIGHT) - (f32)bit(held, ACTION_LEFT);
  c->move_y += (f32)bit(held, ACTION_FORWARD) - (f32)bit(held, ACTION_BACK);
  c->fire_held = bit(held, ACTION_FIRE);
  c->fire_pressed |= bit(pressed, ACTION_FIRE);
  c->lift_held = bit(held, ACTION_LIFT);
  c->lift_pressed |= bit(pressed, ACTION_LIFT);
  c->hover_held = bit(held, ACTION_HOVER);
  c->dash_held = bit(held, ACTION_DASH);
  c->dash_pressed |= bit(pressed, ACTION_DASH);
  c->vent_pressed |= bit(pressed, ACTION_VENT);
  c->slash_pressed |= bit(pressed, ACTION_SLASH);
  c->overdrive_pressed |= bit(pressed, ACTION_OVERDRIVE);
  c->kick_pressed |= bit(pressed, ACTION_KICK);
  c->salvo_pressed |= bit(pressed, ACTION_SALVO);
  c->drones_pressed |= bit(pressed, ACTION_DRONES);
  c->swap_gun_pressed |= bit(pressed, ACTION_SWAP_GUN);
  c->draw_sword_pressed |= bit(pressed, ACTION_DRAW_SWORD);
  if (g->controls.settings[SETTING_AIM_MODE] == 1) {
    if (bit(pressed, ACTION_AIM)) g->aim_latch ^= 1u;
    c->aim = g->aim_latch;
  } else {
    c->aim = bit(held, ACTION_AIM);
  }
}

// Only live play keeps the cursor captured.
static void pointer_capture_step(KsGame* g, const QnContext* ctx, bool live) {
  if (live) {
    input_pointer_capture_update(&g->pointer_capture, &g->input, 1, ctx->input.clear_all);
    return;
  }
  if (g->pointer_capture.captured || qn_cursor_is_captured()) {
    qn_set_cursor_captured(0);
    // A button held when the cursor is let go may never report its release to the window,
    // and a menu waits for every action to be released: the held mouse buttons count as
    // released now.
    const u32 mouse_keys[] = {QN_KEY_MOUSE_LEFT, QN_KEY_MOUSE_RIGHT, QN_KEY_MOUSE_MIDDLE, QN_KEY_MOUSE_4, QN_KEY_MOUSE_5};
    for (u32 k : mouse_keys)
      if (g->input.keys[k].down) g->input.keys[k].released = 1;
    g->pointer_capture.captured = 0;
    g->pointer_capture.began = 0;
    g->pointer_capture.ended = 1;
  } else {
    g->pointer_capture.began = 0;
    g->pointer_capture.ended = 0;
  }
}

// The aim latch and the confirm latches of the mouse button and pad A.
static void latches_step(KsGame* g, const QnPadInput* pad, u32 screen, bool live) {
  if (screen == SCREEN_DEFEAT || screen == SCREEN_RESULT || screen == SCREEN_HANGAR || g->controls.settings[SETTING_AIM_MODE] == 0)
    g->aim_latch = 0;
  if (!key_down(g, QN_KEY_MOUSE_LEFT)) g->confirm_latch &= ~1u;
  if (!live && key_pressed(g, QN_KEY_MOUSE_LEFT)) g->confirm_latch |= 1u;
  if (!pad_down(pad, QN_PAD_A)) g->confirm_latch &= ~2u;
  if (!live && pad_pressed(pad, QN_PAD_A)) g->confirm_latch |= 2u;
}

// Look from the captured mouse, the right stick and the arrow keys; movement from the left stick.
static void look_and_move_step(KsGame* g, const QnPadInput* pad, f32 dt, u32 screen, bool live) {
  KsControls* c = &g->run.controls;
  f32 mdx = 0.0f, mdy = 0.0f;
  input_captured_mouse_delta(&g->pointer_capture, &g->input, &mdx, &mdy);
  const i32* set = g->controls.settings;
  f32 mouse_scale = 0.0022f, stick_scale = 1.0f, dz_right = 0.14f, dz_left = 0.13f;
  if (live) {
    mouse_scale = (f32)set[SETTING_MOUSE_SENSITIVITY] * 0.00011f + 0.00055f;
    stick_scale = (f32)set[SETTING_STICK_SENSITIVITY] * 0.05f + 0.25f;
    dz_right = dz_left = (f32)set[SETTING_DEAD_ZONE] * 0.02f;
  }
  f32 rx = 0.0f, ry = 0.0f, lx = 0.0f, ly = 0.0f;
  input_stick_deadzone(pad->right_x, pad->right_y, dz_right, &rx, &ry);
  input_stick_deadzone(pad->left_x, pad->left_y, dz_left, &lx, &ly);

  f32 key_yaw = screen == SCREEN_HANGAR ? 0.0f : (f32)key_down(g, QN_KEY_RIGHT) - (f32)key_down(g, QN_KEY_LEFT);
  f32 key_pitch = (key_down(g, QN_KEY_UP) ? 1.8f : 0.0f) - (key_down(g, QN_KEY_DOWN) ? 1.8f : 0.0f);
  f32 invert = live && set[SETTING_INVERT_LOOK] == 1 ? -1.0f : 1.0f;
  c->look_yaw += (rx * stick_scale + key_yaw) * 2.6f * dt + mdx * mouse_scale;
  c->look_pitch += ((key_pitch + ry * stick_scale * 1.8f) * dt - mdy * mouse_scale) * invert;
  c->move_x = lx;
  c->move_y = ly;
}

// Live play: every bound action from its key and pad button (a held confirm latch masks its
// button). Off the field: movement keys, dash, drones and the secondary action.
static void actions_step(KsGame* g, const QnPadInput* pad, u32 screen, bool live) {
  KsRun* run = &g->run;
  KsControls* c = &run->controls;
  if (live) {
    u32 held = 0, pressed = 0;
    for (u32 i = 0; i < ACTION_COUNT; i++) {
      u32 k = g->controls.keys[i], p = g->controls.pads[i];
      if (!(k == QN_KEY_MOUSE_LEFT && (g->confirm_latch & 1u))) {
        if (key_down(g, k)) held |= 1u << i;
        if (key_pressed(g, k)) pressed |= 1u << i;
      }
      if (p < 17 && !(p == QN_PAD_A && (g->confirm_latch & 2u))) {
        if (pad_down(pad, p)) held |= 1u << i;
        if (pad_pressed(pad, p)) pressed |= 1u << i;
      }
    }
    controls_from_bits(c, g, held, pressed);
    return;
  }
  c->move_x += (f32)key_down(g, QN_KEY_D) - (f32)key_down(g, QN_KEY_A);
  c->move_y += (f32)key_down(g, QN_KEY_W) - (f32)key_down(g, QN_KEY_S);
  c->dash_pressed |= key_pressed(g, QN_KEY_LEFT_SHIFT) || pad_pressed(pad, QN_PAD_B);
  c->drones_pressed |= key_pressed(g, QN_KEY_T) || (screen != SCREEN_HANGAR && pad_pressed(pad, QN_PAD_DPAD_UP));
  if (!(screen == SCREEN_PAUSED && run->mode == RUN_CAMPAIGN))
    c->secondary_pressed |= key_pressed(g, QN_KEY_TAB) || pad_pressed(pad, QN_PAD_Y);
}

// The hangar's requests: boards, bay, frame, sword, Gauntlet, raid, the gun swap and the pointer.
static void hangar_requests_step(KsGame* g, const QnPadInput* pad) {
  KsRun* run = &g->run;
  KsControls* c = &run->controls;
  c->directives_request |= key_pressed(g, QN_KEY_K) || pad_pressed(pad, QN_PAD_RIGHT_TRIGGER);
  if (run->overlays.directives_open) {
    c->next_uncleared_request |= key_pressed(g, QN_KEY_N) || pad_pressed(pad, QN_PAD_X);
    c->standard_request |= key_pressed(g, QN_KEY_C) || pad_pressed(pad, QN_PAD_LEFT_SHOULDER);
  }
  c->hangar_request |= key_pressed(g, QN_KEY_I) || pad_pressed(pad, QN_PAD_RIGHT_STICK);
  c->frame_request |= key_pressed(g, QN_KEY_Z) || pad_pressed(pad, QN_PAD_LEFT_SHOULDER);
  c->draw_sword_pressed |= key_pressed(g, QN_KEY_V) || pad_pressed(pad, QN_PAD_LEFT_TRIGGER);
  c->gauntlet_request |= key_pressed(g, QN_KEY_H) || pad_pressed(pad, QN_PAD_X);
  c->raid_request |= key_pressed(g, QN_KEY_J) || pad_pressed(pad, QN_PAD_RIGHT_SHOULDER);
  if (run->mode == RUN_CAMPAIGN && !run->overlays.gauntlet_board_open) c->swap_gun_pressed |= key_pressed(g, QN_KEY_G);
  if (key_pressed(g, QN_KEY_MOUSE_LEFT)) hangar_pointer(g, c);
  if (run->overlays.mech_bay_open && key_down(g, QN_KEY_MOUSE_LEFT) && !key_pressed(g, QN_KEY_MOUSE_LEFT))
    c->look_yaw += g->input.pointer_dx * 0.006f;
}

void input_update(KsGame* g, QnContext* ctx) {
  KsRun* run = &g->run;
  KsControls* c = &run->controls;
  const QnInputState* in = &g->input;
  g->viewport_width = ctx->width;
  g->viewport_height = ctx->height;

  // Replay harness starts: the earned-boss run on a fresh Survival run; the Regent replay when
  // its flag started the duel (start-up) and the duel is live at its first tick.
  if (run->mode == RUN_SURVIVAL && run->tick == 0) earned_boss_replay(g);
  if (run->screen == SCREEN_LIVE && run->tick == 0 && qn_has_flag("--ks-regent-replay")) regent_replay(g);
  // The long play's keys go into the frame's input state before anything reads it.
  long_play_input(g);

  u32 pad_index = in->last_pad < QN_INPUT_MAX_PADS ? in->last_pad : 0;
  QnPadInput* pad = &g->input.pads[pad_index];
  const bool live = run->screen == SCREEN_LIVE;
  const u32 screen = run->screen;
  pointer_capture_step(g, ctx, live);
  latches_step(g, pad, screen, live);

  // Quality changes apply; the menu screens take the menu path; the settings overlay takes the
  // input while it is open.
  quality_apply(g->renderer, g->no_gpu, g->controls, g->fixed_144, &g->video_key, &g->display_key,
                &g->limiter_deadline);
  if (is_menu_screen(screen)) {
    menu_path(g, ctx);
    return;
  }
  if (settings_input(settings_input_reads(g), settings_writes(g), ctx, pad)) {
    memset(c, 0, sizeof *c);
    return;
  }

  const f32 dt = ctx->dt;
  look_and_move_step(g, pad, dt, screen, live);
  actions_step(g, pad, screen, live);
  c->pause_request |= key_pressed(g, QN_KEY_ESCAPE) || pad_pressed(pad, QN_PAD_START) || (live && ctx->input.clear_all);
  c->confirm_pressed |= key_pressed(g, QN_KEY_ENTER) || pad_pressed(pad, QN_PAD_A);
  if (screen == SCREEN_HANGAR) hangar_requests_step(g, pad);

  // Steps, options, list menus, and the stress harness's fire.
  c->cycle_step += (i32)(key_pressed(g, QN_KEY_RIGHT) || pad_pressed(pad, QN_PAD_DPAD_RIGHT)) -
                   (i32)(key_pressed(g, QN_KEY_LEFT) || pad_pressed(pad, QN_PAD_DPAD_LEFT));
  for (u32 d = 1; d <= 3; d++)
    if (key_pressed(g, QN_KEY_0 + d)) c->option_pick = d;
  if (menu_list_input(menu_reads(g), menu_active_pad(g->input), dt, menu_writes(g)))
    run->scoring.survival_manual = !run->scoring.survival_manual;
  if (run->stress) {
    f32 heat = run->heat;
    memset(c, 0, sizeof *c);
    c->fire_held = 1;
    c->vent_pressed = heat > 89.0f;
  }
  // The long play flies a live frame in place of the player.
  long_play_controls(g);
}
