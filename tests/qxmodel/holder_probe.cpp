// A module built from the error holder's sources, for the test of several modules in one
// process: it registers, reads and releases codes, and (unlike the libraries) unloads.

#include "qxmodel/runtime/QXErrors.h"

#define PROBE_API extern "C" __attribute__((visibility("default")))

PROBE_API int probeRegister(const char* text) { return vex::qx::qxerrors::registerError("%s", text); }
PROBE_API const char* probeText(int code) { return vex::qx::qxerrors::errorText(code); }
PROBE_API int probeRelease(int code) { return vex::qx::qxerrors::releaseError(code) ? 1 : 0; }
PROBE_API int probeShared() { return vex::qx::qxerrors::errorHolder().isShared() ? 1 : 0; }
