// Asynchronous file reads: a read is started, polled or waited on through its atomic state
// word, then taken or closed. Two mechanisms: port reads, whose completions any poll
// collects, and pool reads, whose worker publishes the state and wakes waiters.
#pragma once

#include "base/base.h"

struct Allocator;
struct OsFileData;

// Always read and written atomically. HTTP requests share the values. While a file read is
// pending its state word may also carry OS_READ_WAITED, the mark of a thread asleep on it.
typedef u32 OsRequestState;
#define OS_REQUEST_PENDING 1u
#define OS_REQUEST_DONE 2u
#define OS_REQUEST_FAILED 3u
#define OS_READ_WAITED 0x80000000u
// Pooled starts keep a path this long (with its terminator) in the read itself.
#define OS_READ_INLINE_PATH 128u

// Where a port read goes: the file offset and the destination of its one read.
struct OsOverlapped {
  u64 offset;
  u8* target;
  u32 count;
};

// A word that pool reads started with it raise when they end (done or failed), so that one thread
// can wait for whichever of many reads ends first. Zero-initialised; it must outlive every read
// started with it.
struct OsReadSignal {
  u32 count;    // reads ended so far (atomic)
  u32 waiters;  // threads asleep on count (atomic)
};

// The body of an OsEntity of kind OS_ENTITY_FILE_READ.
struct OsFileRead {
  OsRequestState state;
  u8* buffer;     // OS pages, allocator memory or null (range reads fill the caller's buffer)
  u32 size;       // bytes to read
  OsOverlapped overlapped;
  OsHandle file;  // OS_INVALID_HANDLE when closed
  Allocator* allocator;  // owns buffer; null for OS pages
  u32 end_of_file_is_done;
  u32 bytes_transferred;  // set when a port read completes
  u32 on_thread_pool;
  char* path;  // pooled start only: the path until the file is opened (inline_path or an allocator copy)
  OsReadSignal* signal;  // raised when the read ends, or null
  char inline_path[OS_READ_INLINE_PATH];
};

OsFileRead* os_start_read_file(const char* path);
OsFileRead* os_start_read_file_range(const char* path, u64 offset, u32 size, void* buffer);
OsFileRead* os_start_read_file_v2(const char* path, Allocator* allocator);
OsFileRead* os_start_read_file_pooled(const char* path, Allocator* allocator);
// The same, raising signal when the read ends.
OsFileRead* os_start_read_file_pooled_signal(const char* path, Allocator* allocator, OsReadSignal* signal);
// The same, queued without waking a reader thread, for a caller whose own threads run the list
// (os_read_help, os_read_signal_wait) until the read has ended: when they already use every
// processor, a woken reader only takes one from them. A reader that is awake still takes it.
OsFileRead* os_start_read_file_pooled_unwoken(const char* path, Allocator* allocator, OsReadSignal* signal);
// Wakes sleeping reader threads until `want` are awake (reading, between reads or on their way)
// or no queued read is left for another, for a caller that starts its reads unwoken and runs the
// list itself but wants that many readers beside it. A reader that finds the list empty sleeps
// again and takes no other reader along, so a caller that queues more calls this again.
void os_read_wake(u32 want);
// Opens an existing file (not a folder) for reading; OS_INVALID_HANDLE on failure.
OsHandle os_open_read_overlapped(const char* path);

OsRequestState os_read_poll(OsFileRead* read);
// While a pool read waits in the list, the waiting thread runs queued pool reads itself (any
// caller's), so the wait can outlast timeout_us by the reads it ran. Those reads allocate from
// the allocators their starts were given: wait on a pool read only while holding no lock that
// one of those allocators takes.
OsRequestState os_read_wait(OsFileRead* read, u64 timeout_us);
b32 os_read_take(OsFileRead* read, OsFileData* out);
b32 os_read_take_copy(OsFileRead* read, OsFileData* out, Allocator* allocator);
i32 os_read_bytes(OsFileRead* read);
// Runs the oldest queued pool read on the calling thread (the same allocator rule as os_read_wait);
// 0 when none is queued.
b32 os_read_help();
// Waits until signal's count differs from seen, running queued pool reads first, then sleeping
// up to timeout_us (0: no sleep); returns the count.
u32 os_read_signal_wait(OsReadSignal* signal, u32 seen, u64 timeout_us);
// Raises the signal as an ending read does, waking its waiters.
void os_read_signal_raise(OsReadSignal* signal);
void os_read_close(OsFileRead* read);
u32 os_io_request_limit();
