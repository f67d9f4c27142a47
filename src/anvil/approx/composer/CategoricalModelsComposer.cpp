/*
 * Joins models trained for separate combinations of categorical input values into one model.
 * append checks each model, derives its signature (the value it holds for every categorical input)
 * and stores a clone and the signature at the same index of two parallel lists. flush needs at
 * least one appended model; it turns those lists into a signature table and a part list, joins
 * them, and gathers training details and a description from the parts. mergeIVStatistics pools the
 * validation rows stored with the class models and computes errors over the pooled rows, while
 * mergeOutputTransformations reconciles the output choices found in their options.
 */
#include "anvil/approx/composer/ModelComposer.h"

#include "anvil/approx/builder/QXApproxBuilderDriverImpl.h"
#include "tarn/common/surgery/ModelSurgery.h"
#include "tarn/statistics/ClassificationError.h"
#include "tarn/statistics/ErrorCalculators.h"
#include "tarn/statistics/StatisticsType.h"
#include "tarn/statistics/ValidationResult.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <variant>

namespace qv {
namespace k4core {
namespace qxapprox {

namespace ex = toolbox::exception;
namespace cv = model::CrossValidation;
using Variability = model::SomeFunction::VariableVariability;

namespace {

// Shared exit of append for a model without a function and for a categorical input that cannot be
// pinned to exactly one value.
[[noreturn]] void unreadableSignature() {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Cannot read categorical signature from the model given!"));
}

// The stored input statistic of that code, or an empty vector.
linalg::Vector inputStatistic(const QXApproxModelImpl& m, statistics::StatisticsType code) {
  const auto it = m.validationResults.find(TrainingInputStatistics);
  if (it == m.validationResults.end() || !it->second) return linalg::Vector();
  const std::string& name = statistics::getStatisticsName(code, false);
  // Entries are searched by name, and std::get throws if the entry found holds something other
  // than a vector.
  for (const auto& entry : *it->second)
    if (entry.first == name) return std::get<linalg::Vector>(entry.second);
  return linalg::Vector();
}

}  // namespace

// Every check comes before the two push_back calls at the end, so a rejected model leaves models
// and signatures as they were and their indices stay matched.
void CategoricalModelsComposerImpl::append(const QXApproxModelImpl& m) {
  if (m.getSizeX() != inputSize)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                    "The categorical model given has invalid input vector size: %1% (%2% expected)") %
                                m.getSizeX() % inputSize)
                                   .str()));
  // Zero means the output size is not known yet, so the first model fixes it. If that model has 2
  // outputs, a later one with 3 is refused.
  if (outputSize == 0) outputSize = m.getSizeF();
  if (m.getSizeF() != outputSize)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                    "The categorical model given has invalid output vector size: %1% (%2% expected)") %
                                m.getSizeF() % outputSize)
                                   .str()));
  if (!m.function) unreadableSignature();
  // These statistics matter only for neglected inputs; either vector may come back empty, which
  // the size tests in the loop catch before indexing.
  const linalg::Vector max = inputStatistic(m, statistics::StatisticsType::Max);
  const linalg::Vector min = inputStatistic(m, statistics::StatisticsType::Min);
  const int64_t n = static_cast<int64_t>(inputSize);
  linalg::Vector signature(categoricalInputs.size);
  for (int64_t k = 0; k < categoricalInputs.size; ++k) {
    const int64_t c = categoricalInputs[k];
    const auto v = m.function->variableInfo(model::SomeFunction::VariableCausality::Input, c);
    // A neglected input can still have had one constant value in the training data, and equal
    // bounds reveal it: max 3 and min 3 give signature value 3. NaN bounds compare unequal and
    // fall through to the value list.
    if (v.variability == Variability::Neglected && max.size == n && min.size == n && max[c] == min[c]) {
      signature[k] = max[c];
      continue;
    }
    // Otherwise the function itself must list exactly one value. An enumeration of {4} gives 4,
    // while {1, 2} does not identify a class and throws.
    const bool listed = v.variability == Variability::Neglected || v.variability == Variability::Constant ||
                        v.variability == Variability::Enumeration;
    if (!listed || v.values.size != 1) unreadableSignature();
    signature[k] = v.values[0];
  }
  // A second model of the same class would never be evaluated.
  for (const linalg::Vector& s : signatures) {
    // The comparison is exact and needs every position to match, so (1, 2) and (1, 3) are
    // different classes. With no categorical inputs all signatures are empty and equal, so a
    // second model is refused.
    bool same = true;
    for (int64_t k = 0; k < s.size; ++k) same = same && s[k] == signature[k];
    if (same)
      QV_THROW(ex::WrongArgumentException()
               << ex::ErrMessage("The categorical model given has the signature of a model appended before"));
  }
  // The composer keeps its own clone, so the caller's model may change or go away before flush.
  models.push_back(std::shared_ptr<QXApproxModelImpl>(m.clone()));
  signatures.push_back(signature);
}

