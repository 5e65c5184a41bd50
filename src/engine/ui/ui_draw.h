// The UI's GPU side: the quad record the programs read, the walk from render commands to quad
// batches and draw commands, the frame's draw lists, the GPU buffers with their growth, and the
// render feature "ui" that records it all in the renderer's overlay.
#pragma once

#include "engine/ui/ui.h"
#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_memory.h"
#include "engine/gpu/gpu_texture.h"
#include "lib/blob_asset.h"

struct RendererState;

// One quad as the quad programs read it (structured buffer "_Quads", std430, 40 floats).
struct UIQuadInstance {
  f32 rect[4];    // x, y, width, height in pixels of the command's local frame
  f32 color[4];   // linear, alpha 0..1
  f32 radii[4];   // top-left, top-right, bottom-left, bottom-right
  f32 border[4];  // left, right, top, bottom
  f32 clip_kind;  // clip-path index * 4 + kind (0 surface, 1 outer shadow, 2 inset shadow)
  f32 paint_index;
  f32 paint_count;
  f32 paint_flags;  // 1 gradient, 2 layers, 4 backdrop first, 8 icon strokes
  f32 shadow[4];    // offset x, offset y, blur, spread
  f32 corner_extra;
  f32 paint_opacity;
  f32 border_style;
  f32 backdrop;  // backdrop index + 1
  f32 rotation[4];
  f32 factor;
  f32 corner_shape;
  f32 corner_shape_size;
  f32 reserved;
  f32 perspective[4];
};
static_assert(sizeof(UIQuadInstance) == UI_QUAD_INSTANCE_BYTES, "the quad programs read 160-byte records");

// One paint record (structured buffer "_Paints", 36 floats): a gradient's main record, a
// continuation of its stops, a background layer, a backdrop or icon strokes.
struct UIPaint {
  f32 stop_colors[4][4];  // premultiplied, not converted from sRGB
  f32 stop_offsets[4];    // pixels along the gradient, never decreasing
  f32 geometry[4];        // linear: direction x, y, half length, 0; radial: centre offset x, y, radius x, y
  f32 kind;               // 1 linear, 2 radial, 3 backdrop
  f32 reserved0;          // a backdrop's second value
  f32 stop_count;
  f32 end_offset;
  f32 tail_offset;  // records from here to the first continuation; 0 none
  f32 reserved1;
  f32 repeat;
  f32 layer_repeat;  // layers: 1 x, 2 y, 3 both
  f32 layer_box[4];  // layers: x, y, width, height in pixels from the element's top-left
};
static_assert(sizeof(UIPaint) == 144, "the quad programs read 144-byte paint records");

// One clip path in output pixels (structured buffer "_ClipPaths", 44 floats): points 0-7 (rounded
// rectangles: radii at 8-11), 16 point count, 17 distance back to the parent's record, 18 kind
// (0 polygon, 1 rounded rectangle, 2 mask), 19 perspective flag or distance to a mask's extension,
// 20-23 and 24-27 the wide and tall inner rectangles, 28-43 inverse rows or the mask's parameter
// and stops.
struct UIClipPathRecord {
  f32 f[44];
};
static_assert(sizeof(UIClipPathRecord) == 176, "the quad programs read 176-byte clip-path records");

// A cooked stroke icon set: per code point, polylines in the set's view box.
struct UIIconStroke {
  u32 code_point;
  u32 first_point;
  u32 point_count;
  f32 width;  // view-box units
};
struct UIIconStrokePoint {
  f32 x, y;
  u32 value;  // handed to the programs unchanged
  u32 unused;
};
struct UIIconStrokesBlob {
  BlobAssetHeader header;
  f32 view_w, view_h;
  BlobPtr strokes;  // UIIconStroke, sorted by code point
  BlobPtr points;   // UIIconStrokePoint
};
static_assert(sizeof(UIIconStrokesBlob) == 96, "the icon strokes blob is 96 bytes");

#define UI_BACKDROP_JOBS_MAX 64u
#define UI_BACKDROP_LAYERS_MAX 8u

