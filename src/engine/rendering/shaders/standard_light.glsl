// One directional light as the scene block carries it: it travels along `direction`.
struct QnDirectionalLight {
  vec3 direction;
  uint word;
  vec3 color;
  float intensity;
};
