// Descriptors of the renderer's reflected records: the camera, the scene and effect settings, the
// run-time material records and their creation descs, the mesh creation descs and the cooked material, particle material, shader variant and adapter
// tier blobs. Offsets and sizes come from the records themselves, so a record that changes shape
// changes its descriptor with it.
#include "engine/rendering/renderer_types.h"

#include "engine/gpu/gpu_types.h"
#include "engine/rendering/camera.h"
#include "engine/rendering/features/god_rays_params.h"
#include "engine/rendering/features/gtao_params.h"
#include "engine/rendering/features/lens_flare_params.h"
#include "engine/rendering/features/particle_material_blobs.h"
#include "engine/rendering/material.h"
#include "engine/rendering/material_blobs.h"
#include "engine/rendering/mesh_blob.h"
#include "engine/rendering/renderer.h"
#include "engine/rendering/renderer_blobs.h"
#include "engine/rendering/renderer_settings.h"
#include "lib/blob_asset.h"
#include "lib/reflect_shorthand.h"

// Builds constant descriptions of record layouts, so that generic code can walk a record's members
// without code written for that record. Each record gets an array of FieldDesc entries and a
// TypeDesc that ties the array to the C++ type. Descriptors hold the addresses of other
// descriptors and so form trees, which is why an inner record is declared above the outer one that
// names it. Cooked records describe texts and arrays with blob entries, while records holding raw
// pointers use pointer or counted entries and RUNTIME_TYPE. The main descriptors meet in one
// sorted table, which renderer_type_table hands out and renderer_register_types passes to the type
// table.
static constexpr FieldDesc kColorF32Fields[] = {F(ColorF32, r, FIELD_F32), F(ColorF32, g, FIELD_F32),
                                                F(ColorF32, b, FIELD_F32), F(ColorF32, a, FIELD_F32)};
// Nested by value wherever a record stores a colour with alpha, such as the fog albedo, the
// ambient colour and the lens flare element colour. Colours stored as three floats are described
// as FIELD_VEC3 instead, so the two forms can't be swapped without changing the record.
static constexpr TypeDesc kColorF32Type = QN_TYPE(ColorF32, kColorF32Fields);

// Six planes of (a, b, c, d).
static constexpr FieldDesc kFrustumFields[] = {FIXED(Frustum, planes, FIELD_F32, &reflect_type_f32, f32)};
// The planes are described as one flat run of floats and not as six structs. Six planes of four
// give 24 values, so plane 2 starts at value 8 and its d is value 11.
static constexpr TypeDesc kFrustumType = QN_TYPE(Frustum, kFrustumFields);

// Holds both the matrices and quantities such as position, rotation, field of view and clip planes
// as separate members. A descriptor covers storage alone, so writing pos or fov through it leaves
// view, proj, view_proj, inv_view_proj and the frustum as they were. Code that edits a camera this
// way has to bring them back into agreement itself.
static constexpr FieldDesc kCameraFields[] = {
    F(Camera, view, FIELD_MAT4),       F(Camera, proj, FIELD_MAT4),         F(Camera, view_proj, FIELD_MAT4),
    F(Camera, inv_view_proj, FIELD_MAT4), SUB(Camera, frustum, kFrustumType), F(Camera, rot, FIELD_VEC4),
    F(Camera, pos, FIELD_VEC3),        F(Camera, lod_origin, FIELD_VEC3),   F(Camera, fov, FIELD_F32),
    F(Camera, near_plane, FIELD_F32),  F(Camera, far_plane, FIELD_F32),     F(Camera, aspect, FIELD_F32),
    F(Camera, tan_left, FIELD_F32),    F(Camera, tan_right, FIELD_F32),     F(Camera, tan_bottom, FIELD_F32),
    F(Camera, tan_top, FIELD_F32),     F(Camera, lens_shift_x, FIELD_F32),  F(Camera, lens_shift_y, FIELD_F32),
};
// Includes the frustum through its own descriptor, so a walker has to descend one level to reach
// the plane values.
static constexpr TypeDesc kCameraType = QN_TYPE(Camera, kCameraFields);

// The exposure, sky, fog, cloud, water and reflection records, field by field.
static constexpr FieldDesc kAutoExposureParamsFields[] = {
    F(AutoExposureParams, limit_min_ev, FIELD_F32),        F(AutoExposureParams, limit_max_ev, FIELD_F32),
    F(AutoExposureParams, compensation_ev, FIELD_F32),     F(AutoExposureParams, speed_dark_to_light, FIELD_F32),
    F(AutoExposureParams, speed_light_to_dark, FIELD_F32), F(AutoExposureParams, percentile_low, FIELD_F32),
    F(AutoExposureParams, percentile_high, FIELD_F32),     F(AutoExposureParams, metering, FIELD_U32)};
// The metering member is described as a plain u32 and not with ENUM, so a reader of the descriptor
// sees a number without a list of names. The low and high ends of the limits and percentiles are
// independent floats, and nothing in the descriptor keeps low below high.
static constexpr TypeDesc kAutoExposureParamsType = QN_TYPE(AutoExposureParams, kAutoExposureParamsFields);
// The innermost of three cloud levels: a profile sits inside a layer, and layers sit inside the
// cloud settings. This order of declaration has to stay, because each level takes the address of
// the one before it.
static constexpr FieldDesc kCloudDensityProfileFields[] = {
    F(CloudDensityProfile, exp_term, FIELD_F32), F(CloudDensityProfile, exponent, FIELD_F32),
    F(CloudDensityProfile, linear_term, FIELD_F32), F(CloudDensityProfile, constant_term, FIELD_F32)};
