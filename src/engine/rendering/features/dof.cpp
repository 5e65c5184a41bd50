// Depth of field, the qn_dof feature: after the temporal resolve the post colour is blurred by a
// circle of confusion worked out from the scene depth, either through a physical lens (focus
// distance, focal length, f-number) or through a depth range. The chain runs on half-size layers;
// 8 x 8 tiles are sorted on the GPU into tiles to blur and tiles to copy, and the heavy programs
// run as indirect dispatches over those two lists.
#include <string.h>
#include <math.h>

#include "engine/gpu/gpu_memory.h"
#include "engine/rendering/features/post_effects.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/scalar.h"
#include "lib/thread_context.h"
#include "lib/checksum.h"
#include "lib/log.h"

// Records a chain of compute passes whose result takes the place of the post colour. The record
// callback builds the fifteen pipelines on first use, works out one constant block per view from
// the camera projection and the settings, and hands it to post_dof_record, which issues the passes
// in a fixed order. Sizes, textures and list buffers live in one DepthOfField record and are
// remade together when the resolve size changes. Pipelines compile asynchronously, so the chain
// declines to record, and the post colour stays as it was, until they are ready. Allocator and
// renderer must be set in the record before post_dof_init, which keeps them while it clears the
// rest.
static u32 div_up(u32 a, u32 b) { return (a + b - 1) / b; }

// ---- programs -----------------------------------------------------------------------------------

struct DofProgram {
  const char* name;
  // The key passed to gpu_shader_blob. Two programs may share one: dof_coc and dof_coc_r32f use
  // the same code and differ in how texture 0 is declared.
  const char* code;
  u32 group_x, group_y;
  // Also picks the name the uniform block is bound under: a size equal to sizeof(DofConstants)
  // gives "_DofConstants", any other "_Params". A small block that grew to exactly that size would
  // get the wrong name.
  u32 block_size;        // 160 for the constants, else the small block
  u32 images;            // storage images, bindings 0..
  u32 textures;          // sampled textures, bindings 0..
  u32 depth_texture;     // texture 0 is a depth texture
  // The two buffer counts each number their bindings from 0, so the order of the rw() and read()
  // calls in post_dof_record has to follow the order the program expects.
  u32 rw_buffers;        // read-write buffers, bindings 0..
  u32 read_buffers;      // read-only buffers, bindings 0..
  u32 sampler;           // a linear clamped sampler in slot 0
};

// Turns one table row into a pipeline description. The counts must match what post_dof_record
// binds for that program, since both sides number images, textures and buffers from 0 in order.
static void dof_program_desc(const DofProgram* p, GpuComputePipelineDesc* d) {
  *d = GpuComputePipelineDesc{};
  d->name = p->name;
  const GpuShaderBlob* cs = gpu_shader_blob(p->code);
  // With no blob under that name the code pointer stays null and the description still goes on to
  // pipeline creation.
  if (cs) d->cs_code = cs->code, d->cs_code_len = cs->size;
  d->uniform_blocks.count = 1;
  d->uniform_blocks.items[0] = {GPU_STAGE_COMPUTE, p->block_size, 0, 0,
                                fnv1a32(p->block_size == sizeof(DofConstants) ? "_DofConstants" : "_Params")};
  d->storage_images.count = p->images;
  for (u32 i = 0; i < p->images; i++) d->storage_images.items[i].binding = i;
  d->texture_bindings.count = p->textures;
  for (u32 i = 0; i < p->textures; i++)
    d->texture_bindings.items[i] = {GPU_STAGE_COMPUTE, i, 0, 1, GPU_TEX_BIND_SINGLE, i == 0 && p->depth_texture, 0, 0};
  d->uav_buffers.count = p->rw_buffers;
  for (u32 i = 0; i < p->rw_buffers; i++) d->uav_buffers.items[i] = {GPU_STAGE_COMPUTE, i, 0, 4, 0};
  d->srv_buffers.count = p->read_buffers;
  for (u32 i = 0; i < p->read_buffers; i++) d->srv_buffers.items[i] = {GPU_STAGE_COMPUTE, i, 1, 4, 0};
  if (p->sampler) {
    d->sampler_bindings.count = 1;
    d->sampler_bindings.items[0] = {GPU_STAGE_COMPUTE, GPU_PSAMPLER_LINEAR_CLAMP, 0, 0, 0};
  }
  d->thread_group_x = p->group_x;
  d->thread_group_y = p->group_y;
  d->thread_group_z = 1;
  // Creation returns before compilation has ended, which is why post_dof_record tests each
  // pipeline with post_compute_ready before it issues anything.
  d->compile_async = 1;
}

GpuComputePipeline post_dof_make_layered_pipeline(const GpuComputePipelineDesc* desc, b32 layered) {
  return post_make_layered_pipeline(desc, layered, "dof");
}

// The block size for table rows that take the full constants; post_dof_record passes sizeof *c for
// those same programs, and 16 or 32 bytes for the others.
static const u32 kConstants = (u32)sizeof(DofConstants);

// ---- targets ------------------------------------------------------------------------------------

static void destroy_targets(DepthOfField* d) {
  // Each texture made by post_dof_make_targets has to be in this list, or a resize would leak it.
  // Handles are cleared after the destroy, so a second call finds gen 0 and does nothing.
  GpuTexture* textures[] = {&d->coc,           &d->coc_minmax_half, &d->coc_minmax_quarter, &d->color_mips,
                            &d->tiles,         &d->tiles_dilate_x,  &d->tiles_dilated,      &d->tiles_span_x,
                            &d->tiles_span,    &d->tiles_dist_x,    &d->tiles_dist,         &d->near_layer,
                            &d->far_layer,     &d->near_filtered,   &d->far_filtered,       &d->output};
  for (GpuTexture* t : textures) {
    if (t->gen) gpu_destroy_texture(*t);
    *t = GpuTexture{};
  }
  GpuBuffer* buffers[] = {&d->list_rows, &d->list_info, &d->tile_list};
  for (GpuBuffer* b : buffers) {
    if (b->gen) gpu_destroy_buffer(*b);
    *b = GpuBuffer{};
  }
}

// Each level is half the one above, rounded up, so the last pixels of an odd size keep a texel.
// 1920 x 1080 gives 960 x 540, then 480 x 270, then 240 x 135 tiles. Three halvings rounded up
// equal one division by 8 rounded up, which is what post_dof_fill_constants relies on for tiles_x
// and tiles_y.
void post_dof_sizes(DepthOfField* d, u32 width, u32 height) {
  // A zero size becomes 1, so later divisions by width and height are defined.
  d->width = width ? width : 1;
  d->height = height ? height : 1;
  d->half_width = (d->width + 1) >> 1;
  d->half_height = (d->height + 1) >> 1;
  d->quarter_width = (d->half_width + 1) >> 1;
  d->quarter_height = (d->half_height + 1) >> 1;
  d->tile_columns = (d->quarter_width + 1) >> 1;
  d->tile_rows = (d->quarter_height + 1) >> 1;
  u32 small = d->half_width < d->half_height ? d->half_width : d->half_height;
  d->color_mip_count = 1;
  // Stops at four mips, or earlier once the shorter half-size side would shift to zero. A side of
  // 540 gives 540, 270, 135, 67 and a count of 4; a side of 3 gives 3, 1 and a count of 2.
  for (u32 k = 1; k <= 3 && (small >> k) != 0; k++) d->color_mip_count++;
}

void post_dof_make_targets(DepthOfField* d, u32 width, u32 height) {
  post_dof_sizes(d, width, height);
  // The sizes are already stored at this point, so the constants and tile radii can be worked out
  // without a device.
  if (!gpu_has_device()) return;
  const u32 hw = d->half_width, hh = d->half_height, tw = d->tile_columns, th = d->tile_rows;
  d->coc = post_storage_texture(GPU_TEXTURE_FORMAT_R32F, d->width, d->height, 1, 1);
  d->coc_minmax_half = post_storage_texture(GPU_TEXTURE_FORMAT_RG32F, hw, hh, 1, 1);
  d->coc_minmax_quarter = post_storage_texture(GPU_TEXTURE_FORMAT_RG32F, d->quarter_width, d->quarter_height, 1, 1);
  d->color_mips = post_storage_texture(GPU_TEXTURE_FORMAT_RGBA16F, hw, hh, d->color_mip_count, 1);
  GpuTexture* rg[] = {&d->tiles, &d->tiles_dilate_x, &d->tiles_dilated, &d->tiles_span_x, &d->tiles_span};
  for (GpuTexture* t : rg) *t = post_storage_texture(GPU_TEXTURE_FORMAT_RG32F, tw, th, 1, 1);
  d->tiles_dist_x = post_storage_texture(GPU_TEXTURE_FORMAT_R32F, tw, th, 1, 1);
  d->tiles_dist = post_storage_texture(GPU_TEXTURE_FORMAT_R32F, tw, th, 1, 1);
  // Two 4-byte words for each tile row.
  d->list_rows = post_storage_buffer("dof list rows", th * 8, 4, 0);
  // Twelve words. The three sets of indirect dispatch arguments, three words each, start at bytes
  // 8, 20 and 32, which are the offsets used in post_dof_record.
  d->list_info = post_storage_buffer("dof list info", 48, 4, 0);
  // Two words per tile, so 240 x 135 tiles take 259200 bytes.
  d->tile_list = post_storage_buffer("dof tile list", tw * th * 8, 4, 0);
  GpuTexture* layers[] = {&d->near_layer, &d->far_layer, &d->near_filtered, &d->far_filtered};
  for (GpuTexture* t : layers) *t = post_storage_texture(GPU_TEXTURE_FORMAT_RGBA16F, hw, hh, 1, 1);
  // The output has the full resolve size and is the one target with a layer per eye; the
  // intermediates are single-layer because the eyes use them one after the other.
  d->output = post_storage_texture(GPU_TEXTURE_FORMAT_RGBA16F, d->width, d->height, 1, d->layers);
}

