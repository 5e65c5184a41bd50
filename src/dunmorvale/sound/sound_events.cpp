// The director's remaining events: every event-word bit the earlier steps left, in its fixed order.
#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/sound/sound_modules.h"

// Turns the frame's event word into sound calls, testing bits here for the simple cues, while the
// boss call, explosion, alarm, turn and pickup steps are called every time and get no gate from
// this code.
void event_sounds(KsSound* s, KsDirector* d, const SoundReads& in, u32 events) {
  boss_call_sounds(s, d, in, events);
  if (events & KS_EVENT_BEAM_PRIME) prime_sound(s);
  explosion_sound(s, in, events);
  if (events & KS_EVENT_ARMOR_BLOCK) guard_sound(s);
  if (events & KS_EVENT_FIRE) fire_sound(s, d, in);
  if (events & KS_EVENT_LAUNCH) launch_sound(s, in);
  if (events & KS_EVENT_SWING) swing_sound(s, d, in);
  boss_alarm_crash_sounds(s, in, events);
  // Both bits share one call, so a frame with a footstep and a landing does not call it twice.
  if (events & (KS_EVENT_FOOTSTEP | KS_EVENT_LANDING)) landing_stride_sound(s, d, in, events);
  if (events & KS_EVENT_HIT) impact_sound(s, d, in, events);
  if (events & KS_EVENT_ATTACK_DODGED) heavy_swing_sound(s);
  turn_sound(s, d, in);
  if (events & KS_EVENT_HULL_HIT) hull_hit_sound(s, d, in, events);
  pickup_sounds(s, d, events);
}
