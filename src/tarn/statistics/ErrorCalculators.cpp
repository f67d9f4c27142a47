/*
 * Computes per-component statistics of absolute residuals for points that come from two matrices,
 * an evaluation function or a pair of callbacks. Each form is wrapped in a small source object and
 * passed to runError, whose reader fills a block with predictions and overwrites them with
 * residuals for the statistics pipeline. Relative kinds without usable known reference statistics
 * are requested as RMS, while the reader gathers the reference's moments and extremes in a shared
 * online calculator. Once the pipeline has read all blocks, convertBack turns those RMS values
 * into the requested kinds.
 */
#include "tarn/statistics/ErrorCalculators.h"

#include "tarn/statistics/OnlineStatistics.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace statistics {

namespace la = linalg;
namespace ex = qv::toolbox::exception;
using details::OnlineStatisticsCalculator;
using details::ReferenceBlockAccumulator;

double absoluteResidual(double y, double p) {
  // The reference is examined first, so a missing reference wins over whatever the prediction
  // holds.
  if (std::isnan(y)) {
    if (isMissingValue(y)) return y;
    if (!std::isnan(p)) return markedNaN(UnpredictedNaNMark);
    if (isMissingValue(p)) return p;
    return plainNaN();
  }
  if (std::isnan(p)) return isMissingValue(p) ? p : markedNaN(FalseNaNPredictionMark);
  // Infinities are settled before the subtraction, because inf - inf would give NaN and be counted
  // as one. The sign is not compared: +inf against -inf also gives 0.
  if (std::isinf(y)) return std::isinf(p) ? 0.0 : std::numeric_limits<double>::infinity();
  if (std::isinf(p)) return std::numeric_limits<double>::infinity();
  return std::fabs(y - p);
}

