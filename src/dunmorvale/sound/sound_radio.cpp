// The crew's radio lines: 23 short lines that react to the sortie, each at most once per run,
// never two at once and with a gap between them.
#include "dunmorvale/sound/sound_director.h"
#include "lib/log.h"
#include "dunmorvale/sound/sound_records.h"

// Picks a radio line from the run mode, boss state and tick windows, then plays and times it.
// radio_step drives it all: it first handles resets, cuts and pauses, then runs down the current
// line and the gap, and only then asks radio_choose for a new id. Ids start at 1 and 0 means none,
// so line n sits at index n - 1 here but at slot n in the sources array and bit n of the played
// mask. Reordering this table changes which line each condition in radio_choose speaks.
static const RadioLine kRadioLines[KS_RADIO_LINES] = {
    {0, "dunmorvale/radio/crossing.qnt", "Vanguard, cover the bridge.", ""},
    {0, "dunmorvale/radio/through.qnt", "First convoy's through.", "Four more to go."},
    {1, "dunmorvale/radio/hold.qnt", "They're stuck in the tunnel.", "Clear the road!"},
    {1, "dunmorvale/radio/chime.qnt", "Those three notes?", "That's the shelter door locking."},
    {2, "dunmorvale/radio/reply.qnt", "I heard it twice.", "Once from under the road."},
    {0, "dunmorvale/radio/last.qnt", "Last shuttle's in.", "Everyone's accounted for."},
    {1, "dunmorvale/radio/leg.qnt", "Hit the amber joints.", "Take out two."},
    {0, "dunmorvale/radio/kneel.qnt", "It's down! Hit the core!", ""},
    {1, "dunmorvale/radio/sky.qnt", "Storm front moving in.", "Wait. It's turning with us."},
    {1, "dunmorvale/radio/beacon.qnt", "Repair beacon's live.", "South end of the plaza."},
    {2, "dunmorvale/radio/wings.qnt", "Three nodes along its spine.", "Break them to ground it."},
    {0, "dunmorvale/radio/jaw.qnt", "You've got a clear shot", "at the jaw!"},
    {2, "dunmorvale/radio/echo.qnt", "That sound from the tunnels.", "It's coming from the nest."},
    {2, "dunmorvale/radio/brood.qnt", "She's about to hatch.", "Hit the open chamber!"},
    {0, "dunmorvale/radio/queen.qnt", "There she is.", "Punch through the chest."},
    {2, "dunmorvale/radio/sacs.qnt", "Those amber sacs feed the brood.", "Rupture them!"},
    {1, "dunmorvale/radio/open.qnt", "The core's exposed!", "Give it everything!"},
    {2, "dunmorvale/radio/silence.qnt", "Listen. Just the wind.", ""},
    {0, "dunmorvale/radio/home.qnt", "The shelters are opening.", "Bring her home."},
    {0, "dunmorvale/radio/raidsignal.qnt", "Vanguard, find that signal.", "We lost a crew out there."},
    {1, "dunmorvale/radio/raidlock.qnt", "Lifter inbound!", "Hold the ring for three seconds."},
    {0, "dunmorvale/radio/raidmiss.qnt", "I'm coming back around.", "You'd better be there."},
    {2, "dunmorvale/radio/raidanswer.qnt", "That's our crew's call sign.", "The swarm's repeating it."},
};

RadioLine radio_line(u32 id) {
  // An id out of range gives null pointers, while a line with no second half holds an empty
  // string. Callers have to tell the two apart.
  if (id < 1 || id > KS_RADIO_LINES) return RadioLine{0, nullptr, nullptr, nullptr};
  return kRadioLines[id - 1];
}

void radio_clips_load(KsSound* s, AudioSource (&sources)[KS_RADIO_LINES + 1], u32* source_count) {
  *source_count = KS_RADIO_LINES + 1;
  // Without a mixer allocator the count is still set, but the sources stay as the caller left
  // them.
  if (!s->mixer.allocator) return;
  for (u32 id = 1; id <= KS_RADIO_LINES; id++)
    sources[id] = audio_source_from_clip(&s->mixer, s->assets, kRadioLines[id - 1].path);
}

