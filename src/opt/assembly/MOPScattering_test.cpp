// The scattering of candidates around an optimal design of the multi-objective optimizer,
// on small fronts in closed form: the candidate tests, one line search along a direction,
// the pair along a tangent with its curvature correction and repair, the tangent choice and
// the filing of the candidates.

#include "opt/adapter/DenseHessianUpdaters.h"
#include "opt/assembly/AssemblyTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/Numerics.h"
#include "opt/global/MOPOptimizer.h"
#include "opt/nlp/NLPAdapterTestSupport.h"
#include "opt/problem/UserInterface.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

using testing::rootOptions;
using testing::vec;
using Vector = std::function<Eigen::VectorXd(const Eigen::VectorXd&)>;
using Matrix = std::function<Eigen::MatrixXd(const Eigen::VectorXd&)>;

constexpr double kInf = 3.4028234663852886e38;

// m objectives and k constraints in closed form with exact dense Jacobians over a box.
class Front : public UserProblemInterface {
 public:
  Eigen::VectorXd lower, upper, start, cl, cu;
  Vector f, c;
  Matrix jf, jc;

  int32_t variablesCount() override { return int32_t(lower.size()); }
  void defineVariablesTypes(int32_t* t) override { std::fill(t, t + lower.size(), 0); }
  void defineBounds(double* l, double* u) override {
    Eigen::Map<Eigen::VectorXd>(l, lower.size()) = lower;
    Eigen::Map<Eigen::VectorXd>(u, upper.size()) = upper;
  }
  bool defineInitialGuess(double* x) override {
    Eigen::Map<Eigen::VectorXd>(x, start.size()) = start;
    return true;
  }
  int32_t objectivesCount() override { return int32_t(f(start).size()); }
  void defineObjectivesLinearity(int32_t* l) override { std::fill(l, l + objectivesCount(), 2); }
  void defineObjectivesTolerances(double* t) override { std::fill(t, t + objectivesCount(), 1e-6); }
  int32_t constraintsCount() override { return int32_t(cl.size()); }
  void defineConstraintsBounds(double* l, double* u) override {
    Eigen::Map<Eigen::VectorXd>(l, cl.size()) = cl;
    Eigen::Map<Eigen::VectorXd>(u, cu.size()) = cu;
  }
  void defineConstraintsLinearity(int32_t* l) override { std::fill(l, l + cl.size(), 2); }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    const Eigen::VectorXd v = f(Eigen::Map<const Eigen::VectorXd>(x, lower.size()));
    Eigen::Map<Eigen::VectorXd>(out, v.size()) = v;
  }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    const Eigen::VectorXd v = c(Eigen::Map<const Eigen::VectorXd>(x, lower.size()));
    Eigen::Map<Eigen::VectorXd>(out, v.size()) = v;
  }
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                   const int32_t*, SampleIteratorPtr) override {
    dense(x, jf, objectivesCount(), nonZeros, rows, columns, values);
  }
  void evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                    const int32_t*, SampleIteratorPtr) override {
    dense(x, jc, constraintsCount(), nonZeros, rows, columns, values);
  }

 private:
  void dense(const double* x, const Matrix& j, int32_t count, int32_t* nonZeros, int32_t* rows, int32_t* columns,
             double* values) const {
    const int32_t n = int32_t(lower.size());
    *nonZeros = count * n;
    for (int32_t e = 0; e < count * n; ++e) {
      if (rows) rows[e] = e / n;
      if (columns) columns[e] = e % n;
    }
    if (!values) return;
    const Eigen::MatrixXd J = j(Eigen::Map<const Eigen::VectorXd>(x, n));
    for (int32_t e = 0; e < count * n; ++e) values[e] = J(e / n, e % n);
  }
};

// f = (x0² + x1², (x0 − 2)² + x1²) on [−5, 5]²: the Pareto set is x1 = 0, 0 ≤ x0 ≤ 2, the
// front √f0 + √f1 = 2.
std::shared_ptr<Front> quadratics() {
  auto p = std::make_shared<Front>();
  p->lower = vec({-5, -5});
  p->upper = vec({5, 5});
  p->start = vec({1, 0});
  p->f = [](const Eigen::VectorXd& x) {
    return vec({x[0] * x[0] + x[1] * x[1], (x[0] - 2) * (x[0] - 2) + x[1] * x[1]});
  };
  p->jf = [](const Eigen::VectorXd& x) {
    Eigen::MatrixXd J(2, 2);
    J << 2 * x[0], 2 * x[1], 2 * (x[0] - 2), 2 * x[1];
    return J;
  };
  return p;
}

