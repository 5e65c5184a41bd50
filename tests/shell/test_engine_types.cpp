// The engine's reflected types: every library's table registered as start-up does, every type found
// by name with its record's size and alignment and its fields where the record has them, and
// registered once, by the library that defines the record.
#include <stddef.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/assets/asset.h"
#include "engine/assets/asset_blobs.h"
#include "engine/font/font_blob.h"
#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/gpu/gpu_types.h"
#include "engine/physics/physics_query.h"
#include "engine/physics/physics_types.h"
#include "engine/rendering/features/god_rays_params.h"
#include "engine/rendering/features/gtao_params.h"
#include "engine/rendering/features/lens_flare_params.h"
#include "engine/rendering/features/particle_material_blobs.h"
#include "engine/rendering/camera.h"
#include "engine/rendering/material.h"
#include "engine/rendering/material_blobs.h"
#include "engine/rendering/mesh_blob.h"
#include "engine/rendering/renderer.h"
#include "engine/rendering/renderer_blobs.h"
#include "engine/rendering/renderer_settings.h"
#include "engine/rendering/renderer_types.h"
#include "engine/ui/ui_draw.h"
#include "engine/ui/ui_types.h"
#include "lib/blob_asset.h"
#include "lib/reflect.h"
#include "lib/string_builder.h"
#include "shell/engine_child.h"
#include "shell/qn_engine_types.h"

