// The editor channel: the frame codec, the handshake and message handling in-process over a
// socket pair and a listening socket, the embedded loop's notices with a scripted present
// count, and the real program driven by the Python test editor.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "engine/core/input.h"
#include "shell/qn_embed.h"
#include "shell/qn_engine.h"
#include "shell/qn_window.h"
#include "support/qn_test_support.h"

namespace {

// Tests the editor channel from both ends, building the editor's frames byte by byte without the
// encoder under test and reading the game's frames with the reader for the other direction. Most
// tests run inside this process: they send bytes, call embed_poll_input, embed_after_frame or
// embed_flush in place of the engine loop, then check the input snapshot, embed_status, the
// captured log and the frames that came back. The channel state belongs to the process, so a
// session needs a handshake before it polls and embed_shutdown after it. The last test runs the
// real program under a Python script and searches its output.
std::vector<u8> frame(u32 type, i32 a = 0, i32 b = 0, u64 c = 0, u32 d = 0, u32 e = 0,
                      const std::string& payload = "", i32 body_override = -1) {
  std::vector<u8> out(QN_EMBED_FRAME_BYTES + payload.size());
  // body_override changes only the length written into the frame, not the bytes built. With 25 and
  // an empty payload the result is still 28 bytes, whose header claims one body byte more than the
  // 24 that follow it. The negative default writes the true length.
  u32 body = body_override >= 0 ? (u32)body_override : (u32)(QN_EMBED_BODY_BYTES + payload.size());
  auto put = [&](u32 at, u64 v, u32 n) {
    // Writes the low byte first whatever the byte order of the machine, and drops what does not
    // fit: put(0, 3, 2) gives 03 00.
    for (u32 i = 0; i < n; i++) out[at + i] = (u8)(v >> (8 * i));
  };
  put(0, type, 2);
  put(2, body, 2);
  // Going through u32 keeps the bits of a negative number: -2 goes out as FE FF FF FF, which reads
  // back as -2 in an i32.
  put(4, (u32)a, 4);
  put(8, (u32)b, 4);
  put(12, c, 8);
  put(20, d, 4);
  put(24, e, 4);
  memcpy(out.data() + QN_EMBED_FRAME_BYTES, payload.data(), payload.size());
  return out;
}

// The ratio travels in d as the bit pattern of the float, so it comes back exactly, with no
// rounding to an integer.
std::vector<u8> size_frame(i32 w, i32 h, f32 ratio) { return frame(QN_EMBED_SIZE, w, h, 0, embed_bits(ratio)); }

// Decodes a byte string with a reader of the given direction: the results in order. The
// messages' payloads point into the bytes, which must outlive them.
std::vector<i32> decode_all(const std::vector<u8>& bytes, u32 direction, std::vector<QnEmbedMessage>* messages = nullptr) {
  // Set up as if a read had just filled the buffer: capacity and end are both the byte count, the
  // start is 0 and the failed flag is clear. The const_cast is needed because the reader holds a
  // writable pointer.
  EmbedReader r = {const_cast<u8*>(bytes.data()), (u32)bytes.size(), 0, (u32)bytes.size(), 0, direction};
  std::vector<i32> results;
  for (;;) {
    QnEmbedMessage m;
    i32 v = embed_decode(&r, &m);
    results.push_back(v);
    // The result that ends the loop is kept too, so a list closes with 0 when more bytes are
    // needed and with -1 when the stream is malformed. Two whole frames give 1, 1, 0.
    if (v != 1) break;
    if (messages) messages->push_back(m);
  }
  return results;
}

std::vector<u8> join(std::initializer_list<std::vector<u8>> parts) {
  std::vector<u8> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(EmbedCodec, BodyLengthsAndDirections) {
  std::string max_payload(QN_EMBED_MAX_PAYLOAD, 'p');
  const std::vector<u8> key = frame(QN_EMBED_KEY);
  // The rows sit on the edges of the rules: 27 of 28 bytes is a wait and not an error, a payload
  // of 1024 passes and 1025 fails. The direction rows hand a valid frame of one side to the other
  // side's reader, which must refuse it.
  struct Case {
    const char* what;
    std::vector<u8> bytes;
    u32 direction;
    std::vector<i32> expect;
  } cases[] = {
      {"two frames, then nothing", join({frame(QN_EMBED_KEY, 4, 1), frame(QN_EMBED_QUIT)}), EMBED_FROM_EDITOR, {1, 1, 0}},
      {"a partial frame waits", std::vector<u8>(key.begin(), key.begin() + 27), EMBED_FROM_EDITOR, {0}},
      {"type 3 with a body of 25 fails, and stays failed", join({frame(QN_EMBED_KEY, 1, 1, 0, 0, 0, "", 25), frame(QN_EMBED_QUIT)}),
       EMBED_FROM_EDITOR, {-1}},
      {"payload of 1024 is valid", frame(QN_EMBED_TEXT, 0, 0, 0, 0, 0, max_payload), EMBED_FROM_EDITOR, {1, 0}},
      {"payload of 1025 is malformed", frame(QN_EMBED_TEXT, 0, 0, 0, 0, 0, max_payload + "x"), EMBED_FROM_EDITOR, {-1}},
      {"a game's type on the game's reader", frame(QN_EMBED_READY, 3), EMBED_FROM_EDITOR, {-1}},
      {"type 18 is nobody's", frame(18), EMBED_FROM_EDITOR, {-1}},
      {"the editor's reader takes 32..38", frame(QN_EMBED_SIZE_APPLIED, 1, 2), EMBED_FROM_GAME, {1, 0}},
      {"the editor's reader refuses 1..17", frame(QN_EMBED_HELLO, 3, 0, 1), EMBED_FROM_GAME, {-1}},
  };
  for (auto& c : cases) EXPECT_EQ(decode_all(c.bytes, c.direction), c.expect) << c.what;

  std::vector<QnEmbedMessage> got;
  // b is negative to catch a lost sign, and c has eight different bytes, so a wrong byte order or
  // a cut to 32 bits would show.
  auto bytes = frame(QN_EMBED_TEXT, 7, -2, 0x1122334455667788ull, embed_bits(1.5f), 9, "/a/b");
  decode_all(bytes, EMBED_FROM_EDITOR, &got);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].a, 7);
  EXPECT_EQ(got[0].b, -2);
  EXPECT_EQ(got[0].c, 0x1122334455667788ull);
  EXPECT_EQ(embed_f32(got[0].d), 1.5f);
  EXPECT_EQ(std::string((const char*)got[0].payload, got[0].payload_length), "/a/b");

