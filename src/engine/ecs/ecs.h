// The entity store: worlds of 64-bit entity ids, components and resources registered by
// name, archetype tables with change ticks, per-lane deferred commands and spawn blocks,
// systems over declared terms, cached schedules and flushes that run systems as a task
// graph on all lanes.
#pragma once

#include "base/base.h"
#include "lib/memory.h"
#include "lib/task_queue.h"

struct OsMutex;
struct EcsWorld;
struct EcsTable;
struct EcsIter;
struct EcsComponentInfo;

typedef u64 EcsEntity;

// Sizes low_infos and low_records in the world, which a low component id can index directly. The
// 256-entry arrays in EcsEdgeMap and EcsTable cover the same range, so they must change together.
#define ECS_LOW_IDS 256u
#define ECS_FIRST_LOW_ID 8u
// Lies above the low range of 0 to 255, so an id counted up from here cannot equal a low id.
#define ECS_ID_COUNTER_START 384u
// The arrays written as map[16] in EcsMatch and EcsIter, and out_map in ecs_query_match_table,
// repeat this number as a literal. Raising it here alone would let a query outgrow them.
#define ECS_QUERY_MAX_TERMS 16
#define ECS_MAX_ARRAY_TERMS 8
#define ECS_EXTERN_BIT 0x40000000
// The 32-bit complement of ECS_EXTERN_BIT: 0x40000005 & 0xBFFFFFFF gives back 5. The constant does
// not fit an int, so masking an i32 entry yields an unsigned value.
#define ECS_ENTRY_MASK 0xBFFFFFFF
#define ECS_SCHEDULE_CACHE 16
#define ECS_MAX_APPLY_GROUPS 64
#define ECS_CMD_PAGE 4096u

// ---- entity index ------------------------------------------------------------------------

struct EcsEntitySlot {
  EcsTable* table;  // null: no components
  // The entity's place within table, without meaning while table is null. Code that moves a row
  // must update it, or the slot leads to another entity's data.
  u32 row;
  u32 dense;  // 0: never used
};

struct EcsWorldDesc {
  u64 arena_reserve;
  u64 arena_commit;
  u64 cmd_buffer_reserve;
  u64 cmd_buffer_commit;
  u64 cmd_index_reserve;
  u64 user_value;  // stored, never read
  u64 big_table_threshold;
};

// ---- components and resources ------------------------------------------------------------

typedef void (*EcsDtorHook)(void* ptr, u64 count, const EcsComponentInfo* info, EcsWorld* world);
// Gets one entity and no data pointer, unlike the destructor hook, which is handed an address and
// a count.
typedef void (*EcsOnRemoveHook)(EcsWorld* world, EcsEntity entity, const EcsComponentInfo* info);

struct EcsComponentInfo {
  u32 size;  // 0: a tag
  u32 alignment;
  // Two names can share a 32-bit hash, so equal hashes still need the names compared.
  u32 name_hash;
  u64 id;
  const char* name;
  EcsDtorHook dtor;
  EcsOnRemoveHook on_remove;
};

// Ties one component to one table that has it. column and type_index differ because tags count in
// the type but take no column: in a type of a tag followed by a sized component, the second has
// type_index 1 and column 0.
struct EcsTableRecord {
  EcsTable* table;
  i16 column;  // -1 for a tag
  i16 type_index;
  EcsTableRecord* prev;
  EcsTableRecord* next;
};

struct EcsAccessLists {
  i32* writers;
  i32* readers;
  i32 writer_count;
  i32 reader_count;
  i32 writer_capacity;
  i32 reader_capacity;
};

// The first-to-last list serves walks over the tables that have this component, while by_table
// answers for a single table. An index at or beyond by_table_capacity lies outside the array and
// must be checked before the lookup.
struct EcsComponentRecord {
  u64 id;
  EcsComponentInfo* info;
  EcsTableRecord* first;
  EcsTableRecord* last;
  i32 table_count;
  EcsTableRecord** by_table;
  i32 by_table_capacity;
  EcsAccessLists access;
};

struct EcsMapEntry {
  u64 key;
  u64 value;
};
// A mask works as a modulus only when the number of entries is a power of two: with 64 entries it
// is 63, and a hash of 200 lands in slot 8.
struct EcsMapHeader {
  EcsMapEntry* entries;
  u32 mask;
  u32 count;
};
// Entries and mask sit behind one pointer so that a reader sees a matching pair while the map is
// being replaced. Load header once per lookup: reading it twice could mix an old mask with new
// entries.
struct EcsMap {
  EcsMapHeader* header;  // published with an atomic exchange
};

