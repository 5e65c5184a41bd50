// The records the scene owns that the frame driver holds and lends to the scene's steps and to
// their readers.
#pragma once

#include "dunmorvale/data/ks_math.h"
#include "engine/rendering/camera.h"

// The scene's view of the frame: the camera it places, the frame's snap flag of the model slots
// (set before any submit: every interpolating slot snaps to what is submitted) and the street's
// wreck and span models (asset, then model), which the model table loads and the street items
// take.
struct KsSceneView {
  Camera camera;
  u32 slot_snap;
  u64 wreck_model[2];
  u64 span_model[2];
};

// The start-up camera: looking down the approach to the city, out to 1200 m.
void scene_camera_start(Camera* camera);
// Places the camera at eye with a field of view, looking at target.
void scene_camera_aim(Camera* camera, vec3 eye, vec3 target, f32 fov);