// f = (x, 1 − x²) on [0, 1]: every point is Pareto optimal and the front is concave.
std::shared_ptr<Front> concave() {
  auto p = std::make_shared<Front>();
  p->lower = vec({0});
  p->upper = vec({1});
  p->start = vec({0.5});
  p->f = [](const Eigen::VectorXd& x) { return vec({x[0], 1 - x[0] * x[0]}); };
  p->jf = [](const Eigen::VectorXd& x) {
    Eigen::MatrixXd J(2, 1);
    J << 1, -2 * x[0];
    return J;
  };
  return p;
}

// Maximize (x0, x1) inside the unit disk (f = (−x0, −x1), x0² + x1² ≤ 1) on [0, 2]²: the
// front is the quarter circle.
std::shared_ptr<Front> disk() {
  auto p = std::make_shared<Front>();
  p->lower = vec({0, 0});
  p->upper = vec({2, 2});
  p->start = vec({std::sqrt(0.5), std::sqrt(0.5)});
  p->cl = vec({-kInf});
  p->cu = vec({1});
  p->f = [](const Eigen::VectorXd& x) { return Eigen::VectorXd(-x); };
  p->jf = [](const Eigen::VectorXd&) { return Eigen::MatrixXd(-Eigen::MatrixXd::Identity(2, 2)); };
  p->c = [](const Eigen::VectorXd& x) { return vec({x.squaredNorm()}); };
  p->jc = [](const Eigen::VectorXd& x) { return Eigen::MatrixXd(2 * x.transpose()); };
  return p;
}

std::shared_ptr<MOPAdapter> adapterOver(const std::shared_ptr<Front>& p, const std::shared_ptr<OptionsList>& o) {
  auto layer = std::make_shared<UserInterface>(p, 0.0, nullptr, nullptr, 512, OPTIMAL_SELECTION_EXTENDED, 0.0);
  return std::make_shared<MOPAdapter>(o, layer);
}

std::shared_ptr<const Convergence> convergence(const std::shared_ptr<OptionsList>& o) {
  OptimizationProblemDetails details(o, nullptr);
  details.setConstraintsTolerance(1e-8);
  return details.createConvergence();
}

class ScatterLog : public testing::LogRecorder {
 public:
  ScatterLog() : LogRecorder({LoggingFacilityEnum::MOPOptimization}) {}
};

// An optimizer that has begun a run on the problem, with the adapter at the start point.
struct RunOn {
  explicit RunOn(const std::shared_ptr<Front>& p, std::shared_ptr<OptionsList> options = rootOptions())
      : o(std::move(options)), adapter(adapterOver(p, o)), optimizer(o) {
    optimizer.beginRun(adapter, convergence(o), nullptr);
  }
  DesignArchiveEntry at(const Eigen::VectorXd& x) {
    adapter->setCurrentPoint(x, false);
    DesignArchiveEntry e(x, *adapter->objectivesValues(), Eigen::VectorXd());
    if (adapter->constraintsNumber() > 0) e.c = *adapter->constraintsValues();
    return e;
  }
  std::shared_ptr<OptionsList> o;
  std::shared_ptr<MOPAdapter> adapter;
  MOPOptimizer optimizer;
};

MOPOptimizer::FrontBoundingBox boxWith(const Eigen::VectorXd& cell) {
  MOPOptimizer::FrontBoundingBox box(int(cell.size()));
  box.cell = cell;
  box.nadir.resize(0);
  return box;
}

