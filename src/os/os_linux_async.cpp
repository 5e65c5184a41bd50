// Asynchronous file reads over a small pool of reader threads doing pread. Port reads push
// a completion record to a shared list that any poll drains; pool reads run the read loop
// and publish their own state.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stddef.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os_linux_lock.h"
#include "lib/memory.h"
#include "lib/string_builder.h"
#include "os/os.h"

static_assert(sizeof(OsFileRead) <= OS_ENTITY_BODY_SIZE, "file read body too large");

#define OS_IO_REQUEST_LIMIT 16384u
// One reader per processor this process may run on, up to this many.
#define OS_READER_THREADS_MAX 32u
#define OS_COLLECT_BATCH 64u
// Every read in flight is an entity and sits in at most one list at a time.
#define OS_READ_RING (OS_ENTITY_COUNT + 1u)
#define OS_READ_SIZE_LIMIT 0x100000000ll  // 4 GiB: sizes must fit a u32

enum ReadTaskKind : u32 {
  READ_TASK_PORT = 1,    // one read into the overlapped target, then a completion record
  READ_TASK_LOOP = 2,    // read loop of an opened, sized and allocated file
  READ_TASK_POOLED = 3,  // open, size and allocate, then the read loop
  READ_TASK_POOLED_UNWOKEN = 4,  // the same, started without waking a reader
};

enum ReadStatus : i32 {
  READ_STATUS_SUCCESS = 0,
  READ_STATUS_END_OF_FILE = 1,
  READ_STATUS_ERROR = 2,
};

struct ReadTask {
  OsFileRead* read;
  u32 kind;
};

struct ReadCompletion {
  OsFileRead* read;
  u32 bytes;
  i32 status;
};

// ---- the reader pool and the completion list ----------------------------------------------

// The task list is a ring that starts and readers use without a lock: each cell's sequence
// word says whether it waits for a task (its position) or holds one (its position + 1). The
// lock and the condition serve only readers that go to sleep and the starts that wake them.
struct TaskCell {
  u64 sequence;
  // The task, stored and read as atomic words: a thread that waits for a read looks at the
  // oldest task before it takes it.
  OsFileRead* read;
  u32 kind;
};
static TaskCell g_tasks[OS_READ_RING];
alignas(64) static u64 g_task_tail;  // the next position a start fills
alignas(64) static u64 g_task_head;  // the next position a reader takes
alignas(64) static pthread_mutex_t g_task_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_task_cond = PTHREAD_COND_INITIALIZER;
static pthread_once_t g_pool_once = PTHREAD_ONCE_INIT;
static u32 g_pool_threads;  // written once under g_pool_once
// Reader counts: asleep on g_task_cond, and woken but not yet running (changed under g_task_lock),
// and running a task (atomic). Read without the lock to decide whether the lock is needed at all.
// A reader that finds the list empty goes to sleep at once: a reader spinning for work takes a
// processor from the lanes, which wait for these very reads and run queued ones themselves.
static u32 g_sleeping_readers, g_waking_readers, g_busy_readers;

static pthread_mutex_t g_completion_lock = PTHREAD_MUTEX_INITIALIZER;
static ReadCompletion g_completions[OS_READ_RING];
static u32 g_completion_head, g_completion_tail;
static u32 g_drain_flag;  // 1 while a thread collects completions

static OsEntity* entity_of(OsFileRead* read) { return (OsEntity*)((u8*)read - offsetof(OsEntity, body)); }

void os_read_signal_raise(OsReadSignal* signal) {
  __atomic_add_fetch(&signal->count, 1, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&signal->waiters, __ATOMIC_SEQ_CST)) os_futex_wake_all(&signal->count);
}

static void set_state(OsFileRead* read, OsRequestState state) {
  // The record may be released as soon as the state is stored, so nothing of it is read after the
  // exchange: the signal is taken before.
  OsReadSignal* signal = read->signal;
  OsRequestState old = __atomic_exchange_n(&read->state, state, __ATOMIC_ACQ_REL);
  // Wakes waiters only, and only when one marked the word.
  if (old & OS_READ_WAITED) os_futex_wake_all(&read->state);
  if (signal) os_read_signal_raise(signal);
}

static OsRequestState load_state(OsFileRead* read) {
  return __atomic_load_n(&read->state, __ATOMIC_ACQUIRE) & ~OS_READ_WAITED;
}

// Sleeps while the read is pending, up to timeout_us or without a limit, after marking the state
// word so that its completion wakes this thread.
static void wait_pending(OsFileRead* read, u64 timeout_us, b32 forever) {
  OsRequestState s = __atomic_load_n(&read->state, __ATOMIC_ACQUIRE);
  while (s == OS_REQUEST_PENDING &&
         !__atomic_compare_exchange_n(&read->state, &s, OS_REQUEST_PENDING | OS_READ_WAITED, false, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE)) {
  }
  if ((s & ~OS_READ_WAITED) != OS_REQUEST_PENDING) return;
  if (forever) os_futex_wait(&read->state, OS_REQUEST_PENDING | OS_READ_WAITED);
  else os_futex_wait_timeout(&read->state, OS_REQUEST_PENDING | OS_READ_WAITED, timeout_us);
}

static void close_file(OsFileRead* read) {
  if (read->file != OS_INVALID_HANDLE) close((int)read->file);
  read->file = OS_INVALID_HANDLE;
}

static void completion_push(OsFileRead* read, u32 bytes, i32 status) {
  os_linux_mutex_lock(&g_completion_lock);
  u32 next = (g_completion_tail + 1) % OS_READ_RING;
  QN_ASSERT_MSG(next != g_completion_head, "the read completion list overflowed");
  g_completions[g_completion_tail] = {read, bytes, status};
  g_completion_tail = next;
  pthread_mutex_unlock(&g_completion_lock);
}

static u32 completion_pop(ReadCompletion* out, u32 max) {
  os_linux_mutex_lock(&g_completion_lock);
  u32 n = 0;
  while (n < max && g_completion_head != g_completion_tail) {
    out[n++] = g_completions[g_completion_head];
    g_completion_head = (g_completion_head + 1) % OS_READ_RING;
  }
  pthread_mutex_unlock(&g_completion_lock);
  return n;
}

// pread until count bytes arrived, a read failed or the file ended; errno_out is 0 unless a read failed.
static u64 read_fully(int fd, u8* dst, u64 count, u64 offset, b32 positioned, int* errno_out) {
  u64 done = 0;
  *errno_out = 0;
  while (done < count) {
    u64 piece = count - done < (1ull << 30) ? count - done : (1ull << 30);
    ssize_t n = positioned ? pread(fd, dst + done, piece, (off_t)(offset + done)) : read(fd, dst + done, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *errno_out = errno;
      break;
    }
    if (n == 0) break;
    done += (u64)n;
  }
  return done;
}

static void run_port_read(OsFileRead* read) {
  int err;
  const OsOverlapped* o = &read->overlapped;
  u64 done = read_fully((int)read->file, o->target, o->count, o->offset, 1, &err);
  i32 status = err ? READ_STATUS_ERROR : (done == 0 && o->count > 0 ? READ_STATUS_END_OF_FILE : READ_STATUS_SUCCESS);
  completion_push(read, (u32)done, status);
}

static void run_read_loop(OsFileRead* read) {
  int err;
  // Positioned from the start: a pooled read has sought to the end to learn the size.
  u64 done = read->size ? read_fully((int)read->file, read->buffer, read->size, 0, 1, &err) : 0;
  close_file(read);
  // A short read is a failure: the file changed under us or the device failed.
  set_state(read, done == read->size ? OS_REQUEST_DONE : OS_REQUEST_FAILED);
}

static void* alloc_from(Allocator* a, u64 size, u64 alignment, i32 zero) {
  return a && a->alloc ? a->alloc(a->context, size, alignment, zero) : nullptr;
}

static void free_to(Allocator* a, void* p) {
  if (a && a->free && p) a->free(a->context, p);
}

static void run_pooled(OsFileRead* read) {
  int fd = open(read->path, O_RDONLY | O_CLOEXEC);
  if (read->path != read->inline_path) free_to(read->allocator, read->path);
  read->path = nullptr;
  struct stat st;
  if (fd < 0) {
    set_state(read, OS_REQUEST_FAILED);
    return;
  }
  read->file = fd;
  // The size from a seek to the end, a cheaper call than fstat. What cannot seek (a pipe) is
  // sized by fstat instead, and so is a size of 0, which some file systems give a folder. A
  // folder fails: its seek is refused, gives a size past the limit, one whose read is refused,
  // or 0, which fstat then tells apart from an empty file.
  off_t size = lseek(fd, 0, SEEK_END);
  if (size <= 0) size = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode) ? st.st_size : -1;
  if (size < 0 || size >= OS_READ_SIZE_LIMIT) {
    close_file(read);
    set_state(read, OS_REQUEST_FAILED);
    return;
  }
  // One read of that size: no access hint, since the whole file is wanted at once.
  read->size = (u32)size;
  // An empty file needs no memory: it reads as done with 0 bytes.
  if (read->size) {
    read->buffer = (u8*)alloc_from(read->allocator, read->size, 16, 0);
    if (!read->buffer) {
      close_file(read);
      set_state(read, OS_REQUEST_FAILED);
      return;
    }
  }
  run_read_loop(read);
}

static void run_task(ReadTask task) {
  switch (task.kind) {
    case READ_TASK_PORT: run_port_read(task.read); break;
    case READ_TASK_LOOP: run_read_loop(task.read); break;
    case READ_TASK_POOLED:
    case READ_TASK_POOLED_UNWOKEN: run_pooled(task.read); break;
  }
}

static u64 tasks_queued() {
  u64 head = __atomic_load_n(&g_task_head, __ATOMIC_SEQ_CST);
  u64 tail = __atomic_load_n(&g_task_tail, __ATOMIC_SEQ_CST);
  return tail > head ? tail - head : 0;
}

static void task_push(ReadTask task) {
  u64 at = __atomic_load_n(&g_task_tail, __ATOMIC_RELAXED);
  for (;;) {
    TaskCell* cell = &g_tasks[at % OS_READ_RING];
    u64 sequence = __atomic_load_n(&cell->sequence, __ATOMIC_ACQUIRE);
    if (sequence == at) {
      if (__atomic_compare_exchange_n(&g_task_tail, &at, at + 1, true, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
        __atomic_store_n(&cell->read, task.read, __ATOMIC_RELAXED);
        __atomic_store_n(&cell->kind, task.kind, __ATOMIC_RELAXED);
        __atomic_store_n(&cell->sequence, at + 1, __ATOMIC_RELEASE);
        return;
      }
    } else {
      // An older sequence: the reader that took this cell's last task has not handed the cell
      // back yet. The list itself never fills (each read in flight is one entity and sits in one
      // list at a time, and the ring has a cell more than there are entities), so the cell comes
      // back as soon as that reader runs on. A newer one: another start took the position.
      if (sequence < at) os_cpu_pause();
      at = __atomic_load_n(&g_task_tail, __ATOMIC_RELAXED);
    }
  }
}

// Takes the oldest task; 0 when the list is empty, or when pooled_only is set and the oldest task
// is not a pooled read. A filled cell keeps its task until it is taken, so the task read before
// the exchange is the one a successful exchange takes.
static b32 task_pop(ReadTask* out, b32 pooled_only = 0) {
  u64 at = __atomic_load_n(&g_task_head, __ATOMIC_RELAXED);
  for (;;) {
    TaskCell* cell = &g_tasks[at % OS_READ_RING];
    u64 sequence = __atomic_load_n(&cell->sequence, __ATOMIC_ACQUIRE);
    if (sequence == at + 1) {
      ReadTask task = {__atomic_load_n(&cell->read, __ATOMIC_RELAXED), __atomic_load_n(&cell->kind, __ATOMIC_RELAXED)};
      if (pooled_only && task.kind != READ_TASK_POOLED && task.kind != READ_TASK_POOLED_UNWOKEN) return 0;
      if (__atomic_compare_exchange_n(&g_task_head, &at, at + 1, true, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
        *out = task;
        __atomic_store_n(&cell->sequence, at + OS_READ_RING, __ATOMIC_RELEASE);
        return 1;
      }
    } else if (sequence <= at) {
      return 0;  // not filled yet: empty, or a start is still writing it
    } else {
      at = __atomic_load_n(&g_task_head, __ATOMIC_RELAXED);
    }
  }
}

static u32 readers(u32* count) { return __atomic_load_n(count, __ATOMIC_SEQ_CST); }

// Wakes one sleeping reader when the tasks waiting outnumber the readers already woken. Looks
// without the lock first: most calls find nothing to do.
// A reader passes busy: while another thread holds the lock, that thread wakes a reader or is
// a reader about to look at the list, and the caller goes on taking tasks itself. A start may
// not: the holder may be a reader that found the list empty just before the start's task came
// and is about to sleep.
// The counts and the list's ends are read with sequentially consistent loads and changed with
// sequentially consistent stores and exchanges: one order of them all, so a start that misses a
// reader's sleeping count is one whose task that reader finds before it sleeps.
static void wake_reader_if_needed(b32 busy_passes) {
  if (readers(&g_sleeping_readers) <= readers(&g_waking_readers) || tasks_queued() <= readers(&g_waking_readers))
    return;
  if (!busy_passes) pthread_mutex_lock(&g_task_lock);
  else if (pthread_mutex_trylock(&g_task_lock) != 0) return;
  if (g_sleeping_readers > g_waking_readers && tasks_queued() > g_waking_readers) {
    __atomic_store_n(&g_waking_readers, g_waking_readers + 1, __ATOMIC_SEQ_CST);
    pthread_cond_signal(&g_task_cond);
  }
  pthread_mutex_unlock(&g_task_lock);
}

// Runs the oldest task on the calling thread when it is a pooled read; 0 otherwise. A thread
// that waits for a pooled read helps with the list this way: the readers may be asleep, and
// waking one costs more than a read.
static b32 help_with_task() {
  ReadTask task;
  if (!task_pop(&task, 1)) return 0;
  run_task(task);
  return 1;
}

static void* reader_main(void*) {
  // Below normal, so that reads do not compete with the frame.
  setpriority(PRIO_PROCESS, (id_t)gettid(), 5);
  for (;;) {
    ReadTask task;
    if (task_pop(&task)) {
      __atomic_add_fetch(&g_busy_readers, 1, __ATOMIC_SEQ_CST);
      // A burst of starts is spread by the readers themselves: the one that takes a task wakes
      // the next while more wait, so the starting thread rarely has to. Not for a read whose
      // starter runs the list itself.
      if (task.kind != READ_TASK_POOLED_UNWOKEN) wake_reader_if_needed(1);
      run_task(task);
      __atomic_sub_fetch(&g_busy_readers, 1, __ATOMIC_SEQ_CST);
      continue;
    }
    pthread_mutex_lock(&g_task_lock);
    __atomic_store_n(&g_sleeping_readers, g_sleeping_readers + 1, __ATOMIC_SEQ_CST);
    // A start that saw no sleeper before the count changed has put its task in the list.
    if (tasks_queued() == 0) {
      pthread_cond_wait(&g_task_cond, &g_task_lock);
      if (g_waking_readers) __atomic_store_n(&g_waking_readers, g_waking_readers - 1, __ATOMIC_SEQ_CST);
    }
    __atomic_store_n(&g_sleeping_readers, g_sleeping_readers - 1, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&g_task_lock);
  }
  return nullptr;
}

static void pool_start() {
  for (u32 i = 0; i < OS_READ_RING; i++) g_tasks[i].sequence = i;
  cpu_set_t usable;
  CPU_ZERO(&usable);
  long cpus = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : sysconf(_SC_NPROCESSORS_ONLN);
  u32 want = cpus > 0 ? (u32)cpus : 1u;
  if (want > OS_READER_THREADS_MAX) want = OS_READER_THREADS_MAX;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, QN_KB(256));
  u32 started = 0;
  for (u32 i = 0; i < want; i++) {
    pthread_t t;
    if (pthread_create(&t, &attr, reader_main, nullptr) != 0) break;
    pthread_setname_np(t, "qn reader");
    started++;
  }
  pthread_attr_destroy(&attr);
  g_pool_threads = started;
}

// Queues a task for the reader threads; without any, it runs on the calling thread.
static void pool_submit(OsFileRead* read, u32 kind) {
  pthread_once(&g_pool_once, pool_start);
  if (!g_pool_threads) {
    run_task({read, kind});
    return;
  }
  task_push({read, kind});
  if (kind == READ_TASK_POOLED_UNWOKEN) return;
  // Only when no reader is free (awake and between tasks) or on its way: a free reader looks at
  // the list again before it sleeps, and the rest of a burst is woken by the readers that take its
  // tasks, so a lane starting 64 reads mostly pays for one wake. A reader stuck in a slow task
  // does not count, so the tasks behind it still find a reader. The push's exchange of the tail
  // and these loads are sequentially consistent: the counts read here are no older than the push.
  i64 free_or_coming = (i64)g_pool_threads - readers(&g_sleeping_readers) - readers(&g_busy_readers) +
                       readers(&g_waking_readers);
  if (free_or_coming <= 0) wake_reader_if_needed(0);
}

// Readers awake or on their way: every reader not asleep, and those woken from sleep.
static u32 readers_awake() {
  return g_pool_threads - readers(&g_sleeping_readers) + readers(&g_waking_readers);
}

void os_read_wake(u32 want) {
  pthread_once(&g_pool_once, pool_start);
  if (want > g_pool_threads) want = g_pool_threads;
  // Looks without the lock first: mostly enough readers are awake, or nothing waits for one.
  if (readers_awake() >= want || tasks_queued() <= readers(&g_waking_readers)) return;
  pthread_mutex_lock(&g_task_lock);
  while (g_sleeping_readers > g_waking_readers && readers_awake() < want && tasks_queued() > g_waking_readers) {
    __atomic_store_n(&g_waking_readers, g_waking_readers + 1, __ATOMIC_SEQ_CST);
    pthread_cond_signal(&g_task_cond);
  }
  pthread_mutex_unlock(&g_task_lock);
}

// Dequeues up to 64 completions per batch without waiting; one thread at a time.
static void collect_completions() {
  u32 expected = 0;
  if (!__atomic_compare_exchange_n(&g_drain_flag, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
  ReadCompletion batch[OS_COLLECT_BATCH];
  u32 n;
  do {
    n = completion_pop(batch, OS_COLLECT_BATCH);
    for (u32 i = 0; i < n; i++) {
      OsFileRead* read = batch[i].read;
      read->bytes_transferred = batch[i].bytes;
      b32 ok = batch[i].status == READ_STATUS_SUCCESS ||
               (batch[i].status == READ_STATUS_END_OF_FILE && read->end_of_file_is_done);
      set_state(read, ok ? OS_REQUEST_DONE : OS_REQUEST_FAILED);
    }
  } while (n == OS_COLLECT_BATCH);
  __atomic_store_n(&g_drain_flag, 0u, __ATOMIC_RELEASE);
}

// ---- starts -------------------------------------------------------------------------------

static OsFileRead* read_create() {
  OsEntity* e = os_entity_alloc(OS_ENTITY_FILE_READ);
  if (!e) return nullptr;
  OsFileRead* read = (OsFileRead*)e->body;
  read->state = OS_REQUEST_PENDING;
  read->file = OS_INVALID_HANDLE;
  return read;
}

static OsFileRead* read_fail(OsFileRead* read) {
  set_state(read, OS_REQUEST_FAILED);
  return read;
}

static b32 path_ok(const char* path) { return path && utf8_is_valid((const u8*)path, (u32)strlen(path)); }

OsHandle os_open_read_overlapped(const char* path) {
  if (!path_ok(path)) return OS_INVALID_HANDLE;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OS_INVALID_HANDLE;
  // Only existing files: a folder opens here but cannot be read as one.
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return OS_INVALID_HANDLE;
  }
  return fd;
}

static i64 file_size(OsHandle file) {
  struct stat st;
  if (fstat((int)file, &st) != 0) return -1;
  return (i64)st.st_size;
}

OsFileRead* os_start_read_file(const char* path) {
  OsFileRead* read = read_create();
  if (!read) return nullptr;
  read->file = os_open_read_overlapped(path);
  if (read->file == OS_INVALID_HANDLE) return read_fail(read);
  i64 size = file_size(read->file);
  if (size < 0) {
    close_file(read);
    return read_fail(read);
  }
  if (size >= OS_READ_SIZE_LIMIT) {
    QN_LOG_ERROR("os", "os_start_read_file: file exceeds u32 buffer (% bytes): %", size, path);
    close_file(read);
    return read_fail(read);
  }
  // An empty file is complete as it stands: no pages to allocate and nothing to read.
  if (size == 0) {
    close_file(read);
    read->bytes_transferred = 0;
    set_state(read, OS_REQUEST_DONE);
    return read;
  }
  read->buffer = (u8*)os_alloc((u64)size);  // logs its own failure
  if (!read->buffer) {
    close_file(read);
    return read_fail(read);
  }
  read->size = (u32)size;
  read->overlapped = {0, read->buffer, read->size};
  pool_submit(read, READ_TASK_PORT);
  return read;
}

OsFileRead* os_start_read_file_range(const char* path, u64 offset, u32 size, void* buffer) {
  if (!path || !buffer || size == 0) return nullptr;
  OsFileRead* read = read_create();
  if (!read) return nullptr;
  read->end_of_file_is_done = 1;
  read->size = size;
  read->overlapped = {offset, (u8*)buffer, size};
  read->file = os_open_read_overlapped(path);
  if (read->file == OS_INVALID_HANDLE) return read_fail(read);
  // The answer at once for a range that starts at or past the end.
  i64 file_bytes = file_size(read->file);
  if (file_bytes < 0) {
    close_file(read);
    return read_fail(read);
  }
  if (offset >= (u64)file_bytes) {
    close_file(read);
    read->bytes_transferred = 0;
    set_state(read, OS_REQUEST_DONE);
    return read;
  }
  pool_submit(read, READ_TASK_PORT);
  return read;
}

OsFileRead* os_start_read_file_v2(const char* path, Allocator* allocator) {
  OsFileRead* read = read_create();
  if (!read) return nullptr;
  read->allocator = allocator;
  if (!path_ok(path)) return read_fail(read);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return read_fail(read);
  read->file = fd;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || st.st_size < 0) {
    close_file(read);
    return read_fail(read);
  }
  if (st.st_size >= OS_READ_SIZE_LIMIT) {
    QN_LOG_ERROR("os", "os_start_read_file_v2: file exceeds u32 buffer (% bytes): %", (i64)st.st_size, path);
    close_file(read);
    return read_fail(read);
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  u32 size = (u32)st.st_size;
  // An empty file needs no memory: it reads as done with 0 bytes.
  if (size) {
    read->buffer = (u8*)alloc_from(allocator, size, 16, 0);
    if (!read->buffer) {
      close_file(read);
      return read_fail(read);
    }
  }
  read->size = size;
  read->on_thread_pool = 1;
  pool_submit(read, READ_TASK_LOOP);
  return read;
}

OsFileRead* os_start_read_file_pooled(const char* path, Allocator* allocator) {
  return os_start_read_file_pooled_signal(path, allocator, nullptr);
}

static OsFileRead* start_pooled(const char* path, Allocator* allocator, OsReadSignal* signal, u32 kind) {
  if (!path) return nullptr;
  u64 len = strlen(path);
  if (!utf8_is_valid((const u8*)path, (u32)len)) return nullptr;
  char* copy = nullptr;
  // A short path travels in the read itself; a long one in a copy from the allocator.
  if (len >= OS_READ_INLINE_PATH) {
    copy = (char*)alloc_from(allocator, len + 1, 8, 0);
    if (!copy) return nullptr;
    memcpy(copy, path, len + 1);
  }
  OsFileRead* read = read_create();
  if (!read) {
    free_to(allocator, copy);
    return nullptr;
  }
  if (!copy) {
    memcpy(read->inline_path, path, len + 1);
    copy = read->inline_path;
  }
  read->allocator = allocator;
  read->path = copy;
  read->signal = signal;
  read->on_thread_pool = 1;
  pool_submit(read, kind);
  return read;
}

OsFileRead* os_start_read_file_pooled_signal(const char* path, Allocator* allocator, OsReadSignal* signal) {
  return start_pooled(path, allocator, signal, READ_TASK_POOLED);
}

OsFileRead* os_start_read_file_pooled_unwoken(const char* path, Allocator* allocator, OsReadSignal* signal) {
  return start_pooled(path, allocator, signal, READ_TASK_POOLED_UNWOKEN);
}

// ---- following and ending -----------------------------------------------------------------

OsRequestState os_read_poll(OsFileRead* read) {
  if (!read) return OS_REQUEST_FAILED;
  if (!read->on_thread_pool && load_state(read) == OS_REQUEST_PENDING) collect_completions();
  return load_state(read);
}

OsRequestState os_read_wait(OsFileRead* read, u64 timeout_us) {
  if (!read) return OS_REQUEST_FAILED;
  if (read->on_thread_pool) {
    u64 start = os_now_ns();
    u64 spent_us = 0;
    while (load_state(read) == OS_REQUEST_PENDING && spent_us < timeout_us && help_with_task())
      spent_us = os_elapsed_ns(os_now_ns(), start) / 1000;
    if (spent_us < timeout_us) wait_pending(read, timeout_us - spent_us, 0);
  } else if (load_state(read) == OS_REQUEST_PENDING) {
    os_sleep_us(timeout_us);
  }
  return os_read_poll(read);
}

// A done whole-file read of an empty file holds no buffer but still has a result to hand over.
static b32 holds_result(OsFileRead* read) {
  return read->buffer || (read->size == 0 && !read->end_of_file_is_done);
}

b32 os_read_take(OsFileRead* read, OsFileData* out) {
  if (!read || !out) return 0;
  if (load_state(read) != OS_REQUEST_DONE || !holds_result(read)) return 0;
  close_file(read);
  out->size = read->size;
  out->data = read->buffer;
  out->ok = 1;
  os_entity_release(entity_of(read));
  return 1;
}

b32 os_read_take_copy(OsFileRead* read, OsFileData* out, Allocator* allocator) {
  if (!read || !out) return 0;
  if (load_state(read) != OS_REQUEST_DONE || read->on_thread_pool || read->allocator || read->end_of_file_is_done ||
      !holds_result(read))
    return 0;
  u8* copy = nullptr;
  if (read->size) {
    copy = (u8*)alloc_from(allocator, read->size, 16, 1);
    if (!copy) {
      out->data = nullptr;
      return 0;  // the read stays for a retry or a close
    }
    memcpy(copy, read->buffer, read->size);
  }
  close_file(read);
  out->size = read->size;
  out->data = copy;
  out->ok = 1;
  os_release(read->buffer, read->size);
  os_entity_release(entity_of(read));
  return 1;
}

i32 os_read_bytes(OsFileRead* read) {
  if (!read || load_state(read) != OS_REQUEST_DONE) return -1;
  return (i32)read->bytes_transferred;
}

void os_read_close(OsFileRead* read) {
  if (!read) return;
  OsEntity* e = entity_of(read);
  if (__atomic_load_n(&e->kind, __ATOMIC_ACQUIRE) != OS_ENTITY_FILE_READ) return;
  if (read->on_thread_pool) {
    // The task still uses the record until it publishes the state. While it waits in the list
    // (perhaps started without waking a reader), this thread runs queued reads itself.
    while (load_state(read) == OS_REQUEST_PENDING)
      if (!help_with_task()) wait_pending(read, 0, 1);
  } else {
    // A queued completion names this record: collect it before the record can be reused.
    while (os_read_poll(read) == OS_REQUEST_PENDING) wait_pending(read, 1000, 0);
  }
  close_file(read);
  if (read->buffer) {
    if (read->allocator) free_to(read->allocator, read->buffer);
    else os_release(read->buffer, read->size);
  }
  read->buffer = nullptr;
  read->size = 0;
  os_entity_release(e);
}

b32 os_read_help() {
  pthread_once(&g_pool_once, pool_start);
  if (!g_pool_threads) return 0;  // no pool: every read ran at its start
  return help_with_task();
}

u32 os_read_signal_wait(OsReadSignal* signal, u32 seen, u64 timeout_us) {
  u32 now;
  while ((now = __atomic_load_n(&signal->count, __ATOMIC_ACQUIRE)) == seen && os_read_help()) {
  }
  if (now != seen || timeout_us == 0) return now;
  __atomic_add_fetch(&signal->waiters, 1, __ATOMIC_SEQ_CST);
  // The futex sleeps only while the count is still the one seen: a read that ended in between
  // has raised it, and the wait returns at once.
  if (__atomic_load_n(&signal->count, __ATOMIC_SEQ_CST) == seen) os_futex_wait_timeout(&signal->count, seen, timeout_us);
  __atomic_sub_fetch(&signal->waiters, 1, __ATOMIC_SEQ_CST);
  return __atomic_load_n(&signal->count, __ATOMIC_ACQUIRE);
}

u32 os_io_request_limit() { return OS_IO_REQUEST_LIMIT; }
