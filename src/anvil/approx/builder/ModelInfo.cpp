/*
 * Fills a model's information record from its training sample and renders it as JSON through a
 * streaming RapidJSON writer. setTrainingDataset takes the counters and computes four statistics
 * lists; toJson later reads them with the rest of the record, so it must run after the fields are
 * set. The helpers append to one shared writer in call order, and most write just a value, so the
 * caller has to write the key first. Once a key is out, some value must follow, which is why
 * failures there end in null. The write-flags macro has to stand before the RapidJSON includes,
 * because those headers read it when they are included.
 */
#include "anvil/approx/builder/ModelInfo.h"

#include "anvil/approx/model/ModelOptions.h"
#include "tarn/statistics/DefaultSampleStatistics.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/options/Registry.h"

// NaN and infinities are written as NaN, Infinity and -Infinity.
#define RAPIDJSON_WRITE_DEFAULT_FLAGS ::rapidjson::kWriteNanAndInfFlag
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <strings.h>

namespace qv {
namespace k4core {
namespace qxapprox {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using statistics::StatisticsType;

namespace {

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// The size test keeps shorter texts from matching. An empty prefix matches any text, so
// optionsEntries checks for that case before calling.
bool startsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// The length is passed along, so a name with an embedded zero character is written whole instead
// of being cut there.
void key(Writer& w, const std::string& k) { w.Key(k.c_str(), static_cast<rapidjson::SizeType>(k.size())); }
void text(Writer& w, const std::string& t) { w.String(t.c_str(), static_cast<rapidjson::SizeType>(t.size())); }

void numbers(Writer& w, const linalg::Vector& v) {
  w.StartArray();
  for (int64_t i = 0; i < v.size; ++i) w.Double(v[i]);
  w.EndArray();
}

void matrixRows(Writer& w, const linalg::Matrix& m) {
  w.StartArray();
  for (int64_t i = 0; i < m.rows; ++i) numbers(w, m.row(i));
  w.EndArray();
}

// An empty list writes neither key nor object, so the section vanishes from the document. With
// scalars set, plain numbers are used only if each statistic holds exactly one value; a single
// longer or empty vector switches the whole section to arrays, so the two forms are never mixed.
void statisticsSection(Writer& w, const char* name, const SampleStatistics& list, bool scalars) {
  if (list.empty()) return;
  bool single = scalars;
  for (const auto& s : list) single = single && s.second.size == 1;
  w.Key(name);
  w.StartObject();
  for (const auto& s : list) {
    key(w, statistics::getStatisticsName(s.first, false));
    if (single)
      w.Double(s.second[0]);
    else
      numbers(w, s.second);
  }
  w.EndObject();
}

// Only entries with the componentwise prefix are written, under the rest of their name:
// "Componentwise:RMS" becomes "RMS", while "Aggregate:Mean RMS" is left out. If no entry matches,
// the result is an empty object.
void accuracySection(Writer& w, const model::ValidationResult& list) {
  const std::string prefix = model::CrossValidation::kComponentwisePrefix;
  w.StartObject();
  for (const auto& entry : list) {
    // A name shorter than the prefix compares as different, so substr below is reached only when
    // the whole prefix is there.
    if (entry.first.compare(0, prefix.size(), prefix) != 0) continue;
    key(w, entry.first.substr(prefix.size()));
    // The value's type picks the form: number, array, or array of rows. The last branch takes a
    // matrix for granted, and std::get would throw on another type.
    if (const double* d = std::get_if<double>(&entry.second))
      w.Double(*d);
    else if (const linalg::Vector* v = std::get_if<linalg::Vector>(&entry.second))
      numbers(w, *v);
    else
      matrixRows(w, std::get<linalg::Matrix>(entry.second));
  }
  w.EndObject();
}

// The internal-validation object: its settings under "Options", its figures under
// "Accuracy".
void internalValidationSection(Writer& w, const ModelInfo& info) {
  w.StartObject();
  w.Key("Options");
  w.StartObject();
  w.Key("Subset Count");
  w.Int(info.ivSubsetCount);
  w.Key("Training Count");
  w.Int(info.ivTrainingCount);
  w.Key("Random Seed");
  w.Int(info.ivRandomSeed);
  w.EndObject();
  w.Key("Accuracy");
  accuracySection(w, info.ivAccuracy);
  w.EndObject();
}

// A registered option turns its value into text, so even a number or a flag comes out as a JSON
// string. A name that is not registered keeps its own JSON type, as with 2.5 for "/GP/Internal".
void optionValue(Writer& w, const std::string& name, const opt::OptionValue& value) {
  // The key is already written when this runs, so an exception from the lookup or the conversion
  // is answered with null to keep the object well formed.
  try {
    const std::vector<opt::OptionBase*> found = opt::Registry::instance()->find(name);
    if (!found.empty()) {
      text(w, found.front()->toString(value));
      return;
    }
  } catch (...) {
    w.Null();
    return;
  }
  // The indexes follow the order of the types in OptionValue. If that order changes, these cases
  // must change with it, or std::get throws.
  switch (value.index()) {
    case 0:
      text(w, std::get<std::string>(value));
      break;
    case 1:
      w.Bool(std::get<bool>(value));
      break;
    case 2:
      w.Double(std::get<double>(value));
      break;
    case 3:
      w.Int(std::get<int>(value));
      break;
    default:
      w.Uint(std::get<unsigned int>(value));
      break;
  }
}

// Writes members only; the caller opens and closes the object. This lets detailsMember add one
// more member after them.
void optionsEntries(Writer& w, const opt::OptionsMap& map, const std::string& excluded) {
  for (const auto& entry : map) {
    // The exclusion is a prefix test that ignores case, not a comparison of whole names. With "//"
    // it drops "//Service/Hidden" but keeps "/GP/Internal".
    if (!excluded.empty() && startsWithNoCase(entry.first, excluded)) continue;
    key(w, entry.first);
    optionValue(w, entry.first, entry.second);
  }
}

// Writes the JSON parsed from the text; false (nothing written) when it does not parse.
bool embedded(Writer& w, const std::string& json) {
  rapidjson::Document d;
  // The text is parsed completely before anything reaches the writer, so a failure leaves the
  // writer as it was. The flag accepts NaN and Infinity, which this writer itself produces.
  d.Parse<rapidjson::kParseNanAndInfFlag>(json.c_str(), json.size());
  if (d.HasParseError()) return false;
  // Replays the parsed value as writer events, so it takes on the indentation of the surrounding
  // document.
  d.Accept(w);
  return true;
}

// When the external details are the only entry, their JSON becomes the value of "Details" itself.
// Beside other entries they move into a member of their own, after the others. Without them the
// entries are written plainly, and an empty map gives an empty object.
void detailsMember(Writer& w, const opt::OptionsMap& details) {
  const std::string externalName = ExternalTrainDriverModelDetails.name();
  auto external = details.find(externalName);
  if (external != details.end() && details.size() == 1) {
    if (!embedded(w, opt::valueToString(external->second))) w.Null();
    return;
  }
  w.StartObject();
  // The external entry is left out here because it is written separately below; the empty string
  // turns the exclusion off.
  optionsEntries(w, details, external != details.end() ? externalName : std::string());
  if (external != details.end()) {
    const std::string json = opt::valueToString(external->second);
    w.Key("External Model Details");
    if (!embedded(w, json)) w.Null();
  }
  w.EndObject();
}

}  // namespace

const std::vector<StatisticsType>& ModelInfo::defaultStatistics() { return statistics::defaultSampleStatistics(); }

void ModelInfo::calculateDefaultSampleStatistics(const std::vector<linalg::Matrix>& samples,
                                                 const std::vector<linalg::Vector>& weights, SampleStatistics& result,
                                                 bool allowWeightsMismatch,
                                                 const linalg::IndexVector& categoricalSizes) {
  statistics::calculateDefaultSampleStatistics(samples, weights, result, allowWeightsMismatch, categoricalSizes);
}

void ModelInfo::setTrainingDataset(const SampleData& sample, const linalg::IndexVector& categoricalInputSizes,
                                   const linalg::IndexVector& categoricalOutputSizes) {
  samplePointsNumber = static_cast<int32_t>(sample.inputs.rows);
  effectiveInputSize = static_cast<int32_t>(sample.effectiveInputDimension);
  effectiveOutputSize = static_cast<int32_t>(sample.effectiveOutputDimension);
  duplicatePoints = static_cast<int32_t>(sample.duplicatesCount);
  ambiguousPoints = static_cast<int32_t>(sample.ambiguousCount);
  const linalg::Vector& weights = sample.supplementaryData.weights;
  // Mismatched weights are tolerated here: a weight vector of the wrong length is ignored and the
  // statistics come out unweighted, without an exception.
  calculateDefaultSampleStatistics({sample.inputs}, {weights}, inputStatistics, true, categoricalInputSizes);
  calculateDefaultSampleStatistics({sample.outputs}, {weights}, outputStatistics, true, categoricalOutputSizes);
  linalg::Matrix weightColumn;
  // Presents the weights as a one-column matrix over the same memory, keeping their stride.
  // Without weights the matrix stays empty, so its statistics are empty too and toJson omits that
  // section.
  if (weights.size > 0) weightColumn = linalg::Matrix(weights.size, 1, weights.data, weights.stride);
  calculateDefaultSampleStatistics({weightColumn}, {}, weightsStatistics, true, linalg::IndexVector());
  calculateDefaultSampleStatistics({sample.supplementaryData.outputNoiseVariance}, {}, noiseVarianceStatistics, true,
                                   linalg::IndexVector());
}

// Returns a reference into this record, so it lives only as long as the record and shows new
// values after the next setTrainingDataset.
const SampleStatistics& ModelInfo::trainingDatasetStatistics(int component) const {
  switch (component) {
    case Input:
      return inputStatistics;
    case Output:
      return outputStatistics;
    case PointsWeights:
      return weightsStatistics;
    case OutputNoiseVariance:
      return noiseVarianceStatistics;
    default:
      QV_THROW(ex::WrongArgumentException("Invalid argument is given")
               << ex::ErrMessage("Invalid or unsupported training dataset component requested!"));
  }
}

// Unlike toJson, nothing is excluded, so names starting with "//" appear too, and the writer keeps
// its default indentation.
std::string ModelInfo::optionsJson(const opt::OptionsMap& map) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  optionsEntries(w, map, std::string());
  w.EndObject();
  return buffer.GetString();
}

std::string ModelInfo::toJson() const {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.SetIndent(' ', 2);
  w.SetFormatOptions(rapidjson::kFormatSingleLineArray);
  // Digits after the fifteenth decimal place are cut off, not rounded, so 1e-20 is written as 0.0.
  w.SetMaxDecimalPlaces(15);
  w.StartObject();
  w.Key("ModelInfo");
  w.StartObject();
  w.Key("Builder");
  w.StartObject();
  w.Key("Id");
  text(w, builderId);
  if (!comment.empty()) {
    w.Key("Comment");
    text(w, comment);
  }
  w.Key("Interface");
  text(w, interfaceName);
  w.Key("Timestamp");
  text(w, timestamp);
  w.Key("Technique");
  text(w, technique);
  w.Key("Training Dataset");
  w.StartObject();
  w.Key("Sample Points Number");
  w.Int(samplePointsNumber);
  w.Key("Duplicate Sample Points");
  w.Int(duplicatePoints);
  w.Key("Number of Ambiguous Points");
  w.Int(ambiguousPoints);
  w.Key("Effective Input Size");
  w.Int(effectiveInputSize);
  w.Key("Effective Output Size");
  w.Int(effectiveOutputSize);
  w.Key("Sample Statistics");
  w.StartObject();
  statisticsSection(w, "Input", inputStatistics, false);
  statisticsSection(w, "Output", outputStatistics, false);
  // Only the weights ask for plain numbers, as they always form one column. The other sections
  // keep arrays even for a single column, so their shape does not depend on the sample's width.
  statisticsSection(w, "Sample Points Weights", weightsStatistics, true);
  statisticsSection(w, "Output Noise Variance", noiseVarianceStatistics, false);
  w.EndObject();
  w.EndObject();
  w.Key("Random Seed");
  w.Int(randomSeed);
  // The text is parsed before the key is written, so an initial model that does not parse leaves
  // the member out, where "Details" would show null.
  if (!initialModel.empty()) {
    rapidjson::Document d;
    d.Parse<rapidjson::kParseNanAndInfFlag>(initialModel.c_str(), initialModel.size());
    if (!d.HasParseError()) {
      w.Key("Initial Model");
      d.Accept(w);
    }
  }
  w.Key("Details");
  detailsMember(w, details);
  // Closes "Builder"; the members that follow are its siblings inside "ModelInfo".
  w.EndObject();
  w.Key("Smoothness Factor");
  matrixRows(w, smoothnessFactor);
  w.Key("Model");
  w.StartObject();
  w.Key("Input Size");
  w.Int(inputSize);
  w.Key("Output Size");
  w.Int(outputSize);
  w.Key("PE Sizes");
  w.StartArray();
  for (int32_t s : peSizes) w.Int(s);
  w.EndArray();
  w.Key("AE Available");
  w.Bool(aeAvailable);
  w.Key("PE Available");
  w.Bool(peAvailable);
  w.Key("Static Smoothness Available");
  w.Bool(staticSmoothnessAvailable);
  w.Key("Outputs Rearrangement Available");
  w.Bool(outputsRearrangementAvailable);
  w.EndObject();
  if (!trainingAccuracy.empty()) {
    w.Key("Training Set Accuracy");
    w.StartObject();
    w.Key("Options");
    w.StartObject();
    w.Key("Sample Points Used In Calculation");
    w.Int(trainingAccuracyPoints);
    w.EndObject();
    w.Key("Accuracy");
    accuracySection(w, trainingAccuracy);
    w.EndObject();
  }
  if (internalValidation) {
    w.Key("Internal Validation");
    internalValidationSection(w, *this);
  }
  w.Key("Options");
  w.StartObject();
  optionsEntries(w, options, "//");
  w.EndObject();
  w.EndObject();
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Sets the same indentation and array style as toJson but no limit on decimal places, so very
// small figures can differ from those in the full document.
std::string ModelInfo::internalValidationJson() const {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.SetIndent(' ', 2);
  w.SetFormatOptions(rapidjson::kFormatSingleLineArray);
  internalValidationSection(w, *this);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
