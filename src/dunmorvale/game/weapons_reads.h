// The weapons' hit records and input records, filled from the run's owners' fields for the
// driver and the tests. Each is built at the call that takes it: a hit earlier in the tick moves
// the values the next step reads.
#pragma once

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/weapons/blade.h"
#include "dunmorvale/weapons/bullets.h"
#include "dunmorvale/weapons/support.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/game/ks_run.h"

WeaponHitGroups weapon_hit_groups(KsRun& run);
WeaponHitReads weapon_hit_reads(const KsRun& run);
SupportReads support_reads(const KsRun& run);
// Writes the presses a pilot or weapons step handed back into the controls: a taken press 0, a
// raised one 1, so that the tick's later steps see them.
void controls_presses_apply(KsControls& controls, const PressHandback& presses);
AimReads aim_reads(const KsRun* run);
GunFireReads gun_fire_reads(const KsRun* run);
BladeContactReads blade_contact_reads(const KsRun* run);

// The boss targets, the Sunbreak beam, the gun shot and bullets, the heavy shots, the yard gates,
// the shell and the blade against the boss, after the hunter pass.
// The boss target pass may take the aim: best index and boss-target flag are updated in place.
void weapon_resolution(KsRun* run, KsCity* city, EncounterList* list, i32* best_index, f32 best_score,
                       u32* boss_target_found, u32 swing_hits_now, u32 engaged);
