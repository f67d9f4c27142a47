#pragma once
// The optimization manager: one object per solve (the driver's top-level one, or a nested
// one that a solver makes for a sub-problem). It condenses a problem into a descriptor,
// chooses solvers by policy and applicability, refuses assignments that would repeat, at a
// nested level, one made at an enclosing level of the same adapter chain (a dead lock of
// nested managers), runs the global and local phases, checks the adapter afterwards and
// turns every exception of a solve into an optimizer status. The branches it does not run
// itself (robust, expensive, DoE, mixed-integer linear) go through the installed
// SolverCatalog.
//
// The policy map is loaded once by the constructor and only read afterwards. Per-thread
// slots (control status, displaced adapter state, the problem layer a request for current
// results reaches) are PerThreadMaps.

#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/Logger.h"
#include "opt/common/PerThreadValue.h"
#include "opt/solverapi/Enumerations.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/OptimizerInterface.h"
#include "opt/solverapi/OptimizerTypes.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qx::opt {

class Convergence;
class CSPTerminatorInterface;
class OptimizationProblemDetails;
class OptimizerInterface;
class ProblemArchiveInterface;
class ProblemLayerInterface;
class UserInterface;
class OptionsList;
class Registry;
struct SurrogateTraits;

// What a solver that hands a sub-problem to a manager may check of each solver attempt:
// true accepts the attempt with the status as the validator leaves it, false makes the
// manager try its next solver. The base accepts every result. last is set for the last
// candidate of a phase.
class OptimalSolutionValidator {
 public:
  virtual ~OptimalSolutionValidator() = default;
  virtual bool validate(EnumWrapper<OptimizerStatusEnum>& status, EnumWrapper<ConvergenceStatusEnum> convergence,
                        std::shared_ptr<NLPAdapterInterface> adapter, bool last);
  virtual bool validateMOP(EnumWrapper<OptimizerStatusEnum>& status, EnumWrapper<ConvergenceStatusEnum> convergence,
                           std::shared_ptr<MOPAdapterInterface> adapter, bool last);
};

// Whether the chain of assignments from the adapter down to the bottom of its chain (the
// states of the adapters that carry one) is recorded on the bottom adapter; with record
// set it is recorded (again) and the answer is true. chain receives the collected states.
bool matchAssignmentChain(const std::shared_ptr<AdapterInterface>& adapter, AssignmentChain& chain, bool record);

class OptimizationManager : public OptimizationManagerInterface, public OptimizationManagerEnums {
 public:
  // Solver ranks keyed by policy row ("NLP/GENERIC/external/SQPSolver", "CSP/CSPviaNLP").
  using PolicyMap = std::unordered_map<std::string, int32_t>;
  using OptimizerType = EnumWrapper<OptimizerFactoryTypes::OptimizerTypeEnum>;
  using Status = EnumWrapper<OptimizerStatusEnum>;
  using ConvergenceStatus = EnumWrapper<ConvergenceStatusEnum>;
  using DoEType = EnumWrapper<DoETypeEnum>;

  // The solve driver passes (its options, a new logger data, the run's
  // "allow_intermediate_optimal_results", true); nested managers (the creator's options,
  // its derived logger data, false, false). Loads the policy map from the options.
  OptimizationManager(std::shared_ptr<OptionsList> options, LoggerDataPtr loggerData, bool intermediateResultsAllowed,
                      bool withDiagnostics);
  ~OptimizationManager() override;

  LoggerDataPtr loggerData() const override { return loggerData_; }
  // When intermediate results are allowed, the designs found so far by the calling thread's
  // top-level solve are delivered (run status -1): by the user-side layer that keeps them
  // when the solve has no problem archive, else by the problem layer through its archive.
  void requestIntermediateResults() override;
  // The same for the top-level manager only.
  void supplyCurrentResults();

