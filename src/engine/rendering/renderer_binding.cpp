// Renderer pipeline records: what feeds each uniform block, storage buffer and
// texture of a pipeline, checked when the record is made and resolved when it
// draws; the named uniform blocks pipelines bind and the _QnLighting block
// gathered from the fourteen lighting inputs.
#include <string.h>

#include "engine/rendering/features/clouds.h"
#include "engine/rendering/features/decals.h"
#include "engine/rendering/features/height_fog.h"
#include "engine/rendering/features/lighting_cluster.h"
#include "engine/rendering/features/post_effects.h"
#include "engine/rendering/features/shadows.h"
#include "engine/rendering/features/sky.h"
#include "engine/rendering/features/sky_atmosphere.h"
#include "engine/rendering/material_internal.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/format.h"

// Turns a pipeline description into a cached record, then uses that record at draw time to fill
// its texture, storage and uniform slots. renderer_make_pipeline stores a semantic code and a name
// hash per slot; renderer_resolve_storage_buffers and renderer_bind_pipeline_uniforms switch on
// those codes, and a 0 from either means the draw cannot go ahead. Records and named blocks live
// in arena arrays that move when they grow, so a pipeline is handed out as an index. The lighting
// image is gathered from the named blocks on demand, and renderer_view_pass_lighting patches a
// copy of it for other views.
static const char* k_screen_images[7] = {"scene_color", "scene_depth",    "final_color", "grade_lut",
                                         "final_depth", "final_velocity", "final_canvas"};
// Byte position of each lighting input, in the order of shared_block_hashes. Each offset is the
// previous offset plus the previous size: 112 + 32 = 144, then 144 + 48 = 192, and the last slot
// ends at 1296 + 16 = 1312. Resizing one input shifts all later offsets, and the second copy of
// the sizes in lighting_slot_size (renderer_blocks.cpp) has to change with it.
static const u32 k_lighting_offsets[14] = {0, 112, 144, 192, 224, 256, 288, 736, 1136, 1184, 1232, 1264, 1280, 1296};
static const u32 k_lighting_sizes[14] = {112, 32, 48, 32, 32, 32, 448, 400, 48, 48, 32, 16, 16, 16};

// Feeds the value low byte first, so the result does not depend on the byte order of the machine:
// 0x0102 goes in as 02 01 00 00.
static void hash_u32(u64* h, u32 v) {
  u8 b[4] = {(u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24)};
  *h = fnv1a64_bytes(b, 4, *h);
}

// Hashes floats by bit pattern, so 1.0f counts as 0x3F800000. Values that compare equal but differ
// in bits, such as 0.0f and -0.0f, give different hashes.
static u32 f32_bits(f32 f) {
  u32 u;
  memcpy(&u, &f, 4);
  return u;
}

// Chains the fixed-function state and the variant number through one FNV-1a hash, so the order of
// the calls is part of the value. Shaders and slot layouts are not covered; renderer_make_pipeline
// tells those apart by key and source. A new state field that should yield a separate pipeline has
// to be added here, or two descriptions differing only in it share a record.
u64 renderer_pipeline_state_hash(const GpuPipelineDesc* d, u32 variant) {
  u64 h = fnv1a64_bytes(&d->blend, sizeof d->blend);
  hash_u32(&h, d->cull_mode);
  hash_u32(&h, d->depth_test);
  hash_u32(&h, d->depth_write);
  hash_u32(&h, d->depth_compare);
  hash_u32(&h, variant);
  hash_u32(&h, d->alpha_to_coverage);
  hash_u32(&h, f32_bits(d->depth_bias));
  hash_u32(&h, f32_bits(d->slope_scaled_depth_bias));
  return h;
}

// Remembers a block's name under its hash so that the unsupplied-buffer message can print the name
// instead of a number. Null and empty names and hashes already held are skipped.
void renderer_note_supplied_block(RendererState* r, const char* name) {
  if (!name || !name[0]) return;
  u32 h = fnv1a32(name);
  for (u32 i = 0; i < r->supplied_block_count; i++)
    if (r->supplied_block_hashes[i] == h) return;
  // Once 64 names are held, later ones are dropped. In this file that costs only readability:
  // supplied_block_name returns null and the message falls back to slot and hash.
  if (r->supplied_block_count == 64) return;
  r->supplied_block_hashes[r->supplied_block_count] = h;
  rcopy_name(r->supplied_block_names[r->supplied_block_count], 48, name);
  r->supplied_block_count++;
}

