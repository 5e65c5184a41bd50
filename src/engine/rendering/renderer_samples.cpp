// The MSAA sample-count switch: a request is checked, every feature is asked whether it can
// follow, the scene pipelines are compiled at the new count over as many frames as it takes, and
// only when all of them (and the pipelines features wait for) are ready do the targets and the
// pipelines change in one step. Until then the old count stays in use; a refusal or a failure
// leaves it there with one log line. Pipelines of a count stay in each record's variant list, so
// switching back compiles nothing.
#include "engine/rendering/renderer_internal.h"
#include "lib/checksum.h"

namespace {

// More compiles than this in flight and the walk goes on next frame.
constexpr u32 kCompilesInFlight = 127;

// The key of a sample configuration's pipelines (pipeline kind 4).
u64 config_key(const u32 config[4]) {
  u32 w[5] = {config[0], config[1], config[2], config[3], 4};
  return fnv1a64_bytes(w, sizeof w);
}

void query_config(RendererState* r, u32 count, u32 out[4]) {
  RendererQueryResult q = {};
  RendererPipelineState* ps = r->main_pipeline;
  if (ps && ps->desc.query) ps->desc.query(r, ps->user, count, &q);
  out[0] = count;
  out[1] = q.prepass_needed;
  out[2] = q.prepass_primes_depth;
  out[3] = q.tile_coverage;
}

void tell_features(RendererState* r, u32 stage, u32 count) {
  for (u32 s = 0; s < r->feature_count; s++) {
    RendererFeature* f = &r->features[s];
    if (f->live && f->sample_count_changed) f->sample_count_changed(r, stage, count, f->user_data);
  }
}

b32 record_follows(const RendererPipelineRecord* rec) {
  return rec->follows_samples && !rec->released && rec->base && rec->pipeline.gen;
}

RendererPipelineVariant* find_variant(RendererPipelineRecord* rec, u64 key) {
  for (u32 i = 0; i < rec->variant_count; i++)
    if (rec->variants[i].key == key) return &rec->variants[i];
  return nullptr;
}

RendererPipelineVariant* add_variant(RendererState* r, RendererPipelineRecord* rec, u64 key) {
  renderer_list_room(r, &rec->variants, rec->variant_count, &rec->variant_capacity, 2);
  RendererPipelineVariant* v = &rec->variants[rec->variant_count++];
  v->key = key;
  v->pipeline = GpuPipeline{};
  return v;
}

const char* record_name(const RendererState* r, u32 index) {
  return (i32)index == r->static_depth_record ? "the depth pre-pass" : r->pipeline_records[index].name;
}

// A record's pipeline description at a sample configuration: a scene pass's depth test follows
// whether that configuration's pre-pass primes depth.
void config_desc(RendererState* r, const RendererPipelineRecord* rec, const u32 config[4], GpuPipelineDesc* d) {
  *d = *rec->base;
  d->sample_count = config[0];
  RendererPipelineState* ps = r->main_pipeline;
  if (!rec->scene_phase || !ps || !ps->desc.pass_hook) return;
  d->depth_write = rec->own_depth_write;
  d->depth_compare = rec->own_depth_compare;
  u32 primes = r->prepass_primes_depth;
  r->prepass_primes_depth = config[2];
  ps->desc.pass_hook(r, ps->user, rec->scene_phase - 1, d, rec->depth_hint);
  r->prepass_primes_depth = primes;
}

// Creates the pending configuration's pipeline of each record from the cursor on; 1 once the
// walk reached the end.
b32 build_variants(RendererState* r) {
  u64 key = config_key(r->pending_sample_config);
  r->sample_prepare_running = 1;
  for (; r->sample_cursor < r->pipeline_record_count; r->sample_cursor++) {
    RendererPipelineRecord* rec = &r->pipeline_records[r->sample_cursor];
    if ((i32)r->sample_cursor == r->static_depth_record) continue;  // made by the request
    if (!record_follows(rec) || find_variant(rec, key)) continue;
    if (gpu_poll_pending_pipelines() > kCompilesInFlight) break;
    renderer_pipeline_variant(r, rec, key);
  }
  r->sample_prepare_running = 0;
  return r->sample_cursor >= r->pipeline_record_count;
}

// 0 compiling, 1 ready, 2 failed and the switch cancelled.
u32 check_pipeline(RendererState* r, GpuPipeline p, GpuPipeline current, const char* name) {
  u32 status = gpu_pipeline_status(p);
  if (status == 0) return 0;
  if (status == 1) return 1;
  if (current.gen && gpu_pipeline_status(current) == 2) return 1;  // broken before: kept as it was
  QN_LOG_ERROR(RLOG, "renderer_set_sample_count: '%' failed to compile at % samples; staying at %", name,
               r->pending_sample_count, r->sample_count);
  renderer_sample_count_cancel(r);
  return 2;
}

// 1 when every pipeline of the pending count is ready; 0 while some compile or after a failure
// cancelled the switch.
b32 all_ready(RendererState* r) {
  u64 key = config_key(r->pending_sample_config);
  for (u32 pass = 0; pass < 2; pass++) {  // the records, then the depth pre-pass
    for (u32 i = 0; i < r->pipeline_record_count; i++) {
      if (((i32)i == r->static_depth_record) != (pass == 1)) continue;
      if (pass == 1 && !r->pending_sample_config[1]) continue;  // no pre-pass at this configuration
      RendererPipelineRecord* rec = &r->pipeline_records[i];
      if (!record_follows(rec)) continue;
      RendererPipelineVariant* v = find_variant(rec, key);
      if (!v) return 0;
      if (check_pipeline(r, v->pipeline, rec->pipeline, record_name(r, i)) != 1) return 0;
    }
    if (pass == 1) break;
    for (u32 i = 0; i < r->sample_wait_count; i++)
      if (check_pipeline(r, r->sample_wait[i], GpuPipeline{}, "a feature pipeline") != 1) return 0;
  }
  return 1;
}

// Every registered pipeline's targets at the renderer's current sample count.
b32 sync_all_targets(RendererState* r) {
  b32 ok = 1;
  for (RendererPipelineState* ps = r->pipelines; ps; ps = ps->next) {
    u32 changed = 0;
    if (!rp_sync_targets(r, ps, &changed)) ok = 0;
    rp_sync_targets_notify(r, ps, changed);
    ps->actions_valid = 0;
  }
  return ok;
}

void commit(RendererState* r) {
  u32 old = r->sample_count, next = r->pending_sample_count;
  query_config(r, next, r->pending_sample_config);
  r->sample_prepare_running = 1;
  r->sample_count = next;
  b32 ok = sync_all_targets(r);
  r->sample_prepare_running = 0;
  if (!ok) {
    QN_LOG_ERROR(RLOG, "renderer_set_sample_count: a pipeline target can't take % samples; staying at %", next, old);
    r->sample_count = old;
    sync_all_targets(r);
    renderer_sample_count_cancel(r);
    return;
  }
  u64 old_key = config_key(r->sample_config), key = config_key(r->pending_sample_config);
  for (u32 i = 0; i < r->pipeline_record_count; i++) {
    RendererPipelineRecord* rec = &r->pipeline_records[i];
    if (!record_follows(rec)) continue;
    if ((i32)i == r->static_depth_record && !r->pending_sample_config[1]) continue;
    RendererPipelineVariant* v = find_variant(rec, key);
    if ((i32)i == r->static_depth_record)
      QN_ASSERT_MSG(v && v->pipeline.gen, "renderer_set_sample_count: the depth pre-pass committed unbuilt");
    else
      QN_ASSERT_MSG(v && v->pipeline.gen, "renderer_set_sample_count: entry % committed unbuilt", i);
    GpuPipeline now = v->pipeline;
    RendererPipelineVariant* keep = find_variant(rec, old_key);
    if (!keep) keep = add_variant(r, rec, old_key);
    keep->pipeline = rec->pipeline;
    rec->pipeline = now;
    GpuPipelineDesc d;
    config_desc(r, rec, r->pending_sample_config, &d);
    rec->base->sample_count = next;
    rec->base->depth_write = rec->depth_write = d.depth_write;
    rec->base->depth_compare = rec->depth_compare = d.depth_compare;
  }
  memcpy(r->sample_config, r->pending_sample_config, sizeof r->sample_config);
  r->scene.sample_count = next;
  r->prepass_needed = r->sample_config[1];
  r->prepass_primes_depth = r->sample_config[2];
  r->scene_dirty = 1;
  r->depth_resolved = 0;
  if (r->output_mode == RENDERER_OUTPUT_TILE && !r->direct_output && r->final_state)
    renderer_ensure_final_pipelines(r, next > 1 && !r->sample_config[3] ? 1 : 0);
  r->pending_sample_count = 0;
  tell_features(r, 1, next);
  r->sample_cursor = 0;
  r->sample_wait_count = 0;
  QN_LOG_INFO(RLOG, "renderer: % -> % samples", old, next);
}

}  // namespace

