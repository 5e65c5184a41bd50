// Virtual memory: reserve, commit, decommit and release address ranges; the page size.
#pragma once

#include "base/base.h"

// Runs once before main (and again harmlessly): page size and the clock's zero.
void os_static_init();

void* os_alloc(u64 size);
void* os_reserve(u64 size);
b32 os_commit(void* address, u64 size);
void os_decommit(void* address, u64 size);
void os_release(void* address, u64 size);
u32 os_page_size();
b32 os_commit_grow(u8* base, u64 reservation, u64* committed, u64 needed);
void os_buffer_compact(u8* data, u64* length, u64* consumed);
