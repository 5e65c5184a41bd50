// A test's call into the scene: SceneView(game) is the scene's view of the game, built for the
// one statement it appears in, as the frame driver builds it for each of its calls.
#pragma once

#include <vector>

#include "dunmorvale/game/ks_game.h"

struct SceneView {
  SceneBuild build;
  explicit SceneView(KsGame* game) : build(scene_build_of(game)) {}
  operator SceneBuild*() { return &build; }
  operator SceneSlots*() { return &build.slots; }
};

// What the fade pass reads of the game, as the driver fills it.
inline OcclusionReads occlusion_reads(KsGame* game) { return scene_occlusion_reads(game); }
// What the effect passes read of the frame, as the driver fills it.
inline FxFrameReads fx_reads(KsGame* game) { return fx_frame_reads(game); }
// What the street items, the city fires and the hive props read, as the driver fills it.
inline SceneWorldReads world_reads(KsGame* game) { return scene_world_reads(game); }

// A particle system that keeps every burst; attached, the scene's 23 emitters are numbered from
// 100 in their order.
struct SceneBursts {
  struct Burst {
    u64 emitter;
    ParticleBurstDesc d;
  };
  std::vector<Burst> list;
  static void record(void* self, u64 emitter, const ParticleBurstDesc* d) {
    ((SceneBursts*)self)->list.push_back(Burst{emitter, *d});
  }
  void attach(KsGame* g) {
    g->effects.particles = this;
    g->effects.api.burst = record;
    u64* first = &g->effects.fx_flash_small;
    for (u64 i = 0; i < 23; i++) first[i] = 100 + i;
  }
  u32 count(u64 emitter) const {
    u32 n = 0;
    for (const Burst& b : list) n += b.emitter == emitter;
    return n;
  }
  std::vector<Burst> on(u64 emitter) const {
    std::vector<Burst> out;
    for (const Burst& b : list)
      if (b.emitter == emitter) out.push_back(b);
    return out;
  }
};
