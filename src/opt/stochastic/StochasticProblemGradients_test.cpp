// The gradients of a stochastic reformulation against central finite differences of its
// own values: sample means of analytic gradients, the dispersion of the mean-variance type,
// chance sides through their smoothed estimates in both modes, the constraint-satisfaction
// objective, and the patterns, counts and refusals of the gradient queries.

#include "opt/stochastic/StochasticProblem.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/stochastic/StochasticTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qx::opt {
namespace {

using testing::kInf;
using testing::StreamIterator;
using testing::whatOf;

double xiOf(int k) { return 1.3 * std::sin(1.7 * k + 0.3); }

// Two variables in [−3, 3]. Objectives: f0 = (x0 − ξ)² + x1²(1 + ξ²), f1 = x0 + x1 ξ.
// Constraints: c0 = x0 + ξ x1 and c1 = x0² + ξ x1, with the kinds, bounds and thresholds set
// by the test; analytic gradients of both.
class Smooth : public testing::FakeStochasticProblem {
 public:
  Smooth() { n = 2; }
  int32_t objectivesCount() override { return objectives; }
  void defineObjectivesCosts(int32_t* c) override { std::fill(c, c + objectives, 0); }
  void defineBounds(double* l, double* u) override { std::fill(l, l + 2, -3.0), std::fill(u, u + 2, 3.0); }
  void defineVariablesResolution(double* r) override { UserProblemInterface::defineVariablesResolution(r); }
  SampleIteratorPtr initialSampleIterator() override { return std::make_shared<StreamIterator>(); }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr s) override {
    const double xi = xiOf(testing::streamIndex(s));
    out[0] = (x[0] - xi) * (x[0] - xi) + x[1] * x[1] * (1.0 + xi * xi);
    if (objectives > 1) out[1] = x[0] + x[1] * xi;
  }
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                                   double* values, const int32_t*, SampleIteratorPtr s) override {
    if (!rows && !columns && !values) {
      *nonZeros = 2 * objectives;
      return;
    }
    if (!values) {
      // Dense, the first objective first.
      for (int e = 0; e < 2 * objectives; ++e) rows[e] = e / 2, columns[e] = e % 2;
      return;
    }
    const double xi = xiOf(testing::streamIndex(s));
    values[0] = 2.0 * (x[0] - xi);
    values[1] = 2.0 * x[1] * (1.0 + xi * xi);
    if (objectives > 1) values[2] = 1.0, values[3] = xi;
  }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr s) override {
    const double xi = xiOf(testing::streamIndex(s));
    out[0] = x[0] + xi * x[1];
    if (constraintsCount() > 1) out[1] = x[0] * x[0] + xi * x[1];
  }
  void evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                                    double* values, const int32_t*, SampleIteratorPtr s) override {
    const int m = constraintsCount();
    if (!rows && !columns && !values) {
      *nonZeros = analytic ? 2 * m : 0;
      return;
    }
    if (!values) {
      for (int e = 0; e < 2 * m; ++e) rows[e] = e / 2, columns[e] = e % 2;
      if (badPattern) columns[1] = 0;
      return;
    }
    const double xi = xiOf(testing::streamIndex(s));
    values[0] = 1.0, values[1] = xi;
    if (m > 1) values[2] = 2.0 * x[0], values[3] = xi;
  }
  int objectives = 1;
  bool analytic = true;
  bool badPattern = false;
};

std::shared_ptr<StochasticProblem> make(std::shared_ptr<UserProblemInterface> problem,
                                        EnumWrapper<StochasticProblemTypeEnum> type = STOCHASTIC_PROBLEM_DEFAULT,
                                        StochasticProblemEnums::StochasticProblemModeEnum mode =
                                            StochasticProblemEnums::REDUCED,
                                        int sampleSize = 40) {
  auto options = std::make_shared<OptionsList>(testing::registry());
  options->setValue("/OptimizationManager/csp_regulator", 0.5);
  return std::make_shared<StochasticProblem>(options, nullptr, std::move(problem), nullptr, nullptr, type,
                                             EnumWrapper<StochasticProblemEnums::StochasticProblemModeEnum>(mode),
                                             false, 1e-6, sampleSize, 0.2, 1, nullptr, nullptr);
}

