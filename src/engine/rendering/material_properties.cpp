// Material properties: named values in each material's slice of the shared material buffer.
// Writes go through copy-on-write, skip unchanged values, mark only the words they touch dirty
// and rerun the shader-graph uniform program when one of its inputs changed.
#include <math.h>
#include <string.h>

#include "engine/rendering/material_internal.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/checksum.h"

// An array_count of 0 means a single value, not an empty one. Array elements are packed without
// padding, so a VEC3 array of 4 takes 12 words. Types not named here, textures among them, take
// one word per element.
u32 material_property_words(u32 type, u32 array_count) {
  u32 w = type == MAT_PROP_VEC2                              ? 2
          : type == MAT_PROP_VEC3 || type == MAT_PROP_COLOR3 ? 3
          : type == MAT_PROP_VEC4 || type == MAT_PROP_COLOR4 ? 4
          : type == MAT_PROP_MAT4                            ? 16
                                                             : 1;
  return array_count ? w * array_count : w;
}

// The sRGB decoding curve with its divisions folded into factors: 1/12.92 for the straight part
// near black, 1/1.055 and 0.055/1.055 for the power part. An input of 0.5 gives about 0.214.
// Values above 1 follow the same power curve.
f32 material_srgb_to_linear(f32 c) {
  if (c <= 0.04045f) return c * 0.07739938f;
  return powf(c * 0.9478673f + 0.0521327f, 2.4f);
}

// buffer_view.first counts words, not bytes. The pointer belongs to one record's slice, so take it
// again after renderer_material_for_write hands back a record.
u32* material_slice(RendererState* r, const RendererMaterial* m) {
  return (u32*)gpu_staged_buffer_ptr(&r->material_buffer) + m->buffer_view.first;
}

// Compares hashes only, and the first match wins. Returns 0 for a dead handle, a null name or an
// unknown property, and then leaves the out parameters untouched. Either of them may be null.
b32 material_find_property(RendererState* r, u64 material, const char* name, RendererMaterial** out_record,
                           u32* out_index) {
  RendererMaterial* m = material_record_of(r, material);
  if (!m || !name) return 0;
  u32 h = fnv1a32(name);
  for (u32 i = 0; i < m->mat.properties.count; i++)
    if (m->mat.properties.items[i].name_hash == h) {
      if (out_record) *out_record = m;
      if (out_index) *out_index = i;
      return 1;
    }
  return 0;
}

// ---- textures ----

GpuTexture renderer_default_texture(RendererState* r, u32 texture_kind, u32 index) {
  if (texture_kind == 1) return r->default_cube;
  if (texture_kind >= 2) {
    // Out-of-range indices fall back to entry 1 for arrays and 3D textures. The 2D case below
    // instead accepts only 2 to 4 and turns everything else, 0 included, into white.
    u32 i = index > 4 ? 1 : index;
    return texture_kind == 2 ? r->default_array_textures[i] : r->default_3d_textures[i];
  }
  return r->default_textures[index >= 2 && index <= 4 ? index : TEXTURE_DEFAULT_WHITE];
}

// The shape gpu_get_texture_kind reports for a property's texture kind.
static u32 expected_shape(u32 texture_kind) {
  // Property kinds count 2D, cube, array, 3D, while the gpu layer reports cube as 3, array as 1
  // and 3D as 2. The mask keeps a bad kind inside the table.
  static const u32 shapes[4] = {0, 3, 1, 2};
  return shapes[texture_kind & 3];
}

// Builds the word a shader reads for a texture. A 2D property packs the sampler into the top two
// bits and the index into the low 30, so sampler 2 with index 5 becomes 0x80000005. Other kinds
// hold the bare index. An empty handle gives index 0, still with the sampler for 2D.
u32 material_texture_word(const RendererMaterial* m, const MaterialProperty* p, GpuTexture t) {
  if (!t.gen) return p->texture_kind == 0 ? m->mat.sampler << 30 : 0;
  u32 index = p->texture_kind == 2   ? gpu_get_texture_array_srv_index(t)
              : p->texture_kind == 3 ? gpu_get_texture_3d_srv_index(t)
                                     : gpu_get_texture_srv_index(t);
  return p->texture_kind == 0 ? (m->mat.sampler << 30) | (index & 0x3FFFFFFFu) : index;
}

