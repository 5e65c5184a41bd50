// The director's remaining events: every event-word bit the earlier steps left, in its fixed order.
#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/sound/sound_modules.h"

void event_sounds(SoundFrame* game, u32 events) {
  boss_call_sounds(game, events);
  if (events & (1u << 14)) prime_sound(game);
  explosion_sound(game, events);
  if (events & (1u << 15)) guard_sound(game);
  if (events & (1u << 1)) fire_sound(game);
  if (events & (1u << 0)) launch_sound(game);
  if (events & (1u << 2)) swing_sound(game);
  boss_alarm_crash_sounds(game, events);
  if (events & ((1u << 8) | (1u << 9))) landing_stride_sound(game, events);
  if (events & (1u << 11)) impact_sound(game, events);
  if (events & (1u << 10)) heavy_swing_sound(game);
  turn_sound(game);
  if (events & (1u << 5)) hull_hit_sound(game, events);
  pickup_sounds(game, events);
}
