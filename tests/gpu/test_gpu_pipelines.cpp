// Pipelines, passes and recording on lavapipe, checked by analytic read-backs.
#include <string.h>
#include <unistd.h>

#include <regex>
#include <vector>

#include "gpu_test_util.h"
#include "engine/gpu/gpu_pipeline_state_internal.h"
#include "support/test_files.h"

namespace {

struct Vertex {
  f32 x, y, z;
  f32 r, g, b, a;
};

struct GpuPipelineTest : GpuTest {
  static const GpuShaderBlob* blob(const char* name) {
    const GpuShaderBlob* b = gpu_shader_blob(name);
    EXPECT_NE(b, nullptr) << name;
    return b;
  }
  // Position (float3) and colour (float4) per vertex into one RGBA8 attachment.
  static GpuPipelineDesc colour_desc(const char* name) {
    GpuPipelineDesc d = {};
    d.name = name;
    d.vs_code = blob("triangle.vert")->code;
    d.vs_code_len = blob("triangle.vert")->size;
    d.fs_code = blob("color.frag")->code;
    d.fs_code_len = blob("color.frag")->size;
    d.vertex_layout.stride = sizeof(Vertex);
    d.vertex_layout.attrs.count = 2;
    d.vertex_layout.attrs.items[0] = {GPU_VERTEX_FORMAT_FLOAT3, 0, 0};
    d.vertex_layout.attrs.items[1] = {GPU_VERTEX_FORMAT_FLOAT4, 12, 1};
    d.color_attachment_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    d.no_depth = 1;  // the targets have no depth unless a test asks for it
    return d;
  }
  // The fill compute program: one storage buffer and 12 bytes of push constants.
  static GpuComputePipelineDesc fill_desc(const char* name) {
    GpuComputePipelineDesc cd = {};
    cd.name = name;
    cd.cs_code = blob("fill.comp")->code;
    cd.cs_code_len = blob("fill.comp")->size;
    cd.uav_buffers.count = 1;
    cd.uav_buffers.items[0] = {GPU_STAGE_COMPUTE, 0, 0, 4, 0};
    cd.push_constants_size = 12;
    return cd;
  }
  // Position (float2) and uv (float2) per vertex, one texture read through a nearest sampler.
  static GpuPipelineDesc textured_desc(const char* name) {
    GpuPipelineDesc d = {};
    d.name = name;
    d.vs_code = blob("textured.vert")->code;
    d.vs_code_len = blob("textured.vert")->size;
    d.fs_code = blob("textured.frag")->code;
    d.fs_code_len = blob("textured.frag")->size;
    d.vertex_layout.stride = 16;
    d.vertex_layout.attrs.count = 2;
    d.vertex_layout.attrs.items[0] = {GPU_VERTEX_FORMAT_FLOAT2, 0, 0};
    d.vertex_layout.attrs.items[1] = {GPU_VERTEX_FORMAT_FLOAT2, 8, 1};
    d.color_attachment_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    d.no_depth = 1;
    d.texture_bindings.count = 1;
    d.texture_bindings.items[0] = {GPU_STAGE_FRAGMENT, 0, 0, 0, GPU_TEX_BIND_SINGLE, 0, 0, 0};
    d.sampler_bindings.count = 1;
    d.sampler_bindings.items[0] = {GPU_STAGE_FRAGMENT, GPU_PSAMPLER_NEAREST_CLAMP, 0, 0, 0};
    return d;
  }
  GpuBuffer vertices(const std::vector<Vertex>& v) {
    GpuBufferDesc bd = {};
    bd.kind = GPU_BUFFER_VERTEX;
    bd.usage = GPU_BUFFER_USAGE_STATIC;
    bd.size = (u32)(v.size() * sizeof(Vertex));
    bd.data = v.data();
    bd.label = "vertices";
    return gpu_make_buffer(&bd);
  }
  GpuRenderTarget target(u32 w, u32 h, u32 samples = 1, b32 depth = 0, u32 mips = 1) {
    GpuRenderTargetDesc d = {};
    d.name = "target";
    d.width = w;
    d.height = h;
    d.sample_count = samples;
    d.needs_depth = depth;
    d.mip_levels = mips;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    return gpu_make_render_target(&d);
  }
  std::vector<u8> read(GpuRenderTarget t, u32 w, u32 h, u32 mip = 0) {
    std::vector<u8> px((size_t)w * h * 4);
    EXPECT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(t, 0), mip, 0, px.data(), px.size()));
    return px;
  }
  GpuPassDesc pass_into(GpuRenderTarget t, f32 r = 0, f32 g = 0, f32 b = 0, f32 a = 1) {
    GpuPassDesc p = {};
    p.render_target = t;
    p.clear_color[0] = r;
    p.clear_color[1] = g;
    p.clear_color[2] = b;
    p.clear_color[3] = a;
    return p;
  }
  void draw(GpuPipeline p, GpuBuffer vb, u32 count) {
    gpu_apply_pipeline(p);
    GpuBindings b = {};
    b.vertex_buffer = vb;
    gpu_apply_bindings(&b);
    gpu_draw(count, 1);
  }
  // One frame of one pass into t (cleared to black) drawing count vertices of vb with p.
  void draw_frame(GpuRenderTarget t, GpuPipeline p, GpuBuffer vb, u32 count) {
    gpu_begin_frame();
    GpuPassDesc pd = pass_into(t);
    gpu_begin_pass(&pd);
    draw(p, vb, count);
    gpu_end_pass();
    gpu_end_frame();
  }
};

TEST_F(GpuPipelineTest, EmbeddedShadersAreSpirvContainers) {
  ASSERT_GE(gpu_shader_blob_count(), 5u);
  for (u32 i = 0; i < gpu_shader_blob_count(); i++) {
    const GpuShaderBlob* b = gpu_shader_blob_at(i);
    EXPECT_TRUE(gpu_spirv_container_ok(b->code, b->size)) << b->name;
  }
  u32 words[5] = {0x07230203u, 0, 0, 0, 0};
  EXPECT_TRUE(gpu_spirv_container_ok(words, 20));
  EXPECT_FALSE(gpu_spirv_container_ok(words, 19));
  EXPECT_FALSE(gpu_spirv_container_ok(words, 16));
  EXPECT_FALSE(gpu_spirv_container_ok(words, 22));
  words[0] = 0x03022307u;
  EXPECT_FALSE(gpu_spirv_container_ok(words, 20));
}

TEST_F(GpuPipelineTest, ClearsAreExactAndZeroTakesTheTargetsColour) {
  ASSERT_NE(init(), nullptr) << error_text;
  GpuRenderTarget t = target(8, 4);
  gpu_begin_frame();
  GpuPassDesc p = pass_into(t, 0.25f, 0.5f, 0.75f, 1.0f);
  gpu_begin_pass(&p);
  gpu_end_pass();
  gpu_end_frame();
  std::vector<u8> px = read(t, 8, 4);
  for (u32 i = 0; i < 32; i++) {
    ASSERT_EQ(px[i * 4 + 0], 64);
    ASSERT_EQ(px[i * 4 + 1], 128);
    ASSERT_EQ(px[i * 4 + 2], 191);
    ASSERT_EQ(px[i * 4 + 3], 255);
  }
  GpuRenderTargetDesc red = {};
  red.name = "red";
  red.width = red.height = 2;
  red.clear_color[0] = 1;
  red.clear_color[3] = 1;
  GpuRenderTarget rt = gpu_make_render_target(&red);
  gpu_begin_frame();
  GpuPassDesc z = {};
  z.render_target = rt;
  gpu_begin_pass(&z);
  gpu_end_pass();
  gpu_end_frame();
  std::vector<u8> rp = read(rt, 2, 2);
  EXPECT_EQ(rp[0], 255);
  EXPECT_EQ(rp[1], 0);
  EXPECT_EQ(rp[3], 255);
}