void post_dof_resize(DepthOfField* d, u32 width, u32 height) {
  // The same zero-to-one clamp as in post_dof_sizes. Without it a 0 x 0 request would never equal
  // the stored 1 x 1 and the targets would be remade at each call.
  if ((width ? width : 1) == d->width && (height ? height : 1) == d->height) return;
  destroy_targets(d);
  post_dof_make_targets(d, width, height);
}

// Treats the fifteen pipeline fields as an array that starts at dof_coc. They must stay adjacent
// in DepthOfField and in the order of the program table; a field inserted among them would shift
// the later programs into the wrong slots.
static GpuComputePipeline* pipeline_slots(DepthOfField* d) { return &d->dof_coc; }

b32 post_dof_init(DepthOfField* d, u32 width, u32 height, u32 layers) {
  // These two are read out before the record is cleared, so the caller has to set them first.
  Allocator* a = d->allocator;
  RendererState* r = d->renderer;
  *d = DepthOfField{};
  d->allocator = a;
  d->renderer = r;
  // Holds 0 for mono or the eye count from 2 up, never 1, so tests for "> 1" and "< 2" split the
  // two cases.
  d->layers = layers >= 2 ? layers : 0;
  post_dof_make_targets(d, width, height);
  return 1;
}

// The fifteen programs are made the first time the effect is switched on, not at creation: a game
// that shows depth of field only on some screens does not compile them while it starts.
void post_dof_make_pipelines(DepthOfField* d) {
  if (!gpu_has_device()) return;
  // In the order of the record's fields.
  static const DofProgram programs[15] = {
      {"dof_coc", "dof_coc.comp", 8, 8, kConstants, 2, 1, 1, 0, 0, 0},
      {"dof_coc_r32f", "dof_coc.comp", 8, 8, kConstants, 2, 1, 0, 0, 0, 0},
      {"dof_downsample", "dof_downsample.comp", 4, 4, kConstants, 1, 2, 0, 0, 2, 0},
      {"dof_downsample_mip", "dof_downsample_mip.comp", 8, 8, 16, 2, 0, 0, 0, 0, 0},
      {"dof_tiles", "dof_tiles.comp", 8, 8, 16, 1, 1, 0, 0, 0, 0},
      {"dof_dilate", "dof_dilate.comp", 8, 8, 32, 1, 2, 0, 0, 0, 0},
      {"dof_dilate_gather", "dof_dilate_gather.comp", 8, 8, 32, 1, 2, 0, 0, 0, 0},
      {"dof_blur", "dof_blur.comp", 4, 4, kConstants, 2, 3, 0, 0, 2, 0},
      {"dof_postfilter", "dof_postfilter.comp", 4, 4, kConstants, 2, 2, 0, 0, 2, 0},
      {"dof_combine", "dof_combine.comp", 8, 8, kConstants, 1, 4, 0, 0, 2, 1},
      {"dof_tile_distance", "dof_tile_distance.comp", 8, 8, 32, 1, 1, 0, 0, 0, 0},
      {"dof_list_count", "dof_list_count.comp", 64, 1, 16, 0, 1, 0, 1, 0, 0},
      {"dof_list_prefix", "dof_list_prefix.comp", 1, 1, 16, 0, 0, 0, 2, 0, 0},
      {"dof_list_scatter", "dof_list_scatter.comp", 64, 1, 16, 0, 1, 0, 1, 2, 0},
      {"dof_copy", "dof_copy.comp", 8, 8, kConstants, 1, 1, 0, 0, 2, 0},
  };
  GpuComputePipeline* slots = pipeline_slots(d);
  for (u32 i = 0; i < 15; i++) {
    GpuComputePipelineDesc desc;
    dof_program_desc(&programs[i], &desc);
    const char* n = programs[i].name;
    // The five programs that read the scene depth or the post colour, or write the output, which
    // are the resources that can have a slice per eye. The others touch the shared single-layer
    // intermediates and need one version.
    b32 twin = !strcmp(n, "dof_coc") || !strcmp(n, "dof_coc_r32f") || !strcmp(n, "dof_downsample") ||
               !strcmp(n, "dof_combine") || !strcmp(n, "dof_copy");
    if (twin) post_layered_twin_code(programs[i].code, &desc);
    slots[i] = twin ? post_dof_make_layered_pipeline(&desc, d->layers > 1) : gpu_make_compute_pipeline(&desc);
  }
}

