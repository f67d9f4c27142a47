#pragma once
// Test helpers of the local solvers: an NLP adapter over a closed-form objective with an
// optional analytic gradient, counting evaluations and able to refuse to go on after a
// number of progress reports; the options the solvers read; a Convergence.

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/local/IntSA.h"
#include "opt/local/NonlinearCG.h"
#include "opt/local/NonlinearSimplex.h"
#include "opt/local/Powell.h"
#include "opt/nlp/LineSearchImprove.h"
#include "opt/nlp/LineSearchInterface.h"
#include "opt/solverapi/Convergence.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>

namespace qx::opt::testing {

class FunctionAdapter : public FakeNLPAdapter {
 public:
  using Objective = std::function<double(const Eigen::VectorXd&)>;
  using Gradient = std::function<Eigen::VectorXd(const Eigen::VectorXd&)>;

  // framed (of the base) makes the gradient framed instead of analytic.
  FunctionAdapter(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper, const Eigen::VectorXd& start, Objective f,
                  Gradient g = nullptr)
      : FakeNLPAdapter(lower, upper, f), f_(std::move(f)), g_(std::move(g)) {
    gradient = static_cast<bool>(g_);
    placePoint(start);
  }

  int values = 0;
  int gradients = 0;
  int reports = 0;
  // submitQuery answers false from this report on (never when negative).
  int stopAtReport = -1;
  // Evaluations throw std::runtime_error from this count on (never when negative).
  int throwAtValue = -1;
  // The gradient stands for one the adapter obtains by differences: neither analytic nor
  // framed (each request counts as one gradient, a real one costs n values).
  bool differenced = false;

  bool submitQuery(OptimizationManagerInterface*, ProblemArchiveInterface*, bool) override {
    ++reports;
    return stopAtReport < 0 || reports < stopAtReport;
  }
  void setCurrentDesign(const DesignArchiveEntry& entry, int32_t /*frameArgument*/) override {
    ++designsSet;
    placeAndCache(entry.x);
    if (entry.f.size() == 1) cached_ = entry.f[0];
  }
  // Clamped into the box, as the standard adapter does.
  void setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument) override {
    if (!keepFrame) shiftFrame(x, true, frameArgument);
    placeAndCache(x.cwiseMax(*lowerBounds()).cwiseMin(*upperBounds()));
  }

  bool hasAnalyticObjectiveGradient() override { return gradient && !framed && !differenced; }
  bool hasFramedObjectiveGradient() override { return gradient && framed; }
  double objectiveValue(const Eigen::VectorXd& x) override { return evaluate(x); }
  // Cached at the current point.
  double currentObjectiveValue() override {
    if (std::isnan(cached_)) cached_ = evaluate(*currentPoint());
    return cached_;
  }
  void evaluateObjectiveGradient(const Eigen::VectorXd& x, Eigen::VectorXd& out, const DiffParameters&) override {
    ++gradients;
    out = g_(x);
  }
  ConstVectorPtr objectiveGradient() override {
    if (!gradient_) {
      ++gradients;
      gradient_ = std::make_shared<Eigen::VectorXd>(g_(*currentPoint()));
    }
    return gradient_;
  }
  int objectiveEvaluationsCount() override { return values; }
  int objectiveGradientEvaluationsCount() override { return gradients; }

 private:
  double evaluate(const Eigen::VectorXd& x) {
    if (throwAtValue >= 0 && values >= throwAtValue) throw std::runtime_error("evaluation failed");
    ++values;
    return f_(x);
  }
  void placeAndCache(const Eigen::VectorXd& x) {
    if (*currentPoint() == x) return;
    placePoint(x);
    cached_ = std::numeric_limits<double>::quiet_NaN();
    gradient_.reset();
  }

  Objective f_;
  Gradient g_;
  double cached_ = std::numeric_limits<double>::quiet_NaN();
  VectorPtr gradient_;
};

// The options the local solvers read, with their line searches' and the logging options.
inline void registerLocalSolverOptions(Registry& r) {
  LineSearchInterface::registerOptions(r);
  LineSearchImprove::registerOptions(r);
  Powell::registerOptions(r);
  NonlinearSimplex::registerOptions(r);
  NonlinearCG::registerOptions(r);
  IntSA::registerOptions(r);
}

inline std::shared_ptr<OptionsList> localSolverOptions() {
  static const auto registry = std::make_shared<const Registry>([](Registry& r) {
    LoggerManager::registerOptions(r);
    registerLocalSolverOptions(r);
  });
  return std::make_shared<OptionsList>(registry);
}

// Relative gradient tolerance g, coordinate tolerance x, objective tolerance f; the
// iteration limit per variable, exact when asked.
inline std::shared_ptr<const Convergence> localConvergence(double g = 1e-10, double x = 1e-12, double f = 1e-14,
                                                           int iterations = 1000, bool exact = false,
                                                           double intensity = 0.5) {
  return std::make_shared<const Convergence>(false, g, 1e-5, x, f, 1e-5, 1e-6, 1e-5, iterations, 10, 3, intensity, true,
                                             false, OptimizationProblemFlavorEnum::GENERIC, exact, -1.0, true, true,
                                             false, false, 100, 100, 4, -1.0, -1);
}

}  // namespace qx::opt::testing
