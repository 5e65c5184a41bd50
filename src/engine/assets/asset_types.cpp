// The blob type registry with its two generic fixups, the layouts of the blobs this folder reads,
// the engine's reflected type table and the loaders' shared state.
#include <cstring>

#include "engine/assets/asset_blobs.h"
#include "engine/assets/asset_internal.h"
#include "lib/format.h"
#include "lib/reflect.h"
#include "os/os.h"

// ---- layouts -----------------------------------------------------------------------------------

static constexpr TypeDesc kStringBlobType = reflect_type("StringBlob", 8, 4, nullptr, 0, 1, nullptr);
// A leaf with no field table: 24 bytes, 8-aligned. The handle takes the last 8 of them, which
// asset_fixup_first_dependency relies on: a reference that starts at byte 56 has its handle at 72
// and ends at 80.
static constexpr TypeDesc kBlobAssetRefType = reflect_type("BlobAssetRef", 24, 8, nullptr, 0, 1, nullptr);
static constexpr TypeDesc kBlobPtrType = reflect_type("BlobPtr", 16, 4, nullptr, 0, 1, nullptr);
// The same 56 is written out in HEADER_ONLY, as the size of the header field and of the whole
// type, and it is built into the byte offsets of asset_fixup_first_dependency. A change to the
// header's size has to reach those places too.
static constexpr TypeDesc kBlobAssetHeaderType = reflect_type("BlobAssetHeader", 56, 8, nullptr, 0, 1, nullptr);

// field_sub ties the field to the layout of the 24-byte reference, so the description carries the
// reference's own shape and not only the kind FIELD_ASSET_REF.
#define REF_FIELD(T, m) field_sub(QN_FIELD(T, m, FIELD_ASSET_REF), &kBlobAssetRefType)
#define STRING_FIELD(T, m) field_blob_string(QN_FIELD(T, m, FIELD_STRING))
// Fits arrays whose elements are structs with a layout of their own. The element's descriptor is
// named in a constant expression, so it must be declared above its user; that is why the tables
// below run from the innermost type outward. Arrays of strings, bytes or u32 call field_blob_array
// with another element kind instead.
#define ARRAY_FIELD(T, m, element) field_blob_array(QN_FIELD(T, m, FIELD_ARRAY), FIELD_STRUCT, (element))

static constexpr FieldDesc kCatalogEntryFields[] = {
    STRING_FIELD(AssetCatalogEntryBlob, path),
    QN_FIELD(AssetCatalogEntryBlob, type_id, FIELD_U64),
    STRING_FIELD(AssetCatalogEntryBlob, source_path),
};
// Static, because just the catalog's entries array and the type table at the end of the layouts
// refer to it.
static constexpr TypeDesc kAssetCatalogEntryBlobType = QN_TYPE(AssetCatalogEntryBlob, kCatalogEntryFields);
static constexpr FieldDesc kCatalogFields[] = {
    QN_FIELD(AssetCatalogBlob, header, FIELD_BLOB_HEADER),
    ARRAY_FIELD(AssetCatalogBlob, entries, &kAssetCatalogEntryBlobType),
};
// A constexpr at namespace scope has internal linkage by default, so leaving out static is not
// enough to share it: another source file can link to this descriptor only if an extern
// declaration comes before this definition. The same holds for the other descriptors here without
// static.
constexpr TypeDesc kAssetCatalogBlobType = QN_TYPE(AssetCatalogBlob, kCatalogFields);

// The elements of modules are strings, not structs, so the field names FIELD_STRING and the
// StringBlob layout directly; ARRAY_FIELD would describe them as structs.
static constexpr FieldDesc kProjectFields[] = {
    QN_FIELD(QnProjectConfig, header, FIELD_BLOB_HEADER),
    STRING_FIELD(QnProjectConfig, engine),
    field_blob_array(QN_FIELD(QnProjectConfig, modules, FIELD_ARRAY), FIELD_STRING, &kStringBlobType),
};
constexpr TypeDesc kQnProjectConfigType = QN_TYPE(QnProjectConfig, kProjectFields);
static constexpr FieldDesc kModuleFields[] = {
    QN_FIELD(QnModuleConfig, header, FIELD_BLOB_HEADER),
    STRING_FIELD(QnModuleConfig, name),
};
constexpr TypeDesc kQnModuleConfigType = QN_TYPE(QnModuleConfig, kModuleFields);

static constexpr FieldDesc kSceneChunkRefFields[] = {
    QN_FIELD(SceneChunkRef, flags, FIELD_U32),
    REF_FIELD(SceneChunkRef, chunk),
    QN_FIELD(SceneChunkRef, bounds_min, FIELD_VEC3),
    QN_FIELD(SceneChunkRef, bounds_max, FIELD_VEC3),
};
static constexpr TypeDesc kSceneChunkRefType = QN_TYPE(SceneChunkRef, kSceneChunkRefFields);
// The scene holds its chunk records inline in one array, and each record holds a reference to the
// chunk's own blob. Checking a scene therefore covers the records but not the chunks they name,
// which are assets with layouts of their own.
static constexpr FieldDesc kSceneFields[] = {
    QN_FIELD(SceneBlobAsset, header, FIELD_BLOB_HEADER),
    ARRAY_FIELD(SceneBlobAsset, chunks, &kSceneChunkRefType),
};
constexpr TypeDesc kSceneBlobAssetType = QN_TYPE(SceneBlobAsset, kSceneFields);

