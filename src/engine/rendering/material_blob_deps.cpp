// What a cooked material needs loaded before it can become a material: the material shader, the
// shader variant and the source of every pass, and of every variant the renderer may switch it to
// (LOD fade, quality levels, motion vectors, the other render modes), then its textures. The
// fixup writes the handles the material build reads straight from the blob.
#include <atomic>
#include <string.h>

#include "engine/assets/asset.h"
#include "engine/assets/asset_blobs.h"
#include "engine/assets/texture_variants_shader_paths.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/format.h"
#include "os/os.h"

namespace {

// The renderer whose settings decide the variants; none: every switch off, one view.
std::atomic<RendererState*> g_renderer{nullptr};

const char* text_of(const StringBlob* s) {
  u32 len = 0;
  const char* t = blob_string_get(s, &len);
  return len ? t : "";
}

template <typename... T>
char* format_path(Allocator* a, const char* fmt, const T&... v) {
  auto pack = fmt_pack(v...);
  FormatArgs args = pack.args();
  return (char*)format_alloc(a, fmt, &args).value;
}

// A property's reference, copied out: records are 4-byte packed, the reference's handle is not
// 8-aligned in place.
BlobAssetRef texture_value(const MaterialPropertyBlob* p) {
  BlobAssetRef ref;
  memcpy(&ref, &p->value, sizeof ref);
  return ref;
}

b32 is_texture_property(const MaterialPropertyBlob* p) {
  return p->type == MAT_PROP_TEXTURE && texture_value(p).path.len != 0;
}

// The path text of a texture property; its StringBlob sits at the start of the value.
const char* texture_path(const MaterialPropertyBlob* p) { return text_of((const StringBlob*)&p->value); }

u32 count_bits(u32 v) {
  u32 n = 0;
  for (; v; v &= v - 1) n++;
  return n;
}

// What the whole list is built from: the views, the switches and the derived counts.
struct MaterialPlan {
  MaterialPassView views[8];
  u32 view_count;
  u32 non_shadow;  // s
  b32 main_pass;
  MaterialBlobSwitches sw;  // as read, lod included
  u32 quality_mask;
  u32 other_modes;
  u32 textures;
};

void make_plan(const MaterialBlobAsset* m, u32 other_modes, MaterialPlan* p) {
  *p = MaterialPlan{};
  u32 np = 0;
  const MaterialPropertyBlob* props = blob_array<MaterialPropertyBlob>(&m->properties, "MaterialPropertyBlob", &np);
  for (u32 i = 0; i < np; i++) p->textures += is_texture_property(&props[i]);
  p->view_count = material_blob_get_pass(m, p->views, 8);
  for (u32 i = 0; i < p->view_count; i++) p->non_shadow += p->views[i].phase != RENDERER_PHASE_SHADOW;
  p->main_pass = p->view_count > 0 && p->views[0].index == -1;
  p->sw = material_blob_switches(m);
  p->sw.lod = m->lod_fade && !m->is_transparent && p->view_count > 0;
  p->quality_mask = p->main_pass ? material_blob_quality_drop_mask(m) : 0;
  p->other_modes = material_other_render_modes(p->views, p->view_count, other_modes);
}

// Entries of one other render mode: its views, LOD fade and quality variants.
u32 per_mode_entries(const MaterialPlan& p) {
  const u32 lod = p.sw.lod ? 1 : 0, q = count_bits(p.quality_mask);
  return 3 * (p.non_shadow + lod + q * (1 + lod));
}

u32 current_other_modes() {
  RendererState* r = g_renderer.load(std::memory_order_acquire);
  return r ? renderer_other_render_modes(r) & 7u : 0;
}

}  // namespace