void post_dof_destroy(DepthOfField* d) {
  GpuComputePipeline* slots = pipeline_slots(d);
  for (u32 i = 0; i < 15; i++) {
    if (slots[i].gen) gpu_destroy_compute_pipeline(slots[i]);
    slots[i] = GpuComputePipeline{};
  }
  destroy_targets(d);
  // Allocator and renderer outlive the clearing, so the record can go through post_dof_init again.
  Allocator* a = d->allocator;
  RendererState* r = d->renderer;
  *d = DepthOfField{};
  d->allocator = a;
  d->renderer = r;
}

// ---- constants ----------------------------------------------------------------------------------

void post_dof_fill_constants(const DepthOfField* d, const PostProcessingParams* p, u32 quality, const f32 P[16],
                             const f32 depth_params[3], u32 render_width, u32 render_height, DofConstants* o) {
  *o = DofConstants{};
  const f32 W = (f32)d->width, H = (f32)d->height;
  // Rounded up exactly as in post_dof_sizes, so the constants match the size of the half-size
  // layers.
  const f32 hw = (f32)((d->width + 1) >> 1), hh = (f32)((d->height + 1) >> 1);
  o->width = W, o->height = H;
  o->half_width = hw, o->half_height = hh;
  o->inv_width = 1.0f / W, o->inv_height = 1.0f / H;
  o->inv_half_width = 1.0f / hw, o->inv_half_height = 1.0f / hh;
  o->tiles_x = (f32)div_up(d->width, 8), o->tiles_y = (f32)div_up(d->height, 8);
  o->inv_tiles_x = 1.0f / o->tiles_x, o->inv_tiles_y = 1.0f / o->tiles_y;
  f32 m;
  if (p->dof_mode == DOF_MODE_RANGE) {
    // The radius is given for a half width of 1080 and scales with the image, up to 2. At 1920
    // wide a setting of 2 gives 960 * 2 / 1080 = 1.78, and a setting of 6 is cut from 5.33 to 2.
    m = fminf(hw * p->dof_range_max_radius / 1080.0f, 2.0f);
    o->mode = 2.0f;
    o->range_start = p->dof_range_start;
    // An end set before the start collapses onto it, so the range never has a negative length.
    o->range_end = fmaxf(p->dof_range_end, p->dof_range_start);
    o->range_max = m;
  } else {
    const f32 f = p->dof_focal_length > 0 ? p->dof_focal_length : 0.05f;
    const f32 N = p->dof_aperture > 0 ? p->dof_aperture : 5.6f;
    // Keeps the focus distance just beyond the focal length, so S - f below stays above zero even
    // when the distance is unset.
    const f32 S = fmaxf(p->dof_focus_distance, 1.0001f * f);
    // The lens scale in pixels. With H 1080, P[5] 1.732, f 0.05, N 5.6 and S 10 it is 46.76 /
    // 111.44, about 0.42.
    const f32 K = H * P[5] * (f * 0.5f) / ((S - f) * 2.0f * N);
    // Folds the lens into a line over the stored depth: coc_a * depth + coc_b equals 0.5 * K * (S
    // * (depth + P[10]) / P[14] - 1). It crosses zero where (depth + P[10]) / P[14] is 1 / S and
    // has opposite signs on the two sides. A zero P[14] leaves both factors 0 instead of dividing
    // by it.
    if (P[14] != 0.0f) {
      o->coc_a = K * 0.5f * S / P[14];
      o->coc_b = (S * K * P[10] / P[14] - K) * 0.5f;
    }
    // The limit is stated for a height of 2160 and scales with the image, so the default of 32
    // becomes 16 at 1080.
    m = (p->dof_max_coc_pixels > 0 ? p->dof_max_coc_pixels : 32.0f) * H / 2160.0f;
    o->mode = 1.0f;
  }
  o->max_coc = o->max_coc_again = m;
  o->proj14 = P[14];
  o->proj10 = P[10];
  // Depth is rendered at the render size while this chain runs at the resolve size; 1280 rendered
  // for 1920 resolved gives 0.667.
  o->render_ratio[0] = (f32)render_width / W;
  o->render_ratio[1] = (f32)render_height / H;
  // Fewer than three blades cannot form a polygon, so the count goes to 0 and blade_cos to 1. Six
  // blades give cos(30 degrees), about 0.866.
  const u32 blades = p->dof_blade_count >= 3 ? p->dof_blade_count : 0;
  o->blades = (f32)blades;
  // Stored inverted and clamped: a curvature setting of 1 becomes 0, a setting of 0 becomes 1.
  const f32 c = 1.0f - p->dof_blade_curvature;
  o->curvature = c < 0 ? 0 : c > 1 ? 1 : c;
  // Degrees to radians, so 90 becomes about 1.571.
  o->rotation = p->dof_blade_rotation * 0.017453292f;
  o->blade_cos = blades ? cosf(QN_PI / (f32)blades) : 1.0f;
  o->taps = quality == DOF_QUALITY_LOW ? 2.0f : quality == DOF_QUALITY_HIGH ? 4.0f : 3.0f;
  o->debug_view = (f32)p->dof_debug_view;
  o->color_mips = (f32)d->color_mip_count;
  // Without usable depth parameters the pair falls back to 2 and 1. The third value of the array
  // is not used.
  const b32 known = depth_params && depth_params[0] > 0;
  o->depth_params[0] = known ? depth_params[0] : 2.0f;
  o->depth_params[1] = known ? depth_params[1] : 1.0f;
}

