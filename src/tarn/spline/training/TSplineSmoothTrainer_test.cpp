// The smoothing trainer of splines with tension: the fit is the minimum of its objective
// (checked by perturbing it) and the smoothing spline also across very short intervals,
// lines are reproduced, the smoothing parameter is taken or chosen over its documented
// candidates and applied as the smoother it scored, and outputs trained together share it.

#include "tarn/spline/training/TSplineSmoothTrainer.h"

#include "tarn/model/ModelTestSupport.h"
#include "tarn/spline/TSplineContext.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {
namespace {

namespace ex = ::qv::toolbox::exception;
namespace ctx = TSplineCommon;
using linalg::Vector;
using model::testing::RecordingLog;
using toolbox::options::OptionsMap;
using toolbox::options::OptionValue;

bool logged(const RecordingLog& log, const std::string& line) {
  for (const std::string& l : log.lines)
    if (l == line) return true;
  return false;
}

// Energy of the cubic pieces (a = 4/h, b = 2/h) plus the weighted data term, computed
// apart from the trainer.
double objective(const Vector& x, const Vector& y, const Vector& d, const Vector& data, double p) {
  const double w = (1 - 0.9 * p) / (0.9 * p + 2.220446049250313e-16);
  double J = 0;
  for (int64_t k = 0; k + 1 < x.size; ++k) {
    const double h = x[k + 1] - x[k], a = 4 / h, b = 2 / h, c = (a + b) / h, D = y[k + 1] - y[k];
    J += a * (d[k] * d[k] + d[k + 1] * d[k + 1]) + 2 * b * d[k] * d[k + 1] - 2 * c * (d[k] + d[k + 1]) * D +
         2 * c * D * D / h;
  }
  for (int64_t i = 0; i < x.size; ++i) J += w * (y[i] - data[i]) * (y[i] - data[i]);
  return J;
}

TEST(TSplineSmoothTrainer, FitMinimisesEnergyAndDataTerm) {
  const Vector x = model::testing::vec({0, 0.5, 1.5, 2, 3, 3.2, 4});
  const Vector data = model::testing::vec({0, 1, 0.5, 2, 1, 1.5, 0});
  for (double p : {0.3, 0.8}) {
    OptionsMap options{{"/TSplines/FixedTension", OptionValue(1e-9)}};
    auto c = ctx::createSmoothContext(x, data, options, true);
    c->smoothParam = p;
    for (int64_t i = 1; i < x.size; ++i) c->tensions[i] = 0.0;
    TSplineSmoothTrainer::smoothYDY(*c);
    const double J = objective(c->x, c->y, c->derivatives, c->yData, p);
    for (int64_t i = 0; i < x.size; ++i)
      for (Vector* v : {&c->y, &c->derivatives})
        for (double step : {1e-4, -1e-4}) {
          Vector moved = v->clone();
          moved[i] += step;
          const double Jm = v == &c->y ? objective(c->x, moved, c->derivatives, c->yData, p)
                                       : objective(c->x, c->y, moved, c->yData, p);
          EXPECT_GT(Jm, J) << "p " << p << " node " << i;
        }
    // The interval slopes follow the fitted values.
    EXPECT_NEAR((c->y[2] - c->y[1]) / c->steps[2], c->slopes[2], 1e-12);
  }
  auto plain = ctx::createContext(x, data, OptionsMap(), true);
  try {
    TSplineSmoothTrainer::smoothYDY(*plain);
    ADD_FAILURE();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_EQ("Wrong argument type!", ex::attachedDetailOrEmpty(e, ex::Detail::Message));
  }
}

// The natural cubic smoothing spline's values at the nodes, minimising
// w sum (f - data)^2 + int f''^2, in Reinsch's form: (R + Q^T Q / w) g = Q^T data for the
// second derivatives g at the inner nodes, f = data - Q g / w, with Q of the divided
// differences and R of the interval lengths; Cholesky in long double.
std::vector<double> reinsch(const std::vector<double>& x, const std::vector<double>& data, double w) {
  using L = long double;
  const std::size_t n = x.size(), m = n - 2;
  std::vector<L> h(n - 1);
  for (std::size_t k = 0; k + 1 < n; ++k) h[k] = static_cast<L>(x[k + 1]) - x[k];
  // Column j of Q: 1 / h[j] at row j, -1 / h[j] - 1 / h[j + 1] at j + 1, 1 / h[j + 1] at j + 2.
  const auto q = [&](std::size_t row, std::size_t j) -> L {
    if (row == j) return 1 / h[j];
    if (row == j + 1) return -1 / h[j] - 1 / h[j + 1];
    if (row == j + 2) return 1 / h[j + 1];
    return 0;
  };
  std::vector<std::vector<L>> B(m, std::vector<L>(m, 0));
  std::vector<L> g(m, 0);
  for (std::size_t i = 0; i < m; ++i) {
    B[i][i] = (h[i] + h[i + 1]) / 3;
    if (i + 1 < m) B[i][i + 1] = B[i + 1][i] = h[i + 1] / 6;
    for (std::size_t j = i >= 2 ? i - 2 : 0; j < std::min(m, i + 3); ++j)
      for (std::size_t r = i; r <= i + 2; ++r) B[i][j] += q(r, i) * q(r, j) / w;
    for (std::size_t r = i; r <= i + 2; ++r) g[i] += q(r, i) * data[r];
  }
  for (std::size_t k = 0; k < m; ++k) {  // B = U^T U in place, then the two triangular solves
    B[k][k] = std::sqrt(B[k][k]);
    for (std::size_t j = k + 1; j < m; ++j) B[k][j] /= B[k][k];
    for (std::size_t i = k + 1; i < m; ++i)
      for (std::size_t j = i; j < m; ++j) B[i][j] -= B[k][i] * B[k][j];
  }
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t k = 0; k < i; ++k) g[i] -= B[k][i] * g[k];
    g[i] /= B[i][i];
  }
  for (std::size_t i = m; i-- > 0;) {
    for (std::size_t k = i + 1; k < m; ++k) g[i] -= B[i][k] * g[k];
    g[i] /= B[i][i];
  }
  std::vector<double> f(n);
  for (std::size_t r = 0; r < n; ++r) {
    L v = data[r];
    for (std::size_t j = r >= 2 ? r - 2 : 0; j < std::min(m, r + 1); ++j) v -= q(r, j) * g[j] / w;
    f[r] = static_cast<double>(v);
  }
  return f;
}

