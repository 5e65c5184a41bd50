// The XR layer's fixed tables (actions, interaction profiles, their bindings, extensions) and the
// small pure operations over them: profile masks, button hysteresis, pose text, mirror mapping.
#include <math.h>
#include <string.h>

#include "engine/xr/xr_internal.h"
#include "lib/log.h"
#include "lib/string_builder.h"

// Describes the XR input actions, controller profiles and extensions as constant tables, and gives
// the functions that look them up or do small input and pose calculations. A profile row names a
// slice of the binding table, and each binding names an action by its index, so the order of rows
// is part of the data. Extension selection runs first, its chosen names then decide which profiles
// may be suggested, and a bound profile's row yields the button and axis masks of a hand. The
// functions keep no state between calls: results go to the return value or to the caller's
// storage.
const XrActionRow k_xr_actions[XR_ACTION_COUNT] = {
    {"grip_pose", 4, 0, 0},           {"aim_pose", 4, 0, 0},          {"trigger", 2, 0, 1},
    {"trigger_click", 1, 1, 0},       {"trigger_touch", 1, 2, 0},     {"squeeze", 2, 0, 2},
    {"squeeze_click", 1, 4, 0},       {"squeeze_touch", 1, 8, 0},     {"thumbstick", 3, 0, 4},
    {"stick_click", 1, 16, 0},        {"stick_touch", 1, 32, 0},      {"trackpad", 3, 0, 8},
    {"pad_click", 1, 64, 0},          {"pad_touch", 1, 128, 0},       {"primary_click", 1, 256, 0},
    {"primary_touch", 1, 512, 0},     {"secondary_click", 1, 1024, 0}, {"secondary_touch", 1, 2048, 0},
    {"thumbrest_touch", 1, 4096, 0},  {"menu_click", 1, 8192, 0},     {"pinch_ready", 1, 16384, 0},
    {"haptic", 100, 0, 0},
};

// Indexed by hand, 0 for left and 1 for right. The same index gives the hand's bit in a binding
// row, as 1 << hand.
const char* const k_xr_hand_paths[2] = {"/user/hand/left", "/user/hand/right"};

// These values index k_xr_actions, so both lists need the same order: TRIG is 2 and finds
// "trigger", HAPTIC is 21 and finds "haptic". A new action put into just one of them would shift
// the bindings after it to the wrong action.
enum : u8 {
  GRIP = 0, AIM, TRIG, TRIG_CLICK, TRIG_TOUCH, SQZ, SQZ_CLICK, SQZ_TOUCH, STICK, STICK_CLICK, STICK_TOUCH,
  PAD, PAD_CLICK, PAD_TOUCH, PRI_CLICK, PRI_TOUCH, SEC_CLICK, SEC_TOUCH, REST_TOUCH, MENU, PINCH, HAPTIC
};
// Bits for the hands a binding applies to; LR is both together. The short names are undefined
// again after the table, so they cannot disturb later code.
#define L 1
#define R 2
#define LR 3

// The Touch controller's rows up to the thumbstick touch (15), shared by its successors.
#define TOUCH_FRONT                                                                                           \
  {PRI_CLICK, L, "/input/x/click"}, {PRI_TOUCH, L, "/input/x/touch"}, {SEC_CLICK, L, "/input/y/click"},       \
      {SEC_TOUCH, L, "/input/y/touch"}, {MENU, L, "/input/menu/click"}, {PRI_CLICK, R, "/input/a/click"},     \
      {PRI_TOUCH, R, "/input/a/touch"}, {SEC_CLICK, R, "/input/b/click"}, {SEC_TOUCH, R, "/input/b/touch"},   \
      {SQZ, LR, "/input/squeeze/value"}, {TRIG, LR, "/input/trigger/value"},                                  \
      {TRIG_TOUCH, LR, "/input/trigger/touch"}, {STICK, LR, "/input/thumbstick"},                             \
      {STICK_CLICK, LR, "/input/thumbstick/click"}, {STICK_TOUCH, LR, "/input/thumbstick/touch"}
#define POSES_HAPTIC {GRIP, LR, "/input/grip/pose"}, {AIM, LR, "/input/aim/pose"}, {HAPTIC, LR, "/output/haptic"}
// Makes 15 + 1 + 3 = 19 rows, the count that the profiles using it have to state.
#define TOUCH TOUCH_FRONT, {REST_TOUCH, LR, "/input/thumbrest/touch"}, POSES_HAPTIC
// The Pico 4 and Ultra controllers' rows (20).
#define PICO4                                                                                                 \
  {PRI_CLICK, L, "/input/x/click"}, {PRI_TOUCH, L, "/input/x/touch"}, {SEC_CLICK, L, "/input/y/click"},       \
      {MENU, L, "/input/menu/click"}, {SEC_TOUCH, L, "/input/y/touch"}, {PRI_CLICK, R, "/input/a/click"},     \
      {PRI_TOUCH, R, "/input/a/touch"}, {SEC_CLICK, R, "/input/b/click"}, {SEC_TOUCH, R, "/input/b/touch"},   \
      {SQZ_CLICK, LR, "/input/squeeze/click"}, {SQZ, LR, "/input/squeeze/value"},                             \
      {TRIG_CLICK, LR, "/input/trigger/click"}, {TRIG_TOUCH, LR, "/input/trigger/touch"},                     \
      {TRIG, LR, "/input/trigger/value"}, {STICK, LR, "/input/thumbstick"},                                   \
      {STICK_CLICK, LR, "/input/thumbstick/click"}, {STICK_TOUCH, LR, "/input/thumbstick/touch"}

