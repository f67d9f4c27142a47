#include "opt/nlp/DescentDirectionNLPAdapter.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/descent/DescentTestSupport.h"

#include <gtest/gtest.h>

namespace qx::opt {
namespace {

using testing::GradientMOPAdapter;
using testing::GradientNLPAdapter;
using testing::mat;
using testing::vec;

GradientMatrix sparse(const Eigen::MatrixXd& m) { return m.sparseView(1.0, 0.0); }

// An adapter whose exported state is the test's point: the source of a pushed state.
class Exporter : public testing::FakeNLPAdapter {
 public:
  explicit Exporter(Eigen::VectorXd y) : FakeNLPAdapter(vec({-1}), vec({1}), nullptr), y_(std::move(y)) {}
  void exportState(Eigen::VectorXd& x, Eigen::VectorXd&, GradientMatrix&, Eigen::VectorXd&, GradientMatrix&) override {
    x = y_;
  }

 private:
  Eigen::VectorXd y_;
};

struct Fixture {
  std::shared_ptr<GradientNLPAdapter> below;
  GradientMatrix G;
  GradientMatrix J;
  std::vector<int> objectives{0};
  std::vector<int> constraints;

  // f = g·x over [−5, 5]², with the row x0 + x1 ≤ 1 when constrained; the point is 0.
  explicit Fixture(const Eigen::VectorXd& g, bool constrained) {
    below = std::make_shared<GradientNLPAdapter>(vec({-5, -5}), vec({5, 5}), g);
    below->placePoint(vec({0, 0}));
    G = sparse(g.transpose());
    if (constrained) {
      below->setLinearConstraints(mat({{1, 1}}), vec({-3.4028234663852886e38}), vec({1}));
      J = sparse(mat({{1, 1}}));
      constraints = {0};
    } else {
      J = GradientMatrix(0, 2);
    }
  }
  std::shared_ptr<DescentDirectionNLPAdapter> make(const LoggerDataPtr& loggerData = nullptr) {
    return std::make_shared<DescentDirectionNLPAdapter>(nullptr, below, below, loggerData, &G, &J, &objectives,
                                                        &constraints, nullptr, false, -1.0, false, false, false, 0.0,
                                                        1e-6, -1.0, nullptr, nullptr, false);
  }
};

TEST(DescentDirectionAdapter, ConstructionLineAndForms) {
  testing::LogRecorder log({LoggingFacilityEnum::DescentDirection});
  Fixture plain(vec({1, 2}), false);
  auto reduced = plain.make();
  EXPECT_EQ(log.containing("Inited for: LINEAR REDUCED , Nactive 0, , NactiveX 0, NliveC 0, trust NO").size(), 1u);
  EXPECT_TRUE(reduced->reduced());
  EXPECT_EQ(reduced->dimension(), 2);
  EXPECT_EQ(reduced->constraintsNumber(), 0);
  // Without rows and a model the start point is the clamped negative gradient.
  EXPECT_EQ(*reduced->currentPoint(), vec({-1, -2}));
  EXPECT_EQ(reduced->currentObjectiveValue(), -5.0);

  // Two live objectives: the min-max form with a level variable and one row each.
  auto mop = std::make_shared<GradientMOPAdapter>(vec({-5, -5}), vec({5, 5}), mat({{1, 0}, {0, 1}}));
  const GradientMatrix G = sparse(mat({{1, 0}, {0, 1}}));
  const GradientMatrix J(0, 2);
  const std::vector<int> objectives{0, 1}, constraints;
  DescentDirectionNLPAdapter original(mop, nullptr, mop, nullptr, &G, &J, &objectives, &constraints, nullptr, false,
                                      2.0, false, false, false, 0.0, 1e-6, 0.5, nullptr, nullptr, false);
  EXPECT_FALSE(original.reduced());
  EXPECT_FALSE(original.relaxed());  // no live constraint: the weight is ignored
  EXPECT_EQ(original.dimension(), 3);
  EXPECT_EQ(original.constraintsNumber(), 2);
  EXPECT_EQ(
      log.containing("Inited for: LINEAR ORIGINAL , Nactive 0, , NactiveX 0, Nlive 2, NliveC 0, trust norm 1").size(),
      1u);
  // Rows a_j·d − t, the level variable as the objective, the trust norm as step bounds.
  Eigen::VectorXd rows;
  original.evaluateConstraints(vec({0.5, -1, 0.25}), rows);
  EXPECT_EQ(rows, vec({0.25, -1.25}));
  EXPECT_EQ(original.objectiveValue(vec({0.5, -1, 0.25})), 0.25);
  EXPECT_EQ(original.lowerBounds()->head(2), vec({-1, -1}));
  EXPECT_EQ(*original.objectiveGradient(), vec({0, 0, 1}));
  // The rows' gradients (a_j, −1), dense in the step's columns.
  GradientMatrix jacobian(2, 3);
  original.evaluateConstraintsGradients(vec({0.5, -1, 0.25}), jacobian, DiffParameters());
  EXPECT_EQ(Eigen::MatrixXd(jacobian), mat({{1, 0, -1}, {0, 1, -1}}));
  EXPECT_EQ(jacobian.nonZeros(), 6);
}

TEST(DescentDirectionAdapter, APointHeldByACallerKeepsItsValuesWhenTheAdapterMoves) {
  Fixture plain(vec({1, 2}), false);
  auto adapter = plain.make();
  adapter->setCurrentPoint(vec({0.5, 0.25}), true);
  const ConstVectorPtr held = adapter->currentPoint();
  EXPECT_EQ(adapter->currentObjectiveValue(), 1.0);
  adapter->setCurrentPoint(vec({-0.5, 0.5}), true);
  EXPECT_EQ(*held, vec({0.5, 0.25}));
  EXPECT_EQ(*adapter->currentPoint(), vec({-0.5, 0.5}));
  EXPECT_EQ(adapter->currentObjectiveValue(), 0.5);
  // Unheld, the point moves in place; moving to itself keeps it.
  adapter->setCurrentPoint(vec({0.25, -0.75}), true);
  EXPECT_EQ(adapter->currentObjectiveValue(), -1.25);
  const Eigen::VectorXd* same = adapter->currentPoint().get();
  adapter->setCurrentPoint(*same, true);
  EXPECT_EQ(*adapter->currentPoint(), vec({0.25, -0.75}));
  EXPECT_EQ(adapter->currentObjectiveValue(), -1.25);
}

TEST(DescentDirectionAdapter, JacobianRowsAreRewrittenWholeKeepingExtraColumns) {
  Fixture f(vec({1, 2}), true);
  auto adapter = f.make();
  ASSERT_EQ(adapter->dimension(), 2);
  GradientMatrix J(1, 3);
  J.insert(0, 0) = 42.0;  // stale
  J.insert(0, 2) = 7.0;   // beyond the sub-problem's columns
  adapter->evaluateConstraintsGradients(vec({0.1, 0.2}), J, DiffParameters());
  const Eigen::MatrixXd dense(J);
  EXPECT_EQ(dense, mat({{1, 1, 7}}));
  EXPECT_EQ(J.row(0).nonZeros(), 3);
}

TEST(DescentDirectionAdapter, FinalReport) {
  // A pushed point violating the row by 5e-6 becomes the pulled point; a zero IMPROVED
  // point takes it.
  {
    testing::LogRecorder log({LoggingFacilityEnum::DescentDirection});
    Fixture f(vec({1, 1}), true);
    auto adapter = f.make();
    EXPECT_EQ(*adapter->currentPoint(), vec({0, 0}));
    Exporter source(vec({1.000005, 0}));
    adapter->adoptState(source);
    EXPECT_EQ(*adapter->currentPoint(), vec({0, 0}));
    StatusRecord record{OptimizerStatusEnum::IMPROVED};
    adapter->flushQueries(record);
    EXPECT_EQ(record.status, OptimizerStatusEnum::IMPROVED);
    EXPECT_EQ(*adapter->currentPoint(), vec({1.000005, 0}));
    EXPECT_EQ(log.containing("Used slightly improper pulled solution [infeasibility").size(), 1u);
  }
  // After the iteration limit at an infeasible point: the best feasible point recorded.
  {
    Fixture f(vec({-1, 0}), true);
    auto adapter = f.make();
    Eigen::VectorXd rows;
    adapter->evaluateConstraints(vec({0.2, 0}), rows);
    adapter->setCurrentPoint(vec({2, 0}), true);
    StatusRecord record{OptimizerStatusEnum::MAXIMAL_ITERATIONS_REACHED};
    adapter->flushQueries(record);
    EXPECT_EQ(record.status, OptimizerStatusEnum::IMPROVED);
    EXPECT_EQ(*adapter->currentPoint(), vec({0.2, 0}));
    EXPECT_EQ(adapter->currentObjectiveValue(), -0.2);
    // A user's stop changes nothing.
    adapter->setCurrentPoint(vec({2, 0}), true);
    record.status = OptimizerStatusEnum::USER_TERMINATED;
    adapter->flushQueries(record);
    EXPECT_EQ(record.status, OptimizerStatusEnum::USER_TERMINATED);
    EXPECT_EQ(*adapter->currentPoint(), vec({2, 0}));
  }
  // The least-infeasibility records: feasible once seen.
  {
    Fixture f(vec({1, 1}), true);
    auto adapter = f.make();
    EXPECT_EQ(adapter->leastInfeasibility(), -1.0);
    EXPECT_EQ(adapter->leastInfeasibilityObjective(), 1.0);
  }
}

using QueriedAdapter = testing::QueryRecorder<GradientNLPAdapter>;

TEST(DescentDirectionAdapter, QueriesReachTheAdapterBelowAsTheyAre) {
  // The nested solve's queries are intermediate ones: made final below, each delivered the
  // run's whole optimal set as its result, as often as the sub-problem iterates.
  Fixture f(vec({1, 2}), false);
  auto below = std::make_shared<QueriedAdapter>(vec({-5, -5}), vec({5, 5}), vec({1, 2}));
  below->placePoint(vec({0, 0}));
  f.below = below;
  auto adapter = f.make();
  EXPECT_TRUE(adapter->submitQuery(nullptr, nullptr, false));
  EXPECT_TRUE(adapter->submitQuery(nullptr, nullptr, false));
  EXPECT_TRUE(adapter->submitQuery(nullptr, nullptr, true));
  EXPECT_EQ(below->finals, (std::vector<bool>{false, false, true}));
}

TEST(DescentDirectionAdapter, RelaxedFormAndItsRecords) {
  Fixture f(vec({1, 1}), true);
  f.below->placePoint(vec({0, 0}));
  // The row x0 + x1 ≤ −1 at 0: infeasible at the start; relaxed with weight 0.5.
  f.below->setLinearConstraints(mat({{1, 1}}), vec({-3.4028234663852886e38}), vec({-1}));
  DescentDirectionNLPAdapter relaxed(nullptr, f.below, f.below, nullptr, &f.G, &f.J, &f.objectives, &f.constraints,
                                     nullptr, false, -1.0, false, false, false, 0.0, 1e-6, 0.5, nullptr, nullptr,
                                     false);
  EXPECT_TRUE(relaxed.relaxed());
  EXPECT_EQ(relaxed.dimension(), 3);
  // Objective ρ·(g·d) + ½ r², the row b·d − r.
  EXPECT_DOUBLE_EQ(relaxed.objectiveValue(vec({1, 0, 2})), 0.5 * 1 + 0.5 * 4);
  Eigen::VectorXd rows;
  relaxed.evaluateConstraints(vec({1, 0, 2}), rows);
  EXPECT_EQ(rows, vec({-1}));
  EXPECT_EQ(*relaxed.objectiveGradient(), vec({0.5, 0.5, 0}));
  // The row's gradient (b, −1), the relaxation's column after the step's.
  GradientMatrix J(1, 3);
  relaxed.evaluateConstraintsGradients(vec({1, 0, 2}), J, DiffParameters());
  EXPECT_EQ(Eigen::MatrixXd(J), mat({{1, 1, -1}}));
  EXPECT_EQ(J.nonZeros(), 3);
  // Infeasible at the start point; feasible since the evaluation above.
  EXPECT_EQ(relaxed.leastInfeasibility(), -1.0);
  EXPECT_EQ(relaxed.leastInfeasibilityObjective(), 1.0);
}

}  // namespace
}  // namespace qx::opt
