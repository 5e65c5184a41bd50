// The arc sword's special contacts: reversals of hunter strikes, the sword lunge toward a locked
// hunter, bile bolts cut back toward their spitter, and the reach tests the contact code uses.
#pragma once

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/weapons/weapons.h"

// 1 when the hunter's strike target point lies within reversal reach of the pilot (10 m for
// heavies and champions, 7 m for the rest).
u32 reversal_reach(vec3 pilot_position, const KsEnemy* hunter);
// 1 when the path from `from` along `step` misses every standing ground block at the pilot's
// height, with the blocks grown by the frame's half width.
u32 lock_on_path_clear(const KsCity* city, vec3 from, vec3 step);
// Bursts one bile bolt at its current point.
void bile_burst(const WeaponHitGroups& out, const WeaponHitReads& in, KsBile& bile, KsBladeSpecials& specials,
                EncounterList* list, const KsCity* city, BileShot* bolt);
// 1 when p lies within r of the segment a-b.
u32 segment_point_within(vec3 a, vec3 b, vec3 p, f32 r);
// The piston thrust's reach weight at t seconds into the swing.
f32 swing_window(f32 t);

#include "dunmorvale/bosses/bosses_records.h"
#include "dunmorvale/weapons/weapons_records.h"
#include "dunmorvale/hunters/hunters_records.h"

// 1 when the pilot's blade touches a limb of a rig-driven fighter this tick (the Regent, variant
// 0, or a warden), with the contact point written to `contact` when given.
// What the blade contact reads besides the swing.
struct BladeContactReads {
  u32 tick;
  vec3 pilot_position;
  u32 fall_tick;          // the frame's plunge start
  u32 prompt_slash_tick;  // the slash that answered a counter prompt
  u32 prompt_state;
};
u32 regent_blade_contact(const KsSword& sword, const BladeContactReads& in, const KsCity* city, const RegentRig* rig,
                         vec3 body, RegentVariant variant, vec3* contact);