// A CCW triangle with back culling covers exactly the pixel centres inside it, drawn at the top
// for positive clip y; the same triangle wound clockwise is culled.
TEST_F(GpuPipelineTest, CcwTriangleCoversExactlyTheCentresInside) {
  ASSERT_NE(init(), nullptr) << error_text;
  GpuPipelineDesc d = colour_desc("tri");
  d.cull_mode = GPU_CULL_BACK;
  d.face_winding = GPU_FACE_CCW;
  GpuPipeline p = gpu_make_pipeline(&d);
  ASSERT_NE(p.gen, 0u);
  EXPECT_EQ(gpu_pipeline_status(p), 1u);
  GpuBuffer ccw = vertices({{-1, 0, 0.5f, 1, 0, 0, 1}, {1, 0, 0.5f, 1, 0, 0, 1}, {-1, 1, 0.5f, 1, 0, 0, 1}});
  GpuBuffer cw = vertices({{-1, 0, 0.5f, 0, 1, 0, 1}, {-1, 1, 0.5f, 0, 1, 0, 1}, {1, 0, 0.5f, 0, 1, 0, 1}});
  GpuRenderTarget t = target(16, 16);
  gpu_begin_frame();
  GpuPassDesc pd = pass_into(t);
  gpu_begin_pass(&pd);
  draw(p, ccw, 3);
  draw(p, cw, 3);
  gpu_end_pass();
  gpu_end_frame();
  std::vector<u8> px = read(t, 16, 16);
  save_png("ccw_triangle.png", 16, 16, px.data());
  for (u32 y = 0; y < 16; y++)
    for (u32 x = 0; x < 16; x++) {
      // Centre (x + 0.5, y + 0.5) in clip space: cx = (x + 0.5) / 8 - 1, cy = 1 - (y + 0.5) / 8.
      b32 inside = y < 8 && x <= 2 * y;
      const u8* q = &px[(y * 16 + x) * 4];
      EXPECT_EQ(q[0], inside ? 255 : 0) << x << "," << y;
      EXPECT_EQ(q[1], 0) << x << "," << y;  // the clockwise copy was culled
    }
}

// A wireframe pipeline draws only its triangle's edges: the centres along the edges are lit, the
// inside stays the clear colour, and the device took the feature it needs (no validation message).
TEST_F(GpuPipelineTest, WireframeDrawsOnlyTheEdges) {
  ASSERT_NE(init(), nullptr) << error_text;
  VkPhysicalDeviceFeatures features;
  vkGetPhysicalDeviceFeatures(g_gpu->physical, &features);
  ASSERT_TRUE(features.fillModeNonSolid) << "lavapipe draws non-solid fills";
  GpuPipelineDesc d = colour_desc("wire");
  d.wireframe = 1;
  d.cull_mode = GPU_CULL_NONE;
  GpuPipeline p = gpu_make_pipeline(&d);
  ASSERT_EQ(gpu_pipeline_status(p), 1u);
  // Corners on pixel centres of a 32 x 32 target (y downward): (4.5, 4.5), (27.5, 4.5), (4.5, 27.5).
  const f32 lo = 4.5f / 16 - 1, hi = 27.5f / 16 - 1;
  GpuBuffer tri = vertices({{lo, -lo, 0.5f, 1, 1, 1, 1}, {hi, -lo, 0.5f, 1, 1, 1, 1}, {lo, -hi, 0.5f, 1, 1, 1, 1}});
  GpuRenderTarget t = target(32, 32);
  draw_frame(t, p, tri, 3);
  std::vector<u8> px = read(t, 32, 32);
  save_png("wireframe_triangle.png", 32, 32, px.data());
  u32 lit = 0;
  for (u32 y = 0; y < 32; y++)
    for (u32 x = 0; x < 32; x++) {
      const b32 on = px[(y * 32 + x) * 4] > 128;
      lit += on;
      // Pixel centres well inside every edge (row 4, column 4 and the diagonal x + y = 31).
      const b32 inside = x >= 7 && y >= 7 && x + y <= 27;
      const b32 edge = (x >= 6 && x <= 26 && y == 4) || (y >= 6 && y <= 26 && x == 4);
      if (inside || edge) {
        EXPECT_EQ(on, edge) << x << "," << y;
      }
    }
  EXPECT_LT(lit, 120u) << "a filled triangle covers about 265 centres";
}

TEST_F(GpuPipelineTest, ReversedDepthKeepsTheNearerQuad) {
  ASSERT_NE(init(), nullptr) << error_text;
  GpuPipelineDesc d = colour_desc("depth");
  d.depth_test = 1;
  d.depth_write = 1;  // depth_compare 0: GREATER, nearer is larger
  d.no_depth = 0;
  GpuPipeline p = gpu_make_pipeline(&d);
  ASSERT_NE(p.gen, 0u);
  auto quad = [&](f32 x0, f32 x1, f32 z, f32 r, f32 g) {
    return vertices({{x0, -1, z, r, g, 0, 1}, {x1, -1, z, r, g, 0, 1}, {x0, 1, z, r, g, 0, 1},
                     {x1, -1, z, r, g, 0, 1}, {x1, 1, z, r, g, 0, 1}, {x0, 1, z, r, g, 0, 1}});
  };
  GpuBuffer near = quad(-1, 0.5f, 0.8f, 0, 1);
  GpuBuffer far = quad(-0.5f, 1, 0.2f, 1, 0);
  GpuRenderTarget t = target(8, 2, 1, 1);
  gpu_begin_frame();
  GpuPassDesc pd = pass_into(t);
  pd.clear_depth = 0;
  gpu_begin_pass(&pd);
  draw(p, near, 6);
  draw(p, far, 6);
  gpu_end_pass();
  gpu_end_frame();
  std::vector<u8> px = read(t, 8, 2);
  // Columns 0..5 are the near quad's (green), 6..7 only the far one's (red).
  for (u32 x = 0; x < 8; x++) {
    EXPECT_EQ(px[x * 4 + 1], x < 6 ? 255 : 0) << x;
    EXPECT_EQ(px[x * 4 + 0], x < 6 ? 0 : 255) << x;
  }
}

TEST_F(GpuPipelineTest, FourSampleEdgesResolveToIntermediateValues) {
  ASSERT_NE(init(), nullptr) << error_text;
  GpuPipelineDesc d = colour_desc("msaa");
  d.sample_count = 4;
  GpuPipeline p = gpu_make_pipeline(&d);
  ASSERT_NE(p.gen, 0u);
  GpuBuffer tri = vertices({{-1, -1, 0.5f, 1, 1, 1, 1}, {1, -1, 0.5f, 1, 1, 1, 1}, {-1, 1, 0.5f, 1, 1, 1, 1}});
  GpuRenderTarget t = target(8, 8, 4);
  draw_frame(t, p, tri, 3);
  std::vector<u8> px = read(t, 8, 8);
  u32 full = 0, empty = 0, partial = 0;
  for (u32 i = 0; i < 64; i++) {
    u8 v = px[i * 4];
    if (v == 255) full++;
    else if (v == 0) empty++;
    else partial++;
  }
  EXPECT_GT(full, 0u);
  EXPECT_GT(empty, 0u);
  EXPECT_GT(partial, 0u);  // the diagonal edge
  // The triangle is the lower-left half (clip y up): the diagonal pixels are half covered.
  EXPECT_EQ(px[(7 * 8 + 0) * 4], 255);  // bottom-left inside
  EXPECT_EQ(px[(0 * 8 + 7) * 4], 0);    // top-right outside
  for (u32 i = 0; i < 8; i++) EXPECT_EQ(px[(i * 8 + i) * 4], 128) << i;
}

