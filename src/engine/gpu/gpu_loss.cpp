// Device loss on Vulkan: the device-lost state, the VkResult name and sentence tables, and the device
// fault reports (VK_EXT_device_fault with debug-utils markers; breadcrumbs have no Vulkan counterpart).
#include <string.h>

#include "engine/gpu/gpu_internal.h"
#include "lib/thread_context.h"
#include "os/os.h"

// Turns Vulkan result codes into names and sentences, holds the lost state of the device, and
// reports what is known about a GPU fault. The lost state sits in the global device, and both
// functions that set it return early once it is set, so the first cause is kept. Fault reports are
// opt-in: setup allocates marker storage per frame slot, gpu_fault_marker fills the slot of the
// current frame, and gpu_report_device_lost asks the driver first and falls back to the markers.
// Markers are dropped until setup has turned the reports on.
struct ResultName {
  i32 code;
  const char* name;
  const char* text;
};

static const char k_cannot_present[] =
    "the window cannot present right now (another app holds the display exclusively, the session is locked or remote, "
    "or the window is gone)";

// The sentences of the device-loss codes by meaning; VK_INCOMPLETE and the other status codes stay out,
// so they answer "unknown".
static const ResultName k_results[] = {
    {VK_SUCCESS, "VK_SUCCESS", nullptr},
    {VK_NOT_READY, "VK_NOT_READY", nullptr},
    {VK_TIMEOUT, "VK_TIMEOUT", nullptr},
    {VK_SUBOPTIMAL_KHR, "VK_SUBOPTIMAL_KHR", nullptr},
    {VK_ERROR_OUT_OF_HOST_MEMORY, "VK_ERROR_OUT_OF_HOST_MEMORY", "out of system or video memory"},
    {VK_ERROR_OUT_OF_DEVICE_MEMORY, "VK_ERROR_OUT_OF_DEVICE_MEMORY", "out of system or video memory"},
    {VK_ERROR_INITIALIZATION_FAILED, "VK_ERROR_INITIALIZATION_FAILED", nullptr},
    {VK_ERROR_DEVICE_LOST, "VK_ERROR_DEVICE_LOST", "the GPU was removed, or its driver was updated or crashed"},
    {VK_ERROR_MEMORY_MAP_FAILED, "VK_ERROR_MEMORY_MAP_FAILED", "out of system or video memory"},
    {VK_ERROR_LAYER_NOT_PRESENT, "VK_ERROR_LAYER_NOT_PRESENT", nullptr},
    {VK_ERROR_EXTENSION_NOT_PRESENT, "VK_ERROR_EXTENSION_NOT_PRESENT", "the GPU or driver does not support what was asked"},
    {VK_ERROR_FEATURE_NOT_PRESENT, "VK_ERROR_FEATURE_NOT_PRESENT", "the GPU or driver does not support what was asked"},
    {VK_ERROR_INCOMPATIBLE_DRIVER, "VK_ERROR_INCOMPATIBLE_DRIVER",
     "the driver does not match the Vulkan loader; updating the GPU driver is the usual fix"},
    {VK_ERROR_TOO_MANY_OBJECTS, "VK_ERROR_TOO_MANY_OBJECTS", nullptr},
    {VK_ERROR_FORMAT_NOT_SUPPORTED, "VK_ERROR_FORMAT_NOT_SUPPORTED", "the GPU or driver does not support what was asked"},
    {VK_ERROR_FRAGMENTED_POOL, "VK_ERROR_FRAGMENTED_POOL", nullptr},
    {VK_ERROR_UNKNOWN, "VK_ERROR_UNKNOWN", "the driver failed internally; updating the GPU driver is the usual fix"},
    {VK_ERROR_OUT_OF_POOL_MEMORY, "VK_ERROR_OUT_OF_POOL_MEMORY", nullptr},
    {VK_ERROR_INVALID_EXTERNAL_HANDLE, "VK_ERROR_INVALID_EXTERNAL_HANDLE",
     "the call's parameters are invalid for this device or window"},
    {VK_ERROR_SURFACE_LOST_KHR, "VK_ERROR_SURFACE_LOST_KHR", k_cannot_present},
    {VK_ERROR_NATIVE_WINDOW_IN_USE_KHR, "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR",
     "the window or display is not accessible to this process"},
    {VK_ERROR_OUT_OF_DATE_KHR, "VK_ERROR_OUT_OF_DATE_KHR", nullptr},
    {VK_ERROR_INCOMPATIBLE_DISPLAY_KHR, "VK_ERROR_INCOMPATIBLE_DISPLAY_KHR",
     "the call's parameters are invalid for this device or window"},
    {VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT, "VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT",
     "the desktop was taken away (a mode change or secure desktop)"},
};

