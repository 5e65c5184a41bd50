// Layouts of the cooked blobs the asset system reads itself (the catalog, the project file) and of
// the blob roots whose dependency routines live here, with the routines. Records inside blobs are
// packed on 4-byte boundaries, so a 64-bit handle may sit at an address that is only 4-aligned.
#pragma once

#include "engine/assets/asset.h"
#include "lib/blob_asset.h"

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
  u32 format;
  u32 _pad0;
};

struct HdrEnvironmentBlobAsset {
  BlobAssetHeader header;
  BlobAssetRef cubemap;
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

#pragma pack(pop)

static_assert(sizeof(AssetCatalogEntryBlob) == 24, "catalog entries are 24 bytes");
static_assert(sizeof(SceneChunkRef) == 52, "scene chunk refs are 52 bytes");
static_assert(sizeof(TerrainSplatmapBlob) == 24, "terrain splatmaps are 24 bytes");
static_assert(sizeof(TerrainLayerBlob) == 76, "terrain layers are 76 bytes");
static_assert(sizeof(TerrainGrassTypeBlob) == 116, "grass types are 116 bytes");
static_assert(sizeof(TerrainGrassLodBlob) == 72, "grass LODs are 72 bytes");
static_assert(sizeof(FontStyleEntry) == 28, "font styles are 28 bytes");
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
// The engine's table and its size.
extern const TypeDesc* const kEngineTypeTable[];
extern const u32 kEngineTypeCount;

// Writes a 64-bit handle at an address that may be only 4-byte aligned.
static inline void asset_store_handle(void* at, AssetHandle handle) { memcpy(at, &handle, sizeof handle); }
// The handle field of a reference (BlobAssetRef or PackedAssetRef) that starts at ref.
static inline void* asset_ref_handle_at(const void* ref) { return (u8*)ref + 16; }

// ---- per-type routines ---------------------------------------------------------------------------

AssetDependencyList* scene_blob_dependencies(AssetDependencyList* out, const void* bytes, u32 size,
                                             u32 no_local_files, Allocator* scratch);
void* scene_blob_fixup(const AssetFixupArgs* args);
AssetDependencyList* entity_chunk_blob_dependencies(AssetDependencyList* out, const void* bytes, u32 size,
                                                    u32 no_local_files, Allocator* scratch);
AssetDependencyList* terrain_blob_dependencies(AssetDependencyList* out, const void* bytes, u32 size,
                                               u32 no_local_files, Allocator* scratch);
void* terrain_blob_fixup(const AssetFixupArgs* args);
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
