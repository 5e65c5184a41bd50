// The HUD's context and widgets: each widget opens one floating element on the root, named by
// its tag and the running counter, with the counter as its z-index.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "dunmorvale/hud/hud.h"
#include "engine/ui/ui.h"

// The four values are red, green, blue and alpha, so the panel colours let the scene show through
// while 255 is opaque.
const HudColor kHudPanel = {4, 12, 22, 148};
const HudColor kHudDeepPanel = {7, 15, 28, 220};
const HudColor kHudDarkPanel = {5, 13, 24, 239};
const HudColor kHudText = {222, 236, 244, 255};
const HudColor kHudCyan = {60, 226, 241, 255};
const HudColor kHudAmber = {255, 179, 95, 255};
const HudColor kHudRed = {255, 85, 92, 255};
const HudColor kHudLime = {191, 252, 66, 255};
const HudColor kHudTrack = {95, 118, 143, 130};
const HudColor kHudLetterbox = {3, 7, 11, 255};

static const u32 kIdSeed = 0x9e3779b9u;

// The scale is the smaller of width/1280 and height/720, so a 1280 by 720 area fits in any window
// shape. At 1920 by 1200 the candidates are 1.5 and about 1.667, so 1.5 is taken and the reference
// space is 1280 by 800. A zero width or height gives scale 0 and skips the divisions, leaving the
// reference size zero.
HudContext hud_context_make(u32 width, u32 height, u64 font, i32 font_slot) {
  HudContext c{};
  const f32 w = (f32)width, h = (f32)height;
  const f32 sx = w * 0.00078125f, sy = h * 0.0013888889f;
  c.scale = sx < sy ? sx : sy;
  if (c.scale > 0.0f) {
    c.ref_width = w / c.scale;
    c.ref_height = h / c.scale;
  }
  c.font = font;
  c.font_slot = font_slot;
  return c;
}

// The extra byte holds the terminator, since the source need not have one. The copy belongs to the
// frame allocator, so callers must not free it; a failed allocation gives an empty string instead
// of null.
const char* hud_text_copy(const char* chars, u64 length) {
  char* out = (char*)ui_frame_alloc(length + 1);
  if (!out) return "";
  memcpy(out, chars, length);
  out[length] = 0;
  return out;
}

static TrellisString tag_string(const char* tag) { return TrellisString{1, (i32)strlen(tag), tag}; }

// The common settings: floating on the root, top-left to top-left at (x, y) pixels, the counter
// as id index and z-index.
static void base_style(UIElementStyle* s, const HudContext* c, const char* tag, f32 px, f32 py) {
  memset(s, 0, sizeof *s);
  // The counter is part of the hash, so widgets must raise it before calling here or two elements
  // with one tag would share an id.
  s->id = trellis_hash_id(tag_string(tag), c->counter, kIdSeed);
  s->floating.offset_x = px;
  s->floating.offset_y = py;
  s->floating.z_index = (i16)(c->counter & 0xFFFFu);
  s->floating.attach_mode = TRELLIS_ATTACH_ROOT;
}

static void fixed_size(UIElementStyle* s, f32 w, f32 h) {
  s->width = TrellisSizingAxis{w, w, TRELLIS_SIZING_FIXED};
  s->height = TrellisSizingAxis{h, h, TRELLIS_SIZING_FIXED};
}

// Configures the open element with a clip path of n points in its unit square, and closes it.
static void configure_clipped(UIElementStyle* s, const f32 (*points)[2], u32 n) {
  // The caller must already have opened the element and filled its style, and n must fit the
  // style's point array; callers here pass three or four.
  s->clip_shape.point_count = n;
  for (u32 i = 0; i < n; i++) {
    s->clip_shape.points[i][0] = points[i][0];
    s->clip_shape.points[i][1] = points[i][1];
  }
  TrellisElementDeclaration d;
  ui_build_declaration(&d, s);
  trellis_element_configure(d);
  trellis_element_close();
}

