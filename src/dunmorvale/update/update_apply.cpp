// Unpacking the verified package into the staging folder a slice per frame, the ready marker,
// and the start of the apply helper that copies the staged build over the install folder once
// the game has exited.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <unistd.h>

#include "dunmorvale/update/update_state.h"
#include "engine/core/engine_store.h"
#include "engine/core/self_update.h"
#include "lib/format.h"
#include "lib/log.h"
#include "os/os.h"

extern char** environ;

// A colon or backslash is refused anywhere, but ".." only as a whole path component: "a/../b" and
// "a/.." are refused, while "a..b" and "..a" pass. Null and empty names are refused as well.
b32 update_name_is_safe(const char* name) {
  if (!name || !name[0] || name[0] == '/' || name[0] == '\\') return 0;
  for (const char* p = name; *p; p++) {
    if (*p == ':' || *p == '\\') return 0;
    bool component_start = p == name || p[-1] == '/';
    if (component_start && p[0] == '.' && p[1] == '.' && (p[2] == '/' || p[2] == 0)) return 0;
  }
  return 1;
}

// Results for the parents are ignored, since a parent may exist already; only the last folder
// decides the answer. "/a/b/c" creates "/a", then "/a/b", then "/a/b/c". An empty path or one of
// 1024 bytes or more returns 0.
b32 update_make_dirs(const char* path) {
  char buf[1024];
  u32 len = (u32)strlen(path);
  if (len == 0 || len >= sizeof buf) return 0;
  memcpy(buf, path, len + 1);
  // The root needs no creating: start after a leading '/'.
  for (u32 i = 1; i < len; i++) {
    if (buf[i] != '/') continue;
    buf[i] = 0;
    os_directory_create(buf);
    buf[i] = '/';
  }
  return os_directory_create(buf) || os_is_directory(buf);
}

// The manifest, package, zip entries and name flags live in the arena, so their pointers are
// cleared along with the reset that ends their lifetime. The phase, target_build and target_label
// are left alone: callers set the phase afterwards, and the target still names the staged folder.
void update_release(KsUpdateState* s) {
  engine_store_destroy(s->store);
  s->store = nullptr;
  self_update_destroy(s->download);
  s->download = nullptr;
  s->manifest = nullptr;
  memset(&s->package, 0, sizeof s->package);
  memset(&s->zip, 0, sizeof s->zip);
  s->unsafe_raw_names = nullptr;
  s->next_entry = 0;
  s->bytes_unpacked = 0;
  s->bytes_total = 0;
  if (s->arena) arena_reset(s->arena);
}

// UPDATE_FAILED has no case in update_step, so a failure ends updating for this run. Files in the
// update folder stay; update_refuse_package is the variant that deletes them.
void update_fail(KsUpdateState* s, const char* message) {
  QN_LOG_WARN("dunmorvale", "update: %", message);
  update_release(s);
  s->phase = UPDATE_FAILED;
}

void update_refuse_package(KsUpdateState* s, const char* message) {
  char relative[64], path[600];
  qn_format(relative, sizeof relative, "update/linux-%.zip", s->target_build);
  if (update_install_path(s, relative, path, sizeof path)) {
    os_file_delete(path);
    const u64 n = strlen(path);
    if (n + 8 <= sizeof path) {
      memcpy(path + n, ".sha512", 8);
      os_file_delete(path);
    }
  }
  qn_format(relative, sizeof relative, "update/%", s->target_build);
  if (update_install_path(s, relative, path, sizeof path) && os_is_directory(path)) os_directory_remove_all(path);
  update_fail(s, message);
}

void update_unpack(KsUpdateState* s) {
  char staging[600], relative[64];
  qn_format(relative, sizeof relative, "update/%", s->target_build);
  if (!update_install_path(s, relative, staging, sizeof staging)) {
    update_fail(s, "could not unpack the update");
    return;
  }
  u64 written = 0;
  // The slice is tested only between entries, so an entry is written whole, however big. With
  // files of 20000000 bytes the second still starts, because 20000000 is within 25165823, and the
  // loop then stops at 40000000.
  while (s->next_entry < s->zip.entry_count && written <= UPDATE_SLICE_BYTES) {
    u32 index = s->next_entry;
    const ZipEntry* e = &s->zip.entries[index];
    // Folders are made from the paths of the files in them, so a directory entry writes nothing
    // and an empty folder is not created.
    if (e->is_directory) {
      s->next_entry++;
      continue;
    }
    if ((s->unsafe_raw_names && s->unsafe_raw_names[index]) || !update_name_is_safe(e->name)) {
      update_refuse_package(s, "the update contains an unsafe file name");
      return;
    }
    char path[1024];
    u32 n = (u32)qn_format(path, sizeof path, "%/%", staging, e->name);
    if (n == 0 || n + 1 >= sizeof path) {
      update_fail(s, "could not unpack the update");
      return;
    }
    char* slash = strrchr(path, '/');
    *slash = 0;
    b32 ok = update_make_dirs(path);
    *slash = '/';
    // Each entry's bytes are given back once written, so only the package and one entry are
    // ever held at a time.
    TempScope scope = temp_begin(s->arena);
    // An empty file still asks for one byte, because a null pointer here stands for failure.
    u8* bytes = ok ? (u8*)arena_push(s->arena, e->size ? e->size : 1, 16, 0) : nullptr;
    ok = bytes && zip_extract(&s->zip, e, bytes) &&
         os_write_file_atomic(path, bytes, e->size, OS_WRITE_ATOMIC_FLUSH) == 0;
    temp_end(scope);
    if (!ok) {
      update_fail(s, "could not unpack the update");
      return;
    }
    s->bytes_unpacked += e->size;
    written += e->size;
    s->next_entry++;
  }
  if (s->next_entry < s->zip.entry_count || s->phase != UPDATE_UNPACKING) return;

  // Every staged file is on disk before the marker that names them is.
  char ready[600], text[128], package[600];
  // At most 20 digits, a 63-character label and two newlines make 85 characters, which fit in
  // text. update_read_version_file reads this form back at the next start.
  u32 len = (u32)qn_format(text, sizeof text, "%\n%\n", s->target_build, s->target_label.text);
  qn_format(relative, sizeof relative, "update/linux-%.zip", s->target_build);
  if (!update_install_path(s, "update/ready.txt", ready, sizeof ready) ||
      !update_install_path(s, relative, package, sizeof package) ||
      os_write_file_atomic(ready, text, len, OS_WRITE_ATOMIC_FLUSH) != 0) {
    update_fail(s, "could not unpack the update");
    return;
  }
  os_file_delete(package);
  QN_LOG_INFO("dunmorvale", "update: % staged, applies when the game closes", s->target_label.text);
  update_release(s);
  s->phase = UPDATE_STAGED;
}

// A restart through update_prompt starts the helper with relaunch set, and apply_started then
// keeps update_step from starting a second one without it during the quit.
u32 update_apply_helper(KsUpdateState* s, u32 relaunch) {
  if (s->apply_started) return 1;
  char helper[600], staging[600], relative[64], build[32];
  qn_format(relative, sizeof relative, "update/%", s->target_build);
  qn_format(build, sizeof build, "%", s->target_build);
  b32 started = 0;
  if (update_install_path(s, UPDATE_HELPER_NAME, helper, sizeof helper) &&
      update_install_path(s, relative, staging, sizeof staging)) {
    // The helper waits for end of file on its descriptor 3: the write end stays here, closed
    // on exec, and closes however this process ends.
    int fds[2] = {-1, -1};
    int reader = -1;
    if (pipe2(fds, O_CLOEXEC) == 0) {
      // The spawn actions below replace descriptors 0 to 3 in order, so a read end that landed on
      // 0, 1 or 2 would be lost before its dup2. Moving it to 10 or above avoids that.
      reader = fcntl(fds[0], F_DUPFD_CLOEXEC, 10);
      close(fds[0]);
    }
    if (reader >= 0) {
      char* argv[12];
      u32 argc = 0;
      argv[argc++] = helper;
      argv[argc++] = (char*)"--install";
      argv[argc++] = s->install_dir.text;
      argv[argc++] = (char*)"--staging";
      argv[argc++] = staging;
      argv[argc++] = (char*)"--build";
      argv[argc++] = build;
      argv[argc++] = (char*)"--exe";
      argv[argc++] = s->exe_path.text;
      if (relaunch) argv[argc++] = (char*)"--relaunch";
      argv[argc] = nullptr;
      posix_spawn_file_actions_t actions;
      posix_spawnattr_t attr;
      posix_spawn_file_actions_init(&actions);
      posix_spawnattr_init(&attr);
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      // The copy made by dup2 lacks the close-on-exec flag, so the read end survives into the
      // helper as descriptor 3.
      posix_spawn_file_actions_adddup2(&actions, reader, 3);
      posix_spawn_file_actions_addclosefrom_np(&actions, 4);
      pid_t pid = 0;
      int rc = posix_spawn(&pid, helper, &actions, &attr, argv, environ);
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attr);
      close(reader);
      if (rc == 0) {
        started = 1;
        // Closing this end early would tell the helper that the game has exited while it is still
        // running, so the state holds on to it.
        s->helper_pipe = fds[1];
        s->helper_pipe_open = 1;
      } else {
        close(fds[1]);
        QN_LOG_WARN("dunmorvale", "update: could not start % (%)", helper, strerror(rc));
      }
    } else {
      if (fds[1] >= 0) close(fds[1]);
      QN_LOG_WARN("dunmorvale", "update: could not start % (no pipe)", helper);
    }
  }
  QN_LOG_INFO("dunmorvale", "update: apply helper % (relaunch %)", started ? "started" : "failed", relaunch);
  // After a failed start this stays 0, so another key press, or the next update_step during a
  // quit, tries again.
  s->apply_started = started;
  return started;
}
