#pragma once
// Nonlinear problems with integer variables: a relaxed NLP start with random restarts, a
// feasibility pump that alternates a mixed-integer linear projection (Cbc over the cuts
// collected so far plus distance rows) with a nonlinear projection (NLPAdapterFP), and a
// Cbc branch and bound over an outer-approximation linear relaxation whose "OAcuts" pass
// linearizes the problem at the integer points Cbc finds. Every NLP sub-problem is solved by
// a nested optimization manager. The COIN-OR headers stay in this module's sources.
//
// Cbc calls back (cut pass, event handler, message handler) on the solve's thread or, in
// the threaded auxiliary runs, on its workers: every callback runs through the solver's
// callback frame, under one mutex; an exception raised inside one is kept, stops the search
// and is raised again once Cbc has returned. The run record (status, incumbent) has its own
// shared mutex. One object runs one solve at a time; the per-run state is cleared on every
// way out of a solve.

#include "opt/common/Logger.h"
#include "opt/mip/CbcCallbackFrame.h"
#include "opt/mip/MixedIntegerSolver.h"
#include "opt/mip/MINLPSupport.h"
#include "opt/mip/OAGenerator.h"

#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CbcModel;
class CbcRowCuts;
class OsiCuts;
class OsiRowCut;
class OsiSolverInterface;
class CglTreeInfo;

namespace qx::opt {

class AdapterInterface;
class LockedMessageHandler;
class OptionsList;
class Registry;

class MINLPSolver : public MixedIntegerSolver {
 public:
  using Status = EnumWrapper<OptimizerStatusEnum>;
  class CutGenerator;
  class EventHandler;
  struct FeasibilityPumpResult {
    Status status = SUCCESS;
    OAGenerator::OALPPtr cuts;
  };

  explicit MINLPSolver(std::shared_ptr<OptionsList> options);
  ~MINLPSolver() override;

  // The 25 options under "/Algorithms/MINLPSolver/".
  static void registerOptions(Registry& registry);

  std::string name() const override { return "MINLPSolver"; }
  // Throws NaN_Inf_Problem "Invalid input state" for a non-finite start and
  // UnsupportedProblem "Input problem MUST have gradient" without an objective gradient;
  // then the common solve. The adapter is left at the best integral point found. A run the
  // watcher stopped ends USER_TERMINATED; one whose sub-problem failed, or during which
  // COIN-OR reported a severe error, INTERNAL_ERROR; a branch and bound cut short by its
  // time limit IMPROVED.
  SolveResult solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                    std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;
  // The solve on the single-objective view; the adapter gets the view's point.
  SolveResult solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                       std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;
  // The solve of the feasibility problem of the adapter (nothing to do at a feasible
  // start: NO_CHANGE); a user stop becomes SUCCESS when the terminator holds an integral
  // feasible point.
  SolveResult solveCSP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                       std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager,
                       CSPTerminatorInterface* terminator) override;

  const MINLPConfiguration& configuration() const { return config_; }

  // ---- run record (under the record mutex) ----
  // Counts and keeps a new incumbent (candidate of n + 3 values), hands it to the LP's
  // branch-and-bound information when given; true when its integers differ from the
  // previous incumbent's (or there was none).
  bool recordSolution(const Eigen::VectorXd& candidate, double value, OsiSolverInterface* lp);
  void recordNonFinitePoint(const Eigen::VectorXd& candidate);
  // TERMINATED and FATAL_TERMINATED are never left.
  void setGlobalStatus(MINLPStatusEnum status);
  double bestObjective() const;
  int solutionsCount() const;
  Eigen::VectorXd bestPoint() const;
  Eigen::VectorXd nonFinitePoint() const;
  MINLPStatusEnum globalStatus() const;
  bool hasSolution() const;
  // best − max(|best|, 1) · min(0.01, max(1, factor) · decrement_epsilon).
  double cutoff(double factor) const;
  // Whether one of the two relaxation entries exceeds 2^-23 in magnitude.
  bool relaxationActive(const Eigen::VectorXd& candidate) const;

