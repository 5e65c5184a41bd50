// Shared by the upload tests: the HTTPS stand-in of the upload service (upload_server.py) run
// as a child process, its request log, temporary store roots, log capture and pumping.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/log.h"
#include "os/os.h"
#include "os/os_http.h"
#include "support/qn_test_support.h"
#include "support/script_server.h"
#include "support/test_files.h"

// Runs the Python upload server as a child process and talks to it through files in one temporary
// folder: script() writes the replies it should give, requests() parses its line-by-line request
// log and body() reads a stored payload. A test calls start(), then script(), drives the uploader
// with pump_until() and checks the log. LogCapture gathers library log lines in storage shared by
// the whole process.
extern char** environ;

namespace uptest {

namespace fs = std::filesystem;

inline std::string here(const char* name) {
  return std::string(QN_TESTS_DIR "/crash/") + name;
}

inline const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

inline void set_mtime_ms(const fs::path& p, u64 ms) { os_file_set_mtime(p.c_str(), (i64)ms * 1000); }

// A fresh folder under the test's temporary directory, removed at the end.
struct UploadTempDir {
  fs::path path;
  UploadTempDir() {
    // mkdtemp fills in the X's in place, so the template must be a writable array and not a
    // literal pointer.
    char tmpl[] = "/tmp/qn_upload_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~UploadTempDir() {
    // With ec, a failed removal is ignored instead of throwing a filesystem error out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string str() const { return path.string(); }
};

// One request as the server logged it.
struct Request {
  std::string method, path, auth, digest, content_type, symbol_kind;
  bool auth_ok = false, digest_ok = false;
  u64 length = 0;
  // The request's number, which is also the name of its file under bodies.
  int n = 0;
};

// A missing key and a null both give an empty string. The search includes both quotes, the colon
// and one space, so "auth" does not match "auth_ok" and the log must keep that spacing.
inline std::string json_string(const std::string& line, const std::string& key) {
  std::string k = "\"" + key + "\": ";
  size_t at = line.find(k);
  if (at == std::string::npos) return "";
  at += k.size();
  if (line.compare(at, 4, "null") == 0) return "";
  std::string out;
  for (size_t i = at + 1; i < line.size() && line[i] != '"'; i++) {
    // Skips the backslash and takes the next character as it is, so an escaped quote does not end
    // the value: a\"b gives a"b.
    if (line[i] == '\\' && i + 1 < line.size()) i++;
    out += line[i];
  }
  return out;
}

// For numbers and booleans: takes the text up to the next comma or closing brace, so "n": 12,
// gives 12. A missing key gives an empty string.
inline std::string json_raw(const std::string& line, const std::string& key) {
  std::string k = "\"" + key + "\": ";
  size_t at = line.find(k);
  if (at == std::string::npos) return "";
  at += k.size();
  size_t end = line.find_first_of(",}", at);
  return line.substr(at, end - at);
}

struct Server : ScriptServer {
  UploadTempDir dir;

  bool start() {
    if (!spawn({"/usr/bin/python3", here("upload_server.py"), dir.str()})) return false;
    // The server's certificate is checked against ca.pem from its own folder; stop() clears this
    // setting again.
    os_tls_set_ca_file((dir.path / "ca.pem").c_str());
    return true;
  }
  void stop() {
    os_tls_set_ca_file(nullptr);
    ScriptServer::stop();
  }
  std::string base_url() const { return "https://localhost:" + std::to_string(port); }

