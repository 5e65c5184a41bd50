// Files and directories over POSIX calls.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "lib/memory.h"
#include "lib/thread_context.h"
#include "lib/string_builder.h"
#include "os/os.h"
#include "os/os_linux_internal.h"

// Linux moves at most 0x7ffff000 bytes in one write call, a little under 2 GiB, so larger data is
// handed over in pieces of 1 GiB.
#define OS_WRITE_PIECE (1ull << 30)

// A null allocator gives a null result, so callers handle it on the same path as a failed
// allocation.
static inline void* alloc_from(Allocator* a, u64 size, u64 alignment, i32 zero) {
  return a ? a->alloc(a->context, size, alignment, zero) : nullptr;
}

// A path the kernel takes: at most PATH_MAX bytes with its terminator.
static b32 path_fits(const char* path) { return strlen(path) + 1 <= PATH_MAX; }

// Reads only st_mode, so a caller may leave the other fields zero. The result is never 0: a
// writable regular file gets the NORMAL flag, and a folder with mode 0555 gets DIRECTORY and
// READONLY together. READONLY reflects the owner's write bit, not whether the calling user may
// write.
static u32 attributes_of(const struct stat& st) {
  u32 a = 0;
  if (S_ISDIR(st.st_mode)) a |= OS_FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) a |= OS_FILE_ATTRIBUTE_READONLY;
  if (S_ISLNK(st.st_mode)) a |= OS_FILE_ATTRIBUTE_REPARSE_POINT;
  if (!a) a = OS_FILE_ATTRIBUTE_NORMAL;
  return a;
}

// ---- queries ------------------------------------------------------------------------------

b32 os_stat_path(const char* path, OsFileAttributeData* out) {
  if (!path || !out) return 0;
  // Links are followed: a link reports its target, and a dangling link fails.
  struct statx sx;
  // statx is used because plain stat has no creation time.
  if (statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return 0;
  struct stat st;
  memset(&st, 0, sizeof st);
  st.st_mode = sx.stx_mode;
  out->attributes = attributes_of(st);
  // Times are microseconds since the Unix epoch: 2 s and 5000999 ns give 2000000 + 5000 = 2005000.
  // Not all file systems record a creation time, and the mask tells whether the field was filled;
  // without it the value is 0.
  out->creation = (sx.stx_mask & STATX_BTIME) ? (i64)sx.stx_btime.tv_sec * 1000000ll + sx.stx_btime.tv_nsec / 1000 : 0;
  out->access = (i64)sx.stx_atime.tv_sec * 1000000ll + sx.stx_atime.tv_nsec / 1000;
  out->last_write = (i64)sx.stx_mtime.tv_sec * 1000000ll + sx.stx_mtime.tv_nsec / 1000;
  out->size = sx.stx_size;
  return 1;
}

// Succeeds exactly when os_stat_path would (links followed), asking only for the file's type.
b32 os_file_exists(const char* path) {
  if (!path) return 0;
  struct statx sx;
  return statx(AT_FDCWD, path, 0, STATX_TYPE, &sx) == 0;
}

b32 os_is_directory(const char* path) {
  OsFileAttributeData d;
  return os_stat_path(path, &d) && (d.attributes & OS_FILE_ATTRIBUTE_DIRECTORY);
}

// 0 stands for a missing path, a folder and an empty file alike; os_file_stat tells the missing
// path apart through its exists field.
u64 os_file_size(const char* path) {
  OsFileAttributeData d;
  if (!os_stat_path(path, &d) || (d.attributes & OS_FILE_ATTRIBUTE_DIRECTORY)) return 0;
  return d.size;
}

// A failed query returns the zeroed struct, so exists stays 0. Folders count as existing too.
OsFileInfo os_file_stat(const char* path) {
  OsFileInfo info = {};
  OsFileAttributeData d;
  if (!os_stat_path(path, &d)) return info;
  info.modified = d.last_write;
  info.size = d.size;
  info.exists = 1;
  return info;
}

b32 os_file_set_mtime(const char* path, i64 unix_us) {
  if (!path) return 0;
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is, and the kernel then ignores tv_sec of this entry.
  times[0].tv_nsec = UTIME_OMIT;
  i64 sec = unix_us / 1000000, rem = unix_us % 1000000;
  // Division truncates toward zero, so a time before 1970 can leave a negative remainder, which
  // utimensat rejects as nanoseconds. For -1 the pair (0, -1) becomes (-1, 999999), that is second
  // -1 plus 999999000 ns.
  if (rem < 0) { rem += 1000000; sec -= 1; }
  times[1].tv_sec = (time_t)sec;
  times[1].tv_nsec = (long)(rem * 1000);
  return utimensat(AT_FDCWD, path, times, 0) == 0;
}

b32 os_file_delete(const char* path) { return path && unlink(path) == 0; }

// The folder that holds path: the text before its last '/', "/" for a file in the root and "."
// for a bare name. False when that does not fit in cap bytes.
static b32 parent_folder(const char* path, char* folder, u64 cap) {
  const char* slash = strrchr(path, '/');
  if (!slash) {
    if (cap < 2) return 0;
    folder[0] = '.';
    folder[1] = 0;
    return 1;
  }
  // "/etc/hosts" has its last slash at index 4 and gives "/etc"; for "/hosts" the slash is at
  // index 0, and one character is kept so that the result is "/" and not empty.
  u64 n = slash == path ? 1 : (u64)(slash - path);
  // Equality fails as well, because the terminator needs a byte after the n copied ones.
  if (n >= cap) return 0;
  memcpy(folder, path, n);
  folder[n] = 0;
  return 1;
}

// Makes a rename or creation inside the folder of path durable.
static void sync_parent_folder(const char* path) {
  // Best effort: the change in the folder has already happened, so a failure here is not reported
  // to the caller.
  char folder[PATH_MAX];
  if (!parent_folder(path, folder, sizeof folder)) return;
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// rename replaces an existing target file in one step, but it can't cross file systems; such a
// move returns 0 and leaves the source in place.
b32 os_file_move(const char* from, const char* to) {
  if (!from || !to) return 0;
  if (!path_fits(from) || !path_fits(to)) return 0;
  if (rename(from, to) != 0) return 0;
  sync_parent_folder(to);
  return 1;
}

b32 os_disk_free(const char* path, u64* out) {
  if (!path || !out) return 0;
  if (!path_fits(path)) return 0;
  struct statvfs sv;
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
  // 4096 bytes give 4096000.
  if (statvfs(path, &sv) == 0) {
    *out = (u64)sv.f_bavail * (u64)sv.f_frsize;
    return 1;
  }
  char parent[PATH_MAX];
  // The path may name a file that is yet to be created, so its folder is asked instead:
  // "/data/new.bin" falls back to "/data". Only one level is tried, and a bare name without a
  // slash fails.
  if (!strchr(path, '/') || !parent_folder(path, parent, sizeof parent)) return 0;
  if (statvfs(parent, &sv) != 0) return 0;
  *out = (u64)sv.f_bavail * (u64)sv.f_frsize;
  return 1;
}

// ---- reading and writing ------------------------------------------------------------------

OsFileMap os_map_file(const char* path) {
  OsFileMap map = {};
  if (!path) return map;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return map;
  struct stat st;
  // mmap refuses a length of zero, so an empty file comes back with ok at 0, just like a missing
  // one.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    close(fd);
    return map;
  }
  // The pages come in with the call, so reading the bytes takes no page faults.
  void* p = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  // The mapping holds its own reference to the file, so the descriptor isn't needed past this
  // point.
  close(fd);
  if (p == MAP_FAILED) return map;
  map.data = (const u8*)p;
  map.size = (u64)st.st_size;
  map.ok = 1;
  return map;
}

// The reset clears ok, so a second call on the same map unmaps nothing.
void os_unmap_file(OsFileMap* map) {
  if (map->ok) munmap((void*)map->data, map->size);
  *map = OsFileMap{};
}

// Callers must test ok and not data: after a short read data still points to the allocated block
// while ok and size are 0. The bytes belong to the caller's allocator, and no terminator is added.
OsFileData os_read_file(const char* path, Allocator* allocator) {
  OsFileData result = {};
  if (!path) return result;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return result;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    QN_LOG_ERROR("os", "Failed to get file size: %", path);
    close(fd);
    return result;
  }
  // A folder opens here but not as a file to read: answer as for a missing file.
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    return result;
  }
  // The size field of the result is a u32, so 4294967295 bytes is the largest length accepted.
  if (st.st_size < 0 || (u64)st.st_size > 0xFFFFFFFFull) {
    QN_LOG_ERROR("os", "os_read_file: file exceeds u32 buffer (% bytes): %", (i64)st.st_size, path);
    close(fd);
    return result;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  u64 size = (u64)st.st_size;
  result.data = (u8*)alloc_from(allocator, size, 16, 0);
  // For an empty file a null block is no error: the read loop is skipped and the result is ok with
  // size 0.
  if (!result.data && size) {
    QN_LOG_ERROR("os", "Failed to allocate memory for file: %", path);
    close(fd);
    return result;
  }
  u64 done = 0;
  while (done < size) {
    ssize_t n = read(fd, result.data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += (u64)n;
  }
  close(fd);
  // The length was taken before reading, so a file that shrinks meanwhile ends the loop early and
  // counts as a failure. Bytes appended meanwhile are not read.
  if (done != size) {
    QN_LOG_ERROR("os", "Failed to read file completely: %", path);
    return result;
  }
  result.size = (u32)size;
  result.ok = 1;
  return result;
}

// Returns the number of bytes read, which may be less than size: asking for 20 bytes at offset 90
// of a 100-byte file returns 10. A return of 0 can mean a bad argument, a failed open, a failed
// first read or an offset at or past the end.
u32 os_read_file_range(const char* path, u64 offset, u32 size, void* buffer) {
  if (!path || !buffer || !size) return 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  u32 done = 0;
  while (done < size) {
    ssize_t n = pread(fd, (u8*)buffer + done, size - done, (off_t)(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file: what was read counts
    done += (u32)n;
  }
  close(fd);
  return done;
}

// write may accept fewer bytes than asked, so the loop resumes at done until all are out. With
// size 0 it succeeds without touching data.
static b32 write_all_pieces(int fd, const u8* data, u64 size) {
  u64 done = 0;
  while (done < size) {
    // 2.5 GiB goes out as 1, 1 and 0.5 GiB when each call takes its whole piece.
    u64 piece = size - done < OS_WRITE_PIECE ? size - done : OS_WRITE_PIECE;
    ssize_t n = write(fd, data + done, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    done += (u64)n;
  }
  return 1;
}

// Rewrites the file in place: the old content is gone once open succeeds, so a later failure can't
// bring it back. os_write_file_atomic keeps the old file until the new one is complete.
b32 os_write_file(const char* path, const void* data, u64 size) {
  int fd = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666) : -1;
  if (fd < 0) {
    QN_LOG_ERROR("os", "Error opening file for writing: %", path ? path : "");
    return 0;
  }
  // The final length is set before the data, so a write that stops halfway leaves a file of full
  // length whose unwritten part reads as zeros.
  b32 ok = ftruncate(fd, (off_t)size) == 0 && lseek(fd, 0, SEEK_SET) == 0 && write_all_pieces(fd, (const u8*)data, size);
  if (!ok) QN_LOG_ERROR("os", "Error writing to file: %", path);
  close(fd);
  return ok;
}

// A temporary of the form "<name>.<pid>-<tid>.qntmp" next to the target that no running
// writer owns any more (its process is gone, or it is this process's and its thread is gone
// or is the calling one). Nothing deletes these on a crash, so the next write cleans them.
static b32 stale_temporary(const char* entry, const char* base, u32 base_len) {
  // For base "save.dat" the entry "save.dat.4021-4023.qntmp" passes this test, and parsing starts
  // at "4021". Any departure from the form means the file is not ours to delete.
  if (strncmp(entry, base, base_len) != 0 || entry[base_len] != '.') return 0;
  const char* p = entry + base_len + 1;
  u64 pid = 0, tid = 0;
  const char* s = p;
  while (*p >= '0' && *p <= '9') pid = pid * 10 + (u64)(*p++ - '0');
  if (p == s || *p != '-' || pid > INT_MAX) return 0;
  s = ++p;
  while (*p >= '0' && *p <= '9') tid = tid * 10 + (u64)(*p++ - '0');
  if (p == s || strcmp(p, ".qntmp") != 0 || tid > INT_MAX) return 0;
  // Signal 0 sends nothing and only checks that the process exists. Only ESRCH proves it gone;
  // EPERM means it runs under another user, so its temporary stays.
  if ((pid_t)pid != getpid()) return kill((pid_t)pid, 0) != 0 && errno == ESRCH;
  // The cleanup runs before the calling thread creates its own temporary, so a file that already
  // carries its ids is a leftover. Left in place, it would make the O_EXCL open in
  // os_write_file_atomic fail.
  if (tid == os_thread_id()) return 1;
  char task[64];
  qn_format(task, sizeof task, "/proc/self/task/%", tid);
  // The kernel keeps a folder under /proc/self/task for each live thread of this process.
  return access(task, F_OK) != 0;
}

static void clean_stale_temporaries(const char* path) {
  const char* slash = strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  char folder[PATH_MAX];
  if (!parent_folder(path, folder, sizeof folder)) return;
  DIR* dir = opendir(folder);
  if (!dir) return;
  u32 base_len = (u32)strlen(base);
  while (struct dirent* e = readdir(dir)) {
    // Deleting relative to the open folder needs no full path. A failed deletion is ignored, as
    // the cleanup is only a courtesy to the write that follows.
    if (stale_temporary(e->d_name, base, base_len)) unlinkat(dirfd(dir), e->d_name, 0);
  }
  closedir(dir);
}

// Returns 0 on success and 1 on failure, the reverse of the b32 functions here. The data goes to a
// temporary beside the target, which is then renamed over it, so a reader sees either the old file
// or the whole new one. On each failure after the temporary is created, it is unlinked.
i32 os_write_file_atomic(const char* path, const void* data, u64 size, u32 flags) {
  char temp[PATH_MAX + 64];
  u64 path_len = path ? strlen(path) : 0;
  if (!path_len || path_len >= PATH_MAX || path[path_len - 1] == '/') {
    QN_LOG_ERROR("os", "os_write_file_atomic: bad path %", path ? path : "");
    return 1;
  }
  // Keeping the temporary in the target's folder keeps both on one file system, which rename
  // requires. The process and thread ids keep concurrent writers of one target apart.
  qn_format(temp, sizeof temp, "%.%-%.qntmp", path, (i64)getpid(), os_thread_id());

  clean_stale_temporaries(path);

  // O_EXCL makes the open fail if the name exists, so another file is never written into by
  // mistake.
  int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  // ENOENT here points to a missing folder: it is created and the open is tried once more. Bare
  // names and files in the root are left out, having no folder to create.
  if (fd < 0 && errno == ENOENT) {
    const char* slash = strrchr(path, '/');
    char folder[PATH_MAX];
    if (slash && slash != path && parent_folder(path, folder, sizeof folder)) {
      os_directory_create(folder);
      fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
  }
  if (fd < 0) {
    QN_LOG_ERROR("os", "os_write_file_atomic: cannot create % (error %)", temp, errno);
    return 1;
  }

  b32 written = write_all_pieces(fd, (const u8*)data, size);
  // The data must reach the disk before the rename does; otherwise a power loss could leave the
  // new name on an incomplete file.
  if (written && (flags & OS_WRITE_ATOMIC_FLUSH)) written = fsync(fd) == 0;
  if (!written) {
    QN_LOG_ERROR("os", "os_write_file_atomic: cannot write % (error %)", temp, errno);
    close(fd);
    unlink(temp);
    return 1;
  }
  close(fd);

  // rename replaces read-only files, so that case is checked first, as a refused replace.
  struct stat st;
  if (stat(path, &st) == 0 && (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR))) {
    QN_LOG_ERROR("os", "os_write_file_atomic: % is a directory or read-only", path);
    unlink(temp);
    return 1;
  }
  if (rename(temp, path) != 0) {
    // errno is saved at once, since the logging below may overwrite it.
    int err = errno;
    if (err == EISDIR || err == ENOTEMPTY || err == EEXIST)
      QN_LOG_ERROR("os", "os_write_file_atomic: % is a directory or read-only", path);
    else
      QN_LOG_ERROR("os", "os_write_file_atomic: cannot replace % (error %)", path, err);
    unlink(temp);
    return 1;
  }
  // The rename is an entry in the folder, so it needs a sync of its own to survive a power loss.
  if (flags & OS_WRITE_ATOMIC_FLUSH) sync_parent_folder(path);
  return 0;
}

// ---- folders ------------------------------------------------------------------------------

// One level: 1 when the folder exists afterwards (created or already a folder).
static b32 make_one_folder(const char* path) {
  if (mkdir(path, 0777) == 0) return 1;
  // EEXIST is not yet a failure: another thread or process may have made the folder just before,
  // and then the stat below finds it.
  if (errno != EEXIST) return 0;
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) return 1;
  errno = ENOTDIR;  // a file in the folder's place
  return 0;
}

// Creates missing parents too. Most calls end at the first mkdir, when the parent exists or the
// folder is already there; only ENOENT, a missing parent, leads to the search below.
b32 os_directory_create(const char* path) {
  if (!path || !*path) return 0;
  u64 len = strlen(path);
  if (len >= PATH_MAX) return 0;
  // A writable copy, because the steps below cut it at separators by putting a terminator in their
  // place and then restoring the slash.
  char p[PATH_MAX];
  memcpy(p, path, len + 1);
  while (len > 1 && p[len - 1] == '/') p[--len] = 0;
  if (mkdir(p, 0777) == 0) return 1;
  if (errno == EEXIST) return make_one_folder(p);
  if (errno != ENOENT) return 0;

  // Separator positions after the root; find the deepest existing folder, then go down.
  u32 seps[PATH_MAX / 2];
  // A run of slashes is recorded once, so two positions are at least 2 apart and PATH_MAX / 2
  // slots suffice. "/a//b/c" gives positions 2 and 5, the prefixes "/a" and "/a//b".
  u32 count = 0;
  for (u32 i = 1; i < len; i++)
    if (p[i] == '/' && p[i - 1] != '/') seps[count++] = i;
  i32 start = (i32)count;  // first separator whose prefix must be created
  // Walks from the deepest prefix upwards. If only "/a" exists in that example, "/a//b" fails and
  // start drops to 1, then "/a" stops the loop, so creation begins at "/a//b".
  while (start > 0) {
    u32 at = seps[start - 1];
    p[at] = 0;
    struct stat st;
    b32 exists = stat(p, &st) == 0 && S_ISDIR(st.st_mode);
    p[at] = '/';
    if (exists) break;
    start--;
  }
  for (u32 i = (u32)start; i < count; i++) {
    p[seps[i]] = 0;
    b32 ok = make_one_folder(p);
    p[seps[i]] = '/';
    if (!ok) return 0;
  }
  // The last component has no separator after it, as trailing slashes were stripped, so the loop
  // above did not create it.
  return make_one_folder(p);
}

// Capacity may be set while items is still null; it then serves as the first allocation's size,
// with 8 as the default. Full arrays double, so 256 becomes 512. The old array is not freed here
// but stays with the allocator.
static b32 dir_list_push(Allocator* allocator, OsDirEntryList* list, OsDirEntry entry) {
  if (list->count == list->capacity || !list->items) {
    u32 cap = list->items ? list->capacity * 2 : (list->capacity ? list->capacity : 8);
    OsDirEntry* grown = (OsDirEntry*)alloc_from(allocator, (u64)cap * sizeof(OsDirEntry), 16, 0);
    if (!grown) return 0;
    if (list->items && list->count) memcpy(grown, list->items, list->count * sizeof(OsDirEntry));
    list->items = grown;
    list->capacity = cap;
  }
  list->items[list->count++] = entry;
  return 1;
}

// The record layout that getdents64 fills in. The name starts at byte 19 and runs to its
// terminator, past the declared single char, so the step to the next record is d_reclen and not
// sizeof.
struct LinuxDirent64 {
  u64 d_ino;
  i64 d_off;
  u16 d_reclen;
  u8 d_type;
  char d_name[1];
};

// Appends the folder's entries to list, with names copied into the names allocator. On failure the
// list may already hold some entries, so callers must check the result before using it.
b32 os_dir_read(const char* path, void* buffer, u32 buffer_size, Allocator* names, OsDirEntryList* list) {
  if (!path || !buffer || buffer_size < 512 || !list) return 0;
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  b32 ok = 1;
  for (;;) {
    long n = syscall(SYS_getdents64, fd, buffer, buffer_size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = 0;
      break;
    }
    if (n == 0) break;
    for (long at = 0; at < n;) {
      LinuxDirent64* d = (LinuxDirent64*)((u8*)buffer + at);
      // Advances before any of the continue statements below, so a skipped entry can't be visited
      // again.
      at += d->d_reclen;
      const char* name = d->d_name;
      // "." and ".." must not reach the list: remove_tree would follow them back into the same
      // folder or up into its parent.
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      u32 len = (u32)strlen(name);
      if (!utf8_is_valid((const u8*)name, len)) {
        QN_LOG_WARN("os", "os: undecodable directory entry in %", path);
        continue;
      }
      u32 attributes = 0;
      struct stat st;
      // A link to a folder carries both flags. list_entries then counts it as a folder, while
      // remove_tree tests the link flag first and doesn't descend.
      if (d->d_type == DT_LNK) {
        attributes = OS_FILE_ATTRIBUTE_REPARSE_POINT;
        if (fstatat(fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode)) attributes |= OS_FILE_ATTRIBUTE_DIRECTORY;
      } else if (d->d_type == DT_DIR) {
        attributes = OS_FILE_ATTRIBUTE_DIRECTORY;
      } else if (d->d_type == DT_UNKNOWN) {
        // Some file systems do not report a type in the record, so the entry itself is queried.
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) attributes = attributes_of(st);
      }
      if (!attributes) attributes = OS_FILE_ATTRIBUTE_NORMAL;
      // The next getdents64 call overwrites the buffer, so the name needs a copy of its own.
      char* copy = (char*)alloc_from(names, len + 1, 1, 0);
      if (!copy) {
        ok = 0;
        break;
      }
      memcpy(copy, name, len + 1);
      if (!dir_list_push(names, list, OsDirEntry{copy, attributes})) {
        ok = 0;
        break;
      }
    }
    // The breaks above leave only the loop over records; this one ends the reading and goes on to
    // the close.
    if (!ok) break;
  }
  close(fd);
  return ok;
}

// Directory queries read into a 64 KiB buffer on the lanes' scratch arena (never the caller's);
// a thread without a lane context has only a small fixed fallback, too small for that buffer,
// so it gets an arena for the call.
#define DIR_QUERY_BUFFER_SIZE (64u * 1024u)
#define DIR_PRIVATE_SCRATCH_RESERVE QN_MB(256)

// The 16 extra bytes leave room for aligning the buffer. Passing the caller's allocator lets
// scratch_begin keep clear of its arena.
static b32 dir_scratch_begin(ScratchScope* s, const Allocator* caller) {
  return scratch_begin(s, caller, DIR_QUERY_BUFFER_SIZE + 16, DIR_PRIVATE_SCRATCH_RESERVE);
}

// The entry list and its names live in scratch memory and vanish at scratch_end, while the path
// array and the joined paths come from the caller's allocator and outlive the call. Paths keep the
// order in which the folder was read; nothing sorts them.
static OsPathList list_entries(const char* folder, const char* suffix, b32 want_dirs, Allocator* allocator) {
  OsPathList result = {};
  if (!folder || !allocator) return result;
  ScratchScope scratch;
  if (!dir_scratch_begin(&scratch, allocator)) return result;
  Allocator names;
  arena_allocator(&names, scratch.arena);
  const u32 buffer_size = DIR_QUERY_BUFFER_SIZE;
  void* buffer = arena_push(scratch.arena, buffer_size, 16, 0);
  OsDirEntryList list = {};
  list.capacity = 256;
  if (!buffer || !os_dir_read(folder, buffer, buffer_size, &names, &list)) {
    scratch_end(&scratch);
    return result;
  }
  u32 cap = 256;
  char** paths = (char**)alloc_from(allocator, cap * sizeof(char*), 16, 0);
  u32 folder_len = (u32)strlen(folder);
  u32 suffix_len = suffix ? (u32)strlen(suffix) : 0;
  for (u32 i = 0; paths && i < list.count; i++) {
    const OsDirEntry* e = &list.items[i];
    b32 is_dir = (e->attributes & OS_FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (is_dir != want_dirs) continue;
    u32 name_len = (u32)strlen(e->name);
    // Compares the end of the name byte by byte, so case matters: "a.png" with ".png" compares
    // from index 1. The length test comes first, as a shorter name would make the offset wrap
    // around.
    if (suffix && (name_len < suffix_len || memcmp(e->name + name_len - suffix_len, suffix, suffix_len) != 0)) continue;
    if (result.count == cap) {
      char** grown = (char**)alloc_from(allocator, (u64)cap * 2 * sizeof(char*), 16, 0);
      if (!grown) break;
      memcpy(grown, paths, cap * sizeof(char*));
      paths = grown;
      cap *= 2;
    }
    char* full = (char*)alloc_from(allocator, folder_len + 1 + name_len + 1, 1, 0);
    // A failed allocation ends the loop, and the paths gathered so far are still returned.
    if (!full) break;
    memcpy(full, folder, folder_len);
    full[folder_len] = '/';
    memcpy(full + folder_len + 1, e->name, name_len + 1);
    paths[result.count++] = full;
  }
  result.paths = paths;
  scratch_end(&scratch);
  return result;
}

OsPathList os_list_files(const char* folder, const char* suffix, Allocator* allocator) {
  return list_entries(folder, suffix, 0, allocator);
}

OsPathList os_list_dirs(const char* folder, Allocator* allocator) { return list_entries(folder, nullptr, 1, allocator); }

// Deletes the content first, then the folder, since rmdir takes only an empty one. All levels
// share one buffer: os_dir_read has copied the names out and closed its descriptor before any
// child is visited. The first failure stops the walk, and what was deleted by then stays deleted.
static b32 remove_tree(const char* path, u32 depth, void* buffer, u32 buffer_size, Arena* scratch) {
  if (depth > OS_REMOVE_MAX_DEPTH) {
    QN_LOG_ERROR("os", "os_directory_remove: deeper than % levels: %", OS_REMOVE_MAX_DEPTH, path);
    return 0;
  }
  // Everything this level pushes, names and child paths, is released at temp_end, so scratch use
  // follows the depth of the tree rather than its total size.
  TempScope scope = temp_begin(scratch);
  Allocator names;
  arena_allocator(&names, scratch);
  OsDirEntryList list = {};
  list.capacity = 64;
  b32 ok = os_dir_read(path, buffer, buffer_size, &names, &list);
  u32 path_len = (u32)strlen(path);
  for (u32 i = 0; ok && i < list.count; i++) {
    const OsDirEntry* e = &list.items[i];
    u32 name_len = (u32)strlen(e->name);
    char* child = (char*)arena_push(scratch, path_len + 1 + name_len + 1, 1, 0);
    if (!child) {
      ok = 0;
      break;
    }
    memcpy(child, path, path_len);
    child[path_len] = '/';
    memcpy(child + path_len + 1, e->name, name_len + 1);
    // This test must come before the folder test, because a link to a folder carries both flags
    // and recursing would empty the target.
    if (e->attributes & OS_FILE_ATTRIBUTE_REPARSE_POINT) {
      ok = unlink(child) == 0;  // the link itself, never its target
    } else if (e->attributes & OS_FILE_ATTRIBUTE_DIRECTORY) {
      ok = remove_tree(child, depth + 1, buffer, buffer_size, scratch);
    } else {
      // Read-only files are removable here: deletion depends on the folder's permissions.
      ok = unlink(child) == 0;
    }
  }
  if (ok) ok = rmdir(path) == 0;
  temp_end(scope);
  return ok;
}

b32 os_directory_remove_all(const char* path) {
  if (!path || !*path) return 0;
  ScratchScope scratch;
  // Nothing is returned to the caller from an arena, so there is none to avoid.
  if (!dir_scratch_begin(&scratch, nullptr)) return 0;
  const u32 buffer_size = DIR_QUERY_BUFFER_SIZE;
  void* buffer = arena_push(scratch.arena, buffer_size, 16, 0);
  b32 ok = buffer && remove_tree(path, 0, buffer, buffer_size, scratch.arena);
  scratch_end(&scratch);
  return ok;
}

// ---- append files -------------------------------------------------------------------------

static OsAppendFile g_append_slots[OS_APPEND_SLOTS] = {
    {OS_INVALID_HANDLE, 0}, {OS_INVALID_HANDLE, 0}, {OS_INVALID_HANDLE, 0}, {OS_INVALID_HANDLE, 0}};

OsAppendFile* os_append_open(const char* path, b32 keep_existing) {
  int fd = -1;
  if (path) {
    // With keep_existing, O_APPEND makes the kernel put each write at the current end of the file;
    // otherwise the file starts out empty.
    int mode = keep_existing ? (O_WRONLY | O_APPEND | O_CREAT) : (O_WRONLY | O_CREAT | O_TRUNC);
    fd = open(path, mode | O_CLOEXEC, 0666);
  }
  if (fd < 0) {
    QN_LOG_ERROR("os", "failed to open file for appending: %", path ? path : "");
    return nullptr;
  }
  for (u32 i = 0; i < OS_APPEND_SLOTS; i++) {
    u32 expected = 0;
    // The exchange claims a free slot for one thread only. Until the handle is stored just below,
    // the slot still holds the invalid handle left by the table's initial values or by
    // os_append_close.
    if (__atomic_compare_exchange_n(&g_append_slots[i].in_use, &expected, 1u, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_RELAXED)) {
      __atomic_store_n(&g_append_slots[i].handle, (i64)fd, __ATOMIC_RELEASE);
      return &g_append_slots[i];
    }
  }
  // No slot took the descriptor, so it is closed here or it would leak.
  close(fd);
  QN_LOG_ERROR("os", "os_append_open: all % slots in use", OS_APPEND_SLOTS);
  return nullptr;
}

OsAppendFile* os_append_create(const char* path) { return os_append_open(path, 0); }

// Data goes out in a single write, repeated only when a signal interrupts it before any byte is
// written. A partial write returns 0 even though some bytes are in the file.
b32 os_append_write(OsAppendFile* file, const void* data, u32 size) {
  if (!file || !__atomic_load_n(&file->in_use, __ATOMIC_ACQUIRE)) return 0;
  i64 fd = __atomic_load_n(&file->handle, __ATOMIC_ACQUIRE);
  if (fd < 0) return 0;
  ssize_t n;
  do n = write((int)fd, data, size);
  while (n < 0 && errno == EINTR);
  return n == (ssize_t)size;
}

// A size beyond the current end grows the file, and the added part reads as zeros.
b32 os_append_truncate(OsAppendFile* file, u64 size) {
  if (!file || !__atomic_load_n(&file->in_use, __ATOMIC_ACQUIRE)) return 0;
  i64 fd = __atomic_load_n(&file->handle, __ATOMIC_ACQUIRE);
  if (fd < 0) return 0;
  int r;
  do r = ftruncate((int)fd, (off_t)size);
  while (r < 0 && errno == EINTR);
  return r == 0;
}

void os_append_close(OsAppendFile* file) {
  if (!file || !__atomic_load_n(&file->in_use, __ATOMIC_ACQUIRE)) return;
  // Swapping in the invalid handle first makes later writes fail instead of reaching a closed
  // descriptor number, which the system may soon give to another file.
  i64 fd = __atomic_exchange_n(&file->handle, (i64)OS_INVALID_HANDLE, __ATOMIC_ACQ_REL);
  if (fd >= 0) close((int)fd);
  // Released last, so os_append_open can't claim the slot while the old handle is still being
  // taken out.
  __atomic_store_n(&file->in_use, 0u, __ATOMIC_RELEASE);
}

// Reads until the end rather than asking for the size, so it also suits files under /proc, which
// report size 0. Returns the length without the terminator, or -1 if the file can't be opened. cap
// must be at least 1, as the terminator is stored in any case.
i64 os_read_small_file(const char* path, char* out, u32 cap) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  u32 len = 0;
  // One byte stays reserved for the terminator: with cap 16 at most 15 bytes are read, and a
  // longer file is cut without notice.
  while (len + 1 < cap) {
    ssize_t n = read(fd, out + len, cap - 1 - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    len += (u32)n;
  }
  close(fd);
  out[len] = 0;
  return len;
}