static b32 shape_mismatch(const MaterialProperty* p, GpuTexture t) {
  // An empty handle fits every property, so clearing a texture is not reported as a mismatch.
  return t.gen && gpu_get_texture_kind(t) != expected_shape(p->texture_kind);
}

// Writes straight into the given record, so callers that must not affect other sharers get a
// writable one first. With `store` the handle is remembered too. There is one remembered handle
// per property, so for an array it is the one from the latest stored element.
void material_write_texture(RendererState* r, RendererMaterial* m, u32 property, u32 element, GpuTexture texture,
                            b32 store) {
  MaterialProperty* p = &m->mat.properties.items[property];
  if (shape_mismatch(p, texture)) {
    QN_LOG_ERROR(RLOG, "material: a % texture set on a % property", gpu_get_texture_kind(texture),
                 expected_shape(p->texture_kind));
    // The default has the property's own kind, so the shader's index still refers to a texture of
    // the shape it samples.
    texture = renderer_default_texture(r, p->texture_kind, p->default_texture);
  }
  if (store) {
    MaterialTextureRef ref;
    // The reference is read, changed and written back so that its other fields survive. memcpy is
    // used because value is raw byte storage.
    memcpy(&ref, p->value, sizeof ref);
    ref.texture = texture;
    memcpy(p->value, &ref, sizeof ref);
  }
  u32 word = material_texture_word(m, p, texture);
  material_write_data(r, m, property, element, &word, 4);
}

// Links each texture slot of the main pipeline to the property with the same name hash, ~0u where
// there is none. The table is reset first, so a record without a valid pipeline ends up with no
// links. The first matching property wins.
void material_map_texture_slots(RendererState* r, RendererMaterial* m) {
  for (u32 i = 0; i < 32; i++) m->tex_mat_prop[i] = ~0u;
  if (m->pipeline_index < 0 || (u32)m->pipeline_index >= r->pipeline_record_count) return;
  const RendererPipelineRecord* rec = &r->pipeline_records[m->pipeline_index];
  for (u32 s = 0; s < rec->texture_count && s < 32; s++) {
    if (rec->texture_semantics[s]) continue;
    for (u32 i = 0; i < m->mat.properties.count; i++) {
      const MaterialProperty* p = &m->mat.properties.items[i];
      if (p->type == MAT_PROP_TEXTURE && p->name_hash == rec->texture_hashes[s]) {
        m->tex_mat_prop[s] = i;
        break;
      }
    }
  }
}

// Writes a texture into every texture property of the record with that name hash and kind;
// true when any was written.
static b32 bind_named_texture(RendererState* r, RendererMaterial* m, u32 name_hash, u32 kind, GpuTexture t,
                              u32 default_index) {
  b32 wrote = 0;
  for (u32 i = 0; i < m->mat.properties.count; i++) {
    const MaterialProperty* p = &m->mat.properties.items[i];
    if (p->type != MAT_PROP_TEXTURE || p->name_hash != name_hash || p->texture_kind != kind) continue;
    // An empty texture selects a default: the given index, or the property's own when
    // default_index is ~0u.
    GpuTexture bound = t.gen ? t : renderer_default_texture(r, kind, default_index == ~0u ? p->default_texture : default_index);
    material_write_texture(r, m, i, 0, bound, 1);
    wrote = 1;
  }
  return wrote;
}

// Copies what the live, active features currently publish into the record. When two outputs share
// a name hash and kind, the later one in this walk stays. An empty output binds its fallback
// texture instead.
void material_bind_published_textures(RendererState* r, RendererMaterial* m) {
  b32 wrote = 0;
  for (u32 s = 0; s < r->feature_count; s++) {
    RendererFeature* f = &r->features[s];
    if (!f->live || !f->active) continue;
    for (u32 o = 0; o < f->output_count; o++) {
      const RendererFeatureOutputEntry* e = &f->outputs[o];
      wrote |= bind_named_texture(r, m, e->hash, e->texture_kind, e->texture, e->fallback);
    }
  }
  if (wrote) material_refresh_bindings(m);
}

