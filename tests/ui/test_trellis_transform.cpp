// Element transforms (drawing and pointer), their products and inverses, and clip-path nodes.
#include <math.h>

#include "ui_test_support.h"

namespace {

// Walks nine consecutive f32 fields from m00, so want follows the declaration order m00, m10, m01,
// m11, tx, ty, p0, p1, p2: the 2 x 2 part goes column by column, unlike the rows of M3. Inserting
// or reordering a field changes what every list in these tests means, and want must hold at least
// nine values because the index is unchecked.
void expect_transform(const TrellisTransform& t, std::vector<f32> want, f32 tolerance = 1e-4f) {
  const f32* got = &t.m00;
  for (int i = 0; i < 9; i++) EXPECT_NEAR(got[i], want[(size_t)i], tolerance) << "field " << i;
}

// Maps a point through the full projective form. The last diagonal entry is stored minus one, so 1
// + p2 restores it and zeros in p0, p1 and p2 give W = 1, a plain affine map. Points with W = 0
// have no finite image, so callers must pick others.
void apply(const TrellisTransform& t, f32 x, f32 y, f32* ox, f32* oy) {
  f32 X = t.m00 * x + t.m01 * y + t.tx, Y = t.m10 * x + t.m11 * y + t.ty, W = t.p0 * x + t.p1 * y + 1 + t.p2;
  *ox = X / W;
  *oy = Y / W;
}

// A neutral declaration to start from. The scales need an explicit 1 because the memset leaves 0,
// which would collapse the drawing. The 2 x 2 part stays all zero, which the tests below expect to
// be read as the identity, and a zero origin as the centre of the box.
TrellisTransformDecl transform_decl() {
  TrellisTransformDecl t;
  memset(&t, 0, sizeof t);
  t.present = 1;
  t.scale_x = t.scale_y = 1;
  return t;
}

// One element with the given transform, laid out in a fresh context; returns its local transforms.
struct Transformed {
  TrellisTransform local, hit;
};
Transformed transforms_of(const TrellisTransformDecl& td, f32 x, f32 y, f32 w, f32 h) {
  TestContext t(64, 64);
  trellis_begin_layout();
  TrellisElementDeclaration d = fixed(w, h);
  d.transform = td;
  i32 i = leaf(d);
  Transformed r;
  // The box comes from the arguments, not from the layout, so a test can place it anywhere. The
  // call runs while the layout is still open, and both results are copied into r before the
  // context goes away.
  trellis_element_transforms(element(i), x, y, w, h, &r.local, &r.hit);
  trellis_end_layout();
  return r;
}

// Plain 3 x 3 reference in double precision, rows (m00 m01 tx) (m10 m11 ty) (p0 p1 1+p2).
struct M3 {
  double v[3][3];
};
// Adds the one back to p2 in double precision, so the reference works on the real matrix and not
// on the stored form.
M3 to_m3(const TrellisTransform& t) { return {{{t.m00, t.m01, t.tx}, {t.m10, t.m11, t.ty}, {t.p0, t.p1, 1.0 + t.p2}}}; }
// Points are columns, so mul(a, b) applies b first and then a. The braces that zero r are needed
// because the inner loop accumulates into it.
M3 mul(const M3& a, const M3& b) {
  M3 r{};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) r.v[i][j] += a.v[i][k] * b.v[k][j];
  return r;
}
// Compares raw entries, so two matrices that differ by a common factor fail here even though they
// map points alike.
void expect_m3(const TrellisTransform& t, const M3& m, double tolerance) {
  M3 g = to_m3(t);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_NEAR(g.v[i][j], m.v[i][j], tolerance) << i << "," << j;
}

}  // namespace

TEST(TrellisTransform, QuarterTurnAboutTheCentre) {
  TrellisTransformDecl td = transform_decl();
  td.m00 = 0, td.m10 = 1, td.m01 = -1, td.m11 = 0;
  Transformed r = transforms_of(td, 0, 0, 100, 50);
  // The pivot is (50, 25) and the turn sends (x, y) to (-y, x). That gives tx = 50 + 25 = 75 and
  // ty = 25 - 50 = -25. With scale 1 and no translation the pointer transform has to come out the
  // same.
  expect_transform(r.local, {0, 1, -1, 0, 75, -25, 0, 0, 0});
  expect_transform(r.hit, {0, 1, -1, 0, 75, -25, 0, 0, 0});
  f32 x, y;
  apply(r.local, 0, 0, &x, &y);
  EXPECT_FLOAT_EQ(x, 75);
  EXPECT_FLOAT_EQ(y, -25);
}

