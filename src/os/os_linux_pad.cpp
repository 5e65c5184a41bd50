// Pad devices over evdev event nodes, hidraw nodes and an inotify watch on the device folders.
#include "os/os_linux_pad.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/format.h"
#include "lib/log.h"

// ---- decoding ---------------------------------------------------------------------------------

i16 os_pad_scale_stick(i32 value, OsPadAxisRange range, b32 negate) {
  // A range with max at or below min marks an absent axis. Returning 0 here reads as a centred
  // stick and also keeps the division below from dividing by zero.
  if (range.max <= range.min) return 0;
  if (value < range.min) value = range.min;
  if (value > range.max) value = range.max;
  // Map min..max onto -32768..32767 with the ends exact.
  i64 span = (i64)range.max - range.min;
  // The product needs 64 bits, since a wide range times 65535 overflows an i32. With range 0..255,
  // value 128 gives 128 * 65535 / 255 - 32768 = 128, value 0 gives -32768 and value 255 gives
  // 32767.
  i64 scaled = ((i64)value - range.min) * 65535 / span - 32768;
  if (negate) scaled = -scaled;  // the far end reads -32767, which still converts to exactly -1
  if (scaled < -32768) scaled = -32768;
  // Needed for the negated case: the low end -32768 turns into 32768, which would wrap to -32768
  // in the cast to i16.
  if (scaled > 32767) scaled = 32767;
  return (i16)scaled;
}

// Truncating division, so 255 is reached only at max itself: with range 0..1023, value 512 gives
// 512 * 255 / 1023 = 127. An absent axis reads as a released trigger.
u8 os_pad_scale_trigger(i32 value, OsPadAxisRange range) {
  if (range.max <= range.min) return 0;
  if (value <= range.min) return 0;
  if (value >= range.max) return 255;
  return (u8)(((i64)value - range.min) * 255 / ((i64)range.max - range.min));
}

// Wipes the whole record before copying the ranges in, so the ranges argument must not point into
// the same pad. The trigger bits are derived here once and decide later whether BTN_TL2 and
// BTN_TR2 count.
void os_pad_evdev_reset(OsPadEvdev* pad, const OsPadAxisRange ranges[OS_PAD_AXIS_COUNT]) {
  memset(pad, 0, sizeof *pad);
  memcpy(pad->ranges, ranges, sizeof pad->ranges);
  if (ranges[OS_PAD_AXIS_LT].max > ranges[OS_PAD_AXIS_LT].min) pad->analog_triggers |= 1;
  if (ranges[OS_PAD_AXIS_RT].max > ranges[OS_PAD_AXIS_RT].min) pad->analog_triggers |= 2;
}

// The one key-code table: evdev button codes to pad bits.
struct PadKeyBit {
  u16 code;
  u16 bit;
};
static const PadKeyBit k_key_bits[] = {
    {BTN_SOUTH, OS_PAD_A},           {BTN_EAST, OS_PAD_B},          {BTN_WEST, OS_PAD_X},
    {BTN_NORTH, OS_PAD_Y},           {BTN_TL, OS_PAD_LEFT_SHOULDER}, {BTN_TR, OS_PAD_RIGHT_SHOULDER},
    {BTN_SELECT, OS_PAD_BACK},       {BTN_START, OS_PAD_START},     {BTN_MODE, OS_PAD_GUIDE},
    {BTN_THUMBL, OS_PAD_LEFT_THUMB}, {BTN_THUMBR, OS_PAD_RIGHT_THUMB},
    {BTN_DPAD_UP, OS_PAD_DPAD_UP},   {BTN_DPAD_DOWN, OS_PAD_DPAD_DOWN},
    {BTN_DPAD_LEFT, OS_PAD_DPAD_LEFT}, {BTN_DPAD_RIGHT, OS_PAD_DPAD_RIGHT},
};

static void set_bit(u16* word, u16 bit, b32 on) { *word = on ? (u16)(*word | bit) : (u16)(*word & ~bit); }

// Rewrites all four d-pad bits from both stored hat values, because one event carries one hat axis
// only. Going from hat_x -1 to 1 thus clears left and sets right, while a held up or down stays as
// it was.
static void apply_hat(OsPadEvdev* pad) {
  u16* b = &pad->state.buttons;
  set_bit(b, OS_PAD_DPAD_LEFT, pad->hat_x < 0);
  set_bit(b, OS_PAD_DPAD_RIGHT, pad->hat_x > 0);
  set_bit(b, OS_PAD_DPAD_UP, pad->hat_y < 0);
  set_bit(b, OS_PAD_DPAD_DOWN, pad->hat_y > 0);
}

// Any nonzero value counts as pressed, so a key repeat (value 2) keeps the bit set. Codes outside
// the table can still be the digital triggers; everything else is ignored.
static void apply_key(OsPadEvdev* pad, u16 code, i32 value) {
  for (const PadKeyBit& k : k_key_bits) {
    if (k.code == code) {
      set_bit(&pad->state.buttons, k.bit, value != 0);
      return;
    }
  }
  // Digital triggers count only on pads without a trigger axis.
  if (code == BTN_TL2 && !(pad->analog_triggers & 1)) pad->state.left_trigger = value ? 255 : 0;
  if (code == BTN_TR2 && !(pad->analog_triggers & 2)) pad->state.right_trigger = value ? 255 : 0;
}

// The y axes are negated because evdev values grow downwards while the state has up as positive.
// Each event changes its field at once, without waiting for the closing SYN_REPORT.
static void apply_abs(OsPadEvdev* pad, u16 code, i32 value) {
  OsPadState* s = &pad->state;
  const OsPadAxisRange* r = pad->ranges;
  switch (code) {
    case ABS_X: s->thumb_lx = os_pad_scale_stick(value, r[OS_PAD_AXIS_LX], 0); break;
    case ABS_Y: s->thumb_ly = os_pad_scale_stick(value, r[OS_PAD_AXIS_LY], 1); break;
    case ABS_RX: s->thumb_rx = os_pad_scale_stick(value, r[OS_PAD_AXIS_RX], 0); break;
    case ABS_RY: s->thumb_ry = os_pad_scale_stick(value, r[OS_PAD_AXIS_RY], 1); break;
    case ABS_Z:
    case ABS_BRAKE: s->left_trigger = os_pad_scale_trigger(value, r[OS_PAD_AXIS_LT]); break;
    case ABS_RZ:
    case ABS_GAS: s->right_trigger = os_pad_scale_trigger(value, r[OS_PAD_AXIS_RT]); break;
    case ABS_HAT0X: pad->hat_x = value; apply_hat(pad); break;
    case ABS_HAT0Y: pad->hat_y = value; apply_hat(pad); break;
    default: break;
  }
}

void os_pad_evdev_apply(OsPadEvdev* pad, u16 type, u16 code, i32 value) {
  if (type == EV_SYN) {
    if (code == SYN_DROPPED) {
      // From here on key and axis events are discarded, since the queue has lost some of them and
      // the rest would give a mixed state.
      pad->dropping = 1;
    } else if (code == SYN_REPORT) {
      // The report that ends a dropped stretch only requests the resync. Reading the device needs
      // its descriptor, which this decoder does not have, so os_pad_evdev_get_state does it and
      // clears the flag.
      if (pad->dropping) pad->resync = 1;
      pad->dropping = 0;
      pad->state.packet++;
    }
    return;
  }
  if (pad->dropping) return;
  if (type == EV_KEY) apply_key(pad, code, value);
  else if (type == EV_ABS) apply_abs(pad, code, value);
}

// ---- event nodes ------------------------------------------------------------------------------

struct EvdevUser {
  int fd;  // -1: no pad
  // Device number of the node (st_rdev), which identifies it whatever path it was opened by.
  dev_t device;
  OsPadEvdev pad;
};

// Free slots must hold -1, because 0 is a valid descriptor and would make a slot look taken.
static EvdevUser g_users[OS_PAD_USERS] = {{-1, 0, {}}, {-1, 0, {}}, {-1, 0, {}}, {-1, 0, {}}};

// The kernel fills these bitmaps as arrays of unsigned long, so the word size matters: with 64-bit
// longs, bit 304 is bit 48 of word 4.
static b32 test_bit(const unsigned long* bits, u32 bit) {
  const u32 per = 8 * sizeof(unsigned long);
  return (bits[bit / per] >> (bit % per)) & 1ul;
}