  // Rules: {method, path prefix, status ("close" for none), count}.
  struct Rule {
    std::string method, path, status;
    int count = 1;
  };
  void script(const std::vector<Rule>& rules, const std::string& defaults = "{}") {
    std::string text = "{\"token\": \"" + std::string(kToken) + "\", \"default\": " + defaults + ", \"rules\": [";
    for (size_t i = 0; i < rules.size(); i++) {
      const Rule& r = rules[i];
      // A status starting with a digit is written as a JSON number and others as a string: 503
      // stays 503, close becomes "close". The texts are not escaped, so they must hold no quotes
      // or backslashes.
      bool number = !r.status.empty() && isdigit((unsigned char)r.status[0]);
      text += (i ? ", " : "") + std::string("{\"method\": \"") + r.method + "\", \"path\": \"" + r.path +
              "\", \"status\": " + (number ? r.status : "\"" + r.status + "\"") +
              ", \"count\": " + std::to_string(r.count) + "}";
    }
    text += "]}";
    // A new mtime each time: the server reloads on change.
    static int generation = 0;
    // Written under another name and then renamed, so the server cannot read a half-written
    // script.
    write_text(dir.path / "script.json.tmp", text);
    fs::rename(dir.path / "script.json.tmp", dir.path / "script.json");
    // The counter is shared by all Server objects and moves the time on by a full second per call,
    // from 1000000001000 to 1000000002000, so two scripts written in quick succession still
    // differ.
    set_mtime_ms(dir.path / "script.json", 1000000000000ull + (u64)(++generation) * 1000);
    std::error_code ec;
    // Drops earlier entries from the log; ec absorbs the error when there is no log yet.
    fs::remove(dir.path / "requests.jsonl", ec);
  }
  // Gives an empty list while no log exists. A line without length or n makes the number parsing
  // throw.
  std::vector<Request> requests() const {
    std::vector<Request> out;
    std::ifstream f(dir.path / "requests.jsonl");
    std::string line;
    while (std::getline(f, line)) {
      Request r;
      r.method = json_string(line, "method");
      r.path = json_string(line, "path");
      r.auth = json_string(line, "auth");
      r.digest = json_string(line, "digest");
      r.content_type = json_string(line, "content_type");
      r.symbol_kind = json_string(line, "symbol_kind");
      r.auth_ok = json_raw(line, "auth_ok") == "true";
      r.digest_ok = json_raw(line, "digest_ok") == "true";
      r.length = std::stoull(json_raw(line, "length"));
      r.n = std::stoi(json_raw(line, "n"));
      out.push_back(r);
    }
    return out;
  }
  std::string body(const Request& r) const { return read_whole_file(dir.path / "bodies" / std::to_string(r.n)); }
};

// Log lines of category "lib" at WARN and INFO while in scope.
struct LogCapture {
  // Static because the sink is a plain function with no object to reach, so only one capture
  // should be live at a time.
  static std::vector<std::string>& lines() {
    static std::vector<std::string> v;
    return v;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static void sink(i32 level, const char* category, const char* fmt, FormatArgs args, const char*, i32) {
    char text[2048];
    format_buffer(text, sizeof text, fmt, &args);
    std::lock_guard<std::mutex> lock(mutex());
    // Stored as level, category and text, such as "WARN lib text"; has() needs that whole line,
    // any_contains() just a part.
    lines().push_back(std::string(level == LOG_WARN ? "WARN " : level == LOG_INFO ? "INFO " : "OTHER ") +
                      (category ? category : "") + " " + text);
  }
  LogCapture() {
    lines().clear();
    log_set_sink(sink);
  }
  ~LogCapture() { log_set_sink(nullptr); }
  bool has(const std::string& line) const {
    std::lock_guard<std::mutex> lock(mutex());
    for (auto& l : lines())
      if (l == line) return true;
    return false;
  }
  bool any_contains(const std::string& part) const {
    std::lock_guard<std::mutex> lock(mutex());
    for (auto& l : lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

// Pumps until the pump's result says done (done(result) true) or the deadline passes.
template <typename F, typename D>
inline u32 pump_until(F pump, D done, u64 limit_ms = kHangGuardMs) {
  // The steady clock keeps the deadline unaffected by changes to the system time.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds((i64)limit_ms);
  // Pumps once even with a limit of 0. On a timeout the last result is returned unchanged, so the
  // caller must test it.
  u32 r = pump();
  while (!done(r) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    r = pump();
  }
  return r;
}

// Sorted because directory order is unspecified; a missing folder gives an empty list.
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace uptest
