// The renderer's internals, shared by its files: the state record, pipeline records, buckets and
// lane lists, the operations the files call on each other, and small helpers (arena-backed arrays,
// hash slots, small math).
#pragma once

#include <math.h>
#include <string.h>

#include "engine/rendering/renderer.h"
#include "engine/rendering/renderer_feature.h"
#include "engine/rendering/blendshape.h"
#include "engine/rendering/geometry_pool.h"
#include "engine/rendering/mesh_blob.h"
#include "engine/rendering/renderer_blobs.h"
#include "engine/rendering/capacity_plan_internal.h"
#include "engine/rendering/commands_internal.h"
#include "engine/rendering/draw_data_internal.h"
#include "engine/rendering/embedded_programs_internal.h"
#include "engine/rendering/feature_registry_internal.h"
#include "engine/rendering/final_internal.h"
#include "engine/rendering/grade_internal.h"
#include "engine/rendering/lod_internal.h"
#include "engine/rendering/material_internal.h"
#include "engine/rendering/motion_internal.h"
#include "engine/rendering/pipeline_records_internal.h"
#include "engine/rendering/quality_internal.h"
#include "engine/rendering/sample_count_internal.h"
#include "engine/rendering/texture_cache_internal.h"
#include "engine/rendering/view_constants_internal.h"
#include "lib/checksum.h"
#include "lib/log.h"
#include "lib/offset_allocator.h"

// ---- records the core keeps for itself ------------------------------------------------------
// A registered pipeline: the desc copied, with what registration derived from it.
struct RendererPipelineState {
  RendererPipelineDesc desc;
  void* user;
  u32 merged_mask;  // bit j: pass j + 1 continues pass j in tile memory
  u32 phase_mask;
  u8 phase_pass[RENDERER_PHASE_COUNT];  // 255 = no pass serves the phase
  u32 render_modes;
  u32 phase_reads[RENDERER_PHASE_COUNT];
  RendererPipelineState* next;
  // Per pass: colour load, depth load, colour discard after resolve, depth discard, redrawn next;
  // valid for one skip mask and load flag.
  u8 actions[32][5];
  u32 actions_skip;
  u32 actions_load;
  b32 actions_valid;
  GpuRenderTarget handles[32];
  u32 shapes[32][4];  // width, height, samples, views the handle was made for
};



struct SubmeshInstanceInfo {
  u64 submesh;
  i32 palette;
  u32 owned_bones;
  u64 palette_alloc;  // OA allocation of an owned palette, OA_NO_SPACE none
  i16 sort_priority;
};

struct RendererEyeConstants {
  f32 view_proj[16];
  f32 view[16];
  f32 view_proj_unjittered[16];
  f32 prev_view_proj[16];
  f32 camera_pos[3];
  f32 near_plane;
  f32 far_plane;
  f32 inv_view_proj_rot[16];
  QnProjectionOverride projection;
};

// ---- culling and LOD ---------------------------------------------------------------------

struct LodViewConstants {
  f64 travel;
  f32 lod_origin[3];
  f32 tangent;
  f32 lod_tangent;
  f32 cull_tangent;
  f32 cascade_scales[4];
  u32 cascade_count;
  u32 fade_setting;
  u32 view_lod_count;  // the views that pick their own rows (0 in mono)
  f32 view_origins[4][3];  // their LOD origins (the eye cameras' `lod_origin`)
  u32 changed;
};


struct PassPipelineRun {
  u32 index;  // 0 the main pipeline
  const RendererBeginFrameDesc* desc;
  f32 clear_color[4];
  GpuRenderTarget targets[32];
  u32 skip;
  u32* order;
  u32 current;
  u32* begun;
  u32 skipped;
  RendererPipelineState* pipeline;
  u32 order_cursor, begun_mask;  // what order and begun point at
};


// A growable u32 list (capacity doubles from 8; cut to the limit when one is set).
struct RendererU32List {
  u32 capacity, count, limit;
  u32* items;
  Allocator* allocator;
};


#define RENDERER_MAX_DRAW_TEMPLATES 65535u
struct RendererTemplateSlot {
  u32 hash;
  u32 index;
};
struct RendererDrawTemplate {
  u64 material;
  u64 data_key;
  i32 pipeline;
  i32 shadow_pipeline;
  u32 first_index;
  u32 index_count;
  u8 has_extra_passes;
  u8 reads_scene;
  u8 skinned;  // the geometry carries joints: cast with the skinned caster program
  u32 refs;
  u64 key;
};

// ---- buckets and lane lists ---------------------------------------------------------------
struct DrawBucket {
  u32 pipeline;
  u32 first_index;
  u32 index_count;
  u64 material;
  u32 first_instance;
  u32 instance_count;
  i32 sort_group;
  i32 extra_pass;
  u64 data_key;
  u32 mode_pipeline;
};

struct InstanceBatch {
  u16 template_index;
  u32 mirror_pos;
  u32 first_instance;
  u32 instance_count;
  u8 cascade_mask;
  u8 view_mask;
  u32 casts_shadows;
  u32 has_mirrored;
  u32 capacity;
  u64 alloc;
};

struct ShadowBucket {
  u32 first_index;
  u32 index_count;
  i32 shadow_pipeline;
  u32 cascade;
  u32 cached;
  u32 skinned;
  u32 first;
  u32 count;
  u64 material;
  u64 data_key;
  u32 mirrored;  // some instance of it is mirrored (not part of the key)
  // Its casts grouped by cascade: how many each cascade has, in cascade order from `first`, and
  // (while the list is filled) how many of each are placed.
  u32 cascade_counts[4];
  u32 cascade_placed[4];
};

struct LaneDrawEntry {
  u32 pipeline;
  u32 first_index;
  u32 index_count;
  u64 material;
  u32 first;
  u32 sort_group;
  i32 extra_pass;
  u32* list;
  u32 count;
  u64 data_key;
};

struct TransparentDraw {
  u64 key;
  u32 instance;
  u32 pipeline;
  u32 first_index;  // bit 31: a placeholder for a missing reversed copy
  u32 index_count;
  u64 material;
  u64 data_key;
};

struct ShadowDrawEntry {
  u32 first_index;
  u32 index_count;
  i32 shadow_pipeline;
  u64 material;
  u64 data_key;
  u32 cached;
  u32 skinned;
  u32 first;
  u32* list;
  u32 count;
  u32 mirrored;  // some instance of it is mirrored (not part of the key)
};