  // A failed reader offers no space; a healthy one moves unread bytes to the front.
  std::vector<u8> buffer(64);
  EmbedReader r = {buffer.data(), 64, 0, 0, 1, EMBED_FROM_EDITOR};
  // Starts at 1 so that the check for 0 proves the call wrote the result even though it returned
  // null.
  u32 space = 1;
  EXPECT_EQ(embed_reader_space(&r, &space), nullptr);
  EXPECT_EQ(space, 0u);
  // Twelve unread bytes lie at offsets 28 to 39. They move to the front, so free space begins at
  // offset 12 and measures 64 - 12 = 52 bytes, and the marker set at 28 ends up at 0.
  r = {buffer.data(), 64, 28, 40, 0, EMBED_FROM_EDITOR};
  buffer[28] = 0xAB;
  EXPECT_EQ(embed_reader_space(&r, &space), buffer.data() + 12);
  EXPECT_EQ(space, 52u);
  EXPECT_EQ(buffer[0], 0xAB);
}

TEST(EmbedCodec, EncodeRoundTripsAndRefuses) {
  // Room for 66 bytes. The first message takes 28 + 6 for its path and the second 28, which makes
  // 62; the 4 bytes left cannot hold a third frame, so the last try with plain is refused.
  std::vector<u8> storage(QN_EMBED_FRAME_BYTES * 2 + 10);
  EmbedQueue q = {storage.data(), (u32)storage.size(), 0};
  std::string path = "/tmp/x";
  QnEmbedMessage m = {QN_EMBED_TEXT_DONE, 1, 0, 0, 0, 0, (const u8*)path.data(), (u32)path.size()};
  ASSERT_EQ(embed_encode(&q, &m), 1);
  QnEmbedMessage plain = {QN_EMBED_SIZE_APPLIED, 640, 480, 0, embed_bits(2.0f), embed_bits(3.0f), (const u8*)"x", 1};
  ASSERT_EQ(embed_encode(&q, &plain), 1) << "a payload on another type is ignored";
  EXPECT_EQ(q.length, 2 * QN_EMBED_FRAME_BYTES + path.size());
  std::vector<QnEmbedMessage> got;
  // Cut to q.length so that the unused tail of the storage is not decoded as a partial frame. It
  // is a named vector because the payload pointers in got point into it.
  std::vector<u8> queued(storage.begin(), storage.begin() + q.length);
  decode_all(queued, EMBED_FROM_GAME, &got);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::string((const char*)got[0].payload, got[0].payload_length), path);
  EXPECT_EQ(got[1].payload_length, 0u);
  EXPECT_EQ(embed_f32(got[1].e), 3.0f);
  EXPECT_EQ(embed_encode(&q, &plain), 0) << "no room";
  // An empty queue has room for a plain frame, so the refusal of type 18 comes from the type and
  // not from a lack of space.
  EmbedQueue big = {storage.data(), (u32)storage.size(), 0};
  QnEmbedMessage bad = {18, 0, 0, 0, 0, 0, nullptr, 0};
  EXPECT_EQ(embed_encode(&big, &bad), 0);
  std::string long_payload(QN_EMBED_MAX_PAYLOAD + 1, 'x');
  QnEmbedMessage too_long = {QN_EMBED_TEXT_DONE, 0, 0, 0, 0, 0, (const u8*)long_payload.data(), (u32)long_payload.size()};
  EXPECT_EQ(embed_encode(&big, &too_long), 0);
}

// ---- the channel in-process -------------------------------------------------------------------

