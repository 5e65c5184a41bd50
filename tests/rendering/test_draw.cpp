// Walking declared passes (order, load and discard decisions, the output),
// recording phases for features, the per-view scene block and the draw step's
// frame constants.
#include <math.h>

#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/renderer_internal.h"
#include "lib/format.h"
#include "renderer_test_util.h"
#include "support/qn_test_support.h"

namespace {

using namespace rtest;

// Each test here works on a 16 by 16 GPU context and builds its own renderer through make().
// Members outlive the test body, so what ctx and the renderer descriptions point at stays valid
// until the test ends.
struct Draw : GpuTest {
  alignas(64) LaneBarrier barrier{};
  RendererPipelineDesc host = host_pipeline();
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(16, 16)) << error_text;
  }
  // Frames draw into an output target of their own rather than the headless back buffer.
  RendererState* make(RendererInitDesc d = {}) {
    // A caller that already names an output target keeps it, as the tests that compare or reuse
    // their own target need. The two capacities below are overwritten in either case.
    if (!d.output_target) own_output(&d);
    d.max_submesh_instances = 256;
    d.max_model_instances = 64;
    return renderer_init(&d);
  }
};

// The tests that register small_pipeline() call the rp_ functions themselves, so the frame
// callback has nothing to do.
void frame_none(RendererState*, void*) {}

// flags is a bit set: 1 clears colour, 2 clears depth, 4 sets the pass's own load. So 3 clears
// both, and 0 leaves both to the load decision. 255 in a target slot means that no target is bound
// there.
RendererPassDesc pass(const char* name, u8 color, u32 flags = 0, u8 resolve = 255) {
  RendererPassDesc p = {};
  p.name = name;
  memset(p.phases, 255, 4);
  p.targets[0] = color;
  p.targets[1] = 255;
  p.targets[2] = resolve;
  p.clear_color = (flags & 1) != 0;
  p.clear_depth = (flags & 2) != 0;
  p.load = (flags & 4) != 0;
  return p;
}

// a: plain colour + depth; msaa: 4 samples resolved into a; scratch: transient;
// motion: exempt from the frame's load flag.
RendererPipelineDesc small_pipeline() {
  RendererPipelineDesc d = {};
  d.name = "small";
  d.frame = frame_none;
  d.target_count = 4;
  const char* names[4] = {"a", "msaa", "scratch", "motion"};
  for (u32 t = 0; t < 4; t++) {
    d.targets[t].name = names[t];
    d.targets[t].color_count = 1;
    d.targets[t].color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    d.targets[t].has_depth = 1;
    d.targets[t].sample_count = 1;
  }
  d.targets[1].sample_count = 4;
  d.targets[2].transient = 1;
  d.targets[3].tile_flag = 1;
  // Tests address passes by their index in this array, both in skip masks and in the actions
  // table, so the order here is part of what they check.
  d.pass_count = 6;
  d.passes[0] = pass("first", 0, 3);
  d.passes[1] = pass("again", 0);       // no clear: loads what "first" drew
  d.passes[2] = pass("cleared", 0, 3);  // clears although drawn before
  d.passes[3] = pass("msaa", 1, 3, 0);  // resolved by its only pass
  d.passes[4] = pass("scratch", 2, 3);
  d.passes[5] = pass("motion", 3, 3);
  return d;
}

// rp_pass_load_store works out five bytes for every pass from the pipeline's later passes, the
// skip mask and the frame's load flag. It leaves them in ps->actions, where this test reads them
// row by row.
TEST_F(Draw, LoadAndDiscardDecisions) {
  RendererState* r = make();
  RendererPipelineDesc d = small_pipeline();
  RendererPipelineState* ps = renderer_register_pipeline(r, &d);
  ASSERT_TRUE(ps);
  struct Case {
    u32 skip, load;
    u32 pass;
    u8 expect[5];  // colour load, depth load, colour discard, depth discard,
                   // redrawn next
  } cases[] = {
      {0, 0, 0, {0, 0, 0, 0, 1}},                                // redrawn by "again" without a read
      {0, 0, 1, {1, 1, 0, 0, 1}},   {0, 0, 2, {0, 0, 0, 1, 0}},  // nothing needs a's depth later
      {0, 0, 3, {0, 0, 1, 1, 0}},                                // multi-sampled, only resolved: discarded
      {0, 1, 0, {1, 1, 0, 0, 1}},                                // the frame's load flag loads every kept target
      {0, 1, 4, {0, 0, 0, 1, 0}},                                // except a transient one
      {0, 1, 5, {0, 0, 0, 1, 0}},                                // and one exempt from the flag
      {0x2, 0, 2, {0, 0, 0, 1, 0}},
  };
  // The actions are recomputed for each case. skip has one bit per pass index: 0x2 leaves out
  // "again", and "cleared" must still get the same bytes as with it, because it clears and does
  // not depend on what "again" drew.
  for (const Case& c : cases) {
    rp_pass_load_store(r, ps, c.skip, c.load);
    for (u32 k = 0; k < 5; k++) EXPECT_EQ(ps->actions[c.pass][k], c.expect[k]) << "pass " << c.pass << " byte " << k;
  }
  // A later pass drawing into the multi-sampled target keeps it stored.
  d.passes[4] = pass("msaa_again", 1);
  RendererPipelineState* kept = renderer_register_pipeline(r, &d);
  ASSERT_TRUE(kept);
  rp_pass_load_store(r, kept, 0, 0);
  // In the table above byte 2 of pass 3 is 1, since the resolve was the last use of the samples.
  // Pass 4 now draws into the same target without a clear, so it loads the colour (byte 0 is 1)
  // and pass 3 may no longer discard it.
  EXPECT_EQ(kept->actions[3][2], 0u);
  EXPECT_EQ(kept->actions[4][0], 1u);
}