// An arena-backed array that never moves (it reserves its worst case) with a count.
template <typename T>
struct RendererArray {
  T* items;
  u32 count;
  u32 capacity;  // in use
  u32 limit;     // the most the arena holds
  Arena* arena;
};

struct RendererHashSlots {
  u16* slots;
  u32 size;  // power of two
  u32 mask;
  u32 limit;
  Arena* arena;  // the slots' own
};

struct alignas(64) RendererLaneLists {
  RendererArray<LaneDrawEntry> entries;
  RendererArray<u32> instance_lists;
  RendererArray<u64> draw_records;
  RendererHashSlots entry_hash;
  RendererArray<TransparentDraw> transparent;
  u32 transparent_overflow;
  u32 reads_scene;
  RendererArray<u32> slot_requests;
  RendererArray<u64> model_slot_requests;
  RendererArray<u32> mirror_requests;
  // Position-only index copies the shadow casts ask for: five words each (first index, index
  // count, vertex base, vertex count, vertex stride), made by the main lane after the prepare.
  RendererArray<u32> position_requests;
  RendererArray<ShadowDrawEntry> shadow_entries;
  RendererArray<u32> shadow_lists;
  RendererArray<u64> shadow_records;
  RendererHashSlots shadow_hash;
  u32 shadow_ceiling_reported;
  u32 draw_ceiling_reported;
  u32 cascade_change_mask;
  f32 caster_rects[4][4];
  u32 transform_dirty_lo;
  u32 transform_dirty_hi;
  u32 draw_data_dirty_lo;  // draw records whose view bits a LOD split rewrote (hi 0: none)
  u32 draw_data_dirty_hi;
  RendererArray<u32> palette_dirty;
  u32 lod_evaluated;  // model instances whose LOD decision was due this frame
  u32 dropped;        // appends past a list's limit this frame
  const char* dropped_field;
  u8 frame_toggle;
};

// ---- the state -----------------------------------------------------------------------------
struct RendererNamedBlock {
  u32 hash;
  i32 owner;  // feature slot, -1 = the renderer
  u8* data;
  u8* defaults;
  u32 size;
  u32 default_size;
  char name[64];
};



// The tables that refuse one instance, or a frame's draws, when they are full (each logs once
// until it fits again).
enum RendererTable : u32 {
  RENDERER_TABLE_MODEL_INSTANCES,
  RENDERER_TABLE_SUBMESH_INSTANCES,
  RENDERER_TABLE_TRANSFORMS,
  RENDERER_TABLE_INSTANCE_TABLES,
  RENDERER_TABLE_BONE_PALETTE,
  RENDERER_TABLE_GPU_BONE_PALETTE,
  // What a frame fills: a frame that fits again lets the next drop be logged.
  RENDERER_TABLE_LANE_LISTS,
  RENDERER_TABLE_INSTANCE_INDICES,
  RENDERER_TABLE_TRANSPARENT_DRAWS,
  RENDERER_TABLE_SHADOW_INDICES,
  RENDERER_TABLE_COUNT
};

// What the tables hold beyond their own counts, the most they held at once, and which of them
// has logged its refusal since it last fitted.
struct RendererUseMarks {
  u32 transforms;         // transform records allocated
  u32 skinned_instances;  // model instances owning a bone palette
  // Per frame for the visible instances and the transparent draws. The handle arrays keep their
  // own: with slots reused first, a slot past the high water is taken only when all are in use.
  u32 high_skinned_instances, high_transforms, high_visible_instances, high_transparent_draws;
  u8 refused[RENDERER_TABLE_COUNT];
  u32 taken;  // bit per table: what the instance being made has taken so far
};

// True the first time a table refuses since it last fitted: the caller then logs its one line.
b32 renderer_table_refusal_first(RendererState* r, u32 table);
// The instance being made took an entry of the table.
void renderer_table_taken(RendererState* r, u32 table);
// An instance is about to be made: nothing taken yet.
void renderer_tables_begin(RendererState* r);
// The instance was made whole: every table it took from had room again, so the next refusal
// of each is logged. (One refused part way keeps the tables' refusals quiet.)
void renderer_tables_fitted(RendererState* r);
// A frame's table: true when this frame's drop is the first since a frame fitted (the caller
// logs it); a frame that fits (`dropped` 0) lets the next drop be logged.
b32 renderer_frame_table_dropped(RendererState* r, u32 table, u32 dropped);
static inline void renderer_mark_high(u32* high, u32 used) {
  if (used > *high) *high = used;
}

struct RendererState {
  Arena* arena;
  Allocator allocator;
  RendererInitDesc desc;  // the copy, consulted only during creation

  // configuration
  u32 sample_count;
  u32 render_mode;
  u32 alpha_coverage;
  u32 output_mode;
  b32 direct_output;
  u32 view_count;
  b32 output_coverage;
  u32 tile_coverage;
  u32 quality;
  u32 quality_second;
  b32 upscale;
  u32 upscale_mode;
  b32 hardware_upscaler_requested;
  u32 temporal_settings[3];
  b32 taau_software;
  b32 needs_velocity;
  b32 normals_prepass;
  b32 depth_prepass;
  i32 static_depth_record;  // the standard depth pre-pass pipeline record, -1 until made
  // The normals pre-pass for materials whose normal map is the flat default, -1 when none; made
  // for the sample count it was made at (it does not follow a switch: the other one draws then).
  i32 flat_depth_record;
  // Its faceted form (the first corner's normal) for the pool's faceted copies, -1 when none.
  i32 faceted_depth_record;
  u32 flat_depth_samples;
  b32 template_ceiling_warned;
  RendererUseMarks use;
  b32 scene_color_copy_enabled;
  f32 scene_color_copy_scale;
  b32 shadows_enabled;
  u32 shadow_depth_format;
  u32 shadow_view_count;  // 0 until the first provider is accepted; with the format, fixed from then on

  // sizes
  GpuRenderTarget output_target;
  b32 output_target_set;
  u32 display_width, display_height;
  f32 display_scale;
  f32 renderer_render_scale;   // the effective scale: render width / output width
  f32 render_scale_requested;  // what the desc or renderer_set_render_scale asked for
  f32 quality_render_scale;    // the quality controller's scale below the requested one; 0 = none
  b32 started;
  b32 shut_down;  // renderer_shutdown ran: the GPU objects are gone
  u32 render_width, render_height;
  b32 pending_resize;