// The editor's two ends: a socket pair standing for the game's standard input, and the socket
// the game connects to for its own frames.
struct Editor {
  // Holds the socket file. Members are destroyed after the destructor body, so the folder goes
  // only once the channel is shut down and the descriptors are closed.
  TempDir dir{"qn_embed"};
  int input[2] = {-1, -1};  // [0] the game reads, [1] the editor writes
  int listener = -1;
  int game_out = -1;  // accepted connection
  // Keeps all bytes since the connection was accepted. messages() decodes them from the start each
  // time, so a frame that arrived in part is completed by a later call.
  std::vector<u8> received;

  Editor() {
    socketpair(AF_UNIX, SOCK_STREAM, 0, input);
    listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string path = dir / "editor.sock";
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    bind(listener, (sockaddr*)&addr, sizeof addr);
    // The backlog lets the game's connect succeed before anyone accepts, so handshake and accept
    // can run one after the other on a single thread.
    listen(listener, 1);
    // The game finds the socket through this variable, which the whole process shares: a second
    // Editor replaces the path of the first, and its destructor removes the variable for both.
    setenv("QN_EMBED_PIPE", path.c_str(), 1);
  }
  ~Editor() {
    // Runs before the closes, so the game's side lets go of the channel while its descriptors are
    // still valid. It leaves input[0] open, which is why the loop below closes it.
    embed_shutdown();
    unsetenv("QN_EMBED_PIPE");
    for (int fd : {input[0], input[1], listener, game_out})
      if (fd >= 0) close(fd);
  }
  // The write blocks when the socket buffer is full, and the reader runs on this same thread, so
  // bytes have to fit in that buffer. A failed ASSERT_EQ leaves only this helper, not the calling
  // test.
  void send(const std::vector<u8>& bytes) { ASSERT_EQ(write(input[1], bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
  b32 handshake() {
    b32 ok = embed_handshake_fd(input[0]);
    // accept waits for a connection, and after a failed handshake there may be none, so it runs
    // only on success. Otherwise game_out stays -1 and messages() returns an empty list.
    if (ok) game_out = accept(listener, nullptr, nullptr);
    return ok;
  }
  // Every frame the game sent so far.
  std::vector<QnEmbedMessage> messages() {
    u8 chunk[4096];
    for (;;) {
      // With a timeout of 0 this takes only what has already arrived, so the game must have
      // flushed its queue before a test looks.
      pollfd p = {game_out, POLLIN, 0};
      if (game_out < 0 || poll(&p, 1, 0) <= 0) break;
      ssize_t n = read(game_out, chunk, sizeof chunk);
      if (n <= 0) break;
      received.insert(received.end(), chunk, chunk + n);
    }
    std::vector<QnEmbedMessage> out;
    // The list covers the whole session, with READY from start() at index 0. The payloads point
    // into received, which may move when it grows, so use a result before calling messages()
    // again.
    decode_all(received, EMBED_FROM_GAME, &out);
    return out;
  }
  std::vector<u32> types() {
    std::vector<u32> t;
    for (auto& m : messages()) t.push_back(m.type);
    return t;
  }
};

struct EmbedChannel : ::testing::Test {
  // Declared before appdata, which takes its path, and so destroyed after it. The game's local
  // data goes into this folder instead of the user's own.
  TempDir local{"qn_embed_local"};
  EnvGuard appdata{"LOCALAPPDATA", local.c_str()};
  Editor editor;
  // The input snapshot is shared by the process, so events from an earlier test would otherwise be
  // counted here.
  void SetUp() override { qn_raw_input()->event_count = 0; }
  // Takes the scripted counter away again, so that later tests do not run on its number.
  void TearDown() override { embed_set_present_count_source(nullptr); }
  void start() {
    // The handshake needs both a size and a hello, and the size may come first. A hello alone
    // would leave the game waiting for more.
    editor.send(join({size_frame(800, 600, 2.0f), frame(QN_EMBED_HELLO, QN_EMBED_PROTOCOL, 0, 0x1234)}));
    ASSERT_TRUE(editor.handshake());
  }
  std::vector<QnInputEvent> events() {
    QnInputSnapshot* raw = qn_raw_input();
    // Polling adds to the snapshot and does not clear it, so the list covers the test since SetUp
    // and not just the last poll.
    return std::vector<QnInputEvent>(raw->events, raw->events + raw->event_count);
  }
};

TEST_F(EmbedChannel, HandshakeTakesSizeBeforeHelloAndAnswersReady) {
  std::string here = local / "exists.txt";
  FILE* f = fopen(here.c_str(), "w");
  fclose(f);
  editor.send(join({size_frame(1024, 768, 1.5f), frame(QN_EMBED_HELLO, QN_EMBED_PROTOCOL, 0, 0x77),
                    frame(QN_EMBED_KEY, 1, 1)}));
  ASSERT_TRUE(editor.handshake());
  EXPECT_TRUE(embed_active());
  EmbedSize size = embed_size();
  EXPECT_EQ(size.width, 1024);
  EXPECT_EQ(size.height, 768);
  EXPECT_EQ(size.pixel_ratio, 1.5f);
  EXPECT_EQ(size.surface, 0x77u);
  auto sent = editor.messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, (u32)QN_EMBED_READY);
  EXPECT_EQ(sent[0].a, 3);
  // The key that followed the hello is read after the handshake, as input.
  embed_poll_input();
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].key, 1);
}

TEST_F(EmbedChannel, HandshakeFailures) {
  // The quit row shows that a valid hello without a size does not end the handshake, since the
  // quit behind it is still read. A surface of 0 is refused with the protocol line, which then
  // names 3 on both sides, and a malformed frame gives the same line as a closed stream.
  struct Case {
    const char* what;
    std::vector<u8> bytes;
    const char* line;
  } cases[] = {
      {"a key first", frame(QN_EMBED_KEY, 1, 1), "embed: message 3 before hello"},
      {"protocol 2", frame(QN_EMBED_HELLO, 2, 0, 5), "embed: Studio speaks protocol 2, this game 3"},
      {"no surface", frame(QN_EMBED_HELLO, 3, 0, 0), "embed: Studio speaks protocol 3, this game 3"},
      {"quit after hello", join({frame(QN_EMBED_HELLO, 3, 0, 5), frame(QN_EMBED_QUIT)}),
       "embed: Studio stopped the game before it started"},
      {"malformed", frame(QN_EMBED_SIZE, 1, 1, 0, 0, 0, "", 30), "embed: Studio closed the channel before hello"},
  };
  for (auto& c : cases) {
    // Each row gets its own socket pair, so bytes that a refused handshake left unread cannot
    // reach the next row.
    Editor e;
    e.send(c.bytes);
    std::string log = logged([&] { EXPECT_FALSE(e.handshake()) << c.what; });
    EXPECT_NE(log.find(c.line), std::string::npos) << c.what << "\n" << log;
    EXPECT_FALSE(embed_active());
  }
  // The stream ends before a size came.
  Editor closed;
  closed.send(frame(QN_EMBED_HELLO, 3, 0, 5));
  // Ends the stream but keeps the bytes already sent: the game reads the hello and then the end of
  // input, instead of waiting for a size that never comes.
  shutdown(closed.input[1], SHUT_WR);
  std::string log = logged([&] { EXPECT_FALSE(closed.handshake()); });
  EXPECT_NE(log.find("embed: Studio closed the channel before hello"), std::string::npos) << log;
  // No channel to write to.
  Editor* none = &editor;
  unsetenv("QN_EMBED_PIPE");
  none->send(join({size_frame(8, 8, 1.0f), frame(QN_EMBED_HELLO, 3, 0, 5)}));
  log = logged([&] { EXPECT_FALSE(embed_handshake_fd(none->input[0])); });
  EXPECT_NE(log.find("embed: --embed needs the QN_EMBED_PIPE channel; only Ostrel Studio starts a game this way"),
            std::string::npos)
      << log;
  // sun_path holds 108 bytes on Linux, so 200 characters cannot fit. The game refuses this with
  // the same line as a missing variable.
  setenv("QN_EMBED_PIPE", std::string(200, 'p').c_str(), 1);
  log = logged([&] { EXPECT_FALSE(embed_handshake_fd(none->input[0])); });
  EXPECT_NE(log.find("needs the QN_EMBED_PIPE channel"), std::string::npos) << "a path too long for a socket";
}

TEST_F(EmbedChannel, MalformedFrameStopsReadingAndQuits) {
  start();
  // One write carries a good frame, one whose length claims 25 body bytes, and another good one.
  // Key 2 was decoded before the failure and stays; key 4 is lost although its own bytes are
  // valid.
  editor.send(join({frame(QN_EMBED_KEY, 2, 1), frame(QN_EMBED_KEY, 3, 1, 0, 0, 0, "", 25), frame(QN_EMBED_KEY, 4, 1)}));
  std::string log = logged([] { embed_poll_input(); });
  EXPECT_NE(log.find("embed: a malformed message from Studio; quitting"), std::string::npos) << log;
  EXPECT_TRUE(qn_quit_requested());
  ASSERT_EQ(events().size(), 1u) << "nothing after the bad frame is read";
  EXPECT_EQ(events()[0].key, 2);
  // The failure lasts for the session: a valid frame sent later adds no event, and the log line
  // does not come again.
  editor.send(frame(QN_EMBED_KEY, 5, 1));
  log = logged([] { embed_poll_input(); });
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(log.find("malformed"), std::string::npos) << "reported once";
}

TEST_F(EmbedChannel, PausedDropsKeyDownsAndDeliversKeyUps) {
  start();
  // Behind the pause, the key down, the character and the mouse movement are dropped, while the
  // pointer position passes. Of the two key ups only the one for key 7 becomes an event; the one
  // for 85 adds none.
  editor.send(join({frame(QN_EMBED_PAUSE, 1), frame(QN_EMBED_KEY, 7, 1), frame(QN_EMBED_CHAR, 'a'),
                    frame(QN_EMBED_MOUSE_MOVE, 0, 0, 0, embed_bits(5.0f), embed_bits(5.0f)),
                    frame(QN_EMBED_POINTER, 0, 0, 0, embed_bits(12.0f), embed_bits(34.0f)), frame(QN_EMBED_KEY, 7, 0),
                    frame(QN_EMBED_KEY, 85, 0)}));
  QnInputSnapshot* raw = qn_raw_input();
  // SetUp clears only the event count, so the movement left by earlier tests is zeroed here.
  raw->pointer_dx = raw->pointer_dy = 0;
  std::string log = logged([] { embed_poll_input(); });
  EXPECT_NE(log.find("embed: paused"), std::string::npos);
  EXPECT_TRUE(embed_status().paused);
  EXPECT_EQ(qn_focused(), 0u) << "a paused game has no focus";
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].kind, QN_INPUT_KEY_UP);
  EXPECT_EQ(events()[0].key, 7);
  EXPECT_EQ(raw->pointer_dx, 0.0f);
  EXPECT_EQ(raw->pointer_x, 12.0f) << "the pointer position passes while paused";
  EXPECT_EQ(raw->pointer_y, 34.0f);
  // The paused frame runs at dt 0; after the resume the first step is one interval.
  f32 dt = 0.5f;
  EXPECT_EQ(embed_before_frame(&dt, 20000000ull), (u32)EMBED_STEP_FRAME);
  EXPECT_EQ(dt, 0.0f);
  // No embed_poll_input follows: embed_before_frame reads the waiting frames itself, so the resume
  // and the key down both take effect within that call.
  editor.send(join({frame(QN_EMBED_PAUSE, 0), frame(QN_EMBED_KEY, 7, 1)}));
  dt = 0.5f;
  log = logged([&] { EXPECT_EQ(embed_before_frame(&dt, 20000000ull), (u32)EMBED_STEP_FRAME); });
  EXPECT_NE(log.find("embed: resumed"), std::string::npos);
  // The interval of 20000000 ns is 0.02 s. The 0.5 passed in is replaced, so the time spent paused
  // does not reach the game as one large step.
  EXPECT_FLOAT_EQ(dt, 0.02f);
  EXPECT_EQ(qn_focused(), 1u);
  EXPECT_EQ(events().back().kind, QN_INPUT_KEY_DOWN);
}

TEST_F(EmbedChannel, FullReceiveBufferIsReadOverSuccessivePolls) {
  start();
  std::vector<u8> burst;
  for (int i = 0; i < 151; i++) {
    auto f = frame(QN_EMBED_MOUSE_MOVE, 0, 0, 0, embed_bits(1.0f), embed_bits(-1.0f));
    burst.insert(burst.end(), f.begin(), f.end());
  }
  ASSERT_EQ(burst.size(), 4228u);
  // 4208 bytes are 150 whole frames of 28 and the first 8 bytes of the last one. The first poll
  // therefore counts 150, and the other 20 bytes complete frame 151 in the second.
  editor.send(std::vector<u8>(burst.begin(), burst.begin() + 4208));
  QnInputSnapshot* raw = qn_raw_input();
  raw->pointer_dx = raw->pointer_dy = 0;
  std::string log = logged([] { embed_poll_input(); });
  EXPECT_EQ(raw->pointer_dx, 150.0f);
  editor.send(std::vector<u8>(burst.begin() + 4208, burst.end()));
  log += logged([] { embed_poll_input(); });
  EXPECT_EQ(raw->pointer_dx, 151.0f);
  EXPECT_EQ(raw->pointer_dy, -151.0f);
  EXPECT_EQ(log.find("embed:"), std::string::npos) << log;
  // More than the buffer holds waits in the pipe for the next polls.
  raw->pointer_dx = 0;
  std::vector<u8> twice = burst;
  twice.insert(twice.end(), burst.begin(), burst.end());
  // 302 frames make 8456 bytes. Four polls have to drain them all, and since dx adds up over polls
  // it must reach 302 with no move lost or counted twice.
  editor.send(twice);
  for (int i = 0; i < 4; i++) embed_poll_input();
  EXPECT_EQ(raw->pointer_dx, 302.0f);
}

u64 g_present = 0;
u64 scripted_present() { return g_present; }

TEST_F(EmbedChannel, NoticesFollowThePresentCount) {
  start();
  editor.messages();
  embed_set_present_count_source(scripted_present);
  editor.send(join({size_frame(640, 480, 1.0f), frame(QN_EMBED_VIEW_OFFSET, 0, 0, 0, embed_bits(3.0f), embed_bits(4.0f))}));
  embed_poll_input();
  // Count 0 gives no notice, 1 announces the first frame, and the size waits for the next present,
  // at 2. Each expected list holds the whole session, so a list equal to the one before it means
  // that nothing new was sent, as for the repeated 1 and for 3.
  std::vector<u64> counts = {0, 1, 1, 2, 3};
  std::vector<std::vector<u32>> expect = {
      {QN_EMBED_READY},
      {QN_EMBED_READY, QN_EMBED_FIRST_FRAME},
      {QN_EMBED_READY, QN_EMBED_FIRST_FRAME},
      {QN_EMBED_READY, QN_EMBED_FIRST_FRAME, QN_EMBED_SIZE_APPLIED},
      {QN_EMBED_READY, QN_EMBED_FIRST_FRAME, QN_EMBED_SIZE_APPLIED},
  };
  for (size_t i = 0; i < counts.size(); i++) {
    g_present = counts[i];
    embed_after_frame();
    EXPECT_EQ(editor.types(), expect[i]) << "present count " << counts[i];
  }
  auto sent = editor.messages();
  EXPECT_EQ(sent[1].c, 1u);
  EXPECT_EQ(sent[2].a, 640);
  EXPECT_EQ(sent[2].b, 480);
  // The size notice also returns the view offset that was set along with the size, in d and e.
  EXPECT_EQ(embed_f32(sent[2].d), 3.0f);
  EXPECT_EQ(embed_f32(sent[2].e), 4.0f);
}