static constexpr FieldDesc kSplatmapFields[] = {REF_FIELD(TerrainSplatmapBlob, texture)};
static constexpr TypeDesc kTerrainSplatmapBlobType = QN_TYPE(TerrainSplatmapBlob, kSplatmapFields);
static constexpr FieldDesc kLayerFields[] = {
    REF_FIELD(TerrainLayerBlob, albedo), REF_FIELD(TerrainLayerBlob, normal), REF_FIELD(TerrainLayerBlob, mask),
    QN_FIELD(TerrainLayerBlob, uv_scale, FIELD_F32)};
static constexpr TypeDesc kTerrainLayerBlobType = QN_TYPE(TerrainLayerBlob, kLayerFields);
static constexpr FieldDesc kGrassLodFields[] = {REF_FIELD(TerrainGrassLodBlob, model),
                                                QN_FIELD(TerrainGrassLodBlob, generate_billboard, FIELD_B32)};
static constexpr TypeDesc kTerrainGrassLodBlobType = QN_TYPE(TerrainGrassLodBlob, kGrassLodFields);
// This level nests again: a grass type holds two references and an array of lods, and each lod
// holds a reference to a model.
static constexpr FieldDesc kGrassTypeFields[] = {
    REF_FIELD(TerrainGrassTypeBlob, albedo), REF_FIELD(TerrainGrassTypeBlob, density_map),
    ARRAY_FIELD(TerrainGrassTypeBlob, lods, &kTerrainGrassLodBlobType)};
static constexpr TypeDesc kTerrainGrassTypeBlobType = QN_TYPE(TerrainGrassTypeBlob, kGrassTypeFields);
// From here the references lie at three depths: heightmap in the terrain itself, those of
// splatmaps, layers and grass types one array down, and the lod models two arrays down. A new
// reference added at one of these levels needs its REF_FIELD here as well as handling in the
// terrain's dependency and fixup routines.
static constexpr FieldDesc kTerrainFields[] = {
    QN_FIELD(TerrainBlobAsset, header, FIELD_BLOB_HEADER), REF_FIELD(TerrainBlobAsset, heightmap),
    ARRAY_FIELD(TerrainBlobAsset, splatmaps, &kTerrainSplatmapBlobType),
    ARRAY_FIELD(TerrainBlobAsset, layers, &kTerrainLayerBlobType),
    ARRAY_FIELD(TerrainBlobAsset, grass_types, &kTerrainGrassTypeBlobType)};
constexpr TypeDesc kTerrainBlobAssetType = QN_TYPE(TerrainBlobAsset, kTerrainFields);

// The image reference must stay directly behind the 56-byte header. This type is registered with
// asset_fixup_first_dependency, which writes the handle at byte 72 without consulting this table,
// so a field placed before image would be overwritten. The HDR environment, reflection probe,
// audio clip and splat scene layouts below are under the same rule.
static constexpr FieldDesc kTextureFields[] = {QN_FIELD(TextureBlobAsset, header, FIELD_BLOB_HEADER),
                                               REF_FIELD(TextureBlobAsset, image),
                                               QN_FIELD(TextureBlobAsset, format, FIELD_U32),
                                               QN_FIELD(TextureBlobAsset, is_srgb, FIELD_B32),
                                               QN_FIELD(TextureBlobAsset, width, FIELD_U32),
                                               QN_FIELD(TextureBlobAsset, height, FIELD_U32)};
constexpr TypeDesc kTextureBlobAssetType = QN_TYPE(TextureBlobAsset, kTextureFields);
static constexpr FieldDesc kHdrFields[] = {QN_FIELD(HdrEnvironmentBlobAsset, header, FIELD_BLOB_HEADER),
                                           REF_FIELD(HdrEnvironmentBlobAsset, cubemap),
                                           QN_FIELD(HdrEnvironmentBlobAsset, intensity, FIELD_F32),
                                           QN_FIELD(HdrEnvironmentBlobAsset, source_width, FIELD_U32),
                                           QN_FIELD(HdrEnvironmentBlobAsset, source_height, FIELD_U32)};
constexpr TypeDesc kHdrEnvironmentBlobAssetType = QN_TYPE(HdrEnvironmentBlobAsset, kHdrFields);
static constexpr FieldDesc kProbeFields[] = {QN_FIELD(ReflectionProbeCaptureBlobAsset, header, FIELD_BLOB_HEADER),
                                             REF_FIELD(ReflectionProbeCaptureBlobAsset, faces)};
constexpr TypeDesc kReflectionProbeCaptureBlobAssetType = QN_TYPE(ReflectionProbeCaptureBlobAsset, kProbeFields);
static constexpr FieldDesc kAudioFields[] = {QN_FIELD(AudioClipBlobAsset, header, FIELD_BLOB_HEADER),
                                             REF_FIELD(AudioClipBlobAsset, audio),
                                             QN_FIELD(AudioClipBlobAsset, file_format, FIELD_U32)};
constexpr TypeDesc kAudioClipBlobAssetType = QN_TYPE(AudioClipBlobAsset, kAudioFields);
static constexpr FieldDesc kSplatFields[] = {QN_FIELD(SplatSceneBlobAsset, header, FIELD_BLOB_HEADER),
                                             REF_FIELD(SplatSceneBlobAsset, payload)};
constexpr TypeDesc kSplatSceneBlobAssetType = QN_TYPE(SplatSceneBlobAsset, kSplatFields);
static constexpr FieldDesc kFontStyleFields[] = {QN_FIELD(FontStyleEntry, style, FIELD_U32),
                                                 REF_FIELD(FontStyleEntry, font)};
static constexpr TypeDesc kFontStyleEntryType = QN_TYPE(FontStyleEntry, kFontStyleFields);
// The font references sit inside the styles array and not behind the header, so the generic
// first-dependency fixup cannot reach them; the registry gives this type a fixup of its own.
static constexpr FieldDesc kFontFamilyFields[] = {QN_FIELD(UIFontFamilyBlobAsset, header, FIELD_BLOB_HEADER),
                                                  ARRAY_FIELD(UIFontFamilyBlobAsset, styles, &kFontStyleEntryType)};
constexpr TypeDesc kUIFontFamilyBlobAssetType = QN_TYPE(UIFontFamilyBlobAsset, kFontFamilyFields);

// Effects and effect graphs: the references and texts the dependency routines read; the emitter
// and system settings are opaque bytes here.
static constexpr FieldDesc kVfxElemFields[] = {REF_FIELD(VfxElemBlob, texture), REF_FIELD(VfxElemBlob, material)};
static constexpr TypeDesc kVfxElemBlobType = QN_TYPE(VfxElemBlob, kVfxElemFields);
static constexpr FieldDesc kVfxFields[] = {QN_FIELD(VfxBlobAsset, header, FIELD_BLOB_HEADER),
                                           ARRAY_FIELD(VfxBlobAsset, elements, &kVfxElemBlobType)};
constexpr TypeDesc kVfxBlobAssetType = QN_TYPE(VfxBlobAsset, kVfxFields);
static constexpr FieldDesc kVfxGraphSystemFields[] = {STRING_FIELD(VfxGraphSystem, stem),
                                                      REF_FIELD(VfxGraphSystem, mesh)};
static constexpr TypeDesc kVfxGraphSystemType = QN_TYPE(VfxGraphSystem, kVfxGraphSystemFields);
static constexpr FieldDesc kVfxGraphFields[] = {QN_FIELD(VfxGraphAsset, header, FIELD_BLOB_HEADER),
                                                ARRAY_FIELD(VfxGraphAsset, systems, &kVfxGraphSystemType)};
constexpr TypeDesc kVfxGraphAssetType = QN_TYPE(VfxGraphAsset, kVfxGraphFields);

