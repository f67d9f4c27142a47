// Kernel band widths: the rule of thumb, the leave-one-out criterion over a fixed point
// set, its grid search and the refinement of the common scale.

#include "tarn/spline/BandWidthCalculator.h"

#include "linalg/Exceptions.h"
#include "tarn/common/input/EncodingOptions.h"
#include "toolbox/options/OptionEnum.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/LocaleFreeNumbers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
namespace par = ::qv::toolbox::parallel;
using linalg::Matrix;
using linalg::Vector;

namespace {

constexpr double kEps = 2.220446049250313e-16;
// The distances fill a square matrix of doubles, 8 MB for 1000 points, and a criterion evaluation
// visits every pair, so cost grows with the square of this count.
constexpr int64_t kPoints = 1000;

// Per-point terms computed in parallel and added in point order, so that the sums do not
// depend on the number of threads.
template <class Term>
std::pair<double, double> sumOverPoints(int64_t K, int64_t cost, const Term& term) {
  // One slot per point, written only by the thread that holds its index, so no lock is needed;
  // term runs concurrently and must not change shared state.
  std::vector<std::pair<double, double>> parts(static_cast<std::size_t>(K));
  par::parallelFor(
      K,
      [&](int64_t begin, int64_t end) {
        for (int64_t j = begin; j < end; ++j) parts[static_cast<std::size_t>(j)] = term(j);
      },
      par::planStaticParFor(K, cost));
  std::pair<double, double> total{0.0, 0.0};
  for (const auto& p : parts) {
    total.first += p.first;
    total.second += p.second;
  }
  return total;
}

// The terms of the points k in [from, to), in order, to the sums of a leave-one-out
// residual: u the squared distances of the point left out, v the values (stride ldV).
// The window sum weights a point by 1 - min(c2, u) / scale.
void addWindowTerms(const double* u, const double* v, int64_t ldV, int64_t from, int64_t to, double c2, double scale,
                    double& W, double& Q) {
  for (int64_t k = from; k < to; ++k) {
    // Capping u at c2 gives points beyond the edge weight 0 without a branch: with c2 = scale =
    // 6.25, u = 1 gives 0.84 and u = 9 gives 0.
    const double w = 1.0 - std::min(c2, u[k]) / scale;
    W += w;
    Q += w * v[k * ldV];
  }
}

// The criterion weights a point by mu = 1 - u / c2 and eta = (u / c2) guard inside the
// window, both 0 from its edge on; sums holds Rm, Re, Qm and Qe.
void addCriterionTerms(const double* u, const double* v, int64_t ldV, int64_t from, int64_t to, double c2, double guard,
                       double (&sums)[4]) {
  double Rm = sums[0], Re = sums[1], Qm = sums[2], Qe = sums[3];
  for (int64_t k = from; k < to; ++k) {
    double mu = 0.0, eta = 0.0;
    if (!(u[k] >= c2)) {
      const double up = u[k] / c2;
      mu = 1.0 - up;
      // With guard = c this is the derivative of mu in c, 2u / c^3, times c^2 / 2; the positive
      // factor does not alter the sign of the slope.
      eta = up * guard;
    }
    Rm += mu;
    Re += eta;
    Qm += v[k * ldV] * mu;
    Qe += v[k * ldV] * eta;
  }
  sums[0] = Rm;
  sums[1] = Re;
  sums[2] = Qm;
  sums[3] = Qe;
}

// Both triangles of the square matrix whose upper triangle D holds, so that every point
// reads its distances as one row, in order.
Matrix symmetricOfUpper(const Matrix& D) {
  const int64_t K = D.rows;
  Matrix full(K, K, 0.0);
  for (int64_t i = 0; i < K; ++i)
    for (int64_t k = i + 1; k < K; ++k) full(i, k) = full(k, i) = D(i, k);
  return full;
}

double roundTo5Digits(double v) { return qv::toolbox::text::parseDouble(qv::toolbox::text::formatE(v, 4)).value; }

}  // namespace

BandWidthCalculatorBase::BandWidthCalculatorBase(const Matrix& X, const Matrix& Y) : X_(X), Y_(Y) {
  if (X_.rows == 0 || X_.cols == 0 || Y_.rows == 0 || Y_.cols == 0) QV_THROW(linalg::EmptyMatrixGiven());
  if (X_.rows != Y_.rows) QV_THROW(linalg::UnconformedDimensions());
}

