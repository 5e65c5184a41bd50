// The GPU device on Vulkan: gpu_init, the adapter choice, the capabilities, the device description,
// the getters and the reverse-order teardown (the leak sweep before it is gpu_shutdown.cpp).
#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>
#include <string.h>

#include "engine/gpu/gpu_internal.h"
#include "engine/gpu/gpu_video.h"
#include "engine/gpu/gpu_memory.h"
#include "engine/gpu/gpu_texture_internal.h"
#include "engine/xr/xr.h"
#include "lib/string_builder.h"
#include "lib/thread_context.h"
#include "os/os.h"

GpuDevice* g_gpu;

VKAPI_ATTR VkBool32 VKAPI_CALL vkl_debug_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                  VkDebugUtilsMessageTypeFlagsEXT type,
                                                  const VkDebugUtilsMessengerCallbackDataEXT* data, void*);

// Copies at most capacity - 1 bytes and terminates the result: with capacity 4, abcdef becomes
// abc. A null or zero-sized output is skipped, which lets shader_model_meets_floor pass on an
// error buffer that the caller of gpu_init did not supply.
static void copy_text(char* out, u32 capacity, const char* text) {
  if (!out || capacity == 0) return;
  u32 n = (u32)strlen(text);
  if (n > capacity - 1) n = capacity - 1;
  memcpy(out, text, n);
  out[n] = 0;
}

// An unknown id gives an empty string, not null, so the result can be copied without a check.
const char* gpu_vendor_name(u32 id) {
  switch (id) {
    case 0x1002:
    case 0x1022: return "AMD";
    case 0x1010: return "Imagination";
    case 0x106B: return "Apple";
    case 0x10DE: return "NVIDIA";
    case 0x13B5: return "ARM";
    case 0x1414: return "Microsoft";
    case 0x144D: return "Samsung";
    case 0x14E4: return "Broadcom";
    case 0x5143: return "Qualcomm";
    case 0x8086: return "Intel";
    case 0x10005: return "Mesa";
    default: return "";
  }
}

// Returns the first memory type allowed by type_bits that has all the wanted flags. The avoided
// flags are only a preference: the first pass skips types that carry them, the second accepts
// them. Say type 1 has an avoided flag and type 2 does not: type_bits 0b110 gives 2, while 0b010
// gives 1. The result is -1 when no allowed type has the wanted flags.
i32 vk_memory_type(u32 type_bits, VkMemoryPropertyFlags want, VkMemoryPropertyFlags avoid) {
  GpuDevice* g = g_gpu;
  for (u32 pass = 0; pass < 2; pass++)
    for (u32 i = 0; i < g->memory_props.memoryTypeCount; i++) {
      if (!(type_bits & (1u << i))) continue;
      VkMemoryPropertyFlags f = g->memory_props.memoryTypes[i].propertyFlags;
      if ((f & want) != want) continue;
      if (pass == 0 && (f & avoid)) continue;
      return (i32)i;
    }
  return -1;
}

// Picks a memory type for the requirements and allocates req->size bytes. Finding no suitable type
// is reported as out of device memory, so callers handle it like a refused allocation. The next
// pointer becomes the pNext chain of the allocate info, for callers that need an extension
// structure.
static VkResult alloc_memory(const VkMemoryRequirements* req, VkMemoryPropertyFlags want, VkMemoryPropertyFlags avoid,
                             VkDeviceMemory* memory, const void* next) {
  *memory = VK_NULL_HANDLE;
  i32 type = vk_memory_type(req->memoryTypeBits, want, avoid);
  if (type < 0) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.pNext = next;
  ai.allocationSize = req->size;
  ai.memoryTypeIndex = (u32)type;
  return vkl_note(vkAllocateMemory(g_gpu->device, &ai, nullptr, memory));
}

// Last step of both vk_alloc_bind versions. When the bind failed after a successful allocation,
// the memory is freed and the handle cleared, so a caller that sees an error owns nothing. After a
// failed allocation the handle is already null and there is nothing to free.
static VkResult bound_or_freed(VkResult r, VkDeviceMemory* memory) {
  if (r != VK_SUCCESS && *memory) {
    vkFreeMemory(g_gpu->device, *memory, nullptr);
    *memory = VK_NULL_HANDLE;
  }
  return r;
}

// Gives the buffer an allocation of its own, bound at offset 0. On success the caller owns the
// memory; the image version below follows the same steps.
VkResult vk_alloc_bind(VkBuffer buffer, VkMemoryPropertyFlags want, VkMemoryPropertyFlags avoid, VkDeviceMemory* memory,
                       const void* next) {
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(g_gpu->device, buffer, &req);
  VkResult r = alloc_memory(&req, want, avoid, memory, next);
  if (r == VK_SUCCESS) r = vkBindBufferMemory(g_gpu->device, buffer, *memory, 0);
  return bound_or_freed(r, memory);
}

VkResult vk_alloc_bind(VkImage image, VkMemoryPropertyFlags want, VkMemoryPropertyFlags avoid, VkDeviceMemory* memory,
                       const void* next) {
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(g_gpu->device, image, &req);
  VkResult r = alloc_memory(&req, want, avoid, memory, next);
  if (r == VK_SUCCESS) r = vkBindImageMemory(g_gpu->device, image, *memory, 0);
  return bound_or_freed(r, memory);
}

// Lets the graphics and the copy family both use a buffer without ownership transfers. With a
// single family the info is left as it was, since Vulkan wants concurrent sharing to name at least
// two different families.
void vk_buffer_sharing(VkBufferCreateInfo* info) {
  GpuDevice* g = g_gpu;
  // Static because the create info still points at this array after the function returns.
  static u32 families[2];
  if (!g || g->copy_family == g->queue_family) return;
  families[0] = g->queue_family;
  families[1] = g->copy_family;
  info->sharingMode = VK_SHARING_MODE_CONCURRENT;
  info->queueFamilyIndexCount = 2;
  info->pQueueFamilyIndices = families;
}

u32 vk_wait_deadline_ms() {
  return g_gpu && g_gpu->info.architecture == GPU_ARCH_SOFTWARE ? GPU_DEADLINE_SOFTWARE_MS : GPU_DEADLINE_MS;
}

// ---- the failure report ---------------------------------------------------------------------

static GpuDevice* init_fail(GpuDevice* g, const char* step, VkResult r) {
  const char* sentence = gpu_result_text(r);
  QN_LOG_ERROR("gpu", "Vulkan: gpu_init: % failed: % (%)%%; no device", step, gpu_result_name(r), (i32)r,
               sentence ? " -- " : "", sentence ? sentence : "");
  if (g->error_text && g->error_text_capacity) {
    // The box tells the player what to install or check first, in lines short enough for a
    // plain message box; the failing call follows for a bug report.
    const char* adapter = g->info.adapter_name[0] ? (const char*)g->info.adapter_name : "none found";
    char text[512];
    qn_format(text, sizeof text,
              "GPU: %\nNo Vulkan device could be set up.\nInstall the Vulkan driver for this GPU (on Debian:\n"
              "the mesa-vulkan-drivers package; otherwise the GPU maker's driver)\n"
              "and check that the graphics driver is up to date.\nVulkan setup failed at %: %",
              adapter, step, gpu_result_name(r));
    copy_text(g->error_text, g->error_text_capacity, text);
  }
  // Has to come last, because the message above reads the adapter name and the error buffer
  // pointer from the record that gpu_shutdown releases. The buffer itself belongs to the caller,
  // so the text outlives the device.
  gpu_shutdown();
  return nullptr;
}

