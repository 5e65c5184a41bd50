// The lane runtime's watchdog reads threads and ends the process through crash capture, as in
// the engine; these tests arm the same probes.
#include "crash/crash_capture.h"

__attribute__((constructor)) static void install_watchdog_probes() { crash_watchdog_probes_install(); }