// Profiles find their rows here by first index and count, so adding or removing a row means
// changing that profile's count and the first index of those after it. One path may feed two
// actions: select/click drives both the trigger and its click, and OpenXR turns the boolean into 0
// or 1 for the float action. Where a controller has no such input, the row is simply absent.
const XrBindingRow k_xr_bindings[XR_BINDING_COUNT] = {
    // 0 khr/simple_controller
    {TRIG, LR, "/input/select/click"}, {TRIG_CLICK, LR, "/input/select/click"}, {MENU, LR, "/input/menu/click"},
    {GRIP, LR, "/input/grip/pose"}, {AIM, LR, "/input/aim/pose"}, {HAPTIC, LR, "/output/haptic"},
    // 1 google/daydream_controller
    {TRIG, LR, "/input/select/click"}, {TRIG_CLICK, LR, "/input/select/click"}, {PAD, LR, "/input/trackpad"},
    {PAD_CLICK, LR, "/input/trackpad/click"}, {PAD_TOUCH, LR, "/input/trackpad/touch"},
    {GRIP, LR, "/input/grip/pose"}, {AIM, LR, "/input/aim/pose"},
    // 2 htc/vive_controller
    {SQZ_CLICK, LR, "/input/squeeze/click"}, {MENU, LR, "/input/menu/click"},
    {TRIG_CLICK, LR, "/input/trigger/click"}, {TRIG, LR, "/input/trigger/value"}, {PAD, LR, "/input/trackpad"},
    {PAD_CLICK, LR, "/input/trackpad/click"}, {PAD_TOUCH, LR, "/input/trackpad/touch"}, POSES_HAPTIC,
    // 3 microsoft/motion_controller
    {MENU, LR, "/input/menu/click"}, {SQZ_CLICK, LR, "/input/squeeze/click"}, {TRIG, LR, "/input/trigger/value"},
    {STICK, LR, "/input/thumbstick"}, {STICK_CLICK, LR, "/input/thumbstick/click"}, {PAD, LR, "/input/trackpad"},
    {PAD_CLICK, LR, "/input/trackpad/click"}, {PAD_TOUCH, LR, "/input/trackpad/touch"}, POSES_HAPTIC,
    // 4 oculus/go_controller
    {TRIG_CLICK, LR, "/input/trigger/click"}, {PAD, LR, "/input/trackpad"}, {PAD_CLICK, LR, "/input/trackpad/click"},
    {PAD_TOUCH, LR, "/input/trackpad/touch"}, {GRIP, LR, "/input/grip/pose"}, {AIM, LR, "/input/aim/pose"},
    // 5 oculus/touch_controller
    TOUCH,
    // 6 valve/index_controller
    {PRI_CLICK, LR, "/input/a/click"}, {PRI_TOUCH, LR, "/input/a/touch"}, {SEC_CLICK, LR, "/input/b/click"},
    {SEC_TOUCH, LR, "/input/b/touch"}, {SQZ, LR, "/input/squeeze/value"}, {TRIG_CLICK, LR, "/input/trigger/click"},
    {TRIG, LR, "/input/trigger/value"}, {TRIG_TOUCH, LR, "/input/trigger/touch"}, {STICK, LR, "/input/thumbstick"},
    {STICK_CLICK, LR, "/input/thumbstick/click"}, {STICK_TOUCH, LR, "/input/thumbstick/touch"},
    {PAD, LR, "/input/trackpad"}, {PAD_TOUCH, LR, "/input/trackpad/touch"}, POSES_HAPTIC,
    // 7 microsoft/hand_interaction
    {TRIG, LR, "/input/select/value"}, {SQZ, LR, "/input/squeeze/value"}, {GRIP, LR, "/input/grip/pose"},
    {AIM, LR, "/input/aim/pose"},
    // 8 huawei/controller
    {TRIG_CLICK, LR, "/input/trigger/click"}, {TRIG, LR, "/input/trigger/value"}, {PAD, LR, "/input/trackpad"},
    {PAD_CLICK, LR, "/input/trackpad/click"}, {PAD_TOUCH, LR, "/input/trackpad/touch"}, POSES_HAPTIC,
    // 9 htc/vive_cosmos_controller
    {PRI_CLICK, L, "/input/x/click"}, {SEC_CLICK, L, "/input/y/click"}, {MENU, L, "/input/menu/click"},
    {PRI_CLICK, R, "/input/a/click"}, {SEC_CLICK, R, "/input/b/click"}, {SQZ_CLICK, LR, "/input/squeeze/click"},
    {TRIG_CLICK, LR, "/input/trigger/click"}, {TRIG, LR, "/input/trigger/value"}, {STICK, LR, "/input/thumbstick"},
    {STICK_CLICK, LR, "/input/thumbstick/click"}, {STICK_TOUCH, LR, "/input/thumbstick/touch"}, POSES_HAPTIC,
    // 10 htc/vive_focus3_controller
    {PRI_CLICK, L, "/input/x/click"}, {SEC_CLICK, L, "/input/y/click"}, {MENU, L, "/input/menu/click"},
    {PRI_CLICK, R, "/input/a/click"}, {SEC_CLICK, R, "/input/b/click"}, {SQZ_CLICK, LR, "/input/squeeze/click"},
    {SQZ_TOUCH, LR, "/input/squeeze/touch"}, {SQZ, LR, "/input/squeeze/value"},
    {TRIG_CLICK, LR, "/input/trigger/click"}, {TRIG_TOUCH, LR, "/input/trigger/touch"},
    {TRIG, LR, "/input/trigger/value"}, {STICK, LR, "/input/thumbstick"}, {STICK_CLICK, LR, "/input/thumbstick/click"},
    {STICK_TOUCH, LR, "/input/thumbstick/touch"}, {REST_TOUCH, LR, "/input/thumbrest/touch"}, POSES_HAPTIC,
    // 11 samsung/odyssey_controller
    {MENU, LR, "/input/menu/click"}, {SQZ_CLICK, LR, "/input/squeeze/click"}, {TRIG, LR, "/input/trigger/value"},
    {STICK, LR, "/input/thumbstick"}, {STICK_CLICK, LR, "/input/thumbstick/click"}, {PAD, LR, "/input/trackpad"},
    {PAD_CLICK, LR, "/input/trackpad/click"}, {PAD_TOUCH, LR, "/input/trackpad/touch"}, POSES_HAPTIC,
    // 12 hp/mixed_reality_controller
    {PRI_CLICK, L, "/input/x/click"}, {SEC_CLICK, L, "/input/y/click"}, {PRI_CLICK, R, "/input/a/click"},
    {SEC_CLICK, R, "/input/b/click"}, {MENU, LR, "/input/menu/click"}, {SQZ, LR, "/input/squeeze/value"},
    {TRIG, LR, "/input/trigger/value"}, {STICK, LR, "/input/thumbstick"}, {STICK_CLICK, LR, "/input/thumbstick/click"},
    POSES_HAPTIC,
    // 13 ml/ml2_controller
    {MENU, LR, "/input/menu/click"}, {TRIG_CLICK, LR, "/input/trigger/click"}, {TRIG, LR, "/input/trigger/value"},
    {PAD, LR, "/input/trackpad"}, {PAD_CLICK, LR, "/input/trackpad/click"}, {PAD_TOUCH, LR, "/input/trackpad/touch"},
    POSES_HAPTIC,
    // 14 to 18: the Touch controller's rows
    TOUCH, TOUCH, TOUCH, TOUCH, TOUCH,
    // 19 meta/touch_controller_quest_1_rift_s: without the thumbrest
    TOUCH_FRONT, POSES_HAPTIC,
    // 20 meta/touch_controller_quest_2
    TOUCH,
    // 21 bytedance/pico_neo3_controller
    {PRI_CLICK, L, "/input/x/click"}, {PRI_TOUCH, L, "/input/x/touch"}, {SEC_CLICK, L, "/input/y/click"},
    {SEC_TOUCH, L, "/input/y/touch"}, {PRI_CLICK, R, "/input/a/click"}, {PRI_TOUCH, R, "/input/a/touch"},
    {SEC_CLICK, R, "/input/b/click"}, {SEC_TOUCH, R, "/input/b/touch"}, {MENU, LR, "/input/menu/click"},
    {SQZ_CLICK, LR, "/input/squeeze/click"}, {SQZ, LR, "/input/squeeze/value"},
    {TRIG_CLICK, LR, "/input/trigger/click"}, {TRIG_TOUCH, LR, "/input/trigger/touch"},
    {TRIG, LR, "/input/trigger/value"}, {STICK, LR, "/input/thumbstick"}, {STICK_CLICK, LR, "/input/thumbstick/click"},
    {STICK_TOUCH, LR, "/input/thumbstick/touch"}, POSES_HAPTIC,
    // 22 bytedance/pico4_controller
    PICO4, POSES_HAPTIC,
    // 23 bytedance/pico_g3_controller
    {TRIG_CLICK, LR, "/input/trigger/click"}, {TRIG, LR, "/input/trigger/value"}, {MENU, LR, "/input/menu/click"},
    {GRIP, LR, "/input/grip/pose"}, {AIM, LR, "/input/aim/pose"}, {STICK, LR, "/input/thumbstick"},
    {STICK_CLICK, LR, "/input/thumbstick/click"},
    // 24 bytedance/pico_ultra_controller_bd: aim before grip
    PICO4, {AIM, LR, "/input/aim/pose"}, {GRIP, LR, "/input/grip/pose"}, {HAPTIC, LR, "/output/haptic"},
    // 25 ext/hand_interaction_ext
    {GRIP, LR, "/input/grip/pose"}, {AIM, LR, "/input/aim/pose"}, {TRIG, LR, "/input/pinch_ext/value"},
    {PINCH, LR, "/input/pinch_ext/ready_ext"}, {SQZ, LR, "/input/grasp_ext/value"},
    // 26 oppo/mr_controller_oppo
    {PRI_CLICK, L, "/input/x/click"}, {PRI_TOUCH, L, "/input/x/touch"}, {SEC_CLICK, L, "/input/y/click"},
    {MENU, L, "/input/menu/click"}, {SEC_TOUCH, L, "/input/y/touch"}, {PRI_CLICK, R, "/input/a/click"},
    {PRI_TOUCH, R, "/input/a/touch"}, {SEC_CLICK, R, "/input/b/click"}, {SEC_TOUCH, R, "/input/b/touch"},
    {SQZ, LR, "/input/squeeze/value"}, {TRIG_TOUCH, LR, "/input/trigger/touch"}, {TRIG, LR, "/input/trigger/value"},
    {STICK, LR, "/input/thumbstick"}, {STICK_CLICK, LR, "/input/thumbstick/click"},
    {STICK_TOUCH, LR, "/input/thumbstick/touch"}, POSES_HAPTIC,
    // 27 yvr/touch_controller_yvr
    {PRI_CLICK, L, "/input/x/click"}, {PRI_TOUCH, L, "/input/x/touch"}, {SEC_CLICK, L, "/input/y/click"},
    {SEC_TOUCH, L, "/input/y/touch"}, {MENU, L, "/input/menu/click"}, {PRI_CLICK, R, "/input/a/click"},
    {PRI_TOUCH, R, "/input/a/touch"}, {SEC_CLICK, R, "/input/b/click"}, {SEC_TOUCH, R, "/input/b/touch"},
    {SQZ_CLICK, LR, "/input/squeeze/click"}, {TRIG, LR, "/input/trigger/value"},
    {TRIG_TOUCH, LR, "/input/trigger/touch"}, {STICK, LR, "/input/thumbstick"},
    {STICK_CLICK, LR, "/input/thumbstick/click"}, {STICK_TOUCH, LR, "/input/thumbstick/touch"}, POSES_HAPTIC,
    // 28 varjo/xr-4_controller
    {MENU, L, "/input/menu/click"}, {PRI_CLICK, LR, "/input/a/click"}, {PRI_TOUCH, LR, "/input/a/touch"},
    {SEC_CLICK, LR, "/input/b/click"}, {SEC_TOUCH, LR, "/input/b/touch"}, {SQZ_CLICK, LR, "/input/squeeze/click"},
    {SQZ_TOUCH, LR, "/input/squeeze/touch"}, {TRIG, LR, "/input/trigger/value"},
    {TRIG_TOUCH, LR, "/input/trigger/touch"}, {STICK, LR, "/input/thumbstick"},
    {STICK_CLICK, LR, "/input/thumbstick/click"}, {STICK_TOUCH, LR, "/input/thumbstick/touch"}, POSES_HAPTIC,
    // 29 khr/generic_controller
    {STICK, LR, "/input/thumbstick"}, {STICK_CLICK, LR, "/input/thumbstick/click"}, {SQZ, LR, "/input/squeeze/value"},
    {TRIG, LR, "/input/trigger/value"}, POSES_HAPTIC,
};
#undef L
#undef R
#undef LR

