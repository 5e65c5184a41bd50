// The "qn_sky" feature and the environment prefilter ("lighting_skybox").
#include "engine/rendering/features/sky.h"

#include <math.h>
#include <string.h>

#include "engine/assets/asset.h"
#include "engine/assets/asset_blobs.h"
#include "engine/rendering/features/sky_params.h"
#include "engine/rendering/material.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/checksum.h"
#include "lib/log.h"
#include "lib/thread_context.h"

// ---- the prefilter ------------------------------------------------------------------------------

f32 env_prefilter_roughness(u32 level, u32 mips) {
  // The mapping needs at least two levels: with one, the division below would be by zero, and with
  // none, mips - 1 would wrap around. A lone level counts as mirror-smooth.
  if (mips < 2) return 0.0f;
  f32 t = (f32)level / (f32)(mips - 1);
  // Solves t = r * (1.7 - 0.7 * r) for the roughness r, so the level is the input and a reader of
  // the cube can use the polynomial to get from roughness back to level. With 5 mips, levels 0 to
  // 4 give about 0, 0.157, 0.342, 0.579 and 1: the smooth end gets the finer steps. Changing these
  // constants shifts what each level holds.
  f32 r = 1.2142857f - sqrtf(fmaxf(1.4744898f - 1.4285713f * t, 0.0f));
  // Rounding in the constants can push the two ends slightly outside [0, 1], hence the clamp.
  return r < 0.0f ? 0.0f : r > 1.0f ? 1.0f : r;
}

// Both compute programs share this layout: one 16-byte uniform block, one storage image written,
// one source texture with a linear clamp sampler. env_pass binds exactly that, so the two must
// change together. If the shader blob is absent the result is an empty handle, which
// env_prefilter_destroy skips by its zero generation.
static GpuComputePipeline make_env_program(const char* shader, const char* name, const char* block) {
  const GpuShaderBlob* cs = gpu_shader_blob(shader);
  if (!cs) return GpuComputePipeline{};
  GpuComputePipelineDesc d = {};
  d.name = name;
  d.cs_code = cs->code;
  d.cs_code_len = cs->size;
  d.uniform_blocks.count = 1;
  d.uniform_blocks.items[0] = {GPU_STAGE_COMPUTE, 16, 0, 0, fnv1a32(block)};
  d.storage_images.count = 1;
  d.storage_images.items[0].binding = 0;
  d.storage_images.items[0].format = GPU_TEXTURE_FORMAT_RGBA16F;
  d.texture_bindings.count = 1;
  d.texture_bindings.items[0] = {GPU_STAGE_COMPUTE, 0, 0, 1, GPU_TEX_BIND_SINGLE, 0, 0, 0};
  d.sampler_bindings.count = 1;
  d.sampler_bindings.items[0] = {GPU_STAGE_COMPUTE, GPU_PSAMPLER_LINEAR_CLAMP, 0, 0, 0};
  // The group size is tied to the dispatch in env_pass, which divides the level size by 8 and
  // relies on a depth of 1 to get one group layer per cube face.
  d.thread_group_x = 8;
  d.thread_group_y = 8;
  d.thread_group_z = 1;
  return gpu_make_compute_pipeline(&d);
}

void env_prefilter_init(EnvPrefilter* p, const EnvPrefilterDesc* desc) {
  *p = EnvPrefilter{};
  // A null description or a zero field takes the default: 256 texels, 5 levels, 64 samples.
  p->size = desc && desc->size ? desc->size : 256;
  p->mips = desc && desc->mips ? desc->mips : 5;
  p->sample_count = desc && desc->sample_count ? desc->sample_count : 64;
  // Without a device the sizes are set but the cube handle stays empty, and env_prefilter_run then
  // returns 0 at its readiness test.
  if (!gpu_has_device()) return;
  GpuStorageTextureDesc td = {};
  td.kind = 3;
  td.format = GPU_TEXTURE_FORMAT_RGBA16F;
  td.width = td.height = p->size;
  td.depth = 1;
  td.layers = 6;
  td.mip_count = p->mips;
  p->ibl_cube = gpu_make_storage_texture(&td);
  p->downsample = make_env_program("env_mip_downsample.comp", "env_mip_downsample", "EnvDownsampleParams");
  p->prefilter = make_env_program("env_prefilter_uav.comp", "env_prefilter_uav", "EnvPrefilterParams");
}

