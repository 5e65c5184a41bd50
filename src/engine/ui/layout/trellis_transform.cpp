// Visual transforms of elements and the frame's clip-path nodes. The layout stays axis-aligned;
// these only change how a box is drawn and how the pointer sees it.
#include <math.h>
#include <string.h>

#include "engine/ui/layout/trellis.h"

// Derives a drawing matrix and a separate pointer matrix for each element, combines matrices by
// multiplication, and stores the inverse of the pointer matrix in hash-map items and clip nodes.
// Clip nodes share one array on the context and link to their parents, so an element's
// clip_path_index names the innermost node of a chain. Each node copies its owner's world matrix
// and inverts its hit matrix when it is added, so both must be final by then.
static const char MSG_CLIP_NODES_FULL[] = "Trellis ran out of clip-path nodes; the element is drawn unclipped.";

// p2 stores the bottom-right entry minus one, so a zeroed record needs only the two diagonal ones
// to be the identity.
TrellisTransform trellis_transform_identity() {
  TrellisTransform t;
  memset(&t, 0, sizeof t);
  t.m00 = 1;
  t.m11 = 1;
  return t;
}

bool trellis_transform_is_identity(const TrellisTransform& t) {
  return t.m00 == 1 && t.m10 == 0 && t.m01 == 0 && t.m11 == 1 && t.tx == 0 && t.ty == 0 && t.p0 == 0 && t.p1 == 0 &&
         t.p2 == 0;
}

static bool is_affine(const TrellisTransform& t) { return t.p0 == 0 && t.p1 == 0 && t.p2 == 0; }

static bool is_diagonal_affine(const TrellisTransform& t) { return is_affine(t) && t.m10 == 0 && t.m01 == 0; }

// The result applies b first and then a, so operand order matters: with a scaling by 2 and b
// moving by 3, tx becomes 6, while the reverse order gives 3.
TrellisTransform trellis_transform_multiply(TrellisTransform a, TrellisTransform b) {
  if (trellis_transform_is_identity(b)) return a;
  if (trellis_transform_is_identity(a)) return b;
  TrellisTransform r;
  if (is_diagonal_affine(a) && is_diagonal_affine(b)) {
    memset(&r, 0, sizeof r);
    r.m00 = a.m00 * b.m00;
    r.m11 = a.m11 * b.m11;
    r.tx = a.m00 * b.tx + a.tx;
    r.ty = a.m11 * b.ty + a.ty;
    return r;
  }
  // Rows (m00 m01 tx), (m10 m11 ty), (p0 p1 w) with w = 1 + p2.
  f32 aw = 1 + a.p2, bw = 1 + b.p2;
  r.m00 = a.m00 * b.m00 + a.m01 * b.m10 + a.tx * b.p0;
  r.m01 = a.m00 * b.m01 + a.m01 * b.m11 + a.tx * b.p1;
  r.tx = a.m00 * b.tx + a.m01 * b.ty + a.tx * bw;
  r.m10 = a.m10 * b.m00 + a.m11 * b.m10 + a.ty * b.p0;
  r.m11 = a.m10 * b.m01 + a.m11 * b.m11 + a.ty * b.p1;
  r.ty = a.m10 * b.tx + a.m11 * b.ty + a.ty * bw;
  r.p0 = a.p0 * b.m00 + a.p1 * b.m10 + aw * b.p0;
  r.p1 = a.p0 * b.m01 + a.p1 * b.m11 + aw * b.p1;
  // The product's bottom-right entry goes back to its stored form by taking off the one that aw
  // and bw added.
  r.p2 = (a.p0 * b.tx + a.p1 * b.ty + aw * bw) - 1;
  return r;
}

