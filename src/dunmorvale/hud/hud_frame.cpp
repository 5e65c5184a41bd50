// The HUD frame: the context from the UI's layout size, the offscreen lens audit, the frame's view
// and its drawing; and the breakable-cover hint, the hunters' records the threat marks read and
// the glyph warm-up.
#include <math.h>
#include <string.h>

#include "dunmorvale/bosses/bosses_records.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/saves/controls_record.h"
#include "dunmorvale/hud/hud_reads.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/hud/hud.h"
#include "dunmorvale/modes/talon.h"
#include "dunmorvale/sound/sound_cost.h"
#include "dunmorvale/world/city.h"
#include "engine/ecs/ecs.h"
#include "engine/ui/ui.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/hud/menu_input.h"
#include "dunmorvale/weapons/bullets.h"
#include "dunmorvale/weapons/support.h"
#include "dunmorvale/weapons/weapons.h"

// A null world gives 0, which hud_hunter_record takes as no component and answers with null.
u64 hud_enemy_component(EcsWorld* world) {
  return world ? ecs_component_register(world, sizeof(KsEnemy), 4, "KsEnemy") : 0;
}

// The index is not checked here, so callers keep i below the hunter count. They must also test the
// result for null.
const KsEnemy* hud_hunter_record(EcsWorld* world, const EcsEntity* hunters, u64 component, u32 i) {
  if (!world || !component) return nullptr;
  return (const KsEnemy*)ecs_get_component(world, hunters[i], component);
}

u32 hud_cover_ahead(const KsCity* city, vec3 p, u32 boss_phase, vec3 view_forward) {
  // The hint is limited to the yard before the boss phase, with the pilot below height 6.8; the
  // negated test refuses a NaN height too.
  if (!hud_in_yard(p) || boss_phase || !(p.y < 6.8f)) return 0;
  const vec3 origin = p + vec3{0, 2.5f, 0}, delta = view_forward * 35.0f;
  // The result is used as a fraction of the 35-unit ray: 0.4 stops 14 units ahead, and 1 or more
  // means nothing was hit.
  const f32 f = city_line_of_fire(city, origin, delta);
  if (!(f < 1.0f)) return 0;
  const vec3 stop = origin + delta * f;
  // Besides the gate count, the loop stops at six gates and at block index 64, so a bad count
  // cannot carry it past either limit.
  for (u32 i = 0; i < city->gate_count && i < 6 && city->gate_first + i < 64; i++) {
    if (city->gates[i].breached_tick != 0) continue;
    const PhysicsVec3 c = city->blocks[city->gate_first + i].box.center;
    // Only x and z are compared with the gate's centre; the height of the hit is ignored.
    if (fabsf(stop.x - c.x) <= 6.6f && fabsf(stop.z - c.z) <= 1.65f) return 1;
  }
  return 0;
}

// The frame's drawing context: the layout size and the HUD family once its faces are in.
HudContext hud_frame_context(UISystem* ui, u64 font_family) {
  // A slot of -1 stands for no usable family. Otherwise the pointer difference gives the family's
  // index in the dense array, taken only once it has a style.
  i32 slot = -1;
  if (font_family) {
    const UIFontFamily* f = ui_family_get(ui, font_family);
    if (f && f->style_count > 0) slot = (i32)(f - ui->fonts.families.dense);
  }
  return hud_context_make(ui->layout_width, ui->layout_height, font_family, slot);
}

void hud_frame(UISystem* ui, u64 font_family, const LensAuditReads& lens, const HudGatherReads& view,
               const HudScreenReads& screens, const HudScreenWrites& out, u32* rings_total, u32* rings_visible) {
  if (!ui) return;
  HudContext c = hud_frame_context(ui, font_family);
  if (!(c.scale > 0.0f)) return;
  hud_lens_audit(lens, &c, rings_total, rings_visible);
  // The view can stay uninitialised because hud_view_gather clears all of it before filling it in,
  // so the gather must precede the draw.
  HudView v;
  hud_view_gather(view, &v);
  hud_draw(&c, &v, &screens, &out);
}

void hud_glyph_labels(HudContext* c) {
  // One label for each size from 12 to 22, eleven in all, placed at negative coordinates outside
  // the visible layout.
  for (u32 size = 12; size <= 22; size++)
    hud_label(c, -1600.0f, -100.0f, (f32)size, kHudText, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 /.-+%");
}

void hud_glyph_warmup(UISystem* ui, u64 font_family) {
  if (!ui) return;
  HudContext c = hud_frame_context(ui, font_family);
  if (c.scale > 0.0f) hud_glyph_labels(&c);
}

void hud_lens_audit(const LensAuditReads& in, const HudContext* c, u32* rings_total, u32* rings_visible) {
  // The counters are added to and never reset here. A frame without a simulation step is skipped,
  // so its rings are not counted again.
  if (!in.on || in.screen != SCREEN_LIVE || in.frame_steps == 0 || !in.lunge_candidate || in.hunter_count == 0) return;
  const u32 n = in.hunter_count < 32 ? in.hunter_count : 32u;
  const u64 component = hud_enemy_component(in.world);
  for (u32 i = 0; i < n; i++) {
    const KsEnemy* e = hud_hunter_record(in.world, in.hunters, component, i);
    if (!e) continue;  // the hunter's record is gone: nothing to read
    // Only living hunters with a running hold count, and the kind test depends on the enum order
    // up to HUNTER_STALKER.
    if (!(e->hit_points > 0.0f) || e->kind > HUNTER_STALKER || !(e->hold > 0.0f)) continue;
    const f32 R = e->kind == HUNTER_RIPPER ? 7.0f : 10.0f;
    for (u32 j = 0; j < 16; j++) {
      const f32 a = (f32)j * 0.19634954f;
      // Sample points sit 0.15 above the hunter's position, at a radius of 7 for a Ripper and 10
      // for the other kinds.
      const vec3 p{e->position.x + R * cosf(a), e->position.y + 0.15f, e->position.z + R * sinf(a)};
      f32 uv[2];
      (*rings_total)++;
      if (hud_project_point(c, in.camera, p, uv)) (*rings_visible)++;
    }
  }
}