// Works on a partly initialised prefilter, since each handle is tested first. The reset at the end
// makes a second call harmless and also forgets which source was prefiltered.
void env_prefilter_destroy(EnvPrefilter* p) {
  if (p->ibl_cube.gen) gpu_destroy_texture(p->ibl_cube);
  if (p->downsample.gen) gpu_destroy_compute_pipeline(p->downsample);
  if (p->prefilter.gen) gpu_destroy_compute_pipeline(p->prefilter);
  *p = EnvPrefilter{};
}

static void env_pass(GpuComputePipeline pipeline, GpuTexture target, u32 mip, GpuTexture source, const void* block,
                     u32 level_size) {
  gpu_apply_compute_pipeline(pipeline);
  GpuComputeBindings b = {};
  b.storage_image_count = 1;
  b.storage_images[0].texture = target;
  b.storage_images[0].mip = mip;
  b.texture_count = 1;
  b.textures[0] = source;
  gpu_apply_compute_bindings(&b);
  gpu_apply_compute_uniforms(0, block, 16);
  // Rounds up so a level that is not a multiple of 8 is still fully covered: 256 texels give 32
  // groups a side, 16 give 2, and 4 give 1. The 6 groups in z are the cube faces.
  u32 groups = (level_size + 7) / 8;
  gpu_dispatch(groups, groups, 6);
}

// Every level samples the source itself (never another level of the cube being written), so
// one barrier before and one after cover the whole chain.
b32 env_prefilter_run(EnvPrefilter* p, const EnvPrefilterSource* s) {
  // The result is reused when the source handle is the same. The handle says nothing about the
  // texels, so a caller that has redrawn the same cube must clear prefiltered_valid first, as
  // sky_set_captured_environment does.
  if (p->prefiltered_valid && s->cube.gen == p->prefiltered_source.gen && s->cube.idx == p->prefiltered_source.idx)
    return 1;
  // Returning 0 here or on the next line means "not yet": nothing has been written, and the
  // callers keep their source pending and try again in a later frame.
  if (!p->ibl_cube.gen || !gpu_texture_is_ready(s->cube) || !gpu_texture_is_ready(p->ibl_cube)) return 0;
  // Both pipelines are checked before the first dispatch, so the chain is not left with level 0
  // from the new source and rougher levels from the old one.
  if (gpu_compute_pipeline_status(p->downsample) != 1 || gpu_compute_pipeline_status(p->prefilter) != 1) return 0;
  GpuTextureInfo info = {};
  gpu_get_texture_info(s->cube, &info);
  gpu_texture_barrier(p->ibl_cube, GPU_STATE_STORAGE);
  u32 down[4] = {p->size, 0, info.width, 0};
  // Level 0 has roughness 0, so it is a plain resize of the source and needs no sampling over a
  // lobe. The source width goes along because it may differ from the size of the cube being
  // written.
  env_pass(p->downsample, p->ibl_cube, 0, s->cube, down, p->size);
  for (u32 i = 1; i < p->mips; i++) {
    // A long chain on a small cube would shift down to 0, so the level size stops at 1: size 4
    // gives 2, 1, 1 for levels 1 to 3.
    u32 level = p->size >> i ? p->size >> i : 1;
    struct {
      f32 roughness;
      u32 level_size, sample_count, size;
    } block = {env_prefilter_roughness(i, p->mips), level, p->sample_count, p->size};
    env_pass(p->prefilter, p->ibl_cube, i, s->cube, &block, level);
  }
  gpu_texture_barrier(p->ibl_cube, GPU_STATE_SHADER_READ);
  // Recorded only after the whole chain has been issued, so the early return above cannot match a
  // source that was turned away as not ready.
  p->prefiltered_source = s->cube;
  p->prefiltered_valid = 1;
  if (p->runs++ == 0)
    QN_LOG_INFO("rendering", "lighting_skybox: first environment prefiltered into % levels of %x%", p->mips, p->size,
                p->size);
  return 1;
}

// ---- the skies' materials ------------------------------------------------------------------------