TEST_F(Draw, PassesBeginInDeclaredOrder) {
  RendererState* r = make();
  RendererPipelineDesc d = small_pipeline();
  for (u32 i = 0; i < d.pass_count; i++) d.passes[i].hook = 1;  // no GPU pass needed for the order
  RendererPipelineState* ps = renderer_register_pipeline(r, &d);
  ASSERT_TRUE(ps);
  PassPipelineRun run;
  f32 clear[4] = {};
  rp_run_init(&run, r, ps, 0, nullptr, clear);
  // Bit 4 takes "scratch" out of this run, which makes beginning it an error even when its turn
  // has not passed yet.
  run.skip = 1u << 4;
  // Starting at pass 2 shows that passes may be jumped over; the rule is only that the index goes
  // forward.
  rp_pass_begin(r, &run, 2, nullptr);
  rp_pass_end(r, &run);
  EXPECT_EQ(run.begun_mask, 1u << 2);
  // Pass 1 lies behind pass 2, which has already begun. Pass 4 on the next line lies ahead of it
  // but is in the skip mask, and both stop with the same message. Death tests run in a child
  // process, so the run here is unchanged and can go on with pass 5.
  EXPECT_DEATH(rp_pass_begin(r, &run, 1, nullptr), "rp_pass_begin: again out of declared order");
  EXPECT_DEATH(rp_pass_begin(r, &run, 4, nullptr), "rp_pass_begin: scratch out of declared order");
  rp_pass_begin(r, &run, 5, nullptr);
  rp_pass_end(r, &run);
  EXPECT_EQ(run.begun_mask, (1u << 2) | (1u << 5));
  // pass() fills the phases with 255, so no pass of this pipeline declares phase 13.
  EXPECT_DEATH(rp_draw_phase(r, &run, 13), "rp_draw_phase: no such phase in a pass");
}

// Two targets of the same size differ only in colour format. The renderer is told about the RGBA8
// one, and the callback then hands over the RGBA16F one, nothing, or is absent.
TEST_F(Draw, AcquiredOutputMustMatchTheOutputTarget) {
  GpuRenderTargetDesc od = {};
  od.width = od.height = 16;
  od.color_count = 1;
  od.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
  od.name = "test: output";
  GpuRenderTarget out = gpu_make_render_target(&od);
  od.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
  od.name = "test: other format";
  GpuRenderTarget other = gpu_make_render_target(&od);
  RendererInitDesc d = {};
  // Handles travel as one 64 bit value, with the generation in the upper half and the index in the
  // lower half.
  d.output_target = (u64)out.gen << 32 | out.idx;
  d.output_width = d.output_height = 16;
  RendererState* r = make(d);
  // The callback is a plain function pointer, so its lambda cannot capture. A static lets the test
  // change what it returns between calls.
  static GpuRenderTarget handed;
  handed = other;
  RendererBeginFrameDesc f = {};
  f.acquire_output = [](void*, const PassPipelineRun*) { return handed; };
  PassPipelineRun run;
  f32 clear[4] = {};
  rp_run_init(&run, r, r->main_pipeline, 0, &f, clear);
  std::string log = logged([&] { EXPECT_EQ(rp_acquire_output(r, &run), 0u); });
  EXPECT_NE(log.find("renderer: acquire_output returned a target unlike "
                     "output_target (shape, size or format); frame "
                     "skipped"),
            std::string::npos)
      << log;
  // A mismatch must mark the run as skipped as well as return 0.
  EXPECT_EQ(run.skipped, 1u);
  handed = GpuRenderTarget{};
  // Each case starts from a fresh rp_run_init, so the skipped mark of the case before cannot
  // decide the result.
  rp_run_init(&run, r, r->main_pipeline, 0, &f, clear);
  EXPECT_EQ(rp_acquire_output(r, &run), 0u);  // no target: skipped silently
  f.acquire_output = nullptr;
  rp_run_init(&run, r, r->main_pipeline, 0, &f, clear);
  EXPECT_EQ(rp_acquire_output(r, &run), 1u);
  // Without a callback the run falls back to the output_target given at init, which sits in slot 3
  // of the main pipeline's targets.
  EXPECT_EQ(run.targets[3].gen, out.gen);
}

// What a record callback saw: calls adds up over the test, while the other fields hold the values
// of the latest call.
struct Recorded {
  u32 calls;
  i32 running;
  u32 phase;
  u64 frame;
};
b32 off(void*) { return 0; }
void record_into(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  Recorded* rec = (Recorded*)user;
  rec->calls++;
  // recording_feature holds the index of the feature being recorded while its callback runs, and
  // -1 outside. Reading it here is the way to see it set.
  rec->running = r->recording_feature;
  rec->phase = ctx->phase;
  rec->frame = ctx->frame;
}

// One description is changed and added four times, each with its own Recorded, so the counts tell
// which features a phase picked. Fields set for one feature carry over to the next unless they are
// reset in between.
TEST_F(Draw, PhaseRecordingChoosesItsFeatures) {
  RendererInitDesc d = {};
  d.main_pipeline = &host;
  RendererState* r = make(d);
  Recorded shown = {}, hidden = {}, static_only = {}, extra = {};
  RendererFeatureDesc fd = {};
  fd.record[RENDERER_PHASE_SHADOW] = record_into;
  fd.record[RENDERER_PHASE_HDR_OPAQUE] = record_into;
  fd.name = "shown";
  fd.user_data = &shown;
  ASSERT_NE(renderer_add_feature(r, &fd), 0u);
  fd.name = "hidden";
  fd.user_data = &hidden;
  fd.is_active = off;
  ASSERT_NE(renderer_add_feature(r, &fd), 0u);
  // Without this reset the remaining features would inherit the callback that reports them
  // inactive.
  fd.is_active = nullptr;
  fd.name = "static_casters";
  fd.user_data = &static_only;
  fd.shadow_selector = 1;
  ASSERT_NE(renderer_add_feature(r, &fd), 0u);
  fd.shadow_selector = 0;
  fd.name = "extra_list";
  fd.user_data = &extra;
  fd.render_lists = 1u << 3;
  ASSERT_NE(renderer_add_feature(r, &fd), 0u);
  // Activity is evaluated here, before recording, because no frame is drawn in this test that
  // could do it.
  renderer_update_feature_activity(r);
  r->frame_counter = 41;

  // This local hides the fixture's ctx. It stays zero apart from the selector, so the phase and
  // the frame number 41 seen by the callbacks must have been filled in by renderer_record_phase.
  RendererPhaseContext ctx = {};
  renderer_record_phase(r, RENDERER_PHASE_HDR_OPAQUE, &ctx);
  EXPECT_EQ(shown.calls, 1u);
  EXPECT_EQ(shown.phase, (u32)RENDERER_PHASE_HDR_OPAQUE);
  EXPECT_EQ(shown.frame, 41u);
  EXPECT_GE(shown.running, 0);
  EXPECT_EQ(hidden.calls, 0u);
  EXPECT_EQ(extra.calls, 0u);  // another render list
  // The shadow selector has no say outside the shadow phase: this feature records the opaque phase
  // although its selector is 1 and the context's is 0.
  EXPECT_EQ(static_only.calls, 1u);
  EXPECT_EQ(r->recording_feature, -1);
  renderer_record_phase(r, RENDERER_PHASE_SHADOW, &ctx);
  EXPECT_EQ(shown.calls, 2u);
  EXPECT_EQ(static_only.calls,
            1u);  // selector 1 runs only in the static-caster recording
  ctx.selector = 1;
  renderer_record_phase(r, RENDERER_PHASE_SHADOW, &ctx);
  EXPECT_EQ(static_only.calls, 2u);
  // A feature with selector 0 is left out when the context asks for 1, so the two shadow
  // recordings do not share features.
  EXPECT_EQ(shown.calls, 2u);
}

TEST_F(Draw, SceneBlockIsUploadedOncePerFrame) {
  RendererState* r = make();
  gpu_begin_frame();
  GpuUniformRange a = renderer_scene_params(r);
  GpuUniformRange b = renderer_scene_params(r);
  EXPECT_EQ(a.size >= 880u, true);
  EXPECT_EQ(a.offset, b.offset);
  EXPECT_EQ(a.block, b.block);
  // A change in the middle of a frame must get a new range. Writing over the old one would alter
  // draws already recorded with it.
  r->scene_dirty = 1;
  GpuUniformRange c = renderer_scene_params(r);
  EXPECT_NE(c.offset, a.offset);
  gpu_end_frame();
  gpu_begin_frame();
  GpuUniformRange d = renderer_scene_params(r);
  // The frame index is compared instead of the offset, because a new frame may well place its
  // block at the same offset as the last one.
  EXPECT_NE(d.frame_index, a.frame_index);
  gpu_end_frame();
}