static constexpr TypeDesc kCloudDensityProfileType = QN_TYPE(CloudDensityProfile, kCloudDensityProfileFields);
// Each layer carries its own density profile by value, so editing the profile of one layer can't
// affect another. The shadow member is a B32 switch, unlike the floats around it.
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
// The layers are an array stored in place, and each element is walked with the layer descriptor.
// Reaching the exponent of a profile therefore takes three steps: layers element, density_profile,
// exponent. There is no layer count among the entries, so the whole array is described.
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
// Members differ in width here: wind has two components, scatter_anisotropy three and
// ambient_overcast four. The kind in each entry has to follow the member's type, because it tells
// a reader how many floats to take from that offset.
static constexpr TypeDesc kCloudsParamsType = QN_TYPE(CloudsParams, kCloudsParamsFields);
// The albedo is a nested ColorF32 with four floats, while the other entries are single floats. A
// walker that treats this record as a flat list of f32 would misread it at that point.
static constexpr FieldDesc kHeightFogParamsFields[] = {
    F(HeightFogParams, density, FIELD_F32),          F(HeightFogParams, base_height, FIELD_F32),
    F(HeightFogParams, height_falloff, FIELD_F32),   SUB(HeightFogParams, albedo, kColorF32Type),
    F(HeightFogParams, anisotropy, FIELD_F32),       F(HeightFogParams, start_distance, FIELD_F32),
    F(HeightFogParams, max_opacity, FIELD_F32),      F(HeightFogParams, max_distance, FIELD_F32),
    F(HeightFogParams, volume_distance, FIELD_F32),  F(HeightFogParams, slice_uniformity, FIELD_F32)};
static constexpr TypeDesc kHeightFogParamsType = QN_TYPE(HeightFogParams, kHeightFogParamsFields);
// The scattering and absorption entries are three-component vectors, while the scale heights and
// radii are single floats. Units appear only in member names such as bottom_radius_km. The
// descriptor has no unit of its own, so renaming a member to drop the suffix would lose that
// information for anyone reading by name.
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
// Here max_steps is an integer and max_distance a float. Keep the kinds apart when adding entries:
// the bits of the integer 64 read as f32 give a tiny number close to zero, not 64.
static constexpr FieldDesc kSsrParamsFields[] = {
    F(SsrParams, max_steps, FIELD_U32),       F(SsrParams, fade_in, FIELD_F32),
    F(SsrParams, fade_out, FIELD_F32),        F(SsrParams, depth_tolerance, FIELD_F32),
    F(SsrParams, roughness_cutoff, FIELD_F32), F(SsrParams, max_distance, FIELD_F32)};
static constexpr TypeDesc kSsrParamsType = QN_TYPE(SsrParams, kSsrParamsFields);
// One wave is three floats. WaterParams stores these records in place as an array.
static constexpr FieldDesc kWaterWaveFields[] = {F(WaterWave, direction_deg, FIELD_F32),
                                                 F(WaterWave, wavelength, FIELD_F32),
                                                 F(WaterWave, amplitude, FIELD_F32)};
static constexpr TypeDesc kWaterWaveType = QN_TYPE(WaterWave, kWaterWaveFields);
// The waves array and wave_count are described independently, as the FIXED entry isn't given the
// count. With wave_count at 2, a walker still visits the array's remaining slots, so code that
// wants just the waves in use has to read wave_count and stop there.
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

// The colour is a three-float vector with the intensity held apart, so neither one alone gives the
// light's strength. The two bias members and source_angle_deg are ordinary floats, and
// cast_shadows is a 32-bit flag.
static constexpr FieldDesc kRendererDirectionalLightFields[] = {
    F(RendererDirectionalLight, direction, FIELD_VEC3),       F(RendererDirectionalLight, color, FIELD_VEC3),
    F(RendererDirectionalLight, intensity, FIELD_F32),        F(RendererDirectionalLight, cast_shadows, FIELD_B32),
    F(RendererDirectionalLight, shadow_strength, FIELD_F32),  F(RendererDirectionalLight, shadow_bias, FIELD_F32),
    F(RendererDirectionalLight, shadow_normal_bias, FIELD_F32), F(RendererDirectionalLight, source_angle_deg, FIELD_F32)};
static constexpr TypeDesc kRendererDirectionalLightType =
    QN_TYPE(RendererDirectionalLight, kRendererDirectionalLightFields);

// Mixes nested colours, a handle, flags and two in-place float arrays. Both arrays are described
// with f32 elements, so they appear as flat values whatever grouping their users give them.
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
// The shadow_cascade_count member doesn't limit the description of shadow_cascade_splits. All
// splits in the array are visible to a walker, including those past the count. Likewise
// env_specular_intensity is described whether or not env_specular_override is set, so a reader has
// to combine the members itself.
static constexpr TypeDesc kRendererSceneSettingsType = QN_TYPE(RendererSceneSettings, kRendererSceneSettingsFields);