static const char* supplied_block_name(const RendererState* r, u32 hash) {
  for (u32 i = 0; i < r->supplied_block_count; i++)
    if (r->supplied_block_hashes[i] == hash) return r->supplied_block_names[i];
  return nullptr;
}

// Copies the description and its name into the renderer's arena, so the caller's name string may
// go away. Other pointers inside the description are copied as pointers, so what they point at has
// to outlive the record.
static GpuPipelineDesc* copy_desc(RendererState* r, const GpuPipelineDesc* d) {
  GpuPipelineDesc* c = arena_push_array<GpuPipelineDesc>(r->arena, 1);
  *c = *d;
  if (d->name) {
    u32 n = rstrlen(d->name);
    char* name = (char*)arena_push(r->arena, n + 1, 1, 0);
    memcpy(name, d->name, n + 1);
    c->name = name;
  }
  return c;
}

// Hands out the next record, zeroed. Growth copies the array to a new place, so a
// RendererPipelineRecord pointer taken before this call may refer to the old array afterwards;
// keep the index instead.
static RendererPipelineRecord* append_record(RendererState* r) {
  if (r->pipeline_record_count == r->pipeline_record_capacity) {
    u32 cap = r->pipeline_record_capacity ? r->pipeline_record_capacity * 2 : 8;
    // A limit of 0 means no limit. With a limit of 20 the capacity goes 8, 16, 20, because the
    // doubled 32 is cut back; the next request finds cap equal to the count and trips the assert.
    if (r->pipeline_record_limit && cap > r->pipeline_record_limit) cap = r->pipeline_record_limit;
    QN_ASSERT_MSG(cap > r->pipeline_record_count, "renderer: % pipeline records, the limit", r->pipeline_record_count);
    RendererPipelineRecord* grown = arena_push_array<RendererPipelineRecord>(r->arena, cap);
    if (r->pipeline_record_count)
      memcpy(grown, r->pipeline_records, sizeof(RendererPipelineRecord) * r->pipeline_record_count);
    r->pipeline_records = grown;
    r->pipeline_record_capacity = cap;
  }
  RendererPipelineRecord* rec = &r->pipeline_records[r->pipeline_record_count++];
  // renderer_make_pipeline relies on this: storage_count, samples_scene_depth and fault_reported
  // are only ever raised there or later, so they must start at 0.
  memset(rec, 0, sizeof *rec);
  return rec;
}

