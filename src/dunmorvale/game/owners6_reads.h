// The driver's steps around the area steps that hand back what they set of another area's group:
// the driver applies it to the owner's group.
#pragma once

struct KsGame;
struct SceneSlots;

// The Regent duel's sounds and particles of the frame with the given slots, then the duel's event
// word emptied for the next frame's events.
void duel_fx_frame(KsGame* game, const SceneSlots* slots);
