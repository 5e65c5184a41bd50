// Taking a pthread mutex the way a critical section is entered: a short spin while another
// thread holds it, then a sleep on the lock word.
#pragma once

#include <pthread.h>

#include "base/base.h"
#include "base/os_sync.h"

// About a microsecond of pauses. The holds in this process last well under that (a heap
// allocation, a list push), while a sleep and the wake that ends it cost tens of microseconds
// once processors are shared, and the waker pays half of it.
#define OS_LOCK_SPINS 64u

static inline void os_linux_mutex_lock(pthread_mutex_t* m) {
  // Free, or already this thread's (a recursive mutex).
  if (pthread_mutex_trylock(m) == 0) return;
  for (u32 i = 0; i < OS_LOCK_SPINS; i++) {
    os_cpu_pause();
    // Only a free lock word is worth the atomic exchange of a try.
    if (__atomic_load_n(&m->__data.__lock, __ATOMIC_RELAXED) == 0 && pthread_mutex_trylock(m) == 0) return;
  }
  pthread_mutex_lock(m);
}