struct Sparse {
  std::vector<int32_t> rows, columns;
  std::vector<double> values;
};

template <class Gradient>
Sparse query(Gradient&& gradient, const std::vector<double>& x) {
  Sparse s;
  int32_t count = -1;
  gradient(x.data(), &count, nullptr, nullptr, nullptr);
  s.rows.resize(count), s.columns.resize(count), s.values.resize(count);
  gradient(x.data(), &count, s.rows.data(), s.columns.data(), nullptr);
  gradient(x.data(), &count, nullptr, nullptr, s.values.data());
  return s;
}

// Central differences of the values in every coordinate, entry (row, column).
template <class Values>
std::vector<std::vector<double>> differences(Values&& values, std::vector<double> x, int rows, double h) {
  std::vector<std::vector<double>> d(rows, std::vector<double>(x.size()));
  std::vector<double> plus(rows), minus(rows);
  for (std::size_t j = 0; j < x.size(); ++j) {
    const double xj = x[j];
    x[j] = xj + h;
    values(x.data(), plus.data());
    x[j] = xj - h;
    values(x.data(), minus.data());
    x[j] = xj;
    for (int i = 0; i < rows; ++i) d[i][j] = (plus[i] - minus[i]) / (2.0 * h);
  }
  return d;
}

void expectGradient(const Sparse& g, const std::vector<std::vector<double>>& d, double tolerance) {
  for (std::size_t e = 0; e < g.values.size(); ++e)
    EXPECT_NEAR(g.values[e], d[g.rows[e]][g.columns[e]], tolerance) << "entry " << e;
}

auto objectiveGradient(StochasticProblem& p) {
  return [&p](const double* x, int32_t* count, int32_t* rows, int32_t* columns, double* values) {
    p.evaluateObjectivesGradients(x, count, rows, columns, values, nullptr, nullptr);
  };
}
auto constraintGradient(StochasticProblem& p) {
  return [&p](const double* x, int32_t* count, int32_t* rows, int32_t* columns, double* values) {
    p.evaluateConstraintsGradients(x, count, rows, columns, values, nullptr, nullptr);
  };
}

TEST(StochasticProblemGradients, ObjectiveMeansAndDispersion) {
  auto user = std::make_shared<Smooth>();
  const std::vector<double> x = {0.4, -0.7};
  {
    const auto p = make(user);
    const Sparse g = query(objectiveGradient(*p), x);
    ASSERT_EQ(g.values.size(), 2u);
    const auto d = differences([&](const double* at, double* out) { p->evaluateObjectives(at, out, nullptr, nullptr); },
                               x, 1, 1e-5);
    expectGradient(g, d, 1e-7);
  }
  // Mean-variance: a dense pattern over both objectives gives the mean and the dispersion
  // of the first on the same columns.
  user->objectives = 2;
  const auto p = make(user, STOCHASTIC_PROBLEM_MEAN_VARIANCE);
  const Sparse g = query(objectiveGradient(*p), x);
  ASSERT_EQ(g.values.size(), 4u);
  EXPECT_EQ(g.rows, (std::vector<int32_t>{0, 0, 1, 1}));
  EXPECT_EQ(g.columns, (std::vector<int32_t>{0, 1, 0, 1}));
  const auto d =
      differences([&](const double* at, double* out) { p->evaluateObjectives(at, out, nullptr, nullptr); }, x, 2, 1e-5);
  expectGradient(g, d, 1e-6);
}

