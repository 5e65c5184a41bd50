// The frame's particle effects in their order: the scene's effect passes and fight effects with
// the inputs the driver fills for each.
#pragma once

struct KsGame;

// Every frame in every mode, after the duel's effects: the first effect passes, the steps'
// event bursts, frame damage, the dash, the jets and the weapon pass, then the particle system
// advances. Without a particle system the bursts go nowhere.
void fx_frame(KsGame* game);
// The weapon pass: the trails' ageing, then on the live screen the shot view and the contact
// effects.
void weapon_fx_frame(KsGame* game);