TEST_F(EmbedChannel, PathRequestsAreAnsweredNextFrameOrAtOnceWhenBusy) {
  start();
  std::string here = local.path;
  std::string missing = local / "missing";
  // Both requests are read in the same poll. Only one can be pending, so the first is kept for the
  // end of the frame and the second gets the answer 0 right away, which puts the answers in
  // reverse order.
  editor.send(join({frame(QN_EMBED_TEXT, 0, 0, 0, 0, 0, here), frame(QN_EMBED_TEXT, 0, 0, 0, 0, 0, missing)}));
  embed_poll_input();
  embed_flush();
  auto sent = editor.messages();
  ASSERT_EQ(sent.size(), 2u) << "READY, then the second request, answered at once while one is pending";
  EXPECT_EQ(sent[1].type, (u32)QN_EMBED_TEXT_DONE);
  EXPECT_EQ(sent[1].a, 0);
  EXPECT_EQ(std::string((const char*)sent[1].payload, sent[1].payload_length), missing);
  EXPECT_TRUE(embed_status().text_pending);
  // Answers the pending request and sends it as well; no embed_flush is needed before reading the
  // result.
  embed_after_frame();
  sent = editor.messages();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].a, 1) << "a folder exists";
  EXPECT_EQ(std::string((const char*)sent[2].payload, sent[2].payload_length), here);
  EXPECT_FALSE(embed_status().text_pending);
}

// A request with no path at all is answered like any other, in the handshake and after it.
TEST_F(EmbedChannel, EmptyPathRequestIsAnswered) {
  // The size comes last on purpose: the handshake is still waiting for it when the path request
  // arrives, so that request is answered before READY.
  editor.send(join({frame(QN_EMBED_HELLO, QN_EMBED_PROTOCOL, 0, 0x1234), frame(QN_EMBED_TEXT),
                    size_frame(800, 600, 2.0f)}));
  ASSERT_TRUE(editor.handshake());
  editor.send(frame(QN_EMBED_TEXT));
  embed_poll_input();
  embed_after_frame();
  auto sent = editor.messages();
  ASSERT_EQ(sent.size(), 3u) << "the handshake's answer, READY, the next frame's answer";
  for (u32 i : {0u, 2u}) {
    EXPECT_EQ(sent[i].type, (u32)QN_EMBED_TEXT_DONE) << i;
    EXPECT_EQ(sent[i].a, 0) << i;
    EXPECT_EQ(sent[i].payload_length, 0u) << i;
  }
  EXPECT_EQ(sent[1].type, (u32)QN_EMBED_READY);
}

TEST_F(EmbedChannel, FullSendQueueClosesTheChannel) {
  start();
  editor.messages();
  // Counts the requests accepted while the channel was open. The one that overflows the queue
  // closes the channel and is not counted.
  u32 queued = 0;
  std::string log = logged([&] {
    while (embed_window_request(QN_EMBED_CURSOR_CAPTURE, queued & 1) && !embed_status().closed) queued++;
  });
  // Nothing is flushed in the loop, so the queue fills with 585 frames of 28 bytes, the 16380
  // bytes named in the log.
  EXPECT_EQ(queued, QN_EMBED_SEND_BYTES / QN_EMBED_FRAME_BYTES);
  EXPECT_NE(log.find("embed: 16380 bytes queued for Studio and it reads none; closing the channel"), std::string::npos)
      << log;
  EXPECT_TRUE(embed_status().closed);
  embed_flush();
  EXPECT_EQ(editor.types().size(), 1u) << "nothing is sent after the channel closed";
}

TEST_F(EmbedChannel, WindowRequestsGoToTheEditor) {
  start();
  editor.messages();
  qn_set_fullscreen(1);
  qn_set_fullscreen(1);
  qn_set_cursor_captured(1);
  qn_set_cursor_captured(0);
  embed_flush();
  auto sent = editor.messages();
  ASSERT_EQ(sent.size(), 4u) << "READY, fullscreen once, capture and release";
  EXPECT_EQ(sent[1].type, (u32)QN_EMBED_FULLSCREEN);
  EXPECT_EQ(sent[1].a, 1);
  EXPECT_EQ(sent[2].type, (u32)QN_EMBED_CURSOR_CAPTURE);
  EXPECT_EQ(sent[2].a, 1);
  EXPECT_EQ(sent[3].a, 0);
  EXPECT_EQ(qn_window_is_fullscreen(), 1u) << "the word follows the request";
  // The fullscreen word outlives this test, so it is put back for the ones that follow.
  qn_set_fullscreen(0);
}

