// Pass pipeline registration: the checks of a declared pipeline, its phase table, merged tile
// passes and transient targets; and the mapping of reflected bindings to standard kinds.
#include "engine/rendering/renderer_internal.h"

// Registration rejects a malformed pipeline before it is linked into the renderer, so nothing
// published carries an out-of-range target, phase or render mode. Passes are checked first, then
// neighbouring passes are merged, then transient targets are counted against those merges, and
// only then is the state published. The binding functions stand apart: they turn name hashes into
// small kind numbers by slot.
static b32 pass_valid(const RendererPipelineDesc* d, const RendererPassDesc* p) {
  for (u32 t = 0; t < 3; t++)
    if (p->targets[t] != 255 && p->targets[t] >= d->target_count) return 0;
  if (p->read_count > 8) return 0;
  for (u32 i = 0; i < p->read_count; i++)
    if (p->reads[i].target >= d->target_count) return 0;
  if (p->render_mode >= 3) return 0;
  // 255 ends the phase list, so entries after it are neither checked here nor read at
  // registration.
  for (u32 k = 0; k < 4 && p->phases[k] != 255; k++)
    if (p->phases[k] >= RENDERER_PHASE_COUNT) return 0;
  return 1;
}

// Targets {2, 5} end in 5, while {2, 255} end in 2. The result is 255 when both slots are empty.
static u8 end_target(const RendererPassDesc* p) { return p->targets[1] != 255 ? p->targets[1] : p->targets[0]; }

static b32 pass_uses(const RendererPassDesc* p, u32 target) {
  for (u32 t = 0; t < 3; t++)
    if (p->targets[t] == target) return 1;
  for (u32 i = 0; i < p->read_count && i < 8; i++)
    if (p->reads[i].target == target) return 1;
  return 0;
}

RendererPipelineState* renderer_register_pipeline(RendererState* r, const RendererPipelineDesc* desc) {
  const char* name = desc->name ? desc->name : "";
  // The limit of 32 keeps pass and target indices valid as shifts of a 32-bit mask, and pass
  // indices below the 255 marker.
  if (desc->pass_count > 32 || desc->target_count > 32 || !desc->frame) {
    QN_LOG_ERROR(RLOG, "renderer_register_pipeline: %: % passes, % targets, frame %", name, desc->pass_count,
                 desc->target_count, desc->frame ? 1 : 0);
    return nullptr;
  }
  RendererPipelineState* ps = arena_push_array<RendererPipelineState>(r->arena, 1);
  ps->desc = *desc;
  // 255 marks a phase that no pass handles.
  memset(ps->phase_pass, 255, sizeof ps->phase_pass);
  // Walking backwards lets the earliest pass win: if passes 2 and 5 both list a phase, 5 is stored
  // first and 2 overwrites it.
  for (i32 j = (i32)desc->pass_count - 1; j >= 0; j--) {
    const RendererPassDesc* p = &desc->passes[j];
    if (!pass_valid(desc, p)) {
      QN_LOG_ERROR(RLOG,
                   "renderer_register_pipeline: %: pass % names a target, phase or render mode that does not exist",
                   name, p->name ? p->name : "");
      return nullptr;
    }
    for (u32 k = 0; k < 4 && p->phases[k] != 255; k++) {
      u32 phase = p->phases[k];
      ps->phase_mask |= 1u << phase;
      ps->phase_pass[phase] = (u8)j;
      if (!p->hook && (phase == RENDERER_PHASE_HDR_BACKGROUND || phase == RENDERER_PHASE_HDR_OPAQUE ||
                       phase == RENDERER_PHASE_HDR_TRANSPARENT))
        ps->render_modes |= 1u << p->render_mode;
    }
  }
  for (u32 j = 0; j + 1 < desc->pass_count; j++) {
    const RendererPassDesc* a = &desc->passes[j];
    const RendererPassDesc* b = &desc->passes[j + 1];
    // The 255 test must come first, because targets[0] is used below as a shift count and an array
    // index.
    if (a->hook || b->hook || a->targets[0] == 255) continue;
    // Pass j merges with j + 1 when both end in the same target and the second reads the first's
    // targets[0] in place. For example, {2, 5} followed by {4, 5} merges if in_place_reads has bit
    // 2 (0x4) set.
    if (end_target(a) != end_target(b) || !(b->in_place_reads & (1u << a->targets[0]))) continue;
    if (!desc->targets[a->targets[0]].tile_memory) {
      QN_LOG_ERROR(RLOG, "renderer_register_pipeline: %: pass % reads % in place, which is not in tile memory", name,
                   b->name ? b->name : "", desc->targets[a->targets[0]].name ? desc->targets[a->targets[0]].name : "");
      return nullptr;
    }
    ps->merged_mask |= 1u << j;
  }
  for (u32 t = 0; t < desc->target_count; t++) {
    if (!desc->targets[t].transient) continue;
    u32 users = 0;
    for (u32 j = 0; j < desc->pass_count; j++) {
      const RendererPassDesc* p = &desc->passes[j];
      // A pass merged into its predecessor is skipped, so a merged run adds at most one user. This
      // needs merged_mask to be complete already.
      if (p->hook || (j > 0 && (ps->merged_mask & (1u << (j - 1))))) continue;
      if (pass_uses(p, t)) users++;
    }
    if (users > 1) {
      QN_LOG_ERROR(RLOG, "renderer_register_pipeline: %: target % is declared transient and used by % passes", name,
                   desc->targets[t].name ? desc->targets[t].name : "", users);
      return nullptr;
    }
  }
  // Shared renderer state changes only from here on, so a rejected pipeline leaves the list and
  // mode mask untouched.
  r->render_modes |= ps->render_modes;
  ps->next = r->pipelines;
  r->pipelines = ps;
  // The callback runs last and sees the pipeline already linked, with its masks filled.
  if (desc->init) ps->user = desc->init(r, ps);
  return ps;
}

