// Pipelines made from the same description share one Vulkan state object. Two records with the same
// key (the layout's bytes, the shaders and the hashed state) and the same creation form would get
// objects a driver builds alike; the second takes the first's object and counts as one more holder,
// and the object goes when its last holder does. A record keeps its own layout: layouts with the
// same key are identically defined, so either binds the shared object's descriptors.
//
// The table is read on the main thread and on the compile threads, under its own lock. A key being
// built has an entry marked so: a second maker for it waits for that build instead of starting its
// own (a build always ends, in the driver or with its failure). The table holds as many objects as
// the device has pipeline records; past that a pipeline keeps an object of its own.
#include <string.h>

#include "engine/gpu/gpu_pipeline_state_internal.h"

static Allocator* heap() { return &g_gpu->heap_allocator; }

void gpu_shared_pso_init(u32 capacity) {
  GpuPsoShare* t = &g_pipe.share;
  if (t->entries) return;
  t->lock = os_mutex_create();
  t->built = os_cond_create();
  // Without its lock (or room) the table stays off and every pipeline keeps its own object.
  if (t->lock && t->built)
    t->entries = (GpuSharedPso*)heap()->alloc(heap()->context, sizeof(GpuSharedPso) * capacity, 16, 1);
  t->capacity = t->entries ? capacity : 0;
  t->count = 0;
}

void gpu_shared_pso_shutdown() {
  GpuPsoShare* t = &g_pipe.share;
  if (t->entries) heap()->free(heap()->context, t->entries);
  os_cond_destroy(t->built);
  os_mutex_destroy(t->lock);
  memset(t, 0, sizeof *t);
}

static GpuSharedPso* find(GpuPsoShare* t, u32 form, u64 key) {
  for (u32 i = 0; i < t->count; i++)
    if (t->entries[i].key == key && t->entries[i].form == form) return &t->entries[i];
  return nullptr;
}

static void remove(GpuPsoShare* t, GpuSharedPso* e) {
  *e = t->entries[--t->count];  // the last entry fills the hole
}

i32 gpu_shared_pso_take(u32 form, u64 key, VkPipeline out[2]) {
  GpuPsoShare* t = &g_pipe.share;
  if (!t->entries) return -1;
  os_mutex_lock(t->lock);
  for (;;) {
    GpuSharedPso* e = find(t, form, key);
    if (!e) break;
    if (!e->building) {
      e->holders++;
      out[0] = e->pso[0];
      out[1] = e->pso[1];
      os_mutex_unlock(t->lock);
      return 1;
    }
    os_cond_wait(t->built, t->lock, 0);
  }
  i32 result = -1;
  if (t->count < t->capacity) {
    GpuSharedPso* e = &t->entries[t->count++];
    *e = GpuSharedPso{key, form, 0, 1, {VK_NULL_HANDLE, VK_NULL_HANDLE}};
    result = 0;
  } else if (!t->full_logged) {
    t->full_logged = 1;
    QN_LOG_INFO("gpu", "gpu: all % shared pipeline objects in use; further pipelines keep their own", t->capacity);
  }
  os_mutex_unlock(t->lock);
  return result;
}

void gpu_shared_pso_built(u32 form, u64 key, const VkPipeline pso[2]) {
  GpuPsoShare* t = &g_pipe.share;
  os_mutex_lock(t->lock);
  GpuSharedPso* e = find(t, form, key);
  if (e && e->building) {
    if (pso && pso[0]) {
      e->building = 0;
      e->holders = 1;
      e->pso[0] = pso[0];
      e->pso[1] = pso[1];
    } else {
      remove(t, e);  // the build failed: a waiter builds its own
    }
  }
  os_cond_wake_all(t->built);
  os_mutex_unlock(t->lock);
}

b32 gpu_shared_pso_release(VkPipeline pso) {
  GpuPsoShare* t = &g_pipe.share;
  if (!pso || !t->entries) return 1;
  os_mutex_lock(t->lock);
  b32 last = 1;
  for (u32 i = 0; i < t->count; i++) {
    GpuSharedPso* e = &t->entries[i];
    if (e->building || e->pso[0] != pso) continue;
    last = --e->holders == 0;
    if (last) remove(t, e);
    break;
  }
  os_mutex_unlock(t->lock);
  return last;
}

u32 gpu_shared_pso_count() {
  GpuPsoShare* t = &g_pipe.share;
  if (!t->entries) return 0;
  os_mutex_lock(t->lock);
  u32 n = t->count;
  os_mutex_unlock(t->lock);
  return n;
}
