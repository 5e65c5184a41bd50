// Personal bests beside the profile: the Gauntlet records per loadout and the Survival best
// score, kept as .qnt text documents.
#pragma once

#include "dunmorvale/saves/save_files.h"
#include "dunmorvale/saves/saves_records.h"

#define KS_RECORD_MAX_SPLIT 5184000u

// 1 when the record is empty (all zero) or holds three splits of 1..one day of ticks and a
// path of 0..3.
u32 ks_record_valid(const KsRecord* record);
u32 ks_record_time(const KsRecord* record);
// Reads the Gauntlet records beside the profile into *records (its path into *path from the
// arena). A file the game cannot read sets *unavailable and is never written over; a damaged one
// keeps what it still holds legibly and sets *damaged.
void gauntlet_records_load(const char* profile_path, u32 profile_unavailable, Allocator& arena, char** path,
                           KsRecords* records, u32* unavailable, u32* damaged);
// On the Gauntlet's result screen, once: a finish faster than the loadout's record becomes the
// record (*new_record) and is written to path. *handled keeps it to once per result screen.
void gauntlet_record_save(const GauntletFinish& finish, const char* path, KsRecords* records, u32* unavailable,
                          u32* damaged, u32* new_record, u32* handled);
// Reads the Survival best beside the profile on the first Survival frame, and writes a higher
// score on the result screen.
void survival_best_update(KsSurvivalBest* survival, u32 mode, u32 screen, u32 score, const char* profile_path);