const char* material_blob_damage(const void* bytes, u64 size) {
  if (size < sizeof(MaterialBlobAsset)) return "it is smaller than a material record";
  const MaterialBlobAsset* m = (const MaterialBlobAsset*)bytes;
  u32 np = 0;
  const MaterialPropertyBlob* props = blob_array<MaterialPropertyBlob>(&m->properties, "MaterialPropertyBlob", &np);
  const u32 texture_hash = fnv1a32("TextureBlobAsset");
  for (u32 k = 0; k < np; k++) {
    if (!is_texture_property(&props[k])) continue;
    // The layout bounds a value as 24 bytes in place; a texture's path is followed, so it is
    // bounded here: inside the blob and ending with its NUL.
    const BlobAssetRef ref = texture_value(&props[k]);
    const i64 at = (i64)((const u8*)&props[k].value - (const u8*)bytes) + ref.path.offset;
    if (at < 0 || (u64)at >= size || (u64)ref.path.len >= size - (u64)at || ((const u8*)bytes)[at + ref.path.len] != 0)
      return "a texture property's path lies outside the blob";
    if (ref.typehash != texture_hash) return "a texture property does not reference a TextureBlobAsset";
  }
  return nullptr;
}

void material_blobs_use_renderer(RendererState* r) { g_renderer.store(r, std::memory_order_release); }

