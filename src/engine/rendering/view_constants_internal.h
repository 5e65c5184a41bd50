// The view constants of renderer_view.cpp that need no renderer: the inverse of a view's rotation
// and projection, and the scene block's jitter terms.
#pragma once

#include "base/base.h"

struct SceneParams;

void view_proj_rot_inverse(f32 out[16], const f32 projection[16], const f32 view[16]);
// The scene block's jitter terms from a view's jittered and unjittered projections.
void renderer_jitter_terms(const f32 jittered[16], const f32 unjittered[16], SceneParams* out);