// The fault seam can name one init step by number; that step then reports an error without making
// its Vulkan call.
static b32 step_fails(u32 n) { return gpu_fault_seam()->fail_step == n; }

// The step a window's surface failed at, with the window system's reason, since no Vulkan result
// describes it.
static const char* surface_step(const char* call) {
  // Static so that the returned pointer is still valid when init_fail prints it; a second call
  // overwrites the text. SDL_GetError is read at once, before another SDL call can replace the
  // message.
  static char text[256];
  qn_format(text, sizeof text, "% (%)", call, SDL_GetError());
  return text;
}

// ---- the shader-model floor -----------------------------------------------------------------

static u32 shader_model_of(VkPhysicalDevice pd, const VkPhysicalDeviceProperties* p) {
  // Vulkan reports no shader model, so the device is graded by its features: 0x61 when the five
  // tested below are all offered, otherwise 0x51. The high hex digit is the major version and the
  // low one the minor, so against the default floor of 0x60 this is a plain pass or fail.
  if (gpu_fault_seam()->hide_shader_features) return 0x51;
  // The feature structures below belong to newer API versions, so a 1.2 driver stops here with
  // 0x51 and is not asked.
  if (VK_API_VERSION_MAJOR(p->apiVersion) < 1 || VK_API_VERSION_MINOR(p->apiVersion) < 3) return 0x51;
  VkPhysicalDeviceVulkan11Features f11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
  VkPhysicalDeviceVulkan12Features f12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDeviceVulkan13Features f13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  // The chain has to be linked before the query, because the driver fills the structures it can
  // reach from f.
  f11.pNext = &f12;
  f12.pNext = &f13;
  VkPhysicalDeviceFeatures2 f = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  f.pNext = &f11;
  vkGetPhysicalDeviceFeatures2(pd, &f);
  b32 ok = f13.dynamicRendering && f13.synchronization2 && f12.timelineSemaphore && f11.multiview &&
           f12.descriptorIndexing;
  return ok ? 0x61 : 0x51;
}

// ---- adapter choice -------------------------------------------------------------------------

static VkPhysicalDevice choose_adapter(VkInstance instance) {
  // Prefers a discrete GPU, then an integrated one, then a software device, taking the first of a
  // kind in enumeration order. With an integrated GPU at 0 and a discrete one at 1, entry 1 wins.
  // Other kinds, such as a virtual GPU, are reached only through the list[0] fallback. Null means
  // that the enumeration failed or found nothing.
  u32 n = 0;
  if (vkEnumeratePhysicalDevices(instance, &n, nullptr) != VK_SUCCESS || n == 0) return VK_NULL_HANDLE;
  VkPhysicalDevice list[16];
  // On input the count tells the second enumeration how much room list has, so it must not exceed
  // 16; further adapters are not considered.
  if (n > 16) n = 16;
  vkEnumeratePhysicalDevices(instance, &n, list);
  const VkPhysicalDeviceType order[3] = {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU,
                                         VK_PHYSICAL_DEVICE_TYPE_CPU};
  for (u32 k = 0; k < 3; k++)
    for (u32 i = 0; i < n; i++) {
      VkPhysicalDeviceProperties p;
      vkGetPhysicalDeviceProperties(list[i], &p);
      if (p.deviceType == order[k]) return list[i];
    }
  return list[0];
}

static b32 has_extension(const VkExtensionProperties* list, u32 n, const char* name) {
  for (u32 i = 0; i < n; i++)
    if (strcmp(list[i].extensionName, name) == 0) return 1;
  return 0;
}

// Strips spaces at both ends and terminates the result; the capacity must be at least 1. A name
// made only of spaces becomes empty, which init_fail then prints as none found.
static void trim_copy(char* out, u32 capacity, const char* text) {
  while (*text == ' ') text++;
  u32 n = (u32)strnlen(text, capacity - 1);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == 0)) n--;
  memcpy(out, text, n);
  out[n] = 0;
}

// Fills the device description from the properties and memory heaps that choose_physical_device
// has just read. Only a software device gets its architecture here; classify_architecture settles
// the others once the device exists.
static void fill_info(GpuDevice* g) {
  const VkPhysicalDeviceProperties* p = &g->props;
  GpuDeviceInfo* info = &g->info;
  trim_copy(info->adapter_name, sizeof info->adapter_name, p->deviceName);
  info->vendor_id = p->vendorID;
  info->device_id = p->deviceID;
  copy_text(info->vendor_name, sizeof info->vendor_name, gpu_vendor_name(p->vendorID));
  u32 v = p->driverVersion;
  qn_format(info->driver_version, sizeof info->driver_version, "%.%.%.%", VK_API_VERSION_VARIANT(v),
            VK_API_VERSION_MAJOR(v), VK_API_VERSION_MINOR(v), VK_API_VERSION_PATCH(v));
  u64 device_local = 0, host = 0;
  for (u32 i = 0; i < g->memory_props.memoryHeapCount; i++) {
    if (g->memory_props.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
      device_local += g->memory_props.memoryHeaps[i].size;
    else
      host += g->memory_props.memoryHeaps[i].size;
  }
  // Device-local heaps only at this point; classify_architecture adds the remaining heaps on an
  // integrated GPU.
  info->video_memory = device_local;
  // One slab per 32 MB of all heaps together, kept between 64 and the 32-bit maximum. 8 GB of
  // device-local plus 16 GB of host memory gives 768 slabs, while 1 GB in total would give 32 and
  // is raised to 64.
  u64 slabs = (device_local + host) / QN_MB(32);
  g->tile_slab_limit = slabs < 64 ? 64 : slabs > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)slabs;
  if (p->deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) info->architecture = GPU_ARCH_SOFTWARE;
}

// ---- gpu_init ---------------------------------------------------------------------------------

// The record, its error text, anisotropy, frames in flight and the object limits.
static GpuDevice* init_record(const GpuInitDesc* desc) {
  GpuDevice* g = (GpuDevice*)os_alloc(sizeof(GpuDevice));
  if (!g) return nullptr;
  // Set this early because gpu_shutdown and helpers such as vk_memory_type find the record through
  // g_gpu, and a failing init step relies on gpu_shutdown to clean up.
  g_gpu = g;
  vkl_reset_status();
  g->error_text = desc->error_text;
  g->error_text_capacity = desc->error_text_capacity;
  // Clears the buffer so that text left in it by the caller cannot be mistaken for a new error.
  if (g->error_text && g->error_text_capacity) g->error_text[0] = 0;
  // 0 selects the default of 8 and larger requests stop at 16, so 20 becomes 16. The device's own
  // limit is applied later, when gpu_descriptors_init makes the samplers.
  g->max_anisotropy = desc->max_anisotropy == 0 ? 8 : desc->max_anisotropy > 16 ? 16 : desc->max_anisotropy;
  // Values outside 1 to 3 fall back to 3 and are not clamped to the nearest bound: 0 and 5 both
  // give 3.
  g->frames_in_flight = desc->frames_in_flight >= 1 && desc->frames_in_flight <= 3 ? desc->frames_in_flight : 3;
  // From here on a zero in the description selects the default, so none of these limits ends up as
  // zero.
  g->max_buffers = desc->max_buffers ? desc->max_buffers : 2048;
  g->max_textures = desc->max_textures ? desc->max_textures : 16384;
  g->max_pipelines = desc->max_pipelines ? desc->max_pipelines : 256;
  g->max_render_targets = desc->max_render_targets ? desc->max_render_targets : 256;
  g->max_compute_pipelines = desc->max_compute_pipelines ? desc->max_compute_pipelines : 256;
  g->max_pending_uploads = desc->max_pending_uploads ? desc->max_pending_uploads : 512;
  g->max_releases_per_frame = desc->max_releases_per_frame ? desc->max_releases_per_frame : 512;
  g->upload_ring_size = desc->upload_ring_size ? desc->upload_ring_size : QN_MB(64);
  return g;
}