// One element's backdrop for one frame.
struct UIBackdropJob {
  u32 command;
  u32 split;
  u32 region[4];  // x, y, width, height in output pixels
  u32 cell[4];    // x, y, width, height in atlas pixels
  u32 downsample;
  f32 sigma;  // residual blur in atlas pixels
  u32 ready;  // the region was copied this frame
};
static_assert(sizeof(UIBackdropJob) == 52, "a backdrop job is 52 bytes");

#define UI_TEXT_SHADOW_JOBS_MAX 256u

// One wide text shadow of one frame: its cell in the shadow atlas, drawn at 1/J resolution.
struct UITextShadowJob {
  u32 command;
  u32 shadow;
  u32 x, y, width, height;  // the cell, atlas pixels
  f32 inv_j;
  f32 sigma_j;    // the blur in atlas pixels
  f32 origin[2];  // the element box's corner less the padding, pixels
  f32 covered[2]; // the cell's size times J, pixels
  u64 hash;       // what the cell's content depends on
};
static_assert(sizeof(UITextShadowJob) == 56, "a text-shadow job is 56 bytes");

// What a wide shadow's draw command carries: its vertex block (target size, two words for the
// origin, rectangle, atlas rectangle, 2x2 matrix, perspective row) and its fragment block
// (linear colour, clip value, three zero words).
struct UITextShadowDrawRecord {
  f32 vertex[20];
  f32 fragment[8];
};
static_assert(sizeof(UITextShadowDrawRecord) == 112, "a text-shadow draw record is 112 bytes");

// One glyph quad as the text programs read it (structured buffer "_Glyphs", 20 floats).
struct UIGlyphInstance {
  f32 x, y, width, height;  // device pixels
  f32 uv_left, uv_top, uv_right, uv_bottom;
  f32 distance_range;
  f32 page_width, page_height;
  f32 reserved;
  f32 linear[4];  // r00, r10, r01, r11 of the current transform
  f32 perspective[4];
};
static_assert(sizeof(UIGlyphInstance) == UI_GLYPH_INSTANCE_BYTES, "the text programs read 80-byte glyph records");

// The second uniform block of every text draw (24 floats).
struct UITextPassConstants {
  f32 color[4];          // linear, alpha unchanged
  f32 outline_color[4];  // linear, alpha unchanged
  f32 outline_width;     // pixels
  f32 mode;              // 0 fill, 1 outline, 2 shadow, 3 direct coverage
  f32 sigma;             // shadow blur in pixels
  f32 clip;
  f32 paint_box[4];
  f32 paint;
  f32 zero0[3];
  f32 second;
  f32 zero1[3];
};
static_assert(sizeof(UITextPassConstants) == 96, "the text pass constants are 96 bytes");

// What a glyph draw command carries: its constants and the pass's shadow offset.
struct UIGlyphDrawRecord {
  UITextPassConstants constants;
  f32 offset[2];
};

// The drawing state of one text render command.
struct UITextRunState {
  u32 command;
  f32 color[4];
  f32 outline_color[4];
  f32 outline_width;
  f32 opacity;
  f32 second_factor;
  f32 clip;
  f32 scale_x;
  f32 scale[2];
  f32 half_range;
  const UITextEffect* effect;
  f32 box[4];
  u32 direct;
  f32 direct_scale[2];
  f32 direct_offset[2];
  f32 target_size[2];
};

enum UIDrawKind : u32 {
  UI_DRAW_QUADS = 0,
  UI_DRAW_GLYPHS = 1,
  UI_DRAW_TEXT_SHADOW = 2,
  UI_DRAW_CUSTOM = 3,
  UI_DRAW_BACKDROP = 4,
};

struct UIDrawCommand {
  u32 kind;
  u32 direct;
  u32 group;
  f32 scissor[4];  // x, y, width, height in pixels
  f32 bounds[4];   // x0, y0, x1, y1
  u32 run;
  u32 first;
  u32 count;
  u32 vertices;
  u32 variant;
  u64 texture;
  void* params;
  u32 backdrop;
  u32 reserved;
};

// What one cacheable draw item leaves for the change detection of the cached layers: a hash of
// everything that affects its pixels and its pixel bounds.
struct UIHashRecord {
  u64 hash;
  f32 bounds[4];  // x0, y0, x1, y1 in pixels; never empty
  u32 layer;      // 0 in the draw lists; the layer slot in the layer hash lists
  u32 command;    // the draw command the item belongs to
};
static_assert(sizeof(UIHashRecord) == 32, "a hash record is 32 bytes");