// Returns the index of a live record with the same key, source and state hash, or builds a new
// one. On a match base, sem, create and vsrc are not looked at, so key and source must differ
// wherever those would matter. Released records are passed over but keep their place, and new ones
// go at the end, so indices already handed out stay valid.
u32 renderer_make_pipeline(RendererState* r, u32 key, u64 source, GpuPipelineDesc* desc, const GpuPipelineDesc* base,
                           u32 variant, const RendererPipelineSemantics* sem, b32 create,
                           const RendererVariantSource* vsrc) {
  u64 state = renderer_pipeline_state_hash(desc, variant);
  for (u32 i = 0; i < r->pipeline_record_count; i++) {
    const RendererPipelineRecord* e = &r->pipeline_records[i];
    if (!e->released && e->key == key && e->source == source && e->state_hash == state) return i;
  }
  const char* name = desc->name ? desc->name : "?";
  u32 vertex_buffers = 0;
  for (u32 i = 0; i < desc->srv_buffers.count && i < 32; i++)
    if (desc->srv_buffers.items[i].stage & 1) vertex_buffers++;
  if (vertex_buffers > 8)
    QN_LOG_WARN(RLOG,
                "shader % binds % vertex-stage SSBOs; WebGPU floor is 8 — this "
                "pipeline will fail on wasm until the "
                "shader is reworked",
                name, vertex_buffers);
  // The uniform loop further down writes one entry per block without clamping, so this check is
  // what bounds it.
  QN_ASSERT_MSG(desc->uniform_blocks.count <= 12, "renderer: % uniform blocks, max %", desc->uniform_blocks.count, 12);
  // With create off the record is complete except for an empty pipeline handle.
  GpuPipeline made = create ? gpu_make_pipeline(desc) : GpuPipeline{};

  u32 index = r->pipeline_record_count;
  RendererPipelineRecord* rec = append_record(r);
  rec->key = key;
  rec->source = source;
  rec->state_hash = state;
  rec->pipeline = made;
  rec->push_constants = desc->push_constants_size >= 8;
  rec->depth_test = desc->depth_test;
  rec->depth_write = desc->depth_write;
  rec->depth_compare = desc->depth_compare;
  rec->cull_mode = desc->cull_mode;
  rec->variant = variant;
  rec->base = copy_desc(r, base ? base : desc);
  rec->variant_capacity = 1;
  rec->variants = arena_push_array<RendererPipelineVariant>(r->arena, 1);
  // -1 marks a render mode without a record. The new record enters itself under the current mode:
  // index 5 made in mode 1 gives {-1, 5, -1}. A mode outside 0 to 2 is filed under 0.
  for (u32 m = 0; m < 3; m++) rec->mode_records[m] = -1;
  rec->mode_records[r->render_mode < 3 ? r->render_mode : 0] = (i32)index;
  if (vsrc && vsrc->desc) {
    // When the variant source is the same description as base, the copy made above is shared
    // rather than duplicated in the arena.
    rec->variant_desc = vsrc->desc == base ? rec->base : copy_desc(r, vsrc->desc);
    rec->variant_a = vsrc->a;
    rec->variant_b = vsrc->b;
    rec->variant_c = vsrc->c;
  }
  rcopy_name(rec->name, sizeof rec->name, name);
  rec->from_asset = sem ? sem->from_asset : 0;

  for (u32 i = 0; i < 16; i++) {
    rec->storage_semantics[i] = sem ? sem->storage[i] : 0;
    if (i < desc->srv_buffers.count) {
      // Prefers the hash of the given name and falls back to the hash already in the description.
      // This value is what later matches a material's or feature's buffer to the slot, so both
      // sides must hash the same block name.
      rec->storage_hashes[i] = desc->srv_names[i] ? fnv1a32(desc->srv_names[i]) : desc->srv_buffers.items[i].name_hash;
      renderer_note_supplied_block(r, desc->srv_names[i]);
    }
    // The count runs to one past the last slot with a semantic, so gaps stay inside it: semantics
    // {1, 0, 12} give 3. Without sem it stays 0 and no storage buffer is resolved for the record.
    if (rec->storage_semantics[i]) rec->storage_count = i + 1;
  }
  rec->uniform_count = desc->uniform_blocks.count;
  for (u32 i = 0; i < rec->uniform_count; i++) {
    const GpuUniformBlockDesc* u = &desc->uniform_blocks.items[i];
    rec->uniform_semantics[i] = sem ? sem->uniform[i] : 0;
    rec->uniform_bindings[i] = u->binding;
    rec->uniform_hashes[i] = u->name_hash;
    rec->uniform_sizes[i] = u->size;
  }
  rec->texture_count = desc->texture_bindings.count < 32 ? desc->texture_bindings.count : 32;
  for (u32 i = 0; i < rec->texture_count; i++) {
    const GpuTextureBindingDesc* t = &desc->texture_bindings.items[i];
    // 0 means an ordinary texture; otherwise the code is the position in k_screen_images plus one.
    // "scene_depth" is at position 1 and so becomes 2, the value tested below and in
    // resolve_published_textures. Reordering that table would break both tests.
    u32 semantic = 0;
    for (u32 k = 0; k < 7; k++)
      if (fnv1a32(k_screen_images[k]) == t->name_hash) semantic = k + 1;
    rec->texture_semantics[i] = semantic;
    rec->texture_hashes[i] = t->name_hash;
    rec->texture_bind_modes[i] = (u8)t->bind_mode;
    rec->texture_depth[i] = (u8)t->is_depth;
    if (semantic == 2) rec->samples_scene_depth = 1;
  }
  return index;
}

// A loaded material's content fault: one ERROR with the text the built-in
// pipelines stop on.
static void content_fault(RendererPipelineRecord* rec, const char* text) {
  // The flag belongs to the record, so a fault met again on later draws does not flood the log. A
  // second, different fault on the same record is silent too.
  if (rec->fault_reported) return;
  rec->fault_reported = 1;
  QN_LOG_ERROR(RLOG, "%; its draws are dropped", text);
}

