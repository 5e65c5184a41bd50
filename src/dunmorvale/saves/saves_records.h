// The run groups the saved files own: the driver composes them into the run record, and
// every other area reads them only as the driver hands them over.
#pragma once

#include "dunmorvale/data/ks_records.h"

// The Survival best score beside the profile.
struct KsSurvivalBest {
  u32 survival_best;
  u32 survival_best_loaded;
  u32 survival_best_unavailable;
  u32 survival_new_best;
};