// Works on the shared records directly, without copy-on-write, so every handle that shares a
// record sees the new texture.
void renderer_bind_global_texture(RendererState* r, u32 name_hash, u32 texture_kind, GpuTexture texture) {
  for (u32 i = 0; i < r->materials_shared.count; i++) {
    RendererMaterial* m = &r->materials_shared.dense[i];
    if (!bind_named_texture(r, m, name_hash, texture_kind, texture, ~0u)) continue;
    material_refresh_bindings(m);
    // The map files records by content hash, which the new texture changed, so a mapped record is
    // taken out and inserted again under its new hash.
    if (m->in_map) {
      material_map_remove(r, i, m);
      material_map_insert(r, i, m, material_content_hash(r, m));
    }
  }
}

// ---- the write path ----

b32 material_program_valid(const RendererMaterial* m) {
  const u32* p = m->uniform_program;
  if (!p || m->uniform_program_len < 3 || p[0] != SPG_MAGIC) return 0;
  return m->uniform_program_len >= 3 + 2 * ((p[2] + 31ull) / 32);
}

// The first mask after the header marks the inputs. Property 37 is bit 5 of word 4. Properties
// beyond the program's own count are no inputs.
b32 material_program_reads(const RendererMaterial* m, u32 property) {
  if (!material_program_valid(m) || property >= m->uniform_program[2]) return 0;
  return (m->uniform_program[3 + property / 32] >> (property % 32)) & 1;
}

// `element` is a plain word offset from the property's start, not scaled by the element's size;
// texture elements are one word each, so there it equals the array index. A write that starts past
// the slice is dropped and one that runs over its end is cut.
void material_write_data(RendererState* r, RendererMaterial* m, u32 property, u32 element, const void* bytes,
                         u32 byte_count) {
  const MaterialProperty* p = &m->mat.properties.items[property];
  u32 at = p->offset + element, words = (byte_count + 3) / 4;
  if (at >= m->buffer_view.count) return;
  // Comparing with the room left, after `at` is known to be inside, avoids an overflow in at +
  // words.
  if (words > m->buffer_view.count - at) {
    words = m->buffer_view.count - at;
    byte_count = words * 4;
  }
  memcpy(material_slice(r, m) + at, bytes, byte_count);
  gpu_staged_buffer_mark_dirty(&r->material_buffer, m->buffer_view.first + at, words);
  // Runs after the copy so that the program reads the new words. The program stores into the slice
  // itself rather than through this function, so this does not recurse.
  if (material_program_reads(m, property)) renderer_run_uniform_program(r, m);
}

void renderer_run_uniform_program(RendererState* r, RendererMaterial* m) {
  if (!m->uniform_program_len || !m->uniform_program) return;
  // The fixed size is enough because material_record_init cuts the property count to
  // MATERIAL_MAX_PROPERTIES.
  u16 offsets[MATERIAL_MAX_PROPERTIES];
  u32 n = m->mat.properties.count;
  for (u32 i = 0; i < n; i++) offsets[i] = m->mat.properties.items[i].offset;
  u32* slice = m->buffer_view.count ? material_slice(r, m) : nullptr;
  if (!spg_run(m->uniform_program, m->uniform_program_len, slice, m->buffer_view.count, offsets, n)) {
    QN_LOG_ERROR(RLOG, "renderer: malformed shader graph uniform program (% words, % properties); derived fields are stale",
                 m->uniform_program_len, n);
    return;
  }
  // The program can store to any property, so the whole slice is marked rather than tracking
  // single stores.
  if (m->buffer_view.count) gpu_staged_buffer_mark_dirty(&r->material_buffer, m->buffer_view.first, m->buffer_view.count);
  u32 covered = m->uniform_program[2];
  // The second mask marks the outputs and follows the input mask: with 40 properties covered it
  // starts at word 5.
  u32 outputs = 3 + (covered + 31) / 32;
  for (u32 i = 0; i < covered && i < n; i++) {
    if (!((m->uniform_program[outputs + i / 32] >> (i % 32)) & 1)) continue;
    MaterialProperty* p = &m->mat.properties.items[i];
    u32 words = material_property_words(p->type, p->array_count);
    if (words > 16) words = 16;
    // Outputs are copied back into the remembered values, because material_set_words compares
    // against these and would otherwise judge by an outdated one. The copy stops at the slice's
    // end and at 16 words, the size of a MAT4, so a longer array is remembered in part.
    if (p->offset + words > m->buffer_view.count) words = p->offset < m->buffer_view.count ? m->buffer_view.count - p->offset : 0;
    memcpy(p->value, slice + p->offset, words * 4);
  }
}