// A pipeline's single textures are the features' published outputs of the same name (a live,
// active feature's texture, else the output's fallback); without such an output, white (black for
// a 3D texture: an empty volume). The "scene_depth" screen image takes the frame's opaque depth
// copy. A cube slot nothing publishes reads the default cube unless the material fills it. A layered slot (a multiview program
// reading one layer per view) takes the 2D-array form of its default texture.
static void resolve_published_textures(RendererState* r, const RendererPipelineRecord* rec, GpuBindings* b) {
  // The count becomes one past the last slot filled here. Skipped slots below it keep what the
  // caller had in b: with an ordinary texture in slots 0 and 2 and "final_color" in slot 1, the
  // count is 3 and slot 1 is untouched.
  b->texture_count = 0;
  for (u32 i = 0; i < rec->texture_count; i++) {
    u32 mode = rec->texture_bind_modes[i];
    const b32 layered = mode == GPU_TEX_BIND_ARRAY;
    if ((mode == GPU_TEX_BIND_SINGLE || layered) && rec->texture_semantics[i] == 2) {
      // The scene depth screen image: a program that fades against the scene reads the frame's
      // opaque depth copy; on a frame without one, the cleared depth (nothing behind it).
      const GpuTexture depth = renderer_transparent_scene_depth(r);
      b->textures[i] = depth.gen ? depth : renderer_default_texture(r, layered ? 2 : 0, TEXTURE_DEFAULT_BLACK);
      b->texture_count = i + 1;
      continue;
    }
    if ((mode != GPU_TEX_BIND_SINGLE && mode != GPU_TEX_BIND_ARRAY && mode != GPU_TEX_BIND_3D &&
         mode != GPU_TEX_BIND_CUBE) ||
        rec->texture_semantics[i])
      continue;
    GpuTexture t = mode == GPU_TEX_BIND_3D   ? renderer_default_texture(r, 3, TEXTURE_DEFAULT_BLACK)
                   : mode == GPU_TEX_BIND_CUBE ? r->default_cube
                                               : renderer_default_texture(r, layered ? 2 : 0, TEXTURE_DEFAULT_WHITE);
    // The search does not stop at the first match, so among live features publishing the same name
    // the last one decides. If that one is inactive or has no texture yet, its fallback replaces
    // what an earlier feature gave.
    for (u32 s = 0; s < r->feature_count; s++) {
      const RendererFeature* f = &r->features[s];
      if (!f->live) continue;
      for (u32 o = 0; o < f->output_count; o++) {
        const RendererFeatureOutputEntry* e = &f->outputs[o];
        if (e->hash != rec->texture_hashes[i]) continue;
        t = f->active && e->texture.gen ? e->texture
                                        : renderer_default_texture(r, layered ? 2 : e->texture_kind, e->fallback);
      }
    }
    b->textures[i] = t;
    b->texture_count = i + 1;
  }
}

// A material's own texture properties fill the single slots of the pipeline that bear their names
// (whichever of its pipelines is drawing); a property holding no texture shows its default. Cube
// properties without a texture leave their slot to the published value.
static void bind_material_textures(RendererState* r, const RendererPipelineRecord* rec, const RendererMaterial* m,
                                   GpuBindings* b) {
  // Runs after resolve_published_textures and overwrites its choices, so a material's texture
  // beats a feature's output of the same name. Slots with a screen-image semantic are passed over,
  // so a property cannot replace one of those by sharing its name.
  for (u32 s = 0; s < rec->texture_count && s < 32; s++) {
    if (rec->texture_semantics[s]) continue;
    for (u32 i = 0; i < m->mat.properties.count; i++) {
      const MaterialProperty* p = &m->mat.properties.items[i];
      if (p->type != MAT_PROP_TEXTURE || p->name_hash != rec->texture_hashes[s]) continue;
      MaterialTextureRef ref;
      memcpy(&ref, p->value, sizeof ref);
      GpuTexture t = ref.texture.gen  ? ref.texture
                     : p->texture_kind == 1 ? GpuTexture{}
                                            : renderer_default_texture(r, p->texture_kind, p->default_texture);
      if (t.gen) {
        b->textures[s] = t;
        // Only raises the count; lowering it would cut off slots that were already resolved.
        if (b->texture_count <= s) b->texture_count = s + 1;
      }
      // The first texture property with the matching name settles the slot, even when it has no
      // texture to give.
      break;
    }
  }
}

