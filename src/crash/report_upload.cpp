// The report uploader: user reports that tools leave in reports/pending are posted unchanged
// and filed under reports/sent.
#include <string.h>

#include "crash/crash_store.h"
#include "crash/upload_internal.h"
#include "crash/uploads.h"
#include "os/os.h"
#include "os/os_http.h"

// Ten minutes in milliseconds, the age at which a claimed file counts as left behind.
#define REPORT_CLAIM_AGE_MS 600000ull

// The pump moves through state: 0 claims the next report and starts its read, 1 waits for the
// read, 2 waits for the HTTP answer, 3 ends the run. Strings needed for the whole run live in
// arena; the claim path and file bytes live in work_arena, which is emptied before each claim.
struct ReportUploader {
  Arena* arena;
  Allocator allocator;
  Arena* work_arena;
  Allocator work_allocator;
  char* url;
  char* authorization;
  char* pending_dir;
  char* sent_dir;
  OsPathList pending;
  u32 index, sent;
  char* claim_path;  // null when no claim
  char* pending_path;
  OsFileRead* read;
  OsHttpRequest* request;
  char digest[129 + 64];
  u32 state;
};

// A given root must fit the 1024-byte buffer with its terminator, so 1023 characters pass and 1024
// fail. A directory that cannot be created also fails the call.
static b32 report_store_paths(ReportUploader* r, const char* root_override) {
  char root[1024];
  if (root_override) {
    if (strlen(root_override) > 1023) return 0;
    strcpy(root, root_override);
  } else if (!crash_store_root(root, sizeof root)) {
    return 0;
  }
  r->pending_dir = upl_format(&r->allocator, "%/reports/pending", (const char*)root);
  r->sent_dir = upl_format(&r->allocator, "%/reports/sent", (const char*)root);
  return os_directory_create(r->pending_dir) && os_directory_create(r->sent_dir);
}

// The digest is kept in r and the body in the work arena, so both outlive this call and stay in
// place while the request runs.
static OsHttpRequest* report_upload_post(ReportUploader* r, const void* body, u32 size) {
  sha512_hex(body, size, r->digest);
  OsHttpHeader headers[3] = {{"Authorization", r->authorization},
                             {"X-Content-SHA512", r->digest},
                             {"Content-Type", "application/octet-stream"}};
  OsHttpRequestDesc d = {};
  d.method = OS_HTTP_POST;
  d.url = r->url;
  d.headers = headers;
  d.header_count = 3;
  d.body = body;
  d.body_size = size;
  d.connect_timeout_s = 10;
  d.idle_timeout_s = 10;
  return os_http_start(&d);
}

// Gives the report its original name again so that a later run can list it. Clearing claim_path
// makes a second call harmless.
static void claim_back(ReportUploader* r) {
  if (!r->claim_path) return;
  upl_move(r->claim_path, r->pending_path);
  r->claim_path = nullptr;
}

// Clearing the claim marks the report as settled, so a later claim_back will not return it to
// pending.
static void report_upload_finish(ReportUploader* r, const char* name) {
  upl_file_into_sent(r->claim_path, r->sent_dir, name, 0, r->work_arena);
  r->claim_path = nullptr;
}

// The uploader created last; the pump without arguments drives this one.
static ReportUploader* g_reports;

ReportUploader* report_upload_create(const char* base_url, const char* token) {
  return report_upload_create(base_url, token, nullptr);
}

u32 report_upload_pump() { return report_upload_pump(g_reports); }

ReportUploader* report_upload_create(const char* base_url, const char* token, const char* root) {
  if (!token || strlen(token) != UPLOAD_TOKEN_LENGTH) return nullptr;
  if (!upload_url_ok(base_url)) return nullptr;
  Arena* arena = ARENA_CREATE(1ull << 20, 64ull << 10);
  if (!arena) return nullptr;
  arena_set_name(arena, "report upload");
  ReportUploader* r = arena_push_array<ReportUploader>(arena, 1);
  r->arena = arena;
  arena_allocator(&r->allocator, arena);
  // The work arena does not exist yet, so this failure has one arena to destroy.
  if (!report_store_paths(r, root)) {
    arena_destroy(arena);
    return nullptr;
  }
  r->work_arena = ARENA_CREATE(64ull << 20, 1ull << 20);
  arena_set_name(r->work_arena, "report upload work");
  arena_allocator(&r->work_allocator, r->work_arena);
  r->url = upl_format(&r->allocator, "%/v1/reports", base_url);
  r->authorization = upl_format(&r->allocator, "Bearer %", token);

  u64 now = upload_now_ms();
  OsPathList all = os_list_files(r->pending_dir, nullptr, &r->work_allocator);
  for (u32 i = 0; i < all.count; i++) {
    const char* claim = strstr(upl_base_name(all.paths[i]), ".claim-");
    if (!claim) continue;
    u64 m = upl_file_time_ms(all.paths[i]);
    // The first test keeps the unsigned subtraction from wrapping when a file time lies ahead of
    // the clock. Younger claims stay, since another uploader may still be sending them.
    if (m > now || now - m < REPORT_CLAIM_AGE_MS) continue;
    char* back = upl_format(&r->work_allocator, "%", all.paths[i]);
    // The copy is cut where the claim suffix starts: "a.qnreport.claim-17" becomes "a.qnreport".
    back[claim - all.paths[i]] = 0;
    upl_move(all.paths[i], back);
  }
  arena_reset(r->work_arena);
  // Listing after the sweep picks up the restored reports. The list uses the long-lived allocator
  // because the pump resets the work arena.
  r->pending = os_list_files(r->pending_dir, ".qnreport", &r->allocator);
  r->pending_path = (char*)arena_push(arena, 1, 1, 1);
  g_reports = r;
  return r;
}