// A minor version that a runtime's minor does not reach, so core_since_minor <= minor stays false
// and the profile depends on its extension.
#define NEVER 255
// The columns after the path are the minor version that made the profile core, the extension that
// offers it otherwise, the row that replaces it or -1, the kind, and the slice of k_xr_bindings.
#define P(path, core, ext, repl, kind, first, count) {path, core, ext, repl, kind, first, count}
const XrProfileRow k_xr_profiles[XR_PROFILE_COUNT] = {
    P("/interaction_profiles/khr/simple_controller", 0, nullptr, -1, 1, 0, 6),
    P("/interaction_profiles/google/daydream_controller", 0, nullptr, -1, 1, 6, 7),
    P("/interaction_profiles/htc/vive_controller", 0, nullptr, -1, 1, 13, 10),
    P("/interaction_profiles/microsoft/motion_controller", 0, nullptr, -1, 1, 23, 11),
    P("/interaction_profiles/oculus/go_controller", 0, nullptr, -1, 1, 34, 6),
    P("/interaction_profiles/oculus/touch_controller", 0, nullptr, -1, 1, 40, 19),
    P("/interaction_profiles/valve/index_controller", 0, nullptr, -1, 1, 59, 16),
    P("/interaction_profiles/microsoft/hand_interaction", NEVER, "XR_MSFT_hand_interaction", -1, 2, 75, 4),
    P("/interaction_profiles/huawei/controller", NEVER, "XR_HUAWEI_controller_interaction", -1, 1, 79, 8),
    P("/interaction_profiles/htc/vive_cosmos_controller", 1, "XR_HTC_vive_cosmos_controller_interaction", -1, 1, 87,
      14),
    P("/interaction_profiles/htc/vive_focus3_controller", 1, "XR_HTC_vive_focus3_controller_interaction", -1, 1, 101,
      18),
    P("/interaction_profiles/samsung/odyssey_controller", 1, "XR_EXT_samsung_odyssey_controller", -1, 1, 119, 11),
    P("/interaction_profiles/hp/mixed_reality_controller", 1, "XR_EXT_hp_mixed_reality_controller", -1, 1, 130, 12),
    P("/interaction_profiles/ml/ml2_controller", 1, "XR_ML_ml2_controller_interaction", -1, 1, 142, 9),
    P("/interaction_profiles/facebook/touch_controller_pro", NEVER, "XR_FB_touch_controller_pro", 16, 1, 151, 19),
    P("/interaction_profiles/meta/touch_controller_plus", NEVER, "XR_META_touch_controller_plus", 17, 1, 170, 19),
    P("/interaction_profiles/meta/touch_pro_controller", 1, nullptr, -1, 1, 189, 19),
    P("/interaction_profiles/meta/touch_plus_controller", 1, nullptr, -1, 1, 208, 19),
    P("/interaction_profiles/meta/touch_controller_rift_cv1", 1, nullptr, -1, 1, 227, 19),
    P("/interaction_profiles/meta/touch_controller_quest_1_rift_s", 1, nullptr, -1, 1, 246, 18),
    P("/interaction_profiles/meta/touch_controller_quest_2", 1, nullptr, -1, 1, 264, 19),
    P("/interaction_profiles/bytedance/pico_neo3_controller", 1, "XR_BD_controller_interaction", -1, 1, 283, 20),
    P("/interaction_profiles/bytedance/pico4_controller", 1, "XR_BD_controller_interaction", -1, 1, 303, 20),
    P("/interaction_profiles/bytedance/pico_g3_controller", 1, "XR_BD_controller_interaction", -1, 1, 323, 7),
    P("/interaction_profiles/bytedance/pico_ultra_controller_bd", NEVER, "XR_BD_ultra_controller_interaction", -1, 1,
      330, 20),
    P("/interaction_profiles/ext/hand_interaction_ext", NEVER, "XR_EXT_hand_interaction", -1, 2, 350, 5),
    P("/interaction_profiles/oppo/mr_controller_oppo", NEVER, "XR_OPPO_controller_interaction", -1, 1, 355, 18),
    P("/interaction_profiles/yvr/touch_controller_yvr", NEVER, "XR_YVR_controller_interaction", -1, 1, 373, 18),
    P("/interaction_profiles/varjo/xr-4_controller", NEVER, "XR_VARJO_xr4_controller_interaction", -1, 1, 391, 15),
    P("/interaction_profiles/khr/generic_controller", NEVER, "XR_KHR_generic_controller", -1, 1, 406, 7),
};
#undef P

