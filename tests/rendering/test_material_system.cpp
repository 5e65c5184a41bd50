// Materials on a renderer: properties and their words in the material buffer, copy-on-write,
// merging of identical materials, clones, global textures and uniform programs run by writes.
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

#include "engine/rendering/material_internal.h"
#include "renderer_test_util.h"
#include "support/qn_test_support.h"

namespace {

using namespace rtest;

// Each test gets a fresh renderer and a fresh desc. Tests edit desc in place before calling
// renderer_create_material, so an edit affects only the materials created after it.
struct Materials : GpuTest {
  RendererState* r = nullptr;
  MaterialDesc desc = {};
  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_TRUE(init(8, 8)) << error_text;
    RendererInitDesc d = {};
    d.max_submesh_instances = 64;
    r = renderer_init(&d);
    ASSERT_NE(r, nullptr);
    // tint: colour4 at 0, strength: float at 4, glow: vec3 at 5 (derived), count: uint at 8,
    // albedo: 2D texture at 9, volume: 3D texture at 10.
    desc.pipeline.name = "test: surface";
    // Sizes and offsets count 32-bit words. The last property, volume, sits at word 10, so word 11
    // belongs to no property.
    desc.material_data_size = 12;
    add("tint", MAT_PROP_COLOR4, 0);
    add("strength", MAT_PROP_FLOAT, 4);
    add("glow", MAT_PROP_VEC3, 5);
    add("count", MAT_PROP_UINT, 8);
    add("albedo", MAT_PROP_TEXTURE, 9)->default_texture = TEXTURE_DEFAULT_BLACK;
    // default_texture stays at its zero value here, which is why the texture test expects
    // renderer_default_texture(r, 3, 0) in word 10.
    add("volume", MAT_PROP_TEXTURE, 10)->texture_kind = 3;
  }
  void TearDown() override {
    // r is still null when an ASSERT in SetUp stopped it early, since gtest runs TearDown even
    // then. The renderer goes before the base class tears down what it was built on.
    if (r) renderer_shutdown(r);
    GpuTest::TearDown();
  }
  // A property's index is its place in the order of these calls: tint 0, strength 1, glow 2, count
  // 3, albedo 4, volume 5. The tests' items[...] lookups and the masks and indices in kGlowProgram
  // rely on that order, so new properties belong at the end. The returned pointer lets the caller
  // set the less common fields.
  MaterialPropertyDesc* add(const char* name, u32 type, u16 offset) {
    MaterialPropertyDesc* p = &desc.properties.items[desc.properties.count++];
    *p = MaterialPropertyDesc{};
    p->name = name;
    p->type = type;
    p->offset = offset;
    return p;
  }
  // Looked up again on every call, because a write, a merge or a release can change which record a
  // handle leads to. A pointer kept across one of those may describe another material's state. A
  // released handle gives null.
  RendererMaterial* rec(u64 h) { return material_record_of(r, h); }
  const u32* words(u64 h) { return material_slice(r, rec(h)); }
  // One call stands for one frame of merging work. A material written since the previous call is
  // still hot and is passed over, so tests call this twice to see a merge.
  void settle() { renderer_settle_materials(r); }
};

