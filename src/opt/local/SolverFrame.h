#pragma once
// What the local solvers share: the base class with the capability answers of a solver of
// one objective over box bounds and the default multi-objective entry, and the pieces of
// the single-objective solve that every solver runs the same way (logging context,
// iteration budget, scalings, the stationary-start test, the record of framed gradients,
// the final state check).

#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/Logger.h"
#include "opt/nlp/LineSearchInterface.h"
#include "opt/solverapi/OptimizerInterface.h"

#include <Eigen/Core>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

namespace qx::opt {

class OptionsList;
class Registry;

class LocalSolverFrame : public OptimizerInterface {
 public:
  explicit LocalSolverFrame(std::shared_ptr<OptionsList> options);
  ~LocalSolverFrame() override;

  // Solves the one-objective view of the adapter (weights {1.0}); the adapter then takes
  // the view's best design and its frame trust.
  SolveResult solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                       std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;

  int minimalDimensionality() const override { return 1; }
  bool isGlobalSolver() const override { return false; }
  int minimalObjectivesNumber() const override { return 1; }
  int maximalObjectivesNumber() const override { return 1; }
  EnumWrapper<LinearityTypeEnum> minimalObjectivesLinearity() const override;
  EnumWrapper<LinearityTypeEnum> maximalObjectivesLinearity() const override;
  bool objectivesFramedGradientsPermittance() const override { return true; }
  bool isGlobalMOPSolver() const override { return false; }
  int minimalConstraintsNumber() const override { return 0; }
  int maximalConstraintsNumber() const override { return 0; }
  // The constraint queries throw Exception "Should not ask".
  EnumWrapper<LinearityTypeEnum> minimalConstraintsLinearity() const override;
  EnumWrapper<LinearityTypeEnum> maximalConstraintsLinearity() const override;
  EnumWrapper<GradientRequirementsEnum> constraintsGradientsRequirements() const override;
  bool constraintsGradientsPreference() const override;
  bool constraintsFramedGradientsPermittance() const override;
  bool supportsStrictFeasibility() const override { return false; }
  bool isGlobalPhaseSolver() const override { return false; }
  bool performsLocalSearch() const override { return true; }
  bool supportsBudgetMode() const override { return false; }

  const std::shared_ptr<OptionsList>& options() const { return options_; }

