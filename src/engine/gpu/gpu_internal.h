// The GPU state record and the backend operations the GPU Parts share (Vulkan).
#pragma once

#include <vulkan/vulkan.h>

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_memory.h"
#include "engine/gpu/vk_layer_internal.h"
#include "lib/allocator_tlsf.h"
#include "lib/log.h"
#include "lib/memory.h"

#define GPU_FRAME_SLOTS 3u
#define GPU_BACK_BUFFERS 3u
#define GPU_MAX_SWAP_IMAGES 8u
#define GPU_RETIRE_RING 64u
#define GPU_ALLOCATOR_POOL 64u
#define GPU_QUEUE_DIRECT 0u
#define GPU_QUEUE_COPY 3u
#define GPU_FAULT_MARKERS 65536u
#define GPU_FAULT_MARKER_TEXT_BYTES 2097152u
#define GPU_DEADLINE_MS 5000u
#define GPU_DEADLINE_SOFTWARE_MS 600000u
// An interruptible frame-fence wait looks at the wait interrupt this often.
#define GPU_WAIT_SLICE_MS 20u

// Release kinds.
enum GpuReleaseKind : u32 {
  GPU_RELEASE_OBJECT = 0,
  GPU_RELEASE_STAGING_REGION = 1,
  GPU_RELEASE_SRV_SLOT = 2,
  GPU_RELEASE_UAV = 3,
  GPU_RELEASE_RTV = 4,
  GPU_RELEASE_DSV = 5,
  GPU_RELEASE_HEAP_RANGE = 6,
};

// A Vulkan object to destroy: its type and handle, and the memory bound to it (freed with it).
struct GpuObject {
  VkObjectType type;
  u64 handle;
  VkDeviceMemory memory;
};

struct GpuRelease {
  u32 kind;
  GpuObject object;   // kind 0
  void* region;       // kind 1
  u32 index;          // kinds 2-5
  u32 heap;           // kind 6
  u32 heap_index;     // kind 6
  u64 allocation;     // kind 6
  u64 fence;          // frame-fence value after which it may be freed
};

// A command pool with its one command buffer: the Vulkan form of a command allocator.
struct GpuCmdAllocator {
  VkCommandPool pool;
  VkCommandBuffer list;
  u32 queue_type;
};

struct GpuRetireEntry {
  VkSemaphore fence;
  u64 value;
  u64 ring_safe;
  GpuCmdAllocator* allocator;
  u32 queue_type;
  GpuObject object;
};

struct GpuAllocatorPool {
  GpuCmdAllocator* idle[GPU_ALLOCATOR_POOL];
  u32 count;
};

struct GpuReleaseList {
  GpuRelease* items;
  u32 count;
  u32 capacity;
  Arena* arena;  // "gpu: frame_staging"
};

struct GpuBackBuffer {
  VkImage image;
  VkDeviceMemory memory;  // headless only
  VkImageView view;       // sRGB render-target view
  VkImageLayout layout;
  VkSemaphore present_ready;  // window only: signalled by the frame's submit, waited by present
};

struct GpuFaultMarkerSlot {
  const char** table;
  char* text;
  u32 count;
  u32 bytes;
};

// Vertical blanks per present, from the times of vsync presents: the blanks between the last
// measured present and this one, over the presents between them.
struct GpuRefreshMeasure {
  u64 last_time_ns;
  u32 last_sequence;
  u32 have;  // a present was remembered
};
u32 gpu_refresh_interval_measure(GpuRefreshMeasure* m, u64 time_ns, u32 sequence, u64 refresh_ns, u32 current);

// A FIFO present shows its image from the first vertical blank after it is queued until the next
// image replaces it. A swap interval of n holds each present until n refreshes after the one
// before went out: the moment before which the next present is not queued (0 for no hold). The
// schedule keeps its own phase while presents go out on it, so small delays do not drift it across
// a blank; a late present restarts it.
struct GpuSwapHold {
  u64 deadline_ns;   // the hold of the last present, 0 before one
  u64 presented_ns;  // when the last present call returned, 0 before one
};
u64 gpu_swap_hold_deadline(GpuSwapHold* h, u64 refresh_ns, u32 interval, u64 now_ns);