// Never returns null, so a caller can pass the result straight to a log line; a code missing from
// the table gives "unknown".
const char* gpu_result_name(i32 code) {
  for (const ResultName& r : k_results)
    if (r.code == code) return r.name;
  return "unknown";
}

// Null has two meanings here: the code is listed without a sentence, as VK_TIMEOUT is, or it is
// not listed at all. Callers have to test for it, as vk_check_device_lost does.
const char* gpu_result_text(i32 code) {
  for (const ResultName& r : k_results)
    if (r.code == code) return r.text;
  return nullptr;
}

// ---- the lost state -------------------------------------------------------------------------

b32 vk_check_device_lost() {
  GpuDevice* g = g_gpu;
  // The loss is final: once the flag is set the driver is not asked again, and the code or reason
  // stored first stays in place.
  if (g->device_lost) return 1;
  VkResult r = vkl_device_status();
  if (r == VK_SUCCESS) return 0;
  g->device_lost = 1;
  g->lost_code = r;
  // The state is set on whichever thread finds the loss; only the message depends on the thread.
  if (is_main_thread() || !tctx_lane()) {
    const char* sentence = gpu_result_text(r);
    // The two adjacent placeholders take the separator and the sentence, and both are empty when
    // the code has no sentence. A lost device reads "VK_ERROR_DEVICE_LOST (-4): the GPU was
    // removed, or its driver was updated or crashed."
    QN_LOG_ERROR("gpu", "Vulkan: device lost: % (%)%%. halting gpu submission.", gpu_result_name(r), (i32)r,
                 sentence ? ": " : "", sentence ? sentence : "");
  }
  return 1;
}

// Marks the device lost for a cause found by the engine, not by a Vulkan status query. Does
// nothing without a device or after an earlier loss.
void vk_declare_device_lost(const char* reason) {
  GpuDevice* g = g_gpu;
  if (!g || g->device_lost) return;
  // The pointer is stored, not the text, so the string must stay valid as long as
  // gpu_device_lost_reason can return it.
  g->lost_reason = reason;
  g->device_lost = 1;
  g->lost_code = VK_ERROR_UNKNOWN;
  QN_LOG_ERROR("gpu", "Vulkan: device lost: %. halting gpu submission.", reason);
}

b32 gpu_device_lost() { return g_gpu ? g_gpu->device_lost : 0; }

const char* gpu_device_lost_reason() {
  GpuDevice* g = g_gpu;
  if (!g || !g->device_lost) return "";
  // A declared loss answers with its own reason; a loss found by vk_check_device_lost leaves that
  // null and answers with the result name.
  return g->lost_reason ? g->lost_reason : gpu_result_name(g->lost_code);
}

// ---- device fault reports ---------------------------------------------------------------------

void vk_fault_reports_setup(GpuDevice* g, b32 offered) {
  char v[8] = {};
  // Only the first character counts: "1" turns the reports on, while an unset variable, "0" or
  // "true" leaves them off.
  if (os_env_get("QN_GPU_DRED", v, sizeof v) == 0 || v[0] != '1') return;
  if (!offered) {
    QN_LOG_ERROR("gpu", "Vulkan: QN_GPU_DRED is set but this Vulkan driver has no device fault reports (VK_EXT_device_fault)");
    return;
  }
  for (u32 s = 0; s < GPU_FRAME_SLOTS; s++) {
    g->fault_marker_slots[s].table = (const char**)os_alloc(sizeof(char*) * GPU_FAULT_MARKERS);
    g->fault_marker_slots[s].text = (char*)os_alloc(GPU_FAULT_MARKER_TEXT_BYTES);
  }
  g->fault_reports = 1;
  QN_LOG_INFO("gpu", "Vulkan: device fault reports on: markers, object names");
}

void vk_fault_reports_release(GpuDevice* g) {
  for (u32 s = 0; s < GPU_FRAME_SLOTS; s++) {
    // The sizes must match those passed to os_alloc in vk_fault_reports_setup; change them
    // together.
    os_release((void*)g->fault_marker_slots[s].table, sizeof(char*) * GPU_FAULT_MARKERS);
    os_release(g->fault_marker_slots[s].text, GPU_FAULT_MARKER_TEXT_BYTES);
    // Clears the pointers with the counts, so the slot no longer refers to the released memory.
    g->fault_marker_slots[s] = GpuFaultMarkerSlot{};
  }
  g->fault_reports = 0;
}

b32 gpu_fault_reports_enabled() { return g_gpu ? g_gpu->fault_reports : 0; }
u32 gpu_fault_marker_count(u32 slot) { return g_gpu && slot < GPU_FRAME_SLOTS ? g_gpu->fault_marker_slots[slot].count : 0; }

