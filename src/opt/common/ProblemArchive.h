#pragma once
// Problem archives: for one optimization run, the evaluated designs that may end up in the
// optimal set reported to the user, and the delivery of that set to the run's progress
// receiver. ProblemArchiveSBO keeps the optimal set of ordinary and surrogate-based runs in
// a decision tree.

#include "opt/common/DecisionTree.h"
#include "opt/common/EnumWrapper.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/Logger.h"
#include "opt/common/UserProblemInterface.h"

#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <iosfwd>
#include <memory>
#include <vector>

namespace qx {
namespace opt {

// Which designs a run reports as its optimal set.
enum OptimalSelectionEnum {
  OPTIMAL_SELECTION_AUTO = 0,
  OPTIMAL_SELECTION_EXTENDED,
  OPTIMAL_SELECTION_REDUCED,
  OPTIMAL_SELECTION_NONE
};

template <>
struct EnumNames<OptimalSelectionEnum> {
  static constexpr const char* shortName = "OptimalSelection";
  static constexpr std::array<const char*, 4> names = {"AUTO", "EXTENDED", "REDUCED", "NONE"};
};

// The run's problem layer as the archives see it.
class ProblemLayerInterface {
 public:
  virtual ~ProblemLayerInterface() = default;
  virtual void reportFinalStatus(int32_t status) = 0;
  // Whether x is one of the run's initial designs.
  virtual bool isInitialDesign(const Eigen::VectorXd& x) = 0;
};

class OptimizerStatusKeeperInterface {
 public:
  // The status of the last final delivery; a negative one (an intermediate delivery) leaves
  // it as it is.
  void setStatus(const int32_t& status);
  int32_t getStatus() const;

 protected:
  ~OptimizerStatusKeeperInterface() = default;

 private:
  int32_t status_ = -1;
  mutable qx::opt::SharedMutex statusMutex_;
};

class ProblemArchiveInterface : public OptimizerStatusKeeperInterface {
 public:
  explicit ProblemArchiveInterface(std::shared_ptr<UserProblemInterface> problem);
  virtual ~ProblemArchiveInterface() = default;

  // Offers one evaluated design; true when it was kept.
  virtual bool store(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& df,
                     const Eigen::VectorXd& c, const Eigen::VectorXd& dc, uint64_t tag) = 0;
  // Merges the offered designs and hands the optimal set to the progress receiver.
  virtual void deliverResults(int32_t status, int32_t count, const DesignStatus* statuses, const DesignVectorRef* xs,
                              const DesignVectorRef* fs, const DesignVectorRef* cs, const DesignVectorRef* psis,
                              ProblemLayerInterface* oracle) = 0;

  // Inside the bounds and, unless relaxed, integral where the variable is an integer.
  bool isInDesignSpace(const Eigen::VectorXd& x) const;
  // The largest integrality violation over the integer variables (0 without any).
  double designIntegralityViolation(const Eigen::VectorXd& x) const;
  int32_t dimension() const { return n_; }

 protected:
  // Copies the offered statuses with kinds and origins corrected by the bounds, the
  // integrality and the oracle, and passes the caller's own arrays on.
  void deliverOffered(UserProgressInterface& progress, int32_t status, int32_t count, const DesignStatus* statuses,
                      const DesignVectorRef* xs, const DesignVectorRef* fs, const DesignVectorRef* cs,
                      const DesignVectorRef* psis, ProblemLayerInterface* oracle);
  // The constraint bounds of the problem, checked, with crossed bounds within tolerance
  // merged to their midpoint.
  static void readConstraintBounds(UserProblemInterface& problem, int32_t nCon, Eigen::VectorXd& lower,
                                   Eigen::VectorXd& upper);
  static int32_t reportedStatus(int32_t status, bool feasibleSeen);

  const int32_t n_;
  bool integerRelaxed_ = false;
  std::vector<int32_t> types_;
  std::vector<int32_t> integerIndices_;
  Eigen::VectorXd lower_;
  Eigen::VectorXd upper_;
};

// In selection mode (NO_DOE) the optimal set lives in a decision tree. In DoE mode every
// evaluated design of the design space is kept, those with finite responses in one light
// design archive and the others in a second one, up to kDoECapacity designs each; the
// first design refused for lack of room is reported once per archive, as one Warn line
// and one diagnostic record of severity 1 (into the diagnostic sink, when one is set).
class ProblemArchiveSBO : public ProblemArchiveInterface {
 public:
  enum DoEModeEnum { NO_DOE = 0, DOE_ALL_RESPONSES, DOE_NO_OBJECTIVES };
  static constexpr int32_t kDoECapacity = 100000;
  static constexpr int32_t kDoEOptimizationChunk = 1000;