  // pipelines
  RendererPipelineState* main_pipeline;
  RendererPipelineState* pipelines;  // newest first
  RendererPipelineState* further_pipelines[3];
  u32 render_modes;
  u32 prepass_needed;
  u32 prepass_primes_depth;

  // feature registry
  RendererFeature* features;
  u32 feature_capacity, feature_count, feature_max;
  u32 live_features;
  u32 next_sequence;
  RendererU32List phase_lists[RENDERER_PHASE_COUNT];
  i32 recording_feature;
  u32 recording_phase;
  i32 view_modes_feature;
  u32 all_reads;
  u32 phase_active_count[RENDERER_PHASE_COUNT];
  u32 reads_bit0_phases;
  u32 shadow_selector_count;
  b32 in_frame;
  b32 sample_prepare_running;
  u32 pending_sample_count;
  // The sample-count switch: the configuration in use and the pending one (count, depth
  // pre-pass needed, pre-pass primes depth, single-sample tile input), the walk over the
  // pipeline records and the feature pipelines the commit waits for.
  u32 sample_config[4];
  u32 pending_sample_config[4];
  u32 sample_cursor;
  GpuPipeline* sample_wait;
  u32 sample_wait_count, sample_wait_capacity;
  u32 sample_mask_override;  // the selectable counts in place of the device's (tests)
  b32 sample_poll_held;      // the switch stays pending however fast it compiles (tests)
  u8 current_render_lists;

  // shared named blocks
  u32 shared_block_hashes[14];
  RendererNamedBlock* named_blocks;
  u32 named_block_count, named_block_capacity;
  b32 lighting_dirty;
  b32 scene_inputs_dirty;
  GpuBuffer neutral_storage;
  u32 neutral_storage_names[16];
  u32 neutral_storage_count;
  RendererPipelineRecord* pipeline_records;
  u32 pipeline_record_count, pipeline_record_capacity, pipeline_record_limit;
  u32 supplied_block_hashes[64];
  char supplied_block_names[64][48];
  u32 supplied_block_count;
  u8 lighting_image[RENDERER_LIGHTING_BYTES];
  GpuUniformRange lighting_range;
  u64 lighting_range_frame;

  // fixed resources
  GpuTexture default_textures[TEXTURE_DEFAULT_COUNT];
  GpuTexture default_array_textures[TEXTURE_DEFAULT_COUNT];
  GpuTexture default_3d_textures[TEXTURE_DEFAULT_COUNT];
  GpuTexture default_cube;  // 1 x 1 white faces: what a cube slot with nothing in it reads
  GpuRenderTarget default_depth;
  GpuRenderTarget default_views;
  f32 depth_params[3];
  ColorF32 clear_color;
  u64 default_materials[3];  // static, skinned, blendshape
  f32 main_light_direction[3];
  f32 main_light_color[3];
  f32 ev100;
  f32 exposure;
  f32 luminance_scale;
  f32 light_intensity;
  f32 ambient_color[3];
  PostProcessingParams post;
  b32 post_direct_warned;
  f32 light_rows[4][2][4];  // per light: {direction, 0}, {linear colour, 0}
  f32 light_angle_deg[4];    // per light: the source's angular diameter
  f32 light_intensity_of[4];
  f32 light_color_untinted[4][3];
  u32 light_count;
  i32 shadow_light_index;
  f32 ambient_intensity;
  RendererMainLightFn main_light_fn;
  void* main_light_user;
  u32 main_light_feature;
  u32 jitter_feature;
  GpuTexture debug_view;
  GpuTexture post_color;
  f32 final_sharpen;
  i32 final_sharpen_mode;
  f32 texture_mip_bias;

  // pools
  RendererPools pools;
  Arena* instance_table_arena;
  u8* instance_tables;
  OffsetAllocator instance_table_oa;
  GpuStagedBuffer material_buffer;
  GpuStagedBuffer draw_data;
  Arena* transform_arena;
  GpuStreamBuffer transforms;
  Arena* instance_arrays_arena;
  OffsetAllocator transform_oa;
  u32 transform_pool_size;
  u8* batch_mirror_flags;
  Arena* batch_arena;
  Allocator batch_allocator;
  HandleArray<InstanceBatch> batches;
  OffsetAllocator batch_oa;
  f64* instance_distance;  // re-check travel per model-instance slot
  f32 lod_scale[4];
  f32 cull_scale[4];
  u32 fade_setting[4];
  Arena* instance_set_arena;
  u64* side_transform_alloc;
  InstanceTransform* side_prev_transform;
  f32 (*side_local_box)[6];
  SubmeshInstanceInfo* side_info;
  Arena* instance_materials_arena;
  u64* link_material;
  i32* link_prev;
  i32* link_next;
  u64* instance_bits;
  Arena* index_arena;
  GpuStreamBuffer instance_indices;
  HandleArray<RendererSubmesh> submeshes;
  HandleArray<RendererMaterial> materials_shared;
  HandleArray<RendererMaterialRecord> materials;
  struct MaterialSystem* material_sys;  // content map, settle list, epoch
  HandleArray<SubmeshInstance> submesh_instances;
  HandleArray<RendererModel> models;
  HandleArray<ModelInstance> model_instances;
  Arena* handle_arenas[6];
  Allocator handle_allocators[6];
  RendererArray<DrawBucket> buckets;
  RendererHashSlots bucket_hash;
  u32 bucket_ceiling_reported;
  u32 shadow_bucket_ceiling_reported;
  RendererArray<RendererDrawTemplate> draw_templates;
  // The templates' open-addressing map (linear probing, at most half full; index 0xFFFFFFFF
  // empty) and the indices freed for reuse, last freed first.
  RendererArray<RendererTemplateSlot> template_slots;
  u32 template_live;
  RendererArray<u16> template_free;
  RendererArray<TransparentDraw> transparent;
  u64* sort_keys;
  u64* sort_tmp;
  u16* sort_order;
  RendererLaneLists* lanes;
  u32 lane_count;
  u32 frame_lanes;  // lanes that prepared the current frame
  GpuBuffer view_identity;
  u32 view_identity_count;
  GpuTexture grade_lut;
  Arena* shadow_index_arena;
  GpuStreamBuffer shadow_indices;
  RendererArray<ShadowBucket> shadow_buckets;
  RendererHashSlots shadow_bucket_hash;
  Arena* palette_arena;
  GpuStreamBuffer bone_palette;
  OffsetAllocator palette_oa;
  OffsetAllocator gpu_palette_oa;
  u32* palette_borrowers;     // per CPU palette start entry: instances borrowing it
  u64* palette_orphan_alloc;  // per start entry: an allocation whose owner is gone, freed by the last borrower
  Arena* blendshape_arena;
  BlendshapeSystem* blendshapes;  // morph-target deltas and per-instance weights
  GeometryPool* geometry;  // every submesh's vertex words and indices
  struct ModelUploadCacheEntry* model_cache;  // by asset slot
  u32 model_cache_capacity;
  // Materials made from the material assets submeshes name: {asset handle, material}, 0 when it
  // could not be made.
  struct RendererMaterialCacheEntry* material_cache;
  u32 material_cache_count, material_cache_capacity;

