// The kit switch and the boost maximum, shared by the run's start, the hangar and the rewards.
#include "dunmorvale/modes/run_rules.h"

f32 pilot_max_boost(u32 frame_class, const u32 module_levels[MODULE_COUNT]) {
  f32 base = frame_class == 1 ? 130.0f : (frame_class == 2 ? 110.0f : 100.0f);
  return 12.0f * (f32)module_levels[MODULE_BOOST] + base;
}

void kit_switch(ProfileRecord* profile, u32* run_kit, f32* max_hull, f32* hull, u32 kit) {
  if (kit >= 4 || !(profile->owned_kits & (1u << kit))) return;
  u32 old = *run_kit;
  f32 m = *max_hull;
  *run_kit = kit;
  profile->kit = kit;
  f32 next = m * (old == 1 ? 0.8f : 1.0f) * (kit == 1 ? 1.25f : 1.0f);
  *max_hull = next;
  if (m != 0.0f) *hull *= next / m;
}

u32 style_rank_raise(KsSurvivalScore* scoring) { return scoring->style_rank++; }

void style_rank_clear(KsSurvivalScore* scoring) { scoring->style_rank = 0; }
