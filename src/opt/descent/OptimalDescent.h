#pragma once
// The optimal-descent estimator: at the current point of an adapter, is there a direction
// that decreases every objective at once while keeping the active constraints and bounds
// to first order, and how steep is it (the largest directional derivative of the
// objectives along it, zero or negative)? One objective without active constraints takes
// the projected steepest descent; otherwise the minimax linear program decides, with its
// depth loop for objectives that block progress.
//
// Inexact gradients: with numerical gradients the estimator chooses the adapter's scheme
// for the next call by the size of the descent; with framed gradients it estimates with
// the first-order and the mixed scheme within one call and adds a second-order pass when
// they disagree, leaving the adapter at DIFF_ADAPTIVE on every exit.
//
// The active sets (and for squashed data the gradients) come from the calling thread's
// Squash; an unchanged local geometry returns the thread's previous answer without work.
// Several threads may use one object: each works on its own per-thread record.

#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/Logger.h"
#include "opt/common/PerThreadValue.h"
#include "opt/descent/Squash.h"

#include <Eigen/Core>

#include <memory>
#include <set>

namespace qx::opt {

class OptionsList;
class Registry;

class OptimalDescent {
 public:
  struct ThreadData {
    std::shared_ptr<Squash> squash;
    double magnitude = 0.0;
    Eigen::VectorXd descent;
  };
  struct Outcome {
    bool found = false;
    double magnitude = 0.0;
  };

  // Reads "/Adapters/second_order_scale_factor", "/Adapters/DesignArchive/
  // frame_second_order_threshold" and "/Algorithms/OptimalDescent/minimal_cgrad_norm".
  OptimalDescent(std::shared_ptr<OptionsList> options, int32_t squashFlag);
  ~OptimalDescent();
  OptimalDescent(const OptimalDescent&) = delete;
  OptimalDescent& operator=(const OptimalDescent&) = delete;

  // "minimal_cgrad_norm" under "/Algorithms/OptimalDescent/".
  static void registerOptions(Registry& registry);

  // The full form: the multi-objective adapter when given, else the single-objective one.
  // With given active lists (both, or neither) the thread's squash and stored answer are
  // not used. descentOut receives the direction.
  Outcome estimate(const std::shared_ptr<MOPAdapterInterface>& mop, const std::shared_ptr<NLPAdapterInterface>& nlp,
                   const LoggerDataPtr& loggerData, double activeTolerance, double precision,
                   const ActiveList* activeConstraints, const ActiveList* activeBounds, Eigen::VectorXd* descentOut);
  // The NLP and the MOP forms; both raise the precision to at least 1.1920928955078126e-08.
  Outcome estimate(const std::shared_ptr<NLPAdapterInterface>& nlp, const LoggerDataPtr& loggerData,
                   double activeTolerance, double precision, Eigen::VectorXd* descentOut = nullptr);
  Outcome estimate(const std::shared_ptr<MOPAdapterInterface>& mop, const LoggerDataPtr& loggerData,
                   double activeTolerance, const ActiveList* activeConstraints, const ActiveList* activeBounds,
                   double precision, Eigen::VectorXd* descentOut = nullptr);

  // The calling thread's record, made on first use.
  ThreadData& threadData();
  // Forgets the calling thread's cached state (its squash reset with the same flag).
  void reset(bool full);

  // The multipliers of the calling thread's squash data (empty without data), and whether
  // that data is squashed.
  std::set<ActiveDual, Squash::DualOrder> squashDuals();
  bool isSquashActive();

  // The minimax program over the live objectives of G and the signed active rows J; the
  // direction (entries at most 1/n) goes into the buffer.
  Outcome solveMinimax(const LoggerDataPtr& loggerData, const GradientMatrix& G, const GradientMatrix& J,
                       Eigen::VectorXd& buffer, double precision, const ActiveList& activeConstraints,
                       const ActiveList& activeBounds);

  double minimalCgradNorm() const { return minimalCgradNorm_; }

 private:
  bool localGeometry(const std::shared_ptr<MOPAdapterInterface>& mop, const std::shared_ptr<NLPAdapterInterface>& nlp,
                     AdapterInterface& adapter, GradientTypeEnum type, const LoggerDataPtr& loggerData,
                     double activeTolerance, ThreadData& td);

  std::shared_ptr<OptionsList> options_;
  int32_t squashFlag_;
  LoggerPtr logger_;
  bool traceEnabled_;
  double secondOrderScaleFactor_;
  double frameSecondOrderThreshold_;
  double minimalCgradNorm_;
  PerThreadValue<ThreadData> threadData_;
};

}  // namespace qx::opt
