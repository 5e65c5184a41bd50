// The final pass: exposure and the baked grade, vignette, the screen effects and sharpening.
// The textures it reads are bound beside FinalParams: scene colour, grade table, canvas, bloom,
// god rays, lens flare and the velocity target, in that order. Included by renderer_final.frag
// (encodes for a UNORM output) and renderer_final_srgb.frag (the sRGB output encodes on write);
// their multiview forms (QN_FINAL_LAYERED) read the scene colour, bloom and velocity layers of
// their view; their texel forms (QN_FINAL_TEXEL) are drawn when the scene colour has the output's
// size.
// Every texture read here has one level: an explicit level 0 reads the same texels as an implicit
// one, without the derivatives. (The canvas is the app's and may have more.)
#ifdef QN_FINAL_LAYERED
#define FINAL_LAYERED_TEX texture2DArray
#define FINAL_LAYERED_SAMPLE(t, uv) textureLod(sampler2DArray(t, linear_clamp), vec3(uv, float(gl_ViewIndex)), 0.0)
#define FINAL_LAYERED_FETCH(t, p) texelFetch(sampler2DArray(t, linear_clamp), ivec3(p, gl_ViewIndex), 0)
#else
#define FINAL_LAYERED_TEX texture2D
#define FINAL_LAYERED_SAMPLE(t, uv) textureLod(sampler2D(t, linear_clamp), uv, 0.0)
#define FINAL_LAYERED_FETCH(t, p) texelFetch(sampler2D(t, linear_clamp), p, 0)
#endif
layout(set = 2, binding = 96) uniform FINAL_LAYERED_TEX scene_tex;
layout(set = 2, binding = 97) uniform texture2D lut_tex;
layout(set = 2, binding = 100) uniform texture2D canvas_tex;
layout(set = 2, binding = 101) uniform FINAL_LAYERED_TEX bloom_tex;
layout(set = 2, binding = 102) uniform texture2D god_rays_tex;
layout(set = 2, binding = 103) uniform texture2D lens_flare_tex;
layout(set = 2, binding = 104) uniform FINAL_LAYERED_TEX velocity_tex;
layout(set = 2, binding = 136) uniform sampler linear_clamp;
layout(set = 1, binding = 0) uniform FinalParams {
  uint scene_color_idx; uint grade_lut_idx; uint depth_idx; uint velocity_idx;
  uint material_offset; uint draw_mode; float sharpening; float post_exposure;
  uint output_width; uint output_height; uint plain; float brightness;
  vec3 vignette_color; float vignette_intensity;
  vec2 vignette_center; float vignette_aspect; float vignette_smoothness;
  float gamma; float chromatic_aberration; uint scene_texel; uint canvas_idx;
  vec3 flash_color; float flash;
  vec3 edge_tint_color; float edge_tint_amount;
  vec3 desaturate_tint; float desaturate;
  vec4 edge_tint;  // pulse, pulse rate, inner, outer
  float vignette_inner; float vignette_outer; float canvas_strength; float canvas_inv_tile;
  float fade; float grain; float time; uint tile_samples;
  vec3 edge_tint2_color; float edge_tint2_amount;
  vec4 edge_tint2;
  float dither; float speed_blur; uint debug_nan; uint z1;
} f;
// What the effects add to the scene light: bloom (tint times intensity, on), god rays (on) and lens
// flare (intensity); an effect that drew nothing has 0 and a black texture.
layout(set = 1, binding = 1) uniform FinalEffects {
  vec4 bloom;
  vec4 god_rays;
  vec4 lens_flare;
} fx;
layout(location = 0) out vec4 out_color;
#include "hash.glsl"
#include "sharpen.glsl"

vec3 effects(vec2 uv) {
  vec3 c = vec3(0.0);
  if (fx.bloom.w > 0.0) c += FINAL_LAYERED_SAMPLE(bloom_tex, uv).rgb * fx.bloom.rgb;
  if (fx.god_rays.x > 0.0) c += textureLod(sampler2D(god_rays_tex, linear_clamp), uv, 0.0).rgb;
  if (fx.lens_flare.x > 0.0) c += textureLod(sampler2D(lens_flare_tex, linear_clamp), uv, 0.0).rgb * fx.lens_flare.x;
  return c;
}

vec3 scene(vec2 uv) { return FINAL_LAYERED_SAMPLE(scene_tex, uv).rgb; }

