/*
 * Joins models that compute different outputs from the same inputs into one model whose outputs
 * are those of the parts laid end to end. The order of append calls fixes the output numbering,
 * and the running offset that follows from it is used throughout: for options, submodel records,
 * error statistics and probability columns. flush needs at least one appended model, builds the
 * joined function through prepareMergedApproximation and then attaches training details.
 * mergeIVStatistics copies the parts' error statistics into place and, when predictions are to be
 * kept, has joinValidations align their validation rows by input point.
 */
#include "anvil/approx/composer/ModelComposer.h"

#include "anvil/approx/builder/QXApproxBuilderDriverImpl.h"
#include "anvil/approx/options/Options.h"
#include "tarn/common/surgery/ModelSurgery.h"
#include "tarn/statistics/StatisticsType.h"
#include "tarn/statistics/ValidationResult.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {

namespace ex = toolbox::exception;
namespace cv = model::CrossValidation;

// Only the input size is checked, because parts may have different numbers of outputs. The clone
// keeps the composer independent of the caller's model.
void ComponentwiseModelsComposerImpl::append(const QXApproxModelImpl& model) {
  if (model.getSizeX() != inputSize)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                    "The model for output #%3% has invalid input vector size: %1% (%2% expected)") %
                                model.getSizeX() % inputSize % models.size())
                                   .str()));
  models.push_back(std::shared_ptr<QXApproxModelImpl>(model.clone()));
}

void ComponentwiseModelsComposerImpl::mergeOutputTransformations(uint64_t outputs) {
  try {
    std::vector<model::OutputTransformation> kinds = outputTransformations(outputs);
    if (kinds.empty()) return;
    // Outputs the composer leaves automatic take the choice their part was trained with.
    std::size_t k = 0;
    for (const auto& m : models) {
      const std::size_t n = static_cast<std::size_t>(m->getSizeF());
      if (m->trainingDetails.options) {
        const auto own = readOutputTransformations(*m->trainingDetails.options, n);
        // With parts of 2 and 1 outputs, composer choices [Auto, X, Auto] and part choices [L, M]
        // and [N] give [L, X, N]: an explicit composer choice is never replaced.
        for (std::size_t j = 0; j < n && k + j < kinds.size(); ++j)
          if (kinds[k + j] == model::OutputTransformation::Auto) kinds[k + j] = own[j];
      }
      // The position advances even for a part without options, otherwise the choices of the next
      // part would land on the wrong outputs.
      k += n;
    }
    storeOutputTransformations(kinds);
  } catch (...) {
    // Options that cannot be read stay as they were.
  }
}

// A single model is just cloned, with no joining, size reduction or option merging. For several,
// the flag decides whether the composer's options are updated too, which lets a caller obtain the
// function without that side effect.
std::unique_ptr<model::SomeFunction> ComponentwiseModelsComposerImpl::prepareMergedApproximation(
    bool mergeOutputTransformation) {
  std::unique_ptr<model::SomeFunction> composed;
  if (models.size() == 1) {
    composed.reset(models.front()->function->clone());
  } else {
    model::ModelList parts;
    for (const auto& m : models) parts.push_back(std::shared_ptr<model::SomeFunction>(m->function->clone()));
    composed.reset(model::concatenateComponentModels(parts));
    // A null result keeps the concatenated function; otherwise the smaller one replaces and frees
    // it.
    if (model::SomeFunction* smaller = optimizeModelSize(composed.get(), parts, 1.0)) composed.reset(smaller);
    if (composed && mergeOutputTransformation) mergeOutputTransformations(static_cast<uint64_t>(composed->sizeF()));
  }
  if (!composed)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Failed to join models for different output components."));
  return composed;
}

// Running sums with one more entry than there are models: sizes 2, 1 and 3 give {0, 2, 3, 6}.
// Model i owns outputs from entry i up to, but not including, entry i + 1.
std::vector<int64_t> ComponentwiseModelsComposerImpl::outputOffsets() const {
  std::vector<int64_t> offsets{0};
  for (const auto& m : models) offsets.push_back(offsets.back() + static_cast<int64_t>(m->getSizeF()));
  return offsets;
}

