// The game's self-update: the state the game keeps for it, the per-frame flow (catalog check,
// download, unpacking in slices) and the hand-over to the apply helper that copies a staged
// build over the install folder once the game has exited.
#pragma once

#include "base/base.h"
#include "codecs/zip.h"
#include "lib/memory.h"
#include "os/os_file.h"

struct QnInputState;
struct KsUpdateManifest;
struct EngineStore;
struct SelfUpdate;

enum UpdatePhase : u32 {
  UPDATE_IDLE = 0,
  UPDATE_WAITING = 1,
  UPDATE_FETCHING = 2,
  UPDATE_CURRENT = 3,
  UPDATE_DOWNLOADING = 4,
  UPDATE_UNPACKING = 5,
  UPDATE_STAGED = 6,
  UPDATE_FAILED = 7,
};

struct KsUpdateLabel {
  u32 length;
  char text[64];
};

struct KsUpdatePath {
  u32 length;
  char text[512];
};

struct KsUpdateState {
  u32 phase;
  u32 initialised;
  u32 apply_started;
  f32 fetch_delay;
  u64 current_build;
  u64 target_build;
  KsUpdateLabel current_label;
  KsUpdateLabel target_label;
  KsUpdatePath install_dir;
  KsUpdatePath exe_path;
  Arena* arena;
  Allocator allocator;
  KsUpdateManifest* manifest;
  EngineStore* store;
  SelfUpdate* download;
  OsFileData package;
  ZipArchive zip;
  u8* unsafe_raw_names;  // one flag per entry: its stored name held a '\' or a NUL
  u32 next_entry;
  u64 bytes_unpacked;
  u64 bytes_total;
  // The write end of the pipe the apply helper waits on; it closes when this process ends.
  i32 helper_pipe;
  u32 helper_pipe_open;
};

// Largest package this updater reads whole (it must fit the update arena beside its entries).
#define UPDATE_MAX_PACKAGE 2080374784ull
// Bytes unpacked per frame before the next entry waits for the next frame.
#define UPDATE_SLICE_BYTES 25165823ull
#define UPDATE_FETCH_DELAY 4.0f
// The helper program beside the game's executable.
#define UPDATE_HELPER_NAME "dunmorvale-update"

// ---- catalog and download ------------------------------------------------------------------

// Every frame before input mapping.
void update_step(KsUpdateState* state, f32 dt);
// Start-up checks from the executable's own path.
void update_init(KsUpdateState* state);
// Start-up checks for an executable at exe_path (its folder is the install folder).
void update_init_with_exe(KsUpdateState* state, const char* exe_path);
void update_fetch_catalog(KsUpdateState* state);
void update_on_catalog(KsUpdateState* state);
// 0..100 of the download (phase 4) or of the unpacking (phase 5).
f32 update_progress(const KsUpdateState* state);
// The hangar's update box: in phase 6, U or a click with the pointer over the box restarts into
// the update.
void update_prompt(KsUpdateState* state, const QnInputState* input, u32 pointer_over_box);
// The start-up settings: false when updating is off for this run.
b32 update_enabled();

// ---- unpack and apply ----------------------------------------------------------------------

void update_unpack(KsUpdateState* state);
// Starts the helper once; 1 when it was started now or before.
u32 update_apply_helper(KsUpdateState* state, u32 relaunch);
void update_fail(KsUpdateState* state, const char* message);
// Fails the update for a package whose content is refused: the package, its verification record
// and whatever was unpacked of it are deleted, so the update folder keeps nothing of it.
void update_refuse_package(KsUpdateState* state, const char* message);
void update_release(KsUpdateState* state);
// True for a package entry name that stays inside the staging folder.
b32 update_name_is_safe(const char* name);
// install_dir joined with a relative path; 0 when it does not fit.
u32 update_install_path(const KsUpdateState* state, const char* relative, char* out, u32 cap);
// Number and label of a two-line file ("version.txt", "update/ready.txt"); 0 when missing.
u64 update_read_version_file(const char* path, KsUpdateLabel* label);
// Creates a folder and all its parents; true when it exists afterwards.
b32 update_make_dirs(const char* path);