  const std::shared_ptr<OptionsList>& options() const { return options_; }
  const LoggerPtr& logger() const { return logger_; }
  const PolicyMap& policy() const { return *policy_; }
  bool intermediateResultsAllowed() const { return intermediateResultsAllowed_; }
  // The problem layer that a request for current results reaches on this thread.
  std::shared_ptr<ProblemLayerInterface>& currentProblem() { return currentProblem_.local(); }
  // The user-side layer of this thread's top-level solve without a problem archive, which
  // keeps the solve's optimal set; empty otherwise.
  std::shared_ptr<UserInterface>& currentDesigns() { return currentDesigns_.local(); }
  // What a request for the current results made on a thread without a solve of its own
  // reaches: the layers of the top-level solve in progress (empty pointers clear them).
  void shareCurrentLayers(std::shared_ptr<ProblemLayerInterface> problem, std::shared_ptr<UserInterface> designs);

  // ---- solves over an adapter chain ----
  // The root adapter over the user-side layer; empty with a status other than SUCCESS when
  // it cannot be built or its initial state holds non-finite values.
  std::shared_ptr<MOPAdapterInterface> createAdapter(std::shared_ptr<UserInterface> layer,
                                                     std::shared_ptr<OptimizationProblemDetails> details,
                                                     Status& status, bool isTopLevel);
  // The solver choice and the global and local phases over exactly one adapter.
  Status runSolvers(std::shared_ptr<MOPAdapterInterface> mop, std::shared_ptr<NLPAdapterInterface> nlp,
                    std::shared_ptr<MOPAdapterInterface> csp, std::shared_ptr<OptimizationProblemDetails> details,
                    ConvergenceStatus* convergence, CSPTerminatorInterface* terminator, bool isTopLevel,
                    OptimalSolutionValidator* validator);
  // runSolvers with the posterior checks, every exception turned into a status, the
  // adapter restored after a failure, and the feasibility restoration after a squash
  // interception of a top-level constrained problem.
  Status solve(std::shared_ptr<MOPAdapterInterface> mop, std::shared_ptr<NLPAdapterInterface> nlp,
               std::shared_ptr<MOPAdapterInterface> csp, std::shared_ptr<OptimizationProblemDetails> details,
               ConvergenceStatus* convergence, CSPTerminatorInterface* terminator, bool isTopLevel,
               OptimalSolutionValidator* validator);
  Status solveNLP(std::shared_ptr<NLPAdapterInterface> nlp, std::shared_ptr<OptimizationProblemDetails> details,
                  ConvergenceStatus* convergence, bool isTopLevel, OptimalSolutionValidator* validator);
  Status solveNLPAdapter(std::shared_ptr<NLPAdapterInterface> nlp, std::shared_ptr<OptimizationProblemDetails> details,
                         bool isTopLevel, OptimalSolutionValidator* validator);
  // With the details' gradient tolerance absolute for the length of the solve.
  Status solveCSP(std::shared_ptr<MOPAdapterInterface> csp, std::shared_ptr<OptimizationProblemDetails> details,
                  ConvergenceStatus* convergence, CSPTerminatorInterface* terminator, bool isTopLevel);
  Status solveCSPDefault(std::shared_ptr<MOPAdapterInterface> csp, std::shared_ptr<OptimizationProblemDetails> details,
                         CSPTerminatorInterface* terminator, bool isTopLevel);
  Status solveMOP(std::shared_ptr<MOPAdapterInterface> adapter, std::shared_ptr<OptimizationProblemDetails> details,
                  ConvergenceStatus* convergence, bool isTopLevel, OptimalSolutionValidator* validator);
  Status solveThroughAdapter(std::shared_ptr<UserInterface> layer, std::shared_ptr<OptimizationProblemDetails> details,
                             ConvergenceStatus* convergence, bool isTopLevel, OptimalSolutionValidator* validator);
  // Records the assignment chain of the adapter as a dead lock.
  static void recordAssignmentChain(const std::shared_ptr<AdapterInterface>& adapter);