// The general heap; the frame-slot arenas with their release lists.
static void init_heaps(GpuDevice* g) {
  // The heap is wrapped twice: a plain allocator over it, then a locked allocator that pairs this
  // one with the mutex. Allocations made through heap_allocator take the locked path.
  g->heap = tlsf_create_at(QN_MB(8), QN_KB(256), __FILE__, __LINE__);
  tlsf_allocator(&g->heap_locked.inner, g->heap);
  g->heap_locked.mutex = os_mutex_create();
  locked_allocator(&g->heap_allocator, &g->heap_locked);
  // With the default limits this is (32768 + 2048 + 16384 + 22528) * 224 = 16515072 bytes, or
  // 15.75 MB, reserved for each frame slot. The sum is done in 64 bits so that large limits do not
  // wrap.
  u64 slot_reserve = ((u64)2 * g->max_textures + g->max_buffers + 32ull * g->max_releases_per_frame +
                      88ull * g->max_render_targets) * 224;
  for (u32 s = 0; s < GPU_FRAME_SLOTS; s++) {
    GpuReleaseList* rl = &g->releases[s];
    rl->arena = arena_create_at(slot_reserve, QN_KB(16), __FILE__, __LINE__);
    arena_set_name(rl->arena, "gpu: frame_staging");
    rl->capacity = g->max_releases_per_frame;
    // The release list lives inside the arena, so the arena has to outlast the last
    // vk_retire_releases call; gpu_shutdown destroys it only after the Vulkan objects.
    rl->items = arena_push_array<GpuRelease>(rl->arena, rl->capacity);
  }
}

static void init_presentation_mode(GpuDevice* g, const GpuInitDesc* desc, b32 composition) {
  // Headless means neither a window nor a composition target, and only then can
  // headless_back_buffers take effect. init_frame_objects reads both flags to decide whether to
  // make a swapchain and back buffers.
  g->headless = !desc->window && !composition;
  g->headless_back_buffers = g->headless && desc->headless_back_buffers;
  g->window = desc->window;
  g->width = desc->width;
  g->height = desc->height;
  g->vsync = desc->vsync ? 1 : 0;
  g->swap_interval = 1;
  g->frame_index = 1;
}