// Must stay in the order of OsPadAxis, because the same index picks the code here and the range in
// OsPadEvdev.ranges.
static const u16 k_axis_codes[OS_PAD_AXIS_COUNT] = {ABS_X, ABS_Y, ABS_RX, ABS_RY, ABS_Z, ABS_RZ, ABS_HAT0X, ABS_HAT0Y};

// Reads the current button and axis state into the pad (at open and after dropped events).
static void evdev_read_current(int fd, OsPadEvdev* pad) {
  unsigned long keys[KEY_CNT / (8 * sizeof(unsigned long)) + 1] = {};
  if (ioctl(fd, EVIOCGKEY(sizeof keys), keys) >= 0) {
    // Keys have to be applied before the axes. A pad that reports its d-pad as a hat has no d-pad
    // keys down, so this loop clears those bits and the hat axes below set them again. Without hat
    // axes the loop below skips them and the key result stands.
    for (const PadKeyBit& k : k_key_bits) apply_key(pad, k.code, test_bit(keys, k.code));
    apply_key(pad, BTN_TL2, test_bit(keys, BTN_TL2));
    apply_key(pad, BTN_TR2, test_bit(keys, BTN_TR2));
  }
  for (u32 i = 0; i < OS_PAD_AXIS_COUNT; i++) {
    struct input_absinfo info;
    if (pad->ranges[i].max > pad->ranges[i].min && ioctl(fd, EVIOCGABS(k_axis_codes[i]), &info) == 0)
      apply_abs(pad, k_axis_codes[i], info.value);
  }
}

// An Xbox-class pad: a south button and an x axis, and not of the vendor whose pads are read
// as HID reports.
static b32 evdev_is_pad(int fd) {
  unsigned long keys[KEY_CNT / (8 * sizeof(unsigned long)) + 1] = {};
  unsigned long abs[ABS_CNT / (8 * sizeof(unsigned long)) + 1] = {};
  // EVIOCGBIT tells which codes the device can send, not which are active now; the current state
  // comes from EVIOCGKEY and EVIOCGABS.
  if (ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys) < 0) return 0;
  if (ioctl(fd, EVIOCGBIT(EV_ABS, sizeof abs), abs) < 0) return 0;
  if (!test_bit(keys, BTN_SOUTH) || !test_bit(abs, ABS_X)) return 0;
  struct input_id id;
  // A node whose ids cannot be read is still accepted; only a vendor that was read and matches is
  // turned away.
  if (ioctl(fd, EVIOCGID, &id) == 0 && id.vendor == OS_PAD_SONY_VENDOR) return 0;
  return 1;
}

// An axis that is not declared or cannot be queried keeps {0, 0}, which the scaling and the
// trigger setup take as absent. If the bitmap query fails, the bitmap stays zero and all axes end
// up absent.
static void evdev_ranges(int fd, OsPadAxisRange out[OS_PAD_AXIS_COUNT]) {
  unsigned long abs[ABS_CNT / (8 * sizeof(unsigned long)) + 1] = {};
  ioctl(fd, EVIOCGBIT(EV_ABS, sizeof abs), abs);
  for (u32 i = 0; i < OS_PAD_AXIS_COUNT; i++) {
    out[i] = {0, 0};
    u16 code = k_axis_codes[i];
    struct input_absinfo info;
    if (test_bit(abs, code) && ioctl(fd, EVIOCGABS(code), &info) == 0) out[i] = {info.minimum, info.maximum};
  }
  // Pads that put their triggers on the brake and gas axes.
  struct input_absinfo info;
  // Used only when ABS_Z gave no usable range, so a pad with both axes keeps the range of ABS_Z.
  if (out[OS_PAD_AXIS_LT].max <= out[OS_PAD_AXIS_LT].min && test_bit(abs, ABS_BRAKE) &&
      ioctl(fd, EVIOCGABS(ABS_BRAKE), &info) == 0)
    out[OS_PAD_AXIS_LT] = {info.minimum, info.maximum};
  if (out[OS_PAD_AXIS_RT].max <= out[OS_PAD_AXIS_RT].min && test_bit(abs, ABS_GAS) &&
      ioctl(fd, EVIOCGABS(ABS_GAS), &info) == 0)
    out[OS_PAD_AXIS_RT] = {info.minimum, info.maximum};
}