// Nodes much closer than their neighbours put energy terms about 1 / h^3 beside the data
// weight into the fit's equations; the cubic fit still equals the smoothing spline.
TEST(TSplineSmoothTrainer, FitsAcrossVeryShortIntervals) {
  const int n = 40;
  std::vector<double> x(n), data(n);
  for (int i = 0; i < n; ++i) {
    x[i] = i / (n - 1.0);
    data[i] = std::sin(5 * x[i]) + 0.1 * std::cos(23.0 * i);
  }
  for (int i : {6, 17, 30}) x[i + 1] = x[i] + 1e-6;
  Vector xv(n), dv(n);
  for (int i = 0; i < n; ++i) xv[i] = x[i], dv[i] = data[i];
  for (double p : {1e-4, 1e-2}) {
    const OptionsMap options{{"/TSplines/TensionMax", OptionValue(1e-12)}};
    auto c = ctx::createSmoothContext(xv, dv, options, true);
    c->smoothParam = p;
    for (int64_t i = 1; i < n; ++i) c->tensions[i] = 0.0;
    TSplineSmoothTrainer::smoothYDY(*c);
    const std::vector<double> expected =
        reinsch(std::vector<double>(c->x.data, c->x.data + n), std::vector<double>(c->yData.data, c->yData.data + n),
                (1 - 0.9 * p) / (0.9 * p + 2.220446049250313e-16));
    for (int i = 0; i < n; ++i) EXPECT_NEAR(expected[i], c->y[i], 1e-9) << "p " << p << " node " << i;
  }
}

