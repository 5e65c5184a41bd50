// The pilot's cues of the tick: the slab cues of breached yard gates.
#include "dunmorvale/world/city.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/pilot/pilot_records.h"

// Checks the first six gates for a breach exactly 26 or 48 ticks old; a skipped tick would miss
// the cue. There is one cue point, so the last matching gate sets it.
void pilot_gate_cues(KsPilotUpdate& update, u32* run_events, const KsCity* city, u32 tick) {
  for (u32 i = 0; i < city->gate_count && i < 6; i++) {
    u32 t = city->gates[i].breached_tick;
    if (t == 0) continue;
    u32 since = tick - t;
    if (since != 26 && since != 48) continue;
    *run_events |= KS_EVENT_DEBRIS_BURST;
    const BoxCollider& box = city->blocks[city->gate_first + i].box;
    vec3 centre = vec3{box.center.x, box.center.y, box.center.z};
    // The point slides along the push: 4.03 units at 26 ticks, 7.44 at 48.
    update.gate_cue_point = centre + city->gates[i].push_dir * ((f32)since * 0.155f);
    update.gate_cue_point.y = 0.42f;
  }
}
