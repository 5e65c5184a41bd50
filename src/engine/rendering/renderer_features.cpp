// The render feature registry: validated feature records in generational slots, one ordered
// list per phase, per-frame activity and published outputs.
#include "engine/rendering/renderer_internal.h"

// An id carries the slot number plus one in its low 16 bits and the slot's generation in the high
// 16, so 0x00030002 means slot 1 at generation 3. The result is null for 0, for a slot beyond the
// count, for a slot that is not live and for an id whose generation no longer matches. That last
// test keeps an old id from reaching a feature that later took over the same slot.
RendererFeature* renderer_feature_resolve(RendererState* r, u32 id, u32* slot) {
  if (!id) return nullptr;
  u32 s = (id & 0xFFFFu) - 1;
  if ((id & 0xFFFFu) == 0 || s >= r->feature_count) return nullptr;
  RendererFeature* f = &r->features[s];
  if (!f->live || f->generation != (u16)(id >> 16)) return nullptr;
  // The slot is written on success alone, so a caller that passes a pointer must test the returned
  // feature before using it.
  if (slot) *slot = s;
  return f;
}

RendererFeature* renderer_feature_get(RendererState* r, u32 id) { return renderer_feature_resolve(r, id, nullptr); }

void* renderer_feature_data(RendererState* r, u32 id) {
  RendererFeature* f = renderer_feature_resolve(r, id, nullptr);
  return f ? f->user_data : nullptr;
}

// A linear scan that compares names in live slots and skips removed features, whose names are
// therefore free again. It builds the same packed id that renderer_add_feature returned, and 0
// means not found.
u32 renderer_find_feature(RendererState* r, const char* name) {
  if (!name) return 0;
  for (u32 i = 0; i < r->feature_count; i++) {
    RendererFeature* f = &r->features[i];
    if (f->live && strcmp(f->name, name) == 0) return ((u32)f->generation << 16) | (i + 1);
  }
  return 0;
}

u8 renderer_current_render_lists(const RendererState* r) { return r->current_render_lists; }

// An empty mask counts as the main pipeline, and so does any of bits 0 to 2. Bits 3 to 5 pick the
// further pipelines, so a mask of 8 leaves the main one out while 9 selects both.
static b32 selects_main(u8 lists) { return lists == 0 || (lists & 7); }

// One pass pipeline against a feature desc; logs its own refusal.
static b32 compatible(const RendererState* r, const RendererFeatureDesc* d, const RendererPipelineState* p) {
  const char* pname = p->desc.name ? p->desc.name : "";
  // Reads are tested here only within the 0x4F bits, and what the pipeline does not map is left
  // over: reads of 0x41 against mapped_images of 0x01 leave 0x40, which refuses the feature.
  u32 missing = d->reads & 0x4F & ~p->desc.mapped_images;
  if (missing) {
    QN_LOG_ERROR(RLOG, "renderer_add_feature: % samples images % that pipeline % does not map; not added", d->name,
                 missing, pname);
    return 0;
  }
  u32 pass_union = 0;
  // The earlier of the passes hosting the opaque and background phases, with 255 meaning a phase
  // is not hosted. If neither is hosted the value stays at its maximum, which switches off the
  // stereo test further down.
  u32 first_scene = 0xFFFFFFFFu;
  u8 a = p->phase_pass[RENDERER_PHASE_HDR_OPAQUE], b = p->phase_pass[RENDERER_PHASE_HDR_BACKGROUND];
  if (a != 255) first_scene = a;
  if (b != 255 && b < first_scene) first_scene = b;
  for (u32 i = 0; i < RENDERER_PHASE_COUNT; i++) {
    if (!d->record[i]) continue;
    u32 c = p->phase_pass[i];
    if (c == 255) {
      QN_LOG_ERROR(RLOG, "renderer_add_feature: % records at phase %, which pipeline % does not host; not added",
                   d->name, i, pname);
      return 0;
    }
    // Passes ahead of the recording one add their writes to before; the recording pass itself and
    // those behind it add to later. A resource first written by the feature's own pass therefore
    // counts as not yet written: recording in pass 1 while reading 0x20 that pass 1 alone writes
    // gives later 0x20 and before 0, and is refused. A resource that no pass writes is not
    // reported here.
    u32 later = 0, before = 0;
    for (u32 j = 0; j < p->desc.pass_count; j++) (j < c ? before : later) |= p->desc.passes[j].writes;
    u32 early = d->reads & 0xA0 & later & ~before;
    if (early) {
      QN_LOG_ERROR(RLOG,
                   "renderer_add_feature: % reads resources % at phase %, before pipeline % writes them; not added",
                   d->name, early, i, pname);
      return 0;
    }
    pass_union |= p->desc.passes[c].writes;
    // With more than one view, a feature recording in an open pass after the first scene pass must
    // record layered if it reads screen images or writes the HDR colour. Single-view renderers and
    // passes up to the first scene pass are exempt.
    if (r->view_count > 1 && p->desc.passes[c].kind == 1 && first_scene != 0xFFFFFFFFu && c > first_scene &&
        ((d->reads & 0x4F) || (d->writes & RENDERER_RESOURCE_HDR_COLOR)) && !d->stereo_layers) {
      QN_LOG_ERROR(RLOG,
                   "renderer_add_feature: % samples or replaces screen images at phase %, an OPEN pass of stereo "
                   "pipeline %, and does not record layered (stereo_layers); not added",
                   d->name, i, pname);
      return 0;
    }
  }
  // Writes are judged against the union over the recorded phases, so a resource may be declared by
  // any one of the passes the feature records in, not necessarily by all of them.
  u32 undeclared = d->writes & ~pass_union;
  if (undeclared) {
    QN_LOG_ERROR(RLOG, "renderer_add_feature: % writes resources % its passes in pipeline % do not declare; not added",
                 d->name, undeclared, pname);
    return 0;
  }
  return 1;
}