TEST(StochasticProblemGradients, ConstraintsThroughTheChanceSides) {
  // Expectation c0 in [−1, 2]; c1 ≤ 1 exceeded at most with probability 0.3, and with two
  // sides [−0.5, 1] at 0.4.
  for (const bool twoSided : {false, true}) {
    for (const auto mode : {StochasticProblemEnums::REDUCED, StochasticProblemEnums::EXTENDED}) {
      SCOPED_TRACE(std::string(twoSided ? "two-sided " : "one-sided ") +
                   (mode == StochasticProblemEnums::REDUCED ? "REDUCED" : "EXTENDED"));
      auto user = std::make_shared<Smooth>();
      user->add(-1.0, 2.0, 0, 0, 0.0);
      user->add(twoSided ? -0.5 : -kInf, 1.0, 0, 1, twoSided ? 0.4 : 0.3);
      const auto p = make(user, STOCHASTIC_PROBLEM_DEFAULT, mode);
      const int32_t m = p->constraintsCount();
      ASSERT_EQ(m, twoSided ? 3 : 2);
      std::vector<double> x = {0.6, 0.5};
      if (mode == StochasticProblemEnums::EXTENDED) {
        x.resize(p->variablesCount());
        for (std::size_t i = 2; i < x.size(); ++i) x[i] = 0.3 + 0.1 * i;  // t of each side
      }
      std::vector<double> c(m);
      p->evaluateConstraints(x.data(), c.data(), nullptr, nullptr);
      const Sparse g = query(constraintGradient(*p), x);
      // c0 on both columns, each side on both columns, then one t entry per side in EXTENDED.
      const std::size_t sides = m - 1;
      EXPECT_EQ(g.values.size(), 2 + 2 * sides + (mode == StochasticProblemEnums::EXTENDED ? sides : 0));
      const auto d = differences(
          [&](const double* at, double* out) { p->evaluateConstraints(at, out, nullptr, nullptr); }, x, m, 1e-6);
      expectGradient(g, d, 2e-6);
    }
  }
}

TEST(StochasticProblemGradients, PatternsCountsAndRefusals) {
  {
    // A two-sided chance constraint maps each underlying entry to both sides.
    auto user = std::make_shared<Smooth>();
    user->add(-0.5, 1.0, 0, 1, 0.4);
    const auto p = make(user);
    const Sparse g = query(constraintGradient(*p), {0.1, 0.2});
    EXPECT_EQ(g.rows, (std::vector<int32_t>{0, 1, 0, 1}));
    EXPECT_EQ(g.columns, (std::vector<int32_t>{0, 0, 1, 1}));
  }
  {
    // Without analytic gradients, and outside a statistics estimate, none are offered.
    auto user = std::make_shared<Smooth>();
    user->add(-0.5, 1.0, 0, 0, 0.0);
    user->analytic = false;
    const auto p = make(user);
    int32_t count = -1;
    p->evaluateConstraintsGradients(nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(count, 0);
  }
  {
    // Expensive constraints: no gradients, and the underlying problem is not asked.
    auto user = std::make_shared<Smooth>();
    user->add(-0.5, 1.0, 1, 0, 0.0);
    user->badPattern = true;
    const auto p = make(user);
    int32_t count = -1;
    p->evaluateConstraintsGradients(nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(count, 0);
  }
  {
    auto user = std::make_shared<Smooth>();
    user->add(-0.5, 1.0, 0, 0, 0.0);
    user->badPattern = true;
    const auto p = make(user);
    int32_t count = -1;
    EXPECT_EQ(whatOf<InvalidProblem>([&] {
                p->evaluateConstraintsGradients(nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr);
              }),
              "Invalid rows/cols indices of constraints gradient matrix");
  }
  {
    // The constraint-satisfaction objective 0.5 · 0.5 · |x − 0|² without a guess.
    auto user = std::make_shared<Smooth>();
    user->objectives = 0;
    user->add(-0.5, 1.0, 0, 0, 0.0);
    const auto p = make(user);
    const Sparse g = query(objectiveGradient(*p), {0.4, -2.0});
    EXPECT_EQ(g.rows, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(g.columns, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(g.values, (std::vector<double>{0.2, -1.0}));
  }
}

}  // namespace
}  // namespace qx::opt