// Cooked models: every array and text is bounded by blob_validate before anything reads them.
#define BYTES_FIELD(T, m) field_blob_array(QN_FIELD(T, m, FIELD_ARRAY), FIELD_OPAQUE, &reflect_type_u8)
// The two compressed streams are arrays of opaque bytes: the layout describes where they lie, not
// what they unpack to. index_count and vertex_count are separate fields, and nothing in this table
// ties them to the length of the streams.
static constexpr FieldDesc kSubMeshFields[] = {
    STRING_FIELD(SubMeshBlobAsset, name),
    REF_FIELD(SubMeshBlobAsset, material),
    QN_FIELD(SubMeshBlobAsset, index_format, FIELD_U32),
    QN_FIELD(SubMeshBlobAsset, index_count, FIELD_U32),
    QN_FIELD(SubMeshBlobAsset, vertex_count, FIELD_U32),
    QN_FIELD(SubMeshBlobAsset, aabb_min, FIELD_VEC3),
    QN_FIELD(SubMeshBlobAsset, aabb_max, FIELD_VEC3),
    QN_FIELD(SubMeshBlobAsset, uv_min, FIELD_VEC2),
    QN_FIELD(SubMeshBlobAsset, uv_extent, FIELD_VEC2),
    BYTES_FIELD(SubMeshBlobAsset, compressed_indices),
    QN_FIELD(SubMeshBlobAsset, flags, FIELD_U32),
    BYTES_FIELD(SubMeshBlobAsset, compressed_vertices),
};
constexpr TypeDesc kSubMeshBlobAssetType = QN_TYPE(SubMeshBlobAsset, kSubMeshFields);
static constexpr FieldDesc kTargetSubmeshFields[] = {
    QN_FIELD(BlendshapeTargetSubmesh, submesh_index, FIELD_U32),
    QN_FIELD(BlendshapeTargetSubmesh, affected_vertex_count, FIELD_U32),
    QN_FIELD(BlendshapeTargetSubmesh, delta_min, FIELD_VEC3),
    QN_FIELD(BlendshapeTargetSubmesh, delta_extent, FIELD_VEC3),
    BYTES_FIELD(BlendshapeTargetSubmesh, compressed_indices),
    BYTES_FIELD(BlendshapeTargetSubmesh, compressed_deltas),
};
static constexpr TypeDesc kBlendshapeTargetSubmeshType = QN_TYPE(BlendshapeTargetSubmesh, kTargetSubmeshFields);
// Arrays nest three deep here: a model's meshes, a mesh's blendshape targets, a target's
// submeshes, and in each of those two byte arrays. The descriptors stand in the reverse of that
// order so that each can name the one inside it.
static constexpr FieldDesc kTargetFields[] = {
    STRING_FIELD(BlendshapeTarget, name),
    ARRAY_FIELD(BlendshapeTarget, submeshes, &kBlendshapeTargetSubmeshType),
};
static constexpr TypeDesc kBlendshapeTargetType = QN_TYPE(BlendshapeTarget, kTargetFields);
static constexpr FieldDesc kMeshFields[] = {
    STRING_FIELD(MeshBlobAsset, name),
    ARRAY_FIELD(MeshBlobAsset, submeshes, &kSubMeshBlobAssetType),
    ARRAY_FIELD(MeshBlobAsset, blendshape_targets, &kBlendshapeTargetType),
    QN_FIELD(MeshBlobAsset, attach_joint_plus_one, FIELD_U32),
    QN_FIELD(MeshBlobAsset, attach_local, FIELD_MAT4),
};
constexpr TypeDesc kMeshBlobAssetType = QN_TYPE(MeshBlobAsset, kMeshFields);
// children is described as plain u32 elements and parent_index as a bare I32. The layout gives
// their place and size; it does not express that they have to name joints that exist.
static constexpr FieldDesc kJointFields[] = {
    QN_FIELD(JointBlobAsset, inverse_bind_matrix, FIELD_MAT4),
    QN_FIELD(JointBlobAsset, parent_index, FIELD_I32),
    field_blob_array(QN_FIELD(JointBlobAsset, children, FIELD_ARRAY), FIELD_OPAQUE, &reflect_type_u32),
    QN_FIELD(JointBlobAsset, bound_radius, FIELD_F32),
};
static constexpr TypeDesc kJointBlobAssetType = QN_TYPE(JointBlobAsset, kJointFields);
static constexpr FieldDesc kSkinBindFields[] = {
    QN_FIELD(SkinBindBlobAsset, inverse_bind_matrix, FIELD_MAT4),
    QN_FIELD(SkinBindBlobAsset, joint, FIELD_U32),
    QN_FIELD(SkinBindBlobAsset, bound_radius, FIELD_F32),
};
static constexpr TypeDesc kSkinBindBlobAssetType = QN_TYPE(SkinBindBlobAsset, kSkinBindFields);
static constexpr FieldDesc kModelNodeFields[] = {
    STRING_FIELD(ModelNodeBlobAsset, name),
    STRING_FIELD(ModelNodeBlobAsset, extras),
    QN_FIELD(ModelNodeBlobAsset, parent, FIELD_I32),
    QN_FIELD(ModelNodeBlobAsset, mesh, FIELD_U32),
    QN_FIELD(ModelNodeBlobAsset, flags, FIELD_U32),
    QN_FIELD(ModelNodeBlobAsset, local_position, FIELD_VEC3),
    QN_FIELD(ModelNodeBlobAsset, local_rotation, FIELD_VEC4),
    QN_FIELD(ModelNodeBlobAsset, local_scale, FIELD_VEC3),
    QN_FIELD(ModelNodeBlobAsset, model_position, FIELD_VEC3),
    QN_FIELD(ModelNodeBlobAsset, model_rotation, FIELD_VEC4),
    QN_FIELD(ModelNodeBlobAsset, model_scale, FIELD_VEC3),
    QN_FIELD(ModelNodeBlobAsset, attach_joint_plus_one, FIELD_U32),
    QN_FIELD(ModelNodeBlobAsset, attach_position, FIELD_VEC3),
    QN_FIELD(ModelNodeBlobAsset, attach_rotation, FIELD_VEC4),
    QN_FIELD(ModelNodeBlobAsset, attach_scale, FIELD_VEC3),
};
static constexpr TypeDesc kModelNodeBlobAssetType = QN_TYPE(ModelNodeBlobAsset, kModelNodeFields);
// joint_names has strings as its elements and joint_order has u32, so both name their element kind
// directly. The other four arrays hold structs. The lengths of joints, joint_names and joint_order
// are independent as far as this table goes.
static constexpr FieldDesc kModelFields[] = {
    QN_FIELD(ModelBlobAsset, header, FIELD_BLOB_HEADER),
    QN_FIELD(ModelBlobAsset, armature_transform, FIELD_MAT4),
    QN_FIELD(ModelBlobAsset, armature_translation, FIELD_VEC3),
    QN_FIELD(ModelBlobAsset, armature_rotation, FIELD_VEC4),
    QN_FIELD(ModelBlobAsset, armature_scale, FIELD_F32),
    ARRAY_FIELD(ModelBlobAsset, meshes, &kMeshBlobAssetType),
    ARRAY_FIELD(ModelBlobAsset, joints, &kJointBlobAssetType),
    field_blob_array(QN_FIELD(ModelBlobAsset, joint_names, FIELD_ARRAY), FIELD_STRING, &kStringBlobType),
    field_blob_array(QN_FIELD(ModelBlobAsset, joint_order, FIELD_ARRAY), FIELD_OPAQUE, &reflect_type_u32),
    ARRAY_FIELD(ModelBlobAsset, skin_binds, &kSkinBindBlobAssetType),
    ARRAY_FIELD(ModelBlobAsset, nodes, &kModelNodeBlobAssetType),
};
constexpr TypeDesc kModelBlobAssetType = QN_TYPE(ModelBlobAsset, kModelFields);

