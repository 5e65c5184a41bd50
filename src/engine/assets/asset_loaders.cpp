// Per-type dependency routines and fixups: scenes, entity chunks and prefabs, terrains, and the
// descriptors of one plain file (textures, environments, probe captures, audio clips, splat
// scenes), font families, and effects and effect graphs. A routine lists references in a fixed order; its fixup walks the
// same references with the same tests and binds handle i to the i-th listed one.
#include <atomic>
#include <cstring>
#include <initializer_list>

#include "engine/assets/asset_blobs.h"
#include "engine/assets/asset_internal.h"
#include "engine/assets/texture_variants_shader_paths.h"
#include "os/os.h"

// The byte size is multiplied in 64 bits, so a large u32 count cannot wrap to a small allocation.
// Callers fill the entries themselves and publish the array by setting both items and count on the
// list.
static AssetDependency* take_items(Allocator* a, u32 count) {
  return (AssetDependency*)a->alloc(a->context, (u64)count * sizeof(AssetDependency), 16, 1);
}

// Reads the start of a reference as a StringBlob and tests its length, so it works only on types
// that begin with one. The listing routines and the fixups that skip empty names must share this
// test, otherwise handle indices shift from the first unnamed reference onward.
static b32 ref_named(const void* ref) { return ((const StringBlob*)ref)->len != 0; }

// Opens a batch of pending handle writes with room for most entries. After a return of 1 the
// caller must reach asset_handle_stores_apply, which is what ends the scratch; after 0 the callers
// here return without applying.
b32 asset_handle_stores_begin(AssetHandleStores* st, u64 most, const Allocator* caller) {
  *st = AssetHandleStores{};
  // Each entry takes one pointer and one handle, held in two parallel arrays. The extra 64 bytes
  // cover the 16-byte alignment of the two pushes and the one-entry arrays pushed when most is 0.
  const u64 need = most * (sizeof(void*) + sizeof(AssetHandle)) + 64;
  if (!scratch_begin(&st->scratch, caller, need, need)) return 0;
  st->at = (void**)arena_push(st->scratch.arena, (most ? most : 1) * sizeof(void*), 16, 0);
  st->value = (AssetHandle*)arena_push(st->scratch.arena, (most ? most : 1) * sizeof(AssetHandle), 16, 0);
  st->most = (u32)most;
  return 1;
}

// Only records the pair; the asset's bytes stay unchanged until apply. The const is cast away here
// because the walks hand out const references into memory that the fixup is allowed to write.
void asset_handle_stores_put(AssetHandleStores* st, const void* field, AssetHandle handle) {
  // A put beyond the capacity given to begin is dropped silently, so the arrays cannot overrun.
  if (st->count >= st->most) return;
  st->at[st->count] = (void*)field;
  st->value[st->count++] = handle;
}

// Writes the pairs in the order they were put and then releases the scratch that holds them, so
// the batch cannot be used again without another begin.
void asset_handle_stores_apply(AssetHandleStores* st) {
  for (u32 k = 0; k < st->count; k++) asset_store_handle(st->at[k], st->value[k]);
  scratch_end(&st->scratch);
}

// Binds one reference and advances the caller's index. When the handle list is too short the
// reference gets 0, and the index still moves on so that later references keep their own
// positions.
static void bind_next(void* ref, const AssetFixupArgs* args, u32* i) {
  asset_store_handle(asset_ref_handle_at(ref), *i < args->dependency_count ? args->dependencies[*i] : 0);
  *i += 1;
}

// ---- scenes, entity chunks and prefabs ---------------------------------------------------------

