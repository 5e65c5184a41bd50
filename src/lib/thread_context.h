// Per-thread lane records, the lanes' temp arenas and the scratch-arena rule.
#pragma once

#include "base/base.h"
#include "lib/memory.h"

#define QN_MAX_LANES 128u

struct LaneBarrier;
struct LaneRuntime;

struct ThreadContext {
  u8 cpu_level_cache;  // os_cpu_level + 1; 0 = not read yet
  u8 lane;             // index in the current scope
  u8 lanes;            // lanes in the current scope
  u8 slot;             // fixed slot, 0 = main thread
  u8 lanes_all;        // lane threads in the process
  LaneBarrier* barrier;
  LaneRuntime* runtime;
  u32 in_wide_scope;
  Arena* temp_arenas[2];
  u32 processors;       // processors the process could use when the context was made
  u64 contended_until;  // os_now_ns before which the lane spins the shortest budget (lane_note_time_off)
  u64 contended_hold;   // the length of the last such hold; 0 once a long spin yielded without loss
};

// Size of the fallback scratch arena of a thread that is not a lane (header included).
#define TCTX_FALLBACK_BLOCK 8192u

// A zeroed block is a ready barrier. Each group of fields has its own cache line so that
// arriving lanes do not share lines with waiters.
struct alignas(64) LaneBarrier {
  alignas(64) i32 arrivals;
  alignas(64) i32 generation;
  alignas(64) i32 sleepers;
};

// What the watchdog knows about each lane thread; written by its own lane, read atomically by
// other threads.
struct alignas(64) LaneSlot {
  i32* wait_word;       // generation word of the barrier the lane last arrived at
  i32 wait_generation;  // the generation it waits to see pass
  u64 os_thread_id;     // 0 = none
  u64 cpu_user_ns;      // CPU times at the last watchdog snapshot
  u64 cpu_kernel_ns;
};

ThreadContext* tctx_create(ThreadContext* out, u8 lane, u8 count, LaneBarrier* barrier, LaneRuntime* runtime,
                           u64 temp_reserve, u64 temp_commit);
void tctx_bind_lane(ThreadContext* ctx);
ThreadContext* tctx_lane();
bool is_main_thread();
u32 lane_count_all();
Arena* tctx_scratch(const Arena* avoid);
Arena* tctx_scratch_for(const Allocator* caller);
void tctx_reset_temp_arenas();

// Lane table entry (null when no context is bound at that slot) and the slot's record.
ThreadContext* lane_table_get(u32 slot);
LaneSlot* lane_slot(u32 slot);
u64 lane_native_thread_id(u8 slot);

void lane_barrier_wait(LaneBarrier* b, u32 count, const char* label, const i32* host_word, i32 host_value);
void lane_barrier_wait_all(LaneBarrier* b, u32 count);
void lane_barrier_wait_frame_start(LaneBarrier* b, u32 count, const i32* host_word, i32 host_value);
void lane_wait_all(ThreadContext* ctx);
// Returns once *word differs from seen: spins for the lane's budget, then sleeps on the word.
void lane_block_on_word(i32* word, i32 seen, i32* sleepers, const char* label, const i32* host_word,
                        i32 host_value);
// Contiguous share of count items: begin in the low 32 bits, end in the high 32 bits.
u64 lane_range(u32 lane, u32 lanes, u32 count);

// The full fence between publishing a word and reading a sleeper count (and the reverse on the
// waiting side). The operations around every use are sequentially consistent already, which
// ThreadSanitizer understands; it cannot model the fence itself, so its builds leave it out.
static inline void lane_full_fence() {
#ifndef QN_TSAN
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
#endif
}

