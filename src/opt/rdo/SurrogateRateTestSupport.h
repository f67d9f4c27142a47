#pragma once
// A reduced rate function whose exact rates are a caller's closed form instead of the
// entry's nested solves, counting the exact evaluations.

#include "opt/rdo/SurrogateReducedRateFunction.h"

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace qx::opt::testing {

using Rate = std::function<double(double objectiveLevel, double constraintLevel)>;

class ClosedFormRate : public SurrogateReducedRateFunction {
 public:
  ClosedFormRate(Rate rate, std::shared_ptr<RDOArchiveEntry> e, RateFunctionReductionPtr f,
                 RateFunctionReductionPtr c, const double* fl, const double* fu, const double* cl, const double* cu)
      : SurrogateReducedRateFunction(std::move(e), std::move(f), std::move(c), fl, fu, cl, cu),
        rate_(std::move(rate)) {}
  mutable std::atomic<int> calls{0};

 protected:
  double exactRate(double f, double c) const override {
    ++calls;
    return rate_(f, c);
  }

 private:
  Rate rate_;
};

}  // namespace qx::opt::testing