AssetDependencyList* scene_blob_dependencies(AssetDependencyList* out, const void* bytes, u32, u32, Allocator* a) {
  const SceneBlobAsset* scene = (const SceneBlobAsset*)bytes;
  u32 count;
  const SceneChunkRef* chunks = asset_blob_array<SceneChunkRef>(&scene->chunks, "SceneChunkRef", &count);
  // With nothing to list, out goes back exactly as the caller passed it, so the caller must have
  // initialised it. The other list builders here treat an empty result the same way.
  if (!count) return out;
  // Sized for all chunks, which is an upper bound: flagged chunks are skipped below, so n can end
  // lower than count, even at 0.
  AssetDependency* items = take_items(a, count);
  u32 n = 0;
  for (u32 i = 0; i < count; i++) {
    // Chunks with flag bit 0 set are not loaded as dependencies. With three chunks where only
    // chunk 1 is flagged, the list holds chunks 0 and 2, and chunk 2 is entry 1.
    if (chunks[i].flags & 1u) continue;
    items[n].path = asset_ref_path(&chunks[i].chunk);
    items[n].type_hash = fnv1a32("EntityChunkBlobAsset");
    n++;
  }
  out->items = items;
  out->count = n;
  return out;
}

// The const of the array is cast away because handles are written into the chunk entries in place.
void* scene_blob_fixup(const AssetFixupArgs* args) {
  SceneBlobAsset* scene = (SceneBlobAsset*)args->bytes;
  u32 count;
  SceneChunkRef* chunks = (SceneChunkRef*)asset_blob_array<SceneChunkRef>(&scene->chunks, "SceneChunkRef", &count);
  u32 d = 0;
  for (u32 i = 0; i < count; i++) {
    // A flagged chunk has no entry in the list, so it gets handle 0 and d stays put. If d advanced
    // here, the chunks after it would receive their neighbour's handle.
    if (chunks[i].flags & 1u) asset_store_handle(asset_ref_handle_at(&chunks[i].chunk), 0);
    else bind_next(&chunks[i].chunk, args, &d);
  }
  return args->bytes;
}

// A chunk carries its own path list in the blob header, so no component data is searched for
// references. Entries are copied over without a name test, which keeps entry i of the header at
// dependency i.
AssetDependencyList* entity_chunk_blob_dependencies(AssetDependencyList* out, const void* bytes, u32, u32,
                                                    Allocator* a) {
  const BlobAssetHeader* header = (const BlobAssetHeader*)bytes;
  u32 count;
  const StringBlob* paths = asset_blob_array<StringBlob>(&header->dependencies, "StringBlob", &count);
  if (!count) return out;
  AssetDependency* items = take_items(a, count);
  for (u32 i = 0; i < count; i++) items[i].path = blob_string_get(&paths[i], nullptr);
  out->items = items;
  out->count = count;
  return out;
}

// ---- terrain ----------------------------------------------------------------------------------------

struct TerrainArrays {
  // These pointers are views into the terrain blob and own nothing. The fixup writes handles
  // through them, so they must point at the asset's own bytes and not at a copy.
  const TerrainSplatmapBlob* splatmaps;
  u32 splatmap_count;
  const TerrainLayerBlob* layers;
  u32 layer_count;
  const TerrainGrassTypeBlob* grass;
  u32 grass_count;
};

static TerrainArrays terrain_arrays(const TerrainBlobAsset* t) {
  TerrainArrays r;
  r.splatmaps = asset_blob_array<TerrainSplatmapBlob>(&t->splatmaps, "TerrainSplatmapBlob", &r.splatmap_count);
  r.layers = asset_blob_array<TerrainLayerBlob>(&t->layers, "TerrainLayerBlob", &r.layer_count);
  r.grass = asset_blob_array<TerrainGrassTypeBlob>(&t->grass_types, "TerrainGrassTypeBlob", &r.grass_count);
  return r;
}

static const TerrainGrassLodBlob* grass_lods(const TerrainGrassTypeBlob* g, u32* count) {
  return asset_blob_array<TerrainGrassLodBlob>(&g->lods, "TerrainGrassLodBlob", count);
}

// A grass LOD that generates a billboard is left out even if it names a model. The size count and
// the walk both use this test, so they agree on which LODs take an entry.
static b32 lod_listed(const TerrainGrassLodBlob* lod) { return ref_named(&lod->model) && !lod->generate_billboard; }

