// The HUD tests' frame: one UI frame drawn without a GPU, read back as its render commands
// (tag ids, rectangles, images, colours and texts), and lookups over them.
#pragma once

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <memory>

#include "dunmorvale/saves/controls_record.h"
#include "dunmorvale/game/hud_reads.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/hud/hud.h"
#include "dunmorvale/sound/sound_director.h"
#include "engine/ui/ui.h"
#include "dunmorvale/hud/menu_input.h"

namespace {

struct Cmd {
  i32 type;
  u32 id;
  i16 z;
  f32 x, y, w, h;
  TrellisColor colour;
  std::string text;
  u64 image = 0;  // an image's texture handle
};

u32 g_width = 1280, g_height = 720;
void metrics(UIWindowMetrics* m) {
  m->width = g_width;
  m->height = g_height;
  m->scale = 1;
}

UISystem* test_ui() {
  static UISystem* ui = [] {
    UIInitDesc d;
    memset(&d, 0, sizeof d);
    d.max_layout_elements = 8192;
    d.font_cache_dir = "";
    return ui_create(&d, nullptr);
  }();
  return ui;
}

// One UI frame of width x height with the given drawing; the commands it produced. The labels
// use the family of that slot of the UI, or the UI's default font.
template <typename F>
std::vector<Cmd> frame(F draw, u32 width = 1280, u32 height = 720, UISystem* ui = test_ui(), i32 family_slot = -1) {
  g_width = width;
  g_height = height;
  ui_set_window_metrics_callback(metrics);
  ui_begin_frame(ui, nullptr, 1.0f / 60.0f);
  HudContext c = hud_context_make(ui->layout_width, ui->layout_height, 0, family_slot);
  draw(&c);
  ui_end_frame(ui);
  ui_set_window_metrics_callback(nullptr);
  std::vector<Cmd> out;
  const TrellisRenderCommand* cmds = (const TrellisRenderCommand*)ui->render_commands.records;
  for (i32 i = 0; i < ui->render_commands.length; i++) {
    const TrellisRenderCommand& r = cmds[i];
    Cmd c{r.type, r.id, r.z_index, r.box.x, r.box.y, r.box.width, r.box.height, {}, {}, 0};
    if (r.type == TRELLIS_RENDER_TEXT) {
      c.colour = r.data.text.color;
      c.text.assign(r.data.text.slice.chars, (size_t)r.data.text.slice.length);
    } else if (r.type == TRELLIS_RENDER_RECTANGLE) {
      c.colour = r.data.rectangle.color;
    } else if (r.type == TRELLIS_RENDER_IMAGE) {
      c.image = (u64)(uintptr_t)r.data.image.data;
    }
    out.push_back(c);
  }
  return out;
}

inline u32 tag_id(const char* tag, u32 counter) {
  return trellis_hash_id(TrellisString{1, (i32)strlen(tag), tag}, counter, 0x9e3779b9u).id;
}

inline const Cmd* text(const std::vector<Cmd>& cmds, const std::string& t) {
  for (auto& c : cmds)
    if (c.type == TRELLIS_RENDER_TEXT && c.text == t) return &c;
  return nullptr;
}
// The topmost rectangle of that place and size.
inline const Cmd* rect_at(const std::vector<Cmd>& cmds, f32 x, f32 y, f32 w, f32 h) {
  const Cmd* found = nullptr;
  for (auto& c : cmds)
    if (c.type == TRELLIS_RENDER_RECTANGLE && fabsf(c.x - x) < 0.01f && fabsf(c.y - y) < 0.01f && fabsf(c.w - w) < 0.01f &&
        fabsf(c.h - h) < 0.01f && (!found || c.z > found->z))
      found = &c;
  return found;
}
inline bool same_colour(TrellisColor a, TrellisColor b) { return a.r == b.r && a.g == b.g && a.b == b.b && fabsf(a.a - b.a) < 0.01f; }

struct FreeGame {
  void operator()(KsGame* g) const { free(g); }
};

// A zeroed game on the hangar with default controls, drawn through the HUD dispatch.
struct MenuScene {
  std::unique_ptr<KsGame, FreeGame> g{(KsGame*)calloc(1, sizeof(KsGame))};
  HudView v;
  MenuScene() {
    controls_default_record(&g->controls);
    mix_record_defaults(&g->director.mix);
    for (u32 i = 0; i < 5; i++) g->pending_video[i] = g->controls.settings[13 + i];
    g->run.screen = SCREEN_HANGAR;
    g->viewport_width = 1280;
    g->viewport_height = 720;
  }
  std::vector<Cmd> draw() {
    memset(&v, 0, sizeof v);
    v.screen = g->run.screen;
    v.mode = g->run.mode;
    v.pad = g->input.last_device == QN_DEVICE_GAMEPAD;
    v.settings_open = g->settings.open || g->settings.quit_open;
    v.directives_open = g->run.overlays.directives_open;
    v.research_board_open = g->run.overlays.gauntlet_board_open;
    v.homecoming = g->run.modes.homecoming_result;
    v.stage = g->run.boss_kind;
    v.captions_on = g->controls.settings[SETTING_SOUND_CAPTIONS] != 0;
    v.minimal = g->controls.settings[12] != 0;
    return frame([&](HudContext* c) { game_hud_draw(g.get(), c, &v); });
  }
  void highlight(u32 kind, u32 row) {
    g->hud.lists.list_menu_kind = kind;
    g->hud.lists.menu_selection = row;
  }
};

}  // namespace