#define UI_DIRTY_RECTS_MAX 8u

// The damage of one layer: up to eight merged rectangles, or the whole layer.
struct UIDirtyRects {
  f32 rects[UI_DIRTY_RECTS_MAX][4];  // x0, y0, x1, y1
  u32 count;
  u32 whole;  // set: the layer is redrawn whole and additions are ignored
};

struct UIQuadRun {
  u32 first, count, base, patched, dropped;
};

struct UIBackdropQuad {
  UIQuadInstance quad;
  i32 backdrop;
};

struct UICommandTransform {
  f32 sx, sy;
  f32 tx, ty;
  f32 r00, r10, r01, r11;
  u32 transformed;
  u32 valid;
  f32 px, py, pw;
  u32 reserved;
};

struct UIBox {
  f32 x, y, w, h;
};

struct UICustomDrawRecord {
  u64 pipeline;
  f32 uniforms[8];
  void* uniform_data;
  u32 uniform_size;
  GpuBindings bindings;
  u32 instance_count;
};

// A growable array of one frame, in the UI frame arena.
struct UIFrameList {
  void* records;
  u32 count;
  u32 capacity;
};

enum UIQuadVariant : u32 {
  UI_QUAD_GENERAL = 0,
  UI_QUAD_SURFACE = 1,
  UI_QUAD_SURFACE_CLIP = 2,
  UI_QUAD_SURFACE_PAINT = 3,
  UI_QUAD_SURFACE_CLIP_PAINT = 4,
  UI_QUAD_SHADOW = 5,
  UI_QUAD_SHADOW_CLIP = 6,
  UI_QUAD_VARIANT_COUNT = 7,
};

struct UIFrameStats {
  u32 quads_drawn;
  u32 quads_dropped;
  u32 batches_dropped;
  u32 text_draws;
  u32 dropped_draws;
};

#define UI_LAYERS_MAX 32u
#define UI_LAYER_REGIONS 8u

// What the cached layers count (since the UI was made).
struct UILayerStats {
  u64 dirty_rects;      // rectangles redrawn
  u64 dirty_pixels;     // their area
  u32 frames;           // layered frames
  u32 whole_redraws;    // layers redrawn whole
  u32 replacements;     // layers moved to a new placement
  u32 failed_diffs;     // frames whose diff gave up
  u32 promotions;       // damage past half a layer turned into a whole redraw
  u32 draws;            // draw commands executed into layers
  u32 clears;           // dirty rectangles cleared
  u32 composites;       // layers laid over the frame
};

// The cached layers: up to 32 offscreen targets that keep the cacheable draws between frames.
struct UILayerState {
  u32 layer_count;                    // layers used this frame
  f32 content[UI_LAYERS_MAX][4];      // this frame's cacheable content per layer, x0, y0, x1, y1
  // The same content as disjoint whole-pixel rectangles: the composite lays only these over the
  // frame, so the empty space between far-apart items of a layer is not blended.
  f32 regions[UI_LAYERS_MAX][UI_LAYER_REGIONS][4];
  u32 region_counts[UI_LAYERS_MAX];
  f32 placement[UI_LAYERS_MAX][4];    // the pixels each layer's target covers, kept between frames
  GpuRenderTarget targets[UI_LAYERS_MAX];  // "ui: layer"
  u32 idle[UI_LAYERS_MAX];            // frames since the slot was last used
  u32 last_viewport[2];
  u32 last_layer_count;
  b32 last_complete;                  // the last layered frame dropped no draws
  Arena* items[2];                    // "ui: layer items", one per alternating set
  UIHashRecord* lists[2];
  u32 list_counts[2];
  u32 current;                        // the set holding the last frame's list
  i32 drawing;                        // the layer being drawn into; -1 none
  i32* group_slots;                   // per group, its layer or -1; frame storage
  u32 group_count;
  b32 pipelines_made;
  b32 encode, made_encode;  // the screen's programs encode to sRGB; what the layer set was made for
  GpuPipeline quad[UI_QUAD_VARIANT_COUNT];  // "ui_quad_layer"
  GpuPipeline text, text_shadow, clear;     // "ui_text_layer", "ui_text_shadow_layer", "ui_layer_clear"
  GpuPipeline composite;                    // "ui_layer_composite", for the screen's format
  b32 off;  // every frame drawn in immediate mode (comparison runs and benches)
  UILayerStats stats;
};