// Visits every reference in dependency order except the heightmap; the visitor gets each one.
template <typename F>
static void terrain_walk(const TerrainArrays& t, F visit) {
  // Layers are visited by kind, not layer by layer. With a heightmap, one splatmap and two fully
  // named layers, the heightmap is entry 0, the splatmap 1, the albedos 2 and 3, the normals 4 and
  // 5, and the masks 6 and 7. Changing the order here changes the listing and the fixup together.
  for (u32 i = 0; i < t.splatmap_count; i++) visit(&t.splatmaps[i].texture, 1);
  for (u32 i = 0; i < t.layer_count; i++) visit(&t.layers[i].albedo, 1);
  for (u32 i = 0; i < t.layer_count; i++) visit(&t.layers[i].normal, 1);
  for (u32 i = 0; i < t.layer_count; i++) visit(&t.layers[i].mask, 1);
  for (u32 g = 0; g < t.grass_count; g++) {
    visit(&t.grass[g].albedo, 1);
    visit(&t.grass[g].density_map, 1);
    u32 lod_count;
    const TerrainGrassLodBlob* lods = grass_lods(&t.grass[g], &lod_count);
    // Unlisted LODs are still visited, with allowed set to 0, so a visitor has to check that flag
    // as well as the name.
    for (u32 l = 0; l < lod_count; l++) visit(&lods[l].model, lod_listed(&lods[l]) ? 1 : 0);
  }
}

AssetDependencyList* terrain_blob_dependencies(AssetDependencyList* out, const void* bytes, u32, u32, Allocator* a) {
  const TerrainBlobAsset* terrain = (const TerrainBlobAsset*)bytes;
  TerrainArrays t = terrain_arrays(terrain);
  // Splatmaps and layer albedos are counted without looking at their names, while the other
  // references count only when named. The sum is therefore an upper bound: two layers of which one
  // has no albedo name reserve two entries and use one.
  u32 bound = (ref_named(&terrain->heightmap) ? 1 : 0) + t.splatmap_count + t.layer_count;
  for (u32 i = 0; i < t.layer_count; i++)
    bound += (ref_named(&t.layers[i].normal) ? 1 : 0) + (ref_named(&t.layers[i].mask) ? 1 : 0);
  for (u32 g = 0; g < t.grass_count; g++) {
    bound += (ref_named(&t.grass[g].albedo) ? 1 : 0) + (ref_named(&t.grass[g].density_map) ? 1 : 0);
    u32 lod_count;
    const TerrainGrassLodBlob* lods = grass_lods(&t.grass[g], &lod_count);
    for (u32 l = 0; l < lod_count; l++) bound += lod_listed(&lods[l]) ? 1 : 0;
  }
  if (!bound) return out;
  AssetDependency* items = take_items(a, bound);
  u32 n = 0;
  // The heightmap is outside terrain_walk and must come first, because the fixup gives it handle
  // 0.
  if (ref_named(&terrain->heightmap)) items[n++].path = asset_ref_path(&terrain->heightmap);
  terrain_walk(t, [&](const PackedAssetRef* ref, u32 allowed) {
    if (allowed && ref_named(ref) && n < bound) items[n++].path = asset_ref_path(ref);
  });
  out->items = items;
  // The list length is the number of entries filled, not the bound, since unnamed splatmaps and
  // albedos leave unused room at the end.
  out->count = n;
  return out;
}

