// Textures, uploads, KTX files, heaps, storage textures and cubemaps on lavapipe.
#include <string.h>

#include <memory>
#include <vector>

#include "gpu_test_util.h"
#include "engine/gpu/gpu_texture_internal.h"
#include "support/test_files.h"

namespace {

// Follows texels from their source (raw pixels, PNG, KTX files, cube faces) through the makers and
// the upload into an image, then reads them back and compares. Uploads are only queued by the
// makers, so frame() or another frame has to run before a read-back. rec() opens the internal
// record for what the public getters don't tell, such as the Vulkan format and the heap placement.
// Refusals are recognised by a zero generation, often together with the logged message. The format
// and eligibility tests are plain functions of their arguments and run without init().
struct GpuTextureTest : GpuTest {
  void frame() {
    gpu_begin_frame();
    gpu_end_frame();
  }
  GpuTextureRecord* rec(GpuTexture t) { return gpu_texture_get(t); }
};

TEST(GpuTextureFormats, HalfConversionTruncatesAndTablesMapFormats) {
  // A half has an exponent bias of 15 and ten mantissa bits, so 1.0 is 15 << 10 = 0x3C00.
  EXPECT_EQ(gpu_float_to_half(1.0f), 0x3C00);
  // Finite halves end at 65504, so larger values become infinity.
  EXPECT_EQ(gpu_float_to_half(65536.0f), 0x7C00);
  // A half could hold this value as a subnormal, but the conversion flushes anything that small to
  // zero.
  EXPECT_EQ(gpu_float_to_half(1e-6f), 0x0000);
  // -2.5 is -1.25 * 2^1: sign 0x8000, exponent 16 << 10 = 0x4000 and mantissa 0.25 * 1024 = 0x100.
  EXPECT_EQ(gpu_float_to_half(-2.5f), 0xC100);
  // The sign survives the flush, giving negative zero.
  EXPECT_EQ(gpu_float_to_half(-1e-9f), 0x8000);
  EXPECT_EQ(gpu_float_to_half(1.0009765625f + 0.0004f), 0x3C01);  // truncated, not rounded
  EXPECT_EQ(gpu_texture_format_vk(0), VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(gpu_texture_format_vk(14), VK_FORMAT_B10G11R11_UFLOAT_PACK32);
  // An index outside the table falls back to RGBA8, whereas the byte size of an unknown format is
  // 0.
  EXPECT_EQ(gpu_texture_format_vk(99), VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(gpu_texture_format_bytes(7), 16u);
  EXPECT_EQ(gpu_texture_format_vk(16), VK_FORMAT_B8G8R8A8_SRGB);  // a window system's back buffers
  EXPECT_EQ(gpu_texture_format_bytes(16), 4u);
  EXPECT_EQ(gpu_texture_format_bytes(17), 0u);
  EXPECT_EQ(gpu_ktx_format_vk(0x8E8F), VK_FORMAT_BC6H_UFLOAT_BLOCK);
  // An unmapped code gives VK_FORMAT_UNDEFINED; the KTX test below sees the same code refused by
  // name.
  EXPECT_EQ(gpu_ktx_format_vk(0x1907), VK_FORMAT_UNDEFINED);
  EXPECT_EQ(gpu_format_bc_block_bytes(VK_FORMAT_BC1_RGBA_UNORM_BLOCK), 8u);
  EXPECT_EQ(gpu_format_bc_block_bytes(VK_FORMAT_BC7_UNORM_BLOCK), 16u);
  // Zero doubles as the answer to whether a format is block compressed at all.
  EXPECT_EQ(gpu_format_bc_block_bytes(VK_FORMAT_R8G8B8A8_UNORM), 0u);
}

TEST(GpuTextureHeaps, SmallPlacementEligibility) {
  // Tiles are 4 KiB: 64 * 64 * 4 bytes = 16 KiB, so 4 tiles.
  EXPECT_TRUE(gpu_small_placement_eligible(VK_FORMAT_R8G8B8A8_UNORM, 64, 64, 1, 0, 1));     // 4 tiles
  EXPECT_FALSE(gpu_small_placement_eligible(VK_FORMAT_R8G8B8A8_UNORM, 256, 256, 1, 0, 1));  // 64 tiles
  // 256x256 blocks of 8 bytes are 512 KiB, or 128 tiles.
  EXPECT_FALSE(gpu_small_placement_eligible(VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 1024, 1024, 1, 0, 1));
  EXPECT_TRUE(gpu_small_placement_eligible(VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 128, 128, 1, 0, 1));   // 32x32 blocks of 8 bytes: 2 tiles
  // Differs from the first, accepted call only in the last argument, which alone rules it out.
  EXPECT_FALSE(gpu_small_placement_eligible(VK_FORMAT_R8G8B8A8_UNORM, 64, 64, 1, 0, 4));
  EXPECT_TRUE(gpu_small_placement_eligible(VK_FORMAT_R8G8B8A8_UNORM, 32, 32, 16, 1, 1));
}

TEST_F(GpuTextureTest, RawPixelsUploadAndReadBackEqual) {
  ASSERT_NE(init(), nullptr) << error_text;
  // Rows of 5 texels are 20 bytes, well short of the 256-byte row pitch that uploads use, so
  // padding left between rows would show in the comparison.
  std::vector<u8> px(5 * 3 * 4);
  for (size_t i = 0; i < px.size(); i++) px[i] = (u8)(i * 37 + 11);
  // Raw pixels leave the data size at 0: the maker reads width * height * 4 = 60 bytes on the
  // strength of the dimensions.
  GpuTextureDesc d = {px.data(), 0, 1, 5, 3, 1, 0};
  GpuTexture t = gpu_make_texture(&d);
  ASSERT_NE(t.gen, 0u);
  // The pixels are only staged at this point; the texture turns ready once a frame has carried the
  // copy.
  EXPECT_FALSE(gpu_texture_is_ready(t));
  EXPECT_EQ(rec(t)->format, VK_FORMAT_R8G8B8A8_SRGB);  // type 1 with srgb
  frame();
  EXPECT_TRUE(gpu_texture_is_ready(t));
  std::vector<u8> back(px.size());
  ASSERT_TRUE(gpu_debug_read_back_texture(t, 0, 0, back.data(), back.size()));
  EXPECT_EQ(back, px);
  GpuTextureDesc linear = {px.data(), 0, 5, 5, 3, 1, 0};
  GpuTexture u = gpu_make_texture(&linear);
  EXPECT_EQ(rec(u)->format, VK_FORMAT_R8G8B8A8_UNORM);  // type 5 stays linear with srgb
  GpuTextureDesc empty = {nullptr, 0, 1, 16, 16, 0, 0};
  GpuTexture e = gpu_make_texture(&empty);
  EXPECT_TRUE(gpu_texture_is_ready(e));  // no copy: ready at once
  EXPECT_EQ(gpu_get_texture_kind(t), 0u);
  GpuTextureInfo info = {};
  ASSERT_TRUE(gpu_get_texture_info(t, &info));
  EXPECT_EQ(info.width, 5u);
  EXPECT_EQ(info.height, 3u);
  gpu_destroy_texture(t);
  gpu_destroy_texture(u);
  gpu_destroy_texture(e);
  // The first destroy made the handle stale, and using it again is logged, not trapped.
  std::string log = logged([&] { gpu_destroy_texture(t); });
  EXPECT_NE(log.find("gpu_destroy_texture: invalid texture handle"), std::string::npos);
  frame();
}

TEST_F(GpuTextureTest, FloatTextureStoresTruncatedHalves) {
  ASSERT_NE(init(), nullptr) << error_text;
  // Sixteen floats are 2x2 texels of four channels. The first four repeat the values of the
  // conversion test: exact, overflowing, flushed and negative.
  f32 px[16] = {1.0f, 65536.0f, 1e-6f, -2.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  GpuTextureDesc d = {px, 0, 2, 2, 2, 0, 0};
  GpuTexture t = gpu_make_texture(&d);
  ASSERT_NE(t.gen, 0u);
  frame();
  u16 halves[16] = {};
  ASSERT_TRUE(gpu_debug_read_back_texture(t, 0, 0, halves, sizeof halves));
  EXPECT_EQ(halves[0], 0x3C00);
  EXPECT_EQ(halves[1], 0x7C00);
  EXPECT_EQ(halves[2], 0x0000);
  EXPECT_EQ(halves[3], 0xC100);
  // Type 3 keeps full floats where type 2 stores halves, so the same input has to come back bit
  // for bit.
  GpuTextureDesc full = {px, 0, 3, 2, 2, 0, 0};
  GpuTexture f = gpu_make_texture(&full);
  frame();
  f32 back[16] = {};
  ASSERT_TRUE(gpu_debug_read_back_texture(f, 0, 0, back, sizeof back));
  EXPECT_EQ(memcmp(back, px, sizeof px), 0);
}

// A PNG file's texels read back equal to libpng's own decode of the file.
TEST_F(GpuTextureTest, PngUploadEqualsLibpngDecode) {
  ASSERT_NE(init(), nullptr) << error_text;
  const u32 w = 37, h = 21;
  std::vector<u8> px(w * h * 4);
  for (u32 y = 0; y < h; y++)
    for (u32 x = 0; x < w; x++) {
      u8* p = &px[(y * w + x) * 4];
      p[0] = (u8)(x * 7);
      p[1] = (u8)(y * 12);
      p[2] = (u8)((x ^ y) * 5);
      // Alpha runs from 255 down to 219, so a decoder that premultiplied colours would differ from
      // the reference.
      p[3] = (u8)(255 - x);
    }
  save_png("texture_source.png", w, h, px.data());
  std::vector<u8> file = read_whole_file<std::vector<u8>>("texture_source.png");
  ASSERT_FALSE(file.empty());
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
  image.format = PNG_FORMAT_RGBA;
  // The image size is known only after the header has been read and the output format chosen, so
  // the buffer is made between libpng's two calls.
  std::vector<u8> reference(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, reference.data(), 0, nullptr));
  // Type 0 means an encoded file: width and height stay 0 and come from the file itself.
  GpuTextureDesc d = {file.data(), (u32)file.size(), 0, 0, 0, 0, 0};
  GpuTexture t = gpu_make_texture(&d);
  ASSERT_NE(t.gen, 0u);
  frame();
  std::vector<u8> back(w * h * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(t, 0, 0, back.data(), back.size()));
  EXPECT_EQ(back, reference);
  std::string log = logged([&] {
    u8 junk[20] = {1, 2, 3};
    GpuTextureDesc bad = {junk, sizeof junk, 0, 0, 0, 0, 0};
    EXPECT_EQ(gpu_make_texture(&bad).gen, 0u);
  });
  EXPECT_NE(log.find("Failed to decode texture: "), std::string::npos);
}

TEST_F(GpuTextureTest, KtxIsSniffedAtTwelveBytesAndFormatsAreMapped) {
  ASSERT_NE(init(), nullptr) << error_text;
  // These twelve bytes are exactly the KTX identifier. With all twelve present the file goes to
  // the KTX parser, which fails for want of a header; with eleven it goes to the image decoder.
  u8 head[12] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
  GpuTextureDesc twelve = {head, 12, 0, 0, 0, 0, 0};
  std::string log = logged([&] { EXPECT_EQ(gpu_make_texture(&twelve).gen, 0u); });
  EXPECT_NE(log.find("Failed to parse KTX file"), std::string::npos);
  GpuTextureDesc eleven = {head, 11, 0, 0, 0, 0, 0};
  log = logged([&] { EXPECT_EQ(gpu_make_texture(&eleven).gen, 0u); });
  EXPECT_NE(log.find("Failed to decode texture"), std::string::npos);
  // The missing word shows which path refused the eleven bytes.
  EXPECT_EQ(log.find("KTX"), std::string::npos);

  std::vector<u8> unsupported = make_ktx(0x1907, 4, 4, 1, 1, 0);
  GpuTextureDesc u = {unsupported.data(), (u32)unsupported.size(), 0, 0, 0, 0, 0};
  log = logged([&] { EXPECT_EQ(gpu_make_texture(&u).gen, 0u); });
  EXPECT_NE(log.find("Unsupported KTX format: 0x1907"), std::string::npos);
  // None of the refused files may keep a texture slot.
  EXPECT_EQ(gpu_texture_count(), 0u);

  // BC6H: 8x8 texels are 2x2 blocks of 16 bytes.
  std::vector<u8> bc6 = make_ktx(0x8E8F, 8, 8, 1, 1, 64);
  GpuTextureDesc b = {bc6.data(), (u32)bc6.size(), 0, 0, 0, 0, 0};
  GpuTexture t = gpu_make_texture(&b);
  ASSERT_NE(t.gen, 0u);
  EXPECT_EQ(rec(t)->format, VK_FORMAT_BC6H_UFLOAT_BLOCK);
  EXPECT_EQ(rec(t)->format, VK_FORMAT_BC6H_UFLOAT_BLOCK);

  // RGBA8 with mips: each mip reads back from its own place in the file.
  std::vector<u8> rgba = make_ktx(0x8058, 4, 2, 3, 1, 0);
  GpuTextureDesc r = {rgba.data(), (u32)rgba.size(), 0, 0, 0, 0, 0};
  GpuTexture m = gpu_make_texture(&r);
  ASSERT_NE(m.gen, 0u);
  frame();
  // Mip 1 of a 4x2 image is 2x1 texels, 8 bytes.
  u8 mip1[2 * 1 * 4] = {};
  ASSERT_TRUE(gpu_debug_read_back_texture(m, 1, 0, mip1, sizeof mip1));
  // The generated texels depend on the mip: 16 is added for mip 1, so bytes taken from mip 0 would
  // not match.
  for (u32 i = 0; i < sizeof mip1; i++) EXPECT_EQ(mip1[i], (u8)(0x40 + 16 + i % 7)) << i;
}

// Mended: a KTX level whose stored size is too small for its texels is refused, not read past.
TEST_F(GpuTextureTest, KtxLevelSizesAreCheckedAgainstTheFormat) {
  ASSERT_NE(init(), nullptr) << error_text;
  struct Case {
    u32 gl, w, h, mips, mip0_bytes;
    bool ok;
  } cases[] = {
      {0x8058, 8, 8, 1, 8 * 8 * 4, true},
      {0x8058, 8, 8, 1, 8 * 8 * 4 - 4, false},   // one row short
      {0x83F0, 8, 8, 1, 4 * 8, true},             // BC1: 2x2 blocks of 8 bytes
      {0x83F0, 8, 8, 1, 3 * 8, false},
      {0x8058, 4, 4, 4, 0, false},                // more mips than a 4x4 image has
      {0x8058, 0, 4, 1, 16, false},
  };
  for (const Case& c : cases) {
    // A nonzero last argument is written as the size of mip 0, whatever the format needs; 0 lets
    // the builder store the natural size. An 8x8 RGBA8 level needs 256 bytes, so 252 must be
    // refused.
    std::vector<u8> f = make_ktx(c.gl, c.w, c.h, c.mips, 1, c.mip0_bytes);
    GpuTextureDesc d = {f.data(), (u32)f.size(), 0, 0, 0, 0, 0};
    GpuTexture t = gpu_make_texture(&d);
    EXPECT_EQ(t.gen != 0, c.ok) << c.gl << " " << c.mip0_bytes;
    if (t.gen) gpu_destroy_texture(t);
  }
  frame();
}

// An upload is opened by begin, given its bytes by fill and closed by end. Begin allocates the
// upload and its subresource array from the caller's allocator, and the caller frees both.
TEST_F(GpuTextureTest, UploadBeginEndAndTryVariant) {
  ASSERT_NE(init(), nullptr) << error_text;
  Allocator* a = &g_gpu->heap_allocator;
  std::vector<u8> f = make_ktx(0x8058, 16, 16, 1, 1, 0);
  GpuTextureUpload* up = gpu_texture_upload_begin(f.data(), (u32)f.size(), a);
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->subresource_count, 1u);
  // A row is 16 * 4 = 64 bytes of texels, padded to a pitch of 256; fill has to step by the pitch
  // but copy only row_bytes.
  EXPECT_EQ(up->subresources[0].row_pitch, 256u);
  EXPECT_EQ(up->subresources[0].row_bytes, 64u);
  EXPECT_EQ(up->subresources[0].offset % 512, 0u);
  EXPECT_FALSE(gpu_texture_is_ready(up->texture));
  gpu_texture_upload_fill(up, f.data());
  // The handle is copied out because the upload struct is freed before the texture's life ends.
  GpuTexture t = up->texture;
  gpu_texture_upload_end(up);
  // The death test runs in a child process, so the trap doesn't disturb the state used below.
  EXPECT_DEATH(gpu_texture_upload_end(up), "no open upload for this texture");
  frame();
  EXPECT_TRUE(gpu_texture_is_ready(t));
  // The array goes first, since its pointer is stored in the struct freed next.
  a->free(a->context, up->subresources);
  a->free(a->context, up);
  // Larger than the whole 4 MiB ring: the try variant asks to retry, the plain begin stages it.
  std::vector<u8> big = make_ktx(0x8058, 1024, 1024 + 64, 1, 1, 0);
  // Starts at neither 0 nor 1, so both outcomes below prove that the flag is written.
  b32 retry = 7;
  EXPECT_EQ(gpu_texture_upload_begin_try(big.data(), (u32)big.size(), a, &retry), nullptr);
  EXPECT_EQ(retry, 1u);
  // Only the first texture is live: a try that asks for a retry must not leave a half-made one
  // behind. The file's 1024 * 1088 * 4 bytes are about 4.25 MiB, over the ring's 4 MiB.
  EXPECT_EQ(gpu_texture_count(), 1u);
  std::vector<u8> small = make_ktx(0x8058, 4, 4, 1, 1, 0);
  GpuTextureUpload* ok = gpu_texture_upload_begin_try(small.data(), (u32)small.size(), a, &retry);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(retry, 0u);
  gpu_texture_upload_end(ok);
  // The same file that the try variant turned down must succeed here, as the plain begin has no
  // retry to offer.
  GpuTextureUpload* plain = gpu_texture_upload_begin(big.data(), (u32)big.size(), a);
  ASSERT_NE(plain, nullptr);
  gpu_texture_upload_fill(plain, big.data());
  GpuTexture bt = plain->texture;
  gpu_texture_upload_end(plain);
  gpu_destroy_texture(bt);  // its copy is in flight: released after it lands
  frame();
  frame();
}

TEST_F(GpuTextureTest, MipChainsCheckTheirSizeAndOrderLayersWithinMips) {
  ASSERT_NE(init(), nullptr) << error_text;
  // 2D array 4x4, 4 layers, 3 mips of R8: mip 0 layers 0..3, mip 1 layers 0..3, mip 2 layers 0..3.
  std::vector<u8> data;
  // The expected layout has mips outside and layers inside, and each byte encodes its mip, layer
  // and position.
  for (u32 m = 0; m < 3; m++)
    for (u32 l = 0; l < 4; l++) {
      u32 n = (4u >> m) * (4u >> m);
      for (u32 i = 0; i < n; i++) data.push_back((u8)(m * 64 + l * 16 + i));
    }
  // R8 layers take 16, 4 and 1 bytes over the three mips, so four layers need 21 * 4 = 84. The
  // extra byte shows that a larger size is refused too, not just a shorter one.
  GpuTextureMipsDesc d = {1, GPU_TEXTURE_FORMAT_R8, 4, 4, 4, 3, data.data(), data.size() + 1, 0, "arr"};
  std::string log = logged([&] { EXPECT_EQ(gpu_make_texture_mips(&d).gen, 0u); });
  EXPECT_NE(log.find("gpu_make_texture_mips: 'arr' has 85 bytes, expected 84"), std::string::npos);
  d.data_size = data.size();
  GpuTexture t = gpu_make_texture_mips(&d);
  ASSERT_NE(t.gen, 0u);
  EXPECT_EQ(gpu_get_texture_kind(t), 1u);
  // An array texture has no separate array view: its ordinary index serves.
  EXPECT_EQ(gpu_get_texture_array_srv_index(t), gpu_get_texture_srv_index(t));
  frame();
  u8 mip1[4] = {};
  ASSERT_TRUE(gpu_debug_read_back_texture(t, 1, 2, mip1, sizeof mip1));
  // Mip 1, layer 2 starts at 64 + 2 * 16 = 96. Data read with the layers outermost would give
  // other values.
  for (u32 i = 0; i < 4; i++) EXPECT_EQ(mip1[i], (u8)(64 + 32 + i));
  log = logged([&] { EXPECT_EQ(gpu_get_texture_3d_srv_index(t), 0u); });
  EXPECT_NE(log.find("gpu_get_texture_3d_srv_index: not a 3D texture"), std::string::npos);
  // The stated 384 bytes are right for six 4x4 RGBA8 faces, so the size isn't what is refused. The
  // vector holds just 84, so the refusal has to come before the data is read.
  GpuTextureMipsDesc cube = {3, 0, 4, 4, 6, 1, data.data(), 4 * 4 * 4 * 6, 0, nullptr};
  EXPECT_EQ(gpu_make_texture_mips(&cube).gen, 0u);
}

TEST_F(GpuTextureTest, TextureBudgetRefusesBeforeTouchingTheDevice) {
  // Goes round init() because the budget must be set in the descriptor before the device is made.
  GpuInitDesc desc = headless();
  desc.max_textures = 2;
  ASSERT_NE(gpu_init(&desc), nullptr) << error_text;
  GpuTextureDesc d = {nullptr, 0, 1, 4, 4, 0, 0};
  GpuTexture a = gpu_make_texture(&d), b = gpu_make_texture(&d);
  EXPECT_NE(a.gen, 0u);
  EXPECT_NE(b.gen, 0u);
  std::string log = logged([&] { EXPECT_EQ(gpu_make_texture(&d).gen, 0u); });
  EXPECT_NE(log.find("gpu_make_texture: 2 textures live of 2; raise QnAppConfig.max_textures"), std::string::npos);
}

TEST_F(GpuTextureTest, SmallTexturesTakePagesOfTheFourKibPool) {
  ASSERT_NE(init(), nullptr) << error_text;
  GpuTexture a = gpu_make_texture_from_pixels(64, 64, nullptr, GPU_TEXTURE_FORMAT_RGBA8);
  ASSERT_NE(a.gen, 0u);
  // 64 * 64 * 4 bytes are 16 KiB, four 4 KiB pages of pool 1. One heap of that pool has 16384
  // pages, 64 MiB.
  ASSERT_EQ(rec(a)->placed.pool, 1u);
  EXPECT_EQ(gpu_texture_heap_count(1), 1u);
  EXPECT_EQ(gpu_texture_heap_free_pages(1, 0), 16384u - 4u);
  GpuTexture b = gpu_make_texture_from_pixels(256, 256, nullptr, GPU_TEXTURE_FORMAT_RGBA8);
  // 256 KiB is too much for the small pool and takes four 64 KiB pages of pool 2, whose heaps have
  // 1024 pages.
  EXPECT_EQ(rec(b)->placed.pool, 2u);
  EXPECT_EQ(gpu_texture_heap_free_pages(2, 0), 1024u - 4u);
  GpuTexture big = gpu_make_texture_from_pixels(3000, 3000, nullptr, GPU_TEXTURE_FORMAT_RGBA8);  // 36 MB
  // Pool 0 marks a texture placed in no heap; it owns its device memory instead.
  EXPECT_EQ(rec(big)->placed.pool, 0u);
  EXPECT_NE(rec(big)->memory, (VkDeviceMemory)VK_NULL_HANDLE);
  gpu_destroy_texture(a);
  // Destroying doesn't return the pages at once, because a frame in flight may still use them.
  // Enough frames must pass for the fence of the destroying frame to be waited on.
  frame();
  frame();
  frame();
  frame();
  EXPECT_EQ(gpu_texture_heap_free_pages(1, 0), 16384u);  // pages back after the frame fence
}

// Past half of the newest heap a second heap is made ahead; the textures that no longer fit take
// it, and the shutdown joins that thread before the heaps go.
TEST_F(GpuTextureTest, HeapsGrowAndAreMadeAhead) {
  ASSERT_NE(init(), nullptr) << error_text;
  std::vector<GpuTexture> ts;
  for (int i = 0; i < 40; i++) {  // 2 MiB each, 64 KiB pages: 32 per heap
    // 1024 * 512 * 4 bytes are 32 pages, so a heap of 1024 pages is full after 32 textures and the
    // other 8 must come from the second.
    ts.push_back(gpu_make_texture_from_pixels(1024, 512, nullptr, GPU_TEXTURE_FORMAT_RGBA8));
    ASSERT_NE(ts.back().gen, 0u);
    ASSERT_EQ(rec(ts.back())->placed.pool, 2u);
  }
  EXPECT_EQ(gpu_texture_heap_count(2), 2u);
  EXPECT_EQ(rec(ts[39])->placed.heap, 1u);
  // The first heap is filled to its last page before the second one is used for the overflow.
  EXPECT_EQ(gpu_texture_heap_free_pages(2, 0), 0u);
}

TEST_F(GpuTextureTest, StorageTexturesCheckDepthMipsAndKinds) {
  ASSERT_NE(init(), nullptr) << error_text;
  struct Case {
    // The initialisers below run in the order kind, format, width, height, depth, layers, mips.
    GpuStorageTextureDesc d;
    const char* message;  // null: accepted
    u32 kind;
  } cases[] = {
      {{2, 0, 8, 8, 2049, 0, 1}, "gpu_make_storage_texture: depth 2049 exceeds the 2048 limit", 0},
      {{2, 0, 8, 8, 4, 0, 17}, "gpu_make_storage_texture: 17 mips exceeds the 16 cap", 0},
      {{0, 0, 8, 8, 0, 0, 17}, "gpu_make_storage_texture: 17 mips exceeds the 16 cap", 0},  // mended: 2D too
      {{3, 0, 8, 8, 0, 0, 17}, "gpu_make_storage_texture: 17 mips exceeds the 16 cap", 0},  // and cubes
      {{7, 0, 8, 8, 0, 0, 1}, "gpu_make_storage_texture: kind 7 is not a storage kind", 0},
      {{1, 0, 8, 8, 0, 1, 1}, nullptr, 0},  // one layer: a plain 2D texture
      {{1, 0, 8, 8, 0, 3, 2}, nullptr, 1},
      {{2, 6, 8, 8, 0, 0, 1}, nullptr, 2},  // depth 0 makes 1
      {{3, 7, 4, 0, 0, 0, 3}, nullptr, 3},
  };
  for (const Case& c : cases) {
    GpuTexture t = {};
    std::string log = logged([&] { t = gpu_make_storage_texture(&c.d); });
    if (c.message) {
      EXPECT_EQ(t.gen, 0u);
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
    } else {
      ASSERT_NE(t.gen, 0u) << log;
      // Nothing is uploaded into a storage texture, so it is ready without a frame.
      EXPECT_TRUE(gpu_texture_is_ready(t));
      // The kind reported can differ from the kind asked for: an array of one layer comes back as
      // kind 0.
      EXPECT_EQ(gpu_get_texture_kind(t), c.kind);
      // Shaders write one mip at a time, so each mip has its own storage view.
      EXPECT_EQ(rec(t)->uav_count, c.d.mip_count);
    }
  }
  frame();
}

TEST_F(GpuTextureTest, CubemapsFromFacesAndKtx) {
  ASSERT_NE(init(), nullptr) << error_text;
  // Six faces of one RGBA8 texel each, so face 5 begins at byte 20.
  u8 faces[6 * 4];
  for (u32 i = 0; i < sizeof faces; i++) faces[i] = (u8)(i * 9 + 1);
  GpuCubemapDesc d = {faces, 0, 1, 1, 0};
  GpuTexture t = gpu_make_cubemap(&d);
  ASSERT_NE(t.gen, 0u);
  EXPECT_EQ(gpu_get_texture_kind(t), 3u);
  frame();
  u8 face5[4];
  ASSERT_TRUE(gpu_debug_read_back_texture(t, 0, 5, face5, 4));
  EXPECT_EQ(memcmp(face5, faces + 20, 4), 0);

  std::vector<u8> k = make_ktx(0x8058, 4, 4, 2, 6, 0);
  GpuCubemapDesc kd = {k.data(), (u32)k.size(), 0, 0, 0};
  GpuTexture kt = gpu_make_cubemap(&kd);
  ASSERT_NE(kt.gen, 0u);
  EXPECT_EQ(gpu_get_texture_kind(kt), 3u);
  frame();
  u8 m1f3[2 * 2 * 4];
  ASSERT_TRUE(gpu_debug_read_back_texture(kt, 1, 3, m1f3, sizeof m1f3));
  // The builder's pattern adds 16 for the mip and 3 for the face, so a mixed-up face or mip order
  // shows up here.
  for (u32 i = 0; i < sizeof m1f3; i++) EXPECT_EQ(m1f3[i], (u8)(0x40 + 16 + 3 + i % 7));

  std::vector<u8> one = make_ktx(0x8058, 4, 4, 1, 1, 0);
  GpuCubemapDesc od = {one.data(), (u32)one.size(), 0, 0, 0};
  std::string log = logged([&] { EXPECT_EQ(gpu_make_cubemap(&od).gen, 0u); });
  EXPECT_NE(log.find("gpu_make_cubemap_ktx: num_faces=1, expected 6"), std::string::npos);
  std::vector<u8> wide = make_ktx(0x8058, 8, 4, 1, 6, 0);  // mended: faces must be square
  GpuCubemapDesc wd = {wide.data(), (u32)wide.size(), 0, 0, 0};
  EXPECT_EQ(gpu_make_cubemap(&wd).gen, 0u);
  // Each 4x4 RGBA8 face needs 64 bytes, four more than this file claims to store.
  std::vector<u8> short_mip = make_ktx(0x8058, 4, 4, 1, 6, 60);
  GpuCubemapDesc sd = {short_mip.data(), (u32)short_mip.size(), 0, 0, 0};
  EXPECT_EQ(gpu_make_cubemap(&sd).gen, 0u);
  GpuCubemapDesc bad = {faces, 0, 2, 1, 0};
  log = logged([&] { EXPECT_EQ(gpu_make_cubemap(&bad).gen, 0u); });
  EXPECT_NE(log.find("gpu_make_cubemap: unsupported data_type 2"), std::string::npos);
}

TEST_F(GpuTextureTest, RegionUpdatesInsideFramesOnly) {
  ASSERT_NE(init(), nullptr) << error_text;
  GpuTextureDesc d = {nullptr, 0, 1, 256, 4, 0, 0};
  GpuTexture t = gpu_make_texture(&d);
  u8 px[16 * 16 * 4];
  memset(px, 0x5A, sizeof px);
  std::string log = logged([&] { gpu_update_texture_region(t, 0, 0, 2, 2, px); });
  EXPECT_NE(log.find("must be called inside a frame"), std::string::npos);
  gpu_begin_frame();
  // 250 + 16 = 266 passes the width of 256, and 16 rows pass the height of 4. The update is
  // refused whole, not clipped.
  log = logged([&] { gpu_update_texture_region(t, 250, 0, 16, 16, px); });
  EXPECT_NE(log.find("gpu_update_texture_region: region 250,0 16x16 out of bounds 256x4"), std::string::npos);
  gpu_update_texture_region(t, 3, 1, 2, 2, px);
  gpu_end_frame();
  u8 back[256 * 4 * 4];
  ASSERT_TRUE(gpu_debug_read_back_texture(t, 0, 0, back, sizeof back));
  // The accepted 2x2 region at 3,1 covers columns 3..4 of rows 1..2. The two checks take its very
  // first byte and its very last.
  EXPECT_EQ(back[(1 * 256 + 3) * 4], 0x5A);
  EXPECT_EQ(back[(2 * 256 + 4) * 4 + 3], 0x5A);
}

}  // namespace

namespace {

// Mutated KTX files (sizes, offsets, counts, formats, truncation) go through the texture and
// cube makers without reading outside the bytes given (run under ASan/UBSan in the sanitizer
// build); every accepted file makes a texture that is destroyed again.
TEST_F(GpuTextureTest, MutatedKtxFilesAreRefusedOrReadInBounds) {
  ASSERT_NE(init(), nullptr) << error_text;
  std::vector<std::vector<u8>> seeds = {make_ktx(0x8058, 8, 8, 4, 1, 0), make_ktx(0x8058, 4, 4, 3, 6, 0),
                                        make_ktx(0x83F0, 8, 8, 1, 1, 32), make_ktx(0x8E8C, 8, 4, 1, 6, 32)};
  // The seed is fixed so that a failing round can be repeated.
  u32 state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after a few steps, so they are dropped before the
    // modulo uses below.
    return state >> 8;
  };
  u32 accepted = 0;
  for (int round = 0; round < 400; round++) {
    std::vector<u8> f = seeds[round % seeds.size()];
    u32 edits = 1 + next() % 3;
    for (u32 e = 0; e < edits; e++) {
      u32 kind = next() % 4;
      if (kind == 0) {
        // The new size can be anything from 0 to the full length, so empty files occur too.
        f.resize(next() % (f.size() + 1));  // truncate
      } else if (kind == 1 && f.size() >= 64) {
        // Picks offsets 16 to 60, past the identifier and the endianness word; with at least 64
        // bytes present the four-byte write always fits.
        u32 field = 16 + 4 * (next() % 12);  // a header word
        // One time in four the word is the largest u32, to provoke overflow in size arithmetic;
        // otherwise it is a small, more believable value.
        u32 v = next() % 4 == 0 ? 0xFFFFFFFFu : next() % 64;
        memcpy(&f[field], &v, 4);
      } else if (kind == 2 && f.size() > 68) {
        u32 v = next() % 512;  // a level's image size
        memcpy(&f[64], &v, 4);
      } else if (!f.empty()) {
        // Also reached when a header or size edit was drawn but the file is too short for it. The
        // empty check guards the modulo against zero.
        f[next() % f.size()] ^= (u8)(1u << (next() % 8));
      }
    }
    // An exact-size heap copy, so that ASan sees any read past the end.
    std::unique_ptr<u8[]> bytes(new u8[f.size() ? f.size() : 1]);
    memcpy(bytes.get(), f.data(), f.size());
    GpuTextureDesc d = {bytes.get(), (u32)f.size(), 0, 0, 0, 0, 0};
    GpuTexture t = {};
    // Capturing the log keeps hundreds of expected refusals out of the test output.
    logged([&] { t = gpu_make_texture(&d); });
    if (t.gen) {
      accepted++;
      gpu_destroy_texture(t);
    }
    GpuCubemapDesc cd = {bytes.get(), (u32)f.size(), 0, 0, 0};
    logged([&] { t = gpu_make_cubemap(&cd); });
    if (t.gen) {
      accepted++;
      gpu_destroy_texture(t);
    }
    // Uploads and releases of accepted files pile up until a frame runs; one in 50 rounds is
    // enough to drain them.
    if (round % 50 == 49) {
      gpu_begin_frame();
      gpu_end_frame();
    }
  }
  // Without this the test would also pass if every file were refused, and the upload path would go
  // untested.
  EXPECT_GT(accepted, 0u);
}

}  // namespace