// There is no size or destructor here, so the store can neither copy nor destroy the object. ptr
// has to stay valid for as long as systems may use it.
struct EcsResource {
  void* ptr;
  i32 zero;
  const char* name;
  u32 name_hash;
  EcsAccessLists access;
};

// ---- tables ------------------------------------------------------------------------------

struct EcsColumn {
  u8* data;
  EcsComponentInfo* info;
  Arena* arena;  // big tables only
};

struct EcsColumnMap {
  i16* columns;
  i32 count;
};

// Remembers the table reached by adding or removing one id, along with the column map for moving a
// row there, so later moves need not search for the target again.
struct EcsEdge {
  u64 id;
  EcsTable* target;
  EcsColumnMap* map;
};

// Low ids index low directly, and others are looked up among the entries by their id. low is null
// until first needed, so test it before indexing.
struct EcsEdgeMap {
  EcsEdge* low;  // 256 entries, allocated on first use
  EcsEdge* entries;
  i32 count;
  i32 capacity;
};

// Row r of every column belongs to entities[r], so adding, moving or removing a row must treat the
// entity array and all columns alike.
struct EcsTable {
  u64 id;
  u64* type;
  i32 type_count;
  EcsEntity* entities;
  EcsColumn* columns;
  i32 row_count;
  i32 capacity;
  i32 pending_rows;
  Arena* entity_arena;
  EcsEdgeMap add_edges;
  EcsEdgeMap remove_edges;
  // A Bloom filter over the type can only rule ids out: a missing bit proves absence, but a set
  // bit may come from another id and needs a real lookup.
  u64 bloom;
  // Holds column_count + 1 values because of the structure tick in front; column 2 is at ticks[3].
  // A tag has no column and so no tick of its own.
  u64* ticks;  // [0] structure, [c + 1] column c
  i16 column_count;
  i16* low_map;  // 256 entries
  i32 hooks;
  i32 big;
  EcsWorld* world;
};

struct EcsTypeKey {
  u64* ids;
  i32 count;
};
// keys[i] describes tables[i], so both arrays must be changed together. The world has only 64
// buckets, so unlike types can share one and the ids have to be compared in full.
struct EcsTypeBucket {
  EcsTypeKey* keys;
  EcsTable** tables;
  i32 count;
  i32 capacity;
};

// ---- commands ----------------------------------------------------------------------------

enum EcsCmdKind : u32 {
  ECS_CMD_CREATE = 0,
  ECS_CMD_ADD = 1,
  ECS_CMD_REMOVE = 2,
  ECS_CMD_DELETE = 3,
  ECS_CMD_SET = 4,
  ECS_CMD_SET_BLOCK = 5,
  ECS_CMD_CALLBACK = 6,
};

// kind decides which of the other fields count. A command is carried out later by
// ecs_apply_commands, so its payload has to stay readable until then.
struct EcsCommand {
  u32 kind;
  EcsEntity entity;
  u64 component;
  void* payload;
  u32 payload_size;
};

// Each non-null data[j] must hold entity_count elements. With a component of 12 bytes, the value
// for entity 2 starts 24 bytes into its array.
struct EcsSetBlock {
  EcsEntity* entities;
  u32 entity_count;
  u64* components;
  void** data;  // data[j] + i * size(j); null leaves component j zero-filled
  u32 component_count;
};

typedef void (*EcsCallbackFn)(EcsWorld* world, void* user);
struct EcsCallbackCmd {
  EcsCallbackFn fn;
  void* user;
};

struct EcsApplyGroup {
  EcsTable* source;
  const u64* ids;
  u32 count;
  i32 entities;
  i32 reserved;
};

// An entry counts only while its stamp equals the lane's index_stamp. Going from stamp 7 to 8
// therefore empties the whole index without touching its entries.
struct EcsCmdIndexEntry {
  u32 stamp;
  u32 position;
};

// first and count allow a block to be filled in parts, so a callback must not assume that one call
// covers all of it.
typedef void (*EcsSpawnFillFn)(void* user, void* dst, const void* src, u32 first, u32 count, const EcsEntity* ids);

struct EcsSpawnColumn {
  u64 component;
  const void* data;
  i32 broadcast;
  EcsSpawnFillFn fill;
  void* user;
};

struct EcsSpawnBlock {
  EcsEntity* entities;
  u32 count;
  EcsSpawnColumn* columns;
  u32 column_count;
  // Filled at the spawn point.
  EcsTable* table;
  i16* column_index;
  // The block takes consecutive places from here on: with first_row 40 and a count of 3, its
  // entities get rows 40, 41 and 42.
  u32 first_dense;
  u32 first_row;
};

// Each lane records into its own buffers, so recording needs no lock. Commands lie in separate
// pages, which lets the list grow without moving those already recorded.
struct EcsLane {
  EcsCommand** pages;
  u32 page_capacity;
  u32 page_count;
  u32 page_limit;
  Allocator page_allocator;
  u32 command_count;
  EcsSpawnBlock* spawn_blocks;
  u32 spawn_count;
  u32 spawn_capacity;
  Allocator spawn_allocator;
  EcsCmdIndexEntry* index;
  u32 index_capacity;
  u32 index_used;
  u32 index_stamp;
  Arena* index_arena;
  Allocator index_allocator;
  Arena* buffer_arena;
  Allocator buffer_allocator;
  i32 in_region;
  u32 flushes;  // flushes this lane has entered; picks this flush's entry of the solo plan
};

// ---- systems and queries -----------------------------------------------------------------

enum EcsAccessKind : u16 {
  EcsAccessDefault = 0,
  EcsRead = 1,
  EcsWrite = 2,
  EcsReadWrite = 3,
  EcsNoAccess = 4,
  EcsExternRead = 5,
  EcsExternWrite = 6,
  EcsExternReadWrite = 7,
};
// Bit n stands for the access kind with value n, tested as (set >> access) & 1. 0xAB has bits 0,
// 1, 3, 5 and 7: default, read, read-write and the two extern kinds that read. Renumbering
// EcsAccessKind would break both sets.
#define ECS_READ_SET 0xABu
// Bits 0, 2, 3, 6 and 7, the kinds that write. The default kind is in both sets and so counts as
// reading and writing, while EcsNoAccess, bit 4, is in neither.
#define ECS_WRITE_SET 0xCDu

enum EcsOperator : u16 {
  EcsWith = 0,
  EcsNot = 1,
  EcsMaybe = 2,
  EcsAnyOf = 3,
};

enum EcsTermSource : u32 {
  EcsSourceComponent = 0,
  EcsSourceResource = 1,
  EcsSourceArray = 2,
};

// A term as a system declares it, by name. EcsQueryTerm is the resolved form, which carries an id
// so that matching needs no name lookup.
struct EcsTerm {
  u32 size;
  u32 alignment;
  const char* name;
  u16 access;
  u16 oper;
  u32 source;
};

struct EcsQueryTerm {
  u64 id;
  u16 oper;
  u16 access;
  u8 slot;  // 0xFF = none
  u8 group;
  u8 resource;
};

struct EcsMatch {
  EcsTable* table;
  i16 map[16];
  u32 present;
  u64* observed;
  i32 observed_capacity;
  EcsMatch* next;
};

// A cached query keeps its matching tables in a list, so a run need not test every table. In
// return, a new table must be offered through ecs_query_offer_table or the query would miss it.
struct EcsQuery {
  EcsWorld* world;
  EcsQueryTerm terms[ECS_QUERY_MAX_TERMS];
  i32 term_count;
  i32 slot_count;
  u64 required;
  EcsMatch* first;
  EcsMatch* last;
  i32 match_count;
  i32 cached;
};

enum EcsSystemMode : i32 {
  ECS_MODE_SLICED = 0,
  ECS_MODE_SINGLE = 1,
  ECS_MODE_SPREAD = 2,
  ECS_MODE_LOCKSTEP = 3,
};

typedef void (*EcsSystemFn)(EcsIter* it);

struct EcsResourceSlot {
  u32 id;  // 1-based; 0 = not found at definition
  u8 access;
};

struct EcsSystem {
  EcsEntity entity;
  EcsQuery* query;
  EcsSystemFn body;
  const char* name;
  i32 runs_once;
  i32 mode;
  i32 wait_whole;
  EcsResourceSlot resources[ECS_MAX_ARRAY_TERMS];
  i32 resource_count;
  EcsQueryTerm* externs;
  i32 extern_count;
  i32 extern_capacity;
  i32 schedule_stamp;
  i32 schedule_position;
  i32 index;
  u64 end_spread_ns;
  u64 start_spread_ns;
};

