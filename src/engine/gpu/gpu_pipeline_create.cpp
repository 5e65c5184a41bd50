// Pipeline creation on Vulkan: the engine's pipeline state as Vulkan state, the graphics and compute
// pipelines made with a VkPipelineCache per pipeline seeded from the pipeline cache.
#include <string.h>

#include "engine/gpu/gpu_pipeline_state_internal.h"

// ---- creation ------------------------------------------------------------------------------------------------

static VkCompareOp compare_of(u32 c) {
  // Indexed by the engine's compare value, whose order differs from Vulkan's: 0 is GREATER and 4
  // is LESS. A zeroed description therefore tests with GREATER, and so does a value of 8 or more.
  static const VkCompareOp t[8] = {VK_COMPARE_OP_GREATER, VK_COMPARE_OP_NEVER,     VK_COMPARE_OP_EQUAL,
                                   VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_LESS, VK_COMPARE_OP_NOT_EQUAL,
                                   VK_COMPARE_OP_LESS_OR_EQUAL, VK_COMPARE_OP_ALWAYS};
  return c < 8 ? t[c] : VK_COMPARE_OP_GREATER;
}
// The table position is the engine's factor value, so the entries must stay in that order. Value 4
// gives SRC_ALPHA and 5 its complement; 10 and above fall back to ONE.
static VkBlendFactor factor_of(u32 f) {
  static const VkBlendFactor t[10] = {VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,
                                      VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
                                      VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                                      VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
                                      VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA};
  return f < 10 ? t[f] : VK_BLEND_FACTOR_ONE;
}
// Any operation other than the two subtractions blends with ADD, unknown values included.
static VkBlendOp op_of(u32 o) {
  return o == GPU_BLEND_OP_SUBTRACT ? VK_BLEND_OP_SUBTRACT : o == GPU_BLEND_OP_REVERSE_SUBTRACT ? VK_BLEND_OP_REVERSE_SUBTRACT : VK_BLEND_OP_ADD;
}
static VkFormat vertex_format_of(u32 f) {
  switch (f) {
    case GPU_VERTEX_FORMAT_FLOAT2: return VK_FORMAT_R32G32_SFLOAT;
    case GPU_VERTEX_FORMAT_FLOAT4: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case GPU_VERTEX_FORMAT_UINT: return VK_FORMAT_R32_UINT;
    case GPU_VERTEX_FORMAT_UBYTE4: return VK_FORMAT_R8G8B8A8_UINT;
    // Three floats also serve as the answer for any value without a case of its own.
    default: return VK_FORMAT_R32G32B32_SFLOAT;
  }
}


