// The encoder front end and the NV12 capture pass on lavapipe. A recording backend keeps each
// slot's planes as the GPU left them, so the tests read the pass's bytes directly.
#include "engine/gpu/gpu_pipeline.h"
#include "engine/gpu/gpu_video.h"
#include "gpu/gpu_test_util.h"

namespace {

// A backend that copies the slot's NV12 planes once the GPU reached the slot's value.
struct RawSession {
  GpuVideoSessionDesc desc;
  std::vector<u8> packets[GPU_VIDEO_MAX_SURFACES];
  bool ready[GPU_VIDEO_MAX_SURFACES];
};
u32 g_raw_opens = 0;

b32 raw_open(const GpuVideoSessionDesc* d, GpuVideoSession** out) {
  RawSession* s = new RawSession{};
  s->desc = *d;
  *out = (GpuVideoSession*)s;
  g_raw_opens++;
  return 1;
}
void raw_close(GpuVideoSession* s) { delete (RawSession*)s; }
b32 raw_submit(GpuVideoSession* ss, u32 slot, u64 value, u64, u32) {
  RawSession* s = (RawSession*)ss;
  if (!s->desc.wait_gpu(s->desc.wait_user, value, 60000)) return 0;
  const GpuVideoSlotMemory& m = s->desc.slots[slot];
  const u32 w = s->desc.settings.width, h = s->desc.settings.height;
  std::vector<u8>& p = s->packets[slot];
  p.clear();
  for (u32 y = 0; y < h; y++) p.insert(p.end(), m.luma + (size_t)y * m.luma_pitch, m.luma + (size_t)y * m.luma_pitch + w);
  for (u32 y = 0; y < h / 2; y++)
    p.insert(p.end(), m.chroma + (size_t)y * m.chroma_pitch, m.chroma + (size_t)y * m.chroma_pitch + w);
  s->ready[slot] = true;
  return 1;
}
b32 raw_poll(GpuVideoSession* s, u32 slot) { return ((RawSession*)s)->ready[slot]; }
b32 raw_wait(GpuVideoSession* s, u32 slot, u32) { return ((RawSession*)s)->ready[slot]; }
b32 raw_read(GpuVideoSession* ss, u32 slot, GpuVideoPacket* p) {
  RawSession* s = (RawSession*)ss;
  p->data = s->packets[slot].data();
  p->size = (u32)s->packets[slot].size();
  return 1;
}
void raw_release(GpuVideoSession* s, u32 slot) { ((RawSession*)s)->ready[slot] = false; }
const GpuVideoEncoderBackend k_raw = {GPU_VIDEO_BACKEND_SOFTWARE, raw_open, raw_close, raw_submit,
                                      raw_poll,                   raw_wait, raw_read,  raw_release};

struct CaptureTest : GpuTest {
  void SetUp() override {
    GpuTest::SetUp();
    gpu_video_set_backend(GPU_VIDEO_BACKEND_SOFTWARE, &k_raw);
  }
  void TearDown() override {
    GpuTest::TearDown();
    gpu_video_set_backend(GPU_VIDEO_BACKEND_SOFTWARE, nullptr);
  }
  GpuVideoEncoder make(u32 w, u32 h, u32 surfaces = 2) {
    GpuVideoEncoderDesc d = {w, h, 60, 0, surfaces, 1, 0};
    return gpu_make_video_encoder(&d);
  }
  // One frame whose back buffer is cleared to the colour, then captured.
  u32 capture_clear(GpuVideoEncoder e, f32 r, f32 g, f32 b, u64 index, u64 texture = 0, u32 rw = 0, u32 rh = 0) {
    gpu_begin_frame();
    GpuPassDesc p = {};
    p.clear_color[0] = r;
    p.clear_color[1] = g;
    p.clear_color[2] = b;
    p.clear_color[3] = 1;
    gpu_begin_pass(&p);
    gpu_end_pass();
    GpuVideoCaptureDesc c = {texture, rw, rh, index, index == 0};
    u32 ok = gpu_video_encoder_capture(e, &c);
    gpu_end_frame();
    return ok;
  }
  std::vector<u8> packet(GpuVideoEncoder e, u64* index = nullptr) {
    GpuVideoPacket p{};
    if (!gpu_video_encoder_packet_begin(e, &p)) return {};
    std::vector<u8> out(p.data, p.data + p.size);
    if (index) *index = p.frame_index;
    gpu_video_encoder_packet_end(e);
    return out;
  }
};

TEST_F(CaptureTest, WhiteAndBlackBecomeLimitedRangeLumaAndNeutralChroma) {
  ASSERT_NE(init(64, 32), nullptr) << error_text;
  GpuVideoEncoder e = make(0, 0);
  ASSERT_NE(e.value, 0u);
  GpuVideoEncoderDesc info = gpu_video_encoder_info(e);
  EXPECT_EQ(info.width, 64u);
  EXPECT_EQ(info.height, 32u);
  EXPECT_EQ(info.backend, (u32)GPU_VIDEO_BACKEND_SOFTWARE);
  struct Case {
    f32 c;
    u8 y;
  } cases[] = {{1.0f, 235}, {0.0f, 16}};
  u64 index = 0;
  for (const Case& k : cases) {
    ASSERT_EQ(capture_clear(e, k.c, k.c, k.c, index), 1u);
    u64 got_index = 99;
    std::vector<u8> nv12 = packet(e, &got_index);
    ASSERT_EQ(nv12.size(), 64u * 32 * 3 / 2);
    EXPECT_EQ(got_index, index);
    for (u32 i = 0; i < 64 * 32; i++) ASSERT_EQ(nv12[i], k.y) << i;
    for (u32 i = 64 * 32; i < nv12.size(); i++) ASSERT_EQ(nv12[i], 128) << i;
    index++;
  }
  // Pure red: the BT.709 limited-range values 63, 102, 240.
  ASSERT_EQ(capture_clear(e, 1, 0, 0, index), 1u);
  std::vector<u8> red = packet(e);
  ASSERT_FALSE(red.empty());
  EXPECT_NEAR(red[0], 63, 1);
  EXPECT_NEAR(red[64 * 32], 102, 1);
  EXPECT_NEAR(red[64 * 32 + 1], 240, 1);
  gpu_destroy_video_encoder(e);
  EXPECT_EQ(gpu_video_encoder_info(e).width, 0u);
}

// A 2560x1440 picture whose top-left quarter is white: the whole picture scales into a 1280x720
// encoder (white in its top-left quarter), a 1280x720 region is that quarter alone.
TEST_F(CaptureTest, SourcesScaleIntoTheEncoderAndRegionsTakeTheTopLeft) {
  ASSERT_NE(init(16, 16), nullptr) << error_text;
  const u32 sw = 2560, sh = 1440;
  std::vector<u8> px((size_t)sw * sh * 4, 0);
  for (u32 y = 0; y < sh; y++)
    for (u32 x = 0; x < sw; x++) {
      u8 v = x < sw / 2 && y < sh / 2 ? 255 : 0;
      u8* p = &px[((size_t)y * sw + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  GpuTexture t = gpu_make_texture_from_pixels(sw, sh, px.data(), GPU_TEXTURE_FORMAT_RGBA8);
  ASSERT_NE(t.gen, 0u);
  GpuVideoEncoder e = make(1280, 720);
  ASSERT_NE(e.value, 0u);
  const u64 handle = (u64)t.gen << 32 | t.idx;
  ASSERT_EQ(capture_clear(e, 0, 0, 0, 0, handle), 1u);
  std::vector<u8> whole = packet(e);
  ASSERT_EQ(whole.size(), 1280u * 720 * 3 / 2);
  // Step 1/1280: encoder pixel x samples source pixel 2x + 1 (the centre of its two texels).
  EXPECT_EQ(whole[0], 235);
  EXPECT_EQ(whole[639], 235);
  EXPECT_EQ(whole[640], 16);
  EXPECT_EQ(whole[359 * 1280], 235);
  EXPECT_EQ(whole[360 * 1280], 16);
  EXPECT_EQ(whole[719 * 1280 + 1279], 16);
  ASSERT_EQ(capture_clear(e, 0, 0, 0, 1, handle, 1280, 720), 1u);
  std::vector<u8> quarter = packet(e);
  ASSERT_EQ(quarter.size(), whole.size());
  for (u32 i = 0; i < 1280 * 720; i++) ASSERT_EQ(quarter[i], 235) << i;
  // A region larger than the source is cut to it: the same as the whole picture.
  ASSERT_EQ(capture_clear(e, 0, 0, 0, 2, handle, 5000, 5000), 1u);
  EXPECT_EQ(packet(e), whole);
  gpu_destroy_video_encoder(e);
}

TEST_F(CaptureTest, CapturesOutsideAFrameOrInsideAPassAreRefused) {
  ASSERT_NE(init(32, 32), nullptr) << error_text;
  GpuVideoEncoder e = make(32, 32, 2);
  ASSERT_NE(e.value, 0u);
  GpuVideoCaptureDesc c = {0, 0, 0, 0, 1};
  const char* line = "gpu_video_encoder_capture: must be called inside a frame, outside any pass";
  std::string log = logged([&] { EXPECT_EQ(gpu_video_encoder_capture(e, &c), 0u); });
  EXPECT_NE(log.find(line), std::string::npos) << log;
  gpu_begin_frame();
  GpuPassDesc p = {};
  gpu_begin_pass(&p);
  log = logged([&] { EXPECT_EQ(gpu_video_encoder_capture(e, &c), 0u); });
  EXPECT_NE(log.find(line), std::string::npos) << log;
  gpu_end_pass();
  // Two slots: the third capture of the frame finds none free and records nothing.
  EXPECT_EQ(gpu_video_encoder_capture(e, &c), 1u);
  c.frame_index = 1;
  EXPECT_EQ(gpu_video_encoder_capture(e, &c), 1u);
  EXPECT_EQ(gpu_video_encoder_free_surfaces(e), 0u);
  c.frame_index = 2;
  EXPECT_EQ(gpu_video_encoder_capture(e, &c), 0u);
  // Nothing is read before the frame ended and the backend finished.
  GpuVideoPacket pk{};
  EXPECT_FALSE(gpu_video_encoder_packet_begin(e, &pk));
  EXPECT_FALSE(gpu_video_encoder_wait(e, 10));
  gpu_end_frame();
  u64 first = 9, second = 9;
  EXPECT_FALSE(packet(e, &first).empty());
  EXPECT_FALSE(packet(e, &second).empty());
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 1u);
  EXPECT_EQ(gpu_video_encoder_pending(e), 0u);
  EXPECT_EQ(gpu_video_encoder_free_surfaces(e), 2u);
  gpu_destroy_video_encoder(e);
}

TEST_F(CaptureTest, MakeResolvesSizesRatesAndRefusesBadDescs) {
  ASSERT_NE(init(32, 32), nullptr) << error_text;
  GpuVideoEncoderDesc d = {17, 18, 60, 0, 4, 0, 0};
  GpuVideoEncoder e = gpu_make_video_encoder(&d);
  ASSERT_NE(e.value, 0u);
  EXPECT_EQ(gpu_video_encoder_info(e).width, 16u);
  EXPECT_EQ(gpu_video_encoder_info(e).kbps, 1000u);
  gpu_destroy_video_encoder(e);
  d = {15, 32, 60, 0, 4, 0, 0};
  std::string log = logged([&] { EXPECT_EQ(gpu_make_video_encoder(&d).value, 0u); });
  EXPECT_NE(log.find("gpu_make_video_encoder: 14x32 is too small to encode"), std::string::npos) << log;
  const GpuVideoEncoderDesc invalid[] = {
      {32, 32, 60, 0, 1, 0, 0}, {32, 32, 60, 0, 17, 0, 0}, {32, 32, 0, 0, 4, 0, 0}, {32, 32, 60, 0, 4, 0, 7}};
  for (const GpuVideoEncoderDesc& bad : invalid) {
    log = logged([&] { EXPECT_EQ(gpu_make_video_encoder(&bad).value, 0u); });
    EXPECT_NE(log.find("gpu_make_video_encoder: invalid desc (fps set, 2..16 surfaces)"), std::string::npos) << log;
  }
  const char* names[] = {"", "NVENC", "Media Foundation (hardware)", "", "VideoToolbox", "Vulkan Video", "VA-API"};
  for (u32 kind : {1u, 2u, 4u, 5u, 6u}) {
    d = {32, 32, 60, 0, 4, 0, kind};
    log = logged([&] { EXPECT_EQ(gpu_make_video_encoder(&d).value, 0u); });
    EXPECT_NE(log.find(std::string("video encode: ") + names[kind] + " is not available in this build"), std::string::npos)
        << log;
    EXPECT_NE(log.find("no H.264 encoder opened on"), std::string::npos) << log;
  }
  // The bit rate from the size: 1920x1080 at 60 fps gives 12441 kbps; 640x360 at 30 fps 1000.
  d = {1920, 1080, 60, 0, 2, 0, 3};
  e = gpu_make_video_encoder(&d);
  EXPECT_EQ(gpu_video_encoder_info(e).kbps, 12441u);
  gpu_destroy_video_encoder(e);
  d = {640, 360, 30, 0, 2, 0, 0};
  e = gpu_make_video_encoder(&d);
  EXPECT_EQ(gpu_video_encoder_info(e).kbps, 1000u);
  EXPECT_EQ(gpu_video_encoder_info(e).backend, 3u);
  gpu_destroy_video_encoder(e);
  EXPECT_STREQ(gpu_video_backend_name(3), "OpenH264 (software)");
  EXPECT_STREQ(gpu_video_backend_name(9), "unknown");
}

}  // namespace