// One flat record holds the settings of every post effect described here, with name prefixes such
// as bloom_, display_, edge_tint_ and dof_ as the grouping. The second edge tint repeats the first
// one's members under edge_tint2_, so a change to one set usually needs the same change in the
// other. A new member needs an entry here to become visible through reflection.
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
// The mode and quality members, such as tonemap_mode, vignette_mode and dof_mode, are plain u32
// values without names. The canvas_texture entry has kind FIELD_HANDLE, which keeps it apart from
// ordinary numbers for code that walks the record.
static constexpr TypeDesc kPostProcessingParamsType = QN_TYPE(PostProcessingParams, kPostProcessingParamsFields);

// A small range record of three u32 values, stored by value inside RendererMaterial.
static constexpr FieldDesc kMaterialBufferViewFields[] = {
    F(MaterialBufferView, first, FIELD_U32),
    F(MaterialBufferView, count, FIELD_U32),
    F(MaterialBufferView, token, FIELD_U32),
};
// Not listed in the sorted table below, so it is reached through the buffer_view entry of
// RendererMaterial and not by a lookup in that table.
static constexpr TypeDesc kMaterialBufferViewType = QN_TYPE(MaterialBufferView, kMaterialBufferViewFields);

// Pipelines are held as signed indices and not as pointers, which fits renderer_pipeline_record:
// it takes an i32 and answers a negative one with null. The in-place arrays are described at full
// length. Their counts, such as extra_pass_count and pass_slot_count, are separate entries, so a
// reader must apply them to know which slots are in use.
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
// The uniform_program member is a raw address with its length in uniform_program_len, and the
// opaque entry doesn't link the two. Because of this pointer the record's bytes have meaning only
// inside the running process, so it is a RUNTIME_TYPE. Keep the member named in the third argument
// in step with the struct when renaming it.
static constexpr TypeDesc kRendererMaterialType =
    RUNTIME_TYPE(RendererMaterial, kRendererMaterialFields, uniform_program);

// Describes the string reference as an element with a size and alignment but no fields of its own.
// An array of strings needs this to step from one element to the next, and the srv_names entry of
// the shader variant uses it.
static constexpr TypeDesc kStringBlobElement =
    reflect_type("StringBlob", (u32)sizeof(StringBlob), (u32)alignof(StringBlob), nullptr, 0, 1, nullptr);

// The entry has two texts and two numbers and no HEADER, because it lives inside the table's array
// and isn't a blob of its own.
static constexpr FieldDesc kGpuTierEntryBlobFields[] = {
    BLOB_STRING(GpuTierEntryBlob, name), BLOB_STRING(GpuTierEntryBlob, model),
    F(GpuTierEntryBlob, fps_1080p, FIELD_F32), F(GpuTierEntryBlob, mobile, FIELD_B32)};
static constexpr TypeDesc kGpuTierEntryBlobType = QN_TYPE(GpuTierEntryBlob, kGpuTierEntryBlobFields);
// HEADER comes first in this and in the other top-level asset records below, while records nested
// in their arrays have none. A new top-level blob should follow the same pattern.
static constexpr FieldDesc kGpuTierTableBlobFields[] = {
    HEADER(GpuTierTableBlob), BLOB_ARRAY(GpuTierTableBlob, entries, FIELD_STRUCT, &kGpuTierEntryBlobType)};
static constexpr TypeDesc kGpuTierTableBlobType = QN_TYPE(GpuTierTableBlob, kGpuTierTableBlobFields);

// The cooked material records. A property's value is read by its type (a texture reference for
// textures), so it is bounded as 24 bytes in place.
static constexpr TypeDesc kBlobAssetRefElement =
    reflect_type("BlobAssetRef", (u32)sizeof(BlobAssetRef), 8, nullptr, 0, 1, nullptr);
// Both name and value are text. The same descriptor serves the keyword list of a whole material
// and that of a single pass, so a change to the record affects both cooked layouts.
static constexpr FieldDesc kMaterialKeywordBlobFields[] = {BLOB_STRING(MaterialKeywordBlob, name),
                                                           BLOB_STRING(MaterialKeywordBlob, value)};
static constexpr TypeDesc kMaterialKeywordBlobType = QN_TYPE(MaterialKeywordBlob, kMaterialKeywordBlobFields);
// The length 24 is a literal, unlike the FIXED entries, which are given an element type. If the
// value member changes size, this number must be changed by hand, or a walker will cover too few
// or too many bytes. The bytes are left uninterpreted, and type has to be read first to know what
// they hold.
static constexpr FieldDesc kMaterialPropertyBlobFields[] = {
    BLOB_STRING(MaterialPropertyBlob, name), F(MaterialPropertyBlob, type, FIELD_U32),
    field_fixed_array(QN_FIELD(MaterialPropertyBlob, value, FIELD_FIXED_ARRAY), FIELD_U8, &reflect_type_u8, 24, 0)};
// Shared by the material and the particle material blobs. A layout change therefore affects both
// kinds of cooked asset.
static constexpr TypeDesc kMaterialPropertyBlobType = QN_TYPE(MaterialPropertyBlob, kMaterialPropertyBlobFields);
// A pass stores its own cull, depth and blend state and its own keywords next to those of the
// material. The order member is signed, so a pass can carry an order below zero. The shader and
// variant handles are described as plain u64 values here, not as FIELD_HANDLE, so a walker treats
// them as numbers.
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
// Nests kGpuBlendStateType by value, the same descriptor the material and particle material use,
// so blend state has one description in all three records.
static constexpr TypeDesc kMaterialPassBlobType = QN_TYPE(MaterialPassBlob, kMaterialPassBlobFields);
// Pairs one keyword text with a threshold number named below. The descriptor doesn't check that
// the keyword also occurs in the material's keyword list.
static constexpr FieldDesc kMaterialQualityDropBlobFields[] = {BLOB_STRING(MaterialQualityDropBlob, keyword),
                                                               F(MaterialQualityDropBlob, below, FIELD_U32)};
