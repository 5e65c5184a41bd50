#pragma once

#include "dunmorvale/data/fight_lists.h"
#include "dunmorvale/data/ks_records.h"

struct EcsIter;

void step_system(EcsIter* it);
void pilot_update(KsRun* run, KsCity* city);
void pilot_locomotion(KsRun* run, KsCity* city);
u32 pilot_recoil_and_lunge(KsRun* run);
void slash_start_capture(KsRun* run);
// Look and facing steps before the movement; yaw at the start of the tick in, aim offsets out.
void pilot_look_step(KsRun* run, f32 yaw_before);
// Aim direction, camera boom, ground assist, field of view, aim ray and muzzle after the move.
void pilot_camera_step(KsRun* run, const KsCity* city, const MechPose* pose);
