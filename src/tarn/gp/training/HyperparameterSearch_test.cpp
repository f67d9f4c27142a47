// The conjugate-gradient search counted in likelihood evaluations: convergence on a
// quadratic, the budgets and the leftover, failing and throwing evaluations, the
// leave-one-out target, the single-parameter log, exact fit, a stop request, and the
// budgets and tolerances of the acceleration levels.

#include "tarn/gp/training/HyperparameterSearch.h"

#include "core/ILog.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/FrameworkTestSupport.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/ProgressCallback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Vector;

std::vector<double> values(const Vector& v) { return model::testing::values(v); }

// f(z) = 1/2 sum d_k (z_k - c_k)^2 + 1, with hooks that make chosen calls fail.
class Quadratic : public HyperparameterSearchTarget {
 public:
  std::vector<double> d{1.0, 4.0, 0.5}, c{0.3, -0.7, 1.1};
  // Call number (1 = the start) -> what happens instead of a value.
  std::function<int(int)> failure = [](int) { return 0; };  // 0 none, 1 NaN, 2 throw
  std::function<double(const Vector&)> crossValidation;
  double residual = 0.0;
  std::vector<std::vector<double>> points;  // every point asked for
  std::vector<bool> bypass;
  std::vector<std::vector<double>> crossValidated;
  int returned = 0;

  double value(const Vector& z) const {
    double f = 1.0;
    for (int64_t k = 0; k < z.size; ++k) f += 0.5 * d[k] * (z[k] - c[k]) * (z[k] - c[k]);
    return f;
  }

  double likelihood(const Vector& z, bool bypassCache, Vector& g, double* r) override {
    points.push_back(values(z));
    bypass.push_back(bypassCache);
    const int what = failure(static_cast<int>(points.size()));
    if (what == 2) throw std::runtime_error("no");
    ++returned;
    g = Vector(z.size);
    for (int64_t k = 0; k < z.size; ++k) g[k] = d[k] * (z[k] - c[k]);
    if (r) *r = residual;
    return what == 1 ? std::nan("") : value(z);
  }
  double crossValidationError(const Vector& z) override {
    crossValidated.push_back(values(z));
    return crossValidation(z);
  }
};

Vector start3() {
  Vector v(3, 0.0);
  v[0] = 2.0;
  return v;
}

TEST(HyperparameterSearch, ConvergesOnAQuadraticWithinItsBudget) {
  Quadratic q;
  HyperparameterSearchSettings s;
  s.tolF = s.tolG = s.tolX = 1e-12;
  const auto r = conjugateGradientSearch(q, start3(), s, nullptr);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.point[k], q.c[k], 1e-5);
  EXPECT_LE(static_cast<int64_t>(q.points.size()), s.maxEvaluations);
  EXPECT_EQ(r.leftover, s.maxEvaluations - q.returned);
  // Every fourth attempted evaluation asks for a posterior from scratch; the start does not.
  for (std::size_t k = 0; k < q.bypass.size(); ++k) EXPECT_EQ(q.bypass[k], k > 0 && (k + 1) % 4 == 0) << k;
}

TEST(HyperparameterSearch, BudgetsAndFailures) {
  struct Case {
    const char* name;
    int64_t maxEvaluations, maxLineSearch;
    std::function<int(int)> failure;
    bool moves;
  };
  const Case cases[] = {
      {"one evaluation: no line search", 1, 30, [](int) { return 0; }, false},
      {"two evaluations", 2, 30, [](int) { return 0; }, true},
      {"short line searches", 20, 2, [](int) { return 0; }, true},
      {"every evaluation NaN: two failed line searches", 100, 30, [](int k) { return k > 1 ? 1 : 0; }, false},
      {"every evaluation throws", 100, 30, [](int k) { return k > 1 ? 2 : 0; }, false},
      {"every other evaluation throws", 40, 10, [](int k) { return k % 2 == 0 ? 2 : 0; }, true},
  };
  for (const auto& c : cases) {
    Quadratic q;
    q.failure = c.failure;
    HyperparameterSearchSettings s;
    s.maxEvaluations = c.maxEvaluations;
    s.maxLineSearchEvaluations = c.maxLineSearch;
    const auto r = conjugateGradientSearch(q, start3(), s, nullptr);
    EXPECT_LE(static_cast<int64_t>(q.points.size()), c.maxEvaluations) << c.name;
    EXPECT_EQ(r.leftover, std::max<int64_t>(0, c.maxEvaluations - q.returned)) << c.name;
    EXPECT_EQ(values(r.point) != values(start3()), c.moves) << c.name;
    if (c.moves) {
      EXPECT_LT(q.value(r.point), q.value(start3())) << c.name;
    }
  }
}