BandWidthCalculatorBase::~BandWidthCalculatorBase() = default;

Vector BandWidthCalculatorBase::calculate(const toolbox::options::OptionsMap& options, vex::qx::ILog* log,
                                          vex::qx::IProgress* watcher) {
  const vex::qx::ILog::ELogLevel level = encoding_options::trainingLogLevel().readAndValidate(options);
  const auto say = [&](const char* text) {
    if (watcher) watcher->setStatus(text);
    if (log && level != vex::qx::ILog::Silent) log->log(level, text);
  };
  // The order matters: tuning scales the widths that the rule of thumb leaves in bandWidths_, and
  // starting from the rule keeps a second call from tuning already tuned widths.
  say("Calculating global band width...");
  calcGlobalBandWidth();
  say("Calculating optimal band width...");
  calcOptimalBandWidth();
  return bandWidths_;
}

void BandWidthCalculatorBase::calcGlobalBandWidth() {
  const int64_t N = X_.rows, d = X_.cols, m = Y_.cols;
  // All outputs share one running mean, so an offset between columns counts as spread: two rows
  // (0, 10) give mean 5, ss 100 and sigma sqrt(100 / 1 / 2) = 7.07, though each column is
  // constant.
  double mean = 0.0, ss = 0.0, count = 0.0;
  for (int64_t i = 0; i < N; ++i)
    for (int64_t l = 0; l < m; ++l) {
      const double v = Y_(i, l), previous = mean;
      count += 1.0;
      mean += (v - mean) / count;
      ss += (v - previous) * (v - mean);
    }
  const double sigma = std::sqrt(ss / static_cast<double>(std::max<int64_t>(N - 1, 1)) / static_cast<double>(m));
  // For d = 1 and N = 20 the factor before sigma is (4 / 60)^(2 / 5) = 0.34. Constant outputs make
  // sigma and so every width 0, which calcOptimalBandWidth leaves alone.
  const double a =
      std::pow(4.0 / (static_cast<double>(d + 2) * static_cast<double>(N)), 2.0 / static_cast<double>(d + 4)) * sigma;
  bandWidths_ = Vector(d);
  for (int64_t j = 0; j < d; ++j) {
    double cm = 0.0, css = 0.0;
    for (int64_t i = 0; i < N; ++i) {
      const double v = X_(i, j), previous = cm;
      cm += (v - cm) / static_cast<double>(i + 1);
      css += (v - previous) * (v - cm);
    }
    const double s = N < 2 ? std::sqrt(css) : std::sqrt(css / static_cast<double>(N - 1));
    bandWidths_[j] = std::min(2.0, std::sqrt(a * s));
  }
}

Matrix BandWidthCalculatorBase::fixedPoints(int64_t d) {
  static const double first[3][3][3] = {
      {{-0.39683}, {0.058935}, {-0.25631}},
      {{-0.37569, 0.82892}, {-0.098801, 0.5493}, {-0.076019, -0.76052}},
      {{0.98094, 0.42765, 0.25336}, {-0.25399, 0.3177, -0.070377}, {-0.085134, 0.8384, 0.99995}}};
  Matrix P(kPoints, d);
  // The seed is d and the C++ standard fixes the sequence of mt19937, so each run draws the same
  // numbers. The table is indexed by d - 1, hence d must be 1 to 3; its three rows draw nothing.
  std::mt19937 generator(static_cast<uint32_t>(d));
  for (int64_t i = 0; i < kPoints; ++i)
    for (int64_t j = 0; j < d; ++j)
      P(i, j) =
          i < 3 ? first[d - 1][i][j] : roundTo5Digits(static_cast<double>(generator()) / 4294967296.0 * 2.0 - 1.0);
  return P;
}

BandWidthCalculatorBase::LOO::LOO(const Matrix& D, const Matrix& V) : V_(V) {
  if (D.rows != D.cols || V_.rows != D.rows) QV_THROW(linalg::UnconformedDimensions());
  D_ = symmetricOfUpper(D);
}

