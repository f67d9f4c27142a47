#pragma once
// The squash method: instead of the gradients of the current point alone, a descent
// computation gets a KKT combination of the gradients of the current point and of nearby
// points visited before (the squash history): one aggregated gradient per objective and per
// active constraint, the duals, the residual and its norm. The combination is the solution
// of a small sub-problem over the convex hull of the history's gradients, a linear program
// (L1 residual) or a convex quadratic program solved by a nested manager (L2 residual),
// for every sign pattern of the multipliers of two-sided active constraints.
//
// A Squash belongs to one owner (the optimal-descent estimator or the descent-direction
// engine), one per calling thread. Its data are published records: computeData builds a
// new record or answers the cached one, update installs it under the exclusive lock, data
// copies the pointer under the shared lock, and reset installs an edited copy (a published
// record never changes).
//
// In plain mode every request is answered with the plain gradients of the current point.

#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/Logger.h"

#include "opt/common/SharedMutex.h"

#include <Eigen/Core>

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <list>
#include <memory>
#include <set>
#include <vector>

namespace qx::opt {

class OptionsList;
class Registry;

// How the gradients of an adapter are obtained, ordered by how inexact they are.
enum GradientTypeEnum { ANALYTIC = 0, NUMERICAL, FRAMED };

template <>
struct EnumNames<GradientTypeEnum> {
  static constexpr const char* shortName = "GradientType";
  static constexpr std::array<const char*, 3> names = {"ANALYTIC", "NUMERICAL", "FRAMED"};
};

// Active constraints or bounds: (index, side) in increasing index order.
using ActiveList = ActiveSet;
// An objective, active constraint or active bound with its multiplier.
using ActiveDual = ActiveConstraint;

// The larger of the objective part and the constraint part: ANALYTIC when analytic, else
// FRAMED when framed, else NUMERICAL; the constraint part is ANALYTIC without constraints.
GradientTypeEnum gradientType(MOPAdapterInterface* mop, NLPAdapterInterface* nlp);

// The rows of the listed constraints, in list order, a row of an ACTIVE_CONSTRAINT_LOWER
// record negated (every stored entry copied). Null for an empty list or no matrix.
std::shared_ptr<GradientMatrix> signedActiveRows(const GradientMatrix* gradients, const ActiveList& active);

// The objective gradients at the current point: the multi-objective adapter's rows, or the
// single-objective gradient as one row of its entries that are not exactly 0 (NaN kept).
std::shared_ptr<const GradientMatrix> currentObjectiveGradients(MOPAdapterInterface* mop, NLPAdapterInterface* nlp);

// Row r of a gradient matrix as a dense vector of its column count.
Eigen::VectorXd denseGradientRow(const GradientMatrix& m, Eigen::Index row);

// True when any stored value is NaN, infinite or beyond ±3.4028234663852886e38.
bool hasUndefinedEntries(const GradientMatrix& m);

class Squash {
 public:
  // The plain gradients of one point of the history, never changed once made.
  struct DataEntry {
    std::shared_ptr<const Eigen::VectorXd> location;
    std::shared_ptr<const GradientMatrix> objectiveGradients;
    // Rows of the constraints active there, ACTIVE_CONSTRAINT_LOWER rows negated; may be null.
    std::shared_ptr<const GradientMatrix> activeConstraintGradients;
  };
  using DataEntryPtr = std::shared_ptr<const DataEntry>;

  // Multipliers ordered by (kind, index).
  struct DualOrder {
    bool operator()(const ActiveDual& a, const ActiveDual& b) const {
      if (a.kind.value() != b.kind.value()) return a.kind.value() < b.kind.value();
      return a.index < b.index;
    }
  };

  // The winding topology of visited points and its simplices (SquashTopology.h).
  class Simplex;
  struct Topology;

  struct Data {
    bool squashed = false;
    Eigen::VectorXd location;
    std::shared_ptr<AdapterInterface> adapter;
    ActiveList activeConstraints;
    ActiveList activeBounds;
    GradientMatrix objectiveGradients;
    // Plain rows for inactive constraints, aggregated rows for active ones; empty without
    // constraints.
    GradientMatrix constraintGradients;
    GradientMatrix activeConstraintGradients;
    std::vector<ActiveDual> duals;
    std::set<ActiveDual, DualOrder> dualIndex;
    Eigen::VectorXd residual;
    double kktResidual = 0.0;
    // Newest first; the first entry is this record's own point.
    std::list<DataEntryPtr> history;
    std::shared_ptr<Topology> topology;
  };
  using DataPtr = std::shared_ptr<const Data>;

