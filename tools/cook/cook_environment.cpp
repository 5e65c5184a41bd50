// The game's HDR environment: the city's dusk sky as a radiance cube, for the renderer's
// environment lighting and skybox.
#include <math.h>

#include "cook/cook_steps.h"
#include "cook/environment_writer.h"

namespace {

// The base look's sun, low over the city ahead.
const f32 kSun[3] = {-0.0409674f, 0.216542f, 0.975413f};

void dusk_sky(const f32 d[3], f32 rgb[3]) {
  const f32 zenith[3] = {0.045f, 0.085f, 0.21f};
  const f32 horizon[3] = {0.62f, 0.44f, 0.3f};
  const f32 ground[3] = {0.05f, 0.047f, 0.045f};
  const f32 up = d[1];
  const f32 mu = d[0] * kSun[0] + d[1] * kSun[1] + d[2] * kSun[2];
  for (u32 c = 0; c < 3; c++) {
    if (up >= 0.0f) {
      const f32 h = powf(1.0f - up, 3.0f);
      rgb[c] = zenith[c] + (horizon[c] - zenith[c]) * h;
    } else {
      const f32 h = expf(up * 24.0f);
      rgb[c] = ground[c] + (horizon[c] * 0.5f - ground[c]) * h;
    }
  }
  // The glow about the sun and its disk (half a degree across).
  const f32 glow = mu > 0.0f ? powf(mu, 24.0f) * 0.8f : 0.0f;
  const f32 disk = mu > 0.99996f ? 24.0f : 0.0f;
  const f32 sun[3] = {1.0f, 0.62f, 0.34f};
  for (u32 c = 0; c < 3; c++) rgb[c] += (glow + disk) * sun[c];
}

}  // namespace

bool cook_step_environment(const CookContext& ctx, std::vector<CookEntry>& entries, std::string& error) {
  // Requested as "dunmorvale/sky/city_dusk.hdr"; its cube is the HDR variant, stored uncompressed.
  const std::string name = "dunmorvale/sky/city_dusk";
  const u32 size = 64;
  const std::string cube = name + "_bc6h.ktx";
  if (!cook_write(ctx, cube, cook::ktx_cube_rgba16f(size, dusk_sky), error)) return false;
  // The light it gives: the inverse of the exposure at about EV100 14, so a texel of 1 is a bright sky.
  if (!cook_write(ctx, name + ".qna", cook::hdr_environment_blob("/" + name, 19660.8f, size * 4, size * 2), error))
    return false;
  entries.push_back({name + ".qna", "HdrEnvironmentBlobAsset", "tools/cook/cook_environment.cpp"});
  entries.push_back({cube, "", "tools/cook/cook_environment.cpp"});
  return true;
}