TEST_F(Draw, ClearColourAndLightConstants) {
  RendererState* r = make();
  RendererBeginFrameDesc f = {};
  f.clear_color[0] = 0.5f;
  f.clear_color[1] = 0.04f;
  f.clear_color[2] = 1.0f;
  f.clear_color[3] = 0.25f;
  f32 out[4];
  renderer_decode_clear_color(r, &f, out);
  // The colour is decoded from sRGB: 0.5 takes the power branch, ((0.5 + 0.055) / 1.055)^2.4 =
  // 0.214, while 0.04 lies under the 0.04045 limit and is divided by 12.92. Alpha is passed
  // through as it is.
  EXPECT_NEAR(out[0], 0.2140f, 1e-4f);
  EXPECT_NEAR(out[1], 0.04f / 12.92f, 1e-6f);
  EXPECT_NEAR(out[2], 1.0f, 1e-5f);
  EXPECT_EQ(out[3], 0.25f);
  // With this flag the colour set above is ignored and all four channels, alpha included, come out
  // as 0.
  f.no_clear_color = 1;
  renderer_decode_clear_color(r, &f, out);
  EXPECT_EQ(out[0] + out[1] + out[2] + out[3], 0.0f);

  RendererDirectionalLight l = {};
  l.direction[1] = -1.0f;
  l.color[0] = l.color[1] = l.color[2] = 1.0f;
  // Pi is chosen because the constants carry the intensity divided by pi, which leaves the
  // exposure factor alone in the result.
  l.intensity = 3.14159265f;
  renderer_set_directional_lights(r, &l, 1);
  renderer_set_exposure_ev100(r, 15.0f);
  renderer_update_light_constants(r, nullptr);
  // The exposure is 1 / (1.2 * 2^EV100). At 15 that is 1 / (1.2 * 32768), so multiplying by 32768
  // gives 1 / 1.2 = 0.8333.
  EXPECT_NEAR(r->scene.pre_exposure * 32768.0f, 0.8333333f, 1e-5f);
  // Intensity pi at EV100 0 reaches the shader as 1 / 1.2.
  renderer_set_exposure_ev100(r, 0.0f);
  // Setting the exposure does not by itself refresh the scene constants, so they are updated again
  // before the second reading.
  renderer_update_light_constants(r, nullptr);
  EXPECT_NEAR(r->scene.lights.directional[0].intensity, 1.0f / 1.2f, 1e-5f);
  EXPECT_EQ(r->scene.lights.directional[0].color[0], 1.0f);
}

TEST_F(Draw, FrameWithoutCameraKeepsThePreviousOne) {
  GpuRenderTargetDesc od = {};
  od.width = od.height = 16;
  od.color_count = 1;
  od.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
  od.name = "test: output";
  GpuRenderTarget out = gpu_make_render_target(&od);
  RendererInitDesc d = {};
  d.output_target = (u64)out.gen << 32 | out.idx;
  d.output_width = d.output_height = 16;
  RendererState* r = make(d);
  CameraDesc cd = {{1, 2, 3}, {0, 0, 0}};
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, 16, 16);
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  gpu_begin_frame();
  renderer_draw_frame(r, &f);
  gpu_end_frame();
  EXPECT_EQ(r->frame_counter, 1u);
  // The second frame has no camera. It must still be drawn and counted, with the position (1, 2,
  // 3) of the first frame left in both frame_camera and the scene block.
  f.camera = nullptr;
  gpu_begin_frame();
  renderer_draw_frame(r, &f);
  gpu_end_frame();
  EXPECT_EQ(r->frame_counter, 2u);
  EXPECT_EQ(r->frame_camera.pos[1], 2.0f);
  EXPECT_NEAR(r->scene.camera_pos[2], 3.0f, 1e-5f);
  EXPECT_FALSE(r->in_draw);
}