  // The squash options under "/Algorithms/Squash/" (read at construction, except
  // "simplex_maximal_iterations", read at use), and "/Adapters/opt_scale_reduce_factor".
  Squash(std::shared_ptr<OptionsList> options, bool plainMode);
  virtual ~Squash();
  Squash(const Squash&) = delete;
  Squash& operator=(const Squash&) = delete;

  static void registerOptions(Registry& registry);

  // y stays in the history of x with radius b when b > 0, |y − x| < b·max(|x|, |y|, 1) and
  // every |y_i − x_i| < b·max(1, √n·max(|x_i|, |y_i|)).
  static bool acceptHistoryEntry(const Eigen::VectorXd& y, const Eigen::VectorXd& x, double b);

  // The record of the adapter's current point (the multi-objective adapter when given,
  // else the single-objective one): the cached one when it still describes the point and
  // the active lists, else a rebuilt one: a squash over the history, a non-squash record,
  // or, when neither sub-problem mode gives one, a fake record of plain gradients. Throws
  // NaN_Inf_Problem for undefined gradients, before any sub-problem is built.
  DataPtr computeData(const std::shared_ptr<MOPAdapterInterface>& mop, const std::shared_ptr<NLPAdapterInterface>& nlp,
                      const LoggerPtr& logger, const LoggerDataPtr& loggerData, const ActiveList& activeConstraints,
                      const ActiveList& activeBounds);

  // computeData, then installs its record; true when the record changed.
  bool update(const std::shared_ptr<MOPAdapterInterface>& mop, const LoggerPtr& logger, const LoggerDataPtr& loggerData,
              const ActiveList& activeConstraints, const ActiveList& activeBounds);
  bool update(const std::shared_ptr<NLPAdapterInterface>& nlp, const LoggerPtr& logger, const LoggerDataPtr& loggerData,
              const ActiveList& activeConstraints, const ActiveList& activeBounds);
  // The current record (null when none), under the shared lock.
  DataPtr data() const;
  // Copies the current record's objective (k × n) or constraint gradients into out, under
  // the shared lock; false (out untouched) without a record.
  bool copyObjectiveGradients(GradientMatrix& out) const;
  bool copyConstraintGradients(GradientMatrix& out) const;
  // The KKT residual of the current record, under the shared lock: false (value untouched)
  // without a record or in plain mode.
  bool cachedKKTResidual(double& value) const;
  // Installs a copy of the current record without its residual (so that the next request
  // rebuilds it); when full, the copy also loses its topology and history, and the
  // location statistics are cleared.
  void reset(bool full);

  // The best record over the sign patterns of the two-sided active constraints (null when
  // no pattern gives one), completed with the point, the adapter, the lists and the
  // constraint-gradient matrix.
  DataPtr determineData(const LoggerPtr& logger, const LoggerDataPtr& loggerData,
                        const std::shared_ptr<AdapterInterface>& adapter, const ActiveList& activeConstraints,
                        const ActiveList& activeBounds,
                        const std::vector<std::shared_ptr<const GradientMatrix>>& objectiveGradientHistory,
                        const std::vector<std::shared_ptr<const GradientMatrix>>& constraintGradientHistory,
                        bool quadratic);

  // The KKT combination for one sign pattern (bit b set: the multipliers of the b-th
  // ACTIVE_CONSTRAINT_BOTH record are non-negative, clear: non-positive; unused with one
  // history point). Null when the sub-problem has no solution; never throws for solver
  // trouble.
  virtual std::shared_ptr<Data> buildKKTData(
      const LoggerPtr& logger, const LoggerDataPtr& loggerData, const ActiveList& activeConstraints,
      const ActiveList& activeBounds, const std::vector<std::shared_ptr<const GradientMatrix>>& objectiveGradients,
      const std::vector<std::shared_ptr<const GradientMatrix>>& constraintGradients, const std::vector<bool>& signs,
      bool quadratic);

