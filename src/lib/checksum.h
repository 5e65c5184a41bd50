// Checksums and hashes (CRC-32, Adler-32, FNV-1a, wyhash), the base64 decoder, the
// detached Ed25519 signature check and SHA-512. None of these allocate.
#pragma once

#include "base/base.h"

// ---- FNV-1a -------------------------------------------------------------------------------

#define FNV1A32_OFFSET_BASIS 0x811C9DC5u
#define FNV1A32_PRIME 16777619u
#define FNV1A64_OFFSET_BASIS 0xCBF29CE484222325ull
#define FNV1A64_PRIME 0x100000001B3ull

// Hash of len bytes; chain by passing the previous result as the basis.
static inline u32 fnv1a32_bytes(const void* data, u64 len, u32 basis = FNV1A32_OFFSET_BASIS) {
  const u8* p = (const u8*)data;
  u32 h = basis;
  for (u64 i = 0; i < len; ++i) h = (h ^ p[i]) * FNV1A32_PRIME;
  return h;
}
static inline u64 fnv1a64_bytes(const void* data, u64 len, u64 basis = FNV1A64_OFFSET_BASIS) {
  const u8* p = (const u8*)data;
  u64 h = basis;
  for (u64 i = 0; i < len; ++i) h = (h ^ p[i]) * FNV1A64_PRIME;
  return h;
}
// Hash of a NUL-terminated name (the bytes before the NUL); null hashes as the empty name.
// Usable in constant tables (type descriptors, typed-blob hashes).
constexpr u32 fnv1a32(const char* name) {
  u32 h = FNV1A32_OFFSET_BASIS;
  if (name)
    for (; *name; ++name) h = (h ^ (u8)*name) * FNV1A32_PRIME;
  return h;
}
constexpr u64 fnv1a64(const char* name) {
  u64 h = FNV1A64_OFFSET_BASIS;
  if (name)
    for (; *name; ++name) h = (h ^ (u8)*name) * FNV1A64_PRIME;
  return h;
}

// ---- wyhash (final version 4, default secrets) -----------------------------------------------

u64 wyhash64(const void* data, u64 len, u64 seed);

// ---- CRC-32 and Adler-32 ------------------------------------------------------------------

// CPUID leaf 1 ECX has PCLMULQDQ, SSSE3, SSE4.1 and AES-NI: bits 0 and 1 set, else 0.
#define CPU_FEATURE_CLMUL_CRC 0x2u
u32 cpu_feature_probe();
// Whether the checksum and sort paths may use AVX-512, read once: the processor has it and the
// environment does not turn it off with QN_AVX512=off (to measure and test the other paths on a
// processor that has it).
b32 cpu_avx512_allowed();

// Running CRC-32 (zlib/PNG/ZIP); start from 0 and chain. Null data gives 0.
u32 crc32_update(u32 crc, const void* data, u64 len);
// The byte-table path alone (slice-by-8), for checking the folding path against it.
u32 crc32_update_table(u32 crc, const void* data, u64 len);
// The 16-byte folding paths alone (the table path below 16 bytes or without carry-less
// multiply), for checking the wider folding path against it.
u32 crc32_update_fold16(u32 crc, const void* data, u64 len);

// Running Adler-32 (RFC 1950); start from 1 and chain. len 0 returns adler unchanged.
u32 adler32_update(u32 adler, const void* data, u64 len);

// ---- base64 and signatures ----------------------------------------------------------------

// Standard alphabet; stops at src_len or the first '='. Bytes written, 0 on any error
// (a character outside the alphabet, or output that does not fit in dst_cap).
u32 base64_decode(const char* src, u32 src_len, u8* dst, u32 dst_cap);

// Checks a detached Ed25519 signature given as base64 text (trailing blanks and line breaks
// ignored) over message with the 32-byte public key.
bool ed25519_verify_base64(const u8* message, u32 message_len, const char* signature_text, u32 text_len,
                           const u8 public_key[32]);

// ---- SHA-512 ------------------------------------------------------------------------------

#define SHA512_DIGEST_SIZE 64u

// Opaque streaming state; large enough and aligned for the crypto library's context.
struct Sha512Context {
  alignas(16) u8 opaque[256];
};

void sha512_init(Sha512Context* ctx);
void sha512_update(Sha512Context* ctx, const void* data, u64 len);
void sha512_final(Sha512Context* ctx, u8 digest[SHA512_DIGEST_SIZE]);
void sha512(const void* data, u64 len, u8 digest[SHA512_DIGEST_SIZE]);