// Handles are collected during the walk and written only after it ends, so each name and billboard
// test reads the asset as it was before any binding. If the scratch cannot be opened, the result
// is null and the asset has not been touched.
void* terrain_blob_fixup(const AssetFixupArgs* args) {
  TerrainBlobAsset* terrain = (TerrainBlobAsset*)args->bytes;
  TerrainArrays t = terrain_arrays(terrain);
  AssetHandleStores st;
  if (!asset_handle_stores_begin(&st, args->dependency_count, args->allocator)) return nullptr;
  u32 i = 0;
  // If there are no handles at all, i stays 0 and the walk stores nothing either, because its own
  // range check fails for each reference.
  if (ref_named(&terrain->heightmap) && args->dependency_count > 0) {
    asset_handle_stores_put(&st, asset_ref_handle_at(&terrain->heightmap), args->dependencies[0]);
    i = 1;
  }
  terrain_walk(t, [&](const PackedAssetRef* ref, u32 allowed) {
    if (!allowed || !ref_named(ref)) return;
    if (i < args->dependency_count) asset_handle_stores_put(&st, asset_ref_handle_at(ref), args->dependencies[i]);
    // The index advances even when the handle list has run out, so it keeps counting references.
    // Those past the end are left as they were, with no 0 written.
    i++;
  });
  asset_handle_stores_apply(&st);
  return args->bytes;
}

// ---- models ------------------------------------------------------------------------------------

// Calls visit(submesh) for every submesh of every mesh, in storage order.
template <typename F>
static void model_walk(const ModelBlobAsset* model, F visit) {
  // Both the listing and the fixup go through this walk, so the mesh and submesh order seen here
  // fixes which handle belongs to which submesh.
  u32 mesh_count;
  const MeshBlobAsset* meshes = asset_blob_array<MeshBlobAsset>(&model->meshes, "MeshBlobAsset", &mesh_count);
  for (u32 m = 0; m < mesh_count; m++) {
    u32 count;
    const SubMeshBlobAsset* subs = asset_blob_array<SubMeshBlobAsset>(&meshes[m].submeshes, "SubMeshBlobAsset", &count);
    for (u32 i = 0; i < count; i++) visit(&subs[i]);
  }
}

// One dependency per submesh that names a material (a material named twice is listed twice).
AssetDependencyList* model_blob_dependencies(AssetDependencyList* out, const void* bytes, u32, u32, Allocator* a) {
  const ModelBlobAsset* model = (const ModelBlobAsset*)bytes;
  u32 count = 0;
  // The first pass counts and the second fills. Both apply the same name test, so the array is
  // exactly as long as needed and n needs no bound check.
  model_walk(model, [&](const SubMeshBlobAsset* s) { count += ref_named(&s->material) ? 1 : 0; });
  if (!count) return out;
  AssetDependency* items = take_items(a, count);
  u32 n = 0;
  model_walk(model, [&](const SubMeshBlobAsset* s) {
    if (ref_named(&s->material)) items[n++].path = asset_ref_path(&s->material);
  });
  out->items = items;
  out->count = n;
  return out;
}