// A textured quad drawn texel for texel equals libpng's decode of its PNG.
TEST_F(GpuPipelineTest, TexturedQuadEqualsTheDecodedPng) {
  ASSERT_NE(init(), nullptr) << error_text;
  const u32 w = 12, h = 10;
  std::vector<u8> src(w * h * 4);
  for (u32 i = 0; i < w * h; i++) {
    src[i * 4 + 0] = (u8)(i * 13);
    src[i * 4 + 1] = (u8)(255 - i * 7);
    src[i * 4 + 2] = (u8)(i * 29);
    src[i * 4 + 3] = 255;
  }
  save_png("quad_source.png", w, h, src.data());
  std::vector<u8> file = read_whole_file<std::vector<u8>>("quad_source.png");
  ASSERT_FALSE(file.empty());
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
  image.format = PNG_FORMAT_RGBA;
  std::vector<u8> reference(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, reference.data(), 0, nullptr));
  GpuTextureDesc td = {file.data(), (u32)file.size(), 0, 0, 0, 0, 0};
  GpuTexture tex = gpu_make_texture(&td);
  ASSERT_NE(tex.gen, 0u);

  GpuPipelineDesc d = textured_desc("textured");
  GpuPipeline p = gpu_make_pipeline(&d);
  ASSERT_NE(p.gen, 0u);
  // uv (0,0) is the texture's first row, drawn at the top (clip y = 1).
  f32 quad[6][4] = {{-1, 1, 0, 0}, {1, 1, 1, 0}, {-1, -1, 0, 1}, {1, 1, 1, 0}, {1, -1, 1, 1}, {-1, -1, 0, 1}};
  GpuBufferDesc bd = {};
  bd.kind = GPU_BUFFER_VERTEX;
  bd.size = sizeof quad;
  bd.data = quad;
  bd.label = "quad";
  GpuBuffer vb = gpu_make_buffer(&bd);
  GpuRenderTarget t = target(w, h);
  gpu_begin_frame();  // the texture becomes readable here
  GpuPassDesc pd = pass_into(t);
  gpu_begin_pass(&pd);
  gpu_apply_pipeline(p);
  GpuBindings b = {};
  b.vertex_buffer = vb;
  b.texture_count = 1;
  b.textures[0] = tex;
  EXPECT_TRUE(gpu_apply_bindings(&b));
  gpu_draw(6, 1);
  gpu_end_pass();
  gpu_end_frame();
  std::vector<u8> px = read(t, w, h);
  save_png("textured_quad.png", w, h, px.data());
  EXPECT_EQ(px, reference);
}

// Binds that ask for descriptors already written this frame draw with a set served again; every
// strip still shows the texture its own bind asked for, across pipeline changes and binds of the
// same set in a row, and the next frame writes its sets anew.
TEST_F(GpuPipelineTest, PerDrawSetsServeAgainOnlyForTheSameDescriptors) {
  ASSERT_NE(init(), nullptr) << error_text;
  auto solid = [&](const char* name, u8 r, u8 g, u8 b) {
    u8 px[4 * 4] = {};
    for (u32 i = 0; i < 4; i++) px[i * 4] = r, px[i * 4 + 1] = g, px[i * 4 + 2] = b, px[i * 4 + 3] = 255;
    save_png(name, 2, 2, px);
    std::vector<u8> file = read_whole_file<std::vector<u8>>(name);
    GpuTextureDesc td = {file.data(), (u32)file.size(), 0, 0, 0, 0, 0};
    return gpu_make_texture(&td);
  };
  GpuTexture red = solid("set_red.png", 255, 0, 0), green = solid("set_green.png", 0, 255, 0);
  ASSERT_NE(red.gen, 0u);
  ASSERT_NE(green.gen, 0u);
  GpuPipelineDesc d = textured_desc("strips");
  GpuPipeline p = gpu_make_pipeline(&d);
  d.name = "strips_other";
  d.face_winding = 1;  // another pipeline, drawing the same
  GpuPipeline other = gpu_make_pipeline(&d);
  ASSERT_NE(p.gen, 0u);
  ASSERT_NE(other.gen, 0u);
  // Six strips one pixel wide, each its own vertex buffer.
  const u32 w = 6, h = 2;
  GpuBuffer strips[w];
  for (u32 k = 0; k < w; k++) {
    f32 x0 = -1 + 2.0f * k / w, x1 = -1 + 2.0f * (k + 1) / w;
    f32 quad[6][4] = {{x0, 1, 0, 0}, {x1, 1, 1, 0}, {x0, -1, 0, 1}, {x1, 1, 1, 0}, {x1, -1, 1, 1}, {x0, -1, 0, 1}};
    GpuBufferDesc bd = {};
    bd.kind = GPU_BUFFER_VERTEX;
    bd.size = sizeof quad;
    bd.data = quad;
    bd.label = "strip";
    strips[k] = gpu_make_buffer(&bd);
  }
  GpuRenderTarget t = target(w, h);
  auto strip = [&](u32 k, GpuPipeline pipe, GpuTexture tex) {
    gpu_apply_pipeline(pipe);
    GpuBindings b = {};
    b.vertex_buffer = strips[k];
    b.texture_count = 1;
    b.textures[0] = tex;
    EXPECT_TRUE(gpu_apply_bindings(&b)) << k;
    gpu_draw(6, 1);
  };
  gpu_begin_frame();
  GpuPassDesc pd = pass_into(t);
  gpu_begin_pass(&pd);
  strip(0, p, red);
  strip(1, p, green);
  strip(2, p, red);  // red's set again, bound over green's
  strip(3, p, red);  // the set bound already
  EXPECT_EQ(gpu_record_stats().set2_writes, 2u);
  EXPECT_EQ(gpu_record_stats().set2_reuses, 2u);
  strip(4, other, green);
  strip(5, p, red);  // back on the first pipeline after another layout's binds
  gpu_end_pass();
  gpu_end_frame();
  const u8 want[w] = {'r', 'g', 'r', 'r', 'g', 'r'};
  std::vector<u8> px = read(t, w, h);
  for (u32 y = 0; y < h; y++)
    for (u32 k = 0; k < w; k++) {
      const u8* q = &px[(y * w + k) * 4];
      EXPECT_EQ(q[0], want[k] == 'r' ? 255 : 0) << "strip " << k;
      EXPECT_EQ(q[1], want[k] == 'g' ? 255 : 0) << "strip " << k;
    }
  // Later frames serve nothing of an earlier one; once a frame slot comes round again its sets are
  // written anew, here with the textures the other way round.
  for (u32 frame = 1; frame <= 4; frame++) {
    GpuTexture first = frame % 2 ? green : red, second = frame % 2 ? red : green;
    gpu_begin_frame();
    gpu_begin_pass(&pd);
    strip(0, p, first);
    strip(1, p, second);
    EXPECT_EQ(gpu_record_stats().set2_writes, 2u) << "frame " << frame;
    EXPECT_EQ(gpu_record_stats().set2_reuses, 0u) << "frame " << frame;
    gpu_end_pass();
    gpu_end_frame();
    px = read(t, w, h);
    EXPECT_EQ(px[0], frame % 2 ? 0 : 255) << "frame " << frame;
    EXPECT_EQ(px[1], frame % 2 ? 255 : 0) << "frame " << frame;
    EXPECT_EQ(px[4], frame % 2 ? 255 : 0) << "frame " << frame;
    EXPECT_EQ(px[8], 0) << "frame " << frame;  // strip 2 cleared
  }
}

