// The run summaries written at shutdown, one INFO line each, for traced runs only.
#include "dunmorvale/game/shutdown.h"
#include "lib/log.h"

void shutdown_summaries(KsGame* g) {
  const KsRun& r = g->run;
  if (!g->trace_samples) return;
  if (r.mode == RUN_BACKLASH)
    QN_LOG_INFO("dunmorvale", "KS Backlash trace returns % kills % finish %", r.bile.bolt_hits, r.kills,
                r.results.backlash_clear_tick);
  if (r.mode == RUN_TALON) QN_LOG_INFO("dunmorvale", "KS Talon trace kills % cuts %", r.kills, r.results.talon_cuts);
  QN_LOG_INFO("dunmorvale", "KS final tick % position z %", r.tick, r.pilot_position.z);
}