struct GpuDevice {
  // device objects
  VkInstance instance;
  const XrGpuBinding* xr_binding;  // the instance and device were made through the XR runtime
  VkDebugUtilsMessengerEXT messenger;
  VkPhysicalDevice physical;
  VkDevice device;
  u32 queue_family;
  VkQueue queue;
  u32 copy_family;
  VkQueue copy_queue;
  VkSurfaceKHR surface;
  VkSwapchainKHR swapchain;
  VkSemaphore acquire_sem[GPU_FRAME_SLOTS];
  VkPhysicalDeviceMemoryProperties memory_props;
  VkPhysicalDeviceProperties props;
  u32 debug_utils;       // the instance has VK_EXT_debug_utils (labels, names)
  u32 external_host;     // VK_EXT_external_memory_host enabled
  u64 host_import_alignment;
  u32 sparse;            // sparse binding + residency buffers
  u32 device_fault_ext;  // VK_EXT_device_fault really enabled
  // Extension entry points of this instance and device (null when absent).
  PFN_vkCmdInsertDebugUtilsLabelEXT insert_label;
  PFN_vkSetDebugUtilsObjectNameEXT set_object_name;
  PFN_vkGetMemoryHostPointerPropertiesEXT host_pointer_properties;

  // frame commands
  GpuCmdAllocator frame_alloc[GPU_FRAME_SLOTS];
  VkCommandBuffer frame_list;
  GpuCmdAllocator* direct_alloc;  // out-of-frame direct list
  u32 direct_open;
  GpuCmdAllocator* copy_alloc;
  u32 copy_open;
  GpuAllocatorPool pools[2];  // 0 direct, 1 copy

  // presentation
  GpuBackBuffer back[GPU_MAX_SWAP_IMAGES];
  u32 back_count;
  u32 back_index;
  u32 back_acquired;  // window: an image was acquired this frame
  // A driver whose present waits for the frame's GPU work (a software device) presents a frame
  // at the next frame's acquire or end instead, once that frame's CPU work is done.
  u32 present_deferred;
  u32 present_pending;        // a submitted frame's image waits for its present
  u32 present_pending_index;  // that image
  VkImage depth;
  VkDeviceMemory depth_memory;
  VkImageView depth_view;
  VkFormat swap_format;
  u32 width, height;
  u32 swap_width, swap_height;
  u32 vsync;
  u32 swap_interval;
  u32 present_unthrottled;
  u32 present_mode_dirty;
  u32 refresh_interval;
  GpuRefreshMeasure refresh_measure;
  u64 display_refresh_ns;  // the window's display mode period, when the driver gives no present times
  void* window;            // the SDL window of a window device
  GpuPresentTiming present_timing;
  GpuSwapHold swap_hold;
  PFN_vkGetPastPresentationTimingGOOGLE past_presentation_timing;  // null unless the device enabled display timing
  u32 present_id;        // display timing: the id of the newest present of this swapchain
  u32 present_id_shown;  // display timing: the newest id whose time the driver reported
  u32 headless;
  u32 headless_back_buffers;
  u32 swapchain_drawn;
  u32 in_frame;
  u32 in_pass;

  // frame state
  VkSemaphore frame_fence;  // timeline
  u64 last_frame_fence;
  u64 slot_fence[GPU_FRAME_SLOTS];
  u64 present_ring[3];
  u32 present_counter;
  VkSemaphore copy_fence;  // timeline
  u64 copy_fence_value;
  u32 copy_fence_used;
  u32 slot;
  u64 frame_index;
  u32 frames_in_flight;
  u32 ring_bytes_this_frame;