b32 material_desc_apply_variant_set(RendererState* r, MaterialDesc* desc, const PipelineShaderSet* set,
                                    const char* name) {
  desc->pipeline.name = name;
  // Kept aside so that a failed pick leaves the description with the motion variant it came with.
  const ShaderVariantBlobAsset* motion = desc->motion_variant;
  if (!renderer_pick_pipeline_shaders(r, desc, set)) {
    desc->motion_variant = motion;
    return 0;
  }
  // The LOD-fade entries of a mono set stand beside the variants they fade.
  if (renderer_view_count(r) < 2) {
    // TAAU wins over a G-buffer when a renderer has both. Entries 6, 7 and 8 of the set are the
    // fade variants for forward, G-buffer and TAAU, so a G-buffer renderer without TAAU reads
    // entry 7. The active entry replaces lod_fade_variant only if it exists, while the three mode
    // entries are copied even when null.
    const u32 mode = renderer_is_taau(r) ? 2u : renderer_has_gbuffer(r) ? 1u : 0u;
    if (set->shaders[6 + mode]) desc->lod_fade_variant = set->shaders[6 + mode];
    for (u32 m = 0; m < 3; m++) desc->mode_fade_variants[m] = set->shaders[6 + m];
  }
  return 1;
}

b32 sky_material_depth_tested(RendererState* r, u32 rule) {
  RendererTargetInfo prepass = renderer_phase_target_info(r, RENDERER_PHASE_DEPTH_PREPASS);
  RendererTargetInfo background = renderer_phase_target_info(r, RENDERER_PHASE_HDR_BACKGROUND);
  // False without a pre-pass depth too, so the rules below must test has_depth themselves where
  // its absence matters. The counts are compared because a depth buffer can only be tested against
  // colour targets with the same number of samples.
  b32 same_samples = prepass.has_depth && prepass.sample_count == background.sample_count;
  // Without a pre-pass depth the first rule gives an untested sky, the second a tested one, and
  // the default a tested one unless there is a G-buffer. With a 4-sample pre-pass and a 1-sample
  // background all three give untested. With equal counts the first two test and the default does
  // not.
  switch (rule) {
    case SKY_TEST_WITH_PREPASS_DEPTH: return same_samples;
    case SKY_TEST_UNLESS_SAMPLES_DIFFER: return !prepass.has_depth || same_samples;
    default: return !prepass.has_depth && !renderer_has_gbuffer(r);
  }
}

static u64 make_sky_material(RendererState* r, const SkyMaterialDesc* sd, b32 tested) {
  const b32 multiview = renderer_view_count(r) >= 2;
  const ShaderVariantBlobAsset* forward = sky_embedded_variant(sd->program, multiview ? 1 : 0);
  // Leaves before the scratch scope opens, so the paths after scratch_begin all reach scratch_end.
  // A result of 0 means no material.
  if (!forward || !gpu_has_device()) return 0;
  ScratchScope scratch;
  scratch_begin(&scratch, nullptr, QN_KB(64), QN_KB(512));
  MaterialDesc* d = (MaterialDesc*)arena_push(scratch.arena, sizeof(MaterialDesc), 16, 1);
  u64 material = 0;
  // The forward variant is the sky's static description; a G-buffer or TAAU renderer takes its
  // own form from the set.
  const RendererPipelineState3 state = {GPU_CULL_NONE, tested ? 1u : 0u, 0};
  if (renderer_pipeline_desc_from_variant(forward, sd->name, &state, &d->pipeline)) {
    // Depth is larger nearer the camera, so the far plane is 0. Greater-or-equal lets a sky at the
    // far plane pass where the depth is still 0 and fail behind geometry, say at 0.3.
    // sky_set_skybox_material recognises a far-plane sky by this exact compare, so another one
    // would trip its assertion.
    d->pipeline.depth_compare = tested ? GPU_COMPARE_GREATER_EQUAL : GPU_COMPARE_GREATER;
    if (sd->shader) material_desc_from_shader_blob(d, sd->shader);
    const PipelineShaderSet set = sky_variant_set(sd->program, SKY_VARIANTS_ALL);
    material_desc_apply_variant_set(r, d, &set, sd->name);
    material = renderer_create_material(r, d);
  }
  scratch_end(&scratch);
  return material;
}

// Form 0 is untested and form 1 tested. Each is made on first use and kept, so a renderer whose
// targets change back and forth builds at most one of each. A failed creation leaves 0 in the slot
// and is tried again on the next call.
u64 sky_material(RendererState* r, SkyMaterialCache* cache, const SkyMaterialDesc* desc) {
  const u32 form = sky_material_depth_tested(r, desc->depth_rule) ? 1 : 0;
  if (!cache->forms[form]) cache->forms[form] = make_sky_material(r, desc, form);
  return cache->forms[form];
}

