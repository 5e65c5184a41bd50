// The atlas widgets: one element shows a whole interface sheet, scaled and moved so that the
// wanted cell lands on the target box, and clipped to that cell. The small insets of the bands keep
// the texture filter from bleeding a neighbouring cell into the shown one's edge.
#include "dunmorvale/hud/screens.h"
#include "dunmorvale/scene/model_table.h"

static u64 sheet(const TextureSlot* sheets, u32 slot) { return sheets ? sheets[slot].texture : 0; }

void directive_card(const TextureSlot* sheets, HudContext* c, f32 x, f32 y, u32 card) {
  const u64 texture = sheet(sheets, KS_SHEET_CARDS);
  if (!texture || card > 2) return;
  c->counter++;
  const f32 s = c->scale, k = (f32)card;
  const f32 band[4] = {k / 3.0f + 0.0009f, 0.0f, (k + 1.0f) / 3.0f - 0.0009f, 1.0f};
  hud_image(c, "KSDirective", c->counter, (x - 330.0f * k) * s, y * s, 990.0f * s, 200.0f * s, texture, band, 1.0f);
}

void module_icon(const TextureSlot* sheets, HudContext* c, f32 x, f32 y, f32 w, f32 h, u32 module, u32 index) {
  const u64 texture = sheet(sheets, KS_SHEET_MODULES);
  if (!texture || module >= 22 || !(w > 0.0f) || !(h > 0.0f)) return;
  const f32 col = (f32)(module % 4), row = (f32)(module / 4);
  const f32 u0 = (col + 1.0f / 128.0f) / 4.0f, v0 = row / 6.0f;
  const f32 band[4] = {u0, v0 + 0.0026041667f, u0 + 0.24609375f, v0 + 0.1640625f};
  hud_image(c, "KSModule", index, x - w * (col + 1.0f / 128.0f) * 1.0158731f, y - (row * 1.0322582f + 0.016129034f) * h,
            4.0634923f * w, 6.1935487f * h, texture, band, 1.0f);
}

void route_card(const TextureSlot* sheets, HudContext* c, f32 x, f32 y, f32 width, u32 picture) {
  const u64 texture = sheet(sheets, KS_SHEET_BOSSES);
  if (!texture || picture > 2 || !(width > 0.0f)) return;
  c->counter++;
  const f32 s = c->scale, d = (f32)picture;
  const f32 band[4] = {0.0f, d / 3.0f + 0.0018f, 1.0f, (d + 1.0f) / 3.0f - 0.0018f};
  hud_image(c, "KSRoute", c->counter, x * s, (y - d * width * 0.5625f) * s, width * s, 1.6875f * width * s, texture, band,
            1.0f);
}

u32 crew_portrait(const TextureSlot* sheets, HudContext* c, u32 member, f32 x, f32 y, f32 size, f32 opacity) {
  const u64 texture = sheet(sheets, KS_SHEET_CREW);
  if (!texture || member > 2 || !(size > 0.0f)) return 0;
  // The square crops of the three faces in the 354 x 222 sheet: left, top, side.
  static const f32 kCrop[3][3] = {{190, 40, 76}, {101, 46, 76}, {278, 49, 73}};
  const f32 cx = kCrop[member][0], cy = kCrop[member][1], side = kCrop[member][2];
  c->counter++;
  const f32 t = size * c->scale / side;
  const f32 band[4] = {cx / 354.0f, cy / 222.0f, (cx + side) / 354.0f, (cy + side) / 222.0f};
  hud_image(c, "KSCrew", c->counter, x * c->scale - cx * t, y * c->scale - cy * t, 354.0f * t, 222.0f * t, texture, band,
            clamp01(opacity));
  return 1;
}
