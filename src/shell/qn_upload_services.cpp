// The engine's three upload clients: started at the end of qn_init, pumped by the frame, stopped
// by qn_shutdown. The endpoint and the token are settings; the token is never logged.
#include "shell/qn_upload_services.h"

#include <string.h>

#include "engine/gpu/gpu.h"
#include "shell/qn_engine.h"
#include "lib/log.h"
#include "lib/string_builder.h"
#include "os/os.h"

// Creates the telemetry, crash and report clients from one set of settings and keeps them in
// g_uploads. qn_upload_services_start reads the settings and then creates the clients, the pump
// drives them and drops the crash and report clients once they are finished, and
// qn_upload_services_stop ends what is left. A null telemetry pointer means the services are not
// running, and the pump then does nothing.
static QnUploadServices g_uploads;
static QnUploadConfig g_upload_config;

const QnUploadServices* qn_upload_services() { return &g_uploads; }

void qn_upload_config_read(QnUploadConfig* out) {
  *out = QnUploadConfig{};
  // Values that do not fit are read as unset.
  os_env_get("QN_UPLOAD_URL", out->base_url, sizeof out->base_url);
  os_env_get("QN_UPLOAD_TOKEN", out->token, sizeof out->token);
  // An empty URL is simply unset and passes without an error; any other must start with the eight
  // characters of the prefix or it is cleared.
  if (out->base_url[0] && strncmp(out->base_url, "https://", 8) != 0) {
    QN_LOG_ERROR("shell", "uploads: QN_UPLOAD_URL '%' is not an https:// URL; uploads have no endpoint",
                 (const char*)out->base_url);
    out->base_url[0] = 0;
  }
}

void qn_upload_services_start() {
  // Must come first: the create call takes its token as an argument but always reads the base URL
  // from g_upload_config.
  qn_upload_config_read(&g_upload_config);
  qn_upload_services_create(g_upload_config.token);
}

void qn_upload_services_create(const char* token) {
  const QnAppConfig* cfg = &qn_app_config;
  b32 studio = cfg->studio_app == 1;
  const char* base_url = g_upload_config.base_url;
  // The user's opt-out holds for every kind of app; the build stamp can switch telemetry off too.
  TelemetryDesc desc = {};
  desc.version = TELEMETRY_DESC_VERSION;
  desc.token = token;
  desc.enabled = telemetry_allowed(0) && !build_telemetry_disabled();
  desc.game_kind = studio ? 0 : 1;
  desc.base_url = base_url;
  g_uploads.created = desc;
  g_uploads.telemetry = telemetry_create(&desc);

  // Zeroed first, so that without a GPU the three names copied below are empty strings.
  GpuDeviceInfo gpu = {};
  if (qn_has_gpu()) gpu = gpu_device_info();
  QnWindowMetrics window;
  qn_window_metrics(&window);
  f32 ratio = window.render_pixel_ratio > 0.0f ? window.render_pixel_ratio : 1.0f;
  // The texts below must outlive the session's start only.
  static char vendor[32], adapter[64], driver[64];
  memcpy(vendor, gpu.vendor_name, sizeof vendor);
  memcpy(adapter, gpu.adapter_name, sizeof adapter);
  memcpy(driver, gpu.driver_version, sizeof driver);
  CrashAppInfo app = {};
  app.app_kind = studio ? 1 : 3;
  app.app_version = "";
  app.engine_version = build_engine_version();
  app.gpu_vendor = vendor;
  app.gpu_name = adapter;
  app.gpu_driver = driver;
  app.display_width = (u16)window.width;
  app.display_height = (u16)window.height;
  // Stored in whole percent, rounded: a ratio of 1.25 becomes 125.
  app.display_scale = (u16)(u32)(ratio * 100.0f + 0.5f);
  const char* stamped = build_game_title();
  // A title stamped into the build wins over the configured one; studio apps send none.
  app.game_title = studio ? "" : (stamped[0] ? stamped : (cfg->title ? cfg->title : ""));
  app.bundle_id = build_bundle_id();
  telemetry_begin_session(g_uploads.telemetry, &app);

  u64 token_len = token ? strlen(token) : 0;
  // The crash client needs a token of exactly 64 characters, the report client any non-empty one.
  if (token_len == 64) {
    CrashUploadDesc cd = {base_url, token, telemetry_is_enabled(g_uploads.telemetry) ? g_uploads.telemetry : nullptr};
    g_uploads.crash = crash_upload_create(&cd);
  }
  if (token_len) g_uploads.report = report_upload_create(base_url, token);
}

void qn_upload_services_pump() {
  if (!g_uploads.telemetry) return;
  telemetry_pump();
  // A true result means the crash client has finished, so it is destroyed; the report client below
  // signals the same with 0.
  if (g_uploads.crash && crash_upload_pump()) {
    crash_upload_destroy(g_uploads.crash);
    g_uploads.crash = nullptr;
  }
  if (g_uploads.report && report_upload_pump() == 0) {
    report_upload_destroy(g_uploads.report);
    g_uploads.report = nullptr;
  }
}

void qn_upload_services_stop(i32 exit_value) {
  // The crash client may hold the telemetry pointer, so it goes before telemetry is destroyed.
  crash_upload_destroy(g_uploads.crash);
  g_uploads.crash = nullptr;
  report_upload_destroy(g_uploads.report);
  g_uploads.report = nullptr;
  if (g_uploads.telemetry) {
    // The session's end is recorded before the flush, so that it can still go out with it.
    telemetry_end_session(g_uploads.telemetry, exit_value);
    telemetry_flush(g_uploads.telemetry);
    telemetry_destroy(g_uploads.telemetry);
    g_uploads.telemetry = nullptr;
  }
}
