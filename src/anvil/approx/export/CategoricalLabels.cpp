/*
 * Collects the code-to-text tables of a model's categorical variables and renders them for
 * generated source. makeCategoricalLabels fills one map per input from the metainfo JSON and one
 * per output from the class encoding, then the CategoricalLabels constructor adds a spare code for
 * texts no map knows. After construction the tables are only read: export writers ask for numeric
 * labels, Octave lists or the spare code. Whether a text label counts as a number is decided by
 * labelNumber, so the writers agree on it.
 */
#include "anvil/approx/export/CategoricalLabels.h"

#include "anvil/approx/export/ModelExport.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/OctaveCodeWriter.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/text/LocaleFreeNumbers.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace qx {

// An empty label consumes nothing and 12abc consumes 2 of its 5 characters, so both give false.
// The output value is overwritten in either case, so read it only after true.
bool labelNumber(const std::string& label, double& value) {
  const toolbox::text::ParsedDouble parsed = toolbox::text::parseDouble(label);
  value = parsed.value;
  return parsed.used != 0 && parsed.used == label.size();
}

std::vector<std::pair<double, double>> numericLabels(const LabelMap& labels) {
  std::vector<std::pair<double, double>> numeric;
  for (const auto& entry : labels) {
    double number;
    if (labelNumber(entry.second, number)) numeric.emplace_back(number, entry.first);
  }
  return numeric;
}

std::string octaveTextLiteral(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 2 + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

namespace {

// The code an unknown label takes: next to the largest or the smallest code when that is
// free, else the first free one of 0, 0.5, 1, ...
double fallbackCode(const LabelMap& labels) {
  const double two64 = 18446744073709551616.0;
  // rbegin and begin need a non-empty map; the constructor calls this only for labelled inputs.
  const double high = labels.rbegin()->first, low = labels.begin()->first;
  if (std::isfinite(high) && high < two64) {
    const double a = high + 1;
    // Beyond 2^53 adding 1 can round back to the same double, which the lookup catches; then the
    // low end is tried. Truncation still stays above the largest code: codes 0.5 and 1.5 give 2.5,
    // then 2.
    if (!labels.count(a)) return std::trunc(a);
  }
  if (std::isfinite(low) && low > -two64) {
    const double a = low - 1;
    if (!labels.count(a)) return std::trunc(a);
  }
  double a = 0;
  while (labels.count(a)) a += 0.5;
  return a;
}

std::string octaveLabel(const std::string& label) {
  double value;
  return labelNumber(label, value) ? model::details::OctaveCodeWriter::formatDouble(value) : octaveTextLiteral(label);
}

}  // namespace

// inputs_ is declared before fallback_, so it already holds the moved maps when its size sets the
// length of fallback_. Reordering the members would break that.
CategoricalLabels::CategoricalLabels(std::vector<LabelMap> inputs, std::vector<LabelMap> outputs)
    : inputs_(std::move(inputs)),
      outputs_(std::move(outputs)),
      fallback_(inputs_.size(), std::numeric_limits<double>::quiet_NaN()) {
  for (std::size_t i = 0; i < inputs_.size(); ++i)
    if (!inputs_[i].empty()) fallback_[i] = fallbackCode(inputs_[i]);
}

// One label anywhere is enough, even when the labels all read as numbers, since such numbers still
// have to be mapped to codes.
bool CategoricalLabels::hasNonNumericalInputs() const {
  for (const auto& l : inputs_)
    if (!l.empty()) return true;
  return false;
}

bool CategoricalLabels::hasNonNumericalOutputs() const {
  for (const auto& l : outputs_)
    if (!l.empty()) return true;
  return false;
}

namespace {

// The items of the entries of the map whose label is (numeric) or is not a number: their
// codes (codes) or their labels.
std::string octaveList(const LabelMap& labels, int numeric, bool codes) {
  std::string out;
  for (const auto& entry : labels) {
    double value;
    // A negative numeric switches the filter off. Code and label lists walk the map in the same
    // order with the same test, so item k of one belongs to item k of the other.
    if (numeric >= 0 && labelNumber(entry.second, value) != (numeric == 1)) continue;
    if (!out.empty()) out += ", ";
    out += codes ? model::details::OctaveCodeWriter::formatDouble(entry.first) : octaveLabel(entry.second);
  }
  return out;
}

}  // namespace

std::string CategoricalLabels::inputCodesList(std::size_t i, bool numeric) const {
  return octaveList(inputs_.at(i), numeric ? 1 : 0, true);
}
std::string CategoricalLabels::inputLabelsList(std::size_t i, bool numeric) const {
  return octaveList(inputs_.at(i), numeric ? 1 : 0, false);
}
std::string CategoricalLabels::outputCodesList(std::size_t j) const { return octaveList(outputs_.at(j), -1, true); }
std::string CategoricalLabels::outputLabelsList(std::size_t j) const { return octaveList(outputs_.at(j), -1, false); }

std::string compactJson(const rapidjson::Value& v) {
  rapidjson::StringBuffer buffer;
  // Without this flag the writer stops at a NaN or an infinity and the text ends early.
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                    rapidjson::kWriteNanAndInfFlag>
      writer(buffer);
  v.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

namespace {

using Causality = model::SomeFunction::VariableCausality;

bool categorical(const model::SomeFunction& f, Causality causality, int64_t index) {
  return f.variableInfo(causality, index).variability == model::SomeFunction::VariableVariability::Enumeration;
}

// A number written as the format writes numbers.
std::string formatNumber(double value, int32_t format) {
  if (format == ExportOctave) return model::details::OctaveCodeWriter::formatDouble(value);
  if (format == ExportCSharpSource) return model::codegen::formatDouble(value);
  return model::CCodeTemplates::formatDouble(value);
}

double spelledNumber(const std::string& text) {
  double value;
  return labelNumber(text, value) ? value : std::numeric_limits<double>::quiet_NaN();
}

// The labels of one categorical input from its metainfo element.
void readInputLabels(const rapidjson::Value& element, int32_t format, LabelMap& labels) {
  if (!element.IsObject()) return;
  std::vector<std::string> texts;
  std::vector<double> values, codes;
  const auto l = element.FindMember("labels");
  if (l != element.MemberEnd() && l->value.IsArray()) {
    for (const auto& v : l->value.GetArray()) {
      if (v.IsNumber()) {
        texts.push_back(formatNumber(v.GetDouble(), format));
        values.push_back(v.GetDouble());
      } else {
        // Strings are copied raw, as compactJson would add quotes and escapes; true or an object
        // becomes its JSON text.
        texts.push_back(v.IsString() ? std::string(v.GetString(), v.GetStringLength()) : compactJson(v));
        values.push_back(v.IsString() ? spelledNumber(texts.back()) : std::numeric_limits<double>::quiet_NaN());
      }
    }
  }
  const auto e = element.FindMember("enumerators");
  if (e != element.MemberEnd() && e->value.IsArray()) {
    for (const auto& v : e->value.GetArray()) {
      if (v.IsNumber())
        codes.push_back(v.GetDouble());
      else if (v.IsString())
        codes.push_back(spelledNumber(std::string(v.GetString(), v.GetStringLength())));
      else if (v.IsBool())
        codes.push_back(v.GetBool() ? 1.0 : 0.0);
      else
        codes.push_back(std::numeric_limits<double>::quiet_NaN());
    }
  }
  // Labels and codes pair up by position, so unequal lengths discard the whole element.
  if (codes.empty() || codes.size() != texts.size()) return;
  bool differ = false;
  // NaN equals nothing, so one text label, whose value is NaN, already makes the lists differ.
  // Labels 1, 2 with codes 1, 2 leave the map empty and the numbers pass through; labels 10, 20
  // with codes 0, 1 fill it.
  for (std::size_t k = 0; k < codes.size(); ++k)
    if (!(codes[k] == values[k])) differ = true;
  if (!differ) return;
  // A NaN key would break the ordering of the map. emplace keeps the first text when a code
  // repeats.
  for (std::size_t k = 0; k < codes.size(); ++k)
    if (!std::isnan(codes[k])) labels.emplace(codes[k], texts[k]);
}

}  // namespace

CategoricalLabels makeCategoricalLabels(const model::SomeFunction& function, const std::string& metainfo,
                                        int32_t format) {
  const int64_t n = function.sizeX(), m = function.sizeF();
  std::vector<LabelMap> inputs(static_cast<std::size_t>(n)), outputs(static_cast<std::size_t>(m));
  std::vector<int64_t> categoricalInputs;
  for (int64_t i = 0; i < n; ++i)
    if (categorical(function, Causality::Input, i)) categoricalInputs.push_back(i);
  const auto* probabilistic = dynamic_cast<const model::ProbabilisticFunction*>(&function);
  for (int64_t j = 0; j < m; ++j) {
    if (!probabilistic || !categorical(function, Causality::Output, j)) continue;
    for (const auto& entry : probabilistic->getOutputEncoding(j))
      outputs[static_cast<std::size_t>(j)].emplace(static_cast<double>(entry.first), entry.second);
  }
  if (!categoricalInputs.empty() && !metainfo.empty()) {
    rapidjson::Document document;
    document.Parse<rapidjson::kParseNanAndInfFlag>(metainfo.c_str(), metainfo.size());
    if (!document.HasParseError() && document.IsObject()) {
      const auto v = document.FindMember("Input Variables");
      // Elements are matched to inputs by position, so an array of another length is ignored as a
      // whole.
      if (v != document.MemberEnd() && v->value.IsArray() && static_cast<int64_t>(v->value.Size()) == n)
        for (const int64_t i : categoricalInputs)
          readInputLabels(v->value[static_cast<rapidjson::SizeType>(i)], format, inputs[static_cast<std::size_t>(i)]);
    }
  }
  return CategoricalLabels(std::move(inputs), std::move(outputs));
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv
