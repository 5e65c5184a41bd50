// Reading crash records back: the parse, the scrub that strips user names before upload, the
// crash signature and the crash event for telemetry.
#pragma once

#include "base/base.h"

struct Allocator;

struct CrashText {
  const char* text;
  u32 length;
};

struct CrashModuleInfo {
  u64 base;
  u64 size;
  CrashText build_id;  // empty for "-"
  CrashText path;      // the rest of the line, spaces included
};

// Texts point into the record's bytes; absent keys leave texts empty and numbers 0.
struct CrashRecordInfo {
  u32 version;
  CrashText id, platform, arch, exe, log_file;
  CrashText app_kind, build_kind, app_version, engine_version, cli_version, command, service;
  CrashText signal_name, error;
  u64 time_ms, uptime_ms, fault_addr;
  u64 project_hash;
  u32 signal, code;
  i32 lane;  // -1 when missing
  u64* frames;
  u32 frame_count;
  CrashModuleInfo* modules;
  u32 module_count;
  CrashText log_tail;
  u32 end_seen;
};

b32 crash_record_parse(const char* bytes, u32 length, Allocator* allocator, CrashRecordInfo* out);
i64 parse_int_text(CrashText text);
b32 crash_record_service_matches(const CrashRecordInfo* info);
// Rewrites the record in place for upload; the new length, never above the old.
u32 crash_record_scrub(char* bytes, u32 length);
// FNV-1a 64 of up to five "<module>+0x<offset>" lines; the first line (or "0x<first frame>"
// when no frame lies in an application module) goes to top_frame.
u64 crash_record_signature(const CrashRecordInfo* info, Allocator* allocator, CrashText* top_frame);
b32 is_system_module_path(CrashText path);
// Index among "cli", "studio", "game_dev", "game_publish", "hook"; 255 for anything else.
u8 crash_app_kind_index(CrashText app_kind);