static b32 evdev_already_open(dev_t device) {
  for (const EvdevUser& u : g_users)
    if (u.fd >= 0 && u.device == device) return 1;
  return 0;
}

// Takes the lowest free index, so a user index freed by a removed pad is the first to be filled
// again. The slot is written only after every test has passed, and a rejected node leaves no
// descriptor open.
b32 os_pad_evdev_open(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0 || evdev_already_open(st.st_rdev)) return 0;
  EvdevUser* free_user = nullptr;
  for (EvdevUser& u : g_users)
    if (u.fd < 0) {
      free_user = &u;
      break;
    }
  if (!free_user) return 0;
  // Non-blocking mode is what lets os_pad_evdev_get_state drain the queue until EAGAIN instead of
  // waiting for the next event.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;  // unreadable nodes are skipped
  if (!evdev_is_pad(fd)) {
    close(fd);
    return 0;
  }
  OsPadAxisRange ranges[OS_PAD_AXIS_COUNT];
  evdev_ranges(fd, ranges);
  free_user->fd = fd;
  free_user->device = st.st_rdev;
  // The reset must come before the read: it clears the state and stores the ranges by which the
  // current axis values are scaled.
  os_pad_evdev_reset(&free_user->pad, ranges);
  evdev_read_current(fd, &free_user->pad);
  return 1;
}

void os_pad_evdev_probe(const char* folder) {
  const char* dir_path = folder ? folder : "/dev/input";
  DIR* dir = opendir(dir_path);
  if (!dir) return;
  while (struct dirent* e = readdir(dir)) {
    if (strncmp(e->d_name, "event", 5) != 0) continue;
    char path[512];
    qn_format(path, sizeof path, "%/%", dir_path, (const char*)e->d_name);
    // The result can be ignored, since nodes already open are refused inside. That makes repeated
    // probes of the same folder harmless.
    os_pad_evdev_open(path);
  }
  closedir(dir);
}

// Works on a free slot too. The pad record is left as it is, because opening a node into the slot
// resets it.
static void evdev_close(EvdevUser* u) {
  if (u->fd >= 0) close(u->fd);
  u->fd = -1;
  u->device = 0;
}

// Drains the waiting events into the stored pad and then copies the result. When it returns
// OS_PAD_NOT_CONNECTED, out is left untouched.
u32 os_pad_evdev_get_state(u32 user, OsPadState* out) {
  if (user >= OS_PAD_USERS || g_users[user].fd < 0) return OS_PAD_NOT_CONNECTED;
  EvdevUser* u = &g_users[user];
  struct input_event events[64];
  for (;;) {
    ssize_t n = read(u->fd, events, sizeof events);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      evdev_close(u);  // ENODEV: the pad went away
      return OS_PAD_NOT_CONNECTED;
    }
    if (n == 0) break;
    u32 count = (u32)((size_t)n / sizeof events[0]);
    for (u32 i = 0; i < count; i++) os_pad_evdev_apply(&u->pad, events[i].type, events[i].code, events[i].value);
    // Checked once per batch, after all its events are applied. The fresh snapshot replaces what
    // the dropped stretch made stale, and events still queued are applied on top of it in the next
    // round.
    if (u->pad.resync) {
      u->pad.resync = 0;
      evdev_read_current(u->fd, &u->pad);
    }
    // A read that did not fill the 64-event buffer has emptied the queue, which saves a further
    // call that would only return EAGAIN.
    if ((size_t)n < sizeof events) break;
  }
  *out = u->pad.state;
  return 0;
}

void os_pad_evdev_close_all() {
  for (EvdevUser& u : g_users) evdev_close(&u);
}

// ---- hidraw nodes -----------------------------------------------------------------------------

struct HidNode {
  int fd;  // -1: free
  dev_t device;
  OsPadHidNode info;
};

static HidNode g_hid[OS_PAD_HID_NODES] = {{-1, 0, {}}, {-1, 0, {}}, {-1, 0, {}}, {-1, 0, {}},
                                          {-1, 0, {}}, {-1, 0, {}}, {-1, 0, {}}, {-1, 0, {}}};