static b32 records_anything(const RendererFeatureDesc* d) {
  for (u32 i = 0; i < RENDERER_PHASE_COUNT; i++)
    if (d->record[i]) return 1;
  return 0;
}

// Growth doubles from 8 and takes a fresh array from the arena, so a pointer to the items goes
// stale after a push. Entries are 4-byte slot numbers rather than feature pointers, which stay
// meaningful when the feature array itself moves.
static void list_push(RendererState* r, RendererU32List* l, u32 v) {
  if (l->count == l->capacity) {
    u32 cap = l->capacity ? l->capacity * 2 : 8;
    u32* grown = arena_push_array<u32>(r->arena, cap);
    if (l->count) memcpy(grown, l->items, l->count * 4);
    l->items = grown;
    l->capacity = cap;
  }
  l->items[l->count++] = v;
}

// Recomputes everything derived from the set of live features from scratch: the reads per phase of
// each pipeline, the union of all reads and the sorted slot list per phase. Adding and removing a
// feature both end here, so a change to a live feature's order, reads or record functions
// elsewhere would not show until the next rebuild.
void renderer_rebuild_phase_lists(RendererState* r) {
  RendererPipelineState* pipes[4] = {r->main_pipeline, r->further_pipelines[0], r->further_pipelines[1],
                                     r->further_pipelines[2]};
  for (u32 k = 0; k < 4; k++) {
    if (!pipes[k]) continue;
    memset(pipes[k]->phase_reads, 0, sizeof pipes[k]->phase_reads);
    for (u32 s = 0; s < r->feature_count; s++) {
      RendererFeature* f = &r->features[s];
      if (!f->live) continue;
      // Index 0 is the main pipeline, where an empty mask counts as selected. Further pipelines
      // need their own bit: k of 1 tests bit 3, and k of 3 tests bit 5.
      b32 selects = k == 0 ? selects_main(f->render_lists) : (f->render_lists & (1u << (k + 2))) != 0;
      if (!selects) continue;
      for (u32 i = 0; i < RENDERER_PHASE_COUNT; i++)
        if (f->record[i]) pipes[k]->phase_reads[i] |= f->reads;
    }
  }
  r->all_reads = 0;
  // Resetting the count and keeping the capacity lets later rebuilds refill the same arrays
  // instead of taking more arena memory.
  for (u32 i = 0; i < RENDERER_PHASE_COUNT; i++) r->phase_lists[i].count = 0;
  for (u32 s = 0; s < r->feature_count; s++) {
    RendererFeature* f = &r->features[s];
    if (!f->live) continue;
    r->all_reads |= f->reads;
    for (u32 i = 0; i < RENDERER_PHASE_COUNT; i++) {
      if (!f->record[i]) continue;
      RendererU32List* l = &r->phase_lists[i];
      list_push(r, l, s);
      // Insertion sort by order, with ties broken by registration sequence. The sequence is needed
      // because slots are reused, so slot numbers do not tell who registered first. Adding order 2
      // to a list holding orders 0 and 5 shifts the 5 up one place and yields 0, 2, 5.
      u32 j = l->count - 1;
      while (j > 0) {
        RendererFeature* prev = &r->features[l->items[j - 1]];
        if (prev->order > f->order || (prev->order == f->order && prev->sequence > f->sequence)) {
          l->items[j] = l->items[j - 1];
          j--;
        } else {
          break;
        }
      }
      l->items[j] = s;
    }
  }
}

