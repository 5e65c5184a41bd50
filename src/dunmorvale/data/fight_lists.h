// The lists one encounter tick works on: its hunters in table order, the hunters' census weights
// and spawn hit points and the kind and placement of a wave's spawn.
#pragma once

#include "dunmorvale/data/ks_records.h"

// The hunters of one encounter tick in table order; a hunter's index is its target slot.
#define KS_LIST_HUNTERS 32u
struct EncounterList {
  u32 count;
  KsEnemy* hunters[KS_LIST_HUNTERS];
};

// Census weight of a hunter kind: 1, 2, 2, 2, 4, 6.
inline u32 hunter_kind_weight(u32 kind) {
  static const u32 w[6] = {1, 2, 2, 2, 4, 6};
  return kind <= HUNTER_GUARD ? w[kind] : 0;
}
// A hunter's hit points at spawn, by kind.
inline constexpr f32 kHunterSpawnHitPoints[6] = {70.0f, 160.0f, 110.0f, 95.0f, 420.0f, 600.0f};

// The kind and placement index (lane) of one spawn attempt of a front wave.
struct WaveKind {
  u32 kind;
  u32 placement;
};
