// dunmorvale-update: applies a staged build once the game has exited.
//
//   dunmorvale-update --install D --staging D/update/B --build B --exe X [--relaunch]
//
// The game starts this program with the read end of a pipe on descriptor 3 and keeps the write
// end; end of file on it means the game has gone, however it ended. Then every file of the
// staging tree is copied over the install folder (a temporary file beside the target, flushed,
// then renamed over it); files the tree lacks are kept, a replaced file keeps its mode, a new
// one gets 0644, and "version.txt" goes last, after all others succeeded. On success the staging
// folder and "update/ready.txt" are removed; on failure "update/failed.txt" holds the reason and
// the staged build stays for the next start to try again. With --relaunch the game is started
// again in D with --updated either way. Steps are logged to "update/helper.log".
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char** environ;

namespace {

const int kGameFd = 3;
int g_log = -1;

void log_line(const char* fmt, ...) {
  if (g_log < 0) return;
  char line[2048];
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(line, sizeof line - 1, fmt, args);
  va_end(args);
  if (n < 0) return;
  if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
  line[n++] = '\n';
  ssize_t ignored = write(g_log, line, (size_t)n);
  (void)ignored;
}

std::string error_text(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + strerror(errno);
}

// Waits for end of file on the game's pipe.
void wait_for_game() {
  char buf[64];
  for (;;) {
    ssize_t n = read(kGameFd, buf, sizeof buf);
    if (n == 0) break;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    log_line("no game pipe to wait on (%s)", strerror(errno));
    break;
  }
  close(kGameFd);
}

// Regular files of the tree under root, as relative paths; false with a reason on anything else.
bool list_tree(const std::string& root, const std::string& relative, std::vector<std::string>* out,
               std::string* reason) {
  std::string folder = relative.empty() ? root : root + "/" + relative;
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    *reason = error_text("cannot read", folder);
    return false;
  }
  bool ok = true;
  while (dirent* e = readdir(dir)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    std::string rel = relative.empty() ? e->d_name : relative + "/" + e->d_name;
    std::string full = root + "/" + rel;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) {
      *reason = error_text("cannot stat", full);
      ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      ok = list_tree(root, rel, out, reason);
    } else if (S_ISREG(st.st_mode)) {
      out->push_back(rel);
    } else {
      *reason = "not a regular file: " + full;
      ok = false;
    }
    if (!ok) break;
  }
  closedir(dir);
  return ok;
}

bool make_parents(const std::string& root, const std::string& relative, std::string* reason) {
  for (size_t at = relative.find('/'); at != std::string::npos; at = relative.find('/', at + 1)) {
    std::string folder = root + "/" + relative.substr(0, at);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      *reason = error_text("cannot create", folder);
      return false;
    }
  }
  return true;
}

void sync_folder_of(const std::string& path) {
  std::string folder = path.substr(0, path.rfind('/'));
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

bool copy_file(const std::string& from, const std::string& to, std::string* reason) {
  mode_t mode = 0644;
  struct stat st;
  if (lstat(to.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  std::string temp = to + ".dunmorvale-update." + std::to_string(getpid());
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *reason = error_text("cannot open", from);
    return false;
  }
  int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    *reason = error_text("cannot create", temp);
    close(in);
    return false;
  }
  bool ok = true;
  static char buf[1 << 16];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = error_text("cannot read", from);
      ok = false;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, (size_t)(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        *reason = error_text("cannot write", temp);
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  if (ok && fchmod(out, mode) != 0) ok = false, *reason = error_text("cannot set the mode of", temp);
  if (ok && fsync(out) != 0) ok = false, *reason = error_text("cannot flush", temp);
  if (close(out) != 0 && ok) ok = false, *reason = error_text("cannot close", temp);
  close(in);
  if (ok && rename(temp.c_str(), to.c_str()) != 0) ok = false, *reason = error_text("cannot replace", to);
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  sync_folder_of(to);
  return true;
}

bool remove_tree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
  DIR* dir = opendir(path.c_str());
  if (!dir) return false;
  bool ok = true;
  while (dirent* e = readdir(dir)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    ok = remove_tree(path + "/" + e->d_name) && ok;
  }
  closedir(dir);
  return rmdir(path.c_str()) == 0 && ok;
}

// Copies the staged tree; false with the reason of the first failure.
bool apply(const std::string& install, const std::string& staging, std::string* reason) {
  std::vector<std::string> files;
  if (!list_tree(staging, "", &files, reason)) return false;
  std::sort(files.begin(), files.end());
  // The version marker says which build is installed: it goes only once everything else is in.
  auto version = std::find(files.begin(), files.end(), std::string("version.txt"));
  if (version != files.end()) std::rotate(version, version + 1, files.end());
  for (const std::string& rel : files) {
    if (!make_parents(install, rel, reason)) return false;
    if (!copy_file(staging + "/" + rel, install + "/" + rel, reason)) return false;
    log_line("copied %s", rel.c_str());
  }
  return true;
}

void relaunch(const std::string& install, const std::string& exe) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, install.c_str());
  std::string flag = "--updated";
  std::string program = exe;
  char* argv[] = {program.data(), flag.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0)
    log_line("relaunched %s", exe.c_str());
  else
    log_line("could not relaunch %s: %s", exe.c_str(), strerror(rc));
}

int usage() {
  fprintf(stderr, "usage: dunmorvale-update --install D --staging D/update/B --build B --exe X [--relaunch]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string install, staging, build, exe;
  bool want_relaunch = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    std::string* target = a == "--install" ? &install : a == "--staging" ? &staging : a == "--build" ? &build
                        : a == "--exe"   ? &exe
                                         : nullptr;
    if (target && i + 1 < argc) {
      *target = argv[++i];
    } else if (a == "--relaunch") {
      want_relaunch = true;
    } else {
      return usage();
    }
  }
  if (install.empty() || staging.empty() || build.empty() || exe.empty()) return usage();

  std::string update = install + "/update";
  mkdir(update.c_str(), 0755);
  g_log = open((update + "/helper.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  log_line("waiting for the game to exit");
  wait_for_game();
  log_line("applying build %s from %s", build.c_str(), staging.c_str());

  std::string reason;
  int code = 0;
  if (apply(install, staging, &reason)) {
    if (!remove_tree(staging)) log_line("could not remove %s", staging.c_str());
    unlink((update + "/ready.txt").c_str());
    log_line("build %s applied", build.c_str());
  } else {
    code = 1;
    log_line("failed: %s", reason.c_str());
    int fd = open((update + "/failed.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      std::string text = reason + "\n";
      ssize_t ignored = write(fd, text.data(), text.size());
      (void)ignored;
      fsync(fd);
      close(fd);
    }
  }
  if (want_relaunch) relaunch(install, exe);
  if (g_log >= 0) close(g_log);
  return code;
}
