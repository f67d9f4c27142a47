// Feasible directions over the real adapter chain with the full option root: the equality
// regularization and its refinement, the start and budget edge cases, and the adapter
// handed back unchanged when the descent engine interrupts the solve.

#include "opt/assembly/AssemblyTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/local/FeasibleDirections.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/nlp/NLPAdapterTestSupport.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::opt {
namespace {

using testing::ClosedForm;
using testing::vec;

// Stands for "no upper limit" in the one-sided rows below.
constexpr double kNone = 3.4028234663852886e38;

using testing::rootOptions;

// x0² + x1² with x0 + x1 >= 1 (and copies of it with the given bounds) on [−5, 5]².
std::shared_ptr<ClosedForm> halfPlane(const Eigen::VectorXd& start, const Eigen::VectorXd& cl,
                                      const Eigen::VectorXd& cu) {
  // The length of cl sets the number of rows, and every row has the same value x0 + x1, so cl and
  // cu must be equally long and rows differ only in their bounds. At (3, 3) four rows all read 6.
  auto p = std::make_shared<ClosedForm>();
  p->lower = vec({-5, -5});
  p->upper = vec({5, 5});
  p->start = start;
  p->cl = cl;
  p->cu = cu;
  // Captured by value below, because the lambdas outlive the reference cl.
  const auto m = cl.size();
  p->f = [](const Eigen::VectorXd& x) { return x.squaredNorm(); };
  // The conversion evaluates 2 * x, so the lambda returns a vector and not an Eigen expression
  // that still refers to x.
  p->g = [](const Eigen::VectorXd& x) { return Eigen::VectorXd(2 * x); };
  p->c = [m](const Eigen::VectorXd& x) { return Eigen::VectorXd::Constant(m, x[0] + x[1]); };
  p->jacobian = [m](const Eigen::VectorXd&) { return Eigen::MatrixXd::Ones(m, 2); };
  return p;
}

// The single-objective view that counts the refinements of its regularization.
class Spy : public NLPAdapter {
 public:
  using NLPAdapter::NLPAdapter;
  int refinements = 0;
  bool reduceConstraintsRegulators() override {
    // Counts first and then lets the base do the real reduction, so the regulators still change as
    // they would without the spy.
    ++refinements;
    return NLPAdapter::reduceConstraintsRegulators();
  }
};

// Builds the chain from the inside out: problem, user layer, multi-objective adapter, then the spy
// with a single weight of 1 for the one objective. Both adapters share the option list o.
std::shared_ptr<Spy> spyOver(const std::shared_ptr<ClosedForm>& p, const std::shared_ptr<OptionsList>& o) {
  auto layer = std::make_shared<UserInterface>(p, 0.0, nullptr, nullptr, 512, OPTIMAL_SELECTION_EXTENDED, 0.0);
  return std::make_shared<Spy>(o, std::make_shared<MOPAdapter>(o, layer), vec({1.0}), nullptr);
}

std::shared_ptr<const Convergence> convergence(const std::shared_ptr<OptionsList>& o, int iterations = -1) {
  OptimizationProblemDetails details(o, nullptr);
  details.setConstraintsTolerance(1e-8);
  // A negative count leaves the limit from the options in place; 0 is a real budget, which the
  // zero-iteration case below relies on.
  if (iterations >= 0) details.setMaximalIterations(iterations);
  return details.createConvergence();
}

// Records one facility only, so the line counts are not disturbed by other parts of the solve.
// Each block makes its own log, so a count of 1 refers to one solve.
class FDLog : public testing::LogRecorder {
 public:
  FDLog() : LogRecorder({LoggingFacilityEnum::FeasibleDirections}) {}
};

TEST(FeasibleDirections, EqualityRegularizationAndItsRefinement) {
  const auto o = rootOptions();
  // [10, 10.001] is nearly an equality; [−1, 1], [0, 0] and a one-sided row are not.
  auto adapter = spyOver(halfPlane(vec({3, 3}), vec({10, -1, 0, 5}), vec({10.001, 1, 0, kNone})), o);
  const Eigen::VectorXd r = FeasibleDirections::equalityRegulators(*adapter, 0.2);
  EXPECT_EQ(r, vec({0.2, 0, 0, 0}));
  adapter->applyConstraintsRegulators(r);
  // The regulator widens each bound in proportion to its size: 10 − 0.2 · 10 = 8 and 10.001 + 0.2
  // · 10.001 = 12.0012. Row 1 has regulator 0 and keeps −1.
  EXPECT_DOUBLE_EQ((*adapter->constraintsLowerBounds())[0], 8.0);
  EXPECT_DOUBLE_EQ((*adapter->constraintsUpperBounds())[0], 12.0012);
  EXPECT_DOUBLE_EQ((*adapter->constraintsLowerBounds())[1], -1.0);

  // τ_min = 0.001: five refinements divide 0.2 by 3 each, the sixth removes it.
  bool active = true;
  int passes = 0;
  // The limit of 10 passes ends the loop even if the refinement never clears active; the count
  // check below then fails instead of the test hanging.
  while (active && passes < 10) {
    // The current largest regulator is read anew for each pass. The fourth pass leaves 0.2/81 ≈
    // 0.00247, still above 0.001, so the fifth divides again to 0.2/243 ≈ 0.00082; the sixth finds
    // that below 0.001 and drops it to 0.
    FeasibleDirections::refineRegularization(*adapter, 0.001, Eigen::VectorXd(), adapter->maximalConstraintRegulator(),
                                             active);
    ++passes;
    if (passes == 5) {
      EXPECT_NEAR(adapter->maximalConstraintRegulator(), 0.2 / 243, 1e-15);
    }
  }
  EXPECT_EQ(passes, 6);
  // One less than the passes: the removal in the sixth pass does not go through
  // reduceConstraintsRegulators.
  EXPECT_EQ(adapter->refinements, 5);
  EXPECT_EQ(adapter->maximalConstraintRegulator(), 0.0);
  EXPECT_DOUBLE_EQ((*adapter->constraintsLowerBounds())[0], 10.0);
  EXPECT_DOUBLE_EQ((*adapter->constraintsUpperBounds())[0], 10.001);
}

TEST(FeasibleDirections, StartAndBudgetEdgeCases) {
  const auto o = rootOptions();
  {
    // (0.5, 0.5) is the optimum on the boundary.
    FDLog log;
    // Here the objective's gradient (1, 1) equals the row's gradient, so each step that lowers the
    // objective also leaves x0 + x1 >= 1.
    auto adapter = spyOver(halfPlane(vec({0.5, 0.5}), vec({1}), vec({kNone})), o);
    FeasibleDirections solver(o);
    SolveResult r;
    solver.solve(r, adapter, convergence(o), nullptr);
    EXPECT_EQ(r.first, NO_CHANGE);
    EXPECT_EQ(r.second, ConvergenceStatusEnum::SMALL_GRADIENT);
    EXPECT_EQ(log.containing("Using \"Armijo\" line search method").size(), 1u);
    EXPECT_EQ(log.containing("Already at minimum - nothing to do").size(), 1u);
    // The early exit skips the closing status line that the budget case below does log.
    EXPECT_TRUE(log.containing("Finished with status").empty());
  }
  {
    FDLog log;
    auto adapter = spyOver(halfPlane(vec({2, 2}), vec({1}), vec({kNone})), o);
    FeasibleDirections solver(o);
    SolveResult r;
    // With a budget of 0 the solve stops at (2, 2), which is feasible but not optimal, so the
    // convergence status still asks to continue. The closing line nevertheless reports iteration
    // 1.
    solver.solve(r, adapter, convergence(o, 0), nullptr);
    EXPECT_EQ(r.first, MAXIMAL_ITERATIONS_REACHED);
    EXPECT_EQ(r.second, ConvergenceStatusEnum::NEED_TO_CONTINUE);
    EXPECT_EQ(
        log.containing("Finished with status MAXIMAL_ITERATIONS_REACHED [convergence NEED_TO_CONTINUE], iterations 1")
            .size(),
        1u);
  }
  {
    // From (2, 2) to (0.5, 0.5).
    auto adapter = spyOver(halfPlane(vec({2, 2}), vec({1}), vec({kNone})), o);
    FeasibleDirections solver(o);
    SolveResult r;
    solver.solve(r, adapter, convergence(o), nullptr);
    EXPECT_EQ(r.first, SUCCESS);
    EXPECT_NEAR((*adapter->currentPoint() - vec({0.5, 0.5})).norm(), 0.0, 1e-6);
  }
}

// From the given descent request on, throws SquashInterrupt or (`fails`) answers FAILED.
class Interrupted : public FeasibleDirections {
 public:
  // The request number at counts from 1: with at = 1 even the first descent is intercepted.
  Interrupted(std::shared_ptr<OptionsList> o, int at, bool fails = false)
      : FeasibleDirections(std::move(o)), at(at), fails(fails) {}
  int at;
  bool fails;
  int requests = 0;

