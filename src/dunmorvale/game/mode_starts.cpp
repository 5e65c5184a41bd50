// The starts of every run mode: the sortie from the hangar, the simulations, Talon and Backlash,
// the Hollow Regent as a duel or as the campaign's last stage, the homecoming debrief, a raid, a
// Survival round, a Gauntlet leg from its board and a campaign checkpoint. Each rebuilds the run
// and then places what the mode starts with.
#include <math.h>
#include <string.h>

#include "dunmorvale/game/mode_starts.h"
#include "dunmorvale/game/run_rules.h"
#include "dunmorvale/game/mode_reads.h"
#include "dunmorvale/game/pose_reads.h"
#include "dunmorvale/modes/gauntlet.h"
#include "dunmorvale/modes/homecoming.h"
#include "dunmorvale/modes/progression.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/game/ks_run.h"
#include "lib/log.h"
#include "lib/random.h"

namespace {

// Starts each kind of sortie by the same pattern: read what must survive, call run_start or
// checkpoint_resume, then write the saved and mode-specific values on top. Order is what makes it
// work, because a value written before the rebuild is at its mercy, and levels have to be in place
// before boost and ward points are worked out from them. The two tables and leg_loadout serve
// gauntlet_leg_start, while SurvivalState carries scores across Survival rounds. mode_flow's
// handlers call the starts, and some starts build on one another.
struct Kit {
  u32 run_kit;
  f32 hull;
  u32 storm_core, swarm_core;
  u32 module7, module8;
};
// Indexed by the Gauntlet kit, 0 to 2, which is not the run's kit number: index 1 gives run kit 3.
// The first row's 1250 is 1000 with the 1.25 factor of run kit 1 already in it.
constexpr Kit kKits[3] = {
    {1, 1250.0f, 0, 0, 1, 0},  // bastion
    {3, 1000.0f, 1, 0, 1, 1},  // arc
    {2, 1000.0f, 0, 1, 2, 2},  // brood
};
// Boss kind for each leg, counted from 0.
constexpr u32 kLegBoss[3] = {0, 2, 4};

// The loadout of a leg: the kit's, then every route reward taken before this leg.
void leg_loadout(KsRun* run, u32 kit, u32 leg, u32 path) {
  // No range check here; gauntlet_leg_start reduces the kit modulo 3 before calling.
  const Kit& k = kKits[kit];
  u32* lv = run->module_levels;
  run->kit = k.run_kit;
  run->hull = run->max_hull = k.hull;
  run->storm_core = k.storm_core;
  run->swarm_core = k.swarm_core;
  lv[MODULE_COOLING] = lv[MODULE_MASTERY] = 1;
  lv[MODULE_MISSILES] = k.module7;
  lv[MODULE_DRONES] = k.module8;
  // Rewards are replayed from the path bits on every leg instead of being carried over. Kit 2 on
  // leg 2 with path 3 gets drones 2 + 1 = 3 and a hull of 1240; with path 0 it gets damage 2 and
  // fire rate 3.
  if (leg >= 1) {
    if (path & 1u)
      lv[MODULE_DRONES] += 1;
    else
      lv[MODULE_DAMAGE] = 2;
  }
  if (leg >= 2) {
    if (path & 2u) {
      // Both values rise together, so the leg still starts with a full hull.
      run->hull += 240.0f;
      run->max_hull += 240.0f;
    } else {
      lv[MODULE_FIRE_RATE] = 3;
    }
  }
}

// The whole Survival state: the members of KsRun the kill pass also reads and Survival's own
// record. A round start carries it across the run rebuild.
struct SurvivalState {
  KsSurvival own;
  u32 round, score, streak_score, weapon_rank, champion_kills, champion_kill_seen, manual, seed;
};

// Must list the same fields as survival_restore. One missing from either side would be lost
// between rounds.
SurvivalState survival_save(const KsRun* run) {
  SurvivalState s;
  s.own = run->scoring.survival;
  s.round = run->scoring.round;
  s.score = run->scoring.score;
  s.streak_score = run->scoring.streak_score;
  s.weapon_rank = run->scoring.weapon_rank;
  s.champion_kills = run->scoring.champion_kills;
  s.champion_kill_seen = run->scoring.champion_kill_seen;
  s.manual = run->scoring.survival_manual;
  s.seed = run->modes.survival_seed;
  return s;
}

void survival_restore(KsRun* run, const SurvivalState& s) {
  run->scoring.survival = s.own;
  run->scoring.round = s.round;
  run->scoring.score = s.score;
  run->scoring.streak_score = s.streak_score;
  run->scoring.weapon_rank = s.weapon_rank;
  run->scoring.champion_kills = s.champion_kills;
  run->scoring.champion_kill_seen = s.champion_kill_seen;
  run->scoring.survival_manual = s.manual;
  run->modes.survival_seed = s.seed;
}

}  // namespace