  // The drift: a non-negative combination of the normalised active rows that moves each
  // violated active constraint toward its bound at least at its relative violation over
  // drift_scale along direction + drift. Constraint values at the adapter's current point
  // when none are given; N zeros without a kept row or when the program fails.
  Eigen::VectorXd computeDrift(const LoggerPtr& logger, const LoggerDataPtr& loggerData, AdapterInterface& adapter,
                               const ActiveList& activeConstraints, const Eigen::VectorXd* constraintValues,
                               const GradientMatrix& activeRows, const Eigen::VectorXd& direction);

  // The seed of the random sign patterns of a point: h ← 65599·h + byte over the bytes
  // of its coordinates as stored (little-endian doubles), in unsigned 32-bit arithmetic.
  static uint32_t pointSeed(const Eigen::VectorXd& x);

  // The history radius: 0 for a frame trust s ≤ 0, else max(d·diff factor, s·opt factor,
  // 0.00011920928955078125) with d the differentiation scale of the gradient type.
  double squashRadius(AdapterInterface& adapter, GradientTypeEnum type) const;

  bool plainMode() const { return plainMode_; }
  // The number of locations kept for the statistics windows.
  size_t locationHistorySize() const { return locationHistory_.size(); }
  const std::shared_ptr<OptionsList>& options() const { return options_; }
  double simplexConstraintsRigidityFactor() const { return simplexConstraintsRigidityFactor_; }
  double simplexMinimalConstraintsRigidityFactor() const { return simplexMinimalConstraintsRigidityFactor_; }
  double simplexCoordinateTolerance() const { return simplexCoordinateTolerance_; }
  double maximalSquashHistoryFactor() const { return maximalSquashHistoryFactor_; }

 private:
  DataPtr plainData(const std::shared_ptr<AdapterInterface>& adapter, const Eigen::VectorXd& x,
                    const ActiveList& activeConstraints, const ActiveList& activeBounds,
                    const std::shared_ptr<const GradientMatrix>& objectiveGradients,
                    const std::shared_ptr<const GradientMatrix>& constraintGradients,
                    const std::shared_ptr<const GradientMatrix>& activeRows) const;
  bool install(DataPtr fresh);
  // With no progress seen over the statistics windows, or a winding simplex too old, the
  // simplex search runs and its point interrupts the calling algorithm (SquashInterrupt).
  void watchProgress(Topology& topology, const std::shared_ptr<MOPAdapterInterface>& mop,
                     const std::shared_ptr<NLPAdapterInterface>& nlp, GradientTypeEnum type, bool external,
                     LoggerPtr logger, LoggerDataPtr loggerData, bool windowsFull);
  // The length of each statistics window over the past locations, for N variables.
  size_t windowSize(Eigen::Index N) const;
  // The text the interruption carries for the run's message.
  static std::string interruptionReason(bool noProgress, bool tooLong, int age, size_t window, int maximum,
                                        OptimizerStatusEnum status);

  const bool plainMode_;
  bool allowSquash_;
  bool allowSquashTopology_;
  bool allowInternalSquash_;
  bool allowAnalyticSquash_;
  int squashMaximalDimensionality_;
  double maximalSquashHistoryFactor_;
  double driftScale_;
  double simplexCoordinateTolerance_;
  double simplexMinimalConstraintsRigidityFactor_;
  double simplexConstraintsRigidityFactor_;
  double simplexMaximalAgeFactor_;
  double simplexStatisticsWindowSizeFactor_;
  double simplexStatisticsWindowDistanceFactor_;
  bool simplexFullDebug_;
  double optScaleReduceFactor_;
  double squashOptScaleFactor_;
  double squashDiffScaleFactor_;
  std::shared_ptr<OptionsList> options_;
  DataPtr cachedData_;
  std::deque<std::shared_ptr<const Eigen::VectorXd>> locationHistory_;
  Eigen::VectorXd olderWindowMean_;
  Eigen::VectorXd olderWindowMeanSquare_;
  Eigen::VectorXd recentWindowMean_;
  Eigen::VectorXd recentWindowMeanSquare_;
  mutable qx::opt::SharedMutex lock_;
};

// The printed record: "Squash data:" and its lines (the last one without a line break).
std::ostream& operator<<(std::ostream& out, const Squash::Data& data);

}  // namespace qx::opt