TEST(MOPScattering, CandidateTests) {
  const Eigen::VectorXd base = vec({1, 1}), cell = vec({0.4, 0.4});
  struct Proper {
    Eigen::VectorXd f;
    bool checkDominance, expected;
  };
  for (const auto& c : std::vector<Proper>{{vec({1.2, 0.8}), true, false},    // within half a cell
                                           {vec({1.21, 0.8}), true, true},    // beyond it in f0
                                           {vec({1.3, 1.3}), false, true},    // dominated, not checked
                                           {vec({1.3, 1.3}), true, false},    // dominated by the base
                                           {vec({0.7, 0.7}), true, true}}) {  // dominates the base
    SCOPED_TRACE(::testing::Message() << c.f.transpose() << " " << c.checkDominance);
    EXPECT_EQ(MOPOptimizer::isProperCandidate(c.f, base, cell, c.checkDominance), c.expected);
  }
  // Below the tangent plane: a step with a negative component along w beyond 0.001.
  const Eigen::VectorXd w = vec({1, 1});
  EXPECT_TRUE(MOPOptimizer::isBelowTangentPlane(vec({0.1, -0.11}), w));
  EXPECT_FALSE(MOPOptimizer::isBelowTangentPlane(vec({0.1, -0.1}), w));
  EXPECT_FALSE(MOPOptimizer::isBelowTangentPlane(vec({0.1, -0.1011}), w));     // |p| ≤ 0.001
  EXPECT_FALSE(MOPOptimizer::isBelowTangentPlane(vec({0.0005, -0.0007}), w));  // a step of 0.001 or less
  EXPECT_FALSE(MOPOptimizer::isBelowTangentPlane(vec({0.1, -0.2}), vec({0, 0})));
  // Void: heading back to a parent within one cell, within 60 degrees.
  const Eigen::VectorXd u = vec({1, -1}) / std::sqrt(2.0);
  EXPECT_TRUE(MOPOptimizer::isVoidScattering(base, vec({1.1, 0.9}), u, cell));
  EXPECT_FALSE(MOPOptimizer::isVoidScattering(base, vec({0.9, 1.1}), u, cell));
  EXPECT_FALSE(MOPOptimizer::isVoidScattering(base, vec({1.5, 0.5}), u, cell));  // farther than a cell
  EXPECT_FALSE(MOPOptimizer::isVoidScattering(base, Eigen::VectorXd(), u, cell));
  // 60 degrees exactly is not void.
  const double a = M_PI / 3 + 0.01;
  EXPECT_FALSE(MOPOptimizer::isVoidScattering(base, base - 0.1 * vec({std::cos(a), std::sin(a)}), vec({1, 0}), cell));
}

TEST(MOPScattering, ScatterOnceAlongTheQuadraticsFront) {
  ScatterLog log;
  RunOn s(quadratics());
  const DesignArchiveEntry base = s.at(vec({1, 0}));
  const auto box = boxWith(vec({0.4, 0.4}));
  const Eigen::VectorXd w = vec({1, 1}) / std::sqrt(2.0);
  std::vector<DesignArchiveEntry> trials;

  // J d = (2, −2): the first step moves f0 by one cell, 1 / 5, to x = (1.2, 0), f = (1.44,
  // 0.64), (0.44, −0.36) · (1, −1) / √2 = 0.8 / √2 from the cutting plane; it is proper, so
  // it is the candidate. Near-zero components of d are zeroed.
  Eigen::VectorXd d = vec({1, 1e-13});
  auto outcome = s.optimizer.scatterOnce(s.adapter, base, Eigen::VectorXd(), d, box, Eigen::VectorXd(), w, trials);
  EXPECT_EQ(outcome.status, MOPOptimizer::SCATTER_SUCCESS);
  EXPECT_NEAR(outcome.distance, 0.8 / std::sqrt(2.0), 1e-12);
  EXPECT_EQ(d[1], 0.0);
  ASSERT_EQ(trials.size(), 1u);
  EXPECT_NEAR((trials[0].x - vec({1.2, 0})).norm(), 0.0, 1e-12);
  EXPECT_NEAR((trials[0].f - vec({1.44, 0.64})).norm(), 0.0, 1e-12);

  struct Case {
    const char* name;
    Eigen::VectorXd x, d, cell, parent;
    MOPOptimizer::ScatterStatusEnum status;
    const char* message;
  };
  const std::vector<Case> cases{
      // on the upper bound of x0 heading out: no step to the box
      {"box", vec({5, 0}), vec({1, 0}), vec({0.4, 0.4}), Eigen::VectorXd(), MOPOptimizer::SCATTER_BOX_BOUNDS,
       "        Scatter once: box boundary"},
      // d across the front at x1 = 0 moves no objective to first order
      {"flat", vec({1, 0}), vec({0, 1}), vec({0.4, 0.4}), Eigen::VectorXd(), MOPOptimizer::SCATTER_SQUEEZED, nullptr},
      // towards a parent within one cell
      {"void", vec({1, 0}), vec({-1, 0}), vec({0.4, 0.4}), vec({0.81, 1.21}), MOPOptimizer::SCATTER_VOID,
       "        Scatter once: void scattering"},
      // all cells zero: no trial may leave the base's objectives
      {"zero cells", vec({1, 0}), vec({1, 0}), vec({0, 0}), Eigen::VectorXd(), MOPOptimizer::SCATTER_SQUEEZED,
       "        Scatter once: interval squeezed at first trial"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = c.message ? log.containing(c.message).size() : 0;
    const DesignArchiveEntry b = s.at(c.x);
    Eigen::VectorXd dir = c.d;
    outcome = s.optimizer.scatterOnce(s.adapter, b, c.parent, dir, boxWith(c.cell), Eigen::VectorXd(), w, trials);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.distance, 0.0);
    if (c.message) {
      EXPECT_EQ(log.containing(c.message).size(), before + 1);
    }
  }
}

