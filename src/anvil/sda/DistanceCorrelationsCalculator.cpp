/*
 * Turns column samples into a grid of distance correlations, optionally with a third sample
 * projected out of both sides of a pair. create checks the sizes, builds one record per variable
 * while collecting jobs, runs those jobs once and hands the records to initialize, which stores
 * for a pair either the factor 1 / (product of deviations) or a fixed value. calc and
 * permuted_corr only wrap the caller's buffers in views and pass them to evaluate, which
 * multiplies dot products by the stored factors. A zero in scales_ is the shared signal that a
 * pair needs no dot product and has a fixed value.
 */
#include "anvil/sda/DistanceCorrelationsCalculator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/format.hpp>

#include "anvil/sda/PartialDistances.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxsda {

namespace ex = qv::toolbox::exception;

namespace {

// Marks a pair without a defined value, which is the case when both variables are constant.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

[[noreturn]] void nullPointer(const std::string& message) {
  QV_THROW(ex::NullPointerException() << ex::ErrMessage(message));
}

// Row i of Y or Z describes the same point as row i of X, so unequal counts are refused before a
// record is built from that sample.
void checkPointCount(int64_t rows, int64_t n) {
  if (rows != n)
    wrongArgument((qv::toolbox::text::classicFormat(
                       "The number of explanatory variable points differs from the number of X variable "
                       "points: %1% != %2%") %
                   rows % n)
                      .str());
}

// One-column view of m. Both ends of a range are inclusive: with 5 rows and c = 2 it spans rows 0
// to 4 of column 2 alone.
InterlacedMatrixBase<double> column(const InterlacedMatrixBase<double>& m, int64_t c) {
  return m.subMatrix(0, m.rows - 1, c, c);
}

}  // namespace

DistanceDataPtr createDistanceData(const InterlacedMatrixBase<double>& sample, bool unbiased, double tolerance,
                                   MeanJobs& meanJobs, StdDevJobs& stdDevJobs) {
  auto data = std::make_shared<PointwiseDistanceData>();
  data->sample = sample;
  data->rowMeans.assign(static_cast<std::size_t>(sample.rows), 0.0);
  // The bounds start inverted, so the first ordinary value sets both. A NaN fails both comparisons
  // and leaves them as they are. The range runs over all columns together, because the sample
  // counts as one variable here.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (int64_t i = 0; i < sample.rows; ++i) {
    for (int64_t k = 0; k < sample.columns; ++k) {
      const double v = sample.at(i, k);
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  }
  // Constancy is judged relative to the variable's magnitude, whatever its units.
  const double a = std::fabs(lo) > std::fabs(hi) ? std::fabs(lo) : std::fabs(hi);
  // With tolerance 1e-5, values between 1000 and 1000.005 are constant, since 0.01 >= 0.005, while
  // 0 to 0.005 is varying. An all-zero sample gives 0 >= 0 and is constant. One infinite entry
  // among finite ones gives inf >= inf for a positive tolerance, so that variable is constant too.
  const bool constant = tolerance * a >= hi - lo;
  // The scale is a power of two that brings the largest magnitude into [1, 2), so scaling changes
  // the exponent and not the digits. For a = 5, ilogb is 2 and the scale 0.25, which maps 5 to
  // 1.25. A zero or infinite magnitude has no such exponent and keeps the default scale.
  if (a > 0 && std::isfinite(a)) data->scale = std::ldexp(1.0, -std::ilogb(a));
  // A constant sample gets no jobs, so its deviation stays zero. setPair and initialize recognise
  // constant variables by exactly that.
  if (!constant) {
    createMeanJobs(data, meanJobs);
    createStdDevJobs(data, unbiased, stdDevJobs);
  }
  return data;
}

void runDistanceDataJobs(bool unbiased, MeanJobs& meanJobs, StdDevJobs& stdDevJobs) {
  // The deviations are those of centred distances, so the means have to be complete before the
  // second batch runs, although both lists were filled side by side.
  combineMeans(meanJobs, unbiased);
  combineStdDevs(stdDevJobs);
}

