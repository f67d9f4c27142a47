#pragma once
// How an adapter shows the design archive underneath it in its own terms, one entry at a
// time: each object copies the entry the archive hands it, lets the adapter that created it
// rewrite the copy (adaptArchiveEntry) and drops entries the adapter refuses.
//
// - ArchiveSelector, ArchiveVisitor: pass the rewritten copy on to a caller's selector or
//   visitor, with the archive's feasibility flag unchanged; a refused entry scores
//   kOptimizerInfinity (never selected) or is not visited.
// - ScalarizedAnchorArchiveSelector: a feasible entry scores its (rewritten) first objective
//   value, so the archive selects the best feasible design, the first stored among equals.
// - ArchiveOptimalSelector: gathers from the feasible entries the best entry for each
//   objective (its anchors) and the mutually non-dominated entries, and hands them out as a
//   new archive, anchors first. Anchors that never received an entry have no coordinates
//   and are left out.
//
// The objects hold no lock and live for one adapter call on one thread; the adapter they
// point at outlives them.

#include "opt/adapter/AdapterArchiveInterface.h"
#include "opt/common/DesignArchive.h"

#include <memory>
#include <vector>

namespace qx::opt {

class DecisionTree;

class ArchiveSelector : public DesignArchiveSelectorInterface {
 public:
  ArchiveSelector(AdapterArchiveInterface* adapter, std::shared_ptr<DesignArchiveSelectorInterface> inner);
  ~ArchiveSelector() override;
  double score(const DesignArchiveEntry& entry, bool feasible) override;
  double score(const DesignArchiveEntry& entry) override;

 private:
  AdapterArchiveInterface* adapter;
  std::shared_ptr<DesignArchiveSelectorInterface> inner;
};

class ArchiveVisitor : public DesignArchiveVisitorInterface {
 public:
  ArchiveVisitor(AdapterArchiveInterface* adapter, std::shared_ptr<DesignArchiveVisitorInterface> inner);
  ~ArchiveVisitor() override;
  void visit(const DesignArchiveEntry& entry, bool feasible) override;
  void visit(const DesignArchiveEntry& entry) override;

 private:
  AdapterArchiveInterface* adapter;
  std::shared_ptr<DesignArchiveVisitorInterface> inner;
};

class ScalarizedAnchorArchiveSelector : public DesignArchiveSelectorInterface {
 public:
  explicit ScalarizedAnchorArchiveSelector(AdapterArchiveInterface* adapter);
  ~ScalarizedAnchorArchiveSelector() override;
  double score(const DesignArchiveEntry& entry, bool feasible) override;
  double score(const DesignArchiveEntry& entry) override;

 private:
  AdapterArchiveInterface* adapter;
};

class ArchiveOptimalSelector : public DesignArchiveVisitorInterface {
 public:
  explicit ArchiveOptimalSelector(AdapterArchiveInterface* adapter);
  // objectiveTolerances (one per objective) and toleranceFactor point at the caller's
  // values, or are null; with tolerances a non-dominated design that coincides with one
  // already in the result (within factor × tolerances, factor 0.5 when null) is dropped.
  ArchiveOptimalSelector(AdapterArchiveInterface* adapter, const Eigen::VectorXd* objectiveTolerances,
                         const double* toleranceFactor);
  ~ArchiveOptimalSelector() override;
  void visit(const DesignArchiveEntry& entry, bool feasible) override;
  void visit(const DesignArchiveEntry& entry) override;
  // A new archive of the anchors and the non-dominated designs; null when no entry was
  // accepted. May be called more than once.
  virtual std::shared_ptr<LightDesignArchive> optimalSet();

 private:
  AdapterArchiveInterface* adapter;
  const Eigen::VectorXd* objectiveTolerances;
  const double* toleranceFactor;
  std::shared_ptr<DecisionTree> tree;
  std::vector<DesignArchiveEntry> anchors;
};

// The archive slots of an adapter (self) that shows its underlying adapter's archive
// through self's adaptArchiveEntry: entry 0 is the best feasible design by the rewritten
// first objective, selections and visits pass rewritten copies on, and the optimal sets are
// gathered from the rewritten entries.
namespace translatedArchive {
bool entry(AdapterArchiveInterface& underlying, AdapterArchiveInterface* self, DesignArchiveEntry& out, int index);
bool select(AdapterArchiveInterface& underlying, AdapterArchiveInterface* self, DesignArchiveEntry& out,
            std::shared_ptr<DesignArchiveSelectorInterface> selector);
void visit(AdapterArchiveInterface& underlying, AdapterArchiveInterface* self,
           std::shared_ptr<DesignArchiveVisitorInterface> visitor);
// selection and tolerance as optimalArchiveEntry takes them; without them the default set.
std::shared_ptr<LightDesignArchive> optimal(AdapterArchiveInterface& underlying, AdapterArchiveInterface* self,
                                            const Eigen::VectorXd* selection = nullptr,
                                            const double* tolerance = nullptr);
}  // namespace translatedArchive

}  // namespace qx::opt
