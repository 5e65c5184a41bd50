// The style meter: distinct kinds of action landed within five seconds raise the style rank,
// and from the third kind on each new one refunds boost and heat.
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/combat/combat_marks.h"
#include "dunmorvale/modes/progression.h"
#include "lib/log.h"
#include "dunmorvale/modes/run_rules.h"

void style_meter(const HitGroups& out, const HitReads& in, u32 action) {
  if (in.mode != RUN_CAMPAIGN && in.mode != RUN_SURVIVAL) return;
  if (in.stress || out.hull <= 0.0f || (out.style.style_actions & action)) return;
  out.style.style_actions |= action;
  const u32 before = style_rank_raise(&out.scoring);
  out.style.style_tick = in.tick;
  out.style.style_until = in.tick + 300;
  if (out.scoring.style_rank < 3) return;
  out.boost = minf(pilot_max_boost(in.frame_class, in.module_levels), out.boost + 15.0f);
  out.heat = maxf(out.heat - 24.0f, 0.0f);
  if (out.heat <= 55.0f) out.shared.overheated = 0;
  if (before == 3) {
    research_add(&out.results, &out.scoring, in.mode, in.module_levels[MODULE_RESEARCH], 15);
    overdrive_charge(&out.overdrive, in.tick, 300.0f, 0);
    out.style.style_max_count++;
  }
  out.run_events |= KS_EVENT_RELAY;
  QN_LOG_INFO("dunmorvale", "KS style tick % rank % actions %", in.tick, out.scoring.style_rank, out.style.style_actions);
}

void style_meter_expire(KsStyle& style, KsSurvivalScore& scoring, u32 tick) {
  if (scoring.style_rank == 0 || tick < style.style_until) return;
  style.style_until = 0;
  style_rank_clear(&scoring);
  style.style_actions = 0;
}
