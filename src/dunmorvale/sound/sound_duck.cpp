// Room for speech and big moments: the effects bus fades down under a radio line or a Gauntlet
// boss entrance, and the music duck follows the loudest reason to hold the music back.
#include <math.h>

#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/sound/sound_modules.h"
#include "dunmorvale/sound/sound_records.h"

// Works out two gains from the event word, the radio state and the mix levels: one for the effects
// bus, sent to the mixer only when its duck turns on or off, and one for the music, eased from
// frame to frame in the director block. The soundtrack step gets the music gain multiplied by a
// brief impact dip, which holds full depth until its timer falls to 0.05 s and then eases out.
f32 impact_duck_factor(const KsDirector* d) {
  return 1.0f - smoothstep01(d->music.duck_timer * 20.0f) * d->music.duck_depth;
}

void sound_duck_step(KsSound* s, KsDirector* d, const KsSoundCues& cues, const SoundReads& in, f32 dt) {
  const RadioState* radio = &d->radio;
  const f32 m = dt < 0.1f ? dt : 0.1f;
  const u32 events = in.run_events;
  s->clock += m;
  music_events_step(s, d, cues, in, dt);

  if (events & (KS_EVENT_BOSS_CALL | KS_EVENT_ATTACK_CHOSEN)) {
    d->music_hold = 0.48f;
  } else {
    d->music_hold = fmaxf(d->music_hold - m, 0.0f);
    // A Warden call raises the hold to at least 0.24 s but does not shorten a longer one still
    // running.
    if (events & KS_EVENT_WARDEN_CALL) d->music_hold = fmaxf(d->music_hold, 0.24f);
  }

  const u32 line = radio->current;
  const u32 speaking = d->mix.voices > 0 && line != 0 && !radio->paused && radio->elapsed < radio->duration;
  const u32 raid_line = in.mode == RUN_RAID && line != 20;
  const u32 short_line = line == 2 || line == 4 || line == 5;
  // Lines other than raid lines wait for the attack alarm to run out and the dive strike's tick to
  // arrive; all but the three short ones also wait until 10 ticks after a hunter's call, so these
  // warnings are not lowered.
  u32 duck = speaking && (raid_line || (cues.attack_alarm_time <= 0.0f && in.tick >= in.dive_strike_tick &&
                                        (short_line || in.tick >= cues.hunter_call_tick + 10)));
  if (in.mode == RUN_GAUNTLET && d->mix.music > 0) {
    if (in.screen == SCREEN_LIVE && in.tick - cues.boss_entrance_tick < 73) duck = 1;
    if (in.screen == SCREEN_BOSS_FALLING && in.down_ticks < 50) duck = 1;
  }
  if (duck != d->effects_ducked) {
    f32 k = 1.0f, t = 0.21f;
    if (duck) {
      t = 0.048f;
      k = raid_line ? 0.48f : short_line ? 0.52f : 0.66f;
    }
    if (s->mixer.allocator) audio_bus_fade_volume(&s->mixer, AUDIO_BUS_SFX, (f32)d->mix.effects * 0.0315f * k, t);
    d->effects_ducked = duck;
  }

  f32 target = 1.0f;
  if (d->music_hold > 0.0f)
    target = 0.36f;
  else if (speaking)
    target = raid_line ? 0.47f : 0.58f;
  // Falls fast and recovers slowly: at 60 frames a second a falling gain closes about half the gap
  // per frame, a rising one about 5 percent.
  const f32 rate = target < d->music_duck ? 42.0f : 3.0f;
  d->music_duck += (1.0f - expf(-rate * m)) * (target - d->music_duck);

  if (d->music.disabled) return;
  const f32 impact = impact_duck_factor(d);
  soundtrack_step(s, d, cues, in, dt, impact * (d->music_primed ? d->music_duck : 1.0f));
  d->music_primed = 1;

  if (d->audit) {
    const u32 frame = d->audit_frames++;
    if (frame % 30 == 0 && d->audit_log && d->audit_log_count < KS_AUDIT_LOG_MAX) {
      AudioAuditLogRecord* r = &d->audit_log[d->audit_log_count++];
      *r = AudioAuditLogRecord{};
      const f32 pos = d->music.position * 48000.0f;
      r->w[0] = pos > 0.0f ? (u32)pos : 0;
      r->w[1] = in.screen;
      r->w[2] = (u32)(d->music_duck * 100.0f);
    }
  }
}
