// Trellis: the UI layout engine. One context per process holds every array it needs, carved once
// from a single caller-owned block; each layout pass reuses that memory. The caller opens, configures
// and closes elements (and opens text elements) between trellis_begin_layout and trellis_end_layout;
// the final pass sizes the tree, wraps the text and produces the frame's render commands.
// Single-threaded: the current context and the measure hook are process-wide.
#pragma once

#include "base/base.h"

// ---- shared small types ------------------------------------------------------------------

struct TrellisArena {
  u64 next_offset;  // relative to memory
  u64 capacity;
  u8* memory;
};

struct TrellisString {
  u8 is_static;  // the characters live for the program: texts are keyed by address
  i32 length;
  const char* chars;  // not terminated, never copied
};

struct TrellisArrayHeader {
  i32 capacity;
  i32 length;
  void* records;
};

struct TrellisDimensions {
  f32 width, height, baseline;
};

struct TrellisElementId {
  u32 id;  // 0 = none
  u32 offset;
  u32 base_id;
  TrellisString string;
};

enum TrellisErrorType : i32 {
  TRELLIS_ERROR_MEASURE_TEXT_FUNCTION_NOT_PROVIDED = 0,
  TRELLIS_ERROR_ARENA_CAPACITY_EXCEEDED = 1,
  TRELLIS_ERROR_ELEMENTS_CAPACITY_EXCEEDED = 2,
  TRELLIS_ERROR_TEXT_MEASUREMENT_CAPACITY_EXCEEDED = 3,
  TRELLIS_ERROR_DUPLICATE_ID = 4,
  TRELLIS_ERROR_FLOATING_CONTAINER_PARENT_NOT_FOUND = 5,
  TRELLIS_ERROR_PERCENTAGE_OVER_1 = 6,
  TRELLIS_ERROR_INTERNAL_ERROR = 7,
  TRELLIS_ERROR_SKEW_CLAMPED = 8,
};

struct TrellisErrorData {
  i32 error_type;
  TrellisString text;
  void* user_data;
  TrellisElementId element_id;
  TrellisElementId previous_element_id;
};

typedef void (*TrellisErrorFn)(TrellisErrorData* data);

struct TrellisErrorHandler {
  TrellisErrorFn function;
  void* user_data;
};

// ---- declarations ------------------------------------------------------------------------

enum TrellisSizingType : i32 {
  TRELLIS_SIZING_FIT = 0,
  TRELLIS_SIZING_GROW = 1,
  TRELLIS_SIZING_PERCENT = 2,
  TRELLIS_SIZING_FIXED = 3,
};

enum TrellisLayoutDirection : i32 {
  TRELLIS_LEFT_TO_RIGHT = 0,
  TRELLIS_TOP_TO_BOTTOM = 1,
  TRELLIS_OVERLAY = 2,
  TRELLIS_WRAP_LEFT_TO_RIGHT = 3,
};

enum TrellisAttachMode : i32 {
  TRELLIS_ATTACH_NONE = 0,
  TRELLIS_ATTACH_PARENT = 1,
  TRELLIS_ATTACH_ELEMENT_WITH_ID = 2,
  TRELLIS_ATTACH_ROOT = 3,
};

struct TrellisSizingAxis {
  f32 min;  // PERCENT: the fraction of the parent
  f32 max;  // 0 or less: none
  i32 type;
};

struct TrellisPadding {
  f32 left, right, top, bottom;
};

struct TrellisColor {
  f32 r, g, b, a;  // 0..255
};

struct TrellisCornerRadius {
  f32 top_left, top_right, bottom_left, bottom_right;
};

struct TrellisFloatingDecl {
  f32 offset_x, offset_y;
  f32 expand_width, expand_height;
  u32 reserved;
  u32 parent_id;
  i16 z_index;
  i32 attach_element;
  i32 attach_parent;
  i32 pointer_capture_mode;
  i32 attach_mode;
  i32 clip_mode;
  i32 viewport_fit;
};

struct TrellisClipDecl {
  u8 horizontal, vertical;
  u8 horizontal_no_scroll, vertical_no_scroll;
  f32 child_offset_x, child_offset_y;
};

struct TrellisBorderDecl {
  TrellisColor color;
  f32 left, right, top, bottom;
  f32 between_children;
  u8 inside;
};

struct TrellisTransformDecl {
  u8 present;
  f32 scale_x, scale_y;
  f32 translate_x, translate_y;
  f32 m00, m10, m01, m11;  // all zero: identity
  f32 perspective_x, perspective_y;
  f32 origin_x, origin_y;  // both zero: the centre
};

