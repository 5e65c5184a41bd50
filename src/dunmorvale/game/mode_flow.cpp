// The screens around the live sortie: the hangar with its menus and view, pause, the rank-up
// offer, the campaign's route choice after a boss, and the defeat and result screens of every
// mode. Runs once per tick from the pilot step while the run is not live; the driver's, as it
// starts and ends the sorties of every mode.
#include <math.h>

#include "dunmorvale/game/mode_flow.h"
#include "dunmorvale/game/mode_reads.h"
#include "dunmorvale/game/run_rules.h"
#include "dunmorvale/modes/survival.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/modes/progression.h"
#include "lib/log.h"
#include "dunmorvale/modes/gauntlet.h"
#include "dunmorvale/modes/directives.h"
#include "dunmorvale/modes/homecoming.h"
#include "dunmorvale/modes/raid.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/game/pose_run_reads.h"
#include "dunmorvale/game/ks_run.h"


// Turns one tick of controls into screen changes. mode_flow picks a handler by the current screen,
// testing the mode first for Survival and Gauntlet; the handler reads run->controls, edits the run
// in place and may change run->screen or call one of the start functions. Those starts rebuild the
// run through run_start, so handlers read what they want to keep before the call and write things
// like run_started, cue bits or an open board after it. Input tests stand in order of priority,
// and early returns keep one press from acting twice.
static void back_to_hangar(KsRun* run) {
  const ProfileRecord copy = run->profile;
  run_start(run, &copy, SCREEN_HANGAR);
}

// Clamps to 0..1, then eases with zero slope at both ends, so 0.25 gives 0.15625 and 0.5 gives
// 0.5.
static f32 smooth01(f32 v) {
  v = clamp01(v);
  return v * v * (3.0f - 2.0f * v);
}

// Steps the offer cursor over n choices and returns the choice made this tick, or −1.
static i32 selection(KsRun* run, u32 n) {
  // Adding n before the remainder keeps the sum from going negative when the cursor is 0 and the
  // step is −1: with n = 3 that gives 2. The cursor moves before confirm is read, so a step and a
  // confirm in the same tick choose the new entry.
  const KsControls& c = run->controls;
  run->progress.offer_cursor = (u32)(((i32)run->progress.offer_cursor + c.cycle_step + (i32)n) % (i32)n);
  i32 choice = -1;
  // option_pick counts from 1 and 0 means no pick. A direct pick beats confirm, and one above n is
  // turned into −1 by the range check at the end.
  if (c.option_pick) {
    choice = (i32)c.option_pick - 1;
  } else if (c.confirm_pressed) {
    choice = (i32)run->progress.offer_cursor;
  }
  return (choice >= 0 && choice < (i32)n) ? choice : -1;
}

// ---- hangar -----------------------------------------------------------------------------------

// Returns 1 when the toggle acted.
static u32 raid_briefing_toggle(KsRun* run) {
  const KsControls& c = run->controls;
  if (!c.raid_request && !c.dash_pressed && !c.pause_request) return 0;
  // Opens only from closed and only on a lone raid request. An open briefing closes on whichever
  // of the three inputs arrived.
  run->overlays.raid_briefing_open = !run->overlays.raid_briefing_open && c.raid_request && !c.pause_request && !c.dash_pressed;
  run->run_events |= KS_EVENT_MENU_CUE;
  return 1;
}