namespace {

// The libraries' tables, each sorted by name.
typedef const TypeDesc* const* (*TypeTableFn)(u32* count);
// The asset library offers its table as a constant array and a count, while the other six offer a
// function. This wrapper gives it the TypeTableFn shape, so the ownership test can walk all seven
// in one loop.
const TypeDesc* const* asset_type_table(u32* count) {
  *count = kEngineTypeCount;
  return kEngineTypeTable;
}
// A library's table together with the name used for it in failure messages. The tests tell
// libraries apart by position in kOwners, never by this string.
struct OwnerTable {
  const char* library;
  TypeTableFn table;
};
// The values are indexes into kOwners, so both lists must keep the same order: kGpu is 4, and
// kOwners[4] is the "gpu" entry. kOwnerCount stays last, where it equals the number of libraries
// and sizes the array.
enum Owner : u32 { kAssets, kLib, kPhysics, kFont, kGpu, kRenderer, kUi, kOwnerCount };
const OwnerTable kOwners[kOwnerCount] = {{"assets", asset_type_table},     {"lib", lib_type_table},
                                         {"physics", physics_type_table}, {"font", font_type_table},
                                         {"gpu", gpu_type_table},         {"rendering", renderer_type_table},
                                         {"ui", ui_type_table}};

// What one registered type must look like. Size, alignment and offset mostly come from the
// compiler's view of the included headers, so a descriptor that has drifted from its record fails
// the comparison.
struct TypeCase {
  u32 owner;
  const char* name;
  u32 size;
  u32 align;
  const char* field;  // null for the records registered without fields
  // Offset and kind are read only when field is set; TYPE_ONLY leaves both at zero.
  u32 offset;
  u32 kind;
};
// The type's own spelling becomes the lookup name, so the name and the measured record cannot
// disagree. The null field makes the shape test stop after size, alignment and the walk over the
// fields.
#define TYPE_ONLY(owner, T) {(owner), #T, (u32)sizeof(T), (u32)alignof(T), nullptr, 0, 0}
// The blobs registered as far as their header, whose records this program does not declare.
#define HEADER_ONLY_CASE(name) {kAssets, (name), 56, 8, "header", 0, FIELD_BLOB_HEADER}
// Adds one member to the check. For example, WITH_FIELD(kRenderer, ColorF32, a, FIELD_F32) yields
// the names "ColorF32" and "a" plus offsetof(ColorF32, a). Renaming the member in the header stops
// this file compiling until the case follows. HEADER_ONLY_CASE has no declared record to measure,
// so it spells out 56 bytes, alignment 8 and a header at offset 0.
#define WITH_FIELD(owner, T, m, kind) {(owner), #T, (u32)sizeof(T), (u32)alignof(T), #m, (u32)offsetof(T, m), (kind)}

// Each with the library that registers it; one field each, taken deep in the record where it has several.
const TypeCase kCases[] = {
    WITH_FIELD(kAssets, AssetCatalogBlob, entries, FIELD_ARRAY),
    WITH_FIELD(kAssets, AssetCatalogEntryBlob, source_path, FIELD_STRING),
    WITH_FIELD(kAssets, AudioClipBlobAsset, file_format, FIELD_U32),
    WITH_FIELD(kAssets, BlendshapeTarget, submeshes, FIELD_ARRAY),
    WITH_FIELD(kAssets, BlendshapeTargetSubmesh, compressed_deltas, FIELD_ARRAY),
    TYPE_ONLY(kAssets, BlobAssetHeader),
    TYPE_ONLY(kAssets, BlobAssetRef),
    TYPE_ONLY(kAssets, BlobPtr),
    WITH_FIELD(kAssets, FontStyleEntry, font, FIELD_ASSET_REF),
    WITH_FIELD(kAssets, HdrEnvironmentBlobAsset, cubemap, FIELD_ASSET_REF),
    WITH_FIELD(kAssets, JointBlobAsset, bound_radius, FIELD_F32),
    WITH_FIELD(kAssets, MeshBlobAsset, attach_local, FIELD_MAT4),
    WITH_FIELD(kAssets, ModelBlobAsset, nodes, FIELD_ARRAY),
    WITH_FIELD(kAssets, ModelNodeBlobAsset, attach_scale, FIELD_VEC3),
    WITH_FIELD(kAssets, QnModuleConfig, name, FIELD_STRING),
    WITH_FIELD(kAssets, QnProjectConfig, modules, FIELD_ARRAY),
    WITH_FIELD(kAssets, ReflectionProbeCaptureBlobAsset, faces, FIELD_ASSET_REF),
    WITH_FIELD(kAssets, SceneBlobAsset, chunks, FIELD_ARRAY),
    WITH_FIELD(kAssets, SceneChunkRef, bounds_max, FIELD_VEC3),
    WITH_FIELD(kAssets, SkinBindBlobAsset, joint, FIELD_U32),
    WITH_FIELD(kAssets, SplatSceneBlobAsset, payload, FIELD_ASSET_REF),
    TYPE_ONLY(kAssets, StringBlob),
    WITH_FIELD(kAssets, SubMeshBlobAsset, compressed_vertices, FIELD_ARRAY),
    WITH_FIELD(kAssets, TerrainBlobAsset, grass_types, FIELD_ARRAY),
    WITH_FIELD(kAssets, TerrainGrassLodBlob, generate_billboard, FIELD_B32),
    WITH_FIELD(kAssets, TerrainGrassTypeBlob, lods, FIELD_ARRAY),
    WITH_FIELD(kAssets, TerrainLayerBlob, uv_scale, FIELD_F32),
    WITH_FIELD(kAssets, TerrainSplatmapBlob, texture, FIELD_ASSET_REF),
    WITH_FIELD(kAssets, TextureBlobAsset, format, FIELD_U32),
    WITH_FIELD(kAssets, UIFontFamilyBlobAsset, styles, FIELD_ARRAY),
    WITH_FIELD(kAssets, VfxBlobAsset, elements, FIELD_ARRAY),
    WITH_FIELD(kAssets, VfxElemBlob, material, FIELD_ASSET_REF),
    WITH_FIELD(kAssets, VfxGraphAsset, systems, FIELD_ARRAY),
    WITH_FIELD(kAssets, VfxGraphSystem, mesh, FIELD_ASSET_REF),

    WITH_FIELD(kRenderer, AutoExposureParams, metering, FIELD_U32),
    WITH_FIELD(kPhysics, BoxCollider, half_size, FIELD_VEC3),
    WITH_FIELD(kRenderer, Camera, lens_shift_y, FIELD_F32),
    WITH_FIELD(kPhysics, CapsuleCollider, point_b, FIELD_VEC3),
    WITH_FIELD(kRenderer, CloudDensityProfile, constant_term, FIELD_F32),
    WITH_FIELD(kRenderer, CloudLayerParams, shadow, FIELD_B32),
    WITH_FIELD(kRenderer, CloudsParams, ambient_overcast, FIELD_VEC4),
    WITH_FIELD(kPhysics, Collider, type, FIELD_ENUM),
    WITH_FIELD(kRenderer, ColorF32, a, FIELD_F32),
    WITH_FIELD(kAssets, EntityChunkBlobAsset, header, FIELD_BLOB_HEADER),
    HEADER_ONLY_CASE("AnimationBlobAsset"),
    HEADER_ONLY_CASE("ClothAuthoringBlobAsset"),
    HEADER_ONLY_CASE("ExpressionSetBlobAsset"),
    HEADER_ONLY_CASE("IkRigBlobAsset"),
    HEADER_ONLY_CASE("RagdollBlobAsset"),
    HEADER_ONLY_CASE("LipSyncProfileBlobAsset"),
    HEADER_ONLY_CASE("PrefabBlobAsset"),
    HEADER_ONLY_CASE("NnGraphBlobAsset"),
    HEADER_ONLY_CASE("SgGraph"),
    HEADER_ONLY_CASE("SgNodeLib"),
    HEADER_ONLY_CASE("GpuPipelineCacheBlob"),
    HEADER_ONLY_CASE("SplashImageBlobAsset"),
    WITH_FIELD(kRenderer, Frustum, planes, FIELD_FIXED_ARRAY),
    WITH_FIELD(kRenderer, GodRaysParams, clamp_max, FIELD_F32),
    WITH_FIELD(kGpu, GpuBlendState, op_alpha, FIELD_ENUM),
    WITH_FIELD(kGpu, GpuPipeline, gen, FIELD_U32),
    WITH_FIELD(kGpu, GpuPipelineDesc, density_map, FIELD_B32),
    WITH_FIELD(kGpu, GpuSamplerBindingDesc, is_material, FIELD_B32),
    WITH_FIELD(kGpu, GpuStructuredBufferDesc, name_hash, FIELD_U32),
    WITH_FIELD(kGpu, GpuTexture, gen, FIELD_U32),
    WITH_FIELD(kGpu, GpuTextureBindingDesc, name_hash, FIELD_U32),
    WITH_FIELD(kRenderer, GpuTierEntryBlob, mobile, FIELD_B32),
    WITH_FIELD(kRenderer, GpuTierTableBlob, entries, FIELD_ARRAY),
    WITH_FIELD(kGpu, GpuUniformBlockDesc, per_pass, FIELD_B32),
    WITH_FIELD(kGpu, GpuVertexAttr, shader_location, FIELD_U32),
    WITH_FIELD(kGpu, GpuVertexLayout, attrs, FIELD_FIXED_ARRAY),
    WITH_FIELD(kRenderer, HeightFogParams, slice_uniformity, FIELD_F32),
    WITH_FIELD(kRenderer, LensFlareElement, streak_falloff, FIELD_F32),
    WITH_FIELD(kRenderer, LensFlareParams, elements, FIELD_FIXED_ARRAY),
    WITH_FIELD(kRenderer, Material, sampler, FIELD_U32),
    WITH_FIELD(kRenderer, MaterialDesc, textures, FIELD_FIXED_ARRAY),
    WITH_FIELD(kRenderer, MaterialProperty, value, FIELD_FIXED_ARRAY),
    WITH_FIELD(kRenderer, MaterialPropertyDesc, texture_kind, FIELD_U8),
    WITH_FIELD(kRenderer, MaterialTextureDesc, semantic, FIELD_U32),
    WITH_FIELD(kRenderer, MaterialTextureRef, asset, FIELD_U64),
    WITH_FIELD(kRenderer, MeshPackVerticesDesc, uv_extent, FIELD_FIXED_ARRAY),
    WITH_FIELD(kRenderer, MaterialBlobAsset, shader_source, FIELD_ASSET_REF),
    WITH_FIELD(kRenderer, MaterialKeywordBlob, value, FIELD_STRING),
    WITH_FIELD(kRenderer, MaterialPassBlob, keywords, FIELD_ARRAY),
    WITH_FIELD(kRenderer, MaterialPropertyBlob, value, FIELD_FIXED_ARRAY),
    WITH_FIELD(kRenderer, MaterialQualityDropBlob, below, FIELD_U32),
    WITH_FIELD(kRenderer, MaterialShaderBlobAsset, uniform_program, FIELD_ARRAY),
    WITH_FIELD(kRenderer, MaterialShaderPropertyBlob, offset, FIELD_U16),
    WITH_FIELD(kRenderer, MaterialShaderTextureBlob, semantic, FIELD_U32),
    WITH_FIELD(kRenderer, ParticleMaterialBlobAsset, properties, FIELD_ARRAY),
    WITH_FIELD(kRenderer, ParticleMaterialShaderBlobAsset, textures, FIELD_ARRAY),
    WITH_FIELD(kRenderer, PostProcessingParams, dof_debug_view, FIELD_U32),
    WITH_FIELD(kRenderer, RendererDirectionalLight, source_angle_deg, FIELD_F32),
    WITH_FIELD(kRenderer, RendererGtaoParams, debug_view, FIELD_U32),
    WITH_FIELD(kRenderer, RendererMaterial, in_map, FIELD_B32),
    WITH_FIELD(kRenderer, RendererSceneSettings, shadow_fade_fraction, FIELD_F32),
    WITH_FIELD(kRenderer, ShaderVariantBlobAsset, srv_names, FIELD_ARRAY),
    WITH_FIELD(kRenderer, SkyAtmosphereParams, sun_angular_diameter, FIELD_F32),
    WITH_FIELD(kPhysics, SphereCollider, radius, FIELD_F32),
    WITH_FIELD(kRenderer, SubMeshDesc, material, FIELD_OPAQUE),
    WITH_FIELD(kRenderer, SsrParams, max_distance, FIELD_F32),
    WITH_FIELD(kLib, String, len, FIELD_U32),
    WITH_FIELD(kLib, String128Bytes, value, FIELD_FIXED_ARRAY),
    WITH_FIELD(kLib, String256Bytes, value, FIELD_FIXED_ARRAY),
    WITH_FIELD(kLib, String32Bytes, value, FIELD_FIXED_ARRAY),
    WITH_FIELD(kLib, String512Bytes, value, FIELD_FIXED_ARRAY),
    WITH_FIELD(kLib, String64Bytes, value, FIELD_FIXED_ARRAY),
    WITH_FIELD(kPhysics, TriangleCollider, c, FIELD_VEC3),
    WITH_FIELD(kRenderer, WaterParams, reflection_distance, FIELD_F32),
    WITH_FIELD(kRenderer, WaterWave, amplitude, FIELD_F32),

    WITH_FIELD(kFont, MsdfGlyph, kern_class2, FIELD_U16),
    WITH_FIELD(kFont, MsdfKernException, value, FIELD_I16),
    WITH_FIELD(kFont, MsdfKernMatrixEntry, class2, FIELD_U16),
    WITH_FIELD(kFont, UIFontBlobAsset, page_paths, FIELD_ARRAY),
    WITH_FIELD(kFont, UIFontPageBlobAsset, pixels, FIELD_ARRAY),

    WITH_FIELD(kUi, UIIconStrokesBlob, points, FIELD_ARRAY),
};

// Linear search by exact name over the type's direct fields. Members of an embedded record or of a
// union's variants are not searched; they are reached through the field's own sub or union_desc.
const FieldDesc* field_named(const TypeDesc* t, const char* name) {
  for (u32 i = 0; i < t->field_count; i++)
    if (strcmp(t->fields[i].name, name) == 0) return &t->fields[i];
  // A null result means the descriptor has no such field; tests that go on to read a field check
  // for this with ASSERT_NE where a missing name should end the test.
  return nullptr;
}

// Formats a record through its descriptor alone, so the expected strings below test the registered
// names, offsets and kinds together. The text is copied into the returned string before the local
// buffer goes away.
std::string print(const TypeDesc* t, const void* data) {
  char text[1024];
  reflect_format_struct(t, data, text, sizeof text, nullptr);
  return text;
}

// Registers as qn_init does, with no app types; once per process.
class EngineTypes : public ::testing::Test {
 protected:
  // googletest calls this once before the suite's first test, so the tests share one finalised
  // table and only read from it.
  static void SetUpTestSuite() {
    // The table belongs to the process, not to the suite. With --gtest_repeat this function runs
    // again on a table that is already finalised, and the early return keeps the types from being
    // registered a second time.
    if (type_table_state()->finalized) return;
    // Both registration calls must come before type_table_finalize, after which the tests expect
    // the full count and working lookups.
    engine_register_types();
    engine_register_subsystem_types();
    type_table_finalize();
  }
};

TEST_F(EngineTypes, EveryTypeIsFoundWithItsRecordsShape) {
  // The literal makes adding or removing a case a deliberate act: the list and this number have to
  // change together. The next check holds the registry to the same number, so a type registered
  // without a case shows up as a count of 116 against 115.
  ASSERT_EQ(QN_ARRAY_COUNT(kCases), 115u);
  EXPECT_EQ(type_table_state()->type_count, 115u);
  for (const TypeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const TypeDesc* t = type_table_get(c.name);
    // ASSERT leaves the whole test at the first missing type, because every check below reads
    // through the pointer.
    ASSERT_NE(t, nullptr);
    // Lookup by hash must give the very same descriptor as lookup by name. Comparing pointers also
    // catches two names whose 32-bit hashes collide, since one of them would then return the
    // other's type.
    EXPECT_EQ(t, type_table_get_by_typehash(fnv1a32(c.name)));
    EXPECT_EQ(t->size, c.size);
    EXPECT_EQ(t->align, c.align);
    // Every field lies inside the record, in declaration order, without overlap.
    u32 end = 0;
    // end is where the previous field stopped. A gap before the next field is allowed as alignment
    // padding, but a smaller offset means an overlap or a wrong order. In GpuTextureBindingDesc,
    // name_hash is a u32 at 28, so end finishes at 32, exactly the record's size.
    for (u32 f = 0; f < t->field_count; f++) {
      SCOPED_TRACE(t->fields[f].name);
      EXPECT_GE(t->fields[f].offset, end);
      end = t->fields[f].offset + t->fields[f].size;
    }
    // Less-or-equal rather than equal, because a record may end in padding, and a type registered
    // without fields leaves end at 0.
    EXPECT_LE(end, t->size);
    if (!c.field) continue;
    const FieldDesc* f = field_named(t, c.field);
    ASSERT_NE(f, nullptr) << c.field;
    EXPECT_EQ(f->offset, c.offset) << c.field;
    EXPECT_EQ(f->kind, c.kind) << c.field;
  }
}

// README's not-built list gives the number of types registered in all; it is the table's.
TEST_F(EngineTypes, ReadmeGivesTheRegisteredCount) {
  // QN_TESTS_DIR is joined to the relative path as string literals at compile time, so the file is
  // found whatever folder the tests are run from.
  std::ifstream in(QN_TESTS_DIR "/../README.md");
  ASSERT_TRUE(in.good());
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function named text instead of reading the stream into a string.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string mark = " types in all)";
  size_t end = text.find(mark);
  ASSERT_NE(end, std::string::npos);
  // Searching backwards from the phrase finds the nearest opening parenthesis. In "(115 types in
  // all)" begin is 0 and end is 4, so the substring starts at 1 and is 3 long: "115". The number
  // has to follow the parenthesis directly, since std::stoul throws when the text does not start
  // with digits.
  size_t begin = text.rfind('(', end);
  ASSERT_NE(begin, std::string::npos);
  EXPECT_EQ(std::stoul(text.substr(begin + 1, end - begin - 1)), type_table_state()->type_count);
}

// The numbers are written out on purpose. kCases takes its sizes and offsets from the compiler, so
// it follows any edit to a record, while these literals stay put and fail when the layout moves.
// GpuTierTableBlob shows the pattern: a 56-byte header, entries at 56, 72 bytes in all.
TEST_F(EngineTypes, CookedLayoutsKeepTheirFixedOffsets) {
  // Layouts fixed by the cooked files: a change to these records breaks every cooked blob.
  const struct {
    const char* type;
    const char* field;
    u32 offset;
    u32 type_size;
  } cases[] = {
      {"ShaderVariantBlobAsset", "vertex_attrs", 188, 280}, {"ShaderVariantBlobAsset", "push_constants_stage", 208, 280},
      {"ShaderVariantBlobAsset", "srv_names", 260, 280},    {"GpuTierEntryBlob", "fps_1080p", 16, 24},
      {"GpuTierTableBlob", "entries", 56, 72},              {"EntityChunkBlobAsset", "header", 0, 56},
      {"GpuUniformBlockDesc", "name_hash", 16, 20},         {"GpuTextureBindingDesc", "name_hash", 28, 32},
      {"GpuVertexAttr", "shader_location", 8, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "." + c.field);
    const TypeDesc* t = type_table_get(c.type);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size, c.type_size);
    const FieldDesc* f = field_named(t, c.field);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->offset, c.offset);
  }
  // Arrays inside cooked blobs name their element types, which are registered too.
  const FieldDesc* attrs = field_named(type_table_get("ShaderVariantBlobAsset"), "vertex_attrs");
  // Compared by address: the field must refer to the registered descriptor itself, not to an equal
  // copy of it.
  EXPECT_EQ(attrs->sub, type_table_get("GpuVertexAttr"));
  EXPECT_TRUE(attrs->blob_array);
  EXPECT_EQ(field_named(type_table_get("GpuTierTableBlob"), "entries")->sub, type_table_get("GpuTierEntryBlob"));
}

// A pointer is 8 bytes on one target and 4 on another, so a record holding one has no single
// layout that could be stored in a file. Such a type must report portable 0 and a note naming the
// first pointer. One inside an embedded record is named by its path, as in "pipeline.name" for
// MaterialDesc.
TEST_F(EngineTypes, RecordsWithMachinePointersAreNotBlobSafeAndNameTheirFirstPointer) {
  const struct {
    const char* type;
    const char* note;
  } runtime[] = {
      {"String", "value: pointer (8 bytes on 64-bit, 4 on wasm32)"},
      {"GpuPipelineDesc", "name: pointer (8 bytes on 64-bit, 4 on wasm32)"},
      {"RendererMaterial", "uniform_program: pointer (8 bytes on 64-bit, 4 on wasm32)"},
      {"Collider", "hull: pointer (8 bytes on 64-bit, 4 on wasm32)"},
      {"MaterialDesc", "pipeline.name: pointer (8 bytes on 64-bit, 4 on wasm32)"},
      {"SubMeshDesc", "indices: pointer (8 bytes on 64-bit, 4 on wasm32)"},
  };
  for (const auto& r : runtime) {
    SCOPED_TRACE(r.type);
    const TypeDesc* t = type_table_get(r.type);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->portable, 0u);
    ASSERT_NE(t->note, nullptr);
    EXPECT_STREQ(t->note, r.note);
  }
  // The opposite case: portable must be 1 for records stored in blobs and also for plain parameter
  // records such as Camera, which hold no pointers.
  for (const char* blob_safe : {"ShaderVariantBlobAsset", "MaterialBlobAsset", "MaterialShaderBlobAsset", "Camera",
                                "PostProcessingParams", "GpuVertexLayout", "LensFlareParams", "UIIconStrokesBlob"})
    EXPECT_EQ(type_table_get(blob_safe)->portable, 1u) << blob_safe;
}

