#pragma once
// A replica that shows the optimizer its problem with one objective replaced by a linear
// combination of all of them: while a deformation segment (b, d, j) is on top and the
// deformation is active, objective j reads −d·f (and its gradient −Σ d_i ∇f_i, stored densely),
// so that a descent pushes the design along d in objective space while keeping the other
// objectives. The segments form a path from a start point towards a target in objective
// space (setupDeformation), walked as the descent passes each base point
// (advanceDeformation).
//
// What goes down to the underlying adapter stays undeformed: the exported state and the
// tagged designs carry the raw values. The adapter shows no design archive, and its
// flushQueries does nothing.
//
// Locks: evaluations hold the objective (or gradient) lock, then the point lock, then the
// deformation lock shared; the path operations take the deformation lock first, then the
// objective and gradient locks (they run between descents).

#include "opt/mop/MOPreplicaAdapter.h"

#include "opt/common/SharedMutex.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace qx::opt {

class MOPdeformedAdapter : public MOPreplicaAdapter {
 public:
  // Over the underlying adapter's point and responses, the deformation off; objectives are
  // GENERIC. singularFunctions replaces the objectives' BFGS by a limited-memory one of 2n
  // pairs.
  MOPdeformedAdapter(const std::shared_ptr<OptionsList>& options, std::shared_ptr<MOPAdapterInterface> underlying,
                     bool singularFunctions);
  ~MOPdeformedAdapter() override;

  // ---- the path ----
  // Replaces the segments by a path from start towards target that avoids the normal; true
  // when one was built (the caller then passes the answer to setDeformationActive).
  bool setupDeformation(const Eigen::VectorXd& start, const Eigen::VectorXd& target, const Eigen::VectorXd& normal,
                        const Eigen::VectorXd& scale);
  // Drops the finished top segment and every following one whose base point no longer
  // dominates the current design; the deformation stays on while one is left.
  bool advanceDeformation();
  // On (with a segment) or off (the segments dropped); the deformed caches follow.
  void setDeformationActive(bool on);
  bool deformationActive() const;
  size_t segmentsCount() const;
  // The top segment's base point; empty without segments.
  Eigen::VectorXd currentTarget() const;
  // Makes the entry the current design with its raw values, without evaluation.
  void adoptCurrentDesign(const DesignArchiveEntry& entry);
  // The current point with its raw objective and constraint values (evaluated when not
  // cached).
  DesignArchiveEntry& currentRawDesign(DesignArchiveEntry& entry);

  // Deform in place with the top segment when active (the point is not read).
  void deformObjectives(const Eigen::VectorXd& x, Eigen::VectorXd& values, bool takeLock) const;
  void deformObjectivesGradients(const Eigen::VectorXd& x, const Eigen::VectorXd& values, GradientMatrix& gradients,
                                 bool takeLock) const;

  // User objective evaluations (as the underlying adapter counts them) spent on values that
  // were already known: the current design's objectives taken again by setCurrentDesign, and
  // the values fetched beside gradients away from the current point.
  struct Reevaluations {
    int currentDesign = 0;
    int besideGradients = 0;
  };
  Reevaluations reevaluations() const { return {currentDesignReevaluations_, gradientReevaluations_}; }

  // ---- overridden slots ----
  void flushQueries(StatusRecord& record) override;
  void setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument = 0) override;
  int archiveSize() override { return 0; }
  bool archiveEntry(DesignArchiveEntry&, int) override { return false; }
  bool selectArchiveEntries(DesignArchiveEntry&, std::shared_ptr<DesignArchiveSelectorInterface>) override {
    return false;
  }
  void visitArchive(std::shared_ptr<DesignArchiveVisitorInterface>) override {}
  std::shared_ptr<LightDesignArchive> optimalArchiveEntry(const Eigen::VectorXd*, double) override { return nullptr; }
  std::shared_ptr<LightDesignArchive> defaultOptimalArchiveEntry() override { return nullptr; }
  // Takes the source's point and constraint responses when not worse; objectives are
  // evaluated again on demand.
  void adoptState(AdapterInterface& source) override;
  // Tags with the raw objective values at x, whatever f holds.
  bool tagCachedDesign(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& c,
                       const DesignTag& tag, const DiffParameters& parameters) override;
  bool tagCurrentDesign(const DesignTag& tag) override;
  void evaluateObjectives(const Eigen::VectorXd& x, Eigen::VectorXd& out) override;
  ConstVectorPtr objectivesValues() override;
  void evaluateObjectivesGradients(const Eigen::VectorXd& x, GradientMatrix& out,
                                   const DiffParameters& parameters) override;
  ConstGradientPtr objectivesGradients() override;

 private:
  struct Segment {
    Eigen::VectorXd base;
    Eigen::VectorXd direction;
    int64_t index = 0;
  };
  // The raw objective values at x through the replica.
  Eigen::VectorXd rawObjectives(const Eigen::VectorXd& x);
  // Runs evaluate and adds the underlying adapter's objective evaluations it took to count.
  template <class Evaluate>
  void countEvaluations(std::atomic<int>& count, Evaluate&& evaluate);
  // Rebuilds the deformed caches from the raw ones; the caller holds the deformation,
  // objective and gradient locks.
  void refreshDeformedCaches();
  void deformValues(Eigen::VectorXd& values) const;
  void deformGradients(GradientMatrix& gradients) const;

  std::vector<Segment> segments_;
  VectorPtr deformedObjectives_;
  std::shared_ptr<GradientMatrix> deformedObjectivesGradients_;
  bool deformationActive_ = false;
  mutable qx::opt::SharedMutex deformationMutex_;
  std::atomic<int> currentDesignReevaluations_{0}, gradientReevaluations_{0};
};

}  // namespace qx::opt
