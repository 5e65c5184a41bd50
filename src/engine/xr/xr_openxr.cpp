// The runtime half of the XR layer: Debian's OpenXR loader loaded at run time, the instance with
// the Vulkan binding, the session and its recovery, the frame loop, swapchains, quad layers,
// input actions and hand tracking.
#include <initializer_list>
#include <math.h>
#include <string.h>
#include <utility>

#include "engine/xr/xr_internal.h"
#include "engine/xr/xr_openxr.h"
#include "base/os_clock.h"
#include "lib/log.h"
#include "lib/thread_context.h"
#include "os/os_init.h"

using namespace oxr;

// The library is opened by this name at run time, so a program still starts on a machine without
// it. loader_load then records XR_FAIL_NO_RUNTIME and xr_create returns null.
#define XR_LOADER_NAME "libopenxr_loader.so.1"

// The instance functions, resolved by name through xrGetInstanceProcAddr.
#define XR_CORE_FUNCTIONS(X)                                                                                         \
  X(xrDestroyInstance) X(xrGetInstanceProperties) X(xrResultToString) X(xrGetSystem) X(xrGetSystemProperties)         \
  X(xrPollEvent) X(xrEnumerateViewConfigurations) X(xrEnumerateViewConfigurationViews)                                \
  X(xrEnumerateEnvironmentBlendModes) X(xrCreateSession) X(xrDestroySession) X(xrBeginSession) X(xrEndSession)        \
  X(xrRequestExitSession) X(xrEnumerateReferenceSpaces) X(xrCreateReferenceSpace) X(xrDestroySpace) X(xrLocateSpace)  \
  X(xrWaitFrame) X(xrBeginFrame) X(xrEndFrame) X(xrLocateViews) X(xrStringToPath) X(xrPathToString)                   \
  X(xrCreateActionSet) X(xrDestroyActionSet) X(xrCreateAction) X(xrSuggestInteractionProfileBindings)                 \
  X(xrAttachSessionActionSets) X(xrSyncActions) X(xrGetActionStateBoolean) X(xrGetActionStateFloat)                   \
  X(xrGetActionStateVector2f) X(xrGetActionStatePose) X(xrCreateActionSpace) X(xrGetCurrentInteractionProfile)        \
  X(xrApplyHapticFeedback) X(xrStopHapticFeedback) X(xrEnumerateSwapchainFormats) X(xrCreateSwapchain)                \
  X(xrDestroySwapchain) X(xrEnumerateSwapchainImages) X(xrAcquireSwapchainImage) X(xrWaitSwapchainImage)              \
  X(xrReleaseSwapchainImage)

// Holds what the runtime path keeps between calls, allocated in the context's arena by
// xr_rt_create. Three lifetimes meet here: the library with its function pointers, the instance
// with its system data and actions, and the session with its spaces, trackers and swapchains.
// Losing a session clears the third group and keeps the other two, so xr_rt_poll can build a new
// session on the same instance. The pointers of an extension may be null, so rt->ext must be
// tested before they are called.
struct XrRuntime {
  void* lib;
  PFN_xrGetInstanceProcAddr gipa;
  PFN_xrEnumerateApiLayerProperties enumerate_layers;
  PFN_xrEnumerateInstanceExtensionProperties enumerate_extensions;
  PFN_xrCreateInstance create_instance;
// One X list yields both these members and their lookup in functions_resolve, so a function added
// to XR_CORE_FUNCTIONS is declared and required in one step. The member must carry the exact
// OpenXR name, because RESOLVE turns it into the string to look up.
#define X(name) PFN_##name name;
  XR_CORE_FUNCTIONS(X)
#undef X
  PFN_xrGetVulkanGraphicsRequirements2KHR xrGetVulkanGraphicsRequirements2KHR;
  PFN_xrCreateVulkanInstanceKHR xrCreateVulkanInstanceKHR;
  PFN_xrGetVulkanGraphicsDevice2KHR xrGetVulkanGraphicsDevice2KHR;
  PFN_xrCreateVulkanDeviceKHR xrCreateVulkanDeviceKHR;
  PFN_xrConvertTimespecTimeToTimeKHR xrConvertTimespecTimeToTimeKHR;
  PFN_xrCreateDebugUtilsMessengerEXT xrCreateDebugUtilsMessengerEXT;
  PFN_xrDestroyDebugUtilsMessengerEXT xrDestroyDebugUtilsMessengerEXT;
  PFN_xrCreateHandTrackerEXT xrCreateHandTrackerEXT;
  PFN_xrDestroyHandTrackerEXT xrDestroyHandTrackerEXT;
  PFN_xrLocateHandJointsEXT xrLocateHandJointsEXT;
  PFN_xrEnumerateDisplayRefreshRatesFB xrEnumerateDisplayRefreshRatesFB;
  PFN_xrGetDisplayRefreshRateFB xrGetDisplayRefreshRateFB;
  PFN_xrRequestDisplayRefreshRateFB xrRequestDisplayRefreshRateFB;
  PFN_xrPerfSettingsSetPerformanceLevelEXT xrPerfSettingsSetPerformanceLevelEXT;
  PFN_xrEnumerateColorSpacesFB xrEnumerateColorSpacesFB;
  PFN_xrSetColorSpaceFB xrSetColorSpaceFB;
  PFN_xrCreatePassthroughFB xrCreatePassthroughFB;
  PFN_xrDestroyPassthroughFB xrDestroyPassthroughFB;
  PFN_xrPassthroughStartFB xrPassthroughStartFB;
  PFN_xrPassthroughPauseFB xrPassthroughPauseFB;
  PFN_xrCreatePassthroughLayerFB xrCreatePassthroughLayerFB;
  PFN_xrDestroyPassthroughLayerFB xrDestroyPassthroughLayerFB;

  XrInstance instance;
  XrSystemId system;
  // The version the instance was created with, patch 0. Its minor number decides which interaction
  // profiles are suggested and whether LOCAL_FLOOR counts as core.
  u64 api_version;
  char runtime_name[128];
  u64 runtime_version;
  i32 ext[XR_EXT_FLAG_COUNT];
  // The last level the runtime accepted for each domain, so that an unchanged level is not sent
  // again. Both go back to 0 when a session begins.
  i32 cpu_level, gpu_level;
  const char* enabled[XR_MAX_EXTENSIONS];
  u32 enabled_count;
  XrDebugUtilsMessengerEXT messenger;
  XrEnvironmentBlendMode blend_mode;
  i32 alpha_blend;
  XrViewConfigurationView views[2];
  u32 motion_vector_width, motion_vector_height;  // frame synthesis: the largest recommended over the views
  u64 passthrough_capabilities;
  u8 device_uuid[16];  // the adapter the GPU device was made on, taken at the first session
  b32 device_uuid_known;

  XrSession session;
  XrSpace view_space, local_space, stage_space, app_space;
  XrReferenceSpaceType app_space_type;
  f32 floor_height;
  // Application spaces that were replaced while a frame was open. They are destroyed when a frame
  // ends or the session goes.
  XrSpace deferred[XR_DEFERRED_SPACES];
  u32 deferred_count;
  // The display time from which the runtime's own recentering applies; 0 means none is pending.
  XrTime pending_recenter;
  XrSpace frame_space;  // the application space captured for the open frame's views

  XrActionSet action_set;
  XrAction actions[XR_ACTION_COUNT];
  XrPath hand_paths[2];
  XrSpace action_spaces[4];  // grip left, grip right, aim left, aim right
  i32 profile_changed;

  XrSwapchainSlot color, depth;
  u64 view_target;

  i32 hand_supported;
  XrHandTrackerEXT trackers[2];
  XrHandJoints joints[2];  // left, right
};

// ---- common -----------------------------------------------------------------------------

static void result_text(XrContext* xr, XrResult r, char out[64]) {
  // This also runs when no instance exists or xrResultToString did not resolve. The fixed text
  // then stands in, and fail_log still prints the number. The buffer must hold
  // XR_MAX_RESULT_STRING_SIZE bytes, which is what the runtime may write.
  XrRuntime* rt = xr ? xr->rt : nullptr;
  if (!rt || !rt->instance || !rt->xrResultToString || rt->xrResultToString(rt->instance, r, out) < 0)
    strcpy(out, "XrResult (no string)");
}

static void fail_log(XrContext* xr, const char* function, XrResult r) {
  char text[XR_MAX_RESULT_STRING_SIZE];
  result_text(xr, r, text);
  QN_LOG_ERROR("xr", "xr: % failed: % (%)", function, text, (i32)r);
}

// Marks the start (1) and end (0) of runtime calls that may use the graphics queue. OpenXR's
// Vulkan binding requires that no other thread uses that queue during such calls. Each 1 needs its
// 0 on failure as well, which is why callers close the bracket before they look at the result.
// Without GPU services it does nothing.
static void bracket(u32 marker) {
  if (g_xr_gpu && g_xr_gpu->queue_bracket) g_xr_gpu->queue_bracket(marker);
}

b32 xr_rt_has_instance(XrContext* xr) { return xr->rt && xr->rt->instance; }
b32 xr_rt_has_session(XrContext* xr) { return xr->rt && xr->rt->session; }
b32 xr_rt_extension_on(XrContext* xr, u32 flag) {
  return xr && xr->rt && flag < XR_EXT_FLAG_COUNT && xr->rt->ext[flag];
}
u64 xr_rt_passthrough_capabilities(XrContext* xr) { return xr && xr->rt ? xr->rt->passthrough_capabilities : 0; }
const XrHandJoints* xr_rt_hand_joints(XrContext* xr, u32 hand) {
  return xr && xr->rt && hand < 2 ? &xr->rt->joints[hand] : nullptr;
}

// ---- loader and instance ------------------------------------------------------------------

static b32 loader_load(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  rt->lib = os_dynlib_load(XR_LOADER_NAME);
  if (!rt->lib) {
    QN_LOG_INFO("xr", "xr: % not found; XR unavailable", XR_LOADER_NAME);
    // The other failures in this function leave failure_reason at 0, which xr_create turns into
    // XR_FAIL_OTHER.
    xr->failure_reason = XR_FAIL_NO_RUNTIME;
    return 0;
  }
  rt->gipa = (PFN_xrGetInstanceProcAddr)os_dynlib_symbol(rt->lib, "xrGetInstanceProcAddr");
  if (!rt->gipa) {
    QN_LOG_ERROR("xr", "xr: % exports no xrGetInstanceProcAddr", XR_LOADER_NAME);
    return 0;
  }
  b32 ok = 1;
  struct {
    const char* name;
    PFN_xrVoidFunction* slot;
  } k_loader[3] = {{"xrEnumerateApiLayerProperties", (PFN_xrVoidFunction*)&rt->enumerate_layers},
                   {"xrEnumerateInstanceExtensionProperties", (PFN_xrVoidFunction*)&rt->enumerate_extensions},
                   {"xrCreateInstance", (PFN_xrVoidFunction*)&rt->create_instance}};
  // The loop goes on after a failure, so that the log names each of the functions that is missing.
  for (auto& f : k_loader) {
    // These functions are needed before an instance exists, so they are looked up with a null
    // instance; the rest wait for functions_resolve. A lookup that reports success but yields a
    // null pointer counts as a failure too.
    if (rt->gipa(XR_NULL_HANDLE, f.name, f.slot) < 0 || !*f.slot) {
      QN_LOG_ERROR("xr", "xr: loader function % did not resolve", f.name);
      ok = 0;
    }
  }
  return ok;
}

// The slot is cleared first, so a failed lookup leaves null and not an old pointer. That lets
// callers test the pointer itself, as xr_rt_destroy does for the messenger function.
static b32 resolve(XrRuntime* rt, const char* name, PFN_xrVoidFunction* slot) {
  *slot = nullptr;
  return rt->gipa(rt->instance, name, slot) >= 0 && *slot;
}

#define RESOLVE(rt, name) resolve((rt), #name, (PFN_xrVoidFunction*)&(rt)->name)