static constexpr TypeDesc kMaterialQualityDropBlobType =
    QN_TYPE(MaterialQualityDropBlob, kMaterialQualityDropBlobFields);
// The root of the cooked material tree: properties, keywords, passes and quality drops are blob
// arrays whose elements are walked with the descriptors above. The shader_source reference uses
// field_sub directly, because its kind is FIELD_ASSET_REF and not an ordinary nested struct. Note
// that alpha_cutoff is a B32 flag here and not a threshold value.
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
// Variants are kept as separate u64 handles for the base, motion and LOD fade forms. Changing this
// record or one nested in it changes the cooked layout, so blobs cooked with the earlier layout no
// longer match the descriptor.
static constexpr TypeDesc kMaterialBlobAssetType = QN_TYPE(MaterialBlobAsset, kMaterialBlobAssetFields);
// Members are narrow here: type is one byte and offset and array_count are two, whereas
// MaterialPropertyBlob stores type in four. The kinds must match these widths, as reading the byte
// as a u32 would take in three neighbouring bytes. Two bytes also limit offset and array_count to
// 65535.
static constexpr FieldDesc kMaterialShaderPropertyBlobFields[] = {
    BLOB_STRING(MaterialShaderPropertyBlob, name),
    F(MaterialShaderPropertyBlob, type, FIELD_U8),
    F(MaterialShaderPropertyBlob, offset, FIELD_U16),
    F(MaterialShaderPropertyBlob, default_texture, FIELD_U8),
    F(MaterialShaderPropertyBlob, array_count, FIELD_U16),
    F(MaterialShaderPropertyBlob, texture_kind, FIELD_U8),
    F(MaterialShaderPropertyBlob, alpha_is_data, FIELD_U8)};
// Used by both the material shader and the particle material shader, so the two share one property
// layout.
static constexpr TypeDesc kMaterialShaderPropertyBlobType =
    QN_TYPE(MaterialShaderPropertyBlob, kMaterialShaderPropertyBlobFields);
// The uniform_program elements have kind FIELD_OPAQUE but the u32 element descriptor. That gives a
// walker the element size, four bytes, so ten elements span 40 bytes, while marking the contents
// as something not to be interpreted as ordinary numbers.
static constexpr FieldDesc kMaterialShaderBlobAssetFields[] = {
    HEADER(MaterialShaderBlobAsset),
    F(MaterialShaderBlobAsset, material_data_size, FIELD_U32),
    BLOB_ARRAY(MaterialShaderBlobAsset, properties, FIELD_STRUCT, &kMaterialShaderPropertyBlobType),
    BLOB_ARRAY(MaterialShaderBlobAsset, uniform_program, FIELD_OPAQUE, &reflect_type_u32)};
// Describes properties by name, type and offset, while the values are stored in the
// MaterialBlobAsset. The two have to be brought together to fill a block of material_data_size
// bytes.
static constexpr TypeDesc kMaterialShaderBlobAssetType =
    QN_TYPE(MaterialShaderBlobAsset, kMaterialShaderBlobAssetFields);

// The cooked particle material records: the arrays, texts and references the loaders read.
static constexpr FieldDesc kMaterialShaderTextureBlobFields[] = {
    BLOB_STRING(MaterialShaderTextureBlob, name), F(MaterialShaderTextureBlob, index, FIELD_U32),
    F(MaterialShaderTextureBlob, nearest_filter, FIELD_B32), F(MaterialShaderTextureBlob, semantic, FIELD_U32)};
// Holds the same four members as MaterialTextureDesc further down, but with the name as a blob
// string where the desc has a pointer. A member added to one is normally needed in the other.
static constexpr TypeDesc kMaterialShaderTextureBlobType =
    QN_TYPE(MaterialShaderTextureBlob, kMaterialShaderTextureBlobFields);
// Differs from the ordinary material shader by listing its textures in an array of their own and
// by having no uniform_program.
static constexpr FieldDesc kParticleMaterialShaderBlobAssetFields[] = {
    HEADER(ParticleMaterialShaderBlobAsset),
    F(ParticleMaterialShaderBlobAsset, material_data_size, FIELD_U32),
    BLOB_ARRAY(ParticleMaterialShaderBlobAsset, properties, FIELD_STRUCT, &kMaterialShaderPropertyBlobType),
    BLOB_ARRAY(ParticleMaterialShaderBlobAsset, textures, FIELD_STRUCT, &kMaterialShaderTextureBlobType)};
static constexpr TypeDesc kParticleMaterialShaderBlobAssetType =
    QN_TYPE(ParticleMaterialShaderBlobAsset, kParticleMaterialShaderBlobAssetFields);
// Keeps its state directly in the record, with a fog flag and no passes, keywords or variant
// handles. The property array has the same element layout as the ordinary material, including the
// 24-byte value.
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
// As in the material blob, source is an asset reference described with kBlobAssetRefElement. That
// element has no fields, so a walker gets its size and alignment and doesn't descend into it.
static constexpr TypeDesc kParticleMaterialBlobAssetType =
    QN_TYPE(ParticleMaterialBlobAsset, kParticleMaterialBlobAssetFields);