  // frame
  FrustumSet view_frusta;
  FrustumSet cascade_frusta;
  ShadowCascadeData cascade_data;
  LodViewConstants lod_state;
  b32 lod_state_valid;
  u8 lod_state_view_mask;
  // The LOD origins of a stereo frame's views (count 0 in mono), written before the lanes start.
  f32 view_lod_origins[4][3];
  u32 view_lod_count;
  // The shadow provider's fit of this frame (main lane, before the lanes cull).
  b32 shadow_fitted;
  void* shadow_fit_record;
  u32 shadow_fit_capacity;
  u8 view_mask;
  f64 lod_travel;
  b32 motion_capture;
  b32 motion_skip_once;
  u64 frame_counter;
  u32 transparent_start;
  u32 transparent_count;
  u32 visible_total;
  u32 shadow_total;
  b32 transparent_reads_scene;
  f32 caster_rects[4][4];
  RendererFrameStats stats;
  RendererShadowProviderDesc shadow_provider;
  b32 shadow_provider_set;
  const void* shadow_light;
  const struct RendererShadowFrame* shadow_frame;  // the provider's record of this frame, null none
  RendererJitterFn jitter_fn;
  void* jitter_user;
  f32 jitter[2];
  SceneParams scene;
  b32 scene_dirty;
  RendererView main_view;
  RendererViewHistory main_history;
  b32 history_valid;
  f32 saved_view_proj[16];
  b32 saved_view_proj_valid;
  f32 saved_projection_rows[16];
  RendererEyeConstants eyes[2];
  f32 eye_saved_view_proj[2][16];
  f32 eye_saved_rows[2][16];
  Camera eye_cameras[2];
  f32 prev_time;
  b32 prev_time_valid;
  struct {
    u32 enabled;
    f32 angle;
    f32 parameter;
  } projection_override;
  u32 view_mode;
  u32 dropped_lane_appends;
  // output and control: the final pass, the quality controller, motion vectors, asset reloads
  struct RendererFinalState* final_state;
  struct RendererQualityState* quality_state;
  u32 material_quality_applied;  // the level the materials' pipelines were last switched to
  b32 material_quality_known;
  struct RendererMotionState* motion;
  struct RendererReloadState* reload;
  b32 transparent_skipped;     // rperf transparent=0: the draw step leaves the transparent phase out
  f32 temporal_mip_bias;        // added to the texture LOD bias of temporal rendering
  b32 temporal_mip_bias_set;    // set by the app (rperf mipbias)

  // frame drawing
  Camera frame_camera;
  b32 camera_override;
  Camera override_camera;
  b32 begin_done;  // the frame start ran in renderer_draw_frame this frame
  b32 in_draw;
  PassPipelineRun* frame_run;
  f32 frame_clear[4];
  const RendererBeginFrameDesc* frame_desc;
  RendererTargetInfo pass_info;
  b32 pass_open;
  GpuRenderTarget pass_target;
  b32 pass_plain;
  u32 pass_render_mode;
  b32 overlay_suspended;
  b32 overlay_flag;
  GpuPassDesc pass_desc;  // how the open pass began: the overlay resumes it with its contents kept
  b32 pass_desc_open;     // a GPU pass of pass_desc is open (the swapchain's too)
  b32 extra_recording;
  GpuUniformRange scene_range;
  u64 scene_range_frame;
  b32 scene_range_valid;
  // forward3d's frame
  b32 depth_resolved;
  b32 transparent_off;
  b32 opaque_depth_copy;
  b32 scene_depth_requested;  // by a feature for this frame
  GpuRenderTarget opaque_depth_target;
  u32 opaque_depth_shape[2];  // the render size it was made or resized for
  GpuRenderTarget scene_color_target;  // this frame's scene colour copy, a transient target
  GpuPipeline scene_copy_pipeline;
  GpuTexture scene_color_override;
  u32 forward_skip;
  b32 output_acquired;
  b32 motion_drawn;
  GpuRenderTarget motion_target;
  u32 prepare_zone_names_made;
  // transient targets handed out for one frame
  struct RendererTransientEntry* transient_pool;
  u32 transient_count, transient_capacity, transient_limit;
  // foveation (variable-rate shading image)
  u32 foveation_level;
  GpuTexture foveation_image;
  u32 foveation_built[5];  // level, render width, render height, views, samples
  f32 foveation_centres[2][2];
  // a feature's view pass
  b32 view_pass_open;
  RendererTargetInfo view_pass_info;
  u32 draw_render_mode;
  u32 view_saved_render_mode;
  b32 draw_instances_no_pass_logged;
  b32 draw_instances_override_logged;
  // Depth-only instance draws: the standard static-depth pipeline per view-pass shape, and the
  // record that carries its bindings.
  RendererPipelineVariant* view_depth_pipelines;
  u32 view_depth_count, view_depth_capacity;
  i32 view_depth_record;
  u32 prepass_warned[8];  // feature slots warned about a missing DEPTH_PREPASS record
  // texture cache and queued texture uploads
  struct TlsfHeap* upload_heap;
  Allocator upload_allocator;
  struct RendererTextureSlot* texture_slots;
  u32 texture_slot_count;
  struct RendererTextureEntry* texture_entries;
  u32 texture_entry_count, texture_entry_capacity;
  struct PendingTextureUpload* pending_uploads;
  u32 pending_count, pending_capacity;
  u32 uploads_begun;
  u64 upload_bytes_begun;
  u32 uploads_begun_report;
  u64 upload_budget;  // bytes per frame, 0 = no limit
  u32 upload_claim;
  u32 upload_pending[2];  // by frame parity
  // per-model GPU zones
  b32 model_zones;
  struct RendererZoneName* zone_names;
  u32 zone_name_count, zone_name_capacity;
};
// A region of count × size bytes (zeroed) of the instance tables; null, with the refusal logged, when
// the tables have no room.
void* renderer_instance_table_alloc(RendererState* r, u32 count, u32 size, u64* out_allocation);
void renderer_instance_table_free(RendererState* r, u64 allocation);
void renderer_init_check_options(RendererInitDesc* d);
void renderer_init_exclude_stereo(u32* option, const char* name);
void renderer_update_render_size(RendererState* r);

