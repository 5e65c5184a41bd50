// The skies' embedded shader variants (cooked from shaders/ at build time), as the variant sets
// their materials pick from by render mode and view count.
#include "engine/rendering/features/sky.h"
#include "engine/rendering/material_blob.h"

#define QN_SKY_EMBED(name)             \
  const unsigned char* embed_##name(); \
  unsigned long long embed_##name##_size();
#define QN_SKY_EMBED_FORMS(sky)      \
  QN_SKY_EMBED(sky)                  \
  QN_SKY_EMBED(sky##_multiview)      \
  QN_SKY_EMBED(sky##_gbuffer)        \
  QN_SKY_EMBED(sky##_gbuffer_multiview) \
  QN_SKY_EMBED(sky##_taau)           \
  QN_SKY_EMBED(sky##_taau_multiview)
QN_SKY_EMBED_FORMS(standard_skybox)
QN_SKY_EMBED_FORMS(sky_atmosphere)
QN_SKY_EMBED_FORMS(stylized_sky)

namespace {
struct EmbeddedVariant {
  const unsigned char* (*bytes)();
  unsigned long long (*size)();
};
#define QN_SKY_ENTRY(name) {embed_##name, embed_##name##_size}
// In the set's order: forward mono, forward multiview, G-buffer multiview, TAAU multiview,
// G-buffer mono, TAAU mono.
#define QN_SKY_ROW(sky)                                                                                    \
  {QN_SKY_ENTRY(sky), QN_SKY_ENTRY(sky##_multiview), QN_SKY_ENTRY(sky##_gbuffer_multiview),              \
   QN_SKY_ENTRY(sky##_taau_multiview), QN_SKY_ENTRY(sky##_gbuffer), QN_SKY_ENTRY(sky##_taau)}
const EmbeddedVariant k_sky_variants[SKY_PROGRAM_COUNT][6] = {
    QN_SKY_ROW(standard_skybox), QN_SKY_ROW(sky_atmosphere), QN_SKY_ROW(stylized_sky)};
}  // namespace

const ShaderVariantBlobAsset* sky_embedded_variant(u32 program, u32 entry) {
  if (program >= SKY_PROGRAM_COUNT || entry >= 6) return nullptr;
  const EmbeddedVariant& v = k_sky_variants[program][entry];
  return (const ShaderVariantBlobAsset*)renderer_embedded_blob(v.bytes(), v.size(), "ShaderVariantBlobAsset");
}

PipelineShaderSet sky_variant_set(u32 program, u32 entries) {
  PipelineShaderSet set = {};
  for (u32 i = 0; i < 6; i++)
    if (entries & (1u << i)) set.shaders[i] = sky_embedded_variant(program, i);
  return set;
}
