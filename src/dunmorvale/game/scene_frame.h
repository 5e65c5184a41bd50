// The frame driver's view of the game for the scene's frame: references to the game's fields
// that the driver hands out, and the input records it fills for the scene's steps.
#pragma once

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/scene/fight_fx.h"

// What the enemy, boss, wreck and effect draws read and write of the game: each member stands
// for the game's field of the same name. The run is not const: those draws clear cue bits of
// the run's event words and keep their drawing clocks there.
struct SceneFrame {
  EcsWorld* world;
  Allocator& game_arena;
  AssetSystem* assets;
  // Set by the world look's start-up when it makes the renderer.
  RendererState*& renderer;
  Camera& camera;
  const u32& lens_base;
  const u32& scene_slot_count;
  const u32& hunter_count;
  const EcsEntity* hunter_entities;
  const ControlsRecord& controls;
  KsRun& run;
  const KsCity& city;
  const f32& step_alpha;
  const u32& frame_steps;
  const u32& offscreen;
  const ModelEntry (&models)[KS_MODEL_COUNT];
  const u64& city_model;
  u64 (&wreck_model)[2];
  u64 (&span_model)[2];
  const u32& frames_after_ready;
  KsDirector& director;
  KsTellLights& tell_lights;
  KsLightHandles& local_lights;
  u32& slot_snap;
  ModelSlot (&model_slots)[KS_SCENE_SLOTS];
  KsScene& scene;
  KsEffects& effects;
  KsFightFx& fight;
  // The study and review harnesses' subject: which study runs and the review's enemy record.
  const u32& study_kind;
  const u32& review_index;
  const KsEnemy& review_hunter;
  // The Regent duel's held wind-up voice (0: none), played through the sound system, and the
  // pilot's drawn sword at the last two ticks.
  KsSound& sound;
  u64& windup_voice;
  const SlotInterpState& pilot_sword_transform;
  // The model slots as the draws place models in them, and what their fade pass reads.
  SceneSlots slots;
  OcclusionReads occlusion;
  // What the effect passes read of the frame.
  FxFrameReads fx_reads;
  // What the street items, the city fires and the hive props read.
  SceneWorldReads world_reads;
  // What the scene's own frame steps read of the run and the frame.
  SceneReads reads;
  // What the enemy draws and the wreck pass read.
  EnemyDrawReads enemy_reads;
  WreckPassReads wreck_reads;
  // What the boss draws read.
  BossDrawReads boss_reads;
};
