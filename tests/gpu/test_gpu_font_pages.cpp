// Glyph pages of run-time font faces on a device: the page texture made with its first glyph,
// whole cells uploaded inside the frame, and cached pages loaded back as textures.
#include <string.h>

#include <vector>
#include <gtest/gtest.h>

#include "engine/font/font_runtime.h"
#include "gpu_test_util.h"
#include "os/os_font.h"

namespace {

using FontPagesTest = GpuTest;

// Every job of the batch a 1 x 1 (or the given) bitmap of one byte value.
void fill_batch(FontRuntime* f, u32 first_row, u32 n, i32 w, i32 h, u8 value) {
  for (u32 i = 0; i < n; ++i) {
    FontGlyphJob* j = &f->jobs[i];
    memset(j, 0, sizeof *j);
    j->row = first_row + i;
    j->has_bitmap = 1;
    j->geometry.width = w;
    j->geometry.height = h;
    j->geometry.pixel_scale = 0.016;
    j->geometry.font_scale = 1.0 / 2048;
    memset(j->bitmap, value, (u64)w * h * 4);
    f->glyph_state[j->row] = FONT_GLYPH_QUEUED;
  }
  f->job_count = n;
  f->jobs_ready = 1;
}

FontRuntime* system_face(const char* cache) {
  OsFontDesc desc = {};
  OsFont* os = os_font_open_system(&desc);
  return os ? font_runtime_create(os, nullptr, cache, 77) : nullptr;
}

TEST_F(FontPagesTest, PageTexturesArriveWithTheirFirstGlyphAndHoldTheCells) {
  ASSERT_NE(init(), nullptr) << error_text;
  FontRuntime* f = system_face(nullptr);
  ASSERT_NE(f, nullptr);
  ASSERT_GE(f->page_count, 2u);
  gpu_begin_frame();
  fill_batch(f, 0, 1, 10, 20, 0xC8);
  EXPECT_EQ(font_runtime_commit(f), 1u);
  const GpuTexture page0 = font_runtime_page_texture(f, 0);
  EXPECT_NE(page0.gen, 0u);
  GpuTextureInfo info = {};
  ASSERT_TRUE(gpu_get_texture_info(page0, &info));
  EXPECT_EQ(info.width, 1024u);
  EXPECT_EQ(info.height, 1024u);
  for (u32 row = 1; row < 256; row += 64) {
    const u32 n = 256 - row < 64 ? 256 - row : 64;
    fill_batch(f, row, n, 1, 1, 0x40);
    EXPECT_EQ(font_runtime_commit(f), n);
  }
  EXPECT_EQ(font_runtime_page_texture(f, 1).gen, 0u);  // page 1 has no glyph yet
  fill_batch(f, 256, 1, 1, 1, 0x40);
  EXPECT_EQ(font_runtime_commit(f), 1u);
  EXPECT_NE(font_runtime_page_texture(f, 1).gen, 0u);  // made by the 257th glyph
  EXPECT_EQ(font_runtime_page_texture(f, f->page_count).gen, 0u);
  gpu_end_frame();

  std::vector<u8> back((u64)1024 * 1024 * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(page0, 0, 0, back.data(), back.size()));
  auto at = [&](u32 x, u32 y) { return back[((u64)y * 1024 + x) * 4]; };
  EXPECT_EQ(at(0, 960), 0xC8);   // the first cell's bitmap
  EXPECT_EQ(at(9, 979), 0xC8);
  EXPECT_EQ(at(10, 960), 0);     // the rest of its cell stays 0
  EXPECT_EQ(at(0, 980), 0);
  EXPECT_EQ(at(64, 960), 0x40);  // the second cell, one pixel
  EXPECT_EQ(at(65, 960), 0);
  EXPECT_EQ(at(0, 896), 0x40);   // the 17th
  EXPECT_EQ(at(960, 0), 0x40);   // the 256th
  font_runtime_destroy(f);
  EXPECT_EQ(gpu_get_texture_info(page0, &info), 0);
}

TEST_F(FontPagesTest, ACachedPageComesBackAsTheSameTexture) {
  ASSERT_NE(init(), nullptr) << error_text;
  TempDir cache("qn_gpu_font_cache");
  FontRuntime* f = system_face(cache.c_str());
  ASSERT_NE(f, nullptr);
  for (u32 cp = 'A'; cp <= 'Z'; ++cp) font_runtime_request_glyph(f, (u32)font_index_find_glyph(f->index, cp));
  font_runtime_generate(f);
  gpu_begin_frame();
  EXPECT_EQ(font_runtime_commit(f), 26u);
  gpu_end_frame();
  std::vector<u8> first((u64)1024 * 1024 * 4), second(first.size());
  ASSERT_TRUE(gpu_debug_read_back_texture(font_runtime_page_texture(f, 0), 0, 0, first.data(), first.size()));
  EXPECT_EQ(memcmp(first.data(), f->page_copies[0], first.size()), 0);
  font_runtime_destroy(f);  // flushes the index and the page

  FontRuntime* again = system_face(cache.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->next_cell, 26u);
  const GpuTexture t = font_runtime_page_texture(again, 0);
  ASSERT_NE(t.gen, 0u);
  ASSERT_TRUE(gpu_debug_read_back_texture(t, 0, 0, second.data(), second.size()));
  EXPECT_EQ(memcmp(first.data(), second.data(), first.size()), 0);
  font_runtime_destroy(again);
}

}  // namespace
