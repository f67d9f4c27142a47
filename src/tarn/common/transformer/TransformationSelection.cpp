// The automatic choice of output transformations: limits that pin an output, constant
// outputs, the sample-size rule, chi-square tests of the output values and of their
// logarithms, and polynomial fits that show an output needs no transformation.

#include "tarn/common/transformer/TransformationSelection.h"

#include "tarn/common/transformer/OutputTransformer.h"
#include "tarn/model/DenseHelpers.h"
#include "tarn/statistics/ComponentwiseStatistics.h"
#include "tarn/statistics/ErrorCalculators.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/parallel/Topology.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
namespace opt = ::qv::toolbox::options;
namespace par = ::qv::toolbox::parallel;
using Kind = OutputTransformation;

namespace {

constexpr double kEps = 2.220446049250313e-16;       // 2^-52
constexpr double kRootEps = 1.4901161193847656e-08;  // 2^-26
constexpr double kInf = std::numeric_limits<double>::infinity();

// The bins grow with the logarithm of the count: 15 values give 4 bins, 16 give 5 and 50 give 6.
// The minimum of 5 bins used below thus means at least 16 values.
int64_t binCount(int64_t n) {
  return n < 1 ? 0 : static_cast<int64_t>(std::floor(std::log2(static_cast<double>(n)))) + 1;
}

bool finite(double v) { return std::isfinite(v); }

// Calls body(r) for every point r in [0, n), in chunks of points on the worker pool (about
// 32 chunks, or two per thread on a pool of more than 16); chunks write disjoint rows.
void forEachPointInChunks(int64_t n, int64_t cost, const std::function<void(int64_t)>& body) {
  const int64_t m = par::maxThreads() <= 16 ? 32 : 2 * par::maxThreads();
  const int64_t chunk = details::parallelChunkSize(n, cost, m);
  const int64_t chunks = chunk > 0 ? (n + chunk - 1) / chunk : 0;
  par::parallelFor(
      chunks,
      [&](int64_t begin, int64_t end) {
        // The last chunk is cut at n. Chunks may run at the same time, so body must write nothing
        // but data of its own point.
        for (int64_t k = begin; k < end; ++k)
          for (int64_t r = k * chunk; r < std::min(n, (k + 1) * chunk); ++r) body(r);
      },
      par::planStaticParFor(chunks, cost * chunk));
}

// The weighted least-squares fit with intercept of every undecided output on the features
// (points in rows); flags the outputs whose RMS error is at most their threshold.
void testRegressionFit(const linalg::Matrix& features, const linalg::Matrix& outputs, const linalg::Vector& weights,
                       const std::vector<double>& thresholds, std::vector<bool>& flags) {
  std::vector<int64_t> undecided;
  for (std::size_t j = 0; j < flags.size(); ++j)
    if (!flags[j]) undecided.push_back(static_cast<int64_t>(j));
  if (undecided.empty()) return;
  const int64_t n = features.rows, p = features.cols, u = static_cast<int64_t>(undecided.size());
  const bool weighted = weights.size > 0;
  // The features scaled by the point weights, formed over chunks of points in parallel.
  linalg::Matrix scaled = features;
  if (weighted) {
    scaled = linalg::Matrix(n, p);
    forEachPointInChunks(n, p, [&](int64_t r) {
      for (int64_t a = 0; a < p; ++a) scaled(r, a) = weights[r] * features(r, a);
    });
  }
  // Normal equations of [features, 1] with the weights: G = A^T W A, R = A^T W Y.
  linalg::Matrix G(p + 1, p + 1, 0.0), R(p + 1, u, 0.0);
  // Fills only the lower triangle of G, with the intercept as the last row: G(p, a) is the
  // weighted sum of feature a and G(p, p) the sum of the weights. The loop adds into shared sums,
  // so it cannot be split over threads like the scaling above.
  for (int64_t r = 0; r < n; ++r) {
    const double w = weighted ? weights[r] : 1.0;
    for (int64_t a = 0; a < p; ++a) {
      const double sa = scaled(r, a);
      for (int64_t b = 0; b <= a; ++b) G(a, b) += sa * features(r, b);
      G(p, a) += sa;
      for (int64_t k = 0; k < u; ++k) R(a, k) += sa * outputs(r, undecided[static_cast<std::size_t>(k)]);
    }
    G(p, p) += w;
    for (int64_t k = 0; k < u; ++k) R(p, k) += w * outputs(r, undecided[static_cast<std::size_t>(k)]);
  }
  linalg::Matrix beta(p + 1, u);
  // The pseudo-inverse copes with a singular G, which arises when a feature is constant and so
  // repeats the intercept, or when features are collinear.
  symmetricPseudoInverse(G, R, linalg::CblasNoTrans, beta);
  // The fitted values of the undecided outputs against their columns, by the weighted
  // root-mean-square error of the statistics module.
  linalg::Matrix reference(n, u), fitted(n, u);
  // The fit is evaluated on the unscaled features; the weights enter through the error calculation
  // below and must not be applied twice.
  for (int64_t k = 0; k < u; ++k) {
    const int64_t j = undecided[static_cast<std::size_t>(k)];
    for (int64_t r = 0; r < n; ++r) {
      double fit = beta(p, k);
      for (int64_t a = 0; a < p; ++a) fit += beta(a, k) * features(r, a);
      fitted(r, k) = fit;
      reference(r, k) = outputs(r, j);
    }
  }
  std::vector<linalg::Vector> rms;
  statistics::calculateWeightedComponentwiseError({statistics::RMS}, reference, fitted, weights, rms);
  for (int64_t k = 0; k < u; ++k) {
    const std::size_t j = static_cast<std::size_t>(undecided[static_cast<std::size_t>(k)]);
    // rms is indexed by the compact column k, thresholds by the output j. A NaN error fails the
    // comparison and leaves the output undecided.
    if (rms[0][k] <= thresholds[j]) flags[j] = true;
  }
}

}  // namespace

namespace details {

// Gives the points per chunk: n / m rounded up, then up to a multiple of unit, or n itself when
// fewer than one and a half chunks would result. With cost 0 and m = 32, n = 1000 gives 32, while
// n = 10 gives 8 at first and then 10.
int64_t parallelChunkSize(int64_t n, int64_t cost, int64_t m) {
  if (n < 1) return 0;
  if (cost >= 1 && par::planStaticParFor(n, cost).schedule == par::Serial) return n;
  int64_t unit = 8;
  if (cost > 0) unit = std::min<int64_t>(n, 8 * std::max<int64_t>(1, par::l1CacheSize() / 64 / cost));
  unit = std::max<int64_t>(unit, 1);
  const int64_t target = m > 0 ? (n + m - 1) / m : n;
  const int64_t chunk = (target + unit - 1) / unit * unit;
  if (n < chunk + chunk / 2) return n;
  return chunk;
}

// Each parameter estimated from the data costs one degree of freedom, and bins must exceed
// estimated + 1. With 5 bins, 2 estimated parameters and alpha 0.05, 2 degrees remain and the
// result is -2 ln(0.05), about 5.99.
double chiSquareCriticalValue(int64_t bins, int64_t estimated, double alpha) {
  const double freedom = static_cast<double>(bins - estimated - 1);
  return 2.0 * boost::math::gamma_q_inv(freedom / 2.0, alpha);
}

// x must be ascending with n at least 1, since c counts the values in one forward pass. The outer
// bins also take the probability beyond the data. For 0, 1, 2, 3, a uniform cdf and 2 bins, the
// edge is 1.5, both bins expect and hold 2, and the result is 0.
double chiSquareStatistic(const std::function<double(double)>& cdf, int64_t bins, const double* x, int64_t n) {
  const double width = (x[n - 1] - x[0]) / static_cast<double>(bins);
  const double count = static_cast<double>(n);
  double previousF = 0.0, statistic = 0.0;
  int64_t previousC = 0, c = 0;
  for (int64_t j = 1; j < bins; ++j) {
    const double edge = x[0] + static_cast<double>(j) * width;
    const double f = cdf(edge);
    while (c < n && x[c] <= edge) ++c;
    const double expected = (f - previousF) * count;
    const double observed = static_cast<double>(c - previousC);
    // A bin with practically no expected count cannot be divided by. If it holds values, previousF
    // and previousC stay as they are, so that the bin is joined to the next one; if it is empty,
    // it is skipped.
    if (expected > kEps) {
      statistic += (observed - expected) * (observed - expected) / expected;
      previousF = f;
      previousC = c;
    } else if (observed <= 0) {
      previousF = f;
      previousC = c;
    }
  }
  const double expected = (1.0 - previousF) * count;
  const double observed = static_cast<double>(n - previousC);
  // Values left where the distribution has no probability rule it out, hence the infinite
  // statistic.
  if (expected > kEps) {
    statistic += (observed - expected) * (observed - expected) / expected;
  } else if (observed > 0) {
    statistic = kInf;
  }
  return statistic;
}

// Tries uniform, normal and exponential in this order and returns the first that passes, or else
// the one with the smallest ratio of statistic to critical value. A ratio above 1 means rejected.
// x must be ascending; too few bins or a negligible range give NoDistribution.
std::pair<FittedDistribution, double> fitDistribution(double alpha, int64_t bins, const double* x, int64_t n) {
  if (bins <= 4 || n < 1 || x[n - 1] * kEps >= x[n - 1] - x[0]) return {NoDistribution, 0.0};
  const double lo = x[0], hi = x[n - 1];
  const auto ratioOf = [&](const std::function<double(double)>& cdf, int64_t estimated, bool& accepts) {
    const double s = chiSquareStatistic(cdf, bins, x, n);
    const double q = chiSquareCriticalValue(bins, estimated, alpha);
    accepts = q >= s;
    return s / (q + kEps);
  };
  bool accepts = false;
  const double uniform =
      ratioOf([lo, hi](double v) { return std::min(1.0, std::max(0.0, (v - lo) / (hi - lo))); }, 0, accepts);
  if (accepts) return {Uniform, uniform};
  std::pair<FittedDistribution, double> best =
      uniform < kInf ? std::make_pair(Uniform, uniform) : std::make_pair(NoDistribution, kInf);
  // Mean and deviation in one running pass.
  double mean = 0.0, squares = 0.0;
  // Welford's update avoids subtracting large sums. For 0 and 2 the mean becomes 1 and squares 2,
  // so the deviation is sqrt(2 / 1).
  for (int64_t i = 0; i < n; ++i) {
    const double delta = x[i] - mean;
    mean += delta / static_cast<double>(i + 1);
    squares += delta * (x[i] - mean);
  }
  const double deviation = std::sqrt(squares / static_cast<double>(n - 1));
  const double normal = ratioOf(
      [mean, deviation](double v) { return 0.5 * std::erfc(-(v - mean) / (deviation * std::sqrt(2.0))); }, 2, accepts);
  if (accepts || normal < best.second) best = {Normal, normal};
  if (accepts) return best;
  // The estimate is slightly below 1 / mean: 16 values with mean 2 give 14 / 32 = 0.4375 and not
  // 0.5. The cdf has no probability below zero, so the values must not be negative.
  const double rate = static_cast<double>(n - 2) / (static_cast<double>(n) * mean);
  const double exponential = ratioOf([rate](double v) { return v <= 0 ? 0.0 : 1.0 - std::exp(-rate * v); }, 1, accepts);
  if (accepts || exponential < best.second) best = {Exponential, exponential};
  return best;
}

// Returns a code and whether the fit passed: 4 for normal logarithms, 5 for uniform ones, 0 when
// the data or its logarithms settle nothing, otherwise the distribution of the values themselves.
// scratch is overwritten and serves column after column.
std::pair<int, bool> testOutputDistribution(const linalg::Vector& column, double alpha, std::vector<double>& scratch) {
  if (scratch.size() != static_cast<std::size_t>(column.size)) scratch.resize(static_cast<std::size_t>(column.size));
  int64_t n = 0;
  for (int64_t i = 0; i < column.size; ++i)
    if (finite(column[i])) scratch[static_cast<std::size_t>(n++)] = column[i];
  // The statistic needs ascending values. Repeats are dropped, so 3, 1, 3, NaN, 2 is tested as 1,
  // 2, 3, and fewer than 16 distinct values end at the bin check.
  std::sort(scratch.begin(), scratch.begin() + n);
  n = std::unique(scratch.begin(), scratch.begin() + n) - scratch.begin();
  const int64_t bins = binCount(n);
  if (n < 1 || bins < 5 || scratch[n - 1] * kEps >= scratch[n - 1] - scratch[0]) return {0, false};
  double* v = scratch.data();
  // Negative data is moved to start at 0 for the exponential and the logarithm: -2, 0, 3 becomes
  // 0, 2, 5. The shift is copied because the loop overwrites v[0].
  if (v[0] < 0) {
    const double shift = v[0];
    for (int64_t i = 0; i < n; ++i) v[i] -= shift;
  }
  auto [distribution, ratio] = fitDistribution(alpha, bins, v, n);
  // An exponential fit must also hold for the upper two thirds of the values. The tail needs 16
  // values for that check: n = 23 leaves 16 and is checked, while n = 22 leaves 15 and keeps the
  // first result.
  if (distribution == Exponential) {
    const int64_t tail = n - n / 3;
    const int64_t tailBins = binCount(tail);
    if (tailBins >= 5 && fitDistribution(alpha, tailBins, v + (n - tail), tail).first != Exponential)
      distribution = NoDistribution;
  }
  if (ratio < 1) return {distribution, true};
  std::vector<double> logs(static_cast<std::size_t>(n));
  // The small offset keeps the logarithm of 0 finite, at about -18.02, and subtracting origin
  // makes the logarithms start at 0.
  const double origin = std::log(v[0] + kRootEps);
  for (int64_t i = 0; i < n; ++i) logs[static_cast<std::size_t>(i)] = std::log(v[i] + kRootEps) - origin;
  const auto [logDistribution, logRatio] = fitDistribution(alpha, bins, logs.data(), n);
  if (!(ratio > logRatio)) return {distribution, false};
  if (logDistribution == Uniform) return {5, logRatio < 1};
  if (logDistribution == Normal) return {4, logRatio < 1};
  return {0, false};
}

// The range is judged relative to the column's larger magnitude: near 1000, a spread below about
// 2.2e-13 counts as constant.
std::vector<bool> findConstantColumns(const linalg::Matrix& data, const linalg::Vector& weights) {
  std::vector<linalg::Vector> results;
  statistics::calculateComponentwiseStatistics({statistics::Min, statistics::Max}, data, weights, results,
                                               linalg::CblasRowwise, nullptr);
  std::vector<bool> constant(static_cast<std::size_t>(data.cols), false);
  for (int64_t j = 0; j < data.cols; ++j) {
    const double lo = results[0][j], hi = results[1][j];
    constant[static_cast<std::size_t>(j)] = (hi - lo) < kEps * std::max(std::fabs(lo), std::fabs(hi));
  }
  return constant;
}

// Outputs already true in flags are skipped. The linear fit goes first, so the larger quadratic
// feature matrix is built only if an output is still open.
void markPolynomialOutputs(const Sample& sample, std::vector<bool>& flags, const opt::OptionsMap& options) {
  if (std::all_of(flags.begin(), flags.end(), [](bool f) { return f; })) return;
  const linalg::Matrix& inputs = sample.inputs;
  const linalg::Vector& weights = sample.supplementary.weights;
  const std::vector<bool> constant = findConstantColumns(inputs, weights);
  std::vector<int64_t> varying;
  for (std::size_t i = 0; i < constant.size(); ++i)
    if (!constant[i]) varying.push_back(static_cast<int64_t>(i));
  if (varying.empty()) {
    std::fill(flags.begin(), flags.end(), true);
    return;
  }
  linalg::Vector deviation;
  calculateStatistic(statistics::Std, sample.outputs, linalg::Vector(), deviation, linalg::CblasRowwise, nullptr);
  const double goal = transformerGoalError(options);
  std::vector<double> thresholds(flags.size());
  for (std::size_t j = 0; j < flags.size(); ++j) {
    // The allowed error scales with the output's own spread: a deviation of 2 and a goal of 1e-6
    // allow 2e-6. A threshold below 2^-52 marks the output without a fit.
    thresholds[j] = deviation[static_cast<int64_t>(j)] * goal;
    if (!flags[j] && thresholds[j] < kEps) flags[j] = true;
  }
  testRegressionFit(inputs, sample.outputs, weights, thresholds, flags);
  if (std::all_of(flags.begin(), flags.end(), [](bool f) { return f; })) return;
  // The varying inputs and their pairwise products, formed over chunks of points.
  const int64_t n = inputs.rows, c = static_cast<int64_t>(varying.size());
  const int64_t products = c * (c + 1) / 2;
  linalg::Matrix quadratic(n, c + products);
  forEachPointInChunks(n, products, [&](int64_t r) {
    for (int64_t a = 0; a < c; ++a) quadratic(r, a) = inputs(r, varying[static_cast<std::size_t>(a)]);
    // Reads the first c columns of the row, so they must be filled before. With c = 3, the pair a
    // = 2, b = 1 goes to column 3 + 3 + 1 = 7.
    for (int64_t a = 0; a < c; ++a)
      for (int64_t b = 0; b <= a; ++b) quadratic(r, c + a * (a + 1) / 2 + b) = quadratic(r, a) * quadratic(r, b);
  });
  testRegressionFit(quadratic, sample.outputs, weights, thresholds, flags);
}

}  // namespace details