// Fills the texture slots, then each storage slot by its semantic. Returns 0 when an external
// block has no supplier, with b only partly filled, so the caller must not draw with it. Slots
// with a semantic the switch does not know are left as they were.
b32 renderer_resolve_storage_buffers(RendererState* r, RendererPipelineRecord* rec, const RendererMaterial* material,
                                     GpuBindings* b) {
  resolve_published_textures(r, rec, b);
  if (material) bind_material_textures(r, rec, material, b);
  b->storage_buffer_count = rec->storage_count;
  for (u32 i = 0; i < rec->storage_count; i++) {
    GpuBuffer* slot = &b->storage_buffers[i];
    switch (rec->storage_semantics[i]) {
      case 1:
        *slot = r->geometry->vertices.gpu;
        break;
      case 2:
        *slot = r->draw_data.gpu;
        break;
      case 3:
        *slot = gpu_stream_buffer_buffer(&r->instance_indices);
        break;
      case 5:
        *slot = gpu_stream_buffer_buffer(&r->transforms);
        break;
      case 6:
        *slot = gpu_stream_buffer_buffer(&r->bone_palette);
        break;
      // Without blend shapes the slot still gets a real buffer, the neutral one that
      // renderer_init_shared_blocks creates when there is a device.
      case 8:
        *slot = r->blendshapes ? blendshapes_data_buffer(r->blendshapes) : r->neutral_storage;
        break;
      case 9:
        *slot = r->blendshapes ? blendshapes_weights_buffer(r->blendshapes) : r->neutral_storage;
        break;
      case 12:
        *slot = r->material_buffer.gpu;
        break;
      case 15:
        *slot = gpu_stream_buffer_buffer(&r->shadow_indices);
        break;
      case RENDERER_SRV_EXTERNAL: {
        // The material's own buffer of that block name first (material_set_buffer), then a
        // feature's published one.
        *slot = GpuBuffer{};
        // An entry with the right name but an empty buffer does not end the search; a later entry
        // or a feature's published buffer can still fill the slot.
        for (u32 k = 0; material && k < material->ext_buf_count && !slot->gen; k++)
          if (material->ext_bufs[k].name_hash == rec->storage_hashes[i]) *slot = material->ext_bufs[k].buffer;
        if (slot->gen) break;
        *slot = renderer_find_published_buffer(r, rec->storage_hashes[i]);
        if (slot->gen) break;
        char text[320];
        const char* block = supplied_block_name(r, rec->storage_hashes[i]);
        if (block)
          qn_format(text, sizeof text,
                    "renderer: shader '%' reads SSBO block '%' and nothing "
                    "supplied it -- call "
                    "material_set_buffer(r, mat, \"%\", buf) or publish it from "
                    "a feature",
                    rec->name, block, block);
        else
          qn_format(text, sizeof text,
                    "renderer: shader '%' reads an SSBO block (slot %, name hash "
                    "%) and nothing supplied it -- call "
                    "material_set_buffer(r, mat, \"<block>\", buf) or publish it "
                    "from a feature",
                    rec->name, i, rec->storage_hashes[i]);
        // Pipelines not built from an asset stop here. For a loaded one the same text is logged
        // once and the draw is refused, so bad content does not take the program down.
        QN_ASSERT_MSG(rec->from_asset, "%", text);
        content_fault(rec, text);
        return 0;
      }
      default:
        break;
    }
  }
  return 1;
}

// Searches from the newest record back, because renderer_register_uniforms appends without looking
// for an older record of the same name.
static RendererNamedBlock* find_named(RendererState* r, u32 hash) {
  for (u32 i = r->named_block_count; i-- > 0;)
    if (r->named_blocks[i].hash == hash) return &r->named_blocks[i];
  return nullptr;
}

