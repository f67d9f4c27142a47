#include "opt/qp/DualActiveSet.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/qp/QPTestSupport.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

namespace qx::opt {
namespace {

using testing::QuadraticAdapter;
using testing::vec;

constexpr double kInf = 3.4028234663852886e38;

std::shared_ptr<QuadraticAdapter> adapterOf(const Eigen::MatrixXd& H, const Eigen::VectorXd& c,
                                            const Eigen::MatrixXd& A, const Eigen::VectorXd& cl,
                                            const Eigen::VectorXd& cu, double box) {
  const Eigen::Index n = H.rows();
  auto a = std::make_shared<QuadraticAdapter>(H, c, A, cl, cu, Eigen::VectorXd::Constant(n, -box),
                                              Eigen::VectorXd::Constant(n, box), Eigen::VectorXd::Zero(n));
  a->hessian = true;
  return a;
}

SolveResult run(const std::shared_ptr<QuadraticAdapter>& adapter, DualActiveSetSettings settings,
                std::vector<ActiveConstraintRecord>* records = nullptr,
                std::shared_ptr<Eigen::MatrixXd>* hessian = nullptr) {
  std::shared_ptr<Eigen::MatrixXd> h, inverse;
  const SolveResult result =
      solveGI(adapter, settings, records, LoggerManager::getLogger(LoggingFacilityEnum::QPsolver), nullptr,
              hessian ? hessian : &h, &inverse);
  return result;
}

TEST(DualActiveSet, NothingToSatisfyEndsAtTheUnconstrainedMinimum) {
  testing::LogRecorder log({LoggingFacilityEnum::QPsolver});
  // min ½ xᵀHx + cᵀx without rows: x = −H⁻¹c = (1, −2); the Hessian's inverse comes back.
  const Eigen::MatrixXd H = (Eigen::MatrixXd(2, 2) << 2, 1, 1, 3).finished();
  const Eigen::VectorXd c = -(H * vec({1, -2}));
  auto adapter = adapterOf(H, c, Eigen::MatrixXd(0, 2), Eigen::VectorXd(), Eigen::VectorXd(), kInf);
  DualActiveSetSettings settings;
  settings.iterationLimit = 10;
  std::shared_ptr<Eigen::MatrixXd> hessian, inverse;
  const SolveResult result = solveGI(
      adapter, settings, nullptr, LoggerManager::getLogger(LoggingFacilityEnum::QPsolver), nullptr, &hessian, &inverse);
  EXPECT_EQ(result.first, SUCCESS);
  EXPECT_NEAR(((*adapter->currentPoint()) - vec({1, -2})).norm(), 0, 1e-12);
  EXPECT_NEAR((*inverse - H.inverse()).norm(), 0, 1e-12);
  EXPECT_NEAR((*hessian - H).norm(), 0, 0);
  EXPECT_TRUE(log.containing("GI: Refining round").empty());
  EXPECT_EQ(log.containing("GI: remapped 2+0 boxes+constraints into 0").size(), 1u);
}

TEST(DualActiveSet, IterationLimitZeroStopsBeforeAnyRow) {
  // Nothing violated at the start, the limit still counts first.
  auto adapter = adapterOf(Eigen::MatrixXd::Identity(2, 2), vec({0, 0}), Eigen::MatrixXd(0, 2), Eigen::VectorXd(),
                           Eigen::VectorXd(), 1);
  DualActiveSetSettings settings;
  settings.iterationLimit = 0;
  const Eigen::VectorXd start = *adapter->currentPoint();
  EXPECT_EQ(run(adapter, settings).first, MAXIMAL_ITERATIONS_REACHED);
  EXPECT_EQ(*adapter->currentPoint(), start);
}

TEST(DualActiveSet, RefusesAHessianAfterTheShiftsAllowed) {
  testing::LogRecorder log({LoggingFacilityEnum::QPsolver});
  // The default limit (below 2.22e-12) allows the unshifted attempt and one with the
  // limit; a limit of 0 only the unshifted one.
  for (const double limit : {2.220446049250313e-14, 0.0}) {
    const Eigen::MatrixXd H = (Eigen::MatrixXd(2, 2) << 1, 0, 0, -1).finished();
    auto adapter = adapterOf(H, vec({0, 0}), (Eigen::MatrixXd(1, 2) << 1, 1).finished(), vec({1}), vec({kInf}), 1);
    DualActiveSetSettings settings;
    settings.iterationLimit = 10;
    settings.spectralShiftLimit = limit;
    std::shared_ptr<Eigen::MatrixXd> tried;
    const Eigen::VectorXd start = *adapter->currentPoint();
    const SolveResult result = run(adapter, settings, nullptr, &tried);
    EXPECT_EQ(result.first, UNSUPPORTED_PROBLEM);
    EXPECT_EQ(result.second, ConvergenceStatusEnum::NEED_TO_CONTINUE);
    ASSERT_TRUE(tried);
    // What is handed on is the matrix as read, not the last shifted attempt.
    EXPECT_EQ(*tried, H);
    EXPECT_EQ(*adapter->currentPoint(), start);
  }
  EXPECT_TRUE(log.containing("GI: Finished").empty());
}

TEST(DualActiveSet, IllConditionedFactorIsShiftedUntilAccepted) {
  // d_min / d_max = 1e-13 is below the threshold 2.2e-12; a limit of 1e-6 lets the shifts
  // 2.2e-12, 2.2e-11, … reach a factor that passes.
  const Eigen::MatrixXd H = (Eigen::MatrixXd(2, 2) << 1, 0, 0, 1e-13).finished();
  auto adapter = adapterOf(H, vec({-1, 0}), (Eigen::MatrixXd(1, 2) << 1, 0).finished(), vec({-5}), vec({5}), 10);
  DualActiveSetSettings settings;
  settings.iterationLimit = 10;
  settings.spectralShiftLimit = 1e-6;
  std::shared_ptr<Eigen::MatrixXd> tried;
  EXPECT_EQ(run(adapter, settings, nullptr, &tried).first, SUCCESS);
  const double shift = (*tried)(0, 0) - 1;
  EXPECT_GT(shift, 2e-12);
  EXPECT_LE(shift, 1e-6);
  EXPECT_NEAR((*adapter->currentPoint())[0], 1 / (1 + shift), 1e-12);
}

TEST(DualActiveSet, InfeasibleRowsAreReported) {
  // x0 + x1 ≥ 3 on [−1, 1]²; and the same from a warm start, decided again from the
  // unconstrained minimum.
  testing::LogRecorder log({LoggingFacilityEnum::QPsolver});
  auto adapter = adapterOf(Eigen::MatrixXd::Identity(2, 2), vec({0, 0}), (Eigen::MatrixXd(1, 2) << 1, 1).finished(),
                           vec({3}), vec({kInf}), 1);
  DualActiveSetSettings settings;
  settings.iterationLimit = 20;
  EXPECT_EQ(run(adapter, settings).first, INFEASIBLE_PROBLEM);
  EXPECT_TRUE(log.containing("GI: Start resolving apparent infeasibility").empty());
  // Pulled towards (5, 0), the upper bound of x0 is a valid start with multiplier 4.
  auto pulled = adapterOf(Eigen::MatrixXd::Identity(2, 2), vec({-5, 0}), (Eigen::MatrixXd(1, 2) << 1, 1).finished(),
                          vec({3}), vec({kInf}), 1);
  std::vector<ActiveConstraintRecord> warm = {{ACTIVE_CONSTRAINT_BOX, ACTIVE_CONSTRAINT_UPPER, 0, 1.0}};
  const std::vector<ActiveConstraintRecord> kept = warm;
  EXPECT_EQ(run(pulled, settings, &warm).first, INFEASIBLE_PROBLEM);
  EXPECT_EQ(log.containing("GI: Start resolving apparent infeasibility").size(), 1u);
  EXPECT_EQ(log.containing("GI: Done resolving apparent infeasibility").size(), 1u);
  ASSERT_EQ(warm.size(), kept.size());
  EXPECT_EQ(warm[0].lambda, kept[0].lambda);
}

TEST(DualActiveSet, WarmStartAndDependentRows) {
  // min ½|x − (2, 2, 2)|² with x0 + x1 + x2 ≤ 3, the same row doubled, and x ≤ 1.5 each:
  // the solution (1, 1, 1), one independent row active with multiplier 1 (or 0.5 per row
  // of the doubled pair, whichever is kept).
  const Eigen::MatrixXd A = (Eigen::MatrixXd(2, 3) << 1, 1, 1, 2, 2, 2).finished();
  auto adapter =
      adapterOf(Eigen::MatrixXd::Identity(3, 3), vec({-2, -2, -2}), A, vec({-kInf, -kInf}), vec({3, 6}), 1.5);
  DualActiveSetSettings settings;
  settings.iterationLimit = 50;
  for (const bool warmStart : {false, true}) {
    std::vector<ActiveConstraintRecord> records;
    if (warmStart)
      records = {{ACTIVE_CONSTRAINT_GENERIC, ACTIVE_CONSTRAINT_UPPER, 0, 1},
                 {ACTIVE_CONSTRAINT_GENERIC, ACTIVE_CONSTRAINT_UPPER, 1, 1},
                 {ACTIVE_CONSTRAINT_BOX, ACTIVE_CONSTRAINT_UPPER, 2, 1},
                 {ACTIVE_CONSTRAINT_GENERIC, ACTIVE_CONSTRAINT_LOWER, 7, 1},
                 {ACTIVE_OBJECTIVE, ACTIVE_CONSTRAINT_LOWER, 0, 1}};
    EXPECT_EQ(run(adapter, settings, &records).first, SUCCESS) << warmStart;
    EXPECT_NEAR(((*adapter->currentPoint()) - vec({1, 1, 1})).norm(), 0, 1e-12) << warmStart;
    ASSERT_EQ(records.size(), 1u) << warmStart;
    EXPECT_EQ(records[0].kind, ACTIVE_CONSTRAINT_GENERIC);
    EXPECT_NEAR(records[0].lambda * A(records[0].index, 0), 1, 1e-12);
    adapter->placePoint(Eigen::VectorXd::Zero(3));
  }
}

}  // namespace
}  // namespace qx::opt