// The line's played bit stays set, so a cut line is not repeated in the same run. No gap is added
// either, so another line may start in the same step.
static void cut_line(KsSound* sound, RadioState* r) {
  if (r->voice && sound->mixer.allocator) audio_voice_stop(&sound->mixer, r->voice, 0.07f);
  r->voice = 0;
  r->current = 0;
  // A cut line leaves no voice to resume: the pause goes with it, or it would outlast the line.
  r->paused = 0;
}

static u32 played(const RadioState* r, u32 id) { return (r->played >> id) & 1u; }

// The next line for this frame, 0 for none.
static u32 radio_choose(const RadioState* r, const KsSoundCues& cues, const SoundReads& in) {
  const u32 s = in.screen, t = in.tick;
  const u32 alive = s == SCREEN_LIVE && in.hull > 0.0f;
  auto take = [&](u32 id) { return !played(r, id); };
  if (in.mode == RUN_RAID) {
    if (!alive) return 0;
    // Within each mode the order of tests is the priority, and each tick window drops a line that
    // could not be spoken in time.
    if (in.raid_pass_tick && t - in.raid_pass_tick < 120 && take(21)) return 21;
    if (in.raid_missed_tick && t - in.raid_missed_tick < 180 && take(22)) return 22;
    if (cues.raid_answer && !in.raid_pass_tick && t - in.raid_missed_tick > 330 && take(23)) return 23;
    if (t >= 16 && t <= 159 && take(20)) return 20;
    return 0;
  }
  if (in.mode != RUN_CAMPAIGN) return 0;
  // This line and the next belong to screens other than SCREEN_LIVE, so they must be tested before
  // the alive check returns.
  if (s == SCREEN_RESULT && in.homecoming_result && take(19)) return 19;
  if (in.boss_kind == BOSS_EMPRESS && s == SCREEN_BOSS_FALLING && in.down_ticks >= 24 && take(18)) return 18;
  if (!alive) return 0;
  // During a boss phase only boss lines are considered. The return at the end keeps front and
  // convoy lines out of the fight.
  if (in.boss_phase != 0) {
    const f32 entrance = in.entrance_time;
    const u32 entering = entrance > 0.0f && entrance < 2.6f;
    if (in.boss_kind == BOSS_BEHEMOTH) {
      if (in.boss_stagger > 2.0f && take(8)) return 8;
      if (entering && take(7)) return 7;
    } else if (in.boss_kind == BOSS_STORM) {
      if (in.boss_stagger > 2.0f && take(12)) return 12;
      if (entering && take(11)) return 11;
    } else if (in.boss_kind == BOSS_EMPRESS) {
      if (in.boss_phase >= 3 && take(17)) return 17;
      if (in.boss_phase == 2 && take(16)) return 16;
      if (in.boss_phase == 1 && entrance > 0.0f && entrance < 1.95f && take(15)) return 15;
    }
    return 0;
  }
  if (in.boss_kind != BOSS_BEHEMOTH) {
    // Front windows count from the stage's start, not the run's: a stage begun at tick 10000 can
    // speak its front line from 10027 to 10299.
    const u32 dt = t - in.stage_tick;
    const u32 front = in.boss_kind == BOSS_STORM_FRONT ? 9 : in.boss_kind == BOSS_HIVE_FRONT ? 13 : 0;
    if (front && dt >= 27 && dt <= 299 && take(front)) return front;
    if (!in.front_repair_used && dt >= 4500 && dt <= 5099 && take(10)) return 10;
    if ((in.run_events & KS_EVENT_BROOD_STIRRING) && !cues.hatch_open && take(14)) return 14;
    return 0;
  }
  const u32 P = cues.convoys_launched, Q = cues.convoys_cleared, T = cues.convoy_clear_tick, K = in.kills;
  if (P > 0 && t >= 15 && t <= 199 && take(1)) return 1;
  // The deadline and the kill quota both grow with the convoys launched. With two launched and
  // both cleared, it speaks from tick 4440 if there are fewer than 8 kills.
  if (Q >= P && P <= 4 && t >= 2220 * P && K < 4 * P && take(3)) return 3;
  if (Q > 0 && t >= T + 42 && t < T + 450) {
    if (Q == 1 && take(2)) return 2;
    if (Q == 5 && take(6)) return 6;
    if (Q == 2) {
      if (t - T >= 190 && take(4)) return 4;
      if (played(r, 4) && t - T > 440 && take(5)) return 5;
    }
  } else if (Q == 2 && played(r, 4) && t - T > 440 && take(5)) {
    return 5;
  }
  return 0;
}

