/*
 * Records how a fusion model was built, both as JSON text and as numeric statistics kept in the
 * model. writeModelInfo collects the job's settings, sample counts and validation results into one
 * document, places the model's earlier text inside it and replaces that text, then measures the
 * finished model on the high-fidelity sample. writeTrainingSampleDetails makes a similar
 * statistical record for each sample in a list. Both store lists under the same numeric keys, with
 * 1 for the errors and 2 to 5 for the sample statistics, and both need a model that can already
 * create its function.
 */
#include "anvil/df/QXDFModelInfo.h"

#include "anvil/approx/builder/ModelInfo.h"
#include "anvil/approx/builder/QXApproxBuilderDriverImpl.h"
#include "anvil/df/QXDFBuilderJob.h"
#include "anvil/df/model/QXDFModelImpl.h"
#include "anvil/qx/BuildInfo.h"
#include "anvil/qx/callback/StopReport.h"
#include "anvil/qx/options/JsonNumbers.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/statistics/ValidationValues.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cmath>
#include <memory>
#include <string>
#include <variant>

namespace qv {
namespace k4core {
namespace qxdf {

namespace {

using qxapprox::ModelInfo;
using qxapprox::SampleData;
using Value = rapidjson::Value;
using Allocator = rapidjson::Document::AllocatorType;

// The allocator makes RapidJSON copy the text, so temporary strings may be passed. Giving the
// length keeps any zero characters inside the text.
Value textValue(const std::string& text, Allocator& a) {
  return Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), a);
}

// The name is copied, and AddMember moves the value out of its argument, so callers hand over
// temporaries or use std::move.
void add(Value& object, const char* name, Value value, Allocator& a) { object.AddMember(Value(name, a), value, a); }

Value sampleCounts(const SampleData& s, Allocator& a) {
  Value o(rapidjson::kObjectType);
  add(o, "Sample Size", Value(static_cast<uint64_t>(s.size())), a);
  add(o, "Duplicate Samples", Value(static_cast<uint64_t>(s.duplicatesCount)), a);
  add(o, "Number of Ambiguous Points", Value(static_cast<uint64_t>(s.ambiguousCount)), a);
  add(o, "Effective Input Size", Value(static_cast<uint64_t>(s.effectiveInputDimension)), a);
  add(o, "Effective Output Size", Value(static_cast<uint64_t>(s.effectiveOutputDimension)), a);
  return o;
}

// The options as an object, each value as its registered option writes it.
Value optionsValue(const toolbox::options::OptionsMap& map, Allocator& a) {
  rapidjson::Document d;
  // NaN and infinity are accepted while reading, since option values may hold them; writeModelInfo
  // replaces them before the text is written.
  d.Parse<rapidjson::kParseNanAndInfFlag>(ModelInfo::optionsJson(map).c_str());
  if (d.HasParseError() || !d.IsObject()) return Value(rapidjson::kObjectType);
  // A deep copy into the target's allocator: d owns the memory of what it parsed and is destroyed
  // on return.
  return Value(d, a);
}

// The named list of the statistics, or none when there are no statistics.
std::shared_ptr<const ValidationValues> namedList(const qxapprox::SampleStatistics& statistics) {
  if (statistics.empty()) return nullptr;
  return std::make_shared<const ValidationValues>(model::statisticsValidationResult(statistics));
}

// A null or empty list removes the entry, so writing again into the same results leaves no
// outdated list under that key.
void store(ValidationResults& results, int32_t kind, std::shared_ptr<const ValidationValues> list) {
  if (list && !list->empty())
    results[kind] = std::move(list);
  else
    results.erase(kind);
}

// The four statistics of a sample: inputs and outputs weighted by the point weights,
// the weights, the noise variances.
ModelInfo sampleStatistics(const SampleData& sample) {
  // The statistics are a by-product of giving the sample to a temporary ModelInfo; the callers
  // read only its statistics fields.
  ModelInfo info;
  info.setTrainingDataset(sample, linalg::IndexVector(), linalg::IndexVector());
  return info;
}

void storeStatistics(ValidationResults& results, const ModelInfo& info) {
  store(results, 2, namedList(info.inputStatistics));
  store(results, 3, namedList(info.outputStatistics));
  store(results, 4, namedList(info.weightsStatistics));
  store(results, 5, namedList(info.noiseVarianceStatistics));
}

// The errors of the function on the sample; empty when none result.
model::ValidationResult errorsOn(const model::SomeFunction* function, const SampleData& sample,
                                 const toolbox::options::OptionsMap& options) {
  ModelInfo info;
  // The sample is passed as a list of one, and the empty callback drops the messages of the
  // calculation. Only trainingAccuracy is taken from the temporary info.
  qxapprox::QXApproxBuilderDriverImpl::calculateApproximationErrors(function, {sample}, options, info,
                                                                    [](const std::string&) {});
  return info.trainingAccuracy;
}

}  // namespace

void writeModelInfo(const QXDFBuilderJob& job, QXDFModelImpl& model, const toolbox::options::OptionsMap& details) {
  rapidjson::Document document(rapidjson::kObjectType);
  Allocator& a = document.GetAllocator();
  Value builder(rapidjson::kObjectType);
  add(builder, "Id", textValue(qx::buildStamp(), a), a);
  add(builder, "Interface", Value("QXDFBuilderAPI", a), a);
  add(builder, "Timestamp", textValue(qxapprox::localTimestamp(), a), a);
  add(builder, "Technique", textValue(techniqueName(job.technique), a), a);
  add(builder, "Random Seed", Value(static_cast<int64_t>(job.seed)), a);
  add(builder, "Accurate Sample", sampleCounts(job.highFidelity, a), a);
  // The shape depends on the count: one sample gives an object, several give an array in job
  // order, and none leaves the member out.
  if (job.lowFidelity.size() == 1) {
    add(builder, "Coarse Sample", sampleCounts(job.lowFidelity.front(), a), a);
  } else if (!job.lowFidelity.empty()) {
    Value coarse(rapidjson::kArrayType);
    for (const SampleData& s : job.lowFidelity) coarse.PushBack(sampleCounts(s, a), a);
    add(builder, "Coarse Sample", std::move(coarse), a);
  }
  add(builder, "Details", optionsValue(details, a), a);
  // "Stopped" appears only when a stop is reported; readers must take its absence as false.
  if (qx::reportStop(job.watcher, job.logger)) add(builder, "Stopped", Value(true), a);
  Value modelValue(rapidjson::kObjectType);
  add(modelValue, "Input Size", Value(static_cast<uint64_t>(model.sizeX)), a);
  add(modelValue, "Output Size", Value(static_cast<uint64_t>(model.sizeF)), a);
  add(modelValue, "AE Available", Value(model.hasFeature(QXDFModelImpl::AccuracyEvaluation)), a);
  Value root(rapidjson::kObjectType);
  add(root, "Builder", std::move(builder), a);
  add(root, "Model", std::move(modelValue), a);
  if (!job.ivResults.empty()) {
    Value iv(rapidjson::kObjectType), settings(rapidjson::kObjectType), accuracy(rapidjson::kObjectType);
    add(settings, "Subset Count", Value(static_cast<int64_t>(job.ivSubsetCount)), a);
    add(settings, "Training Count", Value(static_cast<int64_t>(job.ivSessionCount)), a);
    add(settings, "Random Seed", Value(static_cast<int64_t>(job.ivSeed)), a);
    const std::string prefix = "Componentwise:";
    for (const auto& entry : job.ivResults) {
      // Only the componentwise entries are written, without their prefix: "Componentwise:X"
      // becomes "X". A key shorter than the prefix simply compares unequal.
      if (entry.first.compare(0, prefix.size(), prefix) != 0) continue;
      Value v;
      if (const double* d = std::get_if<double>(&entry.second)) {
        v = Value(*d);
      } else if (const linalg::Vector* vec = std::get_if<linalg::Vector>(&entry.second)) {
        v = Value(rapidjson::kArrayType);
        for (int64_t i = 0; i < vec->size; ++i) v.PushBack(Value((*vec)[i]), a);
      } else {
        // Reached when the value is neither a number nor a vector; std::get would throw if it were
        // not a matrix. A 2 by 3 matrix becomes two arrays of three numbers.
        const linalg::Matrix& m = std::get<linalg::Matrix>(entry.second);
        v = Value(rapidjson::kArrayType);
        for (int64_t i = 0; i < m.rows; ++i) {
          Value row(rapidjson::kArrayType);
          for (int64_t j = 0; j < m.cols; ++j) row.PushBack(Value(m(i, j)), a);
          v.PushBack(std::move(row), a);
        }
      }
      accuracy.AddMember(textValue(entry.first.substr(prefix.size()), a), std::move(v), a);
    }
    add(iv, "Options", std::move(settings), a);
    add(iv, "Accuracy", std::move(accuracy), a);
    add(root, "Internal Validation", std::move(iv), a);
  }
  add(root, "Options", optionsValue(job.options, a), a);
  {
    rapidjson::Document previous;
    // Must be read before model.info is overwritten below. Text that does not parse is left out,
    // and a second call would nest the first call's output under "Approx".
    previous.Parse<rapidjson::kParseNanAndInfFlag>(model.info.c_str());
    if (!previous.HasParseError()) add(root, "Approx", Value(previous, a), a);
  }
  add(document, "ModelInfo", std::move(root), a);
  // Has to come before writing: the writer refuses NaN and infinity, Accept would then return
  // false, and the whole text would shrink to "{}".
  qx::replaceNonFiniteNumbers(document);
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 2);
  writer.SetFormatOptions(rapidjson::kFormatSingleLineArray);
  writer.SetMaxDecimalPlaces(15);
  model.info = document.Accept(writer) ? buffer.GetString() : "{}";

  const ModelInfo statistics = sampleStatistics(job.highFidelity);
  std::unique_ptr<model::SomeFunction> function(model.createModelFunction());
  const model::ValidationResult errors = errorsOn(function.get(), job.highFidelity, job.options);
  // When no errors result, the null pointer makes store remove key 1 instead of keeping an earlier
  // list.
  store(model.validationResults, 1, errors.empty() ? nullptr : std::make_shared<const ValidationValues>(errors));
  storeStatistics(model.validationResults, statistics);

  // The last model's own counts, where it recorded none.
  if (!model.models.empty() && model.models.back()) {
    auto& training = model.models.back()->trainingDetails;
    // A negative count means not recorded: -1 with 80 high-fidelity points becomes 80, while a
    // recorded 0 stays 0.
    if (training.samplePointsNumber < 0) training.samplePointsNumber = static_cast<int32_t>(job.highFidelity.size());
    if (training.duplicateSamplePoints < 0)
      training.duplicateSamplePoints = static_cast<int32_t>(job.highFidelity.duplicatesCount);
    if (training.ambiguousPoints < 0) training.ambiguousPoints = static_cast<int32_t>(job.highFidelity.ambiguousCount);
  }
}

// Builds one record per sample, in the order given. Only the last one also gets the model's
// errors, so the high-fidelity sample has to come last.
void writeTrainingSampleDetails(QXDFModelImpl& model, const std::vector<SampleData>& samples) {
  std::vector<QXDFModelImpl::TrainingSampleDetails> records;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const SampleData& s = samples[k];
    QXDFModelImpl::TrainingSampleDetails record;
    record.sampleSize = static_cast<int32_t>(s.size());
    record.duplicatePointsCount = static_cast<int32_t>(s.duplicatesCount);
    record.ambiguousPointsCount = static_cast<int32_t>(s.ambiguousCount);
    storeStatistics(record.statistics, sampleStatistics(s));
    if (k + 1 == samples.size()) {
      std::unique_ptr<model::SomeFunction> function(model.createModelFunction());
      const model::ValidationResult errors = errorsOn(function.get(), s, toolbox::options::OptionsMap());
      // Without errors, key 1 is simply missing from the new record, so there is nothing to
      // remove.
      if (!errors.empty()) record.statistics[1] = std::make_shared<const ValidationValues>(errors);
    }
    records.push_back(std::move(record));
  }
  // Swapped in only once all records are complete, so an exception above leaves the model's former
  // details untouched. An empty list of samples clears them.
  model.trainingSampleDetails.swap(records);
}

}  // namespace qxdf
}  // namespace k4core
}  // namespace qv