TEST(TrellisTransform, ScaleAndTranslationMoveTheDrawingOnly) {
  TrellisTransformDecl scaled = transform_decl();
  scaled.scale_x = scaled.scale_y = 2;
  Transformed r = transforms_of(scaled, 0, 0, 100, 100);
  f32 x, y;
  // Scaling by 2 about the centre (50, 50) puts the corner at 50 + 2 * (0 - 50) = -50, and the
  // opposite corner at 50 + 2 * 50 = 150.
  apply(r.local, 0, 0, &x, &y);
  EXPECT_FLOAT_EQ(x, -50);
  EXPECT_FLOAT_EQ(y, -50);
  apply(r.local, 100, 100, &x, &y);
  EXPECT_FLOAT_EQ(x, 150);
  EXPECT_FLOAT_EQ(y, 150);
  // Scale is left out of the pointer transform, so the area that reacts to the pointer keeps its
  // laid-out size while the drawing grows.
  EXPECT_TRUE(trellis_transform_is_identity(r.hit));

  TrellisTransformDecl moved = transform_decl();
  moved.translate_x = 10;
  // The box is away from the origin on purpose: moving to the pivot and back must cancel, leaving
  // tx = 10 and not a remnant of (20, 30).
  r = transforms_of(moved, 20, 30, 100, 100);
  expect_transform(r.local, {1, 0, 0, 1, 10, 0, 0, 0, 0});
  EXPECT_TRUE(trellis_transform_is_identity(r.hit));

  // No transform at all, and a present one that changes nothing: both identities.
  r = transforms_of(transform_decl(), 5, 5, 10, 10);
  EXPECT_TRUE(trellis_transform_is_identity(r.local));
  EXPECT_TRUE(trellis_transform_is_identity(r.hit));
  TrellisTransformDecl none;
  // Here present is 0 and so are both scales. The identity expected below shows that a declaration
  // without a transform is not applied as a scale by zero.
  memset(&none, 0, sizeof none);
  r = transforms_of(none, 5, 5, 10, 10);
  EXPECT_TRUE(trellis_transform_is_identity(r.local));
}

TEST(TrellisTransform, OriginIsAFractionOfTheBox) {
  TrellisTransformDecl td = transform_decl();
  td.scale_x = td.scale_y = 2;
  td.origin_x = 1, td.origin_y = 0.25f;  // pivot (110, 35) on (10, 30, 100, 20)
  Transformed r = transforms_of(td, 10, 30, 100, 20);
  f32 x, y;
  // The pivot is the one point that a scale leaves in place. The box corner moves away from it:
  // 110 + 2 * (10 - 110) = -90 and 35 + 2 * (30 - 35) = 25.
  apply(r.local, 110, 35, &x, &y);
  EXPECT_FLOAT_EQ(x, 110);
  EXPECT_FLOAT_EQ(y, 35);
  apply(r.local, 10, 30, &x, &y);
  EXPECT_FLOAT_EQ(x, -90);
  EXPECT_FLOAT_EQ(y, 25);
}

TEST(TrellisTransform, PerspectiveAgreesWithAReferenceProduct) {
  TrellisTransformDecl td = transform_decl();
  td.m00 = 0.9f, td.m10 = 0.2f, td.m01 = -0.1f, td.m11 = 1.1f;
  td.perspective_x = 0.001f, td.perspective_y = -0.002f;
  td.scale_x = 1.5f, td.scale_y = 0.5f;
  td.translate_x = 7, td.translate_y = -3;
  Transformed r = transforms_of(td, 10, 20, 100, 50);
  // Centre of the box (10, 20, 100, 50), the pivot used when no origin is given: 10 + 50 and 20 +
  // 25.
  double u = 60, v = 45;
  M3 B = {{{0.9, -0.1, 0}, {0.2, 1.1, 0}, {0.001, -0.002, 1}}};
  M3 moved = {{{1, 0, u + 7}, {0, 1, v - 3}, {0, 0, 1}}};
  M3 scale = {{{1.5, 0, 0}, {0, 0.5, 0}, {0, 0, 1}}};
  M3 from = {{{1, 0, -u}, {0, 1, -v}, {0, 0, 1}}};
  M3 to = {{{1, 0, u}, {0, 1, v}, {0, 0, 1}}};
  // Read from the right: bring the pivot to zero, scale, apply the matrix with its perspective
  // row, then go back to the pivot plus the translation. Scaling after B would give other entries,
  // since B has off-diagonal and perspective terms.
  expect_m3(r.local, mul(moved, mul(B, mul(scale, from))), 1e-3);
  // The pointer version keeps the pivot and B but drops both the scale and the (7, -3)
  // translation.
  expect_m3(r.hit, mul(to, mul(B, from)), 1e-3);
  // B after the scale has the bottom row (0.0015, -0.001, 1). Shifting by (-60, -45) makes its
  // last entry 1 - 0.09 + 0.045 = 0.955, so p2 is about -0.045.
  EXPECT_NE(r.local.p2, 0.0f);  // stored minus one: not the raw diagonal

  // The inverse times the transform is the identity.
  TrellisTransform inv;
  // Asserted and not just expected, because inv is uninitialised and a failed inversion leaves it
  // that way.
  ASSERT_TRUE(trellis_transform_invert(r.local, &inv));
  M3 product = mul(to_m3(r.local), to_m3(inv));
  // A projective matrix maps points the same after multiplying all its entries by one factor, so
  // the product is divided by its corner before it is compared with the identity.
  double w = product.v[2][2];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_NEAR(product.v[i][j] / w, i == j ? 1.0 : 0.0, 1e-4) << i << "," << j;
}

