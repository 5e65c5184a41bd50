// Materials from cooked material blobs: a blob names its shader variants (resolved to asset
// handles by the asset system), its render state, keywords, extra passes, per-quality keyword
// drops and property values; it becomes a material with pipelines for every pass and quality
// level, then its properties and textures are applied.
#include <string.h>

#include "engine/assets/asset.h"
#include "engine/assets/texture_variants_shader_paths.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/material_internal.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/checksum.h"
#include "lib/thread_context.h"

// Reads cooked blob records into the forms the renderer and the loaders work with: a material
// description, a list of passes, keyword lists and a reload hash. For quality levels, a bit set of
// active drops is computed first, one bit per drop, and that set is then passed to the keyword
// builder, which leaves the dropped names out. Nothing is kept between calls. The views and
// descriptions hold pointers rather than copies, so the blob must stay loaded and unmoved while
// they are in use.
static const char* blob_text(const StringBlob* s, u32* len) {
  u32 n = 0;
  const char* t = blob_string_get(s, &n);
  if (len) *len = n;
  // Empty text becomes a real empty string, so callers can pass the result to memcmp or the hash
  // with length 0 without handling null.
  return n ? t : "";
}

// ---- the material shader ----

void material_desc_from_shader_blob(MaterialDesc* d, const MaterialShaderBlobAsset* s) {
  d->material_data_size = s->material_data_size;
  u32 words = 0;
  const u32* program = blob_array<u32>(&s->uniform_program, "u32", &words);
  // The program is borrowed, not copied; an empty array is stored as null with length 0.
  d->uniform_program = words ? program : nullptr;
  d->uniform_program_len = words;
  u32 n = 0;
  const MaterialShaderPropertyBlob* props =
      blob_array<MaterialShaderPropertyBlob>(&s->properties, "MaterialShaderPropertyBlob", &n);
  if (n > MATERIAL_MAX_PROPERTIES) {
    QN_LOG_ERROR(RLOG, "renderer: material shader has % properties; a material holds at most %, the rest are dropped", n,
                 MATERIAL_MAX_PROPERTIES);
    // Clamping before the count is stored keeps the loop inside the fixed items array; properties
    // past the limit are dropped from the end.
    n = MATERIAL_MAX_PROPERTIES;
  }
  d->properties.count = n;
  for (u32 i = 0; i < n; i++) {
    MaterialPropertyDesc* p = &d->properties.items[i];
    *p = MaterialPropertyDesc{};
    p->name = blob_text(&props[i].name, nullptr);
    p->type = props[i].type;
    p->offset = props[i].offset;
    p->default_texture = props[i].default_texture;
    p->array_count = props[i].array_count;
    p->texture_kind = props[i].texture_kind;
  }
}

// Looks up each pass property by name in the base shader and stops at the first that is missing or
// placed differently. Base properties the pass lacks are accepted, and so is a different order.
// The report is rewritten for each property, so it describes a mismatch only when the result is 0;
// with no pass properties it is left untouched.
b32 material_shader_layouts_match(const MaterialShaderBlobAsset* base, const MaterialShaderBlobAsset* pass,
                                  MaterialLayoutReport* report) {
  u32 nb = 0, np = 0;
  const MaterialShaderPropertyBlob* b = blob_array<MaterialShaderPropertyBlob>(&base->properties, "MaterialShaderPropertyBlob", &nb);
  const MaterialShaderPropertyBlob* p = blob_array<MaterialShaderPropertyBlob>(&pass->properties, "MaterialShaderPropertyBlob", &np);
  for (u32 i = 0; i < np; i++) {
    u32 len = 0;
    const char* name = blob_text(&p[i].name, &len);
    const MaterialShaderPropertyBlob* match = nullptr;
    for (u32 k = 0; k < nb && !match; k++) {
      u32 kl = 0;
      const char* kn = blob_text(&b[k].name, &kl);
      if (kl == len && memcmp(kn, name, len) == 0) match = &b[k];
    }
    *report = MaterialLayoutReport{};
    report->name = name;
    if (!match) {
      report->missing = 1;
      return 0;
    }
    u32 bw = material_property_words(match->type, match->array_count), pw = material_property_words(p[i].type, p[i].array_count);
    // Sizes are compared rather than types: equal offsets with 4 words against 3 fail, while two
    // types of equal size pass.
    if (match->offset != p[i].offset || bw != pw) {
      report->base_offset = match->offset;
      report->pass_offset = p[i].offset;
      report->base_words = bw;
      report->pass_words = pw;
      return 0;
    }
  }
  return 1;
}

