// The frame's particle effects: the order of the scene's passes, each given what it reads.
#include "dunmorvale/game/fx_flow.h"

#include "dunmorvale/game/fight_draw_reads.h"
#include "dunmorvale/game/ks_game.h"

void weapon_fx_frame(KsGame* g) {
  SceneFrame sf = scene_frame(g);
  if (!weapon_trails_frame(&g->effects, &g->fight, sf.fx_reads)) return;
  shot_view_frame(&g->fight, &g->effects, g->camera, sf.reads);
  weapon_contact_fx(&g->effects, &g->scene, &g->fight, sf.fx_reads, fight_fx_reads(g), g->director.frame_hits);
}

void fx_frame(KsGame* g) {
  SceneFrame sf = scene_frame(g);
  const FightFxReads reads = fight_fx_reads(g);
  effect_passes_first(&g->effects, sf.fx_reads, sf.reads);
  fight_event_fx(&g->effects, &g->run.support, sf.fx_reads, reads, g->director.frame_hits);
  hull_damage_fx(&g->effects, sf.fx_reads, sf.reads);
  dash_fx(&g->effects, sf.fx_reads, reads);
  jets_fx(&g->effects, sf.fx_reads, reads);
  weapon_fx_frame(g);
  fx_particles_update(&g->effects, g->camera, g->run.screen, g->frame_steps);
}