// Both sums take the terms of every point j in the order of the other points k, j's own
// term in its place; the distances of j are row j of D_.
double BandWidthCalculatorBase::LOO::sum(double c) const {
  const int64_t K = D_.rows, m = V_.cols, ldV = V_.ld;
  const double c2 = c * c, scale = std::max(kEps, c2);
  return sumOverPoints(K, K + m,
                       [&](int64_t j) {
                         const double* const u = D_.rowPtr(j);
                         double s = 0.0;
                         for (int64_t l = 0; l < m; ++l) {
                           const double* const v = V_.data + l;
                           double W = 0.0, Q = 0.0;
                           addWindowTerms(u, v, ldV, 0, j, c2, scale, W, Q);
                           W += 1.0;
                           Q += 1.0 * v[j * ldV];
                           addWindowTerms(u, v, ldV, j + 1, K, c2, scale, W, Q);
                           // Dividing by 1 - alpha turns the residual against the mean of all
                           // points into the one against the mean of the others. For values 1 and
                           // 2 with weight 0.84, the first point has W = 1.84, Q = 2.68, alpha =
                           // 0.5435 and e = -0.4565 / 0.4565 = -1. With no neighbour in the window
                           // W is 1 and this is 0 / 0.
                           const double alpha = 1.0 / W, e = (v[j * ldV] - alpha * Q) / (1.0 - alpha);
                           s += e * e;
                         }
                         return std::pair<double, double>{s, 0.0};
                       })
      .first;
}

std::pair<double, double> BandWidthCalculatorBase::LOO::criterion(double c) const {
  const int64_t K = D_.rows, m = V_.cols, ldV = V_.ld;
  const double c2 = c * c, guard = std::max(kEps, c);
  const std::pair<double, double> total = sumOverPoints(K, K * m, [&](int64_t j) {
    const double* const u = D_.rowPtr(j);
    double value = 0.0, sum = 0.0;
    for (int64_t l = 0; l < m; ++l) {
      const double* const v = V_.data + l;
      double sums[4] = {0.0, 0.0, 0.0, 0.0};
      addCriterionTerms(u, v, ldV, 0, j, c2, guard, sums);
      // The point itself: mu 1, eta 0.
      sums[0] += 1.0;
      sums[1] += 0.0;
      sums[2] += v[j * ldV] * 1.0;
      sums[3] += v[j * ldV] * 0.0;
      addCriterionTerms(u, v, ldV, j + 1, K, c2, guard, sums);
      const double Rm = sums[0], Re = sums[1], Qm = sums[2], Qe = sums[3];
      const double alpha = 1.0 / Rm, r = v[j * ldV] - Qm * alpha, o = 1.0 / (1.0 - alpha), gamma = Re;
      value += (o * r) * (o * r);
      // Half the derivative of (o r)^2 in c, with Re and Qe standing for the derivatives of Rm and
      // Qm: the first term comes from r, the second from o. Their common factor 2 / c^2 is left
      // out, so the second value returned is the slope times c^2 / 2.
      sum += ((gamma * Qm * alpha - Qe) * alpha - gamma * r * o * alpha * alpha) * (o * r * o);
    }
    return std::pair<double, double>{value, sum};
  });
  return {total.first, 2.0 * total.second};
}

