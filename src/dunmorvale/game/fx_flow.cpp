// The frame's particle effects: the order of the scene's passes, each given what it reads.
#include "dunmorvale/game/fx_flow.h"

#include "dunmorvale/game/fight_draw_reads.h"
#include "dunmorvale/game/ks_game.h"

// Gathers fresh read records on each call and hands them to the effect passes: fx_frame runs them
// in a fixed order and calls weapon_fx_frame near the end, which stops after the trails when
// weapon_trails_frame returns false.
void weapon_fx_frame(KsGame* g) {
  const FxFrameReads fx = fx_frame_reads(g);
  if (!weapon_trails_frame(&g->effects, &g->fight, fx)) return;
  shot_view_frame(&g->fight, &g->effects, g->scene_view.camera, scene_reads(g));
  weapon_contact_fx(&g->effects, &g->scene, &g->fight, fx, fight_fx_reads(g), g->director.frame_hits);
}

void fx_frame(KsGame* g) {
  const FxFrameReads fx = fx_frame_reads(g);
  const SceneReads scene = scene_reads(g);
  const FightFxReads reads = fight_fx_reads(g);
  effect_passes_first(&g->effects, fx, scene);
  fight_event_fx(&g->effects, &g->run.support, fx, reads, g->director.frame_hits);
  hull_damage_fx(&g->effects, fx, scene);
  dash_fx(&g->effects, fx, reads);
  jets_fx(&g->effects, fx, reads);
  weapon_fx_frame(g);
  // Comes last, so that the update follows every pass that may emit this frame.
  fx_particles_update(&g->effects, g->scene_view.camera, g->run.screen, g->frame_steps);
}
