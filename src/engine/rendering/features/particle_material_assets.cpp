// Cooked particle materials through the asset system: the dependency routine lists the material
// shader, the program variants and the textures a ParticleMaterialBlobAsset needs, the fixup
// writes their handles into the blob, a ready asset becomes a particle material, and the unloader
// retires the materials of an asset that goes.
#include <mutex>
#include <string.h>

#include "engine/assets/asset.h"
#include "engine/assets/asset_blobs.h"
#include "engine/assets/texture_variants_shader_paths.h"
#include "engine/gpu/gpu_memory.h"
#include "engine/rendering/features/particle_material_blobs.h"
#include "engine/rendering/features/particles.h"
#include "engine/rendering/material.h"
#include "engine/rendering/material_blobs.h"
#include "engine/rendering/renderer_feature.h"
#include "engine/rendering/renderer_blobs.h"
#include "lib/checksum.h"
#include "lib/format.h"
#include "lib/log.h"

namespace {

// The text is allocated from `a` and nothing here frees it, so a path put into a dependency list
// lasts only as long as that allocator's memory.
template <typename... T>
char* format_path(Allocator* a, const char* fmt, const T&... v) {
  auto pack = fmt_pack(v...);
  FormatArgs args = pack.args();
  return (char*)format_alloc(a, fmt, &args).value;
}

// An empty string, or one the blob cannot resolve, comes back as "" so that callers never have to
// test for null.
const char* text_of(const StringBlob* s) {
  u32 len = 0;
  const char* t = s->len ? blob_string_get(s, &len) : nullptr;
  return t && len ? t : "";
}

// A property's texture reference in place: records are 4-byte packed, so it is read through the
// packed form, whose handle is two u32 halves.
const PackedAssetRef* texture_ref(const MaterialPropertyBlob* p) { return (const PackedAssetRef*)&p->value; }

// A texture property with an empty path counts as having no texture. Counting, listing, the fixup
// and the material's creation share this one test: the fixup pairs handles with properties by
// order alone, so a test that differed in one place would shift every later texture.
b32 is_texture_property(const MaterialPropertyBlob* p) {
  return p->type == MAT_PROP_TEXTURE && texture_ref(p)->path.len != 0;
}

const MaterialPropertyBlob* properties_of(const ParticleMaterialBlobAsset* m, u32* n) {
  return blob_array<MaterialPropertyBlob>(&m->properties, "MaterialPropertyBlob", n);
}

// Shader entries of the list: 0 without a source, 6 with fog, else 4.
u32 shader_entries(const ParticleMaterialBlobAsset* m) { return m->source.path.len == 0 ? 0 : m->fog ? 6 : 4; }

// The live particle systems, for the unloader.
std::mutex g_systems_mutex;
// Plain pointers, not owned and guarded by g_systems_mutex. A system enters when its first
// material is made from an asset and has to leave through particle_material_assets_forget before
// its memory goes.
ParticleSystem* g_systems[16];
u32 g_system_count;

// Calling this again for the same system changes nothing, so a system with many asset materials
// still takes one entry.
void remember(ParticleSystem* s) {
  std::lock_guard<std::mutex> lock(g_systems_mutex);
  for (u32 i = 0; i < g_system_count; i++)
    if (g_systems[i] == s) return;
  QN_ASSERT_MSG(g_system_count < QN_ARRAY_COUNT(g_systems), "particle materials: more than % systems load assets",
                (u32)QN_ARRAY_COUNT(g_systems));
  g_systems[g_system_count++] = s;
}

// The ready entry a stored handle names, when it holds a blob of the expected type.
AssetEntry* loaded(AssetSystem* a, const u32 halves[2], const char* type) {
  u64 h;
  // Blob records are packed to 4 bytes, so the stored handle may not be aligned for a u64. It is
  // copied out instead of being read through a u64 pointer.
  memcpy(&h, halves, sizeof h);
  AssetEntry* e = h && asset_is_ready(a, h) ? asset_get_entry(a, h) : nullptr;
  // The type hash guards the casts made by the callers: a ready asset of another type gives null
  // instead of being read with the wrong layout.
  return e && e->data && e->type_hash == fnv1a32(type) ? e : nullptr;
}

const ShaderVariantBlobAsset* variant(AssetSystem* a, const u32 halves[2]) {
  AssetEntry* e = loaded(a, halves, "ShaderVariantBlobAsset");
  return e ? (const ShaderVariantBlobAsset*)e->data : nullptr;
}

}  // namespace

