// Uploads to the upload service over HTTPS: crash records of earlier runs with their session
// logs and engine symbol maps, user reports left by tools, and the shared conventions
// (bearer token, body digest, claims by rename, sent folders of 20). Every uploader is
// created once, pumped once per frame on the main thread and destroyed; nothing blocks.
#pragma once

#include "base/base.h"

struct TelemetryClient;
struct CrashUploader;
struct ReportUploader;
struct SymbolUploader;

#define UPLOAD_TOKEN_LENGTH 64u

// ---- crash uploader ---------------------------------------------------------------------

struct CrashUploadDesc {
  const char* base_url;        // must begin "https://"; null means the configured default (none here)
  const char* token;           // exactly 64 characters
  TelemetryClient* telemetry;  // null: no crash events
};

// The store is crash_store_root; crash_upload_create_in takes another root (null: the same).
// The latest uploader created and not yet destroyed is the process's, driven by
// crash_upload_pump().
CrashUploader* crash_upload_create(const CrashUploadDesc* desc);
CrashUploader* crash_upload_create_in(const CrashUploadDesc* desc, const char* root);
// 0 while working, 1 finished (nothing left, eight handled, opted out or paused), 2 stopped
// because the service failed. Null gives 1.
u32 crash_upload_pump(CrashUploader* uploader);
u32 crash_upload_pump();
void crash_upload_destroy(CrashUploader* uploader);

// Counters of this run: records stored, refused, skipped (another program's), maps stored.
struct CrashUploadCounts {
  u32 sent, refused, skipped, symbol_maps;
};
CrashUploadCounts crash_upload_counts(const CrashUploader* uploader);

// ---- symbol maps ------------------------------------------------------------------------

#define SYMBOL_MAP_LIMIT 99614720u

struct SymbolUploadEntry {
  const char* path;
  const char* build_id;  // 40 lowercase hexadecimal digits
  const char* name;      // file name in the URL, percent-encoded there
  const char* kind;      // the "X-Symbol-Kind" value
};

struct SymbolUploadDesc {
  const char* base_url;
  const char* token;
  const SymbolUploadEntry* entries;
  u32 count;
  u32 hash_slice;  // bytes hashed per pump; 0 means 4 MiB
};

SymbolUploader* symbol_upload_create(const SymbolUploadDesc* desc);
// 0 while working, 1 all handled without failure, 2 all handled and one failed. Null gives 1.
u32 symbol_upload_pump(SymbolUploader* uploader);
void symbol_upload_destroy(SymbolUploader* uploader);
u32 symbol_upload_stored(const SymbolUploader* uploader);
u32 symbol_upload_present(const SymbolUploader* uploader);

// ---- user reports -----------------------------------------------------------------------

// The store is crash_store_root's, or root. The latest uploader created and not yet destroyed
// is the process's, driven by report_upload_pump().
ReportUploader* report_upload_create(const char* base_url, const char* token);
ReportUploader* report_upload_create(const char* base_url, const char* token, const char* root);
// 1 while there is work, 0 when finished. Null gives 0.
u32 report_upload_pump(ReportUploader* uploader);
u32 report_upload_pump();
void report_upload_destroy(ReportUploader* uploader);
u32 report_upload_sent(const ReportUploader* uploader);

// ---- shared helpers ---------------------------------------------------------------------

// A base URL the uploaders accept: "https://" and at least a host.
b32 upload_url_ok(const char* base_url);
// SHA-512 of the body as 128 lowercase hexadecimal characters and a NUL.
void sha512_hex(const void* body, u64 size, char out[129]);
// 40 lowercase hexadecimal digits: the only build ids that name a symbol map.
b32 upload_build_id_ok(const char* text, u32 length);
// 32 lowercase hexadecimal digits: the only crash ids that name an upload.
b32 upload_crash_id_ok(const char* text, u32 length);

// Test support: a fixed wall clock in Unix ms for every uploader and the telemetry client (the
// monotonic clock follows it); 0 returns to the system clocks.
void upload_clock_set(u64 unix_ms);
u64 upload_now_ms();
u64 upload_now_ns();
