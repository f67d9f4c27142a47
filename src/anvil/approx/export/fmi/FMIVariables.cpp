/*
 * Reads a model and its JSON info document into the records, case-label lists and start values
 * from which a unit's C text is put together. unitVariables runs the chain: it checks the
 * identification, records inputs and outputs, derives the derivative outputs from those records,
 * then sorts all three into lists. That order is required, since derivatives take their numbers
 * and names from the finished records and the lists read everything before them. Malformed
 * documents end in an exception, so a caller gets either a complete result or none.
 */
#include "anvil/approx/export/fmi/FMIVariables.h"

#include "anvil/approx/model/QXApproxModelImpl.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/LocaleFreeNumbers.h"

#include <cmath>
#include <limits>
#include <variant>

namespace qv {
namespace k4core {
namespace FMI {

namespace ex = qv::toolbox::exception;
using model::SomeFunction;

namespace {

[[noreturn]] void domError(const std::string& message) {
  QV_THROW(ex::WrongDataException() << ex::ErrMessage("JSON DOM error: " + message));
}

// Element index of the caller's "input" or "output" array, which must be an object.
const rapidjson::Value& arrayElement(const rapidjson::Value& array, const char* member, std::size_t index) {
  // The model's variable count drives the index, so a short array fails here while surplus
  // elements are never looked at. The check has to come first because RapidJSON's operator[] only
  // asserts its range.
  if (index >= array.Size())
    domError("the \"" + std::string(member) + "\" array has no element " + std::to_string(index));
  const rapidjson::Value& element = array[static_cast<rapidjson::SizeType>(index)];
  if (!element.IsObject()) domError("value type must be \"Object\".");
  return element;
}

// The "name" of an element, or the default name.
std::string variableName(const rapidjson::Value& element, const char* fallback, std::size_t index) {
  const auto it = element.FindMember("name");
  // Only an absent name takes the default: input 2 without one becomes "x[2]", while an empty
  // string is kept as the name.
  if (it == element.MemberEnd()) return std::string(fallback) + "[" + std::to_string(index) + "]";
  if (!it->value.IsString()) domError("the \"name\" value has invalid type");
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

bool int32Levels(const linalg::Vector& values) {
  for (int64_t k = 0; k < values.size; ++k) {
    const double v = values[k];
    // The range test is written negated so that NaN, for which both comparisons are false, is
    // rejected as well. It also stops the infinities, which equal their own floor. Levels {1, 2}
    // pass, {1, 2.5} do not, and an empty list passes.
    if (!(v >= -2147483648.0 && v <= 2147483647.0) || v != std::floor(v)) return false;
  }
  return true;
}

bool enumerated(int32_t variability) { return variability == kEnumeration || variability == kSet; }

std::string caseLine(uint64_t valueReference, const std::string& name) {
  return "    case " + std::to_string(valueReference) + ": /* " + commentSafeName(name) + " */\n";
}

[[noreturn]] void unsupportedVariability() {
  QV_THROW(ex::NotImplementedException() << ex::ErrMessage("Invalid or unsupported variability kind detected."));
}

// The median of the stored training input statistics for input index, if any.
bool storedMedian(const QXApproxModelImpl& model, std::size_t index, double& value) {
  const auto it = model.validationResults.find(TrainingInputStatistics);
  if (it == model.validationResults.end() || !it->second) return false;
  for (const auto& entry : *it->second) {
    if (entry.first != "Median") continue;
    // A scalar median serves every input whatever the index. The vector and the one-row matrix are
    // read by index instead, and one too short for it is passed over, so the search can still end
    // in false.
    if (const double* scalar = std::get_if<double>(&entry.second)) {
      value = *scalar;
      return true;
    }
    if (const linalg::Vector* v = std::get_if<linalg::Vector>(&entry.second)) {
      if (static_cast<int64_t>(index) < v->size) {
        value = (*v)[static_cast<int64_t>(index)];
        return true;
      }
    } else if (const linalg::Matrix* m = std::get_if<linalg::Matrix>(&entry.second)) {
      if (m->rows == 1 && static_cast<int64_t>(index) < m->cols) {
        value = (*m)(0, static_cast<int64_t>(index));
        return true;
      }
    }
  }
  return false;
}

}  // namespace

// The result is a reference into the document or to the fallback itself, so whichever it is must
// outlive the use. The fallback is returned without a type check.
const rapidjson::Value& jsonGetMember(const rapidjson::Value& value, const char* name, rapidjson::Type type,
                                      const rapidjson::Value* fallback) {
  if (!value.IsObject()) domError("value type must be \"Object\".");
  const auto it = value.FindMember(name);
  if (it == value.MemberEnd()) {
    if (fallback) return *fallback;
    domError("the object does not have member \"" + std::string(name) + "\"");
  }
  const rapidjson::Type actual = it->value.GetType();
  // RapidJSON gives true and false separate types, so asking for either one has to accept both.
  const bool boolean = type == rapidjson::kFalseType || type == rapidjson::kTrueType;
  if (type != rapidjson::kNullType && actual != type && !(boolean && it->value.IsBool()))
    domError("the \"" + std::string(name) + "\" value has invalid type");
  return it->value;
}

// Appends to both vectors without clearing them. Since enumerateGradients and inputStartValue rely
// on position i being model input i, the vectors have to be empty on entry.
void collectVariables(const QXApproxModelImpl& model, const rapidjson::Value& info,
                      std::vector<ExtendedVariableInfo>& inputs, std::vector<ExtendedVariableInfo>& outputs,
                      Version version) {
  const SomeFunction& function = *model.function;
  const int64_t nIn = function.sizeX(), nOut = function.sizeF();
  const rapidjson::Value& inputNames = jsonGetMember(info, "input", rapidjson::kArrayType);
  const rapidjson::Value& outputNames = jsonGetMember(info, "output", rapidjson::kArrayType);
  const auto record = [&](SomeFunction::VariableCausality causality, int64_t index, uint64_t valueReference) {
    const SomeFunction::VariableInfo v = function.variableInfo(causality, index);
    ExtendedVariableInfo r;
    r.causality = static_cast<int32_t>(v.causality);
    r.variability = static_cast<int32_t>(v.variability);
    r.valueReference = valueReference;
    r.values = v.values;
    // After these two tests a record still marked kConstant holds exactly one value: none turns it
    // into kNeglected, and three, say, turn it into kSet.
    if (r.variability == kConstant && r.values.size == 0) r.variability = kNeglected;
    if (r.variability == kConstant && r.values.size > 1) r.variability = kSet;
    return r;
  };
  for (int64_t i = 0; i < nIn; ++i) {
    ExtendedVariableInfo r = record(SomeFunction::VariableCausality::Input, i, static_cast<uint64_t>(i));
    r.name =
        variableName(arrayElement(inputNames, "input", static_cast<std::size_t>(i)), "x", static_cast<std::size_t>(i));
    // With levels {1, 2, 5} an FMI 2 unit needs no table, because the levels are themselves valid
    // integers; {0.5, 1} gets one. The value reference in the name keeps the tables of different
    // inputs apart.
    if (enumerated(r.variability) && (version == Version::FMI1 || !int32Levels(r.values)))
      r.enumeratorsArrayName = "ENUMERATORS_REFID_" + std::to_string(r.valueReference);
    inputs.push_back(std::move(r));
  }
  for (int64_t o = 0; o < nOut; ++o) {
    ExtendedVariableInfo r = record(SomeFunction::VariableCausality::Output, o, static_cast<uint64_t>(nIn + o));
    // This runs after record, so it also catches a constant output with several values, which
    // record has just made a set. Its derivatives by continuous inputs are then computed instead
    // of fixed at 0.
    if (enumerated(r.variability)) r.variability = kContinuous;
    r.name = variableName(arrayElement(outputNames, "output", static_cast<std::size_t>(o)), "f",
                          static_cast<std::size_t>(o));
    outputs.push_back(std::move(r));
  }
}

void enumerateGradients(const rapidjson::Value& info, const std::vector<ExtendedVariableInfo>& inputs,
                        const std::vector<ExtendedVariableInfo>& outputs,
                        std::vector<PartialDerivativeInfo>& derivatives) {
  static const rapidjson::Value kFalse(false);
  // Returns before the clear, so without a true "der_outputs" the caller's vector stays as it was.
  if (!jsonGetMember(info, "der_outputs", rapidjson::kTrueType, &kFalse).IsTrue()) return;
  derivatives.clear();
  derivatives.reserve(inputs.size() * outputs.size());
  const uint64_t nIn = inputs.size(), nOut = outputs.size();
  for (uint64_t o = 0; o < nOut; ++o) {
    const ExtendedVariableInfo& output = outputs[o];
    const auto append = [&](uint64_t i, bool constant) {
      PartialDerivativeInfo d;
      // Same as nIn + nOut + o * nIn + i. With 3 inputs and 2 outputs, output 1 by input 2 gives 2
      // * 3 + 2 + 2 = 10. The number depends on positions alone, so an enumerated input leaves a
      // gap and does not shift the derivatives after it.
      d.valueReference = (o + 1) * nIn + nOut + i;
      d.outputIndex = o;
      d.inputIndex = i;
      d.name = std::make_shared<const std::string>("der(" + output.name + "," + inputs[i].name + ")");
      d.constant = constant;
      derivatives.push_back(std::move(d));
    };
    switch (output.variability) {
      case kConstant:
      case kEnumeration:
      case kNeglected:
      case kSet:
        // An output of these kinds does not vary smoothly with any input, so each derivative
        // listed for it is a fixed value.
        for (uint64_t i = 0; i < nIn; ++i)
          if (!enumerated(inputs[i].variability)) append(i, true);
        break;
      case kContinuous:
        // Here the input decides: a constant or neglected one gives a fixed derivative, a
        // continuous one a computed derivative, and one with discrete levels none.
        for (uint64_t i = 0; i < nIn; ++i) {
          switch (inputs[i].variability) {
            case kConstant:
            case kNeglected:
              append(i, true);
              break;
            case kContinuous:
              append(i, false);
              break;
            case kEnumeration:
            case kSet:
              break;
            default:
              unsupportedVariability();
          }
        }
        break;
      default:
        unsupportedVariability();
    }
  }
}

void buildCaseLists(const std::vector<ExtendedVariableInfo>& inputs, const std::vector<ExtendedVariableInfo>& outputs,
                    const std::vector<PartialDerivativeInfo>& derivatives, std::vector<std::string>& lists) {
  // Creates every list, even those that stay empty, so that a CaseList value can index the vector
  // directly, and drops whatever an earlier call left.
  lists.assign(CaseListCount, std::string());
  for (const ExtendedVariableInfo& input : inputs) {
    const std::string line = caseLine(input.valueReference, input.name);
    if (input.variability == kContinuous) {
      lists[RealInputs] += line;
    } else if (enumerated(input.variability)) {
      // An enumerated input is listed twice: here with all of its kind, and below by whether its
      // levels go through a table. The table name doubles as that flag, so collectVariables must
      // have set it before.
      lists[EnumeratedInputs] += line;
      lists[input.enumeratorsArrayName.empty() ? IntegerValuedInputs : TabulatedInputs] += line;
    } else {
      lists[FixedInputs] += line;
    }
  }
  for (const ExtendedVariableInfo& output : outputs) lists[Outputs] += caseLine(output.valueReference, output.name);
  for (const PartialDerivativeInfo& d : derivatives)
    lists[d.constant ? ConstantDerivatives : ComputedDerivatives] += caseLine(d.valueReference, *d.name);
}

std::string commentSafeName(const std::string& name) {
  std::string out;
  out.reserve(name.size() + 4);
  char previous = 0;
  for (const char c : name) {
    if ((c == '*' && previous == '/') || (c == '/' && previous == '*')) out += ' ';
    // Without the cast, bytes above 0x7f would be negative where char is signed and UTF-8 names
    // would turn into blanks.
    out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    previous = c;
  }
  return out;
}

double inputStartValue(const QXApproxModelImpl& model, std::size_t index, const ExtendedVariableInfo& input) {
  // NaN stands for "nothing found yet", so a NaN level or sample value falls through to the median
  // just as a missing one does.
  double value = std::numeric_limits<double>::quiet_NaN();
  const linalg::Matrix& sample = model.trainingDetails.trainingDataset.inputs;
  if (input.values.size > 0)
    value = input.values[0];
  else if (sample.rows > 0 && static_cast<int64_t>(index) < sample.cols)
    value = sample(0, static_cast<int64_t>(index));
  if (!std::isnan(value)) return value;
  double median = 0.0;
  if (storedMedian(model, index, median) && !std::isnan(median)) return median;
  return 0.0;
}

int32_t enumeratorCode(const ExtendedVariableInfo& input, double start) {
  // The comparison is exact, which suits a start value copied from the levels. For {2, 5, 7} a
  // start of 5 gives 2; among equal levels the first wins, and NaN matches none.
  for (int64_t k = 0; k < input.values.size; ++k)
    if (input.values[k] == start) return static_cast<int32_t>(k + 1);
  return 1;
}

void writeStaticDoubleArray(const std::string& prefix, const std::string& name, const linalg::Vector& values,
                            std::ostream& out) {
  const std::string head = prefix + "static const double " + name + "[" + std::to_string(values.size) + "] = { ";
  out << head;
  for (int64_t k = 0; k < values.size; ++k) {
    const double v = values[k];
    // C has no literals for infinities and NaN, so the math.h macros are written and the generated
    // unit needs them defined.
    if (std::isinf(v)) {
      out << (v > 0 ? "INFINITY, " : "-INFINITY, ");
    } else if (std::isnan(v)) {
      out << "NAN, ";
    } else {
      // Seventeen significant digits bring every double back exactly, and the locale-free
      // formatting keeps a decimal comma out of the C text.
      out << qv::toolbox::text::formatG(v, 17) << ", ";
    }
    // The second condition prevents a break after the last value when the count is a multiple of
    // eight. Continuation lines are indented by the width of the head, so the columns line up.
    if ((k + 1) % 8 == 0 && k + 1 < values.size) out << "\n" << std::string(head.size(), ' ');
  }
  out << "};\n";
}

UnitIdentity unitIdentity(const rapidjson::Value& info) {
  const rapidjson::Value& model = jsonGetMember(info, "model", rapidjson::kObjectType);
  const rapidjson::Value& id = jsonGetMember(model, "id", rapidjson::kStringType);
  const rapidjson::Value& guid = jsonGetMember(model, "guid", rapidjson::kStringType);
  UnitIdentity r{std::string(id.GetString(), id.GetStringLength()),
                 std::string(guid.GetString(), guid.GetStringLength())};
  // Explicit ranges are used because isalpha depends on the locale and could accept letters beyond
  // ASCII.
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  bool identifier = !r.id.empty() && letter(r.id[0]);
  for (const char c : r.id) identifier = identifier && (letter(c) || (c >= '0' && c <= '9'));
  if (!identifier)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 "The \"id\" value of the model info must be a C identifier (a letter or an underscore, then "
                 "letters, digits and underscores)."));
  bool literal = r.guid.find("??") == std::string::npos;
  for (const char c : r.guid)
    literal = literal && c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
  if (!literal)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 "The \"guid\" value of the model info may hold no double quote, backslash, control character "
                 "or \"??\"."));
  return r;
}

UnitVariables unitVariables(const QXApproxModelImpl& model, const rapidjson::Value& info, Version version) {
  UnitVariables u;
  // Comes first, so that an unusable id or guid is reported before the variables are read.
  u.identity = unitIdentity(info);
  collectVariables(model, info, u.inputs, u.outputs, version);
  enumerateGradients(info, u.inputs, u.outputs, u.derivatives);
  buildCaseLists(u.inputs, u.outputs, u.derivatives, u.lists);
  // Start values run parallel to the inputs: entry i belongs to u.inputs[i] and to column i of the
  // training sample.
  for (std::size_t i = 0; i < u.inputs.size(); ++i) u.startValues.push_back(inputStartValue(model, i, u.inputs[i]));
  return u;
}

}  // namespace FMI
}  // namespace k4core
}  // namespace qv
