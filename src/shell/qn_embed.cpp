// The editor channel: frame codec, handshake, message handling, the send queue and the steps
// of the embedded loop.
#include "shell/qn_embed.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "engine/gpu/gpu.h"
#include "engine/core/input.h"
#include "shell/linux_compositor.h"
#include "shell/qn_engine.h"
#include "shell/qn_gamepad.h"
#include "shell/qn_window.h"
#include "lib/bytes.h"
#include "lib/memory.h"
#include "os/os.h"
#include "os/os_audio.h"

// Turns a byte stream from the editor into engine calls and sends answers back over a socket.
// embed_handshake_fd builds the channel in g_embed and must succeed before embed_after_init and
// the loop steps do anything. In each loop pass embed_before_frame reads and handles input and
// picks sleep, wait or frame, and embed_after_frame turns the present count into notices and
// flushes. Outgoing messages are encoded into one queue by embed_send and leave only when
// embed_flush runs. A malformed frame, a lost socket or a full queue ends in qn_request_quit once
// the game runs.
static void audio_pause(b32 paused) { os_audio_pause(paused); }
static void audio_mute(b32 muted) { os_audio_set_mute(muted); }

// ---- frame codec ------------------------------------------------------------------------------

f32 embed_f32(u32 bits) {
  // Copying the bits avoids the aliasing trouble of a pointer cast; no numeric conversion takes
  // place, so 0x3F800000 reads as 1.0.
  f32 v;
  memcpy(&v, &bits, 4);
  return v;
}

u32 embed_bits(f32 value) {
  u32 v;
  memcpy(&v, &value, 4);
  return v;
}

// Only these two types may be longer than the fixed frame; the decoder and the encoder both rely
// on this one test.
static b32 type_has_payload(u32 type) { return type == QN_EMBED_TEXT || type == QN_EMBED_TEXT_DONE; }

static b32 type_in_direction(u32 type, u32 direction) {
  return direction == EMBED_FROM_EDITOR ? (type >= 1 && type <= 17) : (type >= 32 && type <= 38);
}

static void put16(u8* p, u32 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
}
// Lowest byte first whatever the host's own order: 0x01020304 is stored as 04 03 02 01.
static void put32(u8* p, u32 v) {
  for (u32 i = 0; i < 4; i++) p[i] = (u8)(v >> (8 * i));
}
static u32 get16(const u8* p) { return (u32)p[0] | ((u32)p[1] << 8); }
static u32 get32(const u8* p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }

// Takes at most one frame and advances read_position only when the frame is whole, so a return of
// 0 can be retried after more bytes arrive. A text frame carrying "abc" has a body of 24 + 3 = 27
// and consumes 31 bytes.
i32 embed_decode(EmbedReader* r, QnEmbedMessage* out) {
  if (r->failed) return -1;
  u32 avail = r->fill - r->read_position;
  if (avail < QN_EMBED_HEADER_BYTES) return 0;
  const u8* p = r->buffer + r->read_position;
  u32 type = get16(p), body = get16(p + 2);
  // The length is exact for fixed types and 24 to 1048 for text types, so a whole frame is at most
  // 1052 bytes and fits the 4208-byte receive buffer four times.
  b32 body_ok = type_has_payload(type) ? (body >= QN_EMBED_BODY_BYTES && body <= QN_EMBED_BODY_BYTES + QN_EMBED_MAX_PAYLOAD)
                                       : body == QN_EMBED_BODY_BYTES;
  // Checked on the header alone, before the body is there: a wrong length would otherwise make the
  // reader wait for bytes that never come. The stream has no marker to resynchronise on, so the
  // failure is permanent.
  if (!type_in_direction(type, r->direction) || !body_ok) {
    r->failed = 1;
    return -1;
  }
  if (avail < QN_EMBED_HEADER_BYTES + body) return 0;
  out->type = type;
  out->a = (i32)get32(p + 4);
  out->b = (i32)get32(p + 8);
  out->c = (u64)get32(p + 12) | ((u64)get32(p + 16) << 32);
  out->d = get32(p + 20);
  out->e = get32(p + 24);
  out->payload_length = body - QN_EMBED_BODY_BYTES;
  // Points into the receive buffer without a copy. The next embed_reader_space may move those
  // bytes, so a message must be handled before more is read.
  out->payload = out->payload_length ? p + QN_EMBED_FRAME_BYTES : nullptr;
  r->read_position += QN_EMBED_HEADER_BYTES + body;
  return 1;
}