// Everything the drawing keeps between and within frames; made by ui_create.
struct UIDrawState {
  // GPU objects
  GpuPipeline quad_pipelines[UI_QUAD_VARIANT_COUNT];
  GpuPipeline text_pipeline;
  u32 pipeline_format;  // the colour format the quad pipelines were made for; 0 none yet
  GpuTexture white;
  GpuBuffer quad_gpu, glyph_gpu, clip_path_gpu, paint_gpu;
  u64 gpu_frame_seen;
  b32 glyph_full_warned, quad_full_warned, clip_path_full_warned, paint_full_warned;
  u32 glyphs_refused, quads_refused;
  u32 glyphs_used, quads_used;
  u32 glyph_peak, quad_peak;
  u32 target_format;

  // viewport of the walk, in pixels
  f32 viewport[2];
  f32 scale;

  // current command state
  f32 rotation[4];
  f32 perspective[4];
  f32 second;
  f32 clip_index;

  // scissor and clip stack
  f32 scissor[4];
  f32 (*clip_stack)[4];
  u32 clip_depth;
  u32 clip_capacity;
  i32 gpu_scissor[4];  // cached: x, y, w, h in whole pixels; w < 0 unknown

  // paints and clip paths of this frame
  UIPaint* paints;  // the frame's paint list, in the paint-record arena
  u32 paint_capacity;
  b32 stop_warned;
  b32 icon_warned;
  u32 paints_usable;
  u32 paint_base;
  u32 paint_count;
  UIClipPathRecord* clip_records;  // this frame's records (frame storage), null when none were uploaded
  u32 clip_record_total;           // records of the frame, mask extensions included
  u32 clip_paths_usable;
  u32 clip_path_base;
  u32 clip_path_count;

  // backdrops of this frame
  UIBackdropJob* backdrop_jobs;  // UI_BACKDROP_JOBS_MAX, in the arena "ui: backdrop jobs"
  u32 split_commands[UI_BACKDROP_LAYERS_MAX];
  u32 split_count;
  u32 split_cursor;
  u32 backdrop_job_count;
  u32 splits_executed;
  u32 backdrop_atlas_height;  // only grows
  u32 backdrop_warned;        // bits of the backdrop messages given, never cleared
  GpuPipeline backdrop_down, backdrop_blur;
  GpuRenderTarget backdrop_atlas, backdrop_blur_target;  // "ui: backdrop atlas", "ui: backdrop blur"
  u32 backdrop_targets_height;                           // the height both targets were made with
  GpuTexture backdrop_copy;                              // what the last split copied out of the target
  u64 backdrop_copy_target;
  u32 backdrop_copy_size[2];

  // wide text shadows of this frame
  UITextShadowJob* shadow_jobs;       // UI_TEXT_SHADOW_JOBS_MAX, in the arena "ui: text-shadow jobs"
  UITextShadowJob* shadow_jobs_last;  // last frame's, to keep unchanged cells
  u32 shadow_job_count, shadow_last_count;
  u32 shadow_needed_height;
  b32 shadow_prepass_done;
  b32 shadow_prepass_called;  // the renderer ran the prepass this frame (its programs may still compile)
  b32 shadow_missing_warned;
  GpuRenderTarget shadow_targets[3];  // "ui: text-shadow atlas", "ui: text-shadow blur", "ui: text-shadow coverage"
  u32 shadow_atlas_height;
  u32 shadow_cells_rendered;  // since the UI was made
  GpuPipeline coverage_pipeline, shadow_blur_pipeline, text_shadow_pipeline;
  // text drawn straight into the prepass's coverage target
  b32 text_direct;
  f32 text_direct_scale[2], text_direct_offset[2], text_direct_target[2];

  // open batch
  u32 batch_first;
  u32 batch_count;
  b32 batch_shadow;
  u64 batch_texture;
  u32 staged;  // staging count

  const UIExtendedElement* outer_shadow_element;
  const UIExtendedElement* inset_shadow_element;