void renderer_map_standard_blocks(u8 buffer_kinds[16], u8 block_kinds[12], const u32* buffer_hashes, u32 buffer_count,
                                  const u32* block_hashes, u32 block_count);
// The standard kinds of a description's storage buffers and uniform blocks, by their names.
void renderer_standard_semantics(const GpuPipelineDesc* d, RendererPipelineSemantics* sem);
const RendererNamedBlock* renderer_named_block_find(const RendererState* r, const char* name);
void renderer_init_shared_blocks(RendererState* r);
void renderer_update_feature_activity(RendererState* r);
void renderer_rebuild_phase_lists(RendererState* r);


// ---- views and constants (renderer_view.cpp) ----------------------------------------------
void renderer_projection_constants(RendererState* r, const Camera* camera, const f32 jittered[16], f32 saved[16],
                                   b32 saved_valid, QnProjectionOverride* out);
void renderer_frame_constants(RendererState* r, const RendererBeginFrameDesc* desc, const Camera* camera);

// ---- layouts (renderer_layout.cpp) --------------------------------------------------------
void model_instance_row_set_visible(RendererState* r, ModelInstance* mi, u32 row, b32 visible);
void model_instance_end_fade(RendererState* r, ModelInstance* mi, RendererLaneLists* lane = nullptr);
void model_lod_row_set_pass_mask(RendererState* r, ModelInstanceLod* row, u8 mask);
void model_lod_row_set_views(RendererState* r, ModelInstanceLod* row, u8 views, RendererLaneLists* lane);
void instance_world_box(const InstanceTransform* t, const f32 local[6], f32 out[6]);
u16 renderer_draw_template(RendererState* r, const RendererSubmesh* submesh, u64 material);
void renderer_draw_template_release(RendererState* r, u16 index);
// The golden-ratio combine over the template's key words.
u32 draw_template_hash(const RendererDrawTemplate* t);
DrawData* renderer_draw_data(RendererState* r, u32 slot);

// ---- culling and LOD (renderer_lod.cpp) ---------------------------------------------------
void renderer_lod_view_constants(LodViewConstants* out, RendererState* r, const Camera* camera,
                                 const ShadowCascadeData* cascades, f32 inv_output_height);
f64 model_instance_cull_lod(RendererState* r, ModelInstance* mi, u32 slot, const LodViewConstants* k,
                            const ShadowCascadeData* cascades, RendererLaneLists* lane);
void model_lod_row_update_transforms(RendererState* r, ModelInstance* mi, u32 row);
void model_lod_row_update_bounds(RendererState* r, ModelInstance* mi, u32 row);
u32 model_instance_cascade_lods(RendererState* r, ModelInstance* mi, const f32* cascade_scales, u32 cascade_count,
                                f32 size, RendererLaneLists* lane = nullptr);
b32 instance_pick_view_lods(RendererState* r, ModelInstance* mi, const f32* coverage, u32 views, f32 scale,
                            RendererLaneLists* lane = nullptr);

// An instance set: many placements of one LOD chain, each position a bounding sphere with its own
// LOD decision. The handle list of a position holds, per LOD i, the submesh instances
// [lod_offsets[i], lod_offsets[i + 1]); lod_offsets[lod_count] is the per-position stride.
#define INSTANCE_SET_MAX_LODS 8u
struct InstanceSetPosition {
  f32 center[3];
  f32 radius;
  u8 lod_a, lod_b;    // lod_b = the LOD count when none
  u8 fade_a, fade_b;  // low nibble fade-in step, high nibble fade-out step
  u8 cascade_lods[4];
  u8 cascade_masks[INSTANCE_SET_MAX_LODS];
  f64 recheck;
};
struct InstanceSet {
  u32 lod_count;
  f32 switch_coverage[INSTANCE_SET_MAX_LODS];
  f32 cull_coverage;
  f32 fade_range;  // <= 0: no cross-fade
  b32 raw_tangent;
  u32 lod_offsets[INSTANCE_SET_MAX_LODS + 1];
  b32 casts_shadows;
  u8 view_mask;
  u32 position_count;
  InstanceSetPosition* positions;
  u64* handles;  // position_count * lod_offsets[lod_count]
};
void instance_set_apply_lod(RendererState* r, InstanceSet* set, u32 position, const u64* handles,
                            const LodFadeSelection* selection);
f64 instance_set_position_lod(RendererState* r, InstanceSet* set, u32 position, const LodViewConstants* k);
// Each cascade's LOD of an instance-set position by its size in that cascade's map (the same 5 %
// hysteresis and the set's cull coverage).
void instance_set_cascade_lods(const f32* coverages, u32 stride, u32 n, f32 x, const f32* scales, u32 count,
                               f32 lod_size, f32 cull_size, u8 bytes[4]);

// ---- buckets (renderer_buckets.cpp) -------------------------------------------------------
u16 draw_bucket_find_or_add(RendererState* r, u32 pipeline, u32 first_index, u32 index_count, u64 data_key,
                            u64 material, i32 sort_group, i32 extra_pass);
u16 draw_bucket_find(RendererState* r, u32 pipeline, u32 first_index, u32 index_count, u64 data_key);
u32 renderer_bucket_hash(u32 a, u32 b, u32 c, u64 d);
void renderer_bucket_ceiling_report(u32* once, const char* name);
void renderer_sort_buckets(RendererState* r);
u16 renderer_shadow_bucket_find_or_add(RendererState* r, const ShadowDrawEntry* e);
// A lane's list ran out of room: counted, and reported by the main lane after the prepare.
void renderer_lane_dropped(RendererLaneLists* l, const char* field);
// One draw record (value: the instance, with the fade bits) under the lane's entry for the key.
void renderer_lane_draw(RendererLaneLists* l, u32 pipeline, u32 fi, u32 ic, u64 material, u64 key, u32 group, i32 extra,
                        u32 value);