DistanceCorrelationsCalculator* DistanceCorrelationsCalculator::create(const InterlacedMatrixBase<double>& x,
                                                                       const InterlacedMatrixBase<double>& y,
                                                                       const InterlacedMatrixBase<double>& z,
                                                                       bool unbiased, bool dependentY,
                                                                       double tolerance) {
  // The number of rows of X is the reference that Y and Z are checked against.
  const int64_t n = x.rows;
  if (x.empty()) return nullptr;
  // Three or fewer points give no estimate in any form (the normalisation is by n - 3);
  // one point is a constant sample with defined values.
  if ((unbiased || !z.empty() || n > 1) && n <= 3) {
    // Z is named first because it forces the unbiased form whatever the caller passed; the flag
    // itself is only changed further down.
    const char* form = !z.empty() ? "partial" : unbiased ? "unbiased" : "biased";
    wrongArgument((qv::toolbox::text::classicFormat(
                       "The %1% distance correlation requires at least 4 samples: %2% samples are given.") %
                   form % n)
                      .str());
  }
  MeanJobs meanJobs;
  StdDevJobs stdDevJobs;
  DistanceDataPtr explanatory;
  if (!z.empty()) {
    checkPointCount(z.rows, n);
    // The literal true is needed because the flag still holds the caller's value at this point.
    explanatory = createDistanceData(z, true, tolerance, meanJobs, stdDevJobs);
    // Must come before the records of X and Y are created, so that they are centred in the same
    // way as Z. It stays in force even if Z later turns out to be constant and is dropped.
    unbiased = true;
  }
  // An empty outputs list is meaningful: initialize and evaluate then pair the inputs with each
  // other and fill a symmetric matrix.
  std::vector<DistanceDataPtr> inputs, outputs;
  for (int64_t c = 0; c < x.columns; ++c)
    inputs.push_back(createDistanceData(column(x, c), unbiased, tolerance, meanJobs, stdDevJobs));
  if (!y.empty()) {
    checkPointCount(y.rows, n);
    // Taken together, the columns of Y are coordinates of one point and give a single output row;
    // otherwise each column gives its own row.
    if (dependentY) {
      outputs.push_back(createDistanceData(y, unbiased, tolerance, meanJobs, stdDevJobs));
    } else {
      for (int64_t c = 0; c < y.columns; ++c)
        outputs.push_back(createDistanceData(column(y, c), unbiased, tolerance, meanJobs, stdDevJobs));
    }
  } else if (dependentY) {
    // Without Y the whole of X serves as the one output, so the result is 1-by-K and not the
    // symmetric K-by-K matrix.
    outputs.push_back(createDistanceData(x, unbiased, tolerance, meanJobs, stdDevJobs));
  }
  // All records are registered by now, so one run covers X, Y and Z. initialize reads deviations
  // and grand means and cannot come earlier.
  runDistanceDataJobs(unbiased, meanJobs, stdDevJobs);
  // The smart pointer frees the object if initialize throws; on success release passes ownership
  // to the caller.
  std::unique_ptr<DistanceCorrelationsCalculator> calculator(new DistanceCorrelationsCalculator(unbiased));
  calculator->initialize(inputs, outputs, explanatory);
  return calculator.release();
}

// Takes the original records beside the product of the projected deviations. For deviations 2 and
// 4 without projection the product is 8 and the factor 0.125. The second value relates the
// original deviations to the grand means.
void DistanceCorrelationsCalculator::setPair(int64_t row, int64_t column, const PointwiseDistanceData& output,
                                             const PointwiseDistanceData& input, double projectedProduct, double m) {
  if (projectedProduct != 0) {
    scales_.at(row, column) = 1 / projectedProduct;
    auxiliary_.at(row, column) = output.stdDev * input.stdDev * m / (output.grandMean * input.grandMean);
  } else if (input.stdDev != 0 || output.stdDev != 0) {
    auxiliary_.at(row, column) = 0;
  }
}

