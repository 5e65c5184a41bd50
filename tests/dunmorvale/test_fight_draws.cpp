// The fight's draws and effects without a GPU on hand-set records: the storm front's strike,
// drones and missiles, bile shots, yard gates, the Empress and the Vazer Ovovezaru through their
// slots; the shot view, weapon effects and effect passes through a recording particle and trail
// system.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fight_reads_fixture.h"
#include "dunmorvale/game/fx_flow.h"
#include "dunmorvale/game/fight_draw_reads.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/scene/fight_fx.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/weapons/support.h"
#include "dunmorvale/weapons/sunbreak.h"
#include "dunmorvale/world/city.h"
#include "shell_fixture.h"
#include "scene_fixture.h"
#include "dunmorvale/game/pose_reads.h"
#include "dunmorvale/game/weapons_reads.h"
#include "dunmorvale/pilot/pilot.h"

namespace fight_draw_tests {

// Folds visibility and model kind into one number: a slot that was not submitted reads as -1, so a
// single comparison checks both that a model is drawn and which one it is.
i32 shown(const KsGame* g, u32 slot) {
  const ModelSlot& s = g->model_slots[slot];
  return s.visible ? (i32)s.kind : -1;
}
// Reads the current transform without looking at the visible flag. A cleared slot still returns
// its last values, so check the slot's kind as well when it matters that the model was drawn.
const SlotTransform& at(const KsGame* g, u32 slot) { return g->model_slots[slot].interp.cur; }

// Slots submitted since the last reset (the scene's end-of-frame pass is not run).
void clear_slots(KsGame* g) {
  // Drops only the visible flags and leaves the transforms alone. A test that draws twice needs
  // this in between, or models from the first draw would pass as models of the second.
  for (u32 i = 0; i < g->scene_slot_count; i++) g->model_slots[i].visible = 0;
}

// True only if all ten components are neither NaN nor infinite. It does not ask whether the
// rotation has unit length.
bool finite(const SlotTransform& t) {
  const f32 v[] = {t.position.x, t.position.y, t.position.z, t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w,
                   t.scale.x,    t.scale.y,    t.scale.z};
  for (f32 x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// A particle and trail system that keeps every burst and trail call.
struct Recorder {
  // Holds the descriptor by value, so a record stays readable after the pointer handed to the
  // callback is gone.
  struct Burst {
    u64 emitter;
    ParticleBurstDesc d;
  };
  // The flag plane notes only that a normal was passed, which tells points lying on a surface from
  // the others; the normal itself is not kept.
  struct Point {
    u64 trail;
    vec3 p;
    f32 width;
    f32 color[4];
    bool plane;
  };
  std::vector<Burst> bursts;
  std::vector<Point> points;
  u32 cuts = 0, clears = 0;
  // Starts at -1 so that a scroll by zero seconds can be told from no scroll call at all. It is
  // not restored by reset().
  f32 scrolled = -1.0f;
  // The callbacks are static because the effects table takes plain function pointers. Each one
  // gets its recorder back by casting self, which has to be the pointer that attach() stored.
  static void burst(void* self, u64 emitter, const ParticleBurstDesc* d) { ((Recorder*)self)->bursts.push_back(Burst{emitter, *d}); }
  static void cut(void* self, u64) { ((Recorder*)self)->cuts++; }
  static void clear(void* self, u64) { ((Recorder*)self)->clears++; }
  static void point(void* self, u64 t, const f32 p[3], const f32* normal, f32 w, const f32 c[4]) {
    ((Recorder*)self)->points.push_back(Point{t, vec3{p[0], p[1], p[2]}, w, {c[0], c[1], c[2], c[3]}, normal != nullptr});
  }
  static void scroll(void* self, f32 dt) { ((Recorder*)self)->scrolled = dt; }
  // Puts this recorder in place of both the particle and the trail system. The game keeps the
  // recorder's address, so the recorder must stay where it is for as long as effects can run.
  void attach(KsGame* g) {
    g->effects.particles = this;
    g->effects.api.burst = burst;
    // Numbers 23 emitter handles 100 to 122 in field order, which relies on them being consecutive
    // u64 members starting at this one. The tests look bursts up by these numbers, so inserting or
    // reordering a handle shifts what on(104), for instance, refers to.
    u64* first = &g->effects.fx_flash_small;
    for (u64 i = 0; i < 23; i++) first[i] = 100 + i;
    g->effects.trails = this;
    // Trail handles start at 201, clear of the emitter range, so an emitter number passed to
    // on_trail() by mistake finds nothing.
    g->effects.trail_streak = 201, g->effects.trail_flame = 202, g->effects.trail_scorch = 203;
    g->effects.api.trail_point = point;
    g->effects.api.trail_cut = cut;
    g->effects.api.trail_clear = clear;
    g->effects.api.trail_scroll = scroll;
  }
  // Returns copies in call order, so element 0 is the first burst that the effect under test sent
  // to this emitter.
  std::vector<Burst> on(u64 emitter) const {
    std::vector<Burst> out;
    for (const Burst& b : bursts)
      if (b.emitter == emitter) out.push_back(b);
    return out;
  }
  std::vector<Point> on_trail(u64 trail) const {
    std::vector<Point> out;
    for (const Point& p : points)
      if (p.trail == trail) out.push_back(p);
    return out;
  }
  // Forgets the recorded calls but leaves the recorder attached, so the next frame can be judged
  // alone.
  void reset() {
    bursts.clear();
    points.clear();
    cuts = clears = 0;
  }
};

// A live run at tick 5000 with the given Combat flashes, the camera at (0, 10, 30), a recorder.
struct Fight {
  // Declared before the game, so it is constructed first and destroyed last. The members after the
  // game read from it while they are initialised, so their order matters too.
  MainLane lane;
  GamePtr g = setup_game({"--ks-deploy"});
  KsRun* run = &g->run;
  KsEffects* fx = &g->effects;
  // Taken once at construction. The tests address fixed slots by counting back from this end, as
  // in N - 12.
  u32 N = g->scene_slot_count;
  Recorder rec;
  // Sets the state the expected numbers are built on; derived fixtures and tests then change only
  // what they examine. Setting 7 is the one the strike tests vary as camera motion, and it starts
  // at 20 here.
  explicit Fight(i32 flashes = 20) {
    run->screen = SCREEN_LIVE;
    run->tick = 5000;
    g->controls.settings[KS_SETTING_COMBAT_FLASHES] = flashes;
    g->controls.settings[5] = 20;
    g->controls.settings[7] = 20;
    g->scene_view.camera.pos[0] = 0.0f, g->scene_view.camera.pos[1] = 10.0f, g->scene_view.camera.pos[2] = 30.0f;
    g->frame_steps = 1;
    g->step_alpha = 1.0f;
    g->scene_view.slot_snap = 1;
    rec.attach(g.get());
    // Empties the city of blocks, overhead pieces and gates, so that nothing stands in a line of
    // fire or adds a gate unless a test puts it there.
    g->city.block_count = g->city.overhead_count = g->city.gate_count = 0;
  }
  i32 slot(u32 s) const { return shown(g.get(), s); }
};

// ---- storm front strike ------------------------------------------------------------------------

struct Strike : Fight {
  // A pending strike on the spot where the pilot stands. With the run at tick 5000, the impact at
  // 5100 is 100 ticks away.
  explicit Strike(i32 flashes = 20) : Fight(flashes) {
    run->boss_kind = BOSS_STORM_FRONT;
    FrontStrike& s = run->fronts.front_strike;
    s.point = vec3{40.0f, 0.0f, 40.0f};
    s.pending = 1;
    // Comes to 5067, which is 67 ticks after the fixture's current tick and 33 before the impact.
    s.warn_tick = 5100 - 144 + 111;
    s.impact_tick = 5100;
    s.strike_count = 3;
    run->pilot_position = vec3{40.0f, 0.0f, 40.0f};
  }
  // Draws the strike d ticks after its impact. The run's tick is derived from the impact tick and
  // the slots are cleared first, so one fixture can be landed several times at different ages.
  void land(u32 d, u32 heavy = 0) {
    FrontStrike& s = run->fronts.front_strike;
    s.pending = 0;
    s.redirected = heavy;
    run->tick = s.impact_tick + d;
    clear_slots(g.get());
    storm_strike_draw(SceneView(g.get()), &g->fight, g->run.fronts.front_strike, g->city, g->run.sword.slash_tick, world_reads(g.get()));
  }
};


TEST(StormStrikeDraw, CountdownRingAndClockGlowWithTheFlashesSetting) {
  // The models are expected at both settings and only the light follows the flashes, so a player
  // without flashes still gets the countdown.
  for (i32 flashes : {0, 20}) {
    Strike s(flashes);
    storm_strike_draw(SceneView(s.g.get()), &s.g->fight, s.g->run.fronts.front_strike, s.g->city, s.g->run.sword.slash_tick, world_reads(s.g.get()));
    EXPECT_EQ(s.slot(s.N - 12), 158);
    EXPECT_EQ(s.slot(s.N - 11), 159);
    EXPECT_EQ(s.slot(s.N - 10), -1);
    // 100 ticks to go: F = 44/144; the warning starts 67 ticks later.
    const f32 F = 44.0f / 144.0f;
    // With F = 0.3056 the bracket is about 125028. The factor 0.05 turns the setting's 20 into 1,
    // so the light is about 125028 at full flashes and 0 at none.
    EXPECT_NEAR(s.g->fight.strike_light_intensity, (167000.0f * F + 74000.0f) * 0.05f * (f32)flashes, 1.0f);
    // The clock shrinks towards 1.23 as the impact nears: with 100 of 144 ticks left it is 1.23 +
    // 12.3 * 0.694, about 9.77.
    EXPECT_NEAR(at(s.g.get(), s.N - 11).scale.x, 1.23f + 12.3f * (1.0f - F), 1e-4f);
  }
  // The clock does not turn without camera motion.
  Strike still;
  still.g->controls.settings[7] = 0;
  storm_strike_draw(SceneView(still.g.get()), &still.g->fight, still.g->run.fronts.front_strike, still.g->city, still.g->run.sword.slash_tick, world_reads(still.g.get()));
  // A w of 1 is the identity rotation.
  EXPECT_FLOAT_EQ(at(still.g.get(), still.N - 11).rotation.w, 1.0f);
}

TEST(StormStrikeDraw, ATurnedStrikeShowsTheDomeUnderOpenSkyStraightAbove) {
  // A block hangs between the pilot and the point 140 m above the map's origin, but not above
  // the pilot: the sky straight up is open, so the strike shows as turned.
  Strike s;
  // The slash ten ticks before the impact stays the same in both halves of the test, so only the
  // position of the block decides between dome and ring.
  s.run->sword.slash_tick = 5100 - 10;
  // A reference into the city, so moving the box later in the test takes effect at the next draw.
  // It spans 14 to 26 in x and z and 64 to 76 in y, while the slanted line from (40, 0, 40) passes
  // near (20, 70, 20) halfway up.
  Collider& b = s.g->city.blocks[0];
  std::memset(&b, 0, sizeof b);
  b.type = ColliderType_Box;
  b.box.center = PhysicsVec3{20.0f, 70.0f, 20.0f};
  b.box.half_size = PhysicsVec3{6.0f, 6.0f, 6.0f};
  s.g->city.block_count = 1;
  // Proves the setup before the draw is judged: a result below 1 means the line is blocked. If the
  // block missed the line, the dome would appear under either rule and the test would show
  // nothing.
  ASSERT_LT(city_line_of_fire(&s.g->city, s.run->pilot_position + vec3{0.0f, 0.36f, 0.0f},
                              vec3{0.0f, 140.0f, 0.0f} - s.run->pilot_position),
            1.0f)
      << "the block must stand on the slanted line";
  storm_strike_draw(SceneView(s.g.get()), &s.g->fight, s.g->run.fronts.front_strike, s.g->city, s.g->run.sword.slash_tick, world_reads(s.g.get()));
  EXPECT_EQ(s.slot(s.N - 10), 160);
  EXPECT_EQ(s.slot(s.N - 12), -1);
  EXPECT_EQ(s.slot(s.N - 11), -1);
  EXPECT_FLOAT_EQ(s.g->fight.strike_light_color.x, 0.014f);
  // A block right above the pilot closes the sky: the ring comes back.
  b.box.center = PhysicsVec3{40.0f, 60.0f, 40.0f};
  // Without this the dome from the first draw would still count as visible. The moved box now
  // spans 34 to 46 in x and z, which covers the vertical line above the pilot.
  clear_slots(s.g.get());
  storm_strike_draw(SceneView(s.g.get()), &s.g->fight, s.g->run.fronts.front_strike, s.g->city, s.g->run.sword.slash_tick, world_reads(s.g.get()));
  EXPECT_EQ(s.slot(s.N - 10), -1);
  EXPECT_EQ(s.slot(s.N - 12), 158);
}

TEST(StormStrikeDraw, LandingModelsFollowFlashesAndCameraMotion) {
  // The four model columns are the kinds expected in slots N - 9 to N - 6, with -1 for an empty
  // slot; d counts ticks after the impact.
  struct Case {
    i32 flashes, shake;
    u32 d;
    i32 bolt, fork, blast, glint;
  };
  // Every later row changes exactly one input of the first one, so a failing row points at the
  // rule for that input.
  const Case cases[] = {
      {20, 20, 2, 155, -1, 157, 169},  // bold: bolt, blast and glint, no fork
      {20, 5, 2, -1, 156, 157, -1},    // little camera motion: fork and blast carry it
      {20, 20, 7, -1, 156, 157, -1},   // after the first five ticks the fork takes over
      {0, 20, 2, -1, -1, -1, -1},      // no flashes: nothing of the landing
      {20, 20, 31, -1, -1, -1, -1},    // the blast is gone before the window ends
  };
  for (const Case& c : cases) {
    Strike s(c.flashes);
    s.g->controls.settings[7] = c.shake;
    s.land(c.d);
    SCOPED_TRACE(testing::Message() << "flashes " << c.flashes << " shake " << c.shake << " d " << c.d);
    EXPECT_EQ(s.slot(s.N - 9), c.bolt);
    EXPECT_EQ(s.slot(s.N - 8), c.fork);
    EXPECT_EQ(s.slot(s.N - 7), c.blast);
    EXPECT_EQ(s.slot(s.N - 6), c.glint);
    if (c.flashes == 0) {
      EXPECT_EQ(s.g->fight.strike_light_intensity, 0.0f);
    }
  }
  // A heavy landing grows the dome; from strike + 32 nothing is drawn and the light is dark.
  Strike s;
  // Eight ticks after a redirected impact the dome slot, unused by the plain landings above, holds
  // a model scaled beyond 15.
  s.land(8, 1);
  EXPECT_EQ(s.slot(s.N - 10), 160);
  EXPECT_GT(at(s.g.get(), s.N - 10).scale.x, 15.0f);
  s.land(32, 1);
  // Covers all seven strike slots, N - 6 to N - 12, so the countdown models must stay away as well
  // as those of the landing.
  for (u32 k = 6; k <= 12; k++) EXPECT_EQ(s.slot(s.N - k), -1) << k;
  EXPECT_EQ(s.g->fight.strike_light_intensity, 0.0f);
}

// ---- drones and missiles ------------------------------------------------------------------------


struct Support : Fight {
  MechPose pose;
  explicit Support(i32 flashes = 20) : Fight(flashes) {
    run->mode = RUN_SURVIVAL;
    // The pose is taken once, from the run as it stands at construction. A later change to the
    // pilot's state does not move it unless it is computed again.
    mech_base_pose_now(&pose, pilot_pose_reads(*run));
  }
  // Clears before drawing, so whatever is visible afterwards was submitted by this very call.
  void draw() {
    clear_slots(g.get());
    SceneView view(g.get());
    support_drones_draw(view, &g->scene, view.build.reads, &pose);
  }
};


TEST(SupportDraw, MissilesDrawTheirFlashesAndLightOnlyWithFlashes) {
  for (i32 flashes : {0, 20}) {
    Support s(flashes);
    // Two missiles in different states: the first is alive and one tick old, the second has no
    // life left and ended four ticks ago. Each owns three slots from N - 51 on, so the second one
    // starts at N - 48.
    s.run->support.salvo_size = 2;
    Missile& m = s.run->support.missiles[0];
    m.life = 2.0f, m.position = vec3{5.0f, 6.0f, 7.0f}, m.direction = vec3{0.0f, 0.0f, 1.0f}, m.launch_tick = 4999;
    Missile& b = s.run->support.missiles[1];
    b.life = 0.0f, b.end_tick = 4996, b.position = vec3{-5.0f, 6.0f, 7.0f}, b.direction = vec3{1.0f, 0.0f, 0.0f};
    s.draw();
    SCOPED_TRACE(flashes);
    EXPECT_EQ(s.slot(s.N - 51), 165);
    EXPECT_EQ(s.slot(s.N - 50), 166);
    // The comet trails 0.78 behind a missile that flies along +z, so it sits at z = 6.22.
    EXPECT_FLOAT_EQ(at(s.g.get(), s.N - 50).position.z, 7.0f - 0.78f);
    const i32 flash = flashes ? 173 : -1;
    EXPECT_EQ(s.slot(s.N - 49), flash);
    EXPECT_EQ(s.slot(s.N - 48), -1);  // a burst missile has no comet
    EXPECT_EQ(s.slot(s.N - 46), flash);
    // Comparing two booleans checks both directions: the light must be on with flashes and off
    // without them.
    EXPECT_EQ(s.g->scene.lights[8].intensity > 0.0f, flashes != 0);
  }
}

TEST(SupportDraw, DronesHoverInTheHangarAndFlyAlongMinusZWithTheHalfTurn) {
  Support s;
  s.run->module_levels[MODULE_DRONES] = 1;
  SupportDrone& d = s.run->support.drones[0];
  d.position = vec3{3.0f, 9.0f, 3.0f};
  d.facing = vec3{0.0f, 0.0f, -1.0f};
  // With no sideways speed the only bank left is the slow sway in the expected rotation below, 0.1
  // times a sine of the mission time.
  s.run->motion.side_speed = 0.0f;
  s.draw();
  EXPECT_EQ(s.slot(s.N - 59), 103);
  EXPECT_FLOAT_EQ(at(s.g.get(), s.N - 59).position.x, 3.0f);
  // The half turn about y, then the bank about z: y and w carry the turn, nothing is NaN.
  const quat r = at(s.g.get(), s.N - 59).rotation;
  // The first factor is a half turn about y in single precision, where the cosine of a quarter
  // turn comes out as -4.37e-8 instead of 0. Multiplying by the turn about z moves the bank into
  // x, which is why x is compared along with y.
  const quat expect = quat{0.0f, -1.0f, 0.0f, -4.371139e-8f} * qz(2.0f * 0.05f * std::sin(3.0f * s.run->mission_time));
  EXPECT_NEAR(r.x, expect.x, 1e-6f);
  EXPECT_NEAR(r.y, expect.y, 1e-6f);
  s.run->screen = SCREEN_HANGAR;
  s.draw();
  // On the hangar screen the drone's own position (3, 9, 3) must be ignored in favour of this
  // hover slot, so the expected place comes from the shared function.
  const vec3 hover = drone_hover_slot(s.run->pilot_position, s.run->pilot_yaw, s.run->modes.hangar_clock, s.run->mission_time, s.run->screen, 0);
  EXPECT_FLOAT_EQ(at(s.g.get(), s.N - 59).position.x, hover.x);
  EXPECT_FLOAT_EQ(at(s.g.get(), s.N - 59).position.y, hover.y);
}

TEST(SupportDraw, AtMostFourDronesAndNineMissilesKeepToTheirBlocks) {
  Support s;
  // Asks for more than the slots can hold, six drone levels and a salvo of twelve. Every record
  // gets a usable direction, so that only the caps can keep one from being drawn.
  s.run->module_levels[MODULE_DRONES] = 6;
  for (SupportDrone& d : s.run->support.drones) d.facing = vec3{1.0f, 0.0f, 0.0f};
  s.run->support.salvo_size = 12;
  for (Missile& m : s.run->support.missiles) m.life = 1.0f, m.direction = vec3{0.0f, 0.0f, 1.0f};
  s.draw();
  // Drones take two slots each, so four of them fill N - 59 to N - 52 and end right before the
  // first missile. Nine missiles of three slots fill N - 51 to N - 25.
  for (u32 v = 0; v < 4; v++) EXPECT_EQ(s.slot(s.N - 59 + 2 * v), 103) << v;
  EXPECT_EQ(s.slot(s.N - 51), 165) << "a fifth drone would stand in the first missile's slot";
  for (u32 a = 0; a < 9; a++) EXPECT_EQ(s.slot(s.N - 51 + 3 * a), 165) << a;
  EXPECT_EQ(s.slot(s.N - 24), -1) << "a tenth missile would stand in the storm cell's arc";
}

TEST(SupportDraw, BackModulesAndThePlazaMarker) {
  struct Case {
    u32 mode, module, cell;
    i32 first, second;
  };
  const Case cases[] = {
      {RUN_SURVIVAL, 2, 0, 112, 112}, {RUN_CAMPAIGN, 2, 1, 112, 112}, {RUN_GAUNTLET, 2, 0, -1, -1}, {RUN_GAUNTLET, 2, 1, 111, -1},
  };
  for (const Case& c : cases) {
    Support s;
    s.run->mode = c.mode;
    s.run->storm_core = c.cell;
    clear_slots(s.g.get());
    // Calls the module's draw directly because the full frame draw takes no module choice. In
    // these rows the storm core changes the result only in the gauntlet, where 111 appears in the
    // first slot alone.
    back_module_draw(SceneView(s.g.get()), &s.pose, c.module, s.g->run.mode, s.g->run.motion.air_weight, s.g->run.storm_core);
    EXPECT_EQ(s.slot(s.N - 505), c.first) << c.mode;
    EXPECT_EQ(s.slot(s.N - 504), c.second) << c.mode;
  }
  // No step chooses a back module, so the frame carries the storm cell when it is fitted.
  Support fitted;
  fitted.run->storm_core = 1;
  fitted.draw();
  EXPECT_EQ(fitted.slot(fitted.N - 505), 111);
  EXPECT_EQ(fitted.slot(fitted.N - 504), -1);
  // Goes through six boss kinds to show that the marker belongs to the two fronts only. Drawing
  // each kind again with the repair used shows that it disappears.
  for (u32 kind : {0u, 1u, 2u, 3u, 4u, 5u}) {
    Support s;
    s.run->boss_kind = kind;
    s.run->stage_tick = 100;
    s.draw();
    EXPECT_EQ(s.slot(s.N - 506), kind == BOSS_STORM_FRONT || kind == BOSS_HIVE_FRONT ? 170 : -1) << kind;
    s.run->encounter.front_repair_used = 1;  // the pilot took the plaza's field repair
    s.draw();
    EXPECT_EQ(s.slot(s.N - 506), -1) << kind;
  }
}

// ---- bile and gates --------------------------------------------------------------------------------

TEST(BileDraw, TrailsTellsAndAShotOfNoFlightTime) {
  // The slot block of a shot is the glob, its tell and then three trail pieces, starting at N -
  // 699 for shot 0.
  Fight f;
  BileShot& b = f.run->bile.bile_shots[0];
  b.from = vec3{0.0f, 3.0f, 0.0f}, b.target = vec3{30.0f, 0.0f, 0.0f}, b.start = b.from;
  // Starting on the current tick puts the shot at the very beginning of its 40 ticks of flight. At
  // tick 5010 it will be a quarter of the way along.
  b.start_tick = 5000, b.flight_ticks = 40;
  f.run->bile.glob_count = 1;
  bile_draw(SceneView(f.g.get()), f.run->bile, f.run->blade_specials, f.run->tick);
  const u32 s = f.N - 699;
  EXPECT_EQ(f.slot(s), 149);
  EXPECT_EQ(f.slot(s + 1), 174);
  for (u32 j = 2; j < 5; j++) EXPECT_EQ(f.slot(s + j), -1) << "no trail at t = 0";
  // Ten ticks on: three ichor jets behind a full-arc glob; a low arc trails plasma and has no tell.
  f.run->tick = 5010;
  clear_slots(f.g.get());
  bile_draw(SceneView(f.g.get()), f.run->bile, f.run->blade_specials, f.run->tick);
  for (u32 j = 2; j < 5; j++) EXPECT_EQ(f.slot(s + j), 163) << j;
  b.flag = 1;
  clear_slots(f.g.get());
  bile_draw(SceneView(f.g.get()), f.run->bile, f.run->blade_specials, f.run->tick);
  EXPECT_EQ(f.slot(s + 1), -1);
  for (u32 j = 2; j < 5; j++) EXPECT_EQ(f.slot(s + j), 170) << j;
  // No flight time: the shot is at its target, nothing divides by zero.
  b.flight_ticks = 0;
  b.flag = 0;
  clear_slots(f.g.get());
  bile_draw(SceneView(f.g.get()), f.run->bile, f.run->blade_specials, f.run->tick);
  EXPECT_EQ(f.slot(s), 149);
  EXPECT_TRUE(finite(at(f.g.get(), s)));
  EXPECT_TRUE(finite(at(f.g.get(), s + 1)));
}

// Ages are turned into start ticks by counting back from tick 5000. Pool 2 is the one used, and it
// has the slot N - 667.
TEST(BileDraw, PoolsSwellAndGo) {
  struct Case {
    u32 age;
    bool drawn;
  };
  for (const Case& c : {Case{0, true}, Case{14, true}, Case{100, true}, Case{135, false}}) {
    Fight f;
    f.run->blade_specials.acid_pool_ticks[2] = 5000 - c.age;
    bile_draw(SceneView(f.g.get()), f.run->bile, f.run->blade_specials, f.run->tick);
    EXPECT_EQ(f.slot(f.N - 667), c.drawn ? 150 : -1) << c.age;
  }
}

TEST(YardGateDraw, StandingPiecesThenBlownOutWithoutNaN) {
  Fight f;
  KsCity& city = f.g->city;
  city.block_count = 1;
  city.gate_first = 0;
  city.gate_count = 1;
  // Clears the whole block before the centre is set, so it has no extent and the expected places
  // follow from the centre alone.
  std::memset(&city.blocks[0], 0, sizeof city.blocks[0]);
  city.blocks[0].box.center = PhysicsVec3{10.0f, 2.0f, -20.0f};
  city.gates[0] = YardGate{0, 0, vec3{0.0f, 0.0f, -1.0f}};
  const u32 first = f.N - 757;
  yard_gate_draw(SceneView(f.g.get()), f.g->city, f.run->tick);
  // Eight pieces in two rows of four. The offsets from the centre are -4.875, -1.625, 1.625 and
  // 4.875 in x, which gives 5.125 for the first piece; the rows stand at y = 0.32 and y = 3.72.
  for (u32 i = 0; i < 8; i++) {
    const SlotTransform& t = at(f.g.get(), first + i);
    EXPECT_EQ(f.slot(first + i), i < 4 ? 59 : 58);
    EXPECT_FLOAT_EQ(t.position.x, 10.0f + 3.25f * ((f32)(i % 4) - 1.5f));
    EXPECT_FLOAT_EQ(t.position.y, i < 4 ? 2.0f - 1.68f : 2.0f + 1.72f);
    EXPECT_FLOAT_EQ(t.rotation.w, 1.0f);
  }
  // At the breach tick nothing has moved; a low gate's lower pieces stay finite as they fly.
  city.gates[0].breached_tick = 5000;
  // Puts the lower row at -3 - 1.68 = -4.68, below the ground, which is the awkward start for the
  // flight computed at tick 5040, forty ticks after the breach.
  city.blocks[0].box.center.y = -3.0f;
  clear_slots(f.g.get());
  yard_gate_draw(SceneView(f.g.get()), f.g->city, f.run->tick);
  EXPECT_FLOAT_EQ(at(f.g.get(), first).position.x, 10.0f - 4.875f);
  EXPECT_FLOAT_EQ(at(f.g.get(), first).rotation.w, 1.0f);
  f.run->tick = 5040;
  clear_slots(f.g.get());
  yard_gate_draw(SceneView(f.g.get()), f.g->city, f.run->tick);
  for (u32 i = 0; i < 8; i++) EXPECT_TRUE(finite(at(f.g.get(), first + i))) << i;
  EXPECT_LT(at(f.g.get(), first).position.z, -20.0f) << "pushed along the push direction";
}

// ---- the Brood Empress and the Vazer Ovovezaru ----------------------------------------------------


struct Boss : Fight {
  // Hull and nodes get health so that the boss counts as alive. Its kind must be set before the
  // leg step below, which runs for the Empress only.
  explicit Boss(u32 kind) {
    run->boss_kind = kind;
    run->boss_phase = 1;
    run->attack.boss_hull = 1000.0f;
    for (u32 k = 0; k < 3; k++) run->attack.node_hp[k] = 300.0f;
    // Gives the walker's legs their state before anything draws them; the test of the home points
    // takes it away again by setting the leg count to 0.
    if (kind == BOSS_EMPRESS) run_walker_legs_step(run, run->boss_position);
    for (u32 n = 0; n < 5; n++) {
      run->boss_fronts.storm_parts[n].position = vec3{0.0f, 30.0f, -20.0f - 8.0f * (f32)n};
      run->boss_fronts.storm_parts[n].rotation = quat{0.0f, 0.0f, 0.0f, 1.0f};
    }
  }
  void draw() {
    clear_slots(g.get());
    SceneView view(g.get());
    boss_draw(view, &g->effects, boss_draw_reads(g.get()), fx_reads(g.get()));
  }
};


// Kind 120 marks the hearts that stand out from the resting 118. In stage 3 the clock values 0, 4
// and 8 move it from node to node while the core keeps it; in stage 2 the first two nodes have it
// until a stun sets all four back.
TEST(EmpressDraw, HeartsFollowTheStageAndTheStun) {
  struct Case {
    u32 stage;
    f32 clock, stun;
    i32 node[3];
    i32 core;
  };
  const Case cases[] = {
      {1, 0.0f, 0.0f, {118, 118, 118}, 118}, {2, 0.0f, 0.0f, {120, 120, 118}, 118}, {3, 0.0f, 0.0f, {120, 118, 118}, 120},
      {3, 4.0f, 0.0f, {118, 120, 118}, 120}, {3, 8.0f, 0.0f, {118, 118, 120}, 120}, {2, 0.0f, 1.0f, {118, 118, 118}, 118},
  };
  for (const Case& c : cases) {
    Boss b(BOSS_EMPRESS);
    b.run->boss_phase = c.stage;
    b.run->chambers.chamber_clock = c.clock;
    b.run->boss_stagger = c.stun;
    b.draw();
    SCOPED_TRACE(testing::Message() << "stage " << c.stage << " clock " << c.clock << " stun " << c.stun);
    EXPECT_EQ(b.slot(b.N - 605), 114);
    // Hearts are seven slots apart, which puts the core right after the third node, at N - 570.
    for (u32 k = 0; k < 3; k++) EXPECT_EQ(b.slot(b.N - 591 + 7 * k), c.node[k]) << k;
    EXPECT_EQ(b.slot(b.N - 591 + 21), c.core);
    // Six legs of two slots each fill N - 604 to N - 593, directly after the body.
    for (u32 n = 0; n < 6; n++) {
      EXPECT_EQ(b.slot(b.N - 604 + 2 * n), 115);
      EXPECT_EQ(b.slot(b.N - 603 + 2 * n), 116);
    }
  }
}

TEST(EmpressDraw, FeetOnHomePointsAndTheSweepLine) {
  Boss b(BOSS_EMPRESS);
  // Undoes the leg step from the fixture's constructor, so the feet must fall back to their home
  // points.
  b.run->walker.walker_leg_count = 0;
  f32 w[4];
  boss_pose_weights(w, boss_pose_reads(*b.run));
  // Only legs 2 to 5 are compared with their home points; nothing is claimed here about legs 0 and
  // 1.
  for (u32 n = 2; n < 6; n++) {
    const EmpressLegPose leg = empress_leg_pose(boss_draw_reads(b.g.get()), w, n);
    const vec3 home = walker_foot_home(boss_body_of(*b.run), n);
    EXPECT_FLOAT_EQ(leg.foot.x, home.x) << n;
    EXPECT_FLOAT_EQ(leg.foot.z, home.z) << n;
  }
  // The sweep line lies on the first edge while winding up and on the far edge at recoil 0+.
  b.run->attack.attack_kind = BOSS_ATTACK_SWEEP;
  // The origin acts as the forward direction +z and the end as the sideways direction +x. The
  // angle of the line is therefore measured as atan2(x, z), with 0 straight ahead.
  b.run->attack.attack_origin = vec3{0.0f, 0.0f, 1.0f};
  b.run->attack.attack_end = vec3{1.0f, 0.0f, 0.0f};
  b.run->boss_windup = 0.5f, b.run->boss_windup_total = 1.0f;
  b.draw();
  // Two edge rays (4 slots) and 20 rim segments come first; the sweep line's alarm is next.
  const u32 line = b.N - 564 + 24;
  EXPECT_EQ(b.slot(line), 176);
  const vec3 mid = at(b.g.get(), line).position;
  EXPECT_NEAR(std::atan2(mid.x, mid.z), -0.615f, 1e-3f);
  // The tiny recoil stands for the first moment after the wind-up, when the line must already have
  // jumped from -0.615 to +0.615 radians.
  b.run->boss_windup = 0.0f, b.run->boss_recoil = 1e-6f;
  b.draw();
  const vec3 far = at(b.g.get(), line).position;
  EXPECT_NEAR(std::atan2(far.x, far.z), 0.615f, 1e-3f);
}

// A dive marks one place with a wide ring, the strikes attack marks three with narrower ones. Each
// place has a block of 25 slots, starting at N - 584.
TEST(VazerDraw, StrikeTellsByAttackKindAndBoltShapeByThreeTicks) {
  struct Case {
    u32 kind;
    i32 strikes;
    f32 ring;
  };
  for (const Case& c : {Case{BOSS_ATTACK_DIVE, 1, 14.0f}, Case{BOSS_ATTACK_STRIKES, 3, 9.0f}}) {
    Boss b(BOSS_STORM);
    b.run->attack.attack_kind = c.kind;
    b.run->attack.attack_aim = vec3{0.0f, 0.0f, -50.0f};
    b.run->attack.attack_origin = vec3{0.0f, 0.0f, 1.0f};
    b.run->attack.attack_end = vec3{1.0f, 0.0f, 0.0f};
    // Halfway through the wind-up, so the inner ring must have half the outer size: 7 for the dive
    // and 4.5 for the strikes.
    b.run->boss_windup = 1.0f, b.run->boss_windup_total = 2.0f;
    b.draw();
    EXPECT_EQ(b.slot(b.N - 605), 105);
    EXPECT_EQ(b.slot(b.N - 590), 110);
    EXPECT_EQ(b.slot(b.N - 589), 109);
    i32 strikes = 0;
    for (u32 i = 0; i < 3; i++) {
      const u32 s = b.N - 584 + 25 * i;
      // A block without the outer ring counts as unused. The total is compared after the loop, so
      // a missing ring cannot slip through here.
      if (b.slot(s) != 174) continue;
      strikes++;
      EXPECT_FLOAT_EQ(at(b.g.get(), s).scale.x, c.ring);
      EXPECT_FLOAT_EQ(at(b.g.get(), s + 1).scale.x, 0.5f * c.ring) << "the inner ring grows with the wind-up";
      if (c.kind == BOSS_ATTACK_STRIKES) {
        EXPECT_FLOAT_EQ(at(b.g.get(), s).position.x, 35.0f * ((f32)i - 1.0f));
        EXPECT_NEAR(at(b.g.get(), s + 3).scale.z, 83.0f, 1e-3f) << "the column from the ground to 83.24 m";
      }
    }
    EXPECT_EQ(strikes, c.strikes);
  }
  // The bolt keeps its shape within a three-tick step and changes after it.
  Boss b(BOSS_STORM);
  // Draws the same bolt from slot 900 at a given tick and returns where one of its inner pieces
  // lies. End points and strength never change, so any difference comes from the tick.
  auto shape = [&](u32 tick) {
    b.run->tick = tick;
    clear_slots(b.g.get());
    bolt_draw(SceneView(b.g.get()), b.g->run.tick, 900, vec3{0.0f, 80.0f, 0.0f}, vec3{0.0f, 0.0f, 0.0f}, 1.0f);
    return at(b.g.get(), 903).position;
  };
  // 6000 and 6002 both give 2000 when divided by 3 in whole numbers, while 6003 gives 2001, so
  // only the last one may have a new shape.
  const vec3 a = shape(6000), c = shape(6002), d = shape(6003);
  EXPECT_EQ(a.x, c.x);
  EXPECT_NE(a.x, d.x);
  EXPECT_EQ(shown(b.g.get(), 912), -1) << "the slot the strike's alarm takes stays free";
}

TEST(VazerDraw, AStunnedLeviathanShowsOnlyItsLargeCoreLobe) {
  Boss b(BOSS_STORM);
  b.run->boss_stagger = 1.0f;
  b.draw();
  // Three slots must stay empty and the one right after them holds the core, so the stun leaves a
  // single model out of these four.
  for (u32 i = 0; i < 3; i++) EXPECT_EQ(b.slot(b.N - 588 + i), -1);
  EXPECT_EQ(b.slot(b.N - 585), 113);
  EXPECT_NEAR(at(b.g.get(), b.N - 585).scale.x, 3.2f, 0.2f);
}

// ---- shot view -----------------------------------------------------------------------------------


struct Shots : Fight {
  explicit Shots(i32 flashes = 20) : Fight(flashes) {}
  // Fills bullet i and makes it the last one, because the count becomes i + 1. Add bolts in rising
  // order, or later ones drop out of the count. The serial is 40 + i and the shot is ten ticks
  // old.
  GunBullet& bolt(u32 i, vec3 from, vec3 head, u32 punch) {
    GunBullet& b = run->shots.bullets[i];
    b = GunBullet{};
    b.start = from, b.current = head, b.serial = 40 + i, b.fire_tick = 4990, b.heavy = punch;
    run->shots.bullet_count = i + 1;
    return b;
  }
  // Appends an impact on the current tick. The shared serial is raised before it is stored, so
  // each entry is newer than those before it and the view can tell which ones it has already
  // shown.
  ShotLogEntry& impact(vec3 from, vec3 point, u32 tag, u32 code) {
    ShotLogEntry& e = run->shots.shot_log[run->shots.shot_log_count++];
    e = ShotLogEntry{from, point, tag, ++run->shots.shot_serial, run->tick, code};
    return e;
  }
};


TEST(ShotView, RibbonsEndAtTheHeadAndAreCutToTheirLength) {
  struct Case {
    f32 length;
    u32 punch;
    f32 drawn;
  };
  // The limit is 13 for a plain bolt and 19 with punch, so from a head at z = -50 the ribbon
  // starts at -37 or -31. A bolt that has flown only 10 is drawn whole, back to its start at 0.
  for (const Case& c : {Case{50.0f, 0, 13.0f}, Case{50.0f, 1, 19.0f}, Case{10.0f, 0, 10.0f}}) {
    Shots s;
    s.bolt(0, vec3{0.0f, 5.0f, 0.0f}, vec3{0.0f, 5.0f, -c.length}, c.punch);
    shot_view_frame(&s.g->fight, &s.g->effects, s.g->scene_view.camera, scene_reads(s.g.get()));
    const auto pts = s.rec.on_trail(201);
    // Stops the test here if the count is wrong, because the lines below index into the points.
    ASSERT_EQ(pts.size(), 4u);
    EXPECT_NEAR(pts[0].p.z, -c.length + c.drawn, 1e-4f) << c.length << " " << c.punch;
    EXPECT_FLOAT_EQ(pts[3].p.z, -c.length);
    // At full flashes this is 0.55 + 0.45 = 1, a fully opaque ribbon.
    EXPECT_FLOAT_EQ(pts[0].color[3], 0.0275f * 20.0f + 0.45f);
  }
}

TEST(ShotView, ImpactsOncePerTickThroughStreaksAndOnlyFlaresPastTheFifth) {
  Shots s;
  // One bolt through two hunters 25 m apart, then four more impacts of other bolts.
  s.impact(vec3{0.0f, 5.0f, 0.0f}, vec3{0.0f, 5.0f, -20.0f}, 7, 1);
  s.impact(vec3{0.0f, 5.0f, 0.0f}, vec3{0.0f, 5.0f, -45.0f}, 7, 1);
  // Four different tags, so none of these joins the first bolt's streak. Together with the first
  // two that makes six impacts, one more than may spray.
  for (u32 k = 0; k < 4; k++) s.impact(vec3{0.0f, 5.0f, 0.0f}, vec3{5.0f * (f32)k, 0.0f, -30.0f}, 8 + k, 1);
  shot_view_frame(&s.g->fight, &s.g->effects, s.g->scene_view.camera, scene_reads(s.g.get()));
  // The second impact's ribbon starts at the first impact; the through-streak joins them.
  const auto pts = s.rec.on_trail(201);
  u32 streak = 0;
  // The streak shares its trail with the ribbons and is picked out by its red value. Exact
  // comparison works as long as the constant reaches the recorder unchanged. Three matching points
  // make one streak.
  for (const auto& p : pts) streak += p.color[0] == 0.13f;
  EXPECT_EQ(streak, 3u);
  EXPECT_EQ(s.rec.on(100).size(), 6u) << "every impact flares";
  EXPECT_EQ(s.rec.on(117).size(), 5u) << "only the first five spray ichor";
  // A second frame of the same tick draws nothing again.
  s.rec.reset();
  // Nothing in the run has changed, so a repeated frame, as when rendering outpaces the
  // simulation, must not double the effects.
  shot_view_frame(&s.g->fight, &s.g->effects, s.g->scene_view.camera, scene_reads(s.g.get()));
  EXPECT_TRUE(s.rec.bursts.empty());
  EXPECT_TRUE(s.rec.points.empty());
}

TEST(ShotView, WithoutFlashesNoFlaresOrSparksButRibbonsAndIchor) {
  Shots s(0);
  s.bolt(0, vec3{0.0f, 5.0f, 0.0f}, vec3{0.0f, 5.0f, -30.0f}, 0);
  s.impact(vec3{0.0f, 5.0f, 0.0f}, vec3{0.0f, 5.0f, -30.0f}, 3, 0x4u | 0x8u);
  shot_view_frame(&s.g->fight, &s.g->effects, s.g->scene_view.camera, scene_reads(s.g.get()));
  EXPECT_TRUE(s.rec.on(100).empty());
  EXPECT_TRUE(s.rec.on(101).empty());
  EXPECT_TRUE(s.rec.on(104).empty());
  EXPECT_FALSE(s.rec.on(116).empty());
  EXPECT_FALSE(s.rec.on(108).empty());
  // Only the constant part of the opacity is left when the flashes add nothing.
  EXPECT_FLOAT_EQ(s.rec.on_trail(201)[0].color[3], 0.45f);
}

TEST(ShotView, AuditLinesOnlyWithBothFlags) {
  struct Case {
    std::initializer_list<const char*> flags;
    bool lines;
  };
  const Case cases[] = {{{"--offscreen", "--ks-shot-audit"}, true}, {{"--ks-shot-audit"}, false}, {{"--offscreen"}, false}};
  for (const Case& c : cases) {
    Shots s;
    // Stays alive to the end of the loop body, so the flags cover the frame drawn inside the
    // capture below.
    ShellFlags flags(c.flags);
    GunBullet& b = s.bolt(0, vec3{0.0f, 5.0f, 0.0f}, vec3{0.0f, 5.0f, -30.0f}, 1);
    b.fire_tick = 5000;
    // Tag 40 is the serial that bolt 0 received, and 0x21 is the 33 that the expected line prints.
    // The age is 0 because the impact is logged on the current tick.
    s.impact(vec3{0.0f, 5.0f, 0.0f}, vec3{1.0f, 2.0f, -3.0f}, 40, 0x21u);
    const std::string text = logged([&] { shot_view_frame(&s.g->fight, &s.g->effects, s.g->scene_view.camera, scene_reads(s.g.get())); });
    // All four fragments follow the same switch, so with only one of the two flags set not even a
    // partial line may appear.
    EXPECT_EQ(text.find("KS bolt 40 frame ") != std::string::npos, c.lines) << text;
    EXPECT_EQ(text.find("tick 5000 punch 1 distance ") != std::string::npos, c.lines) << text;
    EXPECT_EQ(text.find("KS bolt impact 40 frame ") != std::string::npos, c.lines) << text;
    EXPECT_EQ(text.find("age 0 flags 33 through 0 at ") != std::string::npos, c.lines) << text;
  }
}

// ---- weapon and contact effects -------------------------------------------------------------------

TEST(WeaponFx, ScorchMarksLieFlatAndOnlyNearTheGround) {
  Fight f;
  // The given height of 9 must be ignored and the mark laid just above the ground. Its three
  // points run half the width to either side, at z = 2, 7 and 12.
  scorch_mark(&f.g->effects, vec3{3.0f, 9.0f, 7.0f}, 10.0f);
  const auto pts = f.rec.on_trail(203);
  ASSERT_EQ(pts.size(), 3u);
  for (u32 i = 0; i < 3; i++) {
    EXPECT_TRUE(pts[i].plane);
    EXPECT_FLOAT_EQ(pts[i].p.y, 0.064f);
    EXPECT_FLOAT_EQ(pts[i].p.z, 7.0f + 5.0f * ((f32)i - 1.0f));
    EXPECT_FLOAT_EQ(pts[i].width, 10.0f);
  }
  struct Case {
    const char* what;
    f32 y;
    bool scorch;
  };
  // Each pair sits just below and exactly on a limit, and the limit itself leaves no mark: 1.6 for
  // a contact, 7 for an explosion and 0.1 for a slam.
  const Case cases[] = {{"contact", 1.59f, true}, {"contact", 1.6f, false}, {"explosion", 6.9f, true},
                        {"explosion", 7.0f, false}, {"slam", 0.09f, true},  {"slam", 0.1f, false}};
  for (const Case& c : cases) {
    Fight k;
    const vec3 P{0.0f, c.y, 0.0f};
    if (std::string(c.what) == "contact") blade_contact_fx(&k.g->effects, k.g->controls, P, vec3{0.0f, 0.0f, 1.0f}, 0, 1, 1.0f);
    if (std::string(c.what) == "explosion") explosion_burst(&k.g->effects, k.g->controls, P);
    if (std::string(c.what) == "slam") {
      k.run->loco.touchdown_point = P;
      slam_impact_fx(&k.g->effects, k.g->controls, k.g->run.loco.touchdown_point);
    }
    EXPECT_EQ(!k.rec.on_trail(203).empty(), c.scorch) << c.what << " " << c.y;
  }
}

TEST(WeaponFx, ShotFlashSizesAndTheHeavyShotsContactSpray) {
  // The column flash is the size of the muzzle flash. A contact spray adds a second burst on the
  // same emitter, so the burst count tells whether it happened.
  struct Case {
    u32 kit, sunbreak, accent;
    f32 assist_z;
    f32 flash;
    bool spray;
  };
  const Case cases[] = {
      {0, 0, 1, -50.0f, 0.93f, false}, {1, 0, 0, -50.0f, 0.62f, false}, {2, 0, 0, -50.0f, 1.34f, true},
      {3, 0, 0, -110.0f, 1.34f, false}, {0, 1, 0, -50.0f, 1.34f, true},
  };
  for (const Case& c : cases) {
    Fight f;
    f.run->kit = c.kit;
    if (c.sunbreak) {  // SWAP GUN with the sword stowed selects the Sunbreak
      f.run->controls.swap_gun_pressed = 1;
      {
        // The selection returns its changes instead of making all of them itself. They take effect
        // through the two apply calls after it, so leaving those out would leave the change of
        // weapon unfinished.
        const WeaponMoves stepped = weapon_select(f.run->controls, f.run->sword, f.run->shared, f.run->weapons, &f.run->run_events, f.run->kick_slash.kick_slash_tick, f.run->tick, f.run->mode);
        pilot_apply_weapon_moves(f.run->loco, f.run->motion, stepped);
        controls_presses_apply(f.run->controls, stepped.presses);
      }
    }
    f.run->shots.streak_heavy = c.accent;
    f.run->encounter.strike_end_point = vec3{0.0f, 0.0f, c.assist_z};
    // Assigned and not added, so events left over from the weapon change do not reach the effects;
    // only the shot does.
    f.run->run_events = KS_EVENT_FIRE;
    // Equal to the run's tick, so the frame is not taken for the start of a new run, which would
    // reset the effects first.
    f.g->fight.fx_tick = 5000;
    weapon_fx_frame(f.g.get());
    const auto flashes = f.rec.on(102);
    SCOPED_TRACE(testing::Message() << "kit " << c.kit << " sunbreak " << c.sunbreak << " accent " << c.accent);
    ASSERT_GE(flashes.size(), 1u);
    EXPECT_FLOAT_EQ(flashes[0].d.multipliers[1], c.flash);
    EXPECT_EQ(flashes.size() == 2, c.spray) << "the spray's own flash";
  }
}

TEST(WeaponFx, OnlyFourFrameHitsAreSprayedAndALoggedOneIsSkipped) {
  Fight f;
  KsFrameHits& hits = f.g->director.frame_hits;
  hits.count = 6;
  // Hits stand 10 m apart, so the logged impact at x = 1 lies close to hit 0 only. That hit is
  // skipped but still uses up one of the four places, which leaves hits 1 to 3 and cuts off 4 and
  // 5.
  for (u32 i = 0; i < 6; i++) hits.hits[i] = EnemyHit{vec3{10.0f * (f32)i, 2.0f, -20.0f}, vec3{0, 0, -1}, 1.0f, 0.0f, 5000, 2};
  f.run->shots.shot_log[0] = ShotLogEntry{vec3{}, vec3{1.0f, 2.0f, -20.0f}, 1, 1, 5000, 1};
  f.run->shots.shot_log_count = 1;
  f.run->shots.shot_serial = 1;
  // Marks the logged impact as already shown, so it adds no bursts of its own to the count below.
  f.g->fight.shot_serial_seen = 1;
  f.g->fight.fx_tick = 5000;
  weapon_fx_frame(f.g.get());
  // Hits 1, 2 and 3 spray: three heavy contacts make three hot-spark bursts.
  EXPECT_EQ(f.rec.on(104).size(), 3u);
}

// Uses a contact and an explosion together, so an emitter that must stay silent is checked against
// both effects at once.
TEST(WeaponFx, FlashesZeroKeepsOnlyTheDarkBursts) {
  Fight f(0);
  blade_contact_fx(&f.g->effects, f.g->controls, vec3{0.0f, 3.0f, 0.0f}, vec3{0.0f, 0.0f, 1.0f}, 1, 1, 1.0f);
  explosion_burst(&f.g->effects, f.g->controls, vec3{0.0f, 3.0f, 0.0f});
  EXPECT_TRUE(f.rec.on(102).empty());
  EXPECT_TRUE(f.rec.on(104).empty());
  EXPECT_FALSE(f.rec.on(103).empty());
  EXPECT_FALSE(f.rec.on(108).empty());
  EXPECT_FALSE(f.rec.on(116).empty());
}

// Burst counts follow the particle system's spawn scale as the renderer's quality changes it
// between frames, not the scale it had when the effects were set up.
TEST(WeaponFx, ExplosionCountsFollowTheSpawnScaleAsItChanges) {
  Fight f;
  // Static because a lambda has to be free of captures to become the plain function pointer that
  // the effects table takes.
  static f32 scale;
  f.fx->api.quality_scale = [](void*) { return scale; };
  struct Case {
    f32 scale;
    u32 fireball, debris;
  };
  // Counts are not simple products: 18 * 0.3 is 5.4 but 8 is expected, and 32 * 0.6 is 19.2 but 20
  // is expected. The return to 1 at the end shows that no smaller scale sticks.
  const Case cases[] = {{1.0f, 18, 32}, {0.3f, 8, 12}, {0.6f, 12, 20}, {1.0f, 18, 32}};
  for (const Case& c : cases) {
    scale = c.scale;
    f.rec.reset();
    explosion_burst(&f.g->effects, f.g->controls, vec3{0.0f, 3.0f, 0.0f});
    ASSERT_EQ(f.rec.on(f.fx->fx_fireball).size(), 1u) << c.scale;
    EXPECT_EQ(f.rec.on(f.fx->fx_fireball)[0].d.count, c.fireball) << c.scale;
    EXPECT_EQ(f.rec.on(f.fx->fx_debris)[0].d.count, c.debris) << c.scale;
  }
}

TEST(WeaponFx, ANewRunClearsTheTrailsAndFrozenScreensKeepThem) {
  Fight f;
  // An effect tick of 9000 lies ahead of the run's 5000. Time going backwards is how the frame
  // recognises a new run, and it then takes over the run's tick.
  f.g->fight.fx_tick = 9000;
  f.g->fight.shot_serial_seen = 12;
  weapon_fx_frame(f.g.get());
  EXPECT_EQ(f.rec.clears, 3u);
  EXPECT_EQ(f.g->fight.shot_serial_seen, 0u);
  EXPECT_EQ(f.g->fight.fx_tick, 5000u);
  f.rec.reset();
  f.run->screen = SCREEN_RANK_UP;
  // The tick goes backwards again, from 5000 to 10, which would clear the trails on a live screen.
  // Here they must survive and be scrolled by zero time.
  f.run->tick = 10;
  weapon_fx_frame(f.g.get());
  EXPECT_EQ(f.rec.clears, 0u);
  EXPECT_EQ(f.rec.scrolled, 0.0f);
}

TEST(SlashContact, NoGlintWithinTwoMetresOfTheCamera) {
  for (f32 dist : {1.5f, 20.0f}) {
    Fight f;
    f.run->shots.cut.tick = 4999;
    // The camera sits at (0, 10, 30), so moving the point along z alone makes dist the exact
    // distance to it.
    f.run->shots.cut.point = vec3{0.0f, 10.0f, 30.0f - dist};
    f.run->shots.cut.normal = vec3{1.0f, 0.0f, 0.0f};
    slash_contact_fx(SceneView(f.g.get()), f.g->run.shots.cut, f.g->run.tick, f.N - 5, 1.0f);
    EXPECT_EQ(f.slot(f.N - 5), dist > 2.0f ? 169 : -1) << dist;
    EXPECT_EQ(f.slot(f.N - 4), dist > 2.0f ? 168 : -1) << dist;
  }
}

// ---- effect passes ------------------------------------------------------------------------------

TEST(EffectPasses, HitSprayGrowsWithDistanceAndFlashesZeroSilencesLightHits) {
  struct Case {
    f32 dist;
    f32 e;
  };
  for (const Case& c : {Case{20.0f, 1.0f}, Case{80.0f, 1.45f}}) {
    Fight f;
    // Moves the pilot to the origin, so that the distance to the hit is exactly the case's value.
    f.run->pilot_position = vec3{0.0f, 0.0f, 0.0f};
    KsFrameHits& hits = f.g->director.frame_hits;
    hits.count = 1;
    hits.hits[0] = EnemyHit{vec3{0.0f, 0.0f, -c.dist}, vec3{0, 0, -1}, 0.0f, 0.0f, 5000, 0};
    hunter_hit_fx(&f.g->effects, fx_reads(f.g.get()), f.g->director.frame_hits, f.g->run.shots);
    const auto spray = f.rec.on(117);
    ASSERT_EQ(spray.size(), 1u);
    // At 20 m the size is 0.5396, and at 80 m it is 1.45 times that, about 0.782.
    EXPECT_NEAR(spray[0].d.multipliers[1], c.e * 0.5396f, 1e-5f) << c.dist;
  }
  Fight dark(0);
  KsFrameHits& hits = dark.g->director.frame_hits;
  // The two hits differ only in their last field, 1 against 2. The single spray expected without
  // flashes therefore belongs to the one marked 2, the heavy hit.
  hits.count = 2;
  hits.hits[0] = EnemyHit{vec3{0.0f, 0.0f, -20.0f}, vec3{0, 0, -1}, 1.0f, 0.0f, 5000, 1};
  hits.hits[1] = EnemyHit{vec3{0.0f, 0.0f, -20.0f}, vec3{0, 0, -1}, 1.0f, 0.0f, 5000, 2};
  hunter_hit_fx(&dark.g->effects, fx_reads(dark.g.get()), dark.g->director.frame_hits, dark.g->run.shots);
  EXPECT_TRUE(dark.rec.on(122).empty());
  EXPECT_TRUE(dark.rec.on(121).empty());
  EXPECT_EQ(dark.rec.on(117).size(), 1u) << "the heavy hit still bleeds";
}

TEST(EffectPasses, DamagedFrameVentsSmokeOnItsRhythm) {
  struct Case {
    f32 hull;
    u32 vents;
    // Ticks between puffs for each vent. The 0 in the first row is never used as a divisor,
    // because the loop stops at that row's one vent.
    u32 period[2];
    u32 sparks;
  };
  const Case cases[] = {{500.0f, 1, {6, 0}, 2}, {250.0f, 2, {2, 3}, 4}};
  for (const Case& c : cases) {
    Fight f;
    f.run->max_hull = 1000.0f;
    f.run->hull = c.hull;
    f.run->camera_dist = 1.0f;
    u32 puffs = 0, expect = 0, spark_bursts = 0;
    for (u32 t = 1000; t < 1200; t++) {
      f.run->tick = t;
      // Cleared on every tick, since puffs are added up from what this single tick recorded.
      f.rec.reset();
      hull_damage_fx(&f.g->effects, fx_reads(f.g.get()), scene_reads(f.g.get()));
      puffs += (u32)f.rec.on(115).size();
      // Each vent is shifted by its index so that they do not all puff in step. Over the 200 ticks
      // this gives 33 puffs at half hull and 100 + 67 = 167 at a quarter.
      for (u32 i = 0; i < c.vents; i++) expect += (t + i) % c.period[i] == 0;
      for (const auto& b : f.rec.on(121)) {
        EXPECT_EQ(b.d.count, c.sparks) << c.hull;
        spark_bursts++;
      }
    }
    EXPECT_EQ(puffs, expect) << c.hull;
    // The rhythm of the sparks is left open: it is enough that some appear, while the loop above
    // fixes the size of each burst.
    EXPECT_GT(spark_bursts, 0u) << c.hull;
  }
}

TEST(EffectPasses, HomecomingDustOnlyBetweenTicks72And312) {
  struct Case {
    u32 T;
    bool dust, embers;
  };
  // The row at exactly 312 shows that the end of the dust is exclusive. The embers run on their
  // own span, already there at 60 and gone by 430.
  const Case cases[] = {{60, false, true}, {100, true, true}, {200, true, true}, {300, true, true}, {312, false, true},
                        {430, false, false}};
  for (const Case& c : cases) {
    Fight f;
    f.run->modes.homecoming_ticks = c.T;
    homecoming_fx(&f.g->effects, fx_reads(f.g.get()), f.g->run.modes.homecoming_ticks);
    EXPECT_EQ(!f.rec.on(120).empty(), c.dust) << c.T;
    EXPECT_EQ(!f.rec.on(114).empty(), c.embers) << c.T;
  }
}

}  // namespace fight_draw_tests