TEST_F(Draw, TransientTargetsArePooledByShape) {
  RendererState* r = make();
  RendererTransientTargetDesc d = {8, 8, GPU_TEXTURE_FORMAT_RGBA8, 0, 0, 0, "test: transient"};
  // A fixed starting frame makes the ages below easy to work out by hand.
  r->frame_counter = 100;
  GpuRenderTarget a = renderer_transient_target(r, &d);
  GpuRenderTarget b = renderer_transient_target(r, &d);
  ASSERT_NE(a.gen, 0u);
  EXPECT_FALSE(a.idx == b.idx && a.gen == b.gen);  // both in use this frame
  renderer_transient_pool_end_frame(r);
  r->frame_counter++;
  // Once the frame is over, the same description gets the first pooled target back instead of a
  // third one.
  GpuRenderTarget again = renderer_transient_target(r, &d);
  EXPECT_TRUE(again.idx == a.idx && again.gen == a.gen);
  // b was last handed out at frame 100 and a at 101: each goes 121 frames
  // later.
  struct {
    u64 frame;
    u32 pooled;
  } steps[] = {{101, 2}, {220, 2}, {221, 1}, {222, 0}};
  // At frame 220 b has been idle for 120 frames and stays. At 221 it reaches 121 and goes, while
  // a, at 120, stays until 222.
  for (auto& s : steps) {
    r->frame_counter = s.frame;
    renderer_transient_pool_end_frame(r);
    EXPECT_EQ(r->transient_count, s.pooled) << s.frame;
    if (s.pooled == 1) {
      // The one left must be a, moved or kept at the front of the pool.
      EXPECT_EQ(r->transient_pool[0].target.idx, a.idx);
    }
  }
}

TEST(Foveation, RatesFallOffAwayFromTheEyes) {
  const u32 w = 320, h = 160, t = 16;
  // One byte per tile: 320 / 16 = 20 columns and 160 / 16 = 10 rows.
  u8 grid[20 * 10];
  f32 centre[1][2] = {{160, 80}};
  struct {
    u32 level, samples;
    b32 extra;
    bool any_4x4;
  } cases[] = {
      {1, 1, 1, false},  // level 1 never reaches 4x4 on screen
      {3, 1, 1, true},
      {3, 4, 1, false},  // multisampling never gets 4x4
      {3, 1, 0, false},
  };
  for (auto& c : cases) {
    renderer_foveation_grid(c.level, w, h, t, 1, centre, c.extra, c.samples, grid);
    // The value 10 is the 4x4 rate and 0 is full rate. A case needs level 3, a single sample and
    // the extra flag together before 4x4 may show up.
    bool four = false;
    for (u8 v : grid) four |= v == 10;
    EXPECT_EQ(four, c.any_4x4) << c.level << " " << c.samples;
    // The centre at pixel (160, 80) falls in column 160 / 16 = 10 of row 80 / 16 = 5.
    EXPECT_EQ(grid[5 * 20 + 10], 0u);  // the centre stays full rate
    EXPECT_NE(grid[0], 0u);            // the corner is coarser
  }
  // Two eyes: a tile takes the rate of the nearer eye.
  f32 eyes[2][2] = {{80, 80}, {240, 80}};
  renderer_foveation_grid(2, w, h, t, 2, eyes, 1, 1, grid);
  // The eyes at x = 80 and x = 240 fall in columns 5 and 15, and both must be at full rate.
  EXPECT_EQ(grid[5 * 20 + 5], 0u);
  EXPECT_EQ(grid[5 * 20 + 15], 0u);
}

struct ViewPassProbe {
  GpuRenderTarget target;
  std::string log;
  u32 calls;
};
// Draws twice with no view pass open, then opens one and draws twice with an override pipeline the
// renderer did not make. Each wrong call is made twice per frame so that the test can check that
// its message is logged once.
void view_pass_record(RendererState* r, const RendererPhaseContext*, void* user) {
  ViewPassProbe* p = (ViewPassProbe*)user;
  p->calls++;
  RendererView view = {};
  u64 nothing = 0;
  RendererDrawInstancesDesc d = {};
  d.view = &view;
  d.instances = &nothing;
  d.count = 1;
  // The log is appended to, not replaced, because the callback runs in every frame and a repeat in
  // a later frame must be noticed too.
  p->log += logged([&] {
    renderer_draw_instances(r, &d);
    renderer_draw_instances(r, &d);
    GpuPassDesc pass = {};
    pass.render_target = p->target;
    RendererTargetInfo info = {};
    info.color_count = 1;
    renderer_begin_view_pass(r, &pass, &info);
    d.mode = 2;
    d.override_pipeline = GpuPipeline{77, 1};
    renderer_draw_instances(r, &d);
    renderer_draw_instances(r, &d);
    renderer_end_view_pass(r);
  });
}
// Recorded in the opaque phase, where the renderer's own pass is open. The begin call is expected
// to stop the program, so there is no matching end.
void opaque_view_pass(RendererState* r, const RendererPhaseContext*, void*) {
  GpuPassDesc pass = {};
  RendererTargetInfo info = {};
  renderer_begin_view_pass(r, &pass, &info);
}

