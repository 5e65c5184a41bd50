// The UI system: one record that owns the interface's memory and its layout context, the per-frame
// sequence (ui_begin_frame, the game's declarations, ui_end_frame), the diagnostics of the layout
// engine, and the style bridge through which the game declares styled elements and texts.
#pragma once

#include "engine/ui/layout/trellis.h"
#include "engine/ui/ui_fonts.h"
#include "engine/gpu/gpu_pipeline.h"
#include "lib/memory.h"
#include "lib/string_builder.h"

struct AssetSystem;
struct QnInputState;
struct TlsfHeap;

// ---- window metrics, installed by the shell ---------------------------------------------------

struct UIWindowMetrics {
  u32 width, height;  // window units
  f32 scale;          // render device pixels per window unit
};
typedef void (*UIWindowMetricsFn)(UIWindowMetrics* out);
// Without a callback the UI sees a 0 x 0 window at scale 1.
void ui_set_window_metrics_callback(UIWindowMetricsFn fn);

// ---- client-drawn window chrome, installed by the shell -------------------------------------------

// What the shell says about its title bar; the layout matches the shell's own record.
struct UIWindowChromeState {
  u32 mode;  // 1: the window draws its own title bar
  u32 title_bar_shown;
  f32 title_bar_height;  // UI units
  u8 reserved[16];
  u32 can_minimize;
  u32 can_maximize;
  u32 no_buttons;
  u32 maximized;
  u32 fullscreen;
  u32 focused;
  const char* title;  // UTF-8, may be null
};

// One region of the bar for the shell's hit test; the same 20 bytes as the shell's hit region.
struct UIWindowHitRegion {
  f32 x, y, width, height;  // UI units, from the window's top-left
  u32 kind;                 // 1 caption, 2 minimize, 3 maximize or restore, 4 close
};
static_assert(sizeof(UIWindowHitRegion) == 20, "hit regions are handed to the shell as they are");

typedef void (*UIWindowChromeStateFn)(UIWindowChromeState* out);
typedef void (*UIWindowHitRegionsFn)(const UIWindowHitRegion* regions, u32 count);
// Without callbacks the UI draws no title bar and hands no regions over.
void ui_set_window_chrome_callbacks(UIWindowChromeStateFn state, UIWindowHitRegionsFn regions);
bool ui_read_window_chrome_state(UIWindowChromeState* out);

// ---- creation ----------------------------------------------------------------------------------

struct UIInitDesc {
  u64 target;
  const char* default_font;
  u32 font_slots;
  u32 max_quad_instances;
  u32 max_glyphs;
  u32 initial_quad_instances;
  u32 initial_glyphs;
  u32 initial_paints;
  u32 max_layout_elements;
  u32 font_page_budget;
  const char* font_cache_dir;
  b32 backdrop_filters;
};

struct UIReportSet {
  u32* entries;
  u32 count;
  u32 capacity;
  u32* index;  // pairs of (hash, entry index); all ones = empty
  u32 bucket_count;
};

// One GPU buffer's sizes; the buffer itself is made by the draw path.
struct UIBufferGroup {
  u32 capacity;
  u32 ceiling;
  u32 pending;
  u64 last_append_frame;
};

struct UIStagingArray {
  u32 capacity;
  u32 count;
  u32 ceiling;
  void* records;
  Allocator allocator;
  Arena* arena;
};

#define UI_QUAD_INSTANCE_BYTES 160u
#define UI_GLYPH_INSTANCE_BYTES 80u
#define UI_FONT_CACHE_DIR_CAPACITY 512u

struct UISystem {
  Arena* system_arena;
  TrellisContext* trellis;
  TrellisArena trellis_arena;
  Arena* trellis_memory;
  b32 ready;
  UIReportSet duplicate_ids;
  UIReportSet skew_reports;
  TlsfHeap* heap;
  Allocator general;
  b32 explicit_target_flag;
  AssetSystem* assets;
  u32 frame_counter;
  u32 font_page_budget;
  u32 font_generation;  // advanced whenever glyphs of any font become resident
  UIFontSlotPool fonts;
  UIStagingArray glyph_staging;
  UIStagingArray quad_staging;
  UIBufferGroup glyph_buffer;
  UIBufferGroup quad_buffer;
  UIBufferGroup clip_path_buffer;
  UIBufferGroup paint_buffer;
  u32 layout_width, layout_height;
  f32 layout_scale;
  Arena* text_shadow_jobs;
  Arena* backdrop_jobs;
  Arena* frame_storage;
  Arena* paint_records;
  Allocator paint_allocator;
  Allocator frame_allocator;
  b32 backdrop_filters;
  u64 target;
  TrellisArrayHeader render_commands;
  u32 clip_path_node_count;
  TrellisClipPathNode* clip_path_nodes;
  b32 frame_ended;
  u32 layers_prepared;
  b32 immediate_layers;
  u32 max_layout_elements;
  char font_cache_dir[UI_FONT_CACHE_DIR_CAPACITY];
  struct UIDrawState* draw;  // the GPU side (ui_draw.h); made by ui_create
};

