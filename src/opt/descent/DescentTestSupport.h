#pragma once
// Test adapters of the descent machinery: gradients set by the test (objective rows and
// constraint rows, constant in the point unless the test changes them), counters of the
// gradient requests, and the option registry of the descent classes.

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/DesignArchive.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/descent/DescentDirection.h"
#include "opt/descent/OptimalDescent.h"
#include "opt/linsolve/LSSolver.h"
#include "opt/descent/Squash.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/solverapi/Enumerations.h"

#include <Eigen/Cholesky>

#include <functional>

#include <atomic>
#include <memory>

namespace qx::opt::testing {

// The constraint part shared by both test adapters: linear rows J with bounds.
template <class Base>
class GradientAdapter : public Base {
 public:
  using Base::Base;

  // Rows J (m × n) with bounds; the values are J·x.
  void setLinearConstraints(const Eigen::MatrixXd& J, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper) {
    J_ = J;
    this->setConstraints(lower, upper, Eigen::VectorXd::Zero(J.rows()),
                         [this](const Eigen::VectorXd& x) { return Eigen::VectorXd(J_ * x); });
  }
  // Gradient rows handed out instead of J (J still gives the values).
  void setConstraintGradients(const Eigen::MatrixXd& G) { Jgrad_ = G; }

  bool constraintGradientsAvailable = true;
  bool constraintGradientsAnalytic = true;
  bool constraintGradientsFramed = false;
  std::atomic<int> constraintGradientRequests{0};

  bool hasConstraintsGradients() override {
    return this->constraintsNumber() > 0 ? constraintGradientsAvailable : Base::hasConstraintsGradients();
  }
  bool hasAnalyticConstraintsGradients() override { return constraintGradientsAnalytic; }
  bool hasFramedConstraintsGradients() override { return constraintGradientsFramed; }
  ConstGradientPtr constraintsGradients() override {
    ++constraintGradientRequests;
    const Eigen::MatrixXd& G = Jgrad_.size() > 0 ? Jgrad_ : J_;
    return std::make_shared<GradientMatrix>(G.sparseView(1.0, 0.0));
  }
  ConstLinearityTypesPtr constraintsLinearity() override {
    return std::make_shared<LinearityTypes>(static_cast<size_t>(J_.rows()), ExternalUserProblemEnums::LINEAR);
  }
  // The test chooses the scheme freely; the adapter only records it.
  void setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidate) override {
    if (invalidate) ++invalidations;
    schemes.push_back(scheme.value());
    Base::setDiffScheme(scheme, invalidate);
  }
  int invalidations = 0;
  std::vector<DiffSchemeEnum> schemes;
  // Linear rows: no curvature.
  bool hasConstraintHessian(int) override { return false; }
  bool constraintHessianIsDense(int) override { return false; }
  bool constraintHessianIsPositiveDefinite(int) override { return false; }
  void multiplyByConstraintHessian(Eigen::VectorXd& v, int) override { v.setZero(); }
  void multiplyByConstraintInverseHessian(Eigen::VectorXd&, int) override {}
  // Marks the adapter as a sub-problem of a solver (not external).
  void markInternal() {
    this->stateHolder()->setState(
        std::make_shared<AdapterState>(OptimizationProblemTypeEnum{}, OptimizationProblemFlavorEnum{}, false, nullptr));
  }

 protected:
  Eigen::MatrixXd J_;
  Eigen::MatrixXd Jgrad_;
};

class GradientNLPAdapter : public GradientAdapter<FakeNLPAdapter> {
 public:
  GradientNLPAdapter(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper, const Eigen::VectorXd& gradient)
      : GradientAdapter(lower, upper, nullptr), g_(gradient) {
    this->gradient = true;
    this->analytic = true;
  }
  void setGradient(const Eigen::VectorXd& g) { g_ = g; }
  // A quasi-Newton model of the objective (none while empty: products leave vectors as
  // they are, the adapter's answer without curvature).
  Eigen::MatrixXd hessianModel;
  bool hasObjectiveHessian() override { return hessianModel.size() > 0; }
  bool objectiveHessianIsPositiveDefinite() override { return hessianModel.size() > 0; }
  void multiplyByObjectiveHessian(Eigen::VectorXd& v) override {
    if (hessianModel.size() > 0) v = hessianModel * v;
  }
  void multiplyByObjectiveInverseHessian(Eigen::VectorXd& v) override {
    if (hessianModel.size() > 0) v = hessianModel.ldlt().solve(v);
  }
  // Called before each gradient request: a test may change the gradient by the scheme.
  std::function<void(GradientNLPAdapter&)> beforeGradient;
  std::atomic<int> gradientRequests{0};