TEST_F(EmbedChannel, EventNumbersNamingTheChannelAreRefused) {
  start();
  int wake = eventfd(0, 0);  // inherited from the editor: no close-on-exec
  ASSERT_GE(wake, 0);
  // The channel's own input as a wake event, then a real one: replacing the first must not
  // close the channel.
  editor.send(join({frame(QN_EMBED_WAKE_EVENT, 0, 0, (u64)editor.input[0]), frame(QN_EMBED_WAKE_EVENT, 0, 0, (u64)wake),
                    frame(QN_EMBED_NOTIFY_EVENT, 0, 0, 1)}));
  embed_poll_input();
  // This key arrives only if input[0] is still open after the second wake event took the place of
  // the first.
  editor.send(frame(QN_EMBED_KEY, 9, 1));
  std::string log = logged([] { embed_poll_input(); });
  ASSERT_EQ(events().size(), 1u) << log;
  EXPECT_EQ(events()[0].key, 9);
  EXPECT_EQ(log.find("closed stdin"), std::string::npos);
  // The channel still sends after these events.
  embed_window_request(QN_EMBED_FULLSCREEN, 0);
  embed_flush();
  EXPECT_EQ(editor.types().size(), 2u);
}

// Event numbers naming anything but an event counter the game inherited are refused with a
// line, and what they name stays untouched by the counters the game writes.
TEST_F(EmbedChannel, EventsMustBeInheritedEventCounters) {
  start();
  std::string path = local / "session.log";
  int file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);  // no close-on-exec, like an inherited one
  ASSERT_GE(file, 0);
  // Close-on-exec is what tells the two counters apart: with it the event counts as one the game
  // opened, without it as inherited. Non-blocking mode makes the later read of an untouched
  // counter fail at once instead of hanging.
  int own = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int inherited = eventfd(0, EFD_NONBLOCK);
  ASSERT_GE(own, 0);
  ASSERT_GE(inherited, 0);
  // The rows cover the ways a number can be wrong. The low 32 bits of 1 << 40 are all zero, so
  // cutting it to an int before the check would turn it into descriptor 0.
  struct Case {
    u32 type;
    u64 number;
    std::string line;
  } cases[] = {
      {QN_EMBED_NOTIFY_EVENT, (u64)file, "embed: the notify event names descriptor " + std::to_string(file) + ", a regular file"},
      {QN_EMBED_WAKE_EVENT, (u64)file, "the wake event names descriptor " + std::to_string(file) + ", a regular file"},
      {QN_EMBED_NOTIFY_EVENT, (u64)own, "names descriptor " + std::to_string(own) + ", one the game opened itself"},
      {QN_EMBED_NOTIFY_EVENT, 2, "names descriptor 2, a standard stream"},
      {QN_EMBED_NOTIFY_EVENT, (u64)editor.input[1], "a socket, not an inherited event"},
      {QN_EMBED_NOTIFY_EVENT, 1ull << 40, "not a descriptor number"},
  };
  for (const Case& c : cases) {
    editor.send(frame(c.type, 0, 0, c.number));
    std::string log = logged([] { embed_poll_input(); });
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    // A flush that sends a frame signals the notify event, so a descriptor taken by mistake would
    // be written to here and show up in the checks after the loop.
    embed_window_request(QN_EMBED_FULLSCREEN, 0);
    embed_flush();
  }
  u64 count = 0;
  EXPECT_EQ(lseek(file, 0, SEEK_END), 0) << "the file is unchanged";
  EXPECT_EQ(read(own, &count, sizeof count), -1) << "the game's own event got nothing";
  // An inherited event is taken, and the same one for the other event is not.
  editor.send(join({frame(QN_EMBED_NOTIFY_EVENT, 0, 0, (u64)inherited), frame(QN_EMBED_WAKE_EVENT, 0, 0, (u64)inherited)}));
  std::string log = logged([] { embed_poll_input(); });
  EXPECT_NE(log.find("the wake event names descriptor " + std::to_string(inherited) + ", the other event"),
            std::string::npos)
      << log;
  embed_window_request(QN_EMBED_FULLSCREEN, 0);
  embed_flush();
  // Reading an event counter returns its sum. A value of 1 means a single signal, from the flush
  // just above, with nothing added by the refused rounds before.
  EXPECT_EQ(read(inherited, &count, sizeof count), (ssize_t)sizeof count);
  EXPECT_EQ(count, 1u);
  embed_shutdown();
  EXPECT_EQ(fcntl(inherited, F_GETFD), -1) << "the game owned it and closed it";
  // F_GETFD gives -1 for a closed descriptor and 0 for an open one without close-on-exec, so 0
  // shows that the file is still open and its flag unchanged.
  EXPECT_EQ(fcntl(file, F_GETFD), 0) << "never taken, never closed";
  close(file);
  close(own);
}

TEST_F(EmbedChannel, EndOfInputQuits) {
  start();
  // Frames sent before the end of the stream still count: the poll that finds the end must first
  // apply the hidden and focus changes.
  editor.send(join({frame(QN_EMBED_VISIBLE, 0), frame(QN_EMBED_FOCUS, 0)}));
  shutdown(editor.input[1], SHUT_WR);
  std::string log = logged([] { embed_poll_input(); });
  EXPECT_TRUE(embed_status().hidden);
  EXPECT_EQ(embed_status().editor_focus, 0u);
  EXPECT_NE(log.find("embed: Studio closed stdin; quitting"), std::string::npos) << log;
  EXPECT_FALSE(embed_should_sleep()) << "the engine does not run here";
}

