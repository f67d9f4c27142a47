#pragma once
// The user-side layer that every optimization manager puts between the solvers' adapter
// chain and the user problem. It freezes the problem's description at construction
// (InvalidProblem for an ill-formed one), evaluates through a cache of evaluated points per
// thread, passes analytic gradients through pattern checks and scaling, collects and
// filters the initial guesses, keeps the run's optimal-set decision tree (and validates its
// property changes), counts evaluations by kind and keeps the run's status.
//
// Results are reported on one path: every report feeds the decision tree, intermediate ones
// ask the manager whether to go on, and when a problem archive is given the report is also
// delivered to it; with no archive the report goes straight to the progress receiver.
//
// Concurrency: the description is read-only after construction. Each thread's point cache
// has its own mutex, taken by its owner around each use and by the forced flush of the final
// report; the caches outlive their threads until that flush. Lock order: treeMutex, then
// scalingMutex, then the decision tree's own lock; pendingMutex inside treeMutex; a point
// cache's mutex before treeMutex; the evaluation totals are atomic.

#include "opt/adapter/AdapterTypes.h"
#include "opt/common/DecisionTree.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/Logger.h"
#include "opt/common/PerThreadValue.h"
#include "opt/common/ProblemArchive.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/problem/SteppedSupport.h"

