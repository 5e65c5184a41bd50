// The pilot profile file: format, earlier versions and their migration, validation, the
// loader, the saver that retries every 2 seconds, and the campaign checkpoint.
#pragma once

#include "dunmorvale/saves/save_files.h"

#define PROFILE_MAGIC 0x3156534Bu  // "KSV1"

// FNV-1a 32 over bytes 0..91.
u32 profile_hash(const ProfileRecord* record);
u32 profile_validate(const ProfileRecord* record);
// record holds the file's first size bytes; on success it is migrated in place to version 5.
u32 profile_parse(ProfileRecord* record, u32 size);
// The pilot's own profile path ("pilot.sav" in the per-user folder) into out; 0 when the folder
// cannot be had (the profile is then unavailable).
u32 profile_pilot_path(char* out, u32 cap);
// Finds this start's profile (a test profile's, or the pilot's own on the hangar screen of a
// player's start), its path into *path from the arena, and reads it. An unreadable file or a
// folder that cannot be made sets *unavailable. The caller places the record into the run.
ProfileLoad profile_load(u32 screen, Allocator& arena, char** path, u32* unavailable);
// Writes a dirty profile to path (clearing *dirty), retrying every 2 seconds after a failure.
void profile_save(const ProfileRecord* profile, u32* dirty, const char* path, u32 unavailable, f32* save_retry, f32 dt);