  // ---- solves of a user problem ----
  // A solver's sub-problem: checks it (InvalidProblem), classifies it and takes the robust,
  // expensive, mixed-integer linear or ordinary path.
  Status solveProblem(std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> watcher,
                      std::shared_ptr<OptimizationProblemDetails> details, ConvergenceStatus* convergence,
                      bool isTopLevel, OptimalSolutionValidator* validator);
  Status solveProblemDefault(std::shared_ptr<UserProblemInterface> problem,
                             std::shared_ptr<UserProgressInterface> watcher,
                             std::shared_ptr<OptimizationProblemDetails> details, bool isTopLevel,
                             OptimalSolutionValidator* validator);
  // The mixed-integer linear solver of the catalogue; never throws.
  Status solveMILP(std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> watcher,
                   std::shared_ptr<OptimizationProblemDetails> details);
  // Robust design optimization (expensive responses) or the stochastic solver.
  Status solveRobustProblem(Status& status, std::shared_ptr<UserProblemInterface> problem,
                            std::shared_ptr<UserProgressInterface> progress, std::shared_ptr<SurrogateTraits> traits,
                            bool expensive, std::shared_ptr<OptimizationProblemDetails> details, bool isTopLevel,
                            OptimalSolutionValidator* validator);
  // Surrogate-based optimization, optionally seeded by a DoE of the given type (extra is
  // the level of a contour DoE).
  Status solveExpensiveProblem(Status& status, std::shared_ptr<UserProblemInterface> problem,
                               std::shared_ptr<UserProgressInterface> progress, std::shared_ptr<SurrogateTraits> traits,
                               std::shared_ptr<OptimizationProblemDetails> details, bool isTopLevel,
                               OptimalSolutionValidator* validator, const DoEType* doeType, double extra = 0.0);
  // The manager's entry for the user problem of a run (and the only one with a DoE type):
  // checks, settles the DoE type, creates the details, the archive and the problem layer,
  // dispatches and reconciles the status with the one the layer recorded.
  Status prepareAndSolve(Status& status, std::shared_ptr<UserProblemInterface> problem,
                         std::shared_ptr<UserProgressInterface> progress, bool isTopLevel,
                         OptimalSolutionValidator* validator, const DoEType* doeType, double extra);
  // The optimizer's own DoE generator, through the catalogue, handed the run's problem
  // archive (null when none was made); never throws for failures of the run.
  Status runDoE(Status& status, std::shared_ptr<UserProblemInterface> problem,
                std::shared_ptr<UserProgressInterface> progress, std::shared_ptr<OptimizationProblemDetails> details,
                bool isTopLevel, std::shared_ptr<ProblemArchiveInterface> archive = nullptr);
  // The driver's forwards to prepareAndSolve (top level).
  Status solveUser(std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> watcher);
  Status solveUserDoE(std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> watcher,
                      DoEType doeType, double extra);

  // Logs the error text collected by a solve (Fatal, or Error for NaN/Inf, when textAsTopLevel;
  // else Error, or Warn for NaN/Inf) and, for a status that is not good, "Optimization
  // status NOT GOOD: …" (Error when errorWhenNotGood and not NaN/Inf, else Warn), followed
  // by "(problem state was restored)" when restored.
  void reportStatus(Status status, const std::string& text, bool textAsTopLevel, bool errorWhenNotGood, bool restored);

  // What the applicability test and the policy score read of a problem; built once per
  // solve attempt and not changed afterwards.
  struct ProblemDescriptor {
    using Linearity = EnumWrapper<LinearityTypeEnum>;

    ProblemDescriptor(std::shared_ptr<NLPAdapterInterface> adapter,
                      std::shared_ptr<OptimizationProblemDetails> details);
    ProblemDescriptor(std::shared_ptr<MOPAdapterInterface> adapter,
                      std::shared_ptr<OptimizationProblemDetails> details);
    // A constraint-satisfaction problem: no objectives.
    ProblemDescriptor(std::shared_ptr<AdapterInterface> adapter, std::shared_ptr<OptimizationProblemDetails> details);