// ---- running -----------------------------------------------------------------------------

struct EcsFlushDesc {
  f32 dt;
  i32 steps;
  i32 apply_commands_per_step;
};

// Describes one run of rows, not necessarily a whole table: count rows starting at offset. A body
// must stay within that run, as other lanes may be working on the rest.
struct EcsIter {
  EcsWorld* world;
  EcsQuery* query;
  EcsTable* table;
  u32 offset;
  u32 count;
  u32 index;
  EcsEntity* entities;
  i16 map[16];
  u32 present;
  f32 dt;
  EcsMatch* match;
  void* resources[ECS_MAX_ARRAY_TERMS];
  u32 resource_count;
  u8 lane_slice;
  u8 lane_count;
  i32 step;
};

struct EcsTaskRecord {
  EcsSystem* system;
  f32 dt;
  i32* finished;
  u64* cursor;
  u64 tick;
  u64 start_ns;
  u64 end_ns;
  i32 step;
  u8 task;
  EcsWorld* world;
};

// The alignment and padding keep two lanes from writing to the same 64-byte cache line, which
// would slow both down.
struct alignas(64) EcsLaneStats {
  u64 build_ns;
  u64 apply_ns;
  u64 flush_ns;
  u64 run_ns;
  u64 body_ns;
  // Five u64 fields take 40 bytes and leave 88 here. A sixth field needs the 5 raised to 6, or the
  // assertion below fails.
  u8 pad[128 - 5 * 8];
};
static_assert(sizeof(EcsLaneStats) == 128, "one 128-byte record per lane");

// deps[i] and handles[i] are arrays of their own, with lengths in dep_counts[i] and
// handle_counts[i]. A separate arena per entry lets one cached schedule be dropped without
// disturbing the others.
struct EcsScheduleEntry {
  u64 key;
  i32 system_count;
  i32 steps;
  i32 lanes;
  i32** deps;
  i32* dep_counts;
  u16** handles;
  u16* handle_counts;
  u8* task_counts;
  i32 stamp;
  i32 valid;
  Arena* arena;
};

// ---- the world ---------------------------------------------------------------------------

struct EcsWorld {
  // Entity index.
  EcsEntity* dense;
  i32 dense_capacity;
  i32 used;
  i32 alive;
  i32 reserved;
  EcsEntitySlot** pages;
  i32 page_count;
  i32 page_capacity;
  u64 id_counter;  // atomic
  OsMutex* paging_mutex;
  OsMutex* registration_mutex;

  Allocator allocator;        // the world Allocator (context: the world)
  Allocator arena_allocator;  // the world arena's own
  Arena* arena;
  Arena* components_arena;
  Allocator components_allocator;

  // Components, tables, resources.
  EcsComponentInfo low_infos[ECS_LOW_IDS];
  EcsComponentRecord low_records[ECS_LOW_IDS];
  EcsMap id_map;
  EcsMap name_map;
  // Entry 130 lies in chunk 2 at place 2, as 130 = 2 * 64 + 2. Growth adds chunks and leaves the
  // old ones in place, so pointers to records stay good.
  u8** high_chunks;  // 64 entries each: record followed by info
  u32 high_chunk_capacity;
  u32 high_count;  // atomic
  i32 component_count;
  u32 next_low_id;
  // Tables are also kept in chunks, because slots, edges, matches and records all hold EcsTable
  // pointers that must survive the creation of more tables.
  EcsTable** table_chunks;
  i32 table_chunk_capacity;
  i32 table_count;
  EcsTable* root;
  EcsTypeBucket type_hash[64];
  EcsTable** big_tables;
  i32 big_count;
  i32 big_capacity;
  EcsResource** resource_chunks;
  i32 resource_chunk_capacity;
  i32 resource_count;

  // Systems.
  EcsSystem** system_chunks;
  i32 system_chunk_capacity;
  i32 system_count;
  EcsQuery** cached_queries;
  i32 cached_count;
  i32 cached_capacity;
  EcsMatch* free_matches;

  // Lanes.
  EcsLane* lanes;
  u32 lane_count;
  i32 deferred;         // atomic
  u32 spawn_pending;    // atomic
  EcsSpawnBlock** spawning;
  u32 spawning_count;

