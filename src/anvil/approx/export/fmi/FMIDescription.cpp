#include "anvil/approx/export/CategoricalLabels.h"
#include "anvil/approx/export/fmi/FMIExport.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "toolbox/exception/Exception.h"

#include <cmath>

namespace qv {
namespace k4core {
namespace FMI {

namespace ex = qv::toolbox::exception;

namespace {

using Allocator = rapidjson::Document::AllocatorType;

[[noreturn]] void unsupportedVariability() {
  QV_THROW(ex::NotImplementedException() << ex::ErrMessage("Invalid or unsupported variability kind detected."));
}

// Nearest 32-bit integer, halves away from zero (NaN as 0, beyond the range clamped).
int32_t roundToInt32(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  if (r <= -2147483648.0) return INT32_MIN;
  if (r >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(r);
}

rapidjson::Value text(const std::string& s, Allocator& a) {
  return rapidjson::Value(s.data(), static_cast<rapidjson::SizeType>(s.size()), a);
}

rapidjson::Value origin(int64_t input, int64_t output, Allocator& a) {
  rapidjson::Value v(rapidjson::kArrayType);
  v.PushBack(rapidjson::Value(input), a).PushBack(rapidjson::Value(output), a);
  return v;
}

void appendVariableInfo(const QXApproxModelImpl& model, const std::string& causality,
                        const std::vector<ExtendedVariableInfo>& records, const rapidjson::Value& callers,
                        rapidjson::Value& variables, Allocator& a) {
  static const char* const kCopied[] = {"description", "quantity", "unit", "min", "max"};
  const bool input = causality == "input";
  for (std::size_t k = 0; k < records.size(); ++k) {
    const ExtendedVariableInfo& r = records[k];
    rapidjson::Value entry(rapidjson::kObjectType);
    entry.AddMember("refid", rapidjson::Value(static_cast<uint64_t>(r.valueReference)), a);
    entry.AddMember("origin", input ? origin(static_cast<int64_t>(k), -1, a) : origin(-1, static_cast<int64_t>(k), a),
                    a);
    entry.AddMember("name", text(r.name, a), a);
    entry.AddMember("causality", text(causality, a), a);
    const bool enumeration = input && (r.variability == kEnumeration || r.variability == kSet);
    bool start = input;
    switch (r.variability) {
      case kConstant:
      case kContinuous:
      case kNeglected:
      case kEnumeration:
      case kSet:
        break;
      default:
        unsupportedVariability();
    }
    const char* variability = "continuous";
    if (enumeration)
      variability = "discrete";
    else if (!input && (r.variability == kConstant || r.variability == kNeglected))
      variability = "constant";
    if (!input && r.variability == kConstant) start = true;
    entry.AddMember("variability", rapidjson::StringRef(variability), a);
    entry.AddMember("type", rapidjson::StringRef(enumeration ? "enum" : "real"), a);
    const double value = input ? inputStartValue(model, k, r) : (r.values.size > 0 ? r.values[0] : NAN);
    if (enumeration) {
      const bool named = !r.enumeratorsArrayName.empty();
      rapidjson::Value levels(rapidjson::kArrayType);
      for (int64_t l = 0; l < r.values.size; ++l) {
        if (named)
          levels.PushBack(text(qx::compactJson(rapidjson::Value(r.values[l])), a), a);
        else
          levels.PushBack(rapidjson::Value(roundToInt32(r.values[l])), a);
      }
      entry.AddMember(rapidjson::StringRef(named ? "enumerators" : "value"), levels, a);
      entry.AddMember("start", rapidjson::Value(named ? enumeratorCode(r, value) : roundToInt32(value)), a);
    } else if (start) {
      entry.AddMember("start", rapidjson::Value(value), a);
    }
    if (k < callers.Size() && callers[static_cast<rapidjson::SizeType>(k)].IsObject()) {
      const rapidjson::Value& element = callers[static_cast<rapidjson::SizeType>(k)];
      for (const char* name : kCopied) {
        const auto it = element.FindMember(name);
        if (it != element.MemberEnd()) entry.AddMember(rapidjson::StringRef(name), rapidjson::Value(it->value, a), a);
      }
    }
    variables.PushBack(entry, a);
  }
}

// Removes every member of that name, keeping the order of the others.
void eraseMembers(rapidjson::Value& root, const char* name) {
  for (auto it = root.FindMember(name); it != root.MemberEnd(); it = root.FindMember(name)) root.EraseMember(it);
}

}  // namespace

std::string describeModel(const QXApproxModelImpl& model, rapidjson::Document& document, Version version) {
  std::vector<ExtendedVariableInfo> inputs, outputs;
  std::vector<PartialDerivativeInfo> derivatives;
  collectVariables(model, document, inputs, outputs, version);
  enumerateGradients(document, inputs, outputs, derivatives);
  const rapidjson::Value& callerInputs = jsonGetMember(document, "input", rapidjson::kArrayType);
  const rapidjson::Value& callerOutputs = jsonGetMember(document, "output", rapidjson::kArrayType);
  Allocator& a = document.GetAllocator();
  rapidjson::Value variables(rapidjson::kArrayType);
  appendVariableInfo(model, "input", inputs, callerInputs, variables, a);
  appendVariableInfo(model, "output", outputs, callerOutputs, variables, a);
  for (const PartialDerivativeInfo& d : derivatives) {
    const std::string& output = outputs[d.outputIndex].name;
    const std::string& input = inputs[d.inputIndex].name;
    rapidjson::Value entry(rapidjson::kObjectType);
    entry.AddMember("refid", rapidjson::Value(static_cast<uint64_t>(d.valueReference)), a);
    entry.AddMember("origin", origin(static_cast<int64_t>(d.inputIndex), static_cast<int64_t>(d.outputIndex), a), a);
    entry.AddMember("name", text(*d.name, a), a);
    entry.AddMember("causality", "output", a);
    entry.AddMember("type", "real", a);
    if (d.constant) {
      entry.AddMember("variability", "constant", a);
      entry.AddMember("start", rapidjson::Value(0.0), a);
    } else {
      entry.AddMember("variability", "continuous", a);
    }
    entry.AddMember("description", text("Partial derivative of " + output + " w.r.t. " + input, a), a);
    variables.PushBack(entry, a);
  }
  rapidjson::Value dependencies(rapidjson::kArrayType);
  for (const ExtendedVariableInfo& input : inputs) {
    switch (input.variability) {
      case kConstant:
      case kNeglected:
        break;
      case kEnumeration:
      case kContinuous:
      case kSet:
        dependencies.PushBack(text(input.name, a), a);
        break;
      default:
        unsupportedVariability();
    }
  }
  eraseMembers(document, "variables");
  document.AddMember("variables", variables, a);
  if (dependencies.Size() < inputs.size()) {
    eraseMembers(document, "output_dependencies");
    document.AddMember("output_dependencies", dependencies, a);
  }
  return qx::compactJson(document);
}

}  // namespace FMI
}  // namespace k4core
}  // namespace qv
