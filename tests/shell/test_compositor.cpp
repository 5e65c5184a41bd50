// The composition presenter under an X server (Xvfb when no display is set): the game's window
// goes inside a host window that a separate X11 client made, as Studio's game view; and the
// whole game embedded by a small X11 editor that presents nothing itself.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <string>
#include <vector>

#include "shell/linux_compositor.h"
#include "shell/qn_embed.h"
#include "shell_test_util.h"
#include "support/qn_test_support.h"

namespace {

pid_t g_xvfb = 0;
Display* g_editor = nullptr;  // the host's own connection, as the editor would hold it

struct HostWindow {
  Window id = 0;
  HostWindow(int width, int height) {
    id = XCreateSimpleWindow(g_editor, DefaultRootWindow(g_editor), 10, 10, (unsigned)width, (unsigned)height, 0, 0, 0);
    XMapWindow(g_editor, id);
    XSync(g_editor, False);
  }
  ~HostWindow() {
    XDestroyWindow(g_editor, id);
    XSync(g_editor, False);
  }
  std::vector<Window> children() const {
    Window root = 0, parent = 0, *list = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (XQueryTree(g_editor, id, &root, &parent, &list, &n)) out.assign(list, list + n);
    if (list) XFree(list);
    return out;
  }
};

Window parent_of(Window w) {
  Window root = 0, parent = 0, *list = nullptr;
  unsigned n = 0;
  if (!XQueryTree(g_editor, w, &root, &parent, &list, &n)) return 0;
  if (list) XFree(list);
  return parent;
}

void size_of(Window w, int* width, int* height) {
  XWindowAttributes a = {};
  XGetWindowAttributes(g_editor, w, &a);
  *width = a.width;
  *height = a.height;
}

class Compositor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* display = getenv("DISPLAY");
    if (!(display && *display)) {
      std::string name;
      g_xvfb = xvfb_start(&name);
      if (!g_xvfb) return;
      setenv("DISPLAY", name.c_str(), 1);
    }
    g_editor = XOpenDisplay(nullptr);
  }
  static void TearDownTestSuite() {
    if (g_editor) XCloseDisplay(g_editor);
    g_editor = nullptr;
    SDL_Quit();
    xvfb_stop(g_xvfb);
    g_xvfb = 0;
  }
  void SetUp() override {
    if (!g_editor) GTEST_SKIP() << "no X display and no Xvfb";
  }
};

// One presenter per process, with no detach: the cases run in order in one test.
TEST_F(Compositor, TheGameWindowGoesInsideTheHostAndFollowsItsSize) {
  HostWindow host(320, 200);
  void* window = nullptr;
  std::string log = logged([&] { window = os_compositor_create_window(64, 48); });
  ASSERT_NE(window, nullptr) << log;

  EXPECT_EQ(logged([] { EXPECT_FALSE(os_compositor_attach(nullptr, 0)); }), "");

  // A host id that names no window: one ERROR with the step and X's BadWindow, nothing attached.
  Window missing = host.id + 0x100000;
  log = logged([&] { EXPECT_FALSE(os_compositor_attach(window, missing)); });
  EXPECT_NE(log.find("compositor: XGetWindowAttributes(host) failed (X error 3)"), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR", log.find("ERROR") + 1), std::string::npos) << log;
  EXPECT_EQ(os_compositor_host(), 0u);
  EXPECT_TRUE(os_compositor_commit());

  // The real host: the game's window becomes its child at the host's size.
  log = logged([&] { EXPECT_TRUE(os_compositor_attach(window, host.id)); });
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  EXPECT_EQ(os_compositor_host(), (u64)host.id);
  Window child = (Window)os_compositor_child();
  EXPECT_EQ(parent_of(child), host.id);
  EXPECT_EQ(host.children(), std::vector<Window>{child});
  int w = 0, h = 0;
  size_of(child, &w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 200);

  // Studio resizes its game view.
  os_compositor_fit(300, 150);
  XSync(g_editor, False);
  step_until([&] { return w == 300 && h == 150; },
             [&] {
               SDL_Delay(10);
               size_of(child, &w, &h);
             },
             "the game view's resize");
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 150);

  log = logged([&] { EXPECT_FALSE(os_compositor_attach(window, host.id)); });
  EXPECT_NE(log.find("compositor: already attached to a window; detach first"), std::string::npos) << log;
  EXPECT_TRUE(os_compositor_commit());
  // Gone while its host still exists: the destroy request must reach the server before the
  // host's own destroy takes the window with it.
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo((SDL_Window*)window, &info));
  SDL_DestroyWindow((SDL_Window*)window);
  XSync(info.info.x11.display, False);
}

TEST_F(Compositor, AWaylandOnlySessionGetsNoWindow) {
  std::string display = getenv("DISPLAY");
  unsetenv("DISPLAY");
  void* window = &display;
  std::string log = logged([&] { window = os_compositor_create_window(64, 48); });
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(window, nullptr);
  EXPECT_NE(log.find("compositor: no X11 display (DISPLAY is not set); a Wayland-only session offers no window of "
                     "Studio's to present into"),
            std::string::npos)
      << log;
}

// ---- the editor: a host window, the game with --embed and the frame protocol -------------------

struct EmbeddedGame {
  pid_t pid = -1;
  int input = -1;       // the game's standard input
  int connection = -1;  // the game's socket
  std::string console_path;
  std::vector<u8> bytes;
  std::vector<u8> read_buffer = std::vector<u8>(QN_EMBED_RECEIVE_BYTES);
  EmbedReader reader = {};

  void send(const QnEmbedMessage& m) {
    u8 buffer[64];
    EmbedQueue q = {buffer, sizeof buffer, 0};
    ASSERT_EQ(embed_encode(&q, &m), 1);
    ASSERT_EQ(write(input, buffer, q.length), (ssize_t)q.length);
  }
  // The next message of the given type within the time, or false.
  bool wait_for(u32 type, QnEmbedMessage* out, u64 ms) {
    for (u64 waited = 0; waited < ms;) {
      i32 r;
      while ((r = embed_decode(&reader, out)) == 1)
        if (out->type == type) return true;
      if (r < 0) return false;
      u32 space = 0;
      u8* at = embed_reader_space(&reader, &space);
      struct pollfd p = {connection, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) {
        waited += 50;
        continue;
      }
      ssize_t n = recv(connection, at, space, 0);
      if (n <= 0) return false;
      reader.fill += (u32)n;
    }
    return false;
  }
  std::string console() const { return read_whole_file(console_path); }
};

TEST_F(Compositor, AnEditorsWindowShowsTheEmbeddedGame) {
  HostWindow host(320, 200);
  TempDir dir{"qn_x11_editor"};
  std::string socket_path = dir / "studio.sock";
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(bind(listener, (sockaddr*)&address, sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);

  EmbeddedGame game;
  game.console_path = dir / "console.txt";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  game.pid = fork();
  if (game.pid == 0) {
    dup2(fds[0], 0);
    close(fds[1]);
    int out = open(game.console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    setenv("LOCALAPPDATA", (dir / "local").c_str(), 1);
    setenv("QN_EMBED_PIPE", socket_path.c_str(), 1);
    setenv("QN_TEST_SPLASH", "1", 1);  // the splash draws, so frames are presented
    unsetenv("QN_TEST_APP_LOG");
    execl(QN_TEST_APP_PATH, QN_TEST_APP_PATH, "--embed", "--lanes", "1", (char*)nullptr);
    _exit(127);
  }
  close(fds[0]);
  game.input = fds[1];
  QnEmbedMessage size = {};
  size.type = QN_EMBED_SIZE;
  size.a = 320;
  size.b = 200;
  size.d = embed_bits(1.0f);
  game.send(size);
  QnEmbedMessage hello = {};
  hello.type = QN_EMBED_HELLO;
  hello.a = QN_EMBED_PROTOCOL;
  hello.c = host.id;
  game.send(hello);

  struct pollfd p = {listener, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 20000), 1) << game.console();
  game.connection = accept(listener, nullptr, nullptr);
  game.reader = {game.read_buffer.data(), (u32)game.read_buffer.size(), 0, 0, 0, EMBED_FROM_GAME};
  QnEmbedMessage m = {};
  ASSERT_TRUE(game.wait_for(QN_EMBED_READY, &m, kHangGuardMs)) << game.console();
  // Frames reach the screen: the first-frame notice carries a present count above 0.
  ASSERT_TRUE(game.wait_for(QN_EMBED_FIRST_FRAME, &m, kHangGuardMs)) << game.console();
  EXPECT_GT(m.c, 0u);
  std::vector<Window> children = host.children();
  ASSERT_EQ(children.size(), 1u) << game.console();
  int w = 0, h = 0;
  size_of(children[0], &w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 200);

  QnEmbedMessage quit = {};
  quit.type = QN_EMBED_QUIT;
  game.send(quit);
  int status = 0;
  wait_until([&] { return waitpid(game.pid, &status, WNOHANG) != 0; }, kHangGuardMs, 10000);
  if (waitpid(game.pid, &status, WNOHANG) == 0 && !WIFEXITED(status)) {
    kill(game.pid, SIGKILL);
    waitpid(game.pid, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << game.console();
  std::string console = game.console();
  EXPECT_EQ(console.find("ERROR"), std::string::npos) << console;
  close(game.connection);
  close(game.input);
  close(listener);
}

}  // namespace