// The index of a name is also its index in flags and in the considered and required lists of
// xr_extensions_select, so the four have to change together.
const char* const k_xr_extension_names[XR_EXT_FLAG_COUNT] = {
    "XR_KHR_vulkan_enable2",           "XR_EXT_debug_utils",       "XR_EXT_local_floor",
    "XR_KHR_composition_layer_depth",  "XR_EXT_performance_settings", "XR_FB_display_refresh_rate",
    "XR_FB_color_space",               "XR_MND_headless",          "XR_KHR_convert_timespec_time",
    "XR_EXT_hand_tracking",            "XR_EXT_hand_tracking_data_source", "XR_EXT_frame_synthesis",
    "XR_FB_passthrough",
};

// Compares whole names with case. Null entries in the list are skipped, but the name itself must
// not be null. An empty list gives 0.
b32 xr_name_in_list(const char* name, const char* const* names, u32 count) {
  for (u32 i = 0; i < count; i++)
    if (names[i] && strcmp(name, names[i]) == 0) return 1;
  return 0;
}

// Keeps the list free of duplicates, as three of the bytedance profiles share one extension name.
// The pointer is stored and not the text, so the name has to outlive the choice; the callers pass
// strings from the constant tables. Once the list is full, further names are dropped.
static void add_name(XrExtensionChoice* out, const char* name) {
  if (out->count >= XR_MAX_EXTENSIONS || xr_name_in_list(name, out->names, out->count)) return;
  out->names[out->count++] = name;
}

