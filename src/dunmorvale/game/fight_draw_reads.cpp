// The scene's draws and fight effects take these records, filled here from the game.
#include "dunmorvale/game/fight_draw_reads.h"

#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/game/pose_reads.h"

// Gathers fields scattered over the game and its run into small records, one per draw or effect
// pass, so a pass names what it needs instead of taking the whole KsGame. The two builders that
// take a mutable KsGame hand over what a pass works on, such as the scene, effects and sound; the
// others take it const and supply what the pass reads. Nothing in the game is changed here. Each
// builder dereferences g unchecked, so it must not be null, and the records hold pointers into the
// game, so it has to outlive them.
EnemyDraws enemy_draws(KsGame* g, SceneSlots* slots) {
  return EnemyDraws{.slots = slots, .scene = g->scene, .effects = g->effects, .director = g->director};
}

EnemyDrawReads enemy_draw_reads(const KsGame* g) {
  // Designated initialisers must follow the order in which the record declares its fields, so a
  // new field goes in at its declared place. One left out gets its default or an empty value
  // without an error. review_hunter is passed by address and points into *g.
  return EnemyDrawReads{.world = g->world,
                        .hunter_entities = g->hunter_entities,
                        .hunter_count = g->hunter_count,
                        .review_index = g->review_index,
                        .review_hunter = &g->review_hunter,
                        .study_kind = g->study_kind,
                        .frames_after_ready = g->frames_after_ready,
                        .camera = g->scene_view.camera,
                        .controls = g->controls,
                        .frame_steps = g->frame_steps,
                        .tick = g->run.tick,
                        .screen = g->run.screen,
                        .stress = g->run.stress,
                        .hangar_clock = g->run.modes.hangar_clock};
}

WreckPassReads wreck_pass_reads(const KsGame* g) {
  // wrecks is the address of the first entry and carries no length, so it has to travel with
  // wreck_count, which bounds any walk over it.
  return WreckPassReads{.wrecks = &g->run.wrecks[0],
                        .wreck_count = g->run.wreck_count,
                        .run_started = g->run.run_started,
                        .screen = g->run.screen,
                        .tick = g->run.tick,
                        .down_ticks = g->run.down_ticks,
                        .city = g->city,
                        .camera = g->scene_view.camera,
                        .controls = g->controls,
                        .scene_slot_count = g->scene_slot_count};
}

BossDrawReads boss_draw_reads(const KsGame* g) {
  // Starts uninitialised. boss_pose_weights has to write all four entries, because all four are
  // read below.
  f32 weights[4];
  // The weights are worked out from the run as it stands at this call and do not follow later
  // changes, so build the record once the boss state for the frame is settled.
  boss_pose_weights(weights, boss_pose_reads(g->run));
  // The weights are spelled out one by one because a built-in array cannot initialise an array
  // member whole. boss_hull is taken out of the same run.attack that is also passed entire, so
  // both come from one state.
  return BossDrawReads{.body = boss_body_of(g->run),
                       .attack = g->run.attack,
                       .fronts = g->run.boss_fronts,
                       .weights = {weights[0], weights[1], weights[2], weights[3]},
                       .boss_phase = g->run.boss_phase,
                       .boss_windup = g->run.boss_windup,
                       .boss_windup_total = g->run.boss_windup_total,
                       .boss_recoil = g->run.boss_recoil,
                       .boss_charge_time = g->run.boss_charge_time,
                       .boss_stagger = g->run.boss_stagger,
                       .entrance_time = g->run.entrance_time,
                       .down_ticks = g->run.down_ticks,
                       .tick = g->run.tick,
                       .walker = g->run.walker,
                       .behemoth = g->run.behemoth,
                       .regent_rig = g->run.duel.regent_rig,
                       .boss_hull = g->run.attack.boss_hull,
                       .mission_time = g->run.mission_time,
                       .chamber_clock = g->run.chambers.chamber_clock,
                       .pilot_position = g->run.pilot_position,
                       .hangar_clock = g->run.modes.hangar_clock,
                       .screen = g->run.screen,
                       .scene_slot_count = g->scene_slot_count};
}

RegentFxOut regent_fx_out(KsGame* g) {
  // run_events is the run's own event field, which fight_fx_reads also passes on, so the order of
  // the two passes can matter to what is seen there.
  return RegentFxOut{.sound = g->sound,
                     .kept = g->duel_fx,
                     .effects = g->effects,
                     .run_events = g->run.run_events};
}

RegentFxReads regent_fx_reads(const KsGame* g, const SceneSlots* slots) {
  // slots is only handed through, never dereferenced here. From the director just the audit part
  // is passed, whereas enemy_draws gives the whole director.
  return RegentFxReads{.slots = slots,
                       .pilot_sword = g->pilot_sword_transform,
                       .camera = g->scene_view.camera,
                       .controls = g->controls,
                       .duel = g->run.duel,
                       .stillwater = g->run.stillwater,
                       .hunter_count = g->hunter_count,
                       .audit = g->director.audit,
                       .boss_kind = g->run.boss_kind,
                       .screen = g->run.screen,
                       .tick = g->run.tick,
                       .sword_drawn = g->run.sword.sword_drawn};
}

FightFxReads fight_fx_reads(const KsGame* g) {
  // Bound by reference, not copied: anything in the record that refers into the run would dangle
  // after the return if this were a local copy.
  const KsRun& run = g->run;
  // Everything here comes from the run. In particular camera is run.camera, not the
  // scene_view.camera that the enemy, wreck and regent records carry, so the two must not be
  // swapped. The boss body and pilot pose are derived by helpers from the same run.
  return FightFxReads{.shared = run.shared,
                      .sunbreak = run.sunbreak,
                      .motion = run.motion,
                      .sword = run.sword,
                      .kick_slash = run.kick_slash,
                      .loco = run.loco,
                      .camera = run.camera,
                      .strikes = run.strikes,
                      .strike_warn_point = run.encounter.strike_warn_point,
                      .strike_end_point = run.encounter.strike_end_point,
                      .walker = run.walker,
                      .pilot_update = run.pilot_update,
                      .hive = run.hive,
                      .shots = run.shots,
                      .weapons = run.weapons,
                      .overdrive = run.overdrive,
                      .stance = run.stance,
                      .campaign = run.campaign,
                      .modes = run.modes,
                      .damage = run.damage,
                      .blade_specials = run.blade_specials,
                      .attack = run.attack,
                      .boss_event_point = run.break_event.boss_event_point,
                      .boss_body = boss_body_of(run),
                      .pilot_pose = pilot_pose_reads(run),
                      .wrecks = run.wrecks,
                      .wreck_count = run.wreck_count,
                      .run_events = run.run_events,
                      .mode = run.mode,
                      .kit = run.kit,
                      .boss_phase = run.boss_phase,
                      .camera_dist = run.camera_dist,
                      .pilot_velocity = run.pilot_velocity};
}
