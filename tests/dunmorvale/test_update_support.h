// The update tests' world: an https update service on 127.0.0.1 run by update_fixture.py with
// a test CA and a throw-away signing key, install folders on disk and small file helpers.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/qn_test_support.h"
#include "support/script_server.h"

extern char** environ;

namespace updtest {

inline std::string here() {
  return QN_TESTS_DIR "/dunmorvale";
}
inline std::string fixture_script() { return here() + "/update_fixture.py"; }

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
inline void write_file(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), (std::streamsize)bytes.size());
}
inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Runs argv without a shell; its standard output, and the exit status through code.
inline std::string run(const std::vector<std::string>& args, int* code = nullptr) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while (rc == 0 && (n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
  close(out[0]);
  int status = -1;
  if (rc == 0) waitpid(pid, &status, 0);
  if (code) *code = rc == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

inline std::string fixture(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"/usr/bin/python3", fixture_script()};
  all.insert(all.end(), args.begin(), args.end());
  int code = 0;
  std::string out = run(all, &code);
  EXPECT_EQ(code, 0) << args[0];
  return out;
}

inline std::string sha512_of(const std::string& path) { return run({"/usr/bin/sha512sum", path}).substr(0, 128); }

// A package from [name, text] and [name, byte count] pairs, as JSON for the fixture.
struct Entry {
  std::string name;
  std::string text;
  long size = -1;  // >= 0: that many pattern bytes, stored
};
inline std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}
inline void make_package(const std::string& path, const std::vector<Entry>& entries) {
  std::string listing = "[";
  for (size_t i = 0; i < entries.size(); i++) {
    if (i) listing += ",";
    listing += "[" + json_text(entries[i].name) + "," +
            (entries[i].size >= 0 ? std::to_string(entries[i].size) : json_text(entries[i].text)) + "]";
  }
  fixture({"zip", path, listing + "]"});
}

// The update service: certificates, a signing key, and the https server over a folder.
struct Service : ScriptServer {
  TempDir certs{"ks_upd_certs"};
  TempDir files{"ks_upd_files"};
  std::string key;  // 44 characters of base64

  bool start() {
    fixture({"certs", certs.path});
    return spawn({"/usr/bin/python3", fixture_script(), "serve", files.path, certs / "localhost.pem",
                  certs / "localhost.key"});
  }
  std::string base() const { return "https://localhost:" + std::to_string(port) + "/pub"; }
  std::string ca() const { return certs / "ca.pem"; }

  // Publishes the catalog text under /pub, signed; the key comes back in `key`.
  void publish(const std::string& text) {
    write_file(files / "pub/update.qnt", text);
    std::string k = fixture({"sign", files / "pub"});
    key = k.substr(0, k.find('\n'));
  }
  static std::string catalog(unsigned long long build, const std::string& label, const std::string& url,
                             const std::string& sha512, unsigned long long size) {
    return "type KsUpdateManifest\nversion 1\n---\nlabel \"" + label + "\"\nbuild " + std::to_string(build) +
           "\nurl \"" + url + "\"\nsha512 \"" + sha512 + "\"\nsize_bytes " + std::to_string(size) + "\n";
  }
  // Publishes a package file and a catalog naming it.
  void publish_package(const std::string& package, unsigned long long build, const std::string& label) {
    std::string name = "linux-" + std::to_string(build) + ".zip";
    std::filesystem::create_directories(files / "pub");
    std::filesystem::copy_file(package, files / ("pub/" + name), std::filesystem::copy_options::overwrite_existing);
    publish(catalog(build, label, base() + "/" + name, sha512_of(package), std::filesystem::file_size(package)));
  }
};

// Every regular file under root with its content, by relative path.
inline std::vector<std::pair<std::string, std::string>> tree(const std::string& root) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back({std::filesystem::relative(e.path(), root).string(), read_file(e.path())});
  std::sort(out.begin(), out.end());
  return out;
}

inline unsigned mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (unsigned)(st.st_mode & 07777) : 0;
}

#ifdef DUNMORVALE_EXE
inline std::string helper_exe() {
  std::string exe = DUNMORVALE_EXE;
  return exe.substr(0, exe.rfind('/')) + "/dunmorvale-update";
}
#endif

}  // namespace updtest
