// The developer harnesses: enemy reviews, study captures, the replay runs and the Regent study.
// All of them need --offscreen (and the reviews and replays --ks-test-profile).
#pragma once

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/game/ks_run.h"

struct KsGame;
struct MechPose;

// One simulation step of the current review; places the scene camera once per drawn frame.
void review_step(KsGame* game);
void review_frame(KsGame* game);
// Camera of the gait review for a review subject.
void review_camera_place(KsGame* game, u32 subject);

// Study captures: the camera on the subject of study_kind; the pilot frame's grip audit.
void study_driver(KsGame* game);
void grip_audit(KsRun* run);
void mesh_study_log(const MechPose* pose, u32 tick, u32 index, vec3 point, quat rotation);
// The gait pass of reviews 1..16, step n >= 1.
void gait_review_step(KsGame* game, u32 review, u32 n);
// The study hunter of study kind 2..7, and a hunter posed at a moment of a scripted pounce.
void study_hunter_make(KsEnemy* out, u32 study_kind);
void pounce_timing(KsEnemy* out, KsEnemy* hunter, f32 t);
// The hunter a study of kinds 2..7 shows: the study hunter (a copy of review_hunter while a
// review runs), in its pounce pose at mission_time with --ks-study-pounce for kinds 0 and 1.
void study_hunter_subject(KsEnemy* out, const KsGame* game);

// Replay harnesses.
// The scripted pilots' heading error towards a point: what the look-yaw input must be to face it
// (the pilot step turns the heading by minus that input), wrapped to [-pi, pi).
f32 heading_error(const KsRun* run, vec3 target);
struct EncounterList;
// The harnesses' simulated tick: the controls written into the run, the event words cleared,
// the pilot step, then each hunter's step and the encounter tick while the encounter is open.
// list: the tick's hunter list, or null to build it from the game's hunter entities.
void replay_tick(KsGame* game, const KsControls& controls, EncounterList* list);
// The scripted Survival pilot: style 0 for the earned-boss run, 2 and 3 for calmer variants.
void survival_autopilot(KsControls* out, const KsRun* run, u32 style);
void earned_boss_replay(KsGame* game);
// The scripted duel pilot and the Regent replay it flies.
void regent_replay_pilot(KsControls* out, const KsRun* run, const EncounterList* list);
void regent_replay(KsGame* game);
// The long play (--ks-long-play): the input step's first part (stage logs, the run's end and
// the keys it taps on the hangar and the menus) and its last (the controls of a live frame).
void long_play_input(KsGame* game);
void long_play_controls(KsGame* game);
// The frame time the frame driver counts its steps from: with --fixed-dt and
// --ks-long-play-ticks N, N ticks' time for each fixed frame; otherwise dt.
f32 long_play_frame_dt(f32 dt);
// The long play's field pilot: one live frame's controls.
void long_play_pilot(KsControls* out, KsGame* game);
// The Regent study of reviews 17..19 at frame a; 1 when it handled the frame.
u32 regent_study_step(KsGame* game, u32 review, u32 frame);