// Turns the largest circle into distances in tiles; a tile spans 8 full-size pixels, or 4 texels
// of the half-size layers, hence the factor 0.25. A max_coc of 16 gives r = 4 + 1 = 5.
void post_dof_tile_radii(const DepthOfField* d, const DofConstants* c, u32* r, u32* cap, u32* debug) {
  *r = (u32)ceilf(c->max_coc * 0.25f) + 1;
  // Adds the footprint of the coarsest colour mip to the circle: with four mips and a max_coc of
  // 16 this is ceil((8 + 16) / 4) + 2 = 8. The cap is then held to the longer side of the tile
  // grid, as no tile lies farther away.
  u32 D = (u32)ceilf(((f32)(1u << (d->color_mip_count - 1)) + c->max_coc) * 0.25f) + 2;
  u32 most = d->tile_columns > d->tile_rows ? d->tile_columns : d->tile_rows;
  *cap = D < most ? D : most;
  *debug = c->debug_view > 0.5f;
}

// ---- recording ----------------------------------------------------------------------------------

b32 post_dof_record(DepthOfField* d, const DofConstants* c, GpuTexture color, GpuTexture depth, b32 depth_is_r32f) {
  GpuComputePipeline coc = depth_is_r32f ? d->dof_coc_r32f : d->dof_coc;
  const GpuComputePipeline* slots = pipeline_slots(d);
  // Slots 0 and 1 are the two variants of the first pass, of which one is used, so the chosen one
  // is tested on its own below. The tests come before any command, so the chain is recorded whole
  // or not at all.
  for (u32 i = 0; i < 15; i++)
    if (i != 0 && i != 1 && !post_compute_ready(slots[i])) return 0;
  if (!post_compute_ready(coc) || !color.gen || !depth.gen || !d->output.gen) return 0;
  const u32 tw = d->tile_columns, th = d->tile_rows;
  u32 r, cap, debug;
  post_dof_tile_radii(d, c, &r, &cap, &debug);

  // An earlier run, for the last frame or the other eye, left these buffers in read or indirect
  // state, and this run writes them again.
  gpu_buffer_barrier(d->list_rows, GPU_STATE_STORAGE);
  gpu_buffer_barrier(d->list_info, GPU_STATE_STORAGE);
  gpu_buffer_barrier(d->tile_list, GPU_STATE_STORAGE);

  PostComputePass().image(d->coc).image(d->coc_minmax_half).texture(depth).apply(coc, c, sizeof *c);
  // Sized by the half-size layer although coc is full-size: 960 x 540 takes 120 x 68 groups.
  gpu_dispatch(div_up(d->half_width, 8), div_up(d->half_height, 8), 1);
  gpu_texture_barrier(d->coc, GPU_STATE_SHADER_READ);
  gpu_texture_barrier(d->coc_minmax_half, GPU_STATE_SHADER_READ);

  // One program runs twice, first from half to quarter size and then from quarter size to tiles.
  // The second run reads what the first wrote, so the barrier between them has to stay.
  u32 none[4] = {};
  PostComputePass().image(d->coc_minmax_quarter).texture(d->coc_minmax_half).apply(d->dof_tiles, none, 16);
  gpu_dispatch(div_up(d->quarter_width, 8), div_up(d->quarter_height, 8), 1);
  gpu_texture_barrier(d->coc_minmax_quarter, GPU_STATE_SHADER_READ);
  PostComputePass().image(d->tiles).texture(d->coc_minmax_quarter).apply(d->dof_tiles, none, 16);
  gpu_dispatch(div_up(tw, 8), div_up(th, 8), 1);
  gpu_texture_barrier(d->tiles, GPU_STATE_SHADER_READ);

  const u32 tile_groups[2] = {div_up(tw, 8), div_up(th, 8)};
  // Shared by the six passes over the tile grid. Each call ends by making its output readable,
  // which lets the next call take it as input; t1 may be an empty handle for programs with one
  // texture.
  auto tile_pass = [&](GpuComputePipeline p, const u32 block[8], GpuTexture out, GpuTexture t0, GpuTexture t1) {
    PostComputePass pass;
    pass.image(out).texture(t0);
    if (t1.gen) pass.texture(t1);
    pass.apply(p, block, 32);
    gpu_dispatch(tile_groups[0], tile_groups[1], 1);
    gpu_texture_barrier(out, GPU_STATE_SHADER_READ);
  };
  // Runs in two steps: the second reads the first one's output, and the fourth word tells the
  // program which step it is. The gather and distance passes below follow the same pattern.
  const u32 dilate0[8] = {tw, th, r, 0, 0, 0, 0, 0}, dilate1[8] = {tw, th, r, 1, 1, 0, 0, 0};
  tile_pass(d->dof_dilate, dilate0, d->tiles_dilate_x, d->tiles, d->tiles);
  tile_pass(d->dof_dilate, dilate1, d->tiles_dilated, d->tiles_dilate_x, d->tiles);
  const u32 gather0[8] = {tw, th, r, 0, 0, 0, 0, 0}, gather1[8] = {tw, th, r, 1, 0, 0, 0, 0};
  tile_pass(d->dof_dilate_gather, gather0, d->tiles_span_x, d->tiles, d->tiles_dilated);
  tile_pass(d->dof_dilate_gather, gather1, d->tiles_span, d->tiles_span_x, d->tiles_dilated);
  // These passes work with cap rather than r, since they must reach as far as the colour mips do
  // as well.
  const u32 dist0[8] = {tw, th, cap, 0, debug, 0, 0, 0}, dist1[8] = {tw, th, cap, 1, debug, 0, 0, 0};
  tile_pass(d->dof_tile_distance, dist0, d->tiles_dist_x, d->tiles_dilated, GpuTexture{});
  tile_pass(d->dof_tile_distance, dist1, d->tiles_dist, d->tiles_dist_x, GpuTexture{});

  const u32 list_block[4] = {tw, th, cap < 1 ? cap : 1, cap};
  const u32 prefix_block[4] = {tw, th, 0, 0};
  // Groups are 64 threads in one row, dispatched over tile rows: 135 rows need 3 groups.
  PostComputePass().rw(d->list_rows).texture(d->tiles_dist).apply(d->dof_list_count, list_block, 16);
  gpu_dispatch(div_up(th, 64), 1, 1);
  gpu_buffer_barrier(d->list_rows, GPU_STATE_SHADER_READ);
  // A single thread works through all the rows, with list_rows bound read-write. This is the pass
  // that fills list_info, so it must come before the indirect dispatches that take their group
  // counts from there.
  PostComputePass().rw(d->list_rows).rw(d->list_info).apply(d->dof_list_prefix, prefix_block, 16);
  gpu_dispatch(1, 1, 1);
  gpu_buffer_barrier(d->list_rows, GPU_STATE_SHADER_READ);
  gpu_buffer_barrier(d->list_info, GPU_STATE_SHADER_READ);
  PostComputePass().rw(d->tile_list).read(d->list_rows).read(d->list_info).texture(d->tiles_dist)
      .apply(d->dof_list_scatter, list_block, 16);
  gpu_dispatch(div_up(th, 64), 1, 1);
  gpu_buffer_barrier(d->tile_list, GPU_STATE_SHADER_READ);
  gpu_buffer_barrier(d->list_info, GPU_STATE_SHADER_READ);
  // list_info serves the passes below in two ways, as a buffer the programs read and as the source
  // of the dispatch arguments, hence a barrier for each use.
  gpu_buffer_barrier(d->list_info, GPU_STATE_INDIRECT);

  PostComputePass().image(d->color_mips).texture(color).texture(d->coc).read(d->tile_list).read(d->list_info)
      .apply(d->dof_downsample, c, sizeof *c);
  gpu_dispatch_indirect(d->list_info, 32);
  // Covers mip 0 alone; the further mips are still to be written by the loop and get their own
  // barrier after each step.
  gpu_texture_barrier_range(d->color_mips, 0, 1, GPU_STATE_SHADER_READ);
  // Each mip is made from the one above it, so the order cannot change. These dispatches cover the
  // whole layer rather than a tile list: mip 3 of 960 x 540 is 120 x 67 and takes 15 x 9 groups.
  for (u32 i = 1; i < d->color_mip_count; i++) {
    const u32 block[4] = {i - 1, 0, 0, 0};
    PostComputePass().image(d->color_mips, i).image(d->color_mips, i - 1).apply(d->dof_downsample_mip, block, 16);
    u32 w = d->half_width >> i, h = d->half_height >> i;
    gpu_dispatch(div_up(w ? w : 1, 8), div_up(h ? h : 1, 8), 1);
    gpu_texture_barrier_range(d->color_mips, i, 1, GPU_STATE_SHADER_READ);
  }

  PostComputePass().image(d->near_layer).image(d->far_layer).texture(d->color_mips).texture(d->tiles_dilated)
      .texture(d->tiles_span).read(d->tile_list).read(d->list_info).apply(d->dof_blur, c, sizeof *c);
  // Blur, postfilter and combine take the same arguments at byte 8, so they cover the same tiles.
  gpu_dispatch_indirect(d->list_info, 8);
  gpu_texture_barrier(d->near_layer, GPU_STATE_SHADER_READ);
  gpu_texture_barrier(d->far_layer, GPU_STATE_SHADER_READ);
  PostComputePass().image(d->near_filtered).image(d->far_filtered).texture(d->near_layer).texture(d->far_layer)
      .read(d->tile_list).read(d->list_info).apply(d->dof_postfilter, c, sizeof *c);
  gpu_dispatch_indirect(d->list_info, 8);
  gpu_texture_barrier(d->near_filtered, GPU_STATE_SHADER_READ);
  gpu_texture_barrier(d->far_filtered, GPU_STATE_SHADER_READ);
  PostComputePass().image(d->output).texture(color).texture(d->coc).texture(d->near_filtered).texture(d->far_filtered)
      .read(d->tile_list).read(d->list_info).apply(d->dof_combine, c, sizeof *c);
  gpu_dispatch_indirect(d->list_info, 8);
  // Fills the remaining tiles of the output from the unblurred colour, with the arguments at byte
  // 20. There is no barrier between this and the combine pass, which holds as long as no tile is
  // in both lists.
  PostComputePass().image(d->output).texture(color).read(d->tile_list).read(d->list_info).apply(d->dof_copy, c, sizeof *c);
  gpu_dispatch_indirect(d->list_info, 20);
  gpu_texture_barrier(d->output, GPU_STATE_SHADER_READ);
  return 1;
}