// A counted array is a single field that holds a u32 count followed by the items. The descriptor's
// count is the fixed capacity, not the number in use, and items_offset skips the leading u32.
TEST_F(EngineTypes, CountedArraysStartAfterTheirCount) {
  const FieldDesc* blocks = field_named(type_table_get("GpuPipelineDesc"), "uniform_blocks");
  ASSERT_NE(blocks, nullptr);
  EXPECT_EQ(blocks->count, 32u);
  // With 4 bytes of count and 20-byte GpuUniformBlockDesc items, the block at index 2 begins 4 + 2
  // * 20 = 44 bytes into the field. An items_offset of 0 would read the count as part of the first
  // block.
  EXPECT_EQ(blocks->items_offset, 4u);
  EXPECT_EQ(blocks->sub, type_table_get("GpuUniformBlockDesc"));
  const FieldDesc* samplers = field_named(type_table_get("GpuPipelineDesc"), "sampler_bindings");
  EXPECT_EQ(samplers->count, 16u);
  const FieldDesc* attrs = field_named(type_table_get("GpuVertexLayout"), "attrs");
  EXPECT_EQ(attrs->count, 8u);
  EXPECT_EQ(attrs->items_offset, 4u);
  EXPECT_EQ(field_named(type_table_get("Frustum"), "planes")->count, 24u);
}