TEST_F(Draw, ViewPassesBelongToTheFeaturePhases) {
  RendererState* r = make();
  ViewPassProbe probe = {};
  GpuRenderTargetDesc td = {};
  td.width = td.height = 8;
  td.color_count = 1;
  td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
  td.name = "test: probe face";
  probe.target = gpu_make_render_target(&td);
  RendererFeatureDesc fd = {};
  fd.name = "probe";
  fd.user_data = &probe;
  fd.record[RENDERER_PHASE_AFTER_SHADOWS] = view_pass_record;
  ASSERT_NE(renderer_add_feature(r, &fd), 0u);
  CameraDesc cd = {{0, 0, 3}, {0, 0, 0}};
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, 16, 16);
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  // Two frames make eight wrong draws in all, four of each kind, against one message each.
  for (int i = 0; i < 2; i++) {
    gpu_begin_frame();
    renderer_draw_frame(r, &f);
    gpu_end_frame();
  }
  EXPECT_EQ(probe.calls, 2u);
  // Counts how often a text occurs in the collected log, searching on from one character after
  // each match.
  auto count = [&](const char* what) {
    u32 n = 0;
    for (size_t at = probe.log.find(what); at != std::string::npos; at = probe.log.find(what, at + 1)) n++;
    return n;
  };
  EXPECT_EQ(count("renderer_draw_instances: no view pass open "
                  "(renderer_begin_view_pass)"),
            1u)
      << probe.log;
  EXPECT_EQ(count("the override pipeline was not made by "
                  "renderer_make_override_pipeline"),
            1u)
      << probe.log;
  EXPECT_FALSE(r->view_pass_open);

  fd.name = "opaque_probe";
  // The description is reused, so the earlier callback is removed first; otherwise the new feature
  // would run it as well. The first probe stays registered.
  fd.record[RENDERER_PHASE_AFTER_SHADOWS] = nullptr;
  fd.record[RENDERER_PHASE_HDR_OPAQUE] = opaque_view_pass;
  ASSERT_NE(renderer_add_feature(r, &fd), 0u);
  // The whole frame is inside the death test, so begin and draw happen in the child process and
  // the parent is left outside a frame for the checks below.
  EXPECT_DEATH(
      {
        gpu_begin_frame();
        renderer_draw_frame(r, &f);
      },
      "renderer_begin_view_pass: the renderer's pass is open at this stage");
  GpuPassDesc pass = {};
  RendererTargetInfo info = {};
  // Here no record callback is running, which is refused with a different message from the one for
  // a wrong phase.
  EXPECT_DEATH(renderer_begin_view_pass(r, &pass, &info), "renderer_begin_view_pass: main thread, from a record fn");
  EXPECT_DEATH(renderer_end_view_pass(r), "renderer_end_view_pass: no view pass open");
}

// Three instances of one box go in: at x = 0, at x = 10, and a mirrored one.
// renderer_draw_instance_items writes an item for each that passes its filters, and the filters
// added to d stay in force for the later calls.
TEST_F(Draw, InstanceItemsAreCulledAndKeyed) {
  RendererState* r = make();
  u64 mat = opaque_material(r, "stone", 2);
  u64 model = box_model(r, 0, mat);
  std::vector<u64> subs;
  for (f32 x : {0.0f, 10.0f}) {
    ModelInstanceDesc md = {};
    md.model = model;
    md.transform = at(x, 0, 0);
    ModelInstance* mi = renderer_get_model_instance(r, model_instantiate(r, &md));
    ASSERT_TRUE(mi);
    subs.push_back(mi->lods[0].meshes[0].handles[0]);
  }
  ModelInstanceDesc md = {};
  md.model = model;
  md.transform = at(0, 5, 0);
  md.transform.scale[0] = -1.0f;  // mirrored, and no reversed copy of its indices exists
  subs.push_back(renderer_get_model_instance(r, model_instantiate(r, &md))->lods[0].meshes[0].handles[0]);
  // No frame is drawn in this test, so the view bits are set by hand.
  for (u64 h : subs) renderer_get_submesh_instance(r, h)->view_bits = 1;

  RendererView view = {};
  RendererDrawInstancesDesc d = {};
  d.view = &view;
  d.instances = subs.data();
  d.count = (u32)subs.size();
  RendererDrawItem items[16];
  // Three handles give two items, because the mirrored instance is dropped.
  ASSERT_EQ(renderer_draw_instance_items(r, &d, items), 2u);
  EXPECT_EQ(items[0].key >> 62, 1u);
  // The mask keeps 30 bits, so the pipeline record takes bits 32 to 61 of the key, just under the
  // two top bits checked above.
  EXPECT_EQ((items[0].key >> 32) & 0x3FFFFFFF, 2u);  // the material's pipeline
  // A point is kept when its distance -x + 5 is not negative: the box at x = 0 gives 5, while the
  // centre of the one at x = 10 gives -5.
  f32 planes[1][4] = {{-1, 0, 0, 5}};                // keeps x <= 5
  d.planes = planes;
  d.plane_count = 1;
  ASSERT_EQ(renderer_draw_instance_items(r, &d, items), 1u);
  // The item keeps the lower 32 bits of the instance handle.
  EXPECT_EQ(items[0].instance, (u32)subs[0]);
  d.mode = 1;  // depth only: the standard static-depth pipeline
  ASSERT_EQ(renderer_draw_instance_items(r, &d, items), 1u);
  EXPECT_EQ(items[0].pipeline, -1);
  d.render_lists = 1u << 3;  // another list
  EXPECT_EQ(renderer_draw_instance_items(r, &d, items), 0u);
}