namespace {

// The kinds the pipeline computes in place of relative kinds without known reference
// statistics, and how they are converted back.
struct Substitution {
  // Same length and order as the caller's request, so result[i] still belongs to request[i].
  std::vector<StatisticsType> request;
  std::vector<char> replaced;
  // Set when the reference's moments must be gathered, which RRMS and R2 need.
  bool variance = false;
  bool range = false;
};

// Without a priori statistics {RRMS, Max} becomes {RMS, Max} with replaced {1, 0} and variance
// set. A status other than 1 rejects the a priori vector for all components, not just for the
// entry at fault.
Substitution substitute(const std::vector<StatisticsType>& request, const AprioryStatistics* apriori) {
  Substitution s;
  s.request = request;
  s.replaced.assign(request.size(), 0);
  for (std::size_t i = 0; i < request.size(); ++i) {
    const StatisticsType k = request[i];
    if (k == RRMS || k == R2) {
      if (!apriori || details::finiteStatus(apriori->standardDeviation) != 1) {
        s.request[i] = RMS;
        s.replaced[i] = 1;
        s.variance = true;
      }
    } else if (k == RMSRange) {
      if (!apriori || details::finiteStatus(apriori->minimum) != 1 || details::finiteStatus(apriori->maximum) != 1) {
        s.request[i] = RMS;
        s.replaced[i] = 1;
        s.range = true;
      }
    }
  }
  return s;
}

// Works in place: a replaced entry holds the RMS r on entry, so r * r * w is the weighted sum of
// squared residuals.
void convertBack(const std::vector<StatisticsType>& request, const Substitution& s, OnlineStatisticsCalculator& online,
                 std::vector<la::Vector>& result) {
  const double inf = std::numeric_limits<double>::infinity();
  const int64_t n = online.components();
  la::Vector m0, m1, w;
  if (s.variance) {
    m1 = online.finalizeMoments(1);
    m0 = online.finalizeMoments(0);
    w = online.finiteResidualWeight();
  }
  const la::Vector lo = online.minimum(), hi = online.maximum();
  for (std::size_t i = 0; i < request.size(); ++i) {
    if (!s.replaced[i]) continue;
    la::Vector& v = result[i];
    for (int64_t j = 0; j < n; ++j) {
      const double r = v[j];
      switch (request[i]) {
        case RRMS:
          // m1 covers the finite references and m0 only those with a finite residual. For
          // references 0, 2, 4 and predictions 1, 1, NaN: m1 = 8, m0 = 2, w = 2, r = 1, giving
          // sqrt((2 + 6) / 8) = 1.
          v[j] = std::sqrt(details::safeRatio(r * r * w[j] + (m1[j] - m0[j]), m1[j], inf));
          break;
        case R2:
          // Equals one minus the squared RRMS for an ordinary quotient; the same example gives (2
          // - 2) / 8 = 0.
          v[j] = details::safeRatio(m0[j] - r * r * w[j], m1[j], inf);
          break;
        // Only RMSRange gets here, as substitute replaces no other kind. A constant reference
        // makes the divisor 0, which yields 0 for exact predictions and +inf otherwise.
        default:
          v[j] = details::safeRatio(r, hi[j] - lo[j], inf);
      }
    }
  }
}

// Where the reference and the prediction of one point come from. A source has rows(),
// reference(row, scratch, inc) returning the reference row, and predict(row, reference,
// incReference, out, incOut, zeroWeight) writing the prediction.
template <class Source>
void runError(const std::vector<StatisticsType>& request, int64_t rows, int64_t components, const la::Vector& weights,
              std::vector<la::Vector>& result, const AprioryStatistics* apriori, const la::IndexVector* subset,
              const Source& source) {
  details::validateAprioryStatistics(components, apriori);
  const la::Vector w = details::ignorableWeights(weights, rows, subset, false) ? la::Vector() : weights;
  const la::IndexVector* used = subset && subset->size != 0 ? subset : nullptr;
  // Counts positions in the subset, so a row listed twice is two points.
  const int64_t p = used ? used->size : rows;
  const Substitution s = substitute(request, apriori);
  std::shared_ptr<OnlineStatisticsCalculator> online;
  if (s.variance || s.range) online = std::make_shared<OnlineStatisticsCalculator>(components, s.variance);

  // The reader can run on several threads at once, so scratch and accumulator are local to each
  // call and only the online calculator is shared.
  auto reader = [&, online](int64_t first, int64_t count, la::CBLAS_STOREV storage, la::Matrix& block,
                            la::Vector& outWeights) {
    std::unique_ptr<ReferenceBlockAccumulator> accumulator;
    if (online) accumulator.reset(new ReferenceBlockAccumulator(components, online->variance()));
    std::vector<double> scratch(static_cast<std::size_t>(components));
    const bool rowwise = storage == la::CblasRowwise;
    // Distance between components of one point. In column storage with ld = 32, component 1 of
    // point 2 lies at data[2 + 32].
    const int64_t inc = rowwise ? 1 : block.ld;
    for (int64_t i = 0; i < count; ++i) {
      const int64_t row = used ? (*used)[first + i] : first + i;
      double* out = rowwise ? block.rowPtr(i) : block.data + i;
      const bool inside = row >= 0 && row < rows;
      const double weight = w.size != 0 && inside ? w[row] : 1.0;
      // Written before the range check, so a row outside the sample still gets a weight, namely 1.
      if (outWeights.size != 0) outWeights[i] = weight;
      // The source has no such row to read, so it is not asked, and the point adds nothing to the
      // reference statistics.
      if (!inside) {
        for (int64_t j = 0; j < components; ++j) out[j * inc] = plainNaN();
        continue;
      }
      int64_t incReference = 1;
      const double* y = source.reference(row, scratch.data(), incReference);
      source.predict(row, y, incReference, out, inc, w.size != 0 && weight == 0);
      for (int64_t j = 0; j < components; ++j) out[j * inc] = absoluteResidual(y[j * incReference], out[j * inc]);
      // Must follow the residual step: out now holds residuals, and these decide which references
      // enter m0 and the range.
      if (accumulator) accumulator->addPoint(y, incReference, out, inc, weight);
    }
    if (accumulator) online->pushBlock(first, first + count, *accumulator);
  };
  details::computeWeightedComponentwiseStatistics(s.request, result, p, components, reader, nullptr, apriori);
  // Safe to read the calculator only here, after the pipeline has returned and every block has
  // been pushed.
  if (online) convertBack(request, s, *online, result);
}

void copyRow(const double* from, int64_t incFrom, double* to, int64_t incTo, int64_t n) {
  for (int64_t j = 0; j < n; ++j) to[j * incTo] = from[j * incFrom];
}

// Hands out the reference row in place, without scratch. Equal shapes must have been checked by
// the caller, since predict copies predicted.cols values into a block sized for the reference.
struct MatrixPair {
  const la::Matrix& expected;
  const la::Matrix& predicted;
  const double* reference(int64_t row, double*, int64_t& inc) const {
    inc = 1;
    return expected.rowPtr(row);
  }
  void predict(int64_t row, const double*, int64_t, double* out, int64_t inc, bool) const {
    copyRow(predicted.rowPtr(row), 1, out, inc, predicted.cols);
  }
};

struct Evaluation {
  const EvaluationFunction& evaluate;
  const la::Matrix& inputs;
  const la::Matrix& outputs;
  const double* reference(int64_t row, double*, int64_t& inc) const {
    inc = 1;
    return outputs.rowPtr(row);
  }
  void predict(int64_t row, const double* y, int64_t incY, double* out, int64_t inc, bool zeroWeight) const {
    // Using the reference as its own prediction gives residual 0 for finite values, so the point
    // needs no evaluation and its reference still counts towards the range.
    if (zeroWeight) {
      copyRow(y, incY, out, inc, outputs.cols);
      return;
    }
    try {
      evaluate(inputs.rowPtr(row), 1, out, inc);
    } catch (const boost::exception& e) {
      // An attached message is appended to the row number; other exceptions report the row alone.
      const std::string* message = ex::attached<ex::TagMessage>(e);
      fail(row, message ? ": " + *message : std::string());
    } catch (...) {
      fail(row, std::string());
    }
  }
  // The row is the one in the full sample, not the position in the subset: with subset {1, 6}, a
  // failure at the second point names #6.
  [[noreturn]] static void fail(int64_t row, const std::string& detail) {
    QV_THROW(
        ex::WrongDataException() << ex::ErrMessage("Failed to evaluate sample point #" + std::to_string(row) + detail));
  }
};

struct Callbacks {
  int64_t components;
  const PointCallback& referenceCallback;
  const PointCallback& prediction;
  const double* reference(int64_t row, double* scratch, int64_t& inc) const {
    inc = 1;
    // Goes to scratch rather than the output block, because the reference must survive until the
    // prediction is written and the residual taken.
    referenceCallback(row, scratch, 1);
    return scratch;
  }
  void predict(int64_t row, const double*, int64_t, double* out, int64_t inc, bool) const { prediction(row, out, inc); }
};

}  // namespace

