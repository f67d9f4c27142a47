// The completion of the per-level training-sample records after a load: the records a
// file lacks are made from the sub-models' stored statistics, the stored samples and the
// counts the information text recorded, and the model's errors go to the last record (when
// the file holds none, computed on the highest-fidelity sample).

#include "anvil/df/model/QXDFModelImpl.h"

#include "anvil/approx/model/SampleData.h"
#include "anvil/approx/model/TrainingAccuracy.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/statistics/DefaultSampleStatistics.h"
#include "tarn/statistics/ValidationValues.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <rapidjson/document.h>

#include <exception>
#include <memory>
#include <vector>

namespace {

using Record = QXDFModelImpl::TrainingSampleDetails;

int32_t countOf(const rapidjson::Value& object, const char* name) {
  const auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsInt()) return -1;
  return it->value.GetInt();
}

Record countsOf(const rapidjson::Value& object) {
  Record record;
  if (!object.IsObject()) return record;
  record.sampleSize = countOf(object, "Sample Size");
  record.duplicatePointsCount = countOf(object, "Duplicate Samples");
  record.ambiguousPointsCount = countOf(object, "Number of Ambiguous Points");
  return record;
}

// The counts of each level as the information text recorded them, lowest fidelity first;
// empty when the text holds none.
std::vector<Record> recordedCounts(const std::string& info) {
  std::vector<Record> records;
  try {
    rapidjson::Document document;
    document.Parse(info.c_str(), info.size());
    if (document.HasParseError() || !document.IsObject()) return records;
    const auto model = document.FindMember("ModelInfo");
    if (model == document.MemberEnd() || !model->value.IsObject()) return records;
    const auto builder = model->value.FindMember("Builder");
    if (builder == model->value.MemberEnd() || !builder->value.IsObject()) return records;
    const auto coarse = builder->value.FindMember("Coarse Sample");
    if (coarse != builder->value.MemberEnd()) {
      if (coarse->value.IsArray()) {
        for (const auto& level : coarse->value.GetArray()) records.push_back(countsOf(level));
      } else if (coarse->value.IsObject()) {
        records.push_back(countsOf(coarse->value));
      }
    }
    const auto accurate = builder->value.FindMember("Accurate Sample");
    if (accurate != builder->value.MemberEnd() && accurate->value.IsObject())
      records.push_back(countsOf(accurate->value));
  } catch (const std::exception&) {
    records.clear();
  }
  return records;
}

std::shared_ptr<const ValidationValues> findKind(const ValidationResults& results, int32_t kind) {
  const auto it = results.find(kind);
  return it == results.end() ? nullptr : it->second;
}

void copyKinds(Record& record, const ValidationResults& from, std::initializer_list<int32_t> kinds) {
  for (const int32_t kind : kinds)
    if (auto list = findKind(from, kind)) record.statistics[kind] = std::move(list);
}

void storeKind(Record& record, int32_t kind, const qv::k4core::linalg::Matrix& values,
               const qv::k4core::linalg::Vector& weights) {
  namespace st = qv::k4core::statistics;
  if (values.rows == 0 || values.cols == 0) return;
  st::SampleStatistics list;
  st::calculateDefaultSampleStatistics({values}, {weights}, list, true, qv::k4core::linalg::IndexVector());
  if (!list.empty())
    record.statistics[kind] =
        std::make_shared<const ValidationValues>(qv::k4core::model::statisticsValidationResult(list));
}

// Kinds 2 to 5 of the sample: its inputs and outputs weighted by the point weights, the
// weights as one column, the noise variances.
void storeSampleStatistics(Record& record, const qv::k4core::model::Sample& sample) {
  const auto& weights = sample.supplementary.weights;
  storeKind(record, 2, sample.inputs, weights);
  storeKind(record, 3, sample.outputs, weights);
  if (weights.size > 0)
    storeKind(record, 4, qv::k4core::linalg::Matrix(weights.size, 1, weights.data, weights.stride),
              qv::k4core::linalg::Vector());
  storeKind(record, 5, sample.supplementary.outputNoiseVariance, qv::k4core::linalg::Vector());
}

// The samples the sub-models keep, sub-model by sub-model (each in its stored order);
// empty when a sub-model keeps none it can give out.
std::vector<qv::k4core::model::Sample> keptSamples(const std::vector<std::shared_ptr<QXApproxModelImpl>>& models) {
  using qv::k4core::model::TrainingSampleExtractor;
  std::vector<qv::k4core::model::Sample> samples;
  for (const auto& m : models) {
    const auto* extractor = m ? dynamic_cast<const TrainingSampleExtractor*>(m->function.get()) : nullptr;
    if (!extractor) return {};
    const uint64_t count = extractor->trainingSamplesCount();
    const bool reversed = (extractor->trainingSampleFlags() & 0x2) != 0;
    for (uint64_t i = 0; i < count; ++i) samples.push_back(extractor->trainingSampleData(reversed ? count - 1 - i : i));
  }
  return samples;
}

bool hasUnknownCount(const Record& r) {
  return r.sampleSize == -1 || r.duplicatePointsCount == -1 || r.ambiguousPointsCount == -1;
}

}  // namespace

