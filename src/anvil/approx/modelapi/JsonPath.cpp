// Information texts hold NaN and infinities, written as NaN, Infinity and -Infinity (the
// pretty writer takes its flags from this default only).
#define RAPIDJSON_WRITE_DEFAULT_FLAGS ::rapidjson::kWriteNanAndInfFlag
#include "anvil/approx/modelapi/JsonPath.h"

#include "toolbox/exception/Exception.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

namespace qv {
namespace k4core {
namespace qx {

namespace ex = toolbox::exception;

// Walks down one name at a time. Once a member has been added, the following names meet freshly
// made empty objects and are added as well, so a path that raises has added nothing to the
// document.
rapidjson::Value& jsonFindPath(rapidjson::Value& root, const std::vector<std::string>& path,
                               rapidjson::MemoryPoolAllocator<>* allocator) {
  rapidjson::Value* current = &root;
  for (std::size_t k = 0; k < path.size(); ++k) {
    if (!current->IsObject())
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid JSON structure: the object is expected."));
    const std::string& name = path[k];
    // The name is looked up through a reference to the caller's text, which need not be copied
    // because it outlives the search.
    const auto it = current->FindMember(rapidjson::StringRef(name.c_str(), name.size()));
    if (it != current->MemberEnd()) {
      current = &it->value;
      continue;
    }
    if (!allocator)
      QV_THROW(ex::WrongArgumentException()
               << ex::ErrMessage("Invalid JSON structure: the requested object member does not exist."));
    // An added key is copied with the allocator, since it stays in the document after path is
    // gone.
    rapidjson::Value key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), *allocator);
    rapidjson::Value value(k + 1 < path.size() ? rapidjson::kObjectType : rapidjson::kNullType);
    current->AddMember(key, value, *allocator);
    // AddMember appends, so the new member is the last one. Its address is taken after the call
    // because growing the object can move its members.
    current = &(current->MemberEnd() - 1)->value;
  }
  return *current;
}

std::string writeInfoJson(const rapidjson::Document& document) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 2);
  writer.SetFormatOptions(rapidjson::kFormatSingleLineArray);
  // Further decimals are cut off, not rounded.
  writer.SetMaxDecimalPlaces(15);
  if (!document.Accept(writer)) QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Failed to write JSON data"));
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv
