#pragma once
// The reduced rate function of one archive entry over one or two levels (the objective
// reduction's level first, then the constraint reduction's): the entry's large-deviation rate
// at the reduced levels, each computed by a nested solve. Each level ranges between the
// entry's smallest and largest reduction over its sample (or fixed ends given by the caller);
// a range narrower than a relative 1.1920928955078125e-8 collapses to its midpoint, and with
// every range collapsed the function is a constant.

#include "opt/common/Logger.h"
#include "opt/rdo/OCBASubproblems.h"
#include "opt/rdo/RDOArchiveEntry.h"
#include "opt/rdo/RateFunctionReduction.h"

#include <Eigen/Core>

#include <memory>

namespace qx {
namespace opt {

class OptionsList;

class ReducedRateFunction : public OCBARateFunction {
 public:
  // At least one reduction must be given; the four ends may be null.
  ReducedRateFunction(std::shared_ptr<RDOArchiveEntry> entry, RateFunctionReductionPtr objectiveReduction,
                      RateFunctionReductionPtr constraintReduction, const double* objectiveLower = nullptr,
                      const double* objectiveUpper = nullptr, const double* constraintLower = nullptr,
                      const double* constraintUpper = nullptr);

  int dimension() const override { return static_cast<int>(lower_.size()); }
  double lower(int k) const override { return lower_[k]; }
  double upper(int k) const override { return upper_[k]; }
  double nominal(int k) const override { return center_[k]; }
  double value(const double* point) const override;

  const std::shared_ptr<RDOArchiveEntry>& entry() const { return entry_; }
  // Nothing to build over the exact values: true when the function is a constant.
  bool construct(int, const std::shared_ptr<OptionsList>&, const LoggerPtr&, const LoggerDataPtr&) const {
    return isConstant_;
  }
  bool isConstant() const { return isConstant_; }

 private:
  double exactValue(const double* point) const;

  std::shared_ptr<RDOArchiveEntry> entry_;
  RateFunctionReductionPtr objectiveReduction_;
  RateFunctionReductionPtr constraintReduction_;
  Eigen::VectorXd lower_, upper_, center_;
  bool isConstant_ = true;
  double constantValue_ = 0.0;
};

}  // namespace opt
}  // namespace qx
