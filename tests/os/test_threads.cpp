// The OS object pool, mutexes, condition variables, semaphores, futex waits and threads.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "os/os.h"
#include "support/qn_test_support.h"

namespace {


}  // namespace

TEST(OsEntityPool, ExhaustionAndReuse) {
  // A fresh process, so that no other test holds records of the pool.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::vector<OsMutex*> made;
        for (;;) {
          OsMutex* m = os_mutex_create();
          if (!m) break;
          made.push_back(m);
        }
        int rc = 0;
        if (made.size() != 1024) rc |= 1;
        OsMutex* victim = made[517];
        os_mutex_destroy(victim);
        OsMutex* again = os_mutex_create();
        if (again != victim) rc |= 2;
        if (os_mutex_create() != nullptr) rc |= 4;
        // A reused record comes back zeroed and works.
        os_mutex_lock(again);
        os_mutex_unlock(again);
        for (OsMutex* m : made) os_mutex_destroy(m);
        _exit(rc);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(OsEntityPool, ThreadsTakingAndGivingBackNeverShareARecord) {
  // Each thread marks the records it holds and checks the mark before giving them back: a
  // record handed to two threads at once (a free list that lost track of a change) shows as a
  // mark overwritten. A few held at a time, so that records go back in another order than taken.
  constexpr u32 kThreads = 8, kRounds = 20000, kHeld = 3;
  std::atomic<u32> clashes{0}, empty{0};
  std::vector<std::thread> threads;
  for (u32 t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      OsEntity* held[kHeld] = {};
      for (u32 r = 0; r < kRounds; r++) {
        u32 k = r % kHeld;
        if (held[k]) {
          u32 mark;
          memcpy(&mark, held[k]->body, sizeof mark);
          if (mark != t * kRounds + r - kHeld) clashes++;
          os_entity_release(held[k]);
        }
        held[k] = os_entity_alloc(OS_ENTITY_MUTEX);
        if (!held[k]) {
          empty++;
          continue;
        }
        u32 mark = t * kRounds + r;
        memcpy(held[k]->body, &mark, sizeof mark);
      }
      for (OsEntity* e : held) os_entity_release(e);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(clashes.load(), 0u);
  EXPECT_EQ(empty.load(), 0u);
}

TEST(OsEntityPool, DoubleReleaseDies) {
  EXPECT_DEATH(
      {
        OsEntity* e = os_entity_alloc(OS_ENTITY_MUTEX);
        os_entity_release(e);
        os_entity_release(e);
      },
      "assert triggered: os entity released twice");
}

TEST(OsEntityPool, NullIsIgnored) {
  os_entity_release(nullptr);
  os_mutex_lock(nullptr);
  os_mutex_unlock(nullptr);
  os_mutex_destroy(nullptr);
  os_cond_wake_all(nullptr);
  os_semaphore_signal(nullptr);
  os_semaphore_wait(nullptr);
  EXPECT_EQ(os_cond_wait(nullptr, nullptr, 0), 0);
  EXPECT_EQ(os_thread_join(nullptr, 0), 0);
}

TEST(OsMutex, RecursiveForItsOwnerAndExcludesOthers) {
  OsMutex* m = os_mutex_create();
  ASSERT_NE(m, nullptr);
  static i64 counter;
  counter = 0;
  struct Arg {
    OsMutex* m;
  } arg{m};
  auto body = [](void* p) {
    OsMutex* mm = ((Arg*)p)->m;
    for (int i = 0; i < 20000; i++) {
      os_mutex_lock(mm);
      os_mutex_lock(mm);
      counter++;
      os_mutex_unlock(mm);
      os_mutex_unlock(mm);
    }
  };
  OsThread* a = os_thread_create(body, &arg);
  OsThread* b = os_thread_create(body, &arg);
  EXPECT_EQ(os_thread_join(a, 0), 1);
  EXPECT_EQ(os_thread_join(b, 0), 1);
  EXPECT_EQ(counter, 40000);
  os_mutex_destroy(m);
}

TEST(OsCondVar, WaitWakeAndTimeouts) {
  OsMutex* m = os_mutex_create();
  OsCondVar* c = os_cond_create();
  ASSERT_NE(c, nullptr);

  // 500 us is 0 whole milliseconds: the wait only tests once.
  os_mutex_lock(m);
  u64 t0 = os_now_ns();
  EXPECT_EQ(os_cond_wait(c, m, 500), 0);
  EXPECT_LT(os_now_ns() - t0, 500000000ull);
  EXPECT_EQ(os_cond_wait(c, m, 20000), 0);
  EXPECT_GE(os_now_ns() - t0, 20000000ull);
  os_mutex_unlock(m);

  struct Shared {
    OsMutex* m;
    OsCondVar* c;
    int ready;
  } s{m, c, 0};
  OsThread* t = os_thread_create(
      [](void* p) {
        Shared* sh = (Shared*)p;
        os_sleep_us(10000);
        os_mutex_lock(sh->m);
        sh->ready = 1;
        os_mutex_unlock(sh->m);
        os_cond_wake_all(sh->c);
      },
      &s);
  os_mutex_lock(m);
  while (!s.ready) os_cond_wait(c, m, 0);
  os_mutex_unlock(m);
  EXPECT_EQ(s.ready, 1);
  os_thread_join(t, 0);
  os_cond_destroy(c);
  os_mutex_destroy(m);
}

TEST(OsCondVar, WaitWithARecursiveHoldDies) {
  EXPECT_DEATH(
      {
        OsMutex* m = os_mutex_create();
        OsCondVar* c = os_cond_create();
        os_mutex_lock(m);
        os_mutex_lock(m);
        os_cond_wait(c, m, 1000);
      },
      "assert triggered: os_cond_wait: the mutex is held 2 times");
}

TEST(OsSemaphore, CountsSignals) {
  OsSemaphore* s = os_semaphore_create(2);
  ASSERT_NE(s, nullptr);
  os_semaphore_wait(s);
  os_semaphore_wait(s);
  static std::atomic<int> taken;
  taken = 0;
  OsThread* t = os_thread_create(
      [](void* p) {
        for (int i = 0; i < 100; i++) {
          os_semaphore_wait((OsSemaphore*)p);
          taken++;
        }
      },
      s);
  for (int i = 0; i < 100; i++) os_semaphore_signal(s);
  EXPECT_EQ(os_thread_join(t, 0), 1);
  EXPECT_EQ(taken.load(), 100);
}

TEST(OsFutex, WaitTimeoutResults) {
  u32 word = 5;
  u64 t0 = os_now_ns();
  EXPECT_EQ(os_futex_wait_timeout(&word, 4, 1000000), 1);  // already differs
  EXPECT_LT(os_now_ns() - t0, 100000000ull);

  t0 = os_now_ns();
  EXPECT_EQ(os_futex_wait_timeout(&word, 5, 30000), 0);
  EXPECT_GE(os_now_ns() - t0, 30000000ull);

  // A wait shorter than a millisecond lasts its own time, not a whole millisecond: the fastest
  // of a hundred 100 us waits (any of them may have waited for a processor) ends well before 1 ms.
  u64 fastest = ~0ull;
  for (int i = 0; i < 100; i++) {
    t0 = os_now_ns();
    EXPECT_EQ(os_futex_wait_timeout(&word, 5, 100), 0);
    u64 took = os_now_ns() - t0;
    EXPECT_GE(took, 100000ull);
    if (took < fastest) fastest = took;
  }
  EXPECT_LT(fastest, 900000ull);

  OsThread* t = os_thread_create(
      [](void* p) {
        os_sleep_us(20000);
        __atomic_store_n((u32*)p, 6u, __ATOMIC_RELEASE);
        os_futex_wake_all(p);
      },
      &word);
  EXPECT_EQ(os_futex_wait_timeout(&word, 5, 10000000), 1);
  EXPECT_EQ(__atomic_load_n(&word, __ATOMIC_ACQUIRE), 6u);
  os_thread_join(t, 0);
}

TEST(OsThread, JoinReleasesTheRecordAndTimesOut) {
  static std::atomic<u32> quick_tid;
  static std::atomic<int> release;
  quick_tid = 0;
  release = 0;
  // A thread that ended before the join: once the kernel has dropped the thread, a join that
  // only tests once (under 1 ms) returns 1 and releases the record.
  OsThread* quick = os_thread_create([](void*) { quick_tid = os_thread_id(); }, nullptr);
  ASSERT_NE(quick, nullptr);
  ASSERT_TRUE(wait_until([] { return quick_tid != 0; }));
  std::string task = "/proc/self/task/" + std::to_string(quick_tid.load());
  ASSERT_TRUE(wait_until([&] { return access(task.c_str(), F_OK) != 0; })) << task;
  EXPECT_EQ(os_thread_join(quick, 500), 1);
  EXPECT_EQ(((OsEntity*)quick)->kind, OS_ENTITY_FREE);

  OsThread* slow = os_thread_create(
      [](void*) {
        while (!release) os_sleep_us(200);
      },
      nullptr);
  u64 t0 = os_now_ns();
  EXPECT_EQ(os_thread_join(slow, 500), 0);  // 0 ms: tests once
  EXPECT_EQ(os_thread_join(slow, 20000), 0);
  EXPECT_GE(os_now_ns() - t0, 20000000ull);
  EXPECT_EQ(((OsEntity*)slow)->kind, OS_ENTITY_THREAD);
  release = 1;
  EXPECT_EQ(os_thread_join(slow, 0), 1);
}

TEST(OsThread, NamesAreCutToFifteenBytesOnACharacterBoundary) {
  struct Probe {
    std::atomic<u32> tid{0};
    std::atomic<int> done{0};
  };
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"Thread 7", "Thread 7"},
      {"a-name-much-longer-than-linux-keeps", "a-name-much-lon"},
      {"abcdefghijklmn\xc3\xa9xyz", "abcdefghijklmn"},  // é would straddle byte 15
  };
  for (const Case& c : cases) {
    Probe probe;
    OsThread* t = os_thread_create(
        [](void* p) {
          Probe* pr = (Probe*)p;
          pr->tid = os_thread_id();
          while (!pr->done) os_sleep_us(200);
        },
        &probe);
    ASSERT_TRUE(wait_until([&] { return probe.tid != 0; }));
    os_thread_set_name(t, c.name);
    std::string comm = read_whole_file("/proc/self/task/" + std::to_string(probe.tid.load()) + "/comm");
    EXPECT_EQ(comm, std::string(c.expected) + "\n") << c.name;
    probe.done = 1;
    os_thread_join(t, 0);
  }
}

