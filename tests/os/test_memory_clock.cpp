// Page functions and clocks.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <time.h>

#include <cstring>

#include "os/os.h"

namespace {

// Checks the page functions and the clocks, partly against direct kernel and C library calls.
// Memory goes through reserve, commit, use, decommit and release in that order, and the tests
// write only to committed bytes. No state is shared between the tests.
TEST(VirtualMemory, ReserveCommitDecommitRelease) {
  const u32 page = os_page_size();
  ASSERT_GE(page, 4096u);
  u8* p = (u8*)os_reserve(16ull * page);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(os_commit(p + page, page));
  p[page] = 7;
  os_decommit(p + page, page);
  ASSERT_TRUE(os_commit(p + page, page));
  EXPECT_EQ(p[page], 0);  // decommitted pages come back zeroed
  os_decommit(p, 0);     // nothing
  os_release(p, 16ull * page);
  os_release(nullptr, 0);  // nothing
  // The whole range is gone: mapping a fixed page there succeeds without clobbering anything.
  void* again = mmap(p, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  // MAP_FIXED_NOREPLACE refuses an address that is still mapped, so getting p back proves the
  // release.
  EXPECT_EQ(again, (void*)p);
  munmap(again, page);

  u8* q = (u8*)os_alloc(3 * page);
  ASSERT_NE(q, nullptr);
  memset(q, 1, 3 * page);
  os_release(q, 3 * page);
}

TEST(VirtualMemory, CommitGrowStopsAtTheReservation) {
  const u64 reservation = 2ull * 1048576 + 8192;
  u8* base = (u8*)os_reserve(reservation);
  u64 committed = 0;
  EXPECT_TRUE(os_commit_grow(base, reservation, &committed, 1000));
  // A need of 1000 bytes is rounded up to a 1 MiB step.
  EXPECT_EQ(committed, 1048576u);
  // One byte too many fails, yet the call still commits everything up to the reservation, 2105344
  // bytes.
  EXPECT_FALSE(os_commit_grow(base, reservation, &committed, reservation + 1));
  EXPECT_EQ(committed, reservation);
  base[reservation - 1] = 1;
  os_release(base, reservation);
}

TEST(VirtualMemory, BufferCompact) {
  u8 data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  u64 len = 10, consumed = 4;
  os_buffer_compact(data, &len, &consumed);
  // With 4 of 10 bytes consumed nothing moves; with 5 of 10 the remaining five move to the front
  // and consumed restarts at 0.
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(consumed, 4u);
  consumed = 5;
  os_buffer_compact(data, &len, &consumed);
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(data[0], 5);
  EXPECT_EQ(data[4], 9);
}

TEST(Clocks, ConversionsAndElapsed) {
  // Equal or reversed times give 1 rather than 0 or a huge unsigned difference.
  EXPECT_EQ(os_elapsed_ns(5, 5), 1u);
  EXPECT_EQ(os_elapsed_ns(4, 5), 1u);
  EXPECT_EQ(os_elapsed_ns(15, 5), 10u);
  EXPECT_DOUBLE_EQ(os_ns_to_ms(1500000), 1.5);
  EXPECT_DOUBLE_EQ(os_ns_to_us(1500), 1.5);
  // The top bit set shows that the value is converted as unsigned.
  EXPECT_DOUBLE_EQ(os_ns_to_ms(1ull << 63), 9223372036854.775808);
  EXPECT_DOUBLE_EQ(os_ns_to_f64(123), 123.0);
}

TEST(Clocks, MonotonicAndWallClockAgree) {
  u64 a = os_now_ns();
  u64 b = os_now_ns();
  EXPECT_GE(b, a);
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  u64 wall = (u64)ts.tv_sec * 1000 + (u64)ts.tv_nsec / 1000000;
  u64 ours = os_unix_ms();
  // The two clocks are read at slightly different moments, so a second of difference is allowed;
  // the larger is always the minuend to avoid unsigned wrap.
  EXPECT_LE(ours >= wall ? ours - wall : wall - ours, 1000u);
  char date[11];
  os_date_utc(date);
  time_t now = time(nullptr);
  struct tm t;
  gmtime_r(&now, &t);
  char expect[11];
  strftime(expect, sizeof expect, "%Y-%m-%d", &t);
  EXPECT_STREQ(date, expect);
}

TEST(Clocks, SleepReachesItsDeadline) {
  for (u64 us : {0ull, 100ull, 2000ull}) {
    u64 start = os_now_ns();
    os_sleep_us(us);
    // Only the lower bound is checked, because the scheduler may wake a thread late.
    EXPECT_GE(os_now_ns() - start, us * 1000);
  }
}

}  // namespace
