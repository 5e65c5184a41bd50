// The fight's tallies: the overdrive charge hits earn, its run, and the census of a hunter.
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/combat/combat_marks.h"
#include "lib/log.h"

// Fills a charge up to 100 from hits, spends it on a timed run and sums a census of hunters.
// Charge is gained only while no run is on, overdrive_start needs it full, and each call of
// overdrive_run_down takes one tick off the run. Ready, start and end raise bits 1, 2 and 4 of the
// events.
void overdrive_charge(KsOverdrive* charge, u32 tick, f32 amount, u32 bonus) {
  if (charge->overdrive_ticks != 0 || charge->overdrive_charge >= 100.0f || amount <= 0.0f) return;
  // An amount of 300 adds 16.5, or 31.5 with the bonus.
  charge->overdrive_charge = minf(charge->overdrive_charge + 0.055f * amount + (bonus ? 15.0f : 0.0f), 100.0f);
  if (charge->overdrive_charge >= 100.0f) {
    charge->overdrive_events |= 0x1u;
    QN_LOG_INFO("dunmorvale", "KS overdrive ready tick %", tick);
  }
}

void overdrive_run_down(KsOverdrive& overdrive, u32 tick) {
  // Testing for zero first keeps an idle counter from wrapping round.
  if (overdrive.overdrive_ticks != 0 && --overdrive.overdrive_ticks == 0) {
    overdrive.overdrive_events |= 0x4u;
    QN_LOG_INFO("dunmorvale", "KS overdrive end tick %", tick);
  }
}

void overdrive_start(KsOverdrive& overdrive, u32 run_ticks, u32 tick) {
  if (overdrive.overdrive_charge < 100.0f || overdrive.overdrive_ticks != 0) return;
  overdrive.overdrive_events |= 0x2u;
  overdrive.overdrive_ticks = run_ticks;
  overdrive.overdrive_charge = 0.0f;
  QN_LOG_INFO("dunmorvale", "KS overdrive start tick %", tick);
}

void kill_tally_add_kind(KillTally* t, u32 kind) {
  t->weight += hunter_kind_weight(kind);
  if (kind == HUNTER_CHAMPION) t->champions++;
  if (kind == HUNTER_GUARD) t->guards++;
}

void kill_tally_add(KillTally* t, const KsEnemy* h) {
  kill_tally_add_kind(t, h->kind);
  t->brood += h->escort_mark_a ? 1u : 0u;
}