// Picks what to enable from what the runtime offers. The version is major * 1000 + minor, so 1001
// stands for OpenXR 1.1. Both outputs are cleared first, and flags[i] tells later code whether row
// i of k_xr_extension_names was offered and considered.
void xr_extensions_select(u32 version, b32 headless, b32 debug_utils, const char* const* offered, u32 offered_count,
                          XrExtensionChoice* out, i32 flags[XR_EXT_FLAG_COUNT]) {
  memset(out, 0, sizeof *out);
  memset(flags, 0, sizeof(i32) * XR_EXT_FLAG_COUNT);
  // Per row: the condition under which it is considered, and whether it is then required.
  b32 considered[XR_EXT_FLAG_COUNT] = {!headless, debug_utils, version <= 1000, 1, 1, 1, 1, headless, 1, 1, 1,
                                       !headless, !headless};
  // Meaningful only for rows that are considered: the Vulkan row is marked required, yet a
  // headless session skips it before this is read. The headless row works the other way round. The
  // time conversion is considered in both modes but required just for headless.
  b32 required[XR_EXT_FLAG_COUNT] = {1, 0, 0, 0, 0, 0, 0, 1, headless, 0, 0, 0, 0};
  for (u32 i = 0; i < XR_EXT_FLAG_COUNT; i++) {
    if (!considered[i]) continue;
    if (xr_name_in_list(k_xr_extension_names[i], offered, offered_count)) {
      flags[i] = 1;
      add_name(out, k_xr_extension_names[i]);
    } else if (required[i]) {
      // The loop goes on after a miss, so the log names each required extension that is lacking.
      // The caller learns of it from missing_required.
      QN_LOG_ERROR("xr", "xr: the runtime lacks required extension %", k_xr_extension_names[i]);
      out->missing_required = 1;
    }
  }
  // Version 1000 gives 0 and version 1001 gives 1, comparable with core_since_minor.
  u32 minor = version % 1000;
  for (u32 r = 0; r < XR_PROFILE_COUNT; r++) {
    const XrProfileRow* p = &k_xr_profiles[r];
    // A profile that is already core needs no extension enabled.
    if (!p->extension || p->core_since_minor <= minor) continue;
    // The replacement is core here, so the older extension is left out. The
    // facebook/touch_controller_pro row points to row 16, core since 1: on 1.1 it is skipped, on
    // 1.0 its extension is still wanted.
    if (p->replacement >= 0 && k_xr_profiles[p->replacement].core_since_minor <= minor) continue;
    if (xr_name_in_list(p->extension, offered, offered_count)) add_name(out, p->extension);
  }
}

