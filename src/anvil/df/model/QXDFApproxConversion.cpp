// Data-fusion model data read as an approximation model: the data-fusion model is loaded
// and its combined model function, stored results, samples and texts are taken over.
// Registered with the approximation model's loader while the library loads.

#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/df/model/QXDFModelImpl.h"
#include "toolbox/exception/Exception.h"

#include <memory>

namespace ex = qv::toolbox::exception;

namespace {

constexpr uint32_t kAllSections = 0x7F;

// Fills target from a data-fusion stream. A mask of 0 stands for all sections; whole is handed on
// to the loader unchanged.
void convert(QXApproxModelImpl& target, vex::qx::IFile* stream, uint32_t mask, bool whole) {
  if (mask == 0) mask = kAllSections;
  QXDFModelImpl source;
  // The model section is loaded under any mask, so the function can be installed whenever models
  // are present; their absence is an error only if the caller asked for them.
  source.load(stream, mask | SectionModel, whole);
  if ((mask & SectionModel) && source.models.empty())
    QV_THROW(
        ex::WrongLoadedModelFile("Failed to read model data: binary data are corrupted or model was created in a "
                                 "newer version."));
  if (!source.models.empty()) target.installFunction(source.createModelFunction());
  // The results are chosen anew below: statistics from the training-sample records, then internal
  // validation from the model.
  target.validationResults.clear();
  auto& training = target.trainingDetails;
  if (!source.trainingSampleDetails.empty()) {
    const QXDFModelImpl::TrainingSampleDetails& last = source.trainingSampleDetails.back();
    if (!last.statistics.empty()) {
      for (const auto& entry : last.statistics) target.validationResults[entry.first] = entry.second;
    } else {
      // The last record has no statistics, so the nearest earlier one that has input statistics
      // lends them. With three records, index 1 is tried and then 0; with a single record the loop
      // does not run.
      for (std::size_t k = source.trainingSampleDetails.size() - 1; k-- > 0;) {
        const auto& statistics = source.trainingSampleDetails[k].statistics;
        const auto it = statistics.find(TrainingInputStatistics);
        if (it == statistics.end()) continue;
        target.validationResults[TrainingInputStatistics] = it->second;
        break;
      }
    }
    if (target.validationResults.count(TrainingInputStatistics)) {
      training.samplePointsNumber = last.sampleSize;
      training.duplicateSamplePoints = last.duplicatePointsCount;
      training.ambiguousPoints = last.ambiguousPointsCount;
    }
  }
  // Only internal validation is taken from the model's own results.
  if (mask & SectionInternalValidation) {
    const auto it = source.validationResults.find(InternalValidation);
    if (it != source.validationResults.end()) target.validationResults[InternalValidation] = it->second;
  }
  const auto& details = source.trainingDatasetDetails;
  if ((mask & SectionTrainingSample) && !details.samples.empty()) {
    // The samples are ordered from low to high fidelity, so the last one is the high-fidelity
    // sample.
    const qv::k4core::model::Sample& sample = details.samples.back();
    training.trainingDataset.inputs = sample.inputs;
    training.trainingDataset.outputs = sample.outputs;
    training.trainingDataset.outputNoiseVariance = sample.supplementary.outputNoiseVariance;
    training.trainingDataset.pointsWeights = sample.supplementary.weights;
  }
  // For example, VFGP becomes "QXDF:VFGP".
  if (!details.techniqueName.empty()) training.technique = "QXDF:" + details.techniqueName;
  training.options = details.options;
  // Without this section the target must not keep a dataset it held before.
  if (!(mask & SectionTrainingSample)) training.trainingDataset = DatasetRecord();
  if (mask & SectionInfo) target.info = source.info;
  if (mask & SectionBuildLog) target.buildLog.append(source.buildLog);
  // The loader sets these text pointers even when the data have no such text, so they can be
  // dereferenced.
  if (mask & SectionComment) target.comment = std::make_shared<const std::string>(*source.comment);
  if (mask & SectionAnnotations) target.annotations = std::make_shared<const std::string>(*source.annotations);
  // The metainfo belongs to no section and is taken over under any mask.
  target.metainfo = std::make_shared<const std::string>(*source.metainfo);
}

// The comma expression makes the registration run as the initializer of this constant and then
// yields true.
const bool kRegistered =
    (registerMultiFidelityConversion(MultiFidelityConversion{convert, QXDFModelImpl::availableChunks}), true);

}  // namespace
