#pragma once
// The multi-objective surrogate-based optimizer ("MOSBO"): problems with 2 to 10 objectives,
// some of them expensive, on a bounded design space, within an evaluation budget. After an
// initial training set it finds one anchor per objective (the best design for that objective
// alone, by a scalarized single-objective surrogate-based solve or by a multistart search),
// then discovers the Pareto front box by box: the objective-space box spanned by the anchors
// is split at every new non-dominated design, and each step searches the largest box left by
// a single-objective surrogate-based solve of the maximum of the objectives normalised to that
// box. The non-dominated designs go to the caller's progress interface at the end.
//
// One object serves one solve on the calling thread; the sub-solves start worker threads of
// their own. Options live under "/Algorithms/SBO/ProbabilityImprovementMO/".

#include "opt/common/EnumWrapper.h"
#include "opt/common/Enumerations.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/Logger.h"
#include "opt/solverapi/Enumerations.h"

#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <array>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qx::opt {

class Convergence;
class DecisionTree;
class DesignArchive;
class OptimizationManagerInterface;
class OptionsList;
class Registry;
class SBOCriterionInterface;
struct SurrogateTraits;
class UserProblemInterface;
class UserProgressInterface;

class ProbabilityImprovementMO {
 public:
  static constexpr const char* kPrefix = "/Algorithms/SBO/ProbabilityImprovementMO/";
  static constexpr int kMaximalObjectives = 10;
  using Status = EnumWrapper<OptimizerStatusEnum>;

  enum class AnchorSearchTypeEnum { PURE_SBO = 0, PUSHED };
  enum class FrontierDiscoveryTypeEnum { PURE_SBO = 0, LOCAL };

  // An axis-aligned box of the objective space: lower corner base, edge lengths dims, and its
  // volume and diagonal relative to a reference box. Immutable once made.
  struct SearchVolume {
    // The reference box itself: relvol 1, reldiag sqrt(K).
    SearchVolume(const Eigen::VectorXd& base, const Eigen::VectorXd& dims);
    // Measured against the reference dims (one per edge).
    SearchVolume(const Eigen::VectorXd& base, const Eigen::VectorXd& dims, const Eigen::VectorXd& reference);

    int dimension() const { return int(dims.size()); }
    // The dims with every entry at least 2.220446049250313e-12.
    Eigen::VectorXd clampedDims() const;
    // The closed box on the raw dims; Exception for a point of another dimension.
    bool contains(const Eigen::VectorXd& point) const;
    std::string toString() const;

    Eigen::VectorXd base;
    Eigen::VectorXd dims;
    double relvol = 0;
    double reldiag = 0;
  };
  using SearchVolumePtr = std::shared_ptr<const SearchVolume>;

  // The volumes still to explore, the largest (by relative volume or diagonal) first; volumes
  // of equal keys keep their insertion order. Used by one thread.
  class SearchVolumeArchive {
   public:
    enum class CriterionEnum { AREA = 0, DIAG };

    virtual ~SearchVolumeArchive() = default;
    // Exception "SearchVolumeArchive is empty" on an empty archive.
    virtual SearchVolumePtr top() const = 0;
    virtual std::vector<SearchVolumePtr> volumes() const = 0;
    virtual bool isEmpty() const = 0;
    virtual size_t size() const = 0;
    // Removes the top volume and adds its sub-boxes around the point (those neither
    // dominating nor dominated by it, with a positive volume); the number added, 0 when the
    // top does not contain the point.
    virtual int split(const Eigen::VectorXd& point) = 0;
    // False, nothing stored, unless the volume's relvol is positive. The first volume fixes
    // the reference dims.
    virtual bool add(SearchVolumePtr volume) = 0;
    virtual void pop() = 0;
    // Rebuilds the volumes from the non-dominated designs of the set (K objectives, no
    // constraints; the set is consumed): the anchors' bounding box split at the designs
    // nearest to each box's diagonal. Returns the bounding box; throws Exception when the set
    // is null, holds fewer than K designs or lacks an anchor, leaving the volumes as they were.
    virtual SearchVolumePtr rebuild(std::shared_ptr<DesignArchive> optimalSet) = 0;

    // AREA or DIAG ordering for K objectives (2 ≤ K ≤ 10, else Exception).
    static std::shared_ptr<SearchVolumeArchive> create(int K, EnumWrapper<CriterionEnum> criterion, LoggerPtr logger,
                                                       LoggerDataPtr loggerData);

   protected:
    void checkNotEmpty() const;
  };

  // Offers the designs it visits to a Pareto archive (when given) and, for anchorIndex k ≥ 0,
  // keeps the best design for objective k: feasible before infeasible, then the smaller
  // objective k (the first of equal ones), and among infeasible ones the smaller violation.
  // Entries with other response counts are ignored. May be visited from several threads.
  class AnchorVisitor : public DesignArchiveVisitorInterface {
   public:
    AnchorVisitor(int anchorIndex, int objectivesCount, const Eigen::VectorXd* lower, const Eigen::VectorXd* upper,
                  double tolerance, std::shared_ptr<DecisionTree> paretoArchive);
    using DesignArchiveVisitorInterface::visit;
    void visit(const DesignArchiveEntry& entry) override;
    DesignArchiveEntry anchor() const;
    double bestViolation() const;
    int64_t insertedCount() const;