// Turns the engine description into plain Vulkan values without creating anything. tile_mode 0 is
// the ordinary form, 1 replaces the color targets with the tile surface, and 2 drops the depth
// attachment. second selects the variant without the coverage target. gpu_pipeline_create_graphics
// reads its fixed-function state from the result.
void gpu_pipeline_graphics_state(const GpuPipelineDesc* d, u32 tile_mode, b32 second, GpuGraphicsState* s) {
  // Clearing first leaves every field and array tail not written below at zero.
  memset(s, 0, sizeof *s);
  // Disabled color writes mean no attachments at all. A description that lists none still gets
  // one, so a count of 0 becomes 1 and takes the swapchain's format below.
  u32 n = d->color_write_disabled ? 0 : d->color_attachment_count ? d->color_attachment_count : 1;
  if (n > 8) n = 8;
  // The swapchain's format stands in when the description lists no colors, and RGBA8 sRGB stands
  // in for that while it is still zero.
  for (u32 i = 0; i < n; i++)
    s->formats[i] = d->color_attachment_count ? gpu_texture_format_vk(d->color_formats[i])
                                              : g_gpu->swap_format ? g_gpu->swap_format : VK_FORMAT_R8G8B8A8_SRGB;
  // Overrides the count worked out above, even when color writes are disabled: two targets with
  // coverage, otherwise one. Formats already written past the new count are ignored, as
  // color_count bounds the array.
  if (tile_mode == 1) {
    s->formats[0] = gpu_texture_format_vk(d->tile_format);
    if (d->tile_coverage && !second) {
      n = 2;
      s->formats[1] = VK_FORMAT_R8_UNORM;
    } else {
      n = 1;
    }
  }
  s->color_count = n;
  // The depth format follows the target (dynamic rendering matches them), the test the flag.
  b32 depth = d->depth_test && !d->no_depth && tile_mode != 2;
  // Kept apart from the test flag, so a pipeline that doesn't test depth still names the depth
  // format of the pass it is drawn in.
  b32 has_depth = !d->no_depth && tile_mode != 2;
  s->depth = has_depth ? gpu_depth_format_vk(d->depth_format) : VK_FORMAT_UNDEFINED;
  if (has_depth) {
    VkFormatProperties p;
    vkGetPhysicalDeviceFormatProperties(g_gpu->physical, s->depth, &p);
    // Not every device can render to every depth format. D24S8 falls back to D32S8 to keep its
    // stencil; any other unsupported format becomes D32 without stencil.
    if (!(p.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT))
      s->depth = s->depth == VK_FORMAT_D24_UNORM_S8_UINT ? VK_FORMAT_D32_SFLOAT_S8_UINT : VK_FORMAT_D32_SFLOAT;
  }
  s->samples = d->sample_count ? d->sample_count : 1;
  // Coverage from alpha needs several samples to spread over and a color output to read alpha
  // from, so it is dropped for single-sampled or colorless pipelines.
  s->alpha_to_coverage = d->alpha_to_coverage && s->samples > 1 && n > 0;
  s->view_count = d->view_count > 1 ? d->view_count : 1;
  // A count above the device's limit falls back to one viewport rather than to the limit: with a
  // limit of 16, asking for 20 gives 1.
  s->viewports = d->viewport_count > 1 && d->viewport_count <= g_gpu->max_viewports ? d->viewport_count : 1;
  s->topology = d->primitive == GPU_PRIMITIVE_LINES ? VK_PRIMITIVE_TOPOLOGY_LINE_LIST
                : d->primitive == GPU_PRIMITIVE_POINTS ? VK_PRIMITIVE_TOPOLOGY_POINT_LIST
                                                       : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  s->cull = d->cull_mode == GPU_CULL_NONE ? VK_CULL_MODE_NONE : d->cull_mode == GPU_CULL_FRONT ? VK_CULL_MODE_FRONT_BIT : VK_CULL_MODE_BACK_BIT;
  // The viewport's negative height keeps clip y up; windings keep their on-screen sense.
  s->front = d->face_winding == GPU_FACE_CCW ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
  s->wireframe = d->wireframe;
  s->depth_clamp = d->depth_clip_disable;
  s->depth_bias = (i32)d->depth_bias;
  s->slope_bias = d->slope_scaled_depth_bias;
  s->depth_test = depth;
  // Vulkan writes no depth while the depth test is off. A pipeline that should write
  // unconditionally needs the test enabled with the ALWAYS comparison.
  s->depth_write = depth && d->depth_write;
  s->compare = compare_of(d->depth_compare);
  // All eight entries are filled whatever the attachment count is; creation later passes only the
  // first color_count of them.
  for (u32 i = 0; i < 8; i++) {
    u32 src = d->independent_blend ? i : 0;
    if (second && i == 1) src = 2;
    const GpuBlendState* b = d->independent_blend ? &d->blend_attachments[src] : &d->blend;
    VkPipelineColorBlendAttachmentState* o = &s->blend[i];
    // Shared blending is translated once, for entry 0, and copied. Vulkan demands identical
    // entries on devices without the independentBlend feature.
    if (!d->independent_blend && i > 0) {
      *o = s->blend[0];
      continue;
    }
    o->blendEnable = b->enabled != 0;
    o->srcColorBlendFactor = factor_of(b->src_factor);
    o->dstColorBlendFactor = factor_of(b->dst_factor);
    o->colorBlendOp = op_of(b->op);
    o->srcAlphaBlendFactor = factor_of(b->src_factor_alpha);
    o->dstAlphaBlendFactor = factor_of(b->dst_factor_alpha);
    o->alphaBlendOp = op_of(b->op_alpha);
    u8 mask = d->color_write_mask[d->independent_blend ? src : 0];
    // A zero mask means all four channels, so bit 0x10 is what expresses writing none. For example
    // 0 gives 0xF, 0x7 gives red, green and blue without alpha, and 0x10 gives 0.
    o->colorWriteMask = d->color_write_disabled || (mask & 0x10) ? 0 : mask == 0 ? 0xF : (mask & 0xF);
  }
  // Attributes past the eighth are ignored, which keeps the loop below within the state's array.
  s->attr_count = d->vertex_layout.attrs.count > 8 ? 8 : d->vertex_layout.attrs.count;
  s->stride = d->vertex_layout.stride;
  for (u32 i = 0; i < s->attr_count; i++) {
    const GpuVertexAttr* a = &d->vertex_layout.attrs.items[i];
    // Every attribute reads from vertex binding 0, the single binding that creation declares.
    s->attrs[i] = VkVertexInputAttributeDescription{a->shader_location, 0, vertex_format_of(a->format), a->offset};
  }
}

