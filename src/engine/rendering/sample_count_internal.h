// The run-time sample-count switch (renderer_draw_targets.cpp, renderer_variants.cpp): the request
// pending while its pipelines compile, the pipelines it waits for, and the variants by sample
// configuration.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/rendering/pipeline_records_internal.h"
#include "base/base.h"

struct RendererState;

// The sample-count switch's frame step (while one is pending) and its abandonment.
void renderer_sample_count_poll(RendererState* r);
// The record's pipeline for a sample configuration (the pending one during a switch), made in
// the background on first request and kept in the record's variant list under `key`.
GpuPipeline renderer_pipeline_variant(RendererState* r, RendererPipelineRecord* rec, u64 key);
void renderer_sample_count_cancel(RendererState* r);
// The count a pending switch goes to (0: none), and the pipelines it waits for.
u32 renderer_pending_sample_count(const RendererState* r);
u32 renderer_sample_wait_count(const RendererState* r);
GpuPipeline renderer_sample_wait(const RendererState* r, u32 index);
// The counts a switch may choose from in place of the device's (0: the device's).
void renderer_set_sample_mask_override(RendererState* r, u32 mask);
// The standard depth pre-pass pipeline's record (-1 when there is none).
i32 renderer_static_depth_record(const RendererState* r);