// Takes one step per call and returns 1, even on the call that reaches state 3; the next call
// returns 0.
u32 report_upload_pump(ReportUploader* r) {
  if (!r || r->state == 3) return 0;
  switch (r->state) {
    case 0: {
      if (r->index >= r->pending.count) {
        r->state = 3;
        break;
      }
      const char* path = r->pending.paths[r->index];
      if (strlen(path) < 9 || !upl_ends_with(path, ".qnreport")) {
        r->index++;
        break;
      }
      // The previous read and request are over by now, so their memory can go. This must precede
      // building claim_path, which is allocated here.
      arena_reset(r->work_arena);
      r->pending_path = (char*)path;
      r->claim_path = upl_format(&r->work_allocator, "%.claim-%", path, upload_now_ms());
      // The rename is the claim. If it fails, the report is skipped, and claim_path is cleared so
      // nothing tries to move it back.
      if (!upl_move(path, r->claim_path)) {
        r->claim_path = nullptr;
        r->index++;
        break;
      }
      r->read = os_start_read_file_v2(r->claim_path, &r->work_allocator);
      if (!r->read) {
        claim_back(r);
        r->index++;
        break;
      }
      r->state = 1;
      break;
    }
    case 1: {
      OsRequestState st = os_read_poll(r->read);
      if (st == OS_REQUEST_PENDING) break;
      OsFileData data = {};
      b32 ok = st == OS_REQUEST_DONE && os_read_take(r->read, &data);
      if (!ok) os_read_close(r->read);
      r->read = nullptr;
      // An unreadable or empty report returns to pending and is passed over for this run.
      if (!ok || !data.size) {
        claim_back(r);
        r->index++;
        r->state = 0;
        break;
      }
      r->request = report_upload_post(r, data.data, data.size);
      if (!r->request) {
        claim_back(r);
        r->state = 3;
        break;
      }
      r->state = 2;
      break;
    }
    case 2: {
      OsRequestState st = os_http_poll(r->request);
      if (st == OS_REQUEST_PENDING) break;
      // A transport failure becomes -1, which falls into the last branch below.
      i32 status = st == OS_REQUEST_DONE ? os_http_status(r->request) : -1;
      os_http_release(r->request);
      r->request = nullptr;
      const char* base = upl_base_name(r->pending_path);
      if (status == 200 || status == 201) {
        report_upload_finish(r, upl_format(&r->work_allocator, "%", base));
        r->sent++;
        r->index++;
        r->state = 0;
      } else if (status == 400 || status == 409 || status == 413) {
        report_upload_finish(r, upl_format(&r->work_allocator, "%.rejected", base));
        r->index++;
        r->state = 0;
      } else {
        // Any other answer, such as 401 or 503, ends the run. This report goes back and the
        // remaining ones stay pending for a later uploader.
        claim_back(r);
        r->state = 3;
      }
      break;
    }
    default: break;
  }
  return 1;
}

void report_upload_destroy(ReportUploader* r) {
  if (!r) return;
  if (r->request) {
    os_http_cancel(r->request);
    os_http_release(r->request);
  }
  if (r->read) os_read_close(r->read);
  // Needs the work arena, which holds the claim path, so it runs before the arenas are destroyed.
  // The arena holding r itself goes last.
  claim_back(r);
  if (g_reports == r) g_reports = nullptr;
  arena_destroy(r->work_arena);
  arena_destroy(r->arena);
}

u32 report_upload_sent(const ReportUploader* r) { return r ? r->sent : 0; }