UISystem* ui_create(const UIInitDesc* desc, AssetSystem* assets);
// Ends a system a game start made: its GPU objects (when ui_release_gpu has not yet run), its
// run-time faces, arenas and heap go, the system record last. Null is ignored. Outside a frame.
void ui_destroy(UISystem* ui);
void ui_begin_frame(UISystem* ui, const QnInputState* input, f32 dt);
void ui_end_frame(UISystem* ui);
void* ui_frame_alloc(u64 bytes);
// The text-measure hook: width with kerning and fallback, the line box and its baseline; zero
// for a text whose font has no index (yet).
TrellisDimensions ui_measure_text(TrellisStringSlice slice, TrellisTextConfig* config, void* user_data);

// ---- diagnostics --------------------------------------------------------------------------------

void ui_layout_error(TrellisErrorData* data);
void ui_report_id_clash(UISystem* ui, const TrellisErrorData* data);
bool ui_report_once(UISystem* ui, UIReportSet* set, u32 id);
String ui_id_text(TrellisElementId id, Allocator* allocator);

// ---- style bridge --------------------------------------------------------------------------------

#define UI_GRADIENT_MAX_STOPS 16u
#define UI_BOX_SHADOW_SLOTS 5u
#define UI_BOX_SHADOW_MAX 4u
#define UI_TEXT_SHADOW_LAYERS 4u
#define UI_BACKGROUND_LAYER_MAX 4u
#define UI_EXTENDED_TAG 0x58454955u  // "UIEX"
#define UI_TEXT_EFFECT_TAG 0x58545455u  // "UTTX"

struct UIGradientStop {
  f32 position;
  f32 r, g, b, a;
};

struct UIGradient {
  u32 kind;  // 0 none, 1 linear, 2 radial
  f32 angle;
  u32 stop_count;
  UIGradientStop stops[UI_GRADIENT_MAX_STOPS];
  u32 circle;
  u32 size;
  u32 has_centre;
  f32 centre[2];
  u32 repeat;
  f32 stop_offsets[UI_GRADIENT_MAX_STOPS];
};
static_assert(sizeof(UIGradient) == 420, "gradient record is 420 bytes");

struct UIBoxShadow {
  f32 r, g, b, a;
  f32 offset_x, offset_y;
  f32 blur, spread;
  u32 inset;
};

struct UITextShadow {
  f32 r, g, b, a;
  f32 offset_x, offset_y;
  f32 blur;
};

struct UIBackgroundLayer {
  UIGradient* gradient;
  f32 params[8];
};

struct UIBackgroundLayerList {
  u32 count;
  UIBackgroundLayer layers[UI_BACKGROUND_LAYER_MAX];
  u8 extra[8];
};

struct UICustomDraw {
  u64 pipeline;  // index, then generation; generation 0 = none
  const void* uniform_data;
  u32 uniform_size;
  GpuBindings bindings;
  u32 instance_count;  // 0 means 1
};

struct UIIcon {
  const void* icon_set;
  u32 values[3];
  f32 color[4];
  u32 extra;
};

struct UIStyleTransform {
  i32 present;
  f32 scale_x, scale_y;  // 0 means 1
  f32 translate_x, translate_y;
  f32 rotation;
  f32 skew_x, skew_y;
  f32 origin_x, origin_y;
  f32 perspective;
  f32 tilt_x, tilt_y;
};

struct UIStyleFloating {
  f32 offset_x, offset_y;
  f32 expand_width, expand_height;
  u32 parent_id;
  i16 z_index;
  i32 attach_element, attach_parent;
  i32 pointer_capture_mode;
  i32 attach_mode;
  i32 clip_mode;
  i32 viewport_fit;
};

struct UIStyleClipShape {
  u32 point_count;
  f32 points[UI_CLIP_SHAPE_MAX_POINTS][4];  // relative x, relative y, offset x, offset y
  f32 radii[4];
};