    std::pair<Linearity, Linearity> objectivesLinearity() const { return {objectivesMinimum, objectivesMaximum}; }
    std::pair<Linearity, Linearity> constraintsLinearity() const { return {constraintsMinimum, constraintsMaximum}; }
    // The details' global phase intensity is at least 0.01.
    bool globalSearchRequired() const;
    bool localSearchRequired() const;
    // UNLP, NLP or CSP by the counts; with several objectives gMOP when the details ask for
    // a global multi-objective search, else lMOP. Without any response InvalidProblem.
    EnumWrapper<OptimizationProblemTypeEnum> problemType() const;
    // At least one objective and one constraint, and strict feasibility applies to the
    // details (the caller's own problem with "strict_feasibility" set).
    bool strictFeasibilityMode() const;

    std::shared_ptr<AdapterInterface> adapter;
    std::shared_ptr<OptimizationProblemDetails> details;
    int32_t dimension = 0;
    int32_t objectives = 0;
    int32_t constraints = 0;
    EnumWrapper<DesignVariableTypeEnum> variablesType{CONTINUOUS};
    // Every variable has a finite lower and upper bound.
    bool bounded = true;
    Linearity objectivesMinimum{LinearityTypeEnum::LINEAR}, objectivesMaximum{LinearityTypeEnum::GENERIC};
    Linearity constraintsMinimum{LinearityTypeEnum::LINEAR}, constraintsMaximum{LinearityTypeEnum::GENERIC};
    bool objectiveGradients = false, analyticObjectiveGradients = false, framedObjectiveGradients = false;
    bool constraintGradients = false, analyticConstraintGradients = false, framedConstraintGradients = false;
    EnumWrapper<OptimizationProblemFlavorEnum> flavor{OptimizationProblemFlavorEnum::GENERIC};
    bool external = false;

   private:
    void describeCommon(AdapterInterface& adapter);
    void describeConstraints(AdapterInterface& adapter);
  };

  // True when assigning the optimizer to a problem of this type, flavor and origin would
  // repeat an assignment recorded on the adapter or on one below it in its chain (compared
  // by the optimizers' names). Every step is logged at Trace; never throws of its own.
  // Declares the default solver and its force flag of every problem type, then the rank of
  // every suitable solver per problem type (and, for UNLP and NLP, per flavour and kind with
  // "*" rows that stay transparent at -1), under "/OptimizationManager/".
  static void registerPolicyOptions(Registry& registry);
  // The policy table, then the manager's own "/OptimizationManager/" options.
  static void registerOptions(Registry& registry);
  // Clears the map and reads every rank row from the options list.
  static void loadPolicy(PolicyMap& policy, const OptionsList& options);
  // The policy table of the options as loadPolicy reads it, shared with every caller whose
  // options over the same registry store the same rank rows; empty without options.
  static std::shared_ptr<const PolicyMap> sharedPolicy(const OptionsList* options);
  // The rank of the solver type: the first wildcard row set to 0 or more (T/*/*, T/F/*,
  // T/*/K), else the specific row; 0 for a row that does not exist.
  static int32_t policyRank(const PolicyMap& policy, EnumWrapper<OptimizationProblemTypeEnum> type,
                            EnumWrapper<OptimizationProblemFlavorEnum> flavor, const std::string& kind,
                            OptimizerType solver);

  // Whether the solver's capability answers admit the problem at all: dimension, variable
  // types, finite bounds for global solvers, counts, linearity, gradient needs, strict
  // feasibility, multi-objective mode and budget mode. Logs only the Debug line of a
  // dimension above the solver's limit.
  static bool isApplicable(std::shared_ptr<const ProblemDescriptor> problem, std::shared_ptr<OptimizerInterface> solver,
                           const LoggerPtr& logger, const LoggerDataPtr& loggerData);

  // The user-side layer between the adapters and the problem: the integer wrapper when the
  // problem has integer variables it does not relax itself, else the plain layer; no
  // optimal-set selection unless asked and there is a progress receiver.
  static std::shared_ptr<UserInterface> createUserInterface(std::shared_ptr<UserProblemInterface> problem,
                                                            std::shared_ptr<UserProgressInterface> progress,
                                                            const std::shared_ptr<OptimizationProblemDetails>& details,
                                                            bool selectOptimalSet, const OptionsList& options,
                                                            OptimizationManagerInterface* manager,
                                                            const LoggerDataPtr& loggerData);
  // Budget mode holds only for the caller's own problem with expensive responses; a cheap
  // problem under budget mode gets an Info line.
  static void applyBudgetRules(const std::shared_ptr<OptimizationProblemDetails>& details, bool hasExpensive,
                               const LoggerPtr& logger, const LoggerDataPtr& loggerData);