// An entity chunk is read as far as its header; its components are the entity store's.
static constexpr FieldDesc kEntityChunkFields[] = {QN_FIELD(EntityChunkBlobAsset, header, FIELD_BLOB_HEADER)};
// This descriptor takes its size from the struct and goes into the type table. The registry checks
// entity chunks against kEntityChunkLayout further down, which is fixed at the 56 header bytes.
static constexpr TypeDesc kEntityChunkBlobAssetType = QN_TYPE(EntityChunkBlobAsset, kEntityChunkFields);

// Registered types whose full layout another subsystem owns are checked as far as the header
// and its dependency list reach; nothing here reads further into them.
#define HEADER_ONLY(var, name)                                                                        \
  static constexpr FieldDesc var##_fields[] = {reflect_field("header", FIELD_BLOB_HEADER, 0, 56)};  \
  static constexpr TypeDesc var = reflect_type(name, 56, 8, var##_fields, 1, 1, nullptr);
// Blobs of this engine that no subsystem reads through fields, registered as far as their header:
// the ten the registry below checks that far, the GPU pipeline cache file and the splash mark
// (each read byte by byte by its own code, which checks its header itself).
HEADER_ONLY(kAnimationLayout, "AnimationBlobAsset")
HEADER_ONLY(kClothLayout, "ClothAuthoringBlobAsset")
HEADER_ONLY(kExpressionSetLayout, "ExpressionSetBlobAsset")
HEADER_ONLY(kIkRigLayout, "IkRigBlobAsset")
HEADER_ONLY(kRagdollLayout, "RagdollBlobAsset")
HEADER_ONLY(kLipSyncLayout, "LipSyncProfileBlobAsset")
HEADER_ONLY(kPrefabLayout, "PrefabBlobAsset")
HEADER_ONLY(kNnGraphLayout, "NnGraphBlobAsset")
HEADER_ONLY(kSgGraphLayout, "SgGraph")
HEADER_ONLY(kSgNodeLibLayout, "SgNodeLib")
HEADER_ONLY(kGpuPipelineCacheLayout, "GpuPipelineCacheBlob")
HEADER_ONLY(kSplashImageLayout, "SplashImageBlobAsset")

// Sorted by name in byte order. Each subsystem adds its own table of types.
const TypeDesc* const kEngineTypeTable[] = {
    &kAnimationLayout,
    &kAssetCatalogBlobType,
    &kAssetCatalogEntryBlobType,
    &kAudioClipBlobAssetType,
    &kBlendshapeTargetType,
    &kBlendshapeTargetSubmeshType,
    &kBlobAssetHeaderType,
    &kBlobAssetRefType,
    &kBlobPtrType,
    &kClothLayout,
    &kEntityChunkBlobAssetType,
    &kExpressionSetLayout,
    &kFontStyleEntryType,
    &kGpuPipelineCacheLayout,
    &kHdrEnvironmentBlobAssetType,
    &kIkRigLayout,
    &kJointBlobAssetType,
    &kLipSyncLayout,
    &kMeshBlobAssetType,
    &kModelBlobAssetType,
    &kModelNodeBlobAssetType,
    &kNnGraphLayout,
    &kPrefabLayout,
    &kQnModuleConfigType,
    &kQnProjectConfigType,
    &kRagdollLayout,
    &kReflectionProbeCaptureBlobAssetType,
    &kSceneBlobAssetType,
    &kSceneChunkRefType,
    &kSgGraphLayout,
    &kSgNodeLibLayout,
    &kSkinBindBlobAssetType,
    &kSplashImageLayout,
    &kSplatSceneBlobAssetType,
    &kStringBlobType,
    &kSubMeshBlobAssetType,
    &kTerrainBlobAssetType,
    &kTerrainGrassLodBlobType,
    &kTerrainGrassTypeBlobType,
    &kTerrainLayerBlobType,
    &kTerrainSplatmapBlobType,
    &kTextureBlobAssetType,
    &kUIFontFamilyBlobAssetType,
    &kVfxBlobAssetType,
    &kVfxElemBlobType,
    &kVfxGraphAssetType,
    &kVfxGraphSystemType,
};
// Taken from the array itself, so adding a row above needs no second edit; the row does have to go
// in at its place in the name order.
const u32 kEngineTypeCount = (u32)QN_ARRAY_COUNT(kEngineTypeTable);

// Call this before asset_register_types when the registry should see full layouts: registered_or
// looks its names up once, at that moment.
void engine_register_types() { type_table_register(kEngineTypeTable, kEngineTypeCount); }

// The header-only fallbacks handed to registered_or stay out of kEngineTypeTable. If one were
// registered there under the same name, the lookup would find a layout that stops at the header
// and take it for the full one.
HEADER_ONLY(kMaterialLayout, "MaterialBlobAsset")
// The font library owns the font index and page layouts and registers them; before that
// (a bare type table) they are checked as far as the header.
HEADER_ONLY(kUIFontLayout, "UIFontBlobAsset")
HEADER_ONLY(kUIFontPageLayout, "UIFontPageBlobAsset")
static const TypeDesc* registered_or(const char* name, const TypeDesc* header_only) {
  // The result is stored in the registry entry, so a table registered after asset_register_types
  // has run does not improve entries already made: they keep the layout that was found, or the
  // fallback, for the life of the system.
  const TypeDesc* full = type_table_get_by_typehash(fnv1a32(name));
  return full ? full : header_only;
}
HEADER_ONLY(kEntityChunkLayout, "EntityChunkBlobAsset")
HEADER_ONLY(kMaterialShaderLayout, "MaterialShaderBlobAsset")
HEADER_ONLY(kParticleShaderLayout, "ParticleMaterialShaderBlobAsset")
HEADER_ONLY(kParticleMaterialLayout, "ParticleMaterialBlobAsset")
HEADER_ONLY(kShaderVariantLayout, "ShaderVariantBlobAsset")

// ---- registry ----------------------------------------------------------------------------------

void* asset_fixup_plain(const AssetFixupArgs* args) { return args->bytes; }

// Serves types whose one reference follows the header directly. Just the first dependency is used,
// and the blob is changed in place, so args->bytes has to be writable. With no dependency, or
// fewer than 80 bytes, the blob is returned as it came.
void* asset_fixup_first_dependency(const AssetFixupArgs* args) {
  // The leading reference ends at byte 80; a shorter blob has no room for its handle.
  if (args->dependency_count > 0 && args->size >= 80) {
    AssetHandle h = args->dependencies[0];
    // Low half first, then the generation half. A handle of 0x0000000300000005 gives {5, 3}: the 5
    // goes to bytes 72 to 75 and the 3 to bytes 76 to 79. Copying with memcpy asks nothing of the
    // blob's alignment.
    u32 halves[2] = {(u32)h, (u32)(h >> 32)};
    memcpy((u8*)args->bytes + 72, halves, sizeof halves);
  }
  return args->bytes;
}

// Routines write handles (and the material's capture of what it listed) into a blob that its
// layout checked; a write that lands on a link would move it, so the blob is checked again after
// every routine that may write before anything follows its links.
static b32 recheck_after_write(const AssetTypeEntry* type, const void* bytes, u32 size, const char* path,
                               const char* note) {
  // A type registered without a layout has no links to verify, so the write is accepted.
  if (!type->layout) return 1;
  return blob_validate_noted(bytes, size, type->layout, path ? path : "<memory>", note);
}

// Runs a type's fixup and gives back the pointer the entry will use, or null when the fixup fails
// or its writes break the layout. A missing type or fixup is not an error: the bytes themselves
// are then the data.
void* asset_call_fixup(const AssetTypeEntry* type, const AssetFixupArgs* args) {
  if (!type || !type->fixup) return args->bytes;
  void* data = type->fixup(args);
  // The plain fixup writes nothing, so the second walk over the blob is skipped for it. A null
  // result has failed already and goes back as it is.
  if (!data || type->fixup == asset_fixup_plain) return data;
  const char* note = " (after its fixup, which wrote over a link)";
  // The check runs on args->bytes, the blob that was written to, while the caller gets data, which
  // a fixup may have pointed somewhere else.
  return recheck_after_write(type, args->bytes, args->size, args->path, note) ? data : nullptr;
}

b32 asset_call_dependencies(const AssetTypeEntry* type, AssetDependencyList* out, void* bytes, u32 size,
                            u32 no_local_files, Allocator* scratch, const char* path) {
  *out = AssetDependencyList{};
  // The list was emptied first, so a type without a routine reports success with no dependencies
  // and the caller never reads what the list held before.
  if (!type || !type->dependencies) return 1;
  type->dependencies(out, bytes, size, no_local_files, scratch);
  const char* note = " (after its dependency routine, which wrote over a link)";
  if (recheck_after_write(type, bytes, size, path, note)) return 1;
  *out = AssetDependencyList{};
  // Paths gathered from a blob that no longer matches its layout may point anywhere, so the list
  // is emptied again before the failure is reported.
  return 0;
}

// Multiplies and keeps the top 6 of 64 bits, giving a slot from 0 to 63 to match the mask of 63
// used while probing. Hash 1 gives 0x9E3779B97F4A7C15, whose top six bits are 100111, slot 39;
// hash 2 lands in slot 15.
static u32 type_slot_of(u64 type_hash) { return (u32)((type_hash * 0x9E3779B97F4A7C15ull) >> 58); }

// Probes the small index first and then scans the types that came after it was built. The pointer
// goes into s->types.items, so do not keep it across a registration that may make the list grow.
const AssetTypeEntry* asset_find_type(const AssetSystem* s, u64 type_hash) {
  // The index is never more than three quarters full, so every probe meets an empty slot.
  if (s->types_indexed)
    for (u32 i = type_slot_of(type_hash);; i = (i + 1) & 63) {
      // A slot holds the list position plus one, so that zero can mean empty: the value 1 stands
      // for types.items[0].
      u8 slot = s->type_slots[i];
      // An empty slot ends the probe but not the search, since a type registered later is only in
      // the list.
      if (!slot) break;
      if (s->types.items[slot - 1].type_hash == type_hash) return &s->types.items[slot - 1];
    }
  // Starts behind the indexed types, which the probe has already ruled out. With no index built,
  // types_indexed is zero and this scan covers the whole list.
  for (u32 i = s->types_indexed; i < s->types.count; i++)
    if (s->types.items[i].type_hash == type_hash) return &s->types.items[i];
  return nullptr;
}

// Indexes the types registered so far, in order, so that a hash registered twice still finds its
// first entry; at most 48 of them.
static void index_types(AssetSystem* s) {
  memset(s->type_slots, 0, sizeof s->type_slots);
  // The limit of 48 keeps 16 of the 64 slots empty, and the largest stored value, 48, fits in a
  // byte. Types past it are still found, by the scan in asset_find_type.
  u32 n = s->types.count < 48 ? s->types.count : 48;
  for (u32 k = 0; k < n; k++) {
    u64 h = s->types.items[k].type_hash;
    // The walk stops at an empty slot or at one that holds the same hash. In the second case the
    // test below leaves the slot alone, which is what keeps the first registration in front.
    u32 i = type_slot_of(h);
    while (s->type_slots[i] && s->types.items[s->type_slots[i] - 1].type_hash != h) i = (i + 1) & 63;
    if (!s->type_slots[i]) s->type_slots[i] = (u8)(k + 1);
  }
  // From now on the list may be appended to, but an entry must not be removed or moved, as the
  // slots remember positions.
  s->types_indexed = n;
}

// Fills the registry from one table of rows, marks the compressed types and then builds the index.
// It takes no lock; asset_system_create calls it before the system's lock exists.
void asset_register_types(AssetSystem* s) {
  // The material routines come with the renderer (asset_set_type_routines when it registers with
  // the system); until then materials load as plain blobs. The renderer's records are checked
  // against their full layouts once the engine's type table is registered.
  const struct {
    // Hashed with fnv1a32 to form the type's key, so it must match the name used in requests
    // letter for letter.
    const char* name;
    AssetFixupFn fixup;
    // Null means the type never reports dependencies, and asset_call_dependencies then succeeds
    // with an empty list.
    AssetDependenciesFn deps;
    // What blobs of this type are checked against, both here after a fixup or dependency routine
    // and by whoever reads the entry.
    const TypeDesc* layout;
  } table[] = {
      {"ModelBlobAsset", model_blob_fixup, model_blob_dependencies, &kModelBlobAssetType},
      {"MaterialBlobAsset", asset_fixup_plain, nullptr, registered_or("MaterialBlobAsset", &kMaterialLayout)},
      {"TextureBlobAsset", asset_fixup_first_dependency, texture_blob_dependencies, &kTextureBlobAssetType},
      {"AnimationBlobAsset", asset_fixup_plain, nullptr, &kAnimationLayout},
      {"AssetCatalogBlob", asset_fixup_plain, nullptr, &kAssetCatalogBlobType},
      {"ClothAuthoringBlobAsset", asset_fixup_plain, nullptr, &kClothLayout},
      {"ExpressionSetBlobAsset", asset_fixup_plain, nullptr, &kExpressionSetLayout},
      {"IkRigBlobAsset", asset_fixup_plain, nullptr, &kIkRigLayout},
      {"RagdollBlobAsset", asset_fixup_plain, nullptr, &kRagdollLayout},
      {"LipSyncProfileBlobAsset", asset_fixup_plain, nullptr, &kLipSyncLayout},
      {"UIFontBlobAsset", asset_fixup_plain, nullptr, registered_or("UIFontBlobAsset", &kUIFontLayout)},
      {"UIFontPageBlobAsset", asset_fixup_plain, nullptr, registered_or("UIFontPageBlobAsset", &kUIFontPageLayout)},
      {"UIFontFamilyBlobAsset", font_family_blob_fixup, font_family_blob_dependencies, &kUIFontFamilyBlobAssetType},
      {"AudioClipBlobAsset", asset_fixup_first_dependency, audio_clip_blob_dependencies, &kAudioClipBlobAssetType},
      {"SplatSceneBlobAsset", asset_fixup_first_dependency, splat_scene_blob_dependencies, &kSplatSceneBlobAssetType},
      {"SceneBlobAsset", scene_blob_fixup, scene_blob_dependencies, &kSceneBlobAssetType},
      {"EntityChunkBlobAsset", asset_fixup_plain, entity_chunk_blob_dependencies, &kEntityChunkLayout},
      {"PrefabBlobAsset", asset_fixup_plain, entity_chunk_blob_dependencies, &kPrefabLayout},
      {"MaterialShaderBlobAsset", asset_fixup_plain, nullptr,
       registered_or("MaterialShaderBlobAsset", &kMaterialShaderLayout)},
      {"NnGraphBlobAsset", asset_fixup_plain, nullptr, &kNnGraphLayout},
      {"ParticleMaterialShaderBlobAsset", asset_fixup_plain, nullptr,
       registered_or("ParticleMaterialShaderBlobAsset", &kParticleShaderLayout)},
      {"ParticleMaterialBlobAsset", asset_fixup_plain, nullptr,
       registered_or("ParticleMaterialBlobAsset", &kParticleMaterialLayout)},
      {"TerrainBlobAsset", terrain_blob_fixup, terrain_blob_dependencies, &kTerrainBlobAssetType},
      {"ReflectionProbeCaptureBlobAsset", asset_fixup_first_dependency, reflection_probe_blob_dependencies,
       &kReflectionProbeCaptureBlobAssetType},
      {"HdrEnvironmentBlobAsset", asset_fixup_first_dependency, hdr_environment_blob_dependencies,
       &kHdrEnvironmentBlobAssetType},
      {"VfxBlobAsset", vfx_blob_fixup, vfx_blob_dependencies, &kVfxBlobAssetType},
      {"VfxGraphAsset", vfx_graph_blob_fixup, vfx_graph_blob_dependencies, &kVfxGraphAssetType},
      {"SgGraph", asset_fixup_plain, nullptr, &kSgGraphLayout},
      {"SgNodeLib", asset_fixup_plain, nullptr, &kSgNodeLibLayout},
      // Shader variants are read by the renderer's pipeline code, which follows every array of
      // the renderer's layout; they load as plain blobs.
      {"ShaderVariantBlobAsset", asset_fixup_plain, nullptr,
       registered_or("ShaderVariantBlobAsset", &kShaderVariantLayout)},
  };
  for (const auto& t : table)
    asset_list_push(&s->types, &s->allocator, AssetTypeEntry{fnv1a32(t.name), t.fixup, t.deps, 0, t.layout});
  // asset_make_load_key copies this mark into the load key, so requests for these types ask for
  // compressed content without the caller saying so.
  const char* compressed[] = {"AnimationBlobAsset", "UIFontPageBlobAsset", "PrefabBlobAsset", "EntityChunkBlobAsset"};
  for (const char* name : compressed) {
    // The cast drops the const of the lookup; the entry belongs to s->types and may be written.
    // Marking a type that is not in the table above is skipped by the null test.
    AssetTypeEntry* t = (AssetTypeEntry*)asset_find_type(s, fnv1a32(name));
    if (t) t->compressed = 1;
  }
  // Comes last, so that it sees the complete table. The thirty rows fit under the limit of 48.
  index_types(s);
}

// ---- loader state ----------------------------------------------------------------------------

struct AssetLoaderState {
  // Set last in asset_loaders_init and cleared last in asset_loaders_shutdown; while it is zero
  // the mutex pointers are not to be used.
  u32 initialised;
  OsMutex* mutexes[2];
  u64 pipelines[4];  // compute pipelines of the loaders; nothing creates them yet
};
// Static storage starts zeroed, so the first asset_loaders_init sees initialised as 0.
static AssetLoaderState g_loaders;

// A second call returns at once and keeps the existing mutexes. Calls are not counted: one
// shutdown undoes any number of inits.
void asset_loaders_init() {
  if (g_loaders.initialised) return;
  g_loaders.mutexes[0] = os_mutex_create();
  g_loaders.mutexes[1] = os_mutex_create();
  g_loaders.initialised = 1;
}

// Does nothing without a matching init. It leaves the state zeroed, so the loaders can be
// initialised again afterwards.
void asset_loaders_shutdown() {
  if (!g_loaders.initialised) return;
  for (u64& p : g_loaders.pipelines) p = 0;
  os_mutex_destroy(g_loaders.mutexes[0]);
  os_mutex_destroy(g_loaders.mutexes[1]);
  g_loaders.mutexes[0] = g_loaders.mutexes[1] = nullptr;
  g_loaders.initialised = 0;
}