// ---- the feature --------------------------------------------------------------------------------

static u32 quality_in_effect(const DepthOfField* d, const PostProcessingParams* p) {
  // A quality set in the post-processing parameters wins; the default value defers to the one
  // stored by dof_feature_quality.
  return p->dof_quality != DOF_QUALITY_DEFAULT ? p->dof_quality : d->default_quality;
}

static void dof_feature_record(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  DepthOfField* d = (DepthOfField*)user;
  if (!ctx->camera) return;
  // The first handle stands for all fifteen, since they are made together. In the frames until
  // compilation ends post_dof_record returns 0 and the image passes through without blur.
  if (!d->dof_coc.gen) post_dof_make_pipelines(d);
  const PostProcessingParams* p = renderer_post_processing(r);
  // The depth copy is preferred when there is one, and it selects the R32F variant of the first
  // pass; the scene depth itself is bound as a depth texture.
  const b32 copy = ctx->depth_copy.gen != 0;
  GpuTexture depth = copy ? ctx->depth_copy : ctx->scene_depth;
  u32 rw = 0, rh = 0;
  renderer_get_render_size(r, &rw, &rh);
  // With stereo layers each eye runs the chain in turn (the intermediates are shared) and writes
  // its own slice of the output.
  const u32 views = d->layers > 1 ? d->layers : 1;
  DofConstants c;
  for (u32 i = 0; i < views; i++) {
    const Camera* eye = d->layers > 1 ? renderer_eye_camera(r, i) : ctx->camera;
    // Leaving here, or on a failed record below, skips the hand-over at the end, so a partly
    // written output is never shown.
    if (!eye) return;
    post_dof_fill_constants(d, p, quality_in_effect(d, p), eye->proj, renderer_depth_params(r), rw, rh, &c);
    c.view_index = (f32)i;
    if (!post_dof_record(d, &c, ctx->post_color, depth, copy)) return;
  }
  // Logs when the mode differs from the last one logged, not each frame. It comes after the loop,
  // so a mode is reported once its chain has been recorded, with the last eye's constants.
  if (d->logged_mode != p->dof_mode) {
    d->logged_mode = p->dof_mode;
    QN_LOG_INFO(RLOG, "dof: % mode at % x %, largest circle of confusion % px, % rings",
                p->dof_mode == DOF_MODE_RANGE ? "range" : "physical", d->width, d->height, c.max_coc, c.taps);
  }
  // The debug view shows a mono image only; in stereo the output still replaces the post colour.
  if (p->dof_debug_view && d->layers < 2)
    renderer_set_debug_view(r, d->output);
  else
    renderer_set_post_color(r, d->output);
}

