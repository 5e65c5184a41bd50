// The editor channel: with --embed the editor (Ostrel Studio) writes fixed frames to the game's
// standard input and reads the game's frames from a Unix-domain stream socket whose path it
// puts in QN_EMBED_PIPE. This module is the frame codec, the start-up handshake, the handling of
// every editor message, the outbound queue and the embedded loop's steps. Main thread only.
#pragma once

#include "base/base.h"

#define QN_EMBED_PROTOCOL 3
#define QN_EMBED_HEADER_BYTES 4u
#define QN_EMBED_BODY_BYTES 24u
#define QN_EMBED_FRAME_BYTES 28u
#define QN_EMBED_MAX_PAYLOAD 1024u
#define QN_EMBED_RECEIVE_BYTES 4208u
#define QN_EMBED_SEND_BYTES 16384u
#define QN_EMBED_TEXT_BYTES 1025u

enum QnEmbedType : u32 {
  QN_EMBED_HELLO = 1,
  QN_EMBED_SIZE = 2,
  QN_EMBED_KEY = 3,
  QN_EMBED_CHAR = 4,
  QN_EMBED_WHEEL = 5,
  QN_EMBED_POINTER = 6,
  QN_EMBED_MOUSE_MOVE = 7,
  QN_EMBED_FOCUS = 8,
  QN_EMBED_MUTE = 9,
  QN_EMBED_TEXT = 10,
  QN_EMBED_QUIT = 11,
  QN_EMBED_WAKE_EVENT = 12,
  QN_EMBED_VISIBLE = 13,
  QN_EMBED_VIEW_OFFSET = 14,
  QN_EMBED_SURFACE_CAPACITY = 15,
  QN_EMBED_NOTIFY_EVENT = 16,
  QN_EMBED_PAUSE = 17,
  QN_EMBED_READY = 32,
  QN_EMBED_FIRST_FRAME = 33,
  QN_EMBED_CURSOR_CAPTURE = 35,
  QN_EMBED_FULLSCREEN = 36,
  QN_EMBED_TEXT_DONE = 37,
  QN_EMBED_SIZE_APPLIED = 38,
};

// A decoded frame; d and e are integers or floats by type (embed_f32 reads them as floats).
struct QnEmbedMessage {
  u32 type;
  i32 a, b;
  u64 c;
  u32 d, e;
  const u8* payload;  // into the receive buffer, valid until the next read
  u32 payload_length;
};

f32 embed_f32(u32 bits);
u32 embed_bits(f32 value);

// Which types a reader accepts.
enum EmbedDirection : u32 {
  EMBED_FROM_EDITOR = 0,  // 1..17, the game's reader
  EMBED_FROM_GAME = 1,    // 32..38, the editor's reader
};

struct EmbedReader {
  u8* buffer;
  u32 capacity;
  u32 read_position;
  u32 fill;
  u32 failed;
  u32 direction;
};

// 1 a message, 0 more bytes needed, -1 malformed (and from then on always -1).
i32 embed_decode(EmbedReader* reader, QnEmbedMessage* out);
// Moves the unread bytes to the front and gives the free space (none once failed).
u8* embed_reader_space(EmbedReader* reader, u32* size);

struct EmbedQueue {
  u8* buffer;
  u32 capacity;
  u32 length;
};

// 1 queued, 0 refused (bad type, payload over 1024 bytes, or no room).
i32 embed_encode(EmbedQueue* queue, const QnEmbedMessage* message);

// ---- the channel ------------------------------------------------------------------------------

// Runs the handshake on standard input; false makes the process exit with code 2.
b32 embed_handshake();
// The same on a given inbound descriptor.
b32 embed_handshake_fd(i32 input_fd);
// 1 after a successful handshake.
b32 embed_active();
// Closes the channel and forgets its state (the process is no longer embedded).
void embed_shutdown();

struct EmbedSize {
  i32 width, height;  // pixels
  f32 pixel_ratio;
  u64 surface;
};
EmbedSize embed_size();

// The editor-side set-up after qn_init: the game's focus, the composition size and gamepads.
void embed_after_init();
void embed_poll_input();
b32 embed_send(const QnEmbedMessage* message);
void embed_flush();
b32 embed_should_sleep();
void embed_sleep_while_hidden();
void embed_apply_composition();
// A window request while embedded (cursor capture or fullscreen): sent to the editor. False
// when the process is not embedded.
b32 embed_window_request(u32 type, b32 on);

// What the embedded loop does before a frame.
enum EmbedStep : u32 {
  EMBED_STEP_FRAME = 0,  // run the frame with the given dt
  EMBED_STEP_SLEPT = 1,  // slept while hidden: the next dt is one interval
  EMBED_STEP_WAITED = 2,  // paused and woken: no frame this iteration
};
// Polls the editor's input, sleeps while hidden, waits while paused and sets the time step.
u32 embed_before_frame(f32* dt, u64 interval_ns);
// Present-count notices, the path answer and the flush.
void embed_after_frame();

// Where the swapchain's present count comes from (null: none, read as 0).
void embed_set_present_count_source(u64 (*source)());

// Read-only views for diagnostics.
struct EmbedStatus {
  u32 paused, hidden, editor_focus, closed, text_pending;
  f32 view_x, view_y;
  i32 capacity_width, capacity_height;
};
EmbedStatus embed_status();