  // Scheduling.
  i32** run_chunks;
  i32 run_count;
  i32 run_chunk_count;
  i32 run_chunk_capacity;
  TempScope run_scope;
  i32 run_scope_open;
  u64 run_hash;
  i32** sched_deps;
  i32* sched_dep_counts;
  u16** sched_handles;
  u16* sched_handle_counts;
  u8* sched_task_counts;
  i32 sched_steps;
  i32 flush_generation;
  EcsScheduleEntry cache[ECS_SCHEDULE_CACHE];
  i32 cache_use;
  MCRTaskQueue queue;
  EcsSystem** running;  // per lane slot
  // The fixed 128 records put an upper limit on lane_count.
  EcsLaneStats* stats;  // 128 records
  EcsTaskRecord* tasks;
  u32 task_record_count;
  u64 end_spread_ns;
  u64 start_spread_ns;
  u64 idle_gap_ns;
  u64 single_ns;
  u64 flush_count;
  // Per flush parity: 1 when the main lane runs that flush's tasks alone (written by the main
  // lane during the flush before, read by every lane as the flush begins).
  u8 solo_plan[2];
  // Per flush parity: 1 when the main lane, meant to run alone, found that the graph needs every
  // lane and called the others in.
  u8 solo_fallback[2];

  // Change tracking.
  u64 tick;  // atomic
  u64* lane_ticks;
  u64 main_tick;
  u64 structure_version;

  i32 generation;
  u64 big_table_threshold;
  u64 user_value;
};

// ---- entity ids and the world -------------------------------------------------------------

EcsWorld* ecs_world_create();
EcsWorld* ecs_world_create_ex(const EcsWorldDesc* desc);
// Ends a world a game start made: its components' destructors run, then every arena and mutex
// of the world goes, the world's own record last. Null is ignored. Main lane, outside a flush.
void ecs_world_destroy(EcsWorld* world);
EcsEntity ecs_entity_create(EcsWorld* world);
EcsEntitySlot* ecs_entity_alive(EcsWorld* world, EcsEntity entity);
EcsEntitySlot* ecs_entity_revive(EcsWorld* world, EcsEntity id, Allocator* allocator);
void ecs_entity_free(EcsWorld* world, EcsEntity entity);
EcsEntitySlot* ecs_entity_slot_ensure(EcsWorld* world, u32 index, Allocator* allocator);
i32 ecs_world_generation_next();

// ---- components and resources ------------------------------------------------------------

u64 ecs_component_register(EcsWorld* world, u32 size, u32 alignment, const char* name);
EcsComponentRecord* ecs_component_record(EcsWorld* world, u64 id);
EcsComponentInfo* ecs_component_info(EcsWorld* world, u64 id);
i32 ecs_resource_find(EcsWorld* world, const char* name);
i32 ecs_resource_register(EcsWorld* world, const char* name);
void ecs_resource_set(EcsWorld* world, i32 id, void* ptr);
EcsResource* ecs_resource_get(EcsWorld* world, i32 id);
void ecs_access_add(EcsWorld* world, EcsAccessLists* lists, i32 writer, i32 entry);
void ecs_access_remove(EcsAccessLists* lists, i32 index);

// ---- tables and entity components ---------------------------------------------------------

EcsTable* ecs_table_create(EcsWorld* world, const u64* ids, i32 count);
EcsTable* ecs_table_for_type(EcsWorld* world, const u64* ids, i32 count);
EcsTable* ecs_table_find_or_create(EcsWorld* world, const u64* ids, i32 count);
EcsTable* ecs_table_get(EcsWorld* world, i32 id);
EcsTable* ecs_table_with(EcsWorld* world, EcsTable* table, u64 id);
EcsTable* ecs_table_without(EcsWorld* world, EcsTable* table, u64 id, EcsColumnMap** out_map);
EcsEdge* ecs_table_add_edge(EcsWorld* world, EcsTable* table, u64 id);
i32 ecs_table_add_row(EcsWorld* world, EcsTable* table, EcsEntity entity);
void ecs_table_remove_row(EcsWorld* world, EcsTable* table, i32 row, b32 run_hooks);
// dst comes before src and both have the same type, so swapped tables still compile.
i32 ecs_table_move_row(EcsWorld* world, EcsEntity entity, EcsTable* dst, EcsTable* src, i32 src_row,
                       const EcsColumnMap* map, b32 stamp);