// Clip shape and gradient mask an element may carry; the UI fills them, the layout reads them.
#define UI_CLIP_SHAPE_MAX_POINTS 8u
#define UI_MASK_MAX_STOPS 16u

struct UIClipShape {
  u32 point_count;  // at most 8
  f32 relative[UI_CLIP_SHAPE_MAX_POINTS][2];
  f32 offset[UI_CLIP_SHAPE_MAX_POINTS][2];
  f32 radii[4];
};

struct UIMaskStop {
  f32 fraction, offset, alpha;
};

struct UIMask {
  f32 angle;
  u32 stop_count;  // 1..UI_MASK_MAX_STOPS
  UIMaskStop stops[UI_MASK_MAX_STOPS];
};

struct TrellisElementDeclaration {
  TrellisElementId id;
  TrellisSizingAxis width;
  TrellisSizingAxis height;
  TrellisPadding padding;
  u16 child_gap;
  i32 align_x, align_y;
  i32 direction;
  u16 inset_left, inset_right, inset_top, inset_bottom;
  TrellisColor background;
  TrellisCornerRadius radii;
  u32 corner_bits;
  f32 corner_amount;
  f32 aspect_ratio;
  void* image_data;
  TrellisFloatingDecl floating;
  void* custom_data;
  TrellisClipDecl clip;
  TrellisBorderDecl border;
  void* user_data;
  i32 pointer_mode;
  u8 opacity_present;
  f32 opacity;
  u8 border_forced;
  u8 second_present;
  f32 second;
  TrellisTransformDecl transform;
  u8 skew_clamped;
  const UIClipShape* clip_path;
  const UIMask* mask;
};

// ---- configs -------------------------------------------------------------------------------

enum TrellisElementConfigType : i32 {
  TRELLIS_CONFIG_NONE = 0,
  TRELLIS_CONFIG_BORDER = 1,
  TRELLIS_CONFIG_FLOATING = 2,
  TRELLIS_CONFIG_CLIP = 3,
  TRELLIS_CONFIG_ASPECT = 4,
  TRELLIS_CONFIG_IMAGE = 5,
  TRELLIS_CONFIG_TEXT = 6,
  TRELLIS_CONFIG_CUSTOM = 7,
  TRELLIS_CONFIG_SHARED = 8,
};

struct TrellisLayoutConfig {
  TrellisSizingAxis width;
  TrellisSizingAxis height;
  TrellisPadding padding;
  u16 child_gap;
  i32 align_x, align_y;
  i32 direction;
  u16 inset_left, inset_right, inset_top, inset_bottom;
};

struct TrellisSharedConfig {
  TrellisColor background;
  TrellisCornerRadius radii;
  u32 corner_bits;
  f32 corner_amount;
  void* user_data;
  f32 opacity;  // factor A
  f32 second;   // factor B
  f32 scale_x, scale_y;
  f32 translate_x, translate_y;
  f32 m00, m10, m01, m11;
  f32 perspective_x, perspective_y;
  f32 origin_x, origin_y;
};

struct TrellisFloatingConfig {
  f32 offset_x, offset_y;
  f32 expand_width, expand_height;
  u32 reserved;
  u32 parent_id;  // resolved
  i16 z_index;    // resolved
  i32 attach_element;
  i32 attach_parent;
  i32 pointer_capture_mode;
  i32 attach_mode;
  i32 clip_mode;
  i32 viewport_fit;
};

typedef TrellisClipDecl TrellisClipConfig;

struct TrellisBorderConfig {
  TrellisColor color;
  f32 left, right, top, bottom;
  f32 between_children;
  u8 inside;
  u8 forced;
};

struct TrellisElementConfig {
  i32 type;
  void* config;
};

enum TrellisWrapMode : i32 {
  TRELLIS_WRAP_WORDS = 0,
  TRELLIS_WRAP_NEWLINES = 1,
  TRELLIS_WRAP_NONE = 2,
  TRELLIS_WRAP_ELLIPSIS_END = 3,
  TRELLIS_WRAP_ELLIPSIS_START = 4,
  TRELLIS_WRAP_BREAK_WORDS = 5,
};

struct TrellisTextConfig {
  void* user_data;
  TrellisColor color;
  u16 font_id;
  f32 font_size;
  f32 letter_spacing;
  f32 line_height;  // 0 or less: the measured height
  i32 wrap_mode;
  i32 alignment;  // 0 left, 1 centre, 2 right
  u32 effect[4];
  u16 padding;
};

