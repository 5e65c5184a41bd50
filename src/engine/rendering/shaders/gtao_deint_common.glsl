// The 2 x 2 split of the reduced-rate AO: the AO image's pixel a lives in quarter image
// q = a & 1 at texel (a >> 1); the four quarter images lie side by side in one texture of
// 2 x padded width by 2 x padded height, quarter q starting at q x padded size.
ivec2 gtao_padded() { return ivec2(gc.padded_size); }

// The texel of AO pixel a (clamped to the AO image).
ivec2 gtao_deint_texel(ivec2 a) {
  a = clamp(a, ivec2(0), ivec2(gc.ao_size) - 1);
  return (a & 1) * gtao_padded() + (a >> 1);
}

// The AO pixel of a texel of the split texture, and its quarter image.
ivec2 gtao_deint_pixel(ivec2 t, out ivec2 q) {
  ivec2 pad = gtao_padded();
  q = min(t / pad, ivec2(1));
  return (t - q * pad) * 2 + q;
}

// The render-size pixel an AO pixel stands for (its depth and normal are read there).
ivec2 gtao_render_pixel(ivec2 a) {
  int r = int(gc.rate + 0.5);
  return min(a * r + r / 2, ivec2(gc.render_size) - 1);
}

// The screen position of an AO pixel index (fractional for the mean of several): the centre of
// the render pixel it stands for.
vec2 gtao_ao_uv(vec2 a) {
  float r = floor(gc.rate + 0.5);
  return (a * r + floor(r * 0.5) + 0.5) / gc.render_size;
}
