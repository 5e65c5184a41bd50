// The presses a step hands back: takes, raises and the press as a later part of the step sees it.
#include "dunmorvale/weapons/presses.h"

void press_take(PressHandback* presses, u32 press) {
  presses->taken |= press;
  presses->raised &= ~press;
}

void press_raise(PressHandback* presses, u32 press) {
  presses->raised |= press;
  presses->taken &= ~press;
}

u32 press_now(const KsControls& controls, const PressHandback& presses, u32 press) {
  if (presses.taken & press) return 0;
  if (presses.raised & press) return 1;
  for (const PressField& f : kPressFields) {
    if (f.press == press) return controls.*f.field;
  }
  return 0;
}

void press_merge(PressHandback* presses, const PressHandback& later) {
  presses->taken = (presses->taken & ~later.raised) | later.taken;
  presses->raised = (presses->raised & ~later.taken) | later.raised;
}