// _SceneParams is found by the hash of its name. For several views its size is multiplied by the
// view count, but only when the pipeline has multiview vertex code.
TEST_F(Draw, SceneParamsFollowTheViewCount) {
  GpuPipelineDesc d = {};
  d.name = "two_eyes";
  d.uniform_blocks.count = 2;
  d.uniform_blocks.items[0] = {GPU_STAGE_VERTEX, 880, 0, 0, fnv1a32("_SceneParams")};
  d.uniform_blocks.items[1] = {GPU_STAGE_FRAGMENT, 64, 1, 0, fnv1a32("_Other")};
  GpuPipelineDesc mono = d;
  // This copy has no multiview code, so it is reported and its block keeps the size for one view,
  // 880 bytes.
  std::string log = logged([&] { renderer_adapt_scene_params_views(&mono, 2); });
  EXPECT_NE(log.find("renderer: pipeline two_eyes draws in a 2 view pass with "
                     "a mono _SceneParams (load its "
                     "QN_MULTIVIEW variant)"),
            std::string::npos)
      << log;
  EXPECT_EQ(mono.uniform_blocks.items[0].size, 880u);
  const GpuShaderBlob* mv = gpu_shader_blob("multiview.vert");
  ASSERT_TRUE(mv);
  d.multiview_vs_code = mv->code;
  d.multiview_vs_code_len = mv->size;
  renderer_adapt_scene_params_views(&d, 2);
  // Two views need 2 * 880 = 1760 bytes, while the unrelated block keeps its 64.
  EXPECT_EQ(d.uniform_blocks.items[0].size, 1760u);
  EXPECT_EQ(d.uniform_blocks.items[1].size, 64u);
  EXPECT_EQ(d.view_count, 2u);
  GpuPipelineDesc one = mono;
  renderer_adapt_scene_params_views(&one, 1);
  // A pass with a single view leaves view_count at 0, not 1.
  EXPECT_EQ(one.view_count, 0u);
}

TEST_F(Draw, ModelZonesAreSharedByCheapBuckets) {
  RendererState* r = make();
  GpuPipelineDesc d = {};
  d.name = "shaders/lit";
  u32 rec = renderer_make_pipeline(r, 1, 0, &d, nullptr, 0, nullptr, 0, nullptr);
  DrawBucket b = {};
  b.pipeline = rec;
  b.index_count = 6;
  b.first_index = 120;
  struct {
    u32 instances;
    const char* zone;
  } cases[] = {{10000, "m.lit#%.rest"}, {15000, "m.lit#%.120"}};
  // The cost of a bucket is its instances times its 6 indices: 10000 gives 60000 and lands in the
  // shared "rest" zone, 15000 gives 90000 and gets a zone named after its first index, 120. The
  // limit lies somewhere between the two.
  for (auto& c : cases) {
    b.instance_count = c.instances;
    char want[64];
    qn_format(want, sizeof want, c.zone, rec);
    const char* zone = renderer_model_zone_name(r, &b);
    EXPECT_STREQ(zone, want);
    // This compares pointers, not text: asking again must return the same stored string.
    EXPECT_EQ(renderer_model_zone_name(r, &b), zone);  // formatted once
  }
  EXPECT_FALSE(renderer_split_pass_for_zone(r, "m.lit#0.rest"));  // zones are off
}

