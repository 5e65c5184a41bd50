// Which of the sun's cascades a point is looked up in, and how far its shadow has faded: one
// choice for every program that reads the cascades (the lit programs and the fog volume). The
// includer defines QN_CASCADE_CASTER(c), the caster matrix of cascade c, and QN_CASCADE_FAR(c),
// the view depth where cascade c ends.

// Whether the point lies in the inner part of cascade c: the middle 80 % of its window, inside its
// depth range. A caster inside a finer cascade's inner part is left out of the coarser cascades
// (the skip rectangles), so a point there must be looked up in the finer one.
bool qn_cascade_inner(uint c, vec3 world) {
  vec4 clip = QN_CASCADE_CASTER(c) * vec4(world, 1.0);
  return all(lessThanEqual(abs(clip.xy), vec2(0.8))) && clip.z >= 0.0 && clip.z <= 1.0;
}

// The cascade for the point at view depth `depth` among the first `count`: the one its depth
// falls in, or the finest one whose inner part holds the point; `count` past the last cascade.
// A point outside the chosen cascade's window (a cascade kept still while the view wanders covers
// a circle, not the slice) is looked up in the next one by the caller.
uint qn_cascade_pick(vec3 world, float depth, uint count) {
  uint c = 0u;
  while (c < count && depth > QN_CASCADE_FAR(c)) c++;
  if (c == count) return count;
  for (uint k = 0u; k < c; k++)
    if (qn_cascade_inner(k, world)) return k;
  return c;
}

// How far the shadow has faded at view depth `depth` (0 whole, 1 gone): linear in squared depth
// over the fade terms (1 / (f² - h²), h² / (f² - h²)) of the distances h and f where it starts
// and ends, f being where the cascades in use end.
float qn_shadow_fade(float depth, vec2 terms) { return clamp(depth * depth * terms.x - terms.y, 0.0, 1.0); }
