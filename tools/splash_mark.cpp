// Build-time maker of the splash mark: an 844 x 789 single-channel coverage image with its full
// mip chain (10 levels), written as a typed blob (SplashImageBlobAsset) for embedding.
//   splash_mark <out.bin>
// The mark: a ring with a stylised bird in flight inside it, each edge anti-aliased by 4 x 4
// supersampling; the levels below are 2 x 2 box averages (edge texels repeat).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/checksum.h"

// Inside the mark at (x, y) in units of the image height, origin at the centre, y down.
static bool inside(double x, double y) {
  double r = std::sqrt(x * x + y * y);
  if (r > 0.40 && r < 0.47) return true;  // the ring
  // The bird: two wings as arcs of thick parabolas meeting at a body.
  double wing = std::fabs(x);
  if (wing < 0.33) {
    double centre = -0.06 + 0.9 * (wing - 0.16) * (wing - 0.16) - 0.02;
    double thickness = 0.055 * (1.0 - wing / 0.33) + 0.012;
    if (std::fabs(y - centre) < thickness) return true;
  }
  double bx = x / 0.06, by = (y - 0.02) / 0.15;  // the body
  if (bx * bx + by * by < 1.0) return true;
  double tx = x / 0.035, ty = (y + 0.15) / 0.045;  // the head
  return tx * tx + ty * ty < 1.0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: splash_mark <out.bin>\n");
    return 2;
  }
  const uint32_t w = 844, h = 789;
  uint32_t levels = 1;
  while ((w > h ? w : h) >> levels) levels++;
  std::vector<std::vector<uint8_t>> mips(levels);
  mips[0].resize((size_t)w * h);
  for (uint32_t py = 0; py < h; py++)
    for (uint32_t px = 0; px < w; px++) {
      int hits = 0;
      for (int sy = 0; sy < 4; sy++)
        for (int sx = 0; sx < 4; sx++) {
          double x = (px + (sx + 0.5) / 4.0 - w / 2.0) / h;
          double y = (py + (sy + 0.5) / 4.0 - h / 2.0) / h;
          hits += inside(x, y);
        }
      mips[0][(size_t)py * w + px] = (uint8_t)((hits * 255 + 8) / 16);
    }
  uint32_t lw = w, lh = h;
  for (uint32_t l = 1; l < levels; l++) {
    uint32_t nw = lw / 2 ? lw / 2 : 1, nh = lh / 2 ? lh / 2 : 1;
    mips[l].resize((size_t)nw * nh);
    for (uint32_t y = 0; y < nh; y++)
      for (uint32_t x = 0; x < nw; x++) {
        uint32_t sum = 0;
        for (uint32_t dy = 0; dy < 2; dy++)
          for (uint32_t dx = 0; dx < 2; dx++) {
            uint32_t sx = 2 * x + dx < lw ? 2 * x + dx : lw - 1;
            uint32_t sy = 2 * y + dy < lh ? 2 * y + dy : lh - 1;
            sum += mips[l - 1][(size_t)sy * lw + sx];
          }
        mips[l][(size_t)y * nw + x] = (uint8_t)((sum + 2) / 4);
      }
    lw = nw;
    lh = nh;
  }
  uint64_t coverage = 0;
  for (auto& m : mips) coverage += m.size();
  uint64_t total = 88 + coverage;
  std::vector<uint8_t> out(total, 0);
  const uint8_t magic[8] = {0, 'Q', 'A', 'S', 'S', 'E', 'T', 0};
  std::memcpy(out.data(), magic, 8);
  std::memcpy(out.data() + 8, &total, 8);
  uint64_t type = fnv1a32("SplashImageBlobAsset");
  std::memcpy(out.data() + 16, &type, 8);
  uint32_t version = 23;
  std::memcpy(out.data() + 24, &version, 4);
  uint32_t fields[3] = {w, h, levels};
  std::memcpy(out.data() + 56, fields, 12);
  int32_t offset = 88 - 68;
  uint32_t size = (uint32_t)coverage, elem = 1, hash = fnv1a32("u8");
  std::memcpy(out.data() + 68, &offset, 4);
  std::memcpy(out.data() + 72, &size, 4);
  std::memcpy(out.data() + 76, &elem, 4);
  std::memcpy(out.data() + 80, &hash, 4);
  size_t at = 88;
  for (auto& m : mips) {
    std::memcpy(out.data() + at, m.data(), m.size());
    at += m.size();
  }
  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size()) {
    std::fprintf(stderr, "splash_mark: cannot write %s\n", argv[1]);
    return 1;
  }
  std::fclose(f);
  return 0;
}
