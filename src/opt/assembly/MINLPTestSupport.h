#pragma once
// The mixed-integer nonlinear example of the assembly tests: an adapter whose integers the
// problem relaxes itself, the full option root, and one solve of it.

#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/mip/MINLPSolver.h"
#include "opt/qp/QPTestSupport.h"

#include <cmath>
#include <functional>
#include <memory>

namespace qx::opt::testing {

constexpr double kOpen = 3.4028234663852886e38;

// min (x0 − 1.4)² + (x1 − 0.6)² (+ (x2 − 0.3)² with three variables) with x0 integer in
// [0, 3], the others continuous in [0, 2], x0 + x1 ≤ 2.5; the problem evaluates fractional
// integers itself. Optimum (1, 0.6[, 0.3]): the other integer values give 1.96 and 0.37.
class Example : public QuadraticAdapter {
 public:
  explicit Example(int n = 2, double upper0 = 3.0)
      : QuadraticAdapter(2 * Eigen::MatrixXd::Identity(n, n), linear(n), Eigen::MatrixXd::Ones(1, n).eval(),
                         Eigen::VectorXd::Constant(1, -kOpen), Eigen::VectorXd::Constant(1, 2.5 + (n > 2 ? 2 : 0)),
                         Eigen::VectorXd::Zero(n), bounds(n, upper0), start(n)) {
    VariableTypes types(size_t(n), CONTINUOUS);
    types[0] = INTEGER;
    setTypes(types);
  }
  EnumWrapper<IntegerRelaxationTypeEnum> integerRelaxationType() override { return relaxation; }
  double objectiveValue(const Eigen::VectorXd& x) override {
    if (throwAtIntegers && std::abs(x[0] - std::rint(x[0])) < 1e-9) throw NaN_Inf_Problem("objective failed");
    if (onObjective) onObjective();
    return QuadraticAdapter::objectiveValue(x);
  }
  // Refused when refuse is set, and from query refuseFrom on (counting from 1) when that is
  // positive.
  bool submitQuery(OptimizationManagerInterface*, ProblemArchiveInterface*, bool) override {
    ++queries;
    return !refuse && (refuseFrom <= 0 || queries < refuseFrom);
  }
  EnumWrapper<IntegerRelaxationTypeEnum> relaxation = INTEGER_RELAXATION_NATIVE;
  bool throwAtIntegers = false;
  bool refuse = false;
  int refuseFrom = 0;
  int queries = 0;
  // Called at every objective evaluation.
  std::function<void()> onObjective;

 private:
  static Eigen::VectorXd linear(int n) {
    Eigen::VectorXd c(n);
    c << -2.8, -1.2, Eigen::VectorXd::Constant(n - 2, -0.6);
    return c;
  }
  static Eigen::VectorXd bounds(int n, double upper0) {
    Eigen::VectorXd u = Eigen::VectorXd::Constant(n, 2.0);
    u[0] = upper0;
    return u;
  }
  static Eigen::VectorXd start(int n) { return Eigen::VectorXd::Constant(n, 0.5); }
};

inline std::shared_ptr<OptionsList> minlpOptions() {
  installOptimizer();
  return std::make_shared<OptionsList>(Registry::instance());
}

inline SolveResult solveOn(MINLPSolver& solver, const std::shared_ptr<Example>& adapter) {
  SolveResult result{INTERNAL_ERROR, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  solver.solve(result, adapter, qpConvergence(false), nullptr);
  return result;
}

}  // namespace qx::opt::testing