TEST(TSplineSmoothTrainer, ReproducesAStraightLine) {
  Vector x(9), y(9);
  for (int64_t i = 0; i < 9; ++i) {
    x[i] = 1 + i * i * 0.25;
    y[i] = 2 - 3 * x[i];
  }
  for (double p : {0.0, 0.1, 0.5, 0.95}) {
    TSplineSmoothTrainer trainer(nullptr, nullptr);
    trainer.setOptions({{"/TSplines/SmoothParam", OptionValue(p)}});
    OptionsMap info;
    const auto f = trainer.train(x, {y}, info, 0, 1);
    ASSERT_EQ(1u, f.size());
    for (int64_t i = 0; i < 9; ++i) {
      // The energy leaves lines free and the data term fixes them: the system is badly
      // conditioned in exactly that direction, so rounding reaches about 1e-8.
      EXPECT_NEAR(y[i], f[0]->trainY()[i], 1e-7 * (1 + std::fabs(y[i]))) << p;
      EXPECT_NEAR(-3.0, f[0]->trainDY()[i], 1e-7) << p;
    }
  }
}

// A given parameter is used as it is; with 0 the 30 candidates run from the smoothest
// down, the score goes to the info map, and two outputs share the choice and the tensions.
TEST(TSplineSmoothTrainer, TakesOrChoosesTheParameter) {
  Vector x(100), a(100), b(100);
  for (int64_t i = 0; i < 100; ++i) {
    x[i] = i / 33.0;
    a[i] = std::sin(2 * x[i]) + 0.05 * std::cos(37.0 * i);
    b[i] = x[i] * x[i] + 0.05 * std::sin(91.0 * i);
  }
  {
    RecordingLog log;
    TSplineSmoothTrainer trainer(&log, nullptr);
    trainer.setOptions({{"/TSplines/SmoothParam", OptionValue(0.5)}});
    OptionsMap info;
    trainer.train(x, {a}, info, 0, 1);
    EXPECT_TRUE(logged(log, "Selected smooth parameter value: 5.000000e-01"));
    EXPECT_EQ(0u, info.count("/TSplines/Out/GCV"));
  }
  RecordingLog log;
  TSplineSmoothTrainer trainer(&log, nullptr);
  OptionsMap info;
  const auto f = trainer.train(x, {a, b}, info, 0, 1);
  std::vector<std::string> candidates;
  for (const std::string& l : log.lines)
    if (l.rfind("Estimating smooth parameter, p = ", 0) == 0) candidates.push_back(l);
  ASSERT_EQ(30u, candidates.size());
  EXPECT_EQ("Estimating smooth parameter, p = 9.796852e-01", candidates.front());
  EXPECT_EQ("Estimating smooth parameter, p = 3.149564e-08", candidates.back());
  ASSERT_EQ(1u, info.count("/TSplines/Out/GCV"));
  EXPECT_GT(std::get<double>(info.at("/TSplines/Out/GCV")), 0.0);
  bool selected = false;
  for (const std::string& l : log.lines) selected = selected || l.rfind("Selected smooth parameter value: ", 0) == 0;
  EXPECT_TRUE(selected);
  // The fits of the search write no lines of their own.
  int iterationLines = 0;
  for (const std::string& l : log.lines) iterationLines += l.rfind("Iterations: ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(1, iterationLines) << "only the final fit reports its iterations";
  ASSERT_EQ(2u, f.size());
  for (int64_t i = 1; i < 100; ++i) EXPECT_EQ(f[0]->tension()[i], f[1]->tension()[i]);
  // Smoothing moves the noisy values, but not far.
  double moved = 0;
  for (int64_t i = 0; i < 100; ++i) moved = std::max(moved, std::fabs(f[0]->trainY()[i] - a[i]));
  EXPECT_GT(moved, 1e-4);
  EXPECT_LT(moved, 0.2);
}

// The cubic smoother's fit of data at parameter p, from its hat matrix A formed densely:
// the normal equations of the energy plus the data term in the unknowns (y[0], d[0], ...,
// y[n-1], d[n-1]), inverted by Gauss-Jordan elimination. Gives the fitted values and tr A.
struct DenseFit {
  std::vector<double> values;
  double trace;
};
DenseFit denseFit(const std::vector<double>& x, const std::vector<double>& data, double p) {
  const std::size_t n = x.size(), m = 2 * n;
  const double w = (1 - 0.9 * p) / (0.9 * p + 2.220446049250313e-16);
  // [K + w P | I], K the energy's matrix, P picking the values.
  std::vector<std::vector<double>> g(m, std::vector<double>(2 * m, 0.0));
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const double h = x[k + 1] - x[k], a = 4 / h, b = 2 / h, c = (a + b) / h;
    const std::size_t at[4] = {2 * k, 2 * k + 1, 2 * k + 2, 2 * k + 3};  // y0, d0, y1, d1
    const double e[4][4] = {
        {2 * c / h, c, -2 * c / h, c}, {c, a, -c, b}, {-2 * c / h, -c, 2 * c / h, -c}, {c, b, -c, a}};
    for (int r = 0; r < 4; ++r)
      for (int s = 0; s < 4; ++s) g[at[r]][at[s]] += e[r][s];
  }
  for (std::size_t i = 0; i < n; ++i) g[2 * i][2 * i] += w;
  for (std::size_t i = 0; i < m; ++i) g[i][m + i] = 1;
  for (std::size_t col = 0; col < m; ++col) {
    std::size_t best = col;
    for (std::size_t r = col + 1; r < m; ++r)
      if (std::fabs(g[r][col]) > std::fabs(g[best][col])) best = r;
    std::swap(g[col], g[best]);
    const double pivot = g[col][col];
    for (double& v : g[col]) v /= pivot;
    for (std::size_t r = 0; r < m; ++r)
      if (r != col && g[r][col] != 0) {
        const double f = g[r][col];
        for (std::size_t s = col; s < 2 * m; ++s) g[r][s] -= f * g[col][s];
      }
  }
  // A(i, j) = w (K + w P)^-1 (y[i], y[j]).
  DenseFit fit{std::vector<double>(n, 0.0), 0.0};
  for (std::size_t i = 0; i < n; ++i) {
    fit.trace += w * g[2 * i][m + 2 * i];
    for (std::size_t j = 0; j < n; ++j) fit.values[i] += w * g[2 * i][m + 2 * j] * data[j];
  }
  return fit;
}