void sky_material_sample_count(RendererState* r, u32 stage, SkyMaterialCache* cache, const SkyMaterialDesc* desc,
                               u64* current) {
  // Stage 0 only prepares the material, leaving the one in use alone. Stage 1 swaps it in if there
  // is one, and any other stage drops it. Dropping leaks nothing, because the material still
  // belongs to the cache's forms.
  if (stage == 0) {
    cache->pending = sky_material(r, cache, desc);
    return;
  }
  if (stage == 1 && cache->pending) *current = cache->pending;
  cache->pending = 0;
}

void sky_material_release(RendererState* r, SkyMaterialCache* cache) {
  // The pending handle is a copy of one of the forms, so it is cleared below and not released a
  // second time.
  for (u64& m : cache->forms)
    if (m) renderer_release_material(r, m), m = 0;
  cache->pending = 0;
}

b32 sky_draw_material(RendererState* r, u64 material) {
  GpuBindings b = {};
  // Applying the material fills the bindings that are then applied, so the order matters. A return
  // of 0 means nothing was drawn.
  if (!material || !renderer_apply_material(r, material, &b) || !gpu_apply_bindings(&b)) return 0;
  gpu_draw(3, 1);
  return 1;
}

// ---- the feature --------------------------------------------------------------------------------

static SkyFeature* sky_of(RendererState* r) {
  // Feature id 0 means not found. Callers get null and leave the renderer unchanged.
  u32 id = renderer_find_feature(r, "qn_sky");
  return id ? (SkyFeature*)renderer_feature_data(r, id) : nullptr;
}

// Two empty handles compare equal, so callers check that a handle is set before they compare it.
static b32 same(GpuTexture a, GpuTexture b) { return a.gen == b.gen && a.idx == b.idx; }

void sky_ambient_fill(const SkyFeature* s, f32 exposure, QnAmbientInputBlock* o) {
  *o = QnAmbientInputBlock{};
  o->env_index = s->env_index;
  o->diffuse_intensity = s->diffuse_intensity * exposure;
  // A captured sky replaces the specular intensity only; the diffuse one stays as set by the
  // environment. The stored values are unexposed and are multiplied here, so an exposure change
  // takes effect on the next fill.
  o->specular_intensity = (s->captured.gen ? s->captured_intensity : s->specular_intensity) * exposure;
  o->sun_scaled = s->sun_scaled ? 1 : 0;
  if (s->sun_scaled)
    for (u32 c = 0; c < 3; c++) o->sun_illuminance[c] = s->sun_illuminance[c] * exposure;
}

static void environment_ready(RendererState* r, SkyFeature* s) {
  // The index read through the ambient block and the published "qn_env" texture name the same
  // cube, so they are set together here and cleared together in environment_none.
  s->env_index = gpu_get_texture_srv_index(s->prefilter.ibl_cube);
  renderer_feature_publish(r, s->feature_id, "qn_env", s->prefilter.ibl_cube);
}

static void environment_none(RendererState* r, SkyFeature* s) {
  s->env_index = SKY_NO_ENV;
  renderer_feature_publish(r, s->feature_id, "qn_env", GpuTexture{});
}

// Prefilters what is due; runs before the shadow passes, outside any render pass.
static void sky_prefilter_record(RendererState* r, const RendererPhaseContext*, void* user) {
  SkyFeature* s = (SkyFeature*)user;
  // A captured sky has priority, because both kinds of source are prefiltered into the same cube.
  // An environment waiting in pending_source stays there until the capture is taken away.
  if (s->captured.gen) {
    if (s->captured_pending) {
      EnvPrefilterSource src = {s->captured, 0};
      if (env_prefilter_run(&s->prefilter, &src)) {
        environment_ready(r, s);
        s->captured_pending = 0;
      }
    }
    return;
  }
  if (s->pending_source.gen) {
    EnvPrefilterSource src = {s->pending_source, s->pending_has_mips};
    if (env_prefilter_run(&s->prefilter, &src)) {
      environment_ready(r, s);
      // The pending source becomes current only once it has been prefiltered. Until then the
      // previous result goes on lighting the scene and this function tries again each frame.
      s->current_source = s->pending_source;
      s->current_has_mips = s->pending_has_mips;
      s->pending_source = GpuTexture{};
      // Only an environment asset brings the built-in skybox with it. With a cube from
      // sky_set_environment_texture and no asset set, environment is 0 and the active skybox is
      // left as it is.
      if (s->environment && !s->lighting_only) sky_set_skybox_material(r, s->builtin_skybox);
    }
  }
}