// Bytecode for the three stages is stored as byte arrays, so an element count there is also a size
// in bytes. The srv and uav buffer lists share one element descriptor. The has_vs, has_fs and
// has_cs flags are separate from the arrays, and the descriptor doesn't tie a flag to the length
// of its array.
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
// The push_constants_stage member is one byte among u32 members. A byte at a four-byte boundary
// followed by a u32 leaves three bytes of padding, so offsets can't be found by adding up the
// sizes of the entries.
static constexpr TypeDesc kShaderVariantBlobAssetType = QN_TYPE(ShaderVariantBlobAsset, kShaderVariantBlobAssetFields);

// The god rays', lens flare's and ambient occlusion's settings.
static constexpr FieldDesc kGodRaysParamsFields[] = {
    F(GodRaysParams, intensity, FIELD_F32),      F(GodRaysParams, density, FIELD_F32),
    F(GodRaysParams, decay, FIELD_F32),          F(GodRaysParams, samples, FIELD_U32),
    F(GodRaysParams, falloff_radius, FIELD_F32), F(GodRaysParams, sky_distance, FIELD_F32),
    F(GodRaysParams, luma_min, FIELD_F32),       F(GodRaysParams, luma_max, FIELD_F32),
    F(GodRaysParams, clamp_max, FIELD_F32)};
// All members are floats except samples, which is a u32 count. The luma_min and luma_max pair
// isn't ordered or clamped by the descriptor.
static constexpr TypeDesc kGodRaysParamsType = QN_TYPE(GodRaysParams, kGodRaysParamsFields);
// Lists the enumerators so a stored shape can be matched to a name. A new shape has to be added
// here as well as to the enum, or its value will have no name in the descriptor.
static constexpr EnumValue kLensFlareShapeValues[] = {EV(LENS_FLARE_SHAPE_CIRCLE), EV(LENS_FLARE_SHAPE_RING),
                                                      EV(LENS_FLARE_SHAPE_POLYGON), EV(LENS_FLARE_SHAPE_STREAK)};
static constexpr EnumDesc kLensFlareShape = ENUM_DESC("LensFlareShape", kLensFlareShapeValues);
// One layout serves all four shapes, so it holds members such as sides, thickness and
// streak_falloff side by side. A walker sees them all whatever the shape says, and a tool that
// shows only the relevant ones has to choose by shape itself.
static constexpr FieldDesc kLensFlareElementFields[] = {
    ENUM(LensFlareElement, shape, kLensFlareShape),    SUB(LensFlareElement, color, kColorF32Type),
    F(LensFlareElement, intensity, FIELD_F32),         F(LensFlareElement, position, FIELD_F32),
    F(LensFlareElement, size, FIELD_F32),              F(LensFlareElement, aspect, FIELD_F32),
    F(LensFlareElement, rotation, FIELD_F32),          F(LensFlareElement, auto_rotate, FIELD_B32),
    F(LensFlareElement, edge_offset, FIELD_F32),       F(LensFlareElement, falloff, FIELD_F32),
    F(LensFlareElement, rim, FIELD_F32),               F(LensFlareElement, thickness, FIELD_F32),
    F(LensFlareElement, sides, FIELD_U32),             F(LensFlareElement, roundness, FIELD_F32),
    F(LensFlareElement, streak_falloff, FIELD_F32)};
static constexpr TypeDesc kLensFlareElementType = QN_TYPE(LensFlareElement, kLensFlareElementFields);
// The elements array is described at its full length, independent of element_count. With a count
// of 3, the fourth slot is still walked and may hold values that aren't in use.
static constexpr FieldDesc kLensFlareParamsFields[] = {
    F(LensFlareParams, intensity, FIELD_F32),
    F(LensFlareParams, sun_disabled, FIELD_B32),
    F(LensFlareParams, occlusion_radius, FIELD_F32),
    F(LensFlareParams, allow_off_screen, FIELD_B32),
    F(LensFlareParams, edge_fade_start, FIELD_F32),
    F(LensFlareParams, edge_fade_end, FIELD_F32),
    F(LensFlareParams, element_count, FIELD_U32),
    FIXED(LensFlareParams, elements, FIELD_STRUCT, &kLensFlareElementType, LensFlareElement)};
// Forms a tree with the shape enum at the bottom: the settings hold elements, and each element has
// a nested colour and a named shape.
static constexpr TypeDesc kLensFlareParamsType = QN_TYPE(LensFlareParams, kLensFlareParamsFields);
// The resolution, quality and upsample enums each have a DEFAULT entry of their own. One setting
// can therefore stay at its default while another is explicit, for example GTAO_RESOLUTION_HALF
// together with GTAO_QUALITY_DEFAULT.
static constexpr EnumValue kGtaoResolutionValues[] = {EV(GTAO_RESOLUTION_DEFAULT), EV(GTAO_RESOLUTION_FULL),
                                                      EV(GTAO_RESOLUTION_HALF), EV(GTAO_RESOLUTION_QUARTER)};
static constexpr EnumDesc kGtaoResolution = ENUM_DESC("GtaoResolution", kGtaoResolutionValues);
static constexpr EnumValue kGtaoQualityValues[] = {EV(GTAO_QUALITY_DEFAULT), EV(GTAO_QUALITY_LOW),
                                                   EV(GTAO_QUALITY_MEDIUM), EV(GTAO_QUALITY_HIGH),
                                                   EV(GTAO_QUALITY_ULTRA)};