// The order of the entries is a contract with the fixup: 0 shader, 1 simulation, 2 render, 3
// source, 4 and 5 the fog programs, then the textures in property order. With a source, fog and
// two textures, b = 6 and t = 2, giving 8 entries. Without a source the textures start at 0.
AssetDependencyList* particle_material_blob_dependencies(AssetDependencyList* out, const void* bytes, u32 size, u32,
                                                         Allocator* a) {
  const ParticleMaterialBlobAsset* m = (const ParticleMaterialBlobAsset*)bytes;
  // The bounds check comes before any array or text is read. A refused blob leaves the list as it
  // came in.
  if (!particle_material_blob_check(m, size)) return out;
  u32 np = 0, t = 0;
  const MaterialPropertyBlob* props = properties_of(m, &np);
  for (u32 i = 0; i < np; i++) t += is_texture_property(&props[i]);
  const u32 b = shader_entries(m);
  if (b + t == 0) return out;
  AssetDependency* items = (AssetDependency*)a->alloc(a->context, (u64)(b + t) * sizeof(AssetDependency), 16, 1);
  if (b) {
    const char* source = text_of(&m->source.path);
    const char* name = renderer_shader_graph_path(source, a).value;
    const char* multiview = "QN_MULTIVIEW";
    // The keyword counts only with two or more views. The hash reaches the render and fog
    // programs; the simulation path takes 0 because it does not depend on the view count.
    const u64 h = shader_keywords_hash(&multiview, asset_view_count() >= 2 ? 1u : 0u);
    items[0].path = format_path(a, "/shaders/%_material.qnt", name);
    items[1].path = renderer_shader_variant_path(format_path(a, "%_cs", name), 0, a);
    items[2].path = renderer_shader_variant_path(name, h, a);
    items[3].path = source;
    if (m->fog) {
      // The hash becomes part of the name ahead of the fog suffix, so the path function gets 0
      // here. A name "smoke" gives "smoke_fog" without multiview and "smoke_<hash>_fog" with it.
      const char* f = h ? format_path(a, "%_%", name, fa_hex(h)) : name;
      items[4].path = renderer_shader_variant_path(format_path(a, "%_fog", f), 0, a);
      items[5].path = renderer_shader_variant_path(format_path(a, "%_fog_clouds", f), 0, a);
    }
  }
  u32 i = b;
  for (u32 k = 0; k < np; k++)
    if (is_texture_property(&props[k])) items[i++].path = text_of(&texture_ref(&props[k])->path);
  out->items = items;
  out->count = b + t;
  return out;
}

void* particle_material_blob_fixup(const AssetFixupArgs* args) {
  ParticleMaterialBlobAsset* m = (ParticleMaterialBlobAsset*)args->bytes;
  // Its dependency routine refused it with the reason; an unbounded blob is not made ready.
  if (!particle_material_blob_bounded(m, args->size)) return nullptr;
  const AssetHandle* d = args->dependencies;
  const u32 c = args->dependency_count, b = shader_entries(m);
  u32 i = 0;
  if (b && b <= c) {
    asset_store_handle(m->material_shader_handle, d[0]);
    asset_store_handle(m->sim_variant_handle, d[1]);
    asset_store_handle(m->render_variant_handle, d[2]);
    if (m->fog) {
      // Entry 3 is the source itself; its handle is not stored here, which is why the indices step
      // from 2 to 4.
      asset_store_handle(m->fog_variant_handle, d[4]);
      asset_store_handle(m->fog_clouds_variant_handle, d[5]);
    }
    i = b;
  }
  u32 np = 0;
  const MaterialPropertyBlob* props = properties_of(m, &np);
  // The bound on i means that a dependency list that runs out leaves the remaining texture
  // references untouched.
  for (u32 k = 0; k < np && i < c; k++)
    if (is_texture_property(&props[k])) asset_store_handle(asset_ref_handle_at(texture_ref(&props[k])), d[i++]);
  return args->bytes;
}