// Finds the block a pipeline declares and makes sure it holds at least the declared bytes,
// creating a stand-by record when nobody has set it. Null means a feature-owned block is too
// small. The pointer is good only until the next block is added, since the array may move.
RendererNamedBlock* renderer_named_uniform_block(RendererState* r, u32 hash, u32 declared,
                                                 RendererPipelineRecord* rec) {
  RendererNamedBlock* b = find_named(r, hash);
  if (b) {
    if (b->size >= declared) return b;
    // A block with owner -1 is held by no feature, so it can be enlarged here. A feature's block
    // keeps its size, and the mismatch is treated as a fault.
    if (b->owner < 0) {
      b->data = (u8*)arena_push(r->arena, declared, 16, 1);
      b->size = declared;
      return b;
    }
    char text[256];
    qn_format(text, sizeof text, "renderer: named uniform block % set with % bytes, pipeline declares %", b->name,
              b->size, declared);
    QN_ASSERT_MSG(rec && rec->from_asset, "%", text);
    content_fault(rec, text);
    return nullptr;
  }
  QN_LOG_WARN(RLOG,
              "renderer: uniform block (name hash %) is declared by a pipeline "
              "but no feature sets it: bound as zeros",
              hash);
  if (r->named_block_count == r->named_block_capacity) {
    u32 cap = r->named_block_capacity ? r->named_block_capacity * 2 : 8;
    RendererNamedBlock* grown = arena_push_array<RendererNamedBlock>(r->arena, cap);
    if (r->named_block_count) memcpy(grown, r->named_blocks, sizeof(RendererNamedBlock) * r->named_block_count);
    r->named_blocks = grown;
    r->named_block_capacity = cap;
  }
  // Keeping a record for the unset block means the next lookup of this hash finds it, so the
  // warning above is not repeated per draw. renderer_set_uniforms can later claim it, since its
  // owner is -1, and gives it its name.
  b = &r->named_blocks[r->named_block_count++];
  memset(b, 0, sizeof *b);
  b->hash = hash;
  b->owner = -1;
  b->size = declared;
  b->data = (u8*)arena_push(r->arena, declared ? declared : 1, 16, 1);
  return b;
}

// Chooses between the live contents and the defaults. Defaults are used when the owning feature's
// slot is out of range, dead or inactive; a block without an owner or without defaults gives its
// data. Callers compare the result with b->defaults to learn which size applies.
const u8* renderer_named_block_bytes(RendererState* r, const RendererNamedBlock* b) {
  if (b->defaults && b->owner >= 0) {
    const RendererFeature* f = (u32)b->owner < r->feature_count ? &r->features[b->owner] : nullptr;
    if (!f || !f->live || !f->active) return b->defaults;
  }
  return b->data;
}

// Lays the current bytes of the fourteen inputs at their offsets in the lighting image. Clearing
// first makes absent inputs and unfilled tails read as zero. Records are visited oldest first, so
// a newer one of the same name is copied over the older, in line with find_named.
void renderer_build_scene_inputs(RendererState* r) {
  memset(r->lighting_image, 0, sizeof r->lighting_image);
  for (u32 i = 0; i < r->named_block_count; i++) {
    const RendererNamedBlock* b = &r->named_blocks[i];
    for (u32 k = 0; k < 14; k++) {
      if (r->shared_block_hashes[k] != b->hash) continue;
      const u8* src = renderer_named_block_bytes(r, b);
      u32 from_defaults = src == b->defaults;
      u32 have = from_defaults ? b->default_size : b->size;
      // Clamped to the slot so that a long block cannot run into its neighbour: 48 bytes offered
      // for a 32-byte slot copy 32.
      u32 n = have < k_lighting_sizes[k] ? have : k_lighting_sizes[k];
      if (src && n) memcpy(r->lighting_image + k_lighting_offsets[k], src, n);
    }
  }
}

GpuUniformRange renderer_scene_inputs_uniforms(RendererState* r) {
  u64 frame = gpu_frame_index();
  // One upload serves all draws of a frame until an input changes. A range from an earlier frame
  // is replaced even when nothing changed.
  if (r->lighting_dirty || !r->lighting_range.size || r->lighting_range_frame != frame) {
    renderer_build_scene_inputs(r);
    void* cpu = nullptr;
    GpuUniformRange range = gpu_alloc_uniforms(RENDERER_LIGHTING_BYTES, &cpu);
    if (cpu && range.size) {
      memcpy(cpu, r->lighting_image, RENDERER_LIGHTING_BYTES);
      r->lighting_range = range;
      r->lighting_range_frame = frame;
      // Cleared only after a successful copy, so after a failed allocation the next call tries
      // again.
      r->lighting_dirty = 0;
    }
  }
  return r->lighting_range;
}