GpuPipeline renderer_pipeline_variant(RendererState* r, RendererPipelineRecord* rec, u64 key) {
  if (const RendererPipelineVariant* v = find_variant(rec, key)) return v->pipeline;
  // During a switch the variant is built for the pending configuration.
  const u32* config = r->pending_sample_count ? r->pending_sample_config : r->sample_config;
  GpuPipelineDesc d;
  config_desc(r, rec, config, &d);
  d.compile_async = 1;
  GpuPipeline p = gpu_make_pipeline(&d);
  add_variant(r, rec, key)->pipeline = p;
  return p;
}

void renderer_sample_count_cancel(RendererState* r) {
  if (!r->pending_sample_count) return;
  tell_features(r, 2, r->pending_sample_count);
  r->pending_sample_count = 0;
  r->sample_cursor = 0;
  r->sample_wait_count = 0;
}

void renderer_sample_count_poll(RendererState* r) {
  if (!r->pending_sample_count || r->in_frame || r->sample_poll_held) return;
  if (!build_variants(r)) return;
  if (all_ready(r)) commit(r);
}

b32 renderer_set_sample_count(RendererState* r, u32 count) {
  if (count == 0) count = 1;
  if (r->in_frame || r->in_draw) {
    QN_LOG_ERROR(RLOG, "renderer_set_sample_count: inside renderer_update; refused");
    return 0;
  }
  if (r->render_mode != RENDERER_MODE_FORWARD) {
    if (count >= 2) {
      QN_LOG_ERROR(RLOG,
                   "renderer_set_sample_count: the gbuffer/TAA mode renders 1 sample (velocity and normals must not "
                   "average); refused");
      return 0;
    }
  } else {
    u32 mask = r->sample_mask_override ? r->sample_mask_override : gpu_supported_sample_counts();
    if ((count & (count - 1)) != 0 || !(mask & count)) {
      QN_LOG_ERROR(RLOG, "renderer_set_sample_count: % samples is not selectable here (supported mask %); refused", count,
                   mask);
      return 0;
    }
  }
  if (count == r->pending_sample_count) return 1;
  renderer_sample_count_cancel(r);
  if (count == r->sample_count) return 1;

  u32 config[4];
  query_config(r, count, config);
  if (!renderer_final_takes_samples(r, count, config[3] != 0)) return 0;
  memcpy(r->pending_sample_config, config, sizeof config);
  r->pending_sample_count = count;
  r->sample_cursor = 0;
  r->sample_wait_count = 0;
  r->sample_prepare_running = 1;
  for (u32 s = 0; s < r->feature_count; s++) {
    RendererFeature* f = &r->features[s];
    if (!f->live || !f->sample_count_changed) continue;
    if (f->sample_count_changed(r, 0, count, f->user_data)) continue;
    r->sample_prepare_running = 0;
    QN_LOG_ERROR(RLOG, "renderer_set_sample_count: feature '%' can't render % samples; refused", f->name, count);
    renderer_sample_count_cancel(r);
    return 0;
  }
  // The depth pre-pass at the new configuration, when it needs one.
  RendererPipelineRecord* depth =
      r->static_depth_record >= 0 ? &r->pipeline_records[r->static_depth_record] : nullptr;
  u64 key = config_key(r->pending_sample_config);
  if (r->pending_sample_config[1] && depth && record_follows(depth) && !find_variant(depth, key)) {
    GpuPipelineDesc d;
    config_desc(r, depth, r->pending_sample_config, &d);
    d.compile_async = 1;
    add_variant(r, depth, key)->pipeline = gpu_make_pipeline(&d);
  }
  // TILE output draws its final pass from the tile at the new form.
  renderer_final_wait_samples(r, count, count > 1 && !r->pending_sample_config[3]);
  r->sample_prepare_running = 0;
  QN_LOG_INFO(RLOG, "renderer: % -> % samples requested; compiling", r->sample_count, count);
  renderer_sample_count_poll(r);
  return 1;
}

u32 renderer_get_sample_count(const RendererState* r) {
  return r->pending_sample_count ? r->pending_sample_count : r->sample_count;
}

void renderer_sample_count_wait(RendererState* r, GpuPipeline pipeline) {
  if (!r->sample_prepare_running || !r->pending_sample_count) {
    QN_LOG_ERROR(RLOG, "renderer_sample_count_wait: only from a RendererSampleCountFn PREPARE; ignored");
    return;
  }
  if (!pipeline.gen) return;
  renderer_list_room(r, &r->sample_wait, r->sample_wait_count, &r->sample_wait_capacity, 8);
  r->sample_wait[r->sample_wait_count++] = pipeline;
}