  double objectiveValue(const Eigen::VectorXd& x) override { return g_.dot(x); }
  double currentObjectiveValue() override { return g_.dot(*currentPoint()); }
  ConstVectorPtr objectiveGradient() override {
    ++gradientRequests;
    if (beforeGradient) beforeGradient(*this);
    return std::make_shared<Eigen::VectorXd>(g_);
  }

 private:
  Eigen::VectorXd g_;
};

class GradientMOPAdapter : public GradientAdapter<FakeMOPAdapter> {
 public:
  GradientMOPAdapter(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper, const Eigen::MatrixXd& gradients)
      : GradientAdapter(lower, upper), G_(gradients) {
    if (gradients.rows() > 0) {
      setObjectives(static_cast<int>(gradients.rows()),
                    [this](const Eigen::VectorXd& x) { return Eigen::VectorXd(G_ * x); });
    }
  }
  bool objectiveGradientsAvailable = true;
  bool objectiveGradientsAnalytic = true;
  bool objectiveGradientsFramed = false;
  std::atomic<int> gradientRequests{0};
  std::function<void(GradientMOPAdapter&)> beforeGradient;
  void setGradients(const Eigen::MatrixXd& G) { G_ = G; }

  bool hasObjectivesGradients() override {
    return objectivesNumber() > 0 ? objectiveGradientsAvailable : FakeMOPAdapter::hasObjectivesGradients();
  }
  bool hasAnalyticObjectivesGradients() override { return objectiveGradientsAnalytic; }
  bool hasFramedObjectivesGradients() override { return objectiveGradientsFramed; }
  ConstGradientPtr objectivesGradients() override {
    ++gradientRequests;
    if (beforeGradient) beforeGradient(*this);
    return std::make_shared<GradientMatrix>(G_.sparseView(1.0, 0.0));
  }

 private:
  Eigen::MatrixXd G_;
};

// A problem of the caller's own (external) whose gradient is a function of the point.
class FieldAdapter : public GradientNLPAdapter {
 public:
  using Gradient = std::function<Eigen::VectorXd(const Eigen::VectorXd&)>;
  FieldAdapter(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
               std::function<double(const Eigen::VectorXd&)> f, Gradient g)
      : GradientNLPAdapter(lower, upper, Eigen::VectorXd::Zero(lower.size())), f_(std::move(f)), g_(std::move(g)) {
    analytic = false;
  }
  double objectiveValue(const Eigen::VectorXd& x) override { return f_(x); }
  double currentObjectiveValue() override { return f_(*currentPoint()); }
  ConstVectorPtr objectiveGradient() override {
    if (failGradients) throw Exception("gradient failure");
    return std::make_shared<Eigen::VectorXd>(g_(*currentPoint()));
  }
  void evaluateObjectiveGradient(const Eigen::VectorXd& x, Eigen::VectorXd& out, const DiffParameters&) override {
    if (failSearch) throw Exception("gradient failure in the search");
    out = g_(x);
  }
  ConstGradientPtr constraintsGradients() override { return std::make_shared<GradientMatrix>(J_.sparseView(1.0, 0.0)); }
  void evaluateConstraintsGradients(const Eigen::VectorXd&, GradientMatrix& out, const DiffParameters&) override {
    out = J_.sparseView(1.0, 0.0);
  }
  bool failGradients = false;
  bool failSearch = false;

 private:
  std::function<double(const Eigen::VectorXd&)> f_;
  Gradient g_;
};

// The options the descent classes read (with the adapters' and the archive's).
inline std::shared_ptr<const Registry> descentRegistry(const Registry::Registrar& more = nullptr) {
  return std::make_shared<const Registry>([more](Registry& r) {
    LoggerManager::registerOptions(r);
    MOPAdapter::registerOptions(r);
    DesignArchive::registerOptions(r);
    Squash::registerOptions(r);
    OptimalDescent::registerOptions(r);
    DescentDirection::registerOptions(r);
    LSSolver::registerOptions(r);
    if (more) more(r);
  });
}

inline std::shared_ptr<OptionsList> descentOptions() {
  static const auto registry = descentRegistry();
  return std::make_shared<OptionsList>(registry);
}

inline ActiveList activeList(std::initializer_list<std::pair<int32_t, ActiveConstraintTypeEnum>> records) {
  ActiveList out;
  for (const auto& r : records) out.emplace_back(r.first, r.second);
  return out;
}

inline Eigen::MatrixXd mat(std::initializer_list<std::initializer_list<double>> rows) {
  Eigen::MatrixXd m(static_cast<Eigen::Index>(rows.size()),
                    rows.size() ? static_cast<Eigen::Index>(rows.begin()->size()) : 0);
  Eigen::Index i = 0;
  for (const auto& row : rows) {
    Eigen::Index j = 0;
    for (double v : row) m(i, j++) = v;
    ++i;
  }
  return m;
}

}  // namespace qx::opt::testing