  // retire ring
  GpuRetireEntry retire[GPU_RETIRE_RING];
  u32 retire_head;
  u32 retire_count;

  // releases
  GpuReleaseList releases[GPU_FRAME_SLOTS];
  u32 max_releases_per_frame;

  // capabilities and description
  GpuDeviceInfo info;
  u64 max_buffer_bytes;
  u64 max_storage_buffer_bytes;  // the largest range one storage binding may cover
  u32 max_storage_bindings;
  u32 max_view_count;
  u32 max_viewports;  // 1, or up to 8 with viewport selection in the vertex stage
  GpuShadingRateCaps shading_rate;
  u32 float32_filtering;
  u32 tiled_tier;
  u32 existing_heaps;
  u32 shader_model;
  u32 tile_slab_limit;
  u32 max_anisotropy;
  u32 max_dynamic_uniform_buffers;
  u32 max_buffers, max_textures, max_pipelines, max_render_targets, max_compute_pipelines;
  u32 max_pending_uploads;
  u64 upload_ring_size;

  // memory
  TlsfHeap* heap;
  // The heap behind a lock: the compile workers allocate and free in it beside the main thread.
  LockedAllocator heap_locked;
  Allocator heap_allocator;

  // diagnostics
  u32 device_lost;
  const char* lost_reason;
  i32 lost_code;
  u32 fault_reports;
  GpuFaultMarkerSlot fault_marker_slots[GPU_FRAME_SLOTS];
  const char* fault_marker_newest;
  u32 present_wait_warned;

  char* error_text;
  u32 error_text_capacity;
};

extern GpuDevice* g_gpu;

// ---- backend operations (frames, swapchain, loss) ----------------------------------------------
GpuCmdAllocator* vk_acquire_allocator(u32 queue_type);
void vk_release_allocator(GpuCmdAllocator* a);
VkCommandBuffer vk_direct_list();
void vk_flush_out_of_frame(GpuObject object);
VkCommandBuffer vk_copy_list();
void vk_flush_copy_list();
u32 vk_retire_push(const GpuRetireEntry* entry);
void vk_retire_poll();
void vk_defer_release(GpuRelease record);
void vk_retire_releases(u32 slot, u64 completed);
void vk_release_object(GpuObject object);
void vk_destroy_object(GpuObject object);
// Frame-fence submit of command buffers (any may be 0) signalling last_frame_fence + 1.
u64 vk_submit_direct(VkCommandBuffer list);

b32 vk_check_device_lost();
void vk_declare_device_lost(const char* reason);
void vk_fault_reports_setup(GpuDevice* g, b32 offered);
void vk_fault_reports_release(GpuDevice* g);
void vk_set_name(VkObjectType type, u64 handle, const char* name);

// Swapchain.
VkResult vk_swapchain_create(GpuDevice* g, const char** step);
VkResult vk_back_buffers_create(GpuDevice* g, const char** step);
void vk_back_buffers_release(GpuDevice* g);
VkResult vk_depth_create(GpuDevice* g);
void vk_depth_release(GpuDevice* g);
// Window mode: acquires the frame's image when none is acquired yet; false when it cannot.
b32 vk_acquire_back_buffer();
void vk_swapchain_unusable(const char* step, VkResult r);
// Presents the image; false when the present proved the device lost.
b32 vk_present_image(GpuDevice* g, u32 index);
// Presents the deferred image, when one waits; false when that proved the device lost.
b32 vk_present_pending(GpuDevice* g);
// Whether presents wait for the next frame: only a software device's window swapchain.
b32 gpu_present_defers(u32 architecture, b32 headless);
// Present timing: chains the present's id when the driver reports present times, and notes a
// present that went through.
void vk_present_timing_chain(GpuDevice* g, VkPresentInfoKHR* info, VkPresentTimesInfoGOOGLE* times,
                             VkPresentTimeGOOGLE* time);