// Long: every check a desc must pass comes before any field is copied, so a refused feature leaves no trace.
u32 renderer_add_feature(RendererState* r, const RendererFeatureDesc* d) {
  // Registration rewrites the phase lists and can move the whole feature array, so it is kept out
  // of the frame that walks them. For the same reason a RendererFeature pointer must not be held
  // across this call; the id is what stays valid.
  QN_ASSERT_MSG(!r->in_frame, "renderer_add_feature: must not be called during draw_frame");
  u32 len = rstrlen(d->name);
  if (len == 0) {
    QN_LOG_ERROR(RLOG, "renderer_add_feature: name is required");
    return 0;
  }
  if (len >= 32) {
    QN_LOG_ERROR(RLOG, "renderer_add_feature: name % exceeds % chars", d->name, 31);
    return 0;
  }
  if (renderer_find_feature(r, d->name)) {
    QN_LOG_ERROR(RLOG, "renderer_add_feature: feature % already registered", d->name);
    return 0;
  }
  // Further pipeline k is selected by bit k + 3. A selected bit whose pipeline does not exist is
  // passed over without a message, unlike the main pipeline below.
  for (u32 k = 0; k < 3; k++)
    if (r->further_pipelines[k] && (d->render_lists & (1u << (k + 3))) && !compatible(r, d, r->further_pipelines[k]))
      return 0;
  // The same condition as selects_main. Without a main pipeline a feature is still accepted as
  // long as it has no record functions, for instance one that only prepares or publishes.
  if (d->render_lists == 0 || (d->render_lists & 7)) {
    if (r->main_pipeline) {
      if (!compatible(r, d, r->main_pipeline)) return 0;
    } else if (records_anything(d)) {
      QN_LOG_ERROR(RLOG, "renderer_add_feature: % records into a renderer without a main pipeline; not added", d->name);
      return 0;
    }
  }
  // Bits 1 to 7 are the valid lighting slots; bit 0 or anything above bit 7 refuses the feature.
  if (d->lighting_slots & ~0xFEu) {
    QN_LOG_ERROR(RLOG, "renderer_add_feature: feature % provides invalid lighting slots %", d->name, d->lighting_slots);
    return 0;
  }
  // A lighting slot has at most one live provider, so any shared bit is a refusal and the message
  // names the feature that already holds it.
  for (u32 s = 0; s < r->feature_count; s++) {
    RendererFeature* f = &r->features[s];
    if (f->live && (f->lighting_slots & d->lighting_slots)) {
      QN_LOG_ERROR(RLOG, "renderer_add_feature: feature % provides lighting slots % already provided by %", d->name,
                   f->lighting_slots & d->lighting_slots, f->name);
      return 0;
    }
  }
  // The output list ends at the first entry without a name, or at 16 entries when there is no such
  // entry.
  u32 output_count = 0;
  while (output_count < 16 && d->outputs[output_count].name) output_count++;
  for (u32 o = 0; o < output_count; o++) {
    u32 n = rstrlen(d->outputs[o].name);
    if (n < 1 || n > 31) {
      QN_LOG_ERROR(RLOG, "renderer_add_feature: feature % output name must be 1..% chars", d->name, 31);
      return 0;
    }
    // Uniqueness is checked on hashes because renderer_feature_publish finds outputs by hash
    // alone. Two different names that hash alike are thus refused as well. The search covers
    // earlier outputs of this desc and those of all live features.
    u32 h = fnv1a32(d->outputs[o].name);
    b32 taken = 0;
    for (u32 e = 0; e < o; e++)
      if (fnv1a32(d->outputs[e].name) == h) taken = 1;
    for (u32 s = 0; s < r->feature_count && !taken; s++) {
      RendererFeature* f = &r->features[s];
      if (!f->live) continue;
      for (u32 e = 0; e < f->output_count; e++)
        if (f->outputs[e].hash == h) taken = 1;
    }
    if (taken) {
      QN_LOG_ERROR(RLOG, "renderer_add_feature: output % of feature % is already published", d->outputs[o].name,
                   d->name);
      return 0;
    }
  }

  // The first dead slot is reused, and the array is extended only when there is none.
  u32 slot = r->feature_count;
  for (u32 s = 0; s < r->feature_count; s++)
    if (!r->features[s].live) {
      slot = s;
      break;
    }
  // The id stores slot + 1 in 16 bits. Slot 0xFFFE still fits as 0xFFFF, whereas slot 0xFFFF would
  // carry into the generation half.
  QN_ASSERT_MSG(slot < 0xFFFFu, "renderer: feature registry full (%)", 65535);
  if (slot == r->feature_count) {
    if (slot >= r->feature_capacity) {
      // Capacity doubles from 8, so needing slot 8 gives 16. A nonzero feature_max then caps it,
      // and the assert catches the case where that cap leaves no room for the new slot.
      u32 cap = r->feature_capacity ? r->feature_capacity : 8;
      while (cap < slot + 1) cap *= 2;
      if (r->feature_max && cap > r->feature_max) cap = r->feature_max;
      QN_ASSERT_MSG(cap > slot, "renderer: feature registry full (%)", r->feature_max);
      RendererFeature* grown = arena_push_array<RendererFeature>(r->arena, cap);
      memcpy(grown, r->features, sizeof(RendererFeature) * r->feature_count);
      r->features = grown;
      r->feature_capacity = cap;
    }
    // Arena memory is cleared before the slot is first used so that the generation read just below
    // starts at 0.
    memset(&r->features[slot], 0, sizeof(RendererFeature));
    r->feature_count++;
  }
  RendererFeature* f = &r->features[slot];
  // The generation outlives the wipe of a reused slot. Clearing it would make ids of earlier
  // tenants match again.
  u16 generation = f->generation;
  memset(f, 0, sizeof *f);
  f->generation = generation;
  rcopy_name(f->name, sizeof f->name, d->name);
  f->user_data = d->user_data;
  memcpy(f->record, d->record, sizeof f->record);
  memcpy(f->has_work, d->has_work, sizeof f->has_work);
  f->prepare = d->prepare;
  f->resize = d->resize;
  f->camera_cut = d->camera_cut;
  f->destroy = d->destroy;
  f->quality_changed = d->quality_changed;
  f->is_active = d->is_active;
  f->is_busy = d->is_busy;
  f->sample_count_changed = d->sample_count_changed;
  f->reads = d->reads;
  f->writes = d->writes;
  f->order = d->order;
  f->render_lists = d->render_lists;
  f->shadow_selector = d->shadow_selector;
  f->stereo_layers = d->stereo_layers;
  f->lighting_slots = d->lighting_slots;
  // A feature that arrives after a quality was chosen still has to hear about it. Until this flag
  // is cleared, renderer_pipelines_ready reports false.
  f->quality_pending = d->quality_changed && r->quality != RENDERER_QUALITY_NONE;
  for (u32 o = 0; o < output_count; o++) {
    RendererFeatureOutputEntry* e = &f->outputs[o];
    rcopy_name(e->name, sizeof e->name, d->outputs[o].name);
    e->hash = fnv1a32(d->outputs[o].name);
    e->texture_kind = d->outputs[o].texture_kind;
    e->fallback = d->outputs[o].fallback;
  }
  f->output_count = output_count;
  // Set before the rebuild, together with live: the rebuild skips slots that are not live and
  // sorts ties by this number.
  f->sequence = r->next_sequence++;
  f->live = 1;
  r->live_features++;
  renderer_rebuild_phase_lists(r);
  u32 id = ((u32)f->generation << 16) | (slot + 1);

  // A feature added while a sample-count switch is pending gets asked to prepare for the new count
  // too. The running flag is held around the callback because renderer_final_row, for one, reads
  // it to give new rows the pending count. A refusal cancels the switch but keeps the feature, and
  // its id is still returned.
  if (r->pending_sample_count && f->sample_count_changed) {
    r->sample_prepare_running = 1;
    b32 ok = f->sample_count_changed(r, 0, r->pending_sample_count, f->user_data);
    r->sample_prepare_running = 0;
    if (!ok) {
      QN_LOG_ERROR(RLOG,
                   "renderer_set_sample_count: feature '%' (added while it compiled) can't render % samples; the "
                   "switch is cancelled",
                   f->name, r->pending_sample_count);
      renderer_sample_count_cancel(r);
    }
  }
  return id;
}

