// The asset system as the engine shell calls it: the engine's reflected types and the asset
// loaders' shared GPU defaults.
#pragma once

#include "lib/base.h"

// Registers the engine's reflection type table; main thread, before the app's types.
void engine_register_types();
void asset_loaders_init();
void asset_loaders_shutdown();

// The record registered as "AssetSystem". The shell reads its five work counters: any non-zero
// counter means loads are in flight.
struct AssetSystem {
  u32 queued_loads;
  u32 waiting_for_dependencies;
  u32 deferred_by_budget;
  u32 network_fetches;
  u32 network_fetches_pending;
};
