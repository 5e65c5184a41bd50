// Shared by the bloom programs: the full-screen triangle's coordinates (origin top-left), the
// linear clamped sampler and a 9-tap Gaussian folded into 5 linear taps (weights sum to 1, so a
// uniform image stays uniform).
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

// The layered twins (QN_LAYERED, in multiview pipelines) read the layer of their view.
#ifdef QN_LAYERED
#define BLOOM_TEX texture2DArray
#define BLOOM_SAMPLE(t, uv) textureLod(sampler2DArray(t, linear_clamp), vec3(uv, float(gl_ViewIndex)), 0.0)
#define BLOOM_SIZE(t) textureSize(t, 0).xy
#else
#define BLOOM_TEX texture2D
#define BLOOM_SAMPLE(t, uv) textureLod(sampler2D(t, linear_clamp), uv, 0.0)
#define BLOOM_SIZE(t) textureSize(t, 0)
#endif

vec3 blur(BLOOM_TEX src, vec2 uv, vec2 step) {
  const float w0 = 0.2270270270, w1 = 0.3162162162, w2 = 0.0702702703;
  const float o1 = 1.3846153846, o2 = 3.2307692308;
  vec3 c = BLOOM_SAMPLE(src, uv).rgb * w0;
  c += BLOOM_SAMPLE(src, uv + step * o1).rgb * w1;
  c += BLOOM_SAMPLE(src, uv - step * o1).rgb * w1;
  c += BLOOM_SAMPLE(src, uv + step * o2).rgb * w2;
  c += BLOOM_SAMPLE(src, uv - step * o2).rgb * w2;
  return c;
}