// Handles count up and are not reused when a slot is, so an old handle cannot match a newer node
// in the same slot. Starting at 1 keeps 0 out of use.
static u64 g_hid_next_handle = 1;

// Walks the descriptor item by item, tracking the usage page and the latest usage until an
// application collection opens. The bytes 05 01 09 05 A1 01 set page 1, then usage 5, then open
// the collection, which returns 1. A truncated item ends the walk with 0.
b32 os_pad_hid_descriptor_is_gamepad(const u8* d, u32 size) {
  u32 page = 0, usage = 0, usage_page = 0;
  for (u32 i = 0; i < size;) {
    u8 prefix = d[i];
    if (prefix == 0xFE) {  // long item: size byte, tag byte, data
      if (i + 1 >= size) return 0;
      i += 3 + d[i + 1];
      continue;
    }
    u32 len = prefix & 3;
    // The two size bits encode 0, 1, 2 or 4 data bytes, so the code 3 stands for four.
    if (len == 3) len = 4;
    if (i + 1 + len > size) return 0;
    u32 value = 0;
    for (u32 k = 0; k < len; k++) value |= (u32)d[i + 1 + k] << (8 * k);
    u32 type = (prefix >> 2) & 3, tag = prefix >> 4;
    // The page is global and survives main items, unlike the usage, which is cleared below.
    if (type == 1 && tag == 0) page = value;  // usage page
    if (type == 2 && tag == 0) {              // usage, with its page given in four bytes
      // A four-byte usage carries its page in the high half: 0x00010005 is page 1, usage 5.
      // Shorter ones take the page in force at this point.
      usage = len == 4 ? (value & 0xFFFF) : value;
      usage_page = len == 4 ? (value >> 16) : page;
    }
    if (type == 0 && tag == 0xA && value == 1 && usage_page == 1 && usage == 5) return 1;  // application collection
    // Has to follow the collection test, which still needs the usage set before this main item.
    if (type == 0) usage = usage_page = 0;  // main items end the local usages
    i += 1 + len;
  }
  return 0;
}

// Fills the slot only once the node has proved to be a game pad; each earlier exit closes the
// descriptor and leaves the slot free. On success the slot owns the descriptor.
static b32 hid_open(const char* path, HidNode* slot) {
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  for (const HidNode& h : g_hid)
    if (h.fd >= 0 && h.device == st.st_rdev) return 0;
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;  // unreadable nodes are skipped
  struct hidraw_devinfo info;
  if (ioctl(fd, HIDIOCGRAWINFO, &info) != 0) {
    close(fd);
    return 0;
  }
  int desc_size = 0;
  struct hidraw_report_descriptor desc;
  b32 gamepad = 0;
  if (ioctl(fd, HIDIOCGRDESCSIZE, &desc_size) == 0 && desc_size > 0 && desc_size <= HID_MAX_DESCRIPTOR_SIZE) {
    // The kernel reads this field to know how many bytes to copy, so it must be set before
    // HIDIOCGRDESC. The check above keeps it within the value array.
    desc.size = (u32)desc_size;
    if (ioctl(fd, HIDIOCGRDESC, &desc) == 0) gamepad = os_pad_hid_descriptor_is_gamepad(desc.value, desc.size);
  }
  if (!gamepad) {
    close(fd);
    return 0;
  }
  slot->fd = fd;
  slot->device = st.st_rdev;
  slot->info.handle = g_hid_next_handle++;
  // The kernel struct holds the ids as signed 16-bit values. Without the cast an id such as 0x9000
  // would be sign-extended to 0xFFFF9000 in the u32 field.
  slot->info.vendor = (u16)info.vendor;
  slot->info.product = (u16)info.product;
  return 1;
}

void os_pad_hid_probe(const char* folder, void (*arrived)(u64 handle, void* user), void* user) {
  const char* dir_path = folder ? folder : "/dev";
  DIR* dir = opendir(dir_path);
  if (!dir) return;
  while (struct dirent* e = readdir(dir)) {
    if (strncmp(e->d_name, "hidraw", 6) != 0) continue;
    HidNode* slot = nullptr;
    for (HidNode& h : g_hid)
      if (h.fd < 0) {
        slot = &h;
        break;
      }
    if (!slot) break;  // more game pads than records: the rest are ignored
    char path[512];
    qn_format(path, sizeof path, "%/%", dir_path, (const char*)e->d_name);
    // The slot is complete before the callback runs, so os_pad_hid_info already answers for the
    // handle inside it. With a null arrived the node is still opened.
    if (hid_open(path, slot) && arrived) arrived(slot->info.handle, user);
  }
  closedir(dir);
}

