// The driver's steps around the area steps that hand back what they set of another area's group:
// the driver applies it to the owner's group.
#pragma once

struct KsGame;
struct SceneSlots;

// After the frame's ticks: the ticks' strike and flier cues and the cache pickup taken into the
// sound's inputs, then the strike and flier words cleared for the next frame.
void sound_cues_gather(KsGame* game);
// The Regent duel's sounds and particles of the frame with the given slots, then the duel's event
// word emptied for the next frame's events.
void duel_fx_frame(KsGame* game, const SceneSlots* slots);