// The spin budget's bounds. While its scope has no more lanes than the process has processors,
// a waiter spins up to the longest budget, and from LANE_SPIN_YIELD_AFTER_NS on gives its
// processor to any other thread that wants it between checks, so the spin costs the machine
// nothing while processors are free. That keeps barriers short: eight lanes meet in 0.1 us
// while spinning, against 10-18 us when waiters sleep after a short spin and each late lane has
// to be woken. The longest spin must outlast a wake-up: once a waiter sleeps, the lanes that
// wait for it spin for as long as it takes to wake, and if that passes their budget they sleep
// too, until every barrier of the frame is a chain of wake-ups (on a virtual machine that takes
// 0.3-0.4 ms a wake-up; eight lanes of the game ran at 160-7,000 frames a second with a 250 us
// budget, 3,800-8,000 with 2 ms). Lanes that take every processor spin the long budget too: the
// process's other threads (readers, audio) get a processor at the spinner's next yield. With
// the shortest budget there every barrier was a chain of wake-ups (the game's uncapped ticks on
// its automatic lanes, against 15.8 k a second on one lane: 2 lanes of 2 processors 1.5-2.8 k,
// now 13.7-16.5 k; 4 of 4 0.6 k, now 13.5-14.6 k; 8 of 8 0.25-0.55 k, now 8.5-12.4 k). Only
// lanes that outnumber the processors spin the shortest budget, since a spinner then always
// holds a processor a late lane needs.
#define LANE_SPIN_BUDGET_MIN_NS 2000u
#define LANE_SPIN_BUDGET_MAX_NS 2000000u
#define LANE_SPIN_YIELD_AFTER_NS 1000u

// A waiter kept off its processor for LANE_TIME_OFF_LONG_NS or more between two checks of its spin
// (in a yield, or taken by another thread or by the host of a virtual machine) is on a machine
// whose processors are wanted for long: beside a thread that never blocks a yield loses a whole
// time slice, about 4 ms, and a host that runs fewer processors than the lanes spin on takes
// them for as long; short bursts of other threads take far less. The waiter then sleeps at once
// (waking may place it on a free processor), and for a hold it spins only the shortest budget,
// without yields: on a machine with fewer free processors than runnable threads a waiter that
// spins holds a processor a late lane needs, and one that yields hands it away for a whole time
// slice (eight bound lanes beside one busy thread per processor: 0.41 ms a barrier spinning up
// to 250 us, 0.01 ms up to 2 us, several ms yielding; the game on fifteen lanes of a
// fifteen-processor virtual machine whose host took 1-5 processors' worth: 198-572 frames a
// second sleeping after 2 us, 15-113 spinning with only its yields checked, 554-4,288 with every
// check). The hold starts at LANE_CONTENTION_HOLD_MIN_NS and doubles, up to
// LANE_CONTENTION_HOLD_MAX_NS, each time the first long spin after it loses its processor again;
// a long spin whose yields all came back quickly ends the doubling.
#define LANE_TIME_OFF_LONG_NS 1000000ull
#define LANE_CONTENTION_HOLD_MIN_NS 4000000ull
#define LANE_CONTENTION_HOLD_MAX_NS 64000000ull

// Records that a spin checked at now after lost_ns off its processor (in a yield or between two
// checks); true when the lane now counts as contended (and should stop spinning).
bool lane_note_time_off(ThreadContext* ctx, u64 now, u64 lost_ns);
// Records a long spin whose yields all came back quickly.
void lane_note_free_spin(ThreadContext* ctx);
// The budget a wait that starts at now spins before it sleeps (the shortest without a lane).
u32 lane_wait_budget(const ThreadContext* ctx, u64 now);


// The scratch rule with room to spare: the arena tctx_scratch_for(caller) picks when it has
// need bytes left, else a short-lived arena of the call's own with own_reserve bytes (a thread
// without a lane has only the small fallback). scratch_end rewinds the one or destroys the other.
struct ScratchScope {
  Arena* arena;
  Arena* owned;  // the call's own arena, or null when the scratch was borrowed
  TempScope scope;
};
b32 scratch_begin(ScratchScope* s, const Allocator* caller, u64 need, u64 own_reserve);
void scratch_end(ScratchScope* s);