  // draw lists of the frame
  UIFrameList commands;      // UIDrawCommand
  UIFrameList runs;          // UIQuadRun
  UIFrameList quads;         // UIQuadInstance
  UIFrameList backdrop_refs; // i32
  UIFrameList backdrop_quads;  // UIBackdropQuad
  UIFrameList glyphs;        // UIGlyphInstance
  UIFrameList glyph_runs;    // UIQuadRun
  UIFrameList hash_records;  // UIHashRecord, queued mode only
  i32 last_run;              // -1 none
  i32 last_glyph_run;        // -1 none
  u32 render_mode;           // 2 while the overlay callback runs
  u32 current_command;       // index of the render command being walked

  UIFrameStats stats;
  UILayerState layers;
  u32 feature_id;
  RendererState* renderer;
};

// ---- set-up (ui_gpu.cpp) -------------------------------------------------------------------------

// Adds the UI's embedded programs to the GPU layer's lookup by file name; ui_create does it first
// (ui_shaders.cpp).
void ui_register_shaders();

// Makes the draw state, the GPU buffers, the white texture and (with an explicit target) the quad
// pipelines; without a device only the CPU side exists.
void ui_create_pipelines(UISystem* ui, u64 target);
// Makes the seven quad pipelines for one colour format; mode 0 the description's own defaults,
// 1 one attachment of the format, 2 one RGBA16F attachment under the name override whose programs
// blend as they would on the given format (encoding to sRGB for a format without an sRGB view).
void ui_create_quad_pipelines(GpuPipeline out[UI_QUAD_VARIANT_COUNT], const char* name_override, u32 mode, u32 format);
void ui_frame_buffers_check(UISystem* ui);
// Destroys what exists of each and leaves every handle empty.
void ui_destroy_pipelines(GpuPipeline* pipelines, u32 count);
void ui_destroy_render_targets(GpuRenderTarget* targets, u32 count);
// A description with its name and its two compiled programs only; false when one is missing.
b32 ui_pipeline_programs(GpuPipelineDesc* d, const char* name, const char* vertex, const char* fragment);
// Culling, depth and blending every UI pipeline shares.
void ui_pipeline_common(GpuPipelineDesc* d);
typedef GpuBufferDesc (*UIBufferDescFn)(u32 count);
void ui_buffer_grow(UISystem* ui, GpuBuffer* buffer, UIBufferGroup* group, UIBufferDescFn desc, const char* name);
GpuBufferDesc ui_glyph_buffer_desc(u32 count);
GpuBufferDesc ui_quad_buffer_desc(u32 count);
GpuBufferDesc ui_clip_path_buffer_desc(u32 count);
GpuBufferDesc ui_paint_buffer_desc(u32 count);
u32 ui_system_attach_to_renderer(UISystem* ui, RendererState* r);
// Destroys the pipelines, buffers and white texture before the device goes; the system itself
// lives until the process ends and draws nothing afterwards.
void ui_release_gpu(UISystem* ui);
// Gives the clip-path and paint buffers one zero record when the frame wrote none.
void ui_bind_empty_records(UISystem* ui);

// ---- the walk (ui_draw_walk.cpp) ------------------------------------------------------------------

UICommandTransform ui_command_transform(const TrellisRenderCommand* cmd);
UIBox ui_command_local_box(const TrellisRenderCommand* cmd, const UICommandTransform* t);
UIBox ui_command_centered_box(const TrellisRenderCommand* cmd, const UICommandTransform* t);
UIBox ui_command_screen_bounds(const UISystem* ui, const UICommandTransform* t, UIBox local, f32 pad);
void ui_draw_commands(UISystem* ui, const TrellisRenderCommand* commands, u32 count);
// The element record a command carries (the "UIEX" record of the style bridge), or null.
const UIExtendedElement* ui_command_element(const TrellisRenderCommand* cmd);
// Stages one quad under the batching rule; returns its slot.
UIQuadInstance* ui_stage_quad(UISystem* ui, u64 texture, b32 outer_shadow);

// ---- text (ui_text_draw.cpp) ---------------------------------------------------------------------

