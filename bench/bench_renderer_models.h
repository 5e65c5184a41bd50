// Scene pieces the renderer benchmarks share.
#pragma once

#include <string.h>

#include "engine/rendering/renderer_internal.h"

// A unit box model of one submesh (36 indices from first) with one material.
inline u64 bench_box_model(RendererState* r, u32 first, u64 material) {
  RendererSubmesh s = {};
  s.first_index = first;
  s.index_count = 36;
  f32 box[6] = {-1, -1, -1, 1, 1, 1};
  memcpy(s.box, box, sizeof box);
  s.material = material;
  u64 sub = renderer_add_submesh(r, &s);
  RendererMesh mesh = {};
  mesh.submesh_count = 1;
  mesh.submeshes = &sub;
  mesh.node_index = -1;
  RendererModel m = {};
  m.mesh_count = 1;
  m.meshes = &mesh;
  memcpy(m.box, box, sizeof box);
  return renderer_add_model(r, &m);
}
