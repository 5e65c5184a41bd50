// Index meshes for the codec tests: grids, a sphere, and meshes with the odd cases the format
// must carry (degenerate triangles, unreferenced vertices, shuffled triangle order).
#pragma once

#include <math.h>

#include <string>
#include <vector>

#include "base/base.h"
#include "cook/model_writer.h"
#include "support/qn_test_support.h"

namespace mesh_fixtures {

struct IndexMesh {
  std::string name;
  u32 vertex_count;
  std::vector<u16> indices;
  std::vector<float> positions;  // 3 per vertex
};

using Rng = TestRng;

// w x h vertices on the unit square, two triangles per cell.
inline IndexMesh grid(u32 w, u32 h) {
  IndexMesh m{"grid " + std::to_string(w) + "x" + std::to_string(h), w * h, {}, {}};
  for (u32 y = 0; y < h; ++y)
    for (u32 x = 0; x < w; ++x) {
      m.positions.push_back((float)x / (float)(w - 1));
      m.positions.push_back((float)y / (float)(h - 1));
      m.positions.push_back(0.25f * sinf((float)(x + y)));
    }
  for (u32 y = 0; y + 1 < h; ++y)
    for (u32 x = 0; x + 1 < w; ++x) {
      const u16 a = (u16)(y * w + x), b = (u16)(a + 1), c = (u16)(a + w), d = (u16)(c + 1);
      m.indices.insert(m.indices.end(), {a, b, d, a, d, c});
    }
  return m;
}

// A closed UV sphere: two poles and rings x segments vertices between them.
inline IndexMesh sphere(u32 rings, u32 segments) {
  IndexMesh m{"sphere", 2 + rings * segments, {}, {}};
  m.positions.insert(m.positions.end(), {0, 0, 1});
  for (u32 r = 0; r < rings; ++r) {
    const float th = 3.14159265f * (float)(r + 1) / (float)(rings + 1);
    for (u32 s = 0; s < segments; ++s) {
      const float ph = 6.2831853f * (float)s / (float)segments;
      m.positions.insert(m.positions.end(), {sinf(th) * cosf(ph), sinf(th) * sinf(ph), cosf(th)});
    }
  }
  m.positions.insert(m.positions.end(), {0, 0, -1});
  const u16 south = (u16)(m.vertex_count - 1);
  auto ring = [&](u32 r, u32 s) { return (u16)(1 + r * segments + s % segments); };
  for (u32 s = 0; s < segments; ++s) m.indices.insert(m.indices.end(), {0, ring(0, s), ring(0, s + 1)});
  for (u32 r = 0; r + 1 < rings; ++r)
    for (u32 s = 0; s < segments; ++s)
      m.indices.insert(m.indices.end(),
                       {ring(r, s), ring(r + 1, s), ring(r + 1, s + 1), ring(r, s), ring(r + 1, s + 1), ring(r, s + 1)});
  for (u32 s = 0; s < segments; ++s)
    m.indices.insert(m.indices.end(), {south, ring(rings - 1, s + 1), ring(rings - 1, s)});
  return m;
}

// Triangles in a seeded random order, each rotated at random: the encoder meets every code.
inline IndexMesh shuffled(IndexMesh m, u64 seed) {
  Rng r{seed};
  const u32 tris = (u32)m.indices.size() / 3;
  for (u32 t = tris; t > 1; --t) {
    const u32 j = (u32)(r.next() % t);
    for (u32 k = 0; k < 3; ++k) std::swap(m.indices[3 * (t - 1) + k], m.indices[3 * j + k]);
  }
  for (u32 t = 0; t < tris; ++t) {
    const u32 rot = (u32)(r.next() % 3);
    u16 tri[3] = {m.indices[3 * t], m.indices[3 * t + 1], m.indices[3 * t + 2]};
    for (u32 k = 0; k < 3; ++k) m.indices[3 * t + k] = tri[(k + rot) % 3];
  }
  m.name += " shuffled";
  return m;
}

// The grid with degenerate triangles between its rows and an unreferenced vertex at the end.
inline IndexMesh with_oddities(IndexMesh m) {
  std::vector<u16> out;
  const u32 tris = (u32)m.indices.size() / 3;
  for (u32 t = 0; t < tris; ++t) {
    out.insert(out.end(), m.indices.begin() + 3 * t, m.indices.begin() + 3 * t + 3);
    if (t % 7 == 3) out.insert(out.end(), {m.indices[3 * t], m.indices[3 * t], m.indices[3 * t + 1]});
    if (t % 11 == 5) out.insert(out.end(), {m.indices[3 * t + 2], m.indices[3 * t + 2], m.indices[3 * t + 2]});
  }
  m.indices = out;
  m.vertex_count += 1;
  m.positions.insert(m.positions.end(), {0.5f, 0.5f, 0.5f});
  m.name += " with degenerate triangles and an unreferenced vertex";
  return m;
}

// A cooked submesh of the mesh facing +z, every UV at 0.25, joints 1 with equal weights.
inline cook::CookSubmesh flat_submesh(const IndexMesh& m, u32 flags = 0, const std::string& material = "") {
  cook::CookSubmesh s;
  s.name = "flat";
  s.material = material;
  s.flags = flags;
  s.vertex_count = m.vertex_count;
  s.indices = m.indices;
  s.positions = m.positions;
  s.normals.assign(3 * m.vertex_count, 0.0f);
  for (u32 v = 0; v < m.vertex_count; ++v) s.normals[3 * v + 2] = 1.0f;
  s.uvs.assign(2 * m.vertex_count, 0.25f);
  s.joints.assign(4 * m.vertex_count, 1);
  s.weights.assign(4 * m.vertex_count, 0.25f);
  return s;
}

}  // namespace mesh_fixtures