void loadout_start(KsRun* run, u32 m, u32 s) {
  // Sunbreak carries over only from campaign to campaign; a change to or from another mode drops
  // it.
  const u32 keep_sunbreak = run->modes.sunbreak_equipped && m == RUN_CAMPAIGN && run->mode == RUN_CAMPAIGN;
  const vec3 forward = run->modes.camera_forward;
  const u32 bay_open = run->overlays.mech_bay_open;
  const f32 clock = run->modes.hangar_clock, orbit = run->modes.hangar_orbit, yaw = run->modes.view_yaw, blend = run->modes.bay_blend;
  const f32 pitch = run->pilot_pitch;
  const ProfileRecord copy = run->profile;
  run_start(run, &copy, s);
  run->modes.sunbreak_equipped = keep_sunbreak;
  // Cycling modes inside the hangar rebuilds the run but must not jolt the view, so camera, clock,
  // orbit and bay state are put back. A live start takes what run_start left.
  if (s == SCREEN_HANGAR) {
    run->modes.camera_forward = forward;
    run->overlays.mech_bay_open = bay_open;
    run->modes.hangar_clock = clock;
    run->modes.hangar_orbit = orbit;
    run->modes.view_yaw = yaw;
    run->modes.bay_blend = blend;
    run->pilot_pitch = pitch;
    run->pilot_yaw = yaw;
  }
  // The campaign keeps the loadout that run_start built from the profile. The other modes replace
  // it with a fixed one below, so the player's kit and class do not matter there.
  if (m == RUN_CAMPAIGN) return;
  run->mode = m;
  run->frame_class = 0;
  run->boost = 100.0f;
  run->hull = run->max_hull = 1000.0f;
  run->kit = m == RUN_SIMULATION_2 ? KIT_BEAM_RIFLE : KIT_VANGUARD;
  if (m == RUN_TALON || m == RUN_BACKLASH) {
    // Talon and Backlash fly with every module at zero and no core, and return before the
    // simulation levels are set.
    memset(run->module_levels, 0, sizeof run->module_levels);
    run->storm_core = 0;
    run->swarm_core = 0;
    if (s == SCREEN_LIVE) {
      run->pilot_position = vec3{0.0f, 0.0f, -77.0f};
      run->pilot_pitch = m == RUN_BACKLASH ? -0.076f : 0.106f;
    }
    if (m == RUN_BACKLASH) {
      run->modes.sound_events |= 1u;
      return;
    }
    QN_LOG_INFO("dunmorvale", "KS Talon mode %", s);
    return;
  }
  // Each simulation shows off one build: the first has cooling and drones at 2, the second the
  // beam rifle with the storm core, the third missiles at 2 with the swarm core.
  run->module_levels[MODULE_MASTERY] = 1;
  run->module_levels[MODULE_COOLING] = m == RUN_SIMULATION_1 ? 1u : 0u;
  run->module_levels[MODULE_MISSILES] = m == RUN_SIMULATION_3 ? 2u : 1u;
  run->module_levels[MODULE_DRONES] = m == RUN_SIMULATION_1 ? 2u : 1u;
  run->storm_core = m == RUN_SIMULATION_2;
  run->swarm_core = m == RUN_SIMULATION_3;
  QN_LOG_INFO("dunmorvale", "KS simulation % mode %", m, s);
}

