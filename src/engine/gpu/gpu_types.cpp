// Descriptors of the GPU layer's reflected records: pipeline descriptions and their bindings,
// vertex layouts, blend states and the pipeline and texture handles. Offsets and sizes come from the
// records themselves, so a record that changes shape changes its descriptor with it.
#include "engine/gpu/gpu_types.h"

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_pipeline.h"
#include "lib/reflect_shorthand.h"

// Builds constant tables that describe the GPU records at run time: enum values with their names,
// then the fields of each record, then a type descriptor over those fields. The pieces are chained
// by address, with enum descriptors feeding field lists and small records feeding the pipeline
// description, so a descriptor has to be declared above its first use. The finished type
// descriptors are gathered in one sorted table, which is handed out by gpu_type_table and
// registered by gpu_register_types. Nothing here is built or changed at run time.
static constexpr EnumValue kCompareValues[] = {
    EV(GPU_COMPARE_GREATER), EV(GPU_COMPARE_NEVER),     EV(GPU_COMPARE_EQUAL),      EV(GPU_COMPARE_GREATER_EQUAL),
    EV(GPU_COMPARE_LESS),    EV(GPU_COMPARE_NOT_EQUAL), EV(GPU_COMPARE_LESS_EQUAL), EV(GPU_COMPARE_ALWAYS)};
// The name is a literal typed by hand, so renaming the enum means changing the string here as
// well.
static constexpr EnumDesc kGpuCompareFunc = ENUM_DESC("GpuCompareFunc", kCompareValues);
// The list is kept by hand and nothing ties its length to the enum. A cull mode added to the enum
// has no name here until it gets an entry.
static constexpr EnumValue kCullValues[] = {EV(GPU_CULL_NONE), EV(GPU_CULL_BACK), EV(GPU_CULL_FRONT)};
static constexpr EnumDesc kGpuCullMode = ENUM_DESC("GpuCullMode", kCullValues);
static constexpr EnumValue kWindingValues[] = {EV(GPU_FACE_CCW), EV(GPU_FACE_CW)};
static constexpr EnumDesc kGpuFaceWinding = ENUM_DESC("GpuFaceWinding", kWindingValues);
static constexpr EnumValue kTopologyValues[] = {EV(GPU_PRIMITIVE_TRIANGLES), EV(GPU_PRIMITIVE_LINES),
                                                EV(GPU_PRIMITIVE_POINTS)};
static constexpr EnumDesc kGpuPrimitiveTopology = ENUM_DESC("GpuPrimitiveTopology", kTopologyValues);
// GPU_STAGE_VERTEX_FRAGMENT is an entry of its own, so a binding that both stages use still has a
// single name. The uniform, buffer, texture and sampler bindings share this enum with the push
// constants.
static constexpr EnumValue kStageValues[] = {EV(GPU_STAGE_NONE), EV(GPU_STAGE_VERTEX), EV(GPU_STAGE_FRAGMENT),
                                             EV(GPU_STAGE_VERTEX_FRAGMENT), EV(GPU_STAGE_COMPUTE)};
static constexpr EnumDesc kGpuShaderStage = ENUM_DESC("GpuShaderStage", kStageValues);
// In bytes these take 8, 12, 16, 4 and 4. Those sizes matter when checking the offset and stride
// values of a vertex layout.
static constexpr EnumValue kVertexFormatValues[] = {EV(GPU_VERTEX_FORMAT_FLOAT2), EV(GPU_VERTEX_FORMAT_FLOAT3),
                                                    EV(GPU_VERTEX_FORMAT_FLOAT4), EV(GPU_VERTEX_FORMAT_UINT),
                                                    EV(GPU_VERTEX_FORMAT_UBYTE4)};
static constexpr EnumDesc kGpuVertexFormat = ENUM_DESC("GpuVertexFormat", kVertexFormatValues);
// One list serves the source and destination factors, for colour and for alpha alike, so a factor
// added here becomes known to all four fields of GpuBlendState.
static constexpr EnumValue kBlendFactorValues[] = {
    EV(GPU_BLEND_ZERO),      EV(GPU_BLEND_ONE),           EV(GPU_BLEND_SRC_COLOR), EV(GPU_BLEND_ONE_MINUS_SRC_COLOR),
    EV(GPU_BLEND_SRC_ALPHA), EV(GPU_BLEND_ONE_MINUS_SRC_ALPHA), EV(GPU_BLEND_DST_COLOR),
    EV(GPU_BLEND_ONE_MINUS_DST_COLOR), EV(GPU_BLEND_DST_ALPHA), EV(GPU_BLEND_ONE_MINUS_DST_ALPHA)};
static constexpr EnumDesc kGpuBlendFactor = ENUM_DESC("GpuBlendFactor", kBlendFactorValues);
// The order of the operands tells the last two apart: SUBTRACT takes the destination from the
// source, REVERSE_SUBTRACT the source from the destination.
static constexpr EnumValue kBlendOpValues[] = {EV(GPU_BLEND_OP_ADD), EV(GPU_BLEND_OP_SUBTRACT),
                                               EV(GPU_BLEND_OP_REVERSE_SUBTRACT)};
static constexpr EnumDesc kGpuBlendOp = ENUM_DESC("GpuBlendOp", kBlendOpValues);
// The pipeline descs' sampler numbering, under its reflected names.
static constexpr EnumValue kSamplerValues[] = {
    {"GPU_SAMPLER_LINEAR", GPU_PSAMPLER_LINEAR},         {"GPU_SAMPLER_NEAREST", GPU_PSAMPLER_NEAREST},
    {"GPU_SAMPLER_DEPTH", GPU_PSAMPLER_DEPTH},           {"GPU_SAMPLER_LINEAR_CLAMP", GPU_PSAMPLER_LINEAR_CLAMP},
    {"GPU_SAMPLER_ANISO", GPU_PSAMPLER_ANISO},           {"GPU_SAMPLER_NEAREST_CLAMP", GPU_PSAMPLER_NEAREST_CLAMP},
    {"GPU_SAMPLER_TYPE_COUNT", GPU_PSAMPLER_TYPE_COUNT}};
// The table also names GPU_SAMPLER_TYPE_COUNT, which is a count and no sampler, so finding a value
// here does not prove that it can be bound.
static constexpr EnumDesc kGpuSamplerType = ENUM_DESC("GpuSamplerType", kSamplerValues);
static constexpr EnumValue kBindModeValues[] = {
    EV(GPU_TEX_BIND_SINGLE), EV(GPU_TEX_BIND_ARRAY),          EV(GPU_TEX_BIND_BINDLESS),  EV(GPU_TEX_BIND_3D),
    EV(GPU_TEX_BIND_CUBE),   EV(GPU_TEX_BIND_BINDLESS_ARRAY), EV(GPU_TEX_BIND_BINDLESS_3D)};
static constexpr EnumDesc kGpuTexBindMode = ENUM_DESC("GpuTexBindMode", kBindModeValues);

// The record carries name_hash and not the name itself, so anything that shows a uniform block
// through this list has a number to work with and no text.
static constexpr FieldDesc kGpuUniformBlockDescFields[] = {
    ENUM(GpuUniformBlockDesc, stage, kGpuShaderStage), F(GpuUniformBlockDesc, size, FIELD_U32),
    F(GpuUniformBlockDesc, binding, FIELD_U32),        F(GpuUniformBlockDesc, per_pass, FIELD_B32),
    F(GpuUniformBlockDesc, name_hash, FIELD_U32)};
// Declared without static, unlike kGpuVertexLayoutType. A constexpr object at file scope stays
// private to its file unless an earlier declaration, such as one in a header, makes it extern.
constexpr TypeDesc kGpuUniformBlockDescType = QN_TYPE(GpuUniformBlockDesc, kGpuUniformBlockDescFields);

static constexpr FieldDesc kGpuStructuredBufferDescFields[] = {
    ENUM(GpuStructuredBufferDesc, stage, kGpuShaderStage), F(GpuStructuredBufferDesc, binding, FIELD_U32),
    F(GpuStructuredBufferDesc, readonly, FIELD_B32),       F(GpuStructuredBufferDesc, element_stride, FIELD_U32),
    F(GpuStructuredBufferDesc, name_hash, FIELD_U32)};
constexpr TypeDesc kGpuStructuredBufferDescType =
    QN_TYPE(GpuStructuredBufferDesc, kGpuStructuredBufferDescFields);

// stage and bind_mode go through enum descriptors and can be shown by name. wgsl_sample_type is
// described as a plain u32, so it reads as a bare number.
static constexpr FieldDesc kGpuTextureBindingDescFields[] = {
    ENUM(GpuTextureBindingDesc, stage, kGpuShaderStage),   F(GpuTextureBindingDesc, texture_binding, FIELD_U32),
    F(GpuTextureBindingDesc, register_space, FIELD_U32),   F(GpuTextureBindingDesc, array_size, FIELD_U32),
    ENUM(GpuTextureBindingDesc, bind_mode, kGpuTexBindMode), F(GpuTextureBindingDesc, is_depth, FIELD_B32),
    F(GpuTextureBindingDesc, wgsl_sample_type, FIELD_U32), F(GpuTextureBindingDesc, name_hash, FIELD_U32)};
constexpr TypeDesc kGpuTextureBindingDescType = QN_TYPE(GpuTextureBindingDesc, kGpuTextureBindingDescFields);

// sampler_type uses the reflected sampler names from kSamplerValues, so its values appear as
// GPU_SAMPLER_ names although the code spells them GPU_PSAMPLER_.
static constexpr FieldDesc kGpuSamplerBindingDescFields[] = {
    ENUM(GpuSamplerBindingDesc, stage, kGpuShaderStage), ENUM(GpuSamplerBindingDesc, sampler_type, kGpuSamplerType),
    F(GpuSamplerBindingDesc, binding, FIELD_U32),        F(GpuSamplerBindingDesc, register_space, FIELD_U32),
    F(GpuSamplerBindingDesc, is_material, FIELD_B32)};
constexpr TypeDesc kGpuSamplerBindingDescType = QN_TYPE(GpuSamplerBindingDesc, kGpuSamplerBindingDescFields);

// Offsets count from the start of a vertex. A FLOAT3 position followed by a FLOAT2 coordinate has
// offsets 0 and 12, and the layout's stride is then 20 if nothing else follows.
static constexpr FieldDesc kGpuVertexAttrFields[] = {ENUM(GpuVertexAttr, format, kGpuVertexFormat),
                                                     F(GpuVertexAttr, offset, FIELD_U32),
                                                     F(GpuVertexAttr, shader_location, FIELD_U32)};
constexpr TypeDesc kGpuVertexAttrType = QN_TYPE(GpuVertexAttr, kGpuVertexAttrFields);

// attrs is a counted array whose elements are described by kGpuVertexAttrType, which is why that
// descriptor comes first. The list has no separate entry for the count.
static constexpr FieldDesc kGpuVertexLayoutFields[] = {F(GpuVertexLayout, stride, FIELD_U32),
                                                       COUNTED(GpuVertexLayout, attrs, kGpuVertexAttrType)};
static constexpr TypeDesc kGpuVertexLayoutType = QN_TYPE(GpuVertexLayout, kGpuVertexLayoutFields);

// Colour and alpha have their own factors and operation. With SRC_ALPHA, ONE_MINUS_SRC_ALPHA and
// ADD, a source of 0.8 at alpha 0.25 over 0.4 gives 0.2 + 0.3 = 0.5.
static constexpr FieldDesc kGpuBlendStateFields[] = {
    F(GpuBlendState, enabled, FIELD_B32),
    ENUM(GpuBlendState, src_factor, kGpuBlendFactor),
    ENUM(GpuBlendState, dst_factor, kGpuBlendFactor),
    ENUM(GpuBlendState, op, kGpuBlendOp),
    ENUM(GpuBlendState, src_factor_alpha, kGpuBlendFactor),
    ENUM(GpuBlendState, dst_factor_alpha, kGpuBlendFactor),
    ENUM(GpuBlendState, op_alpha, kGpuBlendOp)};
// The pipeline description uses this twice, for the single blend state and as the element type of
// blend_attachments, so a field added above shows up in both.
constexpr TypeDesc kGpuBlendStateType = QN_TYPE(GpuBlendState, kGpuBlendStateFields);

// A handle is described by its two numbers alone. Reading one through this list tells nothing
// about the pipeline it refers to, which has to be looked up.
static constexpr FieldDesc kGpuPipelineFields[] = {F(GpuPipeline, idx, FIELD_U32), F(GpuPipeline, gen, FIELD_U32)};
static constexpr TypeDesc kGpuPipelineType = QN_TYPE(GpuPipeline, kGpuPipelineFields);
// Same shape as the pipeline handle but a type of its own, so that the type name keeps the two
// kinds of handle apart.
static constexpr FieldDesc kGpuTextureFields[] = {F(GpuTexture, idx, FIELD_U32), F(GpuTexture, gen, FIELD_U32)};
static constexpr TypeDesc kGpuTextureType = QN_TYPE(GpuTexture, kGpuTextureFields);

// Shader code is an opaque pointer, so the length listed after it is what tells how many bytes it
// spans; keep the two together. srv_names is a fixed array whose elements are pointers to text,
// hence field_pointer around FIXED. color_formats, depth_format and the tile values are plain
// numbers without enum names. The list is written by hand: offsets follow the record by
// themselves, but a member added to GpuPipelineDesc stays invisible to reflection until it has an
// entry here.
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
// The one descriptor here made with RUNTIME_TYPE, which also takes the record's name field.
// Renaming that member means changing this line as well as the field list.
constexpr TypeDesc kGpuPipelineDescType = RUNTIME_TYPE(GpuPipelineDesc, kGpuPipelineDescFields, name);

// Sorted by name in byte order.
static const TypeDesc* const kGpuTypeTable[] = {
    &kGpuBlendStateType,
    &kGpuPipelineType,
    &kGpuPipelineDescType,
    &kGpuSamplerBindingDescType,
    &kGpuStructuredBufferDescType,
    &kGpuTextureType,
    &kGpuTextureBindingDescType,
    &kGpuUniformBlockDescType,
    &kGpuVertexAttrType,
    &kGpuVertexLayoutType,
};

// count is written without a test, so it has to point at a real u32. It receives 10 for the
// present table and follows the array when an entry is added. A new entry has to go in at its
// sorted place: GpuPipeline stands before GpuPipelineDesc because a name sorts ahead of a longer
// one that begins with it.
const TypeDesc* const* gpu_type_table(u32* count) {
  *count = (u32)QN_ARRAY_COUNT(kGpuTypeTable);
  // The table has static storage, so the caller may keep the pointer for the life of the program
  // and must not free it.
  return kGpuTypeTable;
}

// Passes on the same array that gpu_type_table returns, so both routes show the same types in the
// same order. The enum descriptors have no entries of their own and are reached through the fields
// that use them.
void gpu_register_types() { type_table_register(kGpuTypeTable, (u32)QN_ARRAY_COUNT(kGpuTypeTable)); }