void gpu_fault_marker(const char* text) {
  GpuDevice* g = g_gpu;
  if (!g || !g->fault_reports || !g->in_frame) return;
  if (!text) text = "unnamed";
  GpuFaultMarkerSlot* s = &g->fault_marker_slots[g->slot];
  u32 len = (u32)strlen(text) + 1;
  // The comparison is by address, not by content: equal text at another address is copied again.
  b32 reuse = s->count && g->fault_marker_newest && text == g->fault_marker_newest;
  // A full table drops the marker before the label is recorded, so the command list and the table
  // stay in step.
  if (s->count >= GPU_FAULT_MARKERS) return;
  // Only a new name needs text space; a reused one can still be recorded when the text block is
  // full.
  if (!reuse && s->bytes + len > GPU_FAULT_MARKER_TEXT_BYTES) return;
  if (g->insert_label) {
    VkDebugUtilsLabelEXT label = {VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
    label.pLabelName = text;
    g->insert_label(g->frame_list, &label);
  }
  const char* stored;
  if (reuse) {
    stored = s->table[s->count - 1];
  } else {
    char* copy = s->text + s->bytes;
    memcpy(copy, text, len);
    // The length includes the terminating zero: with 10 bytes used, "sky" fills bytes 10 to 13 and
    // the next name starts at 14.
    s->bytes += len;
    stored = copy;
    g->fault_marker_newest = text;  // the caller's pointer: the same name text next time reuses the copy
  }
  s->table[s->count++] = stored;
}

void vk_set_name(VkObjectType type, u64 handle, const char* name) {
  GpuDevice* g = g_gpu;
  if (!g || !g->set_object_name || !name) return;
  VkDebugUtilsObjectNameInfoEXT ni = {VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
  ni.objectType = type;
  ni.objectHandle = handle;
  ni.pObjectName = name;
  g->set_object_name(g->device, &ni);
}

void gpu_report_device_lost() {
  GpuDevice* g = g_gpu;
  if (!g) return;
  if (!g->fault_reports) {
    QN_LOG_WARN("gpu", "Vulkan: set the environment variable QN_GPU_DRED=1 and run again, so the report names the failing command");
    return;
  }
  b32 unfinished = 0;
  if (g->device_fault_ext) {
    auto get = (PFN_vkGetDeviceFaultInfoEXT)vkGetDeviceProcAddr(g->device, "vkGetDeviceFaultInfoEXT");
    VkDeviceFaultCountsEXT counts = {VK_STRUCTURE_TYPE_DEVICE_FAULT_COUNTS_EXT};
    // The first call passes no info struct and just fetches the counts. With neither addresses nor
    // vendor records there is nothing to fetch, and the second call is not made.
    if (get && get(g->device, &counts, nullptr) == VK_SUCCESS && counts.addressInfoCount + counts.vendorInfoCount) {
      VkDeviceFaultAddressInfoEXT addresses[16];
      VkDeviceFaultVendorInfoEXT vendors[16];
      // The clamps keep the driver from writing past the two local arrays of 16 elements.
      if (counts.addressInfoCount > 16) counts.addressInfoCount = 16;
      if (counts.vendorInfoCount > 16) counts.vendorInfoCount = 16;
      // No buffer is supplied for the vendor binary, so its size has to be zero.
      counts.vendorBinarySize = 0;
      VkDeviceFaultInfoEXT info = {VK_STRUCTURE_TYPE_DEVICE_FAULT_INFO_EXT};
      info.pAddressInfos = addresses;
      info.pVendorInfos = vendors;
      if (get(g->device, &counts, &info) == VK_SUCCESS) {
        unfinished = 1;
        QN_LOG_ERROR("gpu", "device fault: %", (const char*)info.description);
        for (u32 i = 0; i < counts.addressInfoCount; i++)
          QN_LOG_ERROR("gpu", "device fault: page fault at gpu va %", fa_hex(addresses[i].reportedAddress));
        for (u32 i = 0; i < counts.vendorInfoCount; i++)
          QN_LOG_ERROR("gpu", "device fault: % (code %)", (const char*)vendors[i].description, vendors[i].vendorFaultCode);
      }
    }
  }
  if (!unfinished) {
    QN_LOG_ERROR("gpu", "device fault: every tracked command list finished");
    for (u32 s = 0; s < GPU_FRAME_SLOTS; s++) {
      GpuFaultMarkerSlot* d = &g->fault_marker_slots[s];
      // Slots without markers stay silent. The count is at least 1 here, which keeps the index of
      // the last marker in range.
      if (d->count) QN_LOG_ERROR("gpu", "device fault: frame slot % recorded % markers, the last '%'", s, d->count, d->table[d->count - 1]);
    }
  }
}