// ---- views, keywords and quality drops ----

u32 material_blob_get_pass(const MaterialBlobAsset* blob, MaterialPassView* out, u32 capacity) {
  u32 n = 0, len = 0;
  blob_string_get(&blob->shader_source.path, &len);
  // A blob without a main source gets no main view, so the first view written may be an extra pass
  // and its index need not be -1.
  if (len && n < capacity) {
    MaterialPassView v = {};
    v.source = &blob->shader_source.path;
    v.keywords = &blob->keywords;
    v.phase = RENDERER_PHASE_HDR_OPAQUE;
    v.index = -1;
    v.material_shader_handle = &blob->material_shader_handle;
    v.variant_handle = &blob->variant_handle;
    out[n++] = v;
  }
  u32 count = 0;
  const MaterialPassBlob* passes = blob_array<MaterialPassBlob>(&blob->passes, "MaterialPassBlob", &count);
  for (u32 i = 0; i < count && n < capacity; i++) {
    u32 sl = 0;
    blob_string_get(&passes[i].source, &sl);
    if (!sl) continue;
    MaterialPassView v = {};
    v.source = &passes[i].source;
    v.keywords = &passes[i].keywords;
    v.phase = passes[i].phase;
    // The index is the position in the blob's pass array, not in out: if passes[0] has no source
    // and passes[1] has one, the latter's view carries index 1.
    v.index = (i32)i;
    v.material_shader_handle = &passes[i].material_shader_handle;
    v.variant_handle = &passes[i].variant_handle;
    out[n++] = v;
  }
  return n;
}

u32 material_blob_quality_variant(const MaterialBlobAsset* blob, u32 level) {
  u32 n = 0, set = 0;
  const MaterialQualityDropBlob* drops = blob_array<MaterialQualityDropBlob>(&blob->quality_drops, "MaterialQualityDropBlob", &n);
  // The set has 32 bits, so drops after the first 32 are ignored; shifting further would be
  // undefined. With below values 1 and 2, level 0 gives binary 11, level 1 gives 10 and level 2
  // gives 0.
  for (u32 i = 0; i < n && i < 32; i++)
    if (drops[i].below > level) set |= 1u << i;
  return set;
}

u32 material_blob_quality_drop_mask(const MaterialBlobAsset* blob) {
  u32 mask = 0, previous = 0;
  for (u32 q = 0; q < 3; q++) {
    u32 set = material_blob_quality_variant(blob, q);
    // A level repeating the previous set needs no bit of its own. A single drop below 2 gives sets
    // 1, 1, 0 and so mask 1; drops below 1 and 2 give sets 3, 2, 0 and so mask 3.
    if (set && set != previous) mask |= 1u << q;
    previous = set;
  }
  return mask;
}