// At one candidate p = 1 - 1 / (n lambda^-4 + 1): the generalised cross-validation score
// n RSS / (n - tr A)^2 and the search's own score (1 + 2 T / S) RSS, with T and S the sums
// of its model eigenvalues 1 / (1 + tau).
struct Scores {
  double gcv, search;
};
Scores denseScores(const std::vector<double>& x, const std::vector<double>& data, double lambda) {
  const std::size_t n = x.size();
  const double nn = static_cast<double>(n);
  const DenseFit fit = denseFit(x, data, 1 - 1 / (nn * std::pow(lambda, -4.0) + 1));
  double rss = 0;
  for (std::size_t i = 0; i < n; ++i) rss += (fit.values[i] - data[i]) * (fit.values[i] - data[i]);
  double T = 0, S = 0;
  for (std::size_t k = 1; k <= n; ++k) {
    const double alpha = 1 / (1 + std::pow(k * M_PI / (lambda * std::sqrt(std::log(nn))), 4.0));
    T += alpha;
    S += (1 - alpha) * (1 - alpha);
  }
  return {nn * rss / ((nn - fit.trace) * (nn - fit.trace)), (1 + 2 * T / S) * rss};
}

// x over its mean and standard deviation (divisor n - 1), the units the search fits in,
// computed apart from the trainer.
std::vector<double> standardised(const Vector& x) {
  const int64_t n = x.size;
  double mean = 0, ss = 0;
  for (int64_t i = 0; i < n; ++i) mean += x[i] / n;
  for (int64_t i = 0; i < n; ++i) ss += (x[i] - mean) * (x[i] - mean);
  std::vector<double> xs(static_cast<std::size_t>(n));
  for (int64_t i = 0; i < n; ++i) xs[static_cast<std::size_t>(i)] = (x[i] - mean) / std::sqrt(ss / (n - 1));
  return xs;
}