// Grows the glyph staging array (doubling, up to the ceiling) to hold n glyphs.
void ui_glyph_staging_reserve(UISystem* ui, u32 n);
// Stages and draws one text render command.
void ui_text_run(UISystem* ui, const TrellisRenderCommand* cmd, u32 index, const UICommandTransform* t);
// Stages the glyphs of a UTF-8 run from index start; gives the new staged count.
u32 ui_glyphs_stage(UISystem* ui, const UIFontChoice* choice, const u8* bytes, u32 length, f32 pen_x, f32 baseline_y,
                    f32 size_x, f32 size_y, f32 spacing, u32 start, u32* page_ids, const UITextRunState* state);
void ui_glyphs_commit(UISystem* ui, u32 count, const u32* page_ids, const UITextRunState* state);
u32 ui_glyphs_defer(UISystem* ui, const UIGlyphInstance* glyphs, u32 count);
b32 ui_glyph_buffer_full(UISystem* ui, u32 bytes);
void ui_text_pass_constants(UITextPassConstants* out, const UISystem* ui, const UITextRunState* state, u32 mode,
                            const f32 color[4], f32 sigma);
// The texture of a glyph page (font slot index << 16 | page), or none.
GpuTexture ui_page_texture(UISystem* ui, u32 page_id);
// Sizes the GPU glyph buffer for the frame's text before the drawing starts.
void ui_glyph_presize(UISystem* ui);
void ui_draw_glyphs(UISystem* ui, const UIDrawCommand* cmd, const f32 origin[2], const f32 extent[2]);
b32 ui_text_pipeline_desc(GpuPipelineDesc* d, const char* name, b32 encode);
void ui_text_run_state(UITextRunState* s, UISystem* ui, const TrellisRenderCommand* cmd, u32 index, const UIFontSlot* slot,
                       const UICommandTransform* t);
// Uploads a deferred glyph run once per frame; false when it did not fit.
u32 ui_upload_glyph_run(UISystem* ui, u32 index);

// ---- wide text shadows (ui_text_shadow.cpp) -------------------------------------------------------

// J: 1 up to sigma 3, else the smallest of 2, 4, 8, 16 that keeps sigma / J at most 3, else 16.
u32 ui_shadow_downsample(f32 sigma);
// Whether the shadow reaches past what the glyphs' distance fields hold.
b32 ui_text_shadow_wide(const UITextRunState* s, const UITextShadow* shadow);
void ui_text_shadow_plan(UISystem* ui);
// Outside any pass, before the overlay: renders the changed cells (coverage, then a blur).
void ui_text_shadow_prepass(UISystem* ui);
void ui_draw_wide_text_shadow(UISystem* ui, const UITextRunState* s, const UITextShadow* shadow, u32 index);
void ui_draw_text_shadow(UISystem* ui, const UIDrawCommand* cmd, const f32 origin[2], const f32 extent[2]);
void ui_text_shadow_release_gpu(UISystem* ui);
// The offscreen programs of the backdrops and text shadows: one colour output of the format,
// no depth, no blending.
GpuPipeline ui_cell_pipeline(const char* name, const char* fragment, u32 format);
// Two programs with a vertex block of the given size, a 32-byte fragment block and one texture
// with a linear clamped sampler; the UI's common culling, depth and blending.
b32 ui_one_texture_desc(GpuPipelineDesc* d, const char* name, const char* vertex, const char* fragment, u32 vertex_bytes);
// One cell of an atlas (x, y, width, height) drawn by a cell program: the vertex block places it,
// the fragment block is the program's, the source is its one texture.
void ui_cell_draw(f32 atlas_width, f32 atlas_height, const u32 cell[4], const f32 fragment[8], GpuTexture source);

// ---- quads (ui_quad_build.cpp) ---------------------------------------------------------------------

f32 ui_srgb_to_linear(f32 c255);
// Fits radii (units) to a box of w x h local units; f the average scale, s the UI scale.
void ui_fit_radii(const f32 r[4], f32 w, f32 h, f32 f, f32 s, f32 out[4]);
void ui_push_rectangle(UISystem* ui, const TrellisRenderCommand* cmd, u32 index, const UICommandTransform* t);
void ui_push_image(UISystem* ui, const TrellisRenderCommand* cmd, const UICommandTransform* t, u64 texture);
void ui_push_border(UISystem* ui, const TrellisRenderCommand* cmd, u32 index, const UICommandTransform* t);
// The element's shadows of one kind (1 outer, 2 inset) around a box in local units.
void ui_push_shadows(UISystem* ui, const TrellisRenderCommand* cmd, const UIExtendedElement* e, const UICommandTransform* t,
                     UIBox box, const f32 radii[4], u32 kind);