 protected:
  std::shared_ptr<OptionsList> options_;
};

namespace solverframe {

constexpr double kZero = 2.220446049250313e-12;
constexpr double kSmallest = 1.1920928955078125e-07;

// A string option whose valid values are the names of the given line-search types, each
// described by its name followed by " line search"; the first is the default.
void registerLineSearchMethod(Registry& registry, const std::string& name,
                              std::initializer_list<LineSearchInterfaceFactory::LineSearchInterfaceTypeEnum> types,
                              const std::string& description);

// The calling manager's logger data when there is a manager, else the adapter's.
LoggerDataPtr loggerData(OptimizationManagerInterface* manager, NLPAdapterInterface& adapter);

// maximalIterations(n) · n, 2147483647 when the product does not fit.
int iterationBudget(const Convergence& convergence, int n);

// The adapter's coordinate scalings (n ones unless it gives n of them) and its objective
// scaling (1 unless it gives exactly one).
struct Scalings {
  Eigen::VectorXd coordinates;
  double objective = 1.0;
};
// Also writes the "Coordinate scalings: " / "Objective  scalings: " message at the level.
Scalings collectScalings(NLPAdapterInterface& adapter, const LoggerPtr& logger, const LoggerDataPtr& data,
                         LoggingLevelEnum level);

// The objective gradient with its components that leave the box at the current point's
// active bounds (tolerance as given) zeroed.
Eigen::VectorXd projectedGradient(NLPAdapterInterface& adapter, double tolerance);

// The gradient test at the point x on the projected gradient g there, both scaled.
bool gradientConverged(const Convergence& convergence, const Eigen::VectorXd& g, const Scalings& scalings,
                       double objectiveValue, const Eigen::VectorXd& x);

// The start test of a solve with a non-framed gradient: true when the projected, scaled
// gradient passes the gradient test at the current objective value.
bool atStationaryStart(NLPAdapterInterface& adapter, const Convergence& convergence, const Scalings& scalings);

// Whether a claim of convergence on the same coordinates or the same value stands at the
// adapter's current point, where the solver has a gradient that is not framed: not where the
// objective still falls at the scale of the variables (Convergence::fallsAtTheVariablesScale,
// on the projected, scaled gradient, with a few evaluations of the objective near the point),
// as an objective unbounded below does wherever its iterations give out. Such a claim is logged as a warning that names
// the value there (a diagnostic of the manager's run, when there is one), and the solve is to end as IMPROVED.
bool refutesStalledClaim(NLPAdapterInterface& adapter, const Convergence& convergence, const Scalings& scalings,
                         OptimizationManagerInterface* manager, const LoggerPtr& logger, const LoggerDataPtr& data);
// The test of refutesStalledClaim without its warning: whether the objective still falls
// steeply at the scale of the variables at the adapter's current point.
bool fallsAtTheVariablesScale(NLPAdapterInterface& adapter, const Convergence& convergence, const Scalings& scalings);

// The rounding error of each component of the adapter's differenced objective gradient at
// its current point, scaled: 4 eps |f| over the forward step (the backward one at an upper
// bound) that a difference of the given relative step size takes there in the box. Zeros
// where the gradient is the caller's or framed.
Eigen::VectorXd differenceRounding(NLPAdapterInterface& adapter, const Scalings& scalings, double differenceStep);

// Whether a claim of convergence at the adapter's current point leaves a variable untried:
// one whose projected, scaled gradient component, allowed the rounding of its difference
// (differenceRounding), is not small against the objective floor on its own scale
// (Convergence::gradientConverged of the component over max(1, |x_i|) against 0), while
// its whole move from start, at that slope, makes no fall that the objective test counts,
// and the objective's value a step of the variable's size max(1, |x_i|) away (either way, in
// the box) is lower than f (two evaluations for each of at most Convergence::kFallProbes
// such variables). A relative test on a large |f| passes such a point wherever the
// iterations failed to move the variable (a line search whose steps the other variables
// set, or differences that the rounding of f hides). False for the internal sub-problems,
// with an absolute gradient tolerance and with a framed gradient.
bool leavesAVariableUntried(NLPAdapterInterface& adapter, const Convergence& convergence, const Scalings& scalings,
                            const Eigen::VectorXd& start, double differenceStep);
// leavesAVariableUntried, logged as a warning that names the value (a diagnostic of the
// manager's run, when there is one); the solve is then to end as IMPROVED.
bool refutesUntriedClaim(NLPAdapterInterface& adapter, const Convergence& convergence, const Scalings& scalings,
                         const Eigen::VectorXd& start, double differenceStep, OptimizationManagerInterface* manager,
                         const LoggerPtr& logger, const LoggerDataPtr& data);

// Whether the adapter's current point is stationary in its box
// (Convergence::projectedGradientConverged on the projected, scaled gradient at the current
// value, with the decrease from startValue, the value the solve began with). A differenced gradient that
// fails the test is taken once more at the point with second-order differences (the
// adapter's scheme is put back afterwards), and each of its components is allowed the error
// of the iterations' own estimate, the difference of the two, and the rounding error of its
// difference, 4 eps |f| over the forward step that a difference of the given relative step
// size takes at the point in its box: near a bound that step shrinks to the gap, and the
// difference's error grows as the gap closes. So a point passes that is stationary within
// what the differences resolve. Where at most Convergence::kFallProbes components still
// fail, each is asked of the objective's values a thousandth of its variable's size both
// ways (in the box, two evaluations each): it passes when neither value is lower than f by
// more than the objective test accepts and either their secant is less than half the
// component (a kink at a minimum keeps its gradient's size on both sides; a differenced
// gradient may be wrong) or the parabola through the three values promises no larger
// decrease; elsewhere the secant stands for it, allowed its rounding. True for the
// internal sub-problems (every problem flavor but GENERIC: the descent engine's
// quasi-Newton problem, relaxations, anchor searches, auxiliary problems), whose callers
// measure their accuracy on their own.
bool stationaryInTheBox(NLPAdapterInterface& adapter, const Convergence& convergence, const Scalings& scalings,
                        double startValue, double tolerance, double differenceStep);

// Logs the warning "The iterations stopped on <how> where the projected gradient is not
// small (f = <f>): the point is not converged" (a diagnostic of the manager's run, when
// there is one).
void warnNotStationary(const std::string& how, double f, OptimizationManagerInterface* manager, const LoggerPtr& logger,
                       const LoggerDataPtr& data);

// The smallest largest projected-gradient component seen with a framed gradient, and the
// frame trust at it; at the end of a solve the frame is reset to that trust.
class FramedGradientRecord {
 public:
  void update(double magnitude, double currentTrust);
  // From the projected objective gradient at the current point (tolerance −1).
  void update(NLPAdapterInterface& adapter);
  // resetFrame(trust, false) when a record was taken.
  void restoreFrame(NLPAdapterInterface& adapter) const;
  double record() const { return record_; }
  double trust() const { return trust_; }