TEST(TrellisTransform, ProductsOfTheStoredForm) {
  TrellisTransform id = trellis_transform_identity();
  // Both 2 x 2 parts are diagonal. For a after b the translation is 2 * -1 + 5 = 3 and 3 * 2 + 7 =
  // 13; the other order would give 19 and 5.5, so swapped arguments show up.
  TrellisTransform a = {2, 0, 0, 3, 5, 7, 0, 0, 0};
  TrellisTransform b = {4, 0, 0, 0.5f, -1, 2, 0, 0, 0};
  expect_transform(trellis_transform_multiply(a, id), {2, 0, 0, 3, 5, 7, 0, 0, 0});
  expect_transform(trellis_transform_multiply(id, b), {4, 0, 0, 0.5f, -1, 2, 0, 0, 0});
  // diagonal shortcut: b first, then a
  expect_transform(trellis_transform_multiply(a, b), {8, 0, 0, 1.5f, 3, 13, 0, 0, 0});
  // Both operands carry perspective and a non-zero p2, so the offset by one has to be handled on
  // each side. In p times q the corner is 0.01 * -2 + 0.02 * 1 + 1.5 * 0.75 = 1.125, stored as
  // 0.125; adding the two p2 values would give 0.25. Both orders are checked since the product
  // does not commute.
  TrellisTransform p = {1, 0.5f, -0.25f, 2, 3, 4, 0.01f, 0.02f, 0.5f};
  TrellisTransform q = {0.5f, 0, 0.3f, 1, -2, 1, -0.03f, 0, -0.25f};
  expect_m3(trellis_transform_multiply(p, q), mul(to_m3(p), to_m3(q)), 1e-5);
  expect_m3(trellis_transform_multiply(q, p), mul(to_m3(q), to_m3(p)), 1e-5);
}

