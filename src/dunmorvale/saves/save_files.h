// What the saved files hand back to the frame driver: the profile a load found and the start
// flags the controls loader reads beside its record, and what the Gauntlet record save reads
// of the finished run.
#pragma once

#include "base/base.h"
#include "dunmorvale/data/controls.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/data/ks_types.h"
#include "lib/memory.h"

// A profile load's outcome: the record read (loaded 1), and whether a test profile's pending
// sortie resumes from its checkpoint.
struct ProfileLoad {
  u32 loaded;
  u32 resume;
  ProfileRecord record;
};

// The start flags the controls loader reads from the command line.
struct ControlsStart {
  u32 offscreen;
  u32 fixed_144;
};

// What the Gauntlet record save reads of the run: the screen and mode, the clock, the results'
// state and leg ticks, and the loadout and path of the run.
struct GauntletFinish {
  u32 mode;
  u32 screen;
  u32 tick;
  u32 state;
  u32 legs[3];
  u32 kit;
  u32 path;
};
