// The XR tables and the pure operations over them: profile rows and their suggestions per API
// version, extension choice, button hysteresis and forcing, profile masks, pose text, names and
// the mirror mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "xr_test_util.h"

namespace {

std::set<u32> suggested_rows(u32 minor, std::vector<const char*> enabled) {
  std::set<u32> rows;
  for (u32 r = 0; r < XR_PROFILE_COUNT; r++)
    if (xr_profile_suggested(r, minor, enabled.data(), (u32)enabled.size())) rows.insert(r);
  return rows;
}

TEST(XrTables, ProfileRowsCoverTheBindingTableInOrder) {
  u32 next = 0;
  for (u32 r = 0; r < XR_PROFILE_COUNT; r++) {
    EXPECT_EQ(k_xr_profiles[r].first_binding, next) << "row " << r;
    next += k_xr_profiles[r].binding_count;
  }
  EXPECT_EQ(next, 413u);
  for (const XrBindingRow& b : k_xr_bindings) {
    EXPECT_LT(b.action, XR_ACTION_COUNT);
    EXPECT_TRUE(b.hands >= 1 && b.hands <= 3);
    EXPECT_EQ(b.path[0], '/');
  }
  // The Quest 1 / Rift S rows are the Touch rows without the thumbrest; Ultra puts aim before grip.
  const XrProfileRow& quest1 = k_xr_profiles[19];
  for (u32 i = 0; i < quest1.binding_count; i++) EXPECT_NE(k_xr_bindings[quest1.first_binding + i].action, 18);
  EXPECT_STREQ(k_xr_bindings[k_xr_profiles[24].first_binding + 17].path, "/input/aim/pose");
}

TEST(XrTables, SuggestionsPerApiVersion) {
  std::set<u32> plain_1_0 = suggested_rows(0, {});
  EXPECT_EQ(plain_1_0, (std::set<u32>{0, 1, 2, 3, 4, 5, 6}));
  // Rows 14 and 15 only through their extensions on 1.0.
  EXPECT_TRUE(suggested_rows(0, {"XR_FB_touch_controller_pro"}).count(14));
  std::set<u32> plain_1_1 = suggested_rows(1, {});
  std::set<u32> want = {0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21, 22, 23};
  EXPECT_EQ(plain_1_1, want);
  // On 1.1 rows 16 and 17 replace 14 and 15 even with their extensions enabled.
  std::set<u32> with_ext = suggested_rows(1, {"XR_FB_touch_controller_pro", "XR_META_touch_controller_plus"});
  EXPECT_FALSE(with_ext.count(14));
  EXPECT_FALSE(with_ext.count(15));
}

TEST(XrTables, ExtensionChoice) {
  xrtest::CaptureLog log;
  const char* offered[] = {"XR_KHR_vulkan_enable2", "XR_EXT_local_floor", "XR_MND_headless",
                           "XR_KHR_convert_timespec_time", "XR_EXT_hand_tracking", "XR_FB_touch_controller_pro",
                           "XR_HTC_vive_cosmos_controller_interaction", "XR_KHR_composition_layer_depth"};
  XrExtensionChoice c;
  i32 flags[XR_EXT_FLAG_COUNT];
  auto names = [&]() { return std::set<std::string>(c.names, c.names + c.count); };

  xr_extensions_select(1000, 0, 0, offered, 8, &c, flags);
  EXPECT_FALSE(c.missing_required);
  EXPECT_TRUE(names().count("XR_EXT_local_floor"));
  EXPECT_TRUE(names().count("XR_FB_touch_controller_pro"));
  EXPECT_TRUE(names().count("XR_HTC_vive_cosmos_controller_interaction"));
  EXPECT_FALSE(names().count("XR_MND_headless"));
  EXPECT_EQ(flags[XR_EXT_VULKAN_ENABLE2], 1);

  xr_extensions_select(1001, 0, 0, offered, 8, &c, flags);
  EXPECT_FALSE(names().count("XR_EXT_local_floor"));  // core LOCAL_FLOOR from 1.1
  EXPECT_FALSE(names().count("XR_FB_touch_controller_pro"));  // replaced by a core row
  EXPECT_FALSE(names().count("XR_HTC_vive_cosmos_controller_interaction"));  // core from 1.1
  EXPECT_EQ(flags[XR_EXT_LOCAL_FLOOR], 0);

  // Headless: no graphics extension, headless and the time conversion required.
  xr_extensions_select(1000, 1, 0, offered, 8, &c, flags);
  EXPECT_FALSE(c.missing_required);
  EXPECT_FALSE(names().count("XR_KHR_vulkan_enable2"));
  EXPECT_TRUE(names().count("XR_MND_headless"));
  EXPECT_TRUE(names().count("XR_KHR_convert_timespec_time"));
  xr_extensions_select(1000, 1, 0, offered, 2, &c, flags);
  EXPECT_TRUE(c.missing_required);
  EXPECT_TRUE(log.has("xr: the runtime lacks required extension XR_MND_headless"));
  EXPECT_TRUE(log.has("xr: the runtime lacks required extension XR_KHR_convert_timespec_time"));

  // Without the Vulkan binding a windowed instance cannot be made.
  xr_extensions_select(1001, 0, 0, offered + 1, 7, &c, flags);
  EXPECT_TRUE(c.missing_required);
}

TEST(XrTables, TriggerHysteresis) {
  struct Step {
    f32 value;
    b32 held;
  };
  // 0.8 presses, 0.7 keeps it, 0.55 releases; rising from 0 to 0.7 does not press.
  for (auto seq : {std::vector<Step>{{0.8f, 1}, {0.7f, 1}, {0.55f, 0}}, std::vector<Step>{{0.0f, 0}, {0.7f, 0}},
                   std::vector<Step>{{0.6f, 0}, {0.75f, 1}, {0.6f, 1}, {0.59f, 0}}}) {
    b32 held = 0;
    for (const Step& s : seq) {
      held = xr_analog_pressed(0, s.value, held);
      EXPECT_EQ(held, s.held) << "value " << s.value;
    }
  }
  EXPECT_TRUE(xr_analog_pressed(1, 0.0f, 0));  // a click presses at any value
}

TEST(XrTables, ForcedButtonsAndEdges) {
  XrHandState h = {};
  // Forced down shows a bit no profile binds, with its press edge.
  xr_buttons_apply(&h, 0, 0, XR_BUTTON_MENU, 0);
  EXPECT_EQ(h.buttons, (u32)XR_BUTTON_MENU);
  EXPECT_EQ(h.pressed, (u32)XR_BUTTON_MENU);
  // Forced up hides a physical press and its edge.
  xr_buttons_apply(&h, XR_BUTTON_TRIGGER, 0, 0, XR_BUTTON_TRIGGER);
  EXPECT_EQ(h.buttons, 0u);
  EXPECT_EQ(h.pressed, 0u);
  // A release edge for what was held before.
  xr_buttons_apply(&h, 0, XR_BUTTON_PRIMARY, 0, 0);
  EXPECT_EQ(h.released, (u32)XR_BUTTON_PRIMARY);
}

TEST(XrTables, ProfileMasks) {
  u32 b = 0, a = 0;
  // Microsoft hand interaction binds trigger and squeeze values only: both buttons follow.
  xr_profile_button_masks(7, 0, &b, &a);
  EXPECT_EQ(b, (u32)(XR_BUTTON_TRIGGER | XR_BUTTON_SQUEEZE));
  EXPECT_EQ(a, 3u);
  // The Go controller binds a trigger click only: the trigger axis follows.
  xr_profile_button_masks(4, 1, &b, &a);
  EXPECT_TRUE(b & XR_BUTTON_TRIGGER);
  EXPECT_EQ(a & 1u, 1u);
  // Touch: the menu is on the left hand only.
  i32 touch = xr_profile_index("/interaction_profiles/oculus/touch_controller");
  EXPECT_EQ(touch, 5);
  xr_profile_button_masks((u32)touch, 0, &b, &a);
  EXPECT_TRUE(b & XR_BUTTON_MENU);
  EXPECT_EQ(a, 7u);  // trigger, squeeze, thumbstick
  xr_profile_button_masks((u32)touch, 1, &b, &a);
  EXPECT_FALSE(b & XR_BUTTON_MENU);
  // A hand profile has no stick or face buttons.
  xr_profile_button_masks(25, 1, &b, &a);
  EXPECT_EQ(b & (XR_BUTTON_STICK | XR_BUTTON_PRIMARY), 0u);
  EXPECT_EQ(xr_profile_index("/interaction_profiles/none/such"), -1);
  xr_profile_button_masks(30, 0, &b, &a);
  EXPECT_EQ(b | a, 0u);
}

TEST(XrTables, ParsePose) {
  XrDebugPose p;
  ASSERT_TRUE(xr_parse_pose("1,2,3", 5, &p));
  EXPECT_FLOAT_EQ(p.position[0], 1);
  EXPECT_FLOAT_EQ(p.position[2], 3);
  EXPECT_FLOAT_EQ(p.orientation[3], 1);
  EXPECT_FLOAT_EQ(p.orientation[1], 0);
  // A quarter turn to the left about +Y: forward (-Z) becomes -X.
  ASSERT_TRUE(xr_parse_pose("1,2,3,90", 8, &p));
  EXPECT_NEAR(p.orientation[1], std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(p.orientation[3], std::sqrt(0.5f), 1e-6);
  f32 fwd[3] = {0, 0, -1}, out[3];
  xr_quat_rotate(p.orientation, fwd, out);
  EXPECT_NEAR(out[0], -1, 1e-6);
  // Yaw then pitch: (c_y s_p, s_y c_p, -s_y s_p, c_y c_p).
  ASSERT_TRUE(xr_parse_pose("0,0,0,90,30", 11, &p));
  f32 cy = std::cos(0.7853982f), sy = std::sin(0.7853982f), cp = std::cos(0.2617994f), sp = std::sin(0.2617994f);
  EXPECT_NEAR(p.orientation[0], cy * sp, 1e-6);
  EXPECT_NEAR(p.orientation[1], sy * cp, 1e-6);
  EXPECT_NEAR(p.orientation[2], -sy * sp, 1e-6);
  EXPECT_NEAR(p.orientation[3], cy * cp, 1e-6);
  for (const char* bad : {"1,2", "1,2,3,4,5,6", "1,,3", "1,2,3,", ",1,2,3", "1,2,x", "1,2,nan", "1,2,inf", ""})
    EXPECT_FALSE(xr_parse_pose(bad, (u32)strlen(bad), &p)) << bad;
}

TEST(XrTables, Names) {
  EXPECT_EQ(xr_button_from_name("trig", 4), 0u);
  EXPECT_EQ(xr_button_from_name("trigger", 7), (u32)XR_BUTTON_TRIGGER);
  EXPECT_EQ(xr_button_from_name("trigger_touchx", 14), 0u);
  EXPECT_EQ(xr_button_from_name("pinch_ready", 11), (u32)XR_BUTTON_PINCH_READY);
  EXPECT_EQ(xr_button_from_name("menu", 4), (u32)XR_BUTTON_MENU);
  EXPECT_STREQ(xr_event_name(8), "runtime_exit");
  EXPECT_EQ(xr_event_name(9), nullptr);
  EXPECT_STREQ(xr_state_name(9), "?");
}

TEST(XrTables, MirrorMapping) {
  f32 v[2];
  // A square view in a 200 x 100 window fills the middle 100 x 100.
  ASSERT_TRUE(xr_mirror_map(100, 100, 200, 100, 50, 0, v));
  EXPECT_FLOAT_EQ(v[0], -1);
  EXPECT_FLOAT_EQ(v[1], 1);
  ASSERT_TRUE(xr_mirror_map(100, 100, 200, 100, 150, 100, v));
  EXPECT_FLOAT_EQ(v[0], 1);
  EXPECT_FLOAT_EQ(v[1], -1);
  EXPECT_FALSE(xr_mirror_map(100, 100, 200, 100, 49, 50, v));
  // A zero view width is refused like a zero height (no division by zero).
  EXPECT_FALSE(xr_mirror_map(0, 100, 200, 100, 100, 50, v));
  EXPECT_FALSE(xr_mirror_map(100, 0, 200, 100, 100, 50, v));
  EXPECT_FALSE(xr_mirror_map(100, 100, 0, 100, 100, 50, v));
}

TEST(XrTables, RecenterPose) {
  // The head at (1, 1.7, 2) facing left: the new origin lies under it, faces left, keeps the height.
  f32 offset[7] = {0, 0, 0, 1, 0, 0.5f, 0};
  f32 head[7] = {0, std::sin(0.7853982f), 0, std::cos(0.7853982f), 1, 1.7f, 2};
  f32 out[7];
  xr_recenter_pose(offset, head, out);
  EXPECT_NEAR(out[4], 1, 1e-6);
  EXPECT_NEAR(out[5], 0.5f, 1e-6);
  EXPECT_NEAR(out[6], 2, 1e-6);
  EXPECT_NEAR(out[1], head[1], 1e-6);
  EXPECT_NEAR(out[3], head[3], 1e-6);
}

}  // namespace