// The window's instance extensions and debug utils when the loader offers them; ~0u when the window
// system has no Vulkan surface for the window.
static u32 instance_extensions(GpuDevice* g, const GpuInitDesc* desc, const char* extensions[16]) {
  u32 ext_count = 0;
  if (desc->window) {
    u32 n = 0;
    if (!SDL_Vulkan_GetInstanceExtensions((SDL_Window*)desc->window, &n, nullptr)) return ~0u;
    // Capped at 12 so that the array of 16 keeps room for the debug extension added below.
    if (n > 12) n = 12;
    if (!SDL_Vulkan_GetInstanceExtensions((SDL_Window*)desc->window, &n, extensions)) return ~0u;
    ext_count = n;
  }
  // Looks at up to 128 extensions and adds debug utils only if it is among them. The debug_utils
  // flag set along with it later decides whether the messenger is created and the label and naming
  // functions are fetched.
  u32 available = 0;
  vkEnumerateInstanceExtensionProperties(nullptr, &available, nullptr);
  VkExtensionProperties props[128];
  if (available > 128) available = 128;
  vkEnumerateInstanceExtensionProperties(nullptr, &available, props);
  if (has_extension(props, available, VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
    extensions[ext_count++] = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
    g->debug_utils = 1;
  }
  return ext_count;
}

// 1 when validation is asked for and the layer is installed.
static u32 validation_layer_count(const char* layer) {
  if (!vkl_validation_enabled()) return 0;
  u32 n = 0;
  vkEnumerateInstanceLayerProperties(&n, nullptr);
  VkLayerProperties lp[64];
  if (n > 64) n = 64;
  vkEnumerateInstanceLayerProperties(&n, lp);
  for (u32 i = 0; i < n; i++)
    if (strcmp(lp[i].layerName, layer) == 0) return 1;
  // A missing layer is only a warning: the count of 0 lets the instance be created without
  // validation, whereas naming an absent layer would make vkCreateInstance fail.
  QN_LOG_WARN("gpu", "Vulkan: QN_GPU_VALIDATION is set but the validation layer is missing");
  return 0;
}

static void create_debug_messenger(GpuDevice* g) {
  VkDebugUtilsMessengerCreateInfoEXT mi = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  mi.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT |
                   VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
  mi.pfnUserCallback = vkl_debug_callback;
  // An extension function is not exported by the loader in general, so it is looked up through the
  // instance. When the lookup fails no messenger is created and init carries on.
  auto create = (PFN_vkCreateDebugUtilsMessengerEXT)vkGetInstanceProcAddr(g->instance, "vkCreateDebugUtilsMessengerEXT");
  if (create) create(g->instance, &mi, nullptr, &g->messenger);
}

// The instance (the factory's counterpart), with core and synchronization validation when on.
static VkResult create_instance(GpuDevice* g, const GpuInitDesc* desc, const char** step) {
  *step = "vkCreateInstance";
  const char* extensions[16];
  u32 ext_count = instance_extensions(g, desc, extensions);
  if (ext_count == ~0u) {
    *step = surface_step("SDL_Vulkan_GetInstanceExtensions");
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  const char* layers[1] = {"VK_LAYER_KHRONOS_validation"};
  u32 layer_count = validation_layer_count(layers[0]);
  VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "qn";
  app.pEngineName = "qn";
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo ci = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ci.pApplicationInfo = &app;
  ci.enabledExtensionCount = ext_count;
  ci.ppEnabledExtensionNames = extensions;
  ci.enabledLayerCount = layer_count;
  ci.ppEnabledLayerNames = layers;
  VkValidationFeatureEnableEXT enables[1] = {VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
  VkValidationFeaturesEXT vf = {VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
  vf.enabledValidationFeatureCount = 1;
  vf.pEnabledValidationFeatures = enables;
  // Synchronization validation is a setting of the layer, so the structure is chained only when
  // the layer is loaded.
  if (layer_count) ci.pNext = &vf;
  // r carries the outcome so far, so an injected failure skips both ways of creating the instance.
  VkResult r = step_fails(4) ? VK_ERROR_INITIALIZATION_FAILED : VK_SUCCESS;
  const XrGpuBinding* xb = desc->xr_binding;
  if (r == VK_SUCCESS && xb && xb->kind == 3) {
    // The runtime adds the instance extensions it needs.
    i32 vr = VK_SUCCESS;
    u64 instance = 0;
    // The runtime can report trouble in two ways, by its return value and by the Vulkan result in
    // vr. A failed call that left vr at VK_SUCCESS is turned into VK_ERROR_INITIALIZATION_FAILED,
    // so that the failure is not passed on as a success.
    if (!xb->create_instance(xb->context, &ci, (void*)vkGetInstanceProcAddr, &instance, &vr))
      r = vr != VK_SUCCESS ? (VkResult)vr : VK_ERROR_INITIALIZATION_FAILED;
    g->instance = (VkInstance)instance;
    // Stored only on success. From then on a set xr_binding makes choose_physical_device and
    // create_device go through the runtime too.
    if (r == VK_SUCCESS) g->xr_binding = xb;
  } else if (r == VK_SUCCESS) {
    r = vkCreateInstance(&ci, nullptr, &g->instance);
  }
  if (r == VK_SUCCESS && g->debug_utils) create_debug_messenger(g);
  return r;
}

// The adapter, its properties and the device description.
static b32 choose_physical_device(GpuDevice* g) {
  // A runtime that made the instance also names the adapter; otherwise choose_adapter picks one. A
  // null handle ends the function before the property queries, which need a valid adapter.
  u64 physical = 0;
  if (g->xr_binding) g->physical = g->xr_binding->graphics_device(g->xr_binding->context, (u64)g->instance, &physical)
                                       ? (VkPhysicalDevice)physical
                                       : VK_NULL_HANDLE;
  else g->physical = choose_adapter(g->instance);
  if (!g->physical) return 0;
  vkGetPhysicalDeviceProperties(g->physical, &g->props);
  vkGetPhysicalDeviceMemoryProperties(g->physical, &g->memory_props);
  // Needs both queries above, and the architecture test below needs its result, so this order has
  // to stay.
  fill_info(g);
  // A software device bins and rasterises every pass out of the C heap on its own threads: with
  // the heap's default trim it handed those pages back after each pass and faulted them in again.
  if (g->info.architecture == GPU_ARCH_SOFTWARE) os_heap_keep_free(QN_MB(64));
  QN_LOG_INFO("gpu", "Vulkan: adapter % (%:%, %)", (const char*)g->info.adapter_name, fa_hex(g->info.vendor_id),
              fa_hex(g->info.device_id), g->info.architecture == GPU_ARCH_SOFTWARE ? "software" : "hardware");
  return 1;
}

struct DeviceExtensionList {
  VkExtensionProperties* items;
  u32 count;
};

// Reads the extension list of the adapter into an array from the device heap. The caller owns
// items and gives it back through heap_allocator, as init_device does after create_device.
static DeviceExtensionList device_extensions(GpuDevice* g) {
  DeviceExtensionList list = {};
  vkEnumerateDeviceExtensionProperties(g->physical, nullptr, &list.count, nullptr);
  // The extra entry keeps the request above zero bytes when the device reports no extensions.
  list.items = (VkExtensionProperties*)g->heap_allocator.alloc(g->heap_allocator.context,
                                                               sizeof(VkExtensionProperties) * (list.count + 1), 8, 1);
  vkEnumerateDeviceExtensionProperties(g->physical, nullptr, &list.count, list.items);
  return list;
}

// The graphics family and a transfer-only family for copies when there is one.
static b32 choose_queue_families(GpuDevice* g) {
  u32 qn = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(g->physical, &qn, nullptr);
  VkQueueFamilyProperties qf[16];
  if (qn > 16) qn = 16;
  vkGetPhysicalDeviceQueueFamilyProperties(g->physical, &qn, qf);
  // 0xFFFFFFFF marks a family as not found. The first graphics family is taken; the copy family
  // must offer transfer but neither graphics nor compute. If family 0 has all three and family 1
  // only transfer, the result is 0 and 1. Without such a family, copy_family keeps the marker
  // until fetch_queues_and_entry_points replaces it.
  g->queue_family = 0xFFFFFFFFu;
  g->copy_family = 0xFFFFFFFFu;
  for (u32 i = 0; i < qn && g->queue_family == 0xFFFFFFFFu; i++)
    if (qf[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) g->queue_family = i;
  for (u32 i = 0; i < qn && g->copy_family == 0xFFFFFFFFu; i++)
    if ((qf[i].queueFlags & VK_QUEUE_TRANSFER_BIT) && !(qf[i].queueFlags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)))
      g->copy_family = i;
  if (g->queue_family == 0xFFFFFFFFu) return 0;
  // A first answer only, from the queue family; choose_features narrows it by what the device
  // itself supports.
  g->sparse = (qf[g->queue_family].queueFlags & VK_QUEUE_SPARSE_BINDING_BIT) != 0;
  return 1;
}

// The device's features, as offered (have) and as asked for (want); the chains point into the record.
struct DeviceFeatures {
  VkPhysicalDeviceFeatures core;
  VkPhysicalDeviceVulkan11Features f11, e11;
  VkPhysicalDeviceVulkan12Features f12, e12;
  VkPhysicalDeviceVulkan13Features f13, e13;
  // have heads the chain f11, f12, f13, and want heads e11, e12, e13 with fault at the end when it
  // is used. Copying a filled record would leave these pointers aimed at the old one, so it is
  // handed around by pointer.
  VkPhysicalDeviceFeatures2 have, want;
  VkPhysicalDeviceFaultFeaturesEXT fault;
};

// False when the device lacks timeline semaphores or synchronization2.
static b32 query_features(GpuDevice* g, DeviceFeatures* f) {
  vkGetPhysicalDeviceFeatures(g->physical, &f->core);
  f->f11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
  f->f12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  f->f13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  f->f11.pNext = &f->f12;
  f->f12.pNext = &f->f13;
  f->have = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  f->have.pNext = &f->f11;
  vkGetPhysicalDeviceFeatures2(g->physical, &f->have);
  // Both are hard requirements: the frame and copy fences are timeline semaphores, and
  // choose_features switches the two on without testing them again. Other features are optional at
  // this stage.
  return f->f12.timelineSemaphore && f->f13.synchronization2;
}

// What the device is created with: the offered features the GPU layer uses, sparse residency when
// the graphics family binds sparse memory.
static void choose_features(GpuDevice* g, DeviceFeatures* f) {
  // Must follow query_features, whose answers it copies, and choose_queue_families, whose sparse
  // flag it reads. Asking for a feature the device lacks makes vkCreateDevice fail, so optional
  // ones are taken over from what was offered.
  f->e11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
  f->e12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  f->e13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  f->e11.pNext = &f->e12;
  f->e12.pNext = &f->e13;
  f->e11.multiview = f->f11.multiview;
  f->e12.timelineSemaphore = 1;
  f->e12.descriptorIndexing = f->f12.descriptorIndexing;
  f->e12.runtimeDescriptorArray = f->f12.runtimeDescriptorArray;
  f->e12.descriptorBindingPartiallyBound = f->f12.descriptorBindingPartiallyBound;
  f->e12.descriptorBindingSampledImageUpdateAfterBind = f->f12.descriptorBindingSampledImageUpdateAfterBind;
  f->e12.descriptorBindingUpdateUnusedWhilePending = f->f12.descriptorBindingUpdateUnusedWhilePending;
  f->e12.shaderSampledImageArrayNonUniformIndexing = f->f12.shaderSampledImageArrayNonUniformIndexing;
  f->e13.dynamicRendering = f->f13.dynamicRendering;
  f->e13.synchronization2 = 1;
  f->e13.maintenance4 = f->f13.maintenance4;
  f->want = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  f->want.pNext = &f->e11;
  f->want.features.samplerAnisotropy = f->core.samplerAnisotropy;
  // Several viewports a pass, chosen per primitive by the vertex stage (the shadow cascades).
  f->want.features.multiViewport = f->core.multiViewport && f->f12.shaderOutputViewportIndex;
  f->e12.shaderOutputViewportIndex = f->want.features.multiViewport;
  // Pipelines that ask for unclipped depth clamp it instead (shadow casters behind the light's near plane).
  f->want.features.depthClamp = f->core.depthClamp;
  // Pipelines that ask for wireframe draw their triangles' edges as lines.
  f->want.features.fillModeNonSolid = f->core.fillModeNonSolid;
  f->want.features.sparseBinding = f->core.sparseBinding && g->sparse;
  f->want.features.sparseResidencyBuffer = f->core.sparseResidencyBuffer && g->sparse;
  f->want.features.multiDrawIndirect = f->core.multiDrawIndirect;
  f->want.features.drawIndirectFirstInstance = f->core.drawIndirectFirstInstance;
  // Pipelines mask the attachments their fragment stage leaves unwritten, one blend state each.
  f->want.features.independentBlend = f->core.independentBlend;
  f->want.features.shaderStorageImageExtendedFormats = f->core.shaderStorageImageExtendedFormats;  // R8/RG8 video planes
  // Sparse buffers count as usable only with both features; binding without buffer residency
  // leaves tiled_tier at 0. The seam can hide the support here while the features stay enabled on
  // the device.
  g->sparse = f->want.features.sparseBinding && f->want.features.sparseResidencyBuffer && !gpu_fault_seam()->hide_sparse;
  g->tiled_tier = g->sparse ? 1 : 0;
  // Only the type is set here; device_extension_names fills the structure and links it in when the
  // fault extension is used.
  f->fault = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FAULT_FEATURES_EXT};
}

// The device extensions: the swapchain for a window, display timing, host-memory import and device
// fault when offered.
static u32 device_extension_names(GpuDevice* g, const GpuInitDesc* desc, b32 composition,
                                  const DeviceExtensionList* dev_ext, DeviceFeatures* f, const char* extensions[8]) {
  // Returns the number of names written, four at most. The optional ones are added only when
  // offered, because a device cannot be created with an extension it does not support.
  u32 ne = 0;
  if (desc->window && !composition) extensions[ne++] = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
  // Present times from the display, for the pacing governor, where the driver offers them.
  if (desc->window && !composition &&
      has_extension(dev_ext->items, dev_ext->count, VK_GOOGLE_DISPLAY_TIMING_EXTENSION_NAME))
    extensions[ne++] = VK_GOOGLE_DISPLAY_TIMING_EXTENSION_NAME;
  if (has_extension(dev_ext->items, dev_ext->count, VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME)) {
    extensions[ne++] = VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME;
    g->external_host = 1;
  }
  if (g->device_fault_ext) {
    extensions[ne++] = VK_EXT_DEVICE_FAULT_EXTENSION_NAME;
    f->fault.deviceFault = 1;
    // Puts the fault structure at the end of the wanted chain. This has to happen after
    // choose_features, which resets e13 and would drop the link.
    f->e13.pNext = &f->fault;
  }
  return ne;
}

// The queues and the extension entry points of the new device.
static void fetch_queues_and_entry_points(GpuDevice* g) {
  vkGetDeviceQueue(g->device, g->queue_family, 0, &g->queue);
  if (g->debug_utils) {
    // These functions belong to an instance extension and are looked up through the instance,
    // while the host-pointer query below belongs to a device extension and is looked up through
    // the device.
    g->insert_label = (PFN_vkCmdInsertDebugUtilsLabelEXT)vkGetInstanceProcAddr(g->instance, "vkCmdInsertDebugUtilsLabelEXT");
    g->set_object_name = (PFN_vkSetDebugUtilsObjectNameEXT)vkGetInstanceProcAddr(g->instance, "vkSetDebugUtilsObjectNameEXT");
  }
  if (g->external_host)
    g->host_pointer_properties =
        (PFN_vkGetMemoryHostPointerPropertiesEXT)vkGetDeviceProcAddr(g->device, "vkGetMemoryHostPointerPropertiesEXT");
  if (g->copy_family != 0xFFFFFFFFu) {
    vkGetDeviceQueue(g->device, g->copy_family, 0, &g->copy_queue);
  } else {
    // Without a separate copy family, copies share the graphics queue. The equal family numbers
    // are also what vk_buffer_sharing tests before it leaves a buffer exclusive to one family.
    g->copy_family = g->queue_family;
    g->copy_queue = g->queue;
  }
}

// The device: one graphics queue, a transfer-only family for copies when there is one.
static VkResult create_device(GpuDevice* g, const GpuInitDesc* desc, b32 composition, const DeviceExtensionList* dev_ext,
                              DeviceFeatures* f) {
  // The order is fixed: the first call sets the queue families and g->sparse, the second reads the
  // offered features, and choose_features combines them. A missing graphics family, timeline
  // semaphore or synchronization2 support is reported as a missing feature.
  if (!choose_queue_families(g) || !query_features(g, f)) return VK_ERROR_FEATURE_NOT_PRESENT;
  choose_features(g, f);
  const char* extensions[8];
  u32 ne = device_extension_names(g, desc, composition, dev_ext, f, extensions);
  f32 priority = 1.0f;
  VkDeviceQueueCreateInfo qi[2] = {{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO}, {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO}};
  qi[0].queueFamilyIndex = g->queue_family;
  qi[0].queueCount = 1;
  qi[0].pQueuePriorities = &priority;
  qi[1].queueFamilyIndex = g->copy_family;
  qi[1].queueCount = 1;
  qi[1].pQueuePriorities = &priority;
  VkDeviceCreateInfo di = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  // The features are passed as a VkPhysicalDeviceFeatures2 on the chain, so pEnabledFeatures has
  // to stay null.
  di.pNext = &f->want;
  // The second entry counts only when a separate copy family was found; otherwise it holds the
  // not-found marker, which Vulkan must not see.
  di.queueCreateInfoCount = g->copy_family != 0xFFFFFFFFu ? 2 : 1;
  di.pQueueCreateInfos = qi;
  di.enabledExtensionCount = ne;
  di.ppEnabledExtensionNames = extensions;
  VkResult r = step_fails(7) ? VK_ERROR_INITIALIZATION_FAILED : VK_SUCCESS;
  if (r == VK_SUCCESS && g->xr_binding) {
    // The runtime adds the device extensions it needs.
    i32 vr = VK_SUCCESS;
    u64 device = 0;
    if (!g->xr_binding->create_device(g->xr_binding->context, &di, (void*)vkGetInstanceProcAddr, (u64)g->physical,
                                      &device, &vr))
      r = vr != VK_SUCCESS ? (VkResult)vr : VK_ERROR_INITIALIZATION_FAILED;
    g->device = (VkDevice)device;
  } else if (r == VK_SUCCESS) {
    r = vkCreateDevice(g->physical, &di, nullptr, &g->device);
  }
  if (r == VK_SUCCESS) fetch_queues_and_entry_points(g);
  return r;
}

// The shader-model floor (QN_GPU_MIN_SHADER_MODEL, default 6.0): below it the error text tells the
// player what to do, and there is no device.
static b32 shader_model_meets_floor(GpuDevice* g) {
  char text[8] = {};
  // Major and minor are packed as hex digits. The environment value needs at least three
  // characters, read at positions 0 and 2: 6.1 gives 6 * 16 + 1 = 0x61. A shorter or absent value
  // leaves 0x60 in place.
  u32 floor = 0x60;
  if (os_env_get("QN_GPU_MIN_SHADER_MODEL", text, sizeof text) >= 3)
    floor = (u32)(text[0] - '0') * 16 + (u32)(text[2] - '0');
  // Stored before the comparison, since the message below prints it and read_capabilities later
  // uses it for the view count.
  g->shader_model = shader_model_of(g->physical, &g->props);
  if (g->shader_model >= floor) return 1;
  char message[512];
  qn_format(message, sizeof message,
            "GPU: %\nDriver: %\nThis GPU reports shader model %.%, and the app needs %.%.\nUpdate the graphics "
            "driver. If that does not help, this GPU cannot run the app.",
            (const char*)g->info.adapter_name, (const char*)g->info.driver_version, g->shader_model >> 4,
            g->shader_model & 15, floor >> 4, floor & 15);
  QN_LOG_ERROR("gpu", "Vulkan: gpu_init: %", (const char*)message);
  // Written here and not by init_fail, whose text talks about installing a driver. The teardown is
  // left to init_device.
  copy_text(g->error_text, g->error_text_capacity, message);
  return 0;
}

// Unified (integrated: every heap counts as video memory) or discrete.
static void classify_architecture(GpuDevice* g) {
  if (g->info.architecture == GPU_ARCH_SOFTWARE) return;
  // Whatever is not integrated, a virtual GPU included, counts as discrete and keeps only its
  // device-local heaps as video memory.
  if (g->props.deviceType != VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU) {
    g->info.architecture = GPU_ARCH_DISCRETE;
    return;
  }
  g->info.architecture = GPU_ARCH_UNIFIED;
  // Adds the heaps that fill_info left out: a 1 GB device-local heap and a 15 GB host heap give 16
  // GB. A second run would count them again, so this belongs once in the init sequence.
  for (u32 i = 0; i < g->memory_props.memoryHeapCount; i++)
    if (!(g->memory_props.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT))
      g->info.video_memory += g->memory_props.memoryHeaps[i].size;
}

// Filtering of 32-bit float formats, storage bindings, views, buffer size and host-memory import.
static void read_capabilities(GpuDevice* g, const DeviceFeatures* f) {
  // Runs after create_device and shader_model_meets_floor, because it reads the offered features
  // and the stored shader model. 1 is the fallback when multiview does not qualify below.
  g->max_view_count = 1;
  // Uses the same condition under which choose_features enables the two features; otherwise a pass
  // has one viewport. A device limit of 16 is reported as 8.
  g->max_viewports = f->core.multiViewport && f->f12.shaderOutputViewportIndex
                        ? (g->props.limits.maxViewports < 8 ? g->props.limits.maxViewports : 8)
                        : 1;
  const VkFormat f32_formats[3] = {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT};
  // One flag covers all three formats, so a single one without linear filtering clears it.
  g->float32_filtering = 1;
  for (u32 i = 0; i < 3; i++) {
    VkFormatProperties fp;
    vkGetPhysicalDeviceFormatProperties(g->physical, f32_formats[i], &fp);
    if (!(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT)) g->float32_filtering = 0;
  }
  // There are just two levels: a device limit of 64 or more reports 64, and a limit of 63 reports
  // 8.
  g->max_storage_bindings = g->props.limits.maxPerStageDescriptorStorageBuffers >= 64 ? 64 : 8;
  VkPhysicalDeviceMultiviewProperties mv = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MULTIVIEW_PROPERTIES};
  VkPhysicalDeviceMaintenance4Properties m4 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES};
  mv.pNext = &m4;
  VkPhysicalDeviceProperties2 p2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  p2.pNext = &mv;
  vkGetPhysicalDeviceProperties2(g->physical, &p2);
  // The view count is either four or one; it stays at one when the feature, the device limit or
  // the shader model falls short. 0x60 itself does not qualify, so the model has to be 0x61.
  if (f->f11.multiview && mv.maxMultiviewViewCount >= 4 && g->shader_model > 0x60) g->max_view_count = 4;
  // Starts at 4 GB less 64 KB, which still fits in 32 bits. Only a device with maintenance4 and a
  // nonzero, smaller maxBufferSize lowers it.
  g->max_buffer_bytes = 0xFFFF0000ull;
  if (f->f13.maintenance4 && m4.maxBufferSize && m4.maxBufferSize < g->max_buffer_bytes)
    g->max_buffer_bytes = m4.maxBufferSize;
  g->max_storage_buffer_bytes = g->props.limits.maxStorageBufferRange;
  g->max_dynamic_uniform_buffers = g->props.limits.maxDescriptorSetUniformBuffersDynamic;
  g->existing_heaps = g->external_host;
  if (g->external_host) {
    VkPhysicalDeviceExternalMemoryHostPropertiesEXT hp = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT};
    VkPhysicalDeviceProperties2 q = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    q.pNext = &hp;
    vkGetPhysicalDeviceProperties2(g->physical, &q);
    // Vulkan requires the address and the size of imported host memory to be multiples of this
    // value.
    g->host_import_alignment = hp.minImportedHostPointerAlignment;
  }
  QN_LOG_INFO("gpu", "vulkan: tiled resources tier % (growable gpu buffers: %), existing heaps: %", g->tiled_tier,
              g->tiled_tier ? "tiled" : "fallback", g->existing_heaps ? "yes" : "fallback");
}

