// The Talon's flights and its graded result.
#include "dunmorvale/modes/talon.h"

#include <math.h>

#include "dunmorvale/world/city.h"
#include "dunmorvale/data/ks_math.h"
#include "lib/log.h"
#include "dunmorvale/modes/modes_records.h"

namespace {

constexpr u32 kFlights = 3;
// Ticks between the field first being found empty and the next launch: empty at tick 500, launch
// at 569.
constexpr u32 kFlightPause = 69;
constexpr u32 kRetryTicks = 6;
constexpr u32 kResultDelay = 51;
constexpr u32 kTimeLimit = 2700;

// Bearing offset from the pilot's yaw and heading offset of each member, by flight.
struct FlightSlot {
  f32 bearing;
  f32 heading;
};
// Each used heading is pi plus the bearing and is added to the direction from pilot to member. The
// centre member therefore faces straight back at the pilot, and the side members are turned off
// that line by their bearing.
constexpr FlightSlot kLayout[3][3] = {
    {{0.0f, 3.1415927f}, {0, 0}, {0, 0}},
    {{-0.38f, 2.7615929f}, {0.53f, 3.6715927f}, {0, 0}},
    {{0.0f, 3.1415927f}, {-0.79f, 2.3515928f}, {0.79f, 3.9315927f}},
};

// Searches the 36 candidate points of member i; true with the point and its bearing.
bool member_point(const TalonReads& in, const KsCity* city, u32 flight, u32 i, const vec3* placed, vec3* out,
                  f32* bearing) {
  const vec3 pilot = in.pilot_position;
  // Twelve bearings 30 degrees apart on each of three widening, rising rings. Member 1 at c = 14
  // is on ring 1, two steps round, at radius 32 + 4 + 9 = 45 and 25 above the pilot before the
  // clamp.
  for (u32 c = 0; c < 36; c++) {
    const u32 ring = c / 12;
    const f32 theta = in.pilot_yaw + kLayout[flight][i].bearing + (f32)(c % 12) * 0.5235988f;
    const f32 r = 32.0f + 4.0f * (f32)i + 9.0f * (f32)ring;
    const vec3 p = vec3{pilot.x + r * sinf(theta), clampf(pilot.y + 13.0f + 3.0f * (f32)i + 9.0f * (f32)ring, 12.0f, 66.0f),
                        pilot.z + r * cosf(theta)};
    if (fabsf(p.x) > 236.0f || fabsf(p.z) > 236.0f) continue;
    if (!city_space_free(city, p, p)) continue;
    bool crowded = false;
    for (u32 e = 0; e < i; e++) {
      const vec3 d = p - placed[e];
      // Members of one flight keep at least 14 units apart.
      if (dot(d, d) < 196.0f) crowded = true;
    }
    if (crowded) continue;
    *out = p;
    *bearing = theta;
    return true;
  }
  return false;
}

}  // namespace

// Waits for an empty field, pauses, then places a whole flight in slots 0 to f, which are free
// because no hunter is alive. The wave and the serial advance only on success, so a retry reuses
// the same numbers.
void talon_flights_step(KsKillResults* talon, u32* spawn_serial, u32* wave, const TalonReads& in,
                        const EncounterList* slots, HunterSpawns* spawns, const KsCity* city) {
  if (talon->talon_end_tick != 0 || *wave >= kFlights || in.tick < talon->next_flight_tick) return;
  for (u32 i = 0; i < slots->count; i++)
    if (slots->hunters[i]->hit_points > 0.0f) return;
  // Zero means the pause has not been started. The first flight skips it.
  if (*wave > 0 && talon->next_flight_tick == 0) {
    talon->next_flight_tick = in.tick + kFlightPause;
    return;
  }
  const u32 f = *wave;
  vec3 placed[3];
  u32 n = 0;
  for (; n <= f && n < slots->count; n++) {
    f32 theta;
    if (!member_point(in, city, f, n, placed, &placed[n], &theta)) break;
    spawns->spawns[spawns->count++] = HunterSpawn{.index = n,
                                                  .kind = HUNTER_SHRIEKER,
                                                  .position = placed[n],
                                                  .yaw = wrap_angle(theta + kLayout[f][n].heading),
                                                  .variant = *spawn_serial + n + 1,
                                                  .runner = 0,
                                                  .champion_marked = 0,
                                                  .hit_points = 95.0f,
                                                  .attack_time = 1.12f + 0.69f * (f32)n};
  }
  if (n <= f) {
    // A flight comes whole or not at all: the members already placed leave again.
    spawns->withdrawn = f + 1 < slots->count ? f + 1 : slots->count;
    // Being nonzero, this also keeps the retry from starting the full pause again.
    talon->next_flight_tick = in.tick + kRetryTicks;
    return;
  }
  *wave += 1;
  *spawn_serial += f + 1;
  talon->next_flight_tick = 0;
  QN_LOG_INFO("dunmorvale", "KS Talon flight % tick %", *wave, in.tick);
}

// Speed alone is not enough: a finish at tick 1400 with three cuts is an S on a full hull and an A
// on a damaged one, and with a single cut it is a B.
const char* talon_grade(const KsKillResults& results, f32 hull, f32 max_hull) {
  const u32 t = results.talon_end_tick;
  const u32 cuts = results.talon_cuts;
  if (t > 1920) return "B";
  if (t <= 1440 && hull >= max_hull && cuts > 2) return "S";
  return cuts > 1 ? "A" : "B";
}

void talon_result_step(KsKillResults* talon, u32* screen, u32* run_events, const TalonReads& in) {
  // Latched once, before the time limit is tested, so a sixth kill on the last tick still wins.
  if (in.kills >= 6 && talon->talon_end_tick == 0) talon->talon_end_tick = in.tick;
  const u32 e = talon->talon_end_tick;
  if (e != 0) {
    if (in.tick - e < kResultDelay) return;
    *run_events |= KS_EVENT_MENU_CUE;
    *screen = SCREEN_RESULT;
    const u32 cuts = talon->talon_cuts;
    const char* grade = talon_grade(*talon, in.hull, in.max_hull);
    QN_LOG_INFO("dunmorvale", "KS Talon clear tick % cuts % hull % grade %", e, cuts, (i32)in.hull, grade);
    return;
  }
  // Reached only while no finish is recorded, so losing the hull after the sixth kill does not
  // turn the win into a defeat.
  if (in.tick >= kTimeLimit || in.hull <= 0.0f) {
    *screen = SCREEN_DEFEAT;
    QN_LOG_INFO("dunmorvale", "KS Talon expired kills %", in.kills);
  }
}
