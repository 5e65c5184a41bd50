// Gamepads: pad slots, Xbox-class users, HID devices, the per-frame poll and the conversions.
#include "shell/qn_gamepad.h"

#include <string.h>

#include "lib/log.h"
#include "os/os.h"

// Fills a fixed set of pad slots from two kinds of device and copies them into the raw input
// snapshot at each poll. Indexed users are asked for their state through g_source, while HID
// devices deliver reports to gamepad_hid_report; both paths convert into a slot of g_pads. A user
// or HID record holds its slot index until the device goes, so the index must go back to -1
// whenever the slot is freed. gamepad_set_source belongs before gamepad_init, because init records
// whether the source has get_state.
struct PadSlot {
  u32 in_use;
  QnGamepadState state;
};

struct PadUser {
  u32 connected;
  // Packet number of the last state read; while it stays the same the poll skips the conversion.
  u32 packet;
  i32 slot;  // -1 none
};

struct HidDevice {
  u64 device;  // 0: free record
  // A GamepadHidClass, worked out once when the record is made, so that later reports need no new
  // vendor and product query.
  u32 cls;
  i32 slot;
};

struct GamepadModule {
  PadSlot slots[GAMEPAD_SLOTS];
  PadUser users[GAMEPAD_USERS];
  HidDevice hid[GAMEPAD_HID_DEVICES];
  u32 has_get_state;
  // One request for one probe: set by init, by gamepad_probe_all or by a node change, and cleared
  // by the poll that served it.
  u32 probe_all;
  u32 hid_disabled;
};

static GamepadModule g_pads;

// ---- the platform's devices -------------------------------------------------------------------

static void os_probe() { os_pad_evdev_probe(nullptr); }

static void hid_arrived(u64 handle, void*) { gamepad_hid_device_change(handle, 1); }
static void hid_removed(u64 handle, void*) { gamepad_hid_device_change(handle, 0); }
static void hid_report(u64 handle, const u8* data, u32 size, void*) {
  GamepadHidInput input = {handle, size, 1, data};
  gamepad_hid_report(&input);
}

// Removals are handled before arrivals, so a record freed here can be reused by a device found in
// the same pump. probe_all is still set at this point because the pump runs before poll_users
// clears it.
static void os_hid_pump() {
  os_pad_hid_read_all(hid_report, hid_removed, nullptr);
  if (g_pads.probe_all) os_pad_hid_probe(nullptr, hid_arrived, nullptr);
}

static const GamepadSource k_os_source = {os_pad_evdev_get_state, os_probe, os_pad_hid_info, os_hid_pump,
                                          os_pad_watch_changed};
static const GamepadSource* g_source = &k_os_source;

void gamepad_set_source(const GamepadSource* source) { g_source = source ? source : &k_os_source; }

// ---- slots ------------------------------------------------------------------------------------

static i32 slot_take() {
  for (u32 i = 0; i < GAMEPAD_SLOTS; i++) {
    if (g_pads.slots[i].in_use) continue;
    g_pads.slots[i].in_use = 1;
    // The previous owner's buttons and sticks must not show up under the new one, so the state
    // starts from zero.
    memset(&g_pads.slots[i].state, 0, sizeof g_pads.slots[i].state);
    g_pads.slots[i].state.connected = 1;
    return (i32)i;
  }
  return -1;
}

static void slot_free(i32 slot) {
  // Owners without a slot pass -1, so callers need no check of their own.
  if (slot < 0 || slot >= (i32)GAMEPAD_SLOTS) return;
  g_pads.slots[slot].in_use = 0;
  memset(&g_pads.slots[slot].state, 0, sizeof g_pads.slots[slot].state);
}

// ---- conversions ------------------------------------------------------------------------------

GamepadHidClass gamepad_hid_class(u32 vendor, u32 product) {
  if (vendor != OS_PAD_SONY_VENDOR) return GAMEPAD_HID_UNSUPPORTED;
  if (product == 0x05C4 || product == 0x09CC || product == 0x0BA0) return GAMEPAD_HID_CLASS_1;
  if (product == 0x0CE6 || product == 0x0DF2) return GAMEPAD_HID_CLASS_2;
  return GAMEPAD_HID_UNSUPPORTED;
}