u16 renderer_lane_shadow_find_or_add(RendererLaneLists* l, const ShadowDrawEntry* key);

// ---- instance batches (renderer_instance_batches.cpp) --------------------------------------
u32 instance_batch_mirrored_count(const RendererState* r, const InstanceBatch* b);
void instance_batches_count(RendererState* r);
void instance_batches_fill(RendererState* r, u32* indices);
void instance_batches_count_shadows(RendererState* r);
void instance_batches_fill_shadows(RendererState* r, u32* indices);
// The shadow bucket key of a draw template (the cached flag left clear).
ShadowDrawEntry renderer_batch_shadow_key(const RendererDrawTemplate* t);

// ---- the per-lane prepare (renderer_prepare.cpp) and the frame (renderer_frame.cpp) --------
// What every lane of the prepare reads: written by the main lane before the lanes start.
struct RendererPrepareArgs {
  RendererState* r;
  const Camera* camera;
  u64 models_done_ns;
};
void renderer_prepare_lane(u64 args);
// Every lane of the frame waits here for the others; a single lane passes straight through.
void renderer_all_lanes_meet();
void renderer_record_frame(RendererState* r, const RendererBeginFrameDesc* desc);
// The per-view part of the scene parameters from eye 0 or 1 of a stereo frame.
void renderer_eye_scene_fields(const RendererState* r, u32 eye, SceneParams* scene);
void renderer_update_light_constants(RendererState* r, const Camera* camera);
void renderer_decode_clear_color(const RendererState* r, const RendererBeginFrameDesc* desc, f32 out[4]);

void rp_pass_begin(RendererState* r, PassPipelineRun* run, u32 pass, const GpuPassDesc* desc);
void rp_pass_begin_declared(RendererState* r, PassPipelineRun* run, u32 pass);
GpuPassDesc rp_declared_pass_desc(RendererState* r, PassPipelineRun* run, u32 pass);
void rp_pass_load_store(RendererState* r, RendererPipelineState* ps, u32 skip, u32 load);
void rp_draw_phase(RendererState* r, PassPipelineRun* run, u32 phase);
void rp_pass_end(RendererState* r, PassPipelineRun* run);
u32 rp_acquire_output(RendererState* r, PassPipelineRun* run);
RendererTargetInfo rp_pass_target_info(RendererState* r, const RendererPipelineState* ps, u32 pass,
                                       GpuRenderTarget output, const GpuRenderTarget* handles);
void renderer_apply_target_info(const RendererTargetInfo* info, GpuPipelineDesc* desc);
// Marks a pipeline whose vertex stage sees a texture binding (vs_uses_bindless).
void renderer_mark_vs_bindless(GpuPipelineDesc* desc);
// The output-coverage rule for a pipeline drawn in stage 0 of a tile pass (attachment 1 is the
// coverage passthrough); nothing without output coverage or outside such a pass.
void renderer_apply_output_coverage(RendererState* r, GpuPipelineDesc* desc);
u64 renderer_target_info_key(const RendererTargetInfo* info, u32 kind, const GpuPipelineDesc* desc);
// A declared target's shape this frame: whether it gets a GPU target of its own, and with what.
struct RpTargetShape {
  u32 width, height, samples, views;
  u32 format;  // colour format of attachment 0 (an output-shaped target takes its resolve target's)
  u32 needed;
  u32 depth_needed;
};
RpTargetShape rp_target_shape(RendererState* r, const RendererPipelineState* ps, u32 t, GpuRenderTarget output);
// The target the first pass drawing into t resolves into: a declared target's handle or the output.
GpuRenderTarget rp_resolve_source(RendererState* r, const RendererPipelineState* ps, u32 t, GpuRenderTarget output);
// 0 when a target cannot take the renderer's sample count (every target keeps its old count).
b32 rp_sync_targets(RendererState* r, RendererPipelineState* ps, u32* changed);
// Tells the pipeline its targets changed (the changed mask non-zero).
void rp_sync_targets_notify(RendererState* r, RendererPipelineState* ps, u32 changed);
// A list in the renderer's arena with room for one more item: it doubles from `first` when full.
template <typename T>
void renderer_list_room(RendererState* r, T** items, u32 count, u32* capacity, u32 first) {
  if (count < *capacity) return;
  u32 cap = *capacity ? *capacity * 2 : first;
  T* grown = arena_push_array<T>(r->arena, cap);
  if (count) memcpy(grown, *items, sizeof(T) * count);
  *items = grown;
  *capacity = cap;
}
// The copies transparent passes read: the decisions once the frame's transparent list is known,
// and the two passes that fill them.
void renderer_opaque_depth_copy(RendererState* r);
void renderer_scene_color_copy(RendererState* r);
void renderer_copy_opaque_depth(RendererState* r, GpuRenderTarget hdr);
// The scene-copy pipeline (the plain copy program, its multiview form in stereo), made at creation.
void renderer_make_scene_copy_pipeline(RendererState* r);
void renderer_copy_scene_color(RendererState* r, GpuRenderTarget hdr);
void rp_resize_pipelines(RendererState* r);
// Follows the window: new metrics size the swapchain and ask for a resize (no output target).
void renderer_follow_window(RendererState* r);
PassPipelineRun* rp_run_init(PassPipelineRun* run, RendererState* r, RendererPipelineState* ps, u32 index,
                             const RendererBeginFrameDesc* desc, const f32 clear[4]);

RendererPipelineState* forward3d_register(RendererState* r);
RendererPipelineDesc* forward3d_desc(RendererState* r, RendererPipelineDesc* out);
void renderer_resolve_scene_depth(RendererState* r);

// ---- output and control: final pass, grade, motion, quality, commands, reloads --------------

// The colour format the output is drawn in: the output target's, or without one the back
// buffer's (RGBA8 with sRGB views).
u32 renderer_output_format(GpuRenderTarget output);

// The draw lists' helpers, shared with the motion pass: the material record of a bucket's
// handle, a pipeline record ready to draw (null while compiling or failed), and the bucket's
// material data bound for a record.
RendererMaterial* renderer_list_material(RendererState* r, u64 handle);
RendererPipelineRecord* renderer_ready_record(RendererState* r, u32 index);
b32 renderer_bind_list_state(RendererState* r, RendererPipelineRecord* rec, const RendererMaterial* m);

