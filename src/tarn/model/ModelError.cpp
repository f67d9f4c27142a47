/*
 * Measures how far a model's outputs or class probabilities lie from a sample's reference values,
 * and condenses the result into one error number. The form that takes a model pointer checks the
 * model, wraps its calc in an evaluation function and passes it to the form that takes such a
 * function, which checks the sample and calls the componentwise calculator. Classification has its
 * own path: labels are turned into class indices and then compared with the model's probabilities.
 * The single error number is built on the pointer form.
 */
#include "tarn/model/ModelError.h"

#include "tarn/statistics/ComponentwiseStatistics.h"
#include "tarn/model/SampleValidation.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace statistics {

namespace la = linalg;
namespace ex = qv::toolbox::exception;

namespace details {

// The null check has to come first, since the width check calls sizeX and sizeF on the pointer.
// Rows are compared before widths, so a sample with both mismatches reports its row counts.
void validateFunctionParameters(const model::SomeFunction* function, const la::Matrix& inputs,
                                const la::Matrix& outputs) {
  if (!function) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to function given"));
  if (inputs.rows != outputs.rows)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The number of vectors in the input dataset %1$d doesn't match number of vectors in "
                      "the output dataset %2$d") %
                  inputs.rows % outputs.rows)
                     .str()));
  if (function->sizeX() != inputs.cols || function->sizeF() != outputs.cols)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "Aproximator's input/output size (%d, %d) doesn't match to the given sample size (%d, "
                      "%d)") %
                  function->sizeX() % function->sizeF() % inputs.cols % outputs.cols)
                     .str()));
}

}  // namespace details

void calculateModelComponentwiseError(const std::vector<StatisticsType>& request, const EvaluationFunction& evaluate,
                                      int64_t sizeX, int64_t sizeF, const model::Sample& sample,
                                      std::vector<la::Vector>& result, const AprioryStatistics* apriori,
                                      const la::IndexVector* subset) {
  model::checkDatasetConformance(sizeX, sizeF, sample, false);
  calculateFunctionComponentwiseError(request, evaluate, sample.inputs, sample.outputs, sample.supplementary.weights,
                                      result, apriori, subset);
}

void calculateModelComponentwiseError(const std::vector<StatisticsType>& request, const model::SomeFunction* function,
                                      const model::Sample& sample, std::vector<la::Vector>& result,
                                      const AprioryStatistics* apriori, const la::IndexVector* subset) {
  details::validateFunctionParameters(function, sample.inputs, sample.outputs);
  // The lambda holds the bare pointer, so the model must outlive the evaluation. The null gradient
  // buffer asks for values alone.
  const EvaluationFunction evaluate = [function](const double* x, int64_t incX, double* f, int64_t incF) {
    function->calc(x, incX, f, incF, nullptr, 0, model::GradientFMajor);
  };
  calculateModelComponentwiseError(request, evaluate, function->sizeX(), function->sizeF(), sample, result, apriori,
                                   subset);
}

namespace {

// The reference values as class indices: an output whose classes stand for other values
// (the model reports them as the output's values, in class order) has each value replaced
// by its class, and a value of none of them by NaN; the matrix itself when no output
// needs it.
la::Matrix classIndices(const model::ProbabilisticFunction* function, const la::IndexVector& classCounts,
                        const la::Matrix& reference) {
  // A cross-cast to the other base of the same object, which reports the variable information.
  // Without that base, or with another number of outputs, the labels are taken as they are.
  const auto* f = dynamic_cast<const model::SomeFunction*>(function);
  if (!f || f->sizeF() != reference.cols) return reference;
  la::Matrix indexed;
  for (int64_t j = 0; j < reference.cols; ++j) {
    if (classCounts[j] <= 0) continue;
    const model::SomeFunction::VariableInfo info = f->variableInfo(model::SomeFunction::VariableCausality::Output, j);
    // A value's position can serve as the class index only when there is one value per class.
    if (info.values.size != classCounts[j]) continue;
    bool plain = true;
    for (int64_t k = 0; k < info.values.size; ++k) plain = plain && info.values[k] == static_cast<double>(k);
    if (plain) continue;
    // The copy is made at the first output that needs it and reused by later ones; zero rows mark
    // that it does not exist yet. The caller's sample stays as it was.
    if (indexed.rows == 0 && reference.rows > 0) indexed = reference.clone();
    for (int64_t r = 0; r < reference.rows; ++r) {
      double& v = indexed(r, j);
      int64_t k = 0;
      while (k < info.values.size && !(info.values[k] == v)) ++k;
      // With values {2, 5, 7} the label 5 becomes 1, while the label 3 runs past the end and
      // becomes NaN. A NaN label equals nothing and stays NaN.
      v = k < info.values.size ? static_cast<double>(k) : std::numeric_limits<double>::quiet_NaN();
    }
  }
  return indexed.rows == 0 ? reference : indexed;
}

}  // namespace

void calculateModelClassificationError(bool keep, const std::vector<StatisticsType>& request,
                                       const model::ProbabilisticFunction* function, const model::Sample& sample,
                                       std::vector<la::Vector>& result, const la::IndexVector* subset) {
  // The sizes given are the sample's own, so the sample is tested for agreement with itself. This
  // comes before the early return, so it happens even without a model.
  model::checkDatasetConformance(sample.inputs.cols, sample.outputs.cols, sample, false);
  if (!function || function->totalSizeP() == 0) return;
  la::IndexVector classCounts(sample.outputs.cols);
  int64_t total = 0;
  // Counts are stored and summed in one step. Two outputs with 2 and 3 classes give 5, which must
  // equal totalSizeP, or the counts would not match the layout of the probability vector.
  for (int64_t i = 0; i < classCounts.size; ++i) total += classCounts[i] = function->sizeP(i);
  if (total != function->totalSizeP())
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                    "Inconsistent total length of probability vector and dimensionality of predicted "
                                    "sample: %1% != %2%") %
                                function->totalSizeP() % total)
                                   .str()));
  details::prepareClassificationResult(keep, request.size(), sample.outputs.cols, result);
  details::accumulateClassificationError(
      request, classCounts, classIndices(function, classCounts, sample.outputs),
      [&](int64_t row, double* p) {
        function->estimateProbabilities(sample.inputs.rowPtr(row), 1, p, 1, nullptr, 0, model::GradientFMajor);
      },
      sample.supplementary.weights, result, keep, subset);
}

}  // namespace statistics

namespace model {

double calculateModelError(const SomeFunction& function, const Sample& sample,
                           const statistics::AprioryStatistics* apriori) {
  std::vector<linalg::Vector> errors;
  // Both statistics come from one call, so the fallback needs no second evaluation of the model.
  statistics::calculateModelComponentwiseError({statistics::RRMS, statistics::RMS}, &function, sample, errors, apriori);
  // errors[0] holds the RRMS and errors[1] the RMS, in the order of the request. One value that is
  // not finite switches the whole vector, so relative and absolute errors are never averaged
  // together.
  const linalg::Vector* chosen = &errors[0];
  for (int64_t j = 0; j < errors[0].size; ++j)
    if (!std::isfinite(errors[0][j])) chosen = &errors[1];
  if (chosen->size == 1) return (*chosen)[0];
  // RRMS values 0.3 and 0.4 give sqrt((0.09 + 0.16) / 2), about 0.354.
  return calculateVectorStatistic(statistics::RMS, *chosen, linalg::Vector()).first;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