// Works output by output over the options of the class models and stores the outcome in the
// composer's options. Nothing is stored when the composer's own list comes back empty.
void CategoricalModelsComposerImpl::mergeOutputTransformations() {
  try {
    const std::vector<model::OutputTransformation> own = outputTransformations(outputSize);
    if (own.empty()) return;
    // An output keeps the choice every class model agrees on, else none is fixed; the
    // composer's own choices win.
    const auto unset = model::OutputTransformation::Auto;
    std::vector<model::OutputTransformation> kinds(outputSize, unset);
    std::vector<bool> seen(outputSize, false);
    for (const auto& m : models) {
      if (!m->trainingDetails.options) continue;
      const auto v = readOutputTransformations(*m->trainingDetails.options, outputSize);
      for (std::size_t i = 0; i < kinds.size(); ++i) {
        // A conflict is lasting: seen stays true, so a later explicit choice differs from the
        // unset kind and resets it again. Choices A, B, A from three models leave the output
        // unset.
        if (seen[i] && v[i] != kinds[i]) {
          kinds[i] = unset;
        } else if (!seen[i]) {
          kinds[i] = v[i];
          seen[i] = v[i] != unset;
        }
      }
    }
    for (std::size_t i = 0; i < kinds.size(); ++i)
      if (own[i] != unset) kinds[i] = own[i];
    storeOutputTransformations(kinds);
  } catch (...) {
    // Options that cannot be read stay as they were.
  }
}

