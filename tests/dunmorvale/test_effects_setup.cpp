// The effects' start-up: value noise, the nine texture layers (against an independent numpy
// evaluation), and the order in which the particle system, trails and emitters are made,
// seen through a recording particle interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/scene/ks_scene.h"
#include "shell_fixture.h"
#include "scene_fixture.h"

namespace {

// Unsigned arithmetic wraps modulo 2^32 and the division scales the result to the unit range. An
// input of 0 stays 0 through every step, so the lattice point (0, 0) is expected to be exactly 0.
f32 hashed(u32 v) {
  v ^= v >> 16;
  v *= 0x85EBCA77u;
  v ^= v >> 13;
  return (f32)v / 4294967296.0f;
}

std::vector<u8> layers() {
  std::vector<u8> px(9 * 96 * 96 * 4);
  effect_texture_pixels(px.data());
  return px;
}

// k is the column and j the row, four bytes to a texel. Layer 6, column 30, row 46 starts at byte
// 221184 + 4 · (96 · 46 + 30) = 238968. The pointer is good as long as px is neither resized nor
// destroyed.
const u8* pixel(const std::vector<u8>& px, u32 layer, u32 k, u32 j) { return &px[layer * 96 * 96 * 4 + 4 * (96 * j + k)]; }

// Records every make call in order.
struct Recorder {
  std::vector<std::string> made;
  // Emitters, trails and textures share this counter. It starts at 1, so no handle is 0, the value
  // the tests read as "not made".
  u64 next = 1;
  static Recorder* of(void* c) { return (Recorder*)c; }
  static void* system(void* c, u32 capacity) {
    of(c)->made.push_back("particles " + std::to_string(capacity));
    return c;
  }
  static u64 emitter(void* c, void*, const KsEmitterLook* s, u64 albedo) {
    of(c)->made.push_back(std::string(s->name) + (albedo ? " textured" : ""));
    return of(c)->next++;
  }
  static void* trails(void* c, u32 max, u32 samples) {
    of(c)->made.push_back("trails " + std::to_string(max) + " " + std::to_string(samples));
    return c;
  }
  static u64 trail(void* c, void*, const KsTrailLook* s, u64 texture) {
    of(c)->made.push_back(std::string(s->name) + " texture " + std::to_string(texture));
    return of(c)->next++;
  }
  static u64 texture(void* c, u32 w, u32 h, const void*) {
    of(c)->made.push_back("texture " + std::to_string(w) + "x" + std::to_string(h));
    // The nine textures are the first to draw on the counter, so layers 0 to 8 get 1001 to 1009.
    // That is how a trail's expected "texture 1009" names layer 8.
    return 1000 + of(c)->next++;
  }
  // The table keeps a raw pointer to this recorder, so attach it before particles_setup and keep
  // it in place while the effects can still call through it.
  void attach(KsGame* g) {
    KsParticleApi& a = g->effects.api;
    a.context = this;
    a.system_create = system;
    a.emitter_create = emitter;
    a.trail_system_create = trails;
    a.trail_create = trail;
    a.texture_make = texture;
  }
};

}  // namespace

TEST(ValueNoise, LatticeValuesAndSmoothBlendBetweenThem) {
  struct Case {
    i32 x, y;
  };
  for (const Case c : {Case{0, 0}, Case{3, 4}, Case{10, 4}, Case{77, 13}}) {
    // One step in x adds 0x5F356495 to the hash input and one step in y subtracts 0x1CC94147, both
    // modulo 2^32. The neighbours' values below come from the same n.
    const u32 n = (u32)c.x * 0x5F356495u - (u32)c.y * 0x1CC94147u;
    // On a lattice point the neighbours weigh nothing, so the comparison is exact; the blends
    // further down need a tolerance.
    EXPECT_EQ(value_noise2((f32)c.x, (f32)c.y), hashed(n)) << c.x << "," << c.y;
    // Halfway along x the two corners weigh one half each; a quarter of the way, S(0.25).
    const f32 a = hashed(n), b = hashed(n + 0x5F356495u);
    EXPECT_NEAR(value_noise2((f32)c.x + 0.5f, (f32)c.y), 0.5f * (a + b), 1e-6f);
    // S(t) = t²(3 − 2t), which gives 0.0625 · 2.5 = 0.15625 at a quarter of the way, where a
    // linear blend would give 0.25.
    const f32 s = 0.25f * 0.25f * (3.0f - 0.5f);
    EXPECT_NEAR(value_noise2((f32)c.x + 0.25f, (f32)c.y), a + (b - a) * s, 1e-6f);
    // And along y toward the corner below in the hash order.
    EXPECT_NEAR(value_noise2((f32)c.x, (f32)c.y + 0.5f), 0.5f * (a + hashed(n - 0x1CC94147u)), 1e-6f);
  }
  for (f32 x = 0.0f; x < 40.0f; x += 0.37f) {
    const f32 v = value_noise2(x, 0.61f * x + 2.0f);
    EXPECT_GE(v, 0.0f);
    EXPECT_LT(v, 1.0f);
  }
}