// Used slots get the kind of the matching name, or a fallback of 14 for buffers and 5 for blocks;
// unused slots stay 0. Hashes for _DrawData, an unknown name and _BonePalette give 2, 14, 6, then
// zeros.
void renderer_map_standard_blocks(u8 buffer_kinds[16], u8 block_kinds[12], const u32* buffer_hashes, u32 buffer_count,
                                  const u32* block_hashes, u32 block_count) {
  static const struct {
    const char* name;
    u8 kind;
  } buffers[] = {{"_VertexData", 1},      {"_DrawData", 2},       {"_InstanceIndices", 3},  {"_Transforms", 5},
                 {"_BonePalette", 6},     {"_BSData", 8},         {"_BSWeights", 9},        {"_MaterialData", 12},
                 {"_MaterialDataFS", 12}, {"_ShadowIndices", 15}, {"_ShadowDrawBuffer", 15}};
  static const struct {
    const char* name;
    u8 kind;
  } blocks[] = {{"_SceneParams", 1}, {"_SceneParamsFS", 1}, {"_ShadowPassParams", 2},
                {"_DrawParams", 3},  {"_FinalParams", 4},   {"_QnLighting", 6}};
  memset(buffer_kinds, 0, 16);
  memset(block_kinds, 0, 12);
  for (u32 i = 0; i < buffer_count && i < 16; i++) {
    buffer_kinds[i] = 14;
    for (auto& b : buffers)
      if (fnv1a32(b.name) == buffer_hashes[i]) buffer_kinds[i] = b.kind;
  }
  for (u32 i = 0; i < block_count && i < 12; i++) {
    block_kinds[i] = 5;
    for (auto& b : blocks)
      if (fnv1a32(b.name) == block_hashes[i]) block_kinds[i] = b.kind;
  }
}

void renderer_standard_semantics(const GpuPipelineDesc* d, RendererPipelineSemantics* sem) {
  u32 bh[16], uh[12];
  // An explicit name takes precedence over the reflected hash. Entries past the count stay
  // uninitialised, which is fine because the mapping stops at the same count and limit.
  for (u32 b = 0; b < d->srv_buffers.count && b < 16; b++)
    bh[b] = d->srv_names[b] ? fnv1a32(d->srv_names[b]) : d->srv_buffers.items[b].name_hash;
  for (u32 b = 0; b < d->uniform_blocks.count && b < 12; b++) uh[b] = d->uniform_blocks.items[b].name_hash;
  u8 bk[16], uk[12];
  renderer_map_standard_blocks(bk, uk, bh, d->srv_buffers.count, uh, d->uniform_blocks.count);
  for (u32 b = 0; b < 16; b++) sem->storage[b] = bk[b];
  for (u32 b = 0; b < 12; b++) sem->uniform[b] = uk[b];
}
