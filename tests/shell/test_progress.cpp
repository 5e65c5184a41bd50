#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>
#include <gtest/gtest.h>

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

// Seeded mutations of the two variables a parent sets and of the texts sent: the channel opens only
// on a number that names the inherited pipe, writes exactly one whole record per send into it and
// nowhere else, and never reads past a text or writes past a record, whatever the bytes.
// Kept whole: one seeded run of mutations whose checks share the channel state.
TEST(ProgressFuzz, MutatedVariablesAndTexts) {
  TempDir dir("qn_progress_fuzz");
  const std::string path = dir / "session.log";
  const int file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);  // inheritable, like a parent's
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, "log\n", 4), 4);
  int own[2];
  ASSERT_EQ(pipe2(own, O_CLOEXEC), 0);
  fcntl(own[0], F_SETFL, O_NONBLOCK);

  std::mt19937 rng(3141);
  auto pick = [&](u32 n) { return (u32)(rng() % n); };
  for (u32 round = 0; round < 400; round++) {
    SCOPED_TRACE(round);
    ProgressPipe pipe;
    // A number of the process's own: the pipe, the planted file, the game's own pipe, a standard
    // stream or one far past any open descriptor; then a few changes to its text.
    const int numbers[] = {pipe.fds[1], pipe.fds[1], file, own[1], (int)pick(3), 100000 + (int)pick(900000)};
    std::string value = std::to_string(numbers[pick(6)]);
    for (u32 n = pick(4); n > 0; n--) {
      const size_t at = pick((u32)value.size() + 1);
      switch (pick(5)) {
        case 0: value.insert(at, 1, (char)(1 + pick(255))); break;
        case 1: value.insert(at, 1, "0123456789 -+x"[pick(14)]); break;
        case 2: value.insert(0, std::string(1 + pick(40), '0')); break;
        case 3: if (at < value.size()) value.erase(at, 1); break;
        default: if (at < value.size()) value[at] = (char)('0' + pick(10)); break;
      }
    }
    std::string layout = pick(2) ? "3" : "2";
    if (pick(3) == 0) layout.insert(pick(2) ? 0 : layout.size(), 1, "3 0\x7f"[pick(4)]);

    // What a correct reading gives: digits only, short enough to be held, naming the pipe.
    bool digits = !value.empty() && value.size() <= 31;
    u64 number = 0;
    for (char c : value) {
      if (c < '0' || c > '9') digits = false;
      else if (number <= (u64)INT_MAX) number = number * 10 + (u64)(c - '0');
    }
    // A change that lands on a descriptor the test harness holds is made unparseable: what that
    // names is not ours to write into.
    const bool known = number <= 2 || number == (u64)pipe.fds[0] || number == (u64)pipe.fds[1] ||
                       number == (u64)file || number == (u64)own[0] || number == (u64)own[1];
    if (digits && !known && number <= (u64)INT_MAX && fcntl((int)number, F_GETFD) >= 0) {
      value.insert(0, "x");
      digits = false;
    }
    const bool expect_open = digits && number == (u64)pipe.fds[1];
    const bool expect3 = layout == "3";

    EnvGuard env("QN_PROGRESS", value.c_str());
    EnvGuard layout_env("QN_PROGRESS_LAYOUT", layout.c_str());
    QnProgress p;
    logged([&] { qn_progress_open(&p); });
    ASSERT_EQ(p.open != 0, expect_open) << "'" << value << "'";
    // A value that is read (an empty one, or one too long to be held, counts as none) takes both
    // variables away.
    const bool read = !value.empty() && value.size() <= 31;
    ASSERT_EQ(getenv("QN_PROGRESS") == nullptr, read);
    ASSERT_EQ(getenv("QN_PROGRESS_LAYOUT") == nullptr, read);

    // Texts: random bytes up to past the longest field, sometimes none at all.
    std::vector<u8> want;
    const u32 size = expect3 ? QN_PROGRESS_RECORD_SIZE_3 : QN_PROGRESS_RECORD_SIZE_2;
    for (u32 n = 1 + pick(3); n > 0; n--) {
      std::vector<char> text(1 + pick(400));
      for (char& c : text) c = (char)(1 + pick(255));
      text.back() = 0;
      const bool none = pick(5) == 0;
      const u32 phase = pick(10);
      const u64 first = ((u64)rng() << 32) | rng(), second = rng();
      const i32 a = (i32)rng(), b = (i32)rng();
      const b32 sent = qn_progress_send(&p, phase, first, second, a, b, none ? nullptr : text.data());
      ASSERT_EQ(sent != 0, expect_open);
      if (!expect_open) continue;
      std::vector<u8> r(size, 0);
      const u32 magic = expect3 ? QN_PROGRESS_MAGIC_3 : QN_PROGRESS_MAGIC_2;
      for (u32 i = 0; i < 4; i++) {
        r[i] = (u8)(magic >> (8 * i));
        r[4 + i] = (u8)(phase >> (8 * i));
        r[8 + i] = r[32 + i] = (u8)((u32)a >> (8 * i));
        r[12 + i] = r[36 + i] = (u8)((u32)b >> (8 * i));
      }
      for (u32 i = 0; i < 8; i++) {
        r[16 + i] = (u8)(first >> (8 * i));
        r[24 + i] = (u8)(second >> (8 * i));
      }
      if (!none) {
        const size_t len = std::min<size_t>(strlen(text.data()), size - QN_PROGRESS_HEAD_SIZE - 1);
        memcpy(r.data() + QN_PROGRESS_HEAD_SIZE, text.data(), len);
      }
      want.insert(want.end(), r.begin(), r.end());
    }
    ASSERT_EQ(pipe.drain(), want);
    qn_progress_close(&p);
    if (expect_open) {
      EXPECT_EQ(fcntl(pipe.fds[1], F_GETFD), -1) << "the channel closed the write end it took";
    } else {
      EXPECT_EQ(fcntl(pipe.fds[1], F_GETFD), 0) << "a pipe never taken stays open";
      close(pipe.fds[1]);
    }
  }
  EXPECT_EQ(lseek(file, 0, SEEK_END), 4) << "the planted file is unchanged";
  EXPECT_EQ(fcntl(own[1], F_GETFD), FD_CLOEXEC) << "the game's own pipe is still open";
  u8 byte;
  EXPECT_EQ(read(own[0], &byte, 1), -1) << "and got nothing";
  for (int fd : {file, own[0], own[1]}) close(fd);
}

}  // namespace