// Settles the outputs in stages: limits and explicit kinds, constant outputs, the sample-size
// rule, distribution tests, then polynomial fits. decided[i] closes output i for later stages,
// while kinds[i] may hold a provisional answer that stands if no later stage changes it. Kinds
// that contradict the limits raise before statistics are computed.
OutputTransformer::Kinds OutputTransformer::select(const Kinds& requested, const Sample& sample,
                                                   const SomeFunction* initialModel, const opt::OptionsMap& options,
                                                   vex::qx::ILog* log, vex::qx::IProgress*) {
  const vex::qx::ILog::ELogLevel level = transformerLogLevel(options);
  const auto say = [log](vex::qx::ILog::ELogLevel l, const std::string& text) {
    if (log) log->log(l, text.c_str());
  };
  // An empty sample returns an empty list before the length of requested is checked.
  if (sample.outputs.rows == 0 || sample.outputs.cols == 0) return {};
  const int64_t d = sample.outputs.cols;
  if (static_cast<int64_t>(requested.size()) != d)
    QV_THROW(ex::WrongOptionException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "Invalid output transformation option vector length: %1% (%2% expected)") %
                  requested.size() % d)
                     .str()));
  const OutputLimits limits = readOutputLimits(d, options);
  const Records records = preprocessInitialModelTransform(requested, initialModel, limits);
  Kinds kinds(static_cast<std::size_t>(d));
  for (int64_t i = 0; i < d; ++i) kinds[i] = records[i].transformation;
  std::vector<bool> decided(static_cast<std::size_t>(d), false);
  bool report = false;
  const auto bothFinite = [&](int64_t i) { return finite(limits[i].first) && finite(limits[i].second); };
  const auto anyUndecided = [&] { return std::find(decided.begin(), decided.end(), false) != decided.end(); };

  for (int64_t i = 0; i < d; ++i) {
    const double lo = limits[i].first, hi = limits[i].second;
    // The 1.0 keeps the tolerance from vanishing at zero: limits (0, 0) give 0 < 2^-52 and count
    // as pinned.
    const bool pinned = bothFinite(i) && hi - lo < kEps * std::max({std::fabs(lo), std::fabs(hi), 1.0});
    Kind& kind = kinds[i];
    if (pinned && kind != Kind::None) {
      if (kind != Kind::Any)
        say(vex::qx::ILog::Warn,
            (qv::toolbox::text::classicFormat("Output #%1% is bounded to %2%, output transformation is ignored.") % i %
             ((lo + hi) / 2))
                .str());
      kind = Kind::None;
      decided[i] = true;
      report = true;
    } else if (kind == Kind::Auto) {
      report = true;
    } else {
      // Kinds resolved from Lnp1 or Expm1 already agree with the limits; an explicit kind or one
      // inherited from an initial model may not, so both are checked here.
      const int count = (finite(lo) ? 1 : 0) + (finite(hi) ? 1 : 0);
      if ((kind == Kind::Log || kind == Kind::Exp) && count != 1)
        QV_THROW(ex::WrongOptionException() << ex::ErrMessage(
                     "An explicit specification of a logarithmic output transformation requires an explicit "
                     "specification of a half-open response interval."));
      if ((kind == Kind::Logit || kind == Kind::Sigmoid) && count != 2)
        QV_THROW(ex::WrongOptionException() << ex::ErrMessage(
                     "An explicit specification of a logit output transformation requires an explicit specification "
                     "of a response interval."));
      decided[i] = true;
    }
  }
  if (report) say(level, "Selecting a prior transformation of the output part of the training dataset.");

  if (anyUndecided()) {
    const std::vector<bool> constant = details::findConstantColumns(sample.outputs, sample.supplementary.weights);
    for (int64_t i = 0; i < d; ++i)
      if (!decided[i] && constant[i]) {
        kinds[i] = Kind::None;
        decided[i] = true;
      }
  }
  if (anyUndecided()) {
    const int64_t points = sample.inputs.rows;
    // 3 inputs need 50 points and 30 inputs need 62. With fewer points the statistics are skipped,
    // and outputs still on Auto get their kind from the limits alone in the last loop.
    const int64_t least = std::max<int64_t>(50, 2 * sample.inputs.cols + 2);
    if (points < least) {
      std::fill(decided.begin(), decided.end(), true);
      report = false;
      say(level, (qv::toolbox::text::classicFormat(
                      "Sample size is too small for selection of output transformation type: %1% < %2%.") %
                  points % least)
                     .str());
    }
  }
  if (anyUndecided()) {
    std::vector<double> scratch;
    for (int64_t i = 0; i < d; ++i) {
      if (decided[i]) continue;
      // Two finite limits suggest Logit without a test. The output stays undecided, so a
      // polynomial fit can still turn it to None.
      if (bothFinite(i)) {
        kinds[i] = Kind::Logit;
        continue;
      }
      // Codes 3 to 5 give the logarithmic form that the limits allow. Code 3 leaves the output
      // open for the polynomial fits, codes 4 and 5 close it only if the logarithms passed, and
      // other codes settle on None.
      const auto [verdict, fits] = details::testOutputDistribution(sample.outputs.col(i), 0.05, scratch);
      if (verdict == 3) {
        kinds[i] = resolveTransformation(limits[i], Kind::Lnp1);
      } else if (verdict == 4 || verdict == 5) {
        kinds[i] = resolveTransformation(limits[i], Kind::Lnp1);
        decided[i] = fits;
      } else {
        kinds[i] = Kind::None;
        decided[i] = true;
      }
    }
  }
  if (anyUndecided()) {
    // A copy, so that outputs marked by the fits can be told from those decided earlier.
    std::vector<bool> polynomial = decided;
    details::markPolynomialOutputs(sample, polynomial, options);
    for (int64_t i = 0; i < d; ++i)
      if (!decided[i] && polynomial[i]) {
        kinds[i] = Kind::None;
        decided[i] = true;
      }
  }
  // Auto is left here only after the sample-size rule. The limits then choose: (0, 1) gives Logit,
  // (0, inf) Log and (-inf, inf) None.
  for (int64_t i = 0; i < d; ++i)
    if (kinds[i] == Kind::Auto) {
      const int count = (finite(limits[i].first) ? 1 : 0) + (finite(limits[i].second) ? 1 : 0);
      kinds[i] = count == 2 ? Kind::Logit : count == 1 ? Kind::Log : Kind::None;
    }
  if (log && report) {
    std::string line = std::string("The following output transformation") + (d > 1 ? "s are" : " is") + " selected: [";
    for (int64_t i = 0; i < d; ++i) line += (i ? ", " : "") + transformationName(kinds[i]);
    say(level, line + "]");
  }
  return kinds;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
