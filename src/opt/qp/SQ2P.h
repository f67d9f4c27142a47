#pragma once
// The filter line-search sequential quadratic solver: each iteration asks the descent-
// direction engine for a quasi-Newton direction, searches a step along it by backtracking
// under the filter (switching condition, Armijo-type merit test, dominance) with
// second-order corrections and an ascent reversal, restores feasibility by a nested
// constraint-satisfaction solve when an infeasible iterate has no usable step, and updates
// the adapter's quasi-Newton Hessian models with the accepted step.
//
// As the validator of its quasi-Newton sub-solves it may replace a doubtful outcome of a
// sub-solve by a better one seen before ("validate_QN").
//
// One object runs one solve at a time on the calling thread.

#include "opt/common/DesignArchive.h"
#include "opt/common/Logger.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/qp/SQPSolver.h"
#include "opt/solverapi/OptimizerInterface.h"

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

namespace qx::opt {

class Convergence;
class DescentDirection;
class Filter;
class OptimalDescent;
class OptionsList;
class Registry;

class SQ2P : public OptimizerInterface, public OptimalSolutionValidator {
 public:
  explicit SQ2P(std::shared_ptr<OptionsList> options);
  ~SQ2P() override;
  SQ2P(const SQ2P&) = delete;
  SQ2P& operator=(const SQ2P&) = delete;

  // The 19 options under "/Algorithms/SQ2P/".
  static void registerOptions(Registry& registry);

  std::string name() const override { return "SQ2P"; }
  SolveResult solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                    std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;
  SolveResult solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                       std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;

  int minimalDimensionality() const override { return 1; }
  int maximalDimensionality() const override { return 1000; }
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
  bool objectivesFramedGradientsPermittance() const override { return false; }
  bool isGlobalMOPSolver() const override { return false; }
  int minimalConstraintsNumber() const override { return 1; }
  int maximalConstraintsNumber() const override { return 1000; }
  EnumWrapper<LinearityTypeEnum> minimalConstraintsLinearity() const override;
  EnumWrapper<LinearityTypeEnum> maximalConstraintsLinearity() const override;
  EnumWrapper<GradientRequirementsEnum> constraintsGradientsRequirements() const override;
  bool constraintsGradientsPreference() const override { return true; }
  bool constraintsFramedGradientsPermittance() const override { return false; }
  bool supportsStrictFeasibility() const override { return false; }
  bool isGlobalPhaseSolver() const override { return false; }
  bool performsLocalSearch() const override { return true; }
  bool supportsBudgetMode() const override { return false; }

  // The judgement of one attempt of a quasi-Newton sub-solve (see validate_QN).
  bool validate(EnumWrapper<OptimizerStatusEnum>& status, EnumWrapper<ConvergenceStatusEnum> convergence,
                std::shared_ptr<NLPAdapterInterface> adapter, bool last) override;
  bool validateMOP(EnumWrapper<OptimizerStatusEnum>& status, EnumWrapper<ConvergenceStatusEnum> convergence,
                   std::shared_ptr<MOPAdapterInterface> adapter, bool last) override;

  // ---- reachable for tests ----
  // Readies the validator as a solve does: the validate_QN setting, the logging context and
  // an empty stack.
  void prepareValidator(bool validateQN, LoggerDataPtr loggerData);
  const std::vector<DesignArchiveEntry>& validatorStack() const { return validatorStack_; }

 private:
  struct Settings {
    int maxRelaxedSteps = 20;
    int secondOrderCorrections = 4;
    bool multipleSocTrials = true;
    double armijoCoefficient = 1e-4;
    double sTheta = 1.1;
    double sF = 2.3;
    double gammaTheta = 0.99999;
    double gammaF = 1e-8;
    double gammaAlpha = 0.01;
    double thetaMax = 1e4;
    double filterThetaMax = 1e4;
    double thetaMin = 1e-4;
    double delta = 1.0;
    double kappaSoc = 0.99;
    double alphaReduceFactor = 0.5;
    double precisionFactor = 0.01;
    bool validateQN = false;
    double hessianDampingFactor = 0.05;
    bool checkFunctionInTerminator = true;
  };
  void readOptions();
  double violation(const Eigen::VectorXd& c) const;
  bool feasible(const Eigen::VectorXd& c) const;
  bool currentFeasible() const;
  bool stateValid();
  void refresh();

  bool checkOptimality(SolveResult& result);
  bool checkStepConvergence(SolveResult& result);

  EnumWrapper<SQCommon::CorrectStepStatusEnum> correctStep(Eigen::VectorXd& d, Filter& filter);
  bool acceptTrialPoint(double slope, double& thetaT, double b, int correction, bool& filterAccepted, double fk,
                        double thetak, bool feasibleNow, Filter& filter, double switchRef);
  bool evaluateTrialPoint(const Eigen::VectorXd& x);
  bool isCycling(const Eigen::VectorXd& d);
  bool recoverFromNaN(int attempt);
  bool computeCorrection(const Eigen::VectorXd& step, bool* reduced, Eigen::VectorXd& correction);
  void restoreFeasibility(EnumWrapper<OptimizerStatusEnum>& status, Filter& filter);
  void traceValidatorStack(int chosen, NLPAdapterInterface& adapter) const;

  std::shared_ptr<OptionsList> options_;
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
  LoggerDataPtr childData_;
  Settings settings_;
  int dimension_ = 0;
  int constraintsCount_ = 0;
  bool touchedFeasible_ = false;
  Eigen::VectorXd point_;
  double objective_ = 0.0;
  Eigen::VectorXd constraints_;
  std::shared_ptr<NLPAdapterInterface> adapter_;
  bool framedGradients_ = false;
  std::shared_ptr<const Convergence> convergence_;
  std::unique_ptr<OptimalDescent> optimalDescent_;
  std::unique_ptr<DescentDirection> descentDirection_;
  OptimizationManagerInterface* manager_ = nullptr;
  int smallStepCount_ = 0;
  Eigen::Vector2d filterMargin_ = Eigen::Vector2d::Zero();
  std::vector<DesignArchiveEntry> validatorStack_;
  Eigen::VectorXd variableScales_;
  Eigen::VectorXd objectiveScale_;
  double lastStepNorm_ = 1.0;
  // Whether the adapter says the objective is linear.
  bool linearObjective_ = false;
};

}  // namespace qx::opt