// Seeded mutations of an editor's session (handshake, events, paths, input) fed to the game:
// it answers, refuses or quits; never reads outside what arrived, never writes to or closes a
// descriptor it was not given.
TEST(EmbedFuzz, MutatedSessions) {
  TempDir local{"qn_embed_fuzz"};
  EnvGuard appdata{"LOCALAPPDATA", local.c_str()};
  // A valid session to start from. Its event frames name 5 and 1, low numbers where the test
  // process may have descriptors of its own; 1 is standard output.
  const std::vector<u8> session =
      join({size_frame(800, 600, 2.0f), frame(QN_EMBED_HELLO, QN_EMBED_PROTOCOL, 0, 0x1234), frame(QN_EMBED_TEXT),
            frame(QN_EMBED_TEXT, 0, 0, 0, 0, 0, "/tmp"), frame(QN_EMBED_NOTIFY_EVENT, 0, 0, 5),
            frame(QN_EMBED_WAKE_EVENT, 0, 0, 1), frame(QN_EMBED_KEY, 4, 1), frame(QN_EMBED_PAUSE, 1),
            frame(QN_EMBED_VISIBLE, 0), frame(QN_EMBED_SIZE, 640, 480, 0, embed_bits(1.0f)), frame(QN_EMBED_QUIT)});
  // The fixed seed gives the same mutations on each run, so the round number in a failure message
  // is enough to repeat it.
  std::mt19937 rng(124);
  for (u32 round = 0; round < 150; round++) {
    std::vector<u8> bytes = session;
    // Makes one to four changes. A cut shortens the buffer, and the later changes then pick their
    // place within what is left.
    for (u32 n = 1 + rng() % 4; n > 0; n--) {
      const size_t at = rng() % bytes.size();
      switch (rng() % 3) {
        case 0: bytes[at] = (u8)rng(); break;
        case 1: bytes[at] = (u8)(rng() % 18); break;  // another message type, a small number
        default: bytes.resize(at); break;
      }
      // A cut at 0 leaves nothing, and the next change would take a remainder by zero, so one byte
      // is put back.
      if (bytes.empty()) bytes.push_back(0);
    }
    SCOPED_TRACE(round);
    Editor e;
    e.send(bytes);
    // A cut session may lack the hello or the size. Ending the stream makes the handshake fail
    // then, where it would otherwise wait forever.
    shutdown(e.input[1], SHUT_WR);
    logged([&] {
      if (e.handshake()) {
        embed_poll_input();
        embed_after_frame();
      }
    });
    for (const QnEmbedMessage& m : e.messages()) {
      ASSERT_LE(m.payload_length, QN_EMBED_MAX_PAYLOAD);
    }
    // Called here so that the next check sees the descriptors after shutdown. The destructor of e
    // calls it again, so a second call in a row has to be harmless.
    embed_shutdown();
    ASSERT_GE(fcntl(e.input[0], F_GETFD), 0) << "the channel's own descriptors stay open";
  }
  qn_raw_input()->event_count = 0;
}

// ---- the real program and the test editor -------------------------------------------------------

std::string fake_editor_path() {
  return QN_TESTS_DIR "/shell/fake_editor.py";
}

std::string run_editor(const std::string& scenario) {
  TempDir dir{"qn_fake_editor"};
  std::string out = dir / "out.txt";
  std::string cmd = "/usr/bin/python3 " + fake_editor_path() + " " + scenario + " " + QN_TEST_APP_PATH + " " +
                    dir.path + " > " + out + " 2>&1";
  int rc = system(cmd.c_str());
  // rc is the raw status from system, where an exit code of 1 appears as 256. The exit= texts the
  // cases look for come from the output, which holds standard output and standard error together.
  return "rc=" + std::to_string(rc) + "\n" + read_whole_file(out);
}

TEST(EmbedProgram, TestEditorDrivesTheHandshake) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  // Each expected text must appear somewhere in the output, in any order. Exit code 2 goes with a
  // refused handshake and 1 with a run that stops for another reason; even the good scenario ends
  // with 1, after READY, because the window would stay empty.
  struct Case {
    const char* scenario;
    std::vector<std::string> expect;
  } cases[] = {
      {"good", {"ready a=3", "exit=1", "the window would stay empty"}},
      {"wayland_only",
       {"ready a=3", "exit=1", "compositor: no X11 display (DISPLAY is not set)",
        "Ostrel Studio needs an X11 window to present into (this session has none); the window would stay empty"}},
      {"key_first", {"exit=2", "embed: message 3 before hello", "ready none"}},
      {"protocol2", {"exit=2", "embed: Studio speaks protocol 2, this game 3", "ready none"}},
      {"no_pipe", {"exit=2", "embed: --embed needs the QN_EMBED_PIPE channel; only Ostrel Studio starts a game this way"}},
      {"with_offscreen", {"exit=1", "--embed presents into Studio's game view: it cannot run with --offscreen or --no-gpu"}},
  };
  for (auto& c : cases) {
    std::string out = run_editor(c.scenario);
    for (auto& e : c.expect) EXPECT_NE(out.find(e), std::string::npos) << c.scenario << ": " << e << "\n" << out;
  }
}

}  // namespace