void regent_campaign_start(KsRun* run, u32 a) {
  const u32 sunbreak = run->modes.sunbreak_equipped;
  // For the campaign this holds the route chosen after the Empress, or 0 if none was. A duel
  // ignores it and takes the plain start.
  const u32 b = a ? run->modes.regent_campaign : 0u;
  const ProfileRecord copy = run->profile;
  if (b) {
    checkpoint_resume(run, &copy);
    // Undoes part of what checkpoint_resume just restored: the hull is filled, and ticks, kills
    // and mission time return to zero so the fight is counted from its own start.
    run->hull = run->max_hull;
    run->screen = SCREEN_LIVE;
    run->swarm_core = b == 1;
    run->modes.regent_campaign = b;
    run->boss_phase = 0;
    run->stage_tick = 0;
    run->stage_kills = 0;
    run->tick = 0;
    run->kills = 0;
    run->mission_time = 0.0f;
    run->pilot_hit.hit_tick = 0;
    // Makes sure the chosen route has something to fire. Route 1 needs missiles and the other
    // needs drones, at level 1 or more, and a higher level is left alone.
    if (b == 1 && run->module_levels[MODULE_MISSILES] == 0) run->module_levels[MODULE_MISSILES] = 1;
    if (b != 1 && run->module_levels[MODULE_DRONES] == 0) run->module_levels[MODULE_DRONES] = 1;
  } else {
    run_start(run, &copy, SCREEN_LIVE);
  }
  run->boss_kind = BOSS_REGENT;
  run->modes.sunbreak_equipped = sunbreak;
  run->pilot_position.z = -32.0f;
  run->camera.camera_eye = vec3{-5.0f, 10.0f, -54.0f};
  run->modes.camera_turn[0] = 1.0f;
  run->modes.camera_turn[1] = -1.0f;
  run->modes.camera_forward.z = 1.0f;
  run->pilot_pitch = 0.0f;
  // Set after the rebuild, along with the boss kind, so both branches end in the same fight
  // whichever way they got here.
  run->mode = a ? RUN_CAMPAIGN : RUN_REGENT_DUEL;
  run->run_events |= KS_EVENT_LAUNCH;
  run->sword.sword_drawn = 1;
  run->modes.sword_out = 1.0f;
  run->run_started = 1;
  QN_LOG_INFO("dunmorvale", "KS Hollow Regent campaign %", a);
}

void homecoming_start(KsRun* run) {
  // These belong to the run that just ended and are not read from the profile record below, so
  // they are saved before run_start and written back. The tick, kill, rank and hull figures come
  // from the record instead.
  const u32 seed = run->seed, research_gain = run->progress.research_gain;
  const u32 first_clear = run->progress.regent_first_clear, directive_mark = run->progress.new_directive_mark;
  const ProfileRecord p = run->profile;
  run_start(run, &p, SCREEN_RESULT);
  run->tick = p.run_ticks;
  run->kills = p.run_kills;
  run->results.run_research = p.run_research;
  run->attack.dodge_count = p.run_dodges;
  run->rank = p.run_rank;
  run->hull = (f32)p.run_hull;
  run->max_hull = (f32)p.run_max_hull;
  run->mission_time = (f32)run->tick / kTicksPerSecond;
  run->seed = seed;
  run->progress.research_gain = research_gain;
  run->progress.regent_first_clear = first_clear;
  run->progress.new_directive_mark = directive_mark;
  run->boss_kind = BOSS_REGENT;
  run->modes.homecoming_result = 1;
  run->pilot_position = vec3{0.0f, 0.0f, -70.0f};
  run->pilot_yaw = KS_HOMECOMING_YAW;
  const f32 s = sinf(KS_HOMECOMING_YAW), c = cosf(KS_HOMECOMING_YAW);
  // The right vector is the forward one turned a quarter in the ground plane; their dot product is
  // −s*c + c*s = 0.
  run->motion.pilot_forward = vec3{s, 0.0f, c};
  run->motion.pilot_right = vec3{-c, 0.0f, s};
  run->camera.camera_eye = vec3{6.0f, run->pilot_position.y + 3.0f, run->pilot_position.z - 20.0f};
  // Sets the pose once here so the first frame of the debrief is already in place. result_screens
  // steps it from the next tick on.
  homecoming_debrief_frame(run);
  QN_LOG_INFO("dunmorvale", "KS homecoming seed % kills % research %", run->seed, run->kills, run->progress.research_gain);
}