// The negative range is one step longer: -32768 / 32767 would fall just below -1, so that value is
// pinned to -1.
static f32 stick(i16 v) { return v == -32768 ? -1.0f : (f32)v * (1.0f / 32767.0f); }

// Turns the analogue triggers into button bits as well. For byte triggers the limit lies between
// 29 / 255 = 0.1137, not pressed, and 30 / 255 = 0.1176, pressed.
static u32 trigger_bits(f32 left, f32 right) {
  u32 bits = 0;
  if (left > GAMEPAD_TRIGGER_THRESHOLD) bits |= 1u << QN_PAD_LEFT_TRIGGER;
  if (right > GAMEPAD_TRIGGER_THRESHOLD) bits |= 1u << QN_PAD_RIGHT_TRIGGER;
  return bits;
}

void gamepad_convert_pad(const OsPadState* in, QnGamepadState* out) {
  static const struct {
    u16 mask;
    u8 bit;
  } k_map[] = {
      {OS_PAD_A, QN_PAD_A},
      {OS_PAD_B, QN_PAD_B},
      {OS_PAD_X, QN_PAD_X},
      {OS_PAD_Y, QN_PAD_Y},
      {OS_PAD_LEFT_SHOULDER, QN_PAD_LEFT_SHOULDER},
      {OS_PAD_RIGHT_SHOULDER, QN_PAD_RIGHT_SHOULDER},
      {OS_PAD_BACK, QN_PAD_BACK},
      {OS_PAD_START, QN_PAD_START},
      {OS_PAD_LEFT_THUMB, QN_PAD_LEFT_STICK},
      {OS_PAD_RIGHT_THUMB, QN_PAD_RIGHT_STICK},
      {OS_PAD_DPAD_UP, QN_PAD_DPAD_UP},
      {OS_PAD_DPAD_DOWN, QN_PAD_DPAD_DOWN},
      {OS_PAD_DPAD_LEFT, QN_PAD_DPAD_LEFT},
      {OS_PAD_DPAD_RIGHT, QN_PAD_DPAD_RIGHT},
      {OS_PAD_GUIDE, QN_PAD_GUIDE},
  };
  u32 buttons = 0;
  for (auto& m : k_map)
    if (in->buttons & m.mask) buttons |= 1u << m.bit;
  out->left_trigger = (f32)in->left_trigger / 255.0f;
  out->right_trigger = (f32)in->right_trigger / 255.0f;
  out->buttons = buttons | trigger_bits(out->left_trigger, out->right_trigger);
  out->left_x = stick(in->thumb_lx);
  out->left_y = stick(in->thumb_ly);
  out->right_x = stick(in->thumb_rx);
  out->right_y = stick(in->thumb_ry);
  out->connected = 1;
}

// Maps 0 to -1 and 255 to 1. No byte gives exactly 0: 127 and 128 land about 0.004 either side of
// it.
static f32 hid_stick(u8 v) { return ((f32)v - 127.5f) / 127.5f; }

// Which layout a report uses: 1 long (triggers before the buttons), 2 short, 0 ignored; skip is
// the number of extra bytes after the report id.
static u32 hid_layout(GamepadHidClass cls, const u8* r, u32 size, u32* skip) {
  *skip = 0;
  u8 id = r[0];
  // The same id also arrives in a short form; below 64 bytes it falls through to layout 2 further
  // down.
  if (cls == GAMEPAD_HID_CLASS_2 && id == 0x01 && size >= 64) return 1;
  if (cls == GAMEPAD_HID_CLASS_2 && id == 0x31 && size >= 12) {
    *skip = 1;
    return 1;
  }
  if (id == 0x01 && (cls == GAMEPAD_HID_CLASS_1 || cls == GAMEPAD_HID_CLASS_2)) return 2;
  if (id == 0x11 && cls == GAMEPAD_HID_CLASS_1) {
    *skip = 2;
    return 2;
  }
  return 0;
}