// Follows the same rules as the profile loop in xr_extensions_select, but against the names that
// were enabled. The two have to agree, or a profile would be suggested whose extension is not on.
b32 xr_profile_suggested(u32 row, u32 minor, const char* const* enabled, u32 enabled_count) {
  if (row >= XR_PROFILE_COUNT) return 0;
  const XrProfileRow* p = &k_xr_profiles[row];
  // Tested before the core check, so that of an older profile and its core successor just one is
  // suggested.
  if (p->replacement >= 0 && k_xr_profiles[p->replacement].core_since_minor <= minor) return 0;
  if (p->core_since_minor <= minor) return 1;
  // Reached when the profile is not core in this version. A row without an extension, such as
  // meta/touch_controller_quest_2 on 1.0, gives 0.
  return p->extension && xr_name_in_list(p->extension, enabled, enabled_count);
}

// The whole path has to match, prefix included. A null or unknown path gives -1, which is also how
// a hand without a profile is marked; "/interaction_profiles/oculus/touch_controller" gives 5.
i32 xr_profile_index(const char* path) {
  if (!path) return -1;
  for (u32 r = 0; r < XR_PROFILE_COUNT; r++)
    if (strcmp(path, k_xr_profiles[r].path) == 0) return (i32)r;
  return -1;
}

// Collects what a hand can report under a profile by joining the bits of the actions bound to it.
// Row 5 for the right hand gives axes 1 | 2 | 4 = 7 and no menu bit, since 8192 is bound to the
// left hand there. Poses and haptics have zero bits and add nothing.
void xr_profile_button_masks(u32 row, u32 hand, u32* buttons, u32* axes) {
  *buttons = *axes = 0;
  // The outputs are already zero here, so a bad row or hand reads as a device without inputs. A
  // row of -1 cast to u32 is huge and ends here too.
  if (row >= XR_PROFILE_COUNT || hand > 1) return;
  const XrProfileRow* p = &k_xr_profiles[row];
  for (u32 i = 0; i < p->binding_count; i++) {
    const XrBindingRow* b = &k_xr_bindings[p->first_binding + i];
    if (!(b->hands & (1u << hand))) continue;
    *buttons |= k_xr_actions[b->action].button_bit;
    *axes |= k_xr_actions[b->action].axis_bit;
  }
  // Trigger and squeeze count as both button and axis even if the profile binds one form. An
  // analog value can be turned into a press by xr_analog_pressed, and a controller with just a
  // click, such as the go_controller trigger, still announces the axis. These two lines have to
  // follow the loop, which gathers the bound bits.
  if (*axes & 1) *buttons |= XR_BUTTON_TRIGGER;
  if (*axes & 2) *buttons |= XR_BUTTON_SQUEEZE;
  // The opposite direction, from click to axis. Bits set by the two lines above do no harm, as
  // their axis bit is already set.
  if (*buttons & XR_BUTTON_TRIGGER) *axes |= 1;
  if (*buttons & XR_BUTTON_SQUEEZE) *axes |= 2;
}

// Pressing takes 0.75 but holding just 0.6, so a value that trembles near one threshold does not
// flicker. Rising to 0.7 is no press; 0.75 is; falling back to 0.65 keeps it held, and 0.59 lets
// go. A real click counts at once, whatever the value.
b32 xr_analog_pressed(b32 click, f32 value, b32 was_held) {
  return click || value >= 0.75f || (was_held && value >= 0.6f);
}

// Works out the held buttons and the edges against the previous frame. With bits 1, previous 2 and
// nothing forced, buttons and pressed are 1 and released is 2. The previous bits come in by value,
// so a caller may pass hand->buttons although it is overwritten here.
void xr_buttons_apply(XrHandState* hand, u32 bits, u32 previous, u32 forced_down, u32 forced_up) {
  u32 t = bits | forced_down;
  // Forced up is applied last and wins over both the input and forced down. Pressed leaves out the
  // same bits, so a button held up by force never reports a press.
  hand->buttons = t & ~forced_up;
  hand->pressed = t & ~previous & ~forced_up;
  hand->released = previous & ~hand->buttons;
}

// The order is that of the OpenXR session states, with NONE in place of unknown. The result is
// never null, so it can go straight into a log line.
const char* xr_state_name(i32 state) {
  static const char* const k_names[9] = {"NONE",    "IDLE",     "READY",        "SYNCHRONIZED", "VISIBLE",
                                         "FOCUSED", "STOPPING", "LOSS_PENDING", "EXITING"};
  return state >= 0 && state <= 8 ? k_names[state] : "?";
}

// Unlike xr_state_name, an index past the end gives null, so callers have to check before they use
// the text.
const char* xr_event_name(u32 index) {
  static const char* const k_names[XR_EVENT_COUNT] = {"headset_off",      "headset_on",      "focus_lost",
                                                      "focus_gained",     "runtime_recenter", "profile_changed",
                                                      "loss_pending",     "instance_loss",   "runtime_exit"};
  return index < XR_EVENT_COUNT ? k_names[index] : nullptr;
}

u32 xr_button_from_name(const char* text, u32 len) {
  // The position is the bit number and has to match the button_bit column of k_xr_actions:
  // "stick_touch" is at 5 and gives 32, "pinch_ready" at 14 gives 16384.
  static const char* const k_names[15] = {"trigger",       "trigger_touch",   "squeeze",         "squeeze_touch",
                                          "stick",         "stick_touch",     "pad",             "pad_touch",
                                          "primary",       "primary_touch",   "secondary",       "secondary_touch",
                                          "thumbrest_touch", "menu",          "pinch_ready"};
  if (!text) return 0;
  // The text comes with a length and need not end in a zero. A null or unknown name gives 0, which
  // is no button.
  for (u32 i = 0; i < 15; i++)
    if (span_equals(text, len, k_names[i], (u32)strlen(k_names[i]))) return 1u << i;
  return 0;
}

// Angles are in radians. The result is the yaw about y times the pitch about x, so the pitch
// happens in the already turned frame and no roll appears. Positive yaw turns -z toward -x and
// positive pitch looks up. A yaw of a quarter turn gives about (0, 0.707, 0, 0.707). The length is
// 1 by construction, so no normalizing is needed.
void xr_yaw_pitch_quat(f32 yaw, f32 pitch, f32 out[4]) {
  f32 sy = sinf(yaw * 0.5f), cy = cosf(yaw * 0.5f), sp = sinf(pitch * 0.5f), cp = cosf(pitch * 0.5f);
  out[0] = cy * sp;
  out[1] = sy * cp;
  out[2] = -sy * sp;
  out[3] = cy * cp;
}

b32 xr_parse_pose(const char* text, u32 len, XrDebugPose* out) {
  if (!text || !out) return 0;
  f32 v[5] = {};
  u32 count = 0, i = 0;
  for (;;) {
    u32 start = i;
    while (i < len && text[i] != ',') i++;
    char part[48];
    // Refuses an empty field, one that would leave no room for the closing zero in part, and a
    // sixth field. The count has to be tested before v[count] is written below.
    if (i == start || i - start >= sizeof part || count == 5) return 0;
    memcpy(part, text + start, i - start);
    part[i - start] = 0;
    f32 value = 0.0f;
    // Text such as an infinity or a NaN must not get through, as it would spread into the view
    // poses.
    if (!cstr_parse_f32(part, &value) || !isfinite(value)) return 0;
    v[count++] = value;
    // Has to come before the step over the comma. At the end of the text there is none, while
    // after a trailing comma the loop runs once more and refuses the empty field.
    if (i == len) break;
    i++;  // the comma; a trailing one leaves an empty field
  }
  // A position needs its three parts; missing angles stay 0 from the initializer.
  if (count < 3) return 0;
  *out = XrDebugPose{};
  // Half angles: degrees x pi / 360.
  xr_yaw_pitch_quat(v[3] * 0.008726646f * 2.0f, v[4] * 0.008726646f * 2.0f, out->orientation);
  out->position[0] = v[0];
  out->position[1] = v[1];
  out->position[2] = v[2];
  return 1;
}