void calculateWeightedComponentwiseError(const std::vector<StatisticsType>& request, const la::Matrix& reference,
                                         const la::Matrix& predicted, const la::Vector& weights,
                                         std::vector<la::Vector>& result, const AprioryStatistics* apriori,
                                         const la::IndexVector* subset) {
  if (reference.rows != predicted.rows)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The number of vectors in validation and prediced samples are different: %1% != %2%") %
                  reference.rows % predicted.rows)
                     .str()));
  if (reference.cols != predicted.cols)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The dimensionality of vectors in validation and predicted samples are different: %1% != %2%") %
                  reference.cols % predicted.cols)
                     .str()));
  runError(request, reference.rows, reference.cols, weights, result, apriori, subset, MatrixPair{reference, predicted});
}

void calculateFunctionComponentwiseError(const std::vector<StatisticsType>& request, const EvaluationFunction& evaluate,
                                         const la::Matrix& inputs, const la::Matrix& outputs, const la::Vector& weights,
                                         std::vector<la::Vector>& result, const AprioryStatistics* apriori,
                                         const la::IndexVector* subset) {
  // Only rows are compared, as inputs and outputs have their own numbers of columns.
  if (inputs.rows != outputs.rows)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The number of vectors in the input dataset %1$d doesn't match number of vectors in "
                      "the output dataset %2$d") %
                  inputs.rows % outputs.rows)
                     .str()));
  // Checked before anything is evaluated; the other two forms turn outside rows into NaN instead.
  details::checkSubset(subset, outputs.rows);
  runError(request, outputs.rows, outputs.cols, weights, result, apriori, subset,
           Evaluation{evaluate, inputs, outputs});
}

void calculateCallbackComponentwiseError(const std::vector<StatisticsType>& request, int64_t pointsCount,
                                         int64_t componentsCount, const PointCallback& reference,
                                         const PointCallback& prediction, const la::Vector& weights,
                                         std::vector<la::Vector>& result, const AprioryStatistics* apriori,
                                         const la::IndexVector* subset) {
  runError(request, pointsCount, componentsCount, weights, result, apriori, subset,
           Callbacks{componentsCount, reference, prediction});
}

}  // namespace statistics
}  // namespace k4core
}  // namespace qv