TEST(MOPScattering, ScatterOnceBelowTheTangentPlaneOfAConcaveFront) {
  RunOn s(concave());
  const DesignArchiveEntry base = s.at(vec({0.5}));
  std::vector<DesignArchiveEntry> trials;
  // At x = 0.5 the normal is (1, 1) / √2; the first step 0.1 gives (0.1, −0.11): below
  // the tangent plane, a "concave front".
  Eigen::VectorXd d = vec({1});
  const auto outcome = s.optimizer.scatterOnce(s.adapter, base, Eigen::VectorXd(), d, boxWith(vec({0.1, 0.1})),
                                               Eigen::VectorXd(), vec({1, 1}) / std::sqrt(2.0), trials);
  EXPECT_EQ(outcome.status, MOPOptimizer::SCATTER_SUCCESS);
  EXPECT_EQ(outcome.distance, kInf);
  ASSERT_EQ(trials.size(), 1u);
  EXPECT_NEAR(trials[0].x[0], 0.6, 1e-12);
}

// The Hessians of f0 = x0² + 2 x1² and f1 = 2 x0² + x1² from two exact pairs.
std::shared_ptr<HessianUpdaterInterface> knownCurvature() {
  auto updater = std::make_shared<DenseSR1updater>(2, 2, 0.0, false, false);
  const Eigen::MatrixXd H0 = vec({2, 4}).asDiagonal(), H1 = vec({4, 2}).asDiagonal();
  for (int j = 0; j < 2; ++j) {
    const Eigen::VectorXd s = Eigen::VectorXd::Unit(2, j);
    Eigen::MatrixXd Y(2, 2);
    Y.col(0) = H0 * s;
    Y.col(1) = H1 * s;
    updater->update(s, Y.sparseView(), nullptr, 0.2);
  }
  return updater;
}

TEST(MOPScattering, TangentCorrectionByTheWeightedCurvature) {
  ScatterLog log;
  RunOn s(quadratics());
  // (H0 + H1)⁻¹ t = diag(6, 6)⁻¹ (1, 2).
  Eigen::VectorXd t = vec({1, 2});
  ASSERT_TRUE(s.optimizer.correctTangent(knownCurvature(), vec({1, 1}), t));
  EXPECT_NEAR((t - vec({1, 2}) / 6).norm(), 0.0, 1e-9);
  // w = (1, 0): H0⁻¹ t.
  t = vec({1, 2});
  ASSERT_TRUE(s.optimizer.correctTangent(knownCurvature(), vec({1, 0}), t));
  EXPECT_NEAR((t - vec({0.5, 0.5})).norm(), 0.0, 1e-9);

  // Misuse and missing curvature leave t alone.
  for (const Eigen::VectorXd& w : {vec({1, -1}), vec({1})}) {
    t = vec({1, 2});
    EXPECT_FALSE(s.optimizer.correctTangent(knownCurvature(), w, t));
    EXPECT_EQ(t, vec({1, 2}));
  }
  EXPECT_EQ(log.containing("      Factually illegal usage, cannot correct tangent").size(), 2u);
  EXPECT_FALSE(s.optimizer.correctTangent(std::make_shared<DenseSR1updater>(2, 2, 0.0, false, false), vec({1, 1}), t));
  EXPECT_EQ(t, vec({1, 2}));
  EXPECT_EQ(log.containing("      Hessian approximations are not available, cannot correct tangent").size(), 1u);
}