// The renderer's opaque buckets draw with their pipeline records: a full-screen program whose
// colour comes from a named block fills the HDR target once its record is ready.
TEST_F(Draw, OpaqueBucketsDrawWithTheirRecords) {
  RendererState* r = make();
  GpuPipelineDesc d = {};
  d.name = "test: tint";
  d.vs_code = gpu_shader_blob("renderer_blit.vert")->code;
  d.vs_code_len = gpu_shader_blob("renderer_blit.vert")->size;
  d.fs_code = gpu_shader_blob("renderer_blit_color.frag")->code;
  d.fs_code_len = gpu_shader_blob("renderer_blit_color.frag")->size;
  d.uniform_blocks.count = 1;
  d.uniform_blocks.items[0] = {GPU_STAGE_FRAGMENT, 16, 0, 0, fnv1a32("_Tint")};
  // Culling and the depth test are turned off so that neither can reject the full-screen triangle.
  d.cull_mode = GPU_CULL_NONE;
  d.depth_compare = GPU_COMPARE_ALWAYS;
  renderer_phase_pipeline_desc(r, RENDERER_PHASE_HDR_OPAQUE, &d, 0);
  RendererPipelineSemantics sem = {};
  // Uniform block 0 takes its contents from the named block with the same name hash, which
  // renderer_named_block_set fills below. Its 16 bytes are the four floats of tint.
  sem.uniform[0] = MAT_UB_NAMED;
  u32 rec = renderer_make_pipeline(r, 1, 0, &d, nullptr, 0, &sem, 1, nullptr);
  f32 tint[4] = {0.25f, 0.5f, 1.0f, 1.0f};
  renderer_named_block_set(r, "_Tint", tint, sizeof tint);

  u16* idx = (u16*)gpu_staged_buffer_ptr(&r->geometry->indices);
  // The first 36 indices become 0, 1, 2 over and over, so that each of the 12 triangles drawn for
  // the box uses the three corners the full-screen vertex program builds from.
  for (u32 i = 0; i < 36; i++) idx[i] = (u16)(i % 3);
  // The loop writes through the staging pointer, so the range has to be marked for the change to
  // reach the GPU buffer.
  gpu_staged_buffer_mark_dirty(&r->geometry->indices, 0, 36);
  u64 model = box_model(r, 0, opaque_material(r, "tinted", (i32)rec));
  ModelInstanceDesc md = {};
  md.model = model;
  md.transform = at(0, 0, 0);
  model_instantiate(r, &md);

  CameraDesc cd = {{0, 0, 3}, {0, 0, 0}};
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, 16, 16);
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  u32 draws = 0;
  // The colour can only be checked once the pipeline is compiled, so frames are drawn until it is
  // ready and one more is then measured.
  step_until([&] { return gpu_pipeline_status(r->pipeline_records[rec].pipeline) == 1; },
             [&] { draw_finished_frame(r, &f); }, "the record's pipeline");
  gpu_begin_frame();
  renderer_draw_frame(r, &f);
  // The draw count is read while the frame is still open, before gpu_end_frame closes its
  // recording.
  draws = gpu_record_stats().draws;
  gpu_end_frame();
  gpu_wait_idle();
  EXPECT_GE(draws, 1u);
  std::vector<u32> px(16 * 16);
  GpuTexture hdr = gpu_get_render_target_texture(r->main_pipeline->handles[0], 0);
  ASSERT_TRUE(gpu_debug_read_back_texture(hdr, 0, 0, px.data(), px.size() * 4));
  // R11G11B10F: 0.25 -> exponent 13, 0.5 -> 14, 1.0 -> 15, zero mantissas.
  EXPECT_EQ(px[8 * 16 + 8], (13u << 6) | (14u << 17) | (15u << 27));
}

// The UI leaves the OVERLAY pass in the middle of its recording and comes back to it: suspend
// ends the pass and reports its target (once: again while suspended it refuses), resume opens it
// again. Outside that recording suspend refuses, and a resume without a suspend stops.
struct OverlayVisit {
  u32 calls;
  b32 first, second;
  GpuRenderTarget target;
};
void suspend_and_resume(RendererState* r, const RendererPhaseContext*, void* user) {
  OverlayVisit* v = (OverlayVisit*)user;
  v->calls++;
  v->first = renderer_overlay_suspend(r, &v->target);
  v->second = renderer_overlay_suspend(r, nullptr);
  // Resuming is tied to the first suspend having worked, because a resume without one stops the
  // program.
  if (v->first) renderer_overlay_resume(r);
}

TEST_F(Draw, TheOverlayPassSuspendsAndResumesOnce) {
  RendererState* r = make();
  OverlayVisit visit = {};
  RendererFeatureDesc fd = {};
  fd.name = "overlay_visit";
  fd.user_data = &visit;
  fd.record[RENDERER_PHASE_OVERLAY] = suspend_and_resume;
  ASSERT_NE(renderer_add_feature(r, &fd), 0u);
  Camera cam = front_camera(16, 16);
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  // This may draw several frames, so calls is checked to be above 0 and not for an exact count.
  // The other fields hold what the last frame saw.
  draw_until_compiled(r, &f);
  ASSERT_GT(visit.calls, 0u);
  EXPECT_TRUE(visit.first);
  EXPECT_FALSE(visit.second);
  EXPECT_NE(visit.target.gen, 0u);
  EXPECT_FALSE(r->overlay_suspended);

  GpuRenderTarget out = {};
  EXPECT_FALSE(renderer_overlay_suspend(r, &out));
  // A refused suspend must leave the caller's target untouched.
  EXPECT_EQ(out.gen, 0u);
  EXPECT_DEATH(renderer_overlay_resume(r), "assert triggered: renderer_overlay_resume without renderer_overlay_suspend");
}

}  // namespace
