// What the saved files read and write of the game: the controls record and its stored copy, the
// pilot profile's path and retry state, the Gauntlet records beside it and the pending video
// settings the controls loader fills.
#pragma once

#include "base/base.h"
#include "dunmorvale/data/controls.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/data/ks_types.h"
#include "dunmorvale/sound/sound_director.h"
#include "lib/memory.h"


struct SaveFiles {
  // The mix levels the controls save writes beside the controls record.
  KsDirector& director;
  Allocator& game_arena;
  // Written: the profile's loaded record and dirty flag, the Gauntlet results' record splits.
  KsRun& run;
  ControlsRecord& controls;
  ControlsRecord& controls_stored;
  char*& controls_path;
  char*& profile_path;
  char*& gauntlet_path;
  KsRecords& gauntlet_records;
  f32& save_retry;
  u32& profile_unavailable;
  u32& controls_stored_valid;
  u32& controls_save_failed;
  u32& save_request;
  u32& hi_res_display;
  u32& fixed_144;
  u32& offscreen;
  i32 (&pending_video)[5];
  u32& gauntlet_unavailable;
  u32& gauntlet_damaged;
  u32& gauntlet_new_record;
  u32& gauntlet_handled;
};