// The scene's texel at an offset from this pixel's: when the scene colour has the output's size
// each pixel centre lies on a texel centre, where a filtered read returns that texel, so the
// cheaper direct read gives the same colour (clamped to the edge as the sampler would).
vec3 scene_at(ivec2 offset) {
  ivec2 p = clamp(ivec2(gl_FragCoord.xy) + offset, ivec2(0), ivec2(int(f.output_width) - 1, int(f.output_height) - 1));
  return FINAL_LAYERED_FETCH(scene_tex, p).rgb;
}

// The source at uv as the source effects read it: with chromatic aberration the red comes from
// `ca` further out and the blue from as far in.
vec3 source(vec2 uv, vec2 ca) {
  vec3 c = scene(uv);
  if (f.chromatic_aberration > 0.0) c = vec3(scene(uv + ca).r, c.g, scene(uv - ca).b);
  return c;
}

// Speed blur: the velocity target holds each pixel's screen motion over the frame in UV units;
// speed_blur times that motion, at most SPEED_BLUR_MAX_PX long, is the stretch the pixel's source
// is averaged over, in SPEED_BLUR_TAPS taps spread evenly across it and centred on the pixel. A
// stretch shorter than half a pixel (a pixel at rest) is no blur: the step returned is 0.
const int SPEED_BLUR_TAPS = 8;
const float SPEED_BLUR_MAX_PX = 32.0;

vec2 speed_blur_step(vec2 uv, vec2 size) {
  vec2 px = FINAL_LAYERED_SAMPLE(velocity_tex, uv).xy * f.speed_blur * size;
  float len = length(px);
  if (!(len >= 0.5)) return vec2(0.0);  // also a velocity that is not a number
  return px * (min(1.0, SPEED_BLUR_MAX_PX / len) / float(SPEED_BLUR_TAPS)) / size;
}

vec3 speed_blurred(vec2 uv, vec2 tap, vec2 ca) {
  vec3 sum = vec3(0.0);
  for (int i = 0; i < SPEED_BLUR_TAPS; i++) sum += source(uv + tap * (float(i) + 0.5 - 0.5 * float(SPEED_BLUR_TAPS)), ca);
  return sum * (1.0 / float(SPEED_BLUR_TAPS));
}

vec3 grade(vec3 c) {
  if (f.grade_lut_idx == 0xFFFFFFFFu) return c / (1.0 + c);
  vec3 t = clamp((log2(max(c, vec3(1e-6))) + 12.0) / 20.0, 0.0, 1.0) * 31.0;
  float b0 = floor(t.b), b1 = min(b0 + 1.0, 31.0);
  vec2 uv0 = vec2((t.r + 0.5 + b0 * 32.0) / 1024.0, (t.g + 0.5) / 32.0);
  vec2 uv1 = vec2((t.r + 0.5 + b1 * 32.0) / 1024.0, uv0.y);
  vec3 a = textureLod(sampler2D(lut_tex, linear_clamp), uv0, 0.0).rgb;
  vec3 b = textureLod(sampler2D(lut_tex, linear_clamp), uv1, 0.0).rgb;
  return mix(a, b, t.b - b0);
}

// The frame's noise at this pixel: 32 well-mixed bits from the pixel and the frame's time, whose
// halves give the grain and the dither each a uniform value in [0, 1).
uint pixel_noise() {
  uvec2 p = uvec2(gl_FragCoord.xy);
  return hash_u32(p.x ^ hash_u32(p.y ^ hash_u32(floatBitsToUint(f.time))));
}
float noise_half(uint bits) { return float(bits & 0xFFFFu) * (1.0 / 65536.0); }

float edge_mask(vec2 uv, vec4 e) {
  float d = length((uv - 0.5) * 2.0);
  return smoothstep(e.z, max(e.w, e.z + 1e-4), d);
}

vec3 encode(vec3 c) {
  c = clamp(c, 0.0, 1.0);
  if (QN_FINAL_ENCODE == 0) return c;
  return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(0.0031308, c));
}

void main() {
  vec2 size = vec2(max(f.output_width, 1u), max(f.output_height, 1u));
  vec2 uv = gl_FragCoord.xy / size;
#ifdef QN_FINAL_TEXEL
  // Drawn only where the scene colour has the output's size.
  const bool texel = true;
#else
  bool texel = f.scene_texel != 0u;
#endif
  const vec3 centre = texel ? scene_at(ivec2(0)) : scene(uv);
  if (f.plain != 0u) {
    out_color = vec4(centre, 1.0);
    return;
  }
  // Sharpening (draw mode 1 CAS, 2 RCAS) reads the pixel's four edge neighbours. Each neighbour's
  // read is that neighbour's own centre read: the one inside this pixel's 2 x 2 quad (whose
  // corner lies on even coordinates) is this pixel's read plus the fine derivative across the
  // quad, and only the one on the far side is read here.
  vec3 sharp = centre;
  if (f.sharpening > 0.0 && (f.draw_mode == 1u || f.draw_mode == 2u)) {
    ivec2 away = (ivec2(gl_FragCoord.xy) & 1) * 2 - 1;
    vec3 inner_x = centre - float(away.x) * dFdxFine(centre);
    vec3 inner_y = centre - float(away.y) * dFdyFine(centre);
    vec3 outer_x = texel ? scene_at(ivec2(away.x, 0)) : scene(uv + vec2(float(away.x), 0.0) / size);
    vec3 outer_y = texel ? scene_at(ivec2(0, away.y)) : scene(uv + vec2(0.0, float(away.y)) / size);
    sharp = sharpen(f.draw_mode, centre, inner_y, inner_x, outer_x, outer_y, f.sharpening);
  }
  vec3 c = sharp;
#if !defined(QN_FINAL_FX_FORM)
  // The source effects: a pixel that speed blur stretches along its motion is the average of its
  // source there (unsharpened: the blur is what it shows); otherwise the aberrated source takes
  // the sharpening's change of the pixel.
  if (f.chromatic_aberration > 0.0 || f.speed_blur > 0.0) {
    vec2 ca = (uv - 0.5) * f.chromatic_aberration * 0.02;
    vec2 tap = f.speed_blur > 0.0 ? speed_blur_step(uv, size) : vec2(0.0);
    if (tap != vec2(0.0))
      c = speed_blurred(uv, tap, ca);
    else if (f.chromatic_aberration > 0.0)
      c = vec3(scene(uv + ca).r, centre.g, scene(uv - ca).b) + (sharp - centre);
  }
#endif
  c += effects(uv);
  if (f.vignette_intensity > 0.0) {
    vec2 d = (uv - f.vignette_center) * vec2(f.vignette_aspect, 1.0);
    float v = smoothstep(0.0, max(f.vignette_smoothness, 1e-3), length(d) * f.vignette_intensity);
    c = mix(c, f.vignette_color * c, v);
  }
  c = grade(c) * exp2(f.post_exposure) + f.brightness;
  if (f.gamma != 0.0) c = pow(max(c, vec3(0.0)), vec3(1.0 / (1.0 + f.gamma)));
#if !defined(QN_FINAL_FX_FORM) || defined(QN_FINAL_FX_DISPLAY)
  if (f.desaturate > 0.0) c = mix(c, vec3(dot(c, vec3(0.2126, 0.7152, 0.0722))) * f.desaturate_tint, f.desaturate);
  // An edge tint with no amount mixes in nothing, a zero flash keeps the colour and a zero fade
  // scales it by one: each is skipped where it cannot change the pixel.
  if (f.edge_tint_amount != 0.0) {
    float pulse = 1.0 + f.edge_tint.x * sin(f.time * f.edge_tint.y);
    c = mix(c, f.edge_tint_color, clamp(f.edge_tint_amount * pulse * edge_mask(uv, f.edge_tint), 0.0, 1.0));
  }
  if (f.edge_tint2_amount != 0.0) {
    float pulse2 = 1.0 + f.edge_tint2.x * sin(f.time * f.edge_tint2.y);
    c = mix(c, f.edge_tint2_color, clamp(f.edge_tint2_amount * pulse2 * edge_mask(uv, f.edge_tint2), 0.0, 1.0));
  }
  if (f.canvas_strength > 0.0) {
    vec3 k = texture(sampler2D(canvas_tex, linear_clamp), gl_FragCoord.xy * f.canvas_inv_tile).rgb;
    c = mix(c, c * k, f.canvas_strength);
  }
  if (f.flash != 0.0) c = mix(c, f.flash_color, clamp(f.flash, 0.0, 1.0));
  if (f.fade != 0.0) c *= 1.0 - clamp(f.fade, 0.0, 1.0);
#endif
#if !defined(QN_FINAL_FX_FORM) || defined(QN_FINAL_FX_NOISE)
  uint noise = f.grain > 0.0 || f.dither > 0.0 ? pixel_noise() : 0u;
  if (f.grain > 0.0) c += (noise_half(noise >> 16) - 0.5) * f.grain;
  vec3 e = encode(c);
  if (f.dither > 0.0) e += (noise_half(noise) - 0.5) * f.dither / 255.0;
#else
  vec3 e = encode(c);
#endif
  if (f.debug_nan != 0u && any(isnan(c))) e = vec3(1.0, 0.0, 1.0);
  out_color = vec4(e, 1.0);
}