TEST_F(Materials, Color4IsMadeLinearAndTheInputIsStored) {
  u64 m = renderer_create_material(r, &desc);
  material_set_color4(r, m, "tint", ColorF32{1.0f, 0.5f, 0.0f, 0.25f});
  EXPECT_FLOAT_EQ(wf(words(m)[0]), 1.0f);
  // Green goes through the sRGB curve: ((0.5 + 0.055) / 1.055)^2.4 is about 0.21404. Red 1 and
  // blue 0 map to themselves, and alpha is copied without conversion.
  EXPECT_NEAR(wf(words(m)[1]), 0.21404f, 1e-5f);
  EXPECT_EQ(wf(words(m)[2]), 0.0f);
  EXPECT_FLOAT_EQ(wf(words(m)[3]), 0.25f);
  // The property keeps the colour as the caller gave it, so green reads back as 0.5 here while the
  // buffer word holds 0.21404.
  ColorF32 stored;
  memcpy(&stored, rec(m)->mat.properties.items[0].value, sizeof stored);
  EXPECT_EQ(stored.g, 0.5f);
  // 0.04 lies below the curve's threshold of 0.04045, so it takes the straight segment, a plain
  // division by 12.92, and not the power.
  EXPECT_NEAR(material_srgb_to_linear(0.04f), 0.04f / 12.92f, 1e-7f);

  // Settled into the content map; the same value again changes nothing, another takes it out.
  settle();
  settle();
  ASSERT_TRUE(rec(m)->in_map);
  material_set_color4(r, m, "tint", ColorF32{1.0f, 0.5f, 0.0f, 0.25f});
  EXPECT_TRUE(rec(m)->in_map);
  // ~0u means the handle is not queued for settling. An equal write has to leave it so, or setting
  // the same value every frame would keep the material from staying merged.
  EXPECT_EQ(handle_array_get(renderer_material_handles(r), m)->dirty_index, ~0u);
  // Only alpha differs, 0.25 to 0.5, and that one changed word is enough to leave the map and
  // queue the handle.
  material_set_color4(r, m, "tint", ColorF32{1.0f, 0.5f, 0.0f, 0.5f});
  EXPECT_FALSE(rec(m)->in_map);
  EXPECT_NE(handle_array_get(renderer_material_handles(r), m)->dirty_index, ~0u);
}

TEST_F(Materials, AWiderSetterWritesOnlyItsPropertysWords) {
  u64 m = renderer_create_material(r, &desc);
  material_set_float(r, m, "strength", 2.0f);
  // Four words from offset 4 would cover words 4 to 7, and 5 to 7 are glow. Only 7.0 may land.
  const f32 wide[4] = {7.0f, 8.0f, 9.0f, 10.0f};
  std::string log = logged([&] { material_set_vec4(r, m, "strength", wide); });
  EXPECT_EQ(wf(words(m)[4]), 7.0f);
  EXPECT_EQ(words(m)[5], 0u);  // glow untouched
  EXPECT_EQ(words(m)[6], 0u);
  EXPECT_EQ(count_in(log, "material 'test: surface': property 'strength' holds 1 words"), 1u) << log;

  // The last property of a slice cut short: nothing is written past the slice.
  desc.material_data_size = 10;  // volume at 10 lies outside
  u64 cut = renderer_create_material(r, &desc);
  // The slice now has words 0 to 9, so first + 10 is the word just past it and may belong to
  // another range. It is therefore compared with its earlier content and not with zero.
  u32 after = ((u32*)gpu_staged_buffer_ptr(renderer_material_buffer(r)))[rec(cut)->buffer_view.first + 10];
  log = logged([&] { material_set_uint(r, cut, "volume", 5u); });
  EXPECT_EQ(((u32*)gpu_staged_buffer_ptr(renderer_material_buffer(r)))[rec(cut)->buffer_view.first + 10], after);
  EXPECT_EQ(count_in(log, "property 'volume' holds 1 words (0 inside the slice)"), 1u) << log;
}

TEST_F(Materials, TexturesDefaultsAndShapes) {
  u64 m = renderer_create_material(r, &desc);
  GpuTexture black = renderer_default_texture(r, 0, TEXTURE_DEFAULT_BLACK);
  EXPECT_EQ(words(m)[9], gpu_get_texture_srv_index(black));  // sampler 0 in the top bits
  EXPECT_EQ(words(m)[10], gpu_get_texture_3d_srv_index(renderer_default_texture(r, 3, 0)));

  // A 3D texture on a 2D property: one ERROR, the default bound and stored.
  std::string log = logged([&] { material_set_texture(r, m, "albedo", renderer_default_texture(r, 3, 2)); });
  EXPECT_EQ(count_in(log, "material: a 2 texture set on a 0 property"), 1u) << log;
  EXPECT_EQ(words(m)[9], gpu_get_texture_srv_index(black));
  // Item 4 is albedo. The stored reference has to name the black default too, so that it agrees
  // with the word in the buffer.
  MaterialTextureRef stored;
  memcpy(&stored, rec(m)->mat.properties.items[4].value, sizeof stored);
  EXPECT_EQ(stored.texture.idx, black.idx);

  // Texture 0 writes index 0 and stores no texture; the binding id follows.
  u64 before = rec(m)->binding_id;
  material_set_texture(r, m, "albedo", GpuTexture{});
  EXPECT_EQ(words(m)[9], 0u);
  EXPECT_NE(rec(m)->binding_id, before);
}