// The skybox: the active material over a full-screen triangle.
static void draw_skybox(RendererState* r, const RendererPhaseContext* ctx, const SkyFeature* s) {
  if (s->active_skybox && ctx->camera) sky_draw_material(r, s->active_skybox);
}

static void sky_background_record(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  SkyFeature* s = (SkyFeature*)user;
  QnAmbientInputBlock block;
  // Filled and uploaded even when no skybox is drawn, since the block carries the environment
  // lighting and the sun as well as the current exposure.
  sky_ambient_fill(s, renderer_get_exposure(r), &block);
  renderer_set_uniforms(r, s->feature_id, "_QnAmbientInput", &block, sizeof block);
  if (!s->draw_after_opaque) draw_skybox(r, ctx, s);
}

static void sky_opaque_record(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  SkyFeature* s = (SkyFeature*)user;
  // Tests the opposite of the background callback, so the skybox is drawn in one of the two phases
  // and not in both.
  if (s->draw_after_opaque) draw_skybox(r, ctx, s);
}

u64 sky_set_skybox_material(RendererState* r, u64 material) {
  SkyFeature* s = sky_of(r);
  // The argument is returned on each path, even without the feature or when the material has no
  // pipeline, so the result does not tell whether the skybox became active.
  if (!s) return material;
  RendererMaterialPipelineInfo info = {};
  // Null for a handle the renderer has no pipeline for; such a handle turns the skybox off below.
  const RendererMaterialPipelineInfo* p = renderer_material_pipeline_info(r, material, &info) ? &info : nullptr;
  if (p) {
    b32 far_test = p->depth_test && p->depth_compare == GPU_COMPARE_GREATER_EQUAL;
    QN_ASSERT_MSG(!p->depth_write && p->cull_mode == GPU_CULL_NONE && (!p->depth_test || far_test),
                  "skybox material has depth write, cull or a depth test other than the far plane's; call "
                  "renderer_finalize_skybox_material_pipeline or renderer_finalize_far_skybox_material_pipeline on its "
                  "MaterialDesc->pipeline before renderer_create_material");
    // A far-plane sky has to wait for the opaque geometry, whose depth decides where it shows. An
    // untested one covers the whole target and so must come first.
    s->draw_after_opaque = far_test;
  } else {
    s->draw_after_opaque = 0;
  }
  s->active_skybox = p ? material : 0;
  return material;
}

static void sky_destroy(RendererState* r, void* user) {
  SkyFeature* s = (SkyFeature*)user;
  // Only what the feature owns is freed. The pending, current and captured sources are either the
  // owned cube under another name or textures that belong to the caller.
  if (s->builtin_skybox) renderer_release_material(r, s->builtin_skybox);
  env_prefilter_destroy(&s->prefilter);
  if (s->owned_cube.gen) gpu_destroy_texture(s->owned_cube);
  Allocator* a = s->allocator;
  if (a && a->free) a->free(a->context, s);
}