void renderer_rperf_command(QnCommandContext* ctx, u64 user);
void renderer_quality_target_fps_command(QnCommandContext* ctx, u64 user);
void renderer_apply_draw_step_resize(RendererState* r);
// The record a feature's resize callback takes: the render size, then the size after the temporal
// resolve (the output's under TAAU, else the render size again).
void renderer_resize_sizes(const RendererState* r, u32 sizes[4]);
void renderer_update_mip_bias(RendererState* r);
struct RendererModelAssetLink {
  u32 asset_slot, asset_generation;
  u32 model_slot, model_generation;
  b32 release_pending;  // the asset went while instances still drew the model
};
struct RendererReloadState {
  u8* needs_rebuild;  // per pipeline record
  u8* rebuilt;
  u32 flag_capacity;
  b32 materials_dirty;
  u32 pipelines_pending;
  u64 material_hash;
  RendererModelAssetLink* links;
  u32 link_count, link_capacity;
  u32 material_scans;  // materials looked at by pipeline rebuild marking
  struct AssetSystem* assets;  // the system the unloaders were registered with (rebuilds read it)
};
// Once per frame before drawing: rebuilds the materials marked by a reload (retried while their
// blobs are loading) and then destroys retired pipelines no material record draws with.
void renderer_process_material_reloads(RendererState* r);
void renderer_on_model_released(AssetSystem* system, u64 handle, void* user);
void renderer_on_material_released(AssetSystem* system, u64 handle, void* user);
void renderer_on_texture_released(AssetSystem* system, u64 handle, void* user);
void renderer_on_shader_variant_changed(AssetSystem* system, u64 handle, i32 phase, void* user);
void renderer_on_material_shader_changed(AssetSystem* system, u64 handle, i32 phase, void* user);
void renderer_on_material_changed(AssetSystem* system, u64 handle, i32 phase, void* user);
// The hook bodies, given the old blob's bytes (phase 0) or the new ones (phase 1).
void renderer_material_changed(RendererState* r, u64 asset, i32 phase, const void* blob, u32 size);
void renderer_material_shader_changed(RendererState* r, i32 phase, const void* blob, u32 size);
void renderer_shader_variant_changed(RendererState* r, i32 phase, const void* blob, u32 size);
void renderer_mark_materials_for_pipelines(RendererState* r, u32 first);
void renderer_model_asset_link(RendererState* r, u64 asset, u64 model);
void renderer_model_released(RendererState* r, u64 asset);
void renderer_release_pending_models(RendererState* r);
void renderer_assert_not_recording(RendererState* r, const char* caller);

// ---- embedded blobs ----
// The view count of the pass the final draws into (1 unless it is a layered stereo output).
u32 renderer_final_view_count(RendererState* r);
// Makes the standard depth pre-pass pipeline (record index, -1 when it cannot be made).
i32 renderer_static_depth_pipeline(RendererState* r);
i32 renderer_flat_normal_depth_pipeline(RendererState* r, b32 faceted = 0);
// The standard depth program's description for the given targets: depth tested GREATER and
// written, no colour; 0 when the embedded variant cannot be read.
b32 renderer_static_depth_desc(b32 normals, const RendererTargetInfo* targets, GpuPipelineDesc* pd);
// The depth pre-pass of the renderer's own opaque draws (materials that do not skip it).
void renderer_draw_depth_prepass(RendererState* r);

// ---- pipeline records and binding (renderer_binding.cpp) ----------------------------------
u32 renderer_make_pipeline(RendererState* r, u32 key, u64 source, GpuPipelineDesc* desc, const GpuPipelineDesc* base,
                           u32 variant, const RendererPipelineSemantics* semantics, b32 create,
                           const RendererVariantSource* variant_source);
u64 renderer_pipeline_state_hash(const GpuPipelineDesc* desc, u32 variant);
// Fills the storage-buffer slots; false when a loaded material's slot has no buffer (the draw is
// dropped, logged once).
b32 renderer_resolve_storage_buffers(RendererState* r, RendererPipelineRecord* record, const RendererMaterial* material,
                                     GpuBindings* bindings);
// The entry bound for a named block; null when a loaded material declares it larger than its owner set it.
RendererNamedBlock* renderer_named_uniform_block(RendererState* r, u32 name_hash, u32 declared_size,
                                                 RendererPipelineRecord* record);
// The bytes a named block binds this frame (the fallback while its owner is inactive).
const u8* renderer_named_block_bytes(RendererState* r, const RendererNamedBlock* block);
void renderer_note_supplied_block(RendererState* r, const char* name);
void renderer_build_scene_inputs(RendererState* r);
// Binds every uniform block of a record for a draw: scene, lighting, named blocks; false drops the draw.
b32 renderer_bind_pipeline_uniforms(RendererState* r, RendererPipelineRecord* record);

// ---- per-frame targets and foveation (renderer_draw_targets.cpp) --------------------------
struct RendererTransientTargetDesc {
  u32 width;
  u32 height;
  u32 format;        // GpuTextureFormat
  u32 sample_count;  // 0 means 1
  u32 layer_count;   // 0 means 1
  u32 flags;         // stored, not part of the shape
  const char* name;
};
struct RendererTransientEntry {
  u32 width, height, format, samples, layers, flags;
  const char* name;
  GpuRenderTarget target;
  u64 last_frame;
  u32 in_use;
};
GpuRenderTarget renderer_transient_target(RendererState* r, const RendererTransientTargetDesc* desc);
// End of the draw step: frees the in-use marks and destroys targets unused for 121 frames.
void renderer_transient_pool_end_frame(RendererState* r);
// The shading-rate grid (row-major bytes of ceil(w / tile) x ceil(h / tile)) for eye centres in pixels.
void renderer_foveation_grid(u32 level, u32 width, u32 height, u32 tile, u32 views, const f32 centres[][2],
                             b32 extra_rates, u32 samples, u8* out);
void renderer_update_foveation(RendererState* r, const Camera* camera);

// ---- feature view passes and instance drawing (renderer_draw_view.cpp) --------------------
// A view pass's scene parameters and `_QnLighting`, each in a fresh uniform range: the frame's
// with the desc's view in place of the camera, its `scene_flags` and `scene_overrides` applied
// (the second override is a word written over the time and the previous time). True when the
// view's view-projections are the main view's.
b32 renderer_view_pass_scene_params(RendererState* r, const RendererDrawInstancesDesc* desc, GpuUniformRange* scene,
                                    GpuUniformRange* lighting);