TEST(EffectTextures, FlashCentreStreakCoreAndFlameEdges) {
  const std::vector<u8> px = layers();
  // With 96 texels a side the centre falls between 47 and 48, so four texels share it.
  for (u32 k : {47u, 48u})
    for (u32 j : {47u, 48u}) {
      const u8* p = pixel(px, 0, k, j);
      EXPECT_EQ(p[0], 255);
      EXPECT_EQ(p[3], 255);
    }
  EXPECT_EQ(pixel(px, 0, 0, 0)[3], 0);
  EXPECT_EQ(pixel(px, 0, 95, 95)[3], 0);
  // Layer 6: white on the rows within 0.035 of the centre line, (255, 74, 7) from 0.29 out.
  u32 white = 0, edge = 0;
  for (u32 j = 0; j < 96; j++) {
    // This equals |2j − 95| / 96. Row 46 gives 3/96 = 0.031 and counts as white; row 45 gives 5/96
    // = 0.052 and does not.
    const f32 ay = std::fabs((f32)(2 * j) / 96.0f - 0.9895833f);
    const u8* p = pixel(px, 6, 30, j);
    if (ay <= 0.035f) {
      white++;
      EXPECT_EQ(p[0] + p[1] + p[2], 3 * 255) << j;
    } else if (ay >= 0.29f) {
      edge++;
      EXPECT_EQ(p[0], 255) << j;
      EXPECT_EQ(p[1], 74) << j;
      EXPECT_EQ(p[2], 7) << j;
    }
  }
  EXPECT_EQ(white, 4u);  // rows 46 to 49
  // Rows 0 to 33 and 62 to 95 lie at 29/96 = 0.302 or more, 68 rows in all.
  EXPECT_GT(edge, 60u);
}

TEST(EffectTextures, AllNineLayersMatchTheNumpyEvaluation) {
  const std::vector<u8> px = layers();
  // The oracle scripts sit side by side.
  std::string script = DUNMORVALE_ORACLE;
  // Everything up to the last slash is kept. Without a slash, npos + 1 wraps to 0 and the bare
  // file name is left.
  script = script.substr(0, script.rfind('/') + 1) + "effect_texture_oracle.py";
  const std::string cmd = std::string(DUNMORVALE_PYTHON) + " " + script;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  // The spare byte exposes an oracle that writes too much: the read would then return one byte
  // more than px holds.
  std::vector<u8> expect(px.size() + 1);
  const size_t got = fread(expect.data(), 1, expect.size(), p);
  pclose(p);
  ASSERT_EQ(got, px.size()) << "the oracle did not run: " << cmd;
  for (u32 n = 0; n < 9; n++) {
    u32 differing = 0;
    const size_t at = n * 96 * 96 * 4;
    // Each unequal byte adds one. Counting per layer yields one failure that names the layer
    // instead of thousands of byte mismatches.
    for (size_t i = 0; i < 96 * 96 * 4; i++) differing += px[at + i] != expect[at + i];
    EXPECT_EQ(differing, 0u) << "layer " << n;
  }
}

TEST(EffectsSetup, MakesTheSystemTexturesTrailsAndEmittersInOrder) {
  MainLane lane;
  ShellFlags f({"--offscreen", "--ks-shot-audit"});
  GamePtr g = blank_game();
  Recorder r;
  r.attach(g.get());
  particles_setup(&g->effects);
  std::vector<std::string> expect = {"particles 18944"};
  for (u32 i = 0; i < 9; i++) expect.push_back("texture 96x96");
  const std::vector<std::string> rest = {
      "trails 3 1024",         "trail_streak texture 1009", "fx_flash_small textured", "fx_blue_sparks textured",
      "trail_flame texture 1007", "trail_scorch texture 1008", "fx_flash_large textured", "fx_smoke_puff textured",
      "fx_hot_sparks textured", "fx_shock_ring textured",  "fx_fireball textured",     "fx_blast_smoke textured",
      "fx_debris textured",     "fx_jet_flame textured",   "fx_rain",                  "fx_splash",
      "fx_dust_puff textured",  "fx_flame textured",       "fx_embers",                "fx_burn_smoke",
      "fx_ichor_drops textured", "fx_ichor_spray textured", "fx_ichor_mist",           "fx_smoke_column",
      "fx_dust_ring textured",  "fx_sparks",               "fx_cyan_streaks"};
  expect.insert(expect.end(), rest.begin(), rest.end());
  // Stops the test before the loop below could index past the end of a shorter record.
  ASSERT_GE(r.made.size(), expect.size());
  for (size_t i = 0; i < expect.size(); i++) EXPECT_EQ(r.made[i], expect[i]) << i;
  // Then the duel's nine emitters: 23 + 9 in all.
  EXPECT_EQ(r.made.size(), expect.size() + 9);
  const KsEffects& fx = g->effects;
  EXPECT_EQ(fx.texture_count, 9u);
  EXPECT_NE(fx.fx_cyan_streaks, 0u);
  EXPECT_NE(fx.nova_emitter, 0u);
  EXPECT_NE(fx.spatter_emitter[1], 0u);
  EXPECT_NE(fx.trail_scorch, 0u);
  EXPECT_EQ(fx.shot_audit, 1u);
}

TEST(EffectsSetup, ShotAuditNeedsBothFlagsAndNothingIsMadeWithoutASystem) {
  struct Case {
    std::initializer_list<const char*> flags;
    u32 audit;
  };
  const Case cases[] = {{{"--ks-shot-audit"}, 0}, {{"--offscreen"}, 0}, {{"--offscreen", "--ks-shot-audit"}, 1}};
  for (const Case& c : cases) {
    ShellFlags f(c.flags);
    EXPECT_EQ(shot_audit_wanted(), c.audit);
  }
  MainLane lane;
  GamePtr g = blank_game();
  // No recorder is attached to this game, so setup has no system to build on and must leave every
  // handle at zero.
  particles_setup(&g->effects);
  EXPECT_EQ(g->effects.particles, nullptr);
  EXPECT_EQ(g->effects.fx_sparks, 0u);
  EXPECT_EQ(g->effects.texture_count, 0u);
}