struct UIMaskDesc {
  f32 angle;
  u32 stop_count;
  const UIMaskStop* stops;
};

struct UIElementStyle {
  TrellisElementId id;
  TrellisSizingAxis width;
  TrellisSizingAxis height;
  TrellisPadding padding;
  u16 child_gap;
  i32 align_x, align_y;
  i32 direction;
  f32 inset_left, inset_right, inset_top, inset_bottom;
  TrellisColor background;
  TrellisCornerRadius radii;
  u8 corner_shape[4];
  f32 corner_amount;
  f32 aspect_ratio;
  void* image_data;
  UIStyleFloating floating;
  i32 clip_horizontal, clip_vertical;
  i32 clip_horizontal_no_scroll, clip_vertical_no_scroll;
  f32 child_offset_x, child_offset_y;
  TrellisColor border_color;
  f32 border_left, border_right, border_top, border_bottom, border_between;
  i32 border_inside;
  i32 border_style;
  i32 pointer_mode;
  const UIGradient* fill_gradient;
  UICustomDraw custom;
  UIStyleTransform transform;
  i32 opacity_present;
  f32 opacity;
  UIBoxShadow shadows[UI_BOX_SHADOW_SLOTS];
  f32 corner_extra;
  UIStyleClipShape clip_shape;
  const UIMaskDesc* mask;
  const UIBackgroundLayerList* background_layers;
  f32 backdrop_blur;
  i32 backdrop_second_present;
  f32 backdrop_second;
  i32 second_present;
  f32 second;
  const UIGradient* border_gradient;
  f32 outline_width, outline_offset;
  TrellisColor outline_color;
  const UIGradient* outline_gradient;
  UIIcon icon;
};

struct UIExtendedElement {
  u32 tag;
  UICustomDraw custom;
  f32 corner_extra;
  u32 corner_bits;
  f32 corner_amount;
  UIGradient* fill_gradient;
  UIBoxShadow shadows[UI_BOX_SHADOW_MAX];
  u32 shadow_count;
  f32 border_left, border_right, border_top, border_bottom, border_between;
  i32 border_style;
  TrellisCornerRadius radii;
  u32 no_fill;
  TrellisColor background;
  UIBackgroundLayerList* background_layers;
  f32 backdrop_blur;
  f32 backdrop_second;
  u32 backdrop_enabled;
  u32 backdrop_processed;
  i32 paint_command_index;
  i32 first_paint_record;
  i32 paint_record_count;
  u32 paint_flags;
  i32 backdrop_index;
  UIGradient* border_gradient;
  UIGradient* outline_gradient;
  f32 outline_width, outline_offset;
  TrellisColor outline_color;
  void* reserved;
  i32 border_paint_command_index;
  i32 border_paint_record;
  i32 outline_paint_record;
  UIIcon icon;
};

struct UITextStyle {
  u16 font_id;
  f32 font_size;
  TrellisColor color;
  f32 letter_spacing;
  f32 line_height;
  i32 wrap_mode;
  i32 alignment;
  i32 family_slot;
  i32 family_given;
  u16 weight;
  i32 italic;
  u8 stretch;
  u32 effect[4];
  u16 padding;
  const UIGradient* gradient;
  UITextShadow shadows[UI_TEXT_SHADOW_LAYERS];
};

struct UITextEffect {
  u32 tag;
  UIGradient* gradient;
  i32 gradient_paint_record;
  UITextShadow shadows[UI_TEXT_SHADOW_LAYERS];
  u32 shadow_count;
};

TrellisElementDeclaration* ui_build_declaration(TrellisElementDeclaration* out, const UIElementStyle* style);
void ui_configure_element(const UIElementStyle* style);
// Declares the title bar into the open layout and hands its hit regions to the shell.
void ui_window_chrome(UISystem* ui, const UIWindowChromeState* state);
void ui_chrome_glyph(TrellisElementId id, f32 width, f32 height, f32 offset_x, f32 offset_y, f32 rotation,
                     TrellisColor fill, TrellisColor border);
void ui_text_element(TrellisString text, const UITextStyle* style);
u16 ui_text_font_id(const UITextStyle* style);
// The font id a text element of this style is declared with: the style's, or font 0 while the
// style's family cannot yet draw every glyph of the text (ui_text_drawable_font_id).
u16 ui_text_element_font_id(const UITextStyle* style, const char* chars, i32 length);