// sunbreak is passed by value, because callers hand in fields of the run that the rebuild may
// rewrite. It is stored in raid_wave as well, for the retry from the result screens.
void raid_start(KsRun* run, u32 sunbreak) {
  run_start(run, &run->profile, SCREEN_LIVE);
  run->run_started = 1;
  run->mode = RUN_RAID;
  run->pilot_position = vec3{0.0f, 0.0f, -70.0f};
  // The record is cleared before the goals are set, so nothing from an earlier raid stays in it.
  memset(&run->modes.raid, 0, sizeof run->modes.raid);
  run->modes.raid.kill_goal = 16;
  run->modes.raid.tick_goal = 960;
  run->modes.raid.next_wave_tick = 0;
  run->modes.raid_result_ticks = 0;
  run->overlays.raid_briefing_open = 0;
  run->modes.raid_wave = sunbreak;
  run->run_events |= KS_EVENT_LAUNCH;
  run->module_levels[MODULE_MISSILES] = 1;
  run->shared.sunbreak_selected = run->modes.sunbreak_equipped = sunbreak;
  QN_LOG_INFO("dunmorvale", "KS Last Light kit % Sunbreak %", run->kit, sunbreak);
}

void survival_run_start(KsRun* run, u32 seed, u32 next_round) {
  SurvivalState s;
  if (next_round) {
    s = survival_save(run);
    // The finished round's ticks and kills are banked before run_start, while the run still holds
    // them.
    s.own.banked_ticks += run->tick;
    s.own.banked_kills += run->kills;
  } else {
    memset(&s, 0, sizeof s);
    s.seed = seed;
    s.manual = run->scoring.survival_manual;
    // A fresh run from Survival's own result screen keeps what the hangar had before Survival.
    if (run->mode == RUN_SURVIVAL) {
      s.own.saved_sunbreak = run->scoring.survival.saved_sunbreak;
      s.own.saved_sword_drawn = run->scoring.survival.saved_sword_drawn;
    }
  }
  // Entering from another mode stores the hangar's Sunbreak and sword state. Within Survival the
  // values already saved are kept, since the live ones may have changed in play.
  if (run->mode != RUN_SURVIVAL) {
    s.own.saved_sunbreak = run->modes.sunbreak_equipped;
    s.own.saved_sword_drawn = run->sword.sword_drawn;
  }
  const u32 carry = run->results.research_carry, rank = run->rank, xp = run->xp, kit = run->kit;
  const f32 max_hull = run->max_hull;
  u32 levels[22];
  memcpy(levels, run->module_levels, sizeof levels);

  run_start(run, &run->profile, SCREEN_LIVE);

  // A fresh record starts at 0 and becomes round 1, so the round − 1 used below cannot wrap under
  // zero.
  s.round += 1;
  s.own.last_pickup_tick = s.own.rank_up_tick = s.own.next_director_tick = 0;
  s.own.pack_count = 0;
  s.own.pressure_kills = s.own.pressure_tick = s.own.pressure = 0;
  s.champion_kill_seen = 0;
  run->mode = RUN_SURVIVAL;
  survival_restore(run, s);
  run->scoring.shard_count = 0;
  run->scoring.pack_pending = 0;

  static const u32 kRoundBoss[3] = {0, 1, 3};
  // Bosses repeat every three rounds as kinds 0, 1, 3, so round 4 meets kind 0 again.
  run->boss_kind = kRoundBoss[(s.round - 1) % 3];
  // Each round has its own seed, derived from the run's: seed 100 gives 100 in round 1 and 15938
  // in round 3. Unsigned overflow simply wraps. The second generator gets a changed seed so the
  // two streams do not run alike.
  run->seed = s.seed + 7919u * (s.round - 1);
  rng_seed(&run->rng_a, run->seed);
  rng_seed(&run->rng_b, run->seed ^ 0x91C3u);

  run->modes.sunbreak_equipped = run->shared.sunbreak_selected = s.own.saved_sunbreak;
  run->sword.sword_drawn = s.own.saved_sword_drawn;
  run->pilot_position.z = -70.0f;

  if (next_round) {
    run->hull = run->max_hull = max_hull;
    // weapon_rank is back in the run by now through survival_restore. Reaching 3 grants the storm
    // core and 6 the swarm core as well.
    if (run->scoring.weapon_rank >= 3) run->storm_core = 1;
    if (run->scoring.weapon_rank >= 6) run->swarm_core = 1;
    run->results.research_carry = carry;
    run->rank = rank;
    run->xp = xp;
    run->kit = kit;
    memcpy(run->module_levels, levels, sizeof levels);
    // Ward and boost depend on the module levels, so they follow the copy. Shield level 2 gives
    // 120 points.
    run->damage.ward_points = 60.0f * (f32)run->module_levels[MODULE_SHIELD];
    run->boost = pilot_max_boost(run->frame_class, run->module_levels);
  } else {
    run->module_levels[MODULE_MISSILES] = 1;
    run->module_levels[MODULE_MASTERY] = 1;
  }
  run->run_started = 1;
  QN_LOG_INFO("dunmorvale", "KS Survival seed % round % score %", seed, run->scoring.round, run->scoring.score);
}

