// The run summaries written at shutdown, one INFO line each, for traced runs only: the mode's own
// lines, the last tick and position, and one plain line of what ran.
#include "dunmorvale/game/shutdown.h"
#include "dunmorvale/game/ks_run.h"
#include "lib/log.h"

#include <math.h>

// Frames the trace saw on the field: every sampled frame (one more than the closed intervals)
// less those off it.
static u32 traced_field_frames(const KsFrameTrace& t) {
  const u32 sampled = t.trace_count || t.off_field_frames ? t.trace_count + 1 : 0;
  return sampled > t.off_field_frames ? sampled - t.off_field_frames : 0;
}

// What ran, for a newcomer: the frames drawn, the time on the hangar, and the sortie's ticks and
// place when one ran.
static void shutdown_plain_summary(const KsGame* g) {
  const KsRun& r = g->run;
  const f32 hangar_s = roundf((f32)g->hangar_steps * 10.0f / kTicksPerSecond) / 10.0f;
  const u32 field = traced_field_frames(g->trace);
  if (!field && !r.tick) {
    QN_LOG_INFO("dunmorvale", "KS summary: stayed on the hangar for % s and drew % frames; no sortie ran", hangar_s,
                g->frames_drawn_after_ready);
  } else if (r.tick) {
    const f32 sortie_s = roundf((f32)r.tick * 10.0f / kTicksPerSecond) / 10.0f;
    QN_LOG_INFO("dunmorvale", "KS summary: drew % frames, % s on the hangar; the sortie ran % ticks (% s), the frame at z %",
                g->frames_drawn_after_ready, hangar_s, r.tick, sortie_s, r.pilot_position.z);
  } else {
    QN_LOG_INFO("dunmorvale", "KS summary: drew % frames, % s on the hangar, % frames in sorties; back on the hangar at the end",
                g->frames_drawn_after_ready, hangar_s, field);
  }
}

// The weapons' and the front's counters, for a traced run or an audio audit: the sword, the
// last missile salvo and the gun; the storm front's strikes; the sword lunges.
static void arsenal_summaries(const KsRun& r) {
  QN_LOG_INFO("dunmorvale", "KS arsenal blade % cuts % launched % hits % gun %", r.sword.sword_drawn, r.weapons.sword_slash_count,
              r.support.missiles_launched, r.support.missile_hits, r.shots.shot_serial);
  const FrontStrike& f = r.fronts.front_strike;
  if (f.strike_count)
    QN_LOG_INFO("dunmorvale", "KS front cycle % returns % armed % hull % kills %", f.strike_count, f.redirect_count, f.pending,
                r.hull > 0.0f ? (u32)r.hull : 0u, r.kills - r.stage_kills);
  QN_LOG_INFO("dunmorvale", "KS pursuit lunges % hits % last burn % contact %", r.blade_specials.lunge_count, r.cues.lunge_hits,
              r.sword.lunge_tick, r.cues.lunge_contact_tick);
}

void shutdown_summaries(KsGame* g) {
  const KsRun& r = g->run;
  const u32 traced = g->trace_samples != nullptr;
  if (traced && r.mode == RUN_BACKLASH)
    QN_LOG_INFO("dunmorvale", "KS Backlash trace returns % kills % finish %", r.bile.bolt_hits, r.kills,
                r.results.backlash_clear_tick);
  if (traced && r.mode == RUN_TALON) QN_LOG_INFO("dunmorvale", "KS Talon trace kills % cuts %", r.kills, r.results.talon_cuts);
  if (traced || g->director.audit) arsenal_summaries(r);
  if (!traced) return;
  QN_LOG_INFO("dunmorvale", "KS final tick % position z %", r.tick, r.pilot_position.z);
  shutdown_plain_summary(g);
}