static void hangar_loadout(KsRun* run) {
  const KsControls& c = run->controls;
  ProfileRecord& p = run->profile;
  if (c.frame_request) {
    // Steps through classes 0, 1, 2 and back to 0. Maximum hull is rebuilt from the class base, so
    // repeated cycling does not pile up the kit 1 bonus: class 1 with kit 1 gives 750 * 1.25 =
    // 937.5.
    const u32 cls = (run->frame_class + 1) % 3;
    run->frame_class = cls;
    p.frame_class = cls;
    const f32 base = cls == 1 ? 750.0f : (cls == 2 ? 900.0f : 1000.0f);
    run->hull = run->max_hull = base * (run->kit == 1 ? 1.25f : 1.0f);
    run->boost = pilot_max_boost(run->frame_class, run->module_levels);
    run->profile_dirty = 1;
    run->loco.action_events |= 0x1u;
  }
  if (c.draw_sword_pressed) {
    run->loco.action_events |= run->sword.sword_drawn ? 0x10u : 0x8u;
    run->sword.sword_drawn ^= 1u;
  }
  if (c.swap_gun_pressed) {
    run->modes.sunbreak_equipped ^= 1u;
    run->run_events |= KS_EVENT_MENU_CUE;
    QN_LOG_INFO("dunmorvale", "KS hangar Sunbreak %", run->modes.sunbreak_equipped);
  }
  // owned_systems has one bit per system, and a value of 1 means only system 0 is owned, so there
  // is nothing to cycle to.
  if (c.drones_pressed && p.owned_systems != 1) {
    u32 w = p.system % 5;
    // Looks for the next owned system after the current one, with the fifth step coming back to
    // it. With bits 0 and 3 owned and system 0 fitted, 1 and 2 are passed over and 3 is taken.
    for (u32 i = 1; i <= 5; i++) {
      const u32 next = (p.system + i) % 5;
      if (p.owned_systems & (1u << next)) {
        w = next;
        break;
      }
    }
    p.system = w;
    // The two core flags and the two module levels are derived from the chosen system, so they
    // have to be rewritten whenever it changes.
    run->storm_core = w == 1;
    run->swarm_core = w == 3;
    if (run->screen == SCREEN_HANGAR || run->tick == 0) {
      run->module_levels[MODULE_MISSILES] = w == 3;
      run->module_levels[MODULE_DRONES] = w == 4;
    }
    run->run_events |= KS_EVENT_MENU_CUE;
    run->profile_dirty = 1;
  }
  if (c.cycle_step != 0) {
    // Three steps forward in a ring of four equal one step back, which keeps the arithmetic
    // unsigned.
    const u32 step = c.cycle_step > 0 ? 1u : 3u;
    u32 k = run->kit;
    for (u32 i = 0; i < 4; i++) {
      k = (k + step) % 4;
      if (p.owned_kits & (1u << k)) break;
    }
    // If no other kit is owned, the search ends where it began and neither the cue nor the profile
    // save is raised.
    if (k != run->kit) {
      kit_switch(&run->profile, &run->kit, &run->max_hull, &run->hull, k);
      run->run_events |= KS_EVENT_MENU_CUE;
      run->profile_dirty = 1;
    }
  }
}