void gauntlet_board_step(KsRun* run) {
  // The first call only opens the board and returns, so the press that opened it does not also
  // close it.
  if (!run->overlays.gauntlet_board_open) {
    run->overlays.gauntlet_board_open = 1;
    QN_LOG_INFO("dunmorvale", "KS Gauntlet board research %", run->profile.research);
    return;
  }
  const KsControls& c = run->controls;
  if (c.gauntlet_request || c.dash_pressed || c.pause_request) {
    run->overlays.gauntlet_board_open = 0;
    return;
  }
  gauntlet_board_pick(&run->overlays.gauntlet, c.option_pick, c.cycle_step);
  const KsGauntlet& g = run->overlays.gauntlet;
  if (!c.confirm_pressed) return;
  // A locked kit can be selected on the board, but confirming it only logs and leaves the board
  // open.
  if (!kit_unlocked(run->profile, g.kit)) {
    QN_LOG_INFO("dunmorvale", "KS Gauntlet locked kit %", g.kit);
    return;
  }
  const KsGauntlet first{g.kit, 0};
  gauntlet_leg_start(run, &first);
}

void gauntlet_leg_start(KsRun* run, const KsGauntlet* record) {
  // Copied before the rebuild, so the choice stays good even if the record points into the run.
  const KsGauntlet install = *record;
  // Counts as a continuation only from a beaten boss with leg 1 or 2 recorded. Anything else,
  // including a retry from the result screen, starts at leg 0 with zero ticks, kills and splits.
  const bool continuing = run->mode == RUN_GAUNTLET && run->screen == SCREEN_BOSS_DOWN && run->results.gauntlet_state == 2 &&
                          run->results.gauntlet_leg >= 1 && run->results.gauntlet_leg <= 2;
  const u32 leg = continuing ? run->results.gauntlet_leg : 0;
  const u32 tick = continuing ? run->tick : 0;
  const u32 kills = continuing ? run->kills : 0;
  u32 splits[3] = {0, 0, 0};
  if (continuing)
    for (u32 i = 0; i < 3; i++) splits[i] = run->results.gauntlet_leg_ticks[i];

  run_start(run, &run->profile, SCREEN_LIVE);
  run->mode = RUN_GAUNTLET;
  run->frame_class = 0;
  run->boost = 100.0f;

  run->overlays.gauntlet = install;
  // Keeps the kit a valid index for kKits, so 4 becomes 1.
  run->overlays.gauntlet.kit = install.kit % 3;
  run->results.gauntlet_leg = leg;
  run->results.gauntlet_leg_count = leg;
  for (u32 i = 0; i < 3; i++) run->results.gauntlet_leg_ticks[i] = splits[i];
  run->results.gauntlet_leg_card = 1.0f;

  run->boss_kind = kLegBoss[leg];
  // The stage baselines equal the carried totals, so a difference against them starts the leg at
  // zero while the totals run on.
  run->stage_tick = run->tick = tick;
  run->stage_kills = run->kills = kills;
  run->mission_time = (f32)tick / kTicksPerSecond;
  run->pilot_position.z = -70.0f;

  const f32 pitch = leg == 1 ? 0.19f : -0.125f;
  run->pilot_pitch = pitch;
  run->gun.aim_dir = vec3{0.0f, sinf(pitch), cosf(pitch)};
  run->motion.pilot_forward.z = 1.0f;
  run->motion.pilot_right.x = -1.0f;
  run->camera.camera_eye = vec3{-6.0f, 11.0f, -91.0f};

  leg_loadout(run, run->overlays.gauntlet.kit, leg, run->overlays.gauntlet.path);

  run->run_started = 1;
  run->results.gauntlet_state = 1;
  QN_LOG_INFO("dunmorvale", "KS Gauntlet start leg % kit % ticks %", leg + 1, run->overlays.gauntlet.kit, tick);
}

