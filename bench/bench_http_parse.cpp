/*
 * Measures the throughput of two HTTP parsing steps: reading one fixed response head, and decoding
 * a 64-chunk body. The decoder gets a writable buffer and length, so each pass restores both and
 * starts a zeroed decoder; the copy of the body is kept out of the timing.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "os/os.h"

static void BM_HttpParseHead(benchmark::State& state) {
  std::string head =
      "HTTP/1.1 200 OK\r\nDate: Tue, 11 Jun 2024 10:00:00 GMT\r\nServer: test\r\n"
      "Content-Type: application/octet-stream\r\nContent-Length: 123456\r\nCache-Control: no-cache\r\n"
      "ETag: \"abcdef0123456789\"\r\nConnection: keep-alive\r\nX-Request-Id: 0123456789abcdef\r\n\r\n";
  HttpHeaderField headers[64];
  for (auto _ : state) {
    i32 minor, status;
    // Set again on every pass because the parser takes it by address; 64 matches the size of
    // headers.
    u32 count = 64;
    benchmark::DoNotOptimize(http_parse_response(head.data(), (u32)head.size(), &minor, &status, headers, &count));
  }
  state.SetBytesProcessed((i64)state.iterations() * (i64)head.size());
}
BENCHMARK(BM_HttpParseHead);

static void BM_HttpDecodeChunked(benchmark::State& state) {
  std::string wire;
  // Chunk sizes are hexadecimal, so 400 announces 1024 bytes. Each chunk takes 5 + 1024 + 2 = 1031
  // bytes, and the whole body 64 * 1031 + 5 = 65989.
  for (int i = 0; i < 64; ++i) wire += "400\r\n" + std::string(1024, 'x') + "\r\n";
  wire += "0\r\n\r\n";
  std::string work = wire;
  for (auto _ : state) {
    state.PauseTiming();
    work = wire;
    state.ResumeTiming();
    HttpChunkedDecoder d = {};
    u64 n = work.size();
    benchmark::DoNotOptimize(http_decode_chunked(&d, work.data(), &n));
  }
  state.SetBytesProcessed((i64)state.iterations() * (i64)wire.size());
}
BENCHMARK(BM_HttpDecodeChunked);

BENCHMARK_MAIN();