// Outputs must have been declared at registration; publishing replaces the texture of the matching
// entry. During a frame this is allowed only while a feature's record function runs. A stale id is
// ignored without a message, an undeclared name is logged.
void renderer_feature_publish(RendererState* r, u32 id, const char* output_name, GpuTexture texture) {
  if (r->in_frame)
    QN_ASSERT_MSG(r->recording_feature >= 0, "renderer_feature_publish: during draw_frame only from a record fn");
  RendererFeature* f = renderer_feature_resolve(r, id, nullptr);
  if (!f) return;
  u32 h = fnv1a32(output_name);
  for (u32 o = 0; o < f->output_count; o++)
    if (f->outputs[o].hash == h) {
      f->outputs[o].texture = texture;
      return;
    }
  QN_LOG_ERROR(RLOG, "renderer_feature_publish: feature % declares no output %", f->name, output_name);
}

// Unlike textures, buffers need no declaration: the first publish of a name claims one of 8
// entries and later ones overwrite it. An existing name can still be updated once all 8 are taken.
void renderer_feature_publish_buffer(RendererState* r, u32 id, const char* name, GpuBuffer buffer) {
  RendererFeature* f = renderer_feature_resolve(r, id, nullptr);
  if (!f) return;
  u32 h = fnv1a32(name);
  for (u32 i = 0; i < f->buffer_count; i++)
    if (f->buffers[i].hash == h) {
      f->buffers[i].buffer = buffer;
      return;
    }
  if (f->buffer_count == 8) {
    QN_LOG_ERROR(RLOG, "renderer_feature_publish_buffer: feature % publishes more than % buffers", f->name, 8);
    return;
  }
  f->buffers[f->buffer_count].hash = h;
  f->buffers[f->buffer_count].buffer = buffer;
  f->buffer_count++;
}