void material_blobs_forget_renderer(RendererState* r) {
  RendererState* expected = r;
  g_renderer.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

u32 material_blobs_view_count() {
  RendererState* r = g_renderer.load(std::memory_order_acquire);
  return r ? renderer_view_count(r) : 1;
}

MaterialBlobSwitches material_blob_switches(const MaterialBlobAsset* m) {
  MaterialBlobSwitches s = {};
  RendererState* r = g_renderer.load(std::memory_order_acquire);
  if (!r) return s;
  s.gbuffer = renderer_has_gbuffer(r);
  s.taau = renderer_is_taau(r);
  s.view_modes = renderer_view_modes_enabled(r);
  s.stereo = renderer_view_count(r) >= 2;
  s.coverage = m && m->alpha_to_coverage && m->alpha_cutoff ? renderer_alpha_coverage_mode(r) : 0;
  s.motion = renderer_motion_vectors_enabled(r) != 0;
  return s;
}

u32 material_other_render_modes(const MaterialPassView* views, u32 view_count, u32 renderer_modes) {
  if (!view_count || views[0].phase == RENDERER_PHASE_SHADOW) return 0;
  return renderer_modes & 7u;
}

u32 material_variant_dependencies(AssetDependency* out, u32 index, const StringBlob* source, const BlobPtr* keywords,
                                  const MaterialBlobSwitches* sw, const MaterialBlobAsset* material, u32 drop_bits,
                                  Allocator* a) {
  u32 nk = 0;
  const MaterialKeywordBlob* kb = blob_array<MaterialKeywordBlob>(keywords, "MaterialKeywordBlob", &nk);
  const char* src = text_of(source);
  String name = renderer_shader_graph_path(src, a);
  const char** list = (const char**)a->alloc(a->context, sizeof(const char*) * (nk + 8), alignof(const char*), 0);
  u32 n = material ? material_blob_keywords(material, drop_bits, list, a) : shader_keywords_from_blob(kb, nk, list, a);
  if (sw->motion) {
    n = shader_keywords_motion(list, n, sw->stereo);
  } else {
    n = shader_keywords_add_mode(list, n, sw->gbuffer, sw->taau, sw->view_modes);
    n = shader_keywords_add_alpha_coverage(list, n, sw->gbuffer, sw->coverage);
    n = shader_keywords_add_lod_fade(list, n, sw->lod);
    n = shader_keywords_add_multiview(list, n, sw->stereo);
  }
  const u64 hash = shader_keywords_hash(list, n);
  out[index] = AssetDependency{format_path(a, "/shaders/%_material.qnt", name.value), 0, 0, 0};
  out[index + 1] = AssetDependency{renderer_shader_variant_path(name.value, hash, a), 0, 0, 0};
  out[index + 2] = AssetDependency{src, 0, 0, 0};
  return 3;
}

AssetDependencyList* material_blob_dependencies(AssetDependencyList* out, const void* bytes, u32 size,
                                                u32 no_local_files, Allocator* a) {
  // A damaged material lists nothing; its fixup refuses it with the reason.
  if (material_blob_damage(bytes, size)) return out;
  MaterialBlobAsset* m = (MaterialBlobAsset*)bytes;
  MaterialPlan p;
  make_plan(m, current_other_modes(), &p);
  const u32 lod = p.sw.lod ? 1 : 0, q = count_bits(p.quality_mask);

  // The motion triple: listed when its variant exists (or files are not probed).
  AssetDependency motion[3] = {};
  b32 has_motion = 0;
  if (p.sw.motion && !m->is_transparent && p.main_pass) {
    MaterialBlobSwitches ms = {};
    ms.stereo = p.sw.stereo;
    ms.motion = 1;
    material_variant_dependencies(motion, 0, p.views[0].source, p.views[0].keywords, &ms, nullptr, 0, a);
    has_motion = no_local_files || os_file_exists(motion[1].path);
  }
  u32 modes = 0;
  for (u32 mode = 0; mode < 3; mode++) modes += (p.other_modes >> mode) & 1;
  const u32 count = p.textures + 3 * (p.view_count + lod + q * (1 + lod) + (has_motion ? 1 : 0)) +
                    modes * per_mode_entries(p);
  // What was listed, for the fixup: the other render modes and the motion triple, so that a
  // pipeline registered between this load and its fixup cannot shift the handles. Written after
  // every read of the blob, so the write cannot change what this routine follows.
  const u32 listed = (u32)MATERIAL_LISTED_CAPTURED | p.other_modes | (has_motion ? (u32)MATERIAL_LISTED_MOTION : 0u);
  if (!count) {
    m->listed = listed;
    return out;
  }
  AssetDependency* items = (AssetDependency*)a->alloc(a->context, (u64)count * sizeof(AssetDependency), 16, 1);
  u32 i = 0;
  for (u32 v = 0; v < p.view_count; v++) {
    MaterialBlobSwitches vs = {};
    if (p.views[v].phase != RENDERER_PHASE_SHADOW) {
      vs = p.sw;
      vs.lod = 0;
      vs.motion = 0;  // the motion variant is listed on its own, below
    }
    i += material_variant_dependencies(items, i, p.views[v].source, p.views[v].keywords, &vs, nullptr, 0, a);
  }
  auto quality_and_fade = [&](MaterialBlobSwitches base) {
    if (lod) {
      MaterialBlobSwitches fs = base;
      fs.lod = 1;
      i += material_variant_dependencies(items, i, p.views[0].source, p.views[0].keywords, &fs, nullptr, 0, a);
    }
    for (u32 level = 0; level < 3; level++) {
      if (!((p.quality_mask >> level) & 1)) continue;
      const u32 drops = material_blob_quality_variant(m, level);
      MaterialBlobSwitches qs = base;
      qs.lod = 0;
      i += material_variant_dependencies(items, i, p.views[0].source, p.views[0].keywords, &qs, m, drops, a);
      if (!lod) continue;
      qs.lod = 1;
      i += material_variant_dependencies(items, i, p.views[0].source, p.views[0].keywords, &qs, m, drops, a);
    }
  };
  // As read: the LOD-fade variant first, then each quality level with its LOD-fade twin.
  MaterialBlobSwitches read = p.sw;
  read.motion = 0;
  read.lod = 0;
  quality_and_fade(read);
  if (has_motion)
    for (u32 k = 0; k < 3; k++) items[i++] = motion[k];
  for (u32 mode = 0; mode < 3; mode++) {
    if (!((p.other_modes >> mode) & 1)) continue;
    MaterialBlobSwitches ms = {};
    ms.gbuffer = mode != RENDERER_MODE_FORWARD;
    ms.taau = mode == RENDERER_MODE_TAAU;
    ms.stereo = p.sw.stereo;
    for (u32 v = 0; v < p.view_count; v++)
      if (p.views[v].phase != RENDERER_PHASE_SHADOW)
        i += material_variant_dependencies(items, i, p.views[v].source, p.views[v].keywords, &ms, nullptr, 0, a);
    quality_and_fade(ms);
  }
  u32 np = 0;
  const MaterialPropertyBlob* props = blob_array<MaterialPropertyBlob>(&m->properties, "MaterialPropertyBlob", &np);
  for (u32 k = 0; k < np; k++) {
    if (!is_texture_property(&props[k])) continue;
    items[i++] = AssetDependency{texture_path(&props[k]), 0, 0, 0};
  }
  QN_ASSERT_MSG(i == count, "material dependencies: listed % of %", i, count);
  m->listed = listed;
  out->items = items;
  out->count = count;
  return out;
}

namespace {

b32 refuse_material(const AssetFixupArgs* args, const char* why) {
  QN_LOG_ERROR("assets", "invalid asset: %. %: refused", args->path ? args->path : "<memory>", why);
  return 0;
}

}  // namespace

void* material_blob_fixup(const AssetFixupArgs* args) {
  if (const char* why = material_blob_damage(args->bytes, args->size)) {
    refuse_material(args, why);
    return nullptr;
  }
  MaterialBlobAsset* m = (MaterialBlobAsset*)args->bytes;
  const b32 captured = (m->listed & MATERIAL_LISTED_CAPTURED) != 0;
  MaterialPlan p;
  make_plan(m, captured ? m->listed & 7u : current_other_modes(), &p);
  const AssetHandle* d = args->dependencies;
  const u32 c = args->dependency_count;
  const u32 lod = p.sw.lod ? 1 : 0;
  // Every write is found first (plan, views, texture places), then all are made.
  AssetHandleStores st;
  if (!asset_handle_stores_begin(&st, 2ull * p.view_count + 2 + p.textures, args->allocator)) return nullptr;
  u32 i = 0;
  for (u32 v = 0; v < p.view_count && i + 3 <= c; v++, i += 3) {
    asset_handle_stores_put(&st, p.views[v].material_shader_handle, d[i]);
    asset_handle_stores_put(&st, p.views[v].variant_handle, d[i + 1]);
  }
  AssetHandle lod_fade = 0;
  if (lod && i + 3 <= c) {
    lod_fade = d[i + 1];
    i += 3;
  }
  asset_handle_stores_put(&st, &m->lod_fade_variant_handle, lod_fade);
  if (p.main_pass) i += 3 * (1 + lod) * count_bits(p.quality_mask);
  u32 modes = 0;
  for (u32 mode = 0; mode < 3; mode++) modes += (p.other_modes >> mode) & 1;
  const u32 o = modes * per_mode_entries(p);
  const b32 motion = captured ? (m->listed & MATERIAL_LISTED_MOTION) != 0 : i + 3 + p.textures + o == c;
  AssetHandle motion_variant = 0;
  if (motion && i + 3 <= c) {
    motion_variant = d[i + 1];
    i += 3;
  }
  asset_handle_stores_put(&st, &m->motion_variant_handle, motion_variant);
  i += o;
  u32 np = 0;
  const MaterialPropertyBlob* props = blob_array<MaterialPropertyBlob>(&m->properties, "MaterialPropertyBlob", &np);
  for (u32 k = 0; k < np && i < c; k++) {
    if (!is_texture_property(&props[k])) continue;
    asset_handle_stores_put(&st, (const u8*)&props[k].value + offsetof(BlobAssetRef, handle), d[i]);
    i++;
  }
  asset_handle_stores_apply(&st);
  // A handle written over another record's texture path is caught here; the asset system checks
  // the layout's own links again after this returns.
  if (const char* why = material_blob_damage(args->bytes, args->size)) {
    refuse_material(args, why);
    return nullptr;
  }
  return args->bytes;
}