TEST(HyperparameterSearch, ALineSearchThatRunsOutWhileDescendingEvaluatesNoPointTwice) {
  // Nearly linear along the whole path: every extrapolation step still descends steeply
  // when the line search's evaluations run out, so nothing brackets a minimum.
  Quadratic q;
  q.d = {1e-6, 1e-6, 1e-6};
  q.c = {1e6, -1e6, 1e6};
  HyperparameterSearchSettings s;
  s.maxEvaluations = 60;
  s.maxLineSearchEvaluations = 5;
  const auto r = conjugateGradientSearch(q, start3(), s, nullptr);
  for (std::size_t k = 1; k < q.points.size(); ++k) EXPECT_NE(q.points[k], q.points[k - 1]) << k;
  EXPECT_LT(q.value(r.point), q.value(start3()));
  // Two line searches that ran out in a row end the search with budget left.
  EXPECT_EQ(q.points.size(), 11u);
  EXPECT_EQ(r.leftover, s.maxEvaluations - 11);
}

TEST(HyperparameterSearch, ZeroGradientReturnsAtOnce) {
  Quadratic q;
  Vector at(3);
  for (int k = 0; k < 3; ++k) at[k] = q.c[k];
  HyperparameterSearchSettings s;
  s.maxEvaluations = 40;
  const auto r = conjugateGradientSearch(q, at, s, nullptr);
  EXPECT_EQ(r.leftover, 39);
  EXPECT_EQ(values(r.point), values(at));
  EXPECT_EQ(q.points.size(), 1u);
}

TEST(HyperparameterSearch, AThrowingEvaluationIsLoggedAndHalvesTheStep) {
  model::testing::RecordingLog log;
  ProgressCallback callback(&log, nullptr);
  Quadratic q;
  q.failure = [](int k) { return k == 3 ? 2 : 0; };
  HyperparameterSearchSettings s;
  s.maxEvaluations = 10;
  conjugateGradientSearch(q, start3(), s, &callback);
  ASSERT_GE(q.points.size(), 4u);
  const auto found = std::find(log.lines.begin(), log.lines.end(), "Likelihood evaluation 3 : calculation failed");
  ASSERT_NE(found, log.lines.end());
  EXPECT_EQ(log.levels[static_cast<std::size_t>(found - log.lines.begin())], vex::qx::ILog::Debug);
  char first[64];
  std::snprintf(first, sizeof first, "Likelihood evaluation 1 : %.15g", q.value(start3()));
  EXPECT_EQ(log.lines.front(), first);
  EXPECT_EQ(log.levels.front(), vex::qx::ILog::Info);
}

TEST(HyperparameterSearch, ThrowAtTheThirdCallRetriesHalfTheStep) {
  // Attempted evaluation i is call i; call 2 is the first trial of the first line search.
  // When call 3 is an extrapolation trial that throws, call 4 tries half its step.
  Quadratic q;
  q.d = {1.0};
  q.c = {100.0};  // far away: the first line search extrapolates
  q.failure = [](int k) { return k == 3 ? 2 : 0; };
  HyperparameterSearchSettings s;
  s.maxEvaluations = 6;
  Vector x(1, 0.0);
  conjugateGradientSearch(q, x, s, nullptr);
  ASSERT_GE(q.points.size(), 4u);
  const double step3 = q.points[2][0] - 0.0, step4 = q.points[3][0] - 0.0;
  EXPECT_GT(step3, q.points[1][0]);
  EXPECT_DOUBLE_EQ(step4, step3 / 2);
}