// Applied to a vector, the product turns by b first and by a second. The result is built in r, so
// out may be the same array as a or b.
static void quat_mul(const f32 a[4], const f32 b[4], f32 out[4]) {
  f32 r[4] = {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
              a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
              a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
              a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
  memcpy(out, r, sizeof r);
}

// A quaternion of length zero has no direction, so the identity is written and 0 returned. out is
// therefore filled either way, and xr_recenter_pose relies on that when it ignores the result.
static b32 quat_normalize(const f32 q[4], f32 out[4]) {
  f32 n = sqrtf(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (n <= 0.0f) {
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    return 0;
  }
  for (u32 i = 0; i < 4; i++) out[i] = q[i] / n;
  return 1;
}

// q has to be of unit length, otherwise the vector is also scaled. The temporary r lets out be the
// same array as v.
void xr_quat_rotate(const f32 q[4], const f32 v[3], f32 out[3]) {
  // v + 2w(u x v) + 2 u x (u x v)
  f32 ux = q[0], uy = q[1], uz = q[2], w = q[3];
  // t is 2 (u x v). Computing it once serves both the term with w and the second cross product.
  f32 tx = 2.0f * (uy * v[2] - uz * v[1]), ty = 2.0f * (uz * v[0] - ux * v[2]), tz = 2.0f * (ux * v[1] - uy * v[0]);
  f32 r[3] = {v[0] + w * tx + (uy * tz - uz * ty), v[1] + w * ty + (uz * tx - ux * tz),
              v[2] + w * tz + (ux * ty - uy * tx)};
  memcpy(out, r, sizeof r);
}

// Moves a reference space so that the head, given in that space, ends up above its origin and
// facing -z. A pose is a quaternion followed by a position. With offset at the identity and the
// head at (1, 1.6, 2) turned by a quarter, the result is at (1, 0, 2) with that same turn. out may
// be the same array as offset.
void xr_recenter_pose(const f32 offset[7], const f32 head[7], f32 out[7]) {
  f32 qh[4], q0[4];
  quat_normalize(head, qh);
  quat_normalize(offset, q0);
  f32 x = qh[0], y = qh[1], z = qh[2], w = qh[3];
  // The x and z parts of the head's z axis after rotation, which is its heading seen from above.
  f32 a = 2.0f * (x * z + w * y), b = w * w - x * x - y * y + z * z;
  // When the head looks straight up or down both parts vanish and the heading is undefined, so the
  // space keeps its old direction.
  f32 yaw = a * a + b * b > 1e-6f ? atan2f(a, b) : 0.0f;
  // The head's position is in the axes of the old space, so it is turned by the offset before it
  // is added. Its height is dropped, which keeps the floor where it was.
  f32 floor_move[3] = {head[4], 0.0f, head[6]}, turned[3];
  xr_quat_rotate(q0, floor_move, turned);
  out[4] = offset[4] + turned[0];
  out[5] = offset[5];
  out[6] = offset[6] + turned[2];
  f32 turn[4] = {0.0f, sinf(yaw * 0.5f), 0.0f, cosf(yaw * 0.5f)}, q[4];
  // The turn goes on the right because the yaw was measured inside the offset's space. Normalizing
  // afterwards stops rounding errors from building up over repeated recenters.
  quat_mul(q0, turn, q);
  quat_normalize(q, out);
}

// Maps a window point to the view image, fitted into the window with its shape kept and bars on
// two sides. Results run from -1 to 1 with y up, the range sim_hands uses for its cursor. A view
// of 1680 x 1760 in a window of 1920 x 880 is 840 wide with bars of 540, so x = 960 maps to 0.
b32 xr_mirror_map(u32 vw, u32 vh, u32 W, u32 H, f32 x, f32 y, f32 out[2]) {
  // A zero size would divide by zero below. out is not written in this case.
  if (!W || !H || !vw || !vh) return 0;
  // The width the image would have at full window height. If it exceeds the window, the width
  // limits the fit and the bars are above and below.
  f32 aspect_w = (f32)H * (f32)vw / (f32)vh;
  f32 fw = (f32)W < aspect_w ? (f32)W : aspect_w;
  f32 fh = (f32)W > aspect_w ? (f32)H : (f32)W * (f32)vh / (f32)vw;
  // u and v run from 0 to 2 across the image, with v counted downward as in window coordinates.
  f32 u = (x - ((f32)W - fw) * 0.5f) * 2.0f / fw;
  f32 v = (y - ((f32)H - fh) * 0.5f) * 2.0f / fh;
  // Also written for points on the bars, where the values go beyond -1 to 1. In the example x =
  // 500 gives about -1.095 and the function returns 0.
  if (out) {
    out[0] = u - 1.0f;
    out[1] = 1.0f - v;
  }
  return u >= 0.0f && u <= 2.0f && v >= 0.0f && v <= 2.0f;
}
