#pragma once
// The archive visitors and entry transformers of the surrogate-based optimizer: small
// objects that count, copy, erase, rescale, measure and classify the designs of an archive
// (LightDesignArchive::accept calls a visitor once per entry under the archive's shared
// lock; a visitor that inserts or erases works on another archive). A visitor run over
// several archives accumulates over all of them. Visitors are used by one thread at a time.

#include "opt/common/LightDesignArchive.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/sbo/ProbabilityImprovement.h"

#include <Eigen/Core>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace qx::opt {

class CoordinatesRescalingWrapper;

// Counts the designs inside [lower, upper] and, with a centre and a half-width, also inside
// the cube around the centre; a NaN coordinate is outside. The bounds are borrowed.
class ProbabilityImprovement::BoxCountVisitor : public DesignArchiveVisitorInterface {
 public:
  BoxCountVisitor(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper, const Eigen::VectorXd* centre,
                  const double* radius)
      : lower_(lower), upper_(upper), centre_(centre), radius_(radius) {}
  using DesignArchiveVisitorInterface::visit;
  void visit(const DesignArchiveEntry& entry) override { countEntry(entry); }
  // Counts the entry when it is inside; answers whether it is.
  bool countEntry(const DesignArchiveEntry& entry);
  int32_t count() const { return count_; }

 private:
  const Eigen::VectorXd& lower_;
  const Eigen::VectorXd& upper_;
  const Eigen::VectorXd* centre_;
  const double* radius_;
  int32_t count_ = 0;
};

// Removes each visited design from the target archive (the stored point nearest to it within
// the archive's tolerance).
class ProbabilityImprovement::EraseVisitor : public DesignArchiveVisitorInterface {
 public:
  explicit EraseVisitor(std::shared_ptr<LightDesignArchive> target) : target_(std::move(target)) {}
  using DesignArchiveVisitorInterface::visit;
  void visit(const DesignArchiveEntry& entry) override { erase(entry); }
  bool erase(const DesignArchiveEntry& entry);

 private:
  std::shared_ptr<LightDesignArchive> target_;
};

class ProbabilityImprovement::CloudEraser : public EraseVisitor {
 public:
  using EraseVisitor::EraseVisitor;
};

// Copies the designs inside the given bounds (every design without bounds) into the target
// while it has room, counting the ones it could not take. With keepNearest the designs
// outside are recorded by their distance to the box centre (or to the one bound given), the
// nearest as many as a design has coordinates; fill then tops the target up from them.
class ProbabilityImprovement::CopyVisitor : public DesignArchiveVisitorInterface {
 public:
  CopyVisitor(std::shared_ptr<LightDesignArchive> target, const Eigen::VectorXd* lower, const Eigen::VectorXd* upper,
              bool keepNearest)
      : target_(std::move(target)), lower_(lower), upper_(upper), keepNearest_(keepNearest) {}
  using DesignArchiveVisitorInterface::visit;
  void visit(const DesignArchiveEntry& entry) override;
  // Inserts recorded designs, nearest first, until the target holds n designs.
  void fill(int32_t n);
  int32_t rejected() const { return rejected_; }
  const std::multimap<double, DesignArchiveEntry>& nearest() const { return nearest_; }

 private:
  std::shared_ptr<LightDesignArchive> target_;
  const Eigen::VectorXd* lower_;
  const Eigen::VectorXd* upper_;
  bool keepNearest_;
  std::multimap<double, DesignArchiveEntry> nearest_;
  int32_t rejected_ = 0;
};

// The ranges of the responses of the entries with m objectives and as many constraints as
// the bounds have: per-constraint minima and maxima, the least relative bounds violation,
// and the criterion's range over the entries whose violation is at most 0.5.
class ProbabilityImprovement::RangeVisitor : public DesignArchiveVisitorInterface {
 public:
  RangeVisitor(int32_t objectives, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
               std::shared_ptr<SBOCriterionInterface> criterion);
  using DesignArchiveVisitorInterface::visit;
  void visit(const DesignArchiveEntry& entry) override;

  double criterionMinimum() const { return criterionMinimum_; }
  double criterionMaximum() const { return criterionMaximum_; }
  double smallestViolation() const { return smallestViolation_; }
  const Eigen::VectorXd& constraintMinimum() const { return constraintMinimum_; }
  const Eigen::VectorXd& constraintMaximum() const { return constraintMaximum_; }

 private:
  int32_t objectives_;
  int32_t constraints_;
  const Eigen::VectorXd& lower_;
  const Eigen::VectorXd& upper_;
  std::shared_ptr<SBOCriterionInterface> criterion_;
  double criterionMinimum_;
  double criterionMaximum_;
  double smallestViolation_;
  Eigen::VectorXd constraintMinimum_;
  Eigen::VectorXd constraintMaximum_;
};

