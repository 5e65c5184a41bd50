// A material map's read at `uv`. An image of one texel reads as that texel wherever it is sampled
// (the renderer's samplers clamp to the edge or repeat, and it has one level), so it is fetched
// without the filtered read's level and footprint work: most materials bind the renderer's 1 x 1
// defaults in their map slots. The test depends only on the bound image, so the branch is uniform
// and the filtered read keeps its implicit derivatives.
// Needs GL_EXT_samplerless_texture_functions and normal_mapping.glsl.
vec4 qn_material_texture(texture2D map, sampler s, vec2 uv, float lod_bias) {
  if (textureSize(map, 0) == ivec2(1)) return texelFetch(map, ivec2(0), 0);
  return texture(sampler2D(map, s), uv, lod_bias);
}

// The shading normal a material's normal map gives `n` at `uv`: a flat map of one texel (the
// renderer's default) leaves it as it is before the surface's frame is built. Both tests depend on
// the bound image alone, so the frame's derivatives stay in uniform control flow.
vec3 qn_material_normal(texture2D map, sampler s, vec3 n, vec3 world, vec2 uv, float lod_bias) {
  if (textureSize(map, 0) == ivec2(1)) {
    vec2 rg = texelFetch(map, ivec2(0), 0).rg;
    return qn_normal_flat(qn_normal_lean(rg)) ? n : qn_mapped_normal(n, rg, world, uv);
  }
  return qn_mapped_normal(n, texture(sampler2D(map, s), uv, lod_bias).rg, world, uv);
}