// Live features are searched in slot order and entries with an empty buffer handle are passed
// over, so if two features publish one name, the lower slot wins. Names registered as neutral fall
// back to the shared neutral storage, and anything else yields an empty handle.
GpuBuffer renderer_find_published_buffer(RendererState* r, u32 name_hash) {
  for (u32 s = 0; s < r->feature_count; s++) {
    RendererFeature* f = &r->features[s];
    if (!f->live) continue;
    for (u32 i = 0; i < f->buffer_count; i++)
      if (f->buffers[i].hash == name_hash && f->buffers[i].buffer.gen) return f->buffers[i].buffer;
  }
  for (u32 i = 0; i < r->neutral_storage_count; i++)
    if (r->neutral_storage_names[i] == name_hash) return r->neutral_storage;
  return GpuBuffer{};
}

// The arrays are kept by pointer, not copied, so they must stay alive and in place while the
// feature is registered. Calling this again also lifts the disabled state, giving a feature whose
// pipeline failed a new chance.
void renderer_feature_require(RendererState* r, u32 id, const GpuPipeline* pipelines, u32 count,
                              const GpuComputePipeline* compute, u32 compute_count) {
  QN_ASSERT_MSG(!r->in_frame, "renderer_feature_require: must not be called during draw_frame");
  QN_ASSERT_MSG(count <= 16 && compute_count <= 16, "renderer_feature_require: at most % pipelines of each kind", 16);
  RendererFeature* f = renderer_feature_resolve(r, id, nullptr);
  if (!f) return;
  f->required = pipelines;
  f->required_count = count;
  f->required_compute = compute;
  f->required_compute_count = compute_count;
  f->disabled = 0;
}

