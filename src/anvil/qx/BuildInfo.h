#pragma once
// Version texts and the build stamp of the library.

#include <string>

namespace qv {
namespace k4core {
namespace qx {

extern const char* const kVersion;       // "2026.9.23"
extern const char* const kLongVersion;   // "v2026.09"
extern const char* const kShortVersion;  // "2026.9.23"

// "BuildStamp: builder_info=...; build_type=...; date=...; hash=...; hash=...; public_version=...; version=...; "
std::string buildStamp();
// The build information JSON document.
std::string buildInfoJson();

}  // namespace qx
}  // namespace k4core
}  // namespace qv