// Leaves vendor and product unwritten when it returns 0.
b32 os_pad_hid_info(u64 handle, u32* vendor, u32* product) {
  for (const HidNode& h : g_hid) {
    if (h.fd >= 0 && h.info.handle == handle) {
      *vendor = h.info.vendor;
      *product = h.info.product;
      return 1;
    }
  }
  return 0;
}

void os_pad_hid_read_all(void (*report)(u64 handle, const u8* data, u32 size, void* user),
                         void (*removed)(u64 handle, void* user), void* user) {
  for (HidNode& h : g_hid) {
    if (h.fd < 0) continue;
    // hidraw hands one report per read: keep the last of what is waiting.
    u8 reports[2][HID_MAX_DESCRIPTOR_SIZE];
    u32 last = 0, last_size = 0, got = 0;
    b32 gone = 0;
    // Bounds the work per node, so a device that keeps sending cannot hold the caller here.
    // Reports beyond the limit wait for the next call.
    for (u32 guard = 0; guard < 256; guard++) {
      // Alternates between two buffers so that the read which finds nothing cannot touch the
      // report being kept. After three reports the last one is in buffer 0, and the fourth read
      // goes to buffer 1.
      ssize_t n = read(h.fd, reports[got & 1], sizeof reports[0]);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        gone = errno != EAGAIN;
        break;
      }
      if (n == 0) break;
      last = got & 1;
      last_size = (u32)n;
      got++;
    }
    // Delivered before the removal below, so the final report of a vanished node still arrives
    // while its handle is valid.
    if (got && report) report(h.info.handle, reports[last], last_size, user);
    if (gone) {
      u64 handle = h.info.handle;
      // The slot is freed before removed is called: inside the callback the handle no longer
      // resolves, and a probe may reuse the slot.
      close(h.fd);
      h.fd = -1;
      h.device = 0;
      if (removed) removed(handle, user);
    }
  }
}

// Closes without calling any removed callback, so callers holding handles get no notice from here.
void os_pad_hid_close_all() {
  for (HidNode& h : g_hid) {
    if (h.fd >= 0) close(h.fd);
    h.fd = -1;
    h.device = 0;
  }
}

// ---- device-node changes ----------------------------------------------------------------------

static int g_watch_fd = -1;

// Calling it again while a watch is open changes nothing and returns 1. One of the two folders is
// enough for success.
b32 os_pad_watch_open() {
  if (g_watch_fd >= 0) return 1;
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return 0;
  // IN_ATTRIB matters because a new node may get its access rights only after it is created. A
  // probe that came too early skipped it as unreadable, and the attribute change signals that
  // another try is worthwhile.
  u32 mask = IN_CREATE | IN_DELETE | IN_ATTRIB;
  b32 any = inotify_add_watch(fd, "/dev/input", mask) >= 0;
  // The call stands left of the || so that it runs even when the first watch succeeded; the other
  // way round, short-circuiting would skip /dev.
  any = (inotify_add_watch(fd, "/dev", mask) >= 0) || any;
  if (!any) {
    close(fd);
    return 0;
  }
  g_watch_fd = fd;
  return 1;
}

// Empties the queue without looking at the events, so it tells that something changed but not
// what. Unrelated nodes under /dev count as well, and several changes merge into one true result.
b32 os_pad_watch_changed() {
  if (g_watch_fd < 0) return 0;
  b32 changed = 0;
  // Aligned for inotify_event, the record type the kernel writes here, and large enough for an
  // event with the longest file name, without which the read would fail.
  alignas(struct inotify_event) char buffer[4096];
  for (;;) {
    ssize_t n = read(g_watch_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    changed = 1;
  }
  return changed;
}

// Resetting to -1 lets os_pad_watch_open start a new watch later and makes a second close
// harmless.
void os_pad_watch_close() {
  if (g_watch_fd >= 0) close(g_watch_fd);
  g_watch_fd = -1;
}
