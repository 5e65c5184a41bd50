// Every screen of the HUD, the menus and the settings laid out with the cooked UI family (no GPU:
// layout and measurement are CPU work): no two text runs of one screen overlap and no run leaves
// the box it starts in. The screens are every value the HUD's dispatch reads (each run screen in
// each run mode, with each overlay and each settings tab), so a new screen is laid out here as soon
// as the dispatch draws it.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "engine/assets/asset.h"
#include "engine/assets/asset_blobs.h"
#include "engine/font/font_blob.h"
#include "engine/ui/ui_fonts.h"
#include "game_views.h"
#include "support/test_files.h"
#include "hud_fixture.h"
#include "dunmorvale/game/run_rules.h"
#include "dunmorvale/hud/menu_list.h"
#include "dunmorvale/hud/settings.h"
#include "dunmorvale/modes/run_rules.h"

namespace {

// How far a cooked family has arrived: listed, its fonts' indices still loading; the indices
// there, their first glyph pages still loading; drawable.
enum FamilyArrival : u32 { kIndicesLoading, kPagesLoading, kDrawable };

// A UI whose family slot holds the cooked family's regular and bold fonts, read from the build's
// cooked tree as the asset system would hand them over.
struct CookedFamily {
  UISystem* ui = nullptr;
  i32 slot = -1;
  u64 handle = 0;
  std::string error;
  std::vector<std::vector<u8>> blobs;

  explicit CookedFamily(FamilyArrival arrival = kDrawable) {
    AssetSystemCreateDesc ad = {};
    ad.reserve_size = QN_MB(16);
    ad.lane_reserve_size = QN_MB(16);
    ad.commit_size = QN_KB(256);
    AssetSystem* assets = asset_system_create(&ad);
    UIInitDesc d;
    memset(&d, 0, sizeof d);
    d.max_layout_elements = 8192;
    d.font_cache_dir = "";
    ui = ui_create(&d, assets);
    handle = ui_load_family(ui, "ashwick/fonts/rajdhani/rajdhani.qnt");
    UIFontFamily* f = ui_family_get(ui, handle);
    if (!f) {
      error = "no family slot";
      return;
    }
    slot = (i32)(f - ui->fonts.families.dense);
    static const u32 kWeights[2] = {400, 700};
    Arena* scratch = ARENA_CREATE(QN_MB(1), QN_KB(64));
    Allocator a;
    arena_allocator(&a, scratch);
    for (u32 i = 0; i < 2; i++) {
      const std::string name = "cooked/ashwick/fonts/rajdhani/rajdhani_" + std::to_string(kWeights[i]) + ".qna";
      blobs.push_back(read_whole_file<std::vector<u8>>(std::string(QN_TEST_COOKED_DIR "/") + name.substr(7)));
      if (blobs.back().size() < sizeof(UIFontBlobAsset)) {
        error = "cannot read the cooked font " + name;
        return;
      }
      asset_system_lock(assets);
      AssetLoadKey key = asset_make_load_key(assets, name.c_str(), "UIFontBlobAsset", 0, 0, 0, 0, &a);
      u32 created = 0, queued = 0;
      const u64 h = asset_add_entry(assets, &key, nullptr, nullptr, 0, &created, &queued);
      AssetEntry* e = asset_get_entry(assets, h);
      if (arrival != kIndicesLoading) {
        e->state = ASSET_STATE_READY;
        e->data = e->bytes = blobs.back().data();
        e->size = (u32)blobs.back().size();
      }
      asset_system_unlock(assets);
      f->styles[i] = {};
      f->styles[i].weight = (u16)kWeights[i];
      f->styles[i].font_asset = h;
    }
    f->style_count = 2;
    arena_destroy(scratch);
    if (arrival == kDrawable) first_pages_arrive();
  }

  // Each style's font gets its first glyph page, as its load hands it over: a font draws (and
  // so measures) only then. The layout needs no pixels.
  void first_pages_arrive() {
    static const UIFontPageBlobAsset kNoPixels = {};
    for (u32 weight : {400u, 700u}) {
      UIFontStyle* style = ui_family_style(ui, handle, weight);
      UIFontSlot* font = style ? handle_array_get(&ui->fonts.slots, style->font) : nullptr;
      if (!font || !font->index) {
        error = "the cooked style " + std::to_string(weight) + " has no font";
        return;
      }
      if (!font->pages_ready) ui_font_pages_init(ui, font);
      font->page_requests[0] = {ui, font, 0};
      const AssetReadyEvent ready = {0, (void*)&kNoPixels, sizeof kNoPixels, &font->page_requests[0]};
      ui_font_page_ready(&ready);
    }
  }
};

CookedFamily& family() {
  static CookedFamily* f = new CookedFamily;
  return *f;
}

struct Run {
  f32 x, y, w, h;
  std::string text;
};
struct Box {
  f32 x, y, w, h;
  i16 z;
};

// A fault of one screen, in words.
std::string overlap_text(const Run& a, const Run& b) {
  std::ostringstream o;
  o << "\"" << a.text << "\" (" << a.x << ", " << a.y << ", " << a.w << " x " << a.h << ") overlaps \"" << b.text
    << "\" (" << b.x << ", " << b.y << ", " << b.w << " x " << b.h << ")";
  return o.str();
}

// The runs of one frame that overlap another, or pass the right edge of the smallest box drawn
// under them that holds their start. Boxes the size of the window are backdrops, not boxes; an
// opaque one hides every run drawn before it.
std::vector<std::string> layout_faults(const std::vector<Cmd>& cmds, f32 width, f32 height) {
  std::vector<Run> runs;
  std::vector<Box> boxes;
  std::vector<std::string> faults;
  for (const Cmd& c : cmds) {
    if (c.type == TRELLIS_RENDER_RECTANGLE && c.w >= width - 1 && c.h >= height - 1 && c.colour.a >= 254.5f) {
      runs.clear();
      boxes.clear();
      faults.clear();
    }
    if (c.type == TRELLIS_RENDER_TEXT && c.w > 0 && !c.text.empty() && c.text.find_first_not_of(' ') != std::string::npos) {
      // The run's ink band: the line box less its leading, so rows set close under each other
      // do not count as touching.
      const f32 lead = c.h * 0.18f;
      runs.push_back({c.x, c.y + lead, c.w, c.h - 2 * lead, c.text});
      const f32 mx = c.x + 0.5f, my = c.y + c.h * 0.5f;
      const Box* holder = nullptr;
      for (const Box& b : boxes)
        if (b.z < c.z && mx >= b.x && mx <= b.x + b.w && my >= b.y && my <= b.y + b.h && (!holder || b.w * b.h < holder->w * holder->h))
          holder = &b;
      if (holder && c.x + c.w > holder->x + holder->w + 0.5f) {
        std::ostringstream o;
        o << "\"" << c.text << "\" ends at " << c.x + c.w << ", past its box (" << holder->x << ", " << holder->y << ", "
          << holder->w << " x " << holder->h << ")";
        faults.push_back(o.str());
      }
    } else if (c.type == TRELLIS_RENDER_RECTANGLE && c.w > 4 && c.h > 4 && c.colour.a > 100 &&
               !(c.w >= width - 1 && c.h >= height * 0.5f)) {
      boxes.push_back({c.x, c.y, c.w, c.h, c.z});
    }
  }
  for (size_t i = 0; i < runs.size(); i++)
    for (size_t j = i + 1; j < runs.size(); j++) {
      const Run &a = runs[i], &b = runs[j];
      const f32 ox = fminf(a.x + a.w, b.x + b.w) - fmaxf(a.x, b.x);
      const f32 oy = fminf(a.y + a.h, b.y + b.h) - fmaxf(a.y, b.y);
      if (ox > 0.5f && oy > 0.5f) faults.push_back(overlap_text(a, b));
    }
  return faults;
}

// One state of the dispatch's inputs.
struct Screen {
  u32 screen, mode;
  const char* overlay;
  u32 tab;
};

void apply(KsGame* g, const Screen& s) {
  g->run.screen = s.screen;
  g->run.mode = s.mode;
  const std::string o = s.overlay;
  g->settings.open = o == "settings";
  g->settings.tab = s.tab;
  g->settings.quit_open = o == "quit";
  g->run.overlays.directives_open = o == "directives";
  g->run.overlays.raid_briefing_open = o == "raid briefing";
  g->run.overlays.gauntlet_board_open = o == "research board";
  g->run.modes.homecoming_result = o == "homecoming";
  g->run.overlays.mech_bay_open = o == "mech bay";
  g->hud.lists.submenu_open = o == "special operations";
  // The apply veil over the display tab: fully dark just after the apply, then half lifted.
  const bool veil = o == "applying" || o == "veil lifting";
  if (veil) {
    g->settings.open = 1;
    g->settings.tab = SETTINGS_TAB_DISPLAY;
  }
  g->settings.apply_progress = o == "applying" ? 1.6f : veil ? 0.5f : 0.0f;
}

std::vector<Screen> every_screen() {
  static const char* const kOverlays[] = {"",          "quit",           "directives", "raid briefing",
                                          "research board", "homecoming", "mech bay",  "special operations", "style lit",
                                          "applying", "veil lifting"};
  std::vector<Screen> out;
  for (u32 screen = SCREEN_LIVE; screen <= SCREEN_BOSS_FALLING; screen++)
    for (u32 mode = RUN_CAMPAIGN; mode <= RUN_SURVIVAL; mode++) {
      for (const char* o : kOverlays) out.push_back({screen, mode, o, 0});
      for (u32 tab = 0; tab < SETTINGS_TAB_COUNT; tab++) out.push_back({screen, mode, "settings", tab});
    }
  return out;
}

TEST(HudLayout, NoTextRunOfAnyScreenOverlapsAnotherOrLeavesItsBox) {
  CookedFamily& f = family();
  ASSERT_TRUE(f.error.empty()) << f.error;
  MenuScene scene;
  KsGame* g = scene.g.get();
  // A fresh run: a full hull of 1,000 and a full boost of 100 for the mission HUD's hull points
  // and the mech bay's dash cost.
  run_reset(&g->run, 1);
  std::set<std::string> seen;  // a fault is told once, at the first screen that shows it
  std::set<std::string> laid_out;
  u32 faults = 0, drawn = 0;
  for (const Screen& s : every_screen()) {
    apply(g, s);
    std::vector<Cmd> cmds = frame(
        [&](HudContext* c) {
          HudView v;
          hud_view_gather(hud_gather_reads(g), &v);
          if (!strcmp(s.overlay, "style lit")) {
            v.style_level = 4;
            v.style_end_tick = v.tick + 200;
            v.style_actions = 5;
          }
          game_hud_draw(g, c, &v);
        },
        1280, 720, f.ui, f.slot);
    bool any_text = false;
    for (const Cmd& c : cmds) {
      any_text |= c.type == TRELLIS_RENDER_TEXT;
      if (c.type == TRELLIS_RENDER_TEXT) laid_out.insert(c.text);
    }
    drawn += any_text;
    for (const std::string& fault : layout_faults(cmds, 1280, 720)) {
      if (!seen.insert(fault).second) continue;
      faults++;
      ADD_FAILURE() << "screen " << s.screen << ", mode " << s.mode << (s.overlay[0] ? ", " : "") << s.overlay
                    << (!strcmp(s.overlay, "settings") ? " tab " + std::to_string(s.tab) : std::string()) << ": " << fault;
    }
  }
  EXPECT_GT(drawn, 100u);  // the family measured and the screens drew their labels
  // The labels whose room is tightest were laid out in the states that show them.
  for (const char* label : {"1000", "HP", "DASH COST    /    22 OF 100", "APPLYING...", "1000  HP"})
    EXPECT_TRUE(laid_out.count(label)) << label;
  printf("%u layout faults\n", faults);
}

// One frame of the game's HUD, with the HUD frame's own choice of family: its text commands and
// the font each one is set in.
struct SetText {
  std::string text;
  f32 width;
  UIFontChoice choice;
};
std::vector<SetText> hud_frame_texts(KsGame* g, UISystem* ui, u64 family) {
  g->ui = ui;
  g->ui_font_family = family;
  g_width = 1280;
  g_height = 720;
  ui_set_window_metrics_callback(metrics);
  ui_begin_frame(ui, nullptr, 1.0f / 60.0f);
  game_hud_frame(g);
  ui_end_frame(ui);
  ui_set_window_metrics_callback(nullptr);
  std::vector<SetText> out;
  const TrellisRenderCommand* cmds = (const TrellisRenderCommand*)ui->render_commands.records;
  for (i32 i = 0; i < ui->render_commands.length; i++)
    if (cmds[i].type == TRELLIS_RENDER_TEXT)
      out.push_back({std::string(cmds[i].data.text.slice.chars, (size_t)cmds[i].data.text.slice.length),
                     cmds[i].box.width, ui_font_choose(ui, cmds[i].data.text.font_id, nullptr)});
  return out;
}

const SetText* set_text(const std::vector<SetText>& texts, const char* t) {
  for (const SetText& s : texts)
    if (s.text == t) return &s;
  return nullptr;
}

// A fresh start draws its first hangar frame while the UI family is still arriving. Every text of
// that frame is set in a font that can draw, the default font, so the menu shows from the first
// frame; once the family's first pages arrive the texts are measured again and take the family.
TEST(HudLayout, FirstHangarFrameSetsItsMenuInAFontThatDraws) {
  CookedFamily& drawable = family();
  ASSERT_TRUE(drawable.error.empty()) << drawable.error;
  MenuScene reference;
  const std::vector<SetText> family_texts = hud_frame_texts(reference.g.get(), drawable.ui, drawable.handle);
  const SetText* family_campaign = set_text(family_texts, "CAMPAIGN");
  ASSERT_TRUE(family_campaign);
  const f32 family_width = family_campaign->width;
  for (FamilyArrival arrival : {kIndicesLoading, kPagesLoading}) {
    SCOPED_TRACE(arrival);
    CookedFamily f(arrival);
    ASSERT_TRUE(f.error.empty()) << f.error;
    MenuScene scene;
    const std::vector<SetText> first = hud_frame_texts(scene.g.get(), f.ui, f.handle);
    for (const char* label : {"CAMPAIGN", "SETTINGS", "QUIT"}) EXPECT_TRUE(set_text(first, label)) << label;
    for (const SetText& t : first) {
      ASSERT_TRUE(t.choice.slot) << t.text;
      EXPECT_TRUE(ui_font_drawable(t.choice.slot)) << t.text;
      EXPECT_EQ(t.choice.slot - f.ui->fonts.slots.dense, 0) << t.text;
      EXPECT_GT(t.width, 0.0f) << t.text;
    }
    if (arrival != kPagesLoading) continue;
    f.first_pages_arrive();
    ASSERT_TRUE(f.error.empty()) << f.error;
    const std::vector<SetText> next = hud_frame_texts(scene.g.get(), f.ui, f.handle);
    const SetText* campaign = set_text(next, "CAMPAIGN");
    ASSERT_TRUE(campaign);
    EXPECT_NE(campaign->choice.slot - f.ui->fonts.slots.dense, 0);
    EXPECT_FLOAT_EQ(campaign->width, family_width);
  }
}

// The measurement the test stands on: the cooked bold face gives labels their width, and two
// labels set apart by less than their width are found.
TEST(HudLayout, OverlappingLabelsAreFoundWithTheCookedFamily) {
  CookedFamily& f = family();
  ASSERT_TRUE(f.error.empty()) << f.error;
  std::vector<Cmd> cmds = frame(
      [&](HudContext* c) {
        hud_rect(c, 100, 100, 60, 30, kHudDeepPanel);
        hud_label(c, 104, 104, 16, kHudText, "WIDE LABEL TEXT");
        hud_label(c, 400, 100, 16, kHudText, "AB");
        hud_label(c, 410, 100, 16, kHudText, "CD");
        hud_label(c, 500, 100, 16, kHudText, "AB");
        hud_label(c, 560, 100, 16, kHudText, "CD");
      },
      1280, 720, f.ui, f.slot);
  const std::vector<std::string> faults = layout_faults(cmds, 1280, 720);
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_NE(faults[0].find("\"WIDE LABEL TEXT\" ends at"), std::string::npos) << faults[0];
  EXPECT_NE(faults[1].find("\"AB\" (400"), std::string::npos) << faults[1];
}


// The hangar title's name against its slanted marks, in the font each text is set in: the marks
// are rotated boxes, taken here by their bounds; a text by its ink band (the line box less its
// leading, as above) over its measured width.
struct TitleSet {
  f32 second_line_width = 0;  // "RVALE", pixels
  u32 font0_texts = 0, family_texts = 0;
  std::vector<std::string> overlaps;
};
TitleSet title_set(UISystem* ui, i32 family_slot, u32 width, u32 height) {
  TitleSet out;
  std::vector<Cmd> cmds = frame(
      [&](HudContext* c) { hangar_title(c, 0.071f * c->ref_width, 0.5f * c->ref_height, 0.0f); }, width, height, ui,
      family_slot);
  const TrellisRenderCommand* rc = (const TrellisRenderCommand*)ui->render_commands.records;
  for (i32 i = 0; i < ui->render_commands.length; i++)
    if (rc[i].type == TRELLIS_RENDER_TEXT) {
      const u32 slot = (u32)(ui_font_choose(ui, rc[i].data.text.font_id, nullptr).slot - ui->fonts.slots.dense);
      (slot == 0 ? out.font0_texts : out.family_texts)++;
    }
  std::vector<Run> marks, texts;
  for (const Cmd& c : cmds) {
    if (c.type == TRELLIS_RENDER_TEXT) {
      const f32 lead = c.h * 0.18f;
      texts.push_back({c.x, c.y + lead, c.w, c.h - 2 * lead, c.text});
      if (c.text == "RVALE") out.second_line_width = c.w;
    } else if (c.type == TRELLIS_RENDER_RECTANGLE && c.h > 0 &&
               (fabsf(c.w / c.h - 7.9f) < 0.01f || fabsf(c.w / c.h - 25.0f / 7.0f) < 0.01f)) {
      // the short marks (25 x 7) turn by -71 degrees, the long ones (79 x 10) by -70
      const f32 a = (c.w / c.h > 5.0f ? -70.0f : -71.0f) * 3.14159265f / 180.0f;
      const f32 hx = fabsf(0.5f * c.w * cosf(a)) + fabsf(0.5f * c.h * sinf(a));
      const f32 hy = fabsf(0.5f * c.w * sinf(a)) + fabsf(0.5f * c.h * cosf(a));
      const f32 cx = c.x + 0.5f * c.w, cy = c.y + 0.5f * c.h;
      marks.push_back({cx - hx, cy - hy, 2 * hx, 2 * hy, c.w / c.h > 5.0f ? "long mark" : "short mark"});
    }
  }
  EXPECT_EQ(marks.size(), 6u);
  for (const Run& t : texts)
    for (const Run& m : marks)
      if (fminf(t.x + t.w, m.x + m.w) - fmaxf(t.x, m.x) > 0 && fminf(t.y + t.h, m.y + m.h) - fmaxf(t.y, m.y) > 0)
        out.overlaps.push_back(overlap_text(t, m));
  return out;
}

// The title's long marks follow the name's second line by its measured width, so the name never
// runs into them: set in the game's family, in font 0 (asked for, or because the family's pages
// are still loading), at window sizes from the smallest recording size to 4K and wide and square
// shapes.
TEST(HudLayout, TheTitleAndItsMarksDoNotOverlapInEitherFont) {
  CookedFamily& drawable = family();
  ASSERT_TRUE(drawable.error.empty()) << drawable.error;
  CookedFamily loading(kPagesLoading);
  ASSERT_TRUE(loading.error.empty()) << loading.error;
  struct Case {
    const char* what;
    UISystem* ui;
    i32 slot;
    bool in_family;
  };
  const Case cases[] = {{"the family", drawable.ui, drawable.slot, true},
                        {"font 0", drawable.ui, -1, false},
                        {"the family's pages loading", loading.ui, loading.slot, false}};
  const u32 sizes[][2] = {{320, 180}, {1280, 720}, {1920, 1080}, {3840, 2160}, {2560, 1080}, {1024, 768}, {720, 1280}};
  for (const auto& size : sizes) {
    f32 widths[3] = {};
    for (u32 k = 0; k < 3; k++) {
      const Case& c = cases[k];
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(size[0]) + " x " + std::to_string(size[1]));
      const TitleSet t = title_set(c.ui, c.slot, size[0], size[1]);
      EXPECT_EQ(t.font0_texts, c.in_family ? 0u : 3u);
      EXPECT_EQ(t.family_texts, c.in_family ? 3u : 0u);
      EXPECT_GT(t.second_line_width, 0.0f);
      for (const std::string& o : t.overlaps) ADD_FAILURE() << o;
      widths[k] = t.second_line_width;
    }
    // Font 0 sets the name wider than the family does: the marks had to move for it.
    EXPECT_GT(widths[1], widths[0] * 1.1f);
    EXPECT_FLOAT_EQ(widths[2], widths[1]);
  }
}
}  // namespace
