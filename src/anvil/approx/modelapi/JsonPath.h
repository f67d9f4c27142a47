#pragma once
// The value reached from a JSON root by following member names, and the written form of
// the information texts.

#include <rapidjson/document.h>

#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace qx {

// Follows the member names of path from root (the first member of each name). With an
// allocator, missing members are added: an empty object when more names follow, null for
// the last one. A value on the way that is not an object, or a missing member without an
// allocator, raises WrongArgumentException. An empty path gives root.
rapidjson::Value& jsonFindPath(rapidjson::Value& root, const std::vector<std::string>& path,
                               rapidjson::MemoryPoolAllocator<>* allocator);

// The document as an information text: indented by two spaces, arrays on one line, at most
// 15 decimal places, NaN and infinities as NaN, Infinity and -Infinity. A document that
// cannot be written raises GeneralAlgorithmError ("Failed to write JSON data").
std::string writeInfoJson(const rapidjson::Document& document);

}  // namespace qx
}  // namespace k4core
}  // namespace qv
