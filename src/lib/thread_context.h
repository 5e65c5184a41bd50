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
  u32 spin_budget;  // ns a barrier waiter spins before it sleeps; 0 = LANE_SPIN_BUDGET_MIN_NS
  // How often the lane's recent waits ended within its budget, out of LANE_SPIN_PAYS_ONE.
  u32 spin_pays;
  // 1 while the lane's waits for the host to begin a frame outlast its spin (the host paces):
  // the next such wait sleeps at once.
  u32 frame_start_sleeps;
  // Waits that spun before they returned or slept (a count for the lane's statistics).
  u32 spun_waits;
  // Processors the process may run on, read when the lane binds (0 = not known). While more
  // lanes meet than there are processors, their waits spin the shortest budget.
  u32 processors;
};

// Size of the fallback scratch arena of a thread that is not a lane (header included).
#define TCTX_FALLBACK_BLOCK 8192u

// A zeroed block is a ready barrier. Each group of fields has its own cache line so that
// arriving lanes do not share lines with waiters. Arrivals are counted by the parity of the
// meeting's generation, so that a lane may arrive at the next meeting too before this one is
// released (lane_barrier_wait_next); such a lane sleeps on the next word of that parity, which
// only the release of a meeting of the same parity changes.
struct alignas(64) LaneBarrier {
  alignas(64) i32 arrivals[2];
  // Lanes that sit the meetings out (see LaneFramePlan): a meeting is released once count less
  // these have arrived. Changed only while no lane is at the barrier.
  i32 absent;
  alignas(64) i32 generation;
  i32 next_word[2];
  u64 release_time;  // os_now_ns of the last release that had sleepers
  alignas(64) i32 sleepers;
  i32 next_sleepers[2];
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
// Arrives at the barrier's meeting and at the one after it, and returns when the later one is
// released: for a lane with nothing to do between the two, which then sleeps once, not twice.
// The label, host word and value are the later meeting's.
void lane_barrier_wait_next(LaneBarrier* b, u32 count, const char* label, const i32* host_word, i32 host_value);
// An app lane between frames: the end-of-frame meeting and the frame-start one after it.
void lane_barrier_wait_frame_end_and_start(LaneBarrier* b, u32 count, const i32* host_word, i32 host_value);
void lane_wait_all(ThreadContext* ctx);
// Returns once *word differs from seen: spins for the lane's budget, then sleeps on the word.
// A host word other than the word itself marks a wait for the host's frame: while it still holds
// host value the host has not begun the frame. With a release time (the barrier's) a lane that
// slept retunes its spin budget to the wake-up latency it saw.
void lane_block_on_word(i32* word, i32 seen, i32* sleepers, const char* label, const i32* host_word,
                        i32 host_value, const u64* release_time);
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

// The spin budget's bounds. A waiter spins for about as long as a sleeping lane takes to wake
// (the budget follows the wake-up latency the lane observes), never less than the shortest and
// never more than the longest: past that a spin costs more processor time than a wake-up.
#define LANE_SPIN_BUDGET_MIN_NS 2000u
#define LANE_SPIN_BUDGET_MAX_NS 250000u

// Each wait moves the lane's spin_pays a sixteenth of the way to LANE_SPIN_PAYS_ONE when it ended
// within the budget, else a sixteenth of the way to 0. The lane spins its budget only while the
// time that spin loses on the waits that outlast it (the budget each) is no more than the sleeps
// it saves on the others, each LANE_SLEEP_COST_NS of processor time (a futex sleep and its
// wake-up, about 10-15 us on a virtual machine); otherwise it spins the shortest budget. So the
// budget tracks the wake-up latency, but is spent only where waits mostly end within it.
#define LANE_SPIN_PAYS_ONE 4096u
#define LANE_SLEEP_COST_NS 10000u

// The budget a lane's next wait spins (the shortest off lanes or while spinning seldom pays).
u32 lane_spin_budget(const ThreadContext* ctx);
// The budget of a wait that `lanes` lanes share on `processors` processors, given the lane's
// own: the shortest when the lanes outnumber the processors (0 = not known: the lane's own). A
// waiter spinning there holds a processor that the lane it waits for may be waiting for, and
// sleeping hands it over at once; otherwise the adaptive budget stands.
u32 lane_spin_budget_among(u32 budget, u32 lanes, u32 processors);
// The budget the calling lane's wait among `lanes` lanes spins (ctx is its lane record).
u32 lane_wait_spin_budget(const ThreadContext* ctx, u32 lanes);
// Whether `lanes` lanes outnumber the processors of ctx's lane (false off lanes or not known).
bool lane_outnumbers_processors(const ThreadContext* ctx, u32 lanes);
// Spins until *word differs from seen (true) or `budget` ns from `start` are spent (false),
// reading the clock once every 64 pauses.
bool lane_spin_on_word(const u32* word, u32 seen, u64 start, u32 budget);
// One pause of a short spin on a word that another of `lanes` lanes is about to change: a
// processor pause, or, while those lanes outnumber the processors, giving the processor away.
void lane_wait_pause(u32 lanes);
// Records whether a wait ended within the lane's budget (so spinning it paid).
void lane_spin_note(ThreadContext* ctx, bool paid);
// The lane's budget after a sleep whose release came latency_ns before the waiter woke.
u32 lane_spin_retune(u32 budget, u64 latency_ns);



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