TEST(MOPScattering, PairAlongTheQuadraticsTangent) {
  ScatterLog log;
  RunOn s(quadratics());
  const DesignArchiveEntry base = s.at(vec({1, 0}));
  const auto box = boxWith(vec({0.4, 0.4}));
  const Eigen::VectorXd w = vec({1, 1}) / std::sqrt(2.0);
  auto descent = std::make_shared<MOPDescent>(s.o);
  auto curvature = std::make_shared<MOPOptimizer::FrontCurvature>();
  curvature->updater = std::make_shared<DenseSR1updater>(2, 2, 0.0, false, false);
  DesignArchiveEntry plus, minus;
  bool plusProper = false, minusProper = false;

  // Both senses move one cell along the front at once: proper, no curvature update.
  Eigen::VectorXd t = vec({0.5, 0});
  auto result = s.optimizer.scatterPair(s.adapter, descent, base, Eigen::VectorXd(), curvature, t, box,
                                        Eigen::VectorXd(), w, 1e-8, plus, plusProper, minus, minusProper);
  EXPECT_EQ(result.plus, MOPOptimizer::SCATTER_SUCCESS);
  EXPECT_EQ(result.minus, MOPOptimizer::SCATTER_SUCCESS);
  EXPECT_TRUE(plusProper);
  EXPECT_TRUE(minusProper);
  EXPECT_NEAR((plus.x - vec({1.2, 0})).norm(), 0.0, 1e-12);
  EXPECT_NEAR((minus.x - vec({0.8, 0})).norm(), 0.0, 1e-12);
  EXPECT_EQ(t, vec({1, 0}));  // the projected, scaled direction
  EXPECT_EQ(curvature->updatesCount, 0);
  EXPECT_EQ(log.containing("Scattering statuses:  SCATTER_SUCCESS SCATTER_SUCCESS").size(), 1u);

  // At the corner (5, 5) the bound blocks the '+' sense of (0, 1); the base stands for its
  // candidate, and the '−' sense scatters.
  const DesignArchiveEntry corner = s.at(vec({5, 5}));
  t = vec({0, 1});
  const auto up = s.optimizer.scatterPair(s.adapter, descent, corner, Eigen::VectorXd(), nullptr, t, box,
                                          Eigen::VectorXd(), w, 1e-8, plus, plusProper, minus, minusProper);
  EXPECT_EQ(up.plus, MOPOptimizer::SCATTER_BOX_BOUNDS);
  EXPECT_EQ(up.minus, MOPOptimizer::SCATTER_SUCCESS);
  EXPECT_EQ(plus.x, corner.x);
  EXPECT_FALSE(plusProper);
  EXPECT_LT(minus.x[1], 5.0);
  EXPECT_EQ(minus.x[0], 5.0);
}

TEST(MOPScattering, InfeasibleCandidatesAreCorrectedBackOntoTheDisk) {
  ScatterLog log;
  RunOn s(disk());
  const double h = std::sqrt(0.5);
  const DesignArchiveEntry base = s.at(vec({h, h}));
  const auto box = boxWith(vec({0.1, 0.1}));
  const Eigen::VectorXd w = vec({1, 1}) / std::sqrt(2.0);
  auto descent = std::make_shared<MOPDescent>(s.o);
  DesignArchiveEntry plus, minus;
  bool plusProper = false, minusProper = false;
  // Along the circle's tangent both candidates leave the disk (|x|² = 1.02); the second-order
  // correction brings them back within the constraints tolerance (1e-5) of the circle.
  Eigen::VectorXd t = vec({1, -1});
  const auto result = s.optimizer.scatterPair(s.adapter, descent, base, Eigen::VectorXd(), nullptr, t, box,
                                              Eigen::VectorXd(), w, 1e-5, plus, plusProper, minus, minusProper);
  EXPECT_EQ(result.plus, MOPOptimizer::SCATTER_SUCCESS);
  EXPECT_EQ(result.minus, MOPOptimizer::SCATTER_SUCCESS);
  EXPECT_EQ(log.containing("Candidate '+' is infeasible: try SOC").size(), 1u);
  EXPECT_EQ(log.containing("Candidate '-' is infeasible: try SOC").size(), 1u);
  EXPECT_TRUE(log.containing("restore feasibility").empty());
  for (const auto* c : {&plus, &minus}) {
    SCOPED_TRACE(::testing::Message() << c->x.transpose());
    EXPECT_LE(c->x.squaredNorm(), 1 + 1e-5);
    EXPECT_NEAR(c->x.norm(), 1.0, 1e-5);
    EXPECT_EQ(c->f, Eigen::VectorXd(-c->x));
    EXPECT_NEAR(c->c[0], c->x.squaredNorm(), 1e-12);
  }
  EXPECT_GT(plus.x[0], h);
  EXPECT_LT(minus.x[0], h);
  // The base is the adapter's design again.
  EXPECT_EQ(*s.adapter->currentPoint(), base.x);
}