struct TrellisStringSlice {
  i32 length;
  const char* chars;
  const char* base_chars;
};

typedef TrellisDimensions (*TrellisMeasureTextFn)(TrellisStringSlice slice, TrellisTextConfig* config,
                                                   void* user_data);

// ---- per-layout and persistent records --------------------------------------------------------

struct TrellisLayoutElement {
  i32 children_start;  // in the child-index array
  u16 child_count;
  i32 text_data;  // index into the text element data, -1 for other elements
  TrellisDimensions dimensions;
  TrellisDimensions min_dimensions;
  TrellisLayoutConfig* layout_config;
  i32 config_count;
  TrellisElementConfig* configs;
  u32 id;
  i32 pointer_mode;
  f32 baseline_offset;
  f32 row_offset_x, row_offset_y;
  const UIClipShape* clip_path;
  const UIMask* mask;
};

struct TrellisTransform {
  f32 m00, m10, m01, m11, tx, ty, p0, p1, p2;
};

struct TrellisTreeRoot {
  i32 layout_element_index;
  u32 parent_id;
  u32 clip_element_id;
  i16 z_index;
  f32 pointer_offset_x, pointer_offset_y;
  f32 inherited_opacity;
  f32 inherited_second;
};

struct TrellisBoundingBox {
  f32 x, y, width, height;
};

struct TrellisHashMapItem {
  TrellisBoundingBox box;
  TrellisElementId element_id;
  TrellisTransform world_transform;
  TrellisTransform inverse_hit_transform;
  u8 has_inverse;
  u8 singular;
  u32 clip_path_index;
  u32 clip_generation;
  TrellisLayoutElement* layout_element;
  i32 next;
  u32 generation;
  u32 id_alias;
};

struct TrellisScrollData {
  TrellisLayoutElement* layout_element;
  TrellisBoundingBox box;
  f32 content_width, content_height;
  f32 scroll_origin_x, scroll_origin_y;
  f32 pointer_origin_x, pointer_origin_y;
  f32 momentum_x, momentum_y;
  f32 scroll_x, scroll_y;
  f32 wheel_remainder_x, wheel_remainder_y;
  f32 drag_time;
  u32 element_id;
  u8 open_this_frame;
  u8 dragging;
};

struct TrellisMeasuredWord {
  i32 start_offset;
  i32 length;  // 0 marks a line break
  f32 width;
  i32 next;
};

struct TrellisMeasureCacheEntry {
  f32 unwrapped_width;
  f32 height;
  f32 baseline;
  i32 first_word;
  f32 min_width;
  f32 widest_char;  // -1 until computed
  u8 contains_line_breaks;
  u32 id;
  i32 next;
  u32 generation;
  // What makes a hit exact: a 32-bit key alone can be shared by two texts.
  i32 text_length;
  u8 text_static;
  u64 text_hash;  // address of a static text, else trellis_hash_text of its bytes
};

struct TrellisTextElementData {
  TrellisString text;
  TrellisDimensions preferred;
  i32 element_index;
  i32 line_count;
  i32 first_line;
};

struct TrellisWrappedLine {
  TrellisDimensions dimensions;
  TrellisString line;
  u8 truncated;
  u8 truncated_at_start;
};

struct TrellisLayoutNode {
  TrellisLayoutElement* element;
  f32 x, y;
  f32 next_child_x, next_child_y;
  f32 opacity, second;
  TrellisTransform world;
  TrellisTransform hit;
  u32 clip_path_index;
};

struct TrellisClipPathNode {
  f32 points[8][2];
  u32 point_count;
  u8 rounded;
  f32 radii[4];
  u32 parent;
  TrellisTransform transform;
  TrellisTransform inverse_hit;
  u8 has_inverse_hit;
  const UIMask* mask;
};

// ---- render commands ---------------------------------------------------------------------------

enum TrellisRenderCommandType : i32 {
  TRELLIS_RENDER_NONE = 0,
  TRELLIS_RENDER_RECTANGLE = 1,
  TRELLIS_RENDER_BORDER = 2,
  TRELLIS_RENDER_TEXT = 3,
  TRELLIS_RENDER_IMAGE = 4,
  TRELLIS_RENDER_CLIP_START = 5,
  TRELLIS_RENDER_CLIP_END = 6,
  TRELLIS_RENDER_CUSTOM = 7,
};