// Copies the frame's lighting image to out and switches off the parts that do not apply to another
// view. The frame's image is not changed, so the main view keeps its settings. Both buffers need
// RENDERER_LIGHTING_BYTES and must not overlap.
void renderer_view_pass_lighting(const u8* frame, const RendererDrawInstancesDesc* d, u8* out) {
  memcpy(out, frame, RENDERER_LIGHTING_BYTES);
  const u32 zero = 0;
  const i32 none = -1;
  // Overwrites one 4-byte word of an input: put(11, 4, ...) lands at 1264 + 4 = 1268.
  const auto put = [out](u32 input, u32 offset, const void* word) {
    memcpy(out + k_lighting_offsets[input] + offset, word, 4);
  };
  // What is laid out over the main view's pixels or froxels does not fit another view.
  put(9, 0, &none);  // _QnAoInput: no ambient occlusion image
  put(5, offsetof(SsrReflectionInput, available), &zero);
  put(2, offsetof(QnClustersBlock, words), &zero);
  put(3, offsetof(QnDecalsBlock, visible_words), &zero);
  put(1, offsetof(QnAerialPerspectiveBlock, enabled), &zero);
  put(6, offsetof(QnCloudsBlock, scene_depth_valid), &zero);
  put(0, offsetof(QnFogInputBlock, volume_used), &zero);
  if (d->scene_flags[0]) put(7, offsetof(QnShadowInputBlock, cascade_count), &zero);
  if (d->scene_flags[1]) {
    put(4, offsetof(QnAmbientInputBlock, env_index), &none);
    // Zeroes the remaining 28 of the 32 bytes. This relies on env_index being the first word; if
    // it moved, the -1 just written would be wiped.
    memset(out + k_lighting_offsets[4] + 4, 0, k_lighting_sizes[4] - 4);
    put(0, offsetof(QnFogInputBlock, kind), &zero);
  }
  // A view with its own lights drops the scene's environment light, sun, shadow cascades, cloud
  // shadow and fog, and sets its own exposure.
  const RendererViewLights* lights = (const RendererViewLights*)d->scene_overrides[0];
  if (lights) {
    put(4, offsetof(QnAmbientInputBlock, env_index), &none);
    put(4, offsetof(QnAmbientInputBlock, diffuse_intensity), &zero);
    put(4, offsetof(QnAmbientInputBlock, specular_intensity), &zero);
    put(4, offsetof(QnAmbientInputBlock, sun_scaled), &zero);
    put(7, offsetof(QnShadowInputBlock, cascade_count), &zero);
    put(8, offsetof(QnCloudShadowBlock, enabled), &zero);
    put(0, offsetof(QnFogInputBlock, kind), &zero);
    put(11, 0, &zero);  // _QnExposureInput: enabled
    // Luminance that maps to 1 at this EV100, using the usual 1.2 * 2^EV formula: ev100 = 0 gives
    // 1.2 and ev100 = 3 gives 9.6.
    const f32 inverse = 1.2f * exp2f(lights->ev100);
    put(11, 4, &inverse);  // _QnExposureInput: inv_exposure
  }
}

// Applies the blocks one by one, so when it returns 0 the earlier ones are already bound; the
// caller has to drop the draw.
b32 renderer_bind_pipeline_uniforms(RendererState* r, RendererPipelineRecord* rec) {
  for (u32 i = 0; i < rec->uniform_count; i++) {
    u32 slot = rec->uniform_bindings[i];
    switch (rec->uniform_semantics[i]) {
      case MAT_UB_SCENE:
        gpu_apply_uniforms(slot, renderer_scene_params(r));
        break;
      case MAT_UB_LIGHTING:
        gpu_apply_uniforms(slot, renderer_scene_inputs_uniforms(r));
        break;
      case MAT_UB_NAMED: {
        RendererNamedBlock* b = renderer_named_uniform_block(r, rec->uniform_hashes[i], rec->uniform_sizes[i], rec);
        if (!b) return 0;
        const u8* bytes = renderer_named_block_bytes(r, b);
        u32 have = bytes == b->defaults ? b->default_size : b->size;
        u32 need = rec->uniform_sizes[i];
        // Only defaults can be short here, as renderer_named_uniform_block has made b->size large
        // enough. With 32 bytes of defaults, a 48-byte declaration and the feature switched off,
        // 32 bytes are copied and 16 stay zero.
        if (have < need) {
          // A fallback shorter than the declared block reads as zeros past its
          // end.
          u8 padded[8192] = {};
          if (need > sizeof padded) need = sizeof padded;
          memcpy(padded, bytes, have);
          gpu_apply_uniforms_data(slot, padded, need);
        } else {
          gpu_apply_uniforms_data(slot, bytes, need);
        }
        break;
      }
      default:
        break;
    }
  }
  return 1;
}
