/*
 * Computes a model's error statistics over one or several training samples, whose points are
 * numbered 0 to n-1 as if the samples were joined end to end. Shapes and weight counts are checked
 * first; then points with non-finite values may be left out, and what remains may be thinned to a
 * seeded random subset. The surviving point numbers form one index list, shared by the batch
 * evaluation and the statistics. The model is evaluated for these points in one batch, and the
 * statistics fetch the values through a callback that falls back to single point calls. One sample
 * and several samples take different statistics routines, and both end in the same list of codes
 * and values.
 */
#include "anvil/approx/model/TrainingAccuracy.h"

#include "linalg/IndexVector.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ModelError.h"
#include "toolbox/exception/Exception.h"

#include <boost/random/mersenne_twister.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace qv {
namespace k4core {
namespace qxapprox {

namespace ex = qv::toolbox::exception;

namespace {

const char* const kInvalidArgument = "Invalid argument is given";

// The model's values at the points of the training samples that the accuracy uses (the
// subset's, or all n) from one batch, each point the bits of its point call. Empty when
// the batch fails: then the point calls run, and name the point that cannot be evaluated.
class BatchPredictions {
 public:
  // inputRow(point) must give sizeX consecutive doubles. They are copied into a dense matrix here,
  // so the batch does not depend on how the samples are laid out.
  template <class InputRow>
  BatchPredictions(const model::SomeFunction& function, int64_t n, const linalg::IndexVector* subset,
                   const InputRow& inputRow)
      : sizeF_(function.sizeF()), position_(static_cast<std::size_t>(n), -1) {
    const int64_t count = subset ? subset->size : n;
    if (count <= 0) return;
    const int64_t sizeX = function.sizeX();
    // At least one column is kept, so a model without inputs still gets a matrix with a usable row
    // stride.
    linalg::Matrix x(count, std::max<int64_t>(sizeX, 1), 0.0);
    for (int64_t k = 0; k < count; ++k) {
      const int64_t point = subset ? (*subset)[k] : k;
      position_[static_cast<std::size_t>(point)] = k;
      const double* row = inputRow(point);
      for (int64_t j = 0; j < sizeX; ++j) x(k, j) = row[j];
    }
    // Filled with NaN so that an output the batch leaves unwritten shows up as NaN and cannot pass
    // for a computed number.
    values_ = linalg::Matrix(count, std::max<int64_t>(sizeF_, 1), std::numeric_limits<double>::quiet_NaN());
    try {
      function.calcBatch(count, x.data, x.ld, 1, values_.data, values_.ld, 1);
    } catch (...) {
      // Dropping the matrix is the failure mark: deliver() sees zero rows and returns false for
      // each point.
      values_ = linalg::Matrix();
    }
  }

  // Copies the point's values to out (stride inc); false when the batch has none for it.
  bool deliver(int64_t point, double* out, int64_t inc) const {
    if (values_.rows == 0 || point < 0 || point >= static_cast<int64_t>(position_.size())) return false;
    const int64_t k = position_[static_cast<std::size_t>(point)];
    // A point outside the subset has no batch row, so the caller has to evaluate it itself.
    if (k < 0) return false;
    for (int64_t j = 0; j < sizeF_; ++j) out[j * inc] = values_(k, j);
    return true;
  }

 private:
  int64_t sizeF_;
  // The batch row of each point number, -1 where there is none. With n = 6 and the subset 2, 5 it
  // holds -1, -1, 0, -1, -1, 1.
  std::vector<int64_t> position_;
  linalg::Matrix values_;
};

}  // namespace

model::ValidationResult calculateTrainingAccuracy(const model::SomeFunction& function,
                                                  const std::vector<SampleData>& samples,
                                                  const TrainingAccuracySettings& settings, int32_t* usedPoints) {
  const std::vector<statistics::StatisticsType>& codes = model::CrossValidation::defaultStatisticsCodes();
  // The first point number of each sample, then the total n. Samples of 3 and 2 rows give 0, 3, 5.
  std::vector<int64_t> offsets;
  int64_t n = 0, w = 0;
  for (const SampleData& s : samples) {
    if (s.inputs.cols != function.sizeX() || s.outputs.cols != function.sizeF())
      QV_THROW(ex::WrongArgumentException(kInvalidArgument)
               << ex::ErrMessage("The test sample given does not conform the model given."));
    offsets.push_back(n);
    n += s.inputs.rows;
    w += s.supplementaryData.weights.size;
  }
  offsets.push_back(n);
  if (w > 0 && w != n)
    QV_THROW(ex::WrongArgumentException(kInvalidArgument)
             << ex::ErrMessage("Either all or none samples should have points weight information."));
  // Turns a point number into its sample and row. The closing total is kept out of the search.
  // With offsets 0, 3, 5, point 3 finds no greater start among 0, 3, so k = 1 and the row is 0. An
  // empty sample shares its start with the next one and is passed over, because the last of equal
  // starts wins.
  auto locate = [&offsets](int64_t point) {
    const auto it = std::upper_bound(offsets.begin(), offsets.end() - 1, point);
    const std::size_t k = static_cast<std::size_t>(it - offsets.begin()) - 1;
    return std::make_pair(k, point - offsets[k]);
  };
  // Larger than any point number, so it can mark a left-out entry inside the list itself.
  const int64_t kExcluded = std::numeric_limits<int64_t>::max();
  linalg::IndexVector active;
  // Tells "all points, no list built" from a list that became empty. The statistics get a null
  // subset in the first case.
  bool haveActive = false;
  int64_t remaining = n;
  // Builds the full list at the first exclusion. The test before the decrement keeps the count
  // right when a point has both a bad input and a bad output and so arrives here twice.
  auto exclude = [&](int64_t point) {
    if (!haveActive) {
      active = linalg::IndexVector(n);
      for (int64_t i = 0; i < n; ++i) active[i] = i;
      haveActive = true;
    }
    if (active[point] != kExcluded) {
      active[point] = kExcluded;
      --remaining;
    }
  };
  if (n > 0) {
    if (settings.skipNanInputs) {
      for (std::size_t k = 0; k < samples.size(); ++k)
        for (int64_t r = 0; r < samples[k].inputs.rows; ++r)
          for (int64_t j = 0; j < samples[k].inputs.cols; ++j)
            if (!std::isfinite(samples[k].inputs(r, j))) {
              exclude(offsets[k] + r);
              break;
            }
    }
    // Skipped when the input pass has already left no point.
    if (remaining > 0 && settings.skipNanOutputs) {
      for (std::size_t k = 0; k < samples.size(); ++k)
        for (int64_t r = 0; r < samples[k].outputs.rows; ++r)
          for (int64_t j = 0; j < samples[k].outputs.cols; ++j)
            if (!std::isfinite(samples[k].outputs(r, j))) {
              exclude(offsets[k] + r);
              break;
            }
    }
    if (haveActive) {
      // Compacted to the remaining points, in order; when none remains the list is empty.
      linalg::IndexVector kept(remaining);
      int64_t m = 0;
      for (int64_t i = 0; i < n; ++i)
        if (active[i] != kExcluded) kept[m++] = active[i];
      active = kept;
    }
  }
  const uint64_t limit = settings.subsetLimit;
  // The limit is compared with the points still remaining, not with n, so exclusions alone can
  // bring a sample under it.
  if (limit > 0 && limit < static_cast<uint64_t>(remaining)) {
    if (settings.subsetNote) settings.subsetNote(limit);
    if (!haveActive) {
      active = linalg::IndexVector(n);
      for (int64_t i = 0; i < n; ++i) active[i] = i;
      haveActive = true;
    }
    // The subset depends on the seed and on the exact sequence of draws below; changing the loop
    // bounds or the number of draws per step changes which points are chosen.
    boost::random::mt19937 generator(settings.seed);
    // Shuffles from the end. Since u is below 1, j lies in 0 to i-1: i = 9 with u = 0.5 gives
    // floor(4.5) = 4.
    for (int64_t i = remaining - 1; i >= 2; --i) {
      const double u = static_cast<double>(generator()) / 4294967296.0;
      const int64_t j = static_cast<int64_t>(std::floor(static_cast<double>(i) * u));
      std::swap(active[i], active[j]);
    }
    // The first limit entries of the shuffled list are the draw. Sorting them restores the sample
    // order for the evaluation.
    linalg::IndexVector chosen(static_cast<int64_t>(limit));
    for (int64_t i = 0; i < chosen.size; ++i) chosen[i] = active[i];
    std::sort(chosen.data, chosen.data + chosen.size);
    active = chosen;
  }
  std::vector<linalg::Vector> values;
  const linalg::IndexVector* subset = haveActive ? &active : nullptr;
  const int64_t used = haveActive ? active.size : n;
  model::ErrorStatistics errors;
  // Has to come before the single-sample case and covers an empty sample list too, where n is 0.
  if (used == 0) {
    // No point left: the statistics of an empty sample.
    for (statistics::StatisticsType code : codes)
      errors.emplace_back(code, linalg::Vector(function.sizeF(), model::CrossValidation::emptyStatisticValue(code)));
  } else if (samples.size() == 1) {
    const model::Sample s = samples.front().sample();
    statistics::details::validateFunctionParameters(&function, s.inputs, s.outputs);
    const BatchPredictions predictions(function, n, subset, [&](int64_t point) { return s.inputs.rowPtr(point); });
    const statistics::EvaluationFunction evaluate = [&](const double* x, int64_t incX, double* f, int64_t incF) {
      // The statistics ask for the sample's rows: those of the batch are copied.
      const int64_t row = s.inputs.ld > 0 && x >= s.inputs.data ? (x - s.inputs.data) / s.inputs.ld : -1;
      if (incX == 1 && row >= 0 && row < s.inputs.rows && s.inputs.rowPtr(row) == x &&
          predictions.deliver(row, f, incF))
        return;
      function.calc(x, incX, f, incF, nullptr, 0, model::GradientFMajor);
    };
    statistics::calculateModelComponentwiseError(codes, evaluate, function.sizeX(), function.sizeF(), s, values,
                                                 nullptr, subset);
    std::vector<statistics::StatisticsType> all = codes;
    if (auto* probabilistic = dynamic_cast<const model::ProbabilisticFunction*>(&function)) {
      statistics::calculateModelClassificationError(true, codes, probabilistic, s, values, subset);
    }
    // Codes and values are paired by position, so their order must agree; the loop ends with the
    // shorter of the two.
    for (std::size_t k = 0; k < values.size() && k < all.size(); ++k) errors.emplace_back(all[k], values[k]);
  } else {
    linalg::Vector weights;
    // Joined in point order, to match the numbering of the callbacks. Without weights the vector
    // stays empty.
    if (w > 0) {
      weights = linalg::Vector(n);
      for (std::size_t k = 0; k < samples.size(); ++k)
        for (int64_t r = 0; r < samples[k].supplementaryData.weights.size; ++r)
          weights[offsets[k] + r] = samples[k].supplementaryData.weights[r];
    }
    const int64_t sizeX = function.sizeX();
    const BatchPredictions predictions(function, n, subset, [&](int64_t point) {
      const auto at = locate(point);
      return samples[at.first].inputs.rowPtr(at.second);
    });
    statistics::calculateCallbackComponentwiseError(
        codes, n, function.sizeF(),
        [&](int64_t point, double* out, int64_t stride) {
          const auto at = locate(point);
          const linalg::Matrix& y = samples[at.first].outputs;
          for (int64_t j = 0; j < y.cols; ++j) out[j * stride] = y(at.second, j);
        },
        [&](int64_t point, double* out, int64_t stride) {
          if (predictions.deliver(point, out, stride)) return;
          const auto at = locate(point);
          // The point is gathered into consecutive doubles, so the call can use a step of 1.
          std::vector<double> x(static_cast<std::size_t>(sizeX));
          for (int64_t j = 0; j < sizeX; ++j) x[static_cast<std::size_t>(j)] = samples[at.first].inputs(at.second, j);
          function.calc(x.data(), 1, out, stride, nullptr, 0, model::GradientOutputOrder());
        },
        weights, values, nullptr, subset);
    for (std::size_t k = 0; k < values.size() && k < codes.size(); ++k) errors.emplace_back(codes[k], values[k]);
  }
  if (usedPoints) *usedPoints = static_cast<int32_t>(used);
  std::unique_ptr<model::ValidationResult> result =
      model::CrossValidation::createValidationResult(errors, model::ValidationData());
  return *result;
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
