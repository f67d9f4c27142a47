#include "anvil/approx/composer/ModelComposer.h"

#include "tarn/common/surgery/ModelSurgery.h"
#include "tarn/statistics/StatisticsType.h"
#include "tarn/statistics/ValidationResult.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <map>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {

namespace ex = toolbox::exception;
namespace cv = model::CrossValidation;

void ComponentwiseModelsComposerImpl::append(const QXApproxModelImpl& model) {
  if (model.getSizeX() != inputSize)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (boost::format("The model for output #%3% has invalid input vector size: %1% (%2% expected)") %
                  model.getSizeX() % inputSize % models.size())
                     .str()));
  models.push_back(std::shared_ptr<QXApproxModelImpl>(model.clone()));
}

QXApproxModelImpl* ComponentwiseModelsComposerImpl::flush() {
  if (models.empty())
    QV_THROW(
        ex::WrongUsageException() << ex::ErrMessage("There are no models for different output components to join."));
  std::unique_ptr<model::SomeFunction> composed;
  if (models.size() == 1) {
    composed.reset(models.front()->function->clone());
  } else {
    model::ModelList parts;
    for (const auto& m : models) parts.push_back(std::shared_ptr<model::SomeFunction>(m->function->clone()));
    composed.reset(model::concatenateComponentModels(parts));
  }
  if (!composed)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Failed to join models for different output components."));
  if (!sampleFits(static_cast<uint64_t>(composed->sizeX()), static_cast<uint64_t>(composed->sizeF())))
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage("Invalid training sample."));
  const linalg::Matrix& x = sample.inputs;
  ModelInfo info;
  info.technique = models.front()->trainingDetails.technique;
  for (const auto& m : models)
    if (m->trainingDetails.technique != info.technique) info.technique.clear();
  info.samplePointsNumber = x.rows > 0 && x.cols > 0 ? static_cast<int32_t>(x.rows) : 0;
  std::string details;
  if (models.size() > 1) {
    details = "{";
    for (std::size_t i = 0; i < models.size(); ++i)
      details += (i ? "," : "") + (boost::format("\"Model for output #%1%\": ") % (i + 1)).str() + models[i]->info;
    details += "}";
  }
  std::unique_ptr<QXApproxModelImpl> result = composedModel(
      composed.release(), info, details, "Failed to create approximation model for different output components.");
  if (!result) return nullptr;
  if (models.size() == 1) {
    const auto& from = models.front()->trainingDetails;
    auto& to = result->trainingDetails;
    static_cast<QXApproxModelImpl::ModelTrainingBasicDetails&>(to) = from;
    to.trainingDataset = from.trainingDataset;
    to.overfittingControlDataset = from.overfittingControlDataset;
    to.smartSelectionValidation = from.smartSelectionValidation;
    to.submodels = from.submodels;
  } else {
    auto list = std::make_shared<std::vector<QXApproxModelImpl::SubmodelTrainingDetails>>();
    int64_t offset = 0;
    for (const auto& m : models) {
      const int64_t n = static_cast<int64_t>(m->getSizeF());
      const auto shifted = [&](QXApproxModelImpl::SubmodelTrainingDetails s) {
        if (s.dependentOutputs.size == 0) {
          s.dependentOutputs = linalg::IndexVector(n);
          for (int64_t k = 0; k < n; ++k) s.dependentOutputs[k] = offset + k;
        } else {
          s.dependentOutputs = s.dependentOutputs.clone();
          for (int64_t k = 0; k < s.dependentOutputs.size; ++k) s.dependentOutputs[k] += offset;
        }
        list->push_back(s);
      };
      if (m->trainingDetails.submodels)
        for (const auto& s : *m->trainingDetails.submodels) shifted(s);
      else
        shifted(partDetails(*m));
      offset += n;
    }
    result->trainingDetails.submodels = list;
  }
  logInfo("Approximation model for different output components has been successfully created.");
  return result.release();
}

void ComponentwiseModelsComposerImpl::mergeIVStatistics(const model::SomeFunction& composed, ModelInfo& info) {
  const int64_t outputs = composed.sizeF();
  const auto& codes = cv::defaultStatisticsCodes();
  std::map<std::string, std::size_t> byName;
  std::vector<linalg::Vector> values;
  for (std::size_t k = 0; k < codes.size(); ++k) {
    byName[cv::componentwiseEntryName(codes[k])] = k;
    values.emplace_back(outputs, statistics::emptySampleStatistics(codes[k]));
  }
  recordIVOptions(info);
  info.internalValidation = false;
  int64_t offset = 0;
  for (const auto& m : models) {
    const int64_t n = static_cast<int64_t>(m->getSizeF());
    const auto it = m->validationResults.find(InternalValidation);
    if (it != m->validationResults.end() && it->second) {
      for (const auto& entry : *it->second) {
        const auto code = byName.find(entry.first);
        if (code == byName.end()) continue;
        values[code->second].subarray(offset, offset + n - 1).inject(std::get<linalg::Vector>(entry.second));
        info.internalValidation = true;
      }
    }
    offset += n;
  }
  if (!info.internalValidation) return;
  logInfo("Calculating IV statistics of the final approximation model...");
  model::ErrorStatistics errors;
  for (std::size_t k = 0; k < codes.size(); ++k) errors.emplace_back(codes[k], values[k]);
  info.ivAccuracy = *cv::createValidationResult(errors, model::ValidationData());
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