// Returns a null handle both for absent code and for a failed creation. Vulkan takes the size in
// bytes, as a multiple of four, and needs the code aligned for u32 access. The caller destroys the
// module.
static VkShaderModule make_module(const void* code, u32 size) {
  if (!size) return VK_NULL_HANDLE;
  VkShaderModuleCreateInfo mi = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  mi.codeSize = size;
  mi.pCode = (const u32*)code;
  VkShaderModule m = VK_NULL_HANDLE;
  if (vkCreateShaderModule(g_gpu->device, &mi, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
  return m;
}

// Creates the graphics pipeline; any thread (its cache and layout are its own).
VkResult gpu_pipeline_create_graphics(const GpuPipelineDesc* d, VkPipelineLayout layout, VkPipelineCache cache,
                                      u32 tile_mode, b32 second, VkPipeline* out) {
  GpuDevice* g = g_gpu;
  *out = VK_NULL_HANDLE;
  // Multiview is refused before any module exists, so this early return has nothing to release.
  // Counts of 0 and 1 mean an ordinary single view and pass on every device.
  if (d->view_count > 4 || (d->view_count > 1 && g->max_view_count < d->view_count)) return VK_ERROR_FEATURE_NOT_PRESENT;
  GpuGraphicsState s;
  gpu_pipeline_graphics_state(d, tile_mode, second, &s);
  VkShaderModule vs = make_module(d->vs_code, d->vs_code_len);
  VkShaderModule fs = make_module(d->fs_code, d->fs_code_len);
  VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                               {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  // Stages are packed from the front. Without fragment code the pipeline has only its vertex
  // stage, which Vulkan accepts for depth-only drawing.
  u32 stage_count = 0;
  if (vs) {
    stages[stage_count].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[stage_count].module = vs;
    stages[stage_count++].pName = "main";
  }
  if (fs) {
    stages[stage_count].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[stage_count].module = fs;
    stages[stage_count++].pName = "main";
  }
  VkVertexInputBindingDescription vb = {0, s.stride, VK_VERTEX_INPUT_RATE_VERTEX};
  VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  // With no attributes the binding is left out too, for vertex shaders that take no vertex input.
  vi.vertexBindingDescriptionCount = s.attr_count ? 1 : 0;
  vi.pVertexBindingDescriptions = &vb;
  vi.vertexAttributeDescriptionCount = s.attr_count;
  vi.pVertexAttributeDescriptions = s.attrs;
  VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  ia.topology = (VkPrimitiveTopology)s.topology;
  VkPipelineViewportStateCreateInfo vp = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  vp.viewportCount = s.viewports ? s.viewports : 1;
  // Vulkan requires as many scissors as viewports when both counts are fixed in the pipeline.
  vp.scissorCount = vp.viewportCount;
  VkPipelineRasterizationStateCreateInfo rs = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  VkPhysicalDeviceFeatures features;
  vkGetPhysicalDeviceFeatures(g->physical, &features);
  // Line fill is an optional device feature; without it a wireframe pipeline draws filled instead
  // of failing.
  rs.polygonMode = s.wireframe && features.fillModeNonSolid ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
  rs.cullMode = s.cull;
  rs.frontFace = (VkFrontFace)s.front;
  rs.depthClampEnable = s.depth_clamp && features.depthClamp;
  // Either bias alone is enough to switch the feature on; with both zero it stays off.
  rs.depthBiasEnable = s.depth_bias != 0 || s.slope_bias != 0;
  rs.depthBiasConstantFactor = (f32)s.depth_bias;
  rs.depthBiasSlopeFactor = s.slope_bias;
  // Widths other than 1.0 need the wideLines feature.
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  // The cast works because Vulkan's sample bits equal the counts they name: 4 samples is bit value
  // 4. The count must therefore be a power of two.
  ms.rasterizationSamples = (VkSampleCountFlagBits)s.samples;
  ms.alphaToCoverageEnable = s.alpha_to_coverage;
  VkPipelineDepthStencilStateCreateInfo ds = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  ds.depthTestEnable = s.depth_test;
  ds.depthWriteEnable = s.depth_write;
  ds.depthCompareOp = (VkCompareOp)s.compare;
  VkPipelineColorBlendStateCreateInfo cb = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = s.color_count;
  cb.pAttachments = s.blend;
  // Only the number of viewports and scissors is fixed here. Their rectangles have to be set while
  // recording, before the first draw with this pipeline.
  VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dy = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dy.dynamicStateCount = 2;
  dy.pDynamicStates = dyn;
  VkPipelineRenderingCreateInfo ri = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  // One bit per view, counted from view 0: two views give 0b11 and four give 0b1111. A zero mask
  // turns multiview off. The limit of four above keeps the shift small.
  ri.viewMask = s.view_count > 1 ? (1u << s.view_count) - 1 : 0;
  ri.colorAttachmentCount = s.color_count;
  ri.pColorAttachmentFormats = s.formats;
  ri.depthAttachmentFormat = s.depth;
  // A combined format has to be named for both aspects; for a depth-only format the stencil stays
  // undefined.
  if (gpu_aspect_of(s.depth) & VK_IMAGE_ASPECT_STENCIL_BIT) ri.stencilAttachmentFormat = s.depth;
  VkGraphicsPipelineCreateInfo pi = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  // Dynamic rendering: the attachment formats chained here take the place of a render pass, so
  // they must match those of the pass the pipeline is used in.
  pi.pNext = &ri;
  pi.stageCount = stage_count;
  pi.pStages = stages;
  pi.pVertexInputState = &vi;
  pi.pInputAssemblyState = &ia;
  pi.pViewportState = &vp;
  pi.pRasterizationState = &rs;
  pi.pMultisampleState = &ms;
  pi.pDepthStencilState = &ds;
  pi.pColorBlendState = &cb;
  pi.pDynamicState = &dy;
  pi.layout = layout;
  // A missing vertex module, whether from empty code or a failed creation, is reported as a failed
  // initialization without calling the driver.
  VkResult r = vs ? vkCreateGraphicsPipelines(g->device, cache, 1, &pi, nullptr, out) : VK_ERROR_INITIALIZATION_FAILED;
  // Modules are needed only during creation, so they are destroyed whether it succeeded or not.
  if (vs) vkDestroyShaderModule(g->device, vs, nullptr);
  if (fs) vkDestroyShaderModule(g->device, fs, nullptr);
  return r;
}

// Leaves a null pipeline in out on failure. Like the graphics version it works on the layout and
// cache handed in and owns neither.
VkResult gpu_pipeline_create_compute(const GpuComputePipelineDesc* d, VkPipelineLayout layout, VkPipelineCache cache,
                                     VkPipeline* out) {
  *out = VK_NULL_HANDLE;
  VkShaderModule cs = make_module(d->cs_code, d->cs_code_len);
  if (!cs) return VK_ERROR_INITIALIZATION_FAILED;
  VkComputePipelineCreateInfo ci = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  ci.stage.module = cs;
  ci.stage.pName = "main";
  ci.layout = layout;
  VkResult r = vkCreateComputePipelines(g_gpu->device, cache, 1, &ci, nullptr, out);
  vkDestroyShaderModule(g_gpu->device, cs, nullptr);
  return r;
}

// A VkPipelineCache seeded with the cache's blob for the key (empty without one).
VkPipelineCache gpu_pipeline_make_cache(u64 key, b32* hit) {
  u32 size = 0;
  const u8* blob = gpu_pipeline_cache_lookup(key, &size);
  VkPipelineCacheCreateInfo ci = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  ci.initialDataSize = blob ? size : 0;
  ci.pInitialData = blob;
  VkPipelineCache c = VK_NULL_HANDLE;
  // The second attempt is made only if there was a blob to blame. If creation still fails the
  // handle stays null, which Vulkan accepts as compiling without a cache.
  if (vkCreatePipelineCache(g_gpu->device, &ci, nullptr, &c) != VK_SUCCESS && blob) {
    ci.initialDataSize = 0;  // a blob the driver refuses: plain creation
    ci.pInitialData = nullptr;
    vkCreatePipelineCache(g_gpu->device, &ci, nullptr, &c);
    // Reports a miss, so that run_job stores the newly filled cache under this key after a
    // successful compile.
    blob = nullptr;
  }
  *hit = blob != nullptr;
  return c;
}
