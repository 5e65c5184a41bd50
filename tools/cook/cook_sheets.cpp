// The four interface sheets, drawn here and cooked as texture blobs over RGBA8 KTX images:
// the three directive cards in a row (990 x 200), the module art (4 x 6 cells of 128), the three
// Gauntlet boss pictures in a column (16:9 each) and the crew picture (354 x 222) with the three
// faces where the portrait crops look.
#include <math.h>

#include <string>

#include "cook/canvas.h"
#include "cook/cook_sheets.h"
#include "cook/cook_steps.h"
#include "cook/model_writer.h"
#include "engine/assets/asset_blobs.h"
#include "lib/checksum.h"
#include "lib/scalar.h"

namespace cook {
namespace {

// Draws the interface pictures from simple shapes and writes each one as a compressed KTX image
// plus a small texture blob that names it. interface_sheets pairs each output name with its draw
// function; cook_step_sheets runs those functions in parallel, then writes the files one after
// another in table order. Each draw function fills a canvas of its own and reads only constants,
// so the sheets can be drawn at the same time. Later shapes cover earlier ones, so the order of
// calls within a drawing is part of the picture.
constexpr Rgba kNight{0.05f, 0.06f, 0.09f, 1}, kPanel{0.11f, 0.13f, 0.17f, 1}, kEdge{0.30f, 0.36f, 0.44f, 1};
constexpr Rgba kCyan{0.25f, 0.85f, 1.0f, 1}, kAmberI{1.0f, 0.62f, 0.12f, 1}, kRed{0.9f, 0.2f, 0.15f, 1};
constexpr Rgba kSkin[3] = {{0.80f, 0.62f, 0.50f, 1}, {0.62f, 0.45f, 0.34f, 1}, {0.88f, 0.72f, 0.60f, 1}};
constexpr Rgba kHair[3] = {{0.20f, 0.16f, 0.14f, 1}, {0.08f, 0.07f, 0.07f, 1}, {0.55f, 0.20f, 0.12f, 1}};

Rgba with_alpha(Rgba c, f32 a) { return {c.r, c.g, c.b, a}; }

// ---- crew ------------------------------------------------------------------------------------

// The portrait crops (x, y, side) in sheet units; each face fills its square.
constexpr f32 kCrewCrop[3][3] = {{190, 40, 76}, {101, 46, 76}, {278, 49, 73}};

// who picks the skin and hair colours and must be 0 to 2. Sizes are fractions of r, half the
// crop's side, so a face keeps its proportions in crops of 76 and 73 units alike.
void face(Canvas& c, f32 x, f32 y, f32 side, u32 who) {
  const f32 cx = x + side * 0.5f, cy = y + side * 0.5f, r = side * 0.5f;
  // Centred below the crop's lower edge, at cy + 1.1 r, so only the top of the ellipse lies inside
  // the square. It goes first because the neck has to cover it: the shoulders reach up to cy +
  // 0.55 r and the neck runs down to cy + 0.75 r.
  c.ellipse(cx, y + side * 1.05f, r * 0.95f, r * 0.55f, kPanel);                        // shoulders
  c.rect(cx - r * 0.18f, cy + r * 0.3f, cx + r * 0.18f, cy + r * 0.75f, kSkin[who]);  // neck
  c.ellipse(cx, cy, r * 0.48f, r * 0.6f, kSkin[who]);                                  // head
  // Hair: a cap over the head, longer for the third.
  c.ellipse(cx, cy - r * 0.35f, r * 0.52f, r * 0.32f, kHair[who]);
  if (who == 2) c.rect(cx - r * 0.52f, cy - r * 0.35f, cx - r * 0.3f, cy + r * 0.45f, kHair[who]);
  // Eyes and mouth.
  for (f32 s : {-1.0f, 1.0f}) c.ellipse(cx + s * r * 0.18f, cy - r * 0.02f, r * 0.06f, r * 0.04f, kNight);
  c.rect(cx - r * 0.14f, cy + r * 0.3f, cx + r * 0.14f, cy + r * 0.34f, {0.4f, 0.2f, 0.2f, 1});
  // Headset: band, ear cup and the boom with its lit tip.
  c.ring(cx, cy - r * 0.05f, r * 0.56f, r * 0.06f, with_alpha(kEdge, 0.9f));
  c.rect(cx - r * 0.08f, cy - r * 0.7f, cx + r * 0.08f, cy - r * 0.58f, kNight);
  c.ellipse(cx + r * 0.52f, cy, r * 0.1f, r * 0.16f, kEdge);
  c.line({cx + r * 0.52f, cy + r * 0.1f}, {cx + r * 0.15f, cy + r * 0.38f}, r * 0.04f, kEdge);
  c.ellipse(cx + r * 0.15f, cy + r * 0.38f, r * 0.05f, r * 0.05f, who == 1 ? kAmberI : kCyan);
}

Canvas draw_crew() {
  Canvas c(354, 222);
  c.vertical_gradient(0, 0, 354, 222, {0.10f, 0.13f, 0.18f, 1}, kNight);
  for (f32 x = 12; x < 354; x += 24) c.rect(x, 0, x + 1, 222, with_alpha(kEdge, 0.15f));  // the radio room's panels
  c.glow(177, 200, 160, with_alpha(kCyan, 0.12f));
  // The index picks crop and colours together, and the crops do not run left to right: face 1, the
  // one with the amber boom tip, is leftmost at x = 101.
  for (u32 i = 0; i < 3; ++i) face(c, kCrewCrop[i][0], kCrewCrop[i][1], kCrewCrop[i][2], i);
  return c;
}

// ---- boss pictures -----------------------------------------------------------------------------

void behemoth_picture(Canvas& c, f32 y, f32 w, f32 h) {
  // y is the top of this picture's row in the shared canvas, so vertical positions are y plus a
  // share of h, while horizontal ones count from 0.
  c.vertical_gradient(0, y, w, y + h, {0.35f, 0.20f, 0.15f, 1}, {0.08f, 0.05f, 0.05f, 1});
  c.rect(0, y + h * 0.82f, w, y + h, {0.07f, 0.06f, 0.06f, 1});
  const f32 cx = w * 0.5f;
  c.polygon({{cx - w * 0.3f, y + h * 0.55f}, {cx - w * 0.22f, y + h * 0.3f}, {cx + w * 0.2f, y + h * 0.25f},
             {cx + w * 0.32f, y + h * 0.5f}, {cx + w * 0.28f, y + h * 0.62f}, {cx - w * 0.26f, y + h * 0.64f}},
            {0.16f, 0.14f, 0.12f, 1});
  // The legs start at 0.6 h, above the hull's lower edge at 0.62 to 0.64 h, so no gap shows, and
  // they end at 0.85 h, inside the ground that begins at 0.82 h.
  for (f32 s : {-0.22f, -0.08f, 0.08f, 0.22f}) c.rect(cx + w * s - 8, y + h * 0.6f, cx + w * s + 8, y + h * 0.85f, kPanel);
  for (f32 s : {-1.0f, 0.0f, 1.0f}) c.glow(cx + w * 0.27f + s * 10, y + h * 0.42f, 14, kAmberI);
}

void vazer_picture(Canvas& c, f32 y, f32 w, f32 h) {
  c.vertical_gradient(0, y, w, y + h, {0.10f, 0.14f, 0.28f, 1}, {0.03f, 0.04f, 0.08f, 1});
  const f32 cx = w * 0.5f, cy = y + h * 0.45f;
  // The wing tips are higher than the middle, so the outline is concave at the top; the ellipse
  // drawn next covers that notch.
  c.polygon({{cx, cy - h * 0.1f}, {cx - w * 0.45f, cy - h * 0.2f}, {cx - w * 0.3f, cy + h * 0.05f}, {cx, cy + h * 0.1f},
             {cx + w * 0.3f, cy + h * 0.05f}, {cx + w * 0.45f, cy - h * 0.2f}},
            {0.14f, 0.18f, 0.30f, 1});
  c.ellipse(cx, cy, w * 0.06f, h * 0.16f, {0.18f, 0.24f, 0.40f, 1});
  c.line({cx - w * 0.2f, y + h * 0.9f}, {cx - w * 0.12f, y + h * 0.65f}, 3, kCyan);
  // Starts where the first stroke ends, so the two read as one bent bolt; the shared point has to
  // move in both lines.
  c.line({cx - w * 0.12f, y + h * 0.65f}, {cx - w * 0.16f, y + h * 0.55f}, 3, kCyan);
  c.glow(cx, cy - h * 0.08f, 22, kCyan);
}

void empress_picture(Canvas& c, f32 y, f32 w, f32 h) {
  c.vertical_gradient(0, y, w, y + h, {0.30f, 0.16f, 0.05f, 1}, {0.06f, 0.03f, 0.05f, 1});
  const f32 cx = w * 0.5f;
  c.ellipse(cx, y + h * 0.55f, w * 0.26f, h * 0.3f, {0.26f, 0.10f, 0.28f, 1});
  c.ellipse(cx, y + h * 0.25f, w * 0.09f, h * 0.12f, {0.30f, 0.12f, 0.33f, 1});
  for (f32 s : {-1.0f, 1.0f})
    c.line({cx + s * w * 0.2f, y + h * 0.6f}, {cx + s * w * 0.4f, y + h * 0.95f}, 7, {0.2f, 0.08f, 0.22f, 1});
  for (u32 i = 0; i < 5; ++i) c.glow(cx - w * 0.16f + (f32)i * w * 0.08f, y + h * 0.62f, 16, kAmberI);
}

Canvas draw_bosses() {
  // 512 x 288 is 16:9, and three rows give a canvas of 512 x 864. No clip is set per row, so each
  // picture has to keep within its own h.
  const f32 w = 512, h = 288;
  Canvas c((u32)w, (u32)(3 * h));
  behemoth_picture(c, 0, w, h);
  vazer_picture(c, h, w, h);
  empress_picture(c, 2 * h, w, h);
  return c;
}

// ---- module art --------------------------------------------------------------------------------

void module_cell(Canvas& c, f32 x, f32 y, f32 s, u32 d) {
  c.rect(x + 2, y + 2, x + s - 2, y + s - 2, kPanel);
  c.rect(x + 2, y + 2, x + s - 2, y + 6, d < 8 ? kCyan : d < 16 ? kAmberI : kRed);
  // The centre is below the middle to balance the strip on top. With s = 128 the ring's radius
  // ends at y + 108.8, just above the bars at y + 112.
  const f32 cx = x + s * 0.5f, cy = y + s * 0.55f, r = s * 0.3f;
  const Rgba ink = d < 8 ? kCyan : d < 16 ? kAmberI : kRed;
  c.ring(cx, cy, r, 3, with_alpha(ink, 0.5f));
  // One shape a module: a polygon of 3 to 8 sides, turned by the module number, with bars.
  const u32 sides = 3 + d % 6;
  std::vector<Pt> poly;
  for (u32 k = 0; k < sides; ++k) {
    const f32 a = 2.0f * QN_PI * (f32)k / (f32)sides + 0.3f * (f32)d;
    poly.push_back({cx + r * 0.7f * cosf(a), cy + r * 0.7f * sinf(a)});
  }
  c.polygon(poly, ink);
  // Sides come from d % 6 and bars from d / 6, so no two modules share both: module 15 has 6 sides
  // and 3 bars, module 21 has 6 sides and 4 bars.
  for (u32 k = 0; k < d / 6 + 1; ++k) c.rect(x + 10 + (f32)k * 10, y + s - 16, x + 16 + (f32)k * 10, y + s - 10, ink);
}

Canvas draw_modules() {
  Canvas c(512, 768);
  c.fill(kNight);
  for (u32 d = 0; d < 24; ++d) {
    const f32 x = (f32)(d % 4) * 128, y = (f32)(d / 4) * 128;
    // The grid has 24 cells but 22 modules; cells 22 and 23, the last two of the bottom row, keep
    // the background.
    if (d < 22) module_cell(c, x, y, 128, d);
  }
  return c;
}

// ---- directive cards ----------------------------------------------------------------------------

Canvas draw_cards() {
  Canvas c(990, 200);
  c.fill(kNight);
  const Rgba tint[3] = {kCyan, kAmberI, kRed};
  for (u32 k = 0; k < 3; ++k) {
    const f32 x = 330.0f * (f32)k;
    // Each card takes 330 of the 990 units and is inset by 3, which leaves 6 units of background
    // between neighbours.
    c.vertical_gradient(x + 3, 3, x + 327, 197, kPanel, kNight);
    c.rect(x + 3, 3, x + 327, 36, with_alpha(tint[k], 0.85f));
    c.rect(x + 3, 194, x + 327, 197, tint[k]);
    // Art: a target for the hunt, a shield for the hold, a chevron for the push.
    const f32 cx = x + 165, cy = 118;
    if (k == 0) {
      c.ring(cx, cy, 46, 6, tint[k]);
      c.ring(cx, cy, 22, 5, tint[k]);
      c.rect(cx - 2, cy - 64, cx + 2, cy + 64, with_alpha(tint[k], 0.7f));
      c.rect(cx - 64, cy - 2, cx + 64, cy + 2, with_alpha(tint[k], 0.7f));
    } else if (k == 1) {
      c.polygon({{cx - 45, cy - 50}, {cx + 45, cy - 50}, {cx + 40, cy + 10}, {cx, cy + 60}, {cx - 40, cy + 10}}, tint[k]);
      // A smaller shield in the panel colour over the first leaves only a rim of the tint, so it
      // has to come second.
      c.polygon({{cx - 30, cy - 38}, {cx + 30, cy - 38}, {cx + 26, cy + 6}, {cx, cy + 42}, {cx - 26, cy + 6}}, kPanel);
    } else {
      // Three copies 30 apart, each 14 high along its arms, leave gaps of 16. The outline is
      // concave, so it relies on polygon filling such shapes.
      for (f32 o : {-30.0f, 0.0f, 30.0f})
        c.polygon({{cx - 50, cy + o + 10}, {cx, cy + o - 25}, {cx + 50, cy + o + 10}, {cx + 50, cy + o + 24},
                   {cx, cy + o - 11}, {cx - 50, cy + o + 24}},
                  tint[k]);
    }
  }
  return c;
}

// root is an offset that is resolved again for each access, because the buffer may move as it
// grows.
std::vector<u8> texture_blob(const std::string& image, u32 width, u32 height) {
  BlobBytes b;
  const u32 root = b.reserve(sizeof(TextureBlobAsset), 16);
  b.at<TextureBlobAsset>(root)->format = TEX_FORMAT_RGBA8;
  b.at<TextureBlobAsset>(root)->is_srgb = 1;  // the sheets are colour pictures
  b.at<TextureBlobAsset>(root)->width = width;
  b.at<TextureBlobAsset>(root)->height = height;
  b.at<TextureBlobAsset>(root)->image.type_size = sizeof(BlobAssetRef);
  b.link_string(root + offsetof(TextureBlobAsset, image), image);
  b.reserve(0, 16);
  // Stamped last, because the stamp takes the blob's total size; nothing may be added after it.
  blob_header_stamp(b.at<void>(root), &kTextureBlobAssetType, b.data.size());
  return b.data;
}

}  // namespace

// The table is static, so the returned pointer stays valid. The count is kept by hand: a new row
// needs it raised, or the cooking step passes over that row.
const InterfaceSheet* interface_sheets(u32* count) {
  static const InterfaceSheet kSheets[] = {
      {"dunmorvale/directives/cards", draw_cards},
      {"dunmorvale/crew", draw_crew},
      {"dunmorvale/gauntlet/bosses", draw_bosses},
      {"dunmorvale/blueprints/modules", draw_modules},
  };
  *count = 4;
  return kSheets;
}

}  // namespace cook

