#pragma once
// The reduced rate function of one archive design over one or two reduced levels (the
// level of an objective reduction, of a constraint reduction, or both), with a cheap
// surrogate of it. Each exact value costs a nested optimization of the entry; the budget
// allocation needs many values from several threads, so construct() samples the exact
// function once and installs a model: a natural cubic spline over a grid of levels when one
// level varies, a quadratic trend with inverse-squared-distance weighting of the residuals
// when both vary. Without a model the exact value is given.
//
// A point holds the levels in the order objective, constraint (a single level when only one
// reduction is given). When both are given and one range is a single point, the varying
// level is still read from its own position: point[1] for the constraint level.
//
// value() may be called from any thread while construct() runs on another; construct()
// holds the model lock only to drop the old model and to install the new one.

#include "opt/common/Logger.h"
#include "opt/rdo/RDOArchiveEntry.h"
#include "opt/rdo/RateFunctionReduction.h"

#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <memory>

namespace qx {
namespace opt {

class OptionsList;

class SurrogateReducedRateFunction {
 public:
  class ModelInterface {
   public:
    virtual ~ModelInterface() = default;
    virtual double evaluate(const double* levels) const = 0;
  };
  class Model1D;
  class Model2D;

  // At least one reduction must be given. Each fixed range end, when not null, replaces
  // the one the entry would compute (the extremes of the reduction over the sample box).
  // Throws Exception when no reduction is given.
  SurrogateReducedRateFunction(std::shared_ptr<RDOArchiveEntry> entry, RateFunctionReductionPtr objectiveReductor,
                               RateFunctionReductionPtr constraintReductor, const double* objectiveLower = nullptr,
                               const double* objectiveUpper = nullptr, const double* constraintLower = nullptr,
                               const double* constraintUpper = nullptr);
  virtual ~SurrogateReducedRateFunction();
  SurrogateReducedRateFunction(const SurrogateReducedRateFunction&) = delete;
  SurrogateReducedRateFunction& operator=(const SurrogateReducedRateFunction&) = delete;

  const std::shared_ptr<RDOArchiveEntry>& entry() const { return entry_; }
  const RateFunctionReductionPtr& objectiveReductor() const { return objectiveReductor_; }
  const RateFunctionReductionPtr& constraintReductor() const { return constraintReductor_; }
  int dimension() const { return static_cast<int>(lowerLevels_.size()); }
  const Eigen::VectorXd& lowerLevels() const { return lowerLevels_; }
  const Eigen::VectorXd& upperLevels() const { return upperLevels_; }
  // The entry's current levels, clamped into the ranges.
  const Eigen::VectorXd& centerLevels() const { return centerLevels_; }
  bool isConstant() const { return isConstant_; }
  double constantValue() const { return constantValue_; }
  bool hasModel() const;

  // Samples the exact function (about budget values) and installs a model; true when the
  // function is constant or a model was installed. An entry without samples is refused
  // (false). Throws "Too small grid" when a one-level grid gets fewer than four knots and
  // "Unable to get initial DoE plan" when a design of experiments fails; the function then
  // has no model. The options are not used: the two-level model's designs of experiments
  // run on registered defaults.
  bool construct(int budget, const std::shared_ptr<OptionsList>& options, const LoggerPtr& logger,
                 const LoggerDataPtr& loggerData);

  // The model's value, at least 0 (NaN passed on); the exact value while there is no model.
  double value(const double* point) const;

 protected:
  // The entry's reduced rate at the levels (an absent reduction's level is ignored).
  virtual double exactRate(double objectiveLevel, double constraintLevel) const;

 private:
  // The exact value with level k varying (t) and every other level at its lower end.
  double exactAlong(int k, double t) const;
  // The exact value at a full point of dimension() levels.
  double exactAt(const double* point) const;
  bool collapsed(int k) const { return lowerLevels_[k] == upperLevels_[k]; }

  std::shared_ptr<RDOArchiveEntry> entry_;
  RateFunctionReductionPtr objectiveReductor_;
  RateFunctionReductionPtr constraintReductor_;
  Eigen::VectorXd lowerLevels_;
  Eigen::VectorXd upperLevels_;
  Eigen::VectorXd centerLevels_;
  bool isConstant_ = true;
  double constantValue_ = 0.0;
  std::shared_ptr<const ModelInterface> model_;
  mutable qx::opt::SharedMutex modelMutex_;
};

}  // namespace opt
}  // namespace qx
