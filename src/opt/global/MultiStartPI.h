#pragma once
// The surrogate-assisted multistart global solver "[MS]" (and, with a global phase
// intensity below 0.01 and "plain_multistart", the plain multistart "[PM]"). A run has two
// stages: a surrogate-based first stage explores the box within a budget derived from the
// dimension and the intensity and harvests the designs it found as candidates; the local
// stage refines the candidates by local searches with shrinking tolerances, dives to the
// final tolerances every few candidates, prunes the survivors between iterations and
// leaves the best feasible (or the least violating) design as the adapter's current design.
// The multi-objective optimizer's global anchors run the same engine on the weighted sum of
// the objectives.

#include "opt/common/EnumWrapper.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/Logger.h"
#include "opt/solverapi/OptimizerInterface.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace qx::opt {

class AdapterInterface;
class CSPTerminatorInterface;
class ClusterFilterInterface;
class MOPAdapterInterface;
class NLPAdapterInterface;
class OptionsList;
class Registry;
class UserProblemInterface;
class UserProgressInterface;

class MultiStartPI : public OptimizerInterface {
 public:
  // The option prefix "/Algorithms/MultiStartPI/".
  static const std::string& prefix();

  // Candidates are archive entries whose f ends with a violation key and whose c ends with
  // a 0/1 mark (1: still moving). The set is ordered by the violation key, then by the number
  // of stored candidates that dominate the newcomer's remaining objectives when it was
  // inserted, then by insertion: with one objective this is "smaller value first, equal
  // values in insertion order". The order never compares by a tolerance.
  struct Candidate {
    DesignArchiveEntry entry;
    double key = 0.0;
    int64_t dominatedBy = 0;
    uint64_t serial = 0;
  };
  struct CandidateOrder {
    bool operator()(const Candidate& a, const Candidate& b) const;
  };
  class CandidateSet {
   public:
    void insert(DesignArchiveEntry entry);
    bool empty() const { return set_.empty(); }
    size_t size() const { return set_.size(); }
    void clear() { set_.clear(); }
    // The first (best) candidate.
    const DesignArchiveEntry& front() const { return set_.begin()->entry; }
    // Takes the first candidate out.
    DesignArchiveEntry takeFront();
    // Keeps the first count candidates.
    void truncate(size_t count);
    std::vector<DesignArchiveEntry> entries() const;

   private:
    std::multiset<Candidate, CandidateOrder> set_;
    uint64_t serial_ = 0;
  };

  struct LocalSearchParam {
    double gradientTolerance = 0.0;
    double coordinateTolerance = 0.0;
    double objectiveTolerance = 0.0;
    int32_t maximalIterations = -1;
    bool plain = false;
  };

  explicit MultiStartPI(std::shared_ptr<OptionsList> options);
  ~MultiStartPI() override;

  // The seventeen options under the prefix.
  static void registerOptions(Registry& registry);

