// Descriptors of the engine's reflected types owned by the GPU layer, the renderer, physics, the core
// library and the entity chunk root. Offsets and sizes come from the records themselves, so a record
// that changes shape changes its descriptor with it.
#include "shell/qn_engine_types.h"

#include <stddef.h>

#include "engine/assets/asset_blobs.h"
#include "engine/font/font_blob.h"
#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/physics/physics_query.h"
#include "engine/rendering/camera.h"
#include "engine/rendering/features/particle_material_blobs.h"
#include "engine/rendering/material_blobs.h"
#include "engine/rendering/renderer.h"
#include "engine/rendering/renderer_blobs.h"
#include "engine/rendering/renderer_settings.h"
#include "lib/blob_asset.h"
#include "lib/reflect.h"
#include "lib/string_builder.h"

#define F(T, m, kind) QN_FIELD(T, m, kind)
#define SUB(T, m, type) field_sub(QN_FIELD(T, m, FIELD_STRUCT), &(type))
#define ENUM(T, m, e) field_enum(QN_FIELD(T, m, FIELD_ENUM), &(e))
#define HEADER(T) QN_FIELD(T, header, FIELD_BLOB_HEADER)
// An array of n Elem in place.
#define FIXED(T, m, element_kind, element, Elem)                                                    \
  field_fixed_array(QN_FIELD(T, m, FIELD_FIXED_ARRAY), (element_kind), (element),                  \
                    (u32)(sizeof(((T*)nullptr)->m) / sizeof(Elem)), 0)
// A {u32 count; items[N]} member: the count first, the items after it.
#define COUNTED(T, m, element)                                                                      \
  field_fixed_array(QN_FIELD(T, m, FIELD_FIXED_ARRAY), FIELD_STRUCT, &(element),                   \
                    (u32)QN_ARRAY_COUNT(((T*)nullptr)->m.items), (u32)offsetof(decltype(T::m), items))
#define BLOB_ARRAY(T, m, element_kind, element) \
  field_blob_array(QN_FIELD(T, m, FIELD_ARRAY), (element_kind), (element))