// Sorted uniform points on [lo, hi] and f at them plus Gaussian noise of deviation sigma.
template <class F>
std::pair<Vector, Vector> noisySample(int n, double lo, double hi, double sigma, uint64_t seed, F f) {
  std::mt19937_64 g(seed);
  const auto uniform = [&] { return static_cast<double>(g() >> 11) * 0x1.0p-53; };
  Vector x(n), y(n);
  for (int i = 0; i < n; ++i) {
    x[i] = lo + (hi - lo) * (i + uniform()) / n;
    const double u1 = 1 - uniform(), u2 = uniform();
    y[i] = f(x[i]) + sigma * std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
  }
  return {x, y};
}

// The search's score, computed from a dense fit, has its smallest value at the candidate
// the search returns; on noisy samples of a smooth function, in the units the search fits
// in (mean and standard deviation) and with cubic pieces, that candidate is the one the
// exact cross-validation score of the smoother picks, or a neighbour of it.
TEST(TSplineSmoothTrainer, ChoosesTheCandidateOfTheExactCrossValidationScore) {
  struct Case {
    int n;
    double sigma;
    uint64_t seed;
  };
  for (const Case& t : {Case{80, 0.02, 13}, Case{80, 0.2, 17}, Case{100, 0.05, 19}}) {
    const auto [x, y] = noisySample(t.n, 0, 3, t.sigma, t.seed,
                                    [](double v) { return std::sin(2 * M_PI * v) * std::exp(-v) + 0.3 * v; });
    // Tensions held below the cubic threshold keep the smoother linear in the data.
    const OptionsMap options{{"/TSplines/TensionMax", OptionValue(1e-12)}};
    auto c = ctx::createSmoothContext(x, y, options, false);
    ctx::normalizeContext(*c);
    TSplineSmoothTrainer trainer(nullptr, nullptr);
    trainer.setOptions(options);
    const double chosen = trainer.gcvEstimate({c}).first;
    const std::vector<double> xs = standardised(x), ys(y.data, y.data + t.n);
    int picked = -1, bySearch = -1, byGcv = -1;
    Scores best{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    for (int b = 0; b < 30; ++b) {
      const double lambda = std::pow(1.2, b + 1), p = 1 - 1 / (t.n * std::pow(lambda, -4.0) + 1);
      const Scores s = denseScores(xs, ys, lambda);
      if (s.gcv < best.gcv) best.gcv = s.gcv, byGcv = b;
      if (s.search < best.search) best.search = s.search, bySearch = b;
      if (std::fabs(p - chosen) <= 1e-12 * p) picked = b;
    }
    EXPECT_EQ(bySearch, picked) << "n " << t.n << " sigma " << t.sigma;
    EXPECT_LE(std::abs(picked - byGcv), 1) << "n " << t.n << " sigma " << t.sigma;
  }
}

// The search's p in the search's own units (x over its deviation) and its score.
std::pair<double, double> searched(const Vector& x, const Vector& y, const OptionsMap& options) {
  auto c = ctx::createSmoothContext(x, y, options, false);
  ctx::normalizeContext(*c);
  TSplineSmoothTrainer trainer(nullptr, nullptr);
  trainer.setOptions(options);
  return trainer.gcvEstimate({c});
}

// With p from the search, the trained spline is the smoother the search scored, though the
// final fit scales x by its range: for cubic pieces the dense fit at the chosen p in the
// search's units, and with tensions held at 4 the trainer's own fit in those units. The log
// line and the score stay the search's.
TEST(TSplineSmoothTrainer, FitsTheSmootherTheSearchChose) {
  const auto [x, y] = noisySample(200, 3, 17, 0.1, 23, [](double v) {
    const double u = (v - 3) * 3 / 14;
    return std::sin(2 * M_PI * u) * std::exp(-u) + 0.3 * u;
  });
  const std::vector<double> data(y.data, y.data + x.size);
  for (const OptionsMap& options :
       {OptionsMap{{"/TSplines/TensionMax", OptionValue(1e-12)}},
        OptionsMap{{"/TSplines/FixedTension", OptionValue(4.0)}, {"/TSplines/TensionMax", OptionValue(4.0)}}}) {
    const bool cubic = options.count("/TSplines/FixedTension") == 0;
    const std::pair<double, double> chosen = searched(x, y, options);
    RecordingLog log;
    TSplineSmoothTrainer trainer(&log, nullptr);
    trainer.setOptions(options);
    OptionsMap info;
    const auto f = trainer.train(x, {y}, info, 0, 1);
    char line[64];
    std::snprintf(line, sizeof line, "Selected smooth parameter value: %e", chosen.first);
    EXPECT_TRUE(logged(log, line)) << line;
    EXPECT_EQ(chosen.second, std::get<double>(info.at("/TSplines/Out/GCV")));
    std::vector<double> expected;
    if (cubic) {
      expected = denseFit(standardised(x), data, chosen.first).values;
    } else {
      auto c = ctx::createSmoothContext(x, y, options, false);
      ctx::normalizeContext(*c);
      c->smoothParam = chosen.first;
      TSplineSmoothTrainer same(nullptr, nullptr);
      same.setOptions(options);
      same.trainImpl({c});
      ctx::denormalizeContext(*c);
      expected.assign(c->y.data, c->y.data + x.size);
    }
    double moved = 0;
    for (int64_t i = 0; i < x.size; ++i) {
      moved = std::max(moved, std::fabs(data[i] - expected[i]));
      EXPECT_NEAR(expected[i], f[0]->trainY()[i], 1e-10 * (1 + std::fabs(expected[i]))) << i << " cubic " << cubic;
    }
    EXPECT_GT(moved, 0.1) << "the sample is smoothed, not interpolated";
  }
}

// Noisy samples of sin on uniform points (noise deviation 0.1): the spline of the chosen p
// follows the noise-free function to a test RMSE of 0.034 over three periods from 200
// points and 0.013 over 1.6 periods from 500; one smoothed 40 times too hard, as the search's
// p is when read in the final fit's units, is off by 0.15 and 0.10.
TEST(TSplineSmoothTrainer, ChosenSmootherFollowsTheNoiseFreeFunction) {
  struct Case {
    int n;
    double hi, bound;
    uint64_t seed;
  };
  for (const Case& t : {Case{200, 6 * M_PI, 0.05, 29}, Case{500, 10, 0.02, 31}}) {
    const auto [x, y] = noisySample(t.n, 0, t.hi, 0.1, t.seed, [](double v) { return std::sin(v); });
    TSplineSmoothTrainer trainer(nullptr, nullptr);
    OptionsMap info;
    const auto f = trainer.train(x, {y}, info, 0, 1);
    double ss = 0;
    const int m = 2000;
    for (int k = 0; k < m; ++k) {
      const double v = x[0] + (x[t.n - 1] - x[0]) * (k + 0.5) / m;
      double value = 0, derivative = 0;
      f[0]->evaluate(v, value, derivative);
      ss += (value - std::sin(v)) * (value - std::sin(v));
    }
    EXPECT_LT(std::sqrt(ss / m), t.bound) << "n " << t.n;
  }
}

TEST(TSplineSmoothTrainer, StartsFromAFixedTensionAndRefusesNoOutput) {
  RecordingLog log;
  TSplineSmoothTrainer trainer(&log, nullptr);
  trainer.setOptions({{"/TSplines/SmoothParam", OptionValue(0.5)}, {"/TSplines/FixedTension", OptionValue(3.0)}});
  OptionsMap info;
  const auto f =
      trainer.train(model::testing::vec({0, 1, 2, 3, 4}), {model::testing::vec({0, 1, 0, 1, 0})}, info, 0, 1);
  EXPECT_TRUE(logged(log, "Applying fixed tension: 3.000000e+00"));
  for (int64_t i = 1; i < 5; ++i) EXPECT_GE(f[0]->tension()[i], 3.0);
  EXPECT_THROW(trainer.train(model::testing::vec({0, 1, 2}), {}, info, 0, 1), ex::WrongArgumentException);
}

}  // namespace
}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