// The caller writes at the returned address and adds the number of bytes to fill itself. With 100
// bytes filled and 84 consumed, the last 16 move to the front and the space is capacity - 16.
u8* embed_reader_space(EmbedReader* r, u32* size) {
  *size = 0;
  if (r->failed) return nullptr;
  if (r->read_position) {
    u32 unread = r->fill - r->read_position;
    memmove(r->buffer, r->buffer + r->read_position, unread);
    r->fill = unread;
    r->read_position = 0;
  }
  *size = r->capacity - r->fill;
  return r->buffer + r->fill;
}

// All checks come before the first write, so a refused message leaves the queue unchanged. Types
// of both directions are accepted, which lets the same codec serve either end.
i32 embed_encode(EmbedQueue* q, const QnEmbedMessage* m) {
  if (!((m->type >= 1 && m->type <= 17) || (m->type >= 32 && m->type <= 38))) return 0;
  // A payload length set on a fixed type is ignored, which keeps its body at the 24 bytes the
  // decoder demands.
  u32 payload = type_has_payload(m->type) ? m->payload_length : 0;
  if (payload > QN_EMBED_MAX_PAYLOAD) return 0;
  // length never exceeds capacity, so the unsigned subtraction cannot wrap. A queue of 16384 bytes
  // holds 585 fixed frames.
  if (q->capacity - q->length < QN_EMBED_FRAME_BYTES + payload) return 0;
  u8* p = q->buffer + q->length;
  put16(p, m->type);
  put16(p + 2, QN_EMBED_BODY_BYTES + payload);
  put32(p + 4, (u32)m->a);
  put32(p + 8, (u32)m->b);
  put32(p + 12, (u32)m->c);
  put32(p + 16, (u32)(m->c >> 32));
  put32(p + 20, m->d);
  put32(p + 24, m->e);
  if (payload) memcpy(p + QN_EMBED_FRAME_BYTES, m->payload, payload);
  q->length += QN_EMBED_FRAME_BYTES + payload;
  return 1;
}

// ---- channel state ----------------------------------------------------------------------------

struct EmbedChannel {
  u32 active;
  Arena* arena;
  EmbedReader reader;
  EmbedQueue queue;
  char* text;  // the last path request plus a NUL
  u32 text_length;
  // Belongs to the caller (standard input in the normal case), so embed_shutdown forgets it
  // without closing it; output_fd is the game's own socket and is closed.
  i32 input_fd;
  i32 output_fd;
  u32 closed;        // no more sends
  u32 input_ended;   // end of stream or a malformed frame was reported
  u64 surface;
  i32 width, height;
  f32 pixel_ratio;
  f32 view_x, view_y;
  // The size of the composition the editor asks for, kept apart from width and height, the part
  // the game view covers.
  i32 capacity_width, capacity_height;
  u32 editor_focus;
  // pause_frame_due asks for one more frame at dt 0 after a pause begins; resumed asks for one
  // frame with a nominal dt after it ends.
  u32 paused, pause_frame_due, resumed;
  u32 hidden;
  i32 wake_fd, notify_fd;  // -1 none
  u32 text_pending;
  // Two stages of one answer: size_changed waits for a present to record the size, then
  // size_answer_due waits for a later present to send it.
  u32 size_changed, size_answer_due;
  QnEmbedMessage size_answer;
  u32 first_frame_sent;
  u64 last_present;
  u32 warned;
  u32 muted;
};

static EmbedChannel g_embed = {};
// Lives outside g_embed, so a source set before the handshake survives the reset that
// create_channel does.
static u64 (*g_present_count)() = nullptr;

void embed_set_present_count_source(u64 (*source)()) { g_present_count = source; }
b32 embed_active() { return g_embed.active; }

EmbedSize embed_size() { return {g_embed.width, g_embed.height, g_embed.pixel_ratio, g_embed.surface}; }

EmbedStatus embed_status() {
  EmbedStatus s;
  s.paused = g_embed.paused;
  s.hidden = g_embed.hidden;
  s.editor_focus = g_embed.editor_focus;
  s.closed = g_embed.closed;
  s.text_pending = g_embed.text_pending;
  s.view_x = g_embed.view_x;
  s.view_y = g_embed.view_y;
  s.capacity_width = g_embed.capacity_width;
  s.capacity_height = g_embed.capacity_height;
  return s;
}

static void close_fd(i32* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

void embed_shutdown() {
  // Descriptors are ours only once a channel was made (the zeroed state names none).
  if (g_embed.arena) {
    close_fd(&g_embed.output_fd);
    close_fd(&g_embed.wake_fd);
    close_fd(&g_embed.notify_fd);
    arena_destroy(g_embed.arena);
  }
  // Zero is a valid descriptor, so after the clear each one is set to -1, the value close_fd and
  // the fd tests take as none.
  memset(&g_embed, 0, sizeof g_embed);
  g_embed.input_fd = g_embed.output_fd = g_embed.wake_fd = g_embed.notify_fd = -1;
}

// ---- sending ----------------------------------------------------------------------------------

b32 embed_send(const QnEmbedMessage* m) {
  // Tests the queue and not the active flag, because the handshake already has to answer path
  // requests before the channel counts as active.
  if (g_embed.closed || !g_embed.queue.buffer) return 0;
  if (embed_encode(&g_embed.queue, m)) return 1;
  QN_LOG_ERROR("shell", "embed: % bytes queued for Studio and it reads none; closing the channel",
               g_embed.queue.length);
  // A refused message ends the channel instead of being dropped, so the editor never sees a gap in
  // the answers. Later sends return 0 at once.
  g_embed.closed = 1;
  qn_request_quit();
  return 0;
}

static void send_simple(u32 type, i32 a, u64 c) {
  QnEmbedMessage m = {};
  m.type = type;
  m.a = a;
  m.c = c;
  embed_send(&m);
}

static void send_text_done(i32 exists) {
  QnEmbedMessage m = {};
  m.type = QN_EMBED_TEXT_DONE;
  m.a = exists;
  m.payload = (const u8*)g_embed.text;
  m.payload_length = g_embed.text_length;
  embed_send(&m);
}

// Never blocks the frame: it sends what the socket takes and keeps the rest in order for the next
// call. If 40 of 56 queued bytes go out, the remaining 16 move to the front.
void embed_flush() {
  if (g_embed.closed || g_embed.queue.length == 0 || g_embed.output_fd < 0) return;
  ssize_t n;
  // MSG_NOSIGNAL turns a closed peer into an EPIPE error; without it the write would raise
  // SIGPIPE, which by default kills the process.
  do n = send(g_embed.output_fd, g_embed.queue.buffer, g_embed.queue.length, MSG_DONTWAIT | MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) n = 0;  // the editor's side is full for now
  if (n < 0) {
    QN_LOG_ERROR("shell", "embed: Studio closed the channel");
    g_embed.closed = 1;
    qn_request_quit();
    return;
  }
  if (n == 0) return;
  u32 left = g_embed.queue.length - (u32)n;
  memmove(g_embed.queue.buffer, g_embed.queue.buffer + n, left);
  g_embed.queue.length = left;
  // Reached only when some bytes left, so the counter is not raised for nothing. The counter takes
  // exactly eight bytes per write.
  if (g_embed.notify_fd >= 0) {
    u64 one = 1;
    if (write(g_embed.notify_fd, &one, sizeof one) != (ssize_t)sizeof one)
      QN_LOG_ERROR("shell", "embed: notifying Studio failed (%)", (i32)errno);
  }
}

// True means the process is embedded and the request was handed to embed_send, not that the editor
// has carried it out.
b32 embed_window_request(u32 type, b32 on) {
  if (!g_embed.active) return 0;
  send_simple(type, on ? 1 : 0, 0);
  return 1;
}

// ---- handling -----------------------------------------------------------------------------------

void embed_apply_composition() {
  if (!qn_running()) return;  // the GPU layer comes up in qn_init
  gpu_ensure_composition_size((u32)g_embed.capacity_width, (u32)g_embed.capacity_height);
  gpu_set_composition_transform(g_embed.view_x, g_embed.view_y, (u32)g_embed.width, (u32)g_embed.height);
  // The game's window inside Studio's follows the game view's size.
  os_compositor_fit(g_embed.width, g_embed.height);
}

static u64 gpu_present_count() { return gpu_present_timing().sequence; }

// The event's descriptor number comes from the editor: only an event counter the game
// inherited is taken, never a standard stream, the channel, the other event or a file of the
// game's own, which the counters written later would damage.
static void replace_event(i32* slot, i32 other, u64 value, const char* what) {
  // The old descriptor goes first, so a refused value leaves the slot at -1 and the game without
  // that event, not with the previous one.
  close_fd(slot);
  const char* refusal = os_descriptor_refusal(value, OS_DESCRIPTOR_EVENT);
  if (!refusal && ((i64)value == g_embed.input_fd || (i64)value == g_embed.output_fd)) refusal = "the channel itself";
  if (!refusal && (i64)value == other) refusal = "the other event";
  if (refusal) {
    QN_LOG_ERROR("shell", "embed: the % event names descriptor %, %, not an inherited event; ignored", what,
                 value, refusal);
    return;
  }
  *slot = (i32)value;
}

static void set_paused(u32 paused, b32 starting) {
  // A repeated message is a no-op; otherwise a second pause would ask for another frame and a
  // second resume would reset the time step again.
  if (paused == g_embed.paused) return;
  g_embed.paused = paused;
  g_embed.pause_frame_due = paused;
  // Before qn_init only the flags are kept; embed_after_init applies focus and audio from them.
  if (starting) return;
  g_embed.resumed = !paused;
  // Focus is taken away during a pause, and a resume brings back what the editor last reported,
  // including changes that came while paused.
  qn_set_focused(paused ? 0 : g_embed.editor_focus);
  audio_pause(paused);
  QN_LOG_INFO("shell", paused ? "embed: paused" : "embed: resumed");
}

static b32 path_exists(const char* path) {
  OsFileAttributeData attributes;
  return os_stat_path(path, &attributes);
}

// A path request: answered at once when one is pending already, else on the next frame.
static void path_request(const QnEmbedMessage* m, b32 during_handshake) {
  b32 busy = g_embed.text_pending;
  if (!busy) {
    if (m->payload_length) memcpy(g_embed.text, m->payload, m->payload_length);  // an empty request has no payload
    // The payload has no terminator. The slot has 1025 bytes, enough for the longest payload of
    // 1024 and this NUL.
    g_embed.text[m->payload_length] = 0;
    g_embed.text_length = m->payload_length;
  }
  if (busy || during_handshake) {
    // The answer names the request's own path, not the pending one.
    QnEmbedMessage answer = {};
    answer.type = QN_EMBED_TEXT_DONE;
    answer.payload = m->payload;
    answer.payload_length = m->payload_length;
    embed_send(&answer);
    // The handshake loop blocks in read and has no frame end to flush, so the answer would
    // otherwise stay queued until the handshake is over.
    if (during_handshake) embed_flush();
    return;
  }
  g_embed.text_pending = 1;
}

// Messages 8, 9 and 12 to 17, which the handshake takes too once the hello came.
static b32 handle_state_message(const QnEmbedMessage* m, b32 starting) {
  switch (m->type) {
    case QN_EMBED_FOCUS:
      g_embed.editor_focus = m->a != 0;
      // While paused the new focus is only remembered; set_paused hands it to the engine on
      // resume.
      if (!starting && !g_embed.paused) qn_set_focused(g_embed.editor_focus);
      return 1;
    case QN_EMBED_MUTE:
      g_embed.muted = m->a != 0;
      audio_mute(g_embed.muted);
      return 1;
    case QN_EMBED_WAKE_EVENT:
      replace_event(&g_embed.wake_fd, g_embed.notify_fd, m->c, "wake");
      return 1;
    case QN_EMBED_VISIBLE:
      g_embed.hidden = m->a == 0;
      return 1;
    case QN_EMBED_VIEW_OFFSET:
      g_embed.view_x = embed_f32(m->d);
      g_embed.view_y = embed_f32(m->e);
      // An offset change is answered with the same size notice, which carries the view position in
      // d and e.
      g_embed.size_changed = 1;
      embed_apply_composition();
      return 1;
    case QN_EMBED_SURFACE_CAPACITY:
      g_embed.capacity_width = m->a;
      g_embed.capacity_height = m->b;
      embed_apply_composition();
      return 1;
    case QN_EMBED_NOTIFY_EVENT:
      replace_event(&g_embed.notify_fd, g_embed.wake_fd, m->c, "notify");
      return 1;
    case QN_EMBED_PAUSE:
      set_paused(m->a != 0, starting);
      return 1;
    default:
      return 0;
  }
}

static void handle_message(const QnEmbedMessage* m) {
  if (handle_state_message(m, 0)) return;
  QnInputSnapshot* raw = qn_raw_input();
  switch (m->type) {
    case QN_EMBED_HELLO:
      QN_LOG_ERROR("shell", "embed: a second hello; ignored");
      break;
    case QN_EMBED_SIZE: {
      f32 ratio = embed_f32(m->d);
      // The comparison also rejects a NaN ratio, so the divisions below have a positive divisor.
      if (m->a != 0 && m->b != 0 && ratio > 0.0f) {
        g_embed.width = m->a;
        g_embed.height = m->b;
        g_embed.pixel_ratio = ratio;
        static const f32 k_zero[4] = {};
        // The message gives pixels and the engine takes logical units: 1920 x 1080 at ratio 1.5
        // becomes 1280 x 720.
        qn_resize((u32)((f32)m->a / ratio), (u32)((f32)m->b / ratio), ratio, k_zero);
      }
      // Set for a rejected size too, so the editor still gets an answer, holding the size that
      // stays in force.
      g_embed.size_changed = 1;
      embed_apply_composition();
    } break;
    case QN_EMBED_KEY:
      // Releases pass even while paused; a key held when the pause began would otherwise stay down
      // after it. Presses are dropped.
      if (m->a >= 0 && m->a < (i32)QN_KEY_COUNT && !(g_embed.paused && m->b != 0)) qn_push_key_event(m->a, m->b != 0);
      break;
    case QN_EMBED_CHAR:
      if (!g_embed.paused) qn_push_char_event((u32)m->a);
      break;
    case QN_EMBED_WHEEL:
      if (!g_embed.paused) qn_push_scroll_event(embed_f32(m->d), embed_f32(m->e));
      break;
    case QN_EMBED_POINTER:
      // The position is absolute, so taking it during a pause does no harm and keeps it current,
      // while the relative movement below is dropped and does not pile up.
      raw->pointer_x = embed_f32(m->d);
      raw->pointer_y = embed_f32(m->e);
      break;
    case QN_EMBED_MOUSE_MOVE:
      if (!g_embed.paused) {
        // Added up, because several moves can arrive in one poll.
        raw->pointer_dx += embed_f32(m->d);
        raw->pointer_dy += embed_f32(m->e);
      }
      break;
    case QN_EMBED_TEXT:
      path_request(m, 0);
      break;
    case QN_EMBED_QUIT:
      qn_request_quit();
      break;
    default:
      break;
  }
}

// ---- reading --------------------------------------------------------------------------------------

// Reads what the descriptor has without waiting; ended is set at the end of the stream or on
// an error.
static void read_available(EmbedReader* r, i32 fd, b32* ended) {
  *ended = 0;
  for (;;) {
    u32 space = 0;
    u8* at = embed_reader_space(r, &space);
    // What stays in the pipe is read on a later call, after embed_decode has freed room.
    if (!at || space == 0) return;  // a full buffer leaves the rest in the pipe
    struct pollfd p = {fd, POLLIN, 0};
    i32 ready = poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return;
    // Stays -1 when poll itself failed, so that case falls through to the end-of-stream branch
    // below.
    ssize_t n = -1;
    if (ready > 0) {
      do n = read(fd, at, space);
      while (n < 0 && errno == EINTR);
      if (n < 0 && errno == EAGAIN) return;
    }
    if (n <= 0) {
      *ended = 1;
      return;
    }
    r->fill += (u32)n;  // and look again: the stream may have ended behind these bytes
  }
}

// Reads once, then handles every whole frame in the buffer; a partial one waits there for the next
// call.
void embed_poll_input() {
  if (!g_embed.active || g_embed.input_ended) return;
  b32 ended = 0;
  read_available(&g_embed.reader, g_embed.input_fd, &ended);
  QnEmbedMessage m;
  i32 r;
  while ((r = embed_decode(&g_embed.reader, &m)) == 1) handle_message(&m);
  if (r < 0) {
    QN_LOG_ERROR("shell", "embed: a malformed message from Studio; quitting");
    g_embed.input_ended = 1;
    qn_request_quit();
    return;
  }
  // Looked at after the decode loop, so messages sent just before the editor closed its end still
  // take effect.
  if (ended) {
    QN_LOG_INFO("shell", "embed: Studio closed stdin; quitting");
    g_embed.input_ended = 1;
    qn_request_quit();
  }
}

// ---- handshake --------------------------------------------------------------------------------

static const char* k_pipe_needed = "embed: --embed needs the QN_EMBED_PIPE channel; only Ostrel Studio starts a game this way";

// Connects to the editor's socket; -1 when the variable is missing, empty, too long or refused.
static i32 connect_editor() {
  char path[128];
  u32 len = os_env_get("QN_EMBED_PIPE", path, sizeof path);
  struct sockaddr_un address = {};
  // The path must leave one byte of sun_path for the NUL, which the zeroed address supplies.
  if (len == 0 || len > sizeof address.sun_path - 1) return -1;
  i32 fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path, len);
  if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

static b32 create_channel(i32 input_fd) {
  // Clears all state first, so whatever the handshake sets, such as output_fd and editor_focus,
  // has to be set after this call.
  embed_shutdown();
  g_embed.arena = ARENA_CREATE(QN_KB(64), QN_KB(64));
  if (!g_embed.arena) return 0;
  g_embed.reader.buffer = (u8*)arena_push(g_embed.arena, QN_EMBED_RECEIVE_BYTES, 16, 1);
  g_embed.reader.capacity = QN_EMBED_RECEIVE_BYTES;
  g_embed.reader.direction = EMBED_FROM_EDITOR;
  g_embed.queue.buffer = (u8*)arena_push(g_embed.arena, QN_EMBED_SEND_BYTES, 16, 1);
  g_embed.queue.capacity = QN_EMBED_SEND_BYTES;
  g_embed.text = (char*)arena_push(g_embed.arena, QN_EMBED_TEXT_BYTES, 1, 1);
  g_embed.input_fd = input_fd;
  return 1;
}

// Fails the handshake: the channel is dropped, the caller exits with code 2.
static b32 handshake_failed() {
  embed_flush();
  embed_shutdown();
  return 0;
}

// One message of the handshake: 1 go on, 0 failed.
static b32 handshake_message(const QnEmbedMessage* m, b32* hello, b32* sized) {
  // A size may come before the hello, but any other message before it fails the start. An invalid
  // size is not taken as a size and so counts as such a message.
  if (m->type == QN_EMBED_HELLO) {
    if (*hello) {
      QN_LOG_ERROR("shell", "embed: a second hello; ignored");
      return 1;
    }
    // The hello must match the protocol number exactly and name a non-zero surface.
    if (m->a != QN_EMBED_PROTOCOL || m->c == 0) {
      QN_LOG_ERROR("shell", "embed: Studio speaks protocol %, this game %", m->a, QN_EMBED_PROTOCOL);
      return 0;
    }
    g_embed.surface = m->c;
    *hello = 1;
    return 1;
  }
  if (m->type == QN_EMBED_SIZE && m->a != 0 && m->b != 0 && embed_f32(m->d) > 0.0f) {
    g_embed.width = m->a;
    g_embed.height = m->b;
    g_embed.pixel_ratio = embed_f32(m->d);
    *sized = 1;
    return 1;
  }
  if (!*hello) {
    QN_LOG_ERROR("shell", "embed: message % before hello", m->type);
    return 0;
  }
  if (handle_state_message(m, 1)) return 1;
  if (m->type == QN_EMBED_QUIT) {
    QN_LOG_INFO("shell", "embed: Studio stopped the game before it started");
    return 0;
  }
  if (m->type == QN_EMBED_TEXT) path_request(m, 1);
  return 1;  // input and an invalid size are dropped until the game runs
}

b32 embed_handshake() { return embed_handshake_fd(0); }

b32 embed_handshake_fd(i32 input_fd) {
  const QnAppConfig* cfg = &qn_app_config;
  if (cfg->log_info_to_stderr) log_set_info_to_stderr(1);
  if (cfg->log_errors_only) log_set_console_level(LOG_ERROR);
  os_init();
  if (!create_channel(input_fd)) return handshake_failed();
  g_embed.output_fd = connect_editor();
  if (g_embed.output_fd < 0) {
    QN_LOG_ERROR("shell", k_pipe_needed);
    return handshake_failed();
  }
  // The game counts as focused unless a focus message during the handshake says otherwise.
  g_embed.editor_focus = 1;
  b32 hello = 0, sized = 0;
  // Ends as soon as both messages are in. Bytes already read behind them stay in the reader, and
  // embed_poll_input handles them first.
  while (!(hello && sized)) {
    QnEmbedMessage m;
    i32 r = embed_decode(&g_embed.reader, &m);
    if (r == 1) {
      if (!handshake_message(&m, &hello, &sized)) return handshake_failed();
      continue;
    }
    u32 space = 0;
    // A malformed frame gives no space, so n stays -1 and the handshake fails below just as it
    // does at the end of the stream.
    u8* at = r == 0 ? embed_reader_space(&g_embed.reader, &space) : nullptr;
    ssize_t n = -1;
    if (at && space) {
      // Blocks until the editor writes: there is no frame to run yet, and this wait has no time
      // limit.
      do n = read(input_fd, at, space);
      while (n < 0 && errno == EINTR);
    }
    if (n <= 0) {
      QN_LOG_ERROR("shell", "embed: Studio closed the channel before hello");
      return handshake_failed();
    }
    g_embed.reader.fill += (u32)n;
  }
  g_embed.active = 1;
  send_simple(QN_EMBED_READY, QN_EMBED_PROTOCOL, 0);
  embed_flush();
  return 1;
}

// Applies what the handshake could only store, now that the engine is up: focus, the audio pause
// and the composition.
void embed_after_init() {
  if (!g_embed.active) return;
  b32 focused = g_embed.editor_focus && !g_embed.paused;
  qn_set_focused(focused);
  if (g_embed.paused) {
    audio_pause(1);
    QN_LOG_INFO("shell", "embed: paused");
  }
  // A source set earlier is kept; the GPU's present sequence is only the default.
  if (!g_present_count) embed_set_present_count_source(gpu_present_count);
  embed_apply_composition();
  gamepad_init(nullptr, 1);
  qn_keyboard_read_layout();
}

// ---- the embedded loop ------------------------------------------------------------------------

b32 embed_should_sleep() {
  // A pending path request keeps the game awake for one more frame, since embed_after_frame is
  // what answers it.
  if (!g_embed.active || !g_embed.hidden || qn_app_config.embed_run_hidden || g_embed.text_pending || !qn_running())
    return 0;
  // Without a wake event nothing could end the sleep, so the game goes on running and says so
  // once.
  if (g_embed.wake_fd >= 0) return 1;
  if (!g_embed.warned) {
    g_embed.warned = 1;
    QN_LOG_ERROR("shell", "embed: Studio hid the game without a wake event; it keeps running");
  }
  return 0;
}

// Waits for the wake event; its count is consumed so that the next wait blocks again. The OS
// error, or 0.
static i32 wait_for_wake() {
  struct pollfd p = {g_embed.wake_fd, POLLIN, 0};
  i32 r;
  do r = poll(&p, 1, -1);
  while (r < 0 && errno == EINTR);
  if (r < 0) return errno;
  // poll reports a bad descriptor as a success with these bits set; without the test the caller
  // would go round without ever waiting.
  if (p.revents & (POLLERR | POLLNVAL)) return EBADF;
  u64 count;
  if (read(g_embed.wake_fd, &count, sizeof count) < 0 && errno != EAGAIN) return errno;
  return 0;
}

void embed_sleep_while_hidden() {
  QN_LOG_INFO("shell", "embed: hidden; sleeping");
  audio_pause(1);
  u64 start = os_now_ns();
  // Each wake reads the editor's messages and tests again, so a wake for something other than
  // showing the game goes back to sleep.
  while (embed_should_sleep()) {
    i32 error = wait_for_wake();
    if (error) {
      QN_LOG_ERROR("shell", "embed: waiting for Studio failed (%); running", error);
      // With the descriptor gone embed_should_sleep returns 0 from now on, which prevents the same
      // error on every frame.
      close_fd(&g_embed.wake_fd);
      break;
    }
    embed_poll_input();
    embed_flush();
  }
  // Restores the pause state as it is now, since a pause or resume may have been handled during
  // the sleep.
  audio_pause(g_embed.paused);
  QN_LOG_INFO("shell", "embed: shown after % ms asleep", (u64)(os_elapsed_ns(os_now_ns(), start) / 1000000ull));
}

u32 embed_before_frame(f32* dt, u64 interval_ns) {
  embed_poll_input();
  if (embed_should_sleep()) {
    embed_sleep_while_hidden();
    return EMBED_STEP_SLEPT;
  }
  // A paused game still presents while something is owed: the frame after the pause began, a size
  // not yet answered or a path request. Waiting here with one of these open would hold back its
  // answer.
  if (g_embed.paused && !g_embed.pause_frame_due && !g_embed.size_changed && !g_embed.size_answer_due &&
      !g_embed.text_pending && qn_running()) {
    if (g_embed.wake_fd < 0) {
      if (!g_embed.warned) {
        g_embed.warned = 1;
        QN_LOG_ERROR("shell", "embed: Studio paused the game without a wake event; it presents every frame at dt 0");
      }
    } else {
      i32 error = wait_for_wake();
      // The messages behind the wake are not read yet; the caller comes round again and the poll
      // at the top takes them.
      if (!error) return EMBED_STEP_WAITED;
      QN_LOG_ERROR("shell", "embed: waiting for Studio failed (%); presenting every frame", error);
      close_fd(&g_embed.wake_fd);
    }
  }
  if (g_embed.paused) {
    g_embed.pause_frame_due = 0;
    *dt = 0.0f;
  } else if (g_embed.resumed) {
    // The measured time would span the whole pause, so one interval replaces it, or 16666666 ns
    // (about 0.0167 s) when the interval is 0.
    g_embed.resumed = 0;
    *dt = (f32)((f64)(interval_ns ? interval_ns : 16666666ull) * 1e-9);
  }
  return EMBED_STEP_FRAME;
}

void embed_after_frame() {
  u64 count = g_present_count ? g_present_count() : 0;
  if (!g_embed.first_frame_sent && count != 0) {
    send_simple(QN_EMBED_FIRST_FRAME, 0, count);
    g_embed.first_frame_sent = 1;
  }
  // A frame can end without a new present, so the notices below follow the count and not the
  // number of calls.
  b32 advanced = count > g_embed.last_present;
  g_embed.last_present = count;
  // Stands before the capture below so that an answer is never sent in the call that recorded it:
  // recorded when the count reaches 11, it goes out at 12 or later.
  if (g_embed.size_answer_due && advanced) {
    embed_send(&g_embed.size_answer);
    g_embed.size_answer_due = 0;
  }
  if (g_embed.size_changed && advanced) {
    QnEmbedMessage m = {};
    m.type = QN_EMBED_SIZE_APPLIED;
    m.a = g_embed.width;
    m.b = g_embed.height;
    m.d = embed_bits(g_embed.view_x);
    m.e = embed_bits(g_embed.view_y);
    // A copy of the values at this present; a size arriving before the send sets size_changed
    // again and gets its own answer.
    g_embed.size_answer = m;
    g_embed.size_answer_due = 1;
    g_embed.size_changed = 0;
  }
  // No consumer takes path requests here, so the request slot is always idle: answer now.
  if (g_embed.text_pending) {
    send_text_done(path_exists(g_embed.text) ? 1 : 0);
    g_embed.text_pending = 0;
  }
  // Last, so the notices and the path answer queued above leave in this frame, along with anything
  // an earlier partial send kept back.
  embed_flush();
}