#define BLOB_STRING(T, m) field_blob_string(QN_FIELD(T, m, FIELD_STRING))
// A machine pointer: a text (kind string) or anything else (opaque).
#define POINTER(T, m, kind) field_pointer(QN_FIELD(T, m, kind))
// Run-time records that hold machine pointers cannot live inside a typed blob; the note names the
// first pointer field.
#define RUNTIME_TYPE(T, fields, first_pointer)                                                            \
  reflect_type(#T, (u32)sizeof(T), (u32)alignof(T), (fields), (u32)QN_ARRAY_COUNT(fields), 0,            \
               #first_pointer ": pointer (8 bytes on 64-bit, 4 on wasm32)")
#define EV(v) EnumValue{#v, (i64)(v)}
#define ENUM_DESC(name, values) EnumDesc{(name), (u32)QN_ARRAY_COUNT(values), (values)}

// ---- GPU ---------------------------------------------------------------------------------------

static constexpr EnumValue kCompareValues[] = {
    EV(GPU_COMPARE_GREATER), EV(GPU_COMPARE_NEVER),     EV(GPU_COMPARE_EQUAL),      EV(GPU_COMPARE_GREATER_EQUAL),
    EV(GPU_COMPARE_LESS),    EV(GPU_COMPARE_NOT_EQUAL), EV(GPU_COMPARE_LESS_EQUAL), EV(GPU_COMPARE_ALWAYS)};
static constexpr EnumDesc kGpuCompareFunc = ENUM_DESC("GpuCompareFunc", kCompareValues);
static constexpr EnumValue kCullValues[] = {EV(GPU_CULL_NONE), EV(GPU_CULL_BACK), EV(GPU_CULL_FRONT)};
static constexpr EnumDesc kGpuCullMode = ENUM_DESC("GpuCullMode", kCullValues);
static constexpr EnumValue kWindingValues[] = {EV(GPU_FACE_CCW), EV(GPU_FACE_CW)};
static constexpr EnumDesc kGpuFaceWinding = ENUM_DESC("GpuFaceWinding", kWindingValues);
static constexpr EnumValue kTopologyValues[] = {EV(GPU_PRIMITIVE_TRIANGLES), EV(GPU_PRIMITIVE_LINES),
                                                EV(GPU_PRIMITIVE_POINTS)};
static constexpr EnumDesc kGpuPrimitiveTopology = ENUM_DESC("GpuPrimitiveTopology", kTopologyValues);
static constexpr EnumValue kStageValues[] = {EV(GPU_STAGE_NONE), EV(GPU_STAGE_VERTEX), EV(GPU_STAGE_FRAGMENT),
                                             EV(GPU_STAGE_VERTEX_FRAGMENT), EV(GPU_STAGE_COMPUTE)};
static constexpr EnumDesc kGpuShaderStage = ENUM_DESC("GpuShaderStage", kStageValues);
static constexpr EnumValue kVertexFormatValues[] = {EV(GPU_VERTEX_FORMAT_FLOAT2), EV(GPU_VERTEX_FORMAT_FLOAT3),
                                                    EV(GPU_VERTEX_FORMAT_FLOAT4), EV(GPU_VERTEX_FORMAT_UINT),
                                                    EV(GPU_VERTEX_FORMAT_UBYTE4)};
static constexpr EnumDesc kGpuVertexFormat = ENUM_DESC("GpuVertexFormat", kVertexFormatValues);
static constexpr EnumValue kBlendFactorValues[] = {
    EV(GPU_BLEND_ZERO),      EV(GPU_BLEND_ONE),           EV(GPU_BLEND_SRC_COLOR), EV(GPU_BLEND_ONE_MINUS_SRC_COLOR),
    EV(GPU_BLEND_SRC_ALPHA), EV(GPU_BLEND_ONE_MINUS_SRC_ALPHA), EV(GPU_BLEND_DST_COLOR),
    EV(GPU_BLEND_ONE_MINUS_DST_COLOR), EV(GPU_BLEND_DST_ALPHA), EV(GPU_BLEND_ONE_MINUS_DST_ALPHA)};
static constexpr EnumDesc kGpuBlendFactor = ENUM_DESC("GpuBlendFactor", kBlendFactorValues);
static constexpr EnumValue kBlendOpValues[] = {EV(GPU_BLEND_OP_ADD), EV(GPU_BLEND_OP_SUBTRACT),
                                               EV(GPU_BLEND_OP_REVERSE_SUBTRACT)};
static constexpr EnumDesc kGpuBlendOp = ENUM_DESC("GpuBlendOp", kBlendOpValues);
// The pipeline descs' sampler numbering, under its reflected names.
static constexpr EnumValue kSamplerValues[] = {
    {"GPU_SAMPLER_LINEAR", GPU_PSAMPLER_LINEAR},         {"GPU_SAMPLER_NEAREST", GPU_PSAMPLER_NEAREST},
    {"GPU_SAMPLER_DEPTH", GPU_PSAMPLER_DEPTH},           {"GPU_SAMPLER_LINEAR_CLAMP", GPU_PSAMPLER_LINEAR_CLAMP},
    {"GPU_SAMPLER_ANISO", GPU_PSAMPLER_ANISO},           {"GPU_SAMPLER_NEAREST_CLAMP", GPU_PSAMPLER_NEAREST_CLAMP},
    {"GPU_SAMPLER_TYPE_COUNT", GPU_PSAMPLER_TYPE_COUNT}};
static constexpr EnumDesc kGpuSamplerType = ENUM_DESC("GpuSamplerType", kSamplerValues);
static constexpr EnumValue kBindModeValues[] = {
    EV(GPU_TEX_BIND_SINGLE), EV(GPU_TEX_BIND_ARRAY),          EV(GPU_TEX_BIND_BINDLESS),  EV(GPU_TEX_BIND_3D),
    EV(GPU_TEX_BIND_CUBE),   EV(GPU_TEX_BIND_BINDLESS_ARRAY), EV(GPU_TEX_BIND_BINDLESS_3D)};
static constexpr EnumDesc kGpuTexBindMode = ENUM_DESC("GpuTexBindMode", kBindModeValues);

static constexpr FieldDesc kGpuUniformBlockDescFields[] = {
    ENUM(GpuUniformBlockDesc, stage, kGpuShaderStage), F(GpuUniformBlockDesc, size, FIELD_U32),
    F(GpuUniformBlockDesc, binding, FIELD_U32),        F(GpuUniformBlockDesc, per_pass, FIELD_B32),
    F(GpuUniformBlockDesc, name_hash, FIELD_U32)};
static constexpr TypeDesc kGpuUniformBlockDescType = QN_TYPE(GpuUniformBlockDesc, kGpuUniformBlockDescFields);

static constexpr FieldDesc kGpuStructuredBufferDescFields[] = {
    ENUM(GpuStructuredBufferDesc, stage, kGpuShaderStage), F(GpuStructuredBufferDesc, binding, FIELD_U32),
    F(GpuStructuredBufferDesc, readonly, FIELD_B32),       F(GpuStructuredBufferDesc, element_stride, FIELD_U32),
    F(GpuStructuredBufferDesc, name_hash, FIELD_U32)};
static constexpr TypeDesc kGpuStructuredBufferDescType =
    QN_TYPE(GpuStructuredBufferDesc, kGpuStructuredBufferDescFields);

static constexpr FieldDesc kGpuTextureBindingDescFields[] = {
    ENUM(GpuTextureBindingDesc, stage, kGpuShaderStage),   F(GpuTextureBindingDesc, texture_binding, FIELD_U32),
    F(GpuTextureBindingDesc, register_space, FIELD_U32),   F(GpuTextureBindingDesc, array_size, FIELD_U32),
    ENUM(GpuTextureBindingDesc, bind_mode, kGpuTexBindMode), F(GpuTextureBindingDesc, is_depth, FIELD_B32),
    F(GpuTextureBindingDesc, wgsl_sample_type, FIELD_U32), F(GpuTextureBindingDesc, name_hash, FIELD_U32)};
static constexpr TypeDesc kGpuTextureBindingDescType = QN_TYPE(GpuTextureBindingDesc, kGpuTextureBindingDescFields);

static constexpr FieldDesc kGpuSamplerBindingDescFields[] = {
    ENUM(GpuSamplerBindingDesc, stage, kGpuShaderStage), ENUM(GpuSamplerBindingDesc, sampler_type, kGpuSamplerType),
    F(GpuSamplerBindingDesc, binding, FIELD_U32),        F(GpuSamplerBindingDesc, register_space, FIELD_U32),
    F(GpuSamplerBindingDesc, is_material, FIELD_B32)};
static constexpr TypeDesc kGpuSamplerBindingDescType = QN_TYPE(GpuSamplerBindingDesc, kGpuSamplerBindingDescFields);

static constexpr FieldDesc kGpuVertexAttrFields[] = {ENUM(GpuVertexAttr, format, kGpuVertexFormat),
                                                     F(GpuVertexAttr, offset, FIELD_U32),
                                                     F(GpuVertexAttr, shader_location, FIELD_U32)};
static constexpr TypeDesc kGpuVertexAttrType = QN_TYPE(GpuVertexAttr, kGpuVertexAttrFields);

static constexpr FieldDesc kGpuVertexLayoutFields[] = {F(GpuVertexLayout, stride, FIELD_U32),
                                                       COUNTED(GpuVertexLayout, attrs, kGpuVertexAttrType)};
static constexpr TypeDesc kGpuVertexLayoutType = QN_TYPE(GpuVertexLayout, kGpuVertexLayoutFields);

static constexpr FieldDesc kGpuBlendStateFields[] = {
    F(GpuBlendState, enabled, FIELD_B32),
    ENUM(GpuBlendState, src_factor, kGpuBlendFactor),
    ENUM(GpuBlendState, dst_factor, kGpuBlendFactor),
    ENUM(GpuBlendState, op, kGpuBlendOp),
    ENUM(GpuBlendState, src_factor_alpha, kGpuBlendFactor),
    ENUM(GpuBlendState, dst_factor_alpha, kGpuBlendFactor),
    ENUM(GpuBlendState, op_alpha, kGpuBlendOp)};
static constexpr TypeDesc kGpuBlendStateType = QN_TYPE(GpuBlendState, kGpuBlendStateFields);

static constexpr FieldDesc kGpuPipelineFields[] = {F(GpuPipeline, idx, FIELD_U32), F(GpuPipeline, gen, FIELD_U32)};
static constexpr TypeDesc kGpuPipelineType = QN_TYPE(GpuPipeline, kGpuPipelineFields);
static constexpr FieldDesc kGpuTextureFields[] = {F(GpuTexture, idx, FIELD_U32), F(GpuTexture, gen, FIELD_U32)};
static constexpr TypeDesc kGpuTextureType = QN_TYPE(GpuTexture, kGpuTextureFields);

static constexpr FieldDesc kGpuPipelineDescFields[] = {
    POINTER(GpuPipelineDesc, name, FIELD_STRING),
    POINTER(GpuPipelineDesc, debug_label, FIELD_STRING),
    POINTER(GpuPipelineDesc, vs_code, FIELD_OPAQUE),
    F(GpuPipelineDesc, vs_code_len, FIELD_U32),
    POINTER(GpuPipelineDesc, fs_code, FIELD_OPAQUE),
    F(GpuPipelineDesc, fs_code_len, FIELD_U32),
    POINTER(GpuPipelineDesc, multiview_vs_code, FIELD_OPAQUE),
    F(GpuPipelineDesc, multiview_vs_code_len, FIELD_U32),
    POINTER(GpuPipelineDesc, multiview_fs_code, FIELD_OPAQUE),
    F(GpuPipelineDesc, multiview_fs_code_len, FIELD_U32),
    F(GpuPipelineDesc, multiview_fs_output_mask, FIELD_U32),
    COUNTED(GpuPipelineDesc, uniform_blocks, kGpuUniformBlockDescType),
    COUNTED(GpuPipelineDesc, srv_buffers, kGpuStructuredBufferDescType),
    field_pointer(FIXED(GpuPipelineDesc, srv_names, FIELD_STRING, &reflect_type_char, const char*)),
    COUNTED(GpuPipelineDesc, texture_bindings, kGpuTextureBindingDescType),
    COUNTED(GpuPipelineDesc, sampler_bindings, kGpuSamplerBindingDescType),
    SUB(GpuPipelineDesc, vertex_layout, kGpuVertexLayoutType),
    ENUM(GpuPipelineDesc, primitive, kGpuPrimitiveTopology),
    ENUM(GpuPipelineDesc, cull_mode, kGpuCullMode),
    ENUM(GpuPipelineDesc, face_winding, kGpuFaceWinding),
    ENUM(GpuPipelineDesc, depth_compare, kGpuCompareFunc),
    SUB(GpuPipelineDesc, blend, kGpuBlendStateType),
    F(GpuPipelineDesc, independent_blend, FIELD_B32),
    FIXED(GpuPipelineDesc, blend_attachments, FIELD_STRUCT, &kGpuBlendStateType, GpuBlendState),
    FIXED(GpuPipelineDesc, color_write_mask, FIELD_U8, &reflect_type_u8, u8),
    F(GpuPipelineDesc, color_attachment_count, FIELD_U32),
    FIXED(GpuPipelineDesc, color_formats, FIELD_U32, &reflect_type_u32, u32),
    F(GpuPipelineDesc, sample_count, FIELD_U32),
    F(GpuPipelineDesc, alpha_to_coverage, FIELD_B32),
    F(GpuPipelineDesc, depth_test, FIELD_B32),
    F(GpuPipelineDesc, depth_write, FIELD_B32),
    F(GpuPipelineDesc, depth_clip_disable, FIELD_B32),
    F(GpuPipelineDesc, depth_format, FIELD_U32),
    F(GpuPipelineDesc, no_depth, FIELD_B32),
    F(GpuPipelineDesc, depth_bias, FIELD_F32),
    F(GpuPipelineDesc, slope_scaled_depth_bias, FIELD_F32),
    F(GpuPipelineDesc, wireframe, FIELD_B32),
    F(GpuPipelineDesc, color_write_disabled, FIELD_B32),
    F(GpuPipelineDesc, push_constants_size, FIELD_U32),
    ENUM(GpuPipelineDesc, push_constants_stage, kGpuShaderStage),
    F(GpuPipelineDesc, push_constants_binding, FIELD_U32),
    F(GpuPipelineDesc, push_constants_base_instance, FIELD_B32),
    F(GpuPipelineDesc, has_srv_heap, FIELD_B32),
    F(GpuPipelineDesc, vs_uses_bindless, FIELD_B32),
    F(GpuPipelineDesc, fs_output_mask, FIELD_U32),
    F(GpuPipelineDesc, compile_async, FIELD_B32),
    F(GpuPipelineDesc, view_count, FIELD_U32),
    F(GpuPipelineDesc, uses_view_index, FIELD_B32),
    F(GpuPipelineDesc, tile_input, FIELD_U32),
    F(GpuPipelineDesc, tile_pass, FIELD_B32),
    F(GpuPipelineDesc, tile_stage, FIELD_U32),
    F(GpuPipelineDesc, tile_format, FIELD_U32),
    F(GpuPipelineDesc, tile_coverage, FIELD_B32),
    F(GpuPipelineDesc, tile_resolve, FIELD_B32),
    F(GpuPipelineDesc, density_map, FIELD_B32),
};
static constexpr TypeDesc kGpuPipelineDescType = RUNTIME_TYPE(GpuPipelineDesc, kGpuPipelineDescFields, name);

// ---- renderer ----------------------------------------------------------------------------------

static constexpr FieldDesc kColorF32Fields[] = {F(ColorF32, r, FIELD_F32), F(ColorF32, g, FIELD_F32),
                                                F(ColorF32, b, FIELD_F32), F(ColorF32, a, FIELD_F32)};
static constexpr TypeDesc kColorF32Type = QN_TYPE(ColorF32, kColorF32Fields);

// Six planes of (a, b, c, d).
static constexpr FieldDesc kFrustumFields[] = {FIXED(Frustum, planes, FIELD_F32, &reflect_type_f32, f32)};
static constexpr TypeDesc kFrustumType = QN_TYPE(Frustum, kFrustumFields);

static constexpr FieldDesc kCameraFields[] = {
    F(Camera, view, FIELD_MAT4),       F(Camera, proj, FIELD_MAT4),         F(Camera, view_proj, FIELD_MAT4),
    F(Camera, inv_view_proj, FIELD_MAT4), SUB(Camera, frustum, kFrustumType), F(Camera, rot, FIELD_VEC4),
    F(Camera, pos, FIELD_VEC3),        F(Camera, lod_origin, FIELD_VEC3),   F(Camera, fov, FIELD_F32),
    F(Camera, near_plane, FIELD_F32),  F(Camera, far_plane, FIELD_F32),     F(Camera, aspect, FIELD_F32),
    F(Camera, tan_left, FIELD_F32),    F(Camera, tan_right, FIELD_F32),     F(Camera, tan_bottom, FIELD_F32),
    F(Camera, tan_top, FIELD_F32),     F(Camera, lens_shift_x, FIELD_F32),  F(Camera, lens_shift_y, FIELD_F32),
};
static constexpr TypeDesc kCameraType = QN_TYPE(Camera, kCameraFields);

// The exposure, sky, fog, cloud, water and reflection records, field by field.
static constexpr FieldDesc kAutoExposureParamsFields[] = {
    F(AutoExposureParams, limit_min_ev, FIELD_F32),        F(AutoExposureParams, limit_max_ev, FIELD_F32),
    F(AutoExposureParams, compensation_ev, FIELD_F32),     F(AutoExposureParams, speed_dark_to_light, FIELD_F32),
    F(AutoExposureParams, speed_light_to_dark, FIELD_F32), F(AutoExposureParams, percentile_low, FIELD_F32),
    F(AutoExposureParams, percentile_high, FIELD_F32),     F(AutoExposureParams, metering, FIELD_U32)};
static constexpr TypeDesc kAutoExposureParamsType = QN_TYPE(AutoExposureParams, kAutoExposureParamsFields);
static constexpr FieldDesc kCloudDensityProfileFields[] = {
    F(CloudDensityProfile, exp_term, FIELD_F32), F(CloudDensityProfile, exponent, FIELD_F32),
    F(CloudDensityProfile, linear_term, FIELD_F32), F(CloudDensityProfile, constant_term, FIELD_F32)};
static constexpr TypeDesc kCloudDensityProfileType = QN_TYPE(CloudDensityProfile, kCloudDensityProfileFields);
static constexpr FieldDesc kCloudLayerParamsFields[] = {
    F(CloudLayerParams, altitude, FIELD_F32),
    F(CloudLayerParams, height, FIELD_F32),
    F(CloudLayerParams, density_scale, FIELD_F32),
    F(CloudLayerParams, shape_amount, FIELD_F32),
    F(CloudLayerParams, shape_detail_amount, FIELD_F32),
    F(CloudLayerParams, weather_exponent, FIELD_F32),
    F(CloudLayerParams, shape_altering_bias, FIELD_F32),
    F(CloudLayerParams, coverage_filter_width, FIELD_F32),
    SUB(CloudLayerParams, density_profile, kCloudDensityProfileType),
    F(CloudLayerParams, shadow, FIELD_B32)};
static constexpr TypeDesc kCloudLayerParamsType = QN_TYPE(CloudLayerParams, kCloudLayerParamsFields);
static constexpr FieldDesc kCloudsParamsFields[] = {
    FIXED(CloudsParams, layers, FIELD_STRUCT, &kCloudLayerParamsType, CloudLayerParams),
    F(CloudsParams, coverage, FIELD_F32),
    F(CloudsParams, scattering_coefficient, FIELD_F32),
    F(CloudsParams, absorption_coefficient, FIELD_F32),
    F(CloudsParams, weather_tile_size, FIELD_F32),
    F(CloudsParams, wind, FIELD_VEC2),
    F(CloudsParams, shape_tile_size, FIELD_F32),
    F(CloudsParams, shape_detail_tile_size, FIELD_F32),
    F(CloudsParams, turbulence_tiles, FIELD_F32),
    F(CloudsParams, turbulence_displacement, FIELD_F32),
    F(CloudsParams, scatter_anisotropy, FIELD_VEC3),
    F(CloudsParams, sky_light_scale, FIELD_F32),
    F(CloudsParams, ground_bounce_scale, FIELD_F32),
    F(CloudsParams, multi_scattering_octaves, FIELD_U32),
    F(CloudsParams, powder_scale, FIELD_F32),
    F(CloudsParams, powder_exponent, FIELD_F32),
    F(CloudsParams, shadow_far, FIELD_F32),
    F(CloudsParams, ground_height, FIELD_F32),
    F(CloudsParams, ambient_overcast, FIELD_VEC4)};
static constexpr TypeDesc kCloudsParamsType = QN_TYPE(CloudsParams, kCloudsParamsFields);
static constexpr FieldDesc kHeightFogParamsFields[] = {
    F(HeightFogParams, density, FIELD_F32),          F(HeightFogParams, base_height, FIELD_F32),
    F(HeightFogParams, height_falloff, FIELD_F32),   SUB(HeightFogParams, albedo, kColorF32Type),
    F(HeightFogParams, anisotropy, FIELD_F32),       F(HeightFogParams, start_distance, FIELD_F32),
    F(HeightFogParams, max_opacity, FIELD_F32),      F(HeightFogParams, max_distance, FIELD_F32),
    F(HeightFogParams, volume_distance, FIELD_F32),  F(HeightFogParams, slice_uniformity, FIELD_F32)};
static constexpr TypeDesc kHeightFogParamsType = QN_TYPE(HeightFogParams, kHeightFogParamsFields);
static constexpr FieldDesc kSkyAtmosphereParamsFields[] = {
    F(SkyAtmosphereParams, bottom_radius_km, FIELD_F32),
    F(SkyAtmosphereParams, top_radius_km, FIELD_F32),
    F(SkyAtmosphereParams, rayleigh_scattering, FIELD_VEC3),
    F(SkyAtmosphereParams, rayleigh_scale_height_km, FIELD_F32),
    F(SkyAtmosphereParams, mie_scattering, FIELD_VEC3),
    F(SkyAtmosphereParams, mie_absorption, FIELD_VEC3),
    F(SkyAtmosphereParams, mie_scale_height_km, FIELD_F32),
    F(SkyAtmosphereParams, mie_phase_g, FIELD_F32),
    F(SkyAtmosphereParams, ozone_absorption, FIELD_VEC3),
    F(SkyAtmosphereParams, ozone_center_km, FIELD_F32),
    F(SkyAtmosphereParams, ozone_width_km, FIELD_F32),
    F(SkyAtmosphereParams, ground_albedo, FIELD_VEC3),
    F(SkyAtmosphereParams, multi_scattering_factor, FIELD_F32),
    F(SkyAtmosphereParams, sun_angular_diameter, FIELD_F32)};
static constexpr TypeDesc kSkyAtmosphereParamsType = QN_TYPE(SkyAtmosphereParams, kSkyAtmosphereParamsFields);
static constexpr FieldDesc kSsrParamsFields[] = {
    F(SsrParams, max_steps, FIELD_U32),       F(SsrParams, fade_in, FIELD_F32),
    F(SsrParams, fade_out, FIELD_F32),        F(SsrParams, depth_tolerance, FIELD_F32),
    F(SsrParams, roughness_cutoff, FIELD_F32), F(SsrParams, max_distance, FIELD_F32)};
static constexpr TypeDesc kSsrParamsType = QN_TYPE(SsrParams, kSsrParamsFields);
static constexpr FieldDesc kWaterWaveFields[] = {F(WaterWave, direction_deg, FIELD_F32),
                                                 F(WaterWave, wavelength, FIELD_F32),
                                                 F(WaterWave, amplitude, FIELD_F32)};
static constexpr TypeDesc kWaterWaveType = QN_TYPE(WaterWave, kWaterWaveFields);
static constexpr FieldDesc kWaterParamsFields[] = {
    FIXED(WaterParams, waves, FIELD_STRUCT, &kWaterWaveType, WaterWave),
    F(WaterParams, wave_count, FIELD_U32),
    F(WaterParams, steepness, FIELD_F32),
    F(WaterParams, detail_scroll, FIELD_VEC2),
    F(WaterParams, detail_tile, FIELD_F32),
    F(WaterParams, detail_strength, FIELD_F32),
    F(WaterParams, foam_threshold, FIELD_F32),
    F(WaterParams, foam_softness, FIELD_F32),
    F(WaterParams, reflection_distance, FIELD_F32)};
static constexpr TypeDesc kWaterParamsType = QN_TYPE(WaterParams, kWaterParamsFields);

static constexpr FieldDesc kRendererDirectionalLightFields[] = {
    F(RendererDirectionalLight, direction, FIELD_VEC3),       F(RendererDirectionalLight, color, FIELD_VEC3),
    F(RendererDirectionalLight, intensity, FIELD_F32),        F(RendererDirectionalLight, cast_shadows, FIELD_B32),
    F(RendererDirectionalLight, shadow_strength, FIELD_F32),  F(RendererDirectionalLight, shadow_bias, FIELD_F32),
    F(RendererDirectionalLight, shadow_normal_bias, FIELD_F32), F(RendererDirectionalLight, source_angle_deg, FIELD_F32)};
static constexpr TypeDesc kRendererDirectionalLightType =
    QN_TYPE(RendererDirectionalLight, kRendererDirectionalLightFields);

static constexpr FieldDesc kRendererSceneSettingsFields[] = {
    SUB(RendererSceneSettings, ambient, kColorF32Type),
    F(RendererSceneSettings, ambient_intensity, FIELD_F32),
    SUB(RendererSceneSettings, shadow_color, kColorF32Type),
    F(RendererSceneSettings, max_shadow_distance, FIELD_F32),
    F(RendererSceneSettings, env_cubemap, FIELD_HANDLE),
    F(RendererSceneSettings, env_intensity, FIELD_F32),
    F(RendererSceneSettings, env_specular_override, FIELD_B32),
    F(RendererSceneSettings, env_specular_intensity, FIELD_F32),
    F(RendererSceneSettings, skybox_intensity, FIELD_F32),
    F(RendererSceneSettings, shadow_cascade_count, FIELD_U32),
    FIXED(RendererSceneSettings, shadow_cascade_splits, FIELD_F32, &reflect_type_f32, f32),
    F(RendererSceneSettings, shadow_filter, FIELD_U32),
    FIXED(RendererSceneSettings, shadow_fit_bounds, FIELD_F32, &reflect_type_f32, f32),
    F(RendererSceneSettings, shadow_fade_fraction, FIELD_F32),
};
static constexpr TypeDesc kRendererSceneSettingsType = QN_TYPE(RendererSceneSettings, kRendererSceneSettingsFields);

static constexpr FieldDesc kPostProcessingParamsFields[] = {
    F(PostProcessingParams, exposure, FIELD_F32),
    F(PostProcessingParams, contrast, FIELD_F32),
    F(PostProcessingParams, brightness, FIELD_F32),
    F(PostProcessingParams, saturation, FIELD_F32),
    F(PostProcessingParams, gamma, FIELD_F32),
    F(PostProcessingParams, tonemap_mode, FIELD_U32),
    F(PostProcessingParams, post_exposure, FIELD_F32),
    F(PostProcessingParams, hue_shift, FIELD_F32),
    F(PostProcessingParams, color_filter, FIELD_VEC3),
    F(PostProcessingParams, white_balance_temperature, FIELD_F32),
    F(PostProcessingParams, white_balance_tint, FIELD_F32),
    F(PostProcessingParams, vignette_color, FIELD_VEC3),
    F(PostProcessingParams, vignette_center, FIELD_VEC2),
    F(PostProcessingParams, vignette_intensity, FIELD_F32),
    F(PostProcessingParams, vignette_smoothness, FIELD_F32),
    F(PostProcessingParams, vignette_rounded, FIELD_B32),
    F(PostProcessingParams, bloom_intensity, FIELD_F32),
    F(PostProcessingParams, bloom_threshold, FIELD_F32),
    F(PostProcessingParams, bloom_scatter, FIELD_F32),
    F(PostProcessingParams, bloom_clamp, FIELD_F32),
    F(PostProcessingParams, bloom_tint, FIELD_VEC3),
    F(PostProcessingParams, split_shadows, FIELD_VEC3),
    F(PostProcessingParams, split_highlights, FIELD_VEC3),
    F(PostProcessingParams, split_balance, FIELD_F32),
    F(PostProcessingParams, mixer_red, FIELD_VEC3),
    F(PostProcessingParams, mixer_green, FIELD_VEC3),
    F(PostProcessingParams, mixer_blue, FIELD_VEC3),
    F(PostProcessingParams, display_saturation, FIELD_F32),
    F(PostProcessingParams, display_shadow_tint, FIELD_VEC3),
    F(PostProcessingParams, display_shadow_range, FIELD_F32),
    F(PostProcessingParams, display_highlight_tint, FIELD_VEC3),
    F(PostProcessingParams, display_highlight_start, FIELD_F32),
    F(PostProcessingParams, display_s_curve, FIELD_F32),
    F(PostProcessingParams, display_gain, FIELD_VEC3),
    F(PostProcessingParams, display_lift, FIELD_VEC3),
    F(PostProcessingParams, display_midtone_tint, FIELD_VEC3),
    F(PostProcessingParams, vignette_mode, FIELD_U32),
    F(PostProcessingParams, vignette_inner, FIELD_F32),
    F(PostProcessingParams, vignette_outer, FIELD_F32),
    F(PostProcessingParams, chromatic_aberration, FIELD_F32),
    F(PostProcessingParams, canvas_texture, FIELD_HANDLE),
    F(PostProcessingParams, canvas_strength, FIELD_F32),
    F(PostProcessingParams, canvas_tile_px, FIELD_F32),
    F(PostProcessingParams, edge_tint_color, FIELD_VEC3),
    F(PostProcessingParams, edge_tint_amount, FIELD_F32),
    F(PostProcessingParams, edge_tint_pulse, FIELD_F32),
    F(PostProcessingParams, edge_tint_pulse_rate, FIELD_F32),
    F(PostProcessingParams, edge_tint_inner, FIELD_F32),
    F(PostProcessingParams, edge_tint_outer, FIELD_F32),
    F(PostProcessingParams, desaturate, FIELD_F32),
    F(PostProcessingParams, desaturate_tint, FIELD_VEC3),
    F(PostProcessingParams, flash, FIELD_F32),
    F(PostProcessingParams, flash_color, FIELD_VEC3),
    F(PostProcessingParams, fade, FIELD_F32),
    F(PostProcessingParams, grain, FIELD_F32),
    F(PostProcessingParams, dither, FIELD_F32),
    F(PostProcessingParams, speed_blur, FIELD_F32),
    F(PostProcessingParams, edge_tint2_color, FIELD_VEC3),
    F(PostProcessingParams, edge_tint2_amount, FIELD_F32),
    F(PostProcessingParams, edge_tint2_pulse, FIELD_F32),
    F(PostProcessingParams, edge_tint2_pulse_rate, FIELD_F32),
    F(PostProcessingParams, edge_tint2_inner, FIELD_F32),
    F(PostProcessingParams, edge_tint2_outer, FIELD_F32),
    F(PostProcessingParams, debug_nan, FIELD_B32),
    F(PostProcessingParams, dof_mode, FIELD_U32),
    F(PostProcessingParams, dof_focus_distance, FIELD_F32),
    F(PostProcessingParams, dof_focal_length, FIELD_F32),
    F(PostProcessingParams, dof_aperture, FIELD_F32),
    F(PostProcessingParams, dof_blade_count, FIELD_U32),
    F(PostProcessingParams, dof_blade_curvature, FIELD_F32),
    F(PostProcessingParams, dof_blade_rotation, FIELD_F32),
    F(PostProcessingParams, dof_max_coc_pixels, FIELD_F32),
    F(PostProcessingParams, dof_range_start, FIELD_F32),
    F(PostProcessingParams, dof_range_end, FIELD_F32),
    F(PostProcessingParams, dof_range_max_radius, FIELD_F32),
    F(PostProcessingParams, dof_quality, FIELD_U32),
    F(PostProcessingParams, dof_debug_view, FIELD_U32),
};
static constexpr TypeDesc kPostProcessingParamsType = QN_TYPE(PostProcessingParams, kPostProcessingParamsFields);

static constexpr FieldDesc kMaterialBufferViewFields[] = {
    F(MaterialBufferView, first, FIELD_U32),
    F(MaterialBufferView, count, FIELD_U32),
    F(MaterialBufferView, token, FIELD_U32),
};
static constexpr TypeDesc kMaterialBufferViewType = QN_TYPE(MaterialBufferView, kMaterialBufferViewFields);

static constexpr FieldDesc kRendererMaterialFields[] = {
    F(RendererMaterial, pipeline_index, FIELD_I32),
    F(RendererMaterial, transparent, FIELD_B32),
    F(RendererMaterial, extra_pass_count, FIELD_U32),
    FIXED(RendererMaterial, extra_pipeline, FIELD_I32, &reflect_type_i32, i32),
    FIXED(RendererMaterial, extra_order, FIELD_I32, &reflect_type_i32, i32),
    FIXED(RendererMaterial, pass_slot, FIELD_U8, &reflect_type_u8, u8),
    F(RendererMaterial, pass_slot_count, FIELD_U32),
    SUB(RendererMaterial, buffer_view, kMaterialBufferViewType),
    F(RendererMaterial, data_key, FIELD_U64),
    F(RendererMaterial, lod_fade_pipeline, FIELD_I32),
    F(RendererMaterial, shadow_pipeline, FIELD_I32),
    F(RendererMaterial, reads_scene_color, FIELD_B32),
    POINTER(RendererMaterial, uniform_program, FIELD_OPAQUE),
    F(RendererMaterial, uniform_program_len, FIELD_U32),
    F(RendererMaterial, rebuild, FIELD_B32),
    F(RendererMaterial, motion_pipeline_index, FIELD_I32),
    FIXED(RendererMaterial, quality_pipeline, FIELD_I32, &reflect_type_i32, i32),
    FIXED(RendererMaterial, quality_fade_pipeline, FIELD_I32, &reflect_type_i32, i32),
    F(RendererMaterial, transparent_writes_depth, FIELD_B32),
    F(RendererMaterial, ext_buf_count, FIELD_U32),
    F(RendererMaterial, binding_id, FIELD_U64),
    F(RendererMaterial, ext_binding_id, FIELD_U64),
    FIXED(RendererMaterial, tex_mat_prop, FIELD_U32, &reflect_type_u32, u32),
    F(RendererMaterial, skips_depth_prepass, FIELD_B32),
    F(RendererMaterial, share_count, FIELD_U32),
    F(RendererMaterial, content_hash, FIELD_U32),
    F(RendererMaterial, in_map, FIELD_B32),
};
static constexpr TypeDesc kRendererMaterialType =
    RUNTIME_TYPE(RendererMaterial, kRendererMaterialFields, uniform_program);

static constexpr TypeDesc kStringBlobElement =
    reflect_type("StringBlob", (u32)sizeof(StringBlob), (u32)alignof(StringBlob), nullptr, 0, 1, nullptr);

static constexpr FieldDesc kGpuTierEntryBlobFields[] = {
    BLOB_STRING(GpuTierEntryBlob, name), BLOB_STRING(GpuTierEntryBlob, model),
    F(GpuTierEntryBlob, fps_1080p, FIELD_F32), F(GpuTierEntryBlob, mobile, FIELD_B32)};
static constexpr TypeDesc kGpuTierEntryBlobType = QN_TYPE(GpuTierEntryBlob, kGpuTierEntryBlobFields);
static constexpr FieldDesc kGpuTierTableBlobFields[] = {
    HEADER(GpuTierTableBlob), BLOB_ARRAY(GpuTierTableBlob, entries, FIELD_STRUCT, &kGpuTierEntryBlobType)};
static constexpr TypeDesc kGpuTierTableBlobType = QN_TYPE(GpuTierTableBlob, kGpuTierTableBlobFields);

// The cooked material records. A property's value is read by its type (a texture reference for
// textures), so it is bounded as 24 bytes in place.
static constexpr TypeDesc kBlobAssetRefElement =
    reflect_type("BlobAssetRef", (u32)sizeof(BlobAssetRef), 8, nullptr, 0, 1, nullptr);
static constexpr FieldDesc kMaterialKeywordBlobFields[] = {BLOB_STRING(MaterialKeywordBlob, name),
                                                           BLOB_STRING(MaterialKeywordBlob, value)};
static constexpr TypeDesc kMaterialKeywordBlobType = QN_TYPE(MaterialKeywordBlob, kMaterialKeywordBlobFields);
static constexpr FieldDesc kMaterialPropertyBlobFields[] = {
    BLOB_STRING(MaterialPropertyBlob, name), F(MaterialPropertyBlob, type, FIELD_U32),
    field_fixed_array(QN_FIELD(MaterialPropertyBlob, value, FIELD_FIXED_ARRAY), FIELD_U8, &reflect_type_u8, 24, 0)};
static constexpr TypeDesc kMaterialPropertyBlobType = QN_TYPE(MaterialPropertyBlob, kMaterialPropertyBlobFields);
static constexpr FieldDesc kMaterialPassBlobFields[] = {
    BLOB_STRING(MaterialPassBlob, source),
    F(MaterialPassBlob, phase, FIELD_U32),
    F(MaterialPassBlob, order, FIELD_I32),
    F(MaterialPassBlob, state_mask, FIELD_U32),
    F(MaterialPassBlob, cull_mode, FIELD_U32),
    F(MaterialPassBlob, depth_compare, FIELD_U32),
    F(MaterialPassBlob, depth_write, FIELD_B32),
    F(MaterialPassBlob, depth_bias, FIELD_F32),
    F(MaterialPassBlob, slope_scaled_depth_bias, FIELD_F32),
    SUB(MaterialPassBlob, blend, kGpuBlendStateType),
    F(MaterialPassBlob, material_shader_handle, FIELD_U64),
    F(MaterialPassBlob, variant_handle, FIELD_U64),
    BLOB_ARRAY(MaterialPassBlob, keywords, FIELD_STRUCT, &kMaterialKeywordBlobType)};
static constexpr TypeDesc kMaterialPassBlobType = QN_TYPE(MaterialPassBlob, kMaterialPassBlobFields);
static constexpr FieldDesc kMaterialQualityDropBlobFields[] = {BLOB_STRING(MaterialQualityDropBlob, keyword),
                                                               F(MaterialQualityDropBlob, below, FIELD_U32)};
static constexpr TypeDesc kMaterialQualityDropBlobType =
    QN_TYPE(MaterialQualityDropBlob, kMaterialQualityDropBlobFields);
static constexpr FieldDesc kMaterialBlobAssetFields[] = {
    HEADER(MaterialBlobAsset),
    field_sub(QN_FIELD(MaterialBlobAsset, shader_source, FIELD_ASSET_REF), &kBlobAssetRefElement),
    F(MaterialBlobAsset, material_shader_handle, FIELD_U64),
    F(MaterialBlobAsset, variant_handle, FIELD_U64),
    F(MaterialBlobAsset, motion_variant_handle, FIELD_U64),
    F(MaterialBlobAsset, lod_fade_variant_handle, FIELD_U64),
    F(MaterialBlobAsset, depth_test, FIELD_B32),
    F(MaterialBlobAsset, depth_write, FIELD_B32),
    F(MaterialBlobAsset, depth_compare, FIELD_U32),
    F(MaterialBlobAsset, cull_mode, FIELD_U32),
    F(MaterialBlobAsset, is_transparent, FIELD_B32),
    F(MaterialBlobAsset, alpha_cutoff, FIELD_B32),
    F(MaterialBlobAsset, alpha_to_coverage, FIELD_B32),
    F(MaterialBlobAsset, lod_fade, FIELD_B32),
    SUB(MaterialBlobAsset, blend, kGpuBlendStateType),
    F(MaterialBlobAsset, depth_bias, FIELD_F32),
    F(MaterialBlobAsset, slope_scaled_depth_bias, FIELD_F32),
    BLOB_ARRAY(MaterialBlobAsset, properties, FIELD_STRUCT, &kMaterialPropertyBlobType),
    BLOB_ARRAY(MaterialBlobAsset, keywords, FIELD_STRUCT, &kMaterialKeywordBlobType),
    BLOB_ARRAY(MaterialBlobAsset, passes, FIELD_STRUCT, &kMaterialPassBlobType),
    BLOB_ARRAY(MaterialBlobAsset, quality_drops, FIELD_STRUCT, &kMaterialQualityDropBlobType),
    F(MaterialBlobAsset, alpha_authoritative, FIELD_B32),
    F(MaterialBlobAsset, sampler, FIELD_U32),
    F(MaterialBlobAsset, listed, FIELD_U32)};
static constexpr TypeDesc kMaterialBlobAssetType = QN_TYPE(MaterialBlobAsset, kMaterialBlobAssetFields);
static constexpr FieldDesc kMaterialShaderPropertyBlobFields[] = {
    BLOB_STRING(MaterialShaderPropertyBlob, name),
    F(MaterialShaderPropertyBlob, type, FIELD_U8),
    F(MaterialShaderPropertyBlob, offset, FIELD_U16),
    F(MaterialShaderPropertyBlob, default_texture, FIELD_U8),
    F(MaterialShaderPropertyBlob, array_count, FIELD_U16),
    F(MaterialShaderPropertyBlob, texture_kind, FIELD_U8),
    F(MaterialShaderPropertyBlob, alpha_is_data, FIELD_U8)};
static constexpr TypeDesc kMaterialShaderPropertyBlobType =
    QN_TYPE(MaterialShaderPropertyBlob, kMaterialShaderPropertyBlobFields);
static constexpr FieldDesc kMaterialShaderBlobAssetFields[] = {
    HEADER(MaterialShaderBlobAsset),
    F(MaterialShaderBlobAsset, material_data_size, FIELD_U32),
    BLOB_ARRAY(MaterialShaderBlobAsset, properties, FIELD_STRUCT, &kMaterialShaderPropertyBlobType),
    BLOB_ARRAY(MaterialShaderBlobAsset, uniform_program, FIELD_OPAQUE, &reflect_type_u32)};
static constexpr TypeDesc kMaterialShaderBlobAssetType =
    QN_TYPE(MaterialShaderBlobAsset, kMaterialShaderBlobAssetFields);

// The cooked particle material records: the arrays, texts and references the loaders read.
static constexpr FieldDesc kMaterialShaderTextureBlobFields[] = {
    BLOB_STRING(MaterialShaderTextureBlob, name), F(MaterialShaderTextureBlob, index, FIELD_U32),
    F(MaterialShaderTextureBlob, nearest_filter, FIELD_B32), F(MaterialShaderTextureBlob, semantic, FIELD_U32)};
static constexpr TypeDesc kMaterialShaderTextureBlobType =
    QN_TYPE(MaterialShaderTextureBlob, kMaterialShaderTextureBlobFields);
static constexpr FieldDesc kParticleMaterialShaderBlobAssetFields[] = {
    HEADER(ParticleMaterialShaderBlobAsset),
    F(ParticleMaterialShaderBlobAsset, material_data_size, FIELD_U32),
    BLOB_ARRAY(ParticleMaterialShaderBlobAsset, properties, FIELD_STRUCT, &kMaterialShaderPropertyBlobType),
    BLOB_ARRAY(ParticleMaterialShaderBlobAsset, textures, FIELD_STRUCT, &kMaterialShaderTextureBlobType)};
static constexpr TypeDesc kParticleMaterialShaderBlobAssetType =
    QN_TYPE(ParticleMaterialShaderBlobAsset, kParticleMaterialShaderBlobAssetFields);
static constexpr FieldDesc kParticleMaterialBlobAssetFields[] = {
    HEADER(ParticleMaterialBlobAsset),
    field_sub(QN_FIELD(ParticleMaterialBlobAsset, source, FIELD_ASSET_REF), &kBlobAssetRefElement),
    F(ParticleMaterialBlobAsset, depth_test, FIELD_B32),
    F(ParticleMaterialBlobAsset, depth_write, FIELD_B32),
    F(ParticleMaterialBlobAsset, depth_compare, FIELD_U32),
    F(ParticleMaterialBlobAsset, cull_mode, FIELD_U32),
    F(ParticleMaterialBlobAsset, is_transparent, FIELD_B32),
    F(ParticleMaterialBlobAsset, alpha_cutoff, FIELD_B32),
    F(ParticleMaterialBlobAsset, fog, FIELD_B32),
    SUB(ParticleMaterialBlobAsset, blend, kGpuBlendStateType),
    BLOB_ARRAY(ParticleMaterialBlobAsset, properties, FIELD_STRUCT, &kMaterialPropertyBlobType)};
static constexpr TypeDesc kParticleMaterialBlobAssetType =
    QN_TYPE(ParticleMaterialBlobAsset, kParticleMaterialBlobAssetFields);

static constexpr FieldDesc kShaderVariantBlobAssetFields[] = {
    HEADER(ShaderVariantBlobAsset),
    BLOB_ARRAY(ShaderVariantBlobAsset, vs_bytecode, FIELD_U8, &reflect_type_u8),
    BLOB_ARRAY(ShaderVariantBlobAsset, fs_bytecode, FIELD_U8, &reflect_type_u8),
    BLOB_ARRAY(ShaderVariantBlobAsset, cs_bytecode, FIELD_U8, &reflect_type_u8),
    BLOB_ARRAY(ShaderVariantBlobAsset, uniform_blocks, FIELD_STRUCT, &kGpuUniformBlockDescType),
    BLOB_ARRAY(ShaderVariantBlobAsset, srv_buffers, FIELD_STRUCT, &kGpuStructuredBufferDescType),
    BLOB_ARRAY(ShaderVariantBlobAsset, uav_buffers, FIELD_STRUCT, &kGpuStructuredBufferDescType),
    BLOB_ARRAY(ShaderVariantBlobAsset, texture_bindings, FIELD_STRUCT, &kGpuTextureBindingDescType),
    BLOB_ARRAY(ShaderVariantBlobAsset, sampler_bindings, FIELD_STRUCT, &kGpuSamplerBindingDescType),
    F(ShaderVariantBlobAsset, vertex_stride, FIELD_U32),
    BLOB_ARRAY(ShaderVariantBlobAsset, vertex_attrs, FIELD_STRUCT, &kGpuVertexAttrType),
    F(ShaderVariantBlobAsset, push_constants_size, FIELD_U32),
    F(ShaderVariantBlobAsset, push_constants_stage, FIELD_U8),
    F(ShaderVariantBlobAsset, push_constants_binding, FIELD_U32),
    F(ShaderVariantBlobAsset, push_constants_base_instance, FIELD_B32),
    F(ShaderVariantBlobAsset, thread_group_x, FIELD_U32),
    F(ShaderVariantBlobAsset, thread_group_y, FIELD_U32),
    F(ShaderVariantBlobAsset, thread_group_z, FIELD_U32),
    F(ShaderVariantBlobAsset, has_srv_heap, FIELD_B32),
    F(ShaderVariantBlobAsset, has_vs, FIELD_B32),
    F(ShaderVariantBlobAsset, has_fs, FIELD_B32),
    F(ShaderVariantBlobAsset, has_cs, FIELD_B32),
    F(ShaderVariantBlobAsset, fs_output_mask, FIELD_U32),
    F(ShaderVariantBlobAsset, uses_view_index, FIELD_B32),
    F(ShaderVariantBlobAsset, tile_input, FIELD_U32),
    BLOB_ARRAY(ShaderVariantBlobAsset, srv_names, FIELD_STRING, &kStringBlobElement),
};
static constexpr TypeDesc kShaderVariantBlobAssetType = QN_TYPE(ShaderVariantBlobAsset, kShaderVariantBlobAssetFields);

// ---- physics -----------------------------------------------------------------------------------

static constexpr FieldDesc kSphereColliderFields[] = {F(SphereCollider, center, FIELD_VEC3),
                                                      F(SphereCollider, radius, FIELD_F32)};
static constexpr TypeDesc kSphereColliderType = QN_TYPE(SphereCollider, kSphereColliderFields);
static constexpr FieldDesc kCapsuleColliderFields[] = {F(CapsuleCollider, point_a, FIELD_VEC3),
                                                       F(CapsuleCollider, radius, FIELD_F32),
                                                       F(CapsuleCollider, point_b, FIELD_VEC3)};
static constexpr TypeDesc kCapsuleColliderType = QN_TYPE(CapsuleCollider, kCapsuleColliderFields);
static constexpr FieldDesc kBoxColliderFields[] = {F(BoxCollider, center, FIELD_VEC3),
                                                   F(BoxCollider, half_size, FIELD_VEC3)};
static constexpr TypeDesc kBoxColliderType = QN_TYPE(BoxCollider, kBoxColliderFields);
static constexpr FieldDesc kTriangleColliderFields[] = {
    F(TriangleCollider, a, FIELD_VEC3), F(TriangleCollider, b, FIELD_VEC3), F(TriangleCollider, c, FIELD_VEC3)};
static constexpr TypeDesc kTriangleColliderType = QN_TYPE(TriangleCollider, kTriangleColliderFields);

static constexpr EnumValue kColliderTypeValues[] = {
    EV(ColliderType_Sphere),  EV(ColliderType_Capsule), EV(ColliderType_Box),  EV(ColliderType_Triangle),
    EV(ColliderType_Terrain), EV(ColliderType_TriMesh), EV(ColliderType_Hull), EV(ColliderType_Compound)};
static constexpr EnumDesc kColliderTypeEnum = ENUM_DESC("ColliderType", kColliderTypeValues);

// The shape bytes after the type word; the variants in tag order. The terrain, mesh, hull and
// compound shapes carry no reflected record here.
static constexpr u32 kShapeOffset = (u32)offsetof(Collider, sphere);
static constexpr u32 kShapeSize = (u32)sizeof(Collider) - kShapeOffset;
static constexpr UnionVariant kColliderVariants[] = {
    {"sphere", FIELD_STRUCT, (u32)sizeof(SphereCollider), &kSphereColliderType, ColliderType_Sphere},
    {"capsule", FIELD_STRUCT, (u32)sizeof(CapsuleCollider), &kCapsuleColliderType, ColliderType_Capsule},
    {"box", FIELD_STRUCT, (u32)sizeof(BoxCollider), &kBoxColliderType, ColliderType_Box},
    {"triangle", FIELD_STRUCT, (u32)sizeof(TriangleCollider), &kTriangleColliderType, ColliderType_Triangle},
    {"terrain", FIELD_OPAQUE, kShapeSize, nullptr, ColliderType_Terrain},
    {"trimesh", FIELD_OPAQUE, kShapeSize, nullptr, ColliderType_TriMesh},
    {"hull", FIELD_OPAQUE, (u32)sizeof(HullCollider), nullptr, ColliderType_Hull},
    {"compound", FIELD_OPAQUE, kShapeSize, nullptr, ColliderType_Compound},
};
static constexpr UnionDesc kColliderShapes = {(u32)QN_ARRAY_COUNT(kColliderVariants), kColliderVariants};
static constexpr FieldDesc kColliderFields[] = {
    ENUM(Collider, type, kColliderTypeEnum),
    field_union(reflect_field("", FIELD_UNION, kShapeOffset, kShapeSize), &kColliderShapes, 0),
};
// The hull variant holds the address of its planes.
static constexpr TypeDesc kColliderType = RUNTIME_TYPE(Collider, kColliderFields, hull);

// ---- core library and assets -------------------------------------------------------------------

static constexpr FieldDesc kStringFields[] = {POINTER(String, value, FIELD_STRING), F(String, len, FIELD_U32)};
static constexpr TypeDesc kStringType = RUNTIME_TYPE(String, kStringFields, value);

static constexpr FieldDesc kEntityChunkBlobAssetFields[] = {HEADER(EntityChunkBlobAsset)};
static constexpr TypeDesc kEntityChunkBlobAssetType = QN_TYPE(EntityChunkBlobAsset, kEntityChunkBlobAssetFields);

// ---- the table ---------------------------------------------------------------------------------

// Sorted by name in byte order.
static const TypeDesc* const kSubsystemTypeTable[] = {
    &kAutoExposureParamsType,
    &kBoxColliderType,
    &kCameraType,
    &kCapsuleColliderType,
    &kCloudDensityProfileType,
    &kCloudLayerParamsType,
    &kCloudsParamsType,
    &kColliderType,
    &kColorF32Type,
    &kEntityChunkBlobAssetType,
    &kFrustumType,
    &kGpuBlendStateType,
    &kGpuPipelineType,
    &kGpuPipelineDescType,
    &kGpuSamplerBindingDescType,
    &kGpuStructuredBufferDescType,
    &kGpuTextureType,
    &kGpuTextureBindingDescType,
    &kGpuTierEntryBlobType,
    &kGpuTierTableBlobType,
    &kGpuUniformBlockDescType,
    &kGpuVertexAttrType,
    &kGpuVertexLayoutType,
    &kHeightFogParamsType,
    &kMaterialBlobAssetType,
    &kMaterialKeywordBlobType,
    &kMaterialPassBlobType,
    &kMaterialPropertyBlobType,
    &kMaterialQualityDropBlobType,
    &kMaterialShaderBlobAssetType,
    &kMaterialShaderPropertyBlobType,
    &kMaterialShaderTextureBlobType,
    &kParticleMaterialBlobAssetType,
    &kParticleMaterialShaderBlobAssetType,
    &kPostProcessingParamsType,
    &kRendererDirectionalLightType,
    &kRendererMaterialType,
    &kRendererSceneSettingsType,
    &kShaderVariantBlobAssetType,
    &kSkyAtmosphereParamsType,
    &kSphereColliderType,
    &kSsrParamsType,
    &kStringType,
    &kTriangleColliderType,
    &kWaterParamsType,
    &kWaterWaveType,
};

const TypeDesc* const* engine_subsystem_type_table(u32* count) {
  *count = (u32)QN_ARRAY_COUNT(kSubsystemTypeTable);
  return kSubsystemTypeTable;
}

void engine_register_subsystem_types() {
  type_table_register(kSubsystemTypeTable, (u32)QN_ARRAY_COUNT(kSubsystemTypeTable));
  u32 font_count = 0;
  const TypeDesc* const* font_types = font_type_table(&font_count);
  type_table_register(font_types, font_count);
}