void checkpoint_resume(KsRun* run, const ProfileRecord* record) {
  // A private copy, so the record can still be read after run_start has rebuilt the run.
  ProfileRecord r = *record;
  static const u32 kStageBoss[6] = {0, 0, 2, 1, 3, 4};
  // An out-of-range stage falls back to 0. Stages 3 and 4 resume live at phase 0, and the others
  // reopen on the boss-down screen at phase 3, where campaign_route takes over.
  const u32 stage = r.pending_stage <= 5 ? r.pending_stage : 0u;
  const u32 front = stage == 3 || stage == 4;
  run_start(run, &r, front ? SCREEN_LIVE : SCREEN_BOSS_DOWN);
  run->boss_phase = front ? 0u : 3u;
  run->boss_kind = kStageBoss[stage];
  run->pilot_position.z = -70.0f;
  run->motion.pilot_forward.z = 1.0f;
  run->motion.pilot_right.x = -1.0f;
  run->camera.camera_eye = vec3{-6.0f, 11.0f, -91.0f};
  run->gun.aim_dir = vec3{0.0f, sinf(run->pilot_pitch), cosf(run->pilot_pitch)};
  run->stage_kills = run->kills = r.run_kills;
  run->results.run_research = r.run_research;
  run->attack.dodge_count = r.run_dodges;
  run->rank = r.run_rank;
  run->xp = r.run_xp;
  run->stage_tick = run->tick = r.run_ticks;
  run->kit = r.run_kit;
  // The record stores whole numbers, but class 1 with kit 1 has a fractional hull. Taking off a
  // half turns a stored 938 back into 937.5.
  run->max_hull = (f32)r.run_max_hull - (run->frame_class == 1 && run->kit == 1 ? 0.5f : 0.0f);
  run->hull = fminf(run->max_hull, (f32)r.run_hull);
  run->mission_time = (f32)r.run_ticks * kTickSeconds;
  run->director_clock = run->mission_time + 5.0f;
  // Levels are packed two bits each, ten in the low word and twelve in the high one, 22 in all. A
  // low word of 9, binary 1001, gives module 0 level 1 and module 1 level 2.
  for (u32 i = 0; i < 10; i++) run->module_levels[i] = (r.modules_low >> (2 * i)) & 3u;
  for (u32 i = 0; i < 12; i++) run->module_levels[10 + i] = (r.modules_high >> (2 * i)) & 3u;
  // Two bits reach only 3, so bits 24 and 25 mark level 4 for missiles and drones. They are
  // applied after the loops, which would otherwise overwrite them. The top four bits hold the
  // research carry, 0 to 15.
  if (r.modules_high & (1u << 24)) run->module_levels[MODULE_MISSILES] = 4;
  if (r.modules_high & (1u << 25)) run->module_levels[MODULE_DRONES] = 4;
  run->results.research_carry = r.modules_high >> 28;
  // Boost and ward points are derived from the levels, so they come after the unpacking is
  // complete.
  run->boost = pilot_max_boost(run->frame_class, run->module_levels);
  run->damage.ward_points = 60.0f * (f32)run->module_levels[MODULE_SHIELD];
  if (front) {
    const u32 hive = stage == 4;
    // Each front seeds both generators from the run's seed mixed with its own constants, so
    // resuming the same checkpoint starts the same random streams and the two fronts differ.
    rng_seed(&run->rng_a, (hive ? 541032u : 43897u) ^ run->seed);
    rng_seed(&run->rng_b, (hive ? 545717u : 47524u) ^ run->seed);
    QN_LOG_INFO("dunmorvale", "KS escalation at % s, kit %, kills %", r.run_ticks / 60u, run->kit,
                run->kills);
  }
}
