// The decoders' kept pages: page blocks that a finished decode or image_free hands back are
// kept (a few, up to a byte bound) and handed to the next decode, so that a decode does not
// fault in fresh pages for its output and working memory every time.
#pragma once

#include "base/base.h"

// Most blocks and bytes kept at once; a block handed back past either is released.
#define IMAGE_PAGES_KEPT_BLOCKS 32u
#define IMAGE_PAGES_KEPT_BYTES (96ull << 20)

// A block of at least bytes; *capacity receives its real size (a multiple of the page size,
// give it back with that size). exact: only a kept block of exactly bytes rounded up to pages
// serves, so that os_release(block, bytes) unmaps all of it (decoded images, which callers
// release by their pixel size). zero: the block's first bytes are zero, as fresh pages are.
// Null when the system has no memory.
void* image_pages_take(u64 bytes, b32 exact, b32 zero, u64* capacity);
// bytes rounded up to whole pages: the size of the mapping os_alloc(bytes) makes.
u64 image_pages_round(u64 bytes);
// Keeps the block for the next decode, or releases it.
void image_pages_give(void* block, u64 capacity);
// Releases every kept block (tests, and leak checks at exit).
void image_pages_drop_all();
