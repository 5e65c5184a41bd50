// The game's models, built from the shape library: the 201 entries of the model table and the
// three city models. Each model is one mesh of flat-shaded solids: the solids of a palette colour
// draw with the game's material of that colour, the others keep their vertex colours; near and
// far variants differ in their segment counts and bevels.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "cook/cook_materials.h"
#include "cook/cook_models.h"
#include "cook/cook_steps.h"
#include "cook/model_sizes.h"
#include "cook/model_writer.h"
#include "cook/shapes.h"
#include "dunmorvale/world/city.h"
#include "dunmorvale/scene/model_table.h"
#include "engine/assets/asset_blobs.h"
#include "lib/scalar.h"

namespace cook {
namespace {

// ---- palette -------------------------------------------------------------------------------

constexpr Colour kSteel{0.46f, 0.50f, 0.55f, 1}, kSteelDark{0.24f, 0.27f, 0.31f, 1};
// These values do more than tint: cook_shape_model hands each colour to cook_palette_find, which
// matches exact colours. Changing one component can therefore move every solid of that colour from
// a material to vertex colours, or the other way round.
constexpr Colour kVanguardAccent{0.25f, 0.85f, 1.0f, 1};
constexpr Colour kPhantomPlate{0.70f, 0.70f, 0.78f, 1}, kPhantomDark{0.32f, 0.30f, 0.40f, 1};
constexpr Colour kPhantomAccent{0.95f, 0.30f, 0.85f, 1};
constexpr Colour kRoninPlate{0.55f, 0.12f, 0.10f, 1}, kRoninDark{0.20f, 0.08f, 0.07f, 1};
constexpr Colour kRoninAccent{1.0f, 0.78f, 0.25f, 1};
constexpr Colour kChitin{0.12f, 0.10f, 0.11f, 1}, kChitinEdge{0.22f, 0.17f, 0.16f, 1};
constexpr Colour kAmber{1.0f, 0.62f, 0.12f, 1};
constexpr Colour kBehemothShell{0.31f, 0.27f, 0.23f, 1};
constexpr Colour kStorm{0.18f, 0.24f, 0.40f, 1}, kStormGlow{0.45f, 0.85f, 1.0f, 1};
constexpr Colour kQueen{0.30f, 0.11f, 0.33f, 1};
constexpr Colour kBone{0.72f, 0.68f, 0.60f, 1}, kIchor{0.42f, 0.92f, 0.30f, 1};
constexpr Colour kConcrete{0.42f, 0.42f, 0.40f, 1}, kConcreteDark{0.30f, 0.30f, 0.29f, 1};
constexpr Colour kAsphalt{0.09f, 0.09f, 0.10f, 1}, kRust{0.45f, 0.22f, 0.10f, 1};
constexpr Colour kSignal{1.0f, 0.35f, 0.12f, 1}, kWhiteHot{1.0f, 0.95f, 0.85f, 1};
constexpr Colour kPlasma{0.55f, 0.75f, 1.0f, 1}, kAlarm{1.0f, 0.12f, 0.10f, 1};
constexpr Colour kHive{0.20f, 0.09f, 0.12f, 1}, kMire{0.20f, 0.26f, 0.14f, 1};
constexpr Colour kWard{0.40f, 0.80f, 0.95f, 1};
constexpr Colour kYard{0.35f, 0.36f, 0.33f, 1};

// Detail level: segments of round solids and the bevel of boxes.
struct Lod {
  // Used as it is for most round solids, doubled by rings and wide discs, and cut to 8, 6 or 4 for
  // small parts. A ring thus has 24 pieces near and 8 far.
  u32 seg;
  // A factor on each box's own bevel, not a size: 1 keeps the bevel written at the call, 0 gives
  // the far variant plain boxes.
  f32 bevel;
};
// Segment counts stay multiples of four, so that round solids reach their full extent along
// every axis at both levels.
constexpr Lod kNear{12, 1.0f}, kFar{4, 0.0f};

// The frame parts take their colours from here, so one set of shapes serves all three frames and a
// change to a part shows on each of them.
struct Paint {
  Colour plate, dark, accent;
};
// This paint is also the one for part names without a frame prefix, and for the vector spar and
// vane.
constexpr Paint kVanguard{kSteel, kSteelDark, kVanguardAccent};
constexpr Paint kPhantom{kPhantomPlate, kPhantomDark, kPhantomAccent};
constexpr Paint kRonin{kRoninPlate, kRoninDark, kRoninAccent};

using M = ShapeMesh;

// ---- pilot frames ----------------------------------------------------------------------------
// Parts hang from their joint: limbs run down -y from the origin, forward is +z.

void frame_torso(M& m, const Paint& p, const Lod& l) {
  // Everything but the depths scales with these two sizes. The hull's centre and half height are
  // both h * 0.5, so the torso stands on its origin and fills y from 0 to h.
  const f32 h = kFrameTorsoHeight, w = kFrameTorsoWidth;
  add_box(m, {0, h * 0.5f, 0}, {w * 0.5f, h * 0.5f, 1.1f}, p.plate, 0.18f * l.bevel);
  // The plate spans z 0.9 to 1.2 while the hull's front is at 1.1, so it is sunk in by 0.2 and
  // stands out by 0.1. The accent after it starts at 1.18, inside this plate, and ends at 1.26.
  // Moving one of the three means moving the others.
  add_box(m, {0, h * 0.55f, 1.05f}, {w * 0.3f, h * 0.25f, 0.15f}, p.dark, 0.05f * l.bevel);
  add_box(m, {0, h * 0.62f, 1.22f}, {0.35f, 0.12f, 0.04f}, p.accent);
  add_box(m, {0, h * 0.5f, -1.25f}, {w * 0.32f, h * 0.36f, 0.3f}, p.dark, 0.08f * l.bevel);  // back pack
}

void frame_helm(M& m, const Paint& p, const Lod& l) {
  add_box(m, {0, 0.5f, 0}, {0.55f, 0.5f, 0.65f}, p.plate, 0.15f * l.bevel);
  // Spans z 0.56 to 0.68 against a helm front at 0.65, which leaves 0.03 showing.
  add_box(m, {0, 0.58f, 0.62f}, {0.4f, 0.08f, 0.06f}, p.accent);  // visor
  add_box(m, {0, 1.05f, -0.1f}, {0.06f, 0.1f, 0.4f}, p.dark);       // crest
}

void frame_waist(M& m, const Paint& p, const Lod& l) {
  add_box(m, {0, -0.45f, 0}, {1.2f, 0.45f, 0.85f}, p.dark, 0.12f * l.bevel);
  // The axle is 0.1 longer than the waist box on each side (1.3 against 1.2), so its ends show.
  add_cylinder(m, {-1.3f, -0.45f, 0}, {1.3f, -0.45f, 0}, 0.35f, l.seg, p.plate);  // hip axle
}

// Shared by thigh and shin. The limb fills y from 0 down to -length, and `side` (1 or -1) picks
// the x face that carries the accent strip, so left and right parts mirror each other.
void frame_limb(M& m, const Paint& p, const Lod& l, f32 length, f32 half_width, f32 side) {
  add_box(m, {0, -length * 0.5f, 0}, {half_width, length * 0.5f, half_width * 1.1f}, p.plate, 0.12f * l.bevel);
  // For a half width of 0.55 and side 1 the strip spans x 0.54 to 0.64: it starts just inside the
  // face and stands out 0.09.
  add_box(m, {side * (half_width + 0.04f), -length * 0.5f, 0}, {0.05f, length * 0.3f, half_width * 0.5f}, p.accent);
  // The joint roll keeps its top just under the origin: with a half width of 0.55 its axis is at y
  // -0.44 and its radius 0.4125, so it ends at -0.0275.
  add_cylinder(m, {-half_width * 0.9f, -half_width * 0.8f, 0}, {half_width * 0.9f, -half_width * 0.8f, 0},
               half_width * 0.75f, l.seg, p.dark);
}

void frame_thigh(M& m, const Paint& p, const Lod& l, f32 side) { frame_limb(m, p, l, kFrameThigh, 0.55f, side); }
void frame_shin(M& m, const Paint& p, const Lod& l, f32 side) {
  frame_limb(m, p, l, kFrameShin, 0.48f, side);
  // The guard reaches z 0.65, past the shin's front at 0.528 (0.48 * 1.1).
  add_box(m, {0, -kFrameShin * 0.45f, 0.55f}, {0.36f, kFrameShin * 0.35f, 0.1f}, p.dark, 0.04f * l.bevel);  // shin guard
}

void frame_foot(M& m, const Paint& p, const Lod& l) {
  // The outline is the foot seen from the side, length along x. The quarter turn lays that length
  // along z, and the offset of -0.6 puts the sole at y -0.6 and the outline's highest point, 0.6,
  // at the joint.
  add_extrusion(m, {{-0.9f, 0}, {1.3f, 0}, {1.1f, 0.35f}, {0.2f, 0.6f}, {-0.8f, 0.55f}}, 1.1f, {0, -0.6f, 0}, p.plate,
                basis_yaw(-1.57079633f));
  add_box(m, {0, -0.55f, 1.2f}, {0.4f, 0.05f, 0.05f}, p.accent);
  (void)l;
}

void frame_arm(M& m, const Paint& p, const Lod& l, f32 side) {
  // The one piece of the arm that depends on `side`: it shifts outwards by 0.2, covering x -0.55
  // to 0.95 for side 1.
  add_box(m, {side * 0.2f, 0.1f, 0}, {0.75f, 0.55f, 0.7f}, p.plate, 0.15f * l.bevel);  // pauldron
  add_box(m, {0, -1.2f, 0}, {0.4f, 1.0f, 0.42f}, p.dark, 0.08f * l.bevel);
  // The forearm starts at y -2.1 and the upper arm ends at -2.2. The elbow sphere, centred at -2.1
  // with radius 0.4, covers that overlap.
  add_box(m, {0, -2.9f, 0.1f}, {0.45f, 0.8f, 0.48f}, p.plate, 0.1f * l.bevel);
  add_ellipsoid(m, {0, -2.1f, 0}, {0.4f, 0.4f, 0.4f}, l.seg, p.accent);  // elbow
}

void frame_cuff(M& m, const Paint& p, const Lod& l) {
  add_frustum(m, {0, 0, 0}, {0, -1.1f, 0}, 0.5f, 0.42f, l.seg, p.plate);
  add_box(m, {0, -0.55f, 0.45f}, {0.2f, 0.3f, 0.06f}, p.accent);
}

void frame_arc_cuff(M& m, const Paint& p, const Lod& l) {
  // Builds the plain cuff first and extends it: the added box starts at y -1.05, inside the cuff's
  // end at -1.1, so no gap opens between them.
  frame_cuff(m, p, l);
  add_box(m, {0, -1.25f, 0}, {0.3f, 0.2f, 0.3f}, p.dark, 0.05f * l.bevel);
  add_cylinder(m, {0, -1.45f, -0.25f}, {0, -1.45f, 0.25f}, 0.12f, l.seg, p.accent);
}

void frame_spar(M& m, const Paint& p, const Lod& l) {
  // The spar runs backwards from its joint, z 0 to -2.4, and the cone takes over at exactly that
  // end.
  add_box(m, {0, 0, -1.2f}, {0.15f, 0.15f, 1.2f}, p.dark, 0.04f * l.bevel);
  add_cone(m, {0, 0, -2.4f}, {0, 0, -3.0f}, 0.2f, l.seg, p.accent);
}

void frame_vane(M& m, const Paint& p, const Lod&) {
  add_extrusion(m, {{0, 0}, {1.8f, 0.3f}, {1.6f, 0.7f}, {0, 0.5f}}, 0.08f, {0, 0, 0}, p.plate);
  // The tip is 0.1 thick against the blade's 0.08, so the accent stands out of the plate it lies
  // in.
  add_extrusion(m, {{1.55f, 0.32f}, {1.8f, 0.35f}, {1.65f, 0.62f}}, 0.1f, {0, 0, 0}, p.accent);
}

void autocannon(M& m, const Lod& l) {
  // The housing ends at z 1.1 and the barrels start at 1.0, inside it. Colours are fixed here, so
  // the gun looks the same whichever frame carries it.
  add_box(m, {0, 0, 0.2f}, {0.35f, 0.4f, 0.9f}, kSteelDark, 0.08f * l.bevel);
  for (f32 x : {-0.15f, 0.15f}) add_cylinder(m, {x, 0.05f, 1.0f}, {x, 0.05f, 3.0f}, 0.11f, l.seg, kSteel);
  add_cylinder(m, {0, -0.45f, 0.1f}, {0, -0.45f, 0.7f}, 0.22f, l.seg, kSteel);  // drum
  add_box(m, {0, 0.45f, 0.6f}, {0.08f, 0.05f, 0.2f}, kVanguardAccent);
}

// A frame part by its name without the frame's prefix; false when the name is no frame part.
bool frame_part(M& m, const std::string& part, const Paint& p, const Lod& l) {
  // Shapes are added only once a name has matched, so a false result leaves the mesh untouched.
  // build_model depends on that when it tries one prefix after another on the same mesh.
  if (part == "frame") frame_torso(m, p, l);
  else if (part == "helm") frame_helm(m, p, l);
  else if (part == "waist") frame_waist(m, p, l);
  else if (part == "thigh") frame_thigh(m, p, l, 1);
  else if (part == "left_thigh") frame_thigh(m, p, l, -1);
  else if (part == "shin") frame_shin(m, p, l, 1);
  else if (part == "left_shin") frame_shin(m, p, l, -1);
  else if (part == "foot" || part == "left_foot") frame_foot(m, p, l);
  else if (part == "right_arm") frame_arm(m, p, l, 1);
  else if (part == "left_arm") frame_arm(m, p, l, -1);
  else if (part == "right_cuff" || part == "left_cuff") frame_cuff(m, p, l);
  else if (part == "arc_right_cuff" || part == "arc_cuff") frame_arc_cuff(m, p, l);
  else if (part == "spar") frame_spar(m, p, l);
  else if (part == "vane") frame_vane(m, p, l);
  else return false;
  return true;
}

// ---- hunters -------------------------------------------------------------------------------

// A hunter's body: a segmented carapace along +z of the given length, amber joints at the
// shoulders and hips (the joints the radio tells the player to hit).
void hunter_body(M& m, f32 length, f32 width, const Lod& l, bool sac) {
  // The two ellipsoids together fill the length exactly: the front one ends at half * (0.45 +
  // 0.55), the rear one at -half * (0.35 + 0.65). A length of 3 gives z -1.5 to 1.5, with both
  // overlapping between -0.15 and 0.45.
  const f32 half = length * 0.5f;
  add_ellipsoid(m, {0, 0, half * 0.45f}, {width * 0.5f, width * 0.42f, half * 0.55f}, l.seg, kChitin);
  add_ellipsoid(m, {0, 0.05f, -half * 0.35f}, {width * 0.42f, width * 0.36f, half * 0.65f}, l.seg, kChitinEdge);
  // The joints stick out of the carapace on purpose of visibility: centred at 0.42 of the width
  // with radius 0.16, they reach 0.58, so the model is 1.16 times `width` across. A width of 1.6
  // gives about 1.86.
  for (f32 x : {-1.0f, 1.0f})
    for (f32 z : {half * 0.35f, -half * 0.25f})
      add_ellipsoid(m, {x * width * 0.42f, -width * 0.1f, z}, {0.16f * width, 0.16f * width, 0.16f * width},
                    l.seg > 6 ? 8 : 4, kAmber);
  // The sac's top is at 0.65 of the width, well above the carapace, which makes it the highest
  // point of the body: 0.91 for a width of 1.4.
  if (sac) add_ellipsoid(m, {0, width * 0.35f, -half * 0.5f}, {width * 0.3f, width * 0.3f, half * 0.3f}, l.seg, kAmber);
}

void hunter_wing(M& m, f32 side, const Lod& l, bool sail) {
  // Sail and wing differ in span and outline alone; joint, thickness and turn are shared.
  const f32 span = sail ? 2.2f : 3.0f;
  std::vector<P2> shape = sail ? std::vector<P2>{{0, 0}, {span, -0.4f}, {span * 0.8f, 1.2f}, {0.1f, 0.9f}}
                               : std::vector<P2>{{0, 0}, {span, 0.6f}, {span * 0.7f, 1.0f}, {0, 0.5f}};
  // Mirroring in x for side -1 also reverses the direction in which the outline runs, so
  // add_extrusion receives outlines of both directions from here.
  for (P2& p : shape) p.x *= side;
  // The outline is drawn upright in x and y; the quarter turn about x lays it flat, so its second
  // coordinate becomes the wing's depth.
  add_extrusion(m, shape, 0.06f, {0, 0, 0}, kChitinEdge, basis_pitch(1.57079633f));
  add_ellipsoid(m, {side * 0.1f, 0, 0}, {0.15f, 0.15f, 0.15f}, l.seg > 6 ? 8 : 4, kAmber);
}

// Also used by the larger creatures' limbs. The joint is at the origin and the tip keeps 0.45 of
// the radius: length 5 and radius 0.6 end in a tip of 0.27.
void hunter_limb(M& m, f32 length, f32 radius, const Lod& l) {
  add_frustum(m, {0, 0, 0}, {0, -length, 0}, radius, radius * 0.45f, l.seg > 6 ? 6 : 4, kChitin);
  // Centre and vertical radius are both 0.6 of the radius, so the amber cap starts at the joint's
  // height and does not rise above it.
  add_ellipsoid(m, {0, -radius * 0.6f, 0}, {radius * 0.9f, radius * 0.6f, radius * 0.9f}, l.seg > 6 ? 8 : 4, kAmber);
}

void scythe(M& m) {
  // Takes no detail level, so the near and far variants are the same mesh.
  add_extrusion(m, {{0, 0}, {0.3f, -0.2f}, {0.25f, -2.4f}, {0.05f, -2.8f}, {-0.1f, -1.4f}}, 0.08f, {0, 0, 0}, kChitinEdge);
}

// ---- bosses --------------------------------------------------------------------------------

void behemoth_body(M& m, const Lod& l) {
  // The parts are stacked in fractions of the height so that the whole runs from the ground to
  // exactly h: keel 0 to 0.05, belly 0.05 to 0.2, hull 0.1 to 0.74, rampart 0.64 to 1. Changing
  // one fraction can open a gap or change the total height.
  const f32 h = kBehemothHeight;
  add_box(m, {0, h * 0.42f, 0}, {6.5f, h * 0.32f, 9.0f}, kBehemothShell, 0.8f * l.bevel);             // hull
  add_box(m, {0, h * 0.82f, -1.0f}, {4.5f, h * 0.18f, 6.0f}, kBehemothShell, 0.6f * l.bevel);         // rampart
  add_box(m, {0, h * 0.55f, 9.6f}, {3.0f, h * 0.15f, 1.2f}, kChitin, 0.3f * l.bevel);                 // brow
  add_frustum(m, {0, h * 0.2f, 0}, {0, h * 0.05f, 0}, 4.5f, 3.5f, l.seg, kChitin);                   // belly
  // The eyes reach z 10.9, just past the brow's front at 10.8; a deeper brow would swallow them.
  for (f32 x : {-2.0f, 2.0f}) add_ellipsoid(m, {x, h * 0.6f, 10.6f}, {0.5f, 0.5f, 0.3f}, l.seg, kAmber);
  add_box(m, {0, h * 0.025f, 0}, {3.0f, h * 0.025f, 3.0f}, kChitin);  // keel down to the ground
}

// ---- city ----------------------------------------------------------------------------------

Colour block_colour(const BoxCollider& b, u32 i) {
  // The first matching test wins, so a tall wide block takes this colour even when a later test
  // fits too. Half sizes (12, 15, 12) give a height of 30, and then odd indices are light and even
  // ones dark.
  if (b.half_size.y * 2.0f > 25.0f && b.half_size.x > 10.0f) return (i & 1) ? kConcrete : kConcreteDark;
  if (b.half_size.y < 6.0f && b.half_size.x > 5.0f && b.half_size.z < 2.0f) return kRust;  // containers
  if (b.half_size.x > 60.0f) return kConcreteDark;                                            // the span deck
  // Every third index (0, 3, 6 and so on) is dark. As the index decides, reordering the city's
  // blocks recolours them.
  return (i % 3) ? kConcrete : kConcreteDark;
}

// Draws the collider's own centre and half sizes, so what is seen and what is collided with stay
// the same box; both callers pass a bevel of 0 to keep the corners square.
void add_collider_box(M& m, const BoxCollider& b, Colour c, f32 bevel) {
  add_box(m, {b.center.x, b.center.y, b.center.z}, {b.half_size.x, b.half_size.y, b.half_size.z}, c, bevel);
}

void city_model(M& m) {
  // One static instance serves all calls and is filled again by each, so two calls must not
  // overlap even though cook_step_models builds models in parallel. The names appended in
  // cooked_model_names list last_city once.
  static KsCity city;
  city_build(&city);
  for (u32 i = 0; i < city.block_count; ++i) add_collider_box(m, city.blocks[i].box, block_colour(city.blocks[i].box, i), 0);
  for (u32 i = 0; i < city.overhead_count; ++i) add_collider_box(m, city.overhead[i].box, kSignal, 0);
  // Window bands on the tall blocks: thin strips on the street faces, inside the block's outline.
  for (u32 i = 0; i < city.block_count; ++i) {
    const BoxCollider& b = city.blocks[i].box;
    // Bands need a block at least 20 high and 20 wide in x; lower or narrower ones stay plain.
    if (b.half_size.y < 10.0f || b.half_size.x < 10.0f) continue;
    // Heights count from the ground, which takes the block's base to be at y 0. For a half height
    // of 15 the limit is 27, so bands sit at 6, 13 and 20, and 27 itself is left out.
    for (f32 y = 6.0f; y < b.half_size.y * 2.0f - 3.0f; y += 7.0f)
      for (f32 side : {-1.0f, 1.0f})
        add_box(m, {b.center.x + side * (b.half_size.x - 0.05f), y, b.center.z},
                {0.05f, 0.6f, b.half_size.z * 0.8f}, kAsphalt);
  }
  // The street: one asphalt slab under the whole layout, its top at the ground.
  f32 lo[3], hi[3];
  // The bounds have to be taken after the last block and before the slab, as the slab is sized
  // from them. Bounds of -80 to 100 in x give a centre of 10 and a half size of 90. The slab's
  // height runs from -0.5 to 0.
  shape_bounds(m, lo, hi);
  add_box(m, {(lo[0] + hi[0]) * 0.5f, -0.25f, (lo[2] + hi[2]) * 0.5f}, {(hi[0] - lo[0]) * 0.5f, 0.25f, (hi[2] - lo[2]) * 0.5f},
          kAsphalt);
}

void street_wreck(M& m, const Lod& l) {
  add_box(m, {0, 0.9f, 0}, {1.1f, 0.6f, 2.4f}, kRust, 0.15f * l.bevel, basis_roll(0.12f));
  add_box(m, {0, 1.7f, -0.3f}, {0.95f, 0.35f, 1.2f}, kConcreteDark, 0.1f * l.bevel, basis_roll(0.12f));
  // Each wheel is 0.3 wide, x 0.85 to 1.15, and its axle height equals its radius, so it touches
  // the ground at y 0. The body leans by 0.12 radians; the wheels stay level.
  for (f32 x : {-1.0f, 1.0f})
    for (f32 z : {-1.5f, 1.5f}) add_cylinder(m, {x * 1.15f, 0.4f, z}, {x * 0.85f, 0.4f, z}, 0.4f, l.seg, kAsphalt);
}

void utility_span(M& m, const Lod& l) {
  for (f32 x : {-12.0f, 12.0f}) add_box(m, {x, 6.0f, 0}, {0.4f, 6.0f, 0.4f}, kConcreteDark, 0.05f * l.bevel);
  // The beam's half length of 12.4 is the post position plus the post's half width, so its ends
  // line up with the posts' outer faces. Move the posts and this must follow.
  add_box(m, {0, 11.6f, 0}, {12.4f, 0.2f, 0.3f}, kRust);
  // The wires drop from 11.2 to 10.6 along the span, below the beam's underside at 11.4.
  for (f32 z : {-0.25f, 0.25f}) add_cylinder(m, {-12, 11.2f, z}, {12, 10.6f, z}, 0.04f, 4, kAsphalt);
}

// ---- generic effect and prop solids ---------------------------------------------------------

void orb(M& m, f32 r, Colour c, const Lod& l) { add_ellipsoid(m, {0, 0, 0}, {r, r, r}, l.seg, c); }
// The origin is the rear end of the axis and the bolt points along +z. Segments are capped at 8,
// so near uses 8 and far 4.
void bolt(M& m, f32 length, f32 r, Colour c, const Lod& l) {
  add_capsule(m, {0, 0, 0}, {0, 0, length}, r, l.seg > 8 ? 8 : l.seg, c);
}
// A flat ring in the xz plane made of straight four-sided bars. The corners lie on the radius and
// the middles of the bars inside it: at radius 8 the far variant's 8 bars come in to about 7.39,
// the near variant's 24 to about 7.93.
void ring(M& m, f32 radius, f32 thick, Colour c, const Lod& l) {
  const u32 n = l.seg * 2;
  for (u32 i = 0; i < n; ++i) {
    const f32 a0 = 2.0f * QN_PI * (f32)i / (f32)n, a1 = 2.0f * QN_PI * (f32)(i + 1) / (f32)n;
    add_cylinder(m, {radius * cosf(a0), 0, radius * sinf(a0)}, {radius * cosf(a1), 0, radius * sinf(a1)}, thick, 4, c);
  }
}
// A diamond standing on the origin, h high and 0.6 h wide. It has no round parts and so takes no
// detail level.
void shard(M& m, f32 h, Colour c) {
  add_extrusion(m, {{0, 0}, {0.3f * h, 0.5f * h}, {0, h}, {-0.3f * h, 0.5f * h}}, 0.25f * h, {0, 0, 0}, c);
}

// ---- the table ------------------------------------------------------------------------------

bool ends_with(const std::string& s, const char* tail) {
  const size_t n = strlen(tail);
  // The length test has to come first: for a shorter string the unsigned subtraction would wrap
  // round and compare would throw out_of_range.
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

// Kept whole: a table of the models by name, one line per model.
bool build_model(const std::string& name, ShapeMesh& m) {
  // Adds the model's shapes to `m` and returns false when no branch knows the name. The far suffix
  // is taken off first, so each branch below serves both variants and differs only through `l`.
  std::string base = name;
  Lod l = kNear;
  // "ripper_far" becomes "ripper" with kFar. A model name must not end in "_far" for another
  // reason, since it would lose those four characters here.
  if (ends_with(name, "_far")) {
    base = name.substr(0, name.size() - 4);
    l = kFar;
  }
  // Frames: the three paints and their shared parts.
  if (base.rfind("phantom_", 0) == 0 && frame_part(m, base.substr(8), kPhantom, l)) return true;
  // Prefix and part must both match: "ronin_left_shin" becomes "left_shin" in the ronin paint.
  // With an unknown part the whole name goes on to the tests below. The number given to substr is
  // the prefix length and changes with it.
  if (base.rfind("ronin_", 0) == 0 && frame_part(m, base.substr(6), kRonin, l)) return true;
  if (base.rfind("vanguard_", 0) == 0 && frame_part(m, base.substr(9), kVanguard, l)) return true;
  // A bare part name such as "helm" gets the vanguard paint. This runs before the chain below, so
  // a model there must not share a name with a frame part or its branch is not reached.
  if (frame_part(m, base, kVanguard, l)) return true;
  const std::string& b = base;
  // Hunters.
  if (b == "ripper") hunter_body(m, kRipperLength, 1.3f, l, false);
  else if (b == "stalker") hunter_body(m, kStalkerLength, 1.6f, l, false);
  else if (b == "spitter") hunter_body(m, 3.0f, 1.4f, l, true);
  else if (b == "shrieker") hunter_body(m, 2.6f, 1.1f, l, false);
  else if (b == "wing_l" || b == "wing_r") hunter_wing(m, b == "wing_l" ? -1.0f : 1.0f, l, false);
  else if (b == "sail_l" || b == "sail_r") hunter_wing(m, b == "sail_l" ? -1.0f : 1.0f, l, true);
  else if (b == "hunter_ripper") hunter_body(m, kRipperLength, 1.3f, l, false);
  else if (b == "hunter_stalker") hunter_body(m, kStalkerLength, 1.6f, l, false);
  else if (b == "hunter_ripper_fore" || b == "hunter_stalker_fore") {
    const f32 len = b == "hunter_ripper_fore" ? kRipperLength : kStalkerLength;
    // Spans z from -0.1 to 0.5 of the length, so its front end falls where the whole body's does.
    // The aft half covers -0.57 to 0.07, and the two overlap around the origin.
    add_ellipsoid(m, {0, 0, len * 0.2f}, {0.6f, 0.5f, len * 0.3f}, l.seg, kChitin);
    add_frustum(m, {0, 0, 0}, {0, 0, -0.2f}, 0.45f, 0.4f, l.seg, kAmber);  // the torn seam
  } else if (b == "hunter_ripper_aft" || b == "hunter_stalker_aft") {
    const f32 len = b == "hunter_ripper_aft" ? kRipperLength : kStalkerLength;
    add_ellipsoid(m, {0, 0, -len * 0.25f}, {0.55f, 0.45f, len * 0.32f}, l.seg, kChitinEdge);
    // Mirrors the fore half's seam: this one faces +z, the other -z, so the torn ends face each
    // other.
    add_frustum(m, {0, 0, 0}, {0, 0, 0.2f}, 0.4f, 0.35f, l.seg, kAmber);
  } else if (b == "hunter_skull") {
    add_ellipsoid(m, {0, 0, 0.3f}, {0.45f, 0.35f, 0.55f}, l.seg, kChitin);
    // Details this small use a fixed 6 segments in both variants, here and in the branches below.
    for (f32 x : {-0.2f, 0.2f}) add_ellipsoid(m, {x, 0.12f, 0.75f}, {0.08f, 0.06f, 0.04f}, 6, kAmber);
  } else if (b == "hunter_fang_l" || b == "hunter_fang_r") {
    add_cone(m, {0, 0, 0}, {b == "hunter_fang_l" ? -0.1f : 0.1f, -0.2f, 0.6f}, 0.09f, 6, kBone);
  } else if (b == "hunter_upper") hunter_limb(m, 1.6f, 0.22f, l);
  else if (b == "hunter_scythe") scythe(m);
  else if (b == "hunter_shank" || b == "chitin_tibia") hunter_limb(m, 1.8f, 0.16f, l);
  else if (b == "chitin_femur") hunter_limb(m, 1.5f, 0.2f, l);
  else if (b == "guard") {
    hunter_body(m, 3.6f, 2.0f, l, false);
    add_box(m, {0, 0.9f, 0.6f}, {1.3f, 0.2f, 1.3f}, kChitinEdge, 0.1f * l.bevel);
  } else if (b == "brood") {
    for (u32 i = 0; i < 5; ++i) {
      // 1.2566 is a fifth of a full turn, which spreads the five eggs evenly. A different count
      // needs a different angle. Odd ones sit 0.1 higher; the first and last are neighbours and
      // both low.
      const f32 a = 1.2566f * (f32)i;
      add_ellipsoid(m, {0.5f * cosf(a), 0.35f + 0.1f * (f32)(i & 1), 0.5f * sinf(a)}, {0.35f, 0.45f, 0.35f}, l.seg, kAmber);
    }
    add_ellipsoid(m, {0, 0.15f, 0}, {1.0f, 0.2f, 1.0f}, l.seg, kChitin);
  } else if (b == "mantle_l" || b == "mantle_r" || b == "hatch_l" || b == "hatch_r") {
    const f32 s = (b == "mantle_l" || b == "hatch_l") ? -1.0f : 1.0f;
    // The first letter is enough to tell mantle from hatch because only these four names reach
    // this line; the mantle is 1.6 deep and the hatch 0.9.
    add_extrusion(m, {{0, 0}, {s * 1.2f, 0.2f}, {s * 1.0f, 0.9f}, {0, 0.7f}}, b[0] == 'm' ? 1.6f : 0.9f, {0, 0, 0},
                  kChitinEdge);
  }
  // Siege Behemoth.
  else if (b == "behemoth") behemoth_body(m, l);
  else if (b == "rampart_eyes") {
    for (f32 x : {-1.2f, 0.0f, 1.2f}) add_ellipsoid(m, {x, 0, 0}, {0.45f, 0.3f, 0.2f}, l.seg, kAmber);
  } else if (b == "rampart_claw") {
    add_box(m, {0, -0.8f, 0}, {0.7f, 0.8f, 0.9f}, kBehemothShell, 0.15f * l.bevel);
    // The claws start at y -1.5, inside the box that ends at -1.6, so their bases are hidden.
    for (f32 x : {-0.45f, 0.0f, 0.45f}) add_cone(m, {x, -1.5f, 0.6f}, {x, -2.6f, 1.4f}, 0.22f, 6, kBone);
  } else if (b == "rampart_joint") orb(m, 1.1f, kAmber, l);
  else if (b == "rampart_thigh") {
    add_box(m, {0, -3.0f, 0}, {1.2f, 3.0f, 1.4f}, kBehemothShell, 0.3f * l.bevel);
  } else if (b == "jaw_l" || b == "jaw_r") {
    const f32 s = b == "jaw_l" ? -1.0f : 1.0f;
    add_extrusion(m, {{0, 0}, {s * 1.6f, -0.3f}, {s * 1.4f, -1.0f}, {0, -0.8f}}, 2.4f, {0, 0, 0}, kBehemothShell);
  } else if (b == "siege_armor") {
    add_box(m, {0, 0, 0}, {3.0f, 0.4f, 2.2f}, kBehemothShell, 0.2f * l.bevel);
  }
  // Shots and hangar.
  else if (b == "autocannon") autocannon(m, l);
  else if (b == "kinetic") bolt(m, 1.2f, 0.12f, kWhiteHot, l);
  else if (b == "beam") add_cylinder(m, {0, 0, 0}, {0, 0, 1}, 0.2f, l.seg, kPlasma);
  else if (b == "argos") {
    add_box(m, {0, 2.0f, 0}, {3.0f, 1.2f, 6.0f}, kSteel, 0.3f * l.bevel);
    add_box(m, {0, 3.4f, -2.0f}, {1.5f, 0.4f, 2.0f}, kSteelDark, 0.15f * l.bevel);
    // With radius 0.7 at x 3.6 the engines reach in to 2.9, just inside the hull's side at 3.0,
    // and so look attached.
    for (f32 x : {-3.6f, 3.6f}) add_cylinder(m, {x, 2.2f, -2}, {x, 2.2f, 2}, 0.7f, l.seg, kSteelDark);
  } else if (b == "turntable") {
    add_cylinder(m, {0, 0, 0}, {0, 0.4f, 0}, 7.0f, l.seg * 2, kSteelDark);
    ring(m, 6.6f, 0.08f, kVanguardAccent, l);
  } else if (b == "yard_slab") add_box(m, {0, -0.25f, 0}, {20, 0.25f, 20}, kYard);
  else if (b == "yard_plinth") add_box(m, {0, 0.6f, 0}, {2.0f, 0.6f, 2.0f}, kConcrete, 0.1f * l.bevel);
  // Arc sword.
  else if (b == "arc_support" || b == "arc_index" || b == "arc_ring" || b == "arc_thumb") {
    add_capsule(m, {0, 0, 0}, {0, -0.5f, 0.05f}, 0.11f, 8, kSteelDark);
  } else if (b == "arc_hilt") {
    add_cylinder(m, {0, 0.4f, 0}, {0, -0.4f, 0}, 0.12f, l.seg, kSteelDark);
    add_box(m, {0, -0.45f, 0}, {0.35f, 0.05f, 0.12f}, kSteel);
  } else if (b == "arc_edge") {
    add_extrusion(m, {{-0.12f, 0}, {0.12f, 0}, {0.06f, 4.6f}, {0, 4.9f}, {-0.06f, 4.6f}}, 0.05f, {0, 0, 0}, kStormGlow);
  }
  // Support.
  else if (b == "pod") {
    add_capsule(m, {0, 0, -0.5f}, {0, 0, 0.5f}, 0.3f, l.seg, kSteel);
    add_cone(m, {0, 0, -0.85f}, {0, 0, -1.1f}, 0.18f, 6, kSignal);
  } else if (b == "drone") {
    add_ellipsoid(m, {0, 0, 0}, {0.5f, 0.25f, 0.5f}, l.seg, kSteel);
    for (f32 x : {-0.7f, 0.7f}) add_cylinder(m, {x, 0, 0}, {x, 0.08f, 0}, 0.3f, l.seg, kSteelDark);
    add_ellipsoid(m, {0, -0.05f, 0.45f}, {0.1f, 0.1f, 0.06f}, 6, kVanguardAccent);
  } else if (b == "splinter") shard(m, 0.6f, kSteel);
  // Vazer Ovovezaru.
  else if (b == "tempest_head") {
    add_ellipsoid(m, {0, 0, 0}, {1.6f, 1.0f, 2.4f}, l.seg, kStorm);
    for (f32 x : {-0.8f, 0.8f}) add_ellipsoid(m, {x, 0.3f, 2.0f}, {0.3f, 0.2f, 0.2f}, 6, kStormGlow);
  } else if (b == "tempest_scale") {
    add_extrusion(m, {{-0.8f, 0}, {0.8f, 0}, {0, 1.4f}}, 0.2f, {0, 0, 0}, kStorm, basis_pitch(1.57079633f));
  } else if (b == "tempest_port" || b == "tempest_starboard") {
    const f32 s = b == "tempest_port" ? -1.0f : 1.0f;
    add_extrusion(m, {{0, 0}, {s * 9.0f, -1.5f}, {s * 7.0f, 3.0f}, {0, 2.5f}}, 0.25f, {0, 0, 0}, kStorm,
                  basis_pitch(1.57079633f));
    add_cylinder(m, {0, 0, 0}, {s * 8.0f, 0, -1.0f}, 0.15f, 6, kStormGlow);
  } else if (b == "tempest_tail") {
    // The profile pairs are a fraction along the axis and a radius: 1.0 at the root, 0.6 at z -4
    // and a point at z -8. The hive spire below uses the same form.
    add_lathe(m, {0, 0, 0}, {0, 0, -8}, {{0, 1.0f}, {0.5f, 0.6f}, {1, 0}}, l.seg, kStorm);
  } else if (b == "tempest_maw") {
    add_cone(m, {0, 0, 0}, {0, 0, 1.5f}, 1.2f, l.seg, kChitin);
    ring(m, 1.0f, 0.07f, kStormGlow, l);
  } else if (b == "storm_cell") orb(m, 1.5f, kStormGlow, l);
  else if (b == "afterburner") add_cone(m, {0, 0, 0}, {0, 0, -3.0f}, 0.7f, l.seg, kPlasma);
  else if (b == "tempest_lobe") add_ellipsoid(m, {0, 0, 0}, {0.9f, 0.6f, 1.3f}, l.seg, kStorm);
  // Brood Empress.
  else if (b == "empress") {
    add_ellipsoid(m, {0, 6.0f, 0}, {5.0f, 4.0f, 7.0f}, l.seg, kQueen);
    add_ellipsoid(m, {0, 8.5f, 5.5f}, {2.2f, 2.0f, 2.4f}, l.seg, kQueen);
    add_ellipsoid(m, {0, 5.0f, -6.0f}, {3.5f, 3.5f, 3.0f}, l.seg, kAmber);  // the brood chamber
  } else if (b == "queen_limb") hunter_limb(m, 5.0f, 0.6f, l);
  else if (b == "queen_claw") {
    add_cone(m, {0, 0, 0}, {0, -2.4f, 0.8f}, 0.45f, l.seg, kBone);
  } else if (b == "queen_sac") orb(m, 0.9f, kAmber, l);
  else if (b == "queen_iris") add_ellipsoid(m, {0, 0, 0}, {0.6f, 0.6f, 0.15f}, l.seg, kAmber);
  else if (b == "queen_petal") {
    add_extrusion(m, {{-0.6f, 0}, {0.6f, 0}, {0.4f, 2.2f}, {0, 2.6f}, {-0.4f, 2.2f}}, 0.12f, {0, 0, 0}, kQueen);
  } else if (b == "queen_heart") orb(m, 1.4f, kAlarm, l);
  // Frame gear and extraction.
  else if (b == "radiator") {
    add_box(m, {0, 0, 0}, {0.7f, 0.9f, 0.15f}, kSteelDark, 0.04f * l.bevel);
    // The limit is 0.71 and not 0.7 so that rounding in the repeated additions cannot drop the
    // last fin. The five fins sit at -0.7, -0.35, 0, 0.35 and 0.7.
    for (f32 y = -0.7f; y <= 0.71f; y += 0.35f) add_box(m, {0, y, 0.18f}, {0.6f, 0.05f, 0.04f}, kVanguardAccent);
  } else if (b == "vector_spar") frame_spar(m, kVanguard, l);
  else if (b == "vector_vane") frame_vane(m, kVanguard, l);
  else if (b == "sunbreak") {
    add_box(m, {0, 0, 1.0f}, {0.45f, 0.45f, 1.6f}, kSteel, 0.1f * l.bevel);
    // Starts where the housing ends, z 2.6, and flares from 0.35 to 0.55 towards the muzzle.
    add_frustum(m, {0, 0, 2.6f}, {0, 0, 3.3f}, 0.35f, 0.55f, l.seg, kWhiteHot);
  } else if (b == "sunbreak_l" || b == "sunbreak_r") {
    const f32 s = b == "sunbreak_l" ? -1.0f : 1.0f;
    // The inner face is at x 0.45, exactly the half width of the "sunbreak" housing, so the side
    // pieces fit against it when they share an origin.
    add_box(m, {s * 0.6f, 0, 1.0f}, {0.15f, 0.3f, 1.2f}, kSteelDark, 0.04f * l.bevel);
  } else if (b == "evac") {
    add_box(m, {0, 1.5f, 0}, {2.5f, 1.5f, 5.0f}, kSteel, 0.3f * l.bevel);
    for (f32 x : {-3.2f, 3.2f}) add_cylinder(m, {x, 1.5f, -1}, {x, 1.5f, 1}, 1.0f, l.seg, kSteelDark);
  } else if (b == "evac_beacon") {
    add_cylinder(m, {0, 0, 0}, {0, 3.0f, 0}, 0.15f, 6, kSteelDark);
    add_ellipsoid(m, {0, 3.2f, 0}, {0.3f, 0.3f, 0.3f}, l.seg, kSignal);
  }
  // Homecoming and the lifter.
  else if (b == "home_flagship") {
    add_box(m, {0, 6, 0}, {8, 4, 30}, kSteel, 0.8f * l.bevel);
    add_box(m, {0, 12, -10}, {4, 3, 8}, kSteelDark, 0.4f * l.bevel);
    // The bow's base lies on the hull's front face at z 30; a longer hull needs both z values of
    // the cone moved.
    add_cone(m, {0, 6, 30}, {0, 6, 40}, 6.0f, l.seg, kSteel);
  } else if (b == "salvage_pad") {
    add_cylinder(m, {0, 0, 0}, {0, 0.3f, 0}, 6.0f, l.seg * 2, kConcrete);
    ring(m, 5.4f, 0.1f, kSignal, l);
  } else if (b == "argos_lifter") {
    add_box(m, {0, 0, 0}, {3, 1.2f, 7}, kSteel, 0.3f * l.bevel);
    for (f32 x : {-4.5f, 4.5f})
      for (f32 z : {-4.0f, 4.0f}) add_cylinder(m, {x, 0.5f, z}, {x, 0.9f, z}, 1.6f, l.seg, kSteelDark);
  } else if (b == "argos_lz") ring(m, 8.0f, 0.15f, kSignal, l);
  else if (b == "argos_cache") add_box(m, {0, 0.6f, 0}, {1.0f, 0.6f, 0.7f}, kRust, 0.08f * l.bevel);
  else if (b == "ichor_shard") shard(m, 0.8f, kIchor);
  // Hive and mire.
  else if (b == "hive_spire") add_lathe(m, {0, 0, 0}, {0, 30, 0}, {{0, 5}, {0.4f, 3}, {0.8f, 1.2f}, {1, 0}}, l.seg, kHive);
  else if (b == "hive_roots") {
    for (u32 i = 0; i < 6; ++i) {
      // 1.0472 is a sixth of a full turn, for the six roots. Each runs from a shared point 1 above
      // the ground down to radius 9, thinning from 1.4 to 0.3.
      const f32 a = 1.0472f * (f32)i;
      add_frustum(m, {0, 1, 0}, {9 * cosf(a), 0, 9 * sinf(a)}, 1.4f, 0.3f, 6, kHive);
    }
  } else if (b == "hive_bud") add_ellipsoid(m, {0, 1.2f, 0}, {1, 1.4f, 1}, l.seg, kAmber);
  else if (b == "hive_seed") add_ellipsoid(m, {0, 0, 0}, {0.3f, 0.45f, 0.3f}, l.seg, kAmber);
  else if (b == "mire_body") add_ellipsoid(m, {0, 1.5f, 0}, {2.4f, 1.5f, 3.4f}, l.seg, kMire);
  else if (b == "mire_head") add_ellipsoid(m, {0, 0, 0.6f}, {0.9f, 0.7f, 1.1f}, l.seg, kMire);
  else if (b == "mire_jaw") add_extrusion(m, {{-0.7f, 0}, {0.7f, 0}, {0.5f, -0.3f}, {-0.5f, -0.3f}}, 1.2f, {0, 0, 0}, kChitin);
  else if (b == "mire_sac") orb(m, 0.7f, kIchor, l);
  else if (b == "mire_arm") hunter_limb(m, 2.2f, 0.3f, l);
  else if (b == "mire_talon") add_cone(m, {0, 0, 0}, {0, -1.0f, 0.3f}, 0.2f, 6, kBone);
  else if (b == "venom_glob") orb(m, 0.35f, kIchor, l);
  else if (b == "venom_pool") add_cylinder(m, {0, 0, 0}, {0, 0.05f, 0}, 2.0f, l.seg * 2, kIchor);
  // Wards, fronts and effects.
  else if (b == "ward_base") add_frustum(m, {0, 0, 0}, {0, 1.2f, 0}, 1.5f, 1.0f, l.seg, kConcreteDark);
  else if (b == "ward_emitter") {
    add_cylinder(m, {0, 0, 0}, {0, 2.0f, 0}, 0.2f, 6, kSteelDark);
    // The head spans y 1.95 to 2.65, so it sinks 0.05 into the post, which ends at 2.0.
    add_ellipsoid(m, {0, 2.3f, 0}, {0.35f, 0.35f, 0.35f}, l.seg, kWard);
  } else if (b == "arc_sheath") add_box(m, {0, -2.4f, 0}, {0.18f, 2.4f, 0.08f}, kSteelDark, 0.03f * l.bevel);
  else if (b == "tracer") bolt(m, 3.0f, 0.05f, kSignal, l);
  else if (b == "front_bolt") bolt(m, 6.0f, 0.15f, kStormGlow, l);
  else if (b == "front_fork") {
    add_cylinder(m, {0, 0, 0}, {0.8f, -3, 0}, 0.1f, 5, kStormGlow);
    // Starts at the first bar's end point, (0.8, -3); the two must change together or the fork
    // breaks apart.
    add_cylinder(m, {0.8f, -3, 0}, {-0.4f, -6, 0}, 0.08f, 5, kStormGlow);
  } else if (b == "front_blast") orb(m, 2.0f, kWhiteHot, l);
  else if (b == "front_ring") ring(m, 3.0f, 0.12f, kStormGlow, l);
  else if (b == "front_clock") {
    ring(m, 1.5f, 0.06f, kSignal, l);
    // The hand runs from the centre to z 1.2, staying inside the ring of radius 1.5.
    add_box(m, {0, 0, 0.6f}, {0.04f, 0.04f, 0.6f}, kSignal);
  } else if (b == "front_safe") ring(m, 4.0f, 0.1f, kWard, l);
  else if (b == "ward_impact") orb(m, 0.8f, kWard, l);
  else if (b == "flash_seam") add_box(m, {0, 0, 0}, {0.05f, 1.0f, 0.05f}, kWhiteHot);
  else if (b == "ichor_jet") add_cone(m, {0, 0, 0}, {0, 0, 2.0f}, 0.25f, l.seg, kIchor);
  else if (b == "ichor_pool") add_cylinder(m, {0, 0, 0}, {0, 0.04f, 0}, 1.5f, l.seg * 2, kIchor);
  else if (b == "comet") orb(m, 0.6f, kWhiteHot, l);
  else if (b == "comet_jet") add_cone(m, {0, 0, 0}, {0, 0, -4.0f}, 0.5f, l.seg, kSignal);
  else if (b == "breach") add_cylinder(m, {0, 0, 0}, {0, 0.1f, 0}, 3.5f, l.seg * 2, kHive);
  else if (b == "arc_contact") orb(m, 0.4f, kStormGlow, l);
  else if (b == "arc_contact_glint") shard(m, 0.5f, kWhiteHot);
  else if (b == "plasma") orb(m, 0.5f, kPlasma, l);
  else if (b == "reversal") ring(m, 1.2f, 0.06f, kWhiteHot, l);
  else if (b == "vector_exhaust") add_cone(m, {0, 0, 0}, {0, 0, -2.0f}, 0.3f, l.seg, kPlasma);
  else if (b == "sunbreak_flash") orb(m, 1.0f, kWhiteHot, l);
  else if (b == "tell") orb(m, 0.3f, kAmber, l);
  else if (b == "core") orb(m, 0.9f, kAmber, l);
  else if (b == "alarm") add_cone(m, {0, 0, 0}, {0, 0.6f, 0}, 0.35f, l.seg, kAlarm);
  else if (b == "jet") add_cone(m, {0, 0, 0}, {0, 0, -1.5f}, 0.25f, l.seg, kPlasma);
  // Hollow Regent and wardens.
  else if (b == "regent_torso" || b == "regent_chest") {
    add_box(m, {0, 1.6f, 0}, {1.6f, 1.6f, 0.9f}, kBone, 0.2f * l.bevel);
    // Reaches z 1.05 while the chest's front is at 0.9, so 0.15 of it shows.
    add_ellipsoid(m, {0, 1.9f, 0.8f}, {0.5f, 0.5f, 0.25f}, l.seg, kIchor);
  } else if (b == "regent_head" || b == "regent_skull") {
    add_ellipsoid(m, {0, 0.5f, 0}, {0.55f, 0.65f, 0.6f}, l.seg, kBone);
    for (f32 x : {-0.2f, 0.2f}) add_ellipsoid(m, {x, 0.6f, 0.5f}, {0.1f, 0.07f, 0.05f}, 6, kIchor);
  } else if (b == "regent_jaw") add_box(m, {0, -0.15f, 0.25f}, {0.4f, 0.15f, 0.35f}, kBone, 0.05f * l.bevel);
  else if (b == "regent_right_arm" || b == "regent_left_arm") {
    // Unlike frame_arm there is no side factor: the right and left names give the same mesh, as
    // they do for the regent's cuffs, thighs, shins and feet.
    add_capsule(m, {0, 0, 0}, {0, -2.2f, 0}, 0.35f, l.seg, kBone);
  } else if (b == "regent_right_cuff" || b == "regent_left_cuff" || b == "regent_bracer") {
    add_frustum(m, {0, 0, 0}, {0, -1.8f, 0}, 0.32f, 0.26f, l.seg, kBone);
  } else if (b == "regent_fist") add_box(m, {0, -0.25f, 0}, {0.3f, 0.25f, 0.3f}, kBone, 0.06f * l.bevel);
  else if (b == "regent_right_thigh" || b == "regent_left_thigh") {
    add_capsule(m, {0, 0, 0}, {0, -2.6f, 0}, 0.45f, l.seg, kBone);
  } else if (b == "regent_right_shin" || b == "regent_left_shin") {
    add_capsule(m, {0, 0, 0}, {0, -2.8f, 0}, 0.38f, l.seg, kBone);
  } else if (b == "regent_right_foot" || b == "regent_left_foot") {
    add_box(m, {0, -0.2f, 0.3f}, {0.35f, 0.2f, 0.7f}, kBone, 0.06f * l.bevel);
  } else if (b == "regent_sword") {
    add_extrusion(m, {{-0.15f, 0}, {0.15f, 0}, {0.08f, 5.5f}, {0, 6.0f}, {-0.08f, 5.5f}}, 0.06f, {0, 0, 0}, kIchor);
    // The grip hangs below the origin and the blade rises above it, so the origin is where the two
    // meet.
    add_cylinder(m, {0, 0, 0}, {0, -0.9f, 0}, 0.1f, 8, kBone);
  } else if (b == "regent_hips") add_box(m, {0, 0, 0}, {1.3f, 0.5f, 0.7f}, kBone, 0.15f * l.bevel);
  else if (b == "regent_ichor") orb(m, 0.4f, kIchor, l);
  else if (b == "regent_bile") bolt(m, 1.0f, 0.2f, kIchor, l);
  else if (b == "warden_a_head" || b == "warden_b_head") {
    // Character 7 is the first one after "warden_", the letter that tells the two heads apart.
    add_ellipsoid(m, {0, 0.45f, 0}, {0.45f, 0.5f, 0.5f}, l.seg, b[7] == 'a' ? kConcrete : kRust);
    add_box(m, {0, 0.5f, 0.45f}, {0.3f, 0.05f, 0.05f}, kIchor);
  }
  // The city models.
  else if (b == "last_city") city_model(m);
  else if (b == "street_wreck") street_wreck(m, l);
  else if (b == "utility_span") utility_span(m, l);
  else return false;
  // True says that a branch matched, not that it added anything; cook_step_models therefore tests
  // the triangle count as well.
  return true;
}

// The order here is the order in which files are written and entries listed. Each table name needs
// a branch in build_model, or the whole step fails on it.
std::vector<std::string> cooked_model_names() {
  std::vector<std::string> names;
  for (u32 i = 0; i < KS_MODEL_COUNT; ++i) names.push_back(model_table_name(i));
  for (const char* n : {"last_city", "street_wreck", "utility_span"}) names.push_back(n);
  return names;
}

// The name is both folder and file: "ripper" gives "dunmorvale/ripper/ripper.qna".
std::string cooked_model_path(const std::string& name) { return "dunmorvale/" + name + "/" + name + ".qna"; }

std::vector<u8> cook_shape_model(const std::string& name, const ShapeMesh& shape) {
  // Triangles are grouped by colour, in the order each colour first appears: a colour of the
  // game's material palette draws with that material, any other keeps its vertex colours. Each
  // group splits into submeshes of whole triangles that stay within 16-bit indices. Flat shading
  // gives every triangle its own corners; the corners that match in everything stored (the two
  // triangles of a face, a cap's fan) are then welded into one vertex, which the index buffer
  // reuses and the device transforms once.
  constexpr u32 kMaxTriangles = 65535 / 3;
  struct Group {
    // Points into shape.colors and owns nothing. It stays valid because the shape is const and
    // outlives the groups.
    const f32* color;
    std::vector<u32> triangles;
  };
  std::vector<Group> groups;
  const u32 triangles = shape.triangle_count();
  for (u32 t = 0; t < triangles; ++t) {
    // The first corner's colour stands for the whole triangle, which relies on solids having one
    // colour throughout. In a group drawn with a material the other corners' colours are not
    // looked at.
    const f32* c = &shape.colors[shape.indices[t * 3] * 4];
    Group* g = nullptr;
    for (Group& x : groups)
      if (memcmp(x.color, c, 16) == 0) g = &x;
    if (!g) {
      groups.push_back({c, {}});
      // Fetched again after push_back because the vector may have moved its elements. `g` starts
      // anew for each triangle, so no pointer is kept across such a move.
      g = &groups.back();
    }
    g->triangles.push_back(t);
  }
  CookMesh mesh;
  mesh.name = name;
  for (const Group& g : groups) {
    const PaletteMaterial* material = cook_palette_find(g.color);
    // A group of 50000 triangles becomes submeshes of 21845, 21845 and 6310. The full size has
    // 65535 corners, whose highest index is 65534.
    for (u32 first = 0; first < (u32)g.triangles.size(); first += kMaxTriangles) {
      const u32 count = std::min<u32>((u32)g.triangles.size() - first, kMaxTriangles);
      CookSubmesh s;
      // Numbered across all groups of the mesh, so names stay unique: "ripper_0", "ripper_1" and
      // so on.
      s.name = name + "_" + std::to_string(mesh.submeshes.size());
      s.material = material ? material->path : "";
      // The flag has to agree with the colour stream filled below: both depend on `material`, so a
      // submesh either carries the flag and colours or has a material path and neither.
      s.flags = material ? 0 : SUBMESH_FLAG_COLORS;
      s.vertex_count = count * 3;
      for (u32 k = 0; k < count * 3; ++k) {
        // Corner k belongs to triangle k / 3 of this batch and is its corner k % 3. For first 0
        // and k 7 that is corner 1 of the group's third triangle.
        const u32 v = shape.indices[g.triangles[first + k / 3] * 3 + k % 3];
        // Before welding each corner is its own vertex, so the index is simply k; the batch limit
        // keeps the cast to 16 bits from losing anything.
        s.indices.push_back((u16)k);
        s.positions.insert(s.positions.end(), &shape.positions[v * 3], &shape.positions[v * 3] + 3);
        s.normals.insert(s.normals.end(), &shape.normals[v * 3], &shape.normals[v * 3] + 3);
        if (!material) s.colors.insert(s.colors.end(), &shape.colors[v * 4], &shape.colors[v * 4] + 4);
        // Tangents and uvs are the same constants for every corner, so they fill their streams
        // without keeping two otherwise equal corners from being welded.
        s.tangents.insert(s.tangents.end(), {1, 0, 0, 1});
        s.uvs.insert(s.uvs.end(), {0, 0});
      }
      // Has to come after the last corner is added, with every stream filled, and before the
      // submesh is moved into the mesh.
      cook_weld_vertices(s);
      mesh.submeshes.push_back(std::move(s));
    }
  }
  return cook_model_blob({mesh});
}

}  // namespace cook

// Builds every model in memory on the worker threads, then writes them one by one. On failure it
// returns false with `error` set at the first bad name; files written and entries added before
// that stay.
bool cook_step_models(const CookContext& ctx, std::vector<CookEntry>& entries, std::string& error) {
  const std::vector<std::string> names = cook::cooked_model_names();
  std::vector<std::vector<u8>> blobs(names.size());
  // Holds int and not bool because vector<bool> packs neighbours into shared bytes, and threads
  // setting different flags would then collide.
  std::vector<int> built(names.size(), 0);
  // Each call touches its own index of two vectors sized beforehand, so no lock is needed. The
  // loop below reads them, so all calls must have finished when cook_parallel returns.
  cook_parallel(ctx.threads, (u32)names.size(), [&](u32 i) {
    cook::ShapeMesh shape;
    built[i] = cook::build_model(names[i], shape) && shape.triangle_count() > 0;
    if (built[i]) blobs[i] = cook::cook_shape_model(names[i], shape);
  });
  // Runs in name order on one thread, so the entries and the reported error do not depend on which
  // worker finished first.
  for (size_t i = 0; i < names.size(); ++i) {
    if (!built[i]) {
      error = "no shapes for the model " + names[i];
      return false;
    }
    const std::string path = cook::cooked_model_path(names[i]);
    if (!cook_write(ctx, path, blobs[i], error)) return false;
    entries.push_back({path, "ModelBlobAsset", "tools/cook/cook_models.cpp:" + names[i]});
  }
  return true;
}