bool cook_step_sheets(const CookContext& ctx, std::vector<CookEntry>& entries, std::string& error) {
  u32 count = 0;
  const cook::InterfaceSheet* sheets = cook::interface_sheets(&count);
  std::vector<std::vector<u8>> images(count);
  std::vector<u32> widths(count), heights(count);
  // The vectors have their full size before the threads start and each body writes only at its own
  // index, so no lock is needed.
  cook_parallel(ctx.threads, count, [&](u32 i) {
    const cook::Canvas c = sheets[i].draw();
    images[i] = cook_zstd(cook::ktx_rgba8(c.rgba8(), c.width(), c.height()));
    widths[i] = c.width();
    heights[i] = c.height();
  });
  for (u32 i = 0; i < count; ++i) {
    const std::string name = sheets[i].name;
    // The texture blob names its image without the cooked root; the loader adds "_rgba8.ktx".
    const std::string image = name + "_rgba8.ktx.zst";
    if (!cook_write(ctx, image, images[i], error)) return false;
    // For "dunmorvale/crew" the blob is "dunmorvale/crew.qna", the image file
    // "dunmorvale/crew_rgba8.ktx.zst", and the path inside the blob "/dunmorvale/crew". A failed
    // write ends the step at once, with the entries of earlier sheets already in the list.
    if (!cook_write(ctx, name + ".qna", cook::texture_blob("/" + name, widths[i], heights[i]), error)) return false;
    entries.push_back({name + ".qna", "TextureBlobAsset", "tools/cook/cook_sheets.cpp"});
    entries.push_back({image, "", "tools/cook/cook_sheets.cpp"});
  }
  return true;
}