u32 renderer_sky_add(RendererState* r, Allocator* a) {
  if (!a) a = renderer_allocator(r);
  SkyFeature* s = (SkyFeature*)a->alloc(a->context, sizeof(SkyFeature), 16, 1);
  if (!s) return 0;
  s->allocator = a;
  s->env_index = SKY_NO_ENV;
  // The inverse of the exposure at EV100 15.
  const f32 intensity = 1.2f * 32768.0f;
  // The standard skybox: drawn in the background over everything, except in a forward frame
  // without a pre-pass depth, where it follows the opaque geometry and fills the far plane.
  SkyMaterialCache skybox = {};
  const SkyMaterialDesc skybox_desc = {"standard_skybox", SKY_PROGRAM_SKYBOX, renderer_standard_skybox_material_shader(),
                                       SKY_TEST_WITHOUT_PREPASS_DEPTH};
  // The cache is a local used for this one call. The handle moves to builtin_skybox, which owns it
  // from here on, and the depth-test form is settled now from the renderer's present targets.
  s->builtin_skybox = sky_material(r, &skybox, &skybox_desc);
  if (s->builtin_skybox) {
    const f32 white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    material_set_vec4(r, s->builtin_skybox, "tint", white);
    material_set_float(r, s->builtin_skybox, "intensity", intensity);
  }
  s->diffuse_intensity = s->specular_intensity = intensity;
  EnvPrefilterDesc pd = {256, 5, 64};
  env_prefilter_init(&s->prefilter, &pd);
  RendererFeatureDesc d = {};
  d.name = "qn_sky";
  d.user_data = s;
  d.record[RENDERER_PHASE_BEFORE_SHADOWS] = sky_prefilter_record;
  d.record[RENDERER_PHASE_HDR_BACKGROUND] = sky_background_record;
  d.record[RENDERER_PHASE_HDR_OPAQUE] = sky_opaque_record;
  d.destroy = sky_destroy;
  d.outputs[0] = {"qn_env", 1, TEXTURE_DEFAULT_WHITE};
  d.lighting_slots = 24;
  d.order = -1000000;
  s->feature_id = renderer_add_feature(r, &d);
  // The same teardown as sky_destroy, done by hand because there is no registered feature to run
  // it. A resource added to the feature needs releasing in both places.
  if (!s->feature_id) {
    if (s->builtin_skybox) renderer_release_material(r, s->builtin_skybox);
    env_prefilter_destroy(&s->prefilter);
    if (s->owned_cube.gen) gpu_destroy_texture(s->owned_cube);
    if (a->free) a->free(a->context, s);
    return 0;
  }
  // The skybox shows the prefiltered cube and not the source. That handle stays the same for the
  // feature's life, so a new environment appears without touching the material again.
  if (s->builtin_skybox) material_set_texture(r, s->builtin_skybox, "cubemap", s->prefilter.ibl_cube);
  return s->feature_id;
}

// ---- environment assets -------------------------------------------------------------------------

u64 renderer_sky_environment(RendererState* r) {
  SkyFeature* s = sky_of(r);
  return s ? s->environment : 0;
}

static void forget_owned_cube(SkyFeature* s) {
  // References to the cube are cleared before it is destroyed, so the prefilter callback cannot
  // pick up a dead texture. The prefiltered result is a separate cube and keeps lighting the
  // scene.
  if (!s->owned_cube.gen) return;
  if (same(s->current_source, s->owned_cube)) s->current_source = GpuTexture{};
  if (same(s->pending_source, s->owned_cube)) s->pending_source = GpuTexture{};
  gpu_destroy_texture(s->owned_cube);
  s->owned_cube = GpuTexture{};
}

void renderer_set_environment(RendererState* r, AssetSystem* assets, const RendererEnvironmentDesc* desc) {
  SkyFeature* s = sky_of(r);
  if (!s) return;
  // No description, or one with handle 0, removes the environment, including a source given by
  // sky_set_environment_texture.
  if (!desc || !desc->environment) {
    forget_owned_cube(s);
    s->pending_source = s->current_source = GpuTexture{};
    s->environment = 0;
    // A captured sky goes on lighting the scene.
    if (!s->captured.gen) environment_none(r, s);
    sky_set_skybox_material(r, 0);
    return;
  }
  // Read before it is overwritten: the change from lighting only to visible is what brings the
  // skybox back below.
  b32 was_lighting_only = s->lighting_only;
  s->lighting_only = desc->lighting_only ? 1 : 0;
  // Only the built-in skybox is taken down; a material the game set itself stays.
  if (s->lighting_only && s->active_skybox && s->active_skybox == s->builtin_skybox) sky_set_skybox_material(r, 0);
  f32 intensity = desc->intensity;
  // The same environment is not loaded again; only its visibility and a positive intensity are
  // applied. If its cube is still pending, sky_prefilter_record sets the skybox when it is done,
  // which is why the test below asks for no pending source.
  if (desc->environment == s->environment) {
    // Shown again: the cube already prefiltered comes back as the skybox.
    if (was_lighting_only && !s->lighting_only && s->current_source.gen && !s->pending_source.gen)
      sky_set_skybox_material(r, s->builtin_skybox);
    if (intensity <= 0.0f) return;
  } else {
    const HdrEnvironmentBlobAsset* env =
        assets ? (const HdrEnvironmentBlobAsset*)asset_get_data(assets, desc->environment) : nullptr;
    QN_ASSERT_MSG(env, "renderer_set_environment: environment asset not loaded");
    u32 size = 0;
    const void* bytes = asset_ref_bytes(assets, &env->cubemap, &size);
    // Leaves before the old cube is dropped, so an asset without cubemap bytes keeps the previous
    // environment in place.
    if (!bytes || !size) return;
    forget_owned_cube(s);
    GpuCubemapDesc cd = {};
    cd.data = bytes;
    cd.data_size = size;
    cd.data_type = 0;
    s->owned_cube = gpu_make_cubemap(&cd);
    s->pending_source = s->owned_cube;
    s->pending_has_mips = 1;
    s->environment = desc->environment;
    // For a new environment a zero or negative intensity means the asset's own, whereas for the
    // one already set it means no change.
    if (intensity <= 0.0f) intensity = env->intensity;
  }
  s->diffuse_intensity = s->specular_intensity = intensity;
  if (s->builtin_skybox) material_set_float(r, s->builtin_skybox, "intensity", intensity);
}