struct TrellisRectangleData {
  TrellisColor color;
  TrellisCornerRadius radii;
};

struct TrellisBorderData {
  TrellisColor color;
  TrellisCornerRadius radii;
  f32 left, right, top, bottom;
  f32 between_children;
};

struct TrellisTextData {
  TrellisStringSlice slice;
  TrellisColor color;
  u16 font_id;
  f32 font_size;
  f32 letter_spacing;
  f32 line_height;
  u8 truncated;
  u8 truncated_at_start;
  u32 effect[4];
  u16 padding;
  TrellisBoundingBox element_box;
  f32 baseline;
};

struct TrellisImageData {
  TrellisColor color;
  TrellisCornerRadius radii;
  void* data;
};

struct TrellisClipData {
  u8 horizontal, vertical;
};

union TrellisRenderData {
  TrellisRectangleData rectangle;
  TrellisBorderData border;
  TrellisTextData text;
  TrellisImageData image;  // IMAGE and CUSTOM
  TrellisClipData clip;
};

struct TrellisRenderCommand {
  TrellisBoundingBox box;
  TrellisRenderData data;
  void* user_data;
  u32 id;
  i16 z_index;
  f32 opacity;
  f32 second;
  TrellisTransform transform;
  u32 clip_path_index;
  i32 type;
};

// ---- the context -------------------------------------------------------------------------------

struct TrellisCapacityFlags {
  u8 elements_exceeded;
  u8 render_commands_exceeded;
  u8 text_measurement_exceeded;
  u8 measure_hook_missing;
};

struct TrellisContext {
  i32 max_element_count;
  i32 max_measured_word_count;
  TrellisErrorHandler error_handler;
  TrellisCapacityFlags flags;
  f32 pointer_x, pointer_y;
  i32 pointer_state;
  f32 layout_width, layout_height;
  u32 generation;
  u64 arena_reset_offset;
  void* measure_user_data;
  TrellisArena arena;
  // persistent
  TrellisArrayHeader scroll_data;              // TrellisScrollData
  TrellisArrayHeader hash_map;                 // TrellisHashMapItem
  TrellisArrayHeader hash_buckets;             // i32
  TrellisArrayHeader measure_cache;            // TrellisMeasureCacheEntry
  TrellisArrayHeader measure_cache_free;       // i32
  TrellisArrayHeader measured_word_free;       // i32
  TrellisArrayHeader measure_cache_buckets;    // i32
  TrellisArrayHeader measured_words;           // TrellisMeasuredWord
  TrellisArrayHeader pointer_over_ids;         // TrellisElementId
  // per layout
  TrellisArrayHeader child_buffer;             // i32
  TrellisArrayHeader elements;                 // TrellisLayoutElement
  TrellisArrayHeader layout_configs;           // TrellisLayoutConfig
  TrellisArrayHeader config_refs;              // TrellisElementConfig
  TrellisArrayHeader text_configs;             // TrellisTextConfig
  TrellisArrayHeader aspect_configs;           // f32
  TrellisArrayHeader image_configs;            // void*
  TrellisArrayHeader floating_configs;         // TrellisFloatingConfig
  TrellisArrayHeader clip_configs;             // TrellisClipConfig
  TrellisArrayHeader custom_configs;           // void*
  TrellisArrayHeader border_configs;           // TrellisBorderConfig
  TrellisArrayHeader shared_configs;           // TrellisSharedConfig
  TrellisArrayHeader id_strings;               // TrellisString
  TrellisArrayHeader wrapped_lines;            // TrellisWrappedLine
  TrellisArrayHeader tree_nodes;               // TrellisLayoutNode
  TrellisArrayHeader tree_roots;               // TrellisTreeRoot
  TrellisArrayHeader child_indices;            // i32
  TrellisArrayHeader open_stack;               // i32
  TrellisArrayHeader text_data;                // TrellisTextElementData
  TrellisArrayHeader aspect_elements;          // i32
  TrellisArrayHeader render_commands;          // TrellisRenderCommand
  TrellisArrayHeader clip_path_nodes;          // TrellisClipPathNode
  TrellisArrayHeader tree_visited;             // u8
  TrellisArrayHeader open_clip_stack;          // i32
  TrellisArrayHeader reusable_indices;         // i32
  TrellisArrayHeader element_clip_ids;         // i32
  TrellisArrayHeader dynamic_string_bytes;     // char
  u8 measuring;
  u8 measure_reset_pending;
  // handed out when the shared-config array is full
  TrellisSharedConfig fallback_shared;
};

