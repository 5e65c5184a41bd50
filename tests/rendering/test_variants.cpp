// Variant blobs turned into pipeline descriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/rendering/renderer_feature.h"
#include "engine/rendering/renderer_blobs.h"
#include "lib/checksum.h"
#include "support/qn_test_support.h"

namespace {

using Variants = OneLaneTest;

// A variant blob laid out by hand: the record, then its arrays.
struct VariantBlob {
  // Zero-filled, so a field or array element a test leaves unset reads as 0. The size is fixed
  // because array() hands out pointers into this buffer, which a reallocation would leave
  // dangling.
  std::vector<u8> bytes = std::vector<u8>(4096, 0);
  // Next free byte; it starts behind the record so that arrays do not overwrite its fields.
  u32 cursor = 280;
  VariantBlob() {
    v()->header.asset_type_hash = fnv1a32("ShaderVariantBlobAsset");
    // The whole buffer counts as the asset, so arrays added later need no update here.
    v()->header.asset_size = bytes.size();
  }
  ShaderVariantBlobAsset* v() { return (ShaderVariantBlobAsset*)bytes.data(); }
  template <typename T>
  T* array(BlobPtr* field, const char* type, u32 count) {
    // Rounds up to 8 bytes: 20 bytes of code placed at 280 end at 300, and the next array starts
    // at 304.
    cursor = (cursor + 7) & ~7u;
    u32 at = cursor;
    cursor += (u32)sizeof(T) * count;
    // Offsets count from the field itself, not from the blob's start: a field at byte 40 whose
    // array lies at 280 stores 240.
    field->offset = (i32)(at - (u32)((u8*)field - bytes.data()));
    field->size = (u32)sizeof(T) * count;
    field->type_size = (u32)sizeof(T);
    field->typehash = fnv1a32(type);
    return (T*)(bytes.data() + at);
  }
  // The StringBlob must already lie inside the buffer, since its offset is taken from its own
  // position. The terminator is copied but not counted: "_Three" takes 7 bytes and has len 6.
  void string(StringBlob* s, const char* text) {
    u32 n = (u32)strlen(text);
    u32 at = cursor;
    memcpy(bytes.data() + at, text, n + 1);
    cursor += n + 1;
    s->offset = (i32)(at - (u32)((u8*)s - bytes.data()));
    s->len = n;
  }
};

TEST_F(Variants, DescriptionFromAVariant) {
  VariantBlob b;
  b.v()->has_fs = 1;
  u8* fs = b.array<u8>(&b.v()->fs_bytecode, "u8", 20);
  fs[0] = 3;
  GpuStructuredBufferDesc* srv = b.array<GpuStructuredBufferDesc>(&b.v()->srv_buffers, "GpuStructuredBufferDesc", 4);
  const u32 bindings[4] = {3, 1, 2, 1};
  // The hash 100 + i records the cooked position, which tells the two buffers at binding 1 apart
  // after sorting.
  for (u32 i = 0; i < 4; i++) srv[i] = {GPU_STAGE_VERTEX, bindings[i], 1, 16, 100 + i};
  StringBlob* names = b.array<StringBlob>(&b.v()->srv_names, "StringBlob", 3);  // one short
  b.string(&names[0], "_Three");
  b.string(&names[1], "_OneA");
  b.string(&names[2], "_Two");
  GpuVertexAttr* attrs = b.array<GpuVertexAttr>(&b.v()->vertex_attrs, "GpuVertexAttr", 2);
  attrs[1] = {GPU_VERTEX_FORMAT_FLOAT3, 12, 1};
  b.v()->vertex_stride = 24;
  b.v()->fs_output_mask = 1;
  b.v()->push_constants_size = 4;
  RendererPipelineState3 state = {GPU_CULL_BACK, 1, 0};
  GpuPipelineDesc d;
  ASSERT_TRUE(renderer_pipeline_desc_from_variant(b.v(), "water", &state, &d));
  EXPECT_STREQ(d.name, "water");
  // has_vs was left 0, so there is no vertex code.
  EXPECT_EQ(d.vs_code, nullptr);
  EXPECT_EQ(d.vs_code_len, 0u);
  EXPECT_EQ(d.fs_code_len, 20u);
  EXPECT_EQ(((const u8*)d.fs_code)[0], 3u);  // points into the blob
  ASSERT_EQ(d.srv_buffers.count, 4u);
  const u32 sorted[4] = {1, 1, 2, 3};
  const u32 hashes[4] = {101, 103, 102, 100};  // equal bindings keep their cooked order
  // The buffer cooked last has no name; it sorts to index 1 and must stay null there rather than
  // take a neighbour's name.
  const char* sorted_names[4] = {"_OneA", nullptr, "_Two", "_Three"};
  for (u32 i = 0; i < 4; i++) {
    EXPECT_EQ(d.srv_buffers.items[i].binding, sorted[i]) << i;
    EXPECT_EQ(d.srv_buffers.items[i].name_hash, hashes[i]) << i;
    if (sorted_names[i])
      EXPECT_STREQ(d.srv_names[i], sorted_names[i]) << i;
    else
      EXPECT_EQ(d.srv_names[i], nullptr) << i;
  }
  EXPECT_EQ(d.vertex_layout.attrs.count, 2u);
  EXPECT_EQ(d.vertex_layout.attrs.items[1].offset, 12u);
  EXPECT_EQ(d.cull_mode, (u32)GPU_CULL_BACK);
  EXPECT_EQ(d.depth_test, 1u);
  EXPECT_EQ(d.push_constants_size, 4u);
  EXPECT_EQ(d.fs_output_mask, 1u);
}

TEST_F(Variants, OversizedVariantIsRefused) {
  VariantBlob b;
  // One block more than a description holds.
  b.array<GpuUniformBlockDesc>(&b.v()->uniform_blocks, "GpuUniformBlockDesc", 33);
  GpuPipelineDesc d;
  std::string log = logged([&] { EXPECT_FALSE(renderer_pipeline_desc_from_variant(b.v(), "big", nullptr, &d)); });
  EXPECT_NE(log.find("renderer: shader variant big has 33 uniform blocks, a description holds 32; refused"),
            std::string::npos)
      << log;
  VariantBlob wrong;
  // Five elements are within the limit, so only the element type can be at fault.
  wrong.array<u32>(&wrong.v()->uniform_blocks, "u32", 5);
  EXPECT_DEATH(renderer_pipeline_desc_from_variant(wrong.v(), "wrong", nullptr, &d), "BlobPtr type");
  // A blob of another type, or one shorter than a variant record, is not read as a variant.
  VariantBlob other;
  other.v()->header.asset_type_hash = fnv1a32("MaterialBlobAsset");
  VariantBlob short_one;
  // Only the header's size shrinks; the type hash still matches, so this case tests the length
  // alone.
  short_one.v()->header.asset_size = 200;
  for (VariantBlob* b : {&other, &short_one}) {
    log = logged([&] { EXPECT_FALSE(renderer_pipeline_desc_from_variant(b->v(), "other", nullptr, &d)); });
    EXPECT_NE(log.find("renderer: 'other' is not drawn: its variant blob is not a ShaderVariantBlobAsset"),
              std::string::npos)
        << log;
  }
}

}  // namespace