// Needs rt->instance and the extension flags that instance_create has just chosen. Core functions
// and the required groups make it return 0 when one is missing, after all of them have been tried
// and logged. Optional groups never affect the result.
static b32 functions_resolve(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  b32 ok = 1;
#define X(name)                                                                 \
  if (!RESOLVE(rt, name)) {                                                     \
    QN_LOG_ERROR("xr", "xr: instance function % did not resolve", #name); \
    ok = 0;                                                                     \
  }
  XR_CORE_FUNCTIONS(X)
#undef X
  // A required group: each missing function is named and fails creation.
  auto group = [&](i32 flag, std::initializer_list<std::pair<const char*, PFN_xrVoidFunction*>> fns) {
    // With the extension off, its functions need not exist, so nothing is looked up and nothing
    // can fail.
    if (!rt->ext[flag]) return;
    for (auto& f : fns)
      if (!resolve(rt, f.first, f.second)) {
        QN_LOG_ERROR("xr", "xr: instance function % did not resolve", f.first);
        ok = 0;
      }
  };
  // An optional group: a missing function turns the extension off quietly.
  auto optional = [&](i32 flag, std::initializer_list<std::pair<const char*, PFN_xrVoidFunction*>> fns) {
    if (!rt->ext[flag]) return;
    // Clearing the flag disables the whole feature, since its users test rt->ext before they call.
    // If one of the three refresh rate functions is missing, for example, none of them is used.
    for (auto& f : fns)
      if (!resolve(rt, f.first, f.second)) rt->ext[flag] = 0;
  };
#define F(name) std::pair<const char*, PFN_xrVoidFunction*>(#name, (PFN_xrVoidFunction*)&rt->name)
  group(XR_EXT_VULKAN_ENABLE2, {F(xrGetVulkanGraphicsRequirements2KHR), F(xrCreateVulkanInstanceKHR),
                                F(xrGetVulkanGraphicsDevice2KHR), F(xrCreateVulkanDeviceKHR)});
  group(XR_EXT_DEBUG_UTILS, {F(xrCreateDebugUtilsMessengerEXT), F(xrDestroyDebugUtilsMessengerEXT)});
  group(XR_EXT_CONVERT_TIME, {F(xrConvertTimespecTimeToTimeKHR)});
  group(XR_EXT_HAND_TRACKING, {F(xrCreateHandTrackerEXT), F(xrDestroyHandTrackerEXT), F(xrLocateHandJointsEXT)});
  optional(XR_EXT_DISPLAY_REFRESH_RATE, {F(xrEnumerateDisplayRefreshRatesFB), F(xrGetDisplayRefreshRateFB),
                                         F(xrRequestDisplayRefreshRateFB)});
  optional(XR_EXT_PERFORMANCE_SETTINGS, {F(xrPerfSettingsSetPerformanceLevelEXT)});
  optional(XR_EXT_COLOR_SPACE, {F(xrEnumerateColorSpacesFB), F(xrSetColorSpaceFB)});
  optional(XR_EXT_PASSTHROUGH, {F(xrCreatePassthroughFB), F(xrDestroyPassthroughFB), F(xrPassthroughStartFB),
                                F(xrPassthroughPauseFB), F(xrCreatePassthroughLayerFB), F(xrDestroyPassthroughLayerFB)});
#undef F
  return ok;
}

static XrBool32 XRAPI_CALL runtime_message(XrDebugUtilsMessageSeverityFlagsEXT severity, XrDebugUtilsMessageTypeFlagsEXT,
                                           const XrDebugUtilsMessengerCallbackDataEXT* data, void*) {
  const char* id = data && data->messageId ? data->messageId : "";
  const char* msg = data && data->message ? data->message : "";
  const char* fn = data && data->functionName ? data->functionName : "";
  // Ids that begin with VUID- are validation messages and are logged as errors whatever their
  // severity. Anything else is a warning, with the word error added when the severity has the
  // error bit.
  if (strncmp(id, "VUID-", 5) == 0) QN_LOG_ERROR("xr", "openxr validation: % % (%)", id, msg, fn);
  else
    QN_LOG_WARN("xr", "openxr runtime%: % % (%)", (severity & XR_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) ? " error" : "",
                id, msg, fn);
  // OpenXR expects XR_FALSE here, so that the call which caused the message carries on.
  return XR_FALSE;
}

// Lists the extensions, creates the instance with a fallback to OpenXR 1.0, then resolves the
// functions that need it. When a function is missing, it returns 0 with rt->instance still set.
// That is not a leak: xr_create answers the failure with xr_destroy, and xr_rt_destroy ends the
// instance.
static b32 instance_create(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  uint32_t count = 0;
  // OpenXR lists are read in two calls: a capacity of 0 returns the count, and the second call
  // fills the array. An absent runtime already shows in the first one and gets its own reason, so
  // the caller can tell it from other failures.
  XrResult r = rt->enumerate_extensions(nullptr, 0, &count, nullptr);
  if (r == XR_ERROR_RUNTIME_UNAVAILABLE) {
    QN_LOG_WARN("xr", "xr: no OpenXR runtime is installed or active");
    xr->failure_reason = XR_FAIL_NO_RUNTIME;
    return 0;
  }
  if (r < 0) {
    QN_LOG_ERROR("xr", "xr: xrEnumerateInstanceExtensionProperties failed (%)", (i32)r);
    return 0;
  }
  Arena* scratch = tctx_scratch(xr->arena);
  TempScope scope = temp_begin(scratch);
  XrExtensionProperties* props = arena_push_array<XrExtensionProperties>(scratch, count ? count : 1);
  const char** offered = arena_push_array<const char*>(scratch, count ? count : 1);
  // The runtime checks the type of each element before it writes to it, so the whole array must be
  // tagged first.
  for (u32 i = 0; i < count; i++) props[i].type = XR_TYPE_EXTENSION_PROPERTIES;
  r = rt->enumerate_extensions(nullptr, count, &count, props);
  if (r < 0) {
    QN_LOG_ERROR("xr", "xr: xrEnumerateInstanceExtensionProperties failed (%)", (i32)r);
    temp_end(scope);
    return 0;
  }
  for (u32 i = 0; i < count; i++) offered[i] = props[i].extensionName;

  u32 version = xr->desc.openxr_1_0_only ? 1000 : 1001;
  b32 ok = 0;
  // At most two passes: the loop repeats when 1.1 is refused, and that branch needs version 1001,
  // which it sets to 1000. The extensions are chosen anew in each pass because the choice depends
  // on the version.
  for (;;) {
    XrExtensionChoice choice;
    xr_extensions_select(version, xr->desc.headless, xr->desc.debug_utils, offered, count, &choice, rt->ext);
    if (choice.missing_required) break;
    XrInstanceCreateInfo ci = {XR_TYPE_INSTANCE_CREATE_INFO};
    const char* name = xr->desc.app_name ? xr->desc.app_name : "qn";
    // The copy stops one byte short of the field, so the last byte of the zeroed structure remains
    // as terminator even when the name is too long.
    strncpy(ci.applicationInfo.applicationName, name, XR_MAX_APPLICATION_NAME_SIZE - 1);
    ci.applicationInfo.applicationVersion = 1;
    strcpy(ci.applicationInfo.engineName, "qn");
    ci.applicationInfo.engineVersion = 1;
    // version is major * 1000 + minor, so 1001 % 1000 gives minor 1 and 1000 % 1000 gives minor 0.
    // The patch number matters for the request alone; api_version is stored below with patch 0.
    ci.applicationInfo.apiVersion = QN_XR_VERSION(1, version % 1000, 63);
    ci.enabledExtensionCount = choice.count;
    ci.enabledExtensionNames = choice.names;
    r = rt->create_instance(&ci, &rt->instance);
    if (r == XR_ERROR_API_VERSION_UNSUPPORTED && version == 1001) {
      QN_LOG_INFO("xr", "xr: runtime refuses OpenXR 1.1; retrying 1.0");
      version = 1000;
      continue;
    }
    if (r == XR_ERROR_RUNTIME_UNAVAILABLE) {
      QN_LOG_WARN("xr", "xr: no OpenXR runtime is installed or active");
      xr->failure_reason = XR_FAIL_NO_RUNTIME;
    } else if (r < 0) {
      QN_LOG_ERROR("xr", "xr: xrCreateInstance failed (%)", (i32)r);
    } else {
      ok = 1;
      rt->api_version = QN_XR_VERSION(1, version % 1000, 0);
      // The names point into the scratch list: keep copies for later checks.
      for (u32 i = 0; i < choice.count; i++) {
        u32 len = (u32)strlen(choice.names[i]);
        char* copy = (char*)arena_push(xr->arena, len + 1, 1, 0);
        memcpy(copy, choice.names[i], len + 1);
        rt->enabled[i] = copy;
      }
      rt->enabled_count = choice.count;
    }
    break;
  }
  temp_end(scope);
  if (!ok) {
    // Makes sure xr_rt_destroy does not pass on a handle that a failed call may have left behind.
    rt->instance = XR_NULL_HANDLE;
    return 0;
  }
  if (!functions_resolve(xr)) return 0;
  if (rt->ext[XR_EXT_DEBUG_UTILS]) {
    XrDebugUtilsMessengerCreateInfoEXT mi = {XR_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    mi.messageSeverities = XR_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | XR_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    mi.messageTypes = XR_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | XR_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                      XR_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT | XR_DEBUG_UTILS_MESSAGE_TYPE_CONFORMANCE_BIT_EXT;
    mi.userCallback = runtime_message;
    mi.userData = xr;
    // Without the messenger the runtime's messages are missing from the log and nothing else is
    // lost, so a failure does not stop creation.
    r = rt->xrCreateDebugUtilsMessengerEXT(rt->instance, &mi, &rt->messenger);
    if (r < 0) fail_log(xr, "xrCreateDebugUtilsMessengerEXT", r);
  }
  XrInstanceProperties ip = {XR_TYPE_INSTANCE_PROPERTIES};
  if (rt->xrGetInstanceProperties(rt->instance, &ip) >= 0) {
    memcpy(rt->runtime_name, ip.runtimeName, sizeof rt->runtime_name);
    rt->runtime_name[sizeof rt->runtime_name - 1] = 0;
    rt->runtime_version = ip.runtimeVersion;
  }
  QN_LOG_INFO("xr", "xr: runtime % %.%.%, OpenXR %.%", rt->runtime_name, (u32)XR_VERSION_MAJOR(rt->runtime_version),
              (u32)XR_VERSION_MINOR(rt->runtime_version), (u32)XR_VERSION_PATCH(rt->runtime_version),
              (u32)XR_VERSION_MAJOR(rt->api_version), (u32)XR_VERSION_MINOR(rt->api_version));
  return 1;
}

// Reads what the headset offers and fills the fields that depend on it. It runs at creation and
// again in xr_rt_poll after a lost session, because the system that comes back may have another
// id, view size or blend mode. Values found here must therefore be overwritten on each run and not
// treated as fixed for the life of the instance.
static b32 system_query(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  XrSystemGetInfo gi = {XR_TYPE_SYSTEM_GET_INFO};
  gi.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
  XrResult r = rt->xrGetSystem(rt->instance, &gi, &rt->system);
  // A missing headset is an ordinary condition, so it is a warning with its own failure reason and
  // not an error.
  if (r == XR_ERROR_FORM_FACTOR_UNAVAILABLE) {
    QN_LOG_WARN("xr", "xr: % has no headset available (asleep, unplugged or Link not started); running flat",
                rt->runtime_name);
    xr->failure_reason = XR_FAIL_NO_HEADSET;
    return 0;
  }
  if (r < 0) {
    fail_log(xr, "xrGetSystem", r);
    return 0;
  }
  XrSystemProperties sp = {XR_TYPE_SYSTEM_PROPERTIES};
  XrSystemHandTrackingPropertiesEXT hp = {XR_TYPE_SYSTEM_HAND_TRACKING_PROPERTIES_EXT};
  SystemPassthroughProperties2 pp = {k_type_system_passthrough_properties2};
  // The chain: hand tracking, then passthrough.
  void** tail = (void**)&sp.next;
  // tail points at the next field still to be filled. With both extensions on, passthrough hangs
  // behind hand tracking; with hand tracking off, it hangs directly behind sp. A structure whose
  // extension is off must stay out of the chain.
  if (rt->ext[XR_EXT_HAND_TRACKING]) {
    *tail = &hp;
    tail = &hp.next;
  }
  if (rt->ext[XR_EXT_PASSTHROUGH]) *tail = &pp;
  r = rt->xrGetSystemProperties(rt->instance, rt->system, &sp);
  // The chained structures mean something only after a successful call, so r is tested before
  // their contents. A failed query turns both features off but does not end the setup.
  rt->hand_supported = r >= 0 && rt->ext[XR_EXT_HAND_TRACKING] && hp.supportsHandTracking;
  rt->passthrough_capabilities = r >= 0 && rt->ext[XR_EXT_PASSTHROUGH] ? pp.capabilities : 0;
  if (r < 0) fail_log(xr, "xrGetSystemProperties", r);
  memcpy(xr->system_name, sp.systemName, sizeof xr->system_name - 1);
  QN_LOG_INFO("xr", "xr: system '%' (vendor %), max swapchain % x %, % layers", sp.systemName, sp.vendorId,
              sp.graphicsProperties.maxSwapchainImageWidth, sp.graphicsProperties.maxSwapchainImageHeight,
              sp.graphicsProperties.maxLayerCount);
  uint32_t n = 0;
  r = rt->xrEnumerateViewConfigurationViews(rt->instance, rt->system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 0, &n,
                                            nullptr);
  // The code that follows relies on two views, in arrays of two and loops that run to two, so any
  // other count is refused here.
  if (r < 0 || n != 2) {
    QN_LOG_ERROR("xr", "xr: the system offers no PRIMARY_STEREO view configuration (% views)", r < 0 ? 0u : n);
    return 0;
  }
  FrameSynthesisConfigView synthesis[2];
  for (u32 v = 0; v < 2; v++) {
    rt->views[v] = XrViewConfigurationView{XR_TYPE_VIEW_CONFIGURATION_VIEW};
    synthesis[v] = FrameSynthesisConfigView{k_type_frame_synthesis_config_view};
    if (rt->ext[XR_EXT_FRAME_SYNTHESIS]) rt->views[v].next = &synthesis[v];
  }
  r = rt->xrEnumerateViewConfigurationViews(rt->instance, rt->system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 2, &n,
                                            rt->views);
  for (u32 v = 0; v < 2; v++) rt->views[v].next = nullptr;  // the chain lived on this stack
  if (r < 0) {
    QN_LOG_ERROR("xr", "xr: the system offers no PRIMARY_STEREO view configuration (% views)", 0u);
    return 0;
  }
  if (rt->ext[XR_EXT_FRAME_SYNTHESIS]) {
    rt->motion_vector_width = rt->motion_vector_height = 0;
    for (u32 v = 0; v < 2; v++) {
      const FrameSynthesisConfigView& f = synthesis[v];
      // The maximum is taken separately for width and height, so that one size covers both views.
      if (f.recommendedMotionVectorImageRectWidth > rt->motion_vector_width)
        rt->motion_vector_width = f.recommendedMotionVectorImageRectWidth;
      if (f.recommendedMotionVectorImageRectHeight > rt->motion_vector_height)
        rt->motion_vector_height = f.recommendedMotionVectorImageRectHeight;
    }
    QN_LOG_INFO("xr", "xr: frame synthesis motion vectors % x %", rt->motion_vector_width, rt->motion_vector_height);
  }
  xr->view_count = n;
  // View 0 stands for both eyes in these two fields. The swapchain size does not come from them:
  // view_swapchains_create looks at both views.
  xr->eye_width = rt->views[0].recommendedImageRectWidth;
  xr->eye_height = rt->views[0].recommendedImageRectHeight;
  XrEnvironmentBlendMode modes[16];
  n = 0;
  r = rt->xrEnumerateEnvironmentBlendModes(rt->instance, rt->system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 16, &n,
                                           modes);
  if (r < 0 || n == 0) {
    QN_LOG_ERROR("xr", "xr: the system lists no environment blend mode");
    return 0;
  }
  // OpenXR lists the modes in the runtime's order of preference, so the first becomes the mode
  // xr_rt_end_frame passes on. Alpha blending is merely noted as offered.
  rt->blend_mode = modes[0];
  rt->alpha_blend = 0;
  for (u32 i = 0; i < n; i++)
    if (modes[i] == XR_ENVIRONMENT_BLEND_MODE_ALPHA_BLEND) rt->alpha_blend = 1;
  QN_LOG_INFO("xr", "xr: % environment blend modes, preferred %, alpha blend %", n, (i32)modes[0],
              rt->alpha_blend ? "offered" : "not offered");
  QN_LOG_INFO("xr", "xr: recommended per-eye % x % (% samples)", rt->views[0].recommendedImageRectWidth,
              rt->views[0].recommendedImageRectHeight, rt->views[0].recommendedSwapchainSampleCount);
  return 1;
}

// An OpenXR version as Vulkan writes its API versions (variant 0, major, minor, patch 0).
static u32 vk_api_version(XrVersion v) { return (u32)XR_VERSION_MAJOR(v) << 22 | (u32)XR_VERSION_MINOR(v) << 12; }

// OpenXR demands this query before a session is created with the Vulkan binding, so it is more
// than a check: xr_rt_poll repeats it before it makes a session again after a loss.
static b32 graphics_requirements(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  XrGraphicsRequirementsVulkan2KHR req = {XR_TYPE_GRAPHICS_REQUIREMENTS_VULKAN2_KHR};
  XrResult r = rt->xrGetVulkanGraphicsRequirements2KHR(rt->instance, rt->system, &req);
  if (r < 0) {
    fail_log(xr, "xrGetVulkanGraphicsRequirements2KHR", r);
    return 0;
  }
  // The device is made on Vulkan 1.3: that must lie within the runtime's range.
  u64 v13 = QN_XR_VERSION(1, 3, 0);
  // An XrVersion keeps its patch number in the low 32 bits. Clearing them in the minimum and
  // setting them in the maximum leaves major and minor to decide: a minimum of 1.3.200 becomes
  // 1.3.0 and still admits 1.3.
  u64 lo = req.minApiVersionSupported & ~0xffffffffULL, hi = req.maxApiVersionSupported | 0xffffffffULL;
  if (v13 < lo || v13 > hi) {
    QN_LOG_ERROR("xr", "xr: the runtime supports Vulkan %.% to %.%, not the engine's 1.3",
                 (u32)XR_VERSION_MAJOR(req.minApiVersionSupported), (u32)XR_VERSION_MINOR(req.minApiVersionSupported),
                 (u32)XR_VERSION_MAJOR(req.maxApiVersionSupported), (u32)XR_VERSION_MINOR(req.maxApiVersionSupported));
    return 0;
  }
  // Stored in Vulkan's layout for the GPU side, without the patch: 1.3 becomes 1 << 22 | 3 << 12,
  // which is 4206592.
  xr->binding.min_api_version = vk_api_version(req.minApiVersionSupported);
  xr->binding.max_api_version = vk_api_version(req.maxApiVersionSupported);
  QN_LOG_INFO("xr", "xr: Vulkan %.% to %.% required", (u32)XR_VERSION_MAJOR(req.minApiVersionSupported),
              (u32)XR_VERSION_MINOR(req.minApiVersionSupported), (u32)XR_VERSION_MAJOR(req.maxApiVersionSupported),
              (u32)XR_VERSION_MINOR(req.maxApiVersionSupported));
  return 1;
}

// ---- the binding gpu_init makes its instance and device through ------------------------------

static b32 binding_create_instance(XrContext* xr, const void* create_info, void* get_proc, u64* instance, i32* vk_result) {
  XrRuntime* rt = xr->rt;
  XrVulkanInstanceCreateInfoKHR ci = {XR_TYPE_VULKAN_INSTANCE_CREATE_INFO_KHR};
  ci.systemId = rt->system;
  ci.pfnGetInstanceProcAddr = (XrVkGetInstanceProcAddr)get_proc;
  ci.vulkanCreateInfo = create_info;
  XrVkHandle vi = nullptr;
  int32_t vr = 0;
  // The runtime creates the Vulkan instance from the engine's create info, so it can add what it
  // needs itself. There are two results: r is OpenXR's and vr is Vulkan's own. vr is handed out
  // before r is tested, so the caller sees it on failure as well.
  XrResult r = rt->xrCreateVulkanInstanceKHR(rt->instance, &ci, &vi, &vr);
  *vk_result = (i32)vr;
  if (r < 0) {
    fail_log(xr, "xrCreateVulkanInstanceKHR", r);
    return 0;
  }
  *instance = (u64)vi;
  return 1;
}

// The physical device the runtime requires on that instance.
static b32 required_device(XrContext* xr, u64 instance, u64* out) {
  XrVulkanGraphicsDeviceGetInfoKHR gi = {XR_TYPE_VULKAN_GRAPHICS_DEVICE_GET_INFO_KHR};
  gi.systemId = xr->rt->system;
  gi.vulkanInstance = (XrVkHandle)instance;
  XrVkHandle physical = nullptr;
  // The handle is written out even when the call fails, so callers must go by the return value.
  // Both the GPU setup, through the binding, and same_adapter, after a loss, use this.
  XrResult r = xr->rt->xrGetVulkanGraphicsDevice2KHR(xr->rt->instance, &gi, &physical);
  *out = (u64)physical;
  if (r < 0) fail_log(xr, "xrGetVulkanGraphicsDevice2KHR", r);
  return r >= 0;
}

static b32 binding_create_device(XrContext* xr, const void* create_info, void* get_proc, u64 physical, u64* device,
                                 i32* vk_result) {
  XrRuntime* rt = xr->rt;
  XrVulkanDeviceCreateInfoKHR ci = {XR_TYPE_VULKAN_DEVICE_CREATE_INFO_KHR};
  ci.systemId = rt->system;
  ci.pfnGetInstanceProcAddr = (XrVkGetInstanceProcAddr)get_proc;
  // OpenXR requires the device that xrGetVulkanGraphicsDevice2KHR names for this system and
  // instance, so the caller has to get physical from required_device.
  ci.vulkanPhysicalDevice = (XrVkHandle)physical;
  ci.vulkanCreateInfo = create_info;
  XrVkHandle vd = nullptr;
  int32_t vr = 0;
  XrResult r = rt->xrCreateVulkanDeviceKHR(rt->instance, &ci, &vd, &vr);
  *vk_result = (i32)vr;
  if (r < 0) {
    fail_log(xr, "xrCreateVulkanDeviceKHR", r);
    return 0;
  }
  *device = (u64)vd;
  return 1;
}

static void input_create(XrContext* xr);

// The stages build on each other: the loader gives the functions, the instance gives the system,
// and the system gives the GPU requirements. A return of 0 leaves what was made in place, because
// xr_create then calls xr_destroy, which takes it down.
b32 xr_rt_create(XrContext* xr) {
  xr->rt = (XrRuntime*)arena_push(xr->arena, sizeof(XrRuntime), 16, 1);
  if (!loader_load(xr) || !instance_create(xr) || !system_query(xr)) return 0;
  if (!xr->desc.headless) {
    if (!graphics_requirements(xr)) return 0;
    // A nonzero kind is what makes xr_gpu_binding hand this table out, so it is set after the
    // Vulkan range has been accepted. A headless context has no GPU side and does not get here.
    xr->binding.kind = 3;
    xr->binding.context = xr;
    xr->binding.create_instance = binding_create_instance;
    xr->binding.graphics_device = required_device;
    xr->binding.create_device = binding_create_device;
  }
  // Input is optional. If it cannot be made, the action set stays null and sessions run without
  // it.
  input_create(xr);
  return 1;
}

// Expects the session to be gone already. The action set and the messenger belong to the instance
// and go before it. The library is unloaded last, because the calls above run code inside it. The
// memory of rt itself stays in the arena until xr_destroy.
void xr_rt_destroy(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  if (rt->action_set) rt->xrDestroyActionSet(rt->action_set);
  rt->action_set = XR_NULL_HANDLE;
  if (rt->instance) {
    if (rt->messenger && rt->xrDestroyDebugUtilsMessengerEXT) rt->xrDestroyDebugUtilsMessengerEXT(rt->messenger);
    if (rt->xrDestroyInstance) rt->xrDestroyInstance(rt->instance);
  }
  rt->instance = XR_NULL_HANDLE;
  if (rt->lib) os_dynlib_unload(rt->lib);
  rt->lib = nullptr;
  xr->rt = nullptr;
}

// ---- input -------------------------------------------------------------------------------

static XrPath string_to_path(XrContext* xr, const char* text) {
  XrPath p = XR_NULL_PATH;
  XrResult r = xr->rt->xrStringToPath(xr->rt->instance, text, &p);
  if (r < 0) {
    fail_log(xr, "xrStringToPath", r);
    return XR_NULL_PATH;
  }
  return p;
}

// Makes one action set, one action for each row of k_xr_actions, and the suggested bindings.
// OpenXR freezes all of this once the set is attached to a session, so it happens with the
// instance and before any session. The set then serves later sessions too.
static b32 input_create_inner(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  XrActionSetCreateInfo si = {XR_TYPE_ACTION_SET_CREATE_INFO};
  strcpy(si.actionSetName, "qn_input");
  strcpy(si.localizedActionSetName, "QN input");
  XrResult r = rt->xrCreateActionSet(rt->instance, &si, &rt->action_set);
  if (r < 0) {
    fail_log(xr, "xrCreateActionSet", r);
    return 0;
  }
  for (u32 h = 0; h < 2; h++) rt->hand_paths[h] = string_to_path(xr, k_xr_hand_paths[h]);
  for (u32 a = 0; a < XR_ACTION_COUNT; a++) {
    XrActionCreateInfo ai = {XR_TYPE_ACTION_CREATE_INFO};
    strcpy(ai.actionName, k_xr_actions[a].name);
    strcpy(ai.localizedActionName, k_xr_actions[a].name);
    ai.actionType = (XrActionType)k_xr_actions[a].type;
    // Both hands share each action and are told apart by the subaction path, so a query names an
    // action and a hand, as state_info does.
    ai.countSubactionPaths = 2;
    ai.subactionPaths = rt->hand_paths;
    r = rt->xrCreateAction(rt->action_set, &ai, &rt->actions[a]);
    if (r < 0) {
      fail_log(xr, "xrCreateAction", r);
      return 0;
    }
  }
  u32 minor = (u32)XR_VERSION_MINOR(rt->api_version), accepted = 0;
  for (u32 row = 0; row < XR_PROFILE_COUNT; row++) {
    // Profiles that neither the version nor an enabled extension covers are left out, because the
    // runtime does not know their paths.
    if (!xr_profile_suggested(row, minor, rt->enabled, rt->enabled_count)) continue;
    const XrProfileRow* p = &k_xr_profiles[row];
    XrActionSuggestedBinding list[128];
    u32 n = 0;
    for (u32 h = 0; h < 2; h++) {
      u32 per_hand = 0;
      // The limit of 64 per hand keeps n at 128 or less, the size of list. A row with hands 3
      // matches in both passes and is added twice, once for each hand.
      for (u32 i = 0; i < p->binding_count && per_hand < 64; i++) {
        const XrBindingRow* b = &k_xr_bindings[p->first_binding + i];
        if (!(b->hands & (1u << h))) continue;
        char path[160];
        size_t hl = strlen(k_xr_hand_paths[h]);
        memcpy(path, k_xr_hand_paths[h], hl);
        // The table holds the part of the path after the hand, so it is appended to the hand's own
        // path. The joined text with its terminator must fit the 160 bytes of path, a limit to
        // remember when rows are added.
        strcpy(path + hl, b->path);
        list[n].action = rt->actions[b->action];
        list[n].binding = string_to_path(xr, path);
        n++;
        per_hand++;
      }
    }
    XrInteractionProfileSuggestedBinding sb = {XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING};
    sb.interactionProfile = string_to_path(xr, p->path);
    sb.countSuggestedBindings = n;
    sb.suggestedBindings = list;
    r = rt->xrSuggestInteractionProfileBindings(rt->instance, &sb);
    // A refusal costs the bindings of this one profile. The others stay in force and creation goes
    // on.
    if (r < 0) QN_LOG_WARN("xr", "xr: bindings for % refused (%)", p->path, (i32)r);
    else accepted++;
  }
  QN_LOG_INFO("xr", "xr: input bindings suggested for % interaction profiles", accepted);
  xr->profiles_accepted = accepted;
  for (u32 h = 0; h < 2; h++) {
    xr->hands[h] = XrHandState{};
    // A cleared structure would name row 0 of the profile table, so -1 has to be set to say that
    // no profile is known.
    xr->hands[h].profile_row = -1;
  }
  return 1;
}

static void input_create(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  if (input_create_inner(xr)) return;
  // Destroying the set also destroys the actions in it, so their handles are just cleared. From
  // then on a null action_set tells input_attach and input_update that there is no input.
  if (rt->action_set) rt->xrDestroyActionSet(rt->action_set);
  rt->action_set = XR_NULL_HANDLE;
  memset(rt->actions, 0, sizeof rt->actions);
}

static b32 input_attach(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  // A missing action set counts as success, since a session can run without input.
  if (!rt->action_set) return 1;
  XrSessionActionSetsAttachInfo ai = {XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO};
  ai.countActionSets = 1;
  ai.actionSets = &rt->action_set;
  XrResult r = rt->xrAttachSessionActionSets(rt->session, &ai);
  if (r < 0) {
    fail_log(xr, "xrAttachSessionActionSets", r);
    return 0;
  }
  for (u32 h = 0; h < 2; h++) {
    for (u32 kind = 0; kind < 2; kind++) {
      XrActionSpaceCreateInfo ci = {XR_TYPE_ACTION_SPACE_CREATE_INFO};
      ci.action = rt->actions[kind];  // grip_pose, aim_pose
      ci.subactionPath = rt->hand_paths[h];
      // An all-zero quaternion is not a rotation, so w must be 1 for the space to sit exactly on
      // the pose of the action.
      ci.poseInActionSpace.orientation.w = 1.0f;
      // kind * 2 + h places grip left at 0, grip right at 1, aim left at 2 and aim right at 3.
      // input_update reads them back as h and 2 + h.
      r = rt->xrCreateActionSpace(rt->session, &ci, &rt->action_spaces[kind * 2 + h]);
      if (r < 0) {
        fail_log(xr, "xrCreateActionSpace", r);
        return 0;
      }
    }
  }
  // The hands know no profile yet, so the first input_update has to look it up even if no change
  // event arrives.
  rt->profile_changed = 1;
  return 1;
}

// Destroys the session's action spaces and resets the hands, so that no button or pose of the old
// session remains. The action set is kept, as it belongs to the instance and is attached again to
// the next session. It also cleans up after a half-finished input_attach, hence the test of each
// space.
static void input_release(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  for (XrSpace& s : rt->action_spaces) {
    if (s) rt->xrDestroySpace(s);
    s = XR_NULL_HANDLE;
  }
  for (u32 h = 0; h < 2; h++) {
    xr->hands[h] = XrHandState{};
    xr->hands[h].profile_row = -1;
  }
}

// Writes orientation x, y, z, w and then position, and returns 1; on failure it returns 0 and
// leaves out untouched, so an old pose can still be in there. Time 0 is not a valid OpenXR time
// and is refused here together with a null space.
static b32 locate_pose(XrContext* xr, XrSpace space, XrSpace base, XrTime t, f32 out[7]) {
  if (!space || !t) return 0;
  XrSpaceLocation loc = {XR_TYPE_SPACE_LOCATION};
  if (xr->rt->xrLocateSpace(space, base, t, &loc) < 0) return 0;
  const XrSpaceLocationFlags need = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
  const XrQuaternionf& q = loc.pose.orientation;
  // Both valid bits are needed, and a zero quaternion is refused even when the bits are set,
  // because it cannot be used as a rotation.
  if ((loc.locationFlags & need) != need || (q.x == 0 && q.y == 0 && q.z == 0 && q.w == 0)) return 0;
  out[0] = q.x;
  out[1] = q.y;
  out[2] = q.z;
  out[3] = q.w;
  out[4] = loc.pose.position.x;
  out[5] = loc.pose.position.y;
  out[6] = loc.pose.position.z;
  return 1;
}

static XrActionStateGetInfo state_info(XrContext* xr, u32 action, u32 hand) {
  XrActionStateGetInfo gi = {XR_TYPE_ACTION_STATE_GET_INFO};
  gi.action = xr->rt->actions[action];
  gi.subactionPath = xr->rt->hand_paths[hand];
  return gi;
}

static b32 action_bool(XrContext* xr, u32 action, u32 hand) {
  XrActionStateGetInfo gi = state_info(xr, action, hand);
  XrActionStateBoolean s = {XR_TYPE_ACTION_STATE_BOOLEAN};
  // An inactive action, such as one whose controller is switched off, reads as released and not as
  // its last value. The float and two-axis readers return 0 in the same case.
  return xr->rt->xrGetActionStateBoolean(xr->rt->session, &gi, &s) >= 0 && s.isActive && s.currentState;
}

static f32 action_float(XrContext* xr, u32 action, u32 hand) {
  XrActionStateGetInfo gi = state_info(xr, action, hand);
  XrActionStateFloat s = {XR_TYPE_ACTION_STATE_FLOAT};
  return xr->rt->xrGetActionStateFloat(xr->rt->session, &gi, &s) >= 0 && s.isActive ? s.currentState : 0.0f;
}

static void action_vec2(XrContext* xr, u32 action, u32 hand, f32 out[2]) {
  XrActionStateGetInfo gi = state_info(xr, action, hand);
  XrActionStateVector2f s = {XR_TYPE_ACTION_STATE_VECTOR2F};
  b32 ok = xr->rt->xrGetActionStateVector2f(xr->rt->session, &gi, &s) >= 0 && s.isActive;
  out[0] = ok ? s.currentState.x : 0.0f;
  out[1] = ok ? s.currentState.y : 0.0f;
}

// Turns the current profile path of each hand into a table row and its button masks. Row -1 covers
// no profile, a failed query and a path the table does not list. A hand whose row is unchanged is
// skipped, so the log shows real changes only.
static void profiles_refresh(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  rt->profile_changed = 0;
  for (u32 h = 0; h < 2; h++) {
    XrInteractionProfileState ps = {XR_TYPE_INTERACTION_PROFILE_STATE};
    i32 row = -1;
    char text[256] = {};
    if (rt->xrGetCurrentInteractionProfile(rt->session, rt->hand_paths[h], &ps) >= 0 && ps.interactionProfile) {
      uint32_t len = 0;
      if (rt->xrPathToString(rt->instance, ps.interactionProfile, sizeof text, &len, text) >= 0)
        row = xr_profile_index(text);
    }
    XrHandState* hand = &xr->hands[h];
    if (row == hand->profile_row) continue;
    hand->profile_row = row;
    if (row < 0) {
      // With empty masks input_update filters out all real buttons, so a hand without a profile
      // cannot keep a button held.
      hand->available_buttons = hand->available_axes = hand->profile_kind = 0;
    } else {
      hand->profile_kind = k_xr_profiles[row].kind;
      xr_profile_button_masks((u32)row, h, &hand->available_buttons, &hand->available_axes);
    }
    QN_LOG_INFO("xr", "xr: % uses %", k_xr_hand_paths[h], row < 0 ? "no interaction profile" : k_xr_profiles[row].path);
  }
}

// Reads the hands for the frame being waited for. It runs from frame_spaces_update once the
// application space is settled, so the poses refer to the space this frame uses. xrSyncActions
// gives one snapshot of all actions, and the reads below take their values from it. If it fails,
// the hands keep the values of the previous frame.
static void input_update(XrContext* xr, XrTime t) {
  XrRuntime* rt = xr->rt;
  QN_ASSERT_MSG(xr->frame_phase == 0, "xrSyncActions runs outside xrBeginFrame/xrEndFrame");
  if (!rt->action_set || !rt->action_spaces[0]) {
    // No real button is pressed without actions, but the forced masks still apply, so the debug
    // hooks work without a controller.
    for (u32 h = 0; h < 2; h++) xr_buttons_apply(&xr->hands[h], 0, xr->hands[h].buttons, xr->forced_down[h], xr->forced_up[h]);
    return;
  }
  XrActiveActionSet active = {rt->action_set, XR_NULL_PATH};
  XrActionsSyncInfo si = {XR_TYPE_ACTIONS_SYNC_INFO};
  si.countActiveActionSets = 1;
  si.activeActionSets = &active;
  XrResult r = rt->xrSyncActions(rt->session, &si);
  if (r < 0) {
    fail_log(xr, "xrSyncActions", r);
    return;
  }
  // An event or a new session sets the flag, and it is handled here, after the sync and before the
  // bits are gathered, so the new masks already count for this frame.
  if (rt->profile_changed) profiles_refresh(xr);
  // Indices into k_xr_actions whose boolean state gives one button bit directly. Actions 3 and 6
  // are not in the list, because the trigger and squeeze clicks are first merged with their analog
  // values.
  static const u8 k_buttons[13] = {4, 7, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  for (u32 h = 0; h < 2; h++) {
    XrHandState* hand = &xr->hands[h];
    u32 p = hand->buttons;
    hand->grip_valid = locate_pose(xr, rt->action_spaces[h], rt->app_space, t, hand->grip_pose);
    hand->aim_valid = locate_pose(xr, rt->action_spaces[2 + h], rt->app_space, t, hand->aim_pose);
    hand->trigger = action_float(xr, 2, h);
    hand->squeeze = action_float(xr, 5, h);
    action_vec2(xr, 8, h, hand->thumbstick);
    action_vec2(xr, 11, h, hand->trackpad);
    u32 bits = 0;
    // p holds the buttons of the previous frame and gives the threshold its memory. With no click,
    // a value of 0.7 counts as pressed if the trigger was held before, and as released if it was
    // not.
    if (xr_analog_pressed(action_bool(xr, 3, h), hand->trigger, (p & XR_BUTTON_TRIGGER) != 0)) bits |= XR_BUTTON_TRIGGER;
    if (xr_analog_pressed(action_bool(xr, 6, h), hand->squeeze, (p & XR_BUTTON_SQUEEZE) != 0)) bits |= XR_BUTTON_SQUEEZE;
    for (u8 a : k_buttons) {
      u32 bit = k_xr_actions[a].button_bit;
      if ((bit & hand->available_buttons) && action_bool(xr, a, h)) bits |= bit;
    }
    // The loop has tested its own bits against available_buttons already; this mask matters for
    // trigger and squeeze, which were added without that test.
    xr_buttons_apply(hand, bits & hand->available_buttons, p, xr->forced_down[h], xr->forced_up[h]);
  }
}

// ---- hand tracking -------------------------------------------------------------------------

static void hand_trackers_destroy(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  for (u32 h = 0; h < 2; h++) {
    // Used for teardown and after a creation that failed halfway, so each handle is tested. The
    // joints are cleared too, so that no old hand stays visible.
    if (rt->trackers[h] && rt->xrDestroyHandTrackerEXT) rt->xrDestroyHandTrackerEXT(rt->trackers[h]);
    rt->trackers[h] = XR_NULL_HANDLE;
    rt->joints[h] = XrHandJoints{};
  }
}

static void hand_trackers_create(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  if (!rt->hand_supported) return;
  static const int32_t k_sources[2] = {k_hand_source_unobstructed, k_hand_source_controller};
  HandTrackingDataSourceInfo source = {k_type_hand_data_source_info, nullptr, 2, k_sources};
  for (u32 h = 0; h < 2; h++) {
    XrHandTrackerCreateInfoEXT ci = {XR_TYPE_HAND_TRACKER_CREATE_INFO_EXT};
    ci.hand = h == 0 ? XR_HAND_LEFT_EXT : XR_HAND_RIGHT_EXT;
    ci.handJointSet = XR_HAND_JOINT_SET_DEFAULT_EXT;
    // The structure may be chained only while its extension is enabled. It asks for both bare
    // hands and hands derived from a controller; hand_joints_locate reads back which of the two
    // applies.
    if (rt->ext[XR_EXT_HAND_TRACKING_DATA_SOURCE]) ci.next = &source;
    XrResult r = rt->xrCreateHandTrackerEXT(rt->session, &ci, &rt->trackers[h]);
    if (r < 0) {
      fail_log(xr, "xrCreateHandTrackerEXT", r);
      // It is both trackers or none: if the right hand fails, the left one is released as well.
      // The session itself carries on without hand tracking.
      hand_trackers_destroy(xr);
      return;
    }
  }
}

// The 26 joints of each tracked hand at the display time, in the application space.
static void hand_joints_locate(XrContext* xr, XrSpace space, XrTime t) {
  XrRuntime* rt = xr->rt;
  for (u32 h = 0; h < 2; h++) {
    XrHandJoints* out = &rt->joints[h];
    // Cleared ahead of the early exits, so a hand that cannot be located reads as untracked. The
    // joint poses are not cleared, so readers must go by the masks.
    out->tracked = out->valid_mask = out->tracked_mask = 0;
    if (!rt->trackers[h] || !t) continue;
    XrHandJointLocationEXT joints[XR_HAND_JOINT_COUNT_EXT];
    XrHandJointLocationsEXT locs = {XR_TYPE_HAND_JOINT_LOCATIONS_EXT};
    locs.jointCount = XR_HAND_JOINT_COUNT_EXT;
    locs.jointLocations = joints;
    HandTrackingDataSourceState source = {k_type_hand_data_source_state};
    if (rt->ext[XR_EXT_HAND_TRACKING_DATA_SOURCE]) locs.next = &source;
    XrHandJointsLocateInfoEXT li = {XR_TYPE_HAND_JOINTS_LOCATE_INFO_EXT};
    li.baseSpace = space;
    li.time = t;
    if (rt->xrLocateHandJointsEXT(rt->trackers[h], &li, &locs) < 0 || !locs.isActive) continue;
    const XrSpaceLocationFlags valid = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
    // Valid means that the runtime has a pose to give, tracked that the pose is currently measured
    // and not inferred. A joint can be valid without being tracked, hence two masks.
    const XrSpaceLocationFlags tracked = XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT | XR_SPACE_LOCATION_POSITION_TRACKED_BIT;
    for (u32 j = 0; j < XR_HAND_JOINT_COUNT_EXT; j++) {
      const XrPosef& p = joints[j].pose;
      f32 pose[7] = {p.orientation.x, p.orientation.y, p.orientation.z, p.orientation.w,
                     p.position.x,    p.position.y,    p.position.z};
      memcpy(out->joints[j], pose, sizeof pose);
      out->radii[j] = joints[j].radius;
      b32 nonzero = pose[0] != 0 || pose[1] != 0 || pose[2] != 0 || pose[3] != 0;
      if ((joints[j].locationFlags & valid) == valid && nonzero) out->valid_mask |= 1u << j;
      if ((joints[j].locationFlags & tracked) == tracked) out->tracked_mask |= 1u << j;
    }
    // 0x403 is bits 0, 1 and 10: palm, wrist and index tip. A mask of 0x003 has the first two but
    // no fingertip, so the hand counts as untracked.
    out->tracked = (out->valid_mask & 0x403u) == 0x403u;
    out->controller_driven = rt->ext[XR_EXT_HAND_TRACKING_DATA_SOURCE] && source.isActive &&
                             source.dataSource == k_hand_source_controller;
  }
}

// ---- spaces --------------------------------------------------------------------------------

static XrSpace reference_space(XrContext* xr, XrReferenceSpaceType type, const f32 pose[7], XrResult* out) {
  XrReferenceSpaceCreateInfo ci = {XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
  ci.referenceSpaceType = type;
  ci.poseInReferenceSpace.orientation = {pose[0], pose[1], pose[2], pose[3]};
  ci.poseInReferenceSpace.position = {pose[4], pose[5], pose[6]};
  XrSpace s = XR_NULL_HANDLE;
  XrResult r = xr->rt->xrCreateReferenceSpace(xr->rt->session, &ci, &s);
  if (out) *out = r;
  if (r < 0) {
    fail_log(xr, "xrCreateReferenceSpace", r);
    return XR_NULL_HANDLE;
  }
  return s;
}

// The space comes from the recenter offset, but its height, index 5, is replaced by floor_height.
// Recentering therefore turns and shifts the origin sideways, while the height depends on the
// floor alone.
static XrSpace app_space_make(XrContext* xr) {
  f32 pose[7];
  memcpy(pose, xr->recenter, sizeof pose);
  pose[5] = xr->rt->floor_height;
  return reference_space(xr, xr->rt->app_space_type, pose, nullptr);
}

// May run only when no open frame needs the old spaces: after a frame has ended, or while the
// session is torn down.
static void deferred_spaces_destroy(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  for (u32 i = 0; i < rt->deferred_count; i++) rt->xrDestroySpace(rt->deferred[i]);
  rt->deferred_count = 0;
}

// A new application space; the old one is kept until the open frame ends, since that frame's
// layers are placed in it. With the deferred list full the rebuild is refused.
static b32 app_space_rebuild(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  // Tested before the new space is made, so a refusal leaves nothing to undo. Outside a frame the
  // list is not used and cannot stand in the way.
  if (xr->frame_phase != 0 && rt->deferred_count >= XR_DEFERRED_SPACES) {
    QN_LOG_WARN("xr", "xr: % application spaces already wait for the open frame to end; origin change refused",
                XR_DEFERRED_SPACES);
    return 0;
  }
  // The new space is made before the old one is given up. If that fails, the old space stays in
  // use, and the return value lets the caller put its offset back.
  XrSpace s = app_space_make(xr);
  if (!s) return 0;
  if (rt->app_space) {
    if (xr->frame_phase != 0) rt->deferred[rt->deferred_count++] = rt->app_space;
    else rt->xrDestroySpace(rt->app_space);
  }
  rt->app_space = s;
  return 1;
}

static b32 spaces_create(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  XrReferenceSpaceType types[16];
  uint32_t n = 0;
  b32 stage = 0, local_floor = 0;
  if (rt->xrEnumerateReferenceSpaces(rt->session, 16, &n, types) >= 0) {
    for (u32 i = 0; i < n; i++) {
      stage |= types[i] == XR_REFERENCE_SPACE_TYPE_STAGE;
      local_floor |= types[i] == k_space_local_floor;
    }
  }
  // A runtime may list LOCAL_FLOOR, but it can be used only when it is core, from 1.1 on, or when
  // its extension is enabled.
  local_floor = local_floor && (XR_VERSION_MINOR(rt->api_version) >= 1 || rt->ext[XR_EXT_LOCAL_FLOOR]);
  static const f32 k_identity[7] = {0, 0, 0, 1, 0, 0, 0};
  rt->view_space = reference_space(xr, XR_REFERENCE_SPACE_TYPE_VIEW, k_identity, nullptr);
  rt->local_space = reference_space(xr, XR_REFERENCE_SPACE_TYPE_LOCAL, k_identity, nullptr);
  // The view and local spaces are needed by recentering, head-locked quads and the floor
  // measurement, so the session fails without them. The stage space is optional.
  if (!rt->view_space || !rt->local_space) return 0;
  if (stage) rt->stage_space = reference_space(xr, XR_REFERENCE_SPACE_TYPE_STAGE, k_identity, nullptr);
  // origin_kind tells which origin is in use: 1 LOCAL_FLOOR, 2 LOCAL with a floor height measured
  // from STAGE, 3 LOCAL without a floor height so far, 4 LOCAL by request, 5 STAGE. A request for
  // the stage on a system without one falls through to 1 or 3. Kind 2 is not chosen here;
  // frame_spaces_update moves 3 to 2.
  if (xr->desc.origin == 1) xr->origin_kind = 4;
  else if (xr->desc.origin == 2 && rt->stage_space) xr->origin_kind = 5;
  else xr->origin_kind = local_floor ? 1 : 3;
  rt->app_space_type = xr->origin_kind == 1   ? k_space_local_floor
                       : xr->origin_kind == 5 ? XR_REFERENCE_SPACE_TYPE_STAGE
                                              : XR_REFERENCE_SPACE_TYPE_LOCAL;
  // A new session starts without an offset, because one taken in an earlier session referred to an
  // origin that may have moved.
  memcpy(xr->recenter, k_identity, sizeof xr->recenter);
  rt->floor_height = 0.0f;
  rt->pending_recenter = 0;
  xr->recentered = 0;
  rt->app_space = app_space_make(xr);
  return rt->app_space != XR_NULL_HANDLE;
}

// Settles the origin for display time t, then reads input and hand joints in the resulting space;
// the other way round they could refer to a space that is about to be replaced. It runs during the
// wait, while frame_phase is still 0, so a replaced space is destroyed at once.
static void frame_spaces_update(XrContext* xr, XrTime t) {
  XrRuntime* rt = xr->rt;
  // The runtime names the time from which its new origin counts, so the reset waits for the first
  // frame at or after it. The recenter offset is dropped because it was measured against the old
  // origin.
  if (rt->pending_recenter && t >= rt->pending_recenter) {
    rt->pending_recenter = 0;
    static const f32 k_identity[7] = {0, 0, 0, 1, 0, 0, 0};
    memcpy(xr->recenter, k_identity, sizeof xr->recenter);
    // The floor height was measured from the old LOCAL origin and no longer holds. Kind 3 makes
    // the block below measure it again, if possible within this same call.
    if (xr->origin_kind == 2) {
      xr->origin_kind = 3;
      rt->floor_height = 0.0f;
    }
    app_space_rebuild(xr);
    xr->recentered = 1;
  }
  if (xr->origin_kind == 3 && rt->stage_space && t) {
    XrSpaceLocation loc = {XR_TYPE_SPACE_LOCATION};
    if (rt->xrLocateSpace(rt->stage_space, rt->local_space, t, &loc) >= 0 &&
        (loc.locationFlags & XR_SPACE_LOCATION_POSITION_VALID_BIT)) {
      // The stage origin lies on the floor, so its y in LOCAL is the floor height: with LOCAL 1.6
      // m above the floor it is -1.6, logged as 1.6. The value stays only if the space was rebuilt
      // with it. Otherwise the old height returns, the kind remains 3, and the next frame tries
      // again.
      f32 old = rt->floor_height;
      rt->floor_height = loc.pose.position.y;
      if (app_space_rebuild(xr)) {
        xr->origin_kind = 2;
        QN_LOG_INFO("xr", "xr: LOCAL_FLOOR emulated from STAGE, floor % m below LOCAL", -rt->floor_height);
      } else {
        rt->floor_height = old;
      }
    }
  }
  // Reports a recenter in exactly one frame. One made between two waits sets xr->recentered and
  // shows up here at the next wait.
  xr->frame.recentered = (u32)xr->recentered;
  xr->recentered = 0;
  input_update(xr, t);
  hand_joints_locate(xr, rt->app_space, t);
}

// ---- swapchains ----------------------------------------------------------------------------

static void swapchain_destroy(XrContext* xr, XrSwapchainSlot* s) {
  // The whole slot is cleared afterwards, including the acquired and has_content marks, so a
  // swapchain made later in the same slot starts without history. An empty slot passes through
  // unharmed.
  if (s->handle) {
    bracket(1);
    xr->rt->xrDestroySwapchain((XrSwapchain)s->handle);
    bracket(0);
  }
  *s = XrSwapchainSlot{};
}

// Fills the slot and describes the swapchain's images to the caller, who provides room for
// capacity entries. capacity must not exceed XR_SWAPCHAIN_CAPACITY, the size of the vk array
// below. Any failure after the creation destroys the swapchain again, so the caller gets a
// complete slot or an empty one.
static b32 swapchain_create(XrContext* xr, XrSwapchainSlot* s, const XrSwapchainCreateInfo* ci, XrGpuImage* images,
                            u32 capacity) {
  XrRuntime* rt = xr->rt;
  *s = XrSwapchainSlot{};
  XrSwapchain sc = XR_NULL_HANDLE;
  bracket(1);
  XrResult r = rt->xrCreateSwapchain(rt->session, ci, &sc);
  bracket(0);
  if (r < 0) {
    fail_log(xr, "xrCreateSwapchain", r);
    return 0;
  }
  s->handle = (u64)sc;
  uint32_t n = 0;
  bracket(1);
  r = rt->xrEnumerateSwapchainImages(sc, 0, &n, nullptr);
  bracket(0);
  if (r < 0 || n == 0 || n > capacity) {
    if (r < 0) fail_log(xr, "xrEnumerateSwapchainImages", r);
    else QN_LOG_ERROR("xr", "xr: the swapchain has % images (supported 1..%)", n, capacity);
    swapchain_destroy(xr, s);
    return 0;
  }
  XrSwapchainImageVulkan2KHR vk[XR_SWAPCHAIN_CAPACITY];
  for (u32 i = 0; i < n; i++) vk[i] = XrSwapchainImageVulkan2KHR{XR_TYPE_SWAPCHAIN_IMAGE_VULKAN2_KHR};
  bracket(1);
  r = rt->xrEnumerateSwapchainImages(sc, n, &n, (XrSwapchainImageBaseHeader*)vk);
  bracket(0);
  if (r < 0) {
    fail_log(xr, "xrEnumerateSwapchainImages", r);
    swapchain_destroy(xr, s);
    return 0;
  }
  for (u32 i = 0; i < n; i++)
    images[i] = XrGpuImage{0, (u64)vk[i].image, ci->width, ci->height, ci->arraySize, 0};
  s->image_count = n;
  return 1;
}

static void session_lost(XrContext* xr);

// Getting an image takes two runtime calls, and the slot remembers how far it came: acquired means
// taken but not yet waited for, ready means it may be written. If the wait times out, acquired
// stays set, so the next call goes on waiting for the same image and does not take another. An
// image that is ready is returned without any call.
static b32 swapchain_acquire(XrContext* xr, XrSwapchainSlot* s) {
  XrRuntime* rt = xr->rt;
  if (s->ready) return 1;
  if (!s->acquired) {
    uint32_t index = 0;
    bracket(1);
    XrResult r = rt->xrAcquireSwapchainImage((XrSwapchain)s->handle, nullptr, &index);
    bracket(0);
    if (r < 0) {
      fail_log(xr, "xrAcquireSwapchainImage", r);
      if (r == XR_ERROR_SESSION_LOST) session_lost(xr);
      return 0;
    }
    s->acquired_index = index;
    s->acquired = 1;
  }
  XrSwapchainImageWaitInfo wi = {XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
  // OpenXR counts durations in nanoseconds, so this is 100 ms. A compositor that holds on to the
  // image costs the frame at most that long, and the quad is then not rendered this time.
  wi.timeout = 100000000;
  bracket(1);
  XrResult r = rt->xrWaitSwapchainImage((XrSwapchain)s->handle, &wi);
  bracket(0);
  // XR_TIMEOUT_EXPIRED is a positive code, so the test for r < 0 below would let it pass as
  // success.
  if (r == XR_TIMEOUT_EXPIRED) return 0;
  if (r < 0) {
    fail_log(xr, "xrWaitSwapchainImage", r);
    if (r == XR_ERROR_SESSION_LOST) session_lost(xr);
    return 0;
  }
  s->acquired = 0;
  s->ready = 1;
  return 1;
}

// ready is cleared before the call, so a failed release is not attempted again. has_content is set
// on success and stays set: the compositor shows the last released image, so a quad can appear in
// later frames without being rendered anew.
static b32 swapchain_release(XrContext* xr, XrSwapchainSlot* s) {
  if (!s->ready) return 0;
  s->ready = 0;
  bracket(1);
  XrResult r = xr->rt->xrReleaseSwapchainImage((XrSwapchain)s->handle, nullptr);
  bracket(0);
  if (r < 0) {
    fail_log(xr, "xrReleaseSwapchainImage", r);
    return 0;
  }
  s->has_content = 1;
  return 1;
}

static b32 format_offered(XrContext* xr, i64 format) {
  XrRuntime* rt = xr->rt;
  if (!format) return 0;
  uint32_t n = 0;
  if (rt->xrEnumerateSwapchainFormats(rt->session, 0, &n, nullptr) < 0 || n == 0) return 0;
  i64 formats[128];
  if (n > 128) n = 128;
  if (rt->xrEnumerateSwapchainFormats(rt->session, n, &n, formats) < 0) return 0;
  for (u32 i = 0; i < n; i++)
    if (formats[i] == format) return 1;
  return 0;
}

static XrSwapchainCreateInfo color_info(u32 width, u32 height, u32 layers) {
  XrSwapchainCreateInfo ci = {XR_TYPE_SWAPCHAIN_CREATE_INFO};
  ci.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_TRANSFER_SRC_BIT |
                  XR_SWAPCHAIN_USAGE_SAMPLED_BIT;
  ci.format = (i64)g_xr_gpu->color_vk_format();  // callers hold the GPU services
  ci.sampleCount = 1;
  ci.width = width;
  ci.height = height;
  ci.faceCount = 1;
  ci.arraySize = layers;
  ci.mipCount = 1;
  return ci;
}

// Makes a colour swapchain with one array layer per view, a depth swapchain of the same shape if
// asked, and one GPU target over both. If the depth swapchain fails, its image_count stays 0 and
// the target is made from colour alone. If the target is refused, both swapchains go, so the
// caller can try again without depth.
static b32 view_target_create(XrContext* xr, u32 width, u32 height, b32 depth) {
  XrRuntime* rt = xr->rt;
  XrSwapchainCreateInfo ci = color_info(width, height, xr->view_count);
  XrGpuImage colors[XR_SWAPCHAIN_CAPACITY], depths[XR_SWAPCHAIN_CAPACITY];
  if (!swapchain_create(xr, &rt->color, &ci, colors, XR_SWAPCHAIN_CAPACITY)) return 0;
  if (depth) {
    XrSwapchainCreateInfo di = ci;
    di.usageFlags = XR_SWAPCHAIN_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_TRANSFER_SRC_BIT |
                    XR_SWAPCHAIN_USAGE_SAMPLED_BIT;
    di.format = g_xr_gpu->depth_vk_format();
    if (!swapchain_create(xr, &rt->depth, &di, depths, XR_SWAPCHAIN_CAPACITY))
      QN_LOG_WARN("xr", "xr: the depth swapchain could not be created; projection layers go without depth");
  }
  rt->view_target = g_xr_gpu->make_xr_target(colors, rt->color.image_count, depths, rt->depth.image_count);
  // A target handle whose upper 32 bits are zero counts as invalid; quads are tested in the same
  // way.
  if ((rt->view_target >> 32) == 0) {
    rt->view_target = 0;
    swapchain_destroy(xr, &rt->color);
    swapchain_destroy(xr, &rt->depth);
    return 0;
  }
  return 1;
}

// Chooses formats and size for the view target. xr_rt_session_create goes on whatever this
// returns, so a failure here does not cost the session.
static b32 view_swapchains_create(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  if (!g_xr_gpu || !format_offered(xr, g_xr_gpu->color_vk_format())) {
    QN_LOG_ERROR("xr", "xr: the runtime offers no sRGB 8-bit swapchain format; frames end without layers");
    return 0;
  }
  // Both views share one swapchain, so it takes the larger of the recommended sizes, while the
  // smaller of the maximums limits it.
  u32 w = 0, h = 0, max_w = ~0u, max_h = ~0u;
  for (u32 v = 0; v < xr->view_count && v < 2; v++) {
    if (rt->views[v].recommendedImageRectWidth > w) w = rt->views[v].recommendedImageRectWidth;
    if (rt->views[v].recommendedImageRectHeight > h) h = rt->views[v].recommendedImageRectHeight;
    if (rt->views[v].maxImageRectWidth < max_w) max_w = rt->views[v].maxImageRectWidth;
    if (rt->views[v].maxImageRectHeight < max_h) max_h = rt->views[v].maxImageRectHeight;
  }
  f32 s = xr->desc.render_scale;
  if (s > 0.0f && s != 1.0f) {
    // Adding 0.5 rounds to the nearest pixel: a width of 1001 at scale 0.5 gives 500.5 + 0.5, so
    // 501. The result is held to the maximum and raised from 0 to 1, as an image cannot have size
    // 0. A scale of 0, below 0 or exactly 1 keeps the recommended size.
    u32 sw = (u32)((f32)w * s + 0.5f), sh = (u32)((f32)h * s + 0.5f);
    w = sw < max_w ? sw : max_w;
    h = sh < max_h ? sh : max_h;
    if (!w) w = 1;
    if (!h) h = 1;
  }
  b32 depth = rt->ext[XR_EXT_COMPOSITION_DEPTH] && !xr->desc.no_depth;
  if (depth && !format_offered(xr, g_xr_gpu->depth_vk_format())) {
    QN_LOG_WARN("xr", "xr: the runtime offers no D32F swapchain; projection layers go without depth");
    depth = 0;
  }
  b32 ok = view_target_create(xr, w, h, depth);
  if (!ok && depth) {
    QN_LOG_WARN("xr", "xr: the view target refused the runtime depth; retrying without a depth layer");
    ok = view_target_create(xr, w, h, 0);
  }
  xr->view_width = w;
  xr->view_height = h;
  if (!ok) {
    QN_LOG_ERROR("xr", "xr: the swapchain images could not be imported; frames end without layers");
    return 0;
  }
  QN_LOG_INFO("xr", "xr: swapchain %x% x% views, % images, depth %", w, h, xr->view_count, rt->color.image_count,
              rt->depth.handle ? "D32F" : "off");
  return 1;
}

b32 xr_rt_quad_swapchain_create(XrContext* xr, XrQuadSlot* q) {
  if (!g_xr_gpu) return 0;
  XrSwapchainCreateInfo ci = color_info(q->width, q->height, 1);
  // OpenXR allows the image of such a swapchain to be acquired once. xr_quad_acquire keeps to that
  // by refusing a static quad that already has content.
  if (q->is_static) ci.createFlags = XR_SWAPCHAIN_CREATE_STATIC_IMAGE_BIT;
  XrGpuImage images[XR_SWAPCHAIN_CAPACITY];
  if (!swapchain_create(xr, &q->swapchain, &ci, images, XR_SWAPCHAIN_CAPACITY)) return 0;
  q->target = g_xr_gpu->make_xr_target(images, q->swapchain.image_count, nullptr, 0);
  if ((q->target >> 32) == 0) {
    q->target = 0;
    swapchain_destroy(xr, &q->swapchain);
    return 0;
  }
  return 1;
}

// The swapchain owns the images behind the target, so it goes last, after the GPU has finished
// with them. in_use, the size and the flags stay in the slot, which lets xr_rt_session_create make
// the swapchain again for the next session. A quad without a swapchain is left alone.
void xr_rt_quad_release(XrContext* xr, XrQuadSlot* q) {
  if (!q->swapchain.handle) return;
  if (g_xr_gpu) {
    if (q->target >> 32) g_xr_gpu->destroy_target(q->target);
    g_xr_gpu->wait_idle();
  }
  q->target = 0;
  swapchain_destroy(xr, &q->swapchain);
  q->acquired_this_frame = 0;
}

b32 xr_rt_quad_acquire(XrContext* xr, XrQuadSlot* q) {
  if (!swapchain_acquire(xr, &q->swapchain)) return 0;
  // The target covers all images of the swapchain, so the GPU side has to be told which one the
  // runtime has just handed over.
  if (g_xr_gpu) g_xr_gpu->image_acquired(q->target, q->swapchain.acquired_index, 0);
  return 1;
}

// ---- the session ---------------------------------------------------------------------------

static void refresh_rates_query(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  if (!rt->ext[XR_EXT_DISPLAY_REFRESH_RATE]) return;
  uint32_t n = 0;
  XrResult r = rt->xrEnumerateDisplayRefreshRatesFB(rt->session, 0, &n, nullptr);
  // Reset before the result is examined, so a failed query does not leave the rates of an earlier
  // session in place.
  xr->refresh_rate_count = 0;
  if (r < 0) {
    fail_log(xr, "xrEnumerateDisplayRefreshRatesFB", r);
  } else if (n > 0) {
    // All rates into scratch (a short array's contents are undefined), the first 16 kept.
    Arena* scratch = tctx_scratch(xr->arena);
    TempScope scope = temp_begin(scratch);
    f32* all = arena_push_array<f32>(scratch, n);
    r = rt->xrEnumerateDisplayRefreshRatesFB(rt->session, n, &n, all);
    if (r < 0) {
      fail_log(xr, "xrEnumerateDisplayRefreshRatesFB", r);
    } else {
      if (n > XR_MAX_REFRESH_RATES)
        QN_LOG_WARN("xr", "xr: the display offers more than % refresh rates; the first % kept", XR_MAX_REFRESH_RATES,
                    XR_MAX_REFRESH_RATES);
      xr->refresh_rate_count = n < XR_MAX_REFRESH_RATES ? n : XR_MAX_REFRESH_RATES;
      memcpy(xr->refresh_rates, all, xr->refresh_rate_count * sizeof(f32));
    }
    temp_end(scope);
  }
  f32 rate = 0.0f;
  r = rt->xrGetDisplayRefreshRateFB(rt->session, &rate);
  if (r < 0) {
    fail_log(xr, "xrGetDisplayRefreshRateFB", r);
    // A rate of 0 stands for unknown, here as after the end of a session.
    rate = 0.0f;
  }
  xr->refresh_rate = rate;
  QN_LOG_INFO("xr", "xr: display at % Hz, % rates offered", rate, xr->refresh_rate_count);
}

static void color_space_set(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  if (!rt->ext[XR_EXT_COLOR_SPACE]) return;
  uint32_t n = 0;
  XrColorSpaceFB spaces[32];
  // The list is read first because the runtime accepts only a space it offers. With no list or no
  // Rec.709 in it, the session keeps the runtime's default.
  if (rt->xrEnumerateColorSpacesFB(rt->session, 32, &n, spaces) < 0 || n == 0) return;
  for (u32 i = 0; i < n; i++) {
    if (spaces[i] != XR_COLOR_SPACE_REC709_FB) continue;
    XrResult r = rt->xrSetColorSpaceFB(rt->session, XR_COLOR_SPACE_REC709_FB);
    if (r < 0) fail_log(xr, "xrSetColorSpaceFB", r);
    else QN_LOG_INFO("xr", "xr: colour space Rec.709");
    return;
  }
  QN_LOG_INFO("xr", "xr: the runtime offers no Rec.709 colour space; its default stays");
}

// Creates the session and all that hangs on it. The application calls it, and so does xr_rt_poll
// after a loss; with a session already there it returns 1 and changes nothing. The reference
// spaces are the one part it cannot do without: if they fail, the session is destroyed again.
// Input, hand tracking, refresh rates and swapchains may be missing, and the session still counts
// as created.
b32 xr_rt_session_create(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  if (rt->session) return 1;
  if (g_xr_instance_lost) {
    QN_LOG_ERROR("xr", "xr: the instance was lost; XR is unavailable until restart");
    return 0;
  }
  XrGraphicsBindingVulkan2KHR gb = {XR_TYPE_GRAPHICS_BINDING_VULKAN2_KHR};
  if (!xr->desc.headless) {
    u64 inst = 0, phys = 0, dev = 0;
    u32 family = 0, index = 0;
    if (!g_xr_gpu || !g_xr_gpu->graphics_binding(&inst, &phys, &dev, &family, &index)) {
      QN_LOG_ERROR("xr", "xr: the GPU device was not created through the XR runtime (xr_gpu_binding passed to gpu_init)");
      return 0;
    }
    gb.instance = (XrVkHandle)inst;
    gb.physicalDevice = (XrVkHandle)phys;
    gb.device = (XrVkHandle)dev;
    gb.queueFamilyIndex = family;
    gb.queueIndex = index;
    // Taken once and then kept, so that same_adapter can compare a returning system with the
    // adapter the device was really made on.
    if (!rt->device_uuid_known) rt->device_uuid_known = g_xr_gpu->device_uuid(phys, rt->device_uuid);
  }
  XrSessionCreateInfo ci = {XR_TYPE_SESSION_CREATE_INFO};
  ci.next = xr->desc.headless ? nullptr : &gb;
  ci.systemId = rt->system;
  bracket(1);
  XrResult r = rt->xrCreateSession(rt->instance, &ci, &rt->session);
  bracket(0);
  if (r < 0) {
    fail_log(xr, "xrCreateSession", r);
    rt->session = XR_NULL_HANDLE;
    return 0;
  }
  // A new session is idle until the runtime reports READY. running stays 0 until then, and
  // xr_wait_frame refuses frames.
  xr->state = XR_STATE_IDLE;
  xr->running = xr->exit_requested = xr->ended = 0;
  xr->frame_phase = 0;
  xr->last_display_time = 0;
  if (!spaces_create(xr)) {
    xr_rt_session_destroy(xr);
    return 0;
  }
  if (!input_attach(xr)) {
    QN_LOG_WARN("xr", "xr: input unavailable for this session");
    input_release(xr);
  }
  hand_trackers_create(xr);
  refresh_rates_query(xr);
  color_space_set(xr);
  if (!xr->desc.headless) {
    view_swapchains_create(xr);
    // Quads outlive sessions. Those in use without a swapchain were created before this session or
    // lost theirs with the last one. A quad that fails here keeps its slot, but acquiring it
    // returns 0 and it gets no layer.
    for (u32 i = 0; i < XR_QUAD_COUNT; i++) {
      XrQuadSlot* q = &xr->quads[i];
      if (q->in_use && !q->swapchain.handle && !xr_rt_quad_swapchain_create(xr, q))
        QN_LOG_ERROR("xr", "xr: quad % could not be recreated for this session", i);
    }
  }
  QN_LOG_INFO("xr", "xr: session created (origin %, hand tracking %)", xr->origin_kind, rt->trackers[0] ? "on" : "off");
  return 1;
}

// Takes things down in the reverse order of their use: GPU work, targets and swapchains, trackers,
// spaces and finally the session. Without a session it does nothing, so it can be called again. It
// sets neither ended nor lost_waiting; whether the session is over or should return is for the
// caller to decide.
void xr_rt_session_destroy(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  if (!rt || !rt->session) return;
  u64 a, b, c;
  u32 d, e;
  // The binding is queried just to learn whether there is a GPU device to wait for; the values
  // themselves are not used.
  if (g_xr_gpu && g_xr_gpu->graphics_binding(&a, &b, &c, &d, &e)) g_xr_gpu->wait_idle();
  if (rt->color.handle) {
    if (g_xr_gpu && (rt->view_target >> 32)) g_xr_gpu->destroy_target(rt->view_target);
    if (g_xr_gpu) g_xr_gpu->wait_idle();
    rt->view_target = 0;
    swapchain_destroy(xr, &rt->color);
    swapchain_destroy(xr, &rt->depth);
  }
  for (u32 i = 0; i < XR_QUAD_COUNT; i++) xr_rt_quad_release(xr, &xr->quads[i]);
  hand_trackers_destroy(xr);
  deferred_spaces_destroy(xr);
  input_release(xr);
  for (XrSpace* s : {&rt->app_space, &rt->stage_space, &rt->local_space, &rt->view_space}) {
    if (*s) rt->xrDestroySpace(*s);
    *s = XR_NULL_HANDLE;
  }
  bracket(1);
  rt->xrDestroySession(rt->session);
  bracket(0);
  rt->session = XR_NULL_HANDLE;
  // The captured space was one of those destroyed above, so the copy of its handle must not
  // survive.
  rt->frame_space = XR_NULL_HANDLE;
  xr->refresh_rate_count = 0;
  xr->refresh_rate = 0.0f;
  xr->state = XR_STATE_NONE;
  xr->running = 0;
  xr->frame_phase = 0;
}

// Destroys the session, all its swapchains and the slots' runtime state, often from deep inside a
// call. Code that calls it must not use a session handle or write to a swapchain slot afterwards,
// so the callers in the acquire path return at once.
static void session_lost(XrContext* xr) {
  QN_LOG_WARN("xr", "xr: session lost; destroying it and recreating it once the system is back");
  xr_rt_session_destroy(xr);
  // A time of 0 lets the next poll try at once; after that, attempts are a second apart.
  xr->next_retry_ns = 0;
  // After an exit request there is nothing to come back to: the loss ends the session, and the
  // quit that waits for the end completes.
  if (!xr->exit_requested) xr->lost_waiting = 1;
  else xr->ended = 1;
}

// domain 1 is the CPU, and any other value uses the GPU's cache. The cache changes only after the
// runtime has accepted a level, so a refused one is sent again at the next request.
static void performance_level_set(XrContext* xr, u32 domain, i32 level) {
  XrRuntime* rt = xr->rt;
  if (!rt->ext[XR_EXT_PERFORMANCE_SETTINGS] || !rt->session) return;
  i32* cached = domain == 1 ? &rt->cpu_level : &rt->gpu_level;
  if (*cached == level) return;
  XrResult r = rt->xrPerfSettingsSetPerformanceLevelEXT(rt->session, (XrPerfSettingsDomainEXT)domain,
                                                          (XrPerfSettingsLevelEXT)level);
  if (r < 0) {
    fail_log(xr, "xrPerfSettingsSetPerformanceLevelEXT", r);
    return;
  }
  *cached = level;
  const char* name = level == 0    ? "power savings"
                     : level == 25 ? "sustained low"
                     : level == 50 ? "sustained high"
                     : level == 75 ? "boost"
                                   : "unknown";
  QN_LOG_INFO("xr", "xr: % performance level %", domain == 1 ? "cpu" : "gpu", name);
}

// Answers the runtime's state changes. READY begins the session and opens the frame loop, STOPPING
// ends it, LOSS_PENDING destroys it and waits for its return, and EXITING destroys it for good.
// Both xr_rt_poll and injected events arrive here through handle_event, and the session may be
// gone when it returns.
static void state_changed(XrContext* xr, i32 state) {
  XrRuntime* rt = xr->rt;
  xr->state = state;
  QN_LOG_INFO("xr", "xr: session state %", xr_state_name(state));
  if (state == XR_STATE_READY) {
    XrSessionBeginInfo bi = {XR_TYPE_SESSION_BEGIN_INFO};
    bi.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    XrResult r = rt->xrBeginSession(rt->session, &bi);
    if (r < 0) {
      fail_log(xr, "xrBeginSession", r);
      if (r == XR_ERROR_SESSION_LOST) session_lost(xr);
      return;
    }
    xr->running = 1;
    // The new session knows nothing of levels set earlier. With the cache at 0, both requests for
    // 50 differ from it and are really sent.
    rt->cpu_level = rt->gpu_level = 0;
    performance_level_set(xr, 1, 50);
    performance_level_set(xr, 2, 50);
  } else if (state == XR_STATE_STOPPING) {
    // OpenXR expects this call in answer to STOPPING. The session object lives on and can become
    // READY again, so it is not destroyed. A frame still open can no longer be ended, hence the
    // reset of the phase.
    XrResult r = rt->xrEndSession(rt->session);
    if (r < 0) fail_log(xr, "xrEndSession", r);
    xr->running = 0;
    xr->frame_phase = 0;
  } else if (state == XR_STATE_LOSS_PENDING) {
    session_lost(xr);
  } else if (state == XR_STATE_EXITING) {
    // Unlike a loss, this leaves lost_waiting alone, so xr_rt_poll does not make a new session.
    xr->ended = 1;
    xr_rt_session_destroy(xr);
  }
}

static void handle_event(XrContext* xr, const XrEventDataBuffer* ev) {
  XrRuntime* rt = xr->rt;
  switch (ev->type) {
    case XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING:
      QN_LOG_WARN("xr", "xr: instance loss pending; tearing XR down");
      // The flag blocks new sessions and makes xr_session_ended report the end. Since a lost
      // instance cannot carry a session any more, waiting for one is cancelled too.
      g_xr_instance_lost = 1;
      xr->lost_waiting = 0;
      xr_rt_session_destroy(xr);
      break;
    case XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED: {
      auto* e = (const XrEventDataSessionStateChanged*)ev;
      // Events of a session already destroyed may still be in the queue. Comparing the handles
      // keeps them from changing the state of its successor.
      if (rt->session && e->session == rt->session) state_changed(xr, (i32)e->state);
      break;
    }
    case XR_TYPE_EVENT_DATA_REFERENCE_SPACE_CHANGE_PENDING: {
      auto* e = (const XrEventDataReferenceSpaceChangePending*)ev;
      if (rt->session && e->session == rt->session && e->referenceSpaceType == rt->app_space_type) {
        // 0 in pending_recenter means that nothing is pending, so a change time of 0 is stored as
        // 1, which the display time of any frame has already passed.
        rt->pending_recenter = e->changeTime ? e->changeTime : 1;
        QN_LOG_INFO("xr", "xr: the runtime recentered the origin");
      }
      break;
    }
    case XR_TYPE_EVENT_DATA_EVENTS_LOST:
      QN_LOG_WARN("xr", "xr: the runtime dropped % events", ((const XrEventDataEventsLost*)ev)->lostEventCount);
      break;
    case XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED: rt->profile_changed = 1; break;
    case XR_TYPE_EVENT_DATA_PERF_SETTINGS_EXT: {
      auto* e = (const XrEventDataPerfSettingsEXT*)ev;
      QN_LOG_WARN("xr", "xr: % % notification % -> %", e->domain == 1 ? "cpu" : "gpu", (i32)e->subDomain,
                  (i32)e->fromLevel, (i32)e->toLevel);
      // Any level other than normal lowers that domain to 25, sustained low, and a return to
      // normal raises it to 50, sustained high. Repeated warnings at the same level send nothing,
      // because performance_level_set compares with its cache.
      i32 level = e->toLevel != XR_PERF_SETTINGS_NOTIF_LEVEL_NORMAL_EXT ? 25 : 50;
      performance_level_set(xr, (u32)e->domain, level);
      break;
    }
    case XR_TYPE_EVENT_DATA_DISPLAY_REFRESH_RATE_CHANGED_FB: {
      auto* e = (const XrEventDataDisplayRefreshRateChangedFB*)ev;
      QN_LOG_INFO("xr", "xr: display refresh rate % -> % Hz", e->fromDisplayRefreshRate, e->toDisplayRefreshRate);
      xr->refresh_rate = e->toDisplayRefreshRate;
      break;
    }
    default: break;
  }
}

// Whether the runtime now requires the adapter the GPU device was made on.
static b32 same_adapter(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  u64 inst = 0, phys = 0, dev = 0;
  u32 family = 0, index = 0;
  if (!g_xr_gpu || !g_xr_gpu->graphics_binding(&inst, &phys, &dev, &family, &index)) return 0;
  u64 required = 0;
  if (!required_device(xr, inst, &required)) return 0;
  u8 uuid[16];
  // The UUID identifies the adapter itself, so it is preferred. If either one is unknown, the
  // physical device handles are compared, which works because both come from the same Vulkan
  // instance.
  if (!rt->device_uuid_known || !g_xr_gpu->device_uuid(required, uuid)) return required == phys;
  return memcmp(uuid, rt->device_uuid, 16) == 0;
}

// First handles all waiting events, then, after a loss, tries to bring the session back. The retry
// stands outside the event loop, so it sees the state after the last event, and one call makes at
// most one attempt.
void xr_rt_poll(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  if (!rt || !rt->instance) return;
  for (;;) {
    // The buffer is set up afresh for each call, because the runtime overwrites its type with that
    // of the event it delivers.
    XrEventDataBuffer ev = {XR_TYPE_EVENT_DATA_BUFFER};
    XrResult r = rt->xrPollEvent(rt->instance, &ev);
    if (r == XR_EVENT_UNAVAILABLE) break;
    if (r < 0) {
      fail_log(xr, "xrPollEvent", r);
      if (r == XR_ERROR_INSTANCE_LOST) g_xr_instance_lost = 1;
      break;
    }
    handle_event(xr, &ev);
  }
  if (!xr->lost_waiting || rt->session || g_xr_instance_lost) return;
  u64 now = os_now_ns();
  if (now < xr->next_retry_ns) return;
  // Set before the attempt, so that each failure below also waits a full second (1000000000 ns)
  // before the next try.
  xr->next_retry_ns = now + 1000000000ull;
  XrSystemGetInfo gi = {XR_TYPE_SYSTEM_GET_INFO};
  gi.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
  XrSystemId probe = XR_NULL_SYSTEM_ID;
  // A quiet probe comes first: system_query logs a warning when the headset is missing, which
  // would otherwise repeat every second while it is away.
  if (rt->xrGetSystem(rt->instance, &gi, &probe) < 0) return;
  if (!system_query(xr)) return;
  if (!xr->desc.headless) {
    if (!graphics_requirements(xr)) return;
    // The GPU device stays on the adapter it was created on, and the runtime accepts no other than
    // the one it names. Further attempts would be pointless, so the wait for the session ends
    // here.
    if (!same_adapter(xr)) {
      QN_LOG_ERROR("xr", "xr: the system came back on another GPU; XR is unavailable until restart (D11)");
      xr->lost_waiting = 0;
      return;
    }
  }
  // The wait ends only once a session exists. A failure here or in the queries above leaves
  // lost_waiting set, and a later poll tries again.
  if (!xr_rt_session_create(xr)) return;
  xr->lost_waiting = 0;
  QN_LOG_INFO("xr", "xr: session recreated after the loss");
}

// There are three ways out. Without a session the end is immediate. A session that is not running
// has no frames to finish and is destroyed here. A running one is asked to stop, and ended is set
// when the EXITING state arrives through xr_rt_poll, so the application must go on polling until
// then.
void xr_rt_request_exit(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  if (!rt || !rt->session) {
    xr->ended = 1;
    return;
  }
  if (!xr->running) {
    xr->ended = 1;
    xr_rt_session_destroy(xr);
    return;
  }
  XrResult r = rt->xrRequestExitSession(rt->session);
  if (r < 0) {
    fail_log(xr, "xrRequestExitSession", r);
    if (r == XR_ERROR_SESSION_LOST) session_lost(xr);
    // No EXITING event can be expected after a failed request, so the end is declared here and
    // whoever waits for it is not left hanging.
    xr->ended = 1;
  }
}

// ---- the frame loop ------------------------------------------------------------------------

static void views_locate(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  XrViewLocateInfo li = {XR_TYPE_VIEW_LOCATE_INFO};
  li.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
  li.displayTime = xr->frame.predicted_display_time;
  li.space = rt->frame_space;
  XrViewState vs = {XR_TYPE_VIEW_STATE};
  oxr::XrView views[2] = {{XR_TYPE_VIEW}, {XR_TYPE_VIEW}};
  uint32_t n = 0;
  XrResult r = rt->xrLocateViews(rt->session, &li, &vs, 2, &n, views);
  const XrViewStateFlags need = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT;
  // All three must hold: the call worked, the count matches, and both orientation and position are
  // valid. The loop below copies poses even when the flags are missing, so readers must check
  // views_valid first.
  xr->frame.views_valid = r >= 0 && n == xr->view_count && (vs.viewStateFlags & need) == need;
  for (u32 v = 0; r >= 0 && v < n && v < 2; v++) {
    ::XrView* out = &xr->frame.views[v];
    const XrPosef& p = views[v].pose;
    f32 q[4] = {p.orientation.x, p.orientation.y, p.orientation.z, p.orientation.w};
    memcpy(out->orientation, q, sizeof q);
    out->position[0] = p.position.x;
    out->position[1] = p.position.y;
    out->position[2] = p.position.z;
    out->fov[0] = views[v].fov.angleLeft;
    out->fov[1] = views[v].fov.angleRight;
    out->fov[2] = views[v].fov.angleUp;
    out->fov[3] = views[v].fov.angleDown;
  }
  // Comes last because it overwrites the located poses and sets views_valid. It also needs the
  // located angles, which it keeps when the debug pose gives no field of view.
  if (xr->debug_pose_on) xr_debug_pose_apply(xr);
}

// Fills xr->frame for the next frame and ends in phase 1. frame_spaces_update has to come before
// the phase changes, since input_update asserts phase 0, and before the views are located, since
// it may replace the application space. On failure the phase stays 0, and the application can
// simply wait again.
b32 xr_rt_wait_frame(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  for (u32 h = 0; h < 2; h++) (void)h;  // the edges are computed from the held buttons in input_update
  ::XrFrameState* f = &xr->frame;
  if (xr->desc.headless) {
    // A headless session has no compositor to pace it, so xrWaitFrame is not called and this
    // returns without blocking. The present monotonic time, converted to OpenXR time, serves as
    // display time. Without the conversion there is no time to give, and the wait fails.
    // should_render stays 0.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    XrTime t = 0;
    if (!rt->xrConvertTimespecTimeToTimeKHR || rt->xrConvertTimespecTimeToTimeKHR(rt->instance, &ts, &t) < 0 || !t)
      return 0;
    *f = ::XrFrameState{};
    f->predicted_display_time = t;
    f->view_count = xr->view_count;
    // With no display period to fall back on, the first frame and a clock that has not moved on
    // give a delta of 0.
    f->frame_delta = xr->last_display_time && xr->last_display_time < t ? (f32)((f64)(t - xr->last_display_time) * 1e-9) : 0.0f;
    xr->last_display_time = t;
    frame_spaces_update(xr, t);
    xr->frame_phase = 1;
    return 1;
  }
  oxr::XrFrameState fs = {XR_TYPE_FRAME_STATE};
  bracket(1);
  XrResult r = rt->xrWaitFrame(rt->session, nullptr, &fs);
  bracket(0);
  if (r < 0) {
    fail_log(xr, "xrWaitFrame", r);
    if (r == XR_ERROR_SESSION_LOST) session_lost(xr);
    return 0;
  }
  *f = ::XrFrameState{};
  f->predicted_display_time = fs.predictedDisplayTime;
  f->predicted_display_period = fs.predictedDisplayPeriod;
  f->should_render = fs.shouldRender ? 1 : 0;
  f->view_count = xr->view_count;
  i64 t = fs.predictedDisplayTime;
  // The first frame has no predecessor, and a time that has not advanced gives no usable
  // difference, so both take the predicted period. Otherwise nanoseconds become seconds: from
  // 1000000000 to 1011111111 is 11111111 ns, about 0.0111 s.
  f->frame_delta = xr->last_display_time && xr->last_display_time < t ? (f32)((f64)(t - xr->last_display_time) * 1e-9)
                                                                        : (f32)((f64)fs.predictedDisplayPeriod * 1e-9);
  xr->last_display_time = t;
  frame_spaces_update(xr, t);
  if (f->should_render) {
    // Captured once, so that the views and the quads of this frame share one space even if a
    // recenter replaces app_space before the frame ends. app_space_rebuild keeps the old handle
    // alive until then.
    rt->frame_space = rt->app_space;
    views_locate(xr);
  }
  xr->frame_phase = 1;
  return 1;
}

b32 xr_rt_begin_frame(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  bracket(1);
  XrResult r = rt->xrBeginFrame(rt->session, nullptr);
  bracket(0);
  if (r < 0) {
    fail_log(xr, "xrBeginFrame", r);
    // A frame the runtime did not open must not be ended, so the frame is over here and the next
    // step is a new wait.
    xr->frame_phase = 0;
    if (r == XR_ERROR_SESSION_LOST) session_lost(xr);
    return 0;
  }
  return 1;
}

void xr_rt_end_frame(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  // Headless frames were never opened at the runtime, so nothing is submitted. Spaces replaced
  // during the frame still have to be freed.
  if (xr->desc.headless) {
    xr->frame_phase = 0;
    deferred_spaces_destroy(xr);
    return;
  }
  QN_ASSERT_MSG(xr->frame.predicted_display_time != 0, "xr_end_frame: the frame has no display time from xr_wait_frame");
  QN_ASSERT_MSG(!(g_xr_gpu && g_xr_gpu->images_pending()),
                "xr_end_frame before gpu_end_frame: the swapchain images would be released before the submit that "
                "writes them");
  XrCompositionLayerQuad quads[XR_QUAD_COUNT];
  const XrCompositionLayerBaseHeader* layers[XR_QUAD_COUNT];
  i32 orders[XR_QUAD_COUNT];
  u32 n = 0;
  for (u32 i = 0; i < XR_QUAD_COUNT; i++) {
    XrQuadSlot* q = &xr->quads[i];
    if (!q->in_use || !q->swapchain.handle) continue;
    // Runs for each quad with a swapchain, submitted or not, because an image written in this
    // frame has to be released before xrEndFrame. For a quad with no image ready it does nothing.
    swapchain_release(xr, &q->swapchain);
    q->acquired_this_frame = 0;
    // The quad need not have been rendered in this frame; content released earlier is enough. When
    // should_render is 0, no layers are sent, but the images above have been released all the
    // same.
    if (q->submitted_this_frame && q->swapchain.has_content && xr->frame.should_render) {
      XrCompositionLayerQuad* l = &quads[n];
      *l = XrCompositionLayerQuad{XR_TYPE_COMPOSITION_LAYER_QUAD};
      l->layerFlags = XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT;
      // A head-locked quad is placed relative to the view space and moves with the head. Any other
      // stays put in the space captured at the wait.
      l->space = q->head_locked ? rt->view_space : rt->frame_space;
      l->eyeVisibility = XR_EYE_VISIBILITY_BOTH;
      l->subImage.swapchain = (XrSwapchain)q->swapchain.handle;
      l->subImage.imageRect.extent = {(int32_t)q->width, (int32_t)q->height};
      l->pose.orientation = {q->pose[0], q->pose[1], q->pose[2], q->pose[3]};
      l->pose.position = {q->pose[4], q->pose[5], q->pose[6]};
      l->size = {q->size[0], q->size[1]};
      // Sorted by order key; an equal key goes after the earlier slots.
      u32 at = n;
      // The compositor draws the array from first to last, so a higher key ends up in front. With
      // keys 5, 1, 5 in slots 0, 1 and 2, slot 1 moves ahead of slot 0, and slot 2 stays behind it
      // because 5 > 5 is false. Only pointers and keys move; the structures stay where they are in
      // quads.
      while (at > 0 && orders[at - 1] > q->order) {
        layers[at] = layers[at - 1];
        orders[at] = orders[at - 1];
        at--;
      }
      layers[at] = (const XrCompositionLayerBaseHeader*)l;
      orders[at] = q->order;
      n++;
    }
  }
  // Covers the slots the loop skipped as well. A submission lasts for one frame, and a quad that
  // is not submitted again disappears.
  for (XrQuadSlot& q : xr->quads) q.submitted_this_frame = 0;
  XrFrameEndInfo ei = {XR_TYPE_FRAME_END_INFO};
  ei.displayTime = xr->frame.predicted_display_time;
  ei.environmentBlendMode = rt->blend_mode;
  ei.layerCount = n;
  ei.layers = n ? layers : nullptr;
  bracket(1);
  XrResult r = rt->xrEndFrame(rt->session, &ei);
  bracket(0);
  // The frame is over whatever the result, and the layers no longer need the old spaces. Both
  // lines come before the error check, because session_lost destroys the session those spaces
  // belong to.
  xr->frame_phase = 0;
  deferred_spaces_destroy(xr);
  if (r < 0) {
    fail_log(xr, "xrEndFrame", r);
    if (r == XR_ERROR_SESSION_LOST) session_lost(xr);
  }
}

// ---- recenter and injected events ----------------------------------------------------------

b32 xr_rt_recenter(XrContext* xr) {
  XrRuntime* rt = xr->rt;
  if (!rt || !rt->session || !xr->last_display_time) return 0;
  f32 head[7];
  // The head is located in the present application space at the last display time, which is why at
  // least one frame must have been waited for. The result is relative to the old offset, so
  // xr_recenter_pose gets both.
  if (!locate_pose(xr, rt->view_space, rt->app_space, xr->last_display_time, head)) return 0;
  f32 old[7];
  memcpy(old, xr->recenter, sizeof old);
  xr_recenter_pose(old, head, xr->recenter);
  if (!app_space_rebuild(xr)) {
    // xr->recenter must describe the space actually in use, and a refused rebuild leaves the old
    // one there. Otherwise the next recenter would start from a wrong offset.
    memcpy(xr->recenter, old, sizeof old);
    return 0;
  }
  // frame_spaces_update reports this with the next waited frame and then clears it.
  xr->recentered = 1;
  return 1;
}

// Builds the event the runtime would send and passes it to handle_event, so the usual handling
// runs and its effects are real: an injected loss destroys the session, and xr_rt_poll makes a new
// one. Events bound to a session need one to exist. Numbers without a case here return 0 and
// change nothing.
b32 xr_rt_inject_event(XrContext* xr, u32 event) {
  XrRuntime* rt = xr->rt;
  if (!rt || !rt->instance || g_xr_instance_lost) return 0;
  XrEventDataBuffer ev = {XR_TYPE_EVENT_DATA_BUFFER};
  switch (event) {
    case XR_EVENT_RUNTIME_RECENTER: {
      if (!rt->session) return 0;
      auto* e = (XrEventDataReferenceSpaceChangePending*)&ev;
      e->type = XR_TYPE_EVENT_DATA_REFERENCE_SPACE_CHANGE_PENDING;
      e->session = rt->session;
      e->referenceSpaceType = rt->app_space_type;
      // Zero means that the change applies already, so the recenter takes effect at the next
      // waited frame.
      e->changeTime = 0;
      break;
    }
    case XR_EVENT_PROFILE_CHANGED: {
      if (!rt->session) return 0;
      auto* e = (XrEventDataInteractionProfileChanged*)&ev;
      e->type = XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED;
      e->session = rt->session;
      break;
    }
    case XR_EVENT_LOSS_PENDING: {
      if (!rt->session) return 0;
      auto* e = (XrEventDataSessionStateChanged*)&ev;
      e->type = XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED;
      e->session = rt->session;
      e->state = XR_SESSION_STATE_LOSS_PENDING;
      break;
    }
    case XR_EVENT_INSTANCE_LOSS: ev.type = XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING; break;
    default: return 0;
  }
  handle_event(xr, &ev);
  return 1;
}