// Recounts activity from zero. Status 2 disables a feature until renderer_feature_require is
// called for it again, and status 0 merely leaves it inactive for now. The disabling is logged
// once, since disabled features are skipped from then on.
void renderer_update_feature_activity(RendererState* r) {
  memset(r->phase_active_count, 0, sizeof r->phase_active_count);
  r->reads_bit0_phases = 0;
  r->shadow_selector_count = 0;
  for (u32 s = 0; s < r->feature_count; s++) {
    RendererFeature* f = &r->features[s];
    if (!f->live || f->disabled) continue;
    f->active = 0;
    b32 failed = 0, compiling = 0;
    for (u32 i = 0; i < f->required_count; i++) {
      u32 st = gpu_pipeline_status(f->required[i]);
      failed |= st == 2;
      compiling |= st == 0;
    }
    for (u32 i = 0; i < f->required_compute_count; i++) {
      u32 st = gpu_compute_pipeline_status(f->required_compute[i]);
      failed |= st == 2;
      compiling |= st == 0;
    }
    if (failed) {
      f->disabled = 1;
      QN_LOG_ERROR(RLOG, "renderer: feature % disabled: a required pipeline failed", f->name);
      continue;
    }
    if (compiling) continue;
    // A feature without an is_active callback counts as active as soon as its required pipelines
    // are ready.
    f->active = !f->is_active || f->is_active(f->user_data);
    if (!f->active) continue;
    if (f->shadow_selector && f->record[RENDERER_PHASE_SHADOW]) r->shadow_selector_count++;
    for (u32 i = 0; i < RENDERER_PHASE_COUNT; i++) {
      if (!f->record[i]) continue;
      r->phase_active_count[i]++;
      // Bit i is set when at least one active feature that records phase i reads resource bit 0.
      if (f->reads & 1) r->reads_bit0_phases |= 1u << i;
    }
  }
}

// A pending sample-count switch is cancelled before anything is torn down and requested again at
// the end, even if the id turns out to be stale. The return value belongs to that new request, and
// is 0 when no switch was pending.
u32 renderer_remove_feature(RendererState* r, u32 id) {
  QN_ASSERT_MSG(!r->in_frame, "renderer_remove_feature: must not be called during draw_frame");
  u32 pending = r->pending_sample_count;
  renderer_sample_count_cancel(r);
  u32 slot = 0;
  RendererFeature* f = renderer_feature_resolve(r, id, &slot);
  if (f) {
    for (u32 o = 0; o < f->output_count; o++) f->outputs[o].texture = GpuTexture{};
    // Cleared ahead of the destroy callback, so looking the id up from inside the callback already
    // gives null.
    f->live = 0;
    if (f->prepare_zone && r->allocator.free) r->allocator.free(r->allocator.context, (void*)f->prepare_zone);
    f->prepare_zone = nullptr;
    if (r->main_light_feature == id) {
      r->main_light_fn = nullptr;
      r->main_light_user = nullptr;
      r->main_light_feature = 0;
    }
    if (r->jitter_feature == id) {
      r->jitter_fn = nullptr;
      r->jitter_user = nullptr;
      r->jitter_feature = 0;
      // Without jitter the mip bias comes from the size ratio alone: rendering 960 wide for a 1920
      // display gives log2(0.5) = -1, and rendering at or above display width gives 0. A display
      // width of 0 is treated as 1.
      u32 W = r->display_width ? r->display_width : 1;
      r->texture_mip_bias = r->render_width < W ? log2f((f32)r->render_width / (f32)W) : 0.0f;
    }
    if (r->shadow_provider_set && r->shadow_provider.feature == id) {
      r->shadow_provider = RendererShadowProviderDesc{};
      r->shadow_provider_set = 0;
    }
    if (f->destroy) f->destroy(r, f->user_data);
    // The index advances only when the current block stays. A block with defaults gets them back
    // and becomes ownerless; one without is overwritten by the last block, which must then be
    // examined at the same index.
    for (u32 i = 0; i < r->named_block_count;) {
      RendererNamedBlock* b = &r->named_blocks[i];
      if (b->owner != (i32)slot) {
        i++;
        continue;
      }
      if (b->defaults) {
        memset(b->data, 0, b->size);
        memcpy(b->data, b->defaults, b->default_size);
        b->owner = -1;
        i++;
      } else {
        *b = r->named_blocks[--r->named_block_count];
      }
    }
    r->lighting_dirty = 1;
    // Bumping the generation invalidates the id just removed before the slot can be handed out
    // again. It wraps from 65535 to 0.
    f->generation = (u16)(f->generation + 1);
    r->live_features--;
    renderer_rebuild_phase_lists(r);
  }
  // A switch that was under way is asked for again without the removed feature.
  if (pending) return renderer_set_sample_count(r, pending);
  return 0;
}

