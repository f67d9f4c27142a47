#pragma once
// Sequential quadratic programming for smooth problems with constraints. Each iteration
// tests optimality (a KKT-distance estimate), solves the local quadratic model of the
// problem (LocalQPAdapter) with a nested QP solver (plain, then relaxed with penalised
// slacks), accepts a point along the step by a filter line search (default) or a merit
// line search with a barrier penalty, both with second-order corrections, and updates a
// dense or limited-memory BFGS approximation of the Hessian of the Lagrangian and the
// multiplier estimates. Failures are recovered by Hessian resets, a steepest-descent
// fallback, random shifts and a feasibility restoration phase (a nested
// constraint-satisfaction solve with the filter as its terminator).
//
// One solver runs one solve at a time on the calling thread; everything a solve builds
// (filter, Hessian approximation, estimators, penalty floor) is its own and is rebuilt by
// the next solve.

#include "opt/adapter/AdapterTypes.h"
#include "opt/common/Logger.h"
#include "opt/linsolve/IterativeLinearSolverInterface.h"
#include "opt/qp/SQPOptions.h"
#include "opt/solverapi/OptimizerInterface.h"

#include <Eigen/SparseCore>

#include <memory>
#include <string>
#include <vector>

namespace qx::opt {

class Convergence;
class DescentDirection;
class Filter;
class HessianUpdaterInterface;
class LocalQPAdapter;
class OptimalDescent;
class OptimizationManager;
class OptimizationProblemDetails;
class OptionsList;
class QPsolver;

namespace SQCommon {
enum CorrectStepStatusEnum { SUCCESS = 0, NAN_INF_PROBLEM, NO_CHANGE, NO_CHANGE_ALONG_SLOP, SUCCESS_WITH_SWITCH };
}  // namespace SQCommon

template <>
struct EnumNames<SQCommon::CorrectStepStatusEnum> {
  static constexpr const char* shortName = "CorrectStepStatus";
  static constexpr std::array<const char*, 5> names = {"SUCCESS", "NAN_INF_PROBLEM", "NO_CHANGE",
                                                       "NO_CHANGE_ALONG_SLOP", "SUCCESS_WITH_SWITCH"};
};

struct LineSearchResult {
  EnumWrapper<SQCommon::CorrectStepStatusEnum> status = SQCommon::SUCCESS;
  double alpha = 1.0;
};

class SQPSolver : public OptimizerInterface, public IterativeLinearSolverInterface {
 public:
  explicit SQPSolver(std::shared_ptr<OptionsList> options);
  ~SQPSolver() override;

  std::string name() const override { return "SQPSolver"; }
  SolveResult solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                    std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;
  SolveResult solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                       std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;

  int minimalDimensionality() const override { return 1; }
  int maximalDimensionality() const override { return kMaximalDimensionality; }
  EnumWrapper<DesignVariableTypeEnum> supportedVariablesType() const override { return CONTINUOUS; }
  bool acceptsContinuousProblems() const override { return true; }
  bool acceptsIntegerProblems() const override { return true; }
  bool isGlobalSolver() const override { return false; }
  int minimalObjectivesNumber() const override { return 1; }
  int maximalObjectivesNumber() const override { return 1; }
  EnumWrapper<LinearityTypeEnum> minimalObjectivesLinearity() const override;
  EnumWrapper<LinearityTypeEnum> maximalObjectivesLinearity() const override;
  EnumWrapper<GradientRequirementsEnum> objectivesGradientsRequirements() const override;
  bool objectivesGradientsPreference() const override { return true; }
  bool objectivesFramedGradientsPermittance() const override { return true; }
  bool isGlobalMOPSolver() const override { return false; }
  int minimalConstraintsNumber() const override { return 1; }
  int maximalConstraintsNumber() const override { return 10000; }
  EnumWrapper<LinearityTypeEnum> minimalConstraintsLinearity() const override;
  EnumWrapper<LinearityTypeEnum> maximalConstraintsLinearity() const override;
  EnumWrapper<GradientRequirementsEnum> constraintsGradientsRequirements() const override;
  bool constraintsGradientsPreference() const override { return true; }
  bool constraintsFramedGradientsPermittance() const override { return true; }
  bool supportsStrictFeasibility() const override { return false; }
  bool isGlobalPhaseSolver() const override { return false; }
  bool performsLocalSearch() const override { return true; }
  bool supportsBudgetMode() const override { return false; }

  // The operator of the least-squares problems: mode 0 the n × k matrix whose columns are
  // the active constraints' gradients, mode 1 the k active rows restricted to the free
  // variables.
  int rows() const override;
  int columns() const override;
  void multiply(SparseVector& out, const SparseVector& in) override;
  void multiplyTransposed(SparseVector& out, const SparseVector& in) override;

