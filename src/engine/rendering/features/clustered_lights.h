// The "qn_lights" feature's pieces that its tests and the renderer's other parts reach: the
// conversions of the game's local-light descriptions into GPU records, the half-to-float
// expansion of the rect lights' tables, and the feature's grid.
#pragma once

#include "engine/rendering/features/lighting_cluster.h"
#include "engine/rendering/renderer_feature.h"

#define LIGHTS_LTC_SIZE 64u

// The rect lights' fitted tables (ltc_tables.cpp, written by tools/ltc_fit), 64 × 64 entries of
// four half floats: the inverse transforms and the GGX lobe's magnitude and Fresnel part.
extern const u16 k_lights_ltc_matrix[LIGHTS_LTC_SIZE * LIGHTS_LTC_SIZE * 4];
extern const u16 k_lights_ltc_amplitude[LIGHTS_LTC_SIZE * LIGHTS_LTC_SIZE * 4];

f32 lights_half_to_float(u16 h);
void lights_expand_halves(const u16* halves, u32 count, f32* out);
// A point or spot description (kind not 1) as its GPU record; bad fields degrade it, logged.
void lights_convert_point_spot(const RendererLocalLightDesc* d, ClusterGpuLight* g);
// A rect description; 0 (logged) when it cannot be drawn, its radius then 0.
b32 lights_convert_rect(const RendererLocalLightDesc* d, ClusterGpuLight* g, ClusterGpuRectArea* a);
// The live feature's grid, or null.
ClusterLights* renderer_lights_grid(RendererState* r);