static constexpr EnumDesc kGtaoQuality = ENUM_DESC("GtaoQuality", kGtaoQualityValues);
static constexpr EnumValue kGtaoUpsampleValues[] = {EV(GTAO_UPSAMPLE_DEFAULT), EV(GTAO_UPSAMPLE_PASS),
                                                    EV(GTAO_UPSAMPLE_INLINE), EV(GTAO_UPSAMPLE_BILINEAR)};
static constexpr EnumDesc kGtaoUpsample = ENUM_DESC("GtaoUpsample", kGtaoUpsampleValues);
// The three choices use ENUM and so carry names, while debug_view is a bare u32. The enabled flag
// is separate from the choices, so turning the effect off doesn't require resetting them.
static constexpr FieldDesc kRendererGtaoParamsFields[] = {
    F(RendererGtaoParams, enabled, FIELD_B32),
    ENUM(RendererGtaoParams, resolution, kGtaoResolution),
    ENUM(RendererGtaoParams, quality, kGtaoQuality),
    ENUM(RendererGtaoParams, upsample, kGtaoUpsample),
    F(RendererGtaoParams, intensity, FIELD_F32),
    F(RendererGtaoParams, radius, FIELD_F32),
    F(RendererGtaoParams, thickness, FIELD_F32),
    F(RendererGtaoParams, final_power, FIELD_F32),
    F(RendererGtaoParams, direct_strength, FIELD_F32),
    F(RendererGtaoParams, debug_view, FIELD_U32)};
// Intensity, radius, thickness and the powers are unbounded as far as the descriptor goes. Code
// that writes them through reflection has to apply its own limits.
static constexpr TypeDesc kRendererGtaoParamsType = QN_TYPE(RendererGtaoParams, kRendererGtaoParamsFields);

// The run-time material: its properties and texture references, and the desc it is made from.
static constexpr FieldDesc kMaterialTextureRefFields[] = {F(MaterialTextureRef, texture, FIELD_HANDLE),
                                                          F(MaterialTextureRef, asset, FIELD_U64)};
// Keeps a texture handle next to a 64-bit asset value. The different kinds, FIELD_HANDLE and
// FIELD_U64, tell a walker which of the two is a handle.
static constexpr TypeDesc kMaterialTextureRefType = QN_TYPE(MaterialTextureRef, kMaterialTextureRefFields);
// Compared with MaterialPropertyDesc, the run-time property adds name_hash and the value bytes.
// The hash is stored data, so changing name through reflection doesn't update it. The value is a
// run of raw bytes whose meaning depends on type.
static constexpr FieldDesc kMaterialPropertyFields[] = {
    POINTER(MaterialProperty, name, FIELD_STRING),   F(MaterialProperty, name_hash, FIELD_U32),
    F(MaterialProperty, binding, FIELD_U8),          F(MaterialProperty, offset, FIELD_U16),
    F(MaterialProperty, semantic, FIELD_U32),        F(MaterialProperty, per_pass, FIELD_B32),
    F(MaterialProperty, default_texture, FIELD_U8),  F(MaterialProperty, texture_kind, FIELD_U8),
    F(MaterialProperty, array_count, FIELD_U32),     F(MaterialProperty, type, FIELD_U32),
    FIXED(MaterialProperty, value, FIELD_U8, &reflect_type_u8, u8)};
// The name is a plain character pointer, so copying the record's bytes copies the address and not
// the text. The text has to live at least as long as the copies that point to it.
static constexpr TypeDesc kMaterialPropertyType = RUNTIME_TYPE(MaterialProperty, kMaterialPropertyFields, name);
// The properties are a counted list, so the number in use belongs to the member itself. The
// srv_slots array is different: it is described in full, and srv_slot_count says separately how
// many slots count.
static constexpr FieldDesc kMaterialFields[] = {
    F(Material, pipeline, FIELD_HANDLE), COUNTED(Material, properties, kMaterialPropertyType),
    FIXED(Material, srv_slots, FIELD_U32, &reflect_type_u32, u32), F(Material, srv_slot_count, FIELD_U32),
    F(Material, sampler, FIELD_U32)};
// The record has no direct pointer of its own among the entries. The pointer named here is the
// name inside the first property, which shows that the pointers come from the nested list.
static constexpr TypeDesc kMaterialType = RUNTIME_TYPE(Material, kMaterialFields, properties.items[0].name);
// The creation form of a property, without value or hash. Here array_count is a u32, while the
// cooked shader property stores it in 16 bits, so going from cooked to creation form can't
// overflow but the reverse can.
static constexpr FieldDesc kMaterialPropertyDescFields[] = {
    POINTER(MaterialPropertyDesc, name, FIELD_STRING),  F(MaterialPropertyDesc, type, FIELD_U32),
    F(MaterialPropertyDesc, semantic, FIELD_U32),       F(MaterialPropertyDesc, binding, FIELD_U8),
    F(MaterialPropertyDesc, offset, FIELD_U16),         F(MaterialPropertyDesc, per_pass, FIELD_B32),
    F(MaterialPropertyDesc, default_texture, FIELD_U8), F(MaterialPropertyDesc, array_count, FIELD_U32),
    F(MaterialPropertyDesc, texture_kind, FIELD_U8)};