b32 gamepad_convert_hid(GamepadHidClass cls, const u8* report, u32 size, QnGamepadState* out) {
  // Ten bytes are the id plus the nine that layout 2 reads, so r[0] and an unskipped short report
  // are in range from here on.
  if (cls == GAMEPAD_HID_UNSUPPORTED || !report || size < 10) return 0;
  u32 skip = 0;
  u32 layout = hid_layout(cls, report, size, &skip);
  if (!layout) return 0;
  const u8* p = report + 1 + skip;
  u8 lx = p[0], ly = p[1], rx = p[2], ry = p[3];
  u8 lt, rt, b0, b1, b2;
  if (layout == 1) {
    // Reads up to p[9], which hid_layout has already covered: with skip 1 that is report[11],
    // hence its minimum of 12 bytes.
    lt = p[4], rt = p[5], b0 = p[7], b1 = p[8], b2 = p[9];
  } else {
    if (size < 10 + skip) return 0;  // the report must hold every byte of the layout
    b0 = p[4], b1 = p[5], b2 = p[6], lt = p[7], rt = p[8];
  }
  u32 buttons = 0;
  // The hat in the low nibble: 0 up, clockwise in eighths; 8 and above centred.
  static const u8 k_hat[8] = {
      1u << 0,                // up
      (1u << 0) | (1u << 3),  // up and right
      1u << 3,                // right
      (1u << 1) | (1u << 3),  // down and right
      1u << 1,                // down
      (1u << 1) | (1u << 2),  // down and left
      1u << 2,                // left
      (1u << 0) | (1u << 2),  // up and left
  };
  u32 hat = b0 & 0x0F;
  // The table's bits are up, down, left, right from bit 0, so the four QN_PAD_DPAD values must
  // stay consecutive in that order. Hat 3 gives down and right, bits 1 and 3.
  if (hat < 8) buttons |= (u32)k_hat[hat] << QN_PAD_DPAD_UP;
  if (b0 & 0x10) buttons |= 1u << QN_PAD_X;
  if (b0 & 0x20) buttons |= 1u << QN_PAD_A;
  if (b0 & 0x40) buttons |= 1u << QN_PAD_B;
  if (b0 & 0x80) buttons |= 1u << QN_PAD_Y;
  if (b1 & 0x01) buttons |= 1u << QN_PAD_LEFT_SHOULDER;
  if (b1 & 0x02) buttons |= 1u << QN_PAD_RIGHT_SHOULDER;
  if (b1 & 0x10) buttons |= 1u << QN_PAD_BACK;
  if (b1 & 0x20) buttons |= 1u << QN_PAD_START;
  if (b1 & 0x40) buttons |= 1u << QN_PAD_LEFT_STICK;
  if (b1 & 0x80) buttons |= 1u << QN_PAD_RIGHT_STICK;
  if (b2 & 0x01) buttons |= 1u << QN_PAD_GUIDE;
  out->left_trigger = (f32)lt / 255.0f;
  out->right_trigger = (f32)rt / 255.0f;
  out->buttons = buttons | trigger_bits(out->left_trigger, out->right_trigger);
  out->left_x = hid_stick(lx);
  // The report's y byte runs the other way from the pad state: 0 becomes +1 and 255 becomes -1.
  out->left_y = -hid_stick(ly);
  out->right_x = hid_stick(rx);
  out->right_y = -hid_stick(ry);
  out->connected = 1;
  return 1;
}

// ---- start and poll ---------------------------------------------------------------------------

void gamepad_init(void* window, u32 extra_flags) {
  (void)window;
  (void)extra_flags;  // the device nodes are read whoever has the focus
  memset(&g_pads, 0, sizeof g_pads);
  // Zeroed memory would name slot 0 as owned by every user, and the first disconnect would free
  // another pad's slot.
  for (PadUser& u : g_pads.users) u.slot = -1;
  for (HidDevice& h : g_pads.hid) h.slot = -1;
  g_pads.has_get_state = g_source->get_state != nullptr;
  g_pads.probe_all = 1;
  if (g_source == &k_os_source) {
    // Event nodes live in /dev/input, hidraw nodes in /dev; a watch on both stands for the
    // arrival notices, and without it pads are found only at start.
    if (!os_is_directory("/dev/input")) {
      QN_LOG_WARN("shell", "gamepad: evdev unavailable (no /dev/input), Xbox-class pads disabled");
      g_pads.has_get_state = 0;
    }
    if (!os_is_directory("/dev")) {
      QN_LOG_WARN("shell", "gamepad: hidraw unavailable (no /dev), PlayStation pads disabled");
      g_pads.hid_disabled = 1;
    }
    os_pad_watch_open();
  }
}