TEST_F(Materials, SetterMisuse) {
  u64 m = renderer_create_material(r, &desc);
  // EXPECT_DEATH runs its statement in a child process, so the failed call leaves this process's
  // renderer and m as they were for the checks below.
  EXPECT_DEATH(material_set_float(r, m, "count", 1.0f),
               "assert triggered: material_set_float called on uint property 'count'. use material_set_uint");
  EXPECT_DEATH(material_set_uint(r, m, "strength", 1u),
               "assert triggered: material_set_uint called on non-uint property 'strength'");
  // An unknown handle asserts in this setter, whereas material_set_float further down ignores
  // handle 0.
  EXPECT_DEATH(material_set_buffer(r, 0x7700000003ull, "Particles", GpuBuffer{1, 1}),
               "assert triggered: material_set_buffer: invalid material handle");
  std::string log = logged([&] { material_set_buffer(r, m, "Particles", GpuBuffer{1, 1}); });
  EXPECT_EQ(count_in(log, "material_set_buffer: no pipeline of material 'test: surface' (main, shadow, motion, LOD "
                          "fade, quality or extra passes) reads an external SSBO block named 'Particles'"),
            1u)
      << log;
  // The refused buffer is not recorded on the material either.
  EXPECT_EQ(rec(m)->ext_buf_count, 0u);
  desc.pipeline.name = nullptr;
  EXPECT_DEATH(renderer_create_material(r, &desc), "assert triggered: material name cannot be null");
  // Unknown names and handles do nothing.
  material_set_float(r, m, "missing", 1.0f);
  material_set_float(r, 0, "strength", 1.0f);
  EXPECT_EQ(words(m)[4], 0u);
}

TEST_F(Materials, AlphaToCoverageWithoutCutoutIsDropped) {
  desc.alpha_to_coverage = 1;
  std::string log = logged([&] { renderer_create_material(r, &desc); });
  EXPECT_EQ(count_in(log, "renderer_create_material: 'test: surface' asks for alpha_to_coverage without a cutout "
                          "(alpha_cutoff); ignored"),
            1u)
      << log;
  // With no words to store, creation still succeeds and the record's view keeps token 0.
  desc.material_data_size = 0;
  desc.properties.count = 0;
  u64 empty = renderer_create_material(r, &desc);
  EXPECT_EQ(rec(empty)->buffer_view.token, 0u);  // no buffer range
}

// glow = tint.rgb × strength; inputs {tint, strength}, output {glow}.
const u32 kGlowProgram[] = {0x32475053, 2, 3, 0x3, 0x4, 0x00000301, 0, 0x00010101, 1,
                            0x00000305, 48, 0x00240000, 0x00000001, 0x00000303, 2, 0x00240000};

TEST_F(Materials, WritesToInputsRerunTheUniformProgram) {
  desc.uniform_program = kGlowProgram;
  desc.uniform_program_len = 16;
  u64 m = renderer_create_material(r, &desc);
  material_set_color4(r, m, "tint", ColorF32{1.0f, 1.0f, 1.0f, 1.0f});
  material_set_float(r, m, "strength", 3.0f);
  // Each input write recomputes glow from the linear tint: (1, 1, 1) × 3 gives 3 in each
  // component.
  EXPECT_EQ(wf(words(m)[5]), 3.0f);
  f32 mirrored[3];
  memcpy(mirrored, rec(m)->mat.properties.items[2].value, sizeof mirrored);
  EXPECT_EQ(mirrored[2], 3.0f);  // the derived value is mirrored into the property

  // Writing the output runs nothing: the words stay until the next input write.
  const f32 set[3] = {9, 9, 9};
  material_set_vec3(r, m, "glow", set);
  EXPECT_EQ(wf(words(m)[5]), 9.0f);
  // Strength is an input, so this write runs the program again and 1 × 2 replaces the 9 set by
  // hand.
  material_set_float(r, m, "strength", 2.0f);
  EXPECT_EQ(wf(words(m)[5]), 2.0f);
}

