// Stroke icons: the polylines of one code point of a cooked icon set, scaled to the element and
// packed into the frame's paint list for the element's own quad to draw.
#include <math.h>
#include <string.h>

#include "engine/ui/ui_draw.h"
#include "lib/log.h"

// The strokes of one code point: the first stroke index and how many follow with that code point.
static u32 find_strokes(const UIIconStroke* strokes, u32 count, u32 code_point, u32* first) {
  u32 lo = 0, hi = count;
  while (lo < hi) {
    u32 mid = (lo + hi) / 2;
    if (strokes[mid].code_point < code_point) lo = mid + 1;
    else hi = mid;
  }
  *first = lo;
  u32 n = 0;
  while (lo + n < count && strokes[lo + n].code_point == code_point) n++;
  return n;
}

void ui_icon_paints(UISystem* ui, const TrellisRenderCommand* cmd, u32 index, UIExtendedElement* e) {
  UIDrawState* d = ui->draw;
  const UIIconStrokesBlob* set = (const UIIconStrokesBlob*)e->icon.icon_set;
  u32 stroke_count = 0, point_count = 0;
  const UIIconStroke* strokes = blob_array<UIIconStroke>(&set->strokes, "UIIconStroke", &stroke_count);
  const UIIconStrokePoint* points = blob_array<UIIconStrokePoint>(&set->points, "UIIconStrokePoint", &point_count);
  u32 code_point = e->icon.values[0];
  u32 first = 0;
  u32 n = find_strokes(strokes, stroke_count, code_point, &first);
  u32 total = 0;
  for (u32 i = 0; i < n; i++) total += strokes[first + i].point_count;
  e->paint_command_index = (i32)index;
  if (!total) {
    if (!d->icon_warned) {
      d->icon_warned = 1;
      QN_LOG_ERROR("ui", "ui: .stroke codepoint % has no strokes in its set (UIIconSetDesc.strokes)", code_point);
    }
    e->paint_flags = 0;
    return;
  }
  UICommandTransform t = ui_command_transform(cmd);
  f32 s = ui->layout_scale > 0 ? ui->layout_scale : 1.0f;
  b32 scaled = t.sx != 1 || t.sy != 1;
  f32 width = cmd->box.width * (scaled ? t.sx : 1) * s, height = cmd->box.height * (scaled ? t.sy : 1) * s;
  f32 sx = width / fmaxf(set->view_w, 1e-6f), sy = height / fmaxf(set->view_h, 1e-6f);
  UIPaint header;
  memset(&header, 0, sizeof header);
  f32* h = (f32*)&header;
  memcpy(&h[20], &e->icon.values[1], 8);
  h[24] = 4;
  h[26] = (f32)total;
  u32 head = ui_paint_push(ui, &header);
  UIPaint record;
  memset(&record, 0, sizeof record);
  f32* r = (f32*)&record;
  u32 slot = 0, records = 0;
  for (u32 i = 0; i < n; i++) {
    const UIIconStroke& st = strokes[first + i];
    f32 half = st.width * (sx + sy) / 4.0f;
    for (u32 k = 0; k < st.point_count; k++) {
      u32 pi = st.first_point + k;
      if (pi >= point_count) break;
      const UIIconStrokePoint& p = points[pi];
      r[4 * slot] = p.x * sx - width / 2;
      r[4 * slot + 1] = p.y * sy - height / 2;
      memcpy(&r[4 * slot + 2], &p.value, 4);
      // A negative half width starts a new polyline: the programs never join two strokes.
      r[4 * slot + 3] = k == 0 ? -half : half;
      if (++slot == 4) {
        ui_paint_push(ui, &record);
        memset(&record, 0, sizeof record);
        slot = 0, records++;
      }
    }
  }
  if (slot) ui_paint_push(ui, &record), records++;
  e->first_paint_record = (i32)head;
  e->paint_record_count = (i32)records;
  e->paint_flags = 8;
}