  ProblemArchiveSBO(std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress,
                    const EnumWrapper<DoEModeEnum>& doeMode, const double& constraintsTolerance,
                    const EnumWrapper<OptimalSelectionEnum>& selection, double filtering, LoggerPtr logger,
                    LoggerDataPtr loggerData);

  bool store(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& df, const Eigen::VectorXd& c,
             const Eigen::VectorXd& dc, uint64_t tag) override;
  void deliverResults(int32_t status, int32_t count, const DesignStatus* statuses, const DesignVectorRef* xs,
                      const DesignVectorRef* fs, const DesignVectorRef* cs, const DesignVectorRef* psis,
                      ProblemLayerInterface* oracle) override;
  // Offers a design to the decision tree; true when the tree took it.
  bool update(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& c, const DesignStatus* status);

  EnumWrapper<OptimalSelectionEnum> selection() const { return selection_; }
  double feasibilitySlack() const { return feasibilitySlack_; }
  std::shared_ptr<const DecisionTree> tree() const { return tree_; }
  EnumWrapper<DoEModeEnum> doeMode() const { return doeMode_; }
  // DoE mode: the designs with finite responses and the others; null in selection mode.
  std::shared_ptr<const LightDesignArchive> doeArchive() const { return doeArchive_; }
  std::shared_ptr<const LightDesignArchive> doeUndefinedArchive() const { return doeUndefinedArchive_; }
  // DoE mode: the designs refused because their archive was full.
  int64_t droppedDesigns() const { return dropped_.load(); }
  // The run's diagnostics (its manager, which outlives the archive); set before the run
  // stores designs.
  void setDiagnosticSink(DiagnosticSinkInterface* sink) { diagnosticSink_ = sink; }
  // DoE mode: whether the evaluations offered through store are kept (the default); a run
  // whose driver reports its own designs turns it off before the run, so that only the
  // delivered designs are kept.
  void setKeepEvaluatedDesigns(bool keep) { keepEvaluated_ = keep; }
  // DoE mode: the number of designs a delivery holds besides the caller's initial ones (the
  // designs asked for; below 1 every design is delivered). Where more were evaluated, the
  // feasible designs are kept first, then those whose responses failed while their
  // constraints hold, then the infeasible ones by their violation.
  void setDeliveredDesignsLimit(int32_t limit) { deliveredLimit_ = limit; }

  friend std::ostream& operator<<(std::ostream& out, const ProblemArchiveSBO& archive);

 private:
  // Inserts into the DoE archive that the entry's definedness selects, while it has room.
  bool storeDoE(DesignArchiveEntry& entry);
  // The designs to deliver in DoE mode: undefined ones first, with vectors of the
  // delivered sizes, then the defined ones (without objectives for DOE_NO_OBJECTIVES).
  std::shared_ptr<LightDesignArchive> doeDeliveryArchive() const;
  std::shared_ptr<LightDesignArchive> doeView(const LightDesignArchive& source, bool allowUndefined) const;
  void deliverDoE(int32_t status, ProblemLayerInterface* oracle);
  // The indices, in order, of the designs a DoE delivery holds under the delivered limit, from
  // the designs' statuses and largest relative constraint violations (-1 without constraints).
  std::vector<size_t> keptDoEDesigns(const std::vector<DesignArchiveEntry>& entries,
                                     const std::vector<DesignStatus>& statuses,
                                     const std::vector<double>& violation) const;

  std::shared_ptr<UserProgressInterface> progress_;
  EnumWrapper<OptimalSelectionEnum> selection_;
  EnumWrapper<DoEModeEnum> doeMode_;
  double constraintsTolerance_;
  int32_t nObj_;
  int32_t nCon_;
  double feasibilitySlack_;
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
  Eigen::VectorXd constraintsLower_;
  Eigen::VectorXd constraintsUpper_;
  std::shared_ptr<DecisionTree> tree_;
  std::shared_ptr<LightDesignArchive> doeArchive_;
  std::shared_ptr<LightDesignArchive> doeUndefinedArchive_;
  std::atomic<int64_t> dropped_{0};
  DiagnosticSinkInterface* diagnosticSink_ = nullptr;
  std::atomic<bool> keepEvaluated_{true};
  int32_t deliveredLimit_ = 0;
};

// The problem archive of runs whose responses carry uncertainties: a non-dominated set of
// designs in a k-d tree, compared with their uncertainties, with chance constraints and
// distance filters for infeasible designs. update holds the archive lock for upgrade from
// its search to its end and exclusively around changes; deliveries and the dump hold it
// shared.
class ProblemArchiveStoch : public ProblemArchiveInterface {
 public:
  struct ArchiveEntry {
    Eigen::VectorXd x;
    double distance = -1;
    Eigen::VectorXd f, df, c, dc, psi, dpsi;
    DesignStatus status;
  };
  using EntryPtr = std::shared_ptr<ArchiveEntry>;

  ProblemArchiveStoch(std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress,
                      const double& constraintsTolerance, bool replaceAtSameLocation,
                      const EnumWrapper<OptimalSelectionEnum>& selection, double filtering, LoggerPtr logger,
                      LoggerDataPtr loggerData);

  bool store(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& df, const Eigen::VectorXd& c,
             const Eigen::VectorXd& dc, uint64_t tag) override;
  void deliverResults(int32_t status, int32_t count, const DesignStatus* statuses, const DesignVectorRef* xs,
                      const DesignVectorRef* fs, const DesignVectorRef* cs, const DesignVectorRef* psis,
                      ProblemLayerInterface* oracle) override;

  // The finite-difference step the run differentiates with (0, the default, for none): a
  // design within one difference step of a stored design, coordinate by coordinate, is a
  // probe taken to differentiate at that design, not a design of its own, and is kept at
  // the same location as it.
  void setDifferentiationStep(double step);

  EnumWrapper<OptimalSelectionEnum> selection() const { return selection_; }
  double feasibilitySlack() const { return feasibilitySlack_; }
  double coordinateFactor() const { return coordinateFactor_; }
  double hardThreshold() const { return hardThreshold_; }
  size_t size() const;
  // The sum of the stored entries' nearest-neighbour distances.
  double distanceSum() const;

  friend std::ostream& operator<<(std::ostream& out, const ProblemArchiveStoch& archive);

 private:
  struct EntryCoordinate {
    double operator()(const EntryPtr& e, int i) const { return e->x[i]; }
  };
  using Tree = KDTree::KDTree<EntryPtr, EntryCoordinate>;
  using UpgradeLock = boost::upgrade_lock<qx::opt::SharedMutex>;
  using UniqueFromUpgrade = boost::upgrade_to_unique_lock<qx::opt::SharedMutex>;

  bool update(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& df, const Eigen::VectorXd& c,
              const Eigen::VectorXd& dc, const DesignStatus& status);
  double computeViolation(ArchiveEntry& entry) const;
  int compareEntries(const ArchiveEntry& a, const ArchiveEntry& b) const;
  std::pair<Tree::const_iterator, bool> locateDesign(ArchiveEntry& entry) const;
  // The distance of coordinate i's difference point from x: the farther side.
  double differenceStep(double x, Eigen::Index i) const;
  // Whether the two designs lie within one difference step of each other in every coordinate.
  bool withinDifferenceStep(const Eigen::VectorXd& a, const Eigen::VectorXd& b) const;
  double meanDistance() const;
  void insertEntry(const EntryPtr& e);
  void removeEntry(Tree::const_iterator node);
  void refreshNeighbourDistances(const ArchiveEntry& e, double r);
  // With answer set (a solver's converged design) only a stored converged design can reject the entry.
  int collectDominated(const ArchiveEntry& entry, std::vector<Tree::const_iterator>& list, bool answer) const;
  void trace(const std::string& text) const;

  std::shared_ptr<UserProgressInterface> progress_;
  EnumWrapper<OptimalSelectionEnum> selection_;
  double constraintsTolerance_;
  bool replaceAtSameLocation_;
  int32_t nObj_;
  int32_t nCon_;
  double feasibilitySlack_;
  double coordinateFactor_;
  double hardThreshold_;
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
  Eigen::VectorXd constraintsLower_;
  Eigen::VectorXd constraintsUpper_;
  Eigen::VectorXd thresholds_;
  double distanceSum_ = 0;
  double differentiationStep_ = 0;
  std::unique_ptr<Tree> tree_;
  mutable qx::opt::SharedMutex mutex_;
};

std::ostream& operator<<(std::ostream& out, const ProblemArchiveStoch::ArchiveEntry& entry);

}  // namespace opt
}  // namespace qx