// Reaches live features even when they are inactive or disabled, so a feature that wakes later has
// not missed the cut.
void renderer_notify_camera_cut(RendererState* r, u32 reason) {
  for (u32 s = 0; s < r->feature_count; s++) {
    RendererFeature* f = &r->features[s];
    if (f->live && f->camera_cut) f->camera_cut(r, reason, f->user_data);
  }
}

// ---- accessors for features --------------------------------------------------------------------

b32 renderer_pipelines_ready(RendererState* r) {
  for (u32 s = 0; s < r->feature_count; s++) {
    RendererFeature* f = &r->features[s];
    // Disabled features are left out, otherwise one failed pipeline would hold readiness back for
    // good. Until the activity update has disabled its feature, a failed pipeline still counts as
    // not ready.
    if (!f->live || f->disabled) continue;
    if (f->quality_pending) return 0;
    if (f->is_busy && f->is_busy(f->user_data)) return 0;
    for (u32 i = 0; i < f->required_count; i++)
      if (gpu_pipeline_status(f->required[i]) != 1) return 0;
    for (u32 i = 0; i < f->required_compute_count; i++)
      if (gpu_compute_pipeline_status(f->required_compute[i]) != 1) return 0;
  }
  return 1;
}

void renderer_request_resize(RendererState* r) { r->pending_resize = 1; }
u32 renderer_alpha_coverage_mode(const RendererState* r) { return r->alpha_coverage; }
// Drops the bit of the mode in use: modes 0b1011 with mode 1 active leave 0b1001.
u32 renderer_other_render_modes(const RendererState* r) { return r->render_modes & ~(1u << r->render_mode); }

b32 renderer_stereo_output_has_depth(const RendererState* r) {
  if (r->view_count < 2 || r->output_mode == RENDERER_OUTPUT_TILE || !r->output_target_set) return 0;
  return gpu_get_render_target_info(r->output_target).has_depth != 0;
}

// The per-view part of the scene parameters of a multiview pass: each eye's matrices and place.
void renderer_fill_stereo_views(const RendererState* r, SceneParams* per_view, u32 capacity) {
  // With a single view the array is left untouched, so the caller's own values stand. Otherwise at
  // most two entries are filled, fewer if the capacity is smaller.
  if (r->view_count < 2) return;
  for (u32 i = 0; i < 2 && i < capacity; i++) {
    const RendererEyeConstants* e = &r->eyes[i];
    memcpy(per_view[i].view_proj, e->view_proj, sizeof e->view_proj);
    memcpy(per_view[i].view, e->view, sizeof e->view);
    memcpy(per_view[i].view_proj_unjittered, e->view_proj_unjittered, sizeof e->view_proj_unjittered);
    memcpy(per_view[i].prev_view_proj, e->prev_view_proj, sizeof e->prev_view_proj);
    memcpy(per_view[i].camera_pos, e->camera_pos, sizeof e->camera_pos);
    per_view[i].projection_override = e->projection;
  }
}

// Light row 0 serves as the main light. Without lights the result is all zero, with valid at 0.
RendererMainLight renderer_main_light(const RendererState* r) {
  RendererMainLight l = {};
  if (!r->light_count) return l;
  l.valid = 1;
  memcpy(l.direction, r->light_rows[0][0], sizeof l.direction);
  memcpy(l.color, r->light_rows[0][1], sizeof l.color);
  l.intensity = r->light_intensity_of[0];
  return l;
}

RendererMainLightDisk renderer_main_light_disk(const RendererState* r) {
  RendererMainLight l = renderer_main_light(r);
  RendererMainLightDisk d = {};
  if (!l.valid) return d;
  d.valid = 1;
  memcpy(d.direction, l.direction, sizeof d.direction);
  memcpy(d.color, l.color, sizeof d.color);
  d.intensity = l.intensity;
  d.angular_size_deg = r->light_angle_deg[0];
  return d;
}

void renderer_ambient_light(const RendererState* r, f32 out[3]) {
  for (u32 i = 0; i < 3; i++) out[i] = r->ambient_color[i] * r->ambient_intensity * r->exposure;
}
