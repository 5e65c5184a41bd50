// The readable account of a fatal fault: to standard error and to crash_<time>.txt in the report
// folder ("crashes" in the current folder unless one is set), with a stack trace symbolised from
// the modules' ELF symbol tables.
#pragma once

#include "base/base.h"

struct CrashFaultInfo;

// The stack trace block for the addresses into out (cut at its capacity); the length.
u32 crash_format_stack_trace(char* out, u32 capacity, const u64* addresses, u32 count, u32 first_index);
// Report name of a status code ("UNKNOWN_EXCEPTION" outside the table).
const char* crash_report_exception_name(u32 code);
// The folder the fault filter writes its reports to, created when the first report is written;
// a folder that does not fit (4,000 bytes) leaves the current one in place.
void crash_report_set_folder(const char* folder);
// Record, then report. Returns 1: the process is to end (the signal is passed on afterwards).
i32 crash_fault_filter(const CrashFaultInfo* fault);
// Installs the platform's fault and abort handlers with this module's record writers as their
// hooks (once per process).
void crash_handlers_install();
