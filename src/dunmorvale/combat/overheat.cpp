// The frame's overheat lock.
#include "dunmorvale/combat/combat.h"

// Sets the overheat flag as told and clears it at heat 55 or less.
void overheat_set(KsOverheat* overheat, u32 on) { overheat->overheated = on; }

void overheat_cool(KsOverheat* overheat, f32 heat) {
  if (heat <= 55.0f) overheat->overheated = 0;
}