// Writes the material's keywords to out, less those named by the drops in drop_set, and returns
// the count. No capacity is passed, so the caller must give out enough room.
u32 material_blob_keywords(const MaterialBlobAsset* blob, u32 drop_set, const char** out, Allocator* a) {
  u32 n = 0;
  const MaterialKeywordBlob* kw = blob_array<MaterialKeywordBlob>(&blob->keywords, "MaterialKeywordBlob", &n);
  if (!drop_set) return shader_keywords_from_blob(kw, n, out, a);
  u32 nd = 0;
  const MaterialQualityDropBlob* drops = blob_array<MaterialQualityDropBlob>(&blob->quality_drops, "MaterialQualityDropBlob", &nd);
  u32 count = 0;
  for (u32 i = 0; i < n; i++) {
    u32 len = 0;
    const char* name = blob_text(&kw[i].name, &len);
    b32 dropped = 0;
    for (u32 d = 0; d < nd && d < 32 && !dropped; d++) {
      if (!((drop_set >> d) & 1)) continue;
      u32 dl = 0;
      const char* dk = blob_text(&drops[d].keyword, &dl);
      // Matching is by name alone, so a keyword is dropped whatever its value.
      dropped = dl == len && memcmp(dk, name, len) == 0;
    }
    const char* one[1] = {};
    // Keywords are converted one at a time so that a dropped one can be skipped; one that converts
    // to nothing is skipped too.
    if (!dropped && shader_keywords_from_blob(&kw[i], 1, one, a)) count = shader_keywords_add(out, count, one[0]);
  }
  return count;
}

// ---- the blob hash ----

u64 material_blob_hash(const MaterialBlobAsset* b) {
  u32 np = 0, nq = 0, nk = 0;
  const MaterialPassBlob* passes = blob_array<MaterialPassBlob>(&b->passes, "MaterialPassBlob", &np);
  const MaterialQualityDropBlob* drops = blob_array<MaterialQualityDropBlob>(&b->quality_drops, "MaterialQualityDropBlob", &nq);
  const MaterialKeywordBlob* kw = blob_array<MaterialKeywordBlob>(&b->keywords, "MaterialKeywordBlob", &nk);
  // Words 0 to 9 are filled here, the 28 bytes of blend take words 10 to 16, and the two biases
  // take 17 and 18. A new state field needs a larger array and its own slot.
  u32 block[19] = {(u32)b->depth_test,     (u32)b->depth_write, (u32)b->is_transparent, (u32)b->alpha_cutoff,
                   (u32)b->alpha_to_coverage, (u32)b->lod_fade, b->depth_compare,       b->cull_mode,
                   np,                        nq};
  memcpy(block + 10, &b->blend, 28);
  memcpy(block + 17, &b->depth_bias, 4);
  memcpy(block + 18, &b->slope_scaled_depth_bias, 4);
  u64 h = fnv1a64_bytes(block, sizeof block);
  u32 len = 0;
  const char* t = blob_text(&b->shader_source.path, &len);
  h = fnv1a64_bytes(t, len, h);
  auto keywords = [&](const MaterialKeywordBlob* k, u32 n) {
    for (u32 i = 0; i < n; i++) {
      const char* s = blob_text(&k[i].name, &len);
      h = fnv1a64_bytes(s, len, h);
      s = blob_text(&k[i].value, &len);
      h = fnv1a64_bytes(s, len, h);
    }
  };
  keywords(kw, nk);
  for (u32 i = 0; i < np; i++) {
    t = blob_text(&passes[i].source, &len);
    h = fnv1a64_bytes(t, len, h);
    // Hashes the raw bytes from phase up to material_shader_handle, so the member order of
    // MaterialPassBlob decides what counts as a change: a field placed between them joins the
    // hash.
    h = fnv1a64_bytes(&passes[i].phase, offsetof(MaterialPassBlob, material_shader_handle) - offsetof(MaterialPassBlob, phase), h);
    u32 pk = 0;
    const MaterialKeywordBlob* k = blob_array<MaterialKeywordBlob>(&passes[i].keywords, "MaterialKeywordBlob", &pk);
    keywords(k, pk);
  }
  for (u32 i = 0; i < nq; i++) {
    t = blob_text(&drops[i].keyword, &len);
    h = fnv1a64_bytes(t, len, h);
    h ^= (u64)drops[i].below << 32;
  }
  return h;
}