// Returns false for a matrix that cannot be inverted and leaves *out untouched. The result is
// built in a local record first, so out may point at t itself.
bool trellis_transform_invert(const TrellisTransform& t, TrellisTransform* out) {
  if (is_affine(t)) {
    f32 det = t.m00 * t.m11 - t.m10 * t.m01;
    // The limit grows with the entries, so a small but regular matrix passes: a uniform scale of
    // 0.001 has det 0.000001 against a limit near 1e-12. The negated comparison also rejects NaN.
    if (!(fabsf(det) > (fabsf(t.m11) + fabsf(t.m01)) * (fabsf(t.m00) + fabsf(t.m10)) * 0.000001f)) return false;
    TrellisTransform r;
    memset(&r, 0, sizeof r);
    r.m00 = t.m11 / det;
    r.m10 = -t.m10 / det;
    r.m01 = -t.m01 / det;
    r.m11 = t.m00 / det;
    r.tx = (t.m01 * t.ty - t.m11 * t.tx) / det;
    r.ty = (t.m10 * t.tx - t.m00 * t.ty) / det;
    *out = r;
    return true;
  }
  // Full 3 x 3: a b c / d e f / g h i.
  f32 a = t.m00, b = t.m01, c = t.tx;
  f32 d = t.m10, e = t.m11, f = t.ty;
  f32 g = t.p0, h = t.p1, i = 1 + t.p2;
  f32 c00 = e * i - f * h, c01 = -(d * i - f * g), c02 = d * h - e * g;
  f32 det = a * c00 + b * c01 + c * c02;
  f32 bound = (fabsf(t.m11) + fabsf(t.m01) + fabsf(t.p1)) * (fabsf(t.m00) + fabsf(t.m10) + fabsf(t.p0)) *
              (fabsf(t.ty) + fabsf(t.tx) + fabsf(i)) * 0.000000001f;
  if (!(fabsf(det) > bound)) return false;
  f32 c10 = -(b * i - c * h), c11 = a * i - c * g, c12 = -(a * h - b * g);
  f32 c20 = b * f - c * e, c21 = -(a * f - c * d), c22 = a * e - b * d;
  // inverse = adjugate / det; the adjugate is the transposed cofactor matrix
  TrellisTransform r;
  r.m00 = c00 / det;
  r.m01 = c10 / det;
  r.tx = c20 / det;
  r.m10 = c01 / det;
  r.m11 = c11 / det;
  r.ty = c21 / det;
  r.p0 = c02 / det;
  r.p1 = c12 / det;
  r.p2 = c22 / det - 1;
  *out = r;
  return true;
}

// local receives everything that affects drawing, including scale and translation. hit receives
// only the matrix and perspective about the pivot, so scaling or translating an element does not
// change its pointer mapping. Both are identities when there is no element or no shared config.
void trellis_element_transforms(TrellisLayoutElement* element, f32 x, f32 y, f32 w, f32 h, TrellisTransform* local,
                                TrellisTransform* hit) {
  *local = trellis_transform_identity();
  *hit = trellis_transform_identity();
  TrellisSharedConfig* s =
      element ? (TrellisSharedConfig*)trellis_find_config(element, TRELLIS_CONFIG_SHARED) : nullptr;
  if (!s) return;
  f32 ox = s->origin_x, oy = s->origin_y;
  // An origin of exactly (0, 0) selects the centre, so a zeroed origin pivots there. A box at x
  // 100 with width 50 then has its pivot at u = 125.
  if (ox == 0 && oy == 0) ox = oy = 0.5f;
  f32 u = x + ox * w, v = y + oy * h;
  f32 a = s->m00, b = s->m10, c = s->m01, d = s->m11;
  f32 px = s->perspective_x, py = s->perspective_y;
  f32 sx = s->scale_x, sy = s->scale_y;
  bool b_identity = a == 1 && b == 0 && c == 0 && d == 1 && px == 0 && py == 0;
  if (b_identity) {
    if (sx == 1 && sy == 1 && s->translate_x == 0 && s->translate_y == 0) return;
    local->m00 = sx;
    local->m11 = sy;
    // This offset keeps the pivot in place under scaling: with u = 125, sx = 2 and no translation,
    // tx is -125, so the edges 100 and 150 land on 75 and 175.
    local->tx = u + s->translate_x - sx * u;
    local->ty = v + s->translate_y - sy * v;
    return;
  }
  // Without perspective the pivot products are written out directly; the last three entries stay
  // zero, which keeps the affine path of the inversion available.
  if (px == 0 && py == 0) {
    *local = {sx * a, sx * b, sy * c, sy * d, u + s->translate_x - (sx * a * u + sy * c * v),
              v + s->translate_y - (sx * b * u + sy * d * v), 0, 0, 0};
    *hit = {a, b, c, d, u - (a * u + c * v), v - (b * u + d * v), 0, 0, 0};
    return;
  }
  // With perspective the full product is needed. Read from right to left, it moves the pivot to
  // the origin, scales, applies the matrix, then moves back, with the translation added for local
  // only.
  TrellisTransform bm = {a, b, c, d, 0, 0, px, py, 0};
  TrellisTransform to_pivot = {1, 0, 0, 1, u, v, 0, 0, 0};
  TrellisTransform from_pivot = {1, 0, 0, 1, -u, -v, 0, 0, 0};
  TrellisTransform moved = {1, 0, 0, 1, u + s->translate_x, v + s->translate_y, 0, 0, 0};
  TrellisTransform scale = {sx, 0, 0, sy, 0, 0, 0, 0, 0};
  *local = trellis_transform_multiply(moved, trellis_transform_multiply(bm, trellis_transform_multiply(scale, from_pivot)));
  *hit = trellis_transform_multiply(to_pivot, trellis_transform_multiply(bm, from_pivot));
}