// The window's surface and swapchain (a composition target has no Vulkan swapchain).
static VkResult create_swapchain(GpuDevice* g, const GpuInitDesc* desc, b32 composition, const char** step) {
  *step = "vkCreateSwapchainKHR";
  if (composition) {
    *step = "vkCreateSwapchainKHR (composition)";
    return VK_ERROR_FEATURE_NOT_PRESENT;
  }
  if (desc->simulate_swapchain_unavailable) return VK_ERROR_SURFACE_LOST_KHR;
  // The surface goes straight into the record, so if the swapchain then fails, gpu_shutdown still
  // finds and destroys it.
  if (!SDL_Vulkan_CreateSurface((SDL_Window*)desc->window, g->instance, &g->surface)) {
    *step = surface_step("SDL_Vulkan_CreateSurface");
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  return vk_swapchain_create(g, step);
}

// The frame fence (a timeline semaphore at 0), the copy fence and, with a swapchain, the acquire
// semaphores.
static VkResult create_fences(GpuDevice* g, const char** step) {
  // Both fences share one create info with the timeline type on its chain; the acquire semaphores
  // use a plain one and are binary, as acquiring a swapchain image demands. Each step name is set
  // before its call, so that init_fail names the one that failed.
  VkSemaphoreTypeCreateInfo ti = {VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  ti.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo si = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  si.pNext = &ti;
  *step = "vkCreateSemaphore (frame fence)";
  VkResult r = step_fails(13) ? VK_ERROR_OUT_OF_DEVICE_MEMORY : vkCreateSemaphore(g->device, &si, nullptr, &g->frame_fence);
  if (r != VK_SUCCESS) return r;
  *step = "vkCreateSemaphore (copy fence)";
  r = vkCreateSemaphore(g->device, &si, nullptr, &g->copy_fence);
  if (r != VK_SUCCESS) return r;
  *step = "vkCreateSemaphore (acquire)";
  VkSemaphoreCreateInfo bi = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  // Without a swapchain there is nothing to acquire and no semaphore is made. The loop also stops
  // at the first failure, keeping its result in r.
  for (u32 s = 0; s < GPU_FRAME_SLOTS && g->swapchain && r == VK_SUCCESS; s++)
    r = vkCreateSemaphore(g->device, &bi, nullptr, &g->acquire_sem[s]);
  return r;
}

// The three frame allocators (command pools) and their lists.
static VkResult create_frame_allocators(GpuDevice* g, const char** step) {
  for (u32 s = 0; s < GPU_FRAME_SLOTS; s++) {
    VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Marks the command buffers as short-lived. As the flag for resetting single buffers is not
    // set, a list can be recorded again only after its whole pool is reset, which is why each
    // frame slot has a pool of its own.
    pi.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pi.queueFamilyIndex = g->queue_family;
    *step = "vkCreateCommandPool";
    VkResult r = step_fails(14) ? VK_ERROR_OUT_OF_DEVICE_MEMORY
                                : vkCreateCommandPool(g->device, &pi, nullptr, &g->frame_alloc[s].pool);
    if (r != VK_SUCCESS) return r;
    VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = g->frame_alloc[s].pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    *step = "vkAllocateCommandBuffers";
    r = vkAllocateCommandBuffers(g->device, &ai, &g->frame_alloc[s].list);
    if (r != VK_SUCCESS) return r;
  }
  g->frame_list = g->frame_alloc[0].list;
  return VK_SUCCESS;
}

// The instance, the adapter, device fault reporting and the device with its capabilities; false
// (after init_fail) when a step fails.
static b32 init_device(GpuDevice* g, const GpuInitDesc* desc, b32 composition) {
  const char* step = nullptr;
  VkResult r = create_instance(g, desc, &step);
  if (r != VK_SUCCESS) {
    // init_fail has already released the record, so from here on neither this function nor
    // gpu_init may touch g again.
    init_fail(g, step, r);
    return 0;
  }
  // The fault-report setup needs the adapter's extension list: it runs before the device exists.
  if (!choose_physical_device(g)) {
    init_fail(g, "vkEnumeratePhysicalDevices", VK_ERROR_INCOMPATIBLE_DRIVER);
    return 0;
  }
  DeviceExtensionList dev_ext = device_extensions(g);
  // fault_real is what the driver offers, while the seam can turn the reports on without it. The
  // extension is enabled only when the reports are on and the driver really has it, because naming
  // an absent one would fail the device creation.
  b32 fault_real = has_extension(dev_ext.items, dev_ext.count, VK_EXT_DEVICE_FAULT_EXTENSION_NAME);
  vk_fault_reports_setup(g, fault_real || gpu_fault_seam()->offer_device_fault);
  g->device_fault_ext = g->fault_reports && fault_real;
  copy_text(g->info.backend, sizeof g->info.backend, "vulkan");
  DeviceFeatures features = {};
  r = create_device(g, desc, composition, &dev_ext, &features);
  // Released before the result is looked at, because init_fail destroys the heap this array came
  // from.
  g->heap_allocator.free(g->heap_allocator.context, dev_ext.items);
  if (r != VK_SUCCESS) {
    init_fail(g, "vkCreateDevice", r);
    return 0;
  }
  // Calls gpu_shutdown directly: the error text is already written, and init_fail would replace it
  // with its own.
  if (!shader_model_meets_floor(g)) {
    gpu_shutdown();
    return 0;
  }
  classify_architecture(g);
  read_capabilities(g, &features);
  vk_shading_rate_query(g);
  return 1;
}

// Unless headless the swapchain; the fences, frame allocators, back buffers, the swapchain depth
// buffer when there is a size, then descriptor pools, slots, upload memory and uniform chains.
static b32 init_frame_objects(GpuDevice* g, const GpuInitDesc* desc, b32 composition) {
  // Each step runs only while r is a success, so the first failure carries its result and step
  // name down to the single exit. The swapchain comes first because create_fences makes the
  // acquire semaphores only when there is one.
  const char* step = nullptr;
  VkResult r = g->headless ? VK_SUCCESS : create_swapchain(g, desc, composition, &step);
  g->present_deferred = gpu_present_defers(g->info.architecture, g->headless);
  if (r == VK_SUCCESS) r = create_fences(g, &step);
  if (r == VK_SUCCESS) r = create_frame_allocators(g, &step);
  if (r == VK_SUCCESS && (!g->headless || g->headless_back_buffers)) {
    step = nullptr;
    r = vk_back_buffers_create(g, &step);
  }
  // With a zero width or height no depth image is made, since Vulkan does not allow an image with
  // a zero extent.
  if (r == VK_SUCCESS && g->width && g->height) {
    step = "vkCreateImage (swapchain depth)";
    r = step_fails(16) ? VK_ERROR_OUT_OF_DEVICE_MEMORY : vk_depth_create(g);
  }
  if (r == VK_SUCCESS) {
    step = nullptr;
    r = gpu_memory_init(g, &step);
  }
  if (r != VK_SUCCESS) {
    init_fail(g, step, r);
    return 0;
  }
  return 1;
}

// There is one device at a time: a second call without gpu_shutdown trips the assert. On failure
// the result is null and the failing step has already released what was made, so the caller has
// nothing to clean up.
GpuDevice* gpu_init(const GpuInitDesc* desc) {
  QN_ASSERT(desc);
  QN_ASSERT(!g_gpu);
  GpuDevice* g = init_record(desc);
  if (!g) return nullptr;
  // The heaps come before the device because device_extensions already allocates from them.
  init_heaps(g);
  b32 composition = desc->composition_visual || desc->composition_surface;
  init_presentation_mode(g, desc, composition);
  // The short circuit matters: when init_device fails, g has been released and must not reach
  // init_frame_objects.
  if (!init_device(g, desc, composition) || !init_frame_objects(g, desc, composition)) return nullptr;
  gpu_xr_services_install();
  QN_LOG_INFO("gpu", "Vulkan: device ready; timestamp period % ns, % frames in flight",
              fa_f64(g->props.limits.timestampPeriod, 3), g->frames_in_flight);
  return g;
}

// ---- teardown -----------------------------------------------------------------------------------------------

void gpu_shutdown_sweep();
b32 gpu_compile_jobs_stop(u64 timeout_ms);
u32 gpu_compile_jobs_running();

// Timeline values only rise, so reaching the last submitted value means that earlier work is done
// as well. A copy fence that was not created counts as finished.
static b32 queues_done(GpuDevice* g) {
  return vkl_timeline_value(g->device, g->frame_fence) >= g->last_frame_fence &&
         (!g->copy_fence || vkl_timeline_value(g->device, g->copy_fence) >= g->copy_fence_value);
}

// After a quit (the wait interrupt answers true) the GPU queue and the compile workers get the
// shutdown grace to finish what they were given; the workers drop the compiles not yet begun. A
// driver compile cannot be cancelled: what still runs after the grace is left to the end of the
// process, and nothing it may touch (the device, the pipeline state, the GPU heap) is released.
// 1 when everything is idle and the teardown may go on.
static b32 settle_after_quit(GpuDevice* g) {
  // A lost device and an ordinary shutdown skip the grace period; gpu_shutdown then goes straight
  // on to vkDeviceWaitIdle.
  if (g->device_lost || !gpu_wait_interrupted()) return 1;
  const u64 start = os_now_ns();
  auto waited_ms = [&] { return os_elapsed_ns(os_now_ns(), start) / 1000000ull; };
  // Waiting in slices returns control to the loop, which checks the clock and both fences again,
  // so a GPU that does not finish holds up the shutdown for about the grace period.
  while (!queues_done(g) && waited_ms() < GPU_SHUTDOWN_GRACE_MS)
    vkl_wait_timeline(g->device, g->frame_fence, g->last_frame_fence, (u64)GPU_WAIT_SLICE_MS * 1000000ull);
  const b32 idle = queues_done(g);
  const u64 spent = waited_ms();
  // The workers share the same grace and get what the GPU left of it, but at least 1 ms: if the
  // grace were 2000 ms and the GPU took 500, they would have 1500. They are told to stop even when
  // the GPU is still busy.
  const b32 joined = gpu_compile_jobs_stop(spent < GPU_SHUTDOWN_GRACE_MS ? GPU_SHUTDOWN_GRACE_MS - spent : 1);
  if (idle && joined) return 1;
  QN_LOG_INFO("gpu", "gpu_shutdown: % ms after the quit the GPU queue is %, % pipeline compile(s) not finished; "
              "left to the end of the process",
              waited_ms(), idle ? "idle" : "still busy", gpu_compile_jobs_running());
  // gpu_shutdown returns on this answer with g_gpu still set, so work that is still running finds
  // its handles and memory in place.
  return 0;
}

// Lets the queues finish, stops the compile workers, reports and destroys every object its owner
// left alive, then releases what gpu_init made in reverse order. Safe on a partly built record.
void gpu_shutdown() {
  GpuDevice* g = g_gpu;
  // Makes a repeated call, or one without a device, do nothing.
  if (!g) return;
  QN_ASSERT(is_main_thread());
  QN_ASSERT_MSG(!g->in_frame, "gpu_shutdown: called inside a frame");
  if (g->device) {
    if (!g->device_lost) {
      // Pending copies, out-of-frame work and a pending present are flushed before the waits
      // below, so that the waits cover them. A lost device accepts no more work and skips this.
      vk_flush_copy_list();
      vk_flush_out_of_frame(GpuObject{});
      vk_present_pending(g);
    }
    // Left to the end of the process: the device stays, and a later call (once that work has
    // ended) still takes it apart.
    if (!settle_after_quit(g)) return;
    // The destroy calls below need objects that no queue is using, so this wait has to stay ahead
    // of them.
    vkDeviceWaitIdle(g->device);
    gpu_video_encode_shutdown();
    // When init failed before the frame fence was made, the sweep is skipped.
    if (g->frame_fence) gpu_shutdown_sweep();
    // Everything still queued for release, whatever its fence.
    for (u32 s = 0; s < GPU_FRAME_SLOTS; s++) vk_retire_releases(s, ~0ull);
    // A list still being recorded is ended and its allocator given back before the command pools
    // are destroyed further down.
    if (g->direct_open) {
      vkEndCommandBuffer(g->direct_alloc->list);
      vk_release_allocator(g->direct_alloc);
      g->direct_open = 0;
    }
    if (g->copy_open) {
      vkEndCommandBuffer(g->copy_alloc->list);
      vk_release_allocator(g->copy_alloc);
      g->copy_open = 0;
    }
    // Empties the ring from its oldest entry. An entry can hold an allocator, an object or both,
    // so each is tested on its own. The head returns to 0 after GPU_RETIRE_RING - 1.
    while (g->retire_count) {
      GpuRetireEntry* e = &g->retire[g->retire_head];
      if (e->allocator) vk_release_allocator(e->allocator);
      if (e->object.handle) vk_destroy_object(e->object);
      g->retire_head = (g->retire_head + 1) % GPU_RETIRE_RING;
      g->retire_count--;
    }
    gpu_memory_shutdown(g);
    vk_depth_release(g);
    vk_back_buffers_release(g);
    // The command pool has to go before the heap record that holds its handle, and both before the
    // heap itself is destroyed below.
    for (u32 q = 0; q < 2; q++)
      for (u32 i = 0; i < g->pools[q].count; i++) {
        vkDestroyCommandPool(g->device, g->pools[q].idle[i]->pool, nullptr);
        g->heap_allocator.free(g->heap_allocator.context, g->pools[q].idle[i]);
      }
    for (u32 s = 0; s < GPU_FRAME_SLOTS; s++) {
      if (g->frame_alloc[s].pool) vkDestroyCommandPool(g->device, g->frame_alloc[s].pool, nullptr);
      if (g->acquire_sem[s]) vkDestroySemaphore(g->device, g->acquire_sem[s], nullptr);
    }
    if (g->copy_fence) vkDestroySemaphore(g->device, g->copy_fence, nullptr);
    if (g->frame_fence) vkDestroySemaphore(g->device, g->frame_fence, nullptr);
    // Vulkan wants the swapchain destroyed before its device and before its surface, which follows
    // once the device is gone.
    vk_swapchain_destroy(g);
    vkDestroyDevice(g->device, nullptr);
  }
  // From here on the objects belong to the instance and are released even when no device was made;
  // the instance goes after them.
  if (g->surface) vkDestroySurfaceKHR(g->instance, g->surface, nullptr);
  vk_fault_reports_release(g);
  if (g->messenger) {
    auto destroy = (PFN_vkDestroyDebugUtilsMessengerEXT)vkGetInstanceProcAddr(g->instance, "vkDestroyDebugUtilsMessengerEXT");
    if (destroy) destroy(g->instance, g->messenger, nullptr);
  }
  if (g->instance) vkDestroyInstance(g->instance, nullptr);
  // The arenas hold the release lists and the heap holds the allocator records read above, so this
  // CPU memory goes after the Vulkan objects.
  for (u32 s = 0; s < GPU_FRAME_SLOTS; s++) arena_destroy(g->releases[s].arena);
  if (g->heap) tlsf_destroy(g->heap);
  os_mutex_destroy(g->heap_locked.mutex);
  // Cleared before the memory is released, so that the global does not point at a dead record and
  // gpu_init can run again.
  g_gpu = nullptr;
  os_release(g, sizeof(GpuDevice));
}

// ---- getters ----------------------------------------------------------------------------------

b32 gpu_has_device() { return g_gpu != nullptr; }
// Without a device these getters return neutral values: an empty description, zero, or one view
// and one viewport. gpu_max_frames_in_flight answers 3, the same default that init_record uses.
GpuDeviceInfo gpu_device_info() { return g_gpu ? g_gpu->info : GpuDeviceInfo{}; }
u64 gpu_max_buffer_bytes() { return g_gpu ? g_gpu->max_buffer_bytes : 0; }
u64 gpu_max_storage_buffer_bytes() { return g_gpu ? g_gpu->max_storage_buffer_bytes : 0; }
u32 gpu_max_frames_in_flight() { return g_gpu ? g_gpu->frames_in_flight : 3; }
u32 gpu_max_storage_bindings() { return g_gpu ? g_gpu->max_storage_bindings : 0; }
u32 gpu_max_view_count() { return g_gpu ? g_gpu->max_view_count : 1; }
u32 gpu_max_viewports() { return g_gpu ? g_gpu->max_viewports : 1; }
b32 gpu_supports_float32_filtering() { return g_gpu ? g_gpu->float32_filtering : 0; }
// Asks the adapter on each call and returns one bit per depth format index: if formats 0 and 2
// allow linear filtering, the result is 0b101 = 5.
u32 gpu_filterable_depth_formats() {
  if (!g_gpu) return 0;
  u32 mask = 0;
  for (u32 f = 0; f < 4; f++) {
    VkFormatProperties fp;
    vkGetPhysicalDeviceFormatProperties(g_gpu->physical, gpu_depth_format_vk(f), &fp);
    if (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) mask |= 1u << f;
  }
  return mask;
}
u32 gpu_max_texture_2d_size() { return g_gpu ? g_gpu->props.limits.maxImageDimension2D : 0; }
u64 gpu_frame_index() { return g_gpu ? g_gpu->frame_index : 0; }
u32 gpu_refresh_interval() { return g_gpu ? g_gpu->refresh_interval : 0; }
u32 gpu_shader_model() { return g_gpu ? g_gpu->shader_model : 0; }
u32 gpu_max_anisotropy() { return g_gpu ? g_gpu->max_anisotropy : 0; }
u32 gpu_fence_deadline_ms() { return vk_wait_deadline_ms(); }