static constexpr TypeDesc kMaterialPropertyDescType =
    RUNTIME_TYPE(MaterialPropertyDesc, kMaterialPropertyDescFields, name);
// The name is again a pointer that the desc refers to, so the text must stay alive while the desc
// is being used.
static constexpr FieldDesc kMaterialTextureDescFields[] = {
    POINTER(MaterialTextureDesc, name, FIELD_STRING), F(MaterialTextureDesc, index, FIELD_U32),
    F(MaterialTextureDesc, nearest_filter, FIELD_B32), F(MaterialTextureDesc, semantic, FIELD_U32)};
static constexpr TypeDesc kMaterialTextureDescType = RUNTIME_TYPE(MaterialTextureDesc, kMaterialTextureDescFields, name);
// Embeds a whole pipeline desc by value and adds what a material needs around it. The two mode
// variant arrays are fixed arrays of pointers: FIXED describes the array, and field_pointer marks
// its elements as addresses. Their element descriptor is null, so a walker can see how many
// pointers there are but has no type with which to follow them.
static constexpr FieldDesc kMaterialDescFields[] = {
    SUB(MaterialDesc, pipeline, kGpuPipelineDescType),
    F(MaterialDesc, variant_hash, FIELD_U64),
    F(MaterialDesc, is_transparent, FIELD_B32),
    F(MaterialDesc, is_cutout, FIELD_B32),
    F(MaterialDesc, alpha_to_coverage, FIELD_B32),
    F(MaterialDesc, skips_depth_prepass, FIELD_B32),
    F(MaterialDesc, transparent_depth_write, FIELD_B32),
    F(MaterialDesc, is_gbuffer, FIELD_B32),
    F(MaterialDesc, is_taau, FIELD_B32),
    POINTER(MaterialDesc, motion_variant, FIELD_OPAQUE),
    POINTER(MaterialDesc, lod_fade_variant, FIELD_OPAQUE),
    field_pointer(FIXED(MaterialDesc, mode_variants, FIELD_OPAQUE, nullptr, const ShaderVariantBlobAsset*)),
    field_pointer(FIXED(MaterialDesc, mode_fade_variants, FIELD_OPAQUE, nullptr, const ShaderVariantBlobAsset*)),
    FIXED(MaterialDesc, srv_semantics, FIELD_U32, &reflect_type_u32, u32),
    FIXED(MaterialDesc, ub_semantics, FIELD_U32, &reflect_type_u32, u32),
    F(MaterialDesc, material_data_size, FIELD_U32),
    POINTER(MaterialDesc, uniform_program, FIELD_OPAQUE),
    F(MaterialDesc, uniform_program_len, FIELD_U32),
    COUNTED(MaterialDesc, properties, kMaterialPropertyDescType),
    COUNTED(MaterialDesc, textures, kMaterialTextureDescType),
    F(MaterialDesc, sampler, FIELD_U32),
    F(MaterialDesc, from_asset, FIELD_B32)};
// The properties and textures are counted lists, while uniform_program and uniform_program_len are
// a loose pair that the caller must keep consistent. The pointer named for RUNTIME_TYPE comes from
// the embedded pipeline desc.
static constexpr TypeDesc kMaterialDescType = RUNTIME_TYPE(MaterialDesc, kMaterialDescFields, pipeline.name);

// The mesh creation descs: a submesh's vertex streams and the packer's input.
static constexpr EnumValue kGpuIndexFormatValues[] = {EV(GPU_INDEX_FORMAT_U16), EV(GPU_INDEX_FORMAT_U32)};
// The format decides how the opaque indices pointer is read: 300 indices take 600 bytes as U16 and
// 1200 bytes as U32.
static constexpr EnumDesc kGpuIndexFormat = ENUM_DESC("GpuIndexFormat", kGpuIndexFormatValues);
// Each vertex stream is an opaque pointer, so the entry gives neither element type nor length. A
// reader has to take the length from vertex_count or index_count, and for colors it must also look
// at colors_f16. Check a stream for null before reading it, since the descriptor doesn't say which
// ones are present.
static constexpr FieldDesc kSubMeshDescFields[] = {
    F(SubMeshDesc, vertex_count, FIELD_U32),
    F(SubMeshDesc, index_count, FIELD_U32),
    ENUM(SubMeshDesc, index_format, kGpuIndexFormat),
    POINTER(SubMeshDesc, indices, FIELD_OPAQUE),
    POINTER(SubMeshDesc, positions, FIELD_OPAQUE),
    POINTER(SubMeshDesc, normals, FIELD_OPAQUE),
    POINTER(SubMeshDesc, tangents, FIELD_OPAQUE),
    POINTER(SubMeshDesc, uvs, FIELD_OPAQUE),
    POINTER(SubMeshDesc, uvs1, FIELD_OPAQUE),
    POINTER(SubMeshDesc, colors, FIELD_OPAQUE),
    F(SubMeshDesc, colors_f16, FIELD_B32),
    POINTER(SubMeshDesc, aux, FIELD_OPAQUE),
    POINTER(SubMeshDesc, outline_normals, FIELD_OPAQUE),
    POINTER(SubMeshDesc, joint_indices, FIELD_OPAQUE),
    POINTER(SubMeshDesc, joint_weights, FIELD_OPAQUE),
    FIXED(SubMeshDesc, bounds_min, FIELD_F32, &reflect_type_f32, f32),
    FIXED(SubMeshDesc, bounds_max, FIELD_F32, &reflect_type_f32, f32),
    POINTER(SubMeshDesc, material, FIELD_OPAQUE)};
