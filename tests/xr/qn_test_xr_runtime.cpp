// A small OpenXR runtime for the tests, loaded by the system's loader through XR_RUNTIME_JSON. It
// answers every call the engine's XR layer makes: a head-mounted system with two 256 x 256
// views, sessions that step IDLE -> READY -> SYNCHRONIZED -> VISIBLE -> FOCUSED one state per poll
// drain, the Touch controller, and swapchains of real Vulkan images on the application's device.
// QN_TEST_XR (comma-separated) scripts it: no_hmd, lose_at=N (LOSS_PENDING after N frames),
// images=N, no_srgb, api_1_0_only, other_gpu (after a loss the system comes back on a device with
// another UUID), perf_notify (a GPU performance warning once FOCUSED), no_rec709 (no Rec.709
// colour space), no_passthrough_layer (one passthrough function missing). Every call is counted in
// the file named by QN_TEST_XR_LOG (one line per call that the tests look for).
//
// The library is also a Vulkan layer (VK_LAYER_QN_test_xr_other_gpu, manifest in vk_layer/): with
// other_gpu the runtime adds it to the instance it creates for the application, and once armed it
// changes the deviceUUID the required device reports, as a second GPU would.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>
#include <openxr/openxr_platform_defines.h>
#define XR_NO_PROTOTYPES
#define XR_USE_GRAPHICS_API_VULKAN
#define XR_USE_TIMESPEC
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include "engine/xr/xr_openxr_registry.h"

// The loader's negotiation records, as the loader documentation defines them.
enum LoaderStruct { LOADER_INFO = 1, RUNTIME_REQUEST = 3 };
// The loader allocates and fills this record, so field order and widths are a binary contract. The
// runtime reads only the type and the interface version range from it.
struct NegotiateLoaderInfo {
  int structType;
  uint32_t structVersion;
  size_t structSize;
  uint32_t minInterfaceVersion, maxInterfaceVersion;
  XrVersion minApiVersion, maxApiVersion;
};
// This record is also the loader's. Its structType is checked on entry, and the last three fields
// are the runtime's answer, written only when negotiation succeeds.
struct NegotiateRuntimeRequest {
  int structType;
  uint32_t structVersion;
  size_t structSize;
  uint32_t runtimeInterfaceVersion;
  XrVersion runtimeApiVersion;
  PFN_xrGetInstanceProcAddr getInstanceProcAddr;
};