// Ownership of the result passes to the caller, who must also expect null, returned when
// composedModel yields none.
QXApproxModelImpl* ComponentwiseModelsComposerImpl::flush() {
  if (models.empty())
    QV_THROW(
        ex::WrongUsageException() << ex::ErrMessage("There are no models for different output components to join."));
  std::unique_ptr<model::SomeFunction> composed = prepareMergedApproximation(true);
  // The sample is checked against the sizes of the joined function, so this has to wait until that
  // function exists.
  if (!sampleFits(static_cast<uint64_t>(composed->sizeX()), static_cast<uint64_t>(composed->sizeF())))
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage("Invalid training sample."));
  const linalg::Matrix& x = sample.inputs;
  ModelInfo info;
  info.technique = models.front()->trainingDetails.technique;
  for (const auto& m : models)
    if (m->trainingDetails.technique != info.technique) info.technique.clear();
  // The count comes from the composer's own sample and is not summed over the parts; an empty
  // sample gives 0.
  info.samplePointsNumber = x.rows > 0 && x.cols > 0 ? static_cast<int32_t>(x.rows) : 0;
  std::string details;
  // The description stays empty for a single model. For several, each info string is placed
  // unquoted behind its key, so it has to be valid JSON.
  if (models.size() > 1) {
    details = "{";
    for (std::size_t i = 0; i < models.size(); ++i)
      details += (i ? "," : "") + (qv::toolbox::text::classicFormat("\"Model for output #%1%\": ") % (i + 1)).str() +
                 models[i]->info;
    details += "}";
  }
  std::unique_ptr<QXApproxModelImpl> result = composedModel(
      composed.release(), info, details, "Failed to create approximation model for different output components.");
  if (!result) return nullptr;
  if (models.size() == 1) {
    const auto& from = models.front()->trainingDetails;
    auto& to = result->trainingDetails;
    // The assignment through the base type copies just the basic details, and the lines after it
    // add selected fields. Other fields of the result stay as composedModel left them.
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
      // Turns output numbers local to a part into numbers of the joined model. At offset 2, a
      // record naming outputs {0, 2} becomes {2, 4}, and one naming none in a part of 3 outputs
      // becomes {2, 3, 4}.
      const auto shifted = [&](QXApproxModelImpl::SubmodelTrainingDetails s) {
        if (s.dependentOutputs.size == 0) {
          s.dependentOutputs = linalg::IndexVector(n);
          for (int64_t k = 0; k < n; ++k) s.dependentOutputs[k] = offset + k;
        } else {
          // The shift below works in place, so the record first gets its own elements and the
          // part's record keeps its local numbering.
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

// Lexicographic order in which NaN sorts before every number and equals another NaN. Plain < would
// make NaN equivalent to everything and break the strict weak ordering that sorting needs. For
// example (NaN, 1) comes before (0, 5), while two rows (2, NaN) are equal.
bool rowLess(const double* a, const double* b, int64_t n) {
  for (int64_t j = 0; j < n; ++j) {
    const bool na = std::isnan(a[j]), nb = std::isnan(b[j]);
    if (na && nb) continue;
    if (na != nb) return na;
    if (a[j] != b[j]) return a[j] < b[j];
  }
  return false;
}

// Rows of different parts with the same input point share a merged row, and outputs a part did not
// predict there stay missing. If part A has points 1, 1, 2 and part B has 1, 3, the result has 4
// rows: two for point 1, the second without B's outputs, and one each for 2 and 3.
// probabilityOffsets must be non-empty and have an entry for each part's offset.
model::ValidationData joinValidations(const std::vector<PartValidation>& parts, int64_t inputs, int64_t outputs,
                                      const std::vector<int64_t>& probabilityOffsets) {
  // Sorting moves these small index pairs and leaves the matrices where they are.
  struct Entry {
    std::size_t part;
    int64_t row;
  };
  std::vector<Entry> entries;
  for (std::size_t k = 0; k < parts.size(); ++k)
    for (int64_t r = 0; r < parts[k].data.inputs.rows; ++r) entries.push_back({k, r});
  const auto rowOf = [&](const Entry& e) { return parts[e.part].data.inputs.rowPtr(e.row); };
  // Ties are broken by part so that the repetitions of one part are adjacent within a group; the
  // run counting below depends on it. Stability keeps those repetitions in their original row
  // order.
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    if (rowLess(rowOf(a), rowOf(b), inputs)) return true;
    if (rowLess(rowOf(b), rowOf(a), inputs)) return false;
    return a.part < b.part;
  });
  // Groups of equal points: as many rows as the most repetitions one part holds.
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  int64_t rows = 0;
  for (std::size_t begin = 0; begin < entries.size();) {
    std::size_t end = begin + 1;
    while (end < entries.size() && !rowLess(rowOf(entries[begin]), rowOf(entries[end]), inputs)) ++end;
    int64_t longest = 0, run = 0;
    for (std::size_t i = begin; i < end; ++i) {
      // The run restarts when the part changes. In a group A, A, B the runs are 1, 2, 1, so the
      // group needs 2 rows.
      run = i > begin && entries[i].part == entries[i - 1].part ? run + 1 : 1;
      longest = std::max(longest, run);
    }
    groups.emplace_back(begin, end);
    rows += longest;
    begin = end;
  }
  // Outputs, weights and probabilities start as missing, so whatever no part fills in remains
  // marked that way.
  const double missing = statistics::missingValueNaN();
  const int64_t probabilities = probabilityOffsets.back();
  model::ValidationData merged;
  merged.inputs = linalg::Matrix(rows, inputs);
  merged.validationOutputs = linalg::Matrix(rows, outputs, missing);
  merged.predictedOutputs = linalg::Matrix(rows, outputs, missing);
  linalg::Vector weights(rows, missing);
  if (probabilities > 0) merged.predictedProbabilities = linalg::Matrix(rows, probabilities, missing);
  int64_t base = 0;
  for (const auto& g : groups) {
    int64_t written = 0, position = 0;
    for (std::size_t i = g.first; i < g.second; ++i) {
      // The nth repetition within each part goes to the nth row of the group, which pairs the
      // first row of A with the first row of B.
      position = i > g.first && entries[i].part == entries[i - 1].part ? position + 1 : 0;
      const PartValidation& part = parts[entries[i].part];
      const model::ValidationData& d = part.data;
      const int64_t r = entries[i].row, m = base + position;
      // The inputs are written once, by the first entry to reach the row. At the end of the group
      // written equals its longest run, so base advances exactly as the row count assumed.
      if (position >= written) {
        merged.inputs.row(m).inject(d.inputs.row(r));
        written = position + 1;
      }
      const int64_t n = d.validationOutputs.cols;
      merged.validationOutputs.subarray(m, m, part.offset, part.offset + n - 1)
          .inject(d.validationOutputs.subarray(r, r, 0, n - 1));
      merged.predictedOutputs.subarray(m, m, part.offset, part.offset + n - 1)
          .inject(d.predictedOutputs.subarray(r, r, 0, n - 1));
      // When several parts supply a weight for the same merged row, the last of them in part order
      // stays.
      if (d.pointWeights.size != 0) weights[m] = d.pointWeights[r];
      const int64_t c = d.predictedProbabilities.cols;
      const int64_t first = probabilityOffsets[static_cast<std::size_t>(part.offset)];
      // Probabilities are copied only if the part has this row and its columns fit into the merged
      // layout; otherwise they stay missing.
      if (probabilities > 0 && d.predictedProbabilities.rows > r && c > 0 && first + c <= probabilities)
        merged.predictedProbabilities.subarray(m, m, first, first + c - 1)
            .inject(d.predictedProbabilities.subarray(r, r, 0, c - 1));
    }
    base += written;
  }
  // If no finite weight was found the vector is left out, so the merged data counts as having no
  // weights.
  bool anyWeight = false;
  for (int64_t i = 0; i < rows; ++i) anyWeight = anyWeight || std::isfinite(weights[i]);
  if (anyWeight) merged.pointWeights = weights;
  return merged;
}

// Each error statistic is stored per output, so the parts' values can be copied to their offset
// without recalculation. The predictions are joined only for storage alongside them.
void ComponentwiseModelsComposerImpl::mergeIVStatistics(const model::SomeFunction& composed, ModelInfo& info) {
  const int64_t outputs = composed.sizeF();
  const auto& codes = cv::defaultStatisticsCodes();
  std::map<std::string, std::size_t> byName;
  std::vector<linalg::Vector> values;
  // Every statistic starts with its empty-sample value for all outputs, which remains for parts
  // that have no stored validation result.
  for (std::size_t k = 0; k < codes.size(); ++k) {
    byName[cv::componentwiseEntryName(codes[k])] = k;
    values.emplace_back(outputs, statistics::emptySampleStatistics(codes[k]));
  }
  const bool partial = option::Service_PartialLinearOutputs.readAndValidate(options);
  // recordIVOptions stands on the left of || so that it is called even when partial is set.
  const bool collect = recordIVOptions(info) || partial;
  info.internalValidation = false;
  // The probability columns of every composed output.
  std::vector<int64_t> probabilityOffsets{0};
  for (const auto& m : models) {
    const linalg::IndexVector sizes = QXApproxModelImpl::getCategoricalOutputSizes(m->function.get());
    for (int64_t k = 0; k < static_cast<int64_t>(m->getSizeF()); ++k)
      probabilityOffsets.push_back(probabilityOffsets.back() + (k < sizes.size ? sizes[k] : 0));
  }
  std::vector<PartValidation> datasets;
  int64_t offset = 0;
  for (const auto& m : models) {
    const int64_t n = static_cast<int64_t>(m->getSizeF());
    const auto it = m->validationResults.find(InternalValidation);
    if (it != m->validationResults.end() && it->second) {
      PartValidation part;
      part.offset = offset;
      model::ValidationData& d = part.data;
      for (const auto& entry : *it->second) {
        // An entry is either an error statistic known by name or a piece of the validation
        // dataset, and the latter is read only when predictions are collected.
        const auto code = byName.find(entry.first);
        if (code != byName.end()) {
          values[code->second].subarray(offset, offset + n - 1).inject(std::get<linalg::Vector>(entry.second));
          info.internalValidation = true;
        } else if (collect) {
          cv::readDatasetEntry(entry, d);
        }
      }
      const int64_t rows = d.validationOutputs.rows;
      // Joining needs matching row counts and the full input width, since rows are matched by
      // their inputs. A dataset failing this is left out, but the error statistics already copied
      // from that part still count.
      const bool usable = rows > 0 && d.validationOutputs.cols == n && d.predictedOutputs.rows == rows &&
                          d.predictedOutputs.cols == n && d.inputs.rows == rows &&
                          d.inputs.cols == static_cast<int64_t>(inputSize) &&
                          (d.pointWeights.size == 0 || d.pointWeights.size == rows);
      if (collect && usable) datasets.push_back(part);
    }
    offset += n;
  }
  // Without a single error statistic nothing is stored, even if datasets were collected.
  if (!info.internalValidation) return;
  logInfo(partial ? "Merging IV statistics of approximation models for different outputs..."
                  : "Calculating IV statistics of the final approximation model...");
  model::ValidationData merged;
  if (collect && datasets.empty() && !partial) logWarning("No IV predictions available to save with the final model.");
  if (collect && !datasets.empty()) {
    // The predictions are optional: if memory runs out they are dropped with a warning, and the
    // error statistics are still saved.
    try {
      merged = joinValidations(datasets, static_cast<int64_t>(inputSize), outputs, probabilityOffsets);
    } catch (const std::bad_alloc&) {
      merged = model::ValidationData();
      logWarning("IV predictions cannot be saved with the final model because of memory issue.");
    }
  }
  model::ErrorStatistics errors;
  for (std::size_t k = 0; k < codes.size(); ++k) errors.emplace_back(codes[k], values[k]);
  info.ivAccuracy = *cv::createValidationResult(errors, merged);
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
