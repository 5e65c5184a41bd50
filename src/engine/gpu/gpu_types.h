// The GPU layer's reflected records, as one table sorted by name that start-up registers. The
// renderer's cooked records name some of them as their elements.
#pragma once

#include "base/base.h"

struct TypeDesc;

extern const TypeDesc kGpuBlendStateType, kGpuPipelineDescType, kGpuSamplerBindingDescType, kGpuStructuredBufferDescType,
    kGpuTextureBindingDescType, kGpuUniformBlockDescType, kGpuVertexAttrType;

const TypeDesc* const* gpu_type_table(u32* count);
// Registers the table with the type table; called once by start-up, before the table is finalised.
void gpu_register_types();