   private:
    const int anchorIndex_;
    const int objectivesCount_;
    const int constraintsCount_;
    const Eigen::VectorXd* lower_;
    const Eigen::VectorXd* upper_;
    const double tolerance_;
    std::shared_ptr<DecisionTree> paretoArchive_;
    double bestViolation_;
    DesignArchiveEntry best_;
    int64_t insertedCount_ = 0;
    mutable qx::opt::SharedMutex anchorLock_;
    mutable qx::opt::SharedMutex countLock_;
  };

  // What a calling algorithm imposes on a run: volumes when at least 1, the scenario of every
  // sub-solve, one prescribed anchor per objective (or null) and prior model traits.
  struct ExternalSettings {
    int trainVolume = -1;
    int searchVolume = -1;
    int chunkVolume = -1;
    EnumWrapper<SBOScenarionEnum> scenario{SBOScenarionEnum::AUTO};
    const std::vector<DesignArchiveEntry>* anchors = nullptr;
    std::shared_ptr<SurrogateTraits> traits;
  };

  // A sub-solve's status and its solutions (may be null or empty).
  using SubproblemResult = std::pair<Status, std::shared_ptr<LightDesignArchive>>;

  explicit ProbabilityImprovementMO(std::shared_ptr<OptionsList> options);
  ~ProbabilityImprovementMO();
  ProbabilityImprovementMO(const ProbabilityImprovementMO&) = delete;
  ProbabilityImprovementMO& operator=(const ProbabilityImprovementMO&) = delete;

  // Declares the nine options.
  static void registerOptions(Registry& registry);

  // The solve: the problem is seen through a coordinate-rescaling view and a counting
  // wrapper, the main run fills the Pareto archive, and the final report delivers its
  // designs to the watcher. Exceptions of the wrappers and the run reach the caller.
  Status solve(std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> watcher,
               std::shared_ptr<const Convergence> convergence, LoggerDataPtr loggerData, int budget,
               const ExternalSettings* externalConfiguration, OptimizationManagerInterface* diagnostics);

  // The main run over an already wrapped problem (set-up, anchors, frontier discovery).
  Status runMOSBO(std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> watcher,
                  std::shared_ptr<const Convergence> convergence, int budget, double ctol,
                  const ExternalSettings* externalConfiguration, OptimizationManagerInterface* diagnostics);

  // max(2K, density·(K − 1)).
  static int subproblemsCount(int K, int density);
  // Whether the smaller positive count of expensive evaluations reached the number e^L of
  // distinct designs of an integer design space (false for L < 0).
  static bool isPhaseSpaceExhausted(double L, int64_t objectiveEvaluations, int64_t constraintEvaluations);
  // "LSBO_enabled" and (n ≥ 50 or "LSBO_enforced" = 0).
  static bool isLsboActive(const std::shared_ptr<OptionsList>& options, int n);
  // Per-anchor weights of the scalarized anchor search k: 1 for k, the others scaled by the
  // magnitude ratios of the best design's objectives f and by powers of the factor s, never
  // below 2^-23.
  static Eigen::VectorXd anchorWeights(const Eigen::VectorXd& f, int k, double s);
  // The budget of a discovery sub-problem with remaining sub-problems left (this one
  // included) after used of the total B evaluations, extra added: an equal share plus one,
  // in whole batches (at least one), cut to what is left (below 1: nothing left).
  static int64_t subproblemBudget(int64_t B, int64_t used, int remaining, int batch, int64_t extra);
  // Whether two volumes are the same box: ‖a − b‖ ≤ 2^-23 · max(‖a + b‖, 1) for the bases and
  // for the clamped dims.
  static bool sameVolume(const SearchVolume& a, const SearchVolume& b);

  // Thins a design archive to the maximal archive volume with the spacing
  // min(max(min NN, mean NN / 4), c0 × archive_min_distance_coeff).
  void refilterDesignArchive(const std::shared_ptr<LightDesignArchive>& archive, double c0) const;
  // The run summary at Info ("MOSBO started", the sizes, budgets and the enumeration names).
  void logRunSummary(int trainVolume, int searchVolume, int subproblems) const;

  // The run's state after a run (for the callers that read it).
  const std::shared_ptr<DecisionTree>& paretoArchive() const { return paretoArchive_; }
  const std::shared_ptr<LightDesignArchive>& designArchive() const { return designArchive_; }
  const SearchVolumePtr& frontierBox() const { return frontierBox_; }
  const std::shared_ptr<SearchVolumeArchive>& volumeArchive() const { return volumeArchive_; }
  int64_t budget() const { return budget_; }
  int64_t reducedBudget() const { return reducedBudget_; }
  double anchorBudgetFraction() const { return anchorBudgetFraction_; }

 private:
  struct SetUp;
  Status setUpRun(SetUp& s, const std::shared_ptr<UserProblemInterface>& problem,
                  const std::shared_ptr<UserProgressInterface>& watcher,
                  const std::shared_ptr<const Convergence>& convergence, int budget, double ctol,
                  const ExternalSettings* externalConfiguration, OptimizationManagerInterface* diagnostics);
  Status anchorSearch(const std::shared_ptr<UserProblemInterface>& problem,
                      const std::shared_ptr<UserProgressInterface>& watcher, double ctol, int trainVolume,
                      int anchorBudget, int chunkVolume, const std::vector<DesignArchiveEntry>* externalAnchors,
                      const std::shared_ptr<SurrogateTraits>& traits, OptimizationManagerInterface* diagnostics);
  bool rebuildVolumeArchive();
  SubproblemResult findScalarizedAnchorBySBO(const std::shared_ptr<UserProblemInterface>& problem,
                                             const std::shared_ptr<UserProgressInterface>& watcher, int k,
                                             const Eigen::VectorXd& weights, int budget, int trainVolume,
                                             int chunkVolume, const std::shared_ptr<SurrogateTraits>& traits,
                                             OptimizationManagerInterface* diagnostics);
  SubproblemResult findScalarizedAnchorByMultiStart(const std::shared_ptr<UserProblemInterface>& problem,
                                                    const std::shared_ptr<UserProgressInterface>& watcher, int k,
                                                    const Eigen::VectorXd& weights, int budget, int trainVolume,
                                                    OptimizationManagerInterface* diagnostics);
  SearchVolumePtr selectSearchVolume(const std::deque<SearchVolumePtr>& history);
  SubproblemResult solveDiscoverySubproblem(const std::shared_ptr<UserProblemInterface>& problem,
                                            const std::shared_ptr<UserProgressInterface>& watcher,
                                            const std::shared_ptr<SBOCriterionInterface>& criterion, int budget,
                                            int chunkVolume, const std::shared_ptr<SurrogateTraits>& traits,
                                            OptimizationManagerInterface* diagnostics);
  int64_t mergeIntoParetoArchive(const std::shared_ptr<LightDesignArchive>& solutions, double ctol,
                                 bool keepSolutions) const;

  std::shared_ptr<OptionsList> options_;
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
  bool traceEnabled_ = false;
  int frontDensity_ = 0;
  EnumWrapper<SearchVolumeArchive::CriterionEnum> volumeSelectCriterion_{SearchVolumeArchive::CriterionEnum::AREA};
  EnumWrapper<AnchorSearchTypeEnum> anchorSearchType_{AnchorSearchTypeEnum::PURE_SBO};
  EnumWrapper<SBOScenarionEnum> anchorSearchScenario_{SBOScenarionEnum::AUTO};
  EnumWrapper<FrontierDiscoveryTypeEnum> frontierDiscoveryType_{FrontierDiscoveryTypeEnum::PURE_SBO};
  EnumWrapper<SBOScenarionEnum> frontierDiscoveryScenario_{SBOScenarionEnum::AUTO};
  double archiveMinDistanceCoeff_ = 0.0;
  double anchorBudgetFraction_ = 0.3;
  int variablesCount_ = 0;
  int objectivesCount_ = 0;
  int expensiveObjectivesCount_ = 0;
  int constraintsCount_ = 0;
  int expensiveConstraintsCount_ = 0;
  int64_t budget_ = -1;
  int64_t reducedBudget_ = -1;
  int maximalArchiveVolume_ = -1;
  std::shared_ptr<const Convergence> convergence_;
  std::shared_ptr<LightDesignArchive> designArchive_;
  std::shared_ptr<LightDesignArchive> boxesViolatingArchive_;
  std::shared_ptr<LightDesignArchive> undefinedArchive_;
  std::shared_ptr<DecisionTree> paretoArchive_;
  std::shared_ptr<SearchVolumeArchive> volumeArchive_;
  SearchVolumePtr frontierBox_;
  Eigen::VectorXd lowerBounds_, upperBounds_;
  std::vector<int32_t> integerVariables_;
  Eigen::VectorXd constraintsLowerBounds_, constraintsUpperBounds_;
};

std::ostream& operator<<(std::ostream& out, const ProbabilityImprovementMO::SearchVolume& volume);

template <>
struct EnumNames<ProbabilityImprovementMO::SearchVolumeArchive::CriterionEnum> {
  static constexpr const char* shortName = "Criterion";
  static constexpr std::array<const char*, 2> names = {"AREA", "DIAG"};
};
template <>
struct EnumNames<ProbabilityImprovementMO::AnchorSearchTypeEnum> {
  static constexpr const char* shortName = "AnchorSearchType";
  static constexpr std::array<const char*, 2> names = {"PURE_SBO", "PUSHED"};
};
template <>
struct EnumNames<ProbabilityImprovementMO::FrontierDiscoveryTypeEnum> {
  static constexpr const char* shortName = "FrontierDiscoveryType";
  static constexpr std::array<const char*, 2> names = {"PURE_SBO", "LOCAL"};
};

}  // namespace qx::opt
