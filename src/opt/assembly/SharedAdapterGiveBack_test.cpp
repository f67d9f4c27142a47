// The solvers that change the adapter they were handed (bounds, regulators, scheme) give
// it back as it was when an evaluation fails in the middle of their solve, and the failure
// reaches the caller as it was raised. (The frame trust follows the steps taken, as on any
// other way out; it is given back only where the gradients are framed.)

#include "opt/assembly/InstallOptimizer.h"
#include "opt/assembly/OptimizerFactory.h"
#include "opt/nlp/NLPAdapterTestSupport.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/OptimizerInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>

namespace qx::opt {
namespace {

using testing::ClosedForm;
using testing::vec;

constexpr double kNone = 3.4028234663852886e38;

// (1 − x0)² + 10 (x1 − x0²)² with x0 + x1 >= 1 and the near-equality x0² + x1² in
// [4, 4.0001], from (3, 1);
// every evaluation of the objective after the first `after` ones fails.
std::shared_ptr<ClosedForm> problem(std::shared_ptr<std::atomic<int>> evaluations, int after) {
  auto p = std::make_shared<ClosedForm>();
  p->lower = vec({-5, -5});
  p->upper = vec({5, 5});
  p->start = vec({3, 1});
  p->cl = vec({1, 4});
  p->cu = vec({kNone, 4.0001});
  p->f = [evaluations, after](const Eigen::VectorXd& x) {
    if (++*evaluations > after) throw std::runtime_error("evaluation failed");
    return std::pow(1 - x[0], 2) + 10 * std::pow(x[1] - x[0] * x[0], 2);
  };
  p->g = [](const Eigen::VectorXd& x) {
    const double r = x[1] - x[0] * x[0];
    return vec({-2 * (1 - x[0]) - 40 * x[0] * r, 20 * r});
  };
  p->c = [](const Eigen::VectorXd& x) { return vec({x[0] + x[1], x.squaredNorm()}); };
  p->jacobian = [](const Eigen::VectorXd& x) {
    return Eigen::MatrixXd((Eigen::MatrixXd(2, 2) << 1, 1, 2 * x[0], 2 * x[1]).finished());
  };
  return p;
}

struct Snapshot {
  explicit Snapshot(NLPAdapter& a)
      : lower(*a.constraintsLowerBounds()),
        upper(*a.constraintsUpperBounds()),
        regulator(a.constraintRegulator(1)),
        scheme(a.getDiffScheme()),
        fixed(a.isDiffSchemeFixed()) {}
  Eigen::VectorXd lower, upper;
  double regulator;
  EnumWrapper<DiffSchemeEnum> scheme;
  bool fixed;
};

TEST(SharedAdapter, IsGivenBackUnchangedWhenAnEvaluationFails) {
  installOptimizer();
  const auto o = std::make_shared<OptionsList>(Registry::instance());
  using Type = OptimizerFactory::OptimizerTypeEnum;
  for (const Type type : {Type::FeasibleDirections, Type::MethodOfMultipliers, Type::SQPSolver}) {
    for (const int after : {1, 3}) {
      const auto solver = OptimizerFactory::create(type, o);
      SCOPED_TRACE(solver->name() + " failing after " + std::to_string(after));
      auto evaluations = std::make_shared<std::atomic<int>>(0);
      auto layer = std::make_shared<UserInterface>(problem(evaluations, 1 << 30), 0.0, nullptr, nullptr, 512,
                                                   OPTIMAL_SELECTION_EXTENDED, 0.0);
      auto adapter = std::make_shared<NLPAdapter>(o, std::make_shared<MOPAdapter>(o, layer), vec({1.0}), nullptr);
      // The adapter carries a regulator of its own on the near-equality.
      adapter->applyConstraintsRegulators(vec({0, 0.05}));
      const Snapshot before(*adapter);
      // From here on the count starts again.
      *evaluations = (1 << 30) - after;
      OptimizationProblemDetails details(o, nullptr);
      details.setConstraintsTolerance(1e-8);
      SolveResult r{SUCCESS, ConvergenceStatusEnum::NEED_TO_CONTINUE};
      bool raised = false;
      try {
        solver->solve(r, adapter, details.createConvergence(), nullptr);
      } catch (const std::runtime_error& e) {
        raised = true;
        EXPECT_EQ(std::string(e.what()), "evaluation failed");
      }
      // The sub-problems of the method of multipliers run under a nested manager, whose
      // table turns the failure into a status.
      EXPECT_TRUE(raised || (type == Type::MethodOfMultipliers && r.first == INTERNAL_ERROR)) << r.first.toString();
      const Snapshot now(*adapter);
      EXPECT_EQ(now.lower, before.lower);
      EXPECT_EQ(now.upper, before.upper);
      EXPECT_EQ(now.regulator, before.regulator);
      EXPECT_EQ(now.scheme, before.scheme);
      EXPECT_EQ(now.fixed, before.fixed);
    }
  }
}

}  // namespace
}  // namespace qx::opt