TEST_F(Materials, AMalformedProgramLogsAndMarksNothingDirty) {
  // The header and the first load are well formed, so the run fails at an instruction and not at
  // the header checks.
  const u32 bad[] = {0x32475053, 2, 3, 0x3, 0x4, 0x00000301, 0, 0x00000009};  // opcode 9
  desc.uniform_program = bad;
  desc.uniform_program_len = 8;
  u64 m = renderer_create_material(r, &desc);
  // Creation itself dirtied the buffer. Flushing first means that a dirty range found at the end
  // could only come from the failed run.
  gpu_staged_buffer_flush(renderer_material_buffer(r));
  RendererMaterial* rm = rec(m);
  std::string log = logged([&] { renderer_run_uniform_program(r, rm); });
  EXPECT_EQ(count_in(log, "renderer: malformed shader graph uniform program (8 words, 6 properties); derived fields "
                          "are stale"),
            1u)
      << log;
  EXPECT_EQ(renderer_material_buffer(r)->dirty_count, 0u);
}

// ---- merging ----

TEST_F(Materials, IdenticalMaterialsMergeAndAWriteSplitsThem) {
  u64 a = renderer_create_material(r, &desc);
  u64 b = renderer_create_material(r, &desc);
  EXPECT_NE(rec(a), rec(b));
  settle();  // both written in the creation frame: still hot
  EXPECT_NE(rec(a), rec(b));
  settle();
  ASSERT_EQ(rec(a), rec(b));
  // Merging joins the records, not the handles: both stay distinct and valid, and share_count
  // counts the handles on the record.
  EXPECT_NE(a, b);
  EXPECT_EQ(rec(a)->share_count, 2u);
  // Taken while the two share one record, so the split must show as one more and the later merge
  // must return to this number.
  u32 records = renderer_material_records(r)->count;

  // The record is shared, so b gets its own copy before the write and a's strength stays 0.
  material_set_float(r, b, "strength", 4.0f);
  ASSERT_NE(rec(a), rec(b));
  EXPECT_EQ(renderer_material_records(r)->count, records + 1);
  EXPECT_EQ(rec(a)->share_count, 1u);
  EXPECT_EQ(words(a)[4], 0u);
  EXPECT_EQ(wf(words(b)[4]), 4.0f);

  // Back to the same words: merged again after a quiet frame.
  material_set_float(r, b, "strength", 0.0f);
  settle();
  settle();
  EXPECT_EQ(rec(a), rec(b));
  EXPECT_EQ(renderer_material_records(r)->count, records);
}

TEST_F(Materials, AMaterialWrittenEveryFrameNeverMerges) {
  u64 a = renderer_create_material(r, &desc);
  u64 b = renderer_create_material(r, &desc);
  for (u32 f = 0; f < 6; f++) {
    // Strength alternates 0, 1, 0, 1. In frames 2 and 4 it has just gone back to 0, so b's words
    // equal a's and only the recent write keeps the two apart.
    material_set_float(r, b, "strength", (f32)(f & 1));
    settle();
    EXPECT_NE(rec(a), rec(b)) << f;
  }
}

TEST_F(Materials, MotionPipelineKeepsRecordsApart) {
  u64 a = renderer_create_material(r, &desc);
  u64 b = renderer_create_material(r, &desc);
  EXPECT_TRUE(material_records_equal(r, rec(a), rec(b)));
  // The buffer words stay identical, so this shows that equality also covers record state outside
  // the slice. It is set before the first settle, while neither record has been merged.
  rec(b)->motion_pipeline_index = 3;
  EXPECT_FALSE(material_records_equal(r, rec(a), rec(b)));
  settle();
  settle();
  EXPECT_NE(rec(a), rec(b));
}

