// Weapon selection and the Sunbreak beam.
#pragma once

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/weapons/weapons_records.h"

// Damage before multipliers of a target at `offset` from the beam origin along the unit `axis`
// (0 outside the beam).
f32 sunbreak_hit_weight(vec3 offset, vec3 axis);

// The Sunbreak beam of a shot fired this tick; part is the boss part aimed at or −1.
// Writes the beam's record; reads the aim's point (in the boss reads), whether the aim holds a
// target, and the muzzle.
void sunbreak_step(const WeaponHitGroups& out, const WeaponHitReads& in, KsSunbreakBeam& sunbreak, u32 has_aim_target,
                   vec3 muzzle_point, EncounterList* list, KsCity* city, u32 boss_target, i32 part, f32 reach);
// The SWAP GUN and DRAW SWORD presses of the tick: the sword drawn or sheathed, or the Sunbreak
// swapped for the primary gun (not in Talon); a held trigger with the sword drawn asks for a slash.
// Returns the drawing or sheathing action event for the pilot's locomotion.
WeaponMoves weapon_select(const KsControls& controls, KsSword& sword, KsPilotShared& shared, KsWeaponsStep& weapons,
                          u32* run_events, u32 kick_slash_tick, u32 tick, u32 mode);