TEST(OsThread, IdsTimesAndLimit) {
  EXPECT_EQ(os_thread_id(), (u32)gettid());
  EXPECT_EQ(os_thread_limit(), 0xFFFFFFFFu);
  u64 before = os_thread_cpu_time();
  volatile u64 x = 0;
  u64 t0 = os_now_ns();
  while (os_now_ns() - t0 < 50000000ull) x = x + 1;
  EXPECT_GT(os_thread_cpu_time(), before);
  u64 user = 0, kernel = 0;
  EXPECT_EQ(os_thread_cpu_times(os_thread_id(), &user, &kernel), 1);
  EXPECT_GT(user + kernel, 0u);
  EXPECT_EQ(os_thread_cpu_times(0, &user, &kernel), 0);
  EXPECT_EQ(os_thread_cpu_times(0x7ffffff0u, &user, &kernel), 0);
}

TEST(OsThread, PriorityAnswers) {
  // Root may raise priority; otherwise the OS refuses and the thread stays at normal priority.
  i32 raised = os_thread_set_priority(1);
  EXPECT_TRUE(raised == 0 || raised == 1);
  EXPECT_EQ(os_thread_set_priority(0), 1);
}

TEST(OsThread, Placement) {
  os_cpu_topology_build();
  const OsCpuTopology* topo = os_cpu_topology();
  // Nothing to restrict and an ideal past the processors: only the always-successful steps run.
  EXPECT_EQ(os_thread_set_placement(nullptr, 0, 100000), 1);
  ASSERT_GT(topo->logical_count, 0u);
  if (topo->cores[0].cpu_set_id == 0) GTEST_SKIP() << "no pinnable processors here";

  struct Result {
    b32 ok;
    int cpus;
    int cpu;
    u32 expected;
  } r{0, 0, -1, topo->cores[topo->logical_count - 1].logical};
  OsThread* t = os_thread_create(
      [](void* p) {
        Result* res = (Result*)p;
        const OsCpuTopology* tp = os_cpu_topology();
        u32 last = tp->logical_count - 1;
        res->ok = os_thread_set_placement(&last, 1, last);
        cpu_set_t set;
        CPU_ZERO(&set);
        sched_getaffinity(0, sizeof set, &set);
        res->cpus = CPU_COUNT(&set);
        res->cpu = CPU_ISSET(res->expected, &set) ? (int)res->expected : -1;
      },
      &r);
  os_thread_join(t, 0);
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.cpus, 1);
  EXPECT_EQ(r.cpu, (int)r.expected);
}