// Keeps the ratios between the widths and searches one common scale: a coarse grid picks the
// start, then steps against the sign of the slope refine it. calcGlobalBandWidth must have filled
// bandWidths_ first.
void BandWidthCalculatorBase::calcOptimalBandWidth() {
  const int64_t d = X_.cols;
  if (d < 1 || d > 3) return;
  int64_t top = 0;
  for (int64_t j = 1; j < d; ++j)
    if (bandWidths_[j] > bandWidths_[top]) top = j;
  const double bmax = bandWidths_[top];
  if (bmax == 0.0) return;
  // Ratios to the widest input: widths 0.5 and 2 give r = (0.25, 1). Dividing coordinates by r
  // makes a window c in scaled space reach c r[j] along input j.
  Vector r(d);
  for (int64_t j = 0; j < d; ++j) r[j] = bandWidths_[j] / bmax;

  // Squared distances of the scaled points, the upper triangle.
  const Matrix P = fixedPoints(d);
  const int64_t K = P.rows;
  Matrix S(K, d);
  for (int64_t i = 0; i < K; ++i)
    for (int64_t j = 0; j < d; ++j) S(i, j) = r[j] == 0.0 ? 0.0 : P(i, j) / r[j];
  std::vector<double> g(static_cast<std::size_t>(K));
  for (int64_t i = 0; i < K; ++i) {
    double s = 0.0;
    for (int64_t j = 0; j < d; ++j) s += S(i, j) * S(i, j);
    g[static_cast<std::size_t>(i)] = s;
  }
  Matrix D(K, K, 0.0);
  // Row i holds K - 1 - i pairs, 999 for the first and none for the last, so the work per row is
  // uneven. Each pair is written once, in the row of its lower index.
  par::parallelFor(
      K,
      [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i)
          for (int64_t k = i + 1; k < K; ++k) {
            double dot = 0.0;
            for (int64_t j = 0; j < d; ++j) dot += S(i, j) * S(k, j);
            D(i, k) = g[static_cast<std::size_t>(i)] + g[static_cast<std::size_t>(k)] - 2.0 * dot;
          }
      },
      par::planGuidedParFor(K, K * d));

  // Every point has a neighbour inside hmin.
  double widest = 0.0;
  for (int64_t i = 0; i < K; ++i) {
    double nearest = std::numeric_limits<double>::infinity();
    for (int64_t k = 0; k < K; ++k)
      if (k != i) nearest = std::min(nearest, D(std::min(i, k), std::max(i, k)));
    widest = std::max(widest, nearest);
  }
  // A point without a neighbour of positive weight would have alpha = 1 and divide by zero. The
  // weight at the edge itself is 0, so the factor just above 1 puts the most isolated point's
  // nearest neighbour inside the window.
  const double hmin = std::sqrt(widest) * 1.0000000000000002;

  // The model is evaluated at the unscaled points; only the distances use scaled coordinates.
  const LOO loo(D, calcScaledVectors(P));
  double b0 = hmin;
  // The grid ends at 2 bmax, so a larger hmin leaves no candidate and becomes the start itself.
  // With bmax = 0.5 the candidates are 0.05, 0.1 and so on to 1, less those under hmin.
  if (!(hmin > 2.0 * bmax)) {
    double bestSum = std::numeric_limits<double>::infinity();
    for (int k = 1; k <= 20; ++k) {
      const double c = k * bmax / 10.0;
      if (c < hmin) continue;
      const double s = loo.sum(c);
      if (s < bestSum) {
        bestSum = s;
        b0 = c;
      }
    }
  }
  // The first step is an eighth of the grid spacing bmax / 10. A NaN criterion never replaces
  // best, which begins as b0.
  double w = b0, step = bmax * 0.125 / 10.0, g0 = 0.0, best = b0, bestValue = std::numeric_limits<double>::infinity();
  int z = 0, t = 0;
  for (;;) {
    const std::pair<double, double> vs = loo.criterion(w);
    if (vs.first < bestValue) {
      bestValue = vs.first;
      best = w;
      z = 0;
    }
    if (vs.second == 0.0 || std::isnan(vs.second)) break;
    const double gs = vs.second > 0 ? 1.0 : -1.0;
    if (g0 * gs == -1.0) step = std::max(1e-6, 1.2 * step);
    if (g0 * gs == 1.0) step = 0.5 * step;
    // z restarts at each improvement, so five evaluations in a row without one end the search.
    if (z >= 5) break;
    ++z;
    ++t;
    // Held at hmin so that no point loses its last neighbour.
    w = std::max(hmin, w - gs * step);
    if (t >= 20) break;
    g0 = gs;
  }
  // The widest input gets best itself and the others their share: best = 1.2 with r = (0.25, 1)
  // gives 0.3 and 1.2.
  for (int64_t j = 0; j < d; ++j) bandWidths_[j] = best * r[j];
}

BandWidthCalculator::BandWidthCalculator(const Matrix& X, const Matrix& Y, const SomeFunction* function)
    : BandWidthCalculatorBase(X, Y), function_(function) {
  if (!function_) QV_THROW(ex::NullPointerException());
}

Matrix BandWidthCalculator::calcScaledVectors(const Matrix& P) const {
  if (P.cols != function_->sizeX()) QV_THROW(linalg::UnconformedDimensions());
  Matrix V(P.rows, function_->sizeF());
  // Several threads call calc on the one function_ at once, each filling its own rows of V, so
  // calc must not change shared state.
  par::parallelFor(
      P.rows,
      [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i)
          function_->calc(P.rowPtr(i), 1, V.rowPtr(i), 1, nullptr, 0, GradientFMajor);
      },
      par::planStaticParFor(P.rows, 100));
  return V;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
