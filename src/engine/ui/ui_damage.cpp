// Change detection for the cached layers: every cacheable draw item leaves a hash of what
// affects its pixels with its bounds; two frames' lists are diffed on the hashes alone, and the
// bounds of the items found on one side only become merged dirty rectangles.
#include <math.h>
#include <string.h>

#include "engine/ui/ui_draw.h"
#include "lib/checksum.h"

// Hashes what a drawn item depends on, compares two lists of such hashes and gathers areas to
// redraw. Each hash seeds the next, so a quad's value covers its own fields, clip chain, paints,
// texture, vertex count and scissor in that order. Clip records and paints are read from the draw
// state and have to be in place before hashing. ui_hash_diff marks what two lists share in the
// same order, and ui_dirty_rects_add merges bounds into a small set of disjoint rectangles.
u64 ui_hash_bytes(u64 seed, const void* bytes, u64 length) { return wyhash64(bytes, length, seed); }

void ui_push_hash_record(UISystem* ui, u64 hash, const f32 bounds[4]) {
  // The negated test drops NaN bounds along with empty ones.
  if (!(bounds[0] < bounds[2] && bounds[1] < bounds[3])) return;
  UIDrawState* d = ui->draw;
  UIHashRecord* r = (UIHashRecord*)ui_frame_list_push(ui, &d->hash_records, sizeof(UIHashRecord), 256);
  r->hash = hash;
  memcpy(r->bounds, bounds, sizeof r->bounds);
  r->layer = 0;
  r->command = d->commands.count;
}

// The clip index is used to find the records but is not hashed, so the same chain at another place
// in the GPU buffer gives the same hash.
u64 ui_hash_clip_chain(const UISystem* ui, u64 hash, f32 clip_index) {
  const UIDrawState* d = ui->draw;
  if (clip_index < 0.5f || !d->clip_records) return hash;
  i64 at = lroundf(clip_index);
  for (u32 step = 0; step < 16; step++) {
    i64 index = at - (i64)d->clip_path_base - 1;
    if (index < 0 || index >= (i64)d->clip_path_count) break;
    const UIClipPathRecord* r = d->clip_records + index;
    hash = ui_hash_bytes(hash, r, sizeof *r);
    // A mask with more stops than its record holds points to extension records.
    if (r->f[18] > 1.5f && r->f[19] > 0.5f) {
      i64 ext = index + lroundf(r->f[19]);
      if (ext < (i64)d->clip_record_total) {
        i64 stops = lroundf(d->clip_records[ext].f[16]);
        i64 n = stops > 4 ? (stops - 1) / 4 : 0;
        if (ext + n > (i64)d->clip_record_total) n = (i64)d->clip_record_total - ext;
        if (n > 0) hash = ui_hash_bytes(hash, d->clip_records + ext, (u64)n * sizeof(UIClipPathRecord));
      }
    }
    i64 back = lroundf(r->f[17]);
    if (!back) break;
    at -= back;
  }
  return hash;
}

u64 ui_hash_paints(const UISystem* ui, u64 hash, i64 first, i64 count) {
  const UIDrawState* d = ui->draw;
  i64 total = (i64)d->paint_count;
  if (first < 0 || first >= total || !d->paints) return hash;
  // Limits the range to the list: with 10 paints, first 8 and count 5, two are hashed.
  i64 n = count < total - first ? count : total - first;
  for (i64 i = first; i < first + n; i++) {
    const UIPaint* p = d->paints + i;
    hash = ui_hash_bytes(hash, p, sizeof *p);
    i64 stops = lroundf(p->stop_count);
    if ((p->kind > 0.5f && p->kind < 2.5f) && stops > 4) {
      i64 tail = i + lroundf(p->tail_offset);
      i64 extra = (stops - 1) / 4;
      if (tail > i && tail < total) {
        if (tail + extra > total) extra = total - tail;
        hash = ui_hash_bytes(hash, d->paints + tail, (u64)extra * sizeof(UIPaint));
      }
    }
  }
  return hash;
}

u64 ui_hash_quad(const UISystem* ui, const UIQuadInstance* q, u64 texture, u32 vertices) {
  const UIDrawState* d = ui->draw;
  f32 c = floorf(q->clip_kind * 0.25f + 0.01f);
  UIQuadInstance own = *q;
  // Strips the clip index, which depends on the buffer position, and keeps the kind; the chain's
  // contents are hashed in its place.
  own.clip_kind = q->clip_kind - 4.0f * c;
  u64 h = ui_hash_bytes(UI_HASH_SEED, &own, sizeof own);
  h = ui_hash_clip_chain(ui, h, c);
  if (q->paint_flags > 0.5f) {
    i64 count = lroundf(q->paint_count);
    h = ui_hash_paints(ui, h, lroundf(q->paint_index) - (i64)d->paint_base, count > 1 ? count : 1);
  }
  h = ui_hash_bytes(h, &texture, sizeof texture);
  h = ui_hash_bytes(h, &vertices, sizeof vertices);
  return ui_hash_bytes(h, d->scissor, sizeof d->scissor);
}

// ---- the diff ------------------------------------------------------------------------------------

#define UI_DIFF_MAX_EDITS 128
// One slot for each diagonal from -128 to 128 and a spare at each end, 259 in all.
#define UI_DIFF_WIDTH (2 * UI_DIFF_MAX_EDITS + 3)

// Trims equal ends, then finds a shortest edit script by a greedy search over diagonals k = x - y.
// Old hashes a b c against new b d take three edits and mark only b. A return of 0 leaves just the
// marks of the common ends.
b32 ui_hash_diff(const UIHashRecord* A, u32 n, const UIHashRecord* B, u32 m, u8* old_marks, u8* new_marks,
                 Arena* scratch) {
  // An empty list may come without marks at all (a null pointer), which memset must not be given.
  if (n) memset(old_marks, 0, n);
  if (m) memset(new_marks, 0, m);
  u32 prefix = 0;
  while (prefix < n && prefix < m && A[prefix].hash == B[prefix].hash) {
    old_marks[prefix] = new_marks[prefix] = 1;
    prefix++;
  }
  u32 suffix = 0;
  // Limited to what the prefix left, so no record is matched twice: x against x x has prefix 1 and
  // suffix 0.
  while (suffix < n - prefix && suffix < m - prefix && A[n - 1 - suffix].hash == B[m - 1 - suffix].hash) {
    old_marks[n - 1 - suffix] = new_marks[m - 1 - suffix] = 1;
    suffix++;
  }
  const i32 a = (i32)(n - prefix - suffix), b = (i32)(m - prefix - suffix);
  // With one side used up, what remains on the other is purely added or removed and stays
  // unmarked.
  if (a == 0 || b == 0) return 1;
  const UIHashRecord* x_list = A + prefix;
  const UIHashRecord* y_list = B + prefix;
  const i32 offset = UI_DIFF_MAX_EDITS + 1;
  TempScope scope = temp_begin(scratch);
  i32* trace = (i32*)arena_push(scratch, (u64)(UI_DIFF_MAX_EDITS + 1) * UI_DIFF_WIDTH * sizeof(i32), 16, 1);
  i32 V[UI_DIFF_WIDTH] = {};
  i32 found = -1;
  for (i32 D = 0; D <= UI_DIFF_MAX_EDITS && found < 0; D++) {
    memcpy(trace + (u64)D * UI_DIFF_WIDTH, V, sizeof V);  // V as it stood before this D
    for (i32 k = -D; k <= D; k += 2) {
      // Reaches diagonal k from the neighbour that got further: from k + 1 by taking in a new
      // record, or from k - 1 by skipping an old one.
      i32 x = (k == -D || (k != D && V[offset + k - 1] < V[offset + k + 1])) ? V[offset + k + 1] : V[offset + k - 1] + 1;
      i32 y = x - k;
      while (x < a && y < b && x_list[x].hash == y_list[y].hash) x++, y++;
      V[offset + k] = x;
      if (x >= a && y >= b) {
        found = D;
        break;
      }
    }
  }
  if (found < 0) {
    temp_end(scope);
    return 0;
  }
  // Back from the end: each edit's snake is a run of matches on both sides.
  i32 x = a, y = b;
  for (i32 D = found; D >= 0; D--) {
    const i32* v = trace + (u64)D * UI_DIFF_WIDTH;
    i32 k = x - y;
    i32 px = 0, py = 0;
    if (D > 0) {
      // Repeats the forward choice on the saved V, so the walk goes back along the path that was
      // found.
      i32 pk = (k == -D || (k != D && v[offset + k - 1] < v[offset + k + 1])) ? k + 1 : k - 1;
      px = v[offset + pk];
      py = px - pk;
    }
    while (x > px && y > py) {
      old_marks[prefix + x - 1] = new_marks[prefix + y - 1] = 1;
      x--, y--;
    }
    x = px, y = py;
  }
  temp_end(scope);
  return 1;
}

// ---- dirty rectangles ----------------------------------------------------------------------------

static f32 area(const f32 r[4]) { return (r[2] - r[0]) * (r[3] - r[1]); }

static void unite(f32 into[4], const f32 r[4]) {
  into[0] = fminf(into[0], r[0]), into[1] = fminf(into[1], r[1]);
  into[2] = fmaxf(into[2], r[2]), into[3] = fmaxf(into[3], r[3]);
}

static void remove_rect(UIDirtyRects* set, u32 i) {
  set->count--;
  // The last rectangle fills the hole, so order is lost and a scan by index has to start again.
  memcpy(set->rects[i], set->rects[set->count], sizeof set->rects[i]);
}

void ui_dirty_rects_add(UIDirtyRects* set, const f32 rect[4], const f32 placement[4]) {
  if (set->whole) return;
  f32 r[4] = {fmaxf(floorf(rect[0]) - 1, placement[0]), fmaxf(floorf(rect[1]) - 1, placement[1]),
              fminf(ceilf(rect[2]) + 1, placement[2]), fminf(ceilf(rect[3]) + 1, placement[3])};
  if (!(r[0] < r[2] && r[1] < r[3])) return;
  // Each merge takes one rectangle out and grows r, which may then overlap another, so the scan
  // restarts until r fits on its own. Rectangles that merely share an edge stay separate.
  for (;;) {
    b32 merged = 0;
    for (u32 i = 0; i < set->count; i++) {
      const f32* o = set->rects[i];
      if (fminf(o[2], r[2]) - fmaxf(o[0], r[0]) > 0 && fminf(o[3], r[3]) - fmaxf(o[1], r[1]) > 0) {
        unite(r, o);
        remove_rect(set, i);
        merged = 1;
        break;
      }
    }
    if (merged) continue;
    if (set->count < UI_DIRTY_RECTS_MAX) {
      memcpy(set->rects[set->count++], r, sizeof r);
      return;
    }
    // Full: merge with the rectangle whose union with this one adds the least area.
    u32 best = 0;
    f32 least = 0;
    for (u32 i = 0; i < set->count; i++) {
      f32 u[4] = {r[0], r[1], r[2], r[3]};
      unite(u, set->rects[i]);
      // Only the stored rectangle's area is subtracted; that of r is the same for each candidate
      // and would not change the choice.
      f32 added = area(u) - area(set->rects[i]);
      if (i == 0 || added < least) best = i, least = added;
    }
    unite(r, set->rects[best]);
    remove_rect(set, best);
  }
}
