// Personal bests beside the profile: the Gauntlet records per loadout and the Survival best
// score, kept as .qnt text documents.
#pragma once

#include "dunmorvale/saves/save_files.h"

#define KS_RECORD_MAX_SPLIT 5184000u

// 1 when the record is empty (all zero) or holds three splits of 1..one day of ticks and a
// path of 0..3.
u32 ks_record_valid(const KsRecord* record);
u32 ks_record_time(const KsRecord* record);
void gauntlet_records_load(SaveFiles* game);
void gauntlet_record_save(SaveFiles* game);
void survival_best_update(KsRun* run, const char* profile_path);

