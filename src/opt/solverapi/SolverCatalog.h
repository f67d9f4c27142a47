#pragma once
// The catalogue through which the manager reaches what is built above it: the solvers, the
// drivers of its expensive, stochastic, robust-design and mixed-integer branches, and the
// criteria of its designs of experiments. The optimizer's assembly installs the catalogue
// of the build once, which provides every entry; tests install their own. An entry the
// installed catalogue does not provide (or any entry, before a catalogue is installed)
// throws UnsupportedProblem "<what> is not in the installed solver catalogue".

#include "opt/common/Enumerations.h"
#include "opt/common/Logger.h"
#include "opt/solverapi/Enumerations.h"
#include "opt/solverapi/OptimizerTypes.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qx::opt {

class ClusterFilterInterface;
class Convergence;
class DoECriterionInterface;
class LightDesignArchive;
class MOPAdapterInterface;
class OptimizationManagerInterface;
class OptimizerInterface;
class ProblemArchiveInterface;
class OptionsList;
class UserProblemInterface;
class UserProgressInterface;
struct SBOParameters;
struct SurrogateTraits;

// What a criterion of a design of experiments is built from. The adaptive criterion's
// simple model is made over data; the contour criterion works on data at level; the regular
// criterion measures distances in the metric of data's feasible designs (constraint bounds
// and tolerance) or of the box, treats the integer variables as such and is pulled to the
// neighbourhood's centroid when attraction is positive. Every criterion keeps its undefined
// designs in undefinedPoints (made at the first one when empty).
struct DoECriterionArguments {
  std::shared_ptr<LightDesignArchive> data;
  std::shared_ptr<LightDesignArchive> undefinedPoints;
  double level = 0.0;
  double attraction = 0.0;
  std::vector<double> lower, upper;
  std::vector<int> integerIndices;
  std::vector<double> constraintLower, constraintUpper;
  double tolerance = 0.0;
};

// The capability answers that a solver type's class fixes whatever its options: the ones
// the manager asks first of every candidate type.
struct SolverTypeTraits {
  int minimalDimensionality = 1;
  int maximalDimensionality = 0;
  DesignVariableTypeEnum supportedVariablesType = CONTINUOUS;
  bool acceptsContinuousProblems = true;
  bool acceptsIntegerProblems = true;
  bool isGlobalPhaseSolver = false;
  bool performsLocalSearch = false;
  // A global solver, which needs a bounded box.
  bool isGlobalSolver = false;
};

class SolverCatalog {
 public:
  using OptimizerTypeEnum = OptimizerFactoryTypes::OptimizerTypeEnum;
  using Status = EnumWrapper<OptimizerStatusEnum>;

  SolverCatalog() = default;
  SolverCatalog(const SolverCatalog&) = delete;
  SolverCatalog& operator=(const SolverCatalog&) = delete;
  virtual ~SolverCatalog();

  // The installed catalogue; before any installation, one that provides nothing.
  static std::shared_ptr<const SolverCatalog> instance();
  // Makes the catalogue the process's (null restores the empty one). Callers that hold the
  // previous one keep it alive.
  static void install(std::shared_ptr<const SolverCatalog> catalog);

  // A new solver of the type over the run's options.
  virtual std::shared_ptr<OptimizerInterface> createSolver(EnumWrapper<OptimizerTypeEnum> type,
                                                           std::shared_ptr<OptionsList> options) const;
  // The fixed answers of the type's solver, so that a candidate type the problem rules out
  // need not be built to be asked; none (the default) when they depend on the options or
  // the type is not known here, and the manager builds the solver.
  virtual std::optional<SolverTypeTraits> fixedTraits(EnumWrapper<OptimizerTypeEnum> type) const;
  // Surrogate-based optimization of an expensive problem within the evaluation budget; the
  // manager also receives the run's diagnostics and schedules.
  virtual Status solveExpensive(std::shared_ptr<OptionsList> options, std::shared_ptr<UserProblemInterface> problem,
                                std::shared_ptr<UserProgressInterface> watcher,
                                std::shared_ptr<const Convergence> convergence, LoggerDataPtr loggerData, int budget,
                                SBOParameters* parameters, OptimizationManagerInterface* manager) const;
  // The stochastic solver, its settings read from the options.
  virtual Status solveStochastic(std::shared_ptr<OptionsList> options, Status& status,
                                 std::shared_ptr<UserProblemInterface> problem,
                                 std::shared_ptr<UserProgressInterface> progress,
                                 std::shared_ptr<const Convergence> convergence, LoggerDataPtr loggerData,
                                 bool mopIsGlobal, std::shared_ptr<SurrogateTraits> traits,
                                 OptimizationManagerInterface* manager) const;
  // Robust design optimization; a budget of 0 or less means none.
  virtual Status solveRobustDesign(std::shared_ptr<OptionsList> options, Status& status,
                                   std::shared_ptr<UserProblemInterface> problem,
                                   std::shared_ptr<UserProgressInterface> backend,
                                   std::shared_ptr<const Convergence> convergence, LoggerDataPtr loggerData, int budget,
                                   std::shared_ptr<SurrogateTraits> traits,
                                   OptimizationManagerInterface* manager) const;
  // A new criterion of the DoE type over the run's options; an adaptive criterion whose
  // simple model cannot be made throws Exception "Cannot create simple model".
  virtual std::shared_ptr<DoECriterionInterface> createDoECriterion(EnumWrapper<DoETypeEnum> type,
                                                                    std::shared_ptr<OptionsList> options,
                                                                    const DoECriterionArguments& arguments) const;
  // The mixed-integer linear solver run directly on a linear problem.
  virtual Status runMILP(std::shared_ptr<OptionsList> options, Status& status,
                         std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress,
                         std::shared_ptr<const Convergence> convergence, LoggerDataPtr loggerData,
                         OptimizationManagerInterface* manager) const;

  // The multistart search of the weighted sum of a multi-objective adapter's objectives from
  // the archive of initial guesses (to which it adds the designs it evaluates); solutions
  // receives the solutions of its single-objective stage, the filter keeps one candidate per
  // cluster, volume overrides the training volume and csp asks for a constraint-satisfaction
  // search. The result holds the optimizer and convergence statuses.
  using MultiStartResult = std::pair<Status, EnumWrapper<ConvergenceStatusEnum>>;
  virtual MultiStartResult runMultiStart(
      std::shared_ptr<OptionsList> options, MultiStartResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
      LoggerDataPtr loggerData, std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager,
      std::shared_ptr<LightDesignArchive> guesses, std::shared_ptr<LightDesignArchive> solutions, int volume,
      const std::vector<double>& weights, std::shared_ptr<ClusterFilterInterface> filter, bool csp) const;

  // The optimizer's own design of experiments: doeBudget new points (-1 when none is set),
  // drawn towards the initial sample with the squeezing force (-1 when none); evaluations
  // is the evaluation budget, counted down by the run; the designs go to the run's problem
  // archive (null when none).
  virtual Status runPolyDoE(std::shared_ptr<OptionsList> options, Status& status,
                            std::shared_ptr<UserProblemInterface> problem,
                            std::shared_ptr<UserProgressInterface> progress,
                            std::shared_ptr<const Convergence> convergence, int doeBudget, double squeezingForce,
                            int& evaluations, std::shared_ptr<ProblemArchiveInterface> archive,
                            LoggerDataPtr loggerData, OptimizationManagerInterface* manager) const;

 protected:
  // Throws UnsupportedProblem "<what> is not in the installed solver catalogue".
  [[noreturn]] static void missing(const std::string& what);
};

}  // namespace qx::opt
