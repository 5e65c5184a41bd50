// The run record's reset and start, and the profile's capture of the run for a checkpoint:
// whole-run operations of the driver.
#include <math.h>
#include <string.h>

#include "dunmorvale/game/run_rules.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/game/ks_run.h"
#include "lib/random.h"

static constexpr u32 kProfileMagic = 0x3156534Bu;   // "KSV1"

void run_reset(KsRun* run, u32 seed) {
  // This also clears the profile, screen and difficulty; a caller that needs them must save them
  // first, as run_start does.
  memset(run, 0, sizeof *run);
  run->pilot_position = vec3{0.0f, 0.0f, -190.0f};
  run->profile.magic = kProfileMagic;
  run->profile.version = 5;
  run->profile.owned_kits = 1;
  run->profile.owned_systems = 1;
  run->hull = run->max_hull = 1000.0f;
  run->boost = 100.0f;
  run->pilot_pitch = -0.125f;
  run->camera_clear = run->camera_dist = run->camera_side = 1.0f;
  run->camera_fov = 65.0f;
  run->rank = 1;
  run->seed = seed;
  rng_seed(&run->rng_a, seed);
  rng_seed(&run->rng_b, seed ^ 0x91C3u);
}

void run_start(KsRun* run, const ProfileRecord* profile, u32 screen) {
  // The profile may live inside the run itself; copy it before the reset clears it.
  ProfileRecord copy = *profile;
  u32 dirty = run->profile_dirty, difficulty = run->difficulty;
  // The seed depends only on the completed count, so 3 completed runs always give 1784.
  run_reset(run, copy.completed + 1781u);
  if (screen == SCREEN_LIVE) run->pilot_position.z = -170.0f;
  run->profile = copy;
  run->profile_dirty = dirty;
  run->difficulty = difficulty;
  run->screen = screen;
  run->frame_class = copy.frame_class;
  f32 hull = copy.frame_class == 1 ? 750.0f : (copy.frame_class == 2 ? 900.0f : 1000.0f);
  run->hull = run->max_hull = hull;
  // The module levels are still zero from the reset; the system's modules are granted further
  // down.
  run->boost = pilot_max_boost(run->frame_class, run->module_levels);
  // Comes after the class hull is set, because the switch is handed pointers to both hull values.
  kit_switch(&run->profile, &run->kit, &run->max_hull, &run->hull, copy.kit);
  u32 w = copy.system;
  run->storm_core = w == 1;
  run->swarm_core = w == 3;
  run->module_levels[MODULE_MISSILES] = w == 3;
  run->module_levels[MODULE_DRONES] = w == 4;
}

// The hull the profile stores: rounded, at least 1.
static u32 round_hull(f32 hull) {
  // Halves round up, so 99.5 is stored as 100, while 0.3 rounds to 0 and is raised to 1.
  const f32 r = floorf(hull + 0.5f);
  return r < 1.0f ? 1u : (u32)r;
}

void profile_capture_run(KsRun* run) {
  ProfileRecord* p = &run->profile;
  const u32 kind = run->boss_kind;
  p->pending_stage = kind == BOSS_EMPRESS ? 5u : kind == BOSS_HIVE_FRONT ? 4u : kind == BOSS_STORM ? 2u : kind == BOSS_STORM_FRONT ? 3u : 1u;
  p->run_kit = run->kit;
  u32 low = 0;
  // Each level takes two bits: level 3 in module 2 adds 3 << 4 = 48. Level 4 is masked to 0 here.
  for (u32 i = 0; i < 10; i++) low |= (run->module_levels[i] & 3u) << (2 * i);
  p->modules_low = low;
  u32 high = 0;
  for (u32 i = 0; i < 12; i++) high |= (run->module_levels[10 + i] & 3u) << (2 * i);
  high |= (run->results.research_carry & 15u) << 28;
  // Bits 26 and 27 are carried over from the old value, so this must precede the assignment to
  // modules_high.
  high |= p->modules_high & (3u << 26);
  // Level 4 does not fit in two bits, so missiles and drones each record it in a bit of their own.
  if (run->module_levels[MODULE_MISSILES] == 4) high |= 1u << 24;
  if (run->module_levels[MODULE_DRONES] == 4) high |= 1u << 25;
  p->modules_high = high;
  p->run_ticks = run->tick;
  p->run_kills = run->kills;
  p->run_research = run->results.run_research;
  p->run_dodges = run->attack.dodge_count;
  p->run_rank = run->rank;
  p->run_xp = run->xp;
  p->run_hull = round_hull(run->hull);
  const f32 max_hull = floorf(run->max_hull + 0.5f);
  p->run_max_hull = max_hull > 0.0f ? (u32)max_hull : 0u;
  run->profile_dirty = 1;
}