void DistanceCorrelationsCalculator::initialize(const std::vector<DistanceDataPtr>& inputs,
                                                const std::vector<DistanceDataPtr>& outputs,
                                                const DistanceDataPtr& explanatory) {
  inputs_ = inputs;
  outputs_ = outputs;
  const int64_t K = static_cast<int64_t>(inputs_.size());
  std::vector<DistanceDataPtr> projectedInputs, projectedOutputs;
  // The order of the tests matters: initializePartial divides by the squared deviation of Z and so
  // must not see a constant one. When it returns false it has left both projected lists empty, and
  // the plain records are used in their place.
  if (!(explanatory && explanatory->stdDev != 0 && initializePartial(explanatory, projectedInputs, projectedOutputs))) {
    explanatory_.reset();
    inputCoefficients_.assign(inputs_.size(), 0.0);
    outputCoefficients_.assign(outputs_.size(), 0.0);
    projectedInputs = inputs_;
    projectedOutputs = outputs_;
  }

  // Fixes the shape of the result; correlationRows reads it back from scales_.
  const int64_t R = outputs_.empty() ? K : static_cast<int64_t>(outputs_.size());
  scales_.reset(R, K, 0.0);
  auxiliary_.reset(R, K, kNaN);
  const int64_t n = points();
  // Only enters the auxiliary value, not the correlation. For 10 points it is 10 in the unbiased
  // form and 7 in the biased one.
  const double m = unbiased_ ? static_cast<double>(n) : static_cast<double>(n - 3);
  if (!outputs_.empty()) {
    for (int64_t i = 0; i < K; ++i) {
      for (int64_t j = 0; j < R; ++j) {
        const double p = projectedOutputs[static_cast<std::size_t>(j)]->stdDev *
                         projectedInputs[static_cast<std::size_t>(i)]->stdDev;
        setPair(j, i, *outputs_[static_cast<std::size_t>(j)], *inputs_[static_cast<std::size_t>(i)], p, m);
      }
    }
    return;
  }
  for (int64_t i = 0; i < K; ++i) {
    // The diagonal keeps scale 0, so it is reported as constant and costs no dot product.
    auxiliary_.at(i, i) = 1;
    // Only pairs with j < i are computed; the mirrored cell receives a copy, which keeps both
    // tables exactly symmetric.
    for (int64_t j = 0; j < i; ++j) {
      const double p =
          projectedInputs[static_cast<std::size_t>(j)]->stdDev * projectedInputs[static_cast<std::size_t>(i)]->stdDev;
      setPair(j, i, *inputs_[static_cast<std::size_t>(j)], *inputs_[static_cast<std::size_t>(i)], p, m);
      scales_.at(i, j) = scales_.at(j, i);
      auxiliary_.at(i, j) = auxiliary_.at(j, i);
    }
  }
}