void trellis_hash_item_set_transforms(TrellisHashMapItem* item, const TrellisLayoutNode* node) {
  item->world_transform = node->world;
  item->inverse_hit_transform = trellis_transform_identity();
  item->has_inverse = 0;
  item->singular = 0;
  if (trellis_transform_is_identity(node->hit)) return;
  // Set even when the inversion below fails, so has_inverse alone does not prove a usable inverse;
  // singular tells the two cases apart.
  item->has_inverse = 1;
  if (!trellis_transform_invert(node->hit, &item->inverse_hit_transform)) {
    item->inverse_hit_transform = trellis_transform_identity();
    item->singular = 1;
  }
}

// The returned index is one-based, so a new node never gets 0: the first node is stored at
// records[0] and returned as 1. When the array is full the owner's current index comes back, which
// keeps its existing chain in force.
u32 trellis_clip_node_add(TrellisContext* context, TrellisClipPathNode node, const TrellisLayoutNode* owner) {
  TrellisArrayHeader* nodes = &context->clip_path_nodes;
  if (nodes->length >= nodes->capacity) {
    trellis_report(TRELLIS_ERROR_ELEMENTS_CAPACITY_EXCEEDED, MSG_CLIP_NODES_FULL);
    return owner->clip_path_index;
  }
  node.parent = owner->clip_path_index;
  node.transform = owner->world;
  node.inverse_hit = trellis_transform_identity();
  node.has_inverse_hit = 0;
  if (!trellis_transform_is_identity(owner->hit)) {
    node.has_inverse_hit = 1;
    TrellisTransform inverse;
    if (trellis_transform_invert(owner->hit, &inverse)) node.inverse_hit = inverse;
  }
  ((TrellisClipPathNode*)nodes->records)[nodes->length++] = node;
  return (u32)nodes->length;
}

// Corners run round the box from (x, y), in coordinates before the world matrix is applied. The
// memset leaves the radii and mask empty for callers to fill.
static TrellisClipPathNode corner_node(TrellisBoundingBox box) {
  TrellisClipPathNode n;
  memset(&n, 0, sizeof n);
  n.point_count = 4;
  n.points[0][0] = box.x;
  n.points[0][1] = box.y;
  n.points[1][0] = box.x + box.width;
  n.points[1][1] = box.y;
  n.points[2][0] = box.x + box.width;
  n.points[2][1] = box.y + box.height;
  n.points[3][0] = box.x;
  n.points[3][1] = box.y + box.height;
  return n;
}

// The order matters: the clip shape's index is stored in owner before the mask is added, so the
// mask node takes the shape as its parent and both apply.
void trellis_element_clip_nodes(TrellisContext* context, TrellisLayoutNode* owner, TrellisBoundingBox box) {
  TrellisLayoutElement* e = owner->element;
  if (!e) return;
  if (const UIClipShape* shape = e->clip_path) {
    TrellisClipPathNode n;
    // Fewer than three points cannot enclose an area, so the shape is then taken as a rounded box
    // described by its radii.
    if (shape->point_count < 3) {
      n = corner_node(box);
      n.rounded = 1;
      for (i32 i = 0; i < 4; i++) n.radii[i] = shape->radii[i];
    } else {
      memset(&n, 0, sizeof n);
      u32 count = shape->point_count < UI_CLIP_SHAPE_MAX_POINTS ? shape->point_count : UI_CLIP_SHAPE_MAX_POINTS;
      n.point_count = count;
      for (u32 i = 0; i < count; i++) {
        // Relative parts scale with the box and offsets do not: x 10, width 200, relative 0.5 and
        // offset -4 give 106.
        n.points[i][0] = box.x + box.width * shape->relative[i][0] + shape->offset[i][0];
        n.points[i][1] = box.y + box.height * shape->relative[i][1] + shape->offset[i][1];
      }
    }
    owner->clip_path_index = trellis_clip_node_add(context, n, owner);
  }
  if (e->mask) {
    TrellisClipPathNode n = corner_node(box);
    n.mask = e->mask;
    owner->clip_path_index = trellis_clip_node_add(context, n, owner);
  }
}

u32 trellis_rotated_clip_node(TrellisContext* context, const TrellisLayoutNode* owner, TrellisBoundingBox box) {
  const TrellisTransform& w = owner->world;
  // Scale and translation alone keep a box axis-aligned, so they need no node; any off-diagonal or
  // perspective entry does.
  bool turned = w.m10 != 0 || w.m01 != 0 || w.p0 != 0 || w.p1 != 0 || w.p2 != 0;
  if (!turned || !owner->element || !trellis_find_config(owner->element, TRELLIS_CONFIG_CLIP))
    return owner->clip_path_index;
  // The new index is only returned; owner keeps its own, unlike in trellis_element_clip_nodes.
  return trellis_clip_node_add(context, corner_node(box), owner);
}
