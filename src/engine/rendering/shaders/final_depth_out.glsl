// The scene depth copied into the output's depth: each output pixel takes the depth texel under
// it, the render size being `scale` times the output size.
layout(set = 2, binding = 96) uniform DEPTH_TEX scene_depth;
layout(set = 2, binding = 136) uniform sampler point_clamp;
layout(set = 1, binding = 0) uniform _Params { vec2 scale; float z0, z1; } p;

void main() {
  ivec2 texel = ivec2(gl_FragCoord.xy * p.scale);
  gl_FragDepth = DEPTH_FETCH(scene_depth, texel).r;
}
