#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/core/qn_progress.h"
#include "lib/bytes.h"
#include "support/qn_test_support.h"

namespace {

struct ProgressPipe {
  int fds[2] = {-1, -1};
  ProgressPipe() {
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    fcntl(fds[1], F_SETFD, 0);  // as a parent leaves it to the child
  }
  ~ProgressPipe() {
    if (fds[0] >= 0) close(fds[0]);
  }
  std::string number() const { return std::to_string(fds[1]); }
  std::vector<u8> drain() {
    std::vector<u8> out;
    u8 buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.insert(out.end(), buffer, buffer + n);
    return out;
  }
};


TEST(ProgressChannel, UnsetOrEmptyOrTooLongMeansNoChannelSilently) {
  for (const char* value : {(const char*)nullptr, "", "12345678901234567890123456789012"}) {
    EnvGuard env("QN_PROGRESS", value);
    QnProgress p;
    memset(&p, 0xAB, sizeof p);
    std::string log = logged([&] { qn_progress_open(&p); });
    EXPECT_EQ(p.open, 0u);
    EXPECT_EQ(p.last_phase, 0u);
    EXPECT_EQ(log, "");
    EXPECT_FALSE(qn_progress_send(&p, 6, 1, 0, 1, 1, "first_frame"));
  }
}

TEST(ProgressChannel, MalformedValueLogsAndRemovesBothVariables) {
  for (const char* value : {"12x", " 12", "-3", "+4", "99999999999"}) {
    EnvGuard env("QN_PROGRESS", value);
    EnvGuard layout("QN_PROGRESS_LAYOUT", "3");
    QnProgress p;
    std::string log = logged([&] { qn_progress_open(&p); });
    EXPECT_EQ(p.open, 0u) << value;
    EXPECT_NE(log.find("qn_progress_open: unparseable QN_PROGRESS value '" + std::string(value) + "'"),
              std::string::npos)
        << log;
    EXPECT_EQ(getenv("QN_PROGRESS"), nullptr);
    EXPECT_EQ(getenv("QN_PROGRESS_LAYOUT"), nullptr);
  }
}

// A number naming anything but a pipe the process inherited is refused with a line, and what it
// names is left alone: the session log, a standard stream, a pipe of the game's own.
TEST(ProgressChannel, RefusesDescriptorsThatAreNotAnInheritedPipe) {
  TempDir dir("qn_progress");
  std::string path = dir / "session.log";
  int file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);  // no close-on-exec, like an inherited one
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, "log\n", 4), 4);
  int own[2];
  ASSERT_EQ(pipe2(own, O_CLOEXEC), 0);
  struct Case {
    std::string value;
    const char* why;
  } cases[] = {
      {std::to_string(file), "a regular file"},
      {"1", "a standard stream"},
      {std::to_string(own[1]), "one the game opened itself"},
      {"100000", "not an open descriptor"},
  };
  for (const Case& c : cases) {
    EnvGuard env("QN_PROGRESS", c.value.c_str());
    QnProgress p;
    std::string log = logged([&] { qn_progress_open(&p); });
    EXPECT_EQ(p.open, 0u) << c.value;
    EXPECT_FALSE(qn_progress_send(&p, 6, 1, 0, 1, 1, "first_frame"));
    EXPECT_NE(log.find("qn_progress_open: QN_PROGRESS names descriptor " + c.value + ", " + c.why +
                       ", not an inherited pipe; no progress records"),
              std::string::npos)
        << log;
    EXPECT_EQ(getenv("QN_PROGRESS"), nullptr);
  }
  EXPECT_EQ(lseek(file, 0, SEEK_END), 4) << "the file is unchanged";
  EXPECT_EQ(fcntl(own[1], F_GETFD), FD_CLOEXEC) << "and still open";
  u8 byte;
  fcntl(own[0], F_SETFL, O_NONBLOCK);
  EXPECT_EQ(read(own[0], &byte, 1), -1) << "the game's own pipe got nothing";
  for (int fd : {file, own[0], own[1]}) close(fd);
}

struct LayoutCase {
  const char* layout;
  u32 size;
  u32 magic;
  u32 text_max;
};