bool DistanceCorrelationsCalculator::initializePartial(const DistanceDataPtr& explanatory,
                                                       std::vector<DistanceDataPtr>& projectedInputs,
                                                       std::vector<DistanceDataPtr>& projectedOutputs) {
  const int64_t K = static_cast<int64_t>(inputs_.size());
  // An empty permutation view asks for the data in their order, so the single value at index 0 of
  // a product is the one used below.
  InterlacedMatrixBase<int> none;
  DotProductJobs jobs;
  for (int64_t k = 0; k < K; ++k)
    createDotProductJobs(k, inputs_[static_cast<std::size_t>(k)], explanatory, none, unbiased_, jobs);
  // Outputs are keyed after the inputs: with K = 3, output 1 has key 4. The split of the
  // coefficients below relies on this.
  for (std::size_t k = 0; k < outputs_.size(); ++k)
    createDotProductJobs(K + static_cast<int64_t>(k), outputs_[k], explanatory, none, unbiased_, jobs);
  DotProducts products;
  collectDotProducts(products, jobs);
  std::vector<double> coefficients(inputs_.size() + outputs_.size(), 0.0);
  // The coefficient is the product with Z divided by the product of Z with itself. A product of 6
  // with a deviation of 2 gives 6 / 4 = 1.5. A key without an entry keeps 0.
  const double zz = explanatory->stdDev * explanatory->stdDev;
  for (const auto& entry : products) coefficients[static_cast<std::size_t>(entry.first)] = entry.second[0] / zz;
  // A coefficient counts by its size: a negative one projects as well, so that the
  // numerator and the denominator of a pair always use the same projections.
  bool any = false;
  for (double c : coefficients) any = any || std::fabs(c) >= kStdDevFloor;
  // Nothing has been stored yet, so the caller can fall back to the plain records.
  if (!any) return false;
  explanatory_ = explanatory;
  inputCoefficients_.assign(coefficients.begin(), coefficients.begin() + K);
  outputCoefficients_.assign(coefficients.begin() + K, coefficients.end());
  PartialStatJobs statJobs;
  auto project = [&](const std::vector<DistanceDataPtr>& records, const std::vector<double>& beta,
                     std::vector<DistanceDataPtr>& projected) {
    for (std::size_t k = 0; k < records.size(); ++k) {
      if (std::fabs(beta[k]) > kStdDevFloor) {
        // The projection gets a record of its own, because the original is still needed for the
        // auxiliary values and for the dot products in evaluate.
        auto target = std::make_shared<PointwiseDistanceData>();
        target->sample = records[k]->sample;
        target->scale = records[k]->scale;
        target->rowMeans.assign(static_cast<std::size_t>(records[k]->points()), 0.0);
        createPartialStatJobs(target, records[k], explanatory, beta[k], statJobs);
        projected.push_back(target);
      } else {
        // The original is shared here, which keeps the projected list parallel to the records by
        // index.
        projected.push_back(records[k]);
      }
    }
  };
  project(inputs_, inputCoefficients_, projectedInputs);
  project(outputs_, outputCoefficients_, projectedOutputs);
  // The deviations of the new records are usable only after this call; initialize reads them as
  // soon as this method returns.
  combinePartialStats(statJobs);
  return true;
}

void DistanceCorrelationsCalculator::evaluate(std::vector<InterlacedMatrixBase<double>>& correlations,
                                              const InterlacedMatrixBase<int>& permutations) const {
  if (!permutations.empty() && permutations.rows != static_cast<int64_t>(correlations.size()))
    wrongArgument((qv::toolbox::text::classicFormat(
                       "The number of correlation matrices does not conform the number of permutations: "
                       "%1% != %2%") %
                   correlations.size() % permutations.rows)
                      .str());
  const int64_t K = correlationColumns();
  DotProductJobs jobs;
  // A fixed value does not depend on the order of the points, so it goes into the matrix of every
  // permutation.
  auto writeAll = [&](int64_t r, int64_t c, double v) {
    for (auto& m : correlations) m.at(r, c) = v;
  };
  if (!outputs_.empty()) {
    for (int64_t i = 0; i < K; ++i) {
      for (int64_t j = 0; j < static_cast<int64_t>(outputs_.size()); ++j) {
        if (scales_.at(j, i) != 0) {
          // The key holds the cell: with K = 3, input 2 and output 1 give 5, which is decoded
          // below as row 5 / 3 = 1 and column 5 % 3 = 2. The original records are passed with
          // their coefficients, not the projected ones.
          createPartialDotProductJobs(i + j * K, inputs_[static_cast<std::size_t>(i)],
                                      outputs_[static_cast<std::size_t>(j)], explanatory_,
                                      inputCoefficients_[static_cast<std::size_t>(i)],
                                      outputCoefficients_[static_cast<std::size_t>(j)], permutations, unbiased_, jobs);
        } else {
          writeAll(j, i, auxiliary_.at(j, i));
        }
      }
    }
  } else {
    for (int64_t i = 0; i < K; ++i) {
      writeAll(i, i, 1.0);
      for (int64_t j = 0; j < i; ++j) {
        if (scales_.at(j, i) != 0) {
          createPartialDotProductJobs(i + K * j, inputs_[static_cast<std::size_t>(i)],
                                      inputs_[static_cast<std::size_t>(j)], explanatory_,
                                      inputCoefficients_[static_cast<std::size_t>(i)],
                                      inputCoefficients_[static_cast<std::size_t>(j)], permutations, unbiased_, jobs);
        } else {
          writeAll(j, i, auxiliary_.at(j, i));
          writeAll(i, j, auxiliary_.at(j, i));
        }
      }
    }
  }
  // All pairs had fixed values and are already written.
  if (jobs.empty()) return;
  DotProducts result;
  collectDotProducts(result, jobs);
  for (const auto& entry : result) {
    const int64_t row = entry.first / K, col = entry.first % K;
    const double scale = scales_.at(row, col);
    // Value k of an entry belongs to permutation k and so to matrix k.
    for (std::size_t k = 0; k < correlations.size(); ++k) {
      const double v = scale * entry.second[k];
      correlations[k].at(row, col) = v;
      if (outputs_.empty()) correlations[k].at(col, row) = v;
    }
  }
}