TEST(MOPScattering, ScatterFromFilesUnblockedCandidatesWithTheirRecords) {
  ScatterLog log;
  RunOn s(quadratics());
  const DesignArchiveEntry base = s.at(vec({1, 0}));
  const auto box = boxWith(vec({0.4, 0.4}));
  auto descent = std::make_shared<MOPDescent>(s.o);
  auto curvature = std::make_shared<MOPOptimizer::FrontCurvature>();
  curvature->updater = std::make_shared<DenseSR1updater>(2, 2, 0.0, false, false);
  const auto pools = [] {
    return std::array<std::shared_ptr<LightDesignArchive>, 3>{std::make_shared<LightDesignArchive>(2, 100, 10),
                                                              std::make_shared<LightDesignArchive>(2, 100, 10),
                                                              std::make_shared<LightDesignArchive>(2, 100, 10)};
  };

  for (const bool singular : {false, true}) {
    SCOPED_TRACE(singular);
    auto [optimal, notOptimal, inheritance] = pools();
    const auto type = s.optimizer.scatterFrom(s.adapter, base, box, Eigen::VectorXd(), Eigen::VectorXd(), descent,
                                              curvature, optimal, notOptimal, inheritance, 1e-8, singular);
    EXPECT_EQ(type, MOPOptimizer::SCATTER_TYPE_REGULAR);
    ASSERT_EQ(notOptimal->size(), 2);
    ASSERT_EQ(inheritance->size(), 2);
    for (const Eigen::VectorXd& x : {vec({1.2, 0}), vec({0.8, 0})}) {
      DesignArchiveEntry e, record;
      ASSERT_TRUE(notOptimal->findPoint(e, DesignArchiveEntry(x)));
      ASSERT_TRUE(inheritance->findPoint(record, DesignArchiveEntry(x)));
      EXPECT_EQ(record.f, base.x);
      // Proper candidates carry the normal only when singular functions are expected.
      if (singular) {
        ASSERT_EQ(record.c.size(), 2);
        EXPECT_NEAR((record.c - vec({1, 1}) / std::sqrt(2.0)).norm(), 0.0, 1e-9);
      } else {
        EXPECT_EQ(record.c.size(), 0);
      }
    }
  }

  // A known optimal design ahead of the '+' candidate on the front blocks it; a candidate
  // design at the '−' candidate's point blocks that one.
  auto [optimal, notOptimal, inheritance] = pools();
  DesignArchiveEntry ahead(vec({1.25, 0}), vec({1.5625, 0.5625}), Eigen::VectorXd());
  DesignArchiveEntry same(vec({0.8, 0}), vec({0.64, 1.44}), Eigen::VectorXd());
  optimal->insert(ahead);
  notOptimal->insert(same);
  s.optimizer.scatterFrom(s.adapter, base, box, Eigen::VectorXd(), Eigen::VectorXd(), descent, curvature, optimal,
                          notOptimal, inheritance, 1e-8, false);
  EXPECT_EQ(notOptimal->size(), 1);
  EXPECT_EQ(inheritance->size(), 0);
}

TEST(MOPScattering, FrontPassBudget) {
  struct Case {
    int density, m, budget;
  };
  for (const auto& c : std::vector<Case>{{1, 2, 20},
                                         {1, 7, 20},
                                         {2, 2, 20},
                                         {3, 2, 27},
                                         {10, 2, 1000},
                                         {10, 8, 1000000000},
                                         {10, 10, std::numeric_limits<int>::max()}}) {
    SCOPED_TRACE(::testing::Message() << c.density << " " << c.m);
    EXPECT_EQ(MOPOptimizer::passBudget(c.density, c.m), c.budget);
  }
}

}  // namespace
}  // namespace qx::opt
