#pragma once
// Version texts and the build stamp of the library.

#include <string>

namespace qv {
namespace k4core {
namespace qx {

extern const char* const kVersion;       // "2026.9.23"
extern const char* const kLongVersion;   // "v2026.09"
extern const char* const kShortVersion;  // "2026.9.23"
// Read at build time: the source revision (eight hexadecimal digits) and the build date
// ("2026.09.23").
extern const char* const kSourceHash;
extern const char* const kBuildDate;

// "BuildStamp: builder_info=...; build_type=...; date=...; hash=...; hash=...; public_version=...; version=...; "
std::string buildStamp();
// The build information JSON document.
std::string buildInfoJson();

}  // namespace qx
}  // namespace k4core
}  // namespace qv
