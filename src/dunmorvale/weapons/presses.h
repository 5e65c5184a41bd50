// The presses a step takes or raises within the tick, handed back to its caller: the step keeps
// them as it goes and reads a press through them, so that its later parts see the press as the
// controls will hold it once the caller writes them in.
#pragma once

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/weapons/weapons_records.h"

// The control field of each press.
struct PressField {
  u32 press;
  u32 KsControls::*field;
};
inline constexpr PressField kPressFields[] = {
    {PRESS_DASH, &KsControls::dash_pressed},
    {PRESS_KICK, &KsControls::kick_pressed},
    {PRESS_LIFT, &KsControls::lift_pressed},
    {PRESS_SLASH, &KsControls::slash_pressed},
    {HOLD_DASH, &KsControls::dash_held},
    {HOLD_LIFT, &KsControls::lift_held},
    {PRESS_DRAW_SWORD, &KsControls::draw_sword_pressed},
    {PRESS_SWAP_GUN, &KsControls::swap_gun_pressed},
    {PRESS_DRONES, &KsControls::drones_pressed},
    {PRESS_SALVO, &KsControls::salvo_pressed},
    {HOLD_FIRE, &KsControls::fire_held},
    {PRESS_OVERDRIVE, &KsControls::overdrive_pressed},
    {PRESS_VENT, &KsControls::vent_pressed},
};

void press_take(PressHandback* presses, u32 press);
void press_raise(PressHandback* presses, u32 press);
// The press as the controls will hold it: 0 once taken, 1 once raised, else the controls' own.
u32 press_now(const KsControls& controls, const PressHandback& presses, u32 press);
// The takes and raises of a later part of the step, after the earlier ones.
void press_merge(PressHandback* presses, const PressHandback& later);