static b32 dof_feature_is_active(void* user) {
  DepthOfField* d = (DepthOfField*)user;
  // While the mode is off the record callback has no work, which also keeps the pipelines from
  // being made.
  return d->renderer && renderer_post_processing(d->renderer)->dof_mode != DOF_MODE_OFF;
}

static void dof_feature_quality(RendererState*, u32 quality, void* user) {
  DepthOfField* d = (DepthOfField*)user;
  d->default_quality = quality == RENDERER_QUALITY_LOW      ? DOF_QUALITY_LOW
                       : quality == RENDERER_QUALITY_MEDIUM ? DOF_QUALITY_MEDIUM
                                                            : DOF_QUALITY_HIGH;
}

static void dof_feature_resize(RendererState* r, const u32*, void* user) {
  u32 w = 0, h = 0;
  // The size array passed in is ignored: the effect runs after the resolve, so its targets follow
  // the resolve size.
  renderer_get_resolve_size(r, &w, &h);
  post_dof_resize((DepthOfField*)user, w, h);
}

static void dof_feature_destroy(RendererState*, void* user) {
  DepthOfField* d = (DepthOfField*)user;
  // Taken out first, as the allocator is stored inside the block that is about to be freed.
  Allocator* a = d->allocator;
  post_dof_destroy(d);
  post_feature_free(a, d);
}