  // ---- linear relaxation ----
  // Replaces the LP's problem by the cut set's relaxation (FP stage when the set has more
  // than n + 3 columns: the epigraph column bounded by cutoff(factor), relaxation columns 0).
  void loadRelaxation(OsiSolverInterface& lp, const OAGenerator::OALP& cuts, double factor);
  // The first n + 3 columns of the LP's solution, integers rounded, designs clipped.
  Eigen::VectorXd candidateFromLP(const OsiSolverInterface& lp) const;
  // The Cbc run over one cut set; empty when a step does not end proven optimal (details
  // then holds the COIN text).
  Eigen::VectorXd solveCutsMILP(const OAGenerator::OALP& cuts, std::string* details, double factor);

  // ---- shared stage operations ----
  // Examines an integral candidate (exactly one of lp and point given) against the
  // nonlinear problem; GOOD_LUCK when it became the incumbent.
  MINLPStatusEnum examineCandidate(const OsiSolverInterface* lp, const Eigen::VectorXd* point, double* bestSeen);
  // Solves an NLP sub-problem through a nested manager; the adapter's integers are back as
  // they were (typed integer, bounds released) on every way out.
  Status solveNLPSubproblem(Status& status, const std::shared_ptr<NLPAdapterInterface>& adapter, bool fixed,
                            const OsiSolverInterface* lp, NLPKindEnum kind, LoggerDataPtr loggerData);
  FeasibilityPumpResult runFeasibilityPump(FeasibilityPumpResult& result, std::string* details);

  // ---- Cbc callbacks ----
  // The "OAcuts" pass at an integer solution of the node LP.
  void generateOACuts(const OsiSolverInterface& si, OsiCuts& cs);
  // The generator's cuts at point (or at the LP's candidate) that the LP solution violates,
  // appended to cuts and added to lp; the number appended.
  int produceCuts(OsiSolverInterface& lp, std::vector<OsiRowCut>& cuts, const Eigen::VectorXd* point,
                  CbcRowCuts* store);
  // The message handler (when there is one) and, withBranchAndBoundInfo, an OsiBabSolver of
  // type 3 as the LP's auxiliary information.
  void attachToSolver(OsiSolverInterface& lp, bool withBranchAndBoundInfo);
  void attachToModel(CbcModel& model);

  bool isGlobalSolver() const override { return true; }
  EnumWrapper<LinearityTypeEnum> maximalObjectivesLinearity() const override;
  int maximalConstraintsNumber() const override { return 10000; }
  EnumWrapper<LinearityTypeEnum> maximalConstraintsLinearity() const override;
  bool isGlobalPhaseSolver() const override { return false; }

 private:
  friend class CutGenerator;
  friend class EventHandler;
  struct Record {
    MINLPStatusEnum status = MINLPStatusEnum::AWAITING;
    Eigen::VectorXd best;
    double bestObjective = 3.4028234663852886e38;
    int solutions = 0;
    Eigen::VectorXd nonFinite;
  };

  SolveResult solveCommon(SolveResult& result, std::shared_ptr<AdapterInterface> adapter,
                          std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager,
                          CSPTerminatorInterface* terminator, bool plainCSP);
  Status run(Status& status);
  Status runStages(Status& status);
  Status initialSolve(const Eigen::VectorXd& x0);
  Status outerApproximation(OAGenerator::OALPPtr fpCuts);
  void resetRunState();
  // The event handler's answer: stop once the watcher refused or a callback failed.
  int onEvent(int action);
  void stopRunningModel();
  bool watch();
  bool isFatal(OptimizerStatusEnum s) const;
  void setCurrentPoint(const Eigen::VectorXd& x);
  void logSolutionsSoFar();
  void traceAdapter(const char* title);

  std::shared_ptr<OptionsList> options_;
  MINLPConfiguration config_;
  LoggerPtr logger_;

  // Per-run state.
  LoggerDataPtr loggerData_;
  std::shared_ptr<LockedMessageHandler> messageHandler_;
  std::shared_ptr<NLPAdapterInterface> problem_;
  std::shared_ptr<const Convergence> convergence_;
  int n_ = 0;
  int freedom_ = 0;
  int m_ = 0;
  double penalty_ = 0.0;
  CbcModel* runningModel_ = nullptr;
  std::vector<int> integerIndices_;
  std::shared_ptr<OAGenerator> generator_;
  OptimizationManagerInterface* manager_ = nullptr;
  // The branch and bound ended at its own time limit.
  bool stoppedAtTimeLimit_ = false;

  Record record_;
  mutable qx::opt::SharedMutex recordMutex_;
  std::recursive_mutex callbackMutex_;
  CbcCallbackFrame frame_{callbackMutex_};
};

}  // namespace qx::opt