void hud_rect(HudContext* c, f32 x, f32 y, f32 w, f32 h, HudColor colour) {
  // NaN fails both comparisons and is refused with the empty sizes.
  if (!(w > 0.0f) || !(h > 0.0f)) return;
  // Raised after the size test, so a refused rectangle uses up no id or z-index.
  c->counter++;
  trellis_element_open();
  UIElementStyle s;
  base_style(&s, c, "KSRect", x * c->scale, y * c->scale);
  fixed_size(&s, w * c->scale, h * c->scale);
  s.background = colour;
  ui_configure_element(&s);
  trellis_element_close();
}

void hud_label(HudContext* c, f32 x, f32 y, f32 size, HudColor colour, const char* text) {
  trellis_element_open();
  c->counter++;
  UIElementStyle s;
  base_style(&s, c, "KSLabel", x * c->scale, y * c->scale);
  ui_configure_element(&s);
  UITextStyle t;
  memset(&t, 0, sizeof t);
  t.font_size = size * c->scale;
  // Spacing follows the text size: size 20 at scale 1.5 gives 1.35 pixels. hud_label_width repeats
  // this factor and the font settings below, and the two must change together or measured and
  // drawn widths drift apart.
  t.letter_spacing = 0.045f * size * c->scale;
  t.color = colour;
  t.wrap_mode = 2;
  // A negative slot means no family was chosen, so family and weight keep their zeroed values.
  if (c->font_slot >= 0) {
    t.family_slot = c->font_slot;
    t.family_given = 1;
    t.weight = 700;
  }
  // Null text is drawn as an empty string, so the element is still opened and closed in balance.
  ui_text_element(TrellisString{0, text ? (i32)strlen(text) : 0, text ? text : ""}, &t);
  trellis_element_close();
}

// The width of a label as the layout will measure it, in reference units (0 without a measure hook).
f32 hud_label_width(const HudContext* c, f32 size, const char* text) {
  TrellisContext* ctx = trellis_get_current_context();
  TrellisMeasureTextFn measure = trellis_measure_hook();
  if (!ctx || !measure || !text || !(c->scale > 0.0f)) return 0.0f;
  UITextStyle t;
  memset(&t, 0, sizeof t);
  if (c->font_slot >= 0) {
    t.family_slot = c->font_slot;
    t.family_given = 1;
    t.weight = 700;
  }
  TrellisTextConfig config;
  memset(&config, 0, sizeof config);
  const i32 n = (i32)strlen(text);
  config.font_id = ui_text_element_font_id(&t, text, n);
  config.font_size = size * c->scale;
  config.letter_spacing = 0.045f * size * c->scale;
  config.wrap_mode = 2;
  // The hook measures in pixels because the font size was scaled; dividing brings the width back
  // to reference units. The guard above has ruled out a zero scale.
  return measure(TrellisStringSlice{n, text, text}, &config, ctx->measure_user_data).width / c->scale;
}

void hud_label_within(HudContext* c, f32 x, f32 y, f32 size, HudColor colour, const char* text, f32 right) {
  // The furthest left edge that still ends the label 4 units short of right. With right 1280 and a
  // width of 100 this is 1176, so a label asked for at 1200 moves to 1176 and one at 900 stays.
  const f32 room = right - 4.0f - hud_label_width(c, size, text);
  hud_label(c, x < room ? x : room, y, size, colour, text);
}

void hud_stroke(HudContext* c, f32 x, f32 y, f32 r, f32 a, f32 w, f32 h, f32 extra, HudColor colour) {
  trellis_element_open();
  c->counter++;
  UIElementStyle s;
  // The stroke's centre lies at angle a (radians) and distance r from (x, y); half the size is
  // taken off because elements are placed by their top-left corner.
  const f32 px = (x + r * cosf(a) - 0.5f * w) * c->scale;
  const f32 py = (y + r * sinf(a) - 0.5f * h) * c->scale;
  base_style(&s, c, "KSStroke", px, py);
  fixed_size(&s, w * c->scale, h * c->scale);
  s.background = colour;
  s.transform.present = 1;
  // The angle is turned into degrees and extra is added in degrees: a quarter turn with extra 0
  // gives 90.
  s.transform.rotation = a * 57.2957763671875f + extra;
  ui_configure_element(&s);
  trellis_element_close();
}

