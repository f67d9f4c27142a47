// The completion of the per-level training-sample records after a load: the records a
// file lacks are made from the sub-models' stored statistics, the stored samples and the
// counts the information text recorded, and the model's errors go to the last record.

#include "anvil/df/model/QXDFModelImpl.h"

#include <rapidjson/document.h>

#include <exception>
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

bool hasUnknownCount(const Record& r) {
  return r.sampleSize == -1 || r.duplicatePointsCount == -1 || r.ambiguousPointsCount == -1;
}

}  // namespace

void QXDFModelImpl::completeTrainingSampleDetails() {
  std::shared_ptr<const ValidationValues> errors;
  if (!trainingSampleDetails.empty()) errors = findKind(trainingSampleDetails.back().statistics, 1);
  if (!errors && models.size() == 1 && models[0]) errors = findKind(models[0]->validationResults, 1);
  if (!errors) errors = findKind(validationResults, 1);

  if (trainingSampleDetails.empty() && !models.empty()) {
    const auto& samples = trainingDatasetDetails.samples;
    if (!samples.empty()) {
      // One record per stored sample; a single sample is the highest level of two.
      if (samples.size() == 1) trainingSampleDetails.emplace_back();
      for (const auto& sample : samples) {
        Record record;
        record.sampleSize = static_cast<int32_t>(sample.inputs.rows);
        trainingSampleDetails.push_back(std::move(record));
      }
    } else if (differenceTechnique(technique) && models.size() == 2 && models[0] && models[1]) {
      trainingSampleDetails.resize(2);
      copyKinds(trainingSampleDetails[0], models[0]->validationResults, {2, 3, 4, 5});
      copyKinds(trainingSampleDetails[1], models[1]->validationResults, {2, 4});
    } else if (technique == 2 && models.size() == 1 && models[0]) {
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
