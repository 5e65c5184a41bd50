// Checksums, base64, signature check, SHA-512 and random streams against independent values:
// Python's zlib/base64 (fixture), RFC 8032 and openssl-made Ed25519 signatures, FIPS 180 SHA-512.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "lib/checksum.h"
#include "lib/random.h"

namespace {

std::string fixture_path(const char* name) {
  return std::string(QN_TESTS_DIR "/lib/fixtures/") + name;
}

std::vector<std::vector<std::string>> read_fixture(const char* name) {
  std::ifstream in(fixture_path(name));
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::vector<std::string> row;
    std::string word;
    while (ls >> word) row.push_back(word);
    rows.push_back(row);
  }
  return rows;
}

// The byte stream the fixture generator uses (a 64-bit LCG, top byte).
std::vector<u8> lcg_stream(u64 seed, u64 n) {
  std::vector<u8> out(n);
  u64 s = seed;
  for (u64 i = 0; i < n; ++i) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    out[i] = (u8)(s >> 56);
  }
  return out;
}

std::vector<u8> from_hex(const std::string& hex) {
  std::vector<u8> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((u8)std::stoul(hex.substr(i, 2), nullptr, 16));
  return out;
}

u32 adler32_plain(u32 adler, const u8* p, u64 n) {
  u32 a = adler & 0xFFFF, b = adler >> 16;
  for (u64 i = 0; i < n; ++i) {
    a = (a + p[i]) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// Slices at the fixture's offset inside a 64-byte aligned buffer, so start alignment varies.
struct AlignedSlice {
  std::vector<u8> storage;
  const u8* data;
};
AlignedSlice aligned_slice(u64 seed, u64 offset, u64 n) {
  std::vector<u8> bytes = lcg_stream(seed, offset + n);
  AlignedSlice s;
  s.storage.resize(bytes.size() + 64);
  u8* base = s.storage.data();
  u8* aligned = base + ((64 - ((uintptr_t)base & 63)) & 63);
  std::copy(bytes.begin(), bytes.end(), aligned);
  s.data = aligned + offset;
  return s;
}

}  // namespace

// ---- CRC-32 ---------------------------------------------------------------------------------

TEST(Checksum, Crc32CheckValueSplitAndNull) {
  const char* check = "123456789";
  EXPECT_EQ(crc32_update(0, check, 9), 0xCBF43926u);
  EXPECT_EQ(crc32_update_table(0, check, 9), 0xCBF43926u);
  for (u64 cut = 0; cut <= 9; ++cut) EXPECT_EQ(crc32_update(crc32_update(0, check, cut), check + cut, 9 - cut), 0xCBF43926u);
  EXPECT_EQ(crc32_update(0xCBF43926u, nullptr, 5), 0u);
  EXPECT_EQ(crc32_update(0x12345678u, check, 0), 0x12345678u);
}

TEST(Checksum, Crc32AndAdler32MatchZlibOnRandomData) {
  if (!(cpu_feature_probe() & CPU_FEATURE_CLMUL_CRC))
    std::printf("note: no carry-less multiply on this CPU, only the table path is checked\n");
  int crc_rows = 0, adler_rows = 0;
  for (const auto& row : read_fixture("checksum_vectors.txt")) {
    if (row[0] != "crc32" && row[0] != "adler32") continue;
    u64 seed = std::stoull(row[1]), offset = std::stoull(row[2]), n = std::stoull(row[3]);
    u32 expected = (u32)std::stoul(row[4], nullptr, 16);
    AlignedSlice s = aligned_slice(seed, offset, n);
    SCOPED_TRACE(row[0] + " length " + row[3] + " offset " + row[2]);
    if (row[0] == "crc32") {
      ++crc_rows;
      EXPECT_EQ(crc32_update(0, s.data, n), expected);
      EXPECT_EQ(crc32_update_table(0, s.data, n), expected);
      // Chained over two calls, one of them large enough to fold.
      u64 cut = n / 3;
      EXPECT_EQ(crc32_update(crc32_update(0, s.data, cut), s.data + cut, n - cut), expected);
    } else {
      ++adler_rows;
      EXPECT_EQ(adler32_update(1, s.data, n), expected);
      u64 cut = n / 2 + 1 < n ? n / 2 + 1 : n;
      EXPECT_EQ(adler32_update(adler32_update(1, s.data, cut), s.data + cut, n - cut), expected);
    }
  }
  EXPECT_GE(crc_rows, 19);
  EXPECT_GE(adler_rows, 19);
}

TEST(Checksum, Crc32PathsAgreeOnOneMebibyteAtEveryStartAlignment) {
  AlignedSlice s = aligned_slice(77, 0, (1u << 20) + 64);
  for (u64 off = 0; off < 16; ++off) {
    u64 n = (1u << 20) - off * 13;  // varies the tail past the last 16-byte block too
    EXPECT_EQ(crc32_update(0, s.data + off, n), crc32_update_table(0, s.data + off, n)) << off;
  }
  // A running value carried into the folding path.
  u32 head = crc32_update(0, s.data, 100);
  EXPECT_EQ(crc32_update(head, s.data + 100, 8000), crc32_update_table(0, s.data, 8100));
}

TEST(Checksum, Crc32WideAndNarrowFoldingAgreeAroundEveryBlockSize) {
  // Lengths around the table/fold switch, the 16-byte, 64-byte, 128-byte and 256-byte steps of
  // the folding paths and every remainder of the last partial block, at several start
  // alignments, with a running value carried in: the dispatching path (the widest this CPU
  // has), the 16-byte folds and the tables give one answer.
  AlignedSlice s = aligned_slice(91, 0, 5100);
  std::vector<u64> lengths = {15,  16,  17,  31,  32,  33,  47,  48,  63,  64,  65,  127,  128,  129,  255,  256,
                              257, 319, 320, 383, 511, 512, 513, 767, 1023, 1024, 1040, 2047, 4095, 4096, 4999};
  for (u64 r = 1; r < 16; ++r)
    for (u64 base : {32ull, 96ull, 240ull, 256ull, 320ull, 1024ull}) lengths.push_back(base + r);
  // Every short length, through the 32-byte-register path that starts at 64 bytes.
  for (u64 n = 0; n <= 130; ++n) lengths.push_back(n);
  for (u64 offset : {0ull, 1ull, 3ull, 8ull, 15ull})
    for (u64 n : lengths) {
      SCOPED_TRACE(testing::Message() << "length " << n << " offset " << offset);
      const u8* p = s.data + offset;
      u32 table = crc32_update_table(0x12345678u, p, n);
      EXPECT_EQ(crc32_update(0x12345678u, p, n), table);
      EXPECT_EQ(crc32_update_fold16(0x12345678u, p, n), table);
    }
}

// ---- Adler-32 -------------------------------------------------------------------------------

TEST(Checksum, Adler32EdgeCases) {
  EXPECT_EQ(adler32_update(0xDEADBEEFu, "x", 0), 0xDEADBEEFu);
  EXPECT_EQ(adler32_update(1, "Wikipedia", 9), 0x11E60398u);
  // All-0xFF input maximises the sums between reductions.
  std::vector<u8> ff(100000, 0xFF);
  EXPECT_EQ(adler32_update(1, ff.data(), ff.size()), adler32_plain(1, ff.data(), ff.size()));
  // A large running value (both sums near the modulus) carried into a long unaligned input.
  u32 start = (65520u << 16) | 65520u;
  EXPECT_EQ(adler32_update(start, ff.data() + 3, 70000), adler32_plain(start, ff.data() + 3, 70000));
  // Around the widest reduction block (32 KiB between reductions), where the lanes are fullest.
  for (u64 n : {32767ull, 32768ull, 32769ull, 32831ull, 65536ull, 65600ull})
    EXPECT_EQ(adler32_update(start, ff.data() + 1, n), adler32_plain(start, ff.data() + 1, n)) << "length " << n;
}

TEST(Checksum, Adler32EveryStepRemainderMatchesTheDefinition) {
  // Remainders of the 64- and 32-byte steps and of the 4,096-byte reduction block, on bytes
  // that mix small and large values.
  // Remainders of the 64- and 32-byte steps, of the four-step rounds and of the 4,096-byte
  // reduction block, on bytes that mix small and large values, at several start alignments.
  AlignedSlice s = aligned_slice(17, 0, 9100);
  for (u64 offset : {0ull, 1ull, 5ull, 63ull})
    for (u64 n : {1ull, 31ull, 32ull, 33ull, 63ull, 64ull, 65ull, 95ull, 127ull, 128ull, 129ull, 191ull, 192ull,
                  255ull, 256ull, 257ull, 319ull, 320ull, 511ull, 512ull, 577ull, 4031ull, 4095ull, 4096ull, 4097ull,
                  4159ull, 8191ull, 8999ull})
      EXPECT_EQ(adler32_update(7u, s.data + offset, n), adler32_plain(7u, s.data + offset, n))
          << "length " << n << " offset " << offset;
}

TEST(Checksum, ShortInputsBesideAnUnmappedPageAreReadOnlyWhereTheyLie) {
  // The partial steps of each checksum read no byte outside the input: the input ends where an
  // inaccessible page begins, or begins where one ends.
  const long page = sysconf(_SC_PAGESIZE);
  u8* map = (u8*)mmap(nullptr, (size_t)page * 3, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(mprotect(map, (size_t)page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(map + 2 * page, (size_t)page, PROT_NONE), 0);
  u8* begin = map + page;
  u8* end = map + 2 * page;
  std::vector<u8> bytes = lcg_stream(29, 300);
  std::copy(bytes.begin(), bytes.end(), begin);
  std::copy(bytes.begin(), bytes.end(), end - bytes.size());
  for (u64 n = 1; n <= 300; ++n)
    for (const u8* p : {(const u8*)end - n, (const u8*)begin}) {
      SCOPED_TRACE(testing::Message() << "length " << n << (p == begin ? " at the page start" : " at the page end"));
      EXPECT_EQ(adler32_update(1, p, n), adler32_plain(1, p, n));
      EXPECT_EQ(crc32_update(0, p, n), crc32_update_table(0, p, n));
    }
  munmap(map, (size_t)page * 3);
}

// ---- base64 ---------------------------------------------------------------------------------

TEST(Base64, DecodeRules) {
  struct Case {
    const char* text;
    u32 cap;
    const char* expected;  // null: returns 0
  };
  const Case cases[] = {
      {"QUJD", 3, "ABC"},          // four characters, three bytes
      {"QUI=", 8, "AB"},           // one '=': two bytes
      {"QQ==", 8, "A"},
      {"QUI", 8, "AB"},            // unpadded: leftover bits dropped
      {"QQ==garbage!", 8, "A"},    // reading stops at the first '='
      {"QUJDRA", 8, "ABCD"},
      {"+/+/", 3, "\xfb\xff\xbf"},
      {"QU JD", 8, nullptr},       // blank inside
      {"QUJD\n", 8, nullptr},      // line break
      {"QUJ-", 8, nullptr},        // URL-safe alphabet
      {"QUJ_", 8, nullptr},
      {"QUJD", 2, nullptr},        // one byte more than fits
      {"QUJDRA", 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    u8 out[16];
    memset(out, 0xAA, sizeof out);
    u32 n = base64_decode(c.text, (u32)strlen(c.text), out, c.cap);
    if (!c.expected) {
      EXPECT_EQ(n, 0u);
    } else {
      ASSERT_EQ(n, strlen(c.expected));
      EXPECT_EQ(memcmp(out, c.expected, n), 0);
    }
    for (u32 i = c.cap; i < sizeof out; ++i) EXPECT_EQ(out[i], 0xAA) << "wrote past dst cap at " << i;
  }
}

TEST(Base64, DecodesPythonEncodingsOfRandomData) {
  int rows = 0;
  for (const auto& row : read_fixture("checksum_vectors.txt")) {
    if (row[0] != "base64") continue;
    ++rows;
    u64 seed = std::stoull(row[1]), n = std::stoull(row[3]);
    std::string text = row[4] == "-" ? "" : row[4];
    std::vector<u8> expected = lcg_stream(seed, n);
    std::vector<u8> out(n + 1);
    SCOPED_TRACE(text);
    EXPECT_EQ(base64_decode(text.data(), (u32)text.size(), out.data(), (u32)n), (u32)n);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    std::string bare = text.substr(0, text.find('='));
    EXPECT_EQ(base64_decode(bare.data(), (u32)bare.size(), out.data(), (u32)n), (u32)n);
    if (n) {
      EXPECT_EQ(base64_decode(text.data(), (u32)text.size(), out.data(), (u32)n - 1), 0u);
    }
  }
  EXPECT_GE(rows, 70);
}

// ---- Ed25519 --------------------------------------------------------------------------------

namespace {

std::string b64_encode(const std::vector<u8>& in) {
  static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    u32 v = (u32)in[i] << 16 | (i + 1 < in.size() ? (u32)in[i + 1] << 8 : 0) | (i + 2 < in.size() ? in[i + 2] : 0);
    out += A[(v >> 18) & 63];
    out += A[(v >> 12) & 63];
    out += i + 1 < in.size() ? A[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? A[v & 63] : '=';
  }
  return out;
}

bool verify(const std::vector<u8>& msg, const std::string& sig, const std::vector<u8>& pk) {
  return ed25519_verify_base64(msg.data(), (u32)msg.size(), sig.data(), (u32)sig.size(), pk.data());
}

}  // namespace

TEST(Ed25519, Rfc8032Vectors) {
  struct Vec {
    const char* pk;
    const char* msg;
    const char* sig;
  };
  const Vec vecs[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const Vec& v : vecs) {
    SCOPED_TRACE(v.pk);
    std::vector<u8> pk = from_hex(v.pk), msg = from_hex(v.msg), sig = from_hex(v.sig);
    std::string text = b64_encode(sig);
    ASSERT_EQ(text.size(), 88u);
    EXPECT_TRUE(verify(msg, text, pk));
    std::vector<u8> longer = msg;
    longer.push_back(0);
    EXPECT_FALSE(verify(longer, text, pk));
    std::vector<u8> other_pk = pk;
    other_pk[0] ^= 1;
    EXPECT_FALSE(verify(msg, text, other_pk));
  }
}

TEST(Ed25519, OpensslSignaturesAndTextRules) {
  auto rows = read_fixture("ed25519_signatures.txt");
  ASSERT_GE(rows.size(), 2u);
  for (const auto& row : rows) {
    std::vector<u8> pk = from_hex(row[0]), msg = from_hex(row[1]);
    const std::string& sig = row[2];
    ASSERT_EQ(sig.size(), 88u);
    SCOPED_TRACE(sig);
    EXPECT_TRUE(verify(msg, sig, pk));
    EXPECT_TRUE(verify(msg, sig + "\n", pk));
    EXPECT_TRUE(verify(msg, sig + "\r\n \t\n", pk));
    // 86 characters carry 516 bits: the 64 bytes and 4 dropped bits, so they still verify.
    EXPECT_TRUE(verify(msg, sig.substr(0, 86), pk));
    // 84 characters and padding decode to 63 bytes; extra characters to more than 64.
    EXPECT_FALSE(verify(msg, sig.substr(0, 84) + "==", pk));
    EXPECT_FALSE(verify(msg, sig.substr(0, 86) + "AAAA", pk));
    EXPECT_FALSE(verify(msg, "", pk));
    EXPECT_FALSE(verify(msg, " \n\r\t", pk));
    EXPECT_FALSE(verify(msg, " " + sig, pk));
    EXPECT_FALSE(verify(msg, sig.substr(0, 40) + "\n" + sig.substr(40), pk));
    // Any changed character that carries signature bits fails. The 86th carries 2 bits and
    // 4 dropped ones: changing only the dropped bits still decodes to the same 64 bytes.
    for (size_t i = 0; i < 85; i += 3) {
      std::string bad = sig;
      bad[i] = bad[i] == 'A' ? 'B' : 'A';
      EXPECT_FALSE(verify(msg, bad, pk)) << "changed character " << i;
    }
    std::string last = sig;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    last[85] = alphabet[alphabet.find(last[85]) ^ 16];  // flips the lower kept bit
    EXPECT_FALSE(verify(msg, last, pk));
    std::vector<u8> changed = msg;
    changed[changed.size() / 2] ^= 0x20;
    EXPECT_FALSE(verify(changed, sig, pk));
  }
}

// ---- SHA-512 --------------------------------------------------------------------------------

TEST(Sha512, KnownDigestAndStreaming) {
  u8 d[64];
  sha512("abc", 3, d);
  EXPECT_EQ(memcmp(d, from_hex("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                               "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f")
                          .data(),
                   64),
            0);
  std::vector<u8> data = lcg_stream(5, 100000);
  u8 whole[64], parts[64];
  sha512(data.data(), data.size(), whole);
  Sha512Context ctx;
  sha512_init(&ctx);
  for (size_t at = 0; at < data.size();) {
    size_t n = std::min<size_t>(data.size() - at, 1 + at % 997);
    sha512_update(&ctx, data.data() + at, n);
    at += n;
  }
  sha512_final(&ctx, parts);
  EXPECT_EQ(memcmp(whole, parts, 64), 0);
}

// ---- FNV-1a and wyhash ----------------------------------------------------------------------

TEST(Hash, Fnv1aKnownValues) {
  struct Case {
    const char* s;
    u32 h32;
    u64 h64;
  } cases[] = {{"", 0x811C9DC5u, 0xCBF29CE484222325ull},
               {"a", 0xE40C292Cu, 0xAF63DC4C8601EC8Cull},
               {"foobar", 0xBF9CF968u, 0x85944171F73967E8ull},
               {"BlobAssetRef", 0xE2EA23CFu, 0xF44AEBD73457CA2Full}};
  for (const Case& c : cases) {
    EXPECT_EQ(fnv1a32(c.s), c.h32) << c.s;
    EXPECT_EQ(fnv1a64(c.s), c.h64) << c.s;
    EXPECT_EQ(fnv1a32_bytes(c.s, strlen(c.s)), c.h32) << c.s;
    EXPECT_EQ(fnv1a64_bytes(c.s, strlen(c.s)), c.h64) << c.s;
  }
}

TEST(Hash, WyhashSeedAndEveryByteCounts) {
  // Empty input reduces to the final multiply of the secrets with the working seed that seed 0
  // gives (0x1FF5C2923A788D2C); the expected value was computed from those constants in Python.
  EXPECT_EQ(wyhash64("", 0, 0), 0x409638EE2BDE459ull);
  EXPECT_NE(wyhash64("", 0, 1), wyhash64("", 0, 0));
  // Every length path reads exactly its own bytes (exact-size buffers under ASan) and every
  // byte changes the result.
  std::vector<u8> bytes = lcg_stream(9, 200);
  for (u64 n = 1; n <= 200; ++n) {
    std::vector<u8> exact(bytes.begin(), bytes.begin() + n);
    u64 h = wyhash64(exact.data(), n, 7);
    EXPECT_EQ(h, wyhash64(bytes.data(), n, 7));
    for (u64 i = 0; i < n; ++i) {
      exact[i] ^= 0x01;
      EXPECT_NE(wyhash64(exact.data(), n, 7), h) << "length " << n << " byte " << i;
      exact[i] ^= 0x01;
    }
  }
}

// ---- random streams -------------------------------------------------------------------------

TEST(Random, Mulberry32Sequence) {
  u32 state;
  rng_seed(&state, 12345);
  const u32 expected[] = {0xFACF78C5u, 0x4E875100u, 0x7BF4E2F2u, 0xD1642650u};
  for (u32 e : expected) EXPECT_EQ(rng_next_u32(&state), e);
}

TEST(Random, XorshiftRangeSeedZeroAndUpperBound) {
  Rng a, b;
  EXPECT_EQ(rng_init(&a, 0), &a);
  rng_init(&b, 1);
  EXPECT_EQ(a.kind, 0u);
  EXPECT_EQ(a.state, 1u);
  EXPECT_EQ(a.reserved, 0u);
  const f32 first[] = {6.29425048828125e-05f, 0.015747427940368652f, 0.6164040565490723f};
  for (f32 e : first) {
    f32 x = rng_range_f32(&a, 0.0f, 1.0f);
    EXPECT_EQ(x, e);
    EXPECT_EQ(rng_range_f32(&b, 0.0f, 1.0f), x);
  }
  // The state whose next step has all 23 fraction bits set: the largest value a draw makes.
  auto undo_left = [](u32 y, int k) { u32 x = y; for (int i = 0; i < 32 / k + 1; ++i) x = y ^ (x << k); return x; };
  auto undo_right = [](u32 y, int k) { u32 x = y; for (int i = 0; i < 32 / k + 1; ++i) x = y ^ (x >> k); return x; };
  u32 top = 0xFFFFFFFFu;
  u32 before = undo_left(undo_right(undo_left(top, 5), 17), 13);
  const f32 ranges[][2] = {{0.0f, 1.0f}, {-1.0f, 1.0f}, {0.5f, 100.0f}, {-3.0f, 5.0f}};
  for (const auto& r : ranges) {
    Rng g;
    rng_init(&g, before);
    f32 v = rng_range_f32(&g, r[0], r[1]);
    EXPECT_EQ((u32)g.state, top);
    EXPECT_LT(v, r[1]);
    EXPECT_GE(v, r[0]);
    rng_init(&g, 12345);
    for (int i = 0; i < 100000; ++i) {
      f32 w = rng_range_f32(&g, r[0], r[1]);
      ASSERT_TRUE(w >= r[0] && w < r[1]) << w;
    }
  }
}