  // ---- pieces of one solve, reachable for tests ----
  // The merit penalty update: μ from the multipliers (or from the model's slope) with the
  // solve's floor ε; returns the negated slope estimate of the merit line search.
  double updateBarrier(const Eigen::VectorXd& lambda, bool first);
  double barrier() const { return barrier_; }
  double barrierFloor() const { return barrierFloor_; }
  // Readies the solver's option values and penalty floor as the start of a solve does.
  void prepareOptions();
  // Whether the step is small relative to the point (counting consecutive small steps).
  bool isSmallStep(bool quiet);
  void setStepAndPoint(const Eigen::VectorXd& step, const Eigen::VectorXd& point);
  int smallStepsCount() const { return smallStepsCount_; }
  // The least-squares multiplier estimate (mode 0, m entries) or constraint correction
  // (mode 1: variables at active bounds held; mode 2: all variables; n entries) at the
  // solver's point on the adapter.
  void estimateMultipliers(int mode, SparseVector& out);
  void attach(std::shared_ptr<NLPAdapterInterface> adapter, std::shared_ptr<const Convergence> convergence);
  // The SQP multipliers (size entries) of a QP's final working set: the multiplier of each
  // constraint row at its index, negated for a row active at its lower side; bounds and
  // objective rows carry none.
  static SparseVector qpMultipliersOf(const std::vector<ActiveConstraintRecord>& records, int size);
  // The QP solver's robust solve of the model as the nested manager's running solver of the
  // model's internal generic NLP, so that solves nested below it see the assignment: refused
  // with UnsupportedProblem "SQPSolver: QP solver causes dead-lock!" where the model or an
  // adapter above it already runs that assignment; the model's previous state comes back on
  // every way out.
  static SolveResult solveQPAsRunningSolver(OptimizationManager& nested, const std::shared_ptr<QPsolver>& qp,
                                            const std::shared_ptr<NLPAdapterInterface>& model,
                                            const std::shared_ptr<const Convergence>& convergence,
                                            const LoggerPtr& logger, const LoggerDataPtr& data,
                                            std::vector<ActiveConstraintRecord>* records);
  // Readies a solve on the adapter as solve does before its first iteration.
  void startSolve(const std::shared_ptr<NLPAdapterInterface>& adapter,
                  const std::shared_ptr<const Convergence>& convergence, OptimizationManagerInterface* manager);
  // The feasibility restoration phase from the adapter's current point. On SUCCESS the trial
  // point (point(), objectiveValue()) is the restored point and the adapter's current design
  // is the one it had on entry; any other status leaves the trial point as it was.
  EnumWrapper<OptimizerStatusEnum> restoreFeasibility();
  // The current iterate's filter entry (γθ·θ, f − γf·θ), which a failed step leaves in the
  // filter.
  void recordFilterEnvelope();
  int restorationCount() const { return restorationCount_; }
  const Eigen::VectorXd& point() const { return point_; }
  double objectiveValue() const { return objectiveValue_; }

 protected:
  // The restoration phase's nested constraint-satisfaction solve of the problem under the
  // adapter, from the adapter's current point, stopped by the terminator when there is
  // one; returns its status and the point it reached.
  virtual EnumWrapper<OptimizerStatusEnum> solveRestorationProblem(
      const std::shared_ptr<OptimizationProblemDetails>& details, CSPTerminatorInterface* terminator,
      Eigen::VectorXd& reached);

 private:
  void refreshFromAdapter();
  double violation(const Eigen::VectorXd& c) const;
  bool currentPointFeasible() const;

  // Line searches and step acceptance.
  bool touchPoint(const Eigen::VectorXd& x);
  std::pair<double, double> merit();
  bool acceptStep(double A, double& thetaOut, double b, int correction, bool& accepted, double fk, double thetak,
                  bool fType, double threshold);
  // Halves the step length until base + α·d evaluates; false (NAN_INF_PROBLEM) below minimal.
  bool retreat(const Eigen::VectorXd& base, LineSearchResult& result, double minimal);
  LineSearchResult armijoLineSearch(double x);
  LineSearchResult filterLineSearch();
  void correctionStep(int mode, Eigen::VectorXd& p);
  bool updateHessian(bool imitated);
  void resetHessian();

  // The QP subproblem.
  EnumWrapper<OptimizerStatusEnum> qpStep(SparseVector& multipliers, bool allowRescaling);
  EnumWrapper<OptimizerStatusEnum> solveSubproblem(const std::shared_ptr<LocalQPAdapter>& model,
                                                   SparseVector* multipliers, bool collect);

  bool optimalityTest(SolveResult& result);
  bool stepConverged(SolveResult& result);
  bool disturb(int attempt);

  std::shared_ptr<OptionsList> options_;
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
  LoggerDataPtr nestedLoggerData_;
  SQPOptions settings_;
  bool qpMultipliersValid_ = false;
  bool currentFeasible_ = false;
  int dimension_ = 0;
  int constraintsCount_ = 0;
  SparseVector lambda_;
  double barrier_ = 0.0;
  // The merit line search's penalty floor ε, reset at the start of every solve.
  double barrierFloor_ = 1.1920928955078125e-7;
  Eigen::VectorXd step_;
  Eigen::VectorXd point_;
  double objectiveValue_ = 0.0;
  Eigen::VectorXd constraintsValues_;
  std::shared_ptr<NLPAdapterInterface> adapter_;
  bool framed_ = false;
  std::shared_ptr<const Convergence> convergence_;
  ActiveSet activeConstraints_;
  std::vector<int> variableMap_;
  ActiveSet activeBoxes_;
  int operatorMode_ = 0;
  std::shared_ptr<Filter> filter_;
  std::shared_ptr<OptimalDescent> optimalDescent_;
  OptimizationManagerInterface* manager_ = nullptr;
  std::shared_ptr<HessianUpdaterInterface> hessianUpdater_;
  int smallStepsCount_ = 0;
  int restorationCount_ = 0;
  int forceProofInfeasibility_ = 50;
  Eigen::Vector2d filterEnvelope_ = Eigen::Vector2d::Zero();
  Eigen::VectorXd variableScales_;
  Eigen::VectorXd objectiveScale_;
  double kktDistance_ = 0.0;
  double descentScale_ = 1.0;
  bool auxiliaryProblem_ = false;
  // Whether the objective is linear (as the adapter says), and whether the caller's problem
  // is a linear program (its objective and every constraint linear).
  bool linearObjective_ = false;
  bool linearProgram_ = false;
  std::vector<ActiveConstraintRecord> qpMultiplierRecords_;
  int resetsLeft_ = -1;
  bool hessianJustReset_ = true;
};

}  // namespace qx::opt