// Copies the designs into the target mapped to the optimizer's coordinates (forward) or back
// to the problem's own (backward; a design outside the problem's bounds, or one the target
// holds within its tolerance, is dropped). In both directions a copy within 2^-23 of a stored
// design, an equal one included, is dropped.
class ProbabilityImprovement::RescaleVisitor : public DesignArchiveVisitorInterface {
 public:
  RescaleVisitor(std::shared_ptr<CoordinatesRescalingWrapper> wrapper, bool forward,
                 std::shared_ptr<LightDesignArchive> target);
  using DesignArchiveVisitorInterface::visit;
  void visit(const DesignArchiveEntry& entry) override;

 private:
  std::shared_ptr<CoordinatesRescalingWrapper> wrapper_;
  bool forward_;
  std::shared_ptr<LightDesignArchive> target_;
};

// The count, mean, mean of squares and coordinate-wise range of the visited designs (all of
// the first one's dimension; others are skipped).
class ProbabilityImprovement::CloudGeometry : public DesignArchiveVisitorInterface {
 public:
  using DesignArchiveVisitorInterface::visit;
  void visit(const DesignArchiveEntry& entry) override;
  int32_t count() const { return count_; }
  const Eigen::VectorXd& mean() const { return mean_; }
  const Eigen::VectorXd& meanSquares() const { return meanSquares_; }
  const Eigen::VectorXd& minimum() const { return minimum_; }
  const Eigen::VectorXd& maximum() const { return maximum_; }

 private:
  int32_t count_ = 0;
  Eigen::VectorXd mean_, meanSquares_, minimum_, maximum_;
};

// Stamps each visited entry with its cloud: f becomes (cloud), c is emptied.
class ProbabilityImprovement::MarkCloudVisitor : public DesignArchiveVisitorInterface {
 public:
  explicit MarkCloudVisitor(int32_t cloud) : cloud_(cloud) {}
  using DesignArchiveVisitorInterface::visit;
  void visit(const DesignArchiveEntry& entry) override;

 private:
  int32_t cloud_;
};

// Classifies the final designs of a run: one status (NOT_DOMINATED, INFEASIBLE, UNDEFINED,
// UNDEFINED_FEASIBLE or UNDEFINED_INFEASIBLE; origin INITIAL for the initial designs) and one
// view of x, f, c and of the constraint violations per visited entry. The views point into
// the visited archive's entries and into this visitor's violation vectors: both must outlive
// the lists. An entry with fewer than k constraint values counts as undefined.
class ProbabilityImprovement::FinalizeVisitor : public DesignArchiveVisitorInterface {
 public:
  using InitialPredicate = std::function<bool(const Eigen::VectorXd&)>;
  FinalizeVisitor(int32_t n, int32_t m, int32_t k, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                  const std::vector<int32_t>& integerIndices, const Eigen::VectorXd& cLower,
                  const Eigen::VectorXd& cUpper, double violationThreshold, InitialPredicate isInitial);
  using DesignArchiveVisitorInterface::visit;
  void visit(const DesignArchiveEntry& entry) override;

  const std::vector<DesignStatus>& statuses() const { return statuses_; }
  const std::vector<DesignVectorRef>& xs() const { return xs_; }
  const std::vector<DesignVectorRef>& fs() const { return fs_; }
  const std::vector<DesignVectorRef>& cs() const { return cs_; }
  const std::vector<DesignVectorRef>& violations() const { return violationViews_; }
  bool anyFeasible() const { return anyFeasible_; }

 private:
  int32_t n_, m_, k_;
  const Eigen::VectorXd& lower_;
  const Eigen::VectorXd& upper_;
  const std::vector<int32_t>& integerIndices_;
  const Eigen::VectorXd& cLower_;
  const Eigen::VectorXd& cUpper_;
  double violationThreshold_;
  InitialPredicate isInitial_;
  std::vector<DesignStatus> statuses_;
  std::vector<DesignVectorRef> xs_, fs_, cs_, violationViews_;
  std::deque<std::vector<double>> violationVectors_;  // stable addresses for the views
  bool anyFeasible_ = false;
};

// Drops the designs inside any ball (radius > distance to its centre) and keeps the others
// without their responses.
class ProbabilityImprovement::GuessesTransformer : public DesignArchiveEntryTransformerInterface {
 public:
  using Balls = std::vector<std::pair<Eigen::VectorXd, double>>;
  explicit GuessesTransformer(std::shared_ptr<const Balls> balls) : balls_(std::move(balls)) {}
  bool transform(DesignArchiveEntry& entry) override;

 private:
  std::shared_ptr<const Balls> balls_;
};

// Keeps the designs marked with the cloud (within 1e-5 relative), without their mark.
class ProbabilityImprovement::CloudExtractor : public DesignArchiveEntryTransformerInterface {
 public:
  explicit CloudExtractor(int32_t cloud) : cloud_(cloud) {}
  bool transform(DesignArchiveEntry& entry) override;

 private:
  int32_t cloud_;
};

}  // namespace qx::opt