void gamepad_probe_all() { g_pads.probe_all = 1; }

static void poll_users() {
  if (!g_pads.has_get_state) return;
  // The flag is taken and cleared before the probe, and the local copy then decides for all users
  // in this pass.
  b32 probe = g_pads.probe_all;
  g_pads.probe_all = 0;
  if (probe && g_source->probe) g_source->probe();
  for (u32 i = 0; i < GAMEPAD_USERS; i++) {
    PadUser* u = &g_pads.users[i];
    // Absent users are asked only on a probe pass; connected ones are asked at every poll, which
    // is also how their loss is noticed.
    if (!u->connected && !probe) continue;
    OsPadState state;
    if (g_source->get_state(i, &state) != 0) {
      if (u->connected) {
        slot_free(u->slot);
        u->connected = 0;
        u->slot = -1;
        u->packet = 0;
      }
      continue;
    }
    // A new pad must be converted even if its first packet number equals the stored 0.
    b32 fresh = !u->connected;
    u->connected = 1;
    if (u->slot < 0) {
      u->slot = slot_take();
      if (u->slot < 0) continue;  // no free slot: the next success retries
      fresh = 1;
    }
    if (fresh || state.packet != u->packet) gamepad_convert_pad(&state, &g_pads.slots[u->slot].state);
    u->packet = state.packet;
  }
}

void gamepad_poll() {
  // Must come before the pump and the users, so that both look for new devices in the same frame.
  if (g_source->nodes_changed && g_source->nodes_changed()) g_pads.probe_all = 1;
  // HID reports first, as the window's message pump delivers them before the poll.
  if (g_source->hid_pump && !g_pads.hid_disabled) g_source->hid_pump();
  poll_users();
  // poll_users returns early without get_state and leaves the flag set; clearing it here keeps the
  // HID probe from running at every poll.
  g_pads.probe_all = 0;
  QnInputSnapshot* raw = qn_raw_input();
  // Free slots are copied too: their zeroed state is what tells readers of the snapshot that a pad
  // is gone.
  for (u32 i = 0; i < GAMEPAD_SLOTS && i < QN_INPUT_MAX_PADS; i++) raw->pads[i] = g_pads.slots[i].state;
}

// ---- HID devices ------------------------------------------------------------------------------

static HidDevice* hid_find(u64 device, b32 create) {
  HidDevice* free_record = nullptr;
  for (HidDevice& h : g_pads.hid) {
    // Callers must rule out device 0 first, as it would match a free record.
    if (h.device == device) return &h;
    if (!h.device && !free_record) free_record = &h;
  }
  if (!create || !free_record) return nullptr;
  u32 vendor = 0, product = 0;
  free_record->device = device;
  // An unsupported device keeps its record as well, so its reports are dropped without asking for
  // its ids again. It counts towards the GAMEPAD_HID_DEVICES limit until it is removed.
  free_record->cls = (g_source->hid_info && g_source->hid_info(device, &vendor, &product))
                         ? gamepad_hid_class(vendor, product)
                         : GAMEPAD_HID_UNSUPPORTED;
  free_record->slot = -1;
  return free_record;
}

void gamepad_hid_device_change(u64 device, b32 arrived) {
  if (!device) return;
  if (arrived) {
    hid_find(device, 1);
    return;
  }
  HidDevice* h = hid_find(device, 0);
  if (!h) return;
  slot_free(h->slot);
  h->device = 0;
  h->cls = 0;
  h->slot = -1;
}

void gamepad_hid_report(const GamepadHidInput* input) {
  if (!input || !input->device) return;
  HidDevice* h = hid_find(input->device, 1);
  if (!h || h->cls == GAMEPAD_HID_UNSUPPORTED) return;
  // A slot is taken at the first report, not on arrival, so a silent device holds none. When all
  // are in use the report is dropped and the next one tries again.
  if (h->slot < 0) {
    h->slot = slot_take();
    if (h->slot < 0) return;
  }
  if (!input->count || !input->data || !input->size_hid) return;
  // Only the newest report matters for the state: with count 3 and size 64 it starts at byte 128.
  const u8* last = input->data + (u64)(input->count - 1) * input->size_hid;
  gamepad_convert_hid((GamepadHidClass)h->cls, last, input->size_hid, &g_pads.slots[h->slot].state);
}