TEST_F(GpuPipelineTest, ViewCountsContainersAndBlendNormalisation) {
  ASSERT_NE(init(), nullptr) << error_text;
  GpuPipelineDesc d = colour_desc("x");
  d.view_count = 5;
  std::string log = logged([&] { EXPECT_EQ(gpu_make_pipeline(&d).gen, 0u); });
  EXPECT_NE(log.find("gpu_make_pipeline: 'x' asks for 5 views, gpu_max_view_count() is 4; refused"), std::string::npos);
  // Mended: a present shader of length 0 is refused (SPIR-V has no size field).
  d = colour_desc("zero");
  d.fs_code_len = 0;
  log = logged([&] { EXPECT_EQ(gpu_make_pipeline(&d).gen, 0u); });
  EXPECT_NE(log.find("pipeline shader bytecode is not a SPIR-V module"), std::string::npos);
  u32 junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  d = colour_desc("junk");
  d.fs_code = junk;
  d.fs_code_len = sizeof junk;
  EXPECT_EQ(gpu_make_pipeline(&d).gen, 0u);
  // A blend that keeps the destination turns the attachment's writes off.
  d = colour_desc("keep");
  d.blend = {1, GPU_BLEND_ZERO, GPU_BLEND_ONE, GPU_BLEND_OP_ADD, GPU_BLEND_ZERO, GPU_BLEND_ONE, GPU_BLEND_OP_ADD};
  EXPECT_NE(gpu_make_pipeline(&d).gen, 0u);
  EXPECT_EQ(d.independent_blend, 1u);
  EXPECT_EQ(d.color_write_mask[0], 0x10);
  // Two views: the multiview shader replaces the vertex shader.
  d = colour_desc("mv");
  EXPECT_FALSE(gpu_pipeline_desc_set_view_count(&d, 2));
  EXPECT_EQ(d.view_count, 0u);
  d.multiview_vs_code = blob("multiview.vert")->code;
  d.multiview_vs_code_len = blob("multiview.vert")->size;
  EXPECT_TRUE(gpu_pipeline_desc_set_view_count(&d, 2));
  EXPECT_EQ(d.vs_code, d.multiview_vs_code);
  EXPECT_EQ(d.view_count, 2u);
  GpuPipeline mv = gpu_make_pipeline(&d);
  ASSERT_NE(mv.gen, 0u);
  // Destroying a graphics pipeline through the compute call is a caller error.
  GpuComputePipeline as_compute = {mv.idx, mv.gen};
  EXPECT_DEATH(gpu_destroy_compute_pipeline(as_compute), "called with graphics pipeline");
  gpu_destroy_pipeline(mv);
  log = logged([&] { gpu_destroy_pipeline(mv); });
  EXPECT_NE(log.find("gpu_destroy_pipeline: invalid pipeline handle"), std::string::npos);
}

// A two-view pipeline renders both layers of a two-view target; in a one-view pass it logs once
// and its draws are dropped.
TEST_F(GpuPipelineTest, MultiviewRendersLayersAndMismatchesDropDraws) {
  ASSERT_NE(init(), nullptr) << error_text;
  GpuPipelineDesc d = colour_desc("stereo");
  d.multiview_vs_code = blob("multiview.vert")->code;
  d.multiview_vs_code_len = blob("multiview.vert")->size;
  ASSERT_TRUE(gpu_pipeline_desc_set_view_count(&d, 2));
  GpuPipeline p = gpu_make_pipeline(&d);
  ASSERT_NE(p.gen, 0u);
  GpuBuffer tri = vertices({{-1, -1, 0.5f, 1, 1, 1, 1}, {-0.5f, -1, 0.5f, 1, 1, 1, 1}, {-1, 1, 0.5f, 1, 1, 1, 1}});
  GpuRenderTargetDesc rd = {};
  rd.name = "eyes";
  rd.width = rd.height = 8;
  rd.view_count = 2;
  GpuRenderTarget eyes = gpu_make_render_target(&rd);
  GpuRenderTarget mono = target(8, 8);
  gpu_begin_frame();
  GpuPassDesc pd = pass_into(eyes);
  gpu_begin_pass(&pd);
  draw(p, tri, 3);
  gpu_end_pass();
  std::string log = logged([&] {
    for (int i = 0; i < 2; i++) {
      GpuPassDesc m = pass_into(mono);
      gpu_begin_pass(&m);
      draw(p, tri, 3);
      gpu_end_pass();
    }
  });
  gpu_end_frame();
  size_t first = log.find("gpu_apply_pipeline 'stereo': 2 views, 1 samples");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("gpu_apply_pipeline 'stereo'", first + 1), std::string::npos);
  std::vector<u8> m = read(mono, 8, 8);
  for (u32 i = 0; i < 64; i++) ASSERT_EQ(m[i * 4], 0) << i;
  u8 l0[8 * 8 * 4], l1[8 * 8 * 4];
  ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(eyes, 0), 0, 0, l0, sizeof l0));
  ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(eyes, 0), 0, 1, l1, sizeof l1));
  // Row 7 (bottom): view 0 covers columns 0..1, view 1 is shifted right by 2 pixels.
  EXPECT_EQ(l0[(7 * 8 + 0) * 4], 255);
  EXPECT_EQ(l0[(7 * 8 + 3) * 4], 0);
  EXPECT_EQ(l1[(7 * 8 + 0) * 4], 0);
  EXPECT_EQ(l1[(7 * 8 + 2) * 4], 255);
}

TEST_F(GpuPipelineTest, ScissorIndexedCountsAndPassRefusals) {
  ASSERT_NE(init(), nullptr) << error_text;
  GpuPipelineDesc d = colour_desc("quad");
  GpuPipeline p = gpu_make_pipeline(&d);
  std::vector<Vertex> v;
  for (int i = 0; i < 48; i++) v.push_back({(i % 3 == 1) ? 1.0f : -1.0f, (i % 3 == 2) ? 1.0f : -1.0f, 0.5f, 1, 1, 1, 1});
  GpuBuffer vb = vertices(v);
  std::vector<u16> idx(48);
  for (u16 i = 0; i < 48; i++) idx[i] = i;
  GpuBufferDesc bd = {};
  bd.kind = GPU_BUFFER_INDEX;
  bd.size = 96;
  bd.data = idx.data();
  bd.label = "indices";
  GpuBuffer ib = gpu_make_buffer(&bd);
  GpuRenderTarget t = target(4, 4, 1, 0, 3);
  gpu_begin_frame();
  GpuPassDesc pd = pass_into(t);
  pd.mip_level = 5;  // clamped to mip 2 (1x1)
  gpu_begin_pass(&pd);
  EXPECT_EQ(gpu_pass_state()->mip, 2u);
  EXPECT_EQ(gpu_pass_state()->width, 1u);
  gpu_apply_pipeline(p);
  GpuBindings b = {};
  b.vertex_buffer = vb;
  b.index_buffer = ib;
  ASSERT_TRUE(gpu_apply_bindings(&b));
  gpu_set_scissor(0, 0, 0, 4);  // zero width: draws are dropped
  gpu_draw_indexed(36, 2, 6, 1);
  EXPECT_EQ(gpu_record_stats().triangles, 24u);
  gpu_end_pass();
  // The swapchain with a depth target is skipped, and says so once.
  std::string log = logged([&] {
    for (int i = 0; i < 2; i++) {
      GpuPassDesc s = {};
      s.depth_target = t;
      gpu_begin_pass(&s);
      EXPECT_TRUE(gpu_pass_skipped());
      gpu_draw(3, 1);
      gpu_end_pass();
    }
  });
  size_t first = log.find("gpu_begin_pass 'swapchain': depth_target: render_target is the swapchain");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("gpu_begin_pass 'swapchain'", first + 1), std::string::npos);
  gpu_end_frame();
  u8 mip2[4];
  ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(t, 0), 2, 0, mip2, 4));
  EXPECT_EQ(mip2[0], 0);  // cleared, never drawn: the scissor dropped the draw
  EXPECT_EQ(mip2[3], 255);
  // No shading-rate images here: a pass given one shades at full rate and says why.
  gpu_begin_frame();
  GpuPassDesc vrs = pass_into(t);
  vrs.shading_rate_image = GpuTexture{1, 1};
  log = logged([&] {
    gpu_begin_pass(&vrs);
    gpu_end_pass();
  });
  EXPECT_NE(log.find("gpu_begin_pass: shading_rate_image: no variable-rate shading tier 2 on this device; the pass shades "
                     "at full rate"),
            std::string::npos);
  gpu_end_frame();
  GpuShadingRateImageDesc sr = {16, 16, mip2};
  log = logged([&] { EXPECT_EQ(gpu_make_shading_rate_image(&sr).gen, 0u); });
  EXPECT_NE(log.find("gpu_make_shading_rate_image: no variable-rate shading tier 2 on this device"), std::string::npos);
  // Outside a frame a pass is refused by name.
  GpuPassDesc o = pass_into(t);
  log = logged([&] { gpu_begin_pass(&o); });
  EXPECT_NE(log.find("gpu_begin_pass must be called inside a frame"), std::string::npos);
  gpu_end_pass();  // records nothing
}