  // The candidates of one solve: the problem key ('NLP/GENERIC'[external]), the phases
  // asked for after the fallbacks, and the ranked local and global solvers.
  struct SolverCandidates {
    std::string problemKey;
    bool globalRequested = false;
    bool localRequested = true;
    std::vector<std::shared_ptr<OptimizerInterface>> local, global;
  };

  // Raises the details' coordinate and objective tolerances to the option floors when the
  // objectives' or the constraints' gradients are estimated or missing (analytic gradients
  // change nothing), with a Trace line for each change.
  static void applyToleranceFloors(const ProblemDescriptor& problem, OptimizationProblemDetails& details,
                                   const OptionsList& options, const LoggerPtr& logger,
                                   const LoggerDataPtr& loggerData);
  // Every suitable solver type is created through the installed solver catalogue and kept
  // when it serves the phase, is applicable and repeats no assignment down the adapter
  // chain; the local list starts from the type's default solver, both are ranked by the
  // policy and solvers it rejects are dropped. Without local candidates the search turns
  // global; without any candidate for a requested global search, or without any at all,
  // UnsupportedProblem.
  static SolverCandidates selectSolverCandidates(const std::shared_ptr<const ProblemDescriptor>& problem,
                                                 const std::shared_ptr<OptionsList>& options, const PolicyMap& policy,
                                                 bool topLevel, OptimizationManagerInterface* manager,
                                                 const LoggerPtr& logger, const LoggerDataPtr& loggerData,
                                                 bool withValidator = false);
  // The Trace print-out of a problem (dimension, types, counts, linearity, gradients, the
  // phases asked for and the budget), when the logger writes Trace lines.
  static void printProblem(const ProblemDescriptor& problem, bool withValidator, const LoggerPtr& logger,
                           const LoggerDataPtr& loggerData);

  // Records the assignment of the solver on the holder's adapter; the state it displaces is
  // kept in the calling thread's slot until restoreSolverState gives it back.
  void recordSolverState(EnumWrapper<OptimizationProblemTypeEnum> type,
                         EnumWrapper<OptimizationProblemFlavorEnum> flavor, bool external,
                         const std::shared_ptr<AdapterStateHolder>& holder, std::shared_ptr<OptimizerInterface> solver);
  // Replaces the state the holder keeps, under the holder's lock; nothing without a holder.
  static void storeSharedUnderLock(const std::shared_ptr<AdapterStateHolder>& holder, AdapterStatePtr value);
  // Clears the holder and gives it back the state displaced on this thread, if any.
  void restoreSolverState(const std::shared_ptr<AdapterStateHolder>& holder);

  // Records an assignment for its lifetime: the displaced state is restored on every path
  // out of the scope, exceptions included.
  class SolverAssignment {
   public:
    SolverAssignment(OptimizationManager& manager, EnumWrapper<OptimizationProblemTypeEnum> type,
                     EnumWrapper<OptimizationProblemFlavorEnum> flavor, bool external,
                     std::shared_ptr<AdapterStateHolder> holder, std::shared_ptr<OptimizerInterface> solver)
        : manager_(manager), holder_(std::move(holder)) {
      manager_.recordSolverState(type, flavor, external, holder_, std::move(solver));
    }
    ~SolverAssignment() { manager_.restoreSolverState(holder_); }
    SolverAssignment(const SolverAssignment&) = delete;
    SolverAssignment& operator=(const SolverAssignment&) = delete;

   private:
    OptimizationManager& manager_;
    std::shared_ptr<AdapterStateHolder> holder_;
  };

  static bool deadLockCheck(EnumWrapper<OptimizationProblemTypeEnum> type,
                            EnumWrapper<OptimizationProblemFlavorEnum> flavor, bool external,
                            std::shared_ptr<AdapterInterface> adapter, std::shared_ptr<OptimizerInterface> optimizer,
                            LoggerPtr logger, LoggerDataPtr loggerData);