// ---- context and memory ----------------------------------------------------------------------

TrellisArena trellis_arena_init(u64 capacity, void* memory);
TrellisContext* Trellis_Initialize(TrellisArena arena, TrellisDimensions dimensions, TrellisErrorHandler handler);
u32 trellis_min_memory_size();
void Trellis_SetMaxElementCount(i32 n);
void Trellis_SetMaxMeasureTextCacheWordCount(i32 n);
void Trellis_SetMeasureTextFunction(TrellisMeasureTextFn hook, void* user_data);
void trellis_set_current_context(TrellisContext* context);
void trellis_set_layout_dimensions(f32 width, f32 height);
void* trellis_current_ui();
TrellisClipPathNode* trellis_clip_path_nodes(u32* out_count);
TrellisRenderCommand* trellis_render_command_get(TrellisArrayHeader* array, i32 index);
void trellis_begin_layout();
TrellisArrayHeader trellis_end_layout();
void trellis_reset_measure_text_cache();

// ---- elements --------------------------------------------------------------------------------

TrellisElementId trellis_hash_id(TrellisString name, u32 offset, u32 seed);
TrellisString trellis_string(const char* text);  // a NUL-terminated literal, marked static
void trellis_element_open();
void trellis_element_configure(TrellisElementDeclaration declaration);
void trellis_element_close();
TrellisHashMapItem* trellis_hash_map_get(u32 id);
TrellisLayoutElement* trellis_open_layout_element();
TrellisElementConfig trellis_attach_config(void* config, i32 type);
TrellisSharedConfig* trellis_store_shared_config(TrellisSharedConfig config);
TrellisTextConfig* trellis_store_text_config(TrellisTextConfig config);
void* trellis_find_config(TrellisLayoutElement* element, i32 type);

// ---- text ------------------------------------------------------------------------------------

void trellis_text_element_open(TrellisString text, TrellisTextConfig* config);
TrellisMeasureCacheEntry* trellis_measure_text_cached(TrellisString* text, TrellisTextConfig* config);
f32 trellis_measure_ellipsis(TrellisTextConfig* config);
u64 trellis_hash_text(const u8* bytes, u64 length);
bool cjk_is_breakable(u32 cp);
bool cjk_can_break_between(u32 previous, u32 next);

// ---- final layout ------------------------------------------------------------------------------

void trellis_final_layout();
void trellis_size_along_axis(bool x_axis);
void trellis_wrap_rows(TrellisLayoutElement* element);
void trellis_wrap_text_elements();
i32 trellis_fit_prefix(TrellisString text, TrellisTextConfig* config, f32 width_limit);
void trellis_add_render_command(TrellisRenderCommand command);

// ---- transforms and clip-path nodes ----------------------------------------------------------------

TrellisTransform trellis_transform_identity();
bool trellis_transform_is_identity(const TrellisTransform& t);
// a x b: b applied first, then a
TrellisTransform trellis_transform_multiply(TrellisTransform a, TrellisTransform b);
// false (out untouched) when t is singular
bool trellis_transform_invert(const TrellisTransform& t, TrellisTransform* out);
void trellis_element_transforms(TrellisLayoutElement* element, f32 x, f32 y, f32 width, f32 height,
                                TrellisTransform* local, TrellisTransform* hit);
// World transform and inverse hit transform of an element's entry, from its walk node.
void trellis_hash_item_set_transforms(TrellisHashMapItem* item, const TrellisLayoutNode* node);
// Appends a node chained to the owner's current clip; returns its 1-based index, or the owner's
// current index (reported) when the array is full.
u32 trellis_clip_node_add(TrellisContext* context, TrellisClipPathNode node, const TrellisLayoutNode* owner);
// The clip-path and mask nodes of an element entering the walk; updates the owner's clip index.
void trellis_element_clip_nodes(TrellisContext* context, TrellisLayoutNode* owner, TrellisBoundingBox box);
// After the opening commands: the rectangle node a turned clipping element gives its children.
u32 trellis_rotated_clip_node(TrellisContext* context, const TrellisLayoutNode* owner, TrellisBoundingBox box);

// ---- positioning ---------------------------------------------------------------------------------