void renderer_on_environment_released(AssetSystem* system, u64 handle, void* user) {
  RendererState* r = (RendererState*)user;
  // Handle 0 is excluded because it would equal the 0 that stands for "no environment" and clear
  // the sky needlessly.
  if (handle && handle == renderer_sky_environment(r)) renderer_set_environment(r, system, nullptr);
}

void sky_set_environment_texture(RendererState* r, GpuTexture cube, f32 diffuse, f32 specular, f32 skybox) {
  SkyFeature* s = sky_of(r);
  // An empty cube is ignored and does not clear the environment. The feature does not take
  // ownership: before destroying the cube, the caller uses sky_release_environment_texture to make
  // the feature forget it.
  if (!s || !cube.gen) return;
  s->pending_source = cube;
  s->pending_has_mips = 0;
  s->diffuse_intensity = diffuse;
  s->specular_intensity = specular;
  // A skybox intensity of 0 or less follows the diffuse one: diffuse 2 and skybox 0 show the sky
  // at 2.
  if (s->builtin_skybox) material_set_float(r, s->builtin_skybox, "intensity", skybox > 0.0f ? skybox : diffuse);
}

void sky_set_captured_environment(RendererState* r, GpuTexture cube, f32 intensity, b32 new_capture) {
  SkyFeature* s = sky_of(r);
  if (!s) return;
  // Stored before the early return, so passing the same cube again can change the intensity
  // without a new prefilter.
  s->captured_intensity = intensity;
  if (cube.gen) {
    if (!new_capture && same(cube, s->captured)) return;
    s->captured = cube;
    // A new capture may reuse the same texture handle, which env_prefilter_run would otherwise
    // take as already done.
    s->prefilter.prefiltered_valid = 0;
    EnvPrefilterSource src = {cube, 0};
    b32 done = env_prefilter_run(&s->prefilter, &src);
    // If the cube or the pipelines are not ready, sky_prefilter_record finishes the work in a
    // later frame.
    s->captured_pending = !done;
    if (done) environment_ready(r, s);
    return;
  }
  if (!s->captured.gen) return;
  s->captured = GpuTexture{};
  s->captured_pending = 0;
  // The capture overwrote the prefiltered cube, so the earlier environment must be queued and run
  // again. If another source is already pending, nothing is needed here: with the capture gone,
  // the callback takes it up. With neither, the scene has no environment left.
  if (s->current_source.gen && !s->pending_source.gen) {
    s->pending_source = s->current_source;
    s->pending_has_mips = s->current_has_mips;
    s->prefilter.prefiltered_valid = 0;
  } else if (!s->current_source.gen && !s->pending_source.gen) {
    environment_none(r, s);
  }
}

void sky_release_environment_texture(RendererState* r, GpuTexture cube) {
  SkyFeature* s = sky_of(r);
  if (!s || !cube.gen) return;
  if (same(cube, s->pending_source)) s->pending_source = GpuTexture{};
  if (same(cube, s->current_source)) {
    s->current_source = GpuTexture{};
    // Lighting is cut only when nothing else supplies it. A pending source will overwrite the
    // prefiltered cube soon, and a captured one already has priority.
    if (!s->pending_source.gen && !s->captured.gen) environment_none(r, s);
  }
}

void sky_set_sun(RendererState* r, b32 scaled, const f32 illuminance[3]) {
  SkyFeature* s = sky_of(r);
  if (!s) return;
  s->sun_scaled = scaled ? 1 : 0;
  // Without scaling, or with a null illuminance, the stored colour is zero, so no old sun value
  // lingers. The values are kept unexposed; sky_ambient_fill applies the exposure.
  for (u32 c = 0; c < 3; c++) s->sun_illuminance[c] = scaled && illuminance ? illuminance[c] : 0.0f;
}