  std::string name() const override { return "MultiStartPI"; }
  SolveResult solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                    std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;
  // An adapter without objectives is solved as a constraint-satisfaction problem, any other
  // one through its one-objective view.
  SolveResult solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                       std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;
  // Throws UnsupportedProblem "Unsupported NLP (CSP)" when the search cannot run and
  // NaN_Inf_Problem "Invalid state" when it leaves an undefined design.
  SolveResult solveCSP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                       std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager,
                       CSPTerminatorInterface* terminator) override;

  int minimalDimensionality() const override { return 1; }
  int maximalDimensionality() const override { return 200; }
  EnumWrapper<DesignVariableTypeEnum> supportedVariablesType() const override;
  bool acceptsContinuousProblems() const override { return true; }
  bool acceptsIntegerProblems() const override { return true; }
  bool isGlobalSolver() const override { return true; }
  int minimalObjectivesNumber() const override { return 0; }
  int maximalObjectivesNumber() const override { return 1; }
  EnumWrapper<LinearityTypeEnum> minimalObjectivesLinearity() const override;
  EnumWrapper<LinearityTypeEnum> maximalObjectivesLinearity() const override;
  EnumWrapper<GradientRequirementsEnum> objectivesGradientsRequirements() const override;
  bool objectivesGradientsPreference() const override { return false; }
  bool objectivesFramedGradientsPermittance() const override { return true; }
  bool isGlobalMOPSolver() const override { return false; }
  int minimalConstraintsNumber() const override { return 0; }
  int maximalConstraintsNumber() const override { return 200; }
  EnumWrapper<LinearityTypeEnum> minimalConstraintsLinearity() const override;
  EnumWrapper<LinearityTypeEnum> maximalConstraintsLinearity() const override;
  EnumWrapper<GradientRequirementsEnum> constraintsGradientsRequirements() const override;
  bool constraintsGradientsPreference() const override { return false; }
  bool constraintsFramedGradientsPermittance() const override { return true; }
  bool supportsStrictFeasibility() const override { return false; }
  bool isGlobalPhaseSolver() const override { return true; }
  bool performsLocalSearch() const override { return true; }
  bool supportsBudgetMode() const override { return true; }

  // The run core. With mop given the run works on the weighted sum of its objectives
  // (weights), else on nlp. archive receives the designs the run evaluates; extra goes to
  // every one-objective view the run builds; a positive volume overrides the training
  // volume; filter goes to the surrogate-based stage; csp runs a constraint-satisfaction
  // search.
  SolveResult run(SolveResult& result, std::shared_ptr<MOPAdapterInterface> mop,
                  std::shared_ptr<NLPAdapterInterface> nlp, LoggerDataPtr loggerData,
                  std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager,
                  std::shared_ptr<LightDesignArchive> archive, std::shared_ptr<LightDesignArchive> extra, int volume,
                  const Eigen::VectorXd& weights, std::shared_ptr<ClusterFilterInterface> filter, bool csp);

  // Throws UnsupportedByAnySolver where integer variables beyond 2^34 in magnitude lie
  // beside continuous ones (the mixed-integer solver's refusal, with its text).
  static void refuseUnresolvedIntegers(AdapterInterface& adapter);

  // INVALID_PROBLEM, INTERNAL_ERROR and INVALID_OPTION end a run without selecting a design.
  static bool isSevere(OptimizerStatusEnum status) {
    return status == INVALID_PROBLEM || status == INTERNAL_ERROR || status == INVALID_OPTION;
  }

  // Whether the surrogate-based search's status ends the run at the harvest: a severe status
  // or a stop does, except an internal error of a search whose model could not be trained
  // (trainingFailed), after which the local stage starts from the designs known.
  static bool searchEndsRun(OptimizerStatusEnum searched, bool trainingFailed) {
    if (searched == INTERNAL_ERROR && trainingFailed) return false;
    return isSevere(searched) || searched == USER_TERMINATED;
  }

  // ---- selection keys ----
  // The largest relative violation of c against the bounds (0 without constraints).
  static double relativeViolation(const Eigen::VectorXd& c, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper);
  // Appends the violation key to f (0 when c is empty or feasible within the constraints
  // tolerance) and the mark to c.
  static void appendSelectionKeys(AdapterInterface& adapter, const Convergence& convergence, DesignArchiveEntry& entry,
                                  bool mark);
  static void stripSelectionKeys(DesignArchiveEntry& entry);

  // ---- the local stage's pieces ----
  // One local search from the entry on a replica of the adapter (a nested manager, global
  // phase off); the entry becomes the search's end point. Never throws: an interruption
  // gives USER_TERMINATED, any other failure INTERNAL_ERROR, the entry then unchanged.
  static void localSearch(std::shared_ptr<NLPAdapterInterface> adapter, std::shared_ptr<OptionsList> options,
                          std::shared_ptr<const Convergence> convergence, DesignArchiveEntry& entry, LoggerPtr logger,
                          const LoggerDataPtr& loggerData, const LocalSearchParam& parameters, SolveResult& status);
  // Local searches from the archive's stored initial designs, up to
  // "/OptimizationManager/allow_multithreading" of them at once in worker threads; the best
  // result (least violation, then objective) becomes the adapter's current design. Without
  // starts, one local search from the current point. The archive is consumed. A user stop
  // ends the chunks and gives USER_TERMINATED with the best found kept.
  SolveResult localMultistart(std::shared_ptr<NLPAdapterInterface> adapter,
                              std::shared_ptr<const Convergence> convergence, const LoggerDataPtr& loggerData,
                              std::shared_ptr<LightDesignArchive> archive, bool plain, double gradientTolerance,
                              double coordinateTolerance, double objectiveTolerance, int maximalIterations);
  // Drops candidates clearly worse than the best or too close to it, then keeps the best of
  // every cluster of the survivors.
  void reduceCandidates(CandidateSet& candidates, const LoggerDataPtr& loggerData, double trust, double slope,
                        const std::pair<double, double>* window);

  // The first stage's volumes: non-positive ones are filled in from the budget fit.
  void firstStageHeuristics(int dimension, int budget, int& train, int& search, int& points, int& guesses,
                            double intensity) const;
  // The cap on the candidates carried into the local stage (option ≤ 0: from the intensity).
  static int candidateCap(int option, int64_t candidates, double intensity);
  // The dive period: -1 (off) unless the option is positive.
  static int divePeriod(int dimension, double option);

  // The problem view of the first stage when some responses are linear: a cache over the
  // adapter whose linear reconstruction is completed by a small design of experiments; empty
  // when it cannot be completed.
  std::pair<std::shared_ptr<UserProblemInterface>, std::shared_ptr<UserProgressInterface>> prepareFirstStageProblem(
      std::shared_ptr<MOPAdapterInterface> mop, std::shared_ptr<NLPAdapterInterface> nlp,
      const LoggerDataPtr& loggerData, bool useMultiObjective, OptimizationManagerInterface* manager, int threads,
      std::shared_ptr<LightDesignArchive> archive, bool linearObjectives, bool linearConstraints);

 private:
  // The first stage, then (unless it ends the run) the local stage.
  SolveResult runStages(SolveResult& result, const std::shared_ptr<MOPAdapterInterface>& mop,
                        std::shared_ptr<NLPAdapterInterface> nlp, const LoggerDataPtr& data,
                        const std::shared_ptr<const Convergence>& convergence, OptimizationManagerInterface* manager,
                        const std::shared_ptr<LightDesignArchive>& archive,
                        const std::shared_ptr<LightDesignArchive>& extra, int volume, const Eigen::VectorXd& weights,
                        const std::shared_ptr<ClusterFilterInterface>& filter, bool csp);

  std::shared_ptr<OptionsList> options_;
  LoggerPtr logger_;
};

}  // namespace qx::opt
