// The GPU layer's fixed heap (8 MB) filled to the last block: every maker that needs a record from
// it logs one error and returns what its callers already handle, and works again once the room
// returns.
#include <string.h>

#include <string>
#include <vector>

#include "gpu_test_util.h"
#include "engine/gpu/gpu_pipeline_state_internal.h"
#include "engine/gpu/gpu_texture.h"
#include "lib/blob_asset.h"
#include "support/test_files.h"

namespace test_gpu_heap_room {

struct GpuHeapRoomTest : GpuTest {
  GpuHeapFiller heap;
  void frame() {
    gpu_begin_frame();
    gpu_end_frame();
  }
  static GpuRenderTargetDesc target_desc() {
    GpuRenderTargetDesc d = {};
    d.name = "crowded";
    d.width = 16;
    d.height = 16;
    d.sample_count = 1;
    d.needs_depth = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    return d;
  }
  static GpuStorageTextureDesc storage_desc() {
    GpuStorageTextureDesc d = {};
    d.format = GPU_TEXTURE_FORMAT_RGBA8;
    d.width = 8;
    d.height = 8;
    d.mip_count = 3;
    return d;
  }
  static std::vector<u8> pixels() { return std::vector<u8>(16 * 16 * 4, 0x80); }
};

// A copy list's command allocator and a texture record's per-subresource states come from the
// heap: without room every maker gives the invalid handle and no record, and releases the image
// it made.
TEST_F(GpuHeapRoomTest, TextureMakersFailCleanlyWithoutRoom) {
  ASSERT_NE(init(), nullptr) << error_text;
  std::vector<u8> px = pixels();
  // A texture without pixels places its image in a texture heap and records no copy.
  GpuTexture placed = gpu_make_texture_from_pixels(16, 16, nullptr, GPU_TEXTURE_FORMAT_RGBA8);
  ASSERT_NE(placed.gen, 0u);
  heap.fill();  // before the first copy list: its allocator is made now
  std::string log = logged([&] { EXPECT_EQ(gpu_make_texture_from_pixels(16, 16, px.data(), GPU_TEXTURE_FORMAT_RGBA8).gen, 0u); });
  EXPECT_NE(log.find("vk_acquire_allocator: the GPU heap has no room for a command allocator"), std::string::npos) << log;
  EXPECT_EQ(gpu_texture_count(), 1u);
  heap.release();

  GpuTexture warm = gpu_make_texture_from_pixels(16, 16, px.data(), GPU_TEXTURE_FORMAT_RGBA8);
  ASSERT_NE(warm.gen, 0u);
  GpuRenderTargetDesc td = target_desc();
  gpu_destroy_render_target(gpu_make_render_target(&td));  // the target array's first block stays
  frame();
  u32 textures = gpu_texture_count();
  heap.fill();
  log = logged([&] {
    EXPECT_EQ(gpu_make_texture_from_pixels(16, 16, nullptr, GPU_TEXTURE_FORMAT_RGBA8).gen, 0u);
    GpuStorageTextureDesc sd = storage_desc();
    EXPECT_EQ(gpu_make_storage_texture(&sd).gen, 0u);
    EXPECT_EQ(gpu_make_render_target(&td).gen, 0u);
  });
  EXPECT_NE(log.find("gpu_texture_register: 'unnamed': the GPU heap has no room for the states of 1 subresources"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("the GPU heap has no room for the states of 3 subresources"), std::string::npos) << log;
  EXPECT_EQ(gpu_texture_count(), textures);
  heap.release();
  frame();
  GpuTexture t = gpu_make_texture_from_pixels(16, 16, px.data(), GPU_TEXTURE_FORMAT_RGBA8);
  ASSERT_NE(t.gen, 0u);
  GpuRenderTarget rt = gpu_make_render_target(&td);
  ASSERT_NE(rt.gen, 0u);
  frame();
  EXPECT_TRUE(gpu_texture_is_ready(t));
  gpu_destroy_render_target(rt);
  gpu_destroy_texture(t);
  gpu_destroy_texture(warm);
  gpu_destroy_texture(placed);
  frame();
}

// The list of textures whose copies land at the next frame grows in the heap: a maker without
// room for it fails and releases the texture; an upload's end keeps the texture, with undefined
// contents, and records no copy.
TEST_F(GpuHeapRoomTest, LandingListWithoutRoomFailsTheMakerAndEmptiesTheUpload) {
  ASSERT_NE(init(), nullptr) << error_text;
  std::vector<u8> px = pixels();
  // A buffer's upload makes the copy list's allocator; a texture without pixels lands nothing.
  GpuBufferDesc bd = {};
  bd.kind = GPU_BUFFER_VERTEX;
  bd.usage = GPU_BUFFER_USAGE_STATIC;
  bd.size = (u32)px.size();
  bd.data = px.data();
  GpuBuffer vb = gpu_make_buffer(&bd);
  ASSERT_NE(vb.gen, 0u);
  frame();
  gpu_wait_idle();
  frame();  // the copy list's allocator is back in its pool
  GpuTexture warm = gpu_make_texture_from_pixels(16, 16, nullptr, GPU_TEXTURE_FORMAT_RGBA8);
  ASSERT_NE(warm.gen, 0u);
  u32 textures = gpu_texture_count();
  heap.fill();
  heap.room_for(64);  // the states of one texture, not the list's first 64 entries
  std::string log = logged([&] { EXPECT_EQ(gpu_make_texture_from_pixels(16, 16, px.data(), GPU_TEXTURE_FORMAT_RGBA8).gen, 0u); });
  EXPECT_NE(log.find("textures: the GPU heap has no room for a landing list of 64 copies"), std::string::npos) << log;
  EXPECT_EQ(gpu_texture_count(), textures);
  heap.release();
  frame();

  // The upload's own records come from an arena, so only the landing list meets the full heap.
  Arena* arena = ARENA_CREATE(QN_MB(1), QN_KB(64));
  Allocator al;
  arena_allocator(&al, arena);
  std::vector<u8> ktx = make_ktx(0x8058, 16, 16, 1, 1, 0);
  GpuTextureUpload* up = gpu_texture_upload_begin(ktx.data(), (u32)ktx.size(), &al);
  ASSERT_NE(up, nullptr);
  gpu_texture_upload_fill(up, ktx.data());
  GpuTexture t = up->texture;
  heap.fill();
  log = logged([&] { gpu_texture_upload_end(up); });
  EXPECT_NE(log.find("textures: the GPU heap has no room for a landing list of 64 copies"), std::string::npos) << log;
  EXPECT_TRUE(gpu_texture_is_ready(t));  // no copy in flight
  heap.release();
  frame();
  GpuTextureRecord* r = gpu_texture_get(t);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->state, (u32)GPU_TS_UNDEFINED);
  gpu_destroy_texture(t);
  arena_destroy(arena);
  gpu_destroy_texture(warm);
  gpu_destroy_buffer(vb);
  frame();
}

// The pipeline cache's entry table, its file image and the file read at start-up come from the
// heap: without room a new entry is not kept, the file is not saved (and stays unsaved), and a
// file larger than the heap leaves the cache empty.
TEST_F(GpuHeapRoomTest, PipelineCacheWithoutRoomKeepsWhatItHas) {
  std::string path = app_data / "qn_gpu_tests/pipeline_cache/vulkan.qna";
  ASSERT_NE(init(), nullptr) << error_text;
  VkPipelineCacheCreateInfo ci = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  VkPipelineCache cache = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreatePipelineCache(g_gpu->device, &ci, nullptr, &cache), VK_SUCCESS);
  size_t blob = 0;
  ASSERT_EQ(vkGetPipelineCacheData(g_gpu->device, cache, &blob, nullptr), VK_SUCCESS);
  ASSERT_GT(blob, 0u);
  ASSERT_LT(blob, (size_t)QN_KB(2));
  // The table filled to its capacity, so that the next new key grows it.
  u64 key = 1;
  do gpu_pipeline_cache_store(key++, cache);
  while (g_pipe.entry_count < g_pipe.entry_capacity);
  u32 entries = g_pipe.entry_count;
  gpu_pipeline_cache_save();
  heap.fill();
  heap.room_for(blob + 64);  // the driver's data fits (at its alignment of 16), the doubled table does not
  std::string log = logged([&] { gpu_pipeline_cache_store(key, cache); });
  EXPECT_NE(log.find("pipeline cache: the GPU heap has no room for " + std::to_string(2 * entries) +
                     " entries; this pipeline is not kept"),
            std::string::npos)
      << log;
  EXPECT_EQ(g_pipe.entry_count, entries);
  EXPECT_FALSE(gpu_pipeline_cache_unsaved());
  heap.release();
  gpu_pipeline_cache_store(key, cache);
  EXPECT_TRUE(gpu_pipeline_cache_unsaved());

  heap.fill();
  log = logged([&] { gpu_pipeline_cache_save(); });
  EXPECT_NE(log.find("pipeline cache: the GPU heap has no room for the"), std::string::npos) << log;
  EXPECT_NE(log.find("bytes of the file; not saved"), std::string::npos) << log;
  EXPECT_TRUE(gpu_pipeline_cache_unsaved());
  heap.release();
  gpu_pipeline_cache_save();
  EXPECT_FALSE(gpu_pipeline_cache_unsaved());
  vkDestroyPipelineCache(g_gpu->device, cache, nullptr);
  gpu_shutdown();

  // The saved file with its one entry grown past the heap: accepted by shape, refused for room.
  std::vector<u8> file = read_whole_file<std::vector<u8>>(path);
  ASSERT_GT(file.size(), 112u + 8 + 16) << path;
  // One entry of 9 MB right after the index.
  u32 entry = QN_MB(9);
  file.resize(112);
  u64 index[3] = {1, 1, 0};  // the count; the entry's key; its offset (low word) and size (high word)
  index[2] = (u64)(8 + 16) | (u64)entry << 32;
  file.insert(file.end(), (const u8*)index, (const u8*)index + sizeof index);
  file.resize(file.size() + entry, 0);
  u32 block = 8 + 16 + entry;
  memcpy(file.data() + 100, &block, 4);  // the block pointer's size
  u64 total = file.size();
  memcpy(file.data() + offsetof(BlobAssetHeader, asset_size), &total, 8);
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  log = logged([&] { ASSERT_NE(init(), nullptr) << error_text; });
  EXPECT_NE(log.find("pipeline cache: the GPU heap has no room for the " + std::to_string(block) + " bytes read"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("pipeline cache empty (0 entries)"), std::string::npos) << log;
}

// A buffer made with room to grow keeps a reserve record in the heap, and a tiled one binds its
// new tiles through a list from it: without room the buffer is refused, the growth fails and the
// buffer keeps its size.
TEST_F(GpuHeapRoomTest, GrowableBufferWithoutRoomIsRefusedAndDoesNotGrow) {
  ASSERT_NE(init(), nullptr) << error_text;
  GpuBufferDesc d = {};
  d.kind = GPU_BUFFER_STORAGE;
  d.usage = GPU_BUFFER_USAGE_GPU_WRITE;
  d.size = QN_KB(64);
  d.reserve_size = QN_MB(1);
  d.label = "growable";
  GpuBufferDesc plain = d;
  plain.reserve_size = 0;
  gpu_destroy_buffer(gpu_make_buffer(&plain));  // the buffer array's first block stays
  heap.fill();
  std::string log = logged([&] { EXPECT_EQ(gpu_make_buffer(&d).gen, 0u); });
  EXPECT_NE(log.find("gpu_make_buffer: 'growable': the GPU heap has no room for the reserve record"), std::string::npos)
      << log;
  heap.release();
  GpuBuffer b = gpu_make_buffer(&d);
  ASSERT_NE(b.gen, 0u);
  ASSERT_TRUE(gpu_buffer_is_tiled(b));
  heap.fill();
  log = logged([&] { EXPECT_FALSE(gpu_buffer_grow(b, QN_KB(128))); });
  EXPECT_NE(log.find("vulkan: the GPU heap has no room to bind 1 tile runs"), std::string::npos) << log;
  EXPECT_EQ(gpu_buffer_size(b), QN_KB(64));
  heap.release();
  EXPECT_TRUE(gpu_buffer_grow(b, QN_KB(128)));
  EXPECT_EQ(gpu_buffer_size(b), QN_KB(128));
  gpu_destroy_buffer(b);
}

// A growth past the tiles of the slabs made so far needs a new slab and its range records from
// the heap: without room the slab is not kept, the growth fails and the buffer keeps its size.
TEST_F(GpuHeapRoomTest, GrowthNeedingANewTileSlabFailsCleanlyWithoutRoom) {
  ASSERT_NE(init(), nullptr) << error_text;
  GpuBufferDesc d = {};
  d.kind = GPU_BUFFER_STORAGE;
  d.usage = GPU_BUFFER_USAGE_GPU_WRITE;
  d.size = QN_KB(64);
  d.reserve_size = 2 * GPU_SLAB_BYTES;
  d.label = "slabs";
  GpuBuffer b = gpu_make_buffer(&d);
  ASSERT_NE(b.gen, 0u);
  ASSERT_TRUE(gpu_buffer_is_tiled(b));
  ASSERT_TRUE(gpu_buffer_grow(b, GPU_SLAB_BYTES));  // the first slab's tiles, all taken
  heap.fill();
  std::string log = logged([&] { EXPECT_FALSE(gpu_buffer_grow(b, GPU_SLAB_BYTES + GPU_TILE_BYTES)); });
  EXPECT_NE(log.find("vulkan: the GPU heap has no room for the tile ranges of a new slab"), std::string::npos) << log;
  EXPECT_EQ(gpu_buffer_size(b), GPU_SLAB_BYTES);
  heap.release();
  EXPECT_TRUE(gpu_buffer_grow(b, GPU_SLAB_BYTES + GPU_TILE_BYTES));
  EXPECT_EQ(gpu_buffer_size(b), GPU_SLAB_BYTES + GPU_TILE_BYTES);
  gpu_destroy_buffer(b);
}

}  // namespace test_gpu_heap_room
