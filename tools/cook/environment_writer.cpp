// HDR environments: the KTX cube and its blob.
#include "cook/environment_writer.h"

#include <math.h>
#include <string.h>

#include "cook/blob_bytes.h"
#include "engine/assets/asset_blobs.h"
#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_texture.h"

namespace cook {

// The direction through (s, t) in [0, 1]^2 of a face: s runs right and t down across it.
static void face_direction(u32 face, f32 s, f32 t, f32 d[3]) {
  const f32 u = s * 2.0f - 1.0f, v = t * 2.0f - 1.0f;
  const f32 table[6][3] = {{1.0f, -v, -u}, {-1.0f, -v, u}, {u, 1.0f, v}, {u, -1.0f, -v}, {u, -v, 1.0f}, {-u, -v, -1.0f}};
  const f32 len = sqrtf(table[face][0] * table[face][0] + table[face][1] * table[face][1] + table[face][2] * table[face][2]);
  for (u32 c = 0; c < 3; c++) d[c] = table[face][c] / len;
}

static void put_u32(std::vector<u8>& out, u32 v) {
  for (u32 i = 0; i < 4; i++) out.push_back((u8)(v >> (8 * i)));
}

std::vector<u8> ktx_cube_rgba16f(u32 size, RadianceFn radiance) {
  u32 levels = 1;
  while ((size >> levels) > 0) levels++;
  std::vector<u8> out = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, '\r', '\n', 0x1A, '\n'};
  // Endianness, HALF_FLOAT texels of 2 bytes, RGBA / RGBA16F, size x size, no depth, no array,
  // six faces, the level count, no key-value data.
  const u32 header[13] = {0x04030201, 0x140B, 2, 0x1908, 0x881A, 0x1908, size, size, 0, 0, 6, levels, 0};
  for (u32 v : header) put_u32(out, v);
  for (u32 level = 0; level < levels; level++) {
    const u32 n = size >> level ? size >> level : 1;
    put_u32(out, n * n * 8);  // bytes of one face (a cube's faces are not an array)
    for (u32 face = 0; face < 6; face++)
      for (u32 y = 0; y < n; y++)
        for (u32 x = 0; x < n; x++) {
          f32 d[3], rgb[3];
          face_direction(face, (x + 0.5f) / n, (y + 0.5f) / n, d);
          radiance(d, rgb);
          const u16 texel[4] = {gpu_float_to_half(rgb[0]), gpu_float_to_half(rgb[1]), gpu_float_to_half(rgb[2]),
                                gpu_float_to_half(1.0f)};
          const u8* b = (const u8*)texel;
          out.insert(out.end(), b, b + 8);
        }
  }
  return out;
}

std::vector<u8> hdr_environment_blob(const std::string& cubemap, f32 intensity, u32 source_width,
                                     u32 source_height) {
  BlobBytes b;
  const u32 root = b.reserve(sizeof(HdrEnvironmentBlobAsset), 16);
  b.at<HdrEnvironmentBlobAsset>(root)->intensity = intensity;
  b.at<HdrEnvironmentBlobAsset>(root)->source_width = source_width;
  b.at<HdrEnvironmentBlobAsset>(root)->source_height = source_height;
  b.at<HdrEnvironmentBlobAsset>(root)->cubemap.type_size = sizeof(BlobAssetRef);
  b.link_string(root + offsetof(HdrEnvironmentBlobAsset, cubemap), cubemap);
  b.reserve(0, 16);
  blob_header_stamp(b.at<void>(root), &kHdrEnvironmentBlobAssetType, b.data.size());
  return b.data;
}

}  // namespace cook
