// Drawing the Hollow Regent and its wardens: the posed body in scene slots, a dead warden's
// fade, the ichor and bile on the body and the ground telegraphs of the current attack.
#pragma once

#include "dunmorvale/data/regent_types.h"

struct SceneFrame;

// Poses the rig at body position and submits it into the body slots base..base+14 (and the
// variant's jaw slot); adds the body effects and telegraphs while it lives on a run screen.
void regent_draw(SceneFrame* game, const RegentRig* rig, vec3 body, RegentVariant variant, u32 base_slot);
// The four ichor strands and their drips, the shoulder spatter and the finisher's bile, with the
// strands in slots effect_slot..effect_slot+3.
void regent_body_effects(SceneFrame* game, const RegentRig* rig, const RegentPose* pose, u32 effect_slot);
// The ground telegraphs of the attack being wound up or struck.
void regent_attack_tells(SceneFrame* game, const RegentRig* rig, vec3 body, RegentVariant variant);
// The telegraphs of the beam and the ring attacks, from the given slot on.
void regent_power_tells(SceneFrame* game, const RegentRig* rig, u32 slot);
