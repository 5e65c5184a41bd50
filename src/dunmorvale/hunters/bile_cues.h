// What the blade does to the bile in flight and to a hunter's strike, as the weapons' steps
// report it: the globs burst and cut back, the hunters a bolt's burst strikes, the warning of
// the soonest glob closing on the pilot, the list of globs still flying, and a reversal's cue.
// The glob event bits of a burst or a cut are raised through bile_glob_event (boss_marks.h).
#pragma once

#include "dunmorvale/hunters/hunters_records.h"

// One more hunter struck by a cut-back bolt's burst.
void bile_bolt_hit(KsBile& bile);
// The glob warning goes out at the start of each flight step ...
void bile_warning_clear(KsBile& bile);
// ... and then holds the seconds left of the soonest glob closing on the pilot.
void bile_warning_note(KsBile& bile, f32 seconds_left);
// Keeps `shot` in slot `slot` of the flying globs.
void bile_shot_keep(KsBile& bile, u32 slot, const BileShot& shot);
// The first `kept` slots hold the globs still flying; the slots after them are cleared.
void bile_shots_trim(KsBile& bile, u32 kept);
// The strike cue of a reversal: a hunter's strike turned back by the blade.
void strike_cue_reversal(KsStrikeCues& strikes);