void ecs_table_grow(EcsWorld* world, EcsTable* table, i32 capacity);
b32 ecs_table_has(const EcsTable* table, u64 id);
i32 ecs_table_column_index(EcsWorld* world, const EcsTable* table, u64 id);
void ecs_table_mark_changed(EcsWorld* world, EcsTable* table, i32 column);
u64 ecs_current_tick(EcsWorld* world);
void ecs_release_empty_big_tables(EcsWorld* world);

// The result points into table storage. Adding or removing a component moves the entity to another
// table, and growth may move the column, so fetch it again after such changes.
void* ecs_get_component(EcsWorld* world, EcsEntity entity, u64 component);
void* ecs_ensure_component(EcsWorld* world, EcsEntity entity, u64 component);
void ecs_add_component(EcsWorld* world, EcsEntity entity, u64 component);
// No size is passed, so value must hold as many bytes as the component was registered with.
void ecs_set_component(EcsWorld* world, EcsEntity entity, u64 component, const void* value);
void ecs_mark_changed(EcsWorld* world, EcsEntity entity, u64 component);
void ecs_remove_component(EcsWorld* world, EcsEntity entity, u64 component);
void ecs_entity_delete(EcsWorld* world, EcsEntity entity);

// ---- deferred commands -------------------------------------------------------------------

EcsLane* ecs_lane(EcsWorld* world);
u32 ecs_cmd_queue(EcsWorld* world, u32 kind, EcsEntity entity, u64 component, void* payload, u32 size);
EcsCommand* ecs_cmd_at(EcsLane* lane, u32 position);
// The signed 64-bit result leaves room for a not-found answer outside the range of u32 positions.
i64 ecs_cmd_index_find(EcsLane* lane, EcsEntity entity, u64 component);
void ecs_cmd_index_reset(EcsLane* lane);
void ecs_lane_reset_commands(EcsWorld* world, EcsLane* lane);
void ecs_queue_set_block(EcsWorld* world, const EcsSetBlock* block);
void ecs_queue_callback(EcsWorld* world, EcsCallbackFn fn, void* user);
void ecs_apply_commands(EcsWorld* world);

// ---- spawn blocks ------------------------------------------------------------------------

// Appends a block of count fresh entities to the calling lane; ids are drawn from the id
// counter into out_ids (may be null) and the block's columns are copied.
EcsSpawnBlock* ecs_spawn_block_add(EcsWorld* world, u32 count, const EcsSpawnColumn* columns, u32 column_count,
                                   EcsEntity* out_ids);
void ecs_spawn_block(EcsWorld* world);

// ---- systems and queries -----------------------------------------------------------------

EcsSystem* ecs_system_define(EcsWorld* world, EcsSystemFn body, const EcsTerm* terms, i32 term_count, i32 mode,
                             i32 wait_whole, const char* name);
EcsSystem* ecs_system_define_ex(EcsWorld* world, EcsSystemFn body, const EcsTerm* terms, i32 term_count, i32 mode,
                                i32 wait_whole, const char* name, i32 redefine);
EcsSystem* ecs_system_get(EcsWorld* world, i32 index);
// The 16 in out_map is not enforced, since an array parameter is only a pointer; the caller has to
// supply that much room.
b32 ecs_query_match_table(EcsQuery* query, EcsTable* table, i16 out_map[16], u32* out_present);
void ecs_query_cache(EcsQuery* query);
void ecs_query_offer_table(EcsWorld* world, EcsTable* table);

// ---- schedules and running ----------------------------------------------------------------

void ecs_schedule_system(EcsWorld* world, i32 index);
void ecs_schedule_build(EcsWorld* world, i32 steps);
void ecs_schedule_invalidate(EcsWorld* world);
void ecs_begin(EcsWorld* world);
void ecs_end(EcsWorld* world);
void ecs_flush_ex(EcsWorld* world, const EcsFlushDesc* desc);
// Hands back one pointer per term, so out needs room for count entries.
void ecs_iter_columns(EcsIter* it, const EcsTerm* terms, i32 count, void** out);
// Writes through plain column pointers leave no trace in the ticks, so a body has to report them
// here for change tracking to notice.
void ecs_iter_mark_changed(EcsIter* it, const EcsTerm* terms, i32 count, const i32* written);