// Places every element of every root (run by the final layout after sizing).
void trellis_position_elements();
// One axis of keeping a floating box inside the layout area, tested in screen units.
f32 trellis_keep_in_viewport(f32 position, f32 size, f32 expand, f32 anchor, f32 scale, f32 offset, f32 limit);
// The element's last box clipped by its clip ancestors; zero for an unknown id.
TrellisBoundingBox trellis_visible_clip_rect(u32 id);

// ---- render commands of the walk ---------------------------------------------------------------------

// Id of a command derived from an element: the number hash of (offset, seed).
u32 trellis_command_id(u32 offset, u32 seed);
void trellis_root_open_clip(const TrellisTreeRoot* root);
void trellis_root_close_clip(const TrellisTreeRoot* root);
void trellis_element_open_commands(const TrellisLayoutNode* node, const TrellisTreeRoot* root, TrellisBoundingBox box);
void trellis_element_close_commands(const TrellisLayoutNode* node);

// ---- pointer and scrolling -------------------------------------------------------------------------

// Maps a point through a transform; a point at or behind the eye lands far away.
void trellis_transform_point(const TrellisTransform& t, f32 x, f32 y, f32* out_x, f32* out_y);
bool trellis_point_in_polygon(f32 x, f32 y, const f32 (*points)[2], u32 count);  // nonzero winding
bool trellis_point_in_corner_shape(f32 x, f32 y, f32 box_x, f32 box_y, f32 box_w, f32 box_h,
                                   TrellisLayoutElement* element);
void trellis_pointer_over_update();
void trellis_set_pointer_state(f32 x, f32 y, bool down);
bool trellis_pointer_over(u32 id);
void trellis_scroll_spring_back(f32* position, f32* momentum, f32 limit);
void trellis_scroll_ease_wheel(f32* position, f32* remainder, f32 limit, f32 dt);
void trellis_update_scroll_containers(bool drag_enabled, f32 wheel_x, f32 wheel_y, f32 precise_x, f32 precise_y,
                                      f32 dt);

// ---- internals shared by the engine's files ----------------------------------------------------

void trellis_report(i32 type, const char* text);
void trellis_report_ids(i32 type, const char* text, TrellisElementId id, TrellisElementId previous);
bool trellis_array_add_check(TrellisArrayHeader* array);
void* trellis_array_get_fallback(TrellisArrayHeader* array, i32 index, u32 record_size);
bool trellis_array_range_check(i32 index, i32 length);
void* trellis_array_add(TrellisArrayHeader* array, u32 record_size);
void trellis_int_set(TrellisArrayHeader* array, i32 index, i32 value);
void trellis_int_add(TrellisArrayHeader* array, i32 value);
i32 trellis_int_remove_swapback(TrellisArrayHeader* array, i32 index);
TrellisMeasureTextFn trellis_measure_hook();
TrellisDimensions trellis_measure_slice(const char* chars, i32 length, TrellisTextConfig* config);
u32 trellis_mix_number(u32 value);  // the final mixing of an id from the multiplication on
i32 trellis_element_index(TrellisLayoutElement* element);
void trellis_register_text_id(TrellisLayoutElement* parent, TrellisLayoutElement* element);
bool trellis_hash_map_found(const TrellisHashMapItem* item);
void trellis_update_aspect_ratio(TrellisLayoutElement* element);

// The process-wide current context; hot accessors below are inline, their failures are not.
extern TrellisContext* g_trellis_current;
inline TrellisContext* trellis_get_current_context() { return g_trellis_current; }

inline void* trellis_array_get(TrellisArrayHeader* array, i32 index, u32 record_size) {
  if ((u32)index < (u32)array->length) return (u8*)array->records + (u64)(u32)index * record_size;
  return trellis_array_get_fallback(array, index, record_size);
}

inline i32 trellis_int_get(TrellisArrayHeader* array, i32 index) {
  if ((u32)index < (u32)array->length) return ((i32*)array->records)[index];
  trellis_array_range_check(index, array->length);
  return 0;
}

inline TrellisLayoutElement* trellis_element_at(i32 index) {
  return (TrellisLayoutElement*)trellis_array_get(&g_trellis_current->elements, index, sizeof(TrellisLayoutElement));
}

inline bool trellis_element_is_text(const TrellisLayoutElement* element) { return element->text_data >= 0; }

#define TRELLIS_ADD(array, T) ((T*)trellis_array_add(&(array), sizeof(T)))
#define TRELLIS_GET(array, T, i) ((T*)trellis_array_get(&(array), (i), sizeof(T)))
#define TRELLIS_MAX_FLOAT 3.4028235e38f
