// The per-user crash store (crash records, reports, symbol maps, telemetry under one root),
// the context text that every crash record carries, and the scrubbing of user names from paths.
#pragma once

#include "base/base.h"
#include "lib/string_builder.h"

struct Allocator;

struct CrashBuildInfo {
  u8 build_kind;  // 0 dev, 1 test, 2 publish
  u64 engine_sha;
  u64 session;
  u64 machine;
};

struct CrashAppInfo {
  u8 app_kind;  // 0 cli, 1 studio, 2 game_dev, 3 game_publish, 4 hook
  const char* app_version;
  const char* engine_version;
  const char* cli_version;
  const char* gpu_vendor;
  const char* gpu_name;
  const char* gpu_driver;
  u16 display_width;
  u16 display_height;
  u32 display_scale;  // percent
  const char* game_title;
  const char* bundle_id;
  const char* command;
  u64 project_hash;
};

// Build constants of this game: no service name, no project hash.
#define CRASH_BUILD_SERVICE ""
#define CRASH_BUILD_PROJECT_HASH 0ull

// "<LOCALAPPDATA>/qn", else "<XDG_DATA_HOME>/qn", else "<HOME>/.local/share/qn", with '/'
// separators. False for no buffer, no such folder or no room.
b32 crash_store_root(char* buffer, u32 capacity);
String crash_context_render(const CrashBuildInfo* build, const CrashAppInfo* app, Allocator* allocator);
// Stores at most 4096 bytes as the context of later crash records (null stores an empty one).
void crash_context_install(const char* text, u32 length);

// Settles the temporary records ("%.qncrash.tmp") of the pending folder that writers killed
// mid-write left behind: each at least a minute old (a younger one may still be written by
// another instance) becomes a pending record when it holds one and is deleted when it does not.
// Runs when capture is armed, at every start, and when the uploader scans.
void crash_store_settle_temporaries(const char* pending_dir, u64 now_unix_ms);

u32 scrub_user_paths(char* buffer, u32 length);
u32 scrub_user_paths_tail(char* buffer, u32 length);
u32 match_drive_user_dir(const char* buffer, u32 length, u32 position);
