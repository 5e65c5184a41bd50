// Layouts of the cooked blobs the asset system reads itself (the catalog, the project file) and of
// the blob roots whose dependency routines live here, with the routines. Records inside blobs are
// packed on 4-byte boundaries, so a 64-bit handle may sit at an address that is only 4-aligned.
#pragma once

#include "engine/assets/asset.h"
#include "lib/blob_asset.h"
#include "lib/thread_context.h"

struct TypeDesc;

// Elements of the texture format field of a texture blob.
enum TextureFormat : u32 {
  TEX_FORMAT_RAW = 0,
  TEX_FORMAT_RAW_R16 = 1,
  TEX_FORMAT_BC1 = 2,
  TEX_FORMAT_BC3 = 3,
  TEX_FORMAT_BC5 = 4,
  TEX_FORMAT_BC7 = 5,
  TEX_FORMAT_ETC2 = 6,
  TEX_FORMAT_ASTC = 7,
  TEX_FORMAT_RGBA8 = 8,
};

enum AudioFileFormat : u32 {
  AUDIO_FILE_WAV = 0,
  AUDIO_FILE_OGG = 1,
  AUDIO_FILE_QOA = 2,
};

// A BlobAssetRef as it sits inside 4-byte packed records: the same 24 bytes, read without assuming
// 8-byte alignment (the 64-bit handle is two u32 halves, low first).
struct PackedAssetRef {
  StringBlob path;
  u32 type_size;
  u32 typehash;
  u32 handle[2];
};
static_assert(sizeof(PackedAssetRef) == sizeof(BlobAssetRef), "a packed reference has the reference's layout");

#pragma pack(push, 4)

struct AssetCatalogEntryBlob {
  StringBlob path;
  u64 type_id;
  StringBlob source_path;
};

struct AssetCatalogBlob {
  BlobAssetHeader header;
  BlobPtr entries;
};

struct QnProjectConfig {
  BlobAssetHeader header;
  StringBlob engine;
  BlobPtr modules;  // StringBlob
};

struct QnModuleConfig {
  BlobAssetHeader header;
  StringBlob name;
};

struct SceneChunkRef {
  u32 flags;  // bit 0: not loaded with the scene
  PackedAssetRef chunk;
  f32 bounds_min[3];
  f32 bounds_max[3];
};

struct SceneBlobAsset {
  BlobAssetHeader header;
  BlobPtr chunks;
};

// Entity chunks and prefabs name what they need in their header's dependency list; the rest of
// their layout belongs to the entity store.
struct EntityChunkBlobAsset {
  BlobAssetHeader header;
};

struct TerrainSplatmapBlob {
  PackedAssetRef texture;
};

struct TerrainLayerBlob {
  PackedAssetRef albedo;
  PackedAssetRef normal;
  PackedAssetRef mask;
  f32 uv_scale;
};

struct TerrainGrassLodBlob {
  PackedAssetRef model;
  u32 generate_billboard;
  u8 parameters[44];  // billboard and distance settings, read by the terrain renderer
};

struct TerrainGrassTypeBlob {
  PackedAssetRef albedo;
  PackedAssetRef density_map;
  BlobPtr lods;
  u8 parameters[52];  // placement and colour settings, read by the terrain renderer
};

struct TerrainBlobAsset {
  BlobAssetHeader header;
  BlobAssetRef heightmap;
  BlobPtr splatmaps;
  BlobPtr layers;
  BlobPtr grass_types;
};

struct TextureBlobAsset {
  BlobAssetHeader header;
  BlobAssetRef image;
  u32 format;   // TextureFormat
  b32 is_srgb;  // the image holds sRGB colour
  u32 width, height;
};

struct HdrEnvironmentBlobAsset {
  BlobAssetHeader header;
  BlobAssetRef cubemap;
  f32 intensity;  // the light the environment gives when the renderer is not told another
  u32 source_width, source_height;
};

struct ReflectionProbeCaptureBlobAsset {
  BlobAssetHeader header;
  BlobAssetRef faces;
};

struct AudioClipBlobAsset {
  BlobAssetHeader header;
  BlobAssetRef audio;
  u32 file_format;
  u32 _pad0;
};

struct SplatSceneBlobAsset {
  BlobAssetHeader header;
  BlobAssetRef payload;
};

struct FontStyleEntry {
  u32 style;
  PackedAssetRef font;
};

struct UIFontFamilyBlobAsset {
  BlobAssetHeader header;
  BlobPtr styles;
};

// ---- cooked effects and effect graphs ----------------------------------------------------------

// One emitter of a cooked effect: the texture and particle material it names, then the emitter's
// settings, which the particle system reads and this folder does not.
struct VfxElemBlob {
  PackedAssetRef texture;   // TextureBlobAsset
  PackedAssetRef material;  // ParticleMaterialBlobAsset
  u8 parameters[344];
};

struct VfxBlobAsset {
  BlobAssetHeader header;
  BlobPtr elements;  // VfxElemBlob
};

// One GPU particle system of a cooked effect graph: its shader stem, the handles of the shaders
// the stem names (0 in files, written when they are loaded), an optional mesh, then the system's
// settings.
struct VfxGraphSystem {
  StringBlob stem;
  u32 material_shader_handle[2];  // ParticleMaterialShaderBlobAsset, low half first
  u32 sim_variant_handle[2];      // ShaderVariantBlobAsset of "<stem>_cs"
  u32 render_variant_handle[2];   // ShaderVariantBlobAsset of the stem
  PackedAssetRef mesh;            // ModelBlobAsset, or empty
  u8 parameters[104];
};

struct VfxGraphAsset {
  BlobAssetHeader header;
  BlobPtr systems;  // VfxGraphSystem
};

// ---- cooked models ---------------------------------------------------------------------------

// Bits of a submesh's flags.
#define SUBMESH_FLAG_SKINNED 0x1u   // joint indices and weights present
#define SUBMESH_FLAG_UV1 0x2u       // a second UV set
#define SUBMESH_FLAG_JOINTS16 0x4u  // joint indices are 16-bit
#define SUBMESH_FLAG_COLORS 0x8u    // vertex colours

// One submesh: the index stream and the attribute streams of the mesh codec.
struct SubMeshBlobAsset {
  StringBlob name;
  PackedAssetRef material;  // a MaterialBlobAsset
  u32 index_format;
  u32 index_count;
  u32 vertex_count;
  f32 aabb_min[3];
  f32 aabb_max[3];
  f32 uv_min[2];     // origin of the first UV set's quantisation rectangle
  f32 uv_extent[2];  // size of that rectangle
  BlobPtr compressed_indices;   // u8
  u32 flags;                    // SUBMESH_FLAG_*
  BlobPtr compressed_vertices;  // u8: u32 N, N stream sizes, the streams
};

// The moved vertices of one submesh under one morph target.
struct BlendshapeTargetSubmesh {
  u32 submesh_index;
  u32 affected_vertex_count;
  f32 delta_min[3];
  f32 delta_extent[3];
  BlobPtr compressed_indices;  // u8: vertex numbers as differences from the previous one
  BlobPtr compressed_deltas;   // u8: x, y, z residuals per moved vertex
};

struct BlendshapeTarget {
  StringBlob name;
  BlobPtr submeshes;  // BlendshapeTargetSubmesh
};

struct MeshBlobAsset {
  StringBlob name;
  BlobPtr submeshes;           // SubMeshBlobAsset
  BlobPtr blendshape_targets;  // BlendshapeTarget
  u32 attach_joint_plus_one;   // 0: not attached
  f32 attach_local[16];
};

struct JointBlobAsset {
  f32 inverse_bind_matrix[16];
  i32 parent_index;
  BlobPtr children;  // u32
  f32 bound_radius;
};

struct SkinBindBlobAsset {
  f32 inverse_bind_matrix[16];
  u32 joint;
  f32 bound_radius;
};

struct ModelNodeBlobAsset {
  StringBlob name;
  StringBlob extras;
  i32 parent;
  u32 mesh;
  u32 flags;
  f32 local_position[3];
  f32 local_rotation[4];
  f32 local_scale[3];
  f32 model_position[3];
  f32 model_rotation[4];
  f32 model_scale[3];
  u32 attach_joint_plus_one;
  f32 attach_position[3];
  f32 attach_rotation[4];
  f32 attach_scale[3];
};

struct ModelBlobAsset {
  BlobAssetHeader header;
  f32 armature_transform[16];
  f32 armature_translation[3];
  f32 armature_rotation[4];
  f32 armature_scale;
  BlobPtr meshes;       // MeshBlobAsset
  BlobPtr joints;       // JointBlobAsset
  BlobPtr joint_names;  // StringBlob
  BlobPtr joint_order;  // u32
  BlobPtr skin_binds;   // SkinBindBlobAsset
  BlobPtr nodes;        // ModelNodeBlobAsset
};

#pragma pack(pop)

static_assert(sizeof(SubMeshBlobAsset) == 120 && offsetof(SubMeshBlobAsset, compressed_indices) == 84 &&
                  offsetof(SubMeshBlobAsset, compressed_vertices) == 104,
              "submesh records are 120 bytes");
static_assert(sizeof(BlendshapeTargetSubmesh) == 64, "target submesh records are 64 bytes");
static_assert(sizeof(BlendshapeTarget) == 24, "target records are 24 bytes");
static_assert(sizeof(MeshBlobAsset) == 108 && offsetof(MeshBlobAsset, attach_local) == 44, "mesh records are 108 bytes");
static_assert(sizeof(JointBlobAsset) == 88, "joint records are 88 bytes");
static_assert(sizeof(SkinBindBlobAsset) == 72, "skin binds are 72 bytes");
static_assert(sizeof(ModelNodeBlobAsset) == 152 && offsetof(ModelNodeBlobAsset, attach_scale) == 140,
              "model nodes are 152 bytes");
static_assert(sizeof(ModelBlobAsset) == 248 && offsetof(ModelBlobAsset, meshes) == 152, "models are 248 bytes");

static_assert(sizeof(AssetCatalogEntryBlob) == 24, "catalog entries are 24 bytes");
static_assert(sizeof(SceneChunkRef) == 52, "scene chunk refs are 52 bytes");
static_assert(sizeof(TerrainSplatmapBlob) == 24, "terrain splatmaps are 24 bytes");
static_assert(sizeof(TerrainLayerBlob) == 76, "terrain layers are 76 bytes");
static_assert(sizeof(TerrainGrassTypeBlob) == 116, "grass types are 116 bytes");
static_assert(sizeof(TerrainGrassLodBlob) == 72, "grass LODs are 72 bytes");
static_assert(sizeof(FontStyleEntry) == 28, "font styles are 28 bytes");
static_assert(sizeof(VfxElemBlob) == 392, "effect elements are 392 bytes");
static_assert(sizeof(VfxGraphSystem) == 160 && offsetof(VfxGraphSystem, mesh) == 32, "graph systems are 160 bytes");
static_assert(offsetof(TextureBlobAsset, image) + offsetof(BlobAssetRef, handle) == 72,
              "the leading reference's handle sits at byte 72");

// Layouts of the types above (registered in the engine type table).
extern const TypeDesc kAssetCatalogBlobType;
extern const TypeDesc kQnProjectConfigType;
extern const TypeDesc kQnModuleConfigType;
extern const TypeDesc kSceneBlobAssetType;
extern const TypeDesc kTerrainBlobAssetType;
extern const TypeDesc kTextureBlobAssetType;
extern const TypeDesc kHdrEnvironmentBlobAssetType;
extern const TypeDesc kReflectionProbeCaptureBlobAssetType;
extern const TypeDesc kAudioClipBlobAssetType;
extern const TypeDesc kSplatSceneBlobAssetType;
extern const TypeDesc kUIFontFamilyBlobAssetType;
extern const TypeDesc kModelBlobAssetType;
extern const TypeDesc kMeshBlobAssetType;
extern const TypeDesc kSubMeshBlobAssetType;
extern const TypeDesc kVfxBlobAssetType;
extern const TypeDesc kVfxGraphAssetType;
// The engine's table and its size.
extern const TypeDesc* const kEngineTypeTable[];
extern const u32 kEngineTypeCount;

// Writes a 64-bit handle at an address that may be only 4-byte aligned.
static inline void asset_store_handle(void* at, AssetHandle handle) { memcpy(at, &handle, sizeof handle); }
// The handle field of a reference (BlobAssetRef or PackedAssetRef) that starts at ref.
static inline void* asset_ref_handle_at(const void* ref) { return (u8*)ref + 16; }

// A fixup's handle writes, all found before any is made: a write into the blob (where records
// may overlap) then never changes a link the fixup still follows. Room for `most` writes comes
// from a scratch arena other than the caller's; begin fails (0) when there is none.
struct AssetHandleStores {
  ScratchScope scratch;
  void** at;
  AssetHandle* value;
  u32 count, most;
};
b32 asset_handle_stores_begin(AssetHandleStores* st, u64 most, const Allocator* caller);
void asset_handle_stores_put(AssetHandleStores* st, const void* field, AssetHandle handle);
// Makes every write, in order, and returns the scratch.
void asset_handle_stores_apply(AssetHandleStores* st);

// ---- per-type routines ---------------------------------------------------------------------------

AssetDependencyList* scene_blob_dependencies(AssetDependencyList* out, const void* bytes, u32 size,
                                             u32 no_local_files, Allocator* scratch);
void* scene_blob_fixup(const AssetFixupArgs* args);
AssetDependencyList* entity_chunk_blob_dependencies(AssetDependencyList* out, const void* bytes, u32 size,
                                                    u32 no_local_files, Allocator* scratch);
AssetDependencyList* terrain_blob_dependencies(AssetDependencyList* out, const void* bytes, u32 size,
                                               u32 no_local_files, Allocator* scratch);
void* terrain_blob_fixup(const AssetFixupArgs* args);
AssetDependencyList* model_blob_dependencies(AssetDependencyList* out, const void* bytes, u32 size,
                                             u32 no_local_files, Allocator* scratch);
void* model_blob_fixup(const AssetFixupArgs* args);
AssetDependencyList* texture_blob_dependencies(AssetDependencyList* out, const void* bytes, u32 size,
                                               u32 no_local_files, Allocator* scratch);
AssetDependencyList* hdr_environment_blob_dependencies(AssetDependencyList* out, const void* bytes, u32 size,
                                                       u32 no_local_files, Allocator* scratch);
AssetDependencyList* reflection_probe_blob_dependencies(AssetDependencyList* out, const void* bytes, u32 size,
                                                        u32 no_local_files, Allocator* scratch);
AssetDependencyList* audio_clip_blob_dependencies(AssetDependencyList* out, const void* bytes, u32 size,
                                                  u32 no_local_files, Allocator* scratch);
AssetDependencyList* splat_scene_blob_dependencies(AssetDependencyList* out, const void* bytes, u32 size,
                                                   u32 no_local_files, Allocator* scratch);
AssetDependencyList* font_family_blob_dependencies(AssetDependencyList* out, const void* bytes, u32 size,
                                                   u32 no_local_files, Allocator* scratch);
void* font_family_blob_fixup(const AssetFixupArgs* args);
AssetDependencyList* vfx_blob_dependencies(AssetDependencyList* out, const void* bytes, u32 size, u32 no_local_files,
                                           Allocator* scratch);
void* vfx_blob_fixup(const AssetFixupArgs* args);
AssetDependencyList* vfx_graph_blob_dependencies(AssetDependencyList* out, const void* bytes, u32 size,
                                                 u32 no_local_files, Allocator* scratch);
void* vfx_graph_blob_fixup(const AssetFixupArgs* args);

// How many views the renderer draws (2 or more: stereo), read by routines whose variant paths
// depend on it (effect graphs). A renderer installs its reader when it registers with the asset
// system; without one, or with null, every such routine sees one view.
typedef u32 (*AssetViewCountFn)();
void asset_set_view_count_source(AssetViewCountFn fn);
u32 asset_view_count();