TEST_F(Materials, ClonesShareUntilWrittenAndOutliveTheirSource) {
  // Counted before anything is created, so the last two checks show that releasing both handles
  // gives back every record and handle, including the one made by the split.
  u32 records = renderer_material_records(r)->count, handles = renderer_material_handles(r)->count;
  u64 a = renderer_create_material(r, &desc);
  // The source asset and the clone flag sit on the handle's entry, not on the record, so two
  // handles can share a record and still differ in them.
  handle_array_get(renderer_material_handles(r), a)->source_asset = 0x700000001ull;
  u64 c = renderer_clone_material(r, a);
  EXPECT_EQ(renderer_clone_material(r, 0), 0u);
  ASSERT_NE(c, 0u);
  // A clone shares at once, without waiting for a settle.
  EXPECT_EQ(rec(a), rec(c));
  EXPECT_TRUE(handle_array_get(renderer_material_handles(r), c)->is_clone);
  EXPECT_EQ(handle_array_get(renderer_material_handles(r), c)->source_asset, 0x700000001ull);
  material_set_color4(r, c, "tint", ColorF32{0.0f, 0.0f, 1.0f, 1.0f});
  EXPECT_NE(rec(a), rec(c));
  EXPECT_EQ(words(a)[2], 0u);
  // After the split c has a record of its own, so releasing a must not disturb c's words.
  renderer_release_material(r, a);
  EXPECT_EQ(rec(a), nullptr);
  ASSERT_NE(rec(c), nullptr);
  EXPECT_EQ(wf(words(c)[2]), 1.0f);
  renderer_release_material(r, a);  // an old handle does nothing
  renderer_release_material(r, c);
  EXPECT_EQ(renderer_material_records(r)->count, records);
  EXPECT_EQ(renderer_material_handles(r)->count, handles);
}

TEST_F(Materials, AGlobalTextureRekeysWithoutSplitting) {
  u64 a = renderer_create_material(r, &desc);
  u64 b = renderer_create_material(r, &desc);
  settle();
  settle();
  ASSERT_EQ(rec(a), rec(b));
  u32 key = rec(a)->content_hash;
  GpuTexture white = renderer_default_texture(r, 0, TEXTURE_DEFAULT_WHITE);
  // The property is matched by the hash of its name. The shared record is changed in place, as
  // both handles see the same new texture, but its content hash changes with word 9 and it has to
  // be filed again under the new key.
  renderer_bind_global_texture(r, fnv1a32("albedo"), 0, white);
  ASSERT_EQ(rec(a), rec(b));
  EXPECT_TRUE(rec(a)->in_map);
  EXPECT_NE(rec(a)->content_hash, key);
  EXPECT_EQ(words(a)[9], gpu_get_texture_srv_index(white));
  // A third identical material settles onto the re-keyed record.
  u64 c = renderer_create_material(r, &desc);
  // Bound again now that c exists, so that its albedo word matches the shared record's before it
  // settles.
  renderer_bind_global_texture(r, fnv1a32("albedo"), 0, white);
  settle();
  settle();
  EXPECT_EQ(rec(c), rec(a));
  EXPECT_EQ(rec(a)->share_count, 3u);
}

TEST_F(Materials, ContentMapRemovalKeepsEveryRunReachable) {
  // Five entries whose homes collide around the end of the table, removed one by one: every
  // entry left is still found from its home without crossing an empty place.
  MaterialSystem* s = material_system(r);
  u32 cap = s->map_capacity, last = cap - 1;
  // The walk wraps round with a mask, so capacity must be a power of two. Stepping by one from
  // these homes, the five entries fill the places last, 0, 1, 2 and 3 as a single run across the
  // table's end.
  const u32 hashes[5] = {last, last, 0, last, 1};
  RendererMaterial fake[5] = {};
  for (u32 i = 0; i < 5; i++) material_map_insert(r, 900 + i, &fake[i], hashes[i]);
  auto reachable = [&](u32 i) {
    // Follows the same path as a lookup and gives up at the first empty place (~0u). If removing
    // the entry at last simply left a hole there, the other entries whose home is last would be
    // lost, although still in the table.
    for (u32 at = hashes[i] & last; s->map[at].index != ~0u; at = (at + 1) & last)
      if (s->map[at].index == 900 + i) return true;
    return false;
  };
  // Mixes removals from different places of the run, so gaps have to be closed both before and
  // after the wrap.
  const u32 order[5] = {0, 2, 4, 1, 3};
  for (u32 k = 0; k < 5; k++) {
    material_map_remove(r, 900 + order[k], &fake[order[k]]);
    EXPECT_FALSE(fake[order[k]].in_map);
    for (u32 i = k + 1; i < 5; i++) EXPECT_TRUE(reachable(order[i])) << "after removing " << order[k];
  }
  EXPECT_EQ(s->map_count, 0u);
}

}  // namespace