// What the model upload relies on beyond the layout: whole triangles, a decode that fits in 32-bit
// sizes, skinning and attachment that agree with the skeleton, materials of the material type.
// Returns why the model is refused, or null.
static const char* model_blob_fault(const ModelBlobAsset* model, u32* at_mesh) {
  // The checks stop at the first fault. at_mesh is set before a mesh is examined, so when a reason
  // is returned it holds the index of the mesh at fault; without a reason it means nothing.
  u32 mesh_count, joint_count;
  const MeshBlobAsset* meshes = asset_blob_array<MeshBlobAsset>(&model->meshes, "MeshBlobAsset", &mesh_count);
  asset_blob_array<JointBlobAsset>(&model->joints, "JointBlobAsset", &joint_count);
  const u32 material_hash = fnv1a32("MaterialBlobAsset");
  for (u32 m = 0; m < mesh_count; m++) {
    *at_mesh = m;
    u32 count;
    const SubMeshBlobAsset* subs = asset_blob_array<SubMeshBlobAsset>(&meshes[m].submeshes, "SubMeshBlobAsset", &count);
    // The first submesh decides whether the mesh counts as skinned, and the others must match it.
    // A mesh without submeshes counts as static.
    const u32 skinned = count ? subs[0].flags & SUBMESH_FLAG_SKINNED : 0;
    for (u32 i = 0; i < count; i++) {
      const SubMeshBlobAsset* sm = &subs[i];
      if ((sm->flags & SUBMESH_FLAG_SKINNED) != skinned) return "it mixes skinned and static submeshes";
      if (sm->index_count % 3) return "a submesh's index count is not a multiple of 3";
      // The counts size the geometry pool's ranges before anything is decoded: 16-bit indices
      // reach 65536 vertices, and the index stream holds a code byte per triangle and a
      // 17-byte frame.
      if (sm->vertex_count > 65536) return "a submesh has more vertices than 16-bit indices reach";
      // A submesh with 300 indices has 100 triangles and needs a stream of at least 117 bytes. A
      // submesh with no indices skips the test, so its stream may be empty.
      if (sm->index_count && (u64)sm->index_count / 3 + 17 > sm->compressed_indices.size)
        return "a submesh's index count exceeds its index stream";
      // The decode's scratch (attribute arrays, corner table) and the packed words must stay
      // below 4 GiB; the sizes are taken in 64 bits.
      if (64ull * sm->vertex_count + 16ull * sm->index_count + QN_KB(64) >= (1ull << 32))
        return "a submesh's decode needs more than 4 GiB";
      // A submesh without a material name passes whatever its type hash is, since it adds no
      // dependency.
      if (ref_named(&sm->material) && sm->material.typehash != material_hash)
        return "a submesh's material reference is not of type MaterialBlobAsset";
    }
    if (skinned && !joint_count) return "it is skinned but the model has no skeleton";
    // The joint is stored plus one so that 0 can mean no attachment. A value of 5 means joint 4
    // and needs at least five joints; testing attach first keeps the subtraction from wrapping at
    // 0.
    const u32 attach = meshes[m].attach_joint_plus_one;
    if (attach && attach - 1 >= joint_count) return "its attach joint is out of range";
    if (attach && skinned) return "it is both skinned and joint-attached";
  }
  return nullptr;
}

// The whole model is checked before any handle is bound, so a refused model returns null with its
// bytes unchanged. A null also comes back when the scratch for the handle batch cannot be opened.
void* model_blob_fixup(const AssetFixupArgs* args) {
  const ModelBlobAsset* model = (const ModelBlobAsset*)args->bytes;
  u32 mesh = 0;
  if (const char* why = model_blob_fault(model, &mesh)) {
    QN_LOG_ERROR(ASSET_CATEGORY, "invalid asset: %. mesh %: %: refused", args->path ? args->path : "<memory>", mesh,
                 why);
    return nullptr;
  }
  AssetHandleStores st;
  if (!asset_handle_stores_begin(&st, args->dependency_count, args->allocator)) return nullptr;
  u32 i = 0;
  model_walk(model, [&](const SubMeshBlobAsset* s) {
    if (ref_named(&s->material) && i < args->dependency_count)
      asset_handle_stores_put(&st, asset_ref_handle_at(&s->material), args->dependencies[i++]);
  });
  asset_handle_stores_apply(&st);
  return args->bytes;
}

// ---- one-file descriptors ---------------------------------------------------------------------------

// The descriptors' paths begin with '/', so the folder is joined without a separator.
static b32 file_candidate_exists(const char* p, Allocator* a) {
  // A path such as /a/b.ktx is tried as cooked/a/b.ktx and then as assets/a/b.ktx. The result only
  // says that one of them exists; callers keep the path without its folder. Each try formats a new
  // string from the allocator.
  return os_file_exists(asset_format(a, "cooked%", p)) || os_file_exists(asset_format(a, "assets%", p));
}

static AssetDependencyList* one_dependency(AssetDependencyList* out, Allocator* a, const char* path, u32 raw,
                                           u32 compressed) {
  AssetDependency* items = take_items(a, 1);
  // The pointer is stored without copying the text, so the string must live as long as the
  // dependency list. Callers format it from the same allocator.
  items[0].path = path;
  items[0].raw = raw;
  items[0].compressed = compressed;
  out->items = items;
  out->count = 1;
  return out;
}

AssetDependencyList* texture_blob_dependencies(AssetDependencyList* out, const void* bytes, u32, u32 no_local_files,
                                               Allocator* a) {
  const TextureBlobAsset* tex = (const TextureBlobAsset*)bytes;
  const char* p = asset_ref_path(&tex->image);
  u32 format = tex->format;
  const char* variant =
      format == TEX_FORMAT_RGBA8 ? "rgba8" : texture_variant_name(gpu_texture_variant_for(format));
  const char* chosen = nullptr;
  // This branch builds the name without probing the disk, so a missing file is not noticed here.
  // An RGBA8 image /t/rock becomes /t/rock_rgba8.ktx whether or not local files may be used.
  if (no_local_files || format == TEX_FORMAT_RGBA8) {
    chosen = format == TEX_FORMAT_RAW_R16 ? asset_format(a, "%.r16", p) : asset_format(a, "%_%.ktx", p, variant);
  } else if (format == TEX_FORMAT_RAW_R16) {
    // The order is the priority: when both files exist, .r16 is taken and .raw is never probed.
    for (const char* ext : {".r16", ".raw"}) {
      char* c = asset_format(a, "%%", p, ext);
      if (file_candidate_exists(c, a)) {
        chosen = c;
        break;
      }
    }
  } else {
    // A variant already built for the device's texture format wins over the source images, which
    // are tried only when it is absent.
    char* device = asset_format(a, "%_%.ktx", p, variant);
    if (file_candidate_exists(device, a)) chosen = device;
    for (const char* ext : {".png", ".jpg", ".jpeg", ".webp"}) {
      // Tested at the top of the loop so that a device variant found above skips all source
      // extensions, and a match in one round ends the next.
      if (chosen) break;
      char* c = asset_format(a, "%%", p, ext);
      if (file_candidate_exists(c, a)) chosen = c;
    }
  }
  if (!chosen) {
    QN_LOG_WARN(ASSET_CATEGORY, "texture dep: no image found for %", p);
    return out;
  }
  return one_dependency(out, a, chosen, 1, 1);
}

AssetDependencyList* hdr_environment_blob_dependencies(AssetDependencyList* out, const void* bytes, u32, u32,
                                                       Allocator* a) {
  const HdrEnvironmentBlobAsset* env = (const HdrEnvironmentBlobAsset*)bytes;
  // An environment without a cubemap name is valid and adds no dependency. No warning is logged,
  // unlike a texture whose image cannot be found.
  if (!ref_named(&env->cubemap)) return out;
  const char* variant = texture_variant_name(gpu_hdr_texture_variant());
  return one_dependency(out, a, asset_format(a, "%_%.ktx", asset_ref_path(&env->cubemap), variant), 1, 0);
}

AssetDependencyList* reflection_probe_blob_dependencies(AssetDependencyList* out, const void* bytes, u32, u32,
                                                        Allocator* a) {
  const ReflectionProbeCaptureBlobAsset* probe = (const ReflectionProbeCaptureBlobAsset*)bytes;
  // A probe that has no captured faces named adds nothing to the list.
  if (!ref_named(&probe->faces)) return out;
  return one_dependency(out, a, asset_format(a, "%.ktx", asset_ref_path(&probe->faces)), 1, 1);
}

AssetDependencyList* audio_clip_blob_dependencies(AssetDependencyList* out, const void* bytes, u32,
                                                  u32 no_local_files, Allocator* a) {
  const AudioClipBlobAsset* clip = (const AudioClipBlobAsset*)bytes;
  const char* audio = asset_ref_path(&clip->audio);
  b32 qoa = clip->file_format == AUDIO_FILE_QOA;
  // Any file format other than QOA is given the .wav extension.
  char* path = asset_format(a, "%%", audio, qoa ? ".qoa" : ".wav");
  // Only local files can be probed. With no_local_files set, the path is listed as it is and a
  // missing clip is not reported here.
  if (!no_local_files && !file_candidate_exists(path, a)) {
    QN_LOG_WARN(ASSET_CATEGORY, "audio clip dep: no audio file found for %", audio);
    return out;
  }
  return one_dependency(out, a, path, 1, qoa ? 0 : 1);
}

// The payload is listed without a name test, so this routine adds one entry for any splat scene.
AssetDependencyList* splat_scene_blob_dependencies(AssetDependencyList* out, const void* bytes, u32, u32,
                                                   Allocator* a) {
  const SplatSceneBlobAsset* splat = (const SplatSceneBlobAsset*)bytes;
  return one_dependency(out, a, asset_format(a, "%.splatbin", asset_ref_path(&splat->payload)), 1, 0);
}

// ---- font families ------------------------------------------------------------------------------------

AssetDependencyList* font_family_blob_dependencies(AssetDependencyList* out, const void* bytes, u32, u32,
                                                   Allocator* a) {
  const UIFontFamilyBlobAsset* family = (const UIFontFamilyBlobAsset*)bytes;
  u32 count;
  const FontStyleEntry* styles = asset_blob_array<FontStyleEntry>(&family->styles, "FontStyleEntry", &count);
  if (!count) return out;
  AssetDependency* items = take_items(a, count);
  // Styles are listed even when the font name is empty, so style i is dependency i. The fixup
  // relies on that and applies no name test; a filter added here would need the same one there.
  for (u32 i = 0; i < count; i++) items[i].path = asset_ref_path(&styles[i].font);
  out->items = items;
  out->count = count;
  return out;
}

void* font_family_blob_fixup(const AssetFixupArgs* args) {
  UIFontFamilyBlobAsset* family = (UIFontFamilyBlobAsset*)args->bytes;
  u32 count;
  FontStyleEntry* styles =
      (FontStyleEntry*)asset_blob_array<FontStyleEntry>(&family->styles, "FontStyleEntry", &count);
  // Bounded by the shorter of the two counts. Styles beyond the handle list keep what their handle
  // field already held.
  for (u32 i = 0; i < count && i < args->dependency_count; i++)
    asset_store_handle(asset_ref_handle_at(&styles[i].font), args->dependencies[i]);
  return args->bytes;
}

// ---- effects and effect graphs ---------------------------------------------------------------------

// Calls visit(ref) for each element's texture and then its material, in storage order.
template <typename F>
static void vfx_walk(const VfxBlobAsset* vfx, F visit) {
  u32 count;
  const VfxElemBlob* elements = asset_blob_array<VfxElemBlob>(&vfx->elements, "VfxElemBlob", &count);
  for (u32 i = 0; i < count; i++) {
    visit(&elements[i].texture);
    visit(&elements[i].material);
  }
}

AssetDependencyList* vfx_blob_dependencies(AssetDependencyList* out, const void* bytes, u32, u32, Allocator* a) {
  const VfxBlobAsset* vfx = (const VfxBlobAsset*)bytes;
  u32 count = 0;
  // A counting pass sizes the array, and the second pass applies the same test, so the two end
  // with equal counts.
  vfx_walk(vfx, [&](const PackedAssetRef* ref) { count += ref_named(ref) ? 1 : 0; });
  if (!count) return out;
  AssetDependency* items = take_items(a, count);
  u32 n = 0;
  vfx_walk(vfx, [&](const PackedAssetRef* ref) {
    if (ref_named(ref)) items[n++].path = asset_ref_path(ref);
  });
  out->items = items;
  out->count = n;
  return out;
}

// Handles are written during the walk, and each reference has its name tested before its own
// store. If element 0 names only a material and element 1 names both, handle 0 goes to the first
// material, handle 1 to the second element's texture and handle 2 to its material.
void* vfx_blob_fixup(const AssetFixupArgs* args) {
  u32 i = 0;
  vfx_walk((VfxBlobAsset*)args->bytes, [&](const PackedAssetRef* ref) {
    if (!ref_named(ref)) return;
    if (i < args->dependency_count) asset_store_handle(asset_ref_handle_at(ref), args->dependencies[i]);
    // Counts each named reference, including those for which no handle was supplied, so the index
    // stays a position in the listing.
    i++;
  });
  return args->bytes;
}

// Holds the function that reports the view count, or null until one is set. It is atomic, so it
// can be replaced while another thread asks for the count.
static std::atomic<AssetViewCountFn> g_view_count{nullptr};

// The release store pairs with the acquire load in asset_view_count: what the setting thread wrote
// before this call is visible to a thread that loads the new function. Passing null restores the
// default of one view.
void asset_set_view_count_source(AssetViewCountFn fn) { g_view_count.store(fn, std::memory_order_release); }

// The result is at least 1, both when no source is set and when the source reports 0. The pointer
// is loaded once, so the null test and the call use the same function even if it is replaced in
// between.
u32 asset_view_count() {
  AssetViewCountFn fn = g_view_count.load(std::memory_order_acquire);
  const u32 n = fn ? fn() : 1;
  return n > 1 ? n : 1;
}

static const VfxGraphSystem* graph_systems(const VfxGraphAsset* graph, u32* count) {
  return asset_blob_array<VfxGraphSystem>(&graph->systems, "VfxGraphSystem", count);
}

// The material shader, the compute variant, the render variant, and the mesh when one is named.
static u32 graph_system_needs(const VfxGraphSystem* s) { return 3 + (ref_named(&s->mesh) ? 1 : 0); }

AssetDependencyList* vfx_graph_blob_dependencies(AssetDependencyList* out, const void* bytes, u32, u32, Allocator* a) {
  u32 count;
  const VfxGraphSystem* systems = graph_systems((const VfxGraphAsset*)bytes, &count);
  u32 total = 0;
  for (u32 i = 0; i < count; i++) total += graph_system_needs(&systems[i]);
  if (!total) return out;
  // The render variants carry one keyword: multiview on a stereo renderer. The hash of a one-word
  // list is the word's own.
  const u64 render_hash = asset_view_count() >= 2 ? fnv1a64("QN_MULTIVIEW") : 0;
  // The total comes from graph_system_needs, so the loop must add exactly that many entries per
  // system: three unconditional ones plus the mesh under the same name test.
  AssetDependency* items = take_items(a, total);
  u32 n = 0;
  for (u32 i = 0; i < count; i++) {
    const char* stem = asset_ref_path(&systems[i].stem);
    items[n++].path = asset_format(a, "/shaders/%_material.qnt", stem);
    // The compute variant is requested with keyword hash 0 whatever the view count is; only the
    // render variant below depends on stereo.
    items[n++].path = renderer_shader_variant_path(asset_format(a, "%_cs", stem), 0, a);
    items[n++].path = renderer_shader_variant_path(stem, render_hash, a);
    if (ref_named(&systems[i].mesh)) items[n++].path = asset_ref_path(&systems[i].mesh);
  }
  out->items = items;
  out->count = n;
  return out;
}

void* vfx_graph_blob_fixup(const AssetFixupArgs* args) {
  u32 count;
  VfxGraphSystem* systems = (VfxGraphSystem*)graph_systems((const VfxGraphAsset*)args->bytes, &count);
  const AssetHandle* d = args->dependencies;
  u32 i = 0;
  for (u32 k = 0; k < count; k++) {
    const u32 n = graph_system_needs(&systems[k]);
    // A system is bound completely or not at all. With 7 handles and two systems that need 4 each,
    // the first takes 0 to 3, and the second would need 8 in total, so the loop stops and its
    // fields stay as they were.
    if (i + n > args->dependency_count) break;
    // The offsets follow the order in which the listing wrote the entries: material shader,
    // compute variant, render variant, then mesh. Reordering one side alone would put handles in
    // the wrong fields.
    asset_store_handle(systems[k].material_shader_handle, d[i]);
    asset_store_handle(systems[k].sim_variant_handle, d[i + 1]);
    asset_store_handle(systems[k].render_variant_handle, d[i + 2]);
    if (n == 4) asset_store_handle(asset_ref_handle_at(&systems[k].mesh), d[i + 3]);
    i += n;
  }
  return args->bytes;
}