// The caller owns the returned pointer. The composer's lists are not cleared here, so the appended
// models remain in place after the call.
QXApproxModelImpl* CategoricalModelsComposerImpl::flush() {
  if (models.empty()) QV_THROW(ex::WrongUsageException() << ex::ErrMessage("There are no categorical models to join!"));
  if (!sampleFits(inputSize, outputSize))
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage("Invalid training sample."));
  // Row i of the table must describe parts[i]; both are filled in the same loop so that a
  // signature cannot end up beside another class's function.
  linalg::Matrix table(static_cast<int64_t>(models.size()), categoricalInputs.size);
  model::ModelList parts;
  for (std::size_t i = 0; i < models.size(); ++i) {
    table.row(static_cast<int64_t>(i)).inject(signatures[i]);
    parts.push_back(std::shared_ptr<model::SomeFunction>(models[i]->function->clone()));
  }
  std::unique_ptr<model::SomeFunction> joined(model::composeClassModels(categoricalInputs, table, parts));
  if (!joined) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Failed to join categorical models"));
  // A null result means there is no replacement and joined stays; otherwise reset deletes the
  // larger function and takes over the new one.
  if (model::SomeFunction* smaller = optimizeModelSize(joined.get(), parts, 1.0)) joined.reset(smaller);
  mergeOutputTransformations();

  ModelInfo info;
  // The technique is kept only if all class models share it; the loop below clears it at the first
  // difference.
  info.technique = models.front()->trainingDetails.technique;
  // The description is assembled as JSON text. Inputs 0 and 3 with the signature (1, 2.5) give
  // {"Categorical inputs":[0,3],"Signature #1":[1,2.5],"Model #1":...}. Each model's info is
  // inserted without quotes, so it has to be a valid JSON value itself.
  std::string details = "{\"Categorical inputs\":[";
  for (int64_t k = 0; k < categoricalInputs.size; ++k) details += (k ? "," : "") + std::to_string(categoricalInputs[k]);
  details += "]";
  for (std::size_t i = 0; i < models.size(); ++i) {
    const auto& d = models[i]->trainingDetails;
    if (d.technique != info.technique) info.technique.clear();
    // Counts are summed over the classes, with negative ones taken as 0: 5, -1 and 7 give 12.
    info.samplePointsNumber += std::max(d.samplePointsNumber, 0);
    info.duplicatePoints += std::max(d.duplicateSamplePoints, 0);
    info.ambiguousPoints += std::max(d.ambiguousPoints, 0);
    // The first value is written without a comma and the loop adds the rest, which relies on there
    // being at least one categorical input.
    details += (qv::toolbox::text::classicFormat(",\"Signature #%1%\":[%2$.15g") % (i + 1) % signatures[i][0]).str();
    for (int64_t k = 1; k < signatures[i].size; ++k)
      details += (qv::toolbox::text::classicFormat(",%1$.15g") % signatures[i][k]).str();
    details += (qv::toolbox::text::classicFormat("],\"Model #%1%\":") % (i + 1)).str() + models[i]->info;
  }
  details += "}";
  std::unique_ptr<QXApproxModelImpl> result =
      composedModel(joined.release(), info, details,
                    "Failed to create approximation model for different categorical variables combinations.");
  // A null from composedModel is passed on rather than thrown, so callers of flush have to handle
  // it.
  if (!result) return nullptr;
  if (models.size() == 1) {
    result->trainingDetails = models.front()->trainingDetails;
  } else {
    // The list is flat: a class model that has submodels contributes those records instead of one
    // for itself. Two models, the first with 3 submodels and the second with none, give 4 records.
    auto list = std::make_shared<std::vector<QXApproxModelImpl::SubmodelTrainingDetails>>();
    for (std::size_t i = 0; i < models.size(); ++i) {
      // Each record names the class among its fixed inputs (the class values win) and, when
      // it names no outputs, every output, which a class model computes.
      const auto fixed = [&](QXApproxModelImpl::SubmodelTrainingDetails s) {
        if (s.dependentOutputs.size == 0) {
          s.dependentOutputs = linalg::IndexVector(static_cast<int64_t>(outputSize));
          for (int64_t k = 0; k < s.dependentOutputs.size; ++k) s.dependentOutputs[k] = k;
        }
        // The map merges both sets of fixed inputs, removes duplicates and orders them by input
        // index. A record fixing input 4 at 2, within a class fixing input 1 at 0, ends with
        // inputs {1, 4} and signature {0, 2}.
        std::map<int64_t, double> pairs;
        for (int64_t k = 0; k < s.categoricalInputs.size && k < s.categoricalSignature.size; ++k)
          pairs[s.categoricalInputs[k]] = s.categoricalSignature[k];
        for (int64_t k = 0; k < categoricalInputs.size; ++k) pairs[categoricalInputs[k]] = signatures[i][k];
        s.categoricalInputs = linalg::IndexVector(static_cast<int64_t>(pairs.size()));
        s.categoricalSignature = linalg::Vector(static_cast<int64_t>(pairs.size()));
        int64_t k = 0;
        for (const auto& p : pairs) {
          s.categoricalInputs[k] = p.first;
          s.categoricalSignature[k++] = p.second;
        }
        list->push_back(s);
      };
      if (models[i]->trainingDetails.submodels)
        for (const auto& s : *models[i]->trainingDetails.submodels) fixed(s);
      else
        fixed(partDetails(*models[i]));
    }
    result->trainingDetails.submodels = list;
  }
  logInfo("Approximation model for different categorical variables combinations has been successfully created.");
  return result.release();
}