TEST_F(GpuPipelineTest, UavBarrierOnlyBetweenTwoDispatches) {
  ASSERT_NE(init(), nullptr) << error_text;
  GpuComputePipelineDesc cd = fill_desc("fill");
  GpuComputePipeline c = gpu_make_compute_pipeline(&cd);
  ASSERT_NE(c.gen, 0u);
  std::vector<u32> init_values(64);
  for (u32 i = 0; i < 64; i++) init_values[i] = i;
  GpuBufferDesc bd = {};
  bd.kind = GPU_BUFFER_STORAGE;
  bd.usage = GPU_BUFFER_USAGE_GPU_WRITE;
  bd.size = 256;
  bd.data = init_values.data();
  bd.label = "values";
  GpuBuffer buf = gpu_make_buffer(&bd);
  gpu_begin_frame();
  gpu_apply_compute_pipeline(c);
  GpuComputeBindings b = {};
  b.uav_buffer_count = 1;
  b.uav_buffers[0] = buf;
  ASSERT_TRUE(gpu_apply_compute_bindings(&b));
  u32 pc[3] = {2, 1, 64};
  gpu_apply_push_constants(pc, sizeof pc);
  gpu_dispatch(1, 1, 1);
  EXPECT_EQ(gpu_record_stats().uav_barriers, 0u);
  u32 pc2[3] = {3, 0, 64};
  gpu_apply_push_constants(pc2, sizeof pc2);
  gpu_dispatch(1, 1, 1);
  EXPECT_EQ(gpu_record_stats().uav_barriers, 1u);
  std::string log = logged([&] { gpu_dispatch(0, 1, 1); });
  EXPECT_EQ(log, "");
  EXPECT_EQ(gpu_record_stats().dispatches, 2u);
  gpu_end_frame();
  u32 out[64];
  ASSERT_TRUE(gpu_debug_read_buffer(buf, 0, sizeof out, out));
  for (u32 i = 0; i < 64; i++) ASSERT_EQ(out[i], (i * 2 + 1) * 3) << i;
  // A compute pipeline that is not ready: the first dispatch of the frame logs, later ones not.
  gpu_begin_frame();
  gpu_apply_compute_pipeline(GpuComputePipeline{});
  log = logged([&] {
    gpu_dispatch(1, 1, 1);
    gpu_dispatch(1, 1, 1);
  });
  size_t first = log.find("dispatch dropped: incomplete compute bindings (see prior errors)");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("dispatch dropped", first + 1), std::string::npos);
  gpu_end_frame();
}

// A list of buffer barriers goes out as one command; the same barriers asked for one by one take
// one command each (two for storage to indirect: the write is ordered, then the state moves), and
// a list that needs none records none.
TEST_F(GpuPipelineTest, BufferBarrierListIsOneCommand) {
  ASSERT_NE(init(), nullptr) << error_text;
  GpuBuffer bufs[3];
  for (GpuBuffer& b : bufs) {
    GpuBufferDesc bd = {};
    bd.kind = GPU_BUFFER_STORAGE;
    bd.usage = GPU_BUFFER_USAGE_GPU_WRITE;
    bd.size = 64;
    bd.label = "listed";
    b = gpu_make_buffer(&bd);
  }
  const u32 to_storage[3] = {GPU_STATE_STORAGE, GPU_STATE_STORAGE, GPU_STATE_STORAGE};
  const u32 to_mixed[3] = {GPU_STATE_STORAGE, GPU_STATE_SHADER_READ, GPU_STATE_INDIRECT};
  const u32 to_read[3] = {GPU_STATE_SHADER_READ, GPU_STATE_SHADER_READ, GPU_STATE_SHADER_READ};
  gpu_begin_frame();
  gpu_buffer_barriers(bufs, to_storage, 3);
  u32 base = gpu_record_stats().barrier_commands;
  gpu_buffer_barriers(bufs, to_mixed, 3);
  EXPECT_EQ(gpu_record_stats().barrier_commands - base, 1u);
  gpu_buffer_barriers(bufs, to_storage, 3);
  base = gpu_record_stats().barrier_commands;
  for (u32 i = 0; i < 3; i++) gpu_buffer_barrier(bufs[i], to_mixed[i]);
  EXPECT_EQ(gpu_record_stats().barrier_commands - base, 4u);
  // Now in storage, storage and indirect state: reading the indirect one needs nothing.
  base = gpu_record_stats().barrier_commands;
  gpu_buffer_barriers(&bufs[2], to_read, 1);
  EXPECT_EQ(gpu_record_stats().barrier_commands - base, 0u);
  gpu_end_frame();
  for (GpuBuffer b : bufs) gpu_destroy_buffer(b);
}

TEST_F(GpuPipelineTest, ThreeHundredAsyncPipelinesAndADestroyMidCompile) {
  GpuInitDesc desc = headless();
  desc.max_pipelines = 512;
  ASSERT_NE(gpu_init(&desc), nullptr) << error_text;
  std::vector<GpuPipeline> ps;
  for (int i = 0; i < 300; i++) {
    GpuPipelineDesc d = colour_desc("async");
    d.compile_async = 1;
    d.depth_bias = (f32)i;  // 300 different states
    ps.push_back(gpu_make_pipeline(&d));
    ASSERT_NE(ps.back().gen, 0u);
  }
  EXPECT_EQ(gpu_compile_sync_fallbacks(), 44u);
  EXPECT_LE(gpu_compile_jobs_in_use(), 256u);
  std::string log = logged([&] { gpu_destroy_pipeline(ps[0]); });  // likely still compiling
  EXPECT_EQ(log, "");
  ASSERT_TRUE(wait_until([&] { return gpu_poll_pending_pipelines() == 0; }));
  for (int i = 1; i < 300; i++) ASSERT_EQ(gpu_pipeline_status(ps[i]), 1u) << i;
  ASSERT_TRUE(wait_until([&] {
    gpu_begin_frame();
    gpu_end_frame();
    return gpu_compile_jobs_in_use() == 0;
  }));
}

// Pipelines made from one description, at once or in the background, hold one state object; a
// different state gets its own. The object outlives the first pipeline destroyed (the second still
// draws, with no validation message) and goes with the last one.
TEST_F(GpuPipelineTest, PipelinesOfOneDescriptionShareOneStateObject) {
  ASSERT_NE(init(), nullptr) << error_text;
  auto pso = [](GpuPipeline p) { return gpu_pipeline_get(p)->pso; };
  GpuPipelineDesc d = colour_desc("first");
  GpuPipeline first = gpu_make_pipeline(&d);
  d.name = "second";  // the name is not part of the description's state
  GpuPipeline second = gpu_make_pipeline(&d);
  GpuPipelineDesc culled = colour_desc("culled");
  culled.cull_mode = GPU_CULL_BACK;
  GpuPipeline other = gpu_make_pipeline(&culled);
  ASSERT_TRUE(first.gen && second.gen && other.gen);
  EXPECT_EQ(pso(first), pso(second));
  EXPECT_NE(pso(first), pso(other));
  EXPECT_EQ(gpu_shared_pso_count(), 2u);

  std::vector<GpuPipeline> async;
  for (int i = 0; i < 6; i++) {
    GpuPipelineDesc a = colour_desc("async");
    a.compile_async = 1;
    a.depth_bias = (f32)(i % 2 + 1);  // three of each of two states
    async.push_back(gpu_make_pipeline(&a));
  }
  ASSERT_TRUE(wait_until([&] { return gpu_poll_pending_pipelines() == 0; }));
  for (int i = 0; i < 6; i++) {
    ASSERT_EQ(gpu_pipeline_status(async[i]), 1u) << i;
    EXPECT_EQ(pso(async[i]), pso(async[i % 2])) << i;
  }
  EXPECT_NE(pso(async[0]), pso(async[1]));
  EXPECT_EQ(gpu_shared_pso_count(), 4u);

  GpuComputePipelineDesc cd = fill_desc("fill");
  GpuComputePipeline c0 = gpu_make_compute_pipeline(&cd), c1 = gpu_make_compute_pipeline(&cd);
  ASSERT_TRUE(c0.gen && c1.gen);
  EXPECT_EQ(gpu_compute_pipeline_get(c0)->pso, gpu_compute_pipeline_get(c1)->pso);
  EXPECT_EQ(gpu_shared_pso_count(), 5u);

  gpu_destroy_pipeline(first);
  EXPECT_EQ(gpu_shared_pso_count(), 5u);
  GpuBuffer tri = vertices({{-1, -1, 0.5f, 1, 0, 0, 1}, {3, -1, 0.5f, 1, 0, 0, 1}, {-1, 3, 0.5f, 1, 0, 0, 1}});
  GpuRenderTarget t = target(8, 8);
  for (int frame = 0; frame < 3; frame++) draw_frame(t, second, tri, 3);  // past the first's release frame
  std::vector<u8> px = read(t, 8, 8);
  for (u32 i = 0; i < 64; i++) ASSERT_EQ(px[i * 4], 255) << i;

  gpu_destroy_pipeline(second);
  gpu_destroy_pipeline(other);
  for (GpuPipeline p : async) gpu_destroy_pipeline(p);
  gpu_destroy_compute_pipeline(c0);
  EXPECT_EQ(gpu_shared_pso_count(), 1u);
  gpu_destroy_compute_pipeline(c1);
  EXPECT_EQ(gpu_shared_pso_count(), 0u);
}

// A full pipeline table refuses the next maker, made at once or in the background: the null
// pipeline and a line that names the table; a destroyed pipeline's slot is taken again.
TEST_F(GpuPipelineTest, AFullPipelineTableGivesTheNullPipeline) {
  GpuInitDesc desc = headless();
  desc.max_pipelines = 8;
  ASSERT_NE(gpu_init(&desc), nullptr) << error_text;
  std::vector<GpuPipeline> ps;
  for (int i = 0; i < 8; i++) {
    GpuPipelineDesc d = colour_desc("fill");
    d.depth_bias = (f32)i;
    ps.push_back(gpu_make_pipeline(&d));
    ASSERT_NE(ps.back().gen, 0u) << i;
  }
  for (u32 async : {0u, 1u}) {
    GpuPipelineDesc d = colour_desc("one too many");
    d.compile_async = async;
    std::string log = logged([&] { EXPECT_EQ(gpu_make_pipeline(&d).gen, 0u) << async; });
    EXPECT_NE(log.find("gpu_make_pipeline: 'one too many': the graphics pipeline table is full "
                       "(GpuInitDesc.max_pipelines, 8); no pipeline made"),
              std::string::npos)
        << log;
    EXPECT_EQ(gpu_compile_jobs_in_use(), 0u);
  }
  gpu_destroy_pipeline(ps[2]);
  GpuPipelineDesc d = colour_desc("again");
  GpuPipeline again = gpu_make_pipeline(&d);
  EXPECT_NE(again.gen, 0u);
  EXPECT_EQ(gpu_pipeline_status(again), 1u);
}

// A pipeline destroyed before its background compile was collected, with no frame ever begun (a
// program that drives the device without frames): a finished job goes at once with its shader
// copy, a job not yet begun is skipped by the workers, and the next maker takes its slot back.
TEST_F(GpuPipelineTest, DestroyedCompilesGiveTheirSlotsAndShaderCopiesBackWithoutAFrame) {
  GpuInitDesc desc = headless();
  desc.max_pipelines = 512;
  ASSERT_NE(gpu_init(&desc), nullptr) << error_text;
  auto make = [](u32 count, f32 first_bias) {
    std::vector<GpuPipeline> ps;
    for (u32 i = 0; i < count; i++) {
      GpuPipelineDesc d = colour_desc("uncollected");
      d.compile_async = 1;
      d.depth_bias = first_bias + (f32)i;
      ps.push_back(gpu_make_pipeline(&d));
    }
    return ps;
  };
  auto finished = [] {
    for (u32 i = 0; i < GPU_COMPILE_SLOTS; i++)
      if (g_pipe.slots[i].in_use && __atomic_load_n(&g_pipe.slots[i].status, __ATOMIC_ACQUIRE) == 0) return false;
    return true;
  };
  // Warm: the same states once compiled, collected and destroyed, so that the pipeline cache and
  // the record arrays already hold what the measured round needs.
  std::vector<GpuPipeline> ps = make(40, 0);
  ASSERT_TRUE(wait_until([] { return gpu_poll_pending_pipelines() == 0; }));
  for (GpuPipeline p : ps) gpu_destroy_pipeline(p);
  ASSERT_EQ(gpu_compile_jobs_in_use(), 0u);
  const u64 used = g_gpu->heap->used;

  ps = make(40, 0);
  ASSERT_EQ(gpu_compile_jobs_in_use(), 40u);
  ASSERT_TRUE(wait_until(finished));
  for (GpuPipeline p : ps) gpu_destroy_pipeline(p);
  EXPECT_EQ(gpu_compile_jobs_in_use(), 0u);
  EXPECT_EQ(g_gpu->heap->used, used);

  // Two hundred new states destroyed at once. How many the workers skip (not yet begun) and how
  // many they compile depends on their timing (with the driver's shader cache warm they can finish
  // all of them first), so the count is not checked; either way every slot must come back.
  ps = make(200, 1000);
  for (GpuPipeline p : ps) gpu_destroy_pipeline(p);
  ASSERT_TRUE(wait_until(finished));
  // Every slot is a maker's again: a full set of new compiles needs no compile at once.
  ps = make(GPU_COMPILE_SLOTS, 2000);
  EXPECT_EQ(gpu_compile_sync_fallbacks(), 0u);
  EXPECT_EQ(gpu_compile_jobs_in_use(), GPU_COMPILE_SLOTS);
  for (GpuPipeline p : ps) gpu_destroy_pipeline(p);
  ASSERT_TRUE(wait_until([] {
    gpu_begin_frame();
    gpu_end_frame();
    return gpu_compile_jobs_in_use() == 0;
  }));
}

// A shutdown after a quit does not wait for compiles that do not come back: with both workers held
// inside a compile (here at the pipeline cache's lock, as a driver compile would hold them), it
// gives them the grace, leaves the device standing and says so. The compiles still queued are
// dropped, never compiled, once the workers come back; a later shutdown takes the device apart.
TEST_F(GpuPipelineTest, AShutdownAfterAQuitLeavesHeldCompilesAndDropsTheQueuedOnes) {
  ASSERT_NE(init(), nullptr) << error_text;
  ASSERT_NE(g_pipe.cache_lock, nullptr);
  os_mutex_lock(g_pipe.cache_lock);
  const u32 made = 10;
  for (u32 i = 0; i < made; i++) {
    GpuPipelineDesc d = colour_desc("held");
    d.compile_async = 1;
    d.depth_bias = (f32)(3000 + i);
    ASSERT_NE(gpu_make_pipeline(&d).gen, 0u);
  }
  // Both workers have taken a job and wait for the lock inside it.
  ASSERT_TRUE(wait_until([] {
    os_mutex_lock(g_pipe.ring_lock);
    const u32 taken = g_pipe.ring_read;
    os_mutex_unlock(g_pipe.ring_lock);
    return taken >= 2;
  }));
  gpu_set_wait_interrupt([]() -> b32 { return 1; });
  std::string log = logged([] { gpu_shutdown(); });
  EXPECT_NE(g_gpu, nullptr) << "the device went while compiles were held";
  EXPECT_NE(log.find("pipeline compile(s) not finished; left to the end of the process"), std::string::npos) << log;
  os_mutex_unlock(g_pipe.cache_lock);
  gpu_set_wait_interrupt(nullptr);
  log = logged([] { gpu_shutdown(); });
  EXPECT_EQ(g_gpu, nullptr);
  // At most the two held compiles ran; the others were dropped.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex("gpu: (\\d+) queued pipeline compile\\(s\\) dropped at shutdown"))) << log;
  EXPECT_GE(std::stoul(m[1]), made - 2);
  EXPECT_LE(std::stoul(m[1]), made);
  EXPECT_EQ(log.find("failed to compile"), std::string::npos) << log;
}

