// The director's remaining events: every event-word bit the earlier steps left, in its fixed order.
#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/sound/sound_modules.h"

void event_sounds(SoundFrame* game, u32 events) {
  boss_call_sounds(game, events);
  if (events & KS_EVENT_BEAM_PRIME) prime_sound(game);
  explosion_sound(game, events);
  if (events & KS_EVENT_ARMOR_BLOCK) guard_sound(game);
  if (events & KS_EVENT_FIRE) fire_sound(game);
  if (events & KS_EVENT_LAUNCH) launch_sound(game);
  if (events & KS_EVENT_SWING) swing_sound(game);
  boss_alarm_crash_sounds(game, events);
  if (events & (KS_EVENT_FOOTSTEP | KS_EVENT_LANDING)) landing_stride_sound(game, events);
  if (events & KS_EVENT_HIT) impact_sound(game, events);
  if (events & KS_EVENT_ATTACK_DODGED) heavy_swing_sound(game);
  turn_sound(game);
  if (events & KS_EVENT_HULL_HIT) hull_hit_sound(game, events);
  pickup_sounds(game, events);
}
