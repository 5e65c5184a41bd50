// Inflate MB/s against zlib and libdeflate, and PNG decode megapixels/s for each CPU-level
// build against libpng. Single thread, all input in memory.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench_image_util.h"
#include "codecs/image_decode.h"
#include "codecs/image_pages_internal.h"
#include "codecs/inflate.h"
#include "lib/memory.h"
#include "os/os.h"
#include "os/os_cpu.h"

namespace {

// Times inflating and PNG decoding against reference libraries on inputs generated in memory.
// Seeded generators fill three corpora that zlib compresses and three images that libpng encodes;
// they are built once, on first use, and shared by the benchmarks that ask for them. The inflate
// benchmarks unpack the same streams, so their rates compare directly, and the raw pair leaves out
// the zlib wrapper. The PNG benchmarks turn one encoded file into RGBA 8 through either decoder,
// and a last pair measures peak memory on a larger image of its own. Where a benchmark takes
// arguments, the first picks the corpus or image kind.
typedef std::vector<u8> Bytes;

// kind 0: text-like, kind 1: photo-like bytes (smooth noise), kind 2: long repeats.
Bytes make_data(int kind, u64 size) {
  // The fixed seed gives the same bytes on every run, so results stay comparable between runs.
  std::mt19937 rng(7 + kind);
  Bytes d(size);
  static const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dog ", "\n", "engine "};
  u64 i = 0;
  if (kind == 0) {
    while (i < size) {
      const char* w = words[rng() % 10];
      for (u64 k = 0; w[k] && i < size; k++) d[i++] = (u8)w[k];
    }
  } else if (kind == 1) {
    int v = 128;
    for (; i < size; i++) {
      // A random walk with steps of -4 to 4; the cast below wraps v to a byte when it leaves 0 to
      // 255.
      v += (int)(rng() % 9) - 4;
      d[i] = (u8)v;
    }
  } else {
    // The first 4096 bytes are random, and so is about one in 16 after that. The copy distance is
    // 1000 to 3999, so it never reaches before the start. The source index stays put over a
    // stretch of 3000: i = 4096 reads 4096 - 1000 - 1096 = 2000, and i = 4097 reads 2000 again,
    // which makes runs of one byte value.
    for (; i < size; i++) d[i] = (i >= 4096 && rng() % 16) ? d[i - 1000 - (i % 3000)] : (u8)rng();
  }
  return d;
}

struct InflateCorpus {
  Bytes src, z;
  explicit InflateCorpus(int kind) {
    src = make_data(kind, QN_MB(8));
    uLongf n = compressBound(src.size());
    // compress2 takes the capacity in n and leaves the real length there, so z is sized to the
    // worst case first and cut afterwards. The decoders take z.size() as the exact stream length.
    z.resize(n);
    compress2(z.data(), &n, src.data(), src.size(), 6);
    z.resize(n);
  }
};
const InflateCorpus& corpus(int kind) {
  // All three are built on the first call whatever the kind. Callers fetch the corpus before their
  // timing loop, so this cost stays out of the results.
  static InflateCorpus c0(0), c1(1), c2(2);
  return kind == 0 ? c0 : kind == 1 ? c1 : c2;
}

void BM_Inflate_Zlib(benchmark::State& state) {
  const InflateCorpus& c = corpus((int)state.range(0));
  Bytes out(c.src.size());
  for (auto _ : state) {
    // Reset in each iteration because uncompress reads n as the capacity and overwrites it with
    // the output length.
    uLongf n = out.size();
    if (uncompress(out.data(), &n, c.z.data(), c.z.size()) != Z_OK) state.SkipWithError("zlib failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the decompressed size, so the rate is output MB/s and does not depend on how well a
  // corpus packs.
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)c.src.size());
}

// Ours on the zlib stream, or (raw) on the DEFLATE data inside it, without the Adler-32 either side
// computes.
void inflate_qn(benchmark::State& state, bool raw) {
  const InflateCorpus& c = corpus((int)state.range(0));
  Arena* arena = arena_create(QN_MB(1), QN_KB(64));
  Allocator alloc;
  arena_allocator(&alloc, arena);
  // Made once from the arena and reused by every iteration, so its setup is not timed;
  // arena_destroy releases it after the last decode.
  InflateState* st = inflate_state_create(&alloc);
  Bytes out(c.src.size());
  for (auto _ : state) {
    // A zlib stream is a 2-byte header, the DEFLATE data and a 4-byte Adler-32. Raw mode starts at
    // offset 2 and drops 6 bytes in all: a 1000-byte stream leaves 994.
    u32 r = raw ? deflate_decompress(st, c.z.data() + 2, c.z.size() - 6, out.data(), out.size(), nullptr, nullptr)
                : zlib_decompress(st, c.z.data(), c.z.size(), out.data(), out.size(), nullptr, nullptr);
    if (r != INFLATE_SUCCESS) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)c.src.size());
  arena_destroy(arena);
}

