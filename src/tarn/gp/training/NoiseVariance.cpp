/*
 * Checks given output noise variances, rescales them to normalized outputs, and builds the
 * training sample for a model of the noise. Normalization writes the result in parallel and only
 * raises shared flags and counters; errors are thrown after the loop. A second scan for partly
 * given points runs only when the NaN counts cannot settle the matter. The sample builder works
 * from the variances and their per-output maxima held by the model, where a NaN maximum marks an
 * output without noise. It keeps the usable points and replaces their variances by logarithms of
 * the total.
 */
#include "tarn/gp/training/NoiseVariance.h"

#include "linalg/Exceptions.h"
#include "linalg/ParallelLoop.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/training/TrainCovarianceFunctionParameters.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

using linalg::Matrix;
namespace ex = ::qv::toolbox::exception;

namespace {

[[noreturn]] void invalid(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

}  // namespace

bool normalizeNoiseVariance(const StdDataNormalizer& normalizer, const Matrix& noise, bool noiseTransposed,
                            Matrix& result, bool resultTransposed, linalg::IndexVector selection) {
  const int64_t points = noiseTransposed ? noise.cols : noise.rows;
  const int64_t components = noiseTransposed ? noise.rows : noise.cols;
  // An empty selection stands for all points in their own order. A selection longer than the
  // number of points is refused by the next check.
  const int64_t k = selection.size > 0 ? selection.size : points;
  if (points < k || components != normalizer.size())
    invalid(
        (qv::toolbox::text::classicFormat("Invalid dimensionality of the output noise variance matrix (%1%-by-%2%)") %
         noise.rows % noise.cols)
            .str());
  for (int64_t i = 0; i < selection.size; ++i)
    if (selection[i] < 0 || selection[i] >= points) QV_THROW(linalg::IndexOutOfBounds());
  const linalg::IndexVector& kept = normalizer.usedComponents();
  const int64_t m = kept.size;
  result = resultTransposed ? Matrix(m, k) : Matrix(k, m);
  std::vector<double> factor(static_cast<std::size_t>(m));
  for (int64_t j = 0; j < m; ++j) {
    const double s = normalizer.deviation()[kept[j]];
    // A variance scales with the square of the output's unit: deviation 2 turns the variance 4
    // into 4 / 4 = 1. Only kept outputs get a factor.
    factor[static_cast<std::size_t>(j)] = 1.0 / (s * s);
  }
  auto noiseAt = [&](int64_t p, int64_t c) { return noiseTransposed ? noise(c, p) : noise(p, c); };
  auto out = [&](int64_t p, int64_t j) -> double& { return resultTransposed ? result(j, p) : result(p, j); };
  std::unique_ptr<std::atomic<int64_t>[]> nans(new std::atomic<int64_t>[static_cast<std::size_t>(m)]);
  // Set explicitly, since before C++20 a default-constructed std::atomic holds no defined value.
  for (int64_t j = 0; j < m; ++j) nans[static_cast<std::size_t>(j)] = 0;
  std::atomic<bool> positive{false}, bad{false};
  linalg::details::parallelFor(
      k,
      [&](int64_t b, int64_t e) {
        for (int64_t p = b; p < e; ++p) {
          const int64_t source = selection.size > 0 ? selection[p] : p;
          for (int64_t j = 0; j < m; ++j) {
            const double x = noiseAt(source, kept[j]);
            if (std::isnan(x)) {
              out(p, j) = x;
              ++nans[static_cast<std::size_t>(j)];
              continue;
            }
            const double v = x * factor[static_cast<std::size_t>(j)];
            out(p, j) = v;
            // The upper limit is the largest finite double, so infinity falls through to the bad
            // branch, as does a product that overflows. Zero sets neither flag: it is a valid
            // variance but not noise.
            if (v > 0.0 && v <= 1.7976931348623157e308) {
              positive.exchange(true);
            } else if (v != 0.0) {
              bad.exchange(true);
            }
          }
        }
      },
      linalg::details::planStatic(k, m));
  if (bad.load()) invalid("Invalid value of the output noise variance found");
  int64_t anyNaN = 0;
  for (int64_t j = 0; j < m; ++j) anyNaN += nans[static_cast<std::size_t>(j)].load();
  // Without a positive variance there is no noise to use, so partly given points are not examined
  // and the function returns false.
  if (positive.load() && anyNaN > 0) {
    const char* partial =
        "Invalid value of the output noise variance found: partial samples exclusion is not supported";
    std::vector<int64_t> columns;
    int64_t common = -1;
    for (int64_t j = 0; j < m; ++j) {
      const int64_t count = nans[static_cast<std::size_t>(j)].load();
      // An output that is NaN at all k points has no noise at all and does not take part in the
      // comparison.
      if (count >= k) continue;
      // Different counts already prove that some point is given for one output and missing for
      // another. For example, counts 1 and 0 cannot come from the same set of points.
      if (common >= 0 && count != common) invalid(partial);
      common = count;
      columns.push_back(j);
    }
    // Equal counts are not enough: one output may miss point 0 and another point 1, both with
    // count 1. Only then are the points scanned, and each must be missing in all listed outputs or
    // in none.
    if (common > 0 && columns.size() > 1) {
      std::atomic<bool> mixed{false};
      linalg::details::parallelFor(
          k,
          [&](int64_t b, int64_t e) {
            for (int64_t p = b; p < e; ++p) {
              std::size_t missing = 0;
              for (int64_t j : columns) missing += std::isnan(out(p, j)) ? 1 : 0;
              if (missing > 0 && missing < columns.size()) mixed.exchange(true);
            }
          },
          linalg::details::planStatic(k, static_cast<int64_t>(columns.size())));
      if (mixed.load()) invalid(partial);
    }
  }
  return positive.load();
}

void prepareNoiseVarianceSample(const GPCalculator& model, const TrainCovarianceFunctionParameters& p, Matrix& inputs,
                                Matrix& targets) {
  // Cleared first, so that every early return leaves both outputs empty whatever the caller passed
  // in.
  inputs = Matrix();
  targets = Matrix();
  const Matrix& N = model.knownNoiseVariance;
  const linalg::Vector& maxima = model.maxKnownNoiseVariance;
  if (N.rows == 0 || N.cols == 0) return;
  bool any = false;
  for (int64_t w = 0; w < maxima.size; ++w) any = any || !std::isnan(maxima[w]);
  if (!any) return;
  const int64_t n = N.cols, q = N.rows;
  std::vector<int64_t> keep;
  for (int64_t i = 0; i < n; ++i) {
    // Only outputs with a maximum that is not NaN can exclude a point. An output without noise is
    // NaN everywhere and would otherwise exclude them all.
    bool given = true;
    for (int64_t w = 0; w < q; ++w)
      if (w < maxima.size && !std::isnan(maxima[w]) && std::isnan(N(w, i))) given = false;
    if (given) keep.push_back(i);
  }
  if (keep.empty()) return;
  const Matrix& X = model.trainPoints;
  if (static_cast<int64_t>(keep.size()) == n) {
    inputs = X;
    // The targets are overwritten below, so they start from a clone and the model's own variances
    // stay as they are.
    targets = N.clone();
  } else {
    const int64_t e = static_cast<int64_t>(keep.size());
    inputs = Matrix(e, X.cols);
    targets = Matrix(q, e);
    for (int64_t r = 0; r < e; ++r) {
      const int64_t i = keep[static_cast<std::size_t>(r)];
      for (int64_t j = 0; j < X.cols; ++j) inputs(r, j) = X(i, j);
      for (int64_t w = 0; w < q; ++w) targets(w, r) = N(w, i);
    }
  }
  // Keeps the logarithm finite when the total variance is zero or tiny; the smallest target is
  // about -36.04.
  const double floor = 2.220446049250313e-16;
  for (int64_t w = 0; w < q; ++w) {
    const double t = p.logTrendMagnitude.size > w ? std::exp(2.0 * p.logTrendMagnitude[w]) : 0.0;
    // The noise parameter is relative to the output's magnitude. With logNoiseStd -1, magnitude
    // logarithm 0 and no trend, h is exp(-2), about 0.135; a given variance 0.5 makes the target
    // log(0.635), about -0.454. An output without noise gets log(h) at every point.
    const double h = std::exp(2.0 * p.logNoiseStd) * (std::exp(2.0 * p.logCovarianceMagnitude[w]) + t);
    const bool given = w < maxima.size && !std::isnan(maxima[w]);
    for (int64_t i = 0; i < targets.cols; ++i) targets(w, i) = std::log(std::max(floor, given ? h + targets(w, i) : h));
  }
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
