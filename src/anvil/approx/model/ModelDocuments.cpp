/*
 * Turns a model's variables, training details and training domains into JSON text through a
 * rapidjson writer. Each public function sets up its own buffer and writer, opens the outer object
 * or array, lets the helpers add members to it, closes it and hands the result to finish(). The
 * helpers share a single convention: they return false once the writer refuses something, and the
 * chained && then skips the remaining writes, so after a failure the brackets stay unbalanced. The
 * only state shared between calls is constant tables.
 */
#include "anvil/approx/model/ModelDocuments.h"

#include "anvil/approx/model/QXApproxModelImpl.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/options/Registry.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <variant>
#include <vector>

namespace qv {
namespace k4core {
namespace qxapprox {

namespace {

using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;
using model::SomeFunction;
using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
using Causality = SomeFunction::VariableCausality;
using Variability = SomeFunction::VariableVariability;

bool key(Writer& w, const char* name) { return w.Key(name); }

// Writer::Double returns false for NaN and infinity under rapidjson's default flags; that ends the
// loop and leaves the array open. An empty vector gives [].
bool numbers(Writer& w, const Vector& v) {
  bool ok = w.StartArray();
  for (int64_t i = 0; ok && i < v.size; ++i) ok = w.Double(v[i]);
  return ok && w.EndArray();
}

bool integers(Writer& w, const IndexVector& v) {
  bool ok = w.StartArray();
  for (int64_t i = 0; ok && i < v.size; ++i) ok = w.Int64(v[i]);
  return ok && w.EndArray();
}

// The label depends on the number of values as well as on the declared kind. A Constant with no
// values is written as "neglected", with one value as "constant", and with two or more as a set:
// an input Constant holding 1.0, 2.0 and 3.5 becomes "set" with three enumerators.
bool variable(Writer& w, const SomeFunction::VariableInfo& info) {
  // Kept as a plain integer because it may be reassigned below and may hold a number that matches
  // no enumerator.
  int32_t kind = static_cast<int32_t>(info.variability);
  const int64_t m = info.values.size;
  if (kind == static_cast<int32_t>(Variability::Constant)) {
    if (m == 0) kind = static_cast<int32_t>(Variability::Neglected);
    if (m >= 2) kind = static_cast<int32_t>(Variability::Set);
  }
  bool ok = w.StartObject();
  switch (kind) {
    case static_cast<int32_t>(Variability::Constant):
      // Reading values[0] relies on the remapping above: a kind that is still Constant here has
      // exactly one value.
      ok = ok && key(w, "variability") && w.String("constant") && key(w, "value") && w.Double(info.values[0]);
      break;
    case static_cast<int32_t>(Variability::Enumeration):
      ok = ok && key(w, "variability") && w.String("enumeration") && key(w, "enumerators") && numbers(w, info.values);
      break;
    case static_cast<int32_t>(Variability::Continuous):
      ok = ok && key(w, "variability") && w.String("continuous");
      break;
    case static_cast<int32_t>(Variability::Neglected):
      ok = ok && key(w, "variability") && w.String("neglected");
      break;
    case static_cast<int32_t>(Variability::Set):
      // The same kind has two names: "set" for an input and "piecewise constant" for an output.
      // This also covers a Constant remapped for having several values.
      ok = ok && key(w, "variability") && w.String(info.causality == Causality::Input ? "set" : "piecewise constant") &&
           key(w, "enumerators") && numbers(w, info.values);
      break;
    // An unknown kind adds no member but is no failure, so the variable still takes its place in
    // the list as {}.
    default:
      break;
  }
  return ok && w.EndObject();
}

// The members "Input Variables" and "Output Variables" of an open object.
bool variables(Writer& w, const SomeFunction& f) {
  bool ok = key(w, "Input Variables") && w.StartArray();
  for (int64_t i = 0; ok && i < f.sizeX(); ++i) ok = variable(w, f.variableInfo(Causality::Input, i));
  ok = ok && w.EndArray() && key(w, "Output Variables") && w.StartArray();
  for (int64_t j = 0; ok && j < f.sizeF(); ++j) ok = variable(w, f.variableInfo(Causality::Output, j));
  return ok && w.EndArray();
}

// A double becomes a number, a vector an array and a matrix an array of rows, so a 2 by 2 matrix
// of 1.5 reads [[1.5,1.5],[1.5,1.5]]. Whatever is neither of the first two must be a Matrix, or
// std::get throws std::bad_variant_access.
bool value(Writer& w, const ValidationValue& v) {
  if (const auto* d = std::get_if<double>(&v)) return w.Double(*d);
  if (const auto* vec = std::get_if<Vector>(&v)) return numbers(w, *vec);
  const Matrix& mat = std::get<Matrix>(v);
  bool ok = w.StartArray();
  for (int64_t i = 0; ok && i < mat.rows; ++i) {
    ok = w.StartArray();
    for (int64_t j = 0; ok && j < mat.cols; ++j) ok = w.Double(mat(i, j));
    ok = ok && w.EndArray();
  }
  return ok && w.EndArray();
}

// A list of named values as one object, in list order.
bool valueList(Writer& w, const ValidationValues& list) {
  bool ok = w.StartObject();
  for (const auto& entry : list) {
    if (!ok) break;
    // The length is passed along, so a name containing a zero character is not cut short there.
    ok = w.Key(entry.first.c_str(), static_cast<rapidjson::SizeType>(entry.first.size())) && value(w, entry.second);
  }
  return ok && w.EndObject();
}

// An option known to the registry is written as a JSON string in the form its own toString gives,
// even when the value is a number or a flag. Only an unregistered name keeps the JSON type of the
// stored value, so an unregistered 3u is written as 3 without quotes.
bool optionValue(Writer& w, const std::string& name, const toolbox::options::OptionValue& v) {
  const std::vector<toolbox::options::OptionBase*> registered = toolbox::options::Registry::instance()->find(name);
  // When several options are registered under the name, the first one decides the text.
  if (!registered.empty()) {
    const std::string text = registered.front()->toString(v);
    return w.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
  }
  switch (v.index()) {
    case toolbox::options::kIndexString: {
      const std::string& s = std::get<std::string>(v);
      return w.String(s.c_str(), static_cast<rapidjson::SizeType>(s.size()));
    }
    case toolbox::options::kIndexBool:
      return w.Bool(std::get<bool>(v));
    case toolbox::options::kIndexDouble:
      return w.Double(std::get<double>(v));
    case toolbox::options::kIndexInt:
      return w.Int(std::get<int>(v));
    // Reached for the one remaining type, unsigned int; std::get throws if the variant gains
    // another type without a case here.
    default:
      return w.Uint(std::get<unsigned int>(v));
  }
}

bool optionsMap(Writer& w, const toolbox::options::OptionsMap& map) {
  bool ok = w.StartObject();
  for (const auto& entry : map) {
    if (!ok) break;
    ok = w.Key(entry.first.c_str(), static_cast<rapidjson::SizeType>(entry.first.size())) &&
         optionValue(w, entry.first, entry.second);
  }
  return ok && w.EndObject();
}

// Places one kind of statistics in the document: group is the key of the enclosing object and item
// the key inside it.
struct StatisticsGroup {
  int32_t type;
  const char* group;
  const char* item;
};

// Rows of one group must stay next to each other. basicDetails opens an object whenever the group
// changes from one written row to the next, so a split group would appear twice under the same
// key.
const StatisticsGroup kStatisticsGroups[] = {
    {TrainingInputStatistics, "Sample Statistics", "Input"},
    {TrainingOutputStatistics, "Sample Statistics", "Output"},
    {TrainingWeightsStatistics, "Sample Statistics", "Points Weights"},
    {TrainingNoiseStatistics, "Sample Statistics", "Output Noise Variance"},
    {TestInputStatistics, "Test Sample Statistics", "Input"},
    {TestOutputStatistics, "Test Sample Statistics", "Output"},
    {TestWeightsStatistics, "Test Sample Statistics", "Points Weights"},
};

// -1 marks a count that was not recorded. 0 is a recorded count and passes.
bool counted(int32_t n) { return n != -1; }

// The basic details, written into the open object.
bool basicDetails(Writer& w, const QXApproxModelImpl::ModelTrainingBasicDetails& d,
                  const ValidationResults* statistics) {
  bool ok = key(w, "Technique") && w.String(d.technique.c_str(), static_cast<rapidjson::SizeType>(d.technique.size()));
  // Looked up ahead of the writing, because "Training Dataset" must not be opened unless something
  // will go into it. A null entry in the results counts as absent.
  bool hasStatistics = false;
  if (statistics)
    for (const auto& g : kStatisticsGroups) {
      const auto it = statistics->find(g.type);
      if (it != statistics->end() && it->second) hasStatistics = true;
    }
  // A total of 0 is treated like an unrecorded one, while 0 ambiguous or duplicate points are
  // still written.
  const bool total = d.samplePointsNumber != 0 && counted(d.samplePointsNumber);
  if (ok && (total || counted(d.ambiguousPoints) || counted(d.duplicateSamplePoints) || hasStatistics)) {
    ok = key(w, "Training Dataset") && w.StartObject();
    if (ok && total) ok = key(w, "Total Points Number") && w.Uint(static_cast<uint32_t>(d.samplePointsNumber));
    if (ok && counted(d.ambiguousPoints))
      ok = key(w, "Ambiguous Points Number") && w.Uint(static_cast<uint32_t>(d.ambiguousPoints));
    if (ok && counted(d.duplicateSamplePoints))
      ok = key(w, "Duplicate Points Number") && w.Uint(static_cast<uint32_t>(d.duplicateSamplePoints));
    if (ok && hasStatistics) {
      // Name of the group object currently open, null before the first one. With training input,
      // training noise and test output present, the first opens "Sample Statistics", the second
      // goes into it, and the third closes it and opens "Test Sample Statistics".
      const char* open = nullptr;
      for (const auto& g : kStatisticsGroups) {
        const auto it = statistics->find(g.type);
        if (!ok || it == statistics->end() || !it->second) continue;
        // The group names are compared as text, so the result does not depend on equal literals
        // sharing an address.
        if (!open || std::string(open) != g.group) {
          if (open) ok = w.EndObject();
          ok = ok && key(w, g.group) && w.StartObject();
          open = g.group;
        }
        ok = ok && key(w, g.item) && valueList(w, *it->second);
      }
      // No later row closes the last group, so it is closed here.
      if (open) ok = ok && w.EndObject();
    }
    ok = ok && w.EndObject();
  }
  // A null pointer leaves the member out, whereas an empty map is written as {}. The same holds
  // for the hints.
  if (ok && d.options) ok = key(w, "Training Options") && optionsMap(w, *d.options);
  if (ok && d.hints) ok = key(w, "Training Hints") && optionsMap(w, *d.hints);
  return ok;
}

// Copies out whatever has been written, also after a failure, and passes the flag through so that
// the callers can end with one return.
bool finish(const rapidjson::StringBuffer& buffer, bool ok, std::string& text) {
  text.assign(buffer.GetString(), buffer.GetSize());
  return ok;
}

}  // namespace

bool variablesInfoText(const QXApproxModelImpl& model, std::string& text) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  bool ok = w.StartObject();
  if (ok && model.function) ok = variables(w, *model.function);
  ok = ok && w.EndObject();
  return finish(buffer, ok, text);
}

bool trainingDetailsText(const QXApproxModelImpl& model, std::string& text) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  bool ok = w.StartObject();
  if (ok && model.function) ok = variables(w, *model.function);
  const auto& details = model.trainingDetails;
  // The technique is the switch for everything after the variables: while it is empty, counts,
  // options, hints and submodels are left out even if they are set.
  if (ok && !details.technique.empty()) {
    // No statistics are passed for the whole model; they appear only within the submodels.
    ok = basicDetails(w, details, nullptr);
    if (ok && details.submodels && !details.submodels->empty()) {
      // Needed only to spell out empty output lists below. Without general info it is 0, and such
      // a list is then written as [].
      const int64_t sizeF = model.generalInfo ? static_cast<int64_t>(model.generalInfo->sizeF) : 0;
      ok = key(w, "Model Decomposition") && w.StartArray();
      for (const auto& sub : *details.submodels) {
        if (!ok) break;
        ok = w.StartObject() && basicDetails(w, sub, sub.submodelResults.get()) && key(w, "Dependent Outputs");
        // An empty list stands for all outputs and is written in full: with sizeF 3 it becomes
        // [0,1,2].
        if (ok && sub.dependentOutputs.size == 0) {
          ok = w.StartArray();
          for (int64_t i = 0; ok && i < sizeF; ++i) ok = w.Int64(i);
          ok = ok && w.EndArray();
        } else if (ok) {
          ok = integers(w, sub.dependentOutputs);
        }
        ok = ok && key(w, "Categorical Variables") && integers(w, sub.categoricalInputs) &&
             key(w, "Categorical Signature") && numbers(w, sub.categoricalSignature) && w.EndObject();
      }
      ok = ok && w.EndArray();
    }
  }
  ok = ok && w.EndObject();
  return finish(buffer, ok, text);
}

bool combinedTrainingDetailsText(const std::vector<SomeFunction::VariableInfo>* inputs,
                                 const std::vector<SomeFunction::VariableInfo>* outputs, const std::string& technique,
                                 const toolbox::options::OptionsMap* options,
                                 const std::vector<CombinedSampleCounts>& samples, std::string& text) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  bool ok = w.StartObject();
  // Same layout as variables(), but fed from ready lists, since no model function is at hand here.
  const auto list = [&](const char* name, const std::vector<SomeFunction::VariableInfo>& infos) {
    bool good = key(w, name) && w.StartArray();
    for (std::size_t i = 0; good && i < infos.size(); ++i) good = variable(w, infos[i]);
    return good && w.EndArray();
  };
  // Both lists are needed: if either is null, neither member is written.
  if (ok && inputs && outputs) ok = list("Input Variables", *inputs) && list("Output Variables", *outputs);
  if (ok && !technique.empty()) {
    ok = key(w, "Technique") && w.String(technique.c_str(), static_cast<rapidjson::SizeType>(technique.size()));
    if (ok && options) ok = key(w, "Training Options") && optionsMap(w, *options);
    if (ok && !samples.empty()) {
      // An array here, unlike the single object that basicDetails writes under this key.
      ok = key(w, "Training Dataset") && w.StartArray();
      for (std::size_t k = 0; ok && k < samples.size(); ++k) {
        const CombinedSampleCounts& c = samples[k];
        // A sample whose counts are all unknown still yields {}, so positions in the array match
        // those in samples.
        ok = w.StartObject();
        if (ok && c.points != 0 && c.points != 0xFFFFFFFFu) ok = key(w, "Total Points Number") && w.Uint(c.points);
        if (ok && c.ambiguous != 0xFFFFFFFFu) ok = key(w, "Ambiguous Points Number") && w.Uint(c.ambiguous);
        if (ok && c.duplicates != 0xFFFFFFFFu) ok = key(w, "Duplicate Points Number") && w.Uint(c.duplicates);
        ok = ok && w.EndObject();
      }
      ok = ok && w.EndArray();
    }
  }
  ok = ok && w.EndObject();
  return finish(buffer, ok, text);
}

bool trainingDomainsText(const QXApproxModelImpl& model, std::string& text) {
  // Fixes both the selection and the order of the members; test statistics held by a domain are
  // not looked up and so never reach the text.
  static const std::pair<int32_t, const char*> kKeys[] = {{TrainingInputStatistics, "Input"},
                                                          {TrainingOutputStatistics, "Output"},
                                                          {TrainingWeightsStatistics, "Points Weights"},
                                                          {TrainingNoiseStatistics, "Output Noise Variance"}};
  const std::vector<TrainingDomain> domains = model.getTrainingDomains();
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  bool ok = w.StartArray();
  for (const TrainingDomain& domain : domains) {
    if (!ok) break;
    ok = w.StartObject();
    for (const auto& k : kKeys) {
      const auto it = domain.find(k.first);
      // A domain with none of these entries comes out as {} and keeps its place in the array.
      if (ok && it != domain.end() && it->second) ok = key(w, k.second) && valueList(w, *it->second);
    }
    ok = ok && w.EndObject();
  }
  ok = ok && w.EndArray();
  return finish(buffer, ok, text);
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