void inflate_libdeflate(benchmark::State& state, bool raw) {
  const InflateCorpus& c = corpus((int)state.range(0));
  Bytes out(c.src.size());
  // One decompressor serves all iterations, matching the single state that inflate_qn reuses.
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    size_t n = 0;
    const libdeflate_result r =
        raw ? libdeflate_deflate_decompress(d, c.z.data() + 2, c.z.size() - 6, out.data(), out.size(), &n)
            : libdeflate_zlib_decompress(d, c.z.data(), c.z.size(), out.data(), out.size(), &n);
    if (r != LIBDEFLATE_SUCCESS) state.SkipWithError("libdeflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)c.src.size());
}

void BM_Inflate_Qn(benchmark::State& state) { inflate_qn(state, false); }
void BM_Inflate_Libdeflate(benchmark::State& state) { inflate_libdeflate(state, false); }
void BM_InflateRaw_Qn(benchmark::State& state) { inflate_qn(state, true); }
void BM_InflateRaw_Libdeflate(benchmark::State& state) { inflate_libdeflate(state, true); }

// libpng hands over the file in pieces, so each call appends to the Bytes registered as the io
// pointer.
void write_cb(png_structp p, png_bytep data, png_size_t n) {
  Bytes* out = (Bytes*)png_get_io_ptr(p);
  out->insert(out->end(), data, data + n);
}
// Has to exist although there is nothing to flush: given a null flush function, libpng falls back
// to one that treats the io pointer as a FILE.
void flush_cb(png_structp) {}

// 1920 x 1080 photo-like images: 0 = RGBA 8, 1 = RGB 8, 2 = palette 8 (interlaced); any size.
struct PngImage {
  Bytes file;
  u32 w = 1920, h = 1080;
  // Encodes the whole image during construction, after which file holds the finished PNG and w and
  // h its size in pixels.
  explicit PngImage(int kind, u32 width = 1920, u32 height = 1080) : w(width), h(height) {
    std::mt19937 rng(11 + kind);
    const int type = kind == 0 ? PNG_COLOR_TYPE_RGBA : kind == 1 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE;
    const u32 ch = kind == 0 ? 4 : kind == 1 ? 3 : 1;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    png_set_write_fn(p, &file, write_cb, flush_cb);
    png_set_IHDR(p, info, w, h, 8, type, kind == 2 ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // png_write_info writes the palette chunk, so the palette must be set before it. All 256
    // entries are filled, which makes any byte value a valid index.
    if (kind == 2) {
      png_color pal[256];
      for (auto& c : pal) c = {(u8)rng(), (u8)rng(), (u8)rng()};
      png_set_PLTE(p, info, pal, 256);
    }
    png_write_info(p, info);
    Bytes rows((u64)w * h * ch);
    for (u32 y = 0; y < h; y++)
      for (u32 x = 0; x < w * ch; x++)
        rows[(u64)y * w * ch + x] = (u8)((x / ch + y) / 4 + ((x % ch) * 40) + rng() % 6);
    std::vector<png_bytep> ptrs(h);
    for (u32 y = 0; y < h; y++) ptrs[y] = rows.data() + (u64)y * w * ch;
    // Takes the whole image at once, which lets libpng make the seven Adam7 passes itself for kind
    // 2.
    png_write_image(p, ptrs.data());
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
  }
};
const PngImage& png_image(int kind) {
  static PngImage i0(0), i1(1), i2(2);
  return kind == 0 ? i0 : kind == 1 ? i1 : i2;
}

// range(0): image kind; range(1): CPU level of the build.
void BM_Png_Qn(benchmark::State& state) {
  const PngImage& img = png_image((int)state.range(0));
  const i32 level = (i32)state.range(1);
  // Checked before the level is forced, since a build above the detected level could use
  // instructions this processor lacks.
  if ((i32)os_cpu_detect_level() < level) {
    state.SkipWithError("build not supported by this processor");
    return;
  }
  image_test_force_cpu_level(level);
  for (auto _ : state) {
    ImageDecodeInfo info;
    u8* px = image_decode_rgba8(img.file.data(), img.file.size(), nullptr, &info);
    if (!px) state.SkipWithError(info.error);
    benchmark::DoNotOptimize(px);
    image_free(px, &info);
  }
  // The decode call takes no level, so the forced one has to be put back here; BM_PngPeak_Qn
  // decodes later without choosing a level.
  image_test_force_cpu_level(-1);
  // One image is 1920 * 1080 * 1e-6 = 2.0736 megapixels; kIsRate divides the total by elapsed
  // time, so 100 decodes in a second show 207.36.
  state.counters["Mpix/s"] = benchmark::Counter((double)img.w * img.h * 1e-6 * (double)state.iterations(),
                                                benchmark::Counter::kIsRate);
}

// A read position in an encoded image. It borrows the bytes, so the image must outlive it, and
// each decode starts a new one at 0.
struct ReadState {
  const Bytes* src;
  size_t pos;
};
void read_cb(png_structp p, png_bytep data, png_size_t n) {
  ReadState* rs = (ReadState*)png_get_io_ptr(p);
  memcpy(data, rs->src->data() + rs->pos, n);
  rs->pos += n;
}

// libpng's decode of the image into RGBA 8 rows at rgba (ptrs holds one pointer per row).
void libpng_decode_rgba(const PngImage& img, u8* rgba, std::vector<png_bytep>* ptrs) {
  // ptrs must already hold img.h entries, and rgba must have room for w * h * 4 bytes.
  for (u32 y = 0; y < img.h; y++) (*ptrs)[y] = rgba + (u64)y * img.w * 4;
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  ReadState rs{&img.file, 0};
  png_set_read_fn(p, &rs, read_cb);
  png_read_info(p, info);
  // These transforms bring palette, RGB and RGBA input to four 8-bit channels, as the row pitch of
  // w * 4 requires. Alpha is added as 0xFF where the image has none. They must precede
  // png_read_update_info, which settles the row layout.
  png_set_expand(p);
  png_set_strip_16(p);
  png_set_gray_to_rgb(p);
  png_set_add_alpha(p, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(p);
  png_read_update_info(p, info);
  png_read_image(p, ptrs->data());
  png_destroy_read_struct(&p, &info, nullptr);
}

// range(0): image kind; range(1): 1 = a fresh page allocation for the output of every decode,
// as our decoder must take, 0 = one output buffer reused (already faulted in).
void BM_Png_Libpng(benchmark::State& state) {
  const PngImage& img = png_image((int)state.range(0));
  const bool fresh = state.range(1) != 0;
  const u64 rgba_bytes = (u64)img.w * img.h * 4;
  // The vector zero-fills its 1920 * 1080 * 4 = 8,294,400 bytes here, so the pages are touched
  // before timing starts. It stays empty when every decode allocates its own.
  Bytes reused(fresh ? 0 : rgba_bytes);
  std::vector<png_bytep> ptrs(img.h);
  for (auto _ : state) {
    u8* rgba = fresh ? (u8*)os_alloc(rgba_bytes) : reused.data();
    libpng_decode_rgba(img, rgba, &ptrs);
    benchmark::DoNotOptimize(rgba);
    if (fresh) os_release(rgba, rgba_bytes);
  }
  state.counters["Mpix/s"] = benchmark::Counter((double)img.w * img.h * 1e-6 * (double)state.iterations(),
                                                benchmark::Counter::kIsRate);
}

// ---- peak memory of one 16-megapixel decode -------------------------------------------------

// A 4096 x 4096 photo-like RGB image.
const PngImage& big_png() {
  static PngImage image(1, 4096, 4096);
  return image;
}

// Runs one decode and reports what it added to the resident peak, in MiB, next to the image's
// own size.
template <typename Decode>
void measure_peak(benchmark::State& state, Decode decode) {
  // Fetched before the measurement, so that building the image on the first call, with its 48 MiB
  // of raw rows, does not count as decoder memory.
  const PngImage& img = big_png();
  bench_measure_peak(state, (u64)img.w * img.h * 4, [&] { decode(img); });
}

void BM_PngPeak_Qn(benchmark::State& state) {
  measure_peak(state, [&](const PngImage& img) {
    ImageDecodeInfo info;
    u8* px = image_decode_rgba8(img.file.data(), img.file.size(), nullptr, &info);
    if (!px) state.SkipWithError(info.error);
    benchmark::DoNotOptimize(px);
    image_free(px, &info);
  });
}

void BM_PngPeak_Libpng(benchmark::State& state) {
  measure_peak(state, [&](const PngImage& img) {
    const u64 rgba_bytes = (u64)img.w * img.h * 4;
    // Allocated inside the measured call, so the 64 MiB of output counts towards the peak.
    u8* rgba = (u8*)os_alloc(rgba_bytes);
    std::vector<png_bytep> ptrs(img.h);
    libpng_decode_rgba(img, rgba, &ptrs);
    benchmark::DoNotOptimize(rgba);
    os_release(rgba, rgba_bytes);
  });
}

BENCHMARK(BM_Inflate_Qn)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate_Zlib)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate_Libdeflate)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateRaw_Qn)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateRaw_Libdeflate)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png_Qn)->ArgsProduct({{0, 1, 2}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
// Three image kinds by two output modes, six rows; the fresh rows are the ones to set beside
// BM_Png_Qn.
BENCHMARK(BM_Png_Libpng)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
// Interleaved repetitions: each one runs both decoders once.
BENCHMARK(BM_PngPeak_Qn)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngPeak_Libpng)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