static void hangar(KsRun* run) {
  const KsControls& c = run->controls;
  const ProfileRecord& p = run->profile;
  const u32 pending = p.pending_stage != 0;
  // Mask 0x18 tests bits 3 and 4, so owning either of those systems opens the directives and the
  // Regent replay.
  const u32 unlocked = (p.owned_systems & 0x18u) != 0;
  if (c.duel_request) {
    regent_campaign_start(run, 0);
    return;
  }
  if (c.regent_replay_request && run->mode == RUN_CAMPAIGN && !pending && unlocked) {
    regent_campaign_start(run, 1);
    return;
  }
  run->modes.hangar_clock += kTickSeconds;
  // The blend takes 22 ticks to cross its whole range, as 1 / 0.046 is about 21.7.
  run->modes.sword_out = clamp01(run->modes.sword_out + (run->sword.sword_drawn ? 0.046f : -0.046f));
  // Once open, the directives board gets the whole tick, and the view, the loadout and the launch
  // below do not run. Opening it needs the campaign with no pending stage and no other overlay up.
  if (run->overlays.directives_open || (c.directives_request && run->mode == RUN_CAMPAIGN && !pending && !run->overlays.mech_bay_open &&
                               !run->overlays.gauntlet_board_open && !run->overlays.raid_briefing_open && unlocked)) {
    directives_step(&run->campaign.directive_board, &run->overlays, &run->progress, &run->profile, &run->profile_dirty,
                    run->controls);
    return;
  }
  if (run->overlays.raid_briefing_open) {
    // Confirm is tested before the toggle, so confirming and closing in the same tick launches the
    // raid.
    if (c.confirm_pressed) {
      raid_start(run, run->modes.sunbreak_equipped);
      return;
    }
    if (raid_briefing_toggle(run)) return;
  } else if (c.raid_request) {
    // The Gauntlet board keeps the tick when both compete, so a raid request cannot open the
    // briefing over it.
    if (run->overlays.gauntlet_board_open) {
      gauntlet_board_step(run);
      return;
    }
    if (run->mode == RUN_CAMPAIGN && !run->overlays.mech_bay_open && raid_briefing_toggle(run)) return;
  } else if (run->overlays.gauntlet_board_open) {
    gauntlet_board_step(run);
    return;
  }
  if (c.gauntlet_request && run->mode == RUN_CAMPAIGN && !run->overlays.mech_bay_open) {
    gauntlet_board_step(run);
    return;
  }
  // The hangar request toggles the bay, while pause and dash can only close it.
  if (c.hangar_request || ((c.pause_request || c.dash_pressed) && run->overlays.mech_bay_open)) {
    run->overlays.mech_bay_open ^= 1u;
    run->run_events |= KS_EVENT_MENU_CUE;
    QN_LOG_INFO("dunmorvale", "KS loadout view %", run->overlays.mech_bay_open);
  }
  const f32 d = c.move_x * 0.0275f + c.look_yaw;
  // With the bay open the input turns the view freely and the yaw wraps. Otherwise it moves the
  // limited orbit, and the leftover yaw shrinks by about a sixth each tick, to some 16 percent
  // after ten ticks.
  if (run->overlays.mech_bay_open) {
    run->modes.view_yaw = wrap_angle(run->modes.view_yaw - d);
  } else {
    run->modes.hangar_orbit = clampf(run->modes.hangar_orbit + d, -0.72f, 1.79f);
    run->modes.view_yaw *= 0.8324906f;
  }
  run->pilot_yaw = run->modes.view_yaw;
  // Covers about 15 percent of the remaining distance each tick. The pitch follows the blend, from
  // −0.125 with the bay closed to −0.395 fully open.
  run->modes.bay_blend += ((run->overlays.mech_bay_open ? 1.0f : 0.0f) - run->modes.bay_blend) * 0.15351826f;
  run->pilot_pitch = -0.125f - 0.27f * run->modes.bay_blend;
  const f32 cp = cosf(run->pilot_pitch);
  // A unit direction built from yaw and pitch. It is set before the mode change below because
  // loadout_start carries it across a rebuild that stays in the hangar.
  run->modes.camera_forward = vec3{sinf(run->modes.view_yaw) * cp, sinf(run->pilot_pitch), cosf(run->modes.view_yaw) * cp};
  if (c.secondary_pressed) {
    loadout_start(run, (run->mode + 1) % 6, SCREEN_HANGAR);
    run->run_events |= KS_EVENT_MENU_CUE;
    return;
  }
  // A pending stage limits the campaign hangar to resuming: the return comes before
  // hangar_loadout, so kit, class and system cannot be changed under the saved checkpoint.
  if (pending && run->mode == RUN_CAMPAIGN) {
    if (c.confirm_pressed) {
      const ProfileRecord copy = run->profile;
      checkpoint_resume(run, &copy);
      run->run_events |= KS_EVENT_FIRE;
      run->run_started = 1;
    }
    return;
  }
  if (run->mode == RUN_CAMPAIGN) hangar_loadout(run);
  if (c.confirm_pressed) {
    // loadout_start does not carry the sword state itself, so it is read before the rebuild and
    // put back after. sword_out is set to its end value so the blend agrees with it from the first
    // live tick.
    const u32 sword = run->sword.sword_drawn;
    loadout_start(run, run->mode, SCREEN_LIVE);
    run->sword.sword_drawn = sword;
    run->run_events |= KS_EVENT_FIRE;
    run->modes.sword_out = sword ? 1.0f : 0.0f;
  }
}

// ---- pause, Gauntlet, route and refit ---------------------------------------------------------

static void pause_screen(KsRun* run) {
  const KsControls& c = run->controls;
  // Leaving is tested before resuming, so if both buttons arrive together the sortie is given up.
  if (c.secondary_pressed) {
    if (run->mode != RUN_CAMPAIGN) QN_LOG_INFO("dunmorvale", "KS simulation exit");
    back_to_hangar(run);
    run->run_started = 1;
  } else if (c.confirm_pressed) {
    run->screen = SCREEN_LIVE;
  }
}

static void gauntlet_screens(KsRun* run) {
  const KsControls& c = run->controls;
  if (run->screen == SCREEN_PAUSED) {
    pause_screen(run);
    return;
  }
  if (run->screen == SCREEN_BOSS_DOWN) {
    // The added 2 keeps a step of −1 from cursor 0 positive, giving 1.
    run->progress.offer_cursor = (u32)(((i32)run->progress.offer_cursor + 2 + c.cycle_step) % 2);
    i32 choice = -1;
    if (c.option_pick) {
      choice = (i32)c.option_pick - 1;
    } else if (c.confirm_pressed) {
      choice = (i32)run->progress.offer_cursor;
    }
    if (choice == 0 || choice == 1) {
      KsGauntlet next = run->overlays.gauntlet;
      const u32 leg = run->results.gauntlet_leg;
      // Each route choice takes one bit of path, at leg − 1. Choosing 1 after leg 1 sets bit 0,
      // and choosing 1 again after leg 2 sets bit 1, so path becomes 3; choosing 0 leaves the bit
      // clear. leg_loadout reads these bits back. The range test keeps the shift between 0 and 31.
      if (leg >= 1 && leg <= 32) next.path |= (u32)choice << (leg - 1);
      // The screen must still be SCREEN_BOSS_DOWN here, since gauntlet_leg_start uses it to tell a
      // continued run from a new one.
      gauntlet_leg_start(run, &next);
    }
    return;
  }
  if (run->screen != SCREEN_DEFEAT && run->screen != SCREEN_RESULT) return;
  run->modes.hangar_clock += kTickSeconds;
  if (run->screen == SCREEN_RESULT) gauntlet_result_frame(run);
  if (c.secondary_pressed) {
    // Same kit with an empty path. Because the screen is not SCREEN_BOSS_DOWN, gauntlet_leg_start
    // begins again at the first leg with zero ticks and kills.
    const KsGauntlet fresh{run->overlays.gauntlet.kit, 0};
    gauntlet_leg_start(run, &fresh);
  } else if (c.confirm_pressed || c.dash_pressed || c.pause_request) {
    // The kit is read before the rebuild so the reopened board can still point at it.
    const u32 kit = run->overlays.gauntlet.kit;
    back_to_hangar(run);
    run->overlays.gauntlet = KsGauntlet{kit, 0};
    run->overlays.gauntlet_board_open = 1;
    run->run_started = 1;
  }
}

static void campaign_route(KsRun* run) {
  const KsControls& c = run->controls;
  if (c.pause_request || c.dash_pressed) {
    back_to_hangar(run);
    run->run_started = 1;
    return;
  }
  // The clock is exactly zero only before its first step, so this entry cue has to be raised ahead
  // of the addition.
  if (run->modes.route_clock == 0.0f) run->progress.menu_events |= 1u;
  run->modes.route_clock += kTickSeconds;
  run->modes.route_view_clock += kTickSeconds;
  run->modes.route_turntable = wrap_angle(run->modes.route_turntable + c.move_x * 0.0375f);
  // Moving to the other route restarts its turntable and view clock, after the additions above, so
  // the new choice starts from zero.
  if (c.cycle_step != 0) {
    run->progress.menu_events |= 2u;
    run->modes.route_turntable = 0.0f;
    run->modes.route_view_clock = 0.0f;
  }
  if (run->boss_kind != BOSS_EMPRESS && c.secondary_pressed) {
    run->modes.route_extract ^= 1u;
    run->progress.menu_events |= 4u;
  }
  const i32 i = selection(run, 2);
  if (i < 0) return;
  // Routes are numbered from 1, so the left choice is 1 and the other 2.
  const u32 route = (u32)i + 1;
  if (run->modes.route_extract) {
    // The reward comes before the screen changes because reward_reads copies run->screen, which is
    // still SCREEN_BOSS_DOWN at this point.
    profile_run_reward(&run->profile, &run->progress, &run->profile_dirty, reward_writes(*run), reward_reads(*run), route);
    run->progress.menu_events |= 8u;
    QN_LOG_INFO("dunmorvale", "KS extraction at % s, % HP, % avoided, part %", run->tick / 60, (u32)run->hull,
                run->attack.dodge_count, run->kit);
    run->screen = SCREEN_RESULT;
    run->run_events |= KS_EVENT_MENU_CUE;
    return;
  }
  if (run->boss_kind == BOSS_BEHEMOTH) {
    // Route 1 adds bits 3 and 1 to the owned kits, route 2 adds bits 3 and 2.
    run->profile.owned_kits |= 8u | (1u << route);
    // Mastery survives when the kit stays the same or moves from 0 to 1, and is cleared on the
    // other changes.
    if (!(run->kit == route || (run->kit <= 1 && i == 0))) run->module_levels[MODULE_MASTERY] = 0;
    // Kit 1 carries a 1.25 hull factor. The old factor is taken off before the new one goes on, so
    // 1250 becomes 1000 and then 1250 again for route 1, or stays at 1000 for route 2.
    if (run->kit == 1) run->max_hull *= 0.8f;
    if (i == 0) run->max_hull *= 1.25f;
    run->kit = route;
    run->profile.kit = route;
    run->hull = run->max_hull;
    // The next boss kind, kit and full hull go into the run before the capture, because
    // checkpoint_resume then rebuilds the run from the profile copy. The cues and run_started are
    // written after that rebuild.
    run->boss_kind = BOSS_STORM_FRONT;
    profile_capture_run(run);
    const ProfileRecord copy = run->profile;
    checkpoint_resume(run, &copy);
    run->progress.menu_events |= 8u;
    run->run_events |= KS_EVENT_MENU_CUE;
    run->run_started = 1;
  } else if (run->boss_kind == BOSS_STORM) {
    storm_system_reward(&run->profile, &run->storm_core, &run->swarm_core, run->module_levels, run->screen, run->tick, route);
    run->hull = run->max_hull;
    run->boss_kind = BOSS_HIVE_FRONT;
    profile_capture_run(run);
    const ProfileRecord copy = run->profile;
    checkpoint_resume(run, &copy);
    QN_LOG_INFO("dunmorvale", "KS infestation at % s", run->tick / 60);
    run->run_started = 1;
    run->progress.menu_events |= 8u;
    run->run_events |= KS_EVENT_MENU_CUE;
  } else if (run->boss_kind == BOSS_EMPRESS) {
    // Must be set first, as regent_campaign_start reads it to choose between resuming the
    // checkpoint and a plain start, and to pick the core.
    run->modes.regent_campaign = route;
    regent_campaign_start(run, 1);
    run->progress.menu_events |= 8u;
  }
}

static void refit_screen(KsRun* run) {
  const KsControls& c = run->controls;
  run->progress.refit_clock += 1;
  if (run->mode == RUN_SURVIVAL && c.fit_all_request && survival_weapon_level(run->xp, run->rank) > 1) {
    survival_fit_all(&run->progress, &run->results, &run->rng_b, &run->xp, &run->screen, run->module_levels, &run->rank, &run->run_events,
                     refit_reads(*run), run->modes.alternates_shown);
    return;
  }
  if (c.secondary_pressed && run->progress.offers_complete) {
    // Swaps the two sets of three offers in place, so a second press brings the first set back.
    // alternates_shown records which one is up, and the restarted clock replays from zero.
    for (u32 i = 0; i < 3; i++) {
      const u32 t = run->progress.frame_offers[i];
      run->progress.frame_offers[i] = run->progress.wheel_offers[i];
      run->progress.wheel_offers[i] = t;
    }
    run->progress.refit_clock = 0;
    run->progress.menu_events |= 4u;
    run->modes.alternates_shown ^= 1u;
    return;
  }
  if (c.cycle_step != 0) run->progress.menu_events |= 2u;
  // Declining the offer still spends the rank: it passes 15 to research_add and returns to the
  // sortie without a module.
  if (c.dash_pressed) {
    research_add(&run->results, &run->scoring, run->mode, run->module_levels[MODULE_RESEARCH], 15);
    run->rank += 1;
    run->run_events |= KS_EVENT_MENU_CUE;
    run->screen = SCREEN_LIVE;
    return;
  }
  const i32 i = selection(run, 3);
  if (i < 0) return;
  const u32 m = run->progress.frame_offers[i];
  u32* lv = run->module_levels;
  // Offer 6 switches to kit 3 instead of raising a level. The bound of 22 on the other branch is
  // the number of module levels, so a larger offer changes no level but still uses up the rank.
  if (m == 6) {
    run->kit = 3;
    if (run->mode != RUN_SURVIVAL) lv[MODULE_MASTERY] = 0;
  } else if (m < 22) {
    lv[m] += 1;
    switch (m) {
      case 10: run->boost += 12.0f; break;
      case 13: run->hull = minf(run->hull + 20.0f, run->max_hull); break;
      case 17:
        run->modes.timed_module_count = 0;
        run->modes.timed_module_tick = run->tick;
        // Lasts 60 ticks per shield level, so 120 at level 2.
        run->modes.timed_module_length = 60 * lv[MODULE_SHIELD];
        break;
      case 2: {
        // Keeps the hull's share of its maximum: 500 of 1000 becomes 540 of 1080. A maximum of
        // zero counts as full, which avoids dividing by it.
        const f32 share = run->max_hull > 0.0f ? run->hull / run->max_hull : 1.0f;
        run->max_hull += run->kit == 1 ? 100.0f : 80.0f;
        run->hull = share * run->max_hull;
        break;
      }
      case 5: run->hull = minf(run->max_hull, run->hull + 0.2f * run->max_hull); break;
      default: break;
    }
  }
  run->progress.menu_events |= 8u;
  QN_LOG_INFO("dunmorvale", "KS rank % module % storm %", run->rank + 1, m,
              (run->kit <= 1 && lv[MODULE_MASTERY] != 0 && lv[MODULE_COOLING] != 0) ? 1u : 0u);
  run->rank += 1;
  run->screen = SCREEN_LIVE;
}

// ---- defeat and results -------------------------------------------------------------------