// ---- setters ----

// What a setter hands the common path: the words to write and the value to remember.
struct SetterValue {
  u32 words[4];
  u32 word_count;
  u8 value[16];
  u32 value_bytes;  // 0: the stored value stays
};

// The words this setter may write: at most the property's own and never past the slice; a wider
// setter is reported once per call (its extra words would land on the following properties).
static u32 writable_words(RendererState* r, u64 material, const RendererMaterial* m, const MaterialProperty* p,
                          u32 wanted) {
  // For an array this is the size of all its elements. Giving 4 words to a VEC2 leaves n at 2 and
  // logs the loss; the test runs before unchanged values are skipped, so repeating the call logs
  // again.
  u32 own = material_property_words(p->type, p->array_count);
  u32 room = p->offset < m->buffer_view.count ? m->buffer_view.count - p->offset : 0;
  u32 n = wanted;
  if (n > own) n = own;
  if (n > room) n = room;
  if (n < wanted) {
    RendererMaterialRecord* ref = handle_array_get(&r->materials, material);
    QN_LOG_ERROR(RLOG, "material '%': property '%' holds % words (% inside the slice); % given, the rest dropped",
                 ref ? ref->name : "?", p->name ? p->name : "?", own, room, wanted);
  }
  return n;
}

// The common end of the value setters. The handle must be live and the index valid, which callers
// ensure with material_find_property.
static void material_set_words(RendererState* r, u64 material, u32 index, const SetterValue* v) {
  RendererMaterial* m = material_record_of(r, material);
  const MaterialProperty* p = &m->mat.properties.items[index];
  u32 n = writable_words(r, material, m, p, v->word_count);
  b32 same_words = memcmp(material_slice(r, m) + p->offset, v->words, (u64)n * 4) == 0;
  b32 same_value = !v->value_bytes || memcmp(p->value, v->value, v->value_bytes) == 0;
  // Returning before renderer_material_for_write keeps an unchanged value from making the record
  // writable. Both tests are needed: a COLOR3 set with only its alpha changed has the same three
  // words but a different value.
  if (same_words && same_value) return;
  m = renderer_material_for_write(r, material);
  // The value goes in before the words, because writing the words may run the program, and a
  // derived value it copies back must not be overwritten. The property is looked up through the
  // new m, since p belongs to the record read before.
  if (v->value_bytes) memcpy(m->mat.properties.items[index].value, v->value, v->value_bytes);
  if (n) material_write_data(r, m, index, 0, v->words, n * 4);
}

// For plain floats the words and the remembered value are the same bits. n must not exceed 4, the
// room in SetterValue. An unknown name is ignored without a message.
static void set_floats(RendererState* r, u64 material, const char* name, const f32* f, u32 n) {
  u32 index;
  if (!material_find_property(r, material, name, nullptr, &index)) return;
  SetterValue v = {};
  memcpy(v.words, f, n * 4);
  v.word_count = n;
  memcpy(v.value, f, n * 4);
  v.value_bytes = n * 4;
  material_set_words(r, material, index, &v);
}

void material_set_float(RendererState* r, u64 material, const char* name, f32 value) {
  RendererMaterial* m;
  u32 index;
  if (!material_find_property(r, material, name, &m, &index)) return;
  QN_ASSERT_MSG(m->mat.properties.items[index].type != MAT_PROP_UINT,
                "material_set_float called on uint property '%'. use material_set_uint", name);
  set_floats(r, material, name, &value, 1);
}