void vk_present_timing_note(GpuDevice* g);
void vk_refresh_interval_note(GpuDevice* g);
void vk_swap_hold_wait(GpuDevice* g);
void vk_swapchain_destroy(GpuDevice* g);
void vk_swapchain_refresh();
void vk_shading_rate_query(GpuDevice* g);

// Memory helpers.
// Buffers are shared by the graphics queue and, when it is a family of its own, the copy queue
// (concurrent sharing: no ownership transfers).
void vk_buffer_sharing(VkBufferCreateInfo* info);
i32 vk_memory_type(u32 type_bits, VkMemoryPropertyFlags want, VkMemoryPropertyFlags avoid);
// Allocates memory of a type with the wanted properties (and none of the avoided ones when such a
// type exists) for the buffer or image and binds it at offset 0; next extends the allocation
// (imports, dedicated allocations). On failure *memory is null and nothing is left allocated.
VkResult vk_alloc_bind(VkBuffer buffer, VkMemoryPropertyFlags want, VkMemoryPropertyFlags avoid, VkDeviceMemory* memory,
                       const void* next = nullptr);
VkResult vk_alloc_bind(VkImage image, VkMemoryPropertyFlags want, VkMemoryPropertyFlags avoid, VkDeviceMemory* memory,
                       const void* next = nullptr);
// A layout transition of the whole image (every mip and layer of the aspect), after all earlier
// writes and before any later access; callers narrow the stages, access and range they know.
VkImageMemoryBarrier2 vk_image_barrier(VkImage image, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to);
void vk_record_image_barriers(VkCommandBuffer list, const VkImageMemoryBarrier2* barriers, u32 count);
u32 vk_wait_deadline_ms();
// After a copy into a host-visible buffer (its last stage `after`): the host may read the bytes.
VkBufferMemoryBarrier2 vk_host_read_barrier(VkBuffer buffer, VkPipelineStageFlags2 after);
// Copies one subresource of an image in `layout` into a host-visible buffer on a direct list of
// its own and waits for it; the image is left in `layout` (GENERAL when it was UNDEFINED, which
// *submitted says happened even when the wait then failed). False when no list could be had or the
// wait failed.
b32 vk_read_image_to_host(VkImage image, VkImageLayout layout, VkImageSubresourceLayers sub, VkExtent3D extent,
                          VkBuffer buffer, b32* submitted = nullptr);

// ---- memory: the Vulkan side of gpu_memory.h -----------------------------------------------------
VkResult gpu_memory_init(GpuDevice* g, const char** step);
// Where a draw binds the buffer now: the Vulkan buffer and the offset in it (CPU_WRITE buffers
// move with every write).
b32 gpu_buffer_binding(GpuBuffer buffer, VkBuffer* out_buffer, u64* out_offset);
// Records a copy into the buffer on the given list (staged-buffer flushes).
b32 gpu_copy_into_buffer(VkCommandBuffer list, GpuBuffer buffer, u32 dst_offset, VkBuffer src, u64 src_offset, u32 size);
// The same copy without its barriers, for a caller that puts gpu_copy_fence(list, 0) before a run
// of such copies and gpu_copy_fence(list, 1) after it.
b32 gpu_copy_into_buffer_unfenced(VkCommandBuffer list, GpuBuffer buffer, u32 dst_offset, VkBuffer src, u64 src_offset,
                                  u32 size);
void gpu_copy_fence(VkCommandBuffer list, b32 after);
// Set 1: one descriptor set per chain block with the dynamic uniform-buffer bindings 0..limit-1.
VkDescriptorSetLayout gpu_uniform_set_layout();
VkDescriptorSet gpu_uniform_set(u32 slot, u32 block);
VkBuffer gpu_uniform_buffer(u32 slot, u32 block);

// Hands XR the GPU services it calls (XR sits below this layer); gpu_init runs it.
void gpu_xr_services_install();