// A clip counts only once its source is ready with a sample rate: a clip that never loaded
// has no length to wait for.
static f32 clip_seconds(KsSound* sound, AudioSource source) {
  AudioSourceRecord* src = sound->mixer.allocator ? audio_source_get(&sound->mixer, source) : nullptr;
  // The result is -1 and not 0, so an unusable clip can be told from an empty one. 96000 frames at
  // 48000 Hz give 2 seconds.
  if (!src || !src->ready || src->sample_rate == 0) return -1.0f;
  return (f32)src->frames / (f32)src->sample_rate;
}

void radio_step(KsSound* sound, KsDirector* d, const KsSoundCues& cues, const SoundReads& in, const AudioSource* sources,
                u32 source_count, f32 dt) {
  RadioState* r = &d->radio;
  AudioSystem* mixer = &sound->mixer;
  const u32 s = in.screen, t = in.tick;

  // A tick lower than the last one seen means the run has restarted. Clearing the played mask here
  // is what lets lines be heard again.
  if (in.debrief_skipped || s == SCREEN_DEFEAT || s == SCREEN_HANGAR || t < r->last_tick) {
    cut_line(sound, r);
    r->gap = 0.0f;
    r->paused = 0;
    r->played = 0;
    r->last_tick = t;
    return;
  }
  r->last_tick = t;
  if (r->current && (s == SCREEN_BOSS_DOWN || (s == SCREEN_RESULT && r->current != 19) || (s == SCREEN_BOSS_FALLING && r->current != 18)))
    cut_line(sound, r);

  const u32 pause = s == SCREEN_PAUSED || s == SCREEN_RANK_UP;
  // Acts only on a change and only with a line in progress. The return below then stops the
  // elapsed time, so the line resumes where it left off, while a gap with no line keeps running
  // down.
  if (pause != r->paused && r->current) {
    if (r->voice && mixer->allocator) audio_voice_set_paused(mixer, r->voice, pause, 0.025f);
    r->paused = pause;
  }
  if (r->paused) return;

  if (r->current) {
    r->elapsed += dt;
    // Adds a short tail and holds each line for at least 2.2 seconds: a 1.5 second clip lasts 2.2,
    // a 4 second clip 4.32.
    const f32 length = r->duration + 0.32f > 2.2f ? r->duration + 0.32f : 2.2f;
    if (r->elapsed < length) return;
    r->current = 0;
    r->voice = 0;
    r->gap = 0.78f;
  }
  r->gap = r->gap - dt > 0.0f ? r->gap - dt : 0.0f;
  if (r->gap > 0.0f) return;
  // Placed after the timers, so a hold blocks new lines but lets the current one finish.
  if ((in.boss_kind == BOSS_REGENT && !in.homecoming_result) || cues.radio_hold) return;

  const u32 h = radio_choose(r, cues, in);
  if (!h) return;
  const AudioSource clip = h < source_count ? sources[h] : 0;
  const f32 seconds = clip_seconds(sound, clip);
  // A line without a usable clip still takes its turn, with an assumed length of 3 seconds.
  r->duration = seconds >= 0.0f ? seconds : 3.0f;
  r->current = h;
  r->elapsed = 0.0f;
  // Marked before playback is tried, so a clip that fails to start is not chosen again on later
  // frames.
  r->played |= 1u << h;
  r->voice = 0;
  if (seconds >= 0.0f) {
    AudioPlayDesc desc{};
    desc.volume = in.mode == RUN_RAID ? 1.36f : 1.19f;
    desc.bus = AUDIO_BUS_VOICE;
    desc.is_protected = 1;
    desc.cull_mode = AUDIO_CULL_ADVANCE;
    r->voice = audio_play(mixer, clip, &desc);
  }
  if (!r->voice) QN_LOG_WARN("dunmorvale", "KS radio missing %", kRadioLines[h - 1].path);
  if (d->audit)
    QN_LOG_INFO("dunmorvale", "KS radio tick % % ms %", t, kRadioLines[h - 1].path, (u32)(r->duration * 1000.0f));
}