// Covers the value kinds that need more than a number: enums print their constant's name, and b32
// fields print true or false.
TEST_F(EngineTypes, ValuesPrintThroughTheirDescriptors) {
  GpuBlendState blend = {1, GPU_BLEND_SRC_ALPHA, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD,
                         GPU_BLEND_ONE, GPU_BLEND_ZERO, GPU_BLEND_OP_REVERSE_SUBTRACT};
  EXPECT_EQ(print(type_table_get("GpuBlendState"), &blend),
            "{ enabled: true, src_factor: GPU_BLEND_SRC_ALPHA, dst_factor: GPU_BLEND_ONE_MINUS_SRC_ALPHA, op: "
            "GPU_BLEND_OP_ADD, src_factor_alpha: GPU_BLEND_ONE, dst_factor_alpha: GPU_BLEND_ZERO, op_alpha: "
            "GPU_BLEND_OP_REVERSE_SUBTRACT }");
  // 0.25 is used twice to show two float formats. As a vector component it is shortened to one
  // decimal and prints as 0.3, but as the scalar shadow_normal_bias it prints as 0.25. Whole
  // numbers print without a decimal point in both.
  RendererDirectionalLight sun = {{0, -1, 0}, {1, 0.5f, 0.25f}, 3, 1, 0.75f, 0.5f, 0.25f, 2};
  EXPECT_EQ(print(type_table_get("RendererDirectionalLight"), &sun),
            "{ direction: (0, -1, 0), color: (1, 0.5, 0.3), intensity: 3, cast_shadows: true, shadow_strength: 0.75, "
            "shadow_bias: 0.5, shadow_normal_bias: 0.25, source_angle_deg: 2 }");
  // Zeroed first so that only the tag differs from zero; the tag alone decides which variant is
  // current.
  Collider box = {};
  box.type = ColliderType_Box;
  std::string text = print(type_table_get("Collider"), &box);
  // rfind with position 0 can match only at the start, so this is a prefix test. The text after
  // the tag is left unchecked.
  EXPECT_EQ(text.rfind("{ type: ColliderType_Box, ", 0), 0u) << text;
  // The union takes one slot in the field list, right after type, which is why its overlapping
  // variants do not break the no-overlap rule of the shape test.
  const FieldDesc* shape = &type_table_get("Collider")->fields[1];
  ASSERT_EQ(shape->kind, (u32)FIELD_UNION);
  // Tag 0 refers to the first field, type. Its value indexes the variants, so their order has to
  // follow the ColliderType constants.
  EXPECT_EQ(shape->union_tag, 0);
  // All members of a union start at the same address, so the offset of box stands for the whole
  // union.
  EXPECT_EQ(shape->offset, (u32)offsetof(Collider, box));
  // Asserted rather than expected, because the lines below index variants.
  ASSERT_EQ(shape->union_desc->count, 8u);
  EXPECT_STREQ(shape->union_desc->variants[ColliderType_Box].name, "box");
  EXPECT_EQ(shape->union_desc->variants[ColliderType_Box].sub, type_table_get("BoxCollider"));
}