void DistanceCorrelationsCalculator::calc(double* correlations, int columnStride, int rowStride, const int* permutation,
                                          int permutationStride) const {
  if (!correlations) nullPointer("NULL pointer to the correlation matrix is given");
  std::vector<InterlacedMatrixBase<double>> views(1);
  views[0].rows = correlationRows();
  views[0].columns = correlationColumns();
  views[0].rowStride = rowStride;
  views[0].columnStride = columnStride;
  views[0].data = correlations;
  InterlacedMatrixBase<int> perms;
  if (permutation) {
    perms.rows = 1;
    perms.columns = points();
    // There is a single row, so this stride never moves the position; only the column stride
    // counts.
    perms.rowStride = points();
    perms.columnStride = permutationStride;
    perms.data = const_cast<int*>(permutation);  // only read
  }
  // Without a permutation the view is still empty, which selects the data in their order.
  evaluate(views, perms);
}

void DistanceCorrelationsCalculator::permuted_corr(int count, double* correlations, int matrixStride, int columnStride,
                                                   int rowStride, const int* permutations, int permutationsRowStride,
                                                   int permutationsColumnStride) const {
  // Comes before the pointer checks, so a request for no matrices may pass null pointers.
  if (count <= 0) return;
  if (!correlations) nullPointer("NULL pointer to the correlation matrix is given");
  if (!permutations) nullPointer("NULL pointer to the permutations matrix is given");
  InterlacedMatrixBase<int> perms;
  perms.rows = count;
  perms.columns = points();
  perms.rowStride = permutationsRowStride;
  perms.columnStride = permutationsColumnStride;
  perms.data = const_cast<int*>(permutations);  // only read
  std::vector<InterlacedMatrixBase<double>> views(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    views[static_cast<std::size_t>(k)].rows = correlationRows();
    views[static_cast<std::size_t>(k)].columns = correlationColumns();
    views[static_cast<std::size_t>(k)].rowStride = rowStride;
    views[static_cast<std::size_t>(k)].columnStride = columnStride;
    // Widened before multiplying: 50000 matrices with a stride of 50000 make an offset of 2.5e9,
    // beyond a 32-bit int.
    views[static_cast<std::size_t>(k)].data = correlations + static_cast<int64_t>(k) * matrixStride;
  }
  evaluate(views, perms);
}

// The indices are unsigned, so a negative number converted by a caller becomes huge and is refused
// as well. The arguments are input first, while the message prints the output first.
void DistanceCorrelationsCalculator::validateCorrelationIndex(uint64_t inputIndex, uint64_t outputIndex) const {
  const auto R = static_cast<uint64_t>(correlationRows()), K = static_cast<uint64_t>(correlationColumns());
  if (outputIndex >= R || inputIndex >= K)
    wrongArgument((qv::toolbox::text::classicFormat(
                       "Invalid 0-based, output-major correlation index is given: (%1%, %2%). Correlations "
                       "matrix is %3%-by-%4% dimensional.") %
                   outputIndex % inputIndex % R % K)
                      .str());
}

}  // namespace qxsda
}  // namespace k4core
}  // namespace qv