void hud_threat_arrow(HudContext* c, f32 x, f32 y, f32 dx, f32 dy, f32 size, u32 notched, HudColor colour) {
  struct Pass {
    f32 l, k, m;
    HudColor colour;
  };
  // The larger dark shape is drawn first and the coloured one second with a higher z-index, which
  // leaves a dark outline around the arrow.
  const Pass passes[2] = {{0.413f, 0.28497f, -0.037f, {5, 10, 18, 249}}, {0.29f, 0.2001f, 0.036f, colour}};
  const f32 side = size * c->scale;
  for (const Pass& p : passes) {
    trellis_element_open();
    c->counter++;
    UIElementStyle s;
    base_style(&s, c, "KSThreat", x * c->scale - side * 0.5f, y * c->scale - side * 0.5f);
    fixed_size(&s, side, side);
    s.background = p.colour;
    f32 pts[4][2];
    u32 n = 0;
    // Points are fractions of the square, with (dx, dy) expected to be a unit vector. For (1, 0)
    // the dark pass puts its tip at (0.913, 0.5), its rear corners near (0.215, 0.913) and (0.215,
    // 0.087), and the notch at (0.463, 0.5). Without the notch the shape is a triangle.
    pts[n][0] = 0.5f + p.l * dx;
    pts[n][1] = 0.5f + p.l * dy;
    n++;
    pts[n][0] = 0.5f - p.k * dx - p.l * dy;
    pts[n][1] = 0.5f - p.k * dy + p.l * dx;
    n++;
    if (notched) {
      pts[n][0] = 0.5f + p.m * dx;
      pts[n][1] = 0.5f + p.m * dy;
      n++;
    }
    pts[n][0] = 0.5f - p.k * dx + p.l * dy;
    pts[n][1] = 0.5f - p.k * dy - p.l * dx;
    n++;
    configure_clipped(&s, pts, n);
  }
}

void hud_shade(HudContext* c, f32 x, f32 y, f32 w, f32 h, u32 flip) {
  c->counter++;
  trellis_element_open();
  UIElementStyle s;
  base_style(&s, c, "KSShade", x * c->scale, y * c->scale);
  fixed_size(&s, w * c->scale, h * c->scale);
  UIGradient g;
  memset(&g, 0, sizeof g);
  g.kind = 1;
  g.angle = flip ? 270.0f : 90.0f;
  g.stop_count = 3;
  g.stops[0] = UIGradientStop{0.0f, 4, 11, 20, 175};
  g.stops[1] = UIGradientStop{0.62f, 4, 11, 20, 119};
  g.stops[2] = UIGradientStop{1.0f, 4, 11, 20, 0};
  // The style keeps a pointer to this local gradient, so the element must be configured before the
  // function returns.
  s.fill_gradient = &g;
  ui_configure_element(&s);
  trellis_element_close();
}

void hud_window_gradient(HudContext* c, const char* tag, const HudStop* stops, u32 n) {
  c->counter++;
  trellis_element_open();
  UIElementStyle s;
  base_style(&s, c, tag, 0.0f, 0.0f);
  fixed_size(&s, c->ref_width * c->scale, c->ref_height * c->scale);
  UIGradient g;
  memset(&g, 0, sizeof g);
  g.kind = 1;
  g.angle = 90.0f;
  // Stops beyond the gradient's capacity are dropped, which keeps the loop inside the stops array.
  g.stop_count = n < UI_GRADIENT_MAX_STOPS ? n : (u32)UI_GRADIENT_MAX_STOPS;
  for (u32 i = 0; i < g.stop_count; i++) {
    const HudColor k = stops[i].colour;
    g.stops[i] = UIGradientStop{stops[i].position, k.r, k.g, k.b, k.a};
  }
  s.fill_gradient = &g;
  ui_configure_element(&s);
  trellis_element_close();
}