// Every failure before the material exists returns 0 and leaves the system unchanged. Once it
// exists it is tagged with its asset, the system is remembered, and the textures are set by
// property name.
u64 particle_material_create_from_asset(ParticleSystem* s, AssetSystem* assets, u64 asset) {
  AssetEntry* e = asset_get_entry(assets, asset);
  if (!s || !e || !asset_is_ready(assets, asset) || !e->data) return 0;
  const ParticleMaterialBlobAsset* m = (const ParticleMaterialBlobAsset*)e->data;
  if (!particle_material_blob_check(m, e->size)) return 0;
  ParticleMaterialBlobs blobs = {};
  blobs.material = m;
  blobs.material_size = e->size;
  if (m->source.path.len) {
    // A source names every program: each must have loaded, as a blob of its type.
    AssetEntry* shader = loaded(assets, m->material_shader_handle, "ParticleMaterialShaderBlobAsset");
    blobs.sim = variant(assets, m->sim_variant_handle);
    blobs.render = variant(assets, m->render_variant_handle);
    if (m->fog) {
      blobs.fog = variant(assets, m->fog_variant_handle);
      blobs.fog_clouds = variant(assets, m->fog_clouds_variant_handle);
    }
    // The fog programs are required only when the blob asks for fog. A blob without a source skips
    // this whole block, and its null variants then select the built-in programs.
    if (!shader || !blobs.sim || !blobs.render || (m->fog && (!blobs.fog || !blobs.fog_clouds))) {
      QN_LOG_ERROR("rendering", "particle material %: its programs are not loaded; refused", asset_get_path(assets, asset));
      return 0;
    }
    blobs.shader = (const ParticleMaterialShaderBlobAsset*)shader->data;
    blobs.shader_size = shader->size;
  }
  const u64 material = particle_material_create_from_blobs(s, &blobs);
  ParticleMaterial* pm = particle_material_get(s, material);
  if (!pm) return 0;
  // The unloader finds materials by this field, and only in remembered systems, so both steps are
  // needed for the material to be retired with its asset.
  pm->source_asset = asset;
  remember(s);
  // The textures of the asset's texture properties, through the renderer's texture cache.
  u32 np = 0;
  const MaterialPropertyBlob* props = properties_of(m, &np);
  for (u32 k = 0; k < np; k++) {
    if (!is_texture_property(&props[k])) continue;
    u64 h;
    memcpy(&h, asset_ref_handle_at(texture_ref(&props[k])), sizeof h);
    // Without a renderer the texture stays empty, and the setter then writes the "no texture"
    // word.
    const GpuTexture t = s->renderer ? renderer_texture_from_asset(s->renderer, assets, h) : GpuTexture{};
    particle_material_set_texture(s, material, text_of(&props[k].name), t);
  }
  return material;
}

void particle_material_asset_released(AssetSystem*, u64 asset, void*) {
  // The lock is held for the whole walk. particle_system_destroy takes the same lock through
  // particle_material_assets_forget before it releases anything, so a system cannot be torn down
  // while its materials are visited here.
  std::lock_guard<std::mutex> lock(g_systems_mutex);
  for (u32 i = 0; i < g_system_count; i++) {
    ParticleSystem* s = g_systems[i];
    for (u32 k = 0; k < s->materials.count; k++) {
      ParticleMaterial* m = &s->materials.dense[k];
      if (m->source_asset != asset) continue;
      // The material is flagged, not removed: its handle still resolves, but
      // particle_material_ready answers 0 from now on.
      m->released = 1;
      m->source_asset = 0;
      // Its textures went with the asset's dependencies.
      for (u32 p = 0; p < m->property_count; p++)
        if (m->properties[p].type == MAT_PROP_TEXTURE) {
          m->properties[p].texture = GpuTexture{};
          // The property offset counts words within the material's slice, which starts at
          // base_word. All ones is the same "no texture" value that particle_material_set_texture
          // writes.
          u32* words = (u32*)gpu_staged_buffer_ptr(&s->material_buffer) + m->base_word + m->properties[p].offset;
          if (m->properties[p].offset < m->data_size) *words = 0xFFFFFFFFu;
        }
      gpu_staged_buffer_mark_dirty(&s->material_buffer, m->base_word, m->data_size);
    }
  }
}

void particle_material_assets_register(AssetSystem* assets) {
  const u64 type = fnv1a32("ParticleMaterialBlobAsset");
  asset_set_type_routines(assets, type, particle_material_blob_fixup, particle_material_blob_dependencies);
  asset_register_unloader(assets, type, particle_material_asset_released, nullptr);
}

void particle_material_assets_forget(ParticleSystem* s) {
  std::lock_guard<std::mutex> lock(g_systems_mutex);
  for (u32 i = 0; i < g_system_count; i++)
    if (g_systems[i] == s) {
      // The last entry fills the gap, since the order of the list carries no meaning. A system
      // that was never remembered falls through the loop unchanged.
      g_systems[i] = g_systems[--g_system_count];
      return;
    }
}