static void result_screens(KsRun* run) {
  const KsControls& c = run->controls;
  const u32 campaign_home = run->mode == RUN_CAMPAIGN && run->screen == SCREEN_RESULT && run->modes.homecoming_result;
  if (campaign_home && run->modes.homecoming_ticks < 480) {
    // Skipping jumps to tick 480 rather than leaving at once, so homecoming_debrief_frame still
    // sets the closing pose. The log fires once, since later ticks no longer enter this block.
    if (c.confirm_pressed || c.pause_request) {
      run->modes.homecoming_ticks = 480;
      run->modes.debrief_skipped = 1;
    } else {
      run->modes.homecoming_ticks += 1;
      run->modes.debrief_skipped = 0;
    }
    homecoming_debrief_frame(run);
    if (run->modes.homecoming_ticks >= 480) QN_LOG_INFO("dunmorvale", "KS home debrief skipped %", run->modes.debrief_skipped);
    return;
  }
  if (run->boss_kind == BOSS_REGENT) run->modes.hangar_clock += kTickSeconds;
  // The Regent's campaign victory holds its result for 1.8 on the clock or until a press, then
  // homecoming_start replaces it with the debrief handled above.
  if (run->modes.regent_campaign && run->screen == SCREEN_RESULT) {
    if (run->modes.hangar_clock >= 1.8f || c.confirm_pressed || c.pause_request) homecoming_start(run);
    return;
  }
  if (run->boss_kind == BOSS_REGENT && c.secondary_pressed && !campaign_home) {
    regent_campaign_start(run, run->mode == RUN_CAMPAIGN);
    return;
  }
  if (run->mode == RUN_RAID) {
    if (run->screen == SCREEN_RESULT && run->modes.raid_result_ticks < 113) {
      // A press jumps to the last tick. Position is computed from the fixed lift point instead of
      // being added up, so skipping and waiting end at the same place. At tick 60 the squared
      // terms alone add 10 upward and 4 backward.
      const u32 t = (c.confirm_pressed || c.pause_request) ? 113u : run->modes.raid_result_ticks + 1;
      run->modes.raid_result_ticks = t;
      const f32 tf = (f32)t;
      const vec3 p0 = run->modes.raid_lift_point;
      run->pilot_position = vec3{p0.x, p0.y + 5.6f * smooth01(tf / kTicksPerSecond) + tf * tf / 360.0f, p0.z - tf * tf / 900.0f};
      run->modes.lift_weight = smooth01(tf / 31.2f);
      run->mission_time += kTickSeconds;
      return;
    }
    if (c.secondary_pressed) {
      // raid_wave holds the Sunbreak choice that raid_start stored, so a retry flies with the same
      // one.
      raid_start(run, run->modes.raid_wave);
      return;
    }
  }
  if ((run->mode == RUN_TALON || run->mode == RUN_BACKLASH) && c.secondary_pressed) {
    loadout_start(run, run->mode, SCREEN_LIVE);
    run->run_started = 1;
    return;
  }
  if (c.confirm_pressed) {
    back_to_hangar(run);
    QN_LOG_INFO("dunmorvale", "KS restart seed %", run->seed);
    run->run_started = 1;
  }
}

void mode_flow(KsRun* run) {
  const KsControls& c = run->controls;
  const u32 screen = run->screen;
  // The screens' own clock: the hangar's idle, its ambience and the result screens' camera.
  run->motion.flow_clock += kTickSeconds;
  // The request doubles as the seed, so zero means no request. A pending campaign stage blocks it.
  if (screen == SCREEN_HANGAR && c.survival_request && run->profile.pending_stage == 0) {
    survival_run_start(run, c.survival_request, 0);
    return;
  }
  if (run->mode == RUN_SURVIVAL && screen == SCREEN_BOSS_DOWN) {
    if (c.secondary_pressed) {
      // Going on to the next round keeps the stored seed; the value passed here only reaches the
      // log.
      survival_run_start(run, run->modes.survival_seed, 1);
    } else if (c.confirm_pressed) {
      run->screen = SCREEN_RESULT;
    }
    return;
  }
  if (run->mode == RUN_SURVIVAL && (screen == SCREEN_DEFEAT || screen == SCREEN_RESULT)) {
    if (c.secondary_pressed) {
      // A fresh run after defeat or result moves to the next seed, so it does not repeat the last
      // one.
      survival_run_start(run, run->modes.survival_seed + 1, 0);
    } else if (c.confirm_pressed || c.pause_request || c.dash_pressed) {
      back_to_hangar(run);
      run->run_started = 1;
    }
    return;
  }
  if (screen == SCREEN_HANGAR) {
    hangar(run);
  } else if (run->mode == RUN_GAUNTLET) {
    gauntlet_screens(run);
  } else if (screen == SCREEN_PAUSED) {
    pause_screen(run);
  } else if (screen == SCREEN_BOSS_DOWN && run->mode == RUN_CAMPAIGN) {
    campaign_route(run);
  } else if (screen == SCREEN_RANK_UP) {
    refit_screen(run);
  } else if (screen == SCREEN_DEFEAT || screen == SCREEN_RESULT) {
    result_screens(run);
  }
}
