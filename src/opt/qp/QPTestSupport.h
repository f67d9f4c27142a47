/*
 * One adapter holds a quadratic objective and its linear rows in closed form, so a test can
 * compare solver results with values worked out by hand. Public switches change what the adapter
 * reports about itself, while the matrices behind the answers stay as constructed; a test sets the
 * switches before handing the adapter to a solver. Counters record how often gradients and Hessian
 * products were requested. The free functions supply an option list, a set of tolerances and a
 * probe for refused option values.
 */
#pragma once
// Test fixtures of the QP solver: an NLP adapter presenting ½ xᵀHx + cᵀx with linear rows
// l ≤ Ax ≤ u over a box, exact gradients, and a Hessian it may claim or hide; the options
// the solver reads; a Convergence with or without the positive-Hessian assumption.

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/DesignArchive.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/descent/OptimalDescent.h"
#include "opt/linsolve/KKTSolver.h"
#include "opt/linsolve/LSSolver.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/qp/QPsolver.h"
#include "opt/qp/SQPOptions.h"
#include "opt/solverapi/Convergence.h"

#include <Eigen/Core>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace qx::opt::testing {

class QuadraticAdapter : public FakeNLPAdapter {
 public:
  // Sizes must agree: for n variables H is n×n, c has n entries and each row of A has n columns.
  QuadraticAdapter(Eigen::MatrixXd H, Eigen::VectorXd c, const Eigen::MatrixXd& A, const Eigen::VectorXd& cl,
                   const Eigen::VectorXd& cu, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                   const Eigen::VectorXd& start)
      : FakeNLPAdapter(lower, upper, nullptr), H_(std::move(H)), c_(std::move(c)), A_(A) {
    if (A.rows() > 0) {
      // The callback reads the member A_ through this, since the parameter A may be gone once the
      // constructor returns. The atomic counters make the class non-copyable, so no copy can carry
      // a callback bound to another object.
      setConstraints(cl, cu, Eigen::VectorXd::Zero(A.rows()),
                     [this](const Eigen::VectorXd& x) { return Eigen::VectorXd(A_ * x); });
    }
    placePoint(start);
  }

  // What the adapter says of itself.
  EnumWrapper<LinearityTypeEnum> linearity = ExternalUserProblemEnums::QUADRATIC;
  // When filled, it needs one entry per row of A, because constraintsLinearity indexes it without
  // a check.
  std::vector<int> rowLinearity;  // empty: every row LINEAR
  bool objectiveGradients = true;
  bool constraintGradients = true;
  // Only the claim changes: objectiveHessian and multiplyByObjectiveHessian answer from H_ either
  // way.
  bool hessian = false;         // hasObjectiveHessian and objectiveHessianIsExact
  bool dense = true;            // objectiveHessianIsDense
  bool claimsPositive = false;  // objectiveHessianIsPositiveDefinite
  // Counts multiplyByObjectiveHessian calls only; fetching the whole matrix leaves it unchanged.
  std::atomic<int> products{0};
  std::atomic<int> gradientsAsked{0};

  EnumWrapper<LinearityTypeEnum> objectiveLinearity() override { return linearity; }
  bool hasObjectiveGradient() override { return objectiveGradients; }
  bool hasAnalyticObjectiveGradient() override { return objectiveGradients; }
  double objectiveValue(const Eigen::VectorXd& x) override { return value(x); }
  double currentObjectiveValue() override { return value(*currentPoint()); }
  void evaluateObjectiveGradient(const Eigen::VectorXd& x, Eigen::VectorXd& out, const DiffParameters&) override {
    ++gradientsAsked;
    // Matches value() only for symmetric H. With H = [[0, 2], [0, 0]] and c = 0, value is x0·x1,
    // whose gradient at (1, 1) is (1, 1), yet H·x gives (2, 0).
    out = H_ * x + c_;
  }
  ConstVectorPtr objectiveGradient() override {
    ++gradientsAsked;
    return std::make_shared<Eigen::VectorXd>(H_ * *currentPoint() + c_);
  }
  bool hasObjectiveHessian() override { return hessian; }
  bool objectiveHessianIsExact() override { return hessian; }
  bool objectiveHessianIsDense() override { return dense; }
  bool objectiveHessianIsPositiveDefinite() override { return claimsPositive; }
  ConstMatrixPtr objectiveHessian() override { return std::make_shared<Eigen::MatrixXd>(H_); }
  void multiplyByObjectiveHessian(Eigen::VectorXd& v) override {
    ++products;
    // Eigen evaluates the product into a temporary first, so v may stand on both sides; adding
    // noalias() would break this.
    v = H_ * v;
  }

  ConstLinearityTypesPtr constraintsLinearity() override {
    auto types = std::make_shared<LinearityTypes>();
    for (Eigen::Index i = 0; i < A_.rows(); ++i)
      types->push_back(rowLinearity.empty() ? ExternalUserProblemEnums::LINEAR
                                            : static_cast<LinearityTypeEnum>(rowLinearity[size_t(i)]));
    return types;
  }
  bool hasConstraintsGradients() override { return constraintGradients; }
  bool hasAnalyticConstraintsGradients() override { return constraintGradients; }
  bool hasFramedConstraintsGradients() override { return false; }
  // sparseView leaves out exact zeros, so the stored pattern follows the nonzeros of A.
  ConstGradientPtr constraintsGradients() override { return std::make_shared<GradientMatrix>(A_.sparseView()); }
  void evaluateConstraintsGradients(const Eigen::VectorXd&, GradientMatrix& out, const DiffParameters&) override {
    out = A_.sparseView();
  }

  double value(const Eigen::VectorXd& x) const { return 0.5 * x.dot(H_ * x) + c_.dot(x); }

 private:
  Eigen::MatrixXd H_;
  Eigen::VectorXd c_;
  Eigen::MatrixXd A_;
};

inline std::shared_ptr<OptionsList> qpOptions() {
  // Built once, on the first call, and shared as const; each call still returns its own
  // OptionsList.
  static const auto registry = std::make_shared<const Registry>([](Registry& r) {
    LoggerManager::registerOptions(r);
    OptimizationManager::registerOptions(r);
    KKTSolver::registerOptions(r);
    LSSolver::registerOptions(r);
    QPsolver::registerOptions(r);
    MOPAdapter::registerOptions(r);
    SQPOptions::registerOptions(r);
    DesignArchive::registerOptions(r);
    OptimalDescent::registerOptions(r);
  });
  return std::make_shared<OptionsList>(registry);
}

inline std::shared_ptr<const Convergence> qpConvergence(bool assumePositive, int amendAttempts = 3) {
  // The arguments are positional, and neighbouring numbers and flags convert into one another
  // silently, so a shifted value can still compile.
  return std::make_shared<const Convergence>(false, 1e-10, 1e-5, 1e-12, 1e-14, 1e-5, 1e-8, 1e-5, 1000, 10,
                                             amendAttempts, 0.5, true, false, OptimizationProblemFlavorEnum::GENERIC,
                                             false, -1.0, true, true, assumePositive, false, 100, 100, 4, -1.0, -1);
}

// Whether the list takes the value (a refused one throws and leaves the previous value).
template <class T>
bool accepts(OptionsList& options, const std::string& name, T value) {
  try {
    // T follows the argument: 1 asks for setValue<int>, 1.0 for setValue<double>. An accepted
    // value stays set in the caller's list, and exceptions other than InvalidOption pass through.
    options.setValue<T>(name, value);
    return true;
  } catch (const InvalidOption&) {
    return false;
  }
}

}  // namespace qx::opt::testing