// ---- paints (ui_paint.cpp) ---------------------------------------------------------------------------

u32 ui_gradient_stop_count(UISystem* ui, const UIGradient* g);
// Field 3 of a gradient record for a box of half size (hw, hh) in pixels; gives the length.
f32 ui_gradient_geometry(const UIGradient* g, f32 hw, f32 hh, f32 out[4]);
UIPaint ui_paint_build_gradient(UISystem* ui, const UIGradient* g, f32 scale, const f32 half[2]);
void ui_paint_gradient_tail(UISystem* ui, const UIGradient* g, f32 scale, const f32 half[2], u32 main);
u32 ui_paint_add_gradient(UISystem* ui, const UIGradient* g, f32 scale, const f32 half[2]);
void ui_surface_paints(UISystem* ui, const TrellisRenderCommand* cmd, u32 index, UIExtendedElement* e);
// Appends one record to the frame's paint list; gives its index.
u32 ui_paint_push(UISystem* ui, const UIPaint* p);
// The icon case of the surface paints: a header and the strokes' points, four per record.
void ui_icon_paints(UISystem* ui, const TrellisRenderCommand* cmd, u32 index, UIExtendedElement* e);
// The paint records one command's element gets (surface, icon, border and outline), once.
void ui_plan_surface_paints(UISystem* ui, const TrellisRenderCommand* cmd, u32 index, UIExtendedElement* e);
// At the start of the walk: the frame's paints into the GPU paint buffer.
void ui_upload_paints(UISystem* ui);

// ---- clip paths (ui_clip_path.cpp) ----------------------------------------------------------------

b32 ui_mat3_invert(const TrellisTransform* t, f32 row0[3], f32 row1[3], f32 row2[3]);
f32 ui_clip_rounded_distance(const UIClipPathRecord* record, f32 x, f32 y);
f32 ui_clip_mask_value(const UIClipPathRecord* record, f32 t);
b32 ui_clip_contains_point(const UIClipPathRecord* record, f32 x, f32 y);
// Whether the rectangle grown by one pixel lies wholly inside the shape.
b32 ui_clip_contains_rect(const UIClipPathRecord* record, f32 x0, f32 y0, f32 x1, f32 y1);
void ui_clip_inner_rect(const UIClipPathRecord* record, b32 wide, f32 out[4]);
u32 ui_clip_record_count(const TrellisClipPathNode* nodes, u32 count);
void ui_build_clip_records(UIClipPathRecord* out, const TrellisClipPathNode* nodes, u32 count, f32 scale);
// At the start of the walk; false when the frame draws unclipped.
b32 ui_upload_clip_paths(UISystem* ui);
// Copies a staged quad's bounds out and drops its clip when its whole chain contains it.
void ui_quad_elide_clip(UIQuadInstance* q, UISystem* ui, f32 bounds[4]);

// ---- backdrops (ui_backdrop.cpp) ------------------------------------------------------------------

// Once per ended frame: the paint list, the backdrop jobs and the splits.
void ui_plan_paints_and_backdrops(UISystem* ui);
b32 ui_backdrop_add_job(UISystem* ui, const TrellisRenderCommand* cmd, u32 index, UIExtendedElement* e,
                        const UIBox* items, u32 item_count, u32* first_item, u32 packer[3], u32* needed_height);
void ui_backdrop_warn(UISystem* ui, u32 bit, const char* message);
UIBox ui_command_paint_bounds(const UISystem* ui, const TrellisRenderCommand* cmd);
f32 ui_element_overflow(const UIExtendedElement* e, f32 scale);
// Leaves the overlay pass at a split, captures each of its jobs' regions into their atlas cells,
// blurs them and resumes the pass with the given scissor (x, y, width, height).
void ui_backdrop_split(UISystem* ui, u32 split, const f32 scissor[4]);
void ui_backdrop_blur_pass(UISystem* ui, u32 split, b32 vertical);
b32 ui_backdrop_copy_texture(UISystem* ui, GpuRenderTarget target, u32 width, u32 height);
// The backdrop result the quad programs sample: the atlas once it exists, else the white texture.
GpuTexture ui_backdrop_texture(const UISystem* ui);
void ui_backdrop_release_gpu(UISystem* ui);
void ui_set_scissor_cached(UISystem* ui, i32 x, i32 y, i32 width, i32 height);