 protected:
  DescentDirection::DescentResult requestDescent(const std::shared_ptr<NLPAdapterInterface>& adapter,
                                                 const LoggerDataPtr& data, double activeTolerance, bool regularized,
                                                 bool boxed, Eigen::VectorXd& direction, bool& quasiNewton,
                                                 double precision, bool reductionForced) override {
    // The increment stands first in the condition so that it runs on every call, whatever fails
    // is. The next line relies on the count already being raised.
    if (++requests >= at && fails) return {DescentDirection::FAILED, 0.0};
    if (requests >= at) throw SquashInterrupt("interrupted", {});
    return FeasibleDirections::requestDescent(adapter, data, activeTolerance, regularized, boxed, direction,
                                              quasiNewton, precision, reductionForced);
  }
};

// The start (3, 1) gives x0 + x1 = 4, which meets both rows. Two real descents run before the
// third request throws, so the solve is interrupted midway, not at its entry.
TEST(FeasibleDirections, AnInterruptedSolveGivesTheAdapterBack) {
  const auto o = rootOptions();
  // An equality row is regularized by the solve; the adapter had a regulator of its own.
  auto adapter = spyOver(halfPlane(vec({3, 1}), vec({1, 4}), vec({kNone, 4.0001})), o);
  // Widens row 1 from [4, 4.0001] to [3.8, 4.200105]. The copies below are taken afterwards, so
  // the solve must restore these widened bounds and not the problem's own.
  adapter->applyConstraintsRegulators(vec({0, 0.05}));
  const Eigen::VectorXd lower = *adapter->constraintsLowerBounds();
  const Eigen::VectorXd upper = *adapter->constraintsUpperBounds();
  const double trust = adapter->frameTrust();
  Interrupted solver(o, 3);
  SolveResult r;
  EXPECT_THROW(solver.solve(r, adapter, convergence(o), nullptr), SquashInterrupt);
  EXPECT_EQ(solver.requests, 3);
  EXPECT_EQ(*adapter->constraintsLowerBounds(), lower);
  EXPECT_EQ(*adapter->constraintsUpperBounds(), upper);
  // Checked besides the bounds, since the adapter must also get its regulator value back, not the
  // one the solve used.
  EXPECT_DOUBLE_EQ(adapter->constraintRegulator(1), 0.05);
  EXPECT_DOUBLE_EQ(adapter->frameTrust(), trust);
}

// A failed descent ends the solve with INTERNAL_ERROR after its warning, which the calling
// manager's diagnostics also hold: the run's message can quote it instead of a status.
TEST(FeasibleDirections, AFailedDescentIsRecordedWithTheManager) {
  const auto o = rootOptions();
  // Request 1 is the initial descent and request 2 the first one after it; each has its own
  // warning text.
  for (const int at : {1, 2}) {
    auto adapter = spyOver(halfPlane(vec({2, 2}), vec({1}), vec({kNone})), o);
    OptimizationManager manager(o, nullptr, false, true);
    Interrupted solver(o, at, true);
    SolveResult r;
    // Unlike the interrupt, a FAILED answer does not throw: the solve returns normally with its
    // status in r. The manager is passed so that it receives the warning.
    solver.solve(r, adapter, convergence(o), &manager);
    EXPECT_EQ(r.first, INTERNAL_ERROR);
    const std::string wanted = at == 1 ? "FeasibleDirections: Unable to get initial optimal descent, status FAILED"
                                       : "FeasibleDirections: Unable to get optimal descent, status FAILED";
    // Must stop the test on null, because the loop dereferences the pointer.
    ASSERT_TRUE(manager.diagnostics());
    std::size_t found = 0;
    for (const auto& record : *manager.diagnostics())
      if (record.message == wanted && record.severity == DIAGNOSTIC_WARNING) ++found;
    // Exactly one record: a missing warning and a repeated one both fail.
    EXPECT_EQ(found, 1u) << "request " << at;
  }
}

}  // namespace
}  // namespace qx::opt