// The track goes first so the fill lies over it. A fraction of 0.25 on a width of 200 fills 50
// units; at 0 or below hud_rect refuses the fill and the bare track remains.
void hud_bar(HudContext* c, f32 x, f32 y, f32 w, f32 fraction, HudColor colour) {
  hud_rect(c, x, y, w, 5, kHudTrack);
  hud_rect(c, x, y, clamp01(fraction) * w, 5, colour);
}

bool hud_project_point(const HudContext* c, const Camera* camera, vec3 p, f32 out[2]) {
  if (!camera) return false;
  const f32 qx = camera->rot[0], qy = camera->rot[1], qz = camera->rot[2], qw = camera->rot[3];
  const f32 n2 = qx * qx + qy * qy + qz * qz + qw * qw;
  vec3 f{0, 0, 0};
  if (n2 > 0.0f) {
    // The camera's forward direction from its quaternion; dividing by the squared length lets an
    // unnormalised rotation work. The identity rotation gives (0, 0, -1). A zero quaternion leaves
    // f zero, and the distance test below then fails.
    f = vec3{-2.0f * (qx * qz + qw * qy), 2.0f * (qw * qx - qy * qz), qx * qx + qy * qy - qz * qz - qw * qw} * (1.0f / n2);
  }
  const vec3 d{p.x - camera->pos[0], p.y - camera->pos[1], p.z - camera->pos[2]};
  // Points behind the camera or less than one unit ahead are refused before projection, as is a
  // NaN distance.
  if (!(dot(f, d) >= 1.0f)) return false;
  const f32 point[3] = {p.x, p.y, p.z};
  f32 uv[2];
  camera_world_to_screen(camera->view_proj, point, c->ref_width, c->ref_height, uv);
  // Keeps markers off the window's edges: in a 1280 by 720 space x must lie in 44 to 1212 and y in
  // 100 to 648. On failure out is left untouched.
  if (!(uv[0] >= 44.0f && uv[0] <= c->ref_width - 68.0f && uv[1] >= 100.0f && uv[1] <= c->ref_height - 72.0f))
    return false;
  out[0] = uv[0];
  out[1] = uv[1];
  return true;
}

void hud_time_label(HudContext* c, f32 x, f32 y, f32 size, u32 ticks, HudColor colour) {
  // Sixtieths of a second become hundredths, rounded down: 59 gives 98, so two digits suffice. For
  // 4505 ticks the label reads 1:15.08.
  const u32 h = (ticks % 60u) * 5u / 3u;
  hud_label(c, x, y, size, colour,
            hud_fmt("%:%%.%%", ticks / 3600u, (ticks / 600u) % 6u, (ticks / 60u) % 10u, h / 10u, h % 10u));
}

void hud_image(HudContext* c, const char* tag, u32 index, f32 px, f32 py, f32 w, f32 h, u64 texture, const f32 band[4],
               f32 opacity) {
  trellis_element_open();
  UIElementStyle s;
  base_style(&s, c, tag, px, py);
  // Replaces the counter-based id and z-index from base_style. The counter is not raised here, so
  // the caller must keep tag and index pairs distinct. Position and size are in pixels, unlike the
  // widgets that scale their arguments.
  s.id = trellis_hash_id(tag_string(tag), index, kIdSeed);
  s.floating.z_index = (i16)(index & 0xFFFFu);
  fixed_size(&s, w, h);
  s.image_data = (void*)(uintptr_t)texture;
  if (opacity < 1.0f) {
    s.opacity_present = 1;
    s.opacity = opacity;
  }
  // The band's four corners, clockwise from its top-left.
  const f32 corners[4][2] = {{band[0], band[1]}, {band[2], band[1]}, {band[2], band[3]}, {band[0], band[3]}};
  configure_clipped(&s, corners, 4);
}
