// The style meter: distinct kinds of action landed within five seconds raise the style rank,
// and from the third kind on each new one refunds boost and heat.
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/modes/progression.h"
#include "lib/log.h"
#include "dunmorvale/modes/run_rules.h"

void style_meter(KsRun* run, u32 action) {
  if (run->mode != RUN_CAMPAIGN && run->mode != RUN_SURVIVAL) return;
  if (run->stress || run->hull <= 0.0f || (run->weapons.style_actions & action)) return;
  run->weapons.style_actions |= action;
  const u32 before = run->scoring.style_rank;
  run->scoring.style_rank++;
  run->style.style_tick = run->tick;
  run->weapons.style_until = run->tick + 300;
  if (run->scoring.style_rank < 3) return;
  run->boost = minf(pilot_max_boost(run->frame_class, run->module_levels), run->boost + 15.0f);
  run->heat = maxf(run->heat - 24.0f, 0.0f);
  if (run->heat <= 55.0f) run->shared.overheated = 0;
  if (before == 3) {
    research_add(&run->results, &run->scoring, run->mode, run->module_levels[MODULE_RESEARCH], 15);
    overdrive_charge(&run->weapons, run->tick, 300.0f, 0);
    run->style.style_max_count++;
  }
  run->run_events |= KS_EVENT_RELAY;
  QN_LOG_INFO("dunmorvale", "KS style tick % rank % actions %", run->tick, run->scoring.style_rank, run->weapons.style_actions);
}