// ---- change detection (ui_damage.cpp) -------------------------------------------------------------

#define UI_HASH_SEED 0x9e3779b97f4a7c15ull
u64 ui_hash_bytes(u64 seed, const void* bytes, u64 length);
// Appends {hash, bounds, 0, next draw command} when the bounds are not empty.
void ui_push_hash_record(UISystem* ui, u64 hash, const f32 bounds[4]);
u64 ui_hash_clip_chain(const UISystem* ui, u64 hash, f32 clip_index);
u64 ui_hash_paints(const UISystem* ui, u64 hash, i64 first, i64 count);
// The hash of one quad about to be drawn with the batch's texture and vertex count under the
// current scissor.
u64 ui_hash_quad(const UISystem* ui, const UIQuadInstance* q, u64 texture, u32 vertices);
// Marks (1) every record of both lists that the other list has in the same order; false when the
// lists differ by more than 128 edits (the caller redraws everything).
b32 ui_hash_diff(const UIHashRecord* old_records, u32 old_count, const UIHashRecord* new_records, u32 new_count,
                 u8* old_marks, u8* new_marks, Arena* scratch);
// Adds a rectangle, grown to whole pixels plus one and limited to the placement (x0, y0, x1, y1).
void ui_dirty_rects_add(UIDirtyRects* set, const f32 rect[4], const f32 placement[4]);

// ---- cached layers (ui_layers.cpp) -----------------------------------------------------------------

// In the feature's prepass: the queued walk, the groups and the layers' redraws.
void ui_layers_draw(UISystem* ui);
// True when the five layer pipelines are ready (made on first use).
b32 ui_layer_pipelines(UISystem* ui);
void ui_layers_group(UISystem* ui, u32 width, u32 height);
void ui_layers_render(UISystem* ui, u32 width, u32 height);
void ui_layer_composite(UISystem* ui, u32 group);
// A rectangle (x0, y0, x1, y1) snapped out to the 64-pixel tiles within the viewport; empty stays empty.
void ui_layer_snap(const f32 in[4], f32 width, f32 height, f32 out[4]);
// Adds a rectangle, grown outward to whole pixels, to a set of at most cap disjoint rectangles:
// the ones it overlaps join it, and a full set first merges it into the one it grows least.
void ui_layer_regions_add(f32 (*regions)[4], u32* count, u32 cap, const f32 r[4]);
// The composite program pair: a layer laid over the screen's target.
b32 ui_layer_composite_desc(GpuPipelineDesc* d);
void ui_layers_release_gpu(UISystem* ui);
// The wide text shadows' program pair under a name.
b32 ui_text_shadow_pipeline_desc(GpuPipelineDesc* d, const char* name, b32 encode);

// ---- batches and draw commands (ui_draw_batch.cpp) -------------------------------------------------

void ui_draw_lists_reset(UISystem* ui, f32 width, f32 height);
void ui_flush_quad_batch(UISystem* ui, u32 first, u32 count, u64 texture, u32 vertices);
u32 ui_quad_variant(const UIQuadInstance* q);
u32 ui_push_draw_command(UISystem* ui, const UIDrawCommand* cmd);
void ui_execute_draw_command(UISystem* ui, const UIDrawCommand* cmd, b32 into_layer, const f32* clip);
GpuPipeline ui_draw_command_pipeline(UISystem* ui, const UIDrawCommand* cmd, b32 into_layer);
u32 ui_upload_quad_run(UISystem* ui, u32 run);
void ui_record_draws(UISystem* ui);
// Empties what one drawn (or dropped) frame leaves: counts of paints, clip paths, backdrops.
void ui_end_frame_drawing(UISystem* ui);
// The quad's pixel bounds on the screen (x0, y0, x1, y1), its shadow reach included.
void ui_quad_bounds(const UIQuadInstance* q, f32 out[4]);
void* ui_frame_list_push(UISystem* ui, UIFrameList* list, u32 record_bytes, u32 first_capacity);