#include "opt/common/SharedMutex.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qx {
namespace opt {

class OptimizationManagerInterface;

// Whether one of the rows (n coordinates each) equals x within the closeness tolerance in
// every coordinate: the rows are kept exactly, "the same design" is this scan.
bool holdsDesign(const std::vector<std::vector<double>>& rows, const double* x, int32_t n);

class UserInterface : public DecisionTree::ChangePropertyValidatorInterface,
                      public ProblemLayerInterface,
                      public OptimizerStatusKeeperInterface {
 public:
  // The initial guesses sorted by whether they lie in the box and whether their responses
  // are defined; an archive that would stay empty is null.
  struct InitialGuessArchives {
    std::shared_ptr<LightDesignArchive> inBox, outOfBox, inBoxUndefined, outOfBoxUndefined;
    // (inBox then outOfBox, inBoxUndefined then outOfBoxUndefined); the sources end empty.
    std::pair<std::shared_ptr<LightDesignArchive>, std::shared_ptr<LightDesignArchive>> merged();
  };
  enum EvaluationKind { OBJECTIVE_VALUES = 0, OBJECTIVE_GRADIENTS, CONSTRAINT_VALUES, CONSTRAINT_GRADIENTS };

  // The manager (may be null) records the diagnostics of the analysis.
  UserInterface(std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress,
                double constraintsTolerance, OptimizationManagerInterface* manager, LoggerDataPtr loggerData,
                int32_t querySize, const EnumWrapper<OptimalSelectionEnum>& selection, double selectionAngle);
  // Without a progress receiver.
  UserInterface(std::shared_ptr<UserProblemInterface> problem, double constraintsTolerance,
                OptimizationManagerInterface* manager, LoggerDataPtr loggerData, int32_t querySize,
                const EnumWrapper<OptimalSelectionEnum>& selection, double selectionAngle);
  ~UserInterface() override;
  UserInterface(const UserInterface&) = delete;
  UserInterface& operator=(const UserInterface&) = delete;

  // Decision-tree validator: a design outside the box, not integral or infeasible becomes
  // infeasible (kind 2); a valid one may not become infeasible, and an infeasible one that
  // turns valid becomes not dominated.
  bool validateChange(int32_t m, const double* f, int32_t n, const double* x, int32_t c, const double* extra,
                      const DesignStatus& current, DesignStatus& proposed) override;
  virtual EnumWrapper<IntegerRelaxationTypeEnum> integerRelaxationType();
  virtual void defineVariablesResolution(double* out);
  virtual void defineVariablesTolerance(double* out);
  // Every response is generic when stepped variables exist.
  virtual void defineObjectivesLinearity(int32_t* out);
  virtual void defineConstraintsLinearity(int32_t* out);
  // points holds n designs one after another; out receives n rows.
  virtual void evaluateObjectivesBatch(const double* points, double* out, int32_t n);
  virtual void evaluateObjectives(const double* x, double* out);
  // Without uncertainties of the problem: zeros, and the problem is not asked.
  virtual void evaluateObjectivesUncertaintyBatch(const double* points, double* out, int32_t n);
  virtual void evaluateObjectivesUncertainty(const double* x, double* out);
  virtual void evaluateConstraintsBatch(const double* points, double* out, int32_t n);
  virtual void evaluateConstraints(const double* x, double* out);
  virtual void evaluateConstraintsUncertaintyBatch(const double* points, double* out, int32_t n);
  virtual void evaluateConstraintsUncertainty(const double* x, double* out);
  virtual bool hasObjectivesGradients() { return objectivesGradientsNonZeros_ > 0; }
  // The three uses of a gradient call: structure (count), pattern (rows, cols) and values.
  virtual void objectivesGradientsSparsity(const double* x, int32_t* count, int32_t* rows, int32_t* cols,
                                           double* values);
  virtual bool hasConstraintsGradients() { return constraintsGradientsNonZeros_ > 0; }
  virtual void constraintsGradientsSparsity(const double* x, int32_t* count, int32_t* rows, int32_t* cols,
                                            double* values);

  // Problem layer: the final report of the run's status.
  void reportFinalStatus(int32_t status) override;
  // The progress slot of the layer: the same report of the status (no designs of its own).
  void reportIntermediateResults(int32_t status) { reportFinalStatus(status); }
  // One of the initial designs, within the closeness tolerance in every coordinate.
  bool isInitialDesign(const Eigen::VectorXd& x) override;
  bool isInitialDesign(const double* x) const;

  // Feeds the tree (flushing every thread's point cache when final), then: final reports
  // refine the status and go to the archive when one is given, else to the progress
  // receiver; intermediate ones ask the receiver's watch and the manager's continueProcess,
  // and are delivered to the archive when one is given. False asks the run to stop.
  bool reportResults(int32_t& status, OptimizationManagerInterface* manager, ProblemArchiveInterface* archive,
                     bool final, bool lastCall);
  // Hands the finished points of the calling thread's cache to the tree.
  void flushPointCache();

  // A solver's record (its kind, origin and tag) for a design it has evaluated, with the
  // responses it holds for it (in the layer's current scaling): attached to the design's
  // entry in the calling thread's point cache, and the layer retains the design for the
  // optimal set with the responses it evaluated (from the cache or the tree; otherwise the
  // given ones, when they have the response counts and are finite within the optimizer's
  // infinity). False when nothing is retained. radius: how far a queued evaluation may lie
  // from x to take the values; this layer queues none.
  bool acceptKnownDesign(const std::vector<double>& x, const std::vector<double>& f, const std::vector<double>& c,
                         const DesignStatus& record, double radius);
  // The retained designs, exact coordinates, in the order they were first retained.
  std::vector<std::vector<double>> retainedDesigns() const;
  // Hands a retained design to the user's delivery of the optimal set; restart empties the
  // delivered set first. Once a multi-objective run has delivered designs, its reports hold
  // the delivered designs that no other delivered one dominates, with their records, instead
  // of every evaluated design nothing dominates. Unknown designs are ignored. The caller
  // holds the locks of lockForDelivery.
  void deliverRetainedDesign(const std::vector<double>& x, bool restart);
  // The two locks that deliveries of retained designs hold, tree then scaling.
  std::pair<boost::unique_lock<qx::opt::SharedMutex>, boost::unique_lock<qx::opt::SharedMutex>> lockForDelivery();
  // Delivers the designs of the tree so far to the progress receiver (run status -1, the
  // designs not dominated, infeasible or undefined as they stand; none marked converged),
  // without feeding the tree first. Safe from inside the receiver's own watch, which
  // reportResults calls with the tree's lock held.
  void deliverCurrentResults();

  int32_t objectiveEvaluationsCount() const { return int32_t(std::min<int64_t>(totals_[0].load(), INT32_MAX)); }
  int32_t objectiveGradientEvaluationsCount() const { return int32_t(std::min<int64_t>(totals_[1].load(), INT32_MAX)); }
  int32_t constraintEvaluationsCount() const { return int32_t(std::min<int64_t>(totals_[2].load(), INT32_MAX)); }
  int32_t constraintGradientEvaluationsCount() const {
    return int32_t(std::min<int64_t>(totals_[3].load(), INT32_MAX));
  }
  // Adds max(|n|, 1) evaluations of the kind.
  void countEvaluations(int32_t kind, int32_t n);

  // Scale factors (empty: all ones).
  void updateScales(std::vector<double>& objectiveFactors, std::vector<double>& constraintFactors);
  void relativeScales(std::vector<double>& variableFactors, std::vector<double>& objectiveFactors) const;
  std::vector<double> objectivesScales() const;
  std::vector<double> constraintsScales() const;

  // Read-outs for the adapters, in the current scaling.
  void copyInitialGuess(double* out) const;
  bool hasInitialGuess() const { return hasInitialGuess_; }
  size_t initialDesignsCount() const { return variablesCount_ ? initialDesigns_.size() / size_t(variablesCount_) : 0; }
  void initialDesigns(double* points, double* objectives, double* constraints) const;
  void scaledConstraintsBounds(double* lower, double* upper) const;
  void scaledObjectivesTolerances(double* out) const;
  void variablesTypeCodes(int32_t* out) const;
  void boxBounds(double* lower, double* upper) const;

  // The run's initial guesses, sorted into four archives; the problem's responses that are
  // missing are asked in chunks of querySize per mask.
  static InitialGuessArchives prepareInitialGuesses(const std::shared_ptr<UserProblemInterface>& problem,
                                                    OptimizationManagerInterface* manager, bool includeSingleGuess,
                                                    const LoggerDataPtr& loggerData, int32_t querySize);

  bool isValidDesign(const std::vector<double>& x) const;
  bool isValidDesign(const double* x, size_t n) const;
  double integralityViolation(const double* x) const;
  void resetDecisionTree();

  // Evaluations added to the windows of the point caches (the integer wrapper widens them
  // by its grid capacity): larger keeps evaluated points longer.
  // The byte budget of each thread's cache of requested designs (unbounded by default):
  // when a cache holds more than the budget's worth of entries (as pointCacheEntryBytes
  // counts one), its oldest entries go early, the finished ones into the tree, until it
  // holds half of it. Set before the first evaluation.
  void setMaximalCacheBytes(uint64_t bytes);
  uint64_t pointCacheEntryBytes() const;
  // The number of entries the calling thread's cache holds.
  uint64_t pointCacheSize();
  uint64_t extraEvaluationCount() const { return integerGridCapacity_; }
  void setExtraEvaluationCount(uint64_t count) { integerGridCapacity_ = count; }

  int32_t variablesCount() const { return variablesCount_; }
  int32_t objectivesCount() const { return objectivesCount_; }
  int32_t constraintsCount() const { return constraintsCount_; }
  EnumWrapper<OptimalSelectionEnum> optimalSelection() const { return optimalSelection_; }
  double selectionSlope() const { return selectionSlope_; }
  std::shared_ptr<const DecisionTree> decisionTree() const;
  bool initialDataPending() const;
  const std::shared_ptr<UserProblemInterface>& userProblem() const { return userProblem_; }
  const std::vector<int32_t>& integerVariables() const { return integerVariables_; }
  const std::shared_ptr<SteppedSupport>& steppedVariables() const { return steppedVariables_; }
  double constraintsTolerance() const { return constraintsTolerance_; }
  // Written between evaluations only (the decision tree reads it through a pointer), under
  // the tree lock.
  void setConstraintsTolerance(double tolerance);
  // Whether the user problem reports objective (constraint) uncertainties; asked once when
  // the layer was built.
  bool objectivesUncertaintyAvailable() const { return objectivesUncertaintyAvailable_; }
  bool constraintsUncertaintyAvailable() const { return constraintsUncertaintyAvailable_; }

 protected:
  struct CacheEntry {
    uint64_t stamp = 0;
    std::vector<double> objectiveValues, objectiveUncertainties, constraintValues, constraintUncertainties;
    DesignStatus property;
  };
  struct PointCache {
    std::mutex mutex;
    uint64_t requests = 0;
    uint64_t requestsAtLastFlush = 0;
    std::map<std::vector<double>, CacheEntry> entries;  // exact keys
    // The entries in the order they were made, which is the order of their stamps.
    std::deque<std::map<std::vector<double>, CacheEntry>::iterator> byAge;
  };

  // The tree's designs as they are delivered, referring into the tree (valid while its lock
  // is held).
  struct OptimalSet {
    std::vector<const DecisionTree::Node*> nodes;
    std::vector<DesignStatus> statuses;
    std::vector<DesignVectorRef> xs, fs, cs, psis;
    std::vector<double> violations;
    void deliver(UserProgressInterface& progress, int32_t status) const;
  };
  // With the tree and scaling locks held: the tree's designs with their statuses corrected
  // by the box, the integrality, the constraints and the initial designs; a status of 0 to 2
  // of a single objective marks the best feasible design converged and the other feasible
  // ones not dominated. True when a design is feasible.
  bool collectOptimalSet(int32_t status, OptimalSet& out) const;
  // An optimal set with what it was collected from. It holds the tree, so that the nodes it
  // refers to outlive it.
  struct CollectedSet {
    std::shared_ptr<DecisionTree> tree;
    uint64_t revision = 0;
    int32_t status = 0;
    double tolerance = 0;
    bool anyFeasible = false;
    OptimalSet set;
  };
  // With the tree and scaling locks held: the optimal set of collectOptimalSet, collected
  // again only when the reported tree, its content, the status or the constraints tolerance
  // changed since the last collection. Solvers report far more often than designs join the
  // tree, and a report then costs no walk over a tree that grows with the run.
  std::shared_ptr<const CollectedSet> optimalSet(int32_t status) const;
  // The tree whose designs a report delivers.
  std::shared_ptr<DecisionTree> reportedTree() const;
  // The calling thread's cache (registered for the final flush on first use).
  PointCache& localCache();
  void evaluatePoints(bool objectives, const double* points, double* out, int32_t n, bool values);
  void flushLocked(PointCache& cache, bool force);
  void insertIntoTree(const std::vector<double>& x, const CacheEntry& entry);
  void insertIntoTree(DecisionTree& tree, const std::vector<double>& x, const CacheEntry& entry);
  std::shared_ptr<DecisionTree> makeDecisionTree() const;
  void gradientsSparsity(bool objectives, const double* x, int32_t* count, int32_t* rows, int32_t* cols,
                         double* values);
  bool complete(const CacheEntry& entry, bool objectives) const;
  // Every coordinate equals its projection onto the box (NaN fails).
  bool insideBox(const double* x) const;

  // The layer's parts, fixed at construction.
  std::shared_ptr<UserProblemInterface> userProblem_;
  std::shared_ptr<UserProgressInterface> userProgress_;
  int32_t querySize_;
  EnumWrapper<OptimalSelectionEnum> optimalSelection_;
  double selectionAngle_;
  double selectionSlope_;
  uint64_t integerGridCapacity_ = 0;
  uint64_t maximalCacheEntries_ = std::numeric_limits<uint64_t>::max();
  bool objectivesUncertaintyAvailable_ = false;
  bool constraintsUncertaintyAvailable_ = false;
  int32_t variablesCount_ = 0;
  int32_t objectivesCount_ = 0;
  int32_t constraintsCount_ = 0;
  std::vector<double> initialGuess_;
  bool hasInitialGuess_ = false;
  int32_t objectivesGradientsNonZeros_ = 0;
  int32_t constraintsGradientsNonZeros_ = 0;
  double constraintsTolerance_;
  std::vector<int32_t> variablesTypes_;
  std::vector<int32_t> variablesTypeCodes_;
  std::vector<int32_t> integerVariables_;
  bool integerRelaxed_ = false;
  std::vector<double> lowerBounds_, upperBounds_;
  std::vector<double> variablesResolution_, variablesTolerance_;
  std::shared_ptr<SteppedSupport> steppedVariables_;
  std::vector<double> objectivesTolerances_;
  std::vector<double> constraintsLowerBounds_, constraintsUpperBounds_;
  std::vector<double> initialDesigns_, initialObjectives_, initialConstraints_;

 private:
  void initialize(OptimizationManagerInterface* manager, const LoggerDataPtr& loggerData);
  void setScales(std::vector<double>& stored, int32_t count, const std::vector<double>& proposal);

  std::vector<double> objectivesScales_, constraintsScales_;                 // guarded by scalingMutex_
  std::vector<int32_t> objectivesGradientsRows_, constraintsGradientsRows_;  // guarded by scalingMutex_
  std::shared_ptr<DecisionTree> decisionTree_;                               // guarded by treeMutex_
  bool initialDataPending_ = false;                                          // guarded by pendingMutex_
  std::vector<std::vector<double>> initialGuessRows_;                        // distinct initial designs, exactly sorted
  PerThreadMap<std::shared_ptr<PointCache>> pointCaches_;
  std::mutex cachesMutex_;
  std::vector<std::shared_ptr<PointCache>> allCaches_;  // guarded by cachesMutex_
  std::array<std::atomic<int64_t>, 4> totals_{};
  mutable qx::opt::SharedMutex scalingMutex_, treeMutex_, pendingMutex_;
  // Designs with a solver's record; taken alone or inside treeMutex_.
  mutable std::mutex retainedMutex_;
  std::map<std::vector<double>, CacheEntry> retained_;  // guarded by retainedMutex_
  std::vector<std::vector<double>> retainedOrder_;      // guarded by retainedMutex_
  std::shared_ptr<DecisionTree> deliveredTree_;         // guarded by treeMutex_
  // The last optimal set collected; taken inside treeMutex_ held shared.
  mutable std::mutex collectedMutex_;
  mutable std::shared_ptr<const CollectedSet> collected_;  // guarded by collectedMutex_
};

}  // namespace opt
}  // namespace qx
