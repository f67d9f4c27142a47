#pragma once
// The design archive of the multi-objective adapter: a light design archive that knows the
// problem's objectives and constraints, sizes itself from a memory budget, keeps the
// anchors (for each objective, or without objectives for each constraint, the stored
// design best in it), shrinks itself by Pareto layers when full, hands out its optimal
// designs as a fresh archive, and carries the framing settings.
//
// Lock order: the archive lock, then the anchor lock; reduce takes both together.

#include "opt/common/LightDesignArchive.h"

#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qx {
namespace opt {

class OptionsList;
class Registry;

// The largest |a_i − b_i| / (|c_i| + |d_i| + ε); the vectors may be strided views.
using StridedVector = Eigen::Ref<const Eigen::VectorXd, 0, Eigen::InnerStride<>>;
double maxRelativeDifference(const StridedVector& a, const StridedVector& b, const StridedVector& c,
                             const StridedVector& d, double epsilon);

// Scores archived designs for DesignArchive::selectEntry: the lowest score wins.
class DesignArchiveSelectorInterface {
 public:
  virtual ~DesignArchiveSelectorInterface() = default;
  // The design's score (the archive keeps the lowest; kOptimizerInfinity is never
  // selected); feasible tells whether its constraints lie within their bounds and
  // tolerances. The archive calls this one; unless overridden it scores without the flag.
  virtual double score(const DesignArchiveEntry& entry, bool /*feasible*/) { return score(entry); }
  virtual double score(const DesignArchiveEntry& entry) = 0;
};

class DesignArchive : public LightDesignArchive {
 public:
  // Selects the archived designs in a frame's shell: r0 ≤ ρ ≤ r1, with ρ the distance from
  // the centre (measured along the frame's directions when it has them), and at least one
  // minimal step away from the centre in some coordinate.
  class FramePointCollector {
   public:
    FramePointCollector(std::vector<DesignArchiveEntry>& out, const Eigen::VectorXd& centre, const double* r0,
                        const double* r1, const Eigen::VectorXd& minimalSteps,
                        std::shared_ptr<const Eigen::VectorXd> scales,
                        std::shared_ptr<const Eigen::MatrixXd> directions);
    void operator()(const DesignArchiveEntry& entry);

   private:
    std::vector<DesignArchiveEntry>* out_;
    Eigen::VectorXd centre_;
    const double* r0_;
    const double* r1_;
    Eigen::VectorXd minimalSteps_;
    std::shared_ptr<const Eigen::VectorXd> scales_;
    std::shared_ptr<const Eigen::MatrixXd> directions_;
  };

  DesignArchive(std::shared_ptr<OptionsList> options, int32_t n, int32_t d, const Eigen::VectorXd& lowerBounds,
                const Eigen::VectorXd& upperBounds, const Eigen::VectorXd& lowerTolerances,
                const Eigen::VectorXd& upperTolerances);

  // Declares the "/Adapters/DesignArchive/" options.
  static void registerOptions(Registry& registry);
  static int32_t computeCapacity(const OptionsList* options, int32_t n, int32_t d, int32_t m);
  static int32_t computeCapacity(const std::shared_ptr<OptionsList>& options, int32_t n, int32_t d, int32_t m) {
    return computeCapacity(options.get(), n, d, m);
  }

  // miss: as LightDesignArchive::insert.
  bool insertAndUpdateAnchors(DesignArchiveEntry& entry, const Miss& miss = Miss());
  // Keeps whole Pareto layers of the eligible designs until at least min(target, capacity)
  // are kept; drops the rest.
  void reduce(uint32_t target);
  // The non-dominated eligible designs in a new archive, or null when there are none.
  std::shared_ptr<LightDesignArchive> optimalEntry(const Eigen::VectorXd* tolerances, double factor) const;
  void updateAnchors(const DesignArchiveEntry& entry, bool lock);
  void updateFeasibilityAnchors(const DesignArchiveEntry& entry, bool lock);
  void updateAllAnchors(bool lock);

