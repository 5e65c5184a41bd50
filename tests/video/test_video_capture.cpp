// The encoder front end and the NV12 capture pass on lavapipe. A recording backend keeps each
// slot's planes as the GPU left them, so the tests read the pass's bytes directly.
#include <gtest/gtest.h>

#include "engine/gpu/gpu_pipeline.h"
#include "engine/gpu/gpu_video.h"
#include "engine/video/video_encode_sw.h"
#include "gpu/gpu_test_util.h"
#include "support/qn_test_support.h"
#include "video_test_support.h"

namespace {

using video_test::have_tool;
using video_test::run_command;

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
  std::vector<u8> packet(GpuVideoEncoder e, u64* index = nullptr, f32* gpu_ms = nullptr) {
    GpuVideoPacket p{};
    if (!gpu_video_encoder_packet_begin(e, &p)) return {};
    std::vector<u8> out(p.data, p.data + p.size);
    if (index) *index = p.frame_index;
    if (gpu_ms) *gpu_ms = p.gpu_ms;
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
    f32 gpu_ms = -1;
    std::vector<u8> nv12 = packet(e, &got_index, &gpu_ms);
    ASSERT_EQ(nv12.size(), 64u * 32 * 3 / 2);
    EXPECT_EQ(got_index, index);
    // The device writes timestamps, so the pass's time is measured: more than nothing, under a second.
    EXPECT_GT(gpu_ms, 0.0f);
    EXPECT_LT(gpu_ms, 1000.0f);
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

// A moving pattern drawn on the GPU, captured by the NV12 pass and encoded by the software encoder,
// decodes within 35 dB (luma) of the planes the same pass wrote, read back without encoding.
TEST_F(CaptureTest, AMovingPatternEncodedOfflineDecodesCloseToTheCapturedPlanes) {
  if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const u32 w = 320, h = 180, frames = 40;
  ASSERT_NE(init(w, h), nullptr) << error_text;
  // A colour ramp with a bright block that moves 7 pixels a frame and a ring that grows.
  std::vector<GpuTexture> pictures;
  for (u32 f = 0; f < frames; f++) {
    std::vector<u8> px((size_t)w * h * 4);
    for (u32 y = 0; y < h; y++)
      for (u32 x = 0; x < w; x++) {
        u8* p = &px[((size_t)y * w + x) * 4];
        i32 dx = (i32)x - 160, dy = (i32)y - 90, r2 = dx * dx + dy * dy, ring = (i32)(10 + f * 2);
        bool block = x >= 7 * f && x < 7 * f + 40 && y >= 50 && y < 110;
        bool on_ring = r2 >= ring * ring && r2 < (ring + 4) * (ring + 4);
        p[0] = block ? 250 : (u8)(x * 200 / w + 20);
        p[1] = on_ring ? 230 : (u8)(y * 180 / h + 30);
        p[2] = block ? 60 : (u8)(((x + y + f * 3) & 63) + 90);
        p[3] = 255;
      }
    pictures.push_back(gpu_make_texture_from_pixels(w, h, px.data(), GPU_TEXTURE_FORMAT_RGBA8));
    ASSERT_NE(pictures.back().gen, 0u);
  }
  auto handle = [&](u32 f) { return (u64)pictures[f].gen << 32 | pictures[f].idx; };

  // The capture pass's planes, kept by the recording backend, as I420 for ffmpeg.
  std::vector<u8> i420;
  GpuVideoEncoder raw = make(w, h);
  ASSERT_NE(raw.value, 0u);
  for (u32 f = 0; f < frames; f++) {
    ASSERT_EQ(capture_clear(raw, 0, 0, 0, f, handle(f)), 1u);
    std::vector<u8> nv12 = packet(raw);
    ASSERT_EQ(nv12.size(), (size_t)w * h * 3 / 2);
    i420.insert(i420.end(), nv12.begin(), nv12.begin() + (size_t)w * h);
    for (u32 plane = 0; plane < 2; plane++)
      for (size_t i = (size_t)w * h + plane; i < nv12.size(); i += 2) i420.push_back(nv12[i]);
  }
  gpu_destroy_video_encoder(raw);

  // The same pictures through the software encoder, offline.
  gpu_video_set_backend(GPU_VIDEO_BACKEND_SOFTWARE, video_encode_sw_backend());
  GpuVideoEncoderDesc d = {w, h, 60, 0, 4, 1, GPU_VIDEO_BACKEND_SOFTWARE};
  GpuVideoEncoder enc = gpu_make_video_encoder(&d);
  ASSERT_NE(enc.value, 0u);
  std::vector<u8> stream;
  for (u32 f = 0; f < frames; f++) {
    ASSERT_EQ(capture_clear(enc, 0, 0, 0, f, handle(f)), 1u);
    ASSERT_TRUE(gpu_video_encoder_wait(enc, kHangGuardMs)) << f;
    u64 index = 999;
    std::vector<u8> unit = packet(enc, &index);
    ASSERT_FALSE(unit.empty()) << f;
    EXPECT_EQ(index, f);
    stream.insert(stream.end(), unit.begin(), unit.end());
  }
  EXPECT_FALSE(gpu_video_encoder_failed(enc));
  gpu_destroy_video_encoder(enc);
  for (GpuTexture& t : pictures) gpu_destroy_texture(t);

  TempDir dir;
  const std::string es = dir / "moving.h264", yuv = dir / "moving.yuv";
  FILE* file = fopen(es.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fwrite(stream.data(), 1, stream.size(), file);
  fclose(file);
  file = fopen(yuv.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fwrite(i420.data(), 1, i420.size(), file);
  fclose(file);
  std::string psnr = run_command("ffmpeg -v info -i '" + es + "' -f rawvideo -pix_fmt yuv420p -s 320x180 -i '" + yuv +
                                 "' -lavfi psnr -f null - 2>&1 | grep -o 'y:[0-9.]*' | tail -n 1");
  ASSERT_GT(psnr.size(), 2u) << psnr;
  EXPECT_GE(atof(psnr.c_str() + 2), 35.0) << psnr;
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

namespace capture_deadline {

// A frame that reaches the readback only after ten seconds: the wait succeeds when it is given
// at least that long.
b32 slow_frame(void*, u64, u32 timeout_ms) { return timeout_ms >= 10000; }

}  // namespace capture_deadline

// On a software adapter (lavapipe here) one frame on a busy machine can take longer than a
// hardware adapter's five seconds: the software encoder waits as long as the device's own fence
// deadline, so a slow frame is encoded rather than failing the recording.
TEST_F(CaptureTest, TheSoftwareEncoderWaitsTheDevicesOwnDeadlineForAFrame) {
  ASSERT_NE(init(), nullptr) << error_text;
  ASSERT_GE(gpu_fence_deadline_ms(), 10000u) << "lavapipe is a software adapter";
  const u32 w = 64, h = 32;
  std::vector<u8> luma((size_t)w * h, 128), chroma((size_t)w * h / 2, 128);
  GpuVideoSessionDesc d{};
  d.settings = {w, h, 60, 500, 1, 1, GPU_VIDEO_BACKEND_SOFTWARE};
  d.wait_gpu = capture_deadline::slow_frame;
  d.slots[0] = {luma.data(), w, chroma.data(), w};
  const GpuVideoEncoderBackend* b = video_encode_sw_backend();
  GpuVideoSession* s = nullptr;
  ASSERT_TRUE(b->open(&d, &s));
  ASSERT_TRUE(b->submit(s, 0, 1, 0, 1));
  EXPECT_TRUE(b->wait(s, 0, kHangGuardMs));
  GpuVideoPacket p{};
  EXPECT_TRUE(b->read_packet(s, 0, &p));
  EXPECT_GT(p.size, 0u);
  b->release_packet(s, 0);
  b->close(s);
}