namespace {

// read_options replaces the whole struct, so a switch missing from QN_TEST_XR falls back to these
// defaults. A lose_at of 0 means no loss, because end_frame tests it for non-zero first.
struct Options {
  bool no_hmd = false, no_srgb = false, api_1_0_only = false, other_gpu = false, perf_notify = false;
  bool no_rec709 = false, no_passthrough_layer = false;
  uint32_t lose_at = 0, images = 3;
};

// Each image has its own allocation, bound at offset 0. destroy_swapchain destroys the image
// before it frees the memory behind it.
struct Image {
  VkImage image;
  VkDeviceMemory memory;
};

// An XrSwapchain handle is the address of one of these heap objects. create_swapchain allocates it
// and destroy_swapchain deletes it, so a handle must not be used after that.
struct Swapchain {
  std::vector<Image> images;
  // Index that the next acquire returns; it wraps at the number of images.
  uint32_t next = 0;
};

// All runtime state sits in one global, so the code serves one instance and one session at a time.
// Nothing here is locked.
struct State {
  Options opt;
  bool instance = false;
  bool session = false;
  // The state last delivered to the application by poll_event, not the newest one queued.
  // wait_frame and the automatic steps both depend on that difference.
  XrSessionState state = XR_SESSION_STATE_UNKNOWN;
  // running follows xrBeginSession and xrEndSession, exit_requested stops the automatic steps, and
  // drained marks that an event was just delivered so the next poll must report none.
  bool running = false, exit_requested = false, drained = false;
  // State changes waiting for delivery, oldest first. The automatic step in poll_event is worked
  // out only when this is empty.
  std::deque<XrSessionState> queued;
  uint32_t frames = 0;
  // An XrPath is the index into this list plus one, which keeps 0 free for the null path. Entries
  // must not be removed or reordered, or paths already handed out would change meaning.
  std::vector<std::string> paths;
  // The application's Vulkan entry point, stored by vk_create_instance. The other Vulkan functions
  // are looked up through it, so that call has to come first.
  PFN_vkGetInstanceProcAddr gipa = nullptr;
  VkInstance vk_instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  uint32_t family = 0, queue_index = 0;
  // Shared counter for the made-up handles. It starts above zero, so no handle equals the null
  // handle, and it is not reset per instance, so old values are not handed out again.
  uint64_t next_handle = 100;
  std::set<std::string> enabled;  // the instance's extensions
  std::set<uint64_t> spaces;      // live spaces
  // Counted only while other_gpu is set, because the increment sits behind that test in
  // vk_graphics_device.
  uint32_t device_queries = 0;
  bool perf_sent = false;
};
State g;
// Kept so that poll_event can name the session in its state events.
XrSession current_session;

// Appends one line and closes the file again, so a test can read the log while the runtime is
// still loaded. The arguments are always passed as a string and then a long, so a format that
// needs only the number must still consume the string with %s, for which callers pass "". Without
// QN_TEST_XR_LOG it does nothing.
void note(const char* fmt, const char* a = "", long b = 0) {
  const char* path = getenv("QN_TEST_XR_LOG");
  if (!path) return;
  FILE* f = fopen(path, "a");
  if (!f) return;
  fprintf(f, fmt, a, b);
  fputc('\n', f);
  fclose(f);
}

template <typename H>
H new_handle() {
  // The step through uintptr_t lets the same cast serve handle types that are pointers.
  return (H)(uintptr_t)g.next_handle++;
}

// Monotonic time in nanoseconds. convert_timespec uses the same arithmetic, so a CLOCK_MONOTONIC
// timespec converted by the application lies on the same time line as event and frame times. For
// example, 2 s and 5 ns give 2000000005.
XrTime now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (XrTime)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// Splits QN_TEST_XR at commas and ignores items it does not know. With "no_srgb,images=2" the
// first item spans 0 to 7, the scan resumes at 8, reads images as 2, and ends when at becomes 17,
// past the length of 16.
void read_options() {
  g.opt = Options{};
  const char* env = getenv("QN_TEST_XR");
  std::string s = env ? env : "";
  size_t at = 0;
  // The test includes at == size, so an empty string or a trailing comma yields one empty item.
  // That item matches no option, and substr accepts a start equal to the length.
  while (at <= s.size()) {
    size_t end = s.find(',', at);
    if (end == std::string::npos) end = s.size();
    std::string item = s.substr(at, end - at);
    if (item == "no_hmd") g.opt.no_hmd = true;
    else if (item == "no_srgb") g.opt.no_srgb = true;
    else if (item == "api_1_0_only") g.opt.api_1_0_only = true;
    else if (item == "other_gpu") g.opt.other_gpu = true;
    else if (item == "perf_notify") g.opt.perf_notify = true;
    else if (item == "no_rec709") g.opt.no_rec709 = true;
    else if (item == "no_passthrough_layer") g.opt.no_passthrough_layer = true;
    else if (item.rfind("lose_at=", 0) == 0) g.opt.lose_at = (uint32_t)atoi(item.c_str() + 8);
    else if (item.rfind("images=", 0) == 0) g.opt.images = (uint32_t)atoi(item.c_str() + 7);
    at = end + 1;
  }
}

// The two-call pattern of OpenXR enumerations: a call with capacity 0 asks for the count, a second
// one fetches the items. The count is written before the capacity is checked, so a caller whose
// buffer is too small still learns the size it needs.
template <typename T>
XrResult two_call(uint32_t capacity, uint32_t* count, T* out, const T* items, uint32_t n) {
  *count = n;
  // A size query returns before out is touched, so out may be null here.
  if (capacity == 0) return XR_SUCCESS;
  if (capacity < n) return XR_ERROR_SIZE_INSUFFICIENT;
  for (uint32_t i = 0; i < n; i++) out[i] = items[i];
  return XR_SUCCESS;
}

// What the application may enable. The names are copied with strcpy into fixed arrays of the
// OpenXR structures, so each must fit there. The functions belonging to an extension also have to
// be listed in k_entries, or looking them up fails.
const char* const k_extensions[] = {"XR_KHR_vulkan_enable2",       "XR_EXT_local_floor",
                                    "XR_KHR_composition_layer_depth", "XR_KHR_convert_timespec_time",
                                    "XR_EXT_hand_tracking",        "XR_FB_display_refresh_rate",
                                    "XR_EXT_performance_settings", "XR_FB_color_space",
                                    "XR_MND_headless",             "XR_EXT_frame_synthesis",
                                    "XR_FB_passthrough"};
const uint32_t k_extension_count = sizeof k_extensions / sizeof k_extensions[0];

// Does not use two_call, because copying whole structures would overwrite the type and next fields
// that the caller has set in each element.
XRAPI_ATTR XrResult XRAPI_CALL enumerate_extensions(const char*, uint32_t capacity, uint32_t* count,
                                                    XrExtensionProperties* out) {
  *count = k_extension_count;
  if (capacity == 0) return XR_SUCCESS;
  if (capacity < k_extension_count) return XR_ERROR_SIZE_INSUFFICIENT;
  for (uint32_t i = 0; i < k_extension_count; i++) {
    strcpy(out[i].extensionName, k_extensions[i]);
    out[i].extensionVersion = 1;
  }
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL enumerate_layers(uint32_t, uint32_t* count, XrApiLayerProperties*) {
  *count = 0;
  return XR_SUCCESS;
}

// Starts a new scripted run. The options are read here rather than at load time, so a test can
// change QN_TEST_XR between two instances in one process.
XRAPI_ATTR XrResult XRAPI_CALL create_instance(const XrInstanceCreateInfo* ci, XrInstance* out) {
  read_options();
  uint64_t minor = XR_VERSION_MINOR(ci->applicationInfo.apiVersion);
  note("xrCreateInstance %s minor %ld", "", (long)minor);
  // The attempt is logged before it can be refused, so a refused call leaves a line too. With
  // api_1_0_only a request for 1.1 has minor 1 and fails, while a second attempt with 1.0 passes.
  if (minor > 0 && g.opt.api_1_0_only) return XR_ERROR_API_VERSION_UNSUPPORTED;
  g.enabled.clear();
  for (uint32_t i = 0; i < ci->enabledExtensionCount; i++) {
    note("extension %s", ci->enabledExtensionNames[i]);
    g.enabled.insert(ci->enabledExtensionNames[i]);
  }
  // Restarts the count so that the first graphics device query of each instance is taken as the
  // device's creation.
  g.device_queries = 0;
  g.instance = true;
  *out = new_handle<XrInstance>();
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL destroy_instance(XrInstance) {
  g.instance = false;
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL instance_properties(XrInstance, XrInstanceProperties* p) {
  p->runtimeVersion = XR_MAKE_VERSION(0, 1, 2);
  strcpy(p->runtimeName, "qn test runtime");
  return XR_SUCCESS;
}

// Gives the number instead of the symbolic name, for instance XR_RESULT_-1 for
// XR_ERROR_VALIDATION_FAILURE.
XRAPI_ATTR XrResult XRAPI_CALL result_to_string(XrInstance, XrResult r, char out[XR_MAX_RESULT_STRING_SIZE]) {
  snprintf(out, XR_MAX_RESULT_STRING_SIZE, "XR_RESULT_%d", (int)r);
  return XR_SUCCESS;
}

// With no_hmd the instance still comes up and the failure appears only here, as with a runtime
// whose headset is not connected.
XRAPI_ATTR XrResult XRAPI_CALL get_system(XrInstance, const XrSystemGetInfo*, XrSystemId* id) {
  if (g.opt.no_hmd) return XR_ERROR_FORM_FACTOR_UNAVAILABLE;
  *id = 7;
  return XR_SUCCESS;
}

// Fills the base properties, then walks the caller's next chain and answers the structures it
// recognises. Others are left as they are.
XRAPI_ATTR XrResult XRAPI_CALL system_properties(XrInstance, XrSystemId, XrSystemProperties* p) {
  p->vendorId = 0x5157;
  strcpy(p->systemName, "qn test headset");
  p->graphicsProperties.maxSwapchainImageWidth = 4096;
  p->graphicsProperties.maxSwapchainImageHeight = 4096;
  p->graphicsProperties.maxLayerCount = 16;
  // Collects the recognised structures in chain order, so the log shows what the caller asked
  // about, for example "xrGetSystemProperties hand_tracking passthrough2".
  std::string chain;
  for (XrBaseOutStructure* n = (XrBaseOutStructure*)p->next; n; n = n->next) {
    if (n->type == XR_TYPE_SYSTEM_HAND_TRACKING_PROPERTIES_EXT) {
      ((XrSystemHandTrackingPropertiesEXT*)n)->supportsHandTracking = XR_TRUE;
      chain += " hand_tracking";
    } else if (n->type == qn_xr::k_type_system_passthrough_properties2) {
      ((qn_xr::SystemPassthroughProperties2*)n)->capabilities =
          qn_xr::k_passthrough_capability | qn_xr::k_passthrough_capability_color;
      chain += " passthrough2";
    }
  }
  note("xrGetSystemProperties%s", chain.c_str());
  return XR_SUCCESS;
}

// ---- hands: the left hand lacks its index tip, the right hand's thumb tip has a zero orientation ----

XRAPI_ATTR XrResult XRAPI_CALL create_hand_tracker(XrSession, const XrHandTrackerCreateInfoEXT* ci,
                                                   XrHandTrackerEXT* out) {
  *out = (XrHandTrackerEXT)(uintptr_t)(ci->hand == XR_HAND_LEFT_EXT ? 1 : 2);
  return XR_SUCCESS;
}
// Tracker handles are the constants 1 for left and 2 for right, so there is nothing to release.
XRAPI_ATTR XrResult XRAPI_CALL destroy_hand_tracker(XrHandTrackerEXT) { return XR_SUCCESS; }
XRAPI_ATTR XrResult XRAPI_CALL locate_hand_joints(XrHandTrackerEXT t, const XrHandJointsLocateInfoEXT*,
                                                  XrHandJointLocationsEXT* out) {
  bool left = (uintptr_t)t == 1;
  out->isActive = XR_TRUE;
  for (uint32_t j = 0; j < out->jointCount; j++) {
    XrHandJointLocationEXT& l = out->jointLocations[j];
    l.locationFlags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT |
                      XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT | XR_SPACE_LOCATION_POSITION_TRACKED_BIT;
    l.pose = XrPosef{{0, 0, 0, 1}, {left ? -0.2f : 0.2f, 1.2f, -0.01f * (float)j}};
    l.radius = 0.01f;
    // The pose stays filled in, but no flag marks it valid, so a caller that skips the flags would
    // take it for a real joint.
    if (left && j == XR_HAND_JOINT_INDEX_TIP_EXT) l.locationFlags = 0;
    // The flags still claim a valid orientation, yet this quaternion has length 0. A caller that
    // normalises it without checking the length divides by zero.
    if (!left && j == XR_HAND_JOINT_THUMB_TIP_EXT) l.pose.orientation = XrQuaternionf{0, 0, 0, 0};
  }
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL view_configurations(XrInstance, XrSystemId, uint32_t capacity, uint32_t* count,
                                                   XrViewConfigurationType* out) {
  const XrViewConfigurationType t = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
  return two_call(capacity, count, out, &t, 1);
}

// The fields are set one by one because each element arrives with its own next chain, which must
// survive to be walked below.
XRAPI_ATTR XrResult XRAPI_CALL view_configuration_views(XrInstance, XrSystemId, XrViewConfigurationType,
                                                        uint32_t capacity, uint32_t* count, XrViewConfigurationView* out) {
  *count = 2;
  if (capacity == 0) return XR_SUCCESS;
  if (capacity < 2) return XR_ERROR_SIZE_INSUFFICIENT;
  for (uint32_t i = 0; i < 2; i++) {
    out[i].recommendedImageRectWidth = out[i].recommendedImageRectHeight = 256;
    out[i].maxImageRectWidth = out[i].maxImageRectHeight = 1024;
    out[i].recommendedSwapchainSampleCount = out[i].maxSwapchainSampleCount = 1;
    // Motion vectors: the widest on the right view, the tallest on the left.
    for (XrBaseOutStructure* n = (XrBaseOutStructure*)out[i].next; n; n = n->next)
      if (n->type == qn_xr::k_type_frame_synthesis_config_view) {
        auto* fs = (qn_xr::FrameSynthesisConfigView*)n;
        // Taking the largest of both views gives 80 x 72, which neither view reports alone: view 0
        // says 64 x 72 and view 1 says 80 x 48. A caller that looks at one view gets a different
        // size.
        fs->recommendedMotionVectorImageRectWidth = i ? 80 : 64;
        fs->recommendedMotionVectorImageRectHeight = i ? 48 : 72;
      }
  }
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL blend_modes(XrInstance, XrSystemId, XrViewConfigurationType, uint32_t capacity,
                                           uint32_t* count, XrEnvironmentBlendMode* out) {
  const XrEnvironmentBlendMode m = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
  return two_call(capacity, count, out, &m, 1);
}

// ---- the Vulkan layer: once armed, the required device reports another deviceUUID ----

bool other_gpu_armed = false;
// Links to the next element of the Vulkan call chain. layer_create_instance and
// layer_create_device fill them, and a later creation overwrites them, so they describe the most
// recent instance and device.
struct Layer {
  VkInstance instance = VK_NULL_HANDLE;
  PFN_vkGetInstanceProcAddr next_gipa = nullptr;
  PFN_vkGetDeviceProcAddr next_gdpa = nullptr;
  PFN_vkGetPhysicalDeviceProperties2 next_properties2 = nullptr;
} layer;

// Finds the loader's link record in a create info chain. The loader may chain several records with
// the same sType that differ in their function field, so both must match. The cast drops const
// because callers have to advance the link in place.
template <typename T>
T* link_info(const void* chain, VkStructureType type) {
  for (T* n = (T*)chain; n; n = (T*)n->pNext)
    if (n->sType == type && n->function == VK_LAYER_LINK_INFO) return n;
  return nullptr;
}

// The real query runs first, since there is no UUID to alter before it. Flipping all bits of the
// first byte always changes it, for example 0x10 to 0xef, and the result stays the same from query
// to query because the next element writes the value afresh each time. The device handle is not
// examined.
VKAPI_ATTR void VKAPI_CALL layer_properties2(VkPhysicalDevice pd, VkPhysicalDeviceProperties2* p) {
  layer.next_properties2(pd, p);
  if (!other_gpu_armed) return;
  for (VkBaseOutStructure* n = (VkBaseOutStructure*)p->pNext; n; n = n->pNext)
    if (n->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES)
      ((VkPhysicalDeviceIDProperties*)n)->deviceUUID[0] ^= 0xff;
}

// Joins the instance call chain: remember the next element, move the link on, create the instance
// through that element, then look up what the layer needs from the new instance.
VKAPI_ATTR VkResult VKAPI_CALL layer_create_instance(const VkInstanceCreateInfo* ci, const VkAllocationCallbacks* a,
                                                     VkInstance* out) {
  auto* li = link_info<VkLayerInstanceCreateInfo>(ci->pNext, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO);
  if (!li) return VK_ERROR_INITIALIZATION_FAILED;
  layer.next_gipa = li->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  // The next layer reads its own entry from this same record. Without the step it would find this
  // layer's entry again. The next function pointer must be taken before it.
  li->u.pLayerInfo = li->u.pLayerInfo->pNext;
  auto create = (PFN_vkCreateInstance)layer.next_gipa(VK_NULL_HANDLE, "vkCreateInstance");
  VkResult r = create(ci, a, out);
  if (r != VK_SUCCESS) return r;
  // Needed later, because layer_create_device looks up vkCreateDevice with this instance.
  layer.instance = *out;
  // An instance-level function has to be looked up with a live instance, so this cannot move above
  // the create call.
  layer.next_properties2 =
      (PFN_vkGetPhysicalDeviceProperties2)layer.next_gipa(*out, "vkGetPhysicalDeviceProperties2");
  return r;
}

// Works like layer_create_instance, but the link carries two next pointers. The instance one finds
// vkCreateDevice, and the device one is kept for layer_gdpa.
VKAPI_ATTR VkResult VKAPI_CALL layer_create_device(VkPhysicalDevice pd, const VkDeviceCreateInfo* ci,
                                                   const VkAllocationCallbacks* a, VkDevice* out) {
  auto* li = link_info<VkLayerDeviceCreateInfo>(ci->pNext, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO);
  if (!li) return VK_ERROR_INITIALIZATION_FAILED;
  PFN_vkGetInstanceProcAddr gipa = li->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  layer.next_gdpa = li->u.pLayerInfo->pfnNextGetDeviceProcAddr;
  li->u.pLayerInfo = li->u.pLayerInfo->pNext;
  auto create = (PFN_vkCreateDevice)gipa(layer.instance, "vkCreateDevice");
  return create(pd, ci, a, out);
}

// The layer changes no device-level function, so everything but its own name goes straight to the
// next element.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL layer_gdpa(VkDevice device, const char* name) {
  if (strcmp(name, "vkGetDeviceProcAddr") == 0) return (PFN_vkVoidFunction)layer_gdpa;
  return layer.next_gdpa(device, name);
}

// The lookup the Vulkan loader uses for this layer. Intercepted names return the layer's functions
// and the rest pass down the chain.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL layer_gipa(VkInstance instance, const char* name) {
  if (strcmp(name, "vkGetInstanceProcAddr") == 0) return (PFN_vkVoidFunction)layer_gipa;
  if (strcmp(name, "vkCreateInstance") == 0) return (PFN_vkVoidFunction)layer_create_instance;
  if (strcmp(name, "vkCreateDevice") == 0) return (PFN_vkVoidFunction)layer_create_device;
  if (strcmp(name, "vkGetDeviceProcAddr") == 0) return (PFN_vkVoidFunction)layer_gdpa;
  // Both spellings must be caught, because a caller that asked for the KHR alias would otherwise
  // get the unaltered UUID.
  if (strcmp(name, "vkGetPhysicalDeviceProperties2") == 0 || strcmp(name, "vkGetPhysicalDeviceProperties2KHR") == 0)
    return (PFN_vkVoidFunction)layer_properties2;
  // Before layer_create_instance has run there is no next element yet, so unknown names give null.
  return layer.next_gipa ? layer.next_gipa(instance, name) : nullptr;
}

// ---- Vulkan ----

XRAPI_ATTR XrResult XRAPI_CALL vk_requirements(XrInstance, XrSystemId, XrGraphicsRequirementsVulkanKHR* r) {
  // These limits are packed as XrVersion, which is laid out differently from Vulkan's own 32-bit
  // version numbers.
  r->minApiVersionSupported = XR_MAKE_VERSION(1, 1, 0);
  r->maxApiVersionSupported = XR_MAKE_VERSION(1, 3, 0);
  return XR_SUCCESS;
}

// The folder of this library's Vulkan layer manifest.
std::string layer_folder() {
  Dl_info info = {};
  // The address of a function in this library leads to the library's own file. "/t/libx.so" gives
  // "/t/vk_layer". With no slash in the name, rfind returns npos, npos + 1 wraps to 0, and the
  // result is the relative "vk_layer".
  dladdr((void*)&layer_folder, &info);
  std::string path = info.dli_fname ? info.dli_fname : "";
  return path.substr(0, path.rfind('/') + 1) + "vk_layer";
}

// Creates the instance on the application's behalf. The Vulkan result travels separately in vr, so
// an XR_SUCCESS return does not by itself mean that an instance exists.
XRAPI_ATTR XrResult XRAPI_CALL vk_create_instance(XrInstance, const XrVulkanInstanceCreateInfoKHR* ci, VkInstance* out,
                                                  VkResult* vr) {
  g.gipa = ci->pfnGetInstanceProcAddr;
  auto create = (PFN_vkCreateInstance)g.gipa(VK_NULL_HANDLE, "vkCreateInstance");
  // A shallow copy, so the layer list can be extended without touching the application's
  // structure. Its pNext chain and extension names still point at the application's data.
  VkInstanceCreateInfo vci = *ci->vulkanCreateInfo;
  std::vector<const char*> layers(vci.ppEnabledLayerNames, vci.ppEnabledLayerNames + vci.enabledLayerCount);
  if (g.opt.other_gpu) {
    // Our layer is found through the loader's added layer path, then enabled below the application's.
    std::string path = layer_folder();
    // An existing value is kept behind our folder. The variable has to be set before the create
    // call, because that is when the Vulkan loader searches for layers.
    if (const char* old = getenv("VK_ADD_LAYER_PATH")) path = path + ":" + old;
    setenv("VK_ADD_LAYER_PATH", path.c_str(), 1);
    layers.push_back("VK_LAYER_QN_test_xr_other_gpu");
    // Count and pointer are taken after push_back, which may have moved the vector's storage.
    vci.enabledLayerCount = (uint32_t)layers.size();
    vci.ppEnabledLayerNames = layers.data();
  }
  *vr = create(&vci, nullptr, out);
  // A new instance begins with the true UUID again, until a repeated device query arms the change.
  other_gpu_armed = false;
  g.vk_instance = *out;
  note("xrCreateVulkanInstanceKHR");
  return XR_SUCCESS;
}

// Picks the first physical device that Vulkan lists. Room for one is enough: with more devices
// present the call returns VK_INCOMPLETE, which is accepted below.
XRAPI_ATTR XrResult XRAPI_CALL vk_graphics_device(XrInstance, const XrVulkanGraphicsDeviceGetInfoKHR* gi,
                                                  VkPhysicalDevice* out) {
  auto enumerate = (PFN_vkEnumeratePhysicalDevices)g.gipa(gi->vulkanInstance, "vkEnumeratePhysicalDevices");
  uint32_t n = 1;
  VkPhysicalDevice pd[1];
  VkResult r = enumerate(gi->vulkanInstance, &n, pd);
  if ((r != VK_SUCCESS && r != VK_INCOMPLETE) || n == 0) return XR_ERROR_RUNTIME_FAILURE;
  *out = pd[0];
  // The first query is the device's creation; later ones are the checks after a loss.
  if (g.opt.other_gpu && ++g.device_queries > 1) other_gpu_armed = true;
  note("xrGetVulkanGraphicsDevice2KHR");
  return XR_SUCCESS;
}

// Looks up vkCreateDevice through the stored instance, so the call also passes through the layers
// enabled on it. The application's create info is handed on unchanged.
XRAPI_ATTR XrResult XRAPI_CALL vk_create_device(XrInstance, const XrVulkanDeviceCreateInfoKHR* ci, VkDevice* out,
                                                VkResult* vr) {
  auto create = (PFN_vkCreateDevice)g.gipa(g.vk_instance, "vkCreateDevice");
  *vr = create(ci->vulkanPhysicalDevice, ci->vulkanCreateInfo, nullptr, out);
  note("xrCreateVulkanDeviceKHR");
  return XR_SUCCESS;
}

// ---- sessions and events ----

XRAPI_ATTR XrResult XRAPI_CALL create_session(XrInstance, const XrSessionCreateInfo* ci, XrSession* out) {
  // Only the first structure of the chain is looked at, so a graphics binding has to come directly
  // after the create info.
  const XrGraphicsBindingVulkan2KHR* b = (const XrGraphicsBindingVulkan2KHR*)ci->next;
  // The rule flips with the headless extension: with it, any chained structure is refused; without
  // it, a Vulkan binding is mandatory.
  if (g.enabled.count("XR_MND_headless")) {
    if (b) return XR_ERROR_VALIDATION_FAILURE;
  } else {
    if (!b || b->type != XR_TYPE_GRAPHICS_BINDING_VULKAN2_KHR) return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    // The device is borrowed from the application and is not destroyed here. Swapchains create
    // their images on it, so they must be gone before the application destroys it.
    g.physical = b->physicalDevice;
    g.device = b->device;
    g.family = b->queueFamilyIndex;
    g.queue_index = b->queueIndex;
  }
  g.session = true;
  g.running = g.exit_requested = false;
  g.frames = 0;
  g.perf_sent = false;
  // Drops whatever an earlier session left undelivered, so that IDLE is the first change queued
  // for this one.
  g.queued.clear();
  g.queued.push_back(XR_SESSION_STATE_IDLE);
  note("xrCreateSession");
  *out = current_session = new_handle<XrSession>();
  return XR_SUCCESS;
}

// Clearing session makes poll_event report no events, whatever state was reached.
XRAPI_ATTR XrResult XRAPI_CALL destroy_session(XrSession) {
  g.session = false;
  g.queued.clear();
  note("xrDestroySession");
  return XR_SUCCESS;
}


// Delivers at most one event per drain. For a new session the polls give IDLE, none, READY, none,
// and then nothing more until xrBeginSession sets running, after which SYNCHRONIZED, VISIBLE and
// FOCUSED follow in the same rhythm.
XRAPI_ATTR XrResult XRAPI_CALL poll_event(XrInstance, XrEventDataBuffer* ev) {
  // One state change per drain: after an event the next call says none, and arms the next step.
  if (g.drained || !g.session) {
    g.drained = false;
    return XR_EVENT_UNAVAILABLE;
  }
  // Sent once per session, ahead of any queued state change, which then waits for the next drain.
  // create_session clears perf_sent.
  if (g.opt.perf_notify && !g.perf_sent && g.state == XR_SESSION_STATE_FOCUSED) {
    g.perf_sent = true;
    XrEventDataPerfSettingsEXT* e = (XrEventDataPerfSettingsEXT*)ev;
    e->type = XR_TYPE_EVENT_DATA_PERF_SETTINGS_EXT;
    e->next = nullptr;
    e->domain = XR_PERF_SETTINGS_DOMAIN_GPU_EXT;
    e->subDomain = XR_PERF_SETTINGS_SUB_DOMAIN_RENDERING_EXT;
    e->fromLevel = XR_PERF_SETTINGS_NOTIF_LEVEL_NORMAL_EXT;
    e->toLevel = XR_PERF_SETTINGS_NOTIF_LEVEL_WARNING_EXT;
    g.drained = true;
    return XR_SUCCESS;
  }
  // Changes queued by the end of a session, an exit request or a loss take precedence. A step is
  // worked out only when none waits, and states without a successor here, such as LOSS_PENDING,
  // stay put.
  if (g.queued.empty()) {
    XrSessionState next = XR_SESSION_STATE_UNKNOWN;
    if (!g.exit_requested) {
      if (g.state == XR_SESSION_STATE_IDLE && !g.running) next = XR_SESSION_STATE_READY;
      else if (g.state == XR_SESSION_STATE_READY && g.running) next = XR_SESSION_STATE_SYNCHRONIZED;
      else if (g.state == XR_SESSION_STATE_SYNCHRONIZED) next = XR_SESSION_STATE_VISIBLE;
      else if (g.state == XR_SESSION_STATE_VISIBLE) next = XR_SESSION_STATE_FOCUSED;
    }
    // Returns without setting drained, since no event went out. The next poll therefore tests
    // again at once, for example while READY waits for xrBeginSession.
    if (next == XR_SESSION_STATE_UNKNOWN) return XR_EVENT_UNAVAILABLE;
    g.queued.push_back(next);
  }
  XrEventDataSessionStateChanged* e = (XrEventDataSessionStateChanged*)ev;
  e->type = XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED;
  e->next = nullptr;
  e->session = current_session;
  e->state = g.queued.front();
  e->time = now_ns();
  // The state moves only on delivery, so the runtime's view matches what the application has been
  // told.
  g.state = e->state;
  g.queued.pop_front();
  g.drained = true;
  return XR_SUCCESS;
}

// Allows the step from READY to SYNCHRONIZED on a later poll.
XRAPI_ATTR XrResult XRAPI_CALL begin_session(XrSession, const XrSessionBeginInfo*) {
  g.running = true;
  note("xrBeginSession");
  return XR_SUCCESS;
}

// Queues both closing states, delivered in separate drains. EXITING already waits when IDLE is
// delivered, so the queue is not empty and the automatic step from IDLE back to READY does not
// run.
XRAPI_ATTR XrResult XRAPI_CALL end_session(XrSession) {
  g.running = false;
  g.queued.push_back(XR_SESSION_STATE_IDLE);
  g.queued.push_back(XR_SESSION_STATE_EXITING);
  note("xrEndSession");
  return XR_SUCCESS;
}

// Empties the queue first so that a waiting change cannot arrive before STOPPING. The flag then
// blocks further automatic steps until a new session is created.
XRAPI_ATTR XrResult XRAPI_CALL request_exit(XrSession) {
  g.exit_requested = true;
  g.queued.clear();
  g.queued.push_back(XR_SESSION_STATE_STOPPING);
  note("xrRequestExitSession");
  return XR_SUCCESS;
}

// ---- spaces, frames, views ----

XRAPI_ATTR XrResult XRAPI_CALL reference_spaces(XrSession, uint32_t capacity, uint32_t* count,
                                                XrReferenceSpaceType* out) {
  const XrReferenceSpaceType t[3] = {XR_REFERENCE_SPACE_TYPE_VIEW, XR_REFERENCE_SPACE_TYPE_LOCAL,
                                     XR_REFERENCE_SPACE_TYPE_STAGE};
  return two_call(capacity, count, out, t, 3);
}

// Reference spaces and action spaces both come from here, so destroy_space and the quad check in
// end_frame cover both kinds.
XrSpace new_space() {
  XrSpace s = new_handle<XrSpace>();
  g.spaces.insert((uint64_t)(uintptr_t)s);
  return s;
}

XRAPI_ATTR XrResult XRAPI_CALL create_reference_space(XrSession, const XrReferenceSpaceCreateInfo*, XrSpace* out) {
  *out = new_space();
  return XR_SUCCESS;
}

// A space that is unknown or already destroyed gives an error and no log line, so the log counts
// successful destructions only.
XRAPI_ATTR XrResult XRAPI_CALL destroy_space(XrSpace s) {
  if (!g.spaces.erase((uint64_t)(uintptr_t)s)) return XR_ERROR_HANDLE_INVALID;
  note("xrDestroySpace");
  return XR_SUCCESS;
}

// The answer is the same for every pair of spaces: upright and 1.5 m below the base. The pose is
// marked valid but not tracked.
XRAPI_ATTR XrResult XRAPI_CALL locate_space(XrSpace, XrSpace, XrTime, XrSpaceLocation* loc) {
  loc->locationFlags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
  loc->pose = XrPosef{{0, 0, 0, 1}, {0, -1.5f, 0}};
  return XR_SUCCESS;
}

// Returns at once instead of pacing the caller. The period is one second divided by 72, in whole
// nanoseconds, in step with the 72 Hz that refresh_rate reports.
XRAPI_ATTR XrResult XRAPI_CALL wait_frame(XrSession, const XrFrameWaitInfo*, XrFrameState* fs) {
  note("xrWaitFrame");
  fs->predictedDisplayTime = now_ns();
  fs->predictedDisplayPeriod = 13888888;
  // An application that obeys this flag draws nothing before VISIBLE has been delivered, though
  // its frame loop already runs in SYNCHRONIZED.
  fs->shouldRender = g.state == XR_SESSION_STATE_VISIBLE || g.state == XR_SESSION_STATE_FOCUSED;
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL begin_frame(XrSession, const XrFrameBeginInfo*) {
  note("xrBeginFrame");
  return XR_SUCCESS;
}

// Logs the image width of each quad layer and passes over the other layer types, then counts the
// frame.
XRAPI_ATTR XrResult XRAPI_CALL end_frame(XrSession, const XrFrameEndInfo* ei) {
  for (uint32_t i = 0; i < ei->layerCount; i++) {
    if (ei->layers[i]->type != XR_TYPE_COMPOSITION_LAYER_QUAD) continue;
    const XrCompositionLayerQuad* q = (const XrCompositionLayerQuad*)ei->layers[i];
    note("xrEndFrame quad %s %ld", "", (long)q->subImage.imageRect.extent.width);
    // Catches a quad that refers to a space the application has already destroyed, which would
    // otherwise pass unnoticed.
    if (!g.spaces.count((uint64_t)(uintptr_t)q->space)) note("xrEndFrame quad in a destroyed space");
  }
  note("xrEndFrame");
  g.frames++;
  // The equality makes this happen once per session: with lose_at=3 the third xrEndFrame queues
  // the loss and the fourth does not. create_session resets the count, so a following session is
  // lost after three frames too.
  if (g.opt.lose_at && g.frames == g.opt.lose_at) g.queued.push_back(XR_SESSION_STATE_LOSS_PENDING);
  return XR_SUCCESS;
}

// Two eyes 64 mm apart at a height of 1.6 m, each with a symmetric field of 0.8 rad to every side.
// Capacity 0 is a size query and capacity 1 an error; neither writes the view state.
XRAPI_ATTR XrResult XRAPI_CALL locate_views(XrSession, const XrViewLocateInfo*, XrViewState* vs, uint32_t capacity,
                                            uint32_t* count, XrView* views) {
  *count = 2;
  if (capacity < 2) return capacity ? XR_ERROR_SIZE_INSUFFICIENT : XR_SUCCESS;
  vs->viewStateFlags = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT;
  for (uint32_t i = 0; i < 2; i++) {
    views[i].pose = XrPosef{{0, 0, 0, 1}, {i ? 0.032f : -0.032f, 1.6f, 0}};
    views[i].fov = XrFovf{-0.8f, 0.8f, 0.8f, -0.8f};
  }
  return XR_SUCCESS;
}

// ---- paths and actions ----

XRAPI_ATTR XrResult XRAPI_CALL string_to_path(XrInstance, const char* s, XrPath* out) {
  // A known string returns its earlier path, so equal strings always compare equal as XrPath. The
  // search is linear.
  for (size_t i = 0; i < g.paths.size(); i++)
    if (g.paths[i] == s) {
      *out = i + 1;
      return XR_SUCCESS;
    }
  g.paths.push_back(s);
  *out = g.paths.size();
  return XR_SUCCESS;
}

// The count includes the terminating zero, so "/user" needs 6 bytes, and memcpy copies that zero
// as well. Path 0 and numbers beyond the list are refused.
XRAPI_ATTR XrResult XRAPI_CALL path_to_string(XrInstance, XrPath p, uint32_t capacity, uint32_t* count, char* out) {
  if (p == 0 || p > g.paths.size()) return XR_ERROR_PATH_INVALID;
  const std::string& s = g.paths[p - 1];
  *count = (uint32_t)s.size() + 1;
  if (capacity == 0) return XR_SUCCESS;
  if (capacity < *count) return XR_ERROR_SIZE_INSUFFICIENT;
  memcpy(out, s.c_str(), *count);
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL create_action_set(XrInstance, const XrActionSetCreateInfo*, XrActionSet* out) {
  *out = new_handle<XrActionSet>();
  return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL destroy_action_set(XrActionSet) { return XR_SUCCESS; }
XRAPI_ATTR XrResult XRAPI_CALL create_action(XrActionSet, const XrActionCreateInfo*, XrAction* out) {
  *out = new_handle<XrAction>();
  return XR_SUCCESS;
}
// Logs the profile by name with its number of bindings. The profile must be a path from
// string_to_path, because it is used as an index without a range check.
XRAPI_ATTR XrResult XRAPI_CALL suggest_bindings(XrInstance, const XrInteractionProfileSuggestedBinding* sb) {
  note("suggested %s %ld", g.paths[sb->interactionProfile - 1].c_str(), (long)sb->countSuggestedBindings);
  return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL attach_action_sets(XrSession, const XrSessionActionSetsAttachInfo*) { return XR_SUCCESS; }
XRAPI_ATTR XrResult XRAPI_CALL sync_actions(XrSession, const XrActionsSyncInfo*) { return XR_SUCCESS; }
// The boolean, float and vector queries all report an inactive action, so the application sees no
// button, trigger or stick input.
XRAPI_ATTR XrResult XRAPI_CALL state_boolean(XrSession, const XrActionStateGetInfo*, XrActionStateBoolean* s) {
  s->isActive = XR_FALSE;
  return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL state_float(XrSession, const XrActionStateGetInfo*, XrActionStateFloat* s) {
  s->isActive = XR_FALSE;
  return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL state_vector2(XrSession, const XrActionStateGetInfo*, XrActionStateVector2f* s) {
  s->isActive = XR_FALSE;
  return XR_SUCCESS;
}
// Poses are the exception and count as active, so the controllers appear present although their
// inputs are idle.
XRAPI_ATTR XrResult XRAPI_CALL state_pose(XrSession, const XrActionStateGetInfo*, XrActionStatePose* s) {
  s->isActive = XR_TRUE;
  return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL create_action_space(XrSession, const XrActionSpaceCreateInfo*, XrSpace* out) {
  *out = new_space();
  return XR_SUCCESS;
}
// Goes through string_to_path so that the result equals the path the application got for the same
// string, or is added to the list if it never asked. The hand in question makes no difference.
XRAPI_ATTR XrResult XRAPI_CALL current_profile(XrSession, XrPath, XrInteractionProfileState* s) {
  XrPath p = 0;
  string_to_path(XR_NULL_HANDLE, "/interaction_profiles/oculus/touch_controller", &p);
  s->interactionProfile = p;
  return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL haptic_apply(XrSession, const XrHapticActionInfo*, const XrHapticBaseHeader*) {
  return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL haptic_stop(XrSession, const XrHapticActionInfo*) { return XR_SUCCESS; }

// ---- swapchains ----

XRAPI_ATTR XrResult XRAPI_CALL swapchain_formats(XrSession, uint32_t capacity, uint32_t* count, int64_t* out) {
  // Listed in order of preference. The two lists differ only in the colour format, so depth is
  // available with no_srgb as well.
  const int64_t with_srgb[2] = {VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_D32_SFLOAT};
  const int64_t without[2] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_D32_SFLOAT};
  return two_call(capacity, count, out, g.opt.no_srgb ? without : with_srgb, 2);
}

// Images start in the attachment layout the application renders in.
void to_attachment_layout(const Swapchain& sc, bool depth) {
  auto gdpa = (PFN_vkGetDeviceProcAddr)g.gipa(g.vk_instance, "vkGetDeviceProcAddr");
// Declares a local function pointer under the Vulkan function's own name, so the code below reads
// like ordinary Vulkan while each call goes to the session's device.
#define DEV(name) auto name = (PFN_##name)gdpa(g.device, #name)
  DEV(vkGetDeviceQueue);
  DEV(vkCreateCommandPool);
  DEV(vkAllocateCommandBuffers);
  DEV(vkBeginCommandBuffer);
  DEV(vkCmdPipelineBarrier);
  DEV(vkEndCommandBuffer);
  DEV(vkQueueSubmit);
  DEV(vkQueueWaitIdle);
  DEV(vkDestroyCommandPool);
#undef DEV
  VkQueue queue;
  // This is the application's own queue. Vulkan wants access to a queue serialised by its users,
  // so the application must not submit to it from another thread while a swapchain is being
  // created.
  vkGetDeviceQueue(g.device, g.family, g.queue_index, &queue);
  VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pi.queueFamilyIndex = g.family;
  VkCommandPool pool;
  vkCreateCommandPool(g.device, &pi, nullptr, &pool);
  VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  VkCommandBuffer cb;
  vkAllocateCommandBuffers(g.device, &ai, &cb);
  VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  vkBeginCommandBuffer(cb, &bi);
  for (const Image& im : sc.images) {
    VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.dstAccessMask = depth ? VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT : VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    // UNDEFINED discards the contents, which is fine because the images are new.
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = depth ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = im.image;
    // Covers every array layer, so a swapchain with one layer per eye is transitioned completely.
    b.subresourceRange = {(VkImageAspectFlags)(depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT), 0, 1, 0,
                          VK_REMAINING_ARRAY_LAYERS};
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &b);
  }
  vkEndCommandBuffer(cb);
  VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb;
  vkQueueSubmit(queue, 1, &si, VK_NULL_HANDLE);
  // The pool may be destroyed only after the GPU has finished with its command buffer. The wait
  // also means that the images are ready when the call returns.
  vkQueueWaitIdle(queue);
  vkDestroyCommandPool(g.device, pool, nullptr);
}

// Builds the images on the application's device, with the count taken from the images option, and
// moves them to their starting layout once all of them exist.
XRAPI_ATTR XrResult XRAPI_CALL create_swapchain(XrSession, const XrSwapchainCreateInfo* ci, XrSwapchain* out) {
  auto gdpa = (PFN_vkGetDeviceProcAddr)g.gipa(g.vk_instance, "vkGetDeviceProcAddr");
  auto create_image = (PFN_vkCreateImage)gdpa(g.device, "vkCreateImage");
  auto requirements = (PFN_vkGetImageMemoryRequirements)gdpa(g.device, "vkGetImageMemoryRequirements");
  auto allocate = (PFN_vkAllocateMemory)gdpa(g.device, "vkAllocateMemory");
  auto bind = (PFN_vkBindImageMemory)gdpa(g.device, "vkBindImageMemory");
  auto memory_props = (PFN_vkGetPhysicalDeviceMemoryProperties)g.gipa(g.vk_instance, "vkGetPhysicalDeviceMemoryProperties");
  VkPhysicalDeviceMemoryProperties mp;
  memory_props(g.physical, &mp);
  // This one bit selects the image usage here, and the access mask, layout and aspect in
  // to_attachment_layout.
  bool depth = ci->usageFlags & XR_SWAPCHAIN_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  Swapchain* sc = new Swapchain;
  for (uint32_t i = 0; i < g.opt.images; i++) {
    VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = (VkFormat)ci->format;
    ii.extent = {ci->width, ci->height, 1};
    ii.mipLevels = 1;
    ii.arrayLayers = ci->arraySize;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Sampling and copying out are always allowed, whatever usage the application asked for, so
    // the contents can be read back.
    ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
               (depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    Image im = {};
    if (create_image(g.device, &ii, nullptr, &im.image) != VK_SUCCESS) return XR_ERROR_RUNTIME_FAILURE;
    VkMemoryRequirements req;
    requirements(g.device, im.image, &req);
    VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    // Takes the lowest memory type the image allows: bits 0110 give type 1. No property such as
    // device-local is asked for.
    for (uint32_t t = 0; t < mp.memoryTypeCount; t++)
      if (req.memoryTypeBits & (1u << t)) {
        ai.memoryTypeIndex = t;
        break;
      }
    if (allocate(g.device, &ai, nullptr, &im.memory) != VK_SUCCESS) return XR_ERROR_RUNTIME_FAILURE;
    bind(g.device, im.image, im.memory, 0);
    sc->images.push_back(im);
  }
  to_attachment_layout(*sc, depth);
  note("xrCreateSwapchain %s %ld", "", (long)ci->width);
  *out = (XrSwapchain)sc;
  return XR_SUCCESS;
}

// The device must still exist, and the GPU must have finished with the images, because nothing
// here waits for it.
XRAPI_ATTR XrResult XRAPI_CALL destroy_swapchain(XrSwapchain h) {
  Swapchain* sc = (Swapchain*)h;
  auto gdpa = (PFN_vkGetDeviceProcAddr)g.gipa(g.vk_instance, "vkGetDeviceProcAddr");
  auto destroy_image = (PFN_vkDestroyImage)gdpa(g.device, "vkDestroyImage");
  auto free_memory = (PFN_vkFreeMemory)gdpa(g.device, "vkFreeMemory");
  for (Image& im : sc->images) {
    destroy_image(g.device, im.image, nullptr);
    free_memory(g.device, im.memory, nullptr);
  }
  delete sc;
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL swapchain_images(XrSwapchain h, uint32_t capacity, uint32_t* count,
                                                XrSwapchainImageBaseHeader* out) {
  Swapchain* sc = (Swapchain*)h;
  *count = (uint32_t)sc->images.size();
  if (capacity == 0) return XR_SUCCESS;
  if (capacity < *count) return XR_ERROR_SIZE_INSUFFICIENT;
  // The caller passes an array of the Vulkan structure behind a base header pointer. Indexing
  // needs the real type to get the right stride, and only the image field is written.
  XrSwapchainImageVulkan2KHR* vk = (XrSwapchainImageVulkan2KHR*)out;
  for (uint32_t i = 0; i < *count; i++) vk[i].image = sc->images[i].image;
  return XR_SUCCESS;
}

// Hands out images in turn, 0, 1, 2, 0 with the default three. It does not check that an earlier
// image was released.
XRAPI_ATTR XrResult XRAPI_CALL acquire_image(XrSwapchain h, const XrSwapchainImageAcquireInfo*, uint32_t* index) {
  Swapchain* sc = (Swapchain*)h;
  *index = sc->next;
  sc->next = (sc->next + 1) % (uint32_t)sc->images.size();
  return XR_SUCCESS;
}
// No compositor reads the images, so there is nothing to wait for and nothing to do on release.
XRAPI_ATTR XrResult XRAPI_CALL wait_image(XrSwapchain, const XrSwapchainImageWaitInfo*) { return XR_SUCCESS; }
XRAPI_ATTR XrResult XRAPI_CALL release_image(XrSwapchain, const XrSwapchainImageReleaseInfo*) { return XR_SUCCESS; }

// 20 refresh rates, 60 Hz up in steps of 4 Hz: more than the engine keeps.
XRAPI_ATTR XrResult XRAPI_CALL refresh_rates(XrSession, uint32_t capacity, uint32_t* count, float* out) {
  // The values run from 60 to 136 Hz, and the 72 Hz that refresh_rate reports is among them, at
  // index 3.
  float rates[20];
  for (uint32_t i = 0; i < 20; i++) rates[i] = 60.0f + 4.0f * (float)i;
  return two_call(capacity, count, out, rates, 20);
}
XRAPI_ATTR XrResult XRAPI_CALL refresh_rate(XrSession, float* out) {
  *out = 72.0f;
  return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL request_refresh_rate(XrSession, float) { return XR_SUCCESS; }

// The space belongs to the domain string, so the line ends for example in "cpu 50" for the
// sustained high level.
XRAPI_ATTR XrResult XRAPI_CALL perf_level(XrSession, XrPerfSettingsDomainEXT domain, XrPerfSettingsLevelEXT level) {
  note("xrPerfSettingsSetPerformanceLevelEXT %s%ld", domain == XR_PERF_SETTINGS_DOMAIN_CPU_EXT ? "cpu " : "gpu ",
       (long)level);
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL color_spaces(XrSession, uint32_t capacity, uint32_t* count, XrColorSpaceFB* out) {
  // Rec.709 stands last so that no_rec709 can drop it by shortening the count to 1.
  const XrColorSpaceFB all[2] = {XR_COLOR_SPACE_REC2020_FB, XR_COLOR_SPACE_REC709_FB};
  return two_call(capacity, count, out, all, g.opt.no_rec709 ? 1 : 2);
}
XRAPI_ATTR XrResult XRAPI_CALL set_color_space(XrSession, XrColorSpaceFB space) {
  note("xrSetColorSpaceFB %s%ld", "", (long)space);
  return XR_SUCCESS;
}

// Passthrough: present so that the functions resolve; the engine starts none.
XRAPI_ATTR XrResult XRAPI_CALL passthrough_create(XrSession, const XrPassthroughCreateInfoFB*, XrPassthroughFB* out) {
  *out = new_handle<XrPassthroughFB>();
  return XR_SUCCESS;
}
// Serves destroy, start and pause alike in k_entries, since all three take just the passthrough
// handle.
XRAPI_ATTR XrResult XRAPI_CALL passthrough_handle(XrPassthroughFB) { return XR_SUCCESS; }
XRAPI_ATTR XrResult XRAPI_CALL passthrough_layer_create(XrSession, const XrPassthroughLayerCreateInfoFB*,
                                                        XrPassthroughLayerFB* out) {
  *out = new_handle<XrPassthroughLayerFB>();
  return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL passthrough_layer_destroy(XrPassthroughLayerFB) { return XR_SUCCESS; }

// Must stay in step with now_ns, or converted times would not compare with the times in events and
// frame states.
XRAPI_ATTR XrResult XRAPI_CALL convert_timespec(XrInstance, const struct timespec* ts, XrTime* out) {
  *out = (XrTime)ts->tv_sec * 1000000000 + ts->tv_nsec;
  return XR_SUCCESS;
}

struct Entry {
  const char* name;
  PFN_xrVoidFunction fn;
};
// Turns the API name into the lookup string and erases the function's type. The compiler therefore
// cannot check that a function matches its API signature; that has to be verified by hand when
// adding an entry.
#define E(name, fn) {#name, (PFN_xrVoidFunction)fn}
// The only way in for the application: a function that is not listed here resolves to
// XR_ERROR_FUNCTION_UNSUPPORTED, even when its extension is advertised.
const Entry k_entries[] = {
    E(xrEnumerateInstanceExtensionProperties, enumerate_extensions), E(xrEnumerateApiLayerProperties, enumerate_layers),
    E(xrCreateInstance, create_instance), E(xrDestroyInstance, destroy_instance),
    E(xrGetInstanceProperties, instance_properties), E(xrResultToString, result_to_string), E(xrGetSystem, get_system),
    E(xrGetSystemProperties, system_properties), E(xrPollEvent, poll_event),
    E(xrEnumerateViewConfigurations, view_configurations),
    E(xrEnumerateViewConfigurationViews, view_configuration_views),
    E(xrEnumerateEnvironmentBlendModes, blend_modes), E(xrCreateSession, create_session),
    E(xrDestroySession, destroy_session), E(xrBeginSession, begin_session), E(xrEndSession, end_session),
    E(xrRequestExitSession, request_exit), E(xrEnumerateReferenceSpaces, reference_spaces),
    E(xrCreateReferenceSpace, create_reference_space), E(xrDestroySpace, destroy_space), E(xrLocateSpace, locate_space),
    E(xrWaitFrame, wait_frame), E(xrBeginFrame, begin_frame), E(xrEndFrame, end_frame), E(xrLocateViews, locate_views),
    E(xrStringToPath, string_to_path), E(xrPathToString, path_to_string), E(xrCreateActionSet, create_action_set),
    E(xrDestroyActionSet, destroy_action_set), E(xrCreateAction, create_action),
    E(xrSuggestInteractionProfileBindings, suggest_bindings), E(xrAttachSessionActionSets, attach_action_sets),
    E(xrSyncActions, sync_actions), E(xrGetActionStateBoolean, state_boolean), E(xrGetActionStateFloat, state_float),
    E(xrGetActionStateVector2f, state_vector2), E(xrGetActionStatePose, state_pose),
    E(xrCreateActionSpace, create_action_space), E(xrGetCurrentInteractionProfile, current_profile),
    E(xrApplyHapticFeedback, haptic_apply), E(xrStopHapticFeedback, haptic_stop),
    E(xrEnumerateSwapchainFormats, swapchain_formats), E(xrCreateSwapchain, create_swapchain),
    E(xrDestroySwapchain, destroy_swapchain), E(xrEnumerateSwapchainImages, swapchain_images),
    E(xrAcquireSwapchainImage, acquire_image), E(xrWaitSwapchainImage, wait_image),
    E(xrReleaseSwapchainImage, release_image), E(xrGetVulkanGraphicsRequirements2KHR, vk_requirements),
    E(xrCreateVulkanInstanceKHR, vk_create_instance), E(xrGetVulkanGraphicsDevice2KHR, vk_graphics_device),
    E(xrCreateVulkanDeviceKHR, vk_create_device), E(xrConvertTimespecTimeToTimeKHR, convert_timespec),
    E(xrCreateHandTrackerEXT, create_hand_tracker), E(xrDestroyHandTrackerEXT, destroy_hand_tracker),
    E(xrLocateHandJointsEXT, locate_hand_joints), E(xrEnumerateDisplayRefreshRatesFB, refresh_rates),
    E(xrGetDisplayRefreshRateFB, refresh_rate), E(xrRequestDisplayRefreshRateFB, request_refresh_rate),
    E(xrPerfSettingsSetPerformanceLevelEXT, perf_level), E(xrEnumerateColorSpacesFB, color_spaces),
    E(xrSetColorSpaceFB, set_color_space), E(xrCreatePassthroughFB, passthrough_create),
    E(xrDestroyPassthroughFB, passthrough_handle), E(xrPassthroughStartFB, passthrough_handle),
    E(xrPassthroughPauseFB, passthrough_handle), E(xrCreatePassthroughLayerFB, passthrough_layer_create),
    E(xrDestroyPassthroughLayerFB, passthrough_layer_destroy),
};
#undef E

// Ignores the instance, so lookups also work before one exists. With no_passthrough_layer a single
// name is hidden while XR_FB_passthrough stays advertised, which shows how the application copes
// with a partly resolved extension.
XRAPI_ATTR XrResult XRAPI_CALL get_instance_proc_addr(XrInstance, const char* name, PFN_xrVoidFunction* out) {
  for (const Entry& e : k_entries)
    if (strcmp(e.name, name) == 0 && !(g.opt.no_passthrough_layer && strcmp(name, "xrCreatePassthroughLayerFB") == 0)) {
      *out = e.fn;
      return XR_SUCCESS;
    }
  *out = nullptr;
  return XR_ERROR_FUNCTION_UNSUPPORTED;
}

}  // namespace

// Entry point for the Vulkan loader when it uses this library as a layer. It needs C linkage and
// default visibility to be found by name.
extern "C" __attribute__((visibility("default"))) VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* v) {
  if (!v || v->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT) return VK_ERROR_INITIALIZATION_FAILED;
  // Lowers the loader's offer to 2, the highest interface version accepted here, and leaves a
  // smaller offer as it is.
  if (v->loaderLayerInterfaceVersion > 2) v->loaderLayerInterfaceVersion = 2;
  v->pfnGetInstanceProcAddr = layer_gipa;
  v->pfnGetDeviceProcAddr = layer_gdpa;
  // Null says that the layer adds no physical device functions of its own.
  v->pfnGetPhysicalDeviceProcAddr = nullptr;
  return VK_SUCCESS;
}

// Entry point for the OpenXR loader. Interface version 1 must lie within the loader's range, so a
// range of 1 to 1 passes and one starting at 2 is refused. After that, the loader reaches every
// other call through get_instance_proc_addr.
extern "C" __attribute__((visibility("default"))) XrResult xrNegotiateLoaderRuntimeInterface(
    const NegotiateLoaderInfo* info, NegotiateRuntimeRequest* request) {
  if (!info || !request || info->structType != LOADER_INFO || request->structType != RUNTIME_REQUEST ||
      info->minInterfaceVersion > 1 || info->maxInterfaceVersion < 1)
    return XR_ERROR_INITIALIZATION_FAILED;
  request->runtimeInterfaceVersion = 1;
  request->runtimeApiVersion = XR_MAKE_VERSION(1, 0, 20);
  request->getInstanceProcAddr = get_instance_proc_addr;
  return XR_SUCCESS;
}