void material_set_uint(RendererState* r, u64 material, const char* name, u32 value) {
  RendererMaterial* m;
  u32 index;
  if (!material_find_property(r, material, name, &m, &index)) return;
  u32 type = m->mat.properties.items[index].type;
  QN_ASSERT_MSG(type == MAT_PROP_UINT || type == MAT_PROP_TEXTURE,
                "material_set_uint called on non-uint property '%'", name);
  SetterValue v = {};
  v.words[0] = value;
  v.word_count = 1;
  // On a texture property only the slice word changes. Its stored value is a MaterialTextureRef,
  // which a raw integer would overwrite.
  if (type == MAT_PROP_UINT) {
    memcpy(v.value, &value, 4);
    v.value_bytes = 4;
  }
  material_set_words(r, material, index, &v);
}

void material_set_vec2(RendererState* r, u64 material, const char* name, const f32 value[2]) {
  set_floats(r, material, name, value, 2);
}
void material_set_vec3(RendererState* r, u64 material, const char* name, const f32 value[3]) {
  set_floats(r, material, name, value, 3);
}
void material_set_vec4(RendererState* r, u64 material, const char* name, const f32 value[4]) {
  set_floats(r, material, name, value, 4);
}

static void set_color(RendererState* r, u64 material, const char* name, ColorF32 c, u32 n) {
  u32 index;
  if (!material_find_property(r, material, name, nullptr, &index)) return;
  // Only the colour channels are decoded; alpha is already linear. For n = 3 alpha is not written
  // to the slice but is still remembered in the value.
  f32 lin[4] = {material_srgb_to_linear(c.r), material_srgb_to_linear(c.g), material_srgb_to_linear(c.b), c.a};
  SetterValue v = {};
  memcpy(v.words, lin, sizeof lin);
  v.word_count = n;
  memcpy(v.value, &c, sizeof c);
  v.value_bytes = sizeof c;
  material_set_words(r, material, index, &v);
}

void material_set_color3(RendererState* r, u64 material, const char* name, ColorF32 value) {
  set_color(r, material, name, value, 3);
}
void material_set_color4(RendererState* r, u64 material, const char* name, ColorF32 value) {
  set_color(r, material, name, value, 4);
}

void material_set_texture(RendererState* r, u64 material, const char* name, GpuTexture texture) {
  RendererMaterial* m;
  u32 index;
  if (!material_find_property(r, material, name, &m, &index)) return;
  const MaterialProperty* p = &m->mat.properties.items[index];
  // A mismatch skips the unchanged test and goes on to material_write_texture, which logs it and
  // puts in the default.
  if (!shape_mismatch(p, texture)) {
    MaterialTextureRef stored;
    memcpy(&stored, p->value, sizeof stored);
    u32 word = material_texture_word(m, p, texture);
    b32 in_slice = p->offset < m->buffer_view.count;
    // Word and stored handle must both match: material_set_uint can replace the word and leave the
    // handle as it was.
    if (in_slice && material_slice(r, m)[p->offset] == word && stored.texture.idx == texture.idx &&
        stored.texture.gen == texture.gen)
      return;
  }
  m = renderer_material_for_write(r, material);
  material_write_texture(r, m, index, 0, texture, 1);
  // The handle's draws batch and bind by the new textures from the next frame on.
  material_rebind(r, material);
}

// Whether any pipeline of the record reads an external storage block of that name hash.
static b32 reads_external_block(RendererState* r, const RendererMaterial* m, u32 hash) {
  // Room for three main passes, the LOD fade, four quality levels with two pipelines each and four
  // extra passes. Negative entries stand for absent pipelines and are skipped below.
  i32 pipes[3 + 1 + 8 + 4];
  u32 n = 0;
  pipes[n++] = m->pipeline_index;
  pipes[n++] = m->shadow_pipeline;
  pipes[n++] = m->motion_pipeline_index;
  pipes[n++] = m->lod_fade_pipeline;
  for (u32 q = 0; q < 4; q++) pipes[n++] = m->quality_pipeline[q], pipes[n++] = m->quality_fade_pipeline[q];
  for (u32 e = 0; e < m->extra_pass_count && e < 4; e++) pipes[n++] = m->extra_pipeline[e];
  for (u32 i = 0; i < n; i++) {
    if (pipes[i] < 0 || (u32)pipes[i] >= r->pipeline_record_count) continue;
    const RendererPipelineRecord* rec = &r->pipeline_records[pipes[i]];
    for (u32 s = 0; s < 16; s++)
      if (rec->storage_semantics[s] == MAT_SRV_EXTERNAL && rec->storage_hashes[s] == hash) return 1;
  }
  return 0;
}