TEST(HyperparameterSearch, LeaveOneOutKeepsTheBestVisitedPoint) {
  model::testing::RecordingLog log;
  ProgressCallback callback(&log, nullptr);
  Quadratic q;
  // Smallest along the way rather than at the minimum of the likelihood.
  q.crossValidation = [](const Vector& z) { return std::fabs(z[0] - 1.0) + std::fabs(z[1] + 0.2); };
  HyperparameterSearchSettings s;
  s.crossValidationLabel = "LOO CV rel. RMS error";
  s.tolF = s.tolG = s.tolX = 1e-12;
  const auto r = conjugateGradientSearch(q, start3(), s, &callback);
  ASSERT_GE(q.crossValidated.size(), 2u);
  std::vector<double> best;
  double bestValue = std::numeric_limits<double>::infinity();
  for (const auto& p : q.crossValidated) {
    Vector v(3);
    for (int k = 0; k < 3; ++k) v[k] = p[static_cast<std::size_t>(k)];
    if (q.crossValidation(v) < bestValue) {
      bestValue = q.crossValidation(v);
      best = p;
    }
  }
  EXPECT_EQ(values(r.point), best);
  EXPECT_NE(best, q.c);
  char first[128];
  std::snprintf(first, sizeof first, "Likelihood evaluation 1 : %.15g (optimal LOO CV rel. RMS error %.15g)",
                q.value(start3()), q.crossValidation(start3()));
  EXPECT_EQ(log.lines.front(), first);
}

TEST(HyperparameterSearch, SingleParameterPrefix) {
  model::testing::RecordingLog log;
  ProgressCallback callback(&log, nullptr);
  Quadratic q;
  HyperparameterSearchSettings s;
  s.parameterIndex = 2;
  conjugateGradientSearch(q, start3(), s, &callback);
  ASSERT_FALSE(log.lines.empty());
  for (const auto& line : log.lines)
    EXPECT_EQ(line.rfind("Parameter #2 optimization: likelihood evaluation ", 0), 0u) << line;
}

TEST(HyperparameterSearch, ExactFitAcceptsAResidualFailureWhenTheBudgetRunsOut) {
  Quadratic q;
  q.residual = 1.0;  // above the level at every point
  HyperparameterSearchSettings s;
  s.exactFit = true;
  s.maxEvaluations = 12;
  s.maxLineSearchEvaluations = 4;
  const auto r = conjugateGradientSearch(q, start3(), s, nullptr);
  EXPECT_LE(q.points.size(), 12u);
  EXPECT_LT(q.value(r.point), q.value(start3()));
}

TEST(HyperparameterSearch, AStopRequestEndsTheSearchAtTheCurrentPoint) {
  model::testing::SwitchProgress progress;
  progress.stop = true;
  ProgressCallback callback(nullptr, &progress);
  Quadratic q;
  HyperparameterSearchSettings s;
  const auto r = conjugateGradientSearch(q, start3(), s, &callback);
  EXPECT_EQ(values(r.point), values(start3()));
  EXPECT_EQ(r.leftover, s.maxEvaluations - 1);
}

TEST(HyperparameterSearch, AccelerationBudgetsAndTolerances) {
  const int64_t evaluations[] = {100, 75, 50, 25, 25}, lineSearch[] = {30, 24, 18, 12, 12};
  for (int a = 1; a <= 5; ++a) {
    int64_t m = 0, l = 0;
    accelerationBudgets(a, m, l);
    EXPECT_EQ(m, evaluations[a - 1]) << a;
    EXPECT_EQ(l, lineSearch[a - 1]) << a;
    toolbox::options::OptionsMap options;
    options[gp_options::Acceleration.name()] = std::to_string(a);
    const auto s = readHyperparameterSearchTolerances(options);
    const double f = std::pow(5.0, a - 1);
    EXPECT_DOUBLE_EQ(s.tolX, 0.001 * f) << a;
    EXPECT_DOUBLE_EQ(s.tolF, 0.00001 * f) << a;
    EXPECT_DOUBLE_EQ(s.tolG, 0.001 * f) << a;
  }
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