TEST(ProgressChannel, RecordLayoutAndTextCut) {
  const LayoutCase cases[] = {
      {"3", 296, 0x516E5003u, 255}, {nullptr, 104, 0x516E5002u, 63}, {"31", 104, 0x516E5002u, 63},
      {"2", 104, 0x516E5002u, 63},  {"3 ", 104, 0x516E5002u, 63},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.layout ? c.layout : "(unset)");
    ProgressPipe pipe;
    EnvGuard env("QN_PROGRESS", pipe.number().c_str());
    EnvGuard layout("QN_PROGRESS_LAYOUT", c.layout);
    QnProgress p;
    std::string log = logged([&] { qn_progress_open(&p); });
    EXPECT_EQ(log, "");
    ASSERT_EQ(p.open, 1u);
    EXPECT_EQ(p.pipe, (OsHandle)pipe.fds[1]);
    EXPECT_EQ(getenv("QN_PROGRESS"), nullptr);
    EXPECT_EQ(getenv("QN_PROGRESS_LAYOUT"), nullptr);

    std::string long_text(300, 'x');
    for (u32 i = 0; i < 300; i++) long_text[i] = (char)('a' + i % 26);
    EXPECT_TRUE(qn_progress_send(&p, 6, 0x1122334455667788ull, 42, -5, 7, long_text.c_str()));
    EXPECT_TRUE(qn_progress_send(&p, 8, 0, 0, 12, 0, nullptr));
    std::vector<u8> got = pipe.drain();
    ASSERT_EQ(got.size(), 2u * c.size);
    const u8* r = got.data();
    EXPECT_EQ(read_le32(r), c.magic);
    EXPECT_EQ(r[0], c.magic & 0xFF);
    EXPECT_EQ(r[1], 'P');
    EXPECT_EQ(r[2], 'n');
    EXPECT_EQ(r[3], 'Q');
    EXPECT_EQ(read_le32(r + 4), 6u);
    EXPECT_EQ((i32)read_le32(r + 8), -5);
    EXPECT_EQ((i32)read_le32(r + 12), 7);
    EXPECT_EQ(read_le64(r + 16), 0x1122334455667788ull);
    EXPECT_EQ(read_le64(r + 24), 42u);
    EXPECT_EQ((i32)read_le32(r + 32), -5);
    EXPECT_EQ((i32)read_le32(r + 36), 7);
    EXPECT_EQ(std::string((const char*)r + 40, c.text_max), long_text.substr(0, c.text_max));
    for (u32 i = 40 + c.text_max; i < c.size; i++) EXPECT_EQ(r[i], 0) << i;

    const u8* r2 = got.data() + c.size;
    EXPECT_EQ(read_le32(r2 + 4), 8u);
    EXPECT_EQ((i32)read_le32(r2 + 8), 12);
    for (u32 i = 40; i < c.size; i++) EXPECT_EQ(r2[i], 0) << i;

    qn_progress_close(&p);
    EXPECT_EQ(p.open, 0u);
    EXPECT_EQ(fcntl(pipe.fds[1], F_GETFD), -1);  // the write end was closed
    EXPECT_EQ(pipe.drain().size(), 0u);
  }
}

TEST(ProgressChannel, RemembersPhasesOtherThanZeroSevenEight) {
  QnProgress p{};
  qn_progress_send(&p, 6, 0, 0, 1, 1, "first_frame");
  EXPECT_EQ(p.last_phase, 6u);
  for (u32 phase : {0u, 7u, 8u}) {
    qn_progress_send(&p, phase, 0, 0, 0, 0, nullptr);
    EXPECT_EQ(p.last_phase, 6u);
  }
  qn_progress_send(&p, 3, 0, 0, 0, 0, nullptr);
  EXPECT_EQ(p.last_phase, 3u);
}

TEST(ProgressChannel, BrokenPipeFailsSilently) {
  struct sigaction old {}, ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  ProgressPipe pipe;
  EnvGuard env("QN_PROGRESS", pipe.number().c_str());
  QnProgress p;
  qn_progress_open(&p);
  ASSERT_EQ(p.open, 1u);
  close(pipe.fds[0]);
  pipe.fds[0] = -1;
  std::string log = logged([&] { EXPECT_FALSE(qn_progress_send(&p, 6, 5, 0, 1, 1, "first_frame")); });
  EXPECT_EQ(log, "");
  EXPECT_EQ(p.last_phase, 6u);
  qn_progress_close(&p);
  sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