u32 renderer_dof_add(RendererState* r, Allocator* a) {
  QN_ASSERT_MSG(is_main_thread(), "renderer_dof_add: main thread only");
  DepthOfField* d = (DepthOfField*)a->alloc(a->context, sizeof(DepthOfField), 16, 1);
  if (!d) return 0;
  // Both must be in place before post_dof_init, which carries them over its clearing of the
  // record.
  d->allocator = a;
  d->renderer = r;
  u32 w = 0, h = 0;
  renderer_get_resolve_size(r, &w, &h);
  post_dof_init(d, w, h, renderer_stereo_layer_count(r));
  RendererFeatureDesc fd = {};
  fd.name = "qn_dof";
  fd.user_data = d;
  fd.record[RENDERER_PHASE_AFTER_RESOLVE] = dof_feature_record;
  fd.reads = 1u | RENDERER_RESOURCE_HDR_COLOR;
  fd.writes = RENDERER_RESOURCE_HDR_COLOR;
  fd.resize = dof_feature_resize;
  fd.destroy = dof_feature_destroy;
  fd.quality_changed = dof_feature_quality;
  fd.is_active = dof_feature_is_active;
  fd.order = 1000000;
  fd.stereo_layers = 1;
  d->feature_id = renderer_add_feature(r, &fd);
  // A refused feature has no owner in the renderer, so its targets and memory are released here
  // and the caller gets 0.
  if (!d->feature_id) {
    dof_feature_destroy(r, d);
    return 0;
  }
  return d->feature_id;
}
