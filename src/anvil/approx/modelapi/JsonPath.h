#pragma once
// The value reached from a JSON root by following member names.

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

}  // namespace qx
}  // namespace k4core
}  // namespace qv
