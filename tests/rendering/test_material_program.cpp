// Shader keyword sets and shader-graph uniform programs: pure functions, no device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/rendering/material.h"
#include "engine/rendering/material_blobs.h"
#include "lib/memory.h"

namespace {

// FNV-1a 64 written out here, independent of the library's.
u64 reference_fnv(const std::string& s) {
  u64 h = 14695981039346656037ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

TEST(MaterialKeywords, HashIsFnvOfTheByteSortedListJoinedByBars) {
  const char* list[8] = {};
  u32 n = 0;
  n = shader_keywords_add(list, n, "QN_RENDERER_TAAU");
  n = shader_keywords_add(list, n, "QN_MULTIVIEW");
  n = shader_keywords_add(list, n, "ALPHA_TEST");
  n = shader_keywords_add(list, n, "QN_MULTIVIEW");  // listed once
  ASSERT_EQ(n, 3u);
  EXPECT_STREQ(list[0], "ALPHA_TEST");
  EXPECT_STREQ(list[1], "QN_MULTIVIEW");
  EXPECT_STREQ(list[2], "QN_RENDERER_TAAU");
  EXPECT_EQ(shader_keywords_hash(list, n), reference_fnv("ALPHA_TEST|QN_MULTIVIEW|QN_RENDERER_TAAU"));
  EXPECT_EQ(shader_keywords_hash(list, 1), reference_fnv("ALPHA_TEST"));
  EXPECT_EQ(shader_keywords_hash(list, 0), 0u);
}

TEST(MaterialKeywords, RendererSetsAddOnlyWhatTheyName) {
  const char* list[8] = {};
  u32 n = shader_keywords_add_mode(list, 0, 0, 1, 0);  // TAAU implies the G-buffer keyword
  ASSERT_EQ(n, 2u);
  EXPECT_STREQ(list[0], QN_KW_GBUFFER);
  EXPECT_STREQ(list[1], QN_KW_TAAU);
  EXPECT_EQ(shader_keywords_add_alpha_coverage(list, n, 1, 1), n);  // skipped
  EXPECT_EQ(shader_keywords_add_alpha_coverage(list, n, 0, 0), n);  // method off
  n = shader_keywords_add_alpha_coverage(list, n, 0, 2);
  EXPECT_TRUE(shader_keywords_contains(list, n, QN_KW_ALPHA_COVERAGE_MASK));
  const char* motion[4] = {};
  u32 m = shader_keywords_motion(motion, 0, 1);
  ASSERT_EQ(m, 3u);
  EXPECT_STREQ(motion[0], QN_KW_MULTIVIEW);
  EXPECT_STREQ(motion[1], QN_KW_GBUFFER);
  EXPECT_STREQ(motion[2], QN_KW_MOTION);
}

// Keyword records with their strings after them, as a cooker lays them out.
struct KeywordBlock {
  std::vector<u8> bytes;
  u32 count = 0;
  explicit KeywordBlock(std::vector<std::pair<std::string, std::string>> items) {
    count = (u32)items.size();
    bytes.resize(items.size() * sizeof(MaterialKeywordBlob));
    for (u32 i = 0; i < count; i++) {
      put(i * sizeof(MaterialKeywordBlob), items[i].first);
      put(i * sizeof(MaterialKeywordBlob) + 8, items[i].second);
    }
  }
  void put(size_t at, const std::string& s) {
    size_t text = bytes.size();
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
    i32 offset = (i32)(text - at);
    u32 len = (u32)s.size();
    memcpy(&bytes[at], &offset, 4);
    memcpy(&bytes[at + 4], &len, 4);
  }
  const MaterialKeywordBlob* records() const { return (const MaterialKeywordBlob*)bytes.data(); }
};

TEST(MaterialKeywords, BlobKeywordsJoinNameAndValue) {
  KeywordBlock block({{"QUALITY", "HIGH"}, {"FOG", ""}, {"", "IGNORED"}});
  Arena* arena = ARENA_CREATE(QN_KB(64), QN_KB(64));
  Allocator a;
  arena_allocator(&a, arena);
  const char* list[4] = {};
  u32 n = shader_keywords_from_blob(block.records(), block.count, list, &a);
  ASSERT_EQ(n, 2u);
  EXPECT_STREQ(list[0], "FOG");
  EXPECT_STREQ(list[1], "QUALITY_HIGH");
  arena_destroy(arena);
}

// ---- uniform programs ----

u32 fw(f32 f) {
  u32 w;
  memcpy(&w, &f, 4);
  return w;
}
f32 wf(u32 w) {
  f32 f;
  memcpy(&f, &w, 4);
  return f;
}

TEST(UniformProgram, WorkedExampleMultipliesColourByIntensity) {
  const u32 program[] = {0x32475053, 2, 3, 0x3, 0x4, 0x00000301, 0, 0x00010101, 1,
                         0x00000305, 48, 0x00240000, 0x00000001, 0x00000303, 2, 0x00240000};
  u32 slice[12] = {fw(0.5f), fw(1.0f), fw(2.0f), 0, fw(3.0f)};
  const u16 offsets[3] = {0, 4, 8};
  ASSERT_TRUE(spg_run(program, 16, slice, 12, offsets, 3));
  EXPECT_FLOAT_EQ(wf(slice[8]), 1.5f);
  EXPECT_FLOAT_EQ(wf(slice[9]), 3.0f);
  EXPECT_FLOAT_EQ(wf(slice[10]), 6.0f);
  EXPECT_EQ(slice[11], 0u);
}

// One instruction after a header of two registers and one property (an output at offset 0):
// register 0 = constants, the function, then store component 0 of register 1.
struct OneFunction {
  std::vector<u32> words;
  OneFunction(u32 op, u32 code, f32 a, f32 b, f32 c) {
    words = {0x32475053, 2, 1, 0, 1};
    words.insert(words.end(), {0x00000302, fw(a), fw(b), fw(c)});  // register 0 = (a, b, c)
    u32 head = op | 1u << 8 | 1u << 16;
    if (op == 4) words.insert(words.end(), {head, code, 0x00000000});
    if (op == 5) words.insert(words.end(), {head, code, 0x00000000, 0x00010000});
    if (op == 6) words.insert(words.end(), {head, code, 0x00000000, 0x00010000, 0x00020000});
    words.insert(words.end(), {0x00000103, 0, 0x00000001});
  }
};

TEST(UniformProgram, FunctionCases) {
  struct Case {
    u32 op, code;
    f32 a, b, c, want;
  };
  const Case cases[] = {
      {5, 65, 0.5f, 0.5f, 0, 1.0f},  // b >= a
      {5, 65, 0.5f, 0.4f, 0, 0.0f},
      {6, 69, 1.0f, 1.0f, 2.0f, 1.0f},  // a = b: a ratio of infinity clamps to 1
      {6, 69, 1.0f, 1.0f, 0.0f, 0.0f},  // ... of minus infinity to 0
      {6, 69, 1.0f, 1.0f, 1.0f, 0.0f},  // ... and one that is not a number to 0
      {4, 48, 3.0f, 4.0f, 0, 0.0f},     // a two-operand code under one operand yields 0
      {5, 51, -1.0f, 3.0f, 0, 2.0f},    // floored modulo
      {5, 61, -1.0f, 3.0f, 0, -1.0f},   // truncated modulo
      {6, 67, 2.0f, 4.0f, 0.25f, 2.5f},
      {4, 27, -2.5f, 0, 0, -3.0f},  // halves away from zero
  };
  for (const Case& c : cases) {
    OneFunction f(c.op, c.code, c.a, c.b, c.c);
    u32 slice[1] = {fw(-7.0f)};
    const u16 offsets[1] = {0};
    ASSERT_TRUE(spg_run(f.words.data(), (u32)f.words.size(), slice, 1, offsets, 1)) << c.code;
    EXPECT_FLOAT_EQ(wf(slice[0]), c.want) << "op " << c.op << " code " << c.code;
  }
}

TEST(UniformProgram, MalformedPrograms) {
  const u16 offsets[2] = {0, 4};
  u32 slice[8] = {};
  // A move of three components at component 2 runs past the register.
  const u32 move[] = {0x32475053, 2, 1, 0, 1, 0x00010307, 0x00000000, 2};
  EXPECT_FALSE(spg_run(move, 8, slice, 8, offsets, 2));
  const u32 move_ok[] = {0x32475053, 2, 1, 0, 1, 0x00010207, 0x00000000, 2};
  EXPECT_TRUE(spg_run(move_ok, 8, slice, 8, offsets, 2));
  // A code no list holds.
  OneFunction unknown(5, 49, 1, 1, 1);
  EXPECT_FALSE(spg_run(unknown.words.data(), (u32)unknown.words.size(), slice, 8, offsets, 2));
  // More properties in the header than the material has.
  const u32 wide[] = {0x32475053, 1, 3, 0, 0};
  EXPECT_FALSE(spg_run(wide, 5, slice, 8, offsets, 2));
  // A load of four words at offset 4 of a six-word slice.
  const u32 past[] = {0x32475053, 1, 2, 0, 0, 0x00000401, 1};
  EXPECT_FALSE(spg_run(past, 7, slice, 6, offsets, 2));
  EXPECT_TRUE(spg_run(past, 7, slice, 8, offsets, 2));
  // An instruction cut short, a destination register out of range, a bad magic.
  const u32 cut[] = {0x32475053, 1, 1, 0, 0, 0x00000305, 48};
  EXPECT_FALSE(spg_run(cut, 7, slice, 8, offsets, 2));
  const u32 reg[] = {0x32475053, 1, 1, 0, 0, 0x00010101, 0};
  EXPECT_FALSE(spg_run(reg, 7, slice, 8, offsets, 2));
  const u32 magic[] = {0x32475054, 1, 0};
  EXPECT_FALSE(spg_run(magic, 3, slice, 8, offsets, 2));
}

TEST(UniformProgram, VectorFunctions) {
  // register 0 = (3, 0, 4), register 1 = (0, 1, 0); store length, then the cross product.
  const u32 program[] = {0x32475053, 3, 2, 0, 3,
                         0x00000302, fw(3), fw(0), fw(4),
                         0x00010302, fw(0), fw(1), fw(0),
                         0x00020304, 21, 0x00240000,
                         0x00000103, 0, 0x00000002,
                         0x00020305, 58, 0x00240000, 0x00240001,
                         0x00000303, 1, 0x00240002};
  u32 slice[4] = {};
  const u16 offsets[2] = {0, 1};
  ASSERT_TRUE(spg_run(program, (u32)(sizeof program / 4), slice, 4, offsets, 2));
  EXPECT_FLOAT_EQ(wf(slice[0]), 5.0f);
  EXPECT_FLOAT_EQ(wf(slice[1]), -4.0f);  // (3,0,4) x (0,1,0) = (-4, 0, 3)
  EXPECT_FLOAT_EQ(wf(slice[2]), 0.0f);
  EXPECT_FLOAT_EQ(wf(slice[3]), 3.0f);
}

}  // namespace