void material_set_buffer(RendererState* r, u64 material, const char* block, GpuBuffer buffer) {
  RendererMaterial* m = material_record_of(r, material);
  QN_ASSERT_MSG(m, "material_set_buffer: invalid material handle");
  u32 h = fnv1a32(block);
  // Buffers are matched against the blocks the pipelines declare, not against properties. A block
  // needed only by the shadow or an extra pass is accepted as well.
  if (!reads_external_block(r, m, h)) {
    RendererMaterialRecord* ref = handle_array_get(&r->materials, material);
    QN_LOG_ERROR(RLOG,
                 "material_set_buffer: no pipeline of material '%' (main, shadow, motion, LOD fade, quality or extra "
                 "passes) reads an external SSBO block named '%'; the buffer is not set",
                 ref->name, block);
    return;
  }
  for (u32 i = 0; i < m->ext_buf_count; i++) {
    if (m->ext_bufs[i].name_hash != h) continue;
    if (m->ext_bufs[i].buffer.idx == buffer.idx && m->ext_bufs[i].buffer.gen == buffer.gen) return;
    // The index found in m is used on the writable record, which relies on that record keeping the
    // table's order.
    renderer_material_for_write(r, material)->ext_bufs[i].buffer = buffer;
    material_rebind(r, material);
    return;
  }
  QN_ASSERT_MSG(m->ext_buf_count < 4, "material_set_buffer: material external buffer table full (%)", m->ext_buf_count);
  m = renderer_material_for_write(r, material);
  // New entries go at the end, and material_binding_id folds the table in order, so the same
  // buffers first set in another order give a different id.
  m->ext_bufs[m->ext_buf_count++] = MaterialExtBuffer{h, buffer};
  material_rebind(r, material);
}

// ---- values from cooked assets ----

static const char* property_type_name(u32 type) {
  // Indexed by the type's value, so the order must follow the MAT_PROP constants.
  static const char* const k_names[] = {"MAT_PROP_FLOAT",   "MAT_PROP_VEC2",    "MAT_PROP_VEC3",
                                        "MAT_PROP_VEC4",    "MAT_PROP_MAT4",    "MAT_PROP_TEXTURE",
                                        "MAT_PROP_COLOR3",  "MAT_PROP_COLOR4",  "MAT_PROP_RENDER_TARGET",
                                        "MAT_PROP_UINT"};
  return type < sizeof k_names / sizeof k_names[0] ? k_names[type] : "MAT_PROP_UNKNOWN";
}

// Returns 1 when the caller may go on and set the value. Only a vector and a colour of the same
// width may stand in for each other; both take the same number of words, so the layout holds. VEC3
// against COLOR4 is refused and logged.
b32 material_accept_asset_type(RendererState* r, u64 material, const char* name, u32 type) {
  RendererMaterial* m;
  u32 index;
  if (!material_find_property(r, material, name, &m, &index)) return 1;  // the setters find nothing
  const u32 declared = m->mat.properties.items[index].type;
  if (declared == type) return 1;
  const b32 colour_pair = (declared == MAT_PROP_VEC3 && type == MAT_PROP_COLOR3) ||
                          (declared == MAT_PROP_COLOR3 && type == MAT_PROP_VEC3) ||
                          (declared == MAT_PROP_VEC4 && type == MAT_PROP_COLOR4) ||
                          (declared == MAT_PROP_COLOR4 && type == MAT_PROP_VEC4);
  if (colour_pair) {
    // The asset's type wins: a vector the asset sets as a colour becomes a colour, and back.
    renderer_material_for_write(r, material)->mat.properties.items[index].type = type;
    return 1;
  }
  RendererMaterialRecord* rec = handle_array_get(&r->materials, material);
  QN_LOG_ERROR(RLOG, "material '%': property '%' declared % by the shader but the material asset sets it as % — value ignored",
               rec ? rec->name : "", name, property_type_name(declared), property_type_name(type));
  return 0;
}