  // Places a frame around x inside the bounds: freezes coordinates whose bounds coincide,
  // moves x so that the frame fits and shrinks the trust where it cannot. Returns the
  // length of the move.
  double placeFrame(Eigen::VectorXd& x, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                    const Eigen::VectorXd& minimalSteps, double& trust, std::shared_ptr<const Eigen::VectorXd> scales,
                    std::shared_ptr<const Eigen::MatrixXd> directions, std::vector<bool>& frozen, int32_t& frozenCount,
                    bool freezeOnly) const;
  // Empties out and fills it with the designs of the frame's shell (FramePointCollector),
  // visited within r1 of the centre under the archive lock.
  void collectFramePoints(std::vector<DesignArchiveEntry>& out, const Eigen::VectorXd& centre, double r0, double r1,
                          const Eigen::VectorXd& minimalSteps, std::shared_ptr<const Eigen::VectorXd> scales,
                          std::shared_ptr<const Eigen::MatrixXd> directions) const;

  // Copies into out the stored design of lowest score (the first in archive order among
  // equal ones); false, out unchanged, when no score is below 3.4028234663852886e38. The
  // selector must not change this archive.
  bool selectEntry(DesignArchiveEntry& out, const std::shared_ptr<DesignArchiveSelectorInterface>& selector) const;
  // Visits every stored design in archive order with its feasibility (false for
  // constraints of another count than the bounds).
  void acceptWithFeasibility(const std::shared_ptr<DesignArchiveVisitorInterface>& visitor) const;
  // Drops the stored design within the tolerance of point.x; when it was an anchor the
  // anchors are rebuilt from the remaining designs.
  bool removePoint(const DesignArchiveEntry& point);

  // Anchor i (the stored design best in criterion i); false when there is no such anchor.
  bool anchorEntry(int32_t i, DesignArchiveEntry& out) const;
  size_t anchorCount() const;

  int32_t objectivesCount() const { return d_; }
  int32_t constraintsCount() const { return int32_t(lower_.size()); }
  double frameTrustFactor() const { return frameTrustFactor_; }
  double frameMinimalTrustFactor() const { return frameMinimalTrustFactor_; }
  double frameMinimalAsymmetry() const { return frameMinimalAsymmetry_; }
  double frameSecondOrderThreshold() const { return frameSecondOrderThreshold_; }
  bool frameDebug() const { return frameDebug_; }

 private:
  bool feasible(const Eigen::VectorXd& c) const;
  // Constraints of the bounds' count, each within its bounds and tolerances.
  bool feasibleEntry(const DesignArchiveEntry& entry) const {
    return entry.c.size() == lower_.size() && feasible(entry.c);
  }
  Eigen::VectorXd violations(const Eigen::VectorXd& c) const;
  bool eligible(const DesignArchiveEntry& entry) const;
  // The caller holds the anchor lock exclusively (or alone uses the archive).
  void replaceAnchors(const DesignArchiveEntry& entry, const Eigen::VectorXd& criteria);
  void updateAnchorsLocked(const DesignArchiveEntry& entry, bool lock);

  std::shared_ptr<OptionsList> options_;
  const int32_t d_;
  const Eigen::VectorXd lower_;
  const Eigen::VectorXd upper_;
  const Eigen::VectorXd lowerTolerances_;
  const Eigen::VectorXd upperTolerances_;
  std::vector<DesignArchiveEntry> anchors_;  // guarded by anchorMutex_
  Eigen::MatrixXd anchorValues_;             // guarded by anchorMutex_
  mutable qx::opt::SharedMutex anchorMutex_;
  double frameTrustFactor_;
  double frameMinimalTrustFactor_;
  double frameMinimalAsymmetry_;
  double frameSecondOrderThreshold_;
  bool frameDebug_;
};

}  // namespace opt
}  // namespace qx