// Compiling at once: makers asked for a background compile return pipelines that are ready when
// made, so no frame can draw without them; switched off, the same ask goes to the background.
TEST_F(GpuPipelineTest, CompileAtOnceMakesBackgroundAsksReadyWhenMade) {
  ASSERT_NE(init(), nullptr) << error_text;
  gpu_set_compile_at_once(1);
  GpuPipelineDesc d = colour_desc("at_once");
  d.compile_async = 1;
  GpuPipeline p = gpu_make_pipeline(&d);
  GpuComputePipelineDesc cd = fill_desc("fill_at_once");
  cd.compile_async = 1;
  GpuComputePipeline c = gpu_make_compute_pipeline(&cd);
  gpu_set_compile_at_once(0);
  EXPECT_EQ(gpu_compile_jobs_in_use(), 0u);
  EXPECT_EQ(gpu_poll_pending_pipelines(), 0u);
  EXPECT_EQ(gpu_pipeline_status(p), 1u);
  EXPECT_EQ(gpu_compute_pipeline_status(c), 1u);
  EXPECT_EQ(gpu_compile_sync_fallbacks(), 0u);
  d.depth_bias = 1.0f;  // a state not compiled yet
  GpuPipeline later = gpu_make_pipeline(&d);
  ASSERT_NE(later.gen, 0u);
  EXPECT_EQ(gpu_compile_jobs_in_use(), 1u);
  ASSERT_TRUE(wait_until([] { return gpu_poll_pending_pipelines() == 0; }));
  EXPECT_EQ(gpu_pipeline_status(later), 1u);
}

// A background compile copies the shaders into the GPU heap (8 MB). Without room for the copy the
// maker logs one error and returns the invalid handle, the job slot goes back, and once the room
// returns the same description compiles.
TEST_F(GpuPipelineTest, AsyncMakersFailCleanlyWhenTheHeapHasNoRoom) {
  ASSERT_NE(init(), nullptr) << error_text;
  std::vector<u32> huge(QN_MB(9) / 4, 0);  // a SPIR-V container larger than the whole heap
  huge[0] = 0x07230203u;
  GpuPipelineDesc d = colour_desc("huge");
  d.compile_async = 1;
  d.fs_code = huge.data();
  d.fs_code_len = (u32)(huge.size() * 4);
  std::string log = logged([&] { EXPECT_EQ(gpu_make_pipeline(&d).gen, 0u); });
  EXPECT_NE(log.find("gpu_make_pipeline: 'huge': the GPU heap has no room for the " +
                     std::to_string(d.vs_code_len + d.fs_code_len) + " bytes of shaders to compile"),
            std::string::npos)
      << log;
  GpuComputePipelineDesc cd = {};
  cd.name = "huge_cs";
  cd.compile_async = 1;
  cd.cs_code = huge.data();
  cd.cs_code_len = (u32)(huge.size() * 4);
  log = logged([&] { EXPECT_EQ(gpu_make_compute_pipeline(&cd).gen, 0u); });
  EXPECT_NE(log.find("gpu_make_compute_pipeline: 'huge_cs': the GPU heap has no room for the 9437184 bytes"),
            std::string::npos)
      << log;
  EXPECT_EQ(gpu_compile_jobs_in_use(), 0u);
  EXPECT_EQ(gpu_poll_pending_pipelines(), 0u);

  // The heap filled to the last block: an ordinary shader pair no longer fits.
  Allocator* heap = &g_gpu->heap_allocator;
  std::vector<void*> filler;
  for (u64 size = QN_KB(256); size >= 16; size /= 2)
    while (void* p = heap->alloc(heap->context, size, 16, 0)) filler.push_back(p);
  d = colour_desc("crowded");
  d.compile_async = 1;
  log = logged([&] { EXPECT_EQ(gpu_make_pipeline(&d).gen, 0u); });
  EXPECT_NE(log.find("gpu_make_pipeline: 'crowded': the GPU heap has no room"), std::string::npos) << log;
  EXPECT_EQ(gpu_compile_jobs_in_use(), 0u);
  for (void* p : filler) heap->free(heap->context, p);
  GpuPipeline p = gpu_make_pipeline(&d);
  ASSERT_NE(p.gen, 0u);
  ASSERT_TRUE(wait_until([&] { return gpu_pipeline_status(p) != 0; }));
  EXPECT_EQ(gpu_pipeline_status(p), 1u);
}

TEST_F(GpuPipelineTest, PipelineCacheRoundTripsAndRejectsAnotherDriversFile) {
  std::string path = app_data / "qn_gpu_tests/pipeline_cache/vulkan.qna";
  ASSERT_NE(init(), nullptr) << error_text;
  GpuPipelineDesc d = colour_desc("cached");
  ASSERT_NE(gpu_make_pipeline(&d).gen, 0u);
  gpu_pipeline_cache_save();
  gpu_shutdown();
  std::vector<u8> file = read_whole_file<std::vector<u8>>(path);
  ASSERT_GT(file.size(), 112u + 8 + 16) << path;
  u32 backend;
  memcpy(&backend, file.data() + 60, 4);
  EXPECT_EQ(backend, 2u);
  std::string log = logged([&] { ASSERT_NE(init(), nullptr); });
  EXPECT_NE(log.find("pipeline cache loaded from disk (1 entries)"), std::string::npos) << log;
  gpu_shutdown();
  file[68] ^= 1;  // another device id
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  log = logged([&] { ASSERT_NE(init(), nullptr); });
  EXPECT_NE(log.find("pipeline cache empty (0 entries)"), std::string::npos) << log;
}

TEST_F(GpuPipelineTest, UniformBlocksReachTheShader) {
  ASSERT_NE(init(), nullptr) << error_text;
  GpuPipelineDesc d = colour_desc("tint");
  d.fs_code = blob("uniform_color.frag")->code;
  d.fs_code_len = blob("uniform_color.frag")->size;
  d.uniform_blocks.count = 1;
  d.uniform_blocks.items[0] = {GPU_STAGE_FRAGMENT, 16, 0, 0, 0x7177u};
  gpu_register_frame_uniform_block(0x7177u, 16);
  GpuPipeline p = gpu_make_pipeline(&d);
  ASSERT_NE(p.gen, 0u);
  GpuBuffer full = vertices({{-1, -1, 0.5f, 0, 0, 0, 1}, {3, -1, 0.5f, 0, 0, 0, 1}, {-1, 3, 0.5f, 0, 0, 0, 1}});
  GpuRenderTarget t = target(4, 4);
  gpu_begin_frame();
  GpuPassDesc pd = pass_into(t);
  gpu_begin_pass(&pd);
  gpu_apply_pipeline(p);
  GpuBindings b = {};
  b.vertex_buffer = full;
  ASSERT_TRUE(gpu_apply_bindings(&b));
  f32 tint[4] = {0.2f, 0.4f, 0.6f, 0.8f};
  gpu_apply_uniforms_data(0, tint, sizeof tint);
  gpu_draw(3, 1);
  EXPECT_EQ(gpu_record_stats().uniform_binds, 1u);
  // A registered frame block with the same bytes is bound again, not copied; other bytes are.
  gpu_apply_uniforms_data(0, tint, sizeof tint);
  EXPECT_EQ(gpu_record_stats().uniform_reuses, 1u);
  f32 other[4] = {0, 0, 0, 1};
  gpu_apply_uniforms_data(0, other, sizeof other);
  EXPECT_EQ(gpu_record_stats().uniform_reuses, 1u);
  gpu_apply_uniforms_data(0, tint, sizeof tint);
  // Three applies since the last draw: the set is bound once, with the last offsets.
  EXPECT_EQ(gpu_record_stats().uniform_binds, 1u);
  gpu_draw(3, 1);
  EXPECT_EQ(gpu_record_stats().uniform_binds, 2u);
  gpu_draw(3, 1);
  EXPECT_EQ(gpu_record_stats().uniform_binds, 2u);
  EXPECT_DEATH(gpu_apply_compute_uniforms(0, tint, sizeof tint), "called with graphics pipeline active");
  gpu_end_pass();
  gpu_end_frame();
  std::vector<u8> px = read(t, 4, 4);
  for (u32 i = 0; i < 16; i++) {
    ASSERT_EQ(px[i * 4 + 0], 51);
    ASSERT_EQ(px[i * 4 + 1], 102);
    ASSERT_EQ(px[i * 4 + 2], 153);
    ASSERT_EQ(px[i * 4 + 3], 204);
  }
}

