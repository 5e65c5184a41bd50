// The engine's side of the upload services: the settings they start from and the telemetry client,
// crash uploader and report uploader of the run.
#pragma once

#include "base/base.h"
#include "crash/crash_store.h"
#include "crash/telemetry.h"
#include "crash/uploads.h"

// ---- the engine's side ---------------------------------------------------------------------------

#define QN_UPLOAD_URL_MAX 512u
#define QN_UPLOAD_TOKEN_MAX 128u

// Where uploads go: QN_UPLOAD_URL (https only) and QN_UPLOAD_TOKEN, read once at start.
struct QnUploadConfig {
  char base_url[QN_UPLOAD_URL_MAX];
  char token[QN_UPLOAD_TOKEN_MAX];
};

struct QnUploadServices {
  TelemetryClient* telemetry;
  CrashUploader* crash;
  ReportUploader* report;
  TelemetryDesc created;  // what the telemetry client was created from
};

// Reads the settings from the environment; a URL that is not https is refused with one ERROR.
void qn_upload_config_read(QnUploadConfig* out);
void qn_upload_services_start();
void qn_upload_services_create(const char* token);
void qn_upload_services_stop(i32 exit_value);
// The frame's pumps (only while the telemetry client exists).
void qn_upload_services_pump();
const QnUploadServices* qn_upload_services();