 private:
  // One phase of runSolvers over the ranked candidates.
  Status runPhase(bool global, const std::vector<std::shared_ptr<OptimizerInterface>>& candidates,
                  const std::shared_ptr<const ProblemDescriptor>& problem, const std::string& key,
                  const std::shared_ptr<MOPAdapterInterface>& mop, const std::shared_ptr<NLPAdapterInterface>& nlp,
                  const std::shared_ptr<MOPAdapterInterface>& csp, const std::shared_ptr<const Convergence>& run,
                  ConvergenceStatus* convergence, CSPTerminatorInterface* terminator,
                  OptimalSolutionValidator* validator, std::shared_ptr<OptimizerInterface>& solvedBy);

  std::shared_ptr<OptionsList> options_;
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
  bool intermediateResultsAllowed_;
  // Set by the entry of the caller's problem (prepareAndSolve) and taken by the first solve
  // over its adapter chain, which sets the objective floor of the run's tests from the
  // objective at the start (nested problems, solved by managers of their own, keep theirs).
  std::atomic<bool> callersStart_{false};
  // Shared by every manager over the same options (nested managers above all).
  std::shared_ptr<const PolicyMap> policy_;
  PerThreadMap<std::shared_ptr<ProblemLayerInterface>> currentProblem_;
  PerThreadMap<std::shared_ptr<UserInterface>> currentDesigns_;
  // The layers of the top-level solve in progress, for requests from other threads.
  std::mutex sharedLayersMutex_;
  std::shared_ptr<ProblemLayerInterface> sharedProblem_;
  std::shared_ptr<UserInterface> sharedDesigns_;
};

// What one ordering of candidate solvers reads besides the descriptor: the loaded policy (not
// owned, read-only), "/Algorithms/MultiStartPI/plain_multistart",
// "/OptimizationManager/csp_solver_type_threshold" and the manager's logger.
struct SolverRankingContext {
  SolverRankingContext(const std::shared_ptr<OptionsList>& options,
                       std::shared_ptr<const OptimizationManager::ProblemDescriptor> problem,
                       const OptimizationManager::PolicyMap* policy, LoggerPtr logger, LoggerDataPtr loggerData);

  std::shared_ptr<const OptimizationManager::ProblemDescriptor> problem;
  const OptimizationManager::PolicyMap* policy;
  bool plainMultistart;
  int32_t cspThreshold;
  LoggerPtr logger;
  LoggerDataPtr loggerData;
};

// The policy score of a solver for the context's problem: its rank plus a fraction of
// 1 / (the problem type's solver count) that prefers solvers by flavour, kind, size and
// structure; 0 excludes the solver (a disabled one with a Warn line).
double scoreSolver(const SolverRankingContext& context, const std::shared_ptr<OptimizerInterface>& solver);

// Orders candidates by descending score; each candidate is scored once (so each warning is
// logged once), equal scores keep their order.
void sortByPolicy(const SolverRankingContext& context, std::vector<std::shared_ptr<OptimizerInterface>>& candidates);

// Scores each candidate once, orders them best first (after the first `keepFirst` places,
// which stay) and drops the candidates the policy rejects (score 0).
void rankCandidates(const SolverRankingContext& context, std::vector<std::shared_ptr<OptimizerInterface>>& candidates,
                    size_t keepFirst);

// Comparator form of the score order: true when a scores higher than b.
struct SolverRankingOrder {
  explicit SolverRankingOrder(const SolverRankingContext* context) : context(context) {}
  bool operator()(const std::shared_ptr<OptimizerInterface>& a, const std::shared_ptr<OptimizerInterface>& b) const {
    return scoreSolver(*context, a) > scoreSolver(*context, b);
  }
  const SolverRankingContext* context;
};

// The summary of a list of variable types: MIXED when continuous and integer variables both
// occur, CONTINUOUS when only continuous ones do, INTEGER otherwise (also for an empty list).
DesignVariableTypeEnum summarizeVariablesType(const VariableTypes& types);

}  // namespace qx::opt
