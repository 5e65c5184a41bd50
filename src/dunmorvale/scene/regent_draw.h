// Drawing the Hollow Regent and its wardens: the posed body in scene slots, a dead warden's
// fade, the ichor and bile on the body and the ground telegraphs of the current attack.
#pragma once

#include "dunmorvale/bosses/bosses_records.h"

struct SceneSlots;
struct KsEffects;
struct FxFrameReads;
struct ControlsRecord;

// Poses the rig at body position and submits it into the body slots base..base+14 (and the
// variant's jaw slot); adds the body effects and telegraphs while it lives on a run screen. On
// the result screen it fades with the hangar clock.
void regent_draw(SceneSlots* slots, KsEffects* fx, const FxFrameReads& frame, f32 hangar_clock, const RegentRig* rig,
                 vec3 body, RegentVariant variant, u32 base_slot);
// The four ichor strands and their drips, the shoulder spatter and the finisher's bile, with the
// strands in slots effect_slot..effect_slot+3.
void regent_body_effects(SceneSlots* slots, KsEffects* fx, const FxFrameReads& frame, const RegentRig* rig,
                         const RegentPose* pose, u32 effect_slot);
// The ground telegraphs of the attack being wound up or struck (their flashes follow the combat
// flashes setting).
void regent_attack_tells(SceneSlots* slots, const ControlsRecord& controls, const RegentRig* rig, vec3 body,
                         RegentVariant variant);
// The telegraphs of the beam and the ring attacks, from the given slot on.
void regent_power_tells(SceneSlots* slots, const ControlsRecord& controls, const RegentRig* rig, u32 slot);