// The streams are addresses of caller data. Copying the desc doesn't copy the vertices, so the
// arrays must outlive the use of each copy.
static constexpr TypeDesc kSubMeshDescType = RUNTIME_TYPE(SubMeshDesc, kSubMeshDescFields, indices);
// Has largely the same streams as SubMeshDesc but no indices or material. Its ranges are given as
// pos_min with pos_extent and uv_min with uv_extent, where the submesh has bounds_min and
// bounds_max. A bounds_max value therefore can't simply be copied into pos_extent.
static constexpr FieldDesc kMeshPackVerticesDescFields[] = {
    F(MeshPackVerticesDesc, vertex_count, FIELD_U32),
    POINTER(MeshPackVerticesDesc, positions, FIELD_OPAQUE),
    POINTER(MeshPackVerticesDesc, normals, FIELD_OPAQUE),
    POINTER(MeshPackVerticesDesc, tangents, FIELD_OPAQUE),
    POINTER(MeshPackVerticesDesc, uvs, FIELD_OPAQUE),
    POINTER(MeshPackVerticesDesc, uvs1, FIELD_OPAQUE),
    POINTER(MeshPackVerticesDesc, colors, FIELD_OPAQUE),
    F(MeshPackVerticesDesc, colors_f16, FIELD_B32),
    POINTER(MeshPackVerticesDesc, aux, FIELD_OPAQUE),
    POINTER(MeshPackVerticesDesc, outline_normals, FIELD_OPAQUE),
    POINTER(MeshPackVerticesDesc, joint_indices, FIELD_OPAQUE),
    POINTER(MeshPackVerticesDesc, joint_weights, FIELD_OPAQUE),
    F(MeshPackVerticesDesc, joint_index_bits, FIELD_U32),
    FIXED(MeshPackVerticesDesc, pos_min, FIELD_F32, &reflect_type_f32, f32),
    FIXED(MeshPackVerticesDesc, pos_extent, FIELD_F32, &reflect_type_f32, f32),
    FIXED(MeshPackVerticesDesc, uv_min, FIELD_F32, &reflect_type_f32, f32),
    FIXED(MeshPackVerticesDesc, uv_extent, FIELD_F32, &reflect_type_f32, f32)};
// A new vertex stream usually needs an entry in both this field list and the submesh list, because
// the two are written out separately and share no common part.
static constexpr TypeDesc kMeshPackVerticesDescType =
    RUNTIME_TYPE(MeshPackVerticesDesc, kMeshPackVerticesDescFields, positions);

// Sorted by name in byte order.
static const TypeDesc* const kRendererTypeTable[] = {
    &kAutoExposureParamsType,
    &kCameraType,
    &kCloudDensityProfileType,
    &kCloudLayerParamsType,
    &kCloudsParamsType,
    &kColorF32Type,
    &kFrustumType,
    &kGodRaysParamsType,
    &kGpuTierEntryBlobType,
    &kGpuTierTableBlobType,
    &kHeightFogParamsType,
    &kLensFlareElementType,
    &kLensFlareParamsType,
    &kMaterialType,
    &kMaterialBlobAssetType,
    &kMaterialDescType,
    &kMaterialKeywordBlobType,
    &kMaterialPassBlobType,
    &kMaterialPropertyType,
    &kMaterialPropertyBlobType,
    &kMaterialPropertyDescType,
    &kMaterialQualityDropBlobType,
    &kMaterialShaderBlobAssetType,
    &kMaterialShaderPropertyBlobType,
    &kMaterialShaderTextureBlobType,
    &kMaterialTextureDescType,
    &kMaterialTextureRefType,
    &kMeshPackVerticesDescType,
    &kParticleMaterialBlobAssetType,
    &kParticleMaterialShaderBlobAssetType,
    &kPostProcessingParamsType,
    &kRendererDirectionalLightType,
    &kRendererGtaoParamsType,
    &kRendererMaterialType,
    &kRendererSceneSettingsType,
    &kShaderVariantBlobAssetType,
    &kSkyAtmosphereParamsType,
    &kSsrParamsType,
    &kSubMeshDescType,
    &kWaterParamsType,
    &kWaterWaveType,
};

// The count pointer must not be null, as it is written unconditionally. The count comes from the
// array, so adding an entry needs no second edit. A new entry must go in at its sorted place and
// not at the end: a name that is the start of another comes first, as Material does before
// MaterialBlobAsset, and CloudLayerParams precedes CloudsParams because capital L is byte 76 and
// small s is 115.
const TypeDesc* const* renderer_type_table(u32* count) {
  *count = (u32)QN_ARRAY_COUNT(kRendererTypeTable);
  // The table and the descriptors it points to have static storage, so the caller may keep the
  // pointer for the life of the program and must not free it.
  return kRendererTypeTable;
}

// Passes on the same array and count that renderer_type_table reports, so both routes show the
// same set of types. The helper descriptors for buffer views, strings and asset references aren't
// in it and stay reachable only through the records that use them.
void renderer_register_types() {
  type_table_register(kRendererTypeTable, (u32)QN_ARRAY_COUNT(kRendererTypeTable));
}