// Errors are computed afresh from the stacked predictions instead of averaging the errors of the
// classes, so a class with more validation rows has more influence on the result.
void CategoricalModelsComposerImpl::mergeIVStatistics(const model::SomeFunction& composed, ModelInfo& info) {
  const int64_t sizeX = composed.sizeX(), sizeF = composed.sizeF();
  // keep tells whether the full validation data goes into the result. It can only drop to false
  // later, when an accepted dataset lacks inputs of the expected shape.
  bool keep = recordIVOptions(info);
  std::vector<model::ValidationData> accepted;
  int64_t rows = 0;
  bool weighted = true;
  for (const auto& m : models) {
    const auto it = m->validationResults.find(InternalValidation);
    if (it == m->validationResults.end() || !it->second) continue;
    model::ValidationData d;
    for (const auto& entry : *it->second) cv::readDatasetEntry(entry, d);
    const int64_t n = d.validationOutputs.rows;
    // A model without a complete pair of true and predicted outputs is left out of the pool, but
    // does not stop the others from being used.
    if (n == 0 || d.predictedOutputs.rows != n || d.validationOutputs.cols != sizeF || d.predictedOutputs.cols != sizeF)
      continue;
    rows += n;
    // Weights are used only if every accepted dataset has them; one dataset without weights makes
    // the whole pool unweighted.
    weighted = weighted && d.pointWeights.size != 0;
    keep = keep && d.inputs.rows == n && d.inputs.cols == sizeX;
    accepted.push_back(d);
  }
  info.internalValidation = !accepted.empty();
  if (accepted.empty()) return;
  logInfo("Calculating IV statistics of the final approximation model...");
  // The first model's category counts set the probability layout for all of them. Counts of 3, 0
  // and 2 give 5 columns.
  const linalg::IndexVector classes = QXApproxModelImpl::getCategoricalOutputSizes(models.front()->function.get());
  int64_t probabilityColumns = 0;
  for (int64_t k = 0; k < classes.size; ++k) probabilityColumns += classes[k];
  model::ValidationData merged;
  merged.validationOutputs = linalg::Matrix(rows, sizeF);
  merged.predictedOutputs = linalg::Matrix(rows, sizeF);
  if (weighted) merged.pointWeights = linalg::Vector(rows);
  if (probabilityColumns > 0) merged.predictedProbabilities = linalg::Matrix(rows, probabilityColumns);
  if (keep) merged.inputs = linalg::Matrix(rows, sizeX);
  int64_t at = 0;
  // Datasets are stacked in append order, and subarray bounds are inclusive. Sets of 10 and 5 rows
  // fill rows 0 to 9 and 10 to 14.
  for (const auto& d : accepted) {
    const int64_t n = d.validationOutputs.rows;
    merged.validationOutputs.subarray(at, at + n - 1, 0, sizeF - 1).inject(d.validationOutputs);
    merged.predictedOutputs.subarray(at, at + n - 1, 0, sizeF - 1).inject(d.predictedOutputs);
    if (weighted) merged.pointWeights.subarray(at, at + n - 1).inject(d.pointWeights);
    if (probabilityColumns > 0)
      merged.predictedProbabilities.subarray(at, at + n - 1, 0, probabilityColumns - 1)
          .inject(d.predictedProbabilities);
    if (keep) merged.inputs.subarray(at, at + n - 1, 0, sizeX - 1).inject(d.inputs);
    at += n;
  }
  const auto& codes = cv::defaultStatisticsCodes();
  std::vector<linalg::Vector> values;
  statistics::calculateWeightedComponentwiseError(codes, merged.validationOutputs, merged.predictedOutputs,
                                                  merged.pointWeights, values);
  // This has to follow the componentwise calculation, since it works on the values vector filled
  // there.
  if (probabilityColumns > 0)
    statistics::calculateClassificationError(true, codes, classes, merged.validationOutputs,
                                             merged.predictedProbabilities, merged.pointWeights, values);
  model::ErrorStatistics errors;
  for (std::size_t k = 0; k < codes.size() && k < values.size(); ++k) errors.emplace_back(codes[k], values[k]);
  // Without keep, only the predicted probabilities survive into the stored result; inputs, outputs
  // and weights are dropped once the errors have been computed from them.
  if (!keep) {
    const linalg::Matrix probabilities = merged.predictedProbabilities;
    merged = model::ValidationData();
    merged.predictedProbabilities = probabilities;
  }
  info.ivAccuracy = *cv::createValidationResult(errors, merged);
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
