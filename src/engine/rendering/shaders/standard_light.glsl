// One directional light as the scene block carries it: it travels along `direction`.
struct QnDirectionalLight {
  vec3 direction;
  uint word;
  vec3 color;
  float intensity;
};

// How a lit surface answers light, in the metallic workflow: the base colour is the diffuse colour
// of a dielectric (which reflects 4 % head-on) and the head-on reflectance of a metal; `alpha` is
// the squared roughness, the width of the specular lobe. Roughness is held above a floor so that a
// mirror's highlight from a point light keeps a few pixels.
#define QN_PI 3.14159265
#define QN_MIN_ROUGHNESS 0.05
#define QN_SURFACE_DEFINED 1
struct QnSurface {
  vec3 diffuse;
  vec3 f0;
  float roughness;
  float alpha;
};

QnSurface qn_surface(vec3 base, float metallic, float roughness) {
  QnSurface s;
  float m = clamp(metallic, 0.0, 1.0);
  s.diffuse = base * (1.0 - m);
  s.f0 = mix(vec3(0.04), base, m);
  s.roughness = clamp(roughness, QN_MIN_ROUGHNESS, 1.0);
  s.alpha = s.roughness * s.roughness;
  return s;
}

// The light a surface sends towards v (unit, surface to eye) from a light arriving from l (unit,
// surface to light) with irradiance 1 where it falls head-on, in the lit programs' units where a
// white matte surface gives N·L: the diffuse colour times N·L plus the specular lobe times π N·L
// (GGX distribution, height-correlated Smith visibility, Schlick's Fresnel on the half vector).
vec3 qn_surface_response(QnSurface s, vec3 n, vec3 v, vec3 l) {
  float nl = dot(n, l);
  if (nl <= 0.0) return vec3(0.0);
  float nv = max(dot(n, v), 1e-4);
  vec3 h = normalize(l + v);
  float nh = max(dot(n, h), 0.0), vh = max(dot(v, h), 0.0);
  float a2 = s.alpha * s.alpha;
  float d = nh * nh * (a2 - 1.0) + 1.0;
  float distribution = a2 / (QN_PI * d * d);
  float visibility = 0.5 / (nl * sqrt(nv * nv * (1.0 - a2) + a2) + nv * sqrt(nl * nl * (1.0 - a2) + a2));
  vec3 fresnel = s.f0 + (1.0 - s.f0) * pow(1.0 - vh, 5.0);
  return (s.diffuse + QN_PI * distribution * visibility * fresnel) * nl;
}

// The share of the light mirrored from the surroundings that leaves towards the eye: the lobe
// integrated over the hemisphere for the head-on reflectance f0 (scale) and for white (bias), in
// a small analytic fit over roughness and N·V.
vec3 qn_surroundings_weight(QnSurface s, float nv) {
  const vec4 c0 = vec4(-1.0, -0.0275, -0.572, 0.022);
  const vec4 c1 = vec4(1.0, 0.0425, 1.04, -0.04);
  vec4 r = s.roughness * c0 + c1;
  float a = min(r.x * r.x, exp2(-9.28 * max(nv, 0.0))) * r.x + r.y;
  vec2 scale_bias = vec2(-1.04, 1.04) * a + r.zw;
  return s.f0 * scale_bias.x + scale_bias.y;
}