// Each library's table is sorted; together they hold every case once, in the table of the library
// that defines the record, and the registered descriptor is that table's.
TEST_F(EngineTypes, EachTypeIsRegisteredOnceByItsOwner) {
  u32 total = 0;
  for (const OwnerTable& o : kOwners) {
    u32 count = 0;
    const TypeDesc* const* table = o.table(&count);
    total += count;
    // Strictly less, so a name repeated within one table fails as well as a wrong order. The order
    // is by bytes, not by number: String128Bytes comes before String32Bytes because '1' is below
    // '3'.
    for (u32 i = 1; i < count; i++)
      EXPECT_LT(strcmp(table[i - 1]->name, table[i]->name), 0) << o.library << ": " << table[i]->name;
  }
  // Together with the check that each case is listed exactly once, an equal total leaves no room
  // for a table entry that has no case.
  EXPECT_EQ(total, (u32)QN_ARRAY_COUNT(kCases));
  for (const TypeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The search goes through every table without stopping at a match, so a type listed by two
    // libraries gives 2 here instead of passing on the first hit.
    u32 listed = 0;
    for (u32 owner = 0; owner < kOwnerCount; owner++) {
      u32 count = 0;
      const TypeDesc* const* table = kOwners[owner].table(&count);
      for (u32 i = 0; i < count; i++) {
        if (strcmp(table[i]->name, c.name) != 0) continue;
        listed++;
        EXPECT_EQ(owner, c.owner) << "registered by " << kOwners[owner].library;
        // The registry must hand out this table's own descriptor, since other checks compare
        // descriptors by address.
        EXPECT_EQ(table[i], type_table_get(c.name));
      }
    }
    EXPECT_EQ(listed, 1u);
  }
}

// Start-up itself registers both tables before the app's (none here) and finalises: every case is
// found by name. Exit code: 0, 2 when the count differs, or 10 + the index of the first type missing.
int look_up_types() {
  int code = type_table_state()->type_count == QN_ARRAY_COUNT(kCases) ? 0 : 2;
  // Stops at the first failure, so the code names one type: 13 means index 3, BlendshapeTarget.
  // The highest code now is 10 + 114 = 124. Exit codes carry 8 bits, so index 246 would give 256
  // and be read as 0, a success.
  for (u32 i = 0; i < QN_ARRAY_COUNT(kCases) && code == 0; i++)
    if (!type_table_get(kCases[i].name)) code = 10 + (int)i;
  return code;
}

// A plain TEST, without the EngineTypes fixture, so that nothing but start-up itself registers the
// types being counted.
TEST(EngineTypesDeathTest, StartUpRegistersEveryType) {
  // The threadsafe style runs the test binary afresh for the child instead of only forking. The
  // child therefore starts with an empty type table, not with one the fixture may already have
  // filled in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(engine_child(look_up_types), testing::ExitedWithCode(0), "");
}

}  // namespace
