#include "anvil/approx/modelapi/JsonPath.h"

#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qx {

namespace ex = toolbox::exception;

rapidjson::Value& jsonFindPath(rapidjson::Value& root, const std::vector<std::string>& path,
                               rapidjson::MemoryPoolAllocator<>* allocator) {
  rapidjson::Value* current = &root;
  for (std::size_t k = 0; k < path.size(); ++k) {
    if (!current->IsObject())
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid JSON structure: the object is expected."));
    const std::string& name = path[k];
    const auto it = current->FindMember(rapidjson::StringRef(name.c_str(), name.size()));
    if (it != current->MemberEnd()) {
      current = &it->value;
      continue;
    }
    if (!allocator)
      QV_THROW(ex::WrongArgumentException()
               << ex::ErrMessage("Invalid JSON structure: the requested object member does not exist."));
    rapidjson::Value key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), *allocator);
    rapidjson::Value value(k + 1 < path.size() ? rapidjson::kObjectType : rapidjson::kNullType);
    current->AddMember(key, value, *allocator);
    current = &(current->MemberEnd() - 1)->value;
  }
  return *current;
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv
