// The .qnt text format: a short header ("type", "version", "---") and one field per line in
// declaration order. The reader fills a plain record, or a typed blob through a builder.
#pragma once

#include "base/base.h"
#include "lib/reflect.h"
#include "lib/string_builder.h"

struct Allocator;
struct BlobBuilder;

// Deepest nesting of struct levels the reader follows (only self-referencing pointer types
// can nest without end).
#define QNTEXT_MAX_DEPTH 64u

// Returns 1 on success. The data (type size bytes) is zeroed first; *version is 0 unless the
// header names one.
i32 qntext_read(String text, const TypeDesc* type, void* data, u32* version, BlobBuilder* builder);

// Appends the whole document. Returns 0 (after an ERROR line) when a text value cannot be
// written so that it reads back unchanged; that value is written empty.
i32 qntext_write(StringBuilder* sb, const TypeDesc* type, const void* data, u32 version);

// Shortest text of the candidate families that reads back to the same bits. out holds at
// least QNTEXT_FLOAT_TEXT_MAX bytes; returns the length (NUL-terminated).
#define QNTEXT_FLOAT_TEXT_MAX 64u
u32 qntext_write_f32(f32 value, char* out);
// The number a float field's text holds, correctly rounded, so that every value the writer
// prints reads back bit for bit. Same grammar as parse_f64: [sign]digits[.digits][e[sign]digits].
f64 qntext_parse_float(const char* text, u32 len);
u32 qntext_write_f64(f64 value, char* out);

// Reads .qnt text into a finished typed blob allocated from the allocator (alignment 16).
// Returns null, with the scratch arena as it was, when the text does not read.
void* qntext_to_blob(const String* text, const TypeDesc* root, u32* out_size, Allocator* allocator);