// A multisampled external_resolve scratch target resolved into a single-sampled target at the
// end of the pass; a resolve target of another size is refused.
TEST_F(GpuPipelineTest, ExternalResolveIntoAnotherTarget) {
  ASSERT_NE(init(), nullptr) << error_text;
  GpuPipelineDesc d = colour_desc("scratch");
  d.sample_count = 4;
  d.no_depth = 0;  // the scratch target has a depth buffer; the test stays off
  GpuPipeline p = gpu_make_pipeline(&d);
  ASSERT_NE(p.gen, 0u);
  GpuRenderTargetDesc sd = {};
  sd.name = "scratch";
  sd.width = sd.height = 8;
  sd.sample_count = 4;
  sd.external_resolve = sd.transient = 1;
  GpuRenderTarget scratch = gpu_make_render_target(&sd);
  ASSERT_NE(scratch.gen, 0u);
  GpuRenderTarget out = target(8, 8);
  GpuRenderTarget small = target(4, 4);
  GpuBuffer tri = vertices({{-1, -1, 0.5f, 1, 1, 1, 1}, {1, -1, 0.5f, 1, 1, 1, 1}, {-1, 1, 0.5f, 1, 1, 1, 1}});
  gpu_begin_frame();
  GpuPassDesc bad = pass_into(scratch);
  bad.resolve_target = small;
  std::string log = logged([&] {
    gpu_begin_pass(&bad);
    gpu_end_pass();
  });
  EXPECT_NE(log.find("gpu_begin_pass: resolve_target: resolve_target size differs from render_target; pass skipped"),
            std::string::npos);
  GpuPassDesc pd = pass_into(scratch);
  pd.resolve_target = out;
  gpu_begin_pass(&pd);
  draw(p, tri, 3);
  gpu_end_pass();
  gpu_end_frame();
  std::vector<u8> px = read(out, 8, 8);
  for (u32 i = 0; i < 8; i++) EXPECT_EQ(px[(i * 8 + i) * 4], 128) << i;
  EXPECT_EQ(px[(7 * 8 + 0) * 4], 255);
  EXPECT_EQ(px[(0 * 8 + 7) * 4], 0);
}

// Stage 0 of a tile pass renders into the in-tile surface; stage 1 reads it at each pixel and
// writes the target.
TEST_F(GpuPipelineTest, TilePassSecondStageReadsTheFirst) {
  ASSERT_NE(init(), nullptr) << error_text;
  GpuPipelineDesc s0 = colour_desc("stage0");
  s0.tile_pass = 1;
  s0.tile_format = GPU_TEXTURE_FORMAT_RGBA8;
  GpuPipeline p0 = gpu_make_pipeline(&s0);
  ASSERT_NE(p0.gen, 0u);
  GpuPipelineDesc s1 = {};
  s1.name = "stage1";
  s1.vs_code = blob("full_target.vert")->code;
  s1.vs_code_len = blob("full_target.vert")->size;
  s1.fs_code = blob("tile_read.frag")->code;
  s1.fs_code_len = blob("tile_read.frag")->size;
  s1.color_attachment_count = 1;
  s1.tile_pass = 1;
  s1.tile_stage = 1;
  s1.tile_input = 1;
  s1.sampler_bindings.count = 1;
  s1.sampler_bindings.items[0] = {GPU_STAGE_FRAGMENT, GPU_PSAMPLER_NEAREST_CLAMP, 0, 0, 0};
  GpuPipeline p1 = gpu_make_pipeline(&s1);
  ASSERT_NE(p1.gen, 0u);
  GpuBuffer tri = vertices({{-1, 0, 0.5f, 1, 0, 0, 1}, {1, 0, 0.5f, 1, 0, 0, 1}, {-1, 1, 0.5f, 1, 0, 0, 1}});
  GpuRenderTarget t = target(16, 16);
  gpu_begin_frame();
  std::string log = logged([&] { gpu_next_stage(); });
  EXPECT_NE(log.find("gpu_next_stage: not in stage 0 of a tile pass; ignored"), std::string::npos);
  GpuPassDesc pd = pass_into(t, 0, 0, 1, 1);
  pd.tile_pass = 1;
  pd.tile_format = GPU_TEXTURE_FORMAT_RGBA8;
  gpu_begin_pass(&pd);
  EXPECT_FALSE(gpu_pass_skipped());
  draw(p0, tri, 3);
  gpu_next_stage();
  gpu_apply_pipeline(p1);
  gpu_draw(3, 1);
  gpu_end_pass();
  log = logged([&] {
    gpu_begin_pass(&pd);
    gpu_end_pass();
  });
  EXPECT_NE(log.find("gpu_end_pass: a tile pass ended in stage 0 (no gpu_next_stage); its output is undefined"),
            std::string::npos);
  GpuPassDesc swap = {};
  swap.tile_pass = 1;
  log = logged([&] {
    gpu_begin_pass(&swap);
    gpu_end_pass();
  });
  EXPECT_NE(log.find("the swapchain cannot host a tile pass; render into a target; pass skipped"), std::string::npos);
  gpu_end_frame();
  // The first pass's result (the second only cleared its in-tile surface and never wrote the target).
  std::vector<u8> px = read(t, 16, 16);
  save_png("tile_pass.png", 16, 16, px.data());
  for (u32 y = 0; y < 16; y++)
    for (u32 x = 0; x < 16; x++) {
      b32 inside = y < 8 && x <= 2 * y;  // red in stage 0, inverted to cyan
      const u8* q = &px[(y * 16 + x) * 4];
      ASSERT_EQ(q[0], inside ? 0 : 255) << x << "," << y;
      ASSERT_EQ(q[1], 255) << x << "," << y;
      ASSERT_EQ(q[2], inside ? 255 : 0) << x << "," << y;
    }
}

// Sixteen new pipelines make the frame begin write the cache file in the background.
TEST_F(GpuPipelineTest, SixteenNewEntriesTriggerTheBackgroundSave) {
  std::string path = app_data / "qn_gpu_tests/pipeline_cache/vulkan.qna";
  ASSERT_NE(init(), nullptr) << error_text;
  for (int i = 0; i < 15; i++) {
    GpuPipelineDesc d = colour_desc("saved");
    d.depth_bias = (f32)i;
    ASSERT_NE(gpu_make_pipeline(&d).gen, 0u);
  }
  gpu_begin_frame();
  gpu_end_frame();
  // The frame's poll decides the save: with 15 new blobs it posted none, so nothing can be written.
  EXPECT_FALSE(__atomic_load_n(&g_pipe.save_in_progress, __ATOMIC_ACQUIRE));
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  GpuPipelineDesc d = colour_desc("sixteenth");
  d.depth_bias = 99;
  ASSERT_NE(gpu_make_pipeline(&d).gen, 0u);
  gpu_begin_frame();
  gpu_end_frame();
  EXPECT_TRUE(wait_until([&] { return access(path.c_str(), F_OK) == 0; }));
}

}  // namespace
