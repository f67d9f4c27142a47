#pragma once
// Random points of the polytope that a problem's box and LINEAR constraints cut out
// (nonlinear constraints are ignored). Set-up works in a rescaled space y = s ⊙ x: it
// freezes degenerate coordinates, turns the linear constraints into row-normalized matrices
// (from the constraint gradients, or by forward differences), finds a central point and an
// inscribed radius by a linear program, builds the projector onto the equality subspace and
// seeds a running shape estimate (the eigen-updater) by random linear programs. Points are
// then drawn by hit-and-run moves whose directions follow that shape and stay in the
// equality subspace; a box without linear constraints is sampled directly. A space-filling
// initial plan, when asked for, is handed out first.
//
// Set-up failures are a status (callers test `status` before sampling); only non-finite
// linear coefficients throw NaN_Inf_Problem. generate may be called from several threads:
// each thread continues a Markov chain of its own and walks the initial plan with its own
// cursor. The center lock guards the center, the updater statistics and the plan.

#include "opt/adapter/AdapterTypes.h"
#include "opt/common/EnumWrapper.h"
#include "opt/common/Enumerations.h"
#include "opt/common/Logger.h"
#include "opt/common/PerThreadValue.h"

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace qx::opt {

class AdapterInterface;
class EigenSystemUpdater;
class LightDesignArchive;
class OptionsList;
class RandomGenerator;
class Registry;

class RandomPolytope {
 public:
  struct HitAndRunResult {
    bool success = true;
    int32_t iterations = 0;
  };
  // Step lengths along a direction: the feasible chord [tmin, tmax] and the proposal
  // chord [pmin, pmax].
  struct Chord {
    double tmin, tmax, pmin, pmax;
  };

  // centerOnly stops set-up after the projector (generate then returns the center);
  // shapeScale > 0 pulls the initial plan towards the shape of the initial set; volume is
  // the size of the initial plan (at least 1); initialSet may be null.
  RandomPolytope(std::shared_ptr<const OptionsList> options, std::shared_ptr<AdapterInterface> problem,
                 std::shared_ptr<RandomGenerator> generator, bool centerOnly, double shapeScale, int32_t volume,
                 std::shared_ptr<const LightDesignArchive> initialSet, LoggerPtr logger, LoggerDataPtr loggerData);
  ~RandomPolytope();
  RandomPolytope(const RandomPolytope&) = delete;
  RandomPolytope& operator=(const RandomPolytope&) = delete;

  // The nine options under "/Algorithms/RandomPolytope/".
  static void registerOptions(Registry& registry);

  // One point in the scaled space into out (n entries). 1 for the center or a plan point;
  // else the number of box draws or the trial iterations of the last hit-and-run move;
  // −1 when no direction was found or a drawn coordinate is not finite (out untouched).
  int32_t generate(Eigen::VectorXd& out, const std::shared_ptr<RandomGenerator>& generator, double factor);
  // generate mapped back to problem coordinates, each clamped into the box (lower first,
  // then upper). A negative code leaves the point unspecified.
  int32_t generateScaled(Eigen::VectorXd& point, std::shared_ptr<RandomGenerator> generator, double factor);
  // The array form: n values written only when the code is not negative.
  int32_t generateScaled(double* point, std::shared_ptr<RandomGenerator> generator, double factor);

  // One hit-and-run move of x (in place).
  HitAndRunResult hitAndRun(Eigen::VectorXd& x, RandomGenerator& generator, double proposalFactor, double maxStep,
                            const std::shared_ptr<EigenSystemUpdater>& updater, bool useUpdater, bool updateStatistics);
  // A unit direction, shaped by the updater when given and projected into the equality
  // subspace; false when none was found.
  bool randomDirection(Eigen::VectorXd& direction, RandomGenerator& generator, EigenSystemUpdater* updater) const;
  Chord chord(const Eigen::VectorXd& x, const Eigen::VectorXd& direction, double factor) const;

  // The calling thread's chain point (a copy of the center on first use).
  Eigen::VectorXd& workingPoint();

  // Directions in which sampling moves (n − rank without updater, else the updater's
  // positive eigenvalues); the number of coordinates that are not frozen.
  int32_t effectiveDimension();
  int32_t freeCoordinates() const { return int32_t(free_.size()); }
  // A typical standard deviation of the sampling distribution in problem units.
  double samplingScale();

  // Squared row-scaled distance to the boundary; squared distance of two points (box
  // normalized without shape, else in the metric of V diag(λ) Vᵀ).
  double boundaryDistance2(const Eigen::VectorXd& x) const;
  double distance2(const Eigen::VectorXd& a, const Eigen::VectorXd& b, const Eigen::MatrixXd& V,
                   const Eigen::VectorXd& lambda) const;

  int32_t dimension() const { return int32_t(scale_.size()); }
  const Eigen::VectorXd& scale() const { return scale_; }
  const Eigen::VectorXd& lowerBounds() const { return lower_; }
  const Eigen::VectorXd& upperBounds() const { return upper_; }
  Eigen::VectorXd center() const;
  double radius() const { return radius_; }
  const std::vector<Eigen::VectorXd>& initialPlan() const { return plan_; }
  bool hasUpdater() const { return bool(updater_); }

  EnumWrapper<OptimizerStatusEnum> status;
  // Why set-up failed, in words for the caller's message (empty on success).
  std::string failure;

 private:
  struct ThreadRecord {
    Eigen::VectorXd point;
    int32_t cursor = 0;
  };

  void initialize(AdapterInterface& problem, RandomGenerator& generator, bool centerOnly, int32_t volume,
                  const std::shared_ptr<const LightDesignArchive>& initialSet);
  EnumWrapper<OptimizerStatusEnum> solveCentralPoint(const Eigen::VectorXd& rhs, const Eigen::VectorXd& tol);
  int32_t initializeUpdater(RandomGenerator& generator, int32_t count);
  void buildInitialPlan(RandomGenerator& seedGenerator, int32_t volume,
                        const std::shared_ptr<const LightDesignArchive>& initialSet);
  // Folds x into the running center and the updater's statistics.
  void absorb(const Eigen::VectorXd& x);

  int clpVerbosity_ = 0;
  double eigenRegulator_ = 0.0;
  bool useShape_ = false;
  double shapeScale_ = -1.0;
  double minimalEqualityTolerance_ = 1e-5;
  double boxBoundsTolerance_ = 1.1920928955078125e-07;
  int32_t tuningPasses_ = 4;
  int32_t tuningCycles_ = 1000;
  double tuningObjectiveTolerance_ = 0.01;
  double radiusReductionFactor_ = 1.25;
  double minimalRadiusFactor_ = 0.01;
  double boundarySuppressionScale_ = 0.05;
  double maximalEigenAsymmetry_ = 100.0;

  std::vector<int32_t> free_;
  std::vector<int32_t> integer_;
  // Rows of equalities and frozen coordinates during set-up; afterwards Q₁ (n × rank).
  Eigen::MatrixXd equality_;
  bool projector_ = false;
  GradientMatrix inequality_;
  Eigen::VectorXd inequalityLower_, inequalityUpper_;
  Eigen::VectorXd freeLower_, freeUpper_;
  Eigen::VectorXd lower_, upper_;
  Eigen::VectorXd scale_;
  Eigen::VectorXd center_;
  double radius_ = 0.0;
  bool centerOnly_ = false;
  std::vector<Eigen::VectorXd> plan_;
  mutable std::shared_mutex centerMutex_;
  PerThreadValue<ThreadRecord> threads_;
  std::shared_ptr<EigenSystemUpdater> updater_;
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
};

}  // namespace qx::opt
