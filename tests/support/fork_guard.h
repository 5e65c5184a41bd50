// Forking test children safely: a child forked from a process with other
// threads inherits their locks in whatever state they were, so a child that
// runs library code without exec must be forked while the test process has one
// thread.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// Threads of this process.
inline size_t process_thread_count() {
  size_t n = 0;
  DIR *d = opendir("/proc/self/task");
  if (!d)
    return 0;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.')
      n++;
  closedir(d);
  return n;
}

// A test that forks a child which runs library code without exec starts with
// FORK_TEST_START(): when this process already runs other threads (earlier
// tests of a whole-program run leave lane and upload workers behind), the test
// runs again alone in a new process of this program, and its result is that
// run's.
inline bool rerun_alone_if_threaded() {
  if (process_thread_count() == 1)
    return false;
  const ::testing::TestInfo *info =
      ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") +
                       info->test_suite_name() + "." + info->name();
  char *argv[] = {program_invocation_name, filter.data(), nullptr};
  fflush(stdout);
  fflush(stderr);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) !=
          0 ||
      waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "cannot run " << filter << " in a new process";
    return true;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "run alone in a new process, the test failed (status " << status
      << ")";
  return true;
}
#define FORK_TEST_START()                                                      \
  do {                                                                         \
    if (rerun_alone_if_threaded())                                             \
      return;                                                                  \
  } while (0)