// The CPU halves: `views` scene-parameter blocks for the desc, and its copy of the frame's
// `_QnLighting` image (RENDERER_LIGHTING_BYTES), in which what is laid out over the main view's
// pixels or froxels is off (fog volume, aerial perspective, light clusters, decal tiles,
// screen-space reflections, the clouds' scene depth, ambient occlusion), and the flags' and the
// view lights' fields.
b32 renderer_view_pass_scene(const RendererState* r, const RendererDrawInstancesDesc* desc, SceneParams* out,
                             u32 views);
void renderer_view_pass_lighting(const u8* frame, const RendererDrawInstancesDesc* desc, u8* out);
// The view lights' exposure, lights and ambient term in a scene-parameter block.
void renderer_light_view_constants(const RendererViewLights* lights, SceneParams* scene);
struct RendererDrawItem {
  u64 key;
  u32 instance;
  i32 pipeline;  // record index; -1 the standard static-depth pipeline
  u32 first_index;
  u32 index_count;
  u64 material;
  u32 depth_variant;
};
// Keys and culls the instances into items (room for 5 per instance); returns the item count.
u32 renderer_draw_instance_items(RendererState* r, const RendererDrawInstancesDesc* desc, RendererDrawItem* items);

// ---- shader variants and pipeline descriptions (renderer_variants.cpp) ---------------------
u32 renderer_view_modes_enabled(const RendererState* r);
GpuPipeline renderer_make_override_pipeline(RendererState* r, u32 view_mode);

// ---- per-model GPU zones (renderer_draw.cpp) ----------------------------------------------
struct RendererZoneName {
  u64 key;
  const char* name;
};
const char* renderer_model_zone_name(RendererState* r, const DrawBucket* bucket);
b32 renderer_split_pass_for_zone(RendererState* r, const char* zone);

// ---- the renderer's own list draws (renderer_draw_lists.cpp) -----------------------------
void renderer_draw_opaque_list(RendererState* r);
// The sorted transparent draws with the features' HDR_TRANSPARENT recording slotted in.
void renderer_draw_transparent_list(RendererState* r, const RendererPhaseContext* ctx);

// ---- texture cache and queued uploads (renderer_draw_uploads.cpp) -------------------------
// The engine's registry forgets the renderer when it names this one.
void renderer_registration_end(RendererState* r);
void renderer_texture_cache_init(RendererState* r);
// Releases the material the model upload made from this material asset and forgets it.
void renderer_unload_material_asset(RendererState* r, u64 asset);
// The upload stage of a frame, on every lane (the main lane begins, all lanes copy, the main
// lane finishes); d is the lane's frame parity before the flip.
void renderer_texture_upload_stage(RendererState* r, u32 parity);
void renderer_copy_texture_uploads(RendererState* r);
void renderer_finish_texture_uploads(RendererState* r);

// An array in an arena of its own: the arena reserves the worst case once, so growth extends
// the one allocation in place and never moves what other lanes or the GPU hold.
template <typename T>
inline void rarray_init(RendererArray<T>* a, u32 start, u32 limit, u64 commit, const char* name) {
  a->limit = limit;
  a->arena = ARENA_CREATE((u64)limit * sizeof(T) + QN_KB(4) + 64, commit);
  QN_ASSERT_MSG(a->arena, "renderer: arena for % could not be reserved", name ? name : "a list");
  if (name) arena_set_name(a->arena, name);
  a->capacity = start < limit ? start : limit;
  a->items = (T*)arena_push(a->arena, (u64)(a->capacity ? a->capacity : 1) * sizeof(T), 16, 1);
  a->count = 0;
}

// Makes room for n items (doubling from the current capacity, cut to the limit); false when
// the limit leaves no room for all of them.
template <typename T>
inline b32 rarray_reserve(RendererArray<T>* a, u32 n) {
  if (n <= a->capacity) return 1;
  u64 cap = a->capacity ? a->capacity : 8;
  while (cap < n) cap *= 2;
  if (cap > a->limit) cap = a->limit;
  if (cap > a->capacity) {
    void* p = arena_realloc(a->arena, a->items, cap * sizeof(T), 1);
    QN_ASSERT(p == a->items);
    a->capacity = (u32)cap;
  }
  return n <= a->capacity;
}

template <typename T>
inline T* rarray_push(RendererArray<T>* a) {
  if (a->count >= a->capacity && !rarray_reserve(a, a->count + 1)) return nullptr;
  return &a->items[a->count++];
}

inline void rhash_init(RendererHashSlots* h, u32 size, u32 limit, const char* name) {
  Arena* arena = ARENA_CREATE((u64)limit * 2 + QN_KB(4), QN_KB(4));
  QN_ASSERT(arena);
  if (name) arena_set_name(arena, name);
  h->arena = arena;
  h->slots = (u16*)arena_push(arena, (u64)limit * 2, 16, 0);
  h->size = size;
  h->mask = size - 1;
  h->limit = limit;
  memset(h->slots, 0xFF, (u64)size * 2);
}

inline void rhash_clear(RendererHashSlots* h) { memset(h->slots, 0xFF, (u64)h->size * 2); }

// Doubles the slot array when it is below 2 * count + 2 (and the reservation allows it).
inline b32 rhash_needs_grow(const RendererHashSlots* h, u32 count) {
  return h->size < 2 * count + 2 && h->size * 2 <= h->limit;
}

inline u32 rstrlen(const char* s) { return s ? (u32)strlen(s) : 0; }

inline void rcopy_name(char* dst, u32 cap, const char* src) {
  u32 n = rstrlen(src);
  if (n > cap - 1) n = cap - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

inline f32 rbox_radius(const f32 b[6]) {
  f32 dx = b[3] - b[0], dy = b[4] - b[1], dz = b[5] - b[2];
  return 0.5f * sqrtf(dx * dx + dy * dy + dz * dz);
}

void renderer_bone_palette_release(RendererState* r, ModelInstance* mi);
void renderer_lane_lists_init(RendererState* r);
void renderer_frame_tables_init(RendererState* r);
void renderer_geometry_init(RendererState* r);
struct RendererMaterialCacheEntry {
  u64 asset;
  u64 material;
};

struct ModelUploadCacheEntry {
  u32 asset_slot, asset_generation;
  u64 model;
};
u64 upload_model_asset(RendererState* r, AssetSystem* system, u64 asset, b32 deferred);
u64 renderer_upload_submesh_asset(RendererState* r, const SubMeshBlobAsset* blob, AssetSystem* system, b32 deferred);
