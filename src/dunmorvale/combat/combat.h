// The fight's shared rules, which the hunters, bosses, weapons and pilot all call: targeting,
// damage and hit-stop, the hit tests of attacks against the pilot and the boss's target points.
// Everything works on KsRun, KsCity and KsEnemy records.
#pragma once

#include "dunmorvale/data/fight_lists.h"
#include "dunmorvale/data/ks_records.h"

// ---- targeting ------------------------------------------------------------------------------
u32 target_slot_point(const KsRun* run, const EncounterList* list, i32 slot, vec3* out);
f32 aim_score(const KsRun* run, vec3 point, f32 radius);
i32 nearest_target_slot(KsRun* run, const EncounterList* list, const KsCity* city, vec3 origin, f32 range, i32 excluded,
                        i32 preferred, u32 facing_only, u32 missile);
vec3* boss_shot_endpoint(vec3* out, const KsCity* city, vec3 from, vec3 to);
vec3* pilot_predicted_position(vec3* out, const KsRun* run, f32 lead);

// ---- damage and hit-stop --------------------------------------------------------------------
void hunter_take_damage(KsRun* run, KsEnemy* hunter, vec3 source, f32 damage, f32 stagger);
void pilot_take_damage(KsRun* run, f32 damage, vec3 direction);
// Damage to boss slot 0..2 (a weak point) or 3 (the core); the part damage returns what it wrote
// (the hull, or the weak point's hit points).
void boss_take_damage(KsRun* run, u32 slot, f32 damage);
f32 boss_part_damage(KsRun* run, u32 slot, f32 damage);
void hit_stop_request(KsRun* run, u32 level, vec3 point, f32 strength);
u32 blade_arc_contains(const KsRun* run, vec3 offset);
void hunter_hit_mark(KsRun* run, KsEnemy* hunter, vec3 source, f32 damage, u32 kind);
void collapse_debris(KsRun* run, EncounterList* list, const KsCity* city);

// ---- hit tests of attacks against the pilot, and the boss's target points ---------------------
// A vertical blast column at centre, from 0.25 m below it up to centre.y + height, against the
// pilot's path of the tick. city may be null (no cover checks).
u32 attack_sphere_hits_pilot(KsRun* run, const KsCity* city, vec3 centre, f32 radius, f32 height);
// An attack capsule from a0..b0 at the start of the tick to a1..b1 at its end against the
// pilot's moving body capsule.
u32 attack_segment_hits_pilot(KsRun* run, const KsCity* city, vec3 a0, vec3 b0, vec3 a1, vec3 b1,
                              f32 radius, vec3* contact);
// Two capsules over one tick: A's ends move from (a0, a1) to (a0_end, a1_end), B moves by
// b_move. 1 on contact, with A's contact point written to contact when given.
u32 swept_hit_test(const KsCity* city, vec3 a0, vec3 a1, vec3 a0_end, vec3 a1_end, f32 radius_a,
                   vec3 b0, vec3 b1, vec3 b_move, f32 radius_b, vec3* contact);
// The current Behemoth or Vazer Ovovezaru attack against the pilot; contact starts as the aim.
u32 boss_attack_hits_pilot(KsRun* run, const KsCity* city, vec3* contact);
// The pilot's path over this tick: from where the move of this tick began to where it is now.
void boss_pilot_path(const KsRun* run, vec3* p0, vec3* p1);
u32 boss_node_exposed(const KsRun* run, u32 node);
vec3 boss_core_point(const KsRun* run);