 private:
  double record_ = 3.4028234663852886e38;
  double trust_ = 0.25;
};

// The finish of a constrained solve that every way out takes: the adapter's regularization
// removed and the saved regulators put back (after the optional first action), then, with
// framed gradients, the frame restored. Each step runs once; the destructor runs those
// not yet run and lets an exception that leaves the solve go on unchanged.
class FinishGuard {
 public:
  FinishGuard(AdapterConstraintsInterface& adapter, const Eigen::VectorXd& saved, bool framed,
              std::function<void()> first = nullptr)
      : adapter_(adapter), saved_(saved), framed_(framed), first_(std::move(first)) {}
  FinishGuard(const FinishGuard&) = delete;
  FinishGuard& operator=(const FinishGuard&) = delete;
  ~FinishGuard();
  void regulators();
  void frame();

 private:
  AdapterConstraintsInterface& adapter_;
  const Eigen::VectorXd& saved_;
  bool framed_;
  std::function<void()> first_;
  bool regulatorsDone_ = false;
  bool frameDone_ = false;
};

// Throws NaN_Inf_Problem "Invalid state" unless the adapter's state is valid and its
// objective (and, with the gradient check, its gradient) is finite.
void checkFinalState(NLPAdapterInterface& adapter, bool withGradient);

// The end of a solve: the final state check, then, with a framed gradient, the frame reset
// to the recorded trust.
void finishSolve(NLPAdapterInterface& adapter, bool withGradient, bool framed, const FramedGradientRecord& record);

// A solve that ends with SUCCESS, IMPROVED, NO_CHANGE or NAN_INF_PROBLEM while the run has
// been told to stop (the evaluation budget spent, the time limit passed, or the caller's
// stop: the evaluations it saw last were refused) ends as USER_TERMINATED with
// NEED_TO_CONTINUE instead. Asks the adapter's submitQuery once for those statuses; true
// when the result was changed.
bool reportStop(SolveResult& result, NLPAdapterInterface& adapter, OptimizationManagerInterface* manager,
                const LoggerPtr& logger, const LoggerDataPtr& data);

// "Finished with <status> status [<convergence>], <iterations> iterations, reset count is
// <resets>".
std::string finishedMessage(const SolveResult& result, int iterations, int resets);

}  // namespace solverframe

}  // namespace qx::opt
