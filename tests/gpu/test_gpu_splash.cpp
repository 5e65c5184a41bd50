// The splash: its mark, its timing and where it draws, on a headless lavapipe device.
#include <math.h>
#include <string.h>

#include <vector>

#include "gpu_test_util.h"
#include "engine/gpu/splash.h"

namespace {

TEST(SplashGeometry, MarkRectangleIsCentredAndLimited) {
  // The height comes first, 0.28 of 1080 = 302.4, and the width follows from the mark's aspect:
  // 302.4 * 844 / 789 = 323.5.
  SplashRect r = splash_mark_rect(1920, 1080, 844, 789, 0.28f);
  EXPECT_NEAR(r.height, 302.4f, 0.01f);
  EXPECT_NEAR(r.width, 323.5f, 0.05f);
  EXPECT_NEAR(r.x, (1920 - r.width) / 2, 0.001f);
  EXPECT_NEAR(r.y, (1080 - 302.4f) / 2, 0.001f);
  // At 0.28 of 400 the height would be 112 and the width 1120, so the width is cut to 90 and the
  // height shrinks with it to 9, keeping the 10:1 aspect.
  SplashRect wide = splash_mark_rect(100, 400, 1000, 100, 0.28f);  // limited to 90 % of the width
  EXPECT_NEAR(wide.width, 90.0f, 0.001f);
  EXPECT_NEAR(wide.height, 9.0f, 0.001f);
  // A target with no width must give an empty rectangle.
  SplashRect none = splash_mark_rect(0, 400, 1000, 100, 0.28f);
  EXPECT_EQ(none.width, 0.0f);
}

TEST(SplashMark, TheEmbeddedMarkIsValidAndAShortChainIsNot) {
  const u8* mark = embed_ostrel_splash();
  ASSERT_TRUE(splash_mark_is_valid(mark));
  u32 fields[3];
  memcpy(fields, mark + 56, 12);
  EXPECT_EQ(fields[0], 844u);
  EXPECT_EQ(fields[1], 789u);
  EXPECT_EQ(fields[2], 10u);
  EXPECT_EQ(embed_ostrel_splash_size(), 88ull + 887415ull);
  // Only the first 88 bytes are copied, so the check has to reject this mark without reading past
  // them.
  std::vector<u8> copy(mark, mark + 88);
  u32 short_chain = 9;
  // Byte 64 is the third field read above (56 + 2 * 4), which must be 10 in the real mark.
  memcpy(copy.data() + 64, &short_chain, 4);
  EXPECT_FALSE(splash_mark_is_valid(copy.data()));
  EXPECT_FALSE(splash_mark_is_valid(nullptr));
  EXPECT_TRUE(splash_enabled(2));
  EXPECT_FALSE(splash_enabled(0));
}

struct SplashTiming : OneLaneTest {};

TEST_F(SplashTiming, LongFramesAdvanceByAFifteenthAndLoadsHoldItUpToThirtySeconds) {
  QnSplash s;
  splash_init(&s, 1, embed_ostrel_splash());  // no device: nothing is drawn, the timing runs
  // One second passes in, but a single step is capped at 1/15 s, so a long stall cannot use up the
  // splash.
  EXPECT_TRUE(splash_frame(&s, 1.0f, 0, nullptr, 0, 0));
  EXPECT_NEAR(s.shown, 1.0f / 15.0f, 1e-6f);
  while (s.shown < 29.0f) splash_frame(&s, 1.0f / 15.0f, 1, nullptr, 0, 0);
  EXPECT_EQ(s.phase, 0u);  // loads in flight hold it
  while (s.phase == 0) splash_frame(&s, 1.0f / 15.0f, 1, nullptr, 0, 0);
  // The tolerance absorbs the rounding of some 450 summed float steps.
  EXPECT_GE(s.shown, 30.0f - 1e-3f);
  std::string log = logged([&] {
    // The load count stays at 1 here, so the splash must finish even though loads never do.
    while (splash_frame(&s, 1.0f / 15.0f, 1, nullptr, 0, 0)) {
    }
  });
  EXPECT_NE(log.find("splash: done after 30."), std::string::npos) << log;
  EXPECT_EQ(s.active, 0u);
  QnSplash off;
  splash_init(&off, 0, embed_ostrel_splash());
  EXPECT_FALSE(splash_frame(&off, 0.1f, 0, nullptr, 0, 0));
  std::string missing = logged([&] { splash_init(&off, 1, nullptr); });
  EXPECT_NE(missing.find("splash: the embedded mark (embed_ostrel_splash) is missing or stale"), std::string::npos);
}

struct SplashTest : GpuTest {};

// Over a black frame the mark is drawn inside its centred rectangle only, then it fades and ends
// after about 2.5 s of frames.
TEST_F(SplashTest, DrawsCentredAndEndsAfterTwoAndAHalfSeconds) {
  const u32 w = 480, h = 270;
  ASSERT_NE(init(w, h), nullptr) << error_text;
  QnSplash s;
  splash_init(&s, 1, embed_ostrel_splash());
  std::vector<u8> px(w * h * 4);
  u32 frames = 0;
  std::string log = logged([&] {
    for (;;) {
      gpu_begin_frame();
      GpuPassDesc clear = {};
      clear.clear_color[3] = 1;
      gpu_begin_pass(&clear);
      gpu_end_pass();
      b32 more = splash_frame(&s, 1.0f / 60.0f, 0, nullptr, w, h);
      gpu_end_frame();
      frames++;
      if (frames == 10) {
        // Adding 2 modulo 3 steps back one buffer: index 0 reads buffer 2. A failed ASSERT leaves
        // only the lambda, not the test.
        ASSERT_TRUE(gpu_debug_read_back_buffer((gpu_back_buffer_index() + 2) % 3, px.data()));
      }
      // The cap of 400 keeps a splash that never ends from hanging the test.
      if (!more || frames > 400) break;
    }
  });
  EXPECT_NE(log.find("splash: done after 2.5"), std::string::npos) << log;
  // 2.5 s at 60 frames per second is 150 frames; the two extra allow for rounding and the final
  // call that returns false.
  EXPECT_GE(frames, 150u);
  EXPECT_LE(frames, 152u);
  save_png("splash_frame.png", w, h, px.data());
  SplashRect r = splash_mark_rect(w, h, 844, 789, 0.28f);
  u32 lit = 0, full = 0;
  for (u32 y = 0; y < h; y++)
    for (u32 x = 0; x < w; x++) {
      u8 v = px[(y * w + x) * 4];
      if (!v) continue;
      lit++;
      full += v == 255;
      // One pixel of slack covers fractional edges: x starts at about 199.6, so column 199 may be
      // lit.
      EXPECT_TRUE(x + 1 >= r.x && x <= r.x + r.width && y + 1 >= r.y && y <= r.y + r.height) << x << "," << y;
    }
  // Without these counts a blank image would pass, as the loop checks lit pixels only.
  EXPECT_GT(lit, 500u);
  EXPECT_GT(full, 100u);
}

}  // namespace