TEST(TrellisTransform, SingularInversesLeaveTheOutputAlone) {
  // Nines mark the output, so any write by a failed inversion is visible.
  TrellisTransform out = {9, 9, 9, 9, 9, 9, 9, 9, 9};
  struct Case {
    TrellisTransform t;
    bool invertible;
  } cases[] = {
      {{1, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {{1, 2, 2, 4, 5, 5, 0, 0, 0}, false},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {{1, 0, 0, 1, 1, 1, 1, 1, -1}, true},  // rows (1 0 1) (0 1 1) (1 1 0): det -2
      {{2, 0, 0, 4, 6, 8, 0, 0, 0}, true},
      {{0, 1, -1, 0, 75, -25, 0, 0, 0}, true},
  };
  for (auto& c : cases) {
    TrellisTransform o = out;
    bool ok = trellis_transform_invert(c.t, &o);
    EXPECT_EQ(ok, c.invertible);
    if (!ok) {
      expect_transform(o, {9, 9, 9, 9, 9, 9, 9, 9, 9});
    } else {
      // No division by the corner here: the result must be the inverse itself and not a multiple
      // of it, also for the projective case whose corner is 0 (p2 = -1).
      M3 product = mul(to_m3(c.t), to_m3(o));
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(product.v[i][j], i == j ? 1.0 : 0.0, 1e-5);
    }
  }
  // Projective and singular: rows (1 0 0) (0 1 0) (1 1 0).
  TrellisTransform o = out;
  // The 2 x 2 part alone has determinant 1, so a check that ignored the perspective row would
  // accept this matrix. The last column is all zero, which makes the full determinant 0.
  EXPECT_FALSE(trellis_transform_invert({1, 0, 0, 1, 0, 0, 1, 1, -1}, &o));
  EXPECT_EQ(o.m00, 9);
}

TEST(TrellisTransform, HashEntryMarksSingularHitTransforms) {
  struct Case {
    f32 m00, m10, m01, m11, sx, sy;
    u8 has_inverse, singular;
  } cases[] = {
      {1, 0, 0, 0, 1, 1, 1, 1},   // not the identity, det 0
      {0, 0, 0, 0, 0, 1, 0, 0},   // scale (0, 1): not part of the hit transform
      {0, 1, -1, 0, 1, 1, 1, 0},  // a quarter turn inverts
  };
  for (auto& c : cases) {
    TestContext t(64, 64);
    trellis_begin_layout();
    TrellisElementDeclaration d = fixed(100, 50);
    d.transform = transform_decl();
    d.transform.m00 = c.m00, d.transform.m10 = c.m10, d.transform.m01 = c.m01, d.transform.m11 = c.m11;
    d.transform.scale_x = c.sx, d.transform.scale_y = c.sy;
    i32 i = leaf(d);
    TrellisLayoutNode node;
    memset(&node, 0, sizeof node);
    node.element = element(i);
    TrellisTransform local, hit;
    trellis_element_transforms(element(i), 0, 0, 100, 50, &local, &hit);
    // The node is built by hand, so the world transform is composed here as for an element
    // directly under an untransformed parent.
    node.world = trellis_transform_multiply(trellis_transform_identity(), local);
    node.hit = hit;
    TrellisHashMapItem item;
    // A non-zero fill exposes any field that the call forgets to set: an untouched flag would read
    // 0xAB and not 0 or 1.
    memset(&item, 0xAB, sizeof item);
    trellis_hash_item_set_transforms(&item, &node);
    EXPECT_EQ(item.has_inverse, c.has_inverse);
    EXPECT_EQ(item.singular, c.singular);
    expect_transform(item.world_transform, {local.m00, local.m10, local.m01, local.m11, local.tx, local.ty, 0, 0, 0});
    // Without a usable inverse the entry must still hold the identity, not the fill pattern.
    if (c.singular || !c.has_inverse) {
      EXPECT_TRUE(trellis_transform_is_identity(item.inverse_hit_transform));
    }
    if (c.has_inverse && !c.singular) {
      f32 x, y;
      // Only the quarter turn gets here. Its hit transform sends (0, 0) to (75, -25), so the
      // inverse must undo that.
      apply(item.inverse_hit_transform, 75, -25, &x, &y);  // the drawn corner maps back to (0, 0)
      EXPECT_NEAR(x, 0, 1e-4);
      EXPECT_NEAR(y, 0, 1e-4);
    }
    trellis_end_layout();
  }
}

// ---- clip-path nodes --------------------------------------------------------------------------

namespace {

// Keeps a layout open for the whole test. The destructor body runs before the member t is
// destroyed, so the layout ends while its context still exists.
struct ClipFixture {
  TestContext t;
  ClipFixture(i32 elements = 64) : t(elements, 64) { trellis_begin_layout(); }
  ~ClipFixture() { trellis_end_layout(); }
  // Adds a real leaf and wraps it in a zeroed node with identity transforms. Clip indices are
  // one-based: enclosing 0 means no clip, and k refers to nodes[k - 1].
  TrellisLayoutNode node_for(const TrellisElementDeclaration& d, u32 enclosing = 0) {
    TrellisLayoutNode n;
    memset(&n, 0, sizeof n);
    n.element = element(leaf(d));
    n.world = trellis_transform_identity();
    n.hit = trellis_transform_identity();
    n.clip_path_index = enclosing;
    return n;
  }
  TrellisClipPathNode* nodes(u32* count) { return trellis_clip_path_nodes(count); }
};

UIClipShape rounded_shape(u32 n, f32 r) {
  UIClipShape s;
  memset(&s, 0, sizeof s);
  s.point_count = n;
  for (auto& x : s.radii) x = r;
  return s;
}

}  // namespace

TEST(TrellisClipNodes, RoundedRectangleAndPolygon) {
  ClipFixture f;
  // Two points are too few for a polygon, so the shape is taken as the box with rounded corners.
  UIClipShape round = rounded_shape(2, 8);
  TrellisElementDeclaration d = fixed(100, 40);
  d.clip_path = &round;
  TrellisLayoutNode n = f.node_for(d);
  trellis_element_clip_nodes(trellis_get_current_context(), &n, {10, 20, 100, 40});
  EXPECT_EQ(n.clip_path_index, 1u);

  // Asks for 12 points but fills 8, the number that the node is expected to keep.
  UIClipShape poly = rounded_shape(12, 3);
  for (u32 i = 0; i < 8; i++) {
    poly.relative[i][0] = (f32)i / 8;
    poly.relative[i][1] = 0.5f;
    poly.offset[i][0] = 1;
    poly.offset[i][1] = -2;
  }
  d.clip_path = &poly;
  TrellisLayoutNode m = f.node_for(d, 1);
  // The points follow the box passed here, 80 wide, and not the element's declared width of 100.
  trellis_element_clip_nodes(trellis_get_current_context(), &m, {0, 0, 80, 40});
  EXPECT_EQ(m.clip_path_index, 2u);

  u32 count = 0;
  TrellisClipPathNode* nodes = f.nodes(&count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(nodes[0].rounded, 1);
  EXPECT_EQ(nodes[0].point_count, 4u);
  f32 corners[4][2] = {{10, 20}, {110, 20}, {110, 60}, {10, 60}};
  for (int i = 0; i < 4; i++) {
    EXPECT_FLOAT_EQ(nodes[0].points[i][0], corners[i][0]);
    EXPECT_FLOAT_EQ(nodes[0].points[i][1], corners[i][1]);
    EXPECT_FLOAT_EQ(nodes[0].radii[i], 8);
  }
  EXPECT_EQ(nodes[0].parent, 0u);
  EXPECT_EQ(nodes[1].rounded, 0);
  EXPECT_EQ(nodes[1].point_count, 8u);
  EXPECT_EQ(nodes[1].parent, 1u);
  EXPECT_FLOAT_EQ(nodes[1].radii[0], 0);
  // Each point is box origin + relative * size + offset: 0 + 80 * 3 / 8 + 1 = 31 across and 40 *
  // 0.5 - 2 = 18 down. The radius of 3 is dropped for polygons.
  EXPECT_FLOAT_EQ(nodes[1].points[3][0], 80 * 3.0f / 8 + 1);
  EXPECT_FLOAT_EQ(nodes[1].points[3][1], 18);
}

TEST(TrellisClipNodes, ClipAndMaskChainAndCarryTheTransforms) {
  ClipFixture f;
  UIClipShape round = rounded_shape(0, 4);
  UIMask mask;
  memset(&mask, 0, sizeof mask);
  mask.stop_count = 1;
  TrellisElementDeclaration d = fixed(50, 50);
  d.clip_path = &round;
  d.mask = &mask;
  TrellisLayoutNode n = f.node_for(d, 0);
  // World and hit differ on purpose, so a node that took its inverse from the world transform
  // would fail below.
  n.world = {2, 0, 0, 2, -5, -5, 0, 0, 0};
  n.hit = {0, 1, -1, 0, 75, -25, 0, 0, 0};
  trellis_element_clip_nodes(trellis_get_current_context(), &n, {0, 0, 50, 50});
  // The clip node comes first and the mask node has it as parent. The element is left with the
  // innermost index, from which both can be reached.
  EXPECT_EQ(n.clip_path_index, 2u);
  u32 count = 0;
  TrellisClipPathNode* nodes = f.nodes(&count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(nodes[0].mask, nullptr);
  // The node stores the mask's address and no copy, so the mask has to outlive the use of the
  // nodes.
  EXPECT_EQ(nodes[1].mask, &mask);
  EXPECT_EQ(nodes[1].parent, 1u);
  EXPECT_EQ(nodes[1].rounded, 0);
  EXPECT_FLOAT_EQ(nodes[1].points[2][0], 50);
  for (int i = 0; i < 2; i++) {
    EXPECT_FLOAT_EQ(nodes[i].transform.m00, 2);
    EXPECT_EQ(nodes[i].has_inverse_hit, 1);
    EXPECT_FLOAT_EQ(nodes[i].inverse_hit.m10, -1);  // inverse of a quarter turn
  }

  // A singular hit transform: flagged, inverse left at the identity.
  TrellisLayoutNode s = f.node_for(fixed(10, 10));
  s.hit = {1, 0, 0, 0, 0, 0, 0, 0, 0};
  TrellisClipPathNode plain;
  memset(&plain, 0, sizeof plain);
  plain.point_count = 4;
  EXPECT_EQ(trellis_clip_node_add(trellis_get_current_context(), plain, &s), 3u);
  nodes = f.nodes(&count);
  // The flag alone does not promise a real inverse: it is 1 here although none exists.
  EXPECT_EQ(nodes[2].has_inverse_hit, 1);
  EXPECT_TRUE(trellis_transform_is_identity(nodes[2].inverse_hit));
}

TEST(TrellisClipNodes, FullArrayReportsEachTimeAndKeepsTheEnclosingClip) {
  ClipFixture f(64);  // capacity max(64, 64 / 16) = 64
  TrellisContext* c = trellis_get_current_context();
  ASSERT_EQ(c->clip_path_nodes.capacity, 64);
  TrellisClipPathNode plain;
  memset(&plain, 0, sizeof plain);
  plain.point_count = 4;
  TrellisLayoutNode n = f.node_for(fixed(10, 10));
  for (u32 i = 1; i <= 64; i++) {
    // Feeding the returned index back in makes a chain in which node i has node i - 1 as its
    // parent.
    n.clip_path_index = trellis_clip_node_add(c, plain, &n);
    ASSERT_EQ(n.clip_path_index, i);
  }
  UIClipShape round = rounded_shape(0, 2);
  TrellisElementDeclaration d = fixed(10, 10);
  d.clip_path = &round;
  // 17 differs from both 0 and 64, so losing the enclosing clip or jumping to the last node would
  // be noticed.
  TrellisLayoutNode inner = f.node_for(d, 17);
  trellis_element_clip_nodes(c, &inner, {0, 0, 10, 10});
  trellis_element_clip_nodes(c, &inner, {0, 0, 10, 10});
  EXPECT_EQ(inner.clip_path_index, 17u);
  EXPECT_EQ(c->clip_path_nodes.length, 64);
  size_t reports = 0;
  // Matches the text as well as the type, because running out of elements uses the same error
  // type. The text is built from its pointer and length.
  for (auto& r : f.t.errors.reports)
    if (r.error_type == TRELLIS_ERROR_ELEMENTS_CAPACITY_EXCEEDED &&
        std::string(r.text.chars, (size_t)r.text.length) ==
            "Trellis ran out of clip-path nodes; the element is drawn unclipped.")
      reports++;
  EXPECT_EQ(reports, 2u);
}

TEST(TrellisClipNodes, TurnedClippingElementGivesItsChildrenARectangle) {
  struct Case {
    TrellisTransform world;
    bool clips;
    u32 want;
  } cases[] = {
      {{0, 1, -1, 0, 75, -25, 0, 0, 0}, true, 1},  // turned and clipping: a new node
      {{2, 0, 0, 2, 0, 0, 0, 0, 0}, true, 3},       // scaled only: none
      {{0, 1, -1, 0, 75, -25, 0, 0, 0}, false, 3},  // turned without a clip config: none
      {{1, 0, 0, 1, 0, 0, 0, 0, 0.5f}, true, 1},    // perspective counts
  };
  for (auto& k : cases) {
    ClipFixture f;
    TrellisElementDeclaration d = fixed(100, 50);
    if (k.clips) d.clip.horizontal = d.clip.vertical = 1;
    // No node with index 3 exists in this fixture; it is just a number to carry. Getting 3 back
    // means that the enclosing clip was kept, and 1 means that a first node was made.
    TrellisLayoutNode n = f.node_for(d, 3);
    n.world = k.world;
    u32 index = trellis_rotated_clip_node(trellis_get_current_context(), &n, {5, 6, 100, 50});
    EXPECT_EQ(index, k.want);
    EXPECT_EQ(n.clip_path_index, 3u);  // the element's own commands keep their index
    if (index == 1) {
      u32 count = 0;
      TrellisClipPathNode* nodes = f.nodes(&count);
      ASSERT_EQ(count, 1u);
      EXPECT_EQ(nodes[0].parent, 3u);
      EXPECT_EQ(nodes[0].rounded, 0);
      // The far corner is the box origin plus its size, (5 + 100, 6 + 50). It stays in
      // untransformed coordinates.
      EXPECT_FLOAT_EQ(nodes[0].points[2][0], 105);
      EXPECT_FLOAT_EQ(nodes[0].points[2][1], 56);
    }
  }
}
