/*
 * Joins the version texts with the build date and the source hash into one stamp line, which the
 * JSON document then repeats beside the separate version fields. Both functions build their result
 * afresh on each call and keep no state.
 */
#include "anvil/qx/BuildInfo.h"

#include "BuildStampValues.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

namespace qv {
namespace k4core {
namespace qx {

const char* const kVersion = ANVIL_VERSION;
const char* const kLongVersion = ANVIL_PUBLIC_VERSION;
const char* const kShortVersion = ANVIL_VERSION;

std::string buildStamp() {
  const std::string hash = kSourceHash;
  return std::string("BuildStamp: ") + "builder_info=" + ANVIL_BUILDER_INFO + "; " + "build_type=Release; " +
         "date=" + kBuildDate + "; " + "hash=" + hash + "; " + "hash=" + hash + "; " +
         "public_version=" + kLongVersion + "; " + "version=" + kVersion + "; ";
}

std::string buildInfoJson() {
  rapidjson::StringBuffer out;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w(out);
  w.SetIndent(' ', 2);
  const std::string stamp = buildStamp();
  w.StartObject();
  w.Key("Build");
  w.StartObject();
  w.Key("Stamp");
  // The explicit length saves a scan for the terminator; the version texts below are plain C
  // strings, so the writer measures those itself.
  w.String(stamp.c_str(), static_cast<rapidjson::SizeType>(stamp.size()));
  w.Key("Version");
  w.String(kVersion);
  w.Key("LongVersion");
  w.String(kLongVersion);
  w.Key("ShortVersion");
  w.String(kShortVersion);
  w.EndObject();
  w.EndObject();
  return std::string(out.GetString(), out.GetSize());
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv
