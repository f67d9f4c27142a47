#pragma once
// The archive of robust design optimization: one entry per distinct design met, keyed by its
// design in a k-d tree, with the registration of designs, the statistical comparison of
// entries, the collection of the entries no other one surely beats, and the change of the
// chance-constraint regulator over all samples.

#include "opt/common/KDTree.h"
#include "opt/rdo/RDOArchiveEntry.h"
#include "opt/rdo/RDOConfig.h"
#include "opt/rdo/RDOConstraintsData.h"
#include "opt/rdo/RDOSelection.h"
#include "opt/rdo/RateFunctionReduction.h"

#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qx {
namespace opt {

class SurrogateReducedRateFunction;

class RDOArchive {
 public:
  using Config = RDOArchiveConfig;
  using ScenarioOCBAenum = RDOScenarioOCBAenum;
  using EntryPtr = std::shared_ptr<RDOArchiveEntry>;
  // Entries in the order of collection: better entries before the ones they beat.
  using EntryList = std::vector<EntryPtr>;
  using ModeOCBAEnum = RDOModeOCBAEnum;
  // The decision set of an OCBA pass: the best design first, then its competitors in the
  // order they were accepted, each with its budget fraction.
  using CandidateList = std::vector<std::pair<std::shared_ptr<SurrogateReducedRateFunction>, double>>;

  RDOArchive(int dimension, int expensiveObjectives, int cheapObjectives, bool sampleFlag,
             std::shared_ptr<RDOConstraintsData> constraintsData,
             std::shared_ptr<const CheapConstraintsData> cheapConstraintsData,
             std::shared_ptr<const RDOArchiveEntry::Config> entryConfig);
  RDOArchive(const RDOArchive&) = delete;
  RDOArchive& operator=(const RDOArchive&) = delete;

  int dimension() const { return dimension_; }
  bool hasObjectives() const { return expensiveObjectivesCount_ + cheapObjectivesCount_ > 0; }
  size_t size() const;
  const std::shared_ptr<const RateFunctionReductionPsi>& constraintReduction() const { return constraintReduction_; }
  // Nearest-neighbour statistics of the registered designs.
  double minimalDistance() const;
  double meanDistance() const;
  int distanceCount() const;

  // The entry of the design: the stored one within 2.220446049250313e-12, else a new one.
  EntryPtr findOrInsert(const Eigen::VectorXd& design, const Eigen::VectorXd& cheapObjectives,
                        const Eigen::VectorXd& cheapObjectiveUncertainties, const Eigen::VectorXd& cheapConstraints,
                        const Eigen::VectorXd& cheapConstraintUncertainties);

  // -1 when a is better than b with statistical certainty, 1 the other way round, else 0.
  int compareEntries(const RDOArchiveEntry& a, const RDOArchiveEntry& b) const;
  // 1 when a member of the front surely beats the candidate; otherwise the positions of the
  // members it surely beats go to beaten and the result is -1 when there are any, else 0
  // (-1 for an empty front).
  int collectDominated(const RDOArchiveEntry& candidate, const EntryList& front, std::vector<size_t>& beaten) const;
  // The entries no other collected entry surely beats.
  void collectNonDominated(EntryList& front) const;

  // Sets the chance regulator and refreshes every sample; false when it did not change.
  bool setRegulator(double value);

  // One OCBA pass over the archive (RDOArchiveOCBA.cpp): selects the best design and its
  // competitors, classifies the pass and computes the budget fractions. An empty archive
  // configuration is replaced by the default one; an empty OCBA configuration means the
  // defaults. Throws Exception "Unknown scenario" for a scenario outside the table.
  EnumWrapper<ModeOCBAEnum> runOCBA(EnumWrapper<ModeOCBAEnum>& mode, RateFunctionReductionPtr objectiveReduction,
                                    CandidateList& candidates, RDOSelectionSet& selection,
                                    std::shared_ptr<Config>& archiveConfig,
                                    std::shared_ptr<OCBA::Config> ocbaConfig) const;
  EnumWrapper<ModeOCBAEnum> computeOCBA(EnumWrapper<ModeOCBAEnum>& mode, const RateFunctionReductionPtr& objectiveReduction,
                                        CandidateList& candidates, RDOSelectionSet& selection, const Config& config,
                                        const std::shared_ptr<OCBA::Config>& ocbaConfig) const;
  int expensiveConstraintsCount() const { return constraintsData_->size(); }
  // The entries in the archive's order, taken under its lock.
  EntryList snapshot() const;

  // The entry nearest to the point and its distance; (null, 0) for an empty archive.
  std::pair<EntryPtr, double> nearest(const Eigen::VectorXd& point) const;
  // The nearest entry farther than 2.220446049250313e-12 and at most maxDistance from the
  // point; (null, maxDistance) when there is none.
  std::pair<EntryPtr, double> nearestOther(const Eigen::VectorXd& point, double maxDistance) const;
  // Visits every entry within the Euclidean distance radius of the point.
  void visitNeighbours(const Eigen::VectorXd& point, double radius,
                       const std::function<void(const EntryPtr&)>& visit) const;
  // The stored entry within 2.220446049250313e-12 of the design, else null.
  EntryPtr find(const Eigen::VectorXd& design) const;
  // The nearest entry and its distance; with excludeSame the nearest one farther than
  // 2.220446049250313e-12. (null, -1) when there is none.
  std::pair<EntryPtr, double> lookup(const Eigen::VectorXd& design, bool excludeSame) const;
  // Takes the entry within 2.220446049250313e-12 of the design out; false when there is none.
  bool remove(const Eigen::VectorXd& design);
  // Visits the entries in the archive's order, at most limit of them; returns the number
  // visited. The archive cannot change during the visit.
  size_t accept(const std::function<void(const EntryPtr&)>& visit,
                size_t limit = static_cast<size_t>(-1)) const;

 private:
  struct Node {
    const Eigen::VectorXd* design;
    EntryPtr entry;
  };
  static double coordinate(const Node& node, int i) { return (*node.design)[i]; }
  using Tree = KDTree::KDTree<Node>;

  int dimension_;
  int expensiveObjectivesCount_;
  int cheapObjectivesCount_;
  bool sampleFlag_;
  std::shared_ptr<RDOConstraintsData> constraintsData_;
  std::shared_ptr<const CheapConstraintsData> cheapConstraintsData_;
  std::shared_ptr<const RDOArchiveEntry::Config> entryConfig_;
  Tree entries_;
  std::shared_ptr<const RateFunctionReductionPsi> constraintReduction_;
  double minimalDistance_;
  double meanDistance_;
  int distanceCount_ = 0;
  mutable qx::opt::SharedMutex mutex_;
};

}  // namespace opt
}  // namespace qx
