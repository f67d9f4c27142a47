#pragma once
// The SQP solver's filter: a set of mutually non-dominated pairs (constraint violation θ,
// objective f), both minimised, against which trial points are judged. A point is
// acceptable when no entry dominates it (exact comparison; an equal entry does not
// dominate). The filter is also the terminator of the feasibility restoration's nested
// constraint-satisfaction solve: while open it records the best acceptable point offered
// to it and reports that the solve may stop.
//
// Threads: checkPoint may be called from several evaluation threads at once (serialised
// by an upgradeable lock); result reads under a shared lock; reset, open and restart take
// it exclusively. isAcceptable and update take no filter lock and are called by the SQP
// solver's own thread only, never while a restoration solve runs.

#include "opt/nlp/CSPTerminatorInterface.h"

#include "opt/common/SharedMutex.h"

#include <memory>
#include <vector>

namespace qx::opt {

class DecisionTree;
class Logger;
class LoggerData;
class NLPAdapterInterface;
class OptionsList;

// θ(c, l, u) = Σ max(0, (c_i − u_i)/max(1, |u_i|), (l_i − c_i)/max(1, |l_i|)); 0 for m = 0.
double constraintViolation(const Eigen::VectorXd& values, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper);

class Filter final : public CSPTerminatorInterface {
 public:
  // Reads "/OptimizationManager/csp_regulator" from the options. A new filter has no
  // entries and is open with nothing recorded.
  Filter(std::shared_ptr<NLPAdapterInterface> adapter, bool checkObjective, double thetaMaxFactor,
         std::shared_ptr<const Logger> logger, std::shared_ptr<const LoggerData> loggerData,
         const std::shared_ptr<const OptionsList>& options);
  ~Filter() override;
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // point = (θ, f): false when a component is not finite or beyond ±FLT_MAX, or an entry
  // dominates it.
  bool isAcceptable(const std::vector<double>& point) const;
  bool isAcceptable(double theta, const std::vector<double>& objectives) const;
  // Inserts the point, dropping the entries it dominates; false (nothing changed) when it
  // is invalid or dominated.
  bool update(const std::vector<double>& point);
  // Replaces the entries by the single bounding entry (max(1, θ₀)·thetaMaxFactor, −FLT_MAX),
  // θ₀ the violation at the adapter's current point.
  void restart();
  // Forgets the recorded point and opens the terminator.
  void open();
  int entriesCount() const;

  bool checkPoint(const Eigen::VectorXd& x, const Eigen::VectorXd& c) override;
  // Forgets the recorded point and closes the terminator.
  void reset() override;
  double regulator() override { return regulator_; }
  bool result(Eigen::VectorXd& x, Eigen::VectorXd& c) override;
  // The objective value of the recorded point (meaningful after result answered true).
  double recordedObjective() const;

 private:
  void clearRecord();
  void traceRejection(const std::vector<double>& point) const;

  std::shared_ptr<NLPAdapterInterface> adapter_;
  std::shared_ptr<const Logger> logger_;
  std::shared_ptr<const LoggerData> loggerData_;
  int width_ = 2;
  std::shared_ptr<DecisionTree> entries_;
  double regulator_;
  double thetaMaxFactor_;
  bool checkObjective_;
  bool closed_ = false;
  double bestTheta_;
  std::vector<double> bestObjectives_;
  bool bestFeasible_ = false;
  Eigen::VectorXd bestX_;
  Eigen::VectorXd bestC_;
  mutable qx::opt::SharedMutex mutex_;
};

}  // namespace qx::opt
