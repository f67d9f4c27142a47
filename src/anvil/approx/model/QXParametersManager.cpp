// The exported functions of a parameters manager: the names, JSON descriptions and values
// of the parameters a model's function publishes. Any failure gives 0; there is no error
// description in this family.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "tarn/model/ModelParameters.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace m = qv::k4core::model;
using qv::k4core::linalg::Matrix;

namespace {

const m::SomeFunctionParameters* parametersOf(const QXParametersManagerImpl& manager) {
  return dynamic_cast<const m::SomeFunctionParameters*>(manager.function);
}

std::vector<std::string> parameterNames(const QXParametersManagerImpl& manager) {
  std::set<std::string> names;
  if (const auto* p = parametersOf(manager)) p->listParameters(names);
  return std::vector<std::string>(names.begin(), names.end());
}

std::string parameterInfo(const QXParametersManagerImpl& manager, const char* name) {
  using Writer = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>>;
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  if (!w.StartObject() || !w.Key("ParameterDescription") || !w.StartObject() || !w.Key("Name") || !w.String(name))
    return std::string();
  if (const auto* p = parametersOf(manager)) {
    const std::string description = p->getParameterDescription(name);
    w.Key("Description");
    // A description that is not valid UTF-8 is written as null. The writer may have put
    // part of the string out before it failed; the text is rebuilt without it then.
    rapidjson::StringBuffer probe;
    Writer check(probe);
    if (check.String(description.c_str(), static_cast<rapidjson::SizeType>(description.size())))
      w.String(description.c_str(), static_cast<rapidjson::SizeType>(description.size()));
    else
      w.Null();
  }
  w.EndObject();
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Stores the size needed; copies only when the capacity suffices and a buffer is given.
void copyOut(const std::string& text, char* buffer, uint64_t* length) {
  const uint64_t needed = text.size() + 1;
  const uint64_t capacity = *length;
  *length = needed;
  if (buffer && capacity >= needed) std::memcpy(buffer, text.c_str(), needed);
}

template <class F>
short parametersFrame(F&& work) noexcept {
  try {
    work();
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace

QX_API short QXParametersManagerGetParametersNames(const QXParametersManagerImpl* manager, uint64_t* count,
                                                   char* buffer, uint64_t* length) {
  if (!manager || (!count && !length)) return 0;
  return parametersFrame([&] {
    const std::vector<std::string> names = parameterNames(*manager);
    if (count) *count = names.size();
    if (!length) return;
    std::string list;
    for (const std::string& n : names) {
      list += n;
      list += '\0';
    }
    if (names.empty()) list += '\0';
    copyOut(list, buffer, length);
  });
}

QX_API short QXParametersManagerGetParameterInfo(const QXParametersManagerImpl* manager, const char* name, char* buffer,
                                                 uint64_t* length) {
  if (!manager || !name || !length) return 0;
  return parametersFrame([&] { copyOut(parameterInfo(*manager, name), buffer, length); });
}

QX_API short QXParametersManagerGetParameter(const QXParametersManagerImpl* manager, const char* name, uint64_t* rows,
                                             uint64_t* columns, uint64_t ld, double* data) {
  if (!manager || !name || !rows || !columns) return 0;
  return parametersFrame([&] {
    const m::SomeFunctionParameters* p = parametersOf(*manager);
    const Matrix value = p ? p->getParameterValue(name) : Matrix();
    if (data && value.rows > 1 && ld < static_cast<uint64_t>(value.cols)) throw std::invalid_argument("ld");
    *rows = static_cast<uint64_t>(value.rows);
    *columns = static_cast<uint64_t>(value.cols);
    if (data)
      qv::k4core::linalg::details::copyMatrixData(value.rows, value.cols, value.data, value.ld, data,
                                                  static_cast<int64_t>(ld));
  });
}