std::shared_ptr<const ValidationValues> QXDFModelImpl::errorsOn(const qv::k4core::model::Sample& sample) const {
  namespace qa = qv::k4core::qxapprox;
  // A stored sample is the file's word: errors are measured only on points of the model's
  // own widths, and only of a model with outputs.
  if (sizeF == 0 || sample.inputs.rows == 0 || sample.inputs.rows != sample.outputs.rows ||
      static_cast<uint64_t>(sample.inputs.cols) != sizeX || static_cast<uint64_t>(sample.outputs.cols) != sizeF)
    return nullptr;
  // Duplicate points merged, their multiplicities as weights, as a build prepares them.
  const qa::SampleData prepared = qa::SampleData::create(sample.inputs, sample.outputs, sample.supplementary,
                                                         qa::DuplicatePointsFilteringMode::ForceWeights);
  std::unique_ptr<qv::k4core::model::SomeFunction> combined;
  const qv::k4core::model::SomeFunction* function = nullptr;
  if (models.size() == 1) {
    function = models[0] ? models[0]->function.get() : nullptr;
  } else {
    combined.reset(createModelFunction());
    function = combined.get();
  }
  if (!function) return nullptr;
  ValidationValues errors = qa::calculateTrainingAccuracy(*function, {prepared}, qa::TrainingAccuracySettings());
  if (errors.empty()) return nullptr;
  return std::make_shared<const ValidationValues>(std::move(errors));
}

void QXDFModelImpl::completeTrainingSampleDetails() {
  std::shared_ptr<const ValidationValues> errors;
  if (!trainingSampleDetails.empty()) errors = findKind(trainingSampleDetails.back().statistics, 1);
  if (!errors && models.size() == 1 && models[0]) errors = findKind(models[0]->validationResults, 1);
  if (!errors) errors = findKind(validationResults, 1);

  if ((trainingSampleDetails.empty() || !errors) && !models.empty()) {
    const bool stored = !trainingDatasetDetails.samples.empty();
    std::vector<qv::k4core::model::Sample> samples;
    try {
      samples = stored ? trainingDatasetDetails.samples : keptSamples(models);
      if (!stored && differenceTechnique(technique) && samples.size() == 2 && samples[1].inputs.rows > 0 &&
          samples[1].inputs.cols > 0 && models[0] && models[0]->function) {
        // The difference model keeps the differences from the low-fidelity model: adding
        // that model's values restores the high-fidelity outputs.
        qv::k4core::model::Sample& high = samples[1];
        const qv::k4core::linalg::Matrix differences = high.outputs;
        high.outputs = qv::k4core::linalg::Matrix(differences.rows, differences.cols);
        const QXApproxModelImpl& low = *models[0];
        qv::toolbox::parallel::iterateOver(
            differences.rows,
            [&](int64_t r) {
              low.calcF(high.inputs.rowPtr(r), 1, high.outputs.rowPtr(r), 1);
              for (int64_t j = 0; j < differences.cols; ++j) high.outputs(r, j) += differences(r, j);
            },
            qv::toolbox::parallel::AnyDomain);
      }
      if (!samples.empty() && trainingSampleDetails.empty()) {
        // One record per sample; a single sample is the highest level of two.
        std::vector<Record> records(samples.size() == 1 ? 1 : 0);
        for (const auto& sample : samples) {
          Record record;
          if (stored) record.sampleSize = static_cast<int32_t>(sample.inputs.rows);
          storeSampleStatistics(record, sample);
          records.push_back(std::move(record));
        }
        trainingSampleDetails.swap(records);
      }
      if (!samples.empty() && !errors) errors = errorsOn(samples.back());
    } catch (const std::exception&) {
      samples.clear();
    }
    // Without samples the sub-models' own statistics stand in.
    if (samples.empty() && trainingSampleDetails.empty() && differenceTechnique(technique) && models.size() == 2 &&
        models[0] && models[1]) {
      trainingSampleDetails.resize(2);
      copyKinds(trainingSampleDetails[0], models[0]->validationResults, {2, 3, 4, 5});
      copyKinds(trainingSampleDetails[1], models[1]->validationResults, {2, 4});
    } else if (samples.empty() && trainingSampleDetails.empty() && technique == 2 && models.size() == 1 && models[0]) {
      trainingSampleDetails.resize(2);
      copyKinds(trainingSampleDetails[1], models[0]->validationResults, {1, 2, 3, 4, 5});
    }
  }

  bool unknown = trainingSampleDetails.empty();
  for (const Record& r : trainingSampleDetails) unknown = unknown || hasUnknownCount(r);
  if (unknown) {
    std::vector<Record> recorded = recordedCounts(info);
    if (trainingSampleDetails.empty()) {
      trainingSampleDetails = std::move(recorded);
    } else if (trainingSampleDetails.size() == recorded.size()) {
      for (std::size_t k = 0; k < recorded.size(); ++k) {
        Record& r = trainingSampleDetails[k];
        if (r.sampleSize == -1) r.sampleSize = recorded[k].sampleSize;
        if (r.duplicatePointsCount == -1) r.duplicatePointsCount = recorded[k].duplicatePointsCount;
        if (r.ambiguousPointsCount == -1) r.ambiguousPointsCount = recorded[k].ambiguousPointsCount;
      }
    }
  }

  if (errors && !trainingSampleDetails.empty()) trainingSampleDetails.back().statistics[1] = std::move(errors);
}
